// The main window and the input object against a real window on the X server: the tests act as the
// window manager and as the user (XTest), and pads are SDL's virtual ones.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "testing/log_recorder.h"
#include "engine/tests/fake_modules.h"
#include "engine/input/cinput_dinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/tests/input_recorder.h"
#include "engine/window/main_window.h"
#include "platform/input/input.h"
#include "platform/window/tests/x11_link.h"
#include "platform/window/window.h"
#include "urender/front/crender.h"

#include <SDL.h>
#include "testing/live_display.h"
#include "testing/virtual_pad.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace pw = plat::window;
using ev = input_event_record;
using strings = std::vector<std::string>;

class video_environment : public ::testing::Environment {
  public:
    void TearDown() override {
        plat::input::pads_shutdown();
        pw::video_shutdown();
        SDL_Quit();
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new video_environment);

bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pw::message m;
        while (pw::poll_message(&m)) {
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pw::wait_message(&m, 5);
    }
}

struct quit_watch {
    static inline int runs = 0;
    cmd_base* original = console::instance()->find("quit");
    cmd_func mine{"quit", [](const char*) { ++runs; }};
    quit_watch() {
        runs = 0;
        console::instance()->run_queue();
        runs = 0;
    }
    ~quit_watch() {
        console::instance()->remove(&mine);
        if (original) console::instance()->add(original);
    }
};

struct counting_session : quiet_session {
    void on_activate() override { ++activations; }
    void on_deactivate() override { ++deactivations; }
    int activations = 0, deactivations = 0;
};

struct watched_render : crender {
    void leave_fullscreen() override {
        ++leaves;
        crender::leave_fullscreen();
    }
    void enter_fullscreen() override {
        ++enters;
        crender::enter_fullscreen();
    }
    int leaves = 0, enters = 0;
};

// ---- the main window --------------------------------------------------------------------------------

class live : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pw::video_init()) LIVE_DISPLAY_MISSING() << "no display (" << pw::last_error() << ")";
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::string(driver) != "x11") LIVE_DISPLAY_MISSING() << "video runs on " << driver;
        if (!x.open() || !x.has_xtest()) LIVE_DISPLAY_MISSING() << "the test cannot drive the X server";
        // The window's device start loads Mesa's driver; held loaded to the end, it is still there
        // to name its lifetime allocations when the leak checker runs (as in the render tests).
        static const bool gl_held = SDL_GL_LoadLibrary(nullptr) == 0;
        (void)gl_held;
        g_engine.window = main_window_record{};
        g_engine.test_mode = 0;
    }
    void TearDown() override {
        // A test that stopped half way must not leave keys down on the shared server.
        if (x.open() && x.has_xtest()) {
            for (const char* k : {"a", "b", "c", "Shift_L", "Control_L", "Alt_L", "F4", "Tab"})
                x.fake_key(k, false);
            x.fake_button(1, false);
        }
        delete input;
        g_input = nullptr;
        g_engine.game = nullptr;
        g_render = saved_render;
        g_engine.test_mode = 0;
        main_window_destroy();
        g_engine.window = main_window_record{};
        pw::cursor_show(true);
        pump_until([] { return true; });
    }

    bool open(bool windowed = true) {
        if (!window_create(windowed)) return false;
        xw = wtest::x_link::window_of(main_window()->native());
        return xw != 0;
    }
    // The focus, and with an input object its devices acquired (as a game's first poll after the
    // focus arrives takes them, before the user presses anything).
    bool focus() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            x.give_focus(xw);
            if (pump_until([&] { return SDL_GetKeyboardFocus() == main_window()->native(); }, 1000)) break;
        }
        if (SDL_GetKeyboardFocus() != main_window()->native()) return false;
        if (!input) return true;
        const bool ok = pump_until([&] {
            input->update();
            return input->acquired();
        });
        pump_until([] { return true; });
        input->update();
        r.clear();
        return ok;
    }
    bool unfocus() {
        x.focus_root();
        return pump_until([&] { return SDL_GetKeyboardFocus() != main_window()->native(); });
    }
    // Pumps and dispatches until the record's activity is as wanted.
    bool dispatch_until_active(uint8_t want) {
        return pump_until_dispatched([&] { return g_engine.window.active == want; });
    }
    bool pump_until_dispatched(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
        for (;;) {
            pw::message m;
            while (pw::poll_message(&m))
                main_window_dispatch(m);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (pw::wait_message(&m, 5)) main_window_dispatch(m);
        }
    }

    // The input object on the main window, with the recorder on top and its clock started.
    void make_input(const char* command_line = " -map 000 ") {
        input = new cinput_dinput;
        ASSERT_TRUE(input->init(input_settings_for(main_window()->native(), command_line)));
        g_input = input;
        input->push_receiver(&r, 0);
        input->update();
        r.clear();
    }
    // Updates until the recorder holds n key events (holds not counted).
    bool update_until_keys(size_t n) {
        return pump_until([&] {
            input->update();
            return r.keys().size() >= n;
        });
    }

    wtest::x_link x;
    uint64_t xw = 0;
    cinput_dinput* input = nullptr;
    input_recorder r;
    crender* saved_render = g_render;
};

TEST_F(live, mainWindowOpensAt1280x720WithTitleIconAndAFixedSize) {
    test_support::log_recorder log;
    ASSERT_TRUE(open());
    const strings lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "* [window] initial config: [1280 x 720]"), lines.end());
    const main_window_record& w = g_engine.window;
    EXPECT_EQ(w.width, 1280u);
    EXPECT_EQ(w.height, 720u);
    EXPECT_EQ(w.created, 1);
    EXPECT_EQ(w.restyle, 1);
    EXPECT_FLOAT_EQ(w.current_aspect, 1280.0f / 720.0f);
    EXPECT_STREQ(SDL_GetWindowTitle(static_cast<SDL_Window*>(main_window()->native())), "Orvel Nivra");
    uint32_t iw = 0, ih = 0, first = 0;
    ASSERT_TRUE(x.icon(xw, &iw, &ih, &first));
    EXPECT_EQ(iw, uint32_t(window_icon_size));
    EXPECT_EQ(ih, uint32_t(window_icon_size));
    EXPECT_EQ(first, window_icon_pixels()[0]);
    int fw = 0, fh = 0;
    EXPECT_TRUE(x.fixed_size(xw, &fw, &fh));
    EXPECT_EQ(fw, 1280);
    EXPECT_EQ(fh, 720);
    EXPECT_FALSE(pw::screensaver_inhibited());
    // Once only.
    void* native = main_window()->native();
    EXPECT_TRUE(window_create(true));
    EXPECT_EQ(main_window()->native(), native);
}

TEST_F(live, resizeFollowsTheRenderSettings) {
    ASSERT_TRUE(open());
    test_support::log_recorder log;
    window_resize(1024, 600);
    EXPECT_EQ(log.lines(), strings{"* [window] resize: [1024 x 600]"});
    EXPECT_EQ(g_engine.window.width, 1024u);
    EXPECT_EQ(g_engine.window.window_width, 1024u);
    EXPECT_EQ(g_engine.window.height, 600u);
    EXPECT_EQ(g_engine.window.wide, 0);
    int32_t cw = 0, ch = 0;
    main_window()->client_size(&cw, &ch);
    EXPECT_EQ(cw, 1024);
    EXPECT_EQ(ch, 600);
    int fw = 0, fh = 0;
    EXPECT_TRUE(x.fixed_size(xw, &fw, &fh));
    EXPECT_EQ(fw, 1024);
    EXPECT_FALSE(pw::screensaver_inhibited());
    window_resize(3840, 1080);
    EXPECT_EQ(g_engine.window.wide, 1);
    window_resize(3000, 1080);
    EXPECT_EQ(g_engine.window.wide, 0);

    // Full screen: the display stays on, and the size stays the renderer's.
    g_engine.window.windowed = 0;
    log.clear();
    window_resize(2560, 1600);
    EXPECT_EQ(log.lines(), strings{"* [window] resize: [2560 x 1600]"});
    EXPECT_TRUE(main_window()->fullscreen());
    EXPECT_TRUE(pw::screensaver_inhibited());
    EXPECT_EQ(g_engine.window.style & 0x80000000u, 0x80000000u);
    // The X server's own window covers the screen, with or without a window manager to apply the
    // state: a window left at its windowed size would show a cut picture.
    int sw = 0, sh = 0, xw_w = 0, xw_h = 0;
    x.screen_size(&sw, &sh);
    ASSERT_TRUE(x.size(xw, &xw_w, &xw_h));
    EXPECT_EQ(xw_w, sw);
    EXPECT_EQ(xw_h, sh);
    g_engine.window.windowed = 1;
    window_resize(1280, 720);
    EXPECT_FALSE(main_window()->fullscreen());
    EXPECT_FALSE(pw::screensaver_inhibited());
}

// Device creation sizes the window from the render settings.
TEST_F(live, renderDeviceCreationResizesTheWindow) {
    ASSERT_TRUE(open());
    const render_options saved = g_render_options;
    // Windowed: in full screen the device takes the display's own mode instead.
    const uint32_t flags = g_engine_flags;
    g_engine_flags &= ~engine_flag_fullscreen;
    g_render_options.width = 1024;
    g_render_options.height = 600;
    render_set_window_sizer(main_window_sizer());
    test_support::log_recorder log;
    crender front;
    front.create_and_configure(main_window());
    EXPECT_EQ(g_engine.window.width, 1024u);
    EXPECT_EQ(g_engine.window.height, 600u);
    const strings lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "* [window] resize: [1024 x 600]"), lines.end());
    front.destroy();
    render_set_window_sizer(nullptr);
    g_render_options = saved;
    g_engine_flags = flags;
}

TEST_F(live, activationFollowsTheFocus) {
    ASSERT_TRUE(open());
    counting_session session;
    g_engine.game = &session;
    make_input();
    input->disable_rumble();
    x.give_focus(xw);
    ASSERT_TRUE(dispatch_until_active(1));
    EXPECT_EQ(session.activations, 1);
    EXPECT_TRUE(input->rumble_enabled());
    EXPECT_FALSE(pw::cursor_visible()); // hidden while active
    // Another window's focus loss (the splash's, late as it closes) leaves the game active.
    EXPECT_TRUE(main_window_dispatch({pw::msg_type::activate, main_window()->id() + 1, 0, 0}));
    EXPECT_EQ(g_engine.window.active, 1);
    EXPECT_EQ(session.deactivations, 0);
    x.focus_root();
    ASSERT_TRUE(dispatch_until_active(0));
    EXPECT_EQ(session.deactivations, 1);
    EXPECT_FALSE(input->rumble_enabled());
    EXPECT_TRUE(pw::cursor_visible());

    // A pause holds the motors off through an activation.
    input->pause_rumble(true);
    activation_changed(true);
    EXPECT_FALSE(input->rumble_enabled());
    input->pause_rumble(false);
    activation_changed(false);

    // Test mode counts as active and leaves the cursor alone.
    g_engine.test_mode = -1;
    activation_changed(false);
    EXPECT_EQ(g_engine.window.active, 1);
    pw::cursor_show(true);
    activation_changed(true);
    EXPECT_TRUE(pw::cursor_visible());
}

TEST_F(live, focusWhileMinimisedIsInactive) {
    ASSERT_TRUE(open());
    x.set_hidden_state(xw, true); // iconified, as a window manager records it
    ASSERT_TRUE(pump_until([&] { return main_window()->minimized(); }));
    x.give_focus(xw);
    ASSERT_TRUE(pump_until_dispatched([&] { return SDL_GetKeyboardFocus() == main_window()->native(); }));
    EXPECT_EQ(g_engine.window.active, 0);
    x.set_hidden_state(xw, false);
    ASSERT_TRUE(pump_until([&] { return !main_window()->minimized(); }));
}

TEST_F(live, fullScreenWithADeviceGoingInactiveLeavesFullScreenAndMinimises) {
    ASSERT_TRUE(open(false));
    watched_render front;
    g_render = &front;
    front.create_and_configure(main_window());
    window_resize(1280, 1024);
    ASSERT_TRUE(main_window()->fullscreen());
    x.watch_iconify_requests();
    activation_changed(true); // the first: the splash goes, full screen is there already
    EXPECT_EQ(front.enters, 0);
    EXPECT_EQ(g_engine.window.first_activation, 0);
    activation_changed(false);
    EXPECT_EQ(front.leaves, 1);
    EXPECT_FALSE(main_window()->fullscreen());
    EXPECT_TRUE(x.iconify_requested(xw));
    activation_changed(true);
    EXPECT_EQ(front.enters, 1);
    EXPECT_TRUE(main_window()->fullscreen());
    // Windowed, nothing of that happens.
    g_engine.window.windowed = 1;
    activation_changed(false);
    EXPECT_EQ(front.leaves, 1);
    front.destroy();
}

TEST_F(live, closeAndTheEndOfTheSessionQueueQuit) {
    quit_watch quit;
    pw::message m;
    m.type = pw::msg_type::close;
    EXPECT_TRUE(main_window_dispatch(m));
    EXPECT_EQ(quit.runs, 0); // asking is not closing: the queued line runs in a later frame
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 1);
    m.type = pw::msg_type::end_session;
    EXPECT_TRUE(main_window_dispatch(m));
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 2);
    m.type = pw::msg_type::quit;
    EXPECT_FALSE(main_window_dispatch(m));
}

// ---- keyboard and mouse -----------------------------------------------------------------------------

TEST_F(live, heldKeyGivesOneDownOneHoldPerUpdateAndOneUp) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    input->bind(30, 11);
    x.fake_key("a", true);
    ASSERT_TRUE(update_until_keys(1));
    for (int i = 0; i < 3; ++i)
        input->update();
    x.fake_key("a", false);
    ASSERT_TRUE(update_until_keys(2));
    const strings keys = r.keys(true);
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(keys.front(), "down 11 30 m0 r0");
    EXPECT_EQ(keys.back(), "up 11 30 m0 r0");
    // Between them one hold per update, nothing else.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "hold 11 30 m0 r0"), std::ptrdiff_t(keys.size() - 2));
    EXPECT_TRUE(input->has_keyboard());
    EXPECT_TRUE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(main_window()->native())));
}

TEST_F(live, resyncRepressesHeldKeysTheTopWants) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    x.fake_key("a", true);
    x.fake_key("b", true);
    ASSERT_TRUE(update_until_keys(2));
    r.clear();
    r.repress_key = 30;
    input->request_resync();
    input->update();
    EXPECT_EQ(r.keys(), (strings{"up 0 30 m0 r1", "down 0 30 m0 r1"}));
    r.clear();
    input->update(); // once
    EXPECT_EQ(r.keys(), strings{});
    x.fake_key("a", false);
    x.fake_key("b", false);
    ASSERT_TRUE(update_until_keys(2));
}

// The weapons' reset keeps what the same poll buffered: a key tapped meanwhile arrives whole, and
// the held key the top wants is pressed again after it; the mouse's held button likewise.
TEST_F(live, resetKeepsTheBufferedKeysAndRepressesTheHeldOnes) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    x.fake_key("a", true);
    x.fake_button(1, true);
    ASSERT_TRUE(update_until_keys(2));
    r.clear();
    r.repress_key = 30;
    input->request_reset();
    // "c" tapped, then "b" pressed as the marker that the tap's events have all come in.
    x.fake_key("c", true);
    x.fake_key("c", false);
    x.fake_key("b", true);
    ASSERT_TRUE(pump_until([] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_B] != 0; }));
    input->update();
    // The held button is the modifier 16 of every event.
    EXPECT_EQ(r.keys(), (strings{"down 0 46 m16 r0", "up 0 46 m16 r0", "down 0 48 m16 r0", "up 0 30 m16 r1",
                                 "down 0 30 m16 r1"}));
    r.clear();
    r.repress_key = 240; // the left button
    input->request_reset();
    input->update();
    EXPECT_EQ(r.keys(), (strings{"up 0 240 m16 r1", "down 0 240 m16 r1"})) << "held, untouched, wanted";
    r.clear();
    input->update(); // once
    EXPECT_EQ(r.keys(), strings{});
    x.fake_button(1, false);
    x.fake_key("a", false);
    x.fake_key("b", false);
    ASSERT_TRUE(update_until_keys(3));
}

// Only the changes come, once the focus is back. SDL forgets ordinary keys while it has no focus and
// takes back only the modifiers held elsewhere: a letter held through the loss counts as released.
TEST_F(live, focusLossAndReturnSendOnlyTheChanges) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    x.fake_key("Shift_L", true);
    x.fake_key("b", true);
    ASSERT_TRUE(update_until_keys(2));
    ASSERT_TRUE(unfocus());
    x.fake_key("b", false);
    x.fake_key("Control_L", true);
    for (int i = 0; i < 3; ++i) {
        pump_until([] { return true; });
        input->update(); // no acquisition: holds only
    }
    EXPECT_EQ(r.keys(), (strings{"down 0 42 m1 r0", "down 0 48 m1 r0"}));
    r.clear();
    x.give_focus(xw); // the first poll with the focus back acquires and rebuilds
    ASSERT_TRUE(update_until_keys(2));
    input->update();
    EXPECT_EQ(r.keys(), (strings{"down 0 29 m5 r0", "up 0 48 m5 r0"}));
    x.fake_key("Shift_L", false);
    x.fake_key("Control_L", false);
    ASSERT_TRUE(update_until_keys(4));
}

TEST_F(live, altF4QuitsAltTabIsSwallowedShiftTabOpensTheOverlay) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    quit_watch quit;
    static strings pages;
    pages.clear();
    struct page_list final : input_overlay {
        void open_page(const char* page) override { pages.push_back(page); }
    } overlay;
    input_set_overlay(&overlay);

    x.fake_key("Alt_L", true);
    x.fake_key("F4", true);
    ASSERT_TRUE(update_until_keys(2));
    EXPECT_EQ(r.keys(), (strings{"down 0 56 m2 r0", "down 0 62 m2 r0"}));
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 1);
    x.fake_key("F4", false);
    x.fake_key("Tab", true);
    x.fake_key("Tab", false);
    x.fake_key("Alt_L", false);
    ASSERT_TRUE(update_until_keys(5));
    EXPECT_EQ(r.keys(), (strings{"down 0 56 m2 r0", "down 0 62 m2 r0", "up 0 62 m2 r0", "up 0 15 m2 r0",
                                 "up 0 56 m0 r0"}));
    r.clear();
    x.fake_key("Shift_L", true);
    x.fake_key("Tab", true);
    x.fake_key("Tab", false);
    x.fake_key("Shift_L", false);
    ASSERT_TRUE(update_until_keys(4));
    EXPECT_EQ(r.keys(), (strings{"down 0 42 m1 r0", "down 0 15 m1 r0", "up 0 15 m1 r0", "up 0 42 m0 r0"}));
    EXPECT_EQ(pages, strings{"Friends"});
    input_set_overlay(nullptr);
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 1);
}

TEST_F(live, mouseMotionWheelAndButtons) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    ASSERT_TRUE(pump_until([&] {
        input->update();
        return SDL_GetRelativeMouseMode(); // exclusive: relative mode once acquired
    }));
    r.clear();
    input->bind(240, 29);
    x.fake_motion(9, -4);
    ASSERT_TRUE(pump_until([&] {
        input->update();
        return r.count(ev::mouse) > 0;
    }));
    float dx = 0, dy = 0;
    for (uint32_t i = 0; i < r.size(); ++i)
        if (r[i].kind == ev::mouse) dx += r[i].f[0], dy += r[i].f[1];
    EXPECT_EQ(dx, 9.0f);
    EXPECT_EQ(dy, -4.0f);
    r.clear();
    x.fake_button(5, true); // wheel towards the user
    x.fake_button(5, false);
    ASSERT_TRUE(pump_until([&] {
        input->update();
        return r.count(ev::mouse) > 0;
    }));
    EXPECT_EQ(r.last(ev::mouse)->wheel, -120);
    x.fake_button(1, true);
    ASSERT_TRUE(update_until_keys(1));
    input->update();
    x.fake_button(1, false);
    ASSERT_TRUE(update_until_keys(2));
    const strings keys = r.keys(true);
    EXPECT_EQ(keys.front(), "down 29 240 m16 r0");
    EXPECT_EQ(keys.back(), "up 29 240 m0 r0");
    // One hold per update for a button too.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "hold 29 240 m16 r0"), std::ptrdiff_t(keys.size() - 2));
}

// The keyboard's state has no mouse buttons: rebuilding the keyboard must not release a held one.
TEST_F(live, keyboardResyncLeavesHeldMouseButtonsAlone) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    x.fake_button(1, true);
    ASSERT_TRUE(update_until_keys(1));
    r.clear();
    input->request_resync();
    input->update();
    input->update();
    EXPECT_EQ(r.keys(), strings{});
    EXPECT_TRUE(input->is_down(key_mouse0));
    x.fake_button(1, false);
    ASSERT_TRUE(update_until_keys(1));
    EXPECT_EQ(r.keys(), strings{"up 0 240 m0 r0"});
}

TEST_F(live, sharedDevicesTakeNoGrabAndReadTheSystemModifiers) {
    ASSERT_TRUE(open());
    make_input(" -map 000 -i ");
    EXPECT_FALSE(input->settings()->exclusive);
    ASSERT_TRUE(focus());
    x.fake_key("Control_L", true);
    ASSERT_TRUE(update_until_keys(1));
    EXPECT_FALSE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(main_window()->native())));
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    EXPECT_EQ(input->modifiers(), uint32_t(modifier_control));
    x.fake_key("Control_L", false);
    ASSERT_TRUE(update_until_keys(2));
    EXPECT_EQ(input->modifiers(), 0u);
    // Switched to exclusive: the grab comes with the next acquisition.
    input->set_exclusive(true);
    EXPECT_TRUE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(main_window()->native())));
}

// A full buffer is lost input: the keys come back from the immediate state, none stays held.
TEST_F(live, fullBufferRebuildsFromTheImmediateState) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    input->update();
    for (int i = 0; i < 301; ++i) {
        SDL_Event e;
        SDL_zero(e);
        e.type = i % 2 ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.windowID = main_window()->id();
        e.key.keysym.scancode = SDL_SCANCODE_B; // SDL's own state does not follow pushed events
        SDL_PushEvent(&e);
    }
    input->update();
    EXPECT_EQ(r.keys(), strings{}); // b is not down on the keyboard
    EXPECT_FALSE(input->is_down(48));
}

TEST_F(live, layoutIdAndKeyNames) {
    ASSERT_TRUE(open());
    make_input();
    struct c {
        const char* xkb;
        const char* id;
    };
    for (const c& k : {c{"de", "de"}, c{"ch", "de"}, c{"cz", "cz"}, c{"latam", "es"}, c{"ca", "fr"},
                       c{"jp", "jp"}, c{"kr", "kr"}, c{"gb", "us"}, c{"ua", "us"}, c{"us", "us"}}) {
        plat::input::set_test_layout(k.xkb);
        EXPECT_STREQ(input->layout_id(), k.id) << k.xkb;
    }
    plat::input::set_test_layout(nullptr);
    char16_t name[260];
    input->key_display_name(57, name, false);
    EXPECT_EQ(std::u16string(name), u"Space");
    input->key_display_name(150, name, true);
    EXPECT_EQ(name[0], 0);
}

// ---- pads -------------------------------------------------------------------------------------------

using test_support::rumble_seen;
using test_support::virtual_pad;

// The input object as the tests drive it: a key from the keyboard makes the pad inactive.
struct pad_input : cinput_dinput {
    void keyboard_used() {
        pad_active_ = false;
        disable_rumble();
    }
};

struct pads : ::testing::Test {
    void SetUp() override {
        input_settings pads_only;
        pads_only.keyboard = pads_only.mouse = false;
        ASSERT_TRUE(input.init(pads_only));
        input.push_receiver(&r, 0);
        pad = new virtual_pad(&seen);
        ASSERT_GE(pad->index, 0) << SDL_GetError();
        SDL_PumpEvents();
        input.update(); // finds the pad (and opens its controller, which puts its axes at rest)
        ASSERT_TRUE(input.pad_connected());
        r.clear();
    }
    void TearDown() override { delete pad; }
    void frame() {
        SDL_PumpEvents();
        input.update();
    }
    pad_input input;
    input_recorder r;
    rumble_seen seen;
    virtual_pad* pad = nullptr;
};

TEST_F(pads, sticksPassTheDeadZonesAndTriggersScale) {
    EXPECT_EQ(input.pad_index(), 0);
    EXPECT_TRUE(input.pad_in_use()); // found: connected and active
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // SDL's up: the pad's up, clamped
    pad->axis(SDL_CONTROLLER_AXIS_RIGHTX, 8690);
    pad->axis(SDL_CONTROLLER_AXIS_RIGHTY, 8689);
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 51);
    frame();
    const ev* a = r.last(ev::axes);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->f[0], pad_axis_curve(20000, 7849), 1e-6f);
    EXPECT_FLOAT_EQ(a->f[1], 1.0f);
    EXPECT_NEAR(a->f[2], 1.0f / 24078.0f * 1.010101f, 1e-7f);
    EXPECT_EQ(a->f[3], 0.0f); // -8689: inside the right stick's dead zone
    EXPECT_EQ(a->f[4], 0.0f);
    EXPECT_FLOAT_EQ(a->f[5], 51.0f / 255.0f);
}

TEST_F(pads, restingSticksSendZerosEveryFrameWithoutWakingThePad) {
    input.keyboard_used();
    EXPECT_FALSE(input.pad_in_use());
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 7849);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTY, -500);
    pad->axis(SDL_CONTROLLER_AXIS_RIGHTX, -8689);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(r.count(ev::axes), 3u);
    for (uint32_t i = 0; i < r.size(); ++i)
        for (float f : r[i].f)
            EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(input.pad_in_use());
    EXPECT_FALSE(input.rumble_enabled());
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 7850); // just out: the pad is in use again
    frame();
    EXPECT_TRUE(input.pad_in_use());
    EXPECT_TRUE(input.rumble_enabled());
    // All at exactly zero: nothing is sent.
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad->axis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
    frame();
    r.clear();
    frame();
    EXPECT_EQ(r.count(ev::axes), 0u);
}

TEST_F(pads, buttonsMapToTheirCodes) {
    struct b {
        SDL_GameControllerButton button;
        uint32_t key;
    };
    for (const b& c :
         {b{SDL_CONTROLLER_BUTTON_DPAD_UP, 257}, b{SDL_CONTROLLER_BUTTON_DPAD_DOWN, 258},
          b{SDL_CONTROLLER_BUTTON_DPAD_LEFT, 259}, b{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 260},
          b{SDL_CONTROLLER_BUTTON_START, 261}, b{SDL_CONTROLLER_BUTTON_BACK, 262},
          b{SDL_CONTROLLER_BUTTON_LEFTSTICK, 263}, b{SDL_CONTROLLER_BUTTON_RIGHTSTICK, 264},
          b{SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 265}, b{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 266},
          b{SDL_CONTROLLER_BUTTON_A, 267}, b{SDL_CONTROLLER_BUTTON_B, 268}, b{SDL_CONTROLLER_BUTTON_X, 269},
          b{SDL_CONTROLLER_BUTTON_Y, 270}}) {
        input.keyboard_used();
        r.clear();
        pad->button(c.button, true);
        frame();
        pad->button(c.button, false);
        frame();
        const std::string key = std::to_string(c.key);
        EXPECT_EQ(r.keys(), (strings{"down 0 " + key + " m0 r0", "up 0 " + key + " m0 r0"})) << c.key;
        EXPECT_TRUE(input.pad_in_use()); // a button wakes the pad
    }
}

TEST_F(pads, aTriggerOf30IsNoButtonAnd31Is) {
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30);
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30);
    frame();
    EXPECT_EQ(r.keys(), strings{});
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 31);
    frame();
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 31);
    frame();
    EXPECT_EQ(r.keys(), (strings{"down 0 271 m0 r0", "down 0 272 m0 r0"}));
}

TEST_F(pads, swappedSticksAndTriggers) {
    input.set_sticks_swapped(true);
    EXPECT_TRUE(input.sticks_swapped());
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad->button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
    frame();
    const ev* a = r.last(ev::axes);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->f[0], 0.0f);
    EXPECT_FLOAT_EQ(a->f[2], 1.0f); // the left stick arrives as the right one
    EXPECT_EQ(r.keys(), strings{"down 0 264 m0 r0"});
    pad->button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    frame();
    input.set_sticks_swapped(false);
    r.clear();

    input.set_triggers_swapped(true);
    EXPECT_FALSE(input.triggers_not_swapped());
    pad->trigger255(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 200);
    frame();
    pad->button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    frame();
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    frame();
    EXPECT_EQ(r.keys(), (strings{"down 0 265 m0 r0", "down 0 271 m0 r0", "down 0 272 m0 r0"}));
    EXPECT_FALSE(input.confirm_swapped());
}

TEST_F(pads, motorValuesReachThePad) {
    input.enable_rumble();
    input.set_rumble_a(0.5f, 0.25f);
    input.set_rumble_b(0.1f, 0.3f);
    frame();
    EXPECT_EQ(seen.low, 32767);  // the stronger request of each motor
    EXPECT_EQ(seen.high, 19660); // 0.3 x 65535
    input.set_rumble_scale(2.0f);
    frame();
    EXPECT_EQ(seen.low, 65535); // clamped
    input.disable_rumble();
    frame();
    EXPECT_EQ(seen.low, 0);
    EXPECT_EQ(seen.high, 0);
    input.set_rumble_scale(0.5f);
    input.set_rumble_test(true); // the test runs whatever the switch says
    frame();
    EXPECT_EQ(seen.low, 32767);
    EXPECT_EQ(seen.high, 32767);
    float l = 0, rr = 0;
    input.rumble_output(&l, &rr);
    EXPECT_FLOAT_EQ(l, 0.5f);
}

// The motors keep running while the pad is polled and stop soon after polling stops.
TEST_F(pads, motorsRunWhileThePadIsPolled) {
    input.enable_rumble();
    input.set_rumble_a(1.0f, 1.0f);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150)) {
        frame();
        EXPECT_EQ(seen.low, 65535);
        pw::message m;
        pw::wait_message(&m, 5);
    }
    EXPECT_TRUE(pump_until([&] {
        SDL_PumpEvents(); // SDL stops the motors when the last request's time runs out
        return seen.low == 0 && seen.high == 0;
    }));
}

TEST_F(pads, aLostPadReturnsToTheSearch) {
    pad->detach();
    frame();
    EXPECT_FALSE(input.pad_connected());
    EXPECT_FALSE(input.pad_in_use());
    EXPECT_EQ(input.pad_index(), -1);
    frame();
    EXPECT_EQ(input.pad_index(), -1);
    rumble_seen again;
    virtual_pad other(&again);
    frame();
    EXPECT_TRUE(input.pad_connected());
    EXPECT_EQ(input.pad_index(), 0);
    input.enable_rumble();
    input.set_rumble_a(0.5f, 0.5f);
    frame();
    EXPECT_EQ(again.low, 32767); // the new pad is the one that rumbles
}

// The poll works on fixed arrays: a full buffer of records and a pad cost no heap call.
TEST_F(live, anUpdateWithAFullBufferAndAPadMakesNoHeapCall) {
    ASSERT_TRUE(open());
    make_input();
    ASSERT_TRUE(focus());
    rumble_seen seen;
    virtual_pad pad(&seen);
    SDL_PumpEvents();
    input->update();
    ASSERT_TRUE(input->pad_connected());
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    SDL_PumpEvents();
    input->update();
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    SDL_PumpEvents();
    for (int i = 0; i < 256; ++i) {
        SDL_Event e;
        SDL_zero(e);
        e.type = i % 2 ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.windowID = main_window()->id();
        e.key.keysym.scancode = SDL_SCANCODE_N;
        SDL_PushEvent(&e);
    }
    r.clear();
    const uint64_t before = global_heap::calls_on_this_thread();
    input->update();
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    EXPECT_EQ(r.keys().size(), 257u); // 256 keyboard records and the pad's button
    EXPECT_EQ(r.count(ev::axes), 1u);
    pw::message m;
    while (pw::poll_message(&m)) {
    }
}

} // namespace
