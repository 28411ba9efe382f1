/*
 * Checks the input layer from its plain lookups up to live devices. Key codes and layouts are
 * compared with fixed numbers; keyboard and mouse are driven through a real X11 window with faked
 * input; pads are played by SDL virtual controllers. A device test follows one path: the fixture
 * opens a window, the test creates a device, gives the window the focus, acquires, fakes input and
 * pumps until the records have arrived. Focus has to come before acquire, which otherwise answers
 * no_focus. Pads and video stay up between tests and are closed once at the end of the run.
 */
#include "platform/input/input.h"

#include "platform/window/tests/x11_link.h"
#include "platform/window/window.h"

#include <SDL.h>
#include "testing/live_display.h"
#include "testing/virtual_pad.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace pi = plat::input;
namespace pw = plat::window;

// Shuts down once for the whole run, since the tests start video and pads as they need them and
// leave them running. Pads and video go first because SDL_Quit closes every SDL subsystem beneath
// them.
class video_environment : public ::testing::Environment {
  public:
    void TearDown() override {
        pi::pads_shutdown();
        pw::video_shutdown();
        SDL_Quit();
    }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest owns the environment from then on and deletes it itself.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new video_environment);

// Empties the message queue and discards what it finds; device records are unaffected because they
// were taken when SDL queued the events.
void pump() {
    pw::message m;
    while (pw::poll_message(&m)) {
    }
}

// Pumps until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        if (done()) return true;
        pw::message m;
        // Sleeps up to 10 ms for the next message instead of spinning. A message taken here is
        // discarded as in pump(), and the loop goes round again either way.
        if (pw::wait_message(&m, 10)) continue;
    }
    // One last look after the deadline, so a condition met during the final wait still counts.
    // With a timeout of 0 this may be the sole check, made without pumping.
    return done();
}

// ---- key codes ------------------------------------------------------------------------------------

TEST(key_codes, mapBothWaysAndLeaveKeysWithoutAKeyboardSilent) {
    struct row {
        uint32_t key;
        int scancode;
    };
    // Enter and keypad Enter (28 and 156) differ by 128, as do left and right Alt (56 and 184), so
    // a mapping that lost the top bit would confuse them and fail here.
    const row rows[] = {{1, SDL_SCANCODE_ESCAPE},  {28, SDL_SCANCODE_RETURN},      {56, SDL_SCANCODE_LALT},
                        {62, SDL_SCANCODE_F4},     {156, SDL_SCANCODE_KP_ENTER},   {184, SDL_SCANCODE_RALT},
                        {197, SDL_SCANCODE_PAUSE}, {221, SDL_SCANCODE_APPLICATION}};
    for (const row& r : rows) {
        EXPECT_EQ(pi::key_scancode(r.key), r.scancode) << r.key;
        EXPECT_EQ(pi::scancode_key(r.scancode), r.key) << r.key;
    }
    // Covers both edges of the 1-221 range (0 and 222), gaps inside it, and values of 256 and
    // above that would run past a table of 256 entries.
    for (uint32_t silent : {0u, 84u, 145u, 146u, 147u, 148u, 149u, 150u, 151u, 222u, 255u, 256u, 1000u})
        EXPECT_EQ(pi::key_scancode(silent), 0) << silent;
    // Every scancode that names a key comes back to itself.
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        // Scancodes without a key code give 0 and are skipped. The round trip also proves that no
        // two scancodes share a code, since key_scancode can return just one of them.
        if (uint32_t key = pi::scancode_key(sc)) {
            EXPECT_EQ(pi::key_scancode(key), sc) << sc;
        }
    }
    // SDL_NUM_SCANCODES is a count, so it is the first value past the end; both it and a negative
    // value must give 0 rather than be used as an index.
    EXPECT_EQ(pi::scancode_key(-1), 0u);
    EXPECT_EQ(pi::scancode_key(SDL_NUM_SCANCODES), 0u);
}

TEST(layouts, languageIdsFollowTheLayoutAndTestsSetIt) {
    EXPECT_EQ(pi::language_of_layout("us"), 1033);
    EXPECT_EQ(pi::language_of_layout("de"), 1031);
    EXPECT_EQ(pi::language_of_layout("cz"), 1029);
    EXPECT_EQ(pi::language_of_layout("ru"), 1049);
    EXPECT_EQ(pi::language_of_layout("xx"), 0);
    EXPECT_EQ(pi::language_of_layout(""), 0);
    EXPECT_EQ(pi::language_of_layout(nullptr), 0);
    // The override makes the answer independent of the machine's real keyboard, and setting a
    // second layout replaces the first without a reset between them.
    pi::set_test_layout("fr");
    EXPECT_EQ(pi::keyboard_language(), 1036);
    pi::set_test_layout("kr");
    EXPECT_EQ(pi::keyboard_language(), 1042);
    // Takes the override away again so that it does not carry over into tests that run later in
    // the same process.
    pi::set_test_layout(nullptr);
}

// ---- keyboard and mouse against a real window ----------------------------------------------------------

class devices : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pw::video_init()) LIVE_DISPLAY_MISSING() << "no display (" << pw::last_error() << ")";
        const char* driver = SDL_GetCurrentVideoDriver();
        // Focus changes and faked input go through the X server and need an X window id, so
        // another SDL video driver cannot serve these tests.
        if (!driver || std::string(driver) != "x11") LIVE_DISPLAY_MISSING() << "video runs on " << driver;
        if (!x.open() || !x.has_xtest()) LIVE_DISPLAY_MISSING() << "the test cannot drive the X server";
        pw::window_desc d;
        // The process id tells apart the windows of test programs sharing a display. The string is
        // a member because the description receives just a pointer to its characters.
        title = "input-" + std::to_string(getpid());
        d.title = title.c_str();
        d.width = 200;
        d.height = 150;
        ASSERT_TRUE(w.create(d));
        w.show();
        xw = wtest::x_link::window_of(w.native());
        ASSERT_NE(xw, 0u);
        pump();
    }
    // Devices go before the window, because they were created on it and may still hold its grab. A
    // test that made one device or none leaves null pointers, which delete accepts.
    void TearDown() override {
        delete keyboard;
        delete mouse;
        w.destroy();
        pump();
    }

    // Asks up to five times, waiting up to a second for each, in case a request has no effect. It
    // waits for SDL's view of the focus, because the X server's change reaches SDL later, as an
    // event.
    bool focus() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            x.give_focus(xw);
            if (pump_until([&] { return SDL_GetKeyboardFocus() == w.native(); }, 1000)) return true;
        }
        return false;
    }
    bool unfocus() {
        x.focus_root();
        return pump_until([&] { return SDL_GetKeyboardFocus() != w.native(); });
    }

    // Asks for 256 records, the largest buffer a device can have, so one call empties it. The
    // vector is built from n whatever the result, which relies on a failed read setting n to 0;
    // otherwise it would hold uninitialised records.
    std::vector<pi::record> read(pi::device* d, pi::result* r = nullptr) {
        pi::record buf[pi::max_buffer_records];
        uint32_t n = pi::max_buffer_records;
        const pi::result got = d->get_device_data(buf, &n);
        if (r) *r = got;
        return std::vector<pi::record>(buf, buf + n);
    }
    // Pumps until the device holds at least n records, and reads them.
    std::vector<pi::record> read_at_least(pi::device* d, size_t n) {
        std::vector<pi::record> all;
        pump_until([&] {
            auto more = read(d);
            all.insert(all.end(), more.begin(), more.end());
            return all.size() >= n;
        });
        return all;
    }

    wtest::x_link x;
    pw::window w;
    std::string title;
    uint64_t xw = 0;
    // The tests create these and the fixture owns them; TearDown deletes them even when an
    // assertion ends the test early.
    pi::device* keyboard = nullptr;
    pi::device* mouse = nullptr;
};

TEST_F(devices, keyboardRecordsKeysWhileAcquiredWithTheGrab) {
    keyboard = pi::device::create(pi::device_kind::keyboard, w.native());
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->set_cooperative_level(true), pi::result::ok);
    EXPECT_EQ(keyboard->set_buffer_size(0), pi::result::bad_argument);
    EXPECT_EQ(keyboard->set_buffer_size(257), pi::result::bad_argument);
    ASSERT_EQ(keyboard->set_buffer_size(256), pi::result::ok);
    pi::result r;
    EXPECT_TRUE(read(keyboard, &r).empty());
    EXPECT_EQ(r, pi::result::not_acquired);

    // A newly shown window may already have the focus, so it is taken away first to make the
    // refusal certain.
    ASSERT_TRUE(unfocus());
    EXPECT_EQ(keyboard->acquire(), pi::result::no_focus);
    ASSERT_TRUE(focus());
    ASSERT_EQ(keyboard->acquire(), pi::result::ok);
    EXPECT_TRUE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));

    x.fake_key("a", true);
    auto got = read_at_least(keyboard, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].offset, 30u);
    EXPECT_EQ(got[0].data, 0x80u);
    uint8_t state[256];
    ASSERT_EQ(keyboard->get_device_state(state, 256), pi::result::ok);
    EXPECT_EQ(state[30], 0x80);
    // The neighbouring code must stay 0, which shows that the held key sets its own byte alone.
    EXPECT_EQ(state[31], 0);
    // 20 bytes is the size of the mouse's state, not of the keyboard's 256.
    EXPECT_EQ(keyboard->get_device_state(state, 20), pi::result::bad_argument);
    x.fake_key("a", false);
    x.fake_key("F4", true);
    x.fake_key("F4", false);
    got = read_at_least(keyboard, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].offset, 30u);
    EXPECT_EQ(got[0].data, 0u);
    EXPECT_EQ(got[1].offset, 62u);
    EXPECT_EQ(got[1].data, 0x80u);
    EXPECT_EQ(got[2].offset, 62u);
    EXPECT_LT(got[1].sequence, got[2].sequence);

    // Losing the focus loses the acquisition and the grab; the keys meanwhile are not recorded.
    ASSERT_TRUE(unfocus());
    read(keyboard, &r);
    EXPECT_EQ(r, pi::result::input_lost);
    EXPECT_FALSE(keyboard->acquired());
    EXPECT_FALSE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));
    EXPECT_EQ(keyboard->acquire(), pi::result::no_focus);
    ASSERT_TRUE(focus());
    ASSERT_EQ(keyboard->acquire(), pi::result::ok);
    // Acquiring again starts with an empty buffer, so nothing from before the loss is delivered
    // late.
    EXPECT_TRUE(read(keyboard, &r).empty());
    EXPECT_EQ(r, pi::result::ok);
    ASSERT_EQ(keyboard->unacquire(), pi::result::ok);
    EXPECT_FALSE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));
    EXPECT_EQ(keyboard->get_device_state(state, 256), pi::result::not_acquired);
}

TEST_F(devices, sharedKeyboardTakesNoGrab) {
    keyboard = pi::device::create(pi::device_kind::keyboard, w.native());
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->set_cooperative_level(false), pi::result::ok);
    ASSERT_TRUE(focus());
    ASSERT_EQ(keyboard->acquire(), pi::result::ok);
    EXPECT_FALSE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));
    // Switched while acquired: the grab follows.
    keyboard->set_cooperative_level(true);
    EXPECT_TRUE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));
    keyboard->set_cooperative_level(false);
    EXPECT_FALSE(SDL_GetWindowKeyboardGrab(static_cast<SDL_Window*>(w.native())));
}

// A full buffer keeps the oldest records and reports the loss once.
TEST_F(devices, fullBufferReportsOverflowOnce) {
    keyboard = pi::device::create(pi::device_kind::keyboard, w.native());
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(focus());
    ASSERT_EQ(keyboard->acquire(), pi::result::ok);
    // Pushing straight into SDL runs the event watch before SDL_PushEvent returns, so no pumping
    // is needed. Even steps press and odd steps release: of the 300 events, 0 to 255 fit and 44
    // are dropped, so the last record kept is event 255, a release.
    for (int i = 0; i < 300; ++i) {
        SDL_Event e;
        SDL_zero(e);
        e.type = i % 2 ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.windowID = w.id();
        e.key.keysym.scancode = SDL_SCANCODE_B;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    pi::result r;
    auto got = read(keyboard, &r);
    EXPECT_EQ(r, pi::result::buffer_overflow);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got[0].data, 0x80u);
    EXPECT_EQ(got[255].data, 0u);
    // The read that reported the overflow also cleared it, so the next one answers ok.
    read(keyboard, &r);
    EXPECT_EQ(r, pi::result::ok);
    // A smaller buffer holds less.
    ASSERT_EQ(keyboard->set_buffer_size(4), pi::result::ok);
    // Six presses without a release each count, since the zeroed event has its repeat field at 0.
    // Four fit and two are lost.
    for (int i = 0; i < 6; ++i) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.windowID = w.id();
        e.key.keysym.scancode = SDL_SCANCODE_C;
        SDL_PushEvent(&e);
    }
    got = read(keyboard, &r);
    EXPECT_EQ(r, pi::result::buffer_overflow);
    EXPECT_EQ(got.size(), 4u);
    // The 306 pushed events are still in SDL's queue, as the reads emptied just the device's
    // buffer; they are dropped here.
    pump();
}

TEST_F(devices, exclusiveMouseRecordsRawMotionWheelAndFiveButtons) {
    mouse = pi::device::create(pi::device_kind::mouse, w.native());
    ASSERT_NE(mouse, nullptr);
    ASSERT_EQ(mouse->set_cooperative_level(true), pi::result::ok);
    ASSERT_TRUE(focus());
    ASSERT_EQ(mouse->acquire(), pi::result::ok);
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    pump();
    // Throws away any motion caused by taking the focus or entering relative mode, which would
    // spoil the sums below.
    read(mouse);

    x.fake_motion(7, -3);
    // A diagonal move yields separate x and y records, hence at least two. Deltas are summed by
    // axis, and the cast restores the sign: -3 is stored as 0xFFFFFFFD.
    auto got = read_at_least(mouse, 2);
    int32_t dx = 0, dy = 0;
    for (const pi::record& r : got) {
        if (r.offset == pi::mouse_offset_x) dx += int32_t(r.data);
        if (r.offset == pi::mouse_offset_y) dy += int32_t(r.data);
    }
    EXPECT_EQ(dx, 7);
    EXPECT_EQ(dy, -3);

    // X reports the wheel as buttons, so pressing and releasing button 4 is one notch and gives a
    // single delta of 120.
    x.fake_button(4, true); // wheel away from the user
    x.fake_button(4, false);
    got = read_at_least(mouse, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].offset, pi::mouse_offset_z);
    EXPECT_EQ(int32_t(got[0].data), 120);

    struct button {
        int x_button;
        uint32_t index;
    };
    // X numbers the middle button 2 and the right one 3, and the side buttons 8 and 9 because 4 to
    // 7 are scrolling. X button 3 thus becomes index 1 and is recorded at offset 13.
    for (const button b : {button{1, 0}, button{3, 1}, button{2, 2}, button{8, 3}, button{9, 4}}) {
        x.fake_button(b.x_button, true);
        got = read_at_least(mouse, 1);
        ASSERT_EQ(got.size(), 1u) << b.x_button;
        EXPECT_EQ(got[0].offset, pi::mouse_offset_button0 + b.index);
        EXPECT_EQ(got[0].data, 0x80u);
        pi::mouse_state s;
        ASSERT_EQ(mouse->get_device_state(&s, sizeof s), pi::result::ok);
        EXPECT_EQ(s.buttons[b.index], 0x80);
        x.fake_button(b.x_button, false);
        got = read_at_least(mouse, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, 0u);
    }
    ASSERT_EQ(mouse->unacquire(), pi::result::ok);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

// The program's own warp of the pointer is no mouse motion; the user's next move is.
TEST_F(devices, sharedMouseLeavesTheProgramsOwnWarpOut) {
    mouse = pi::device::create(pi::device_kind::mouse, w.native());
    ASSERT_NE(mouse, nullptr);
    ASSERT_EQ(mouse->set_cooperative_level(false), pi::result::ok);
    ASSERT_TRUE(focus());
    ASSERT_EQ(mouse->acquire(), pi::result::ok);
    int32_t wx = 0, wy = 0;
    w.position(&wx, &wy);
    // The first warp puts the pointer at a known place; the second moves it from there by 50 in x
    // and 30 in y, which is what would show up if warps were recorded.
    ASSERT_TRUE(pw::cursor_warp_global(wx + 40, wy + 30));
    pump();
    ASSERT_TRUE(pw::cursor_warp_global(wx + 90, wy + 60));
    pump();
    auto sum_x = [](const std::vector<pi::record>& got) {
        int32_t dx = 0;
        for (const pi::record& r : got)
            if (r.offset == pi::mouse_offset_x) dx += int32_t(r.data);
        return dx;
    };
    EXPECT_EQ(sum_x(read(mouse)), 0) << "the warps came back as motion";
    x.fake_motion(5, 2);
    // Exactly 5 means the move is measured from where the warp left the pointer. Measured from the
    // place before the second warp it would be 55.
    EXPECT_EQ(sum_x(read_at_least(mouse, 1)), 5);
    ASSERT_EQ(mouse->unacquire(), pi::result::ok);
}

TEST_F(devices, keyNamesComeFromSdlInUsOrTheCurrentLayout) {
    char16_t name[260];
    ASSERT_GT(pi::key_name(16, false, name, 260), 0u);
    EXPECT_EQ(std::u16string(name), u"Q");
    pi::key_name(42, false, name, 260);
    EXPECT_EQ(std::u16string(name), u"Left Shift");
    // The text depends on the machine's layout (a French one has A on this key), so the test asks
    // just for a name that is not empty.
    ASSERT_GT(pi::key_name(16, true, name, 260), 0u);
    EXPECT_EQ(pi::key_name(150, false, name, 260), 0u);
    EXPECT_EQ(name[0], 0);
    // Cut to the buffer, always terminated.
    EXPECT_EQ(pi::key_name(42, false, name, 5), 4u);
    EXPECT_EQ(std::u16string(name), u"Left");
    // With no room at all, not even a terminator may be written.
    EXPECT_EQ(pi::key_name(42, false, name, 0), 0u);
}

// ---- pads -------------------------------------------------------------------------------------------

using test_support::rumble_seen;
using test_support::virtual_pad;

TEST(pads, virtualPadReadsAsAnXInputUser) {
    ASSERT_TRUE(pi::pads_init()) << pi::last_error();
    pi::pad_state s;
    // Expects all four users to be free, so a real controller plugged into the machine would make
    // this fail.
    for (uint32_t u = 0; u < pi::max_pads; ++u)
        EXPECT_FALSE(pi::pad_get_state(u, &s));
    // Declared outside the block so that it outlives the pad, which is given its address.
    rumble_seen seen;
    {
        virtual_pad pad(&seen);
        ASSERT_GE(pad.index, 0) << SDL_GetError();
        // Opening the controller puts its axes back at rest: the pad is taken before it is moved.
        ASSERT_TRUE(pi::pad_get_state(0, &s));
        EXPECT_EQ(s.buttons, 0);
        EXPECT_EQ(s.left_trigger, 0);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // SDL's up
        pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 1000);
        pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 2000);
        // The full range of SDL's trigger axis, 0 to 32767, is scaled to 0-255, so both ends are
        // tried.
        pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
        pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        pad.button(SDL_CONTROLLER_BUTTON_A, true);
        pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
        pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
        SDL_PumpEvents();
        ASSERT_TRUE(pi::pad_get_state(0, &s));
        EXPECT_EQ(s.thumb_lx, -32768);
        EXPECT_EQ(s.thumb_ly, 32767); // up, negated and clamped
        EXPECT_EQ(s.thumb_rx, 1000);
        EXPECT_EQ(s.thumb_ry, -2000);
        EXPECT_EQ(s.left_trigger, 255);
        EXPECT_EQ(s.right_trigger, 0);
        EXPECT_EQ(s.buttons, pi::pad_a | pi::pad_dpad_left | pi::pad_right_shoulder);
        // Remembered so that an unchanged read can be told from one after a change; the number
        // itself carries no meaning here.
        const uint32_t packet = s.packet;
        ASSERT_TRUE(pi::pad_get_state(0, &s));
        EXPECT_EQ(s.packet, packet); // nothing changed
        pad.button(SDL_CONTROLLER_BUTTON_A, false);
        SDL_PumpEvents();
        ASSERT_TRUE(pi::pad_get_state(0, &s));
        EXPECT_NE(s.packet, packet);
        EXPECT_FALSE(pi::pad_get_state(1, &s));

        ASSERT_TRUE(pi::pad_set_state(0, 1000, 65535));
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.low, 1000);
        EXPECT_EQ(seen.high, 65535);
        // Zero speeds must reach the controller too, or the motors would run on until the previous
        // rumble expired.
        ASSERT_TRUE(pi::pad_set_state(0, 0, 0)); // re-sent on every call
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.low, 0);
        EXPECT_FALSE(pi::pad_set_state(1, 1, 1));
    }
    // Gone: the user is free again.
    EXPECT_FALSE(pi::pad_get_state(0, &s));
    EXPECT_FALSE(pi::pad_set_state(0, 1, 1));
}

TEST(pads, usersAreTakenInOrderAndALostOneIsFreed) {
    ASSERT_TRUE(pi::pads_init()) << pi::last_error();
    rumble_seen a, b;
    // Held by pointer so that it can be unplugged in mid-test while the second stays connected.
    auto* first = new virtual_pad(&a);
    virtual_pad second(&b);
    SDL_PumpEvents();
    pi::pad_state s;
    ASSERT_TRUE(pi::pad_get_state(0, &s));
    ASSERT_TRUE(pi::pad_get_state(1, &s));
    // The counters show which controller stands behind a user: this call must reach the second pad
    // and leave the first untouched.
    pi::pad_set_state(1, 7, 7);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(a.calls, 0);
    delete first;
    EXPECT_FALSE(pi::pad_get_state(0, &s));
    EXPECT_TRUE(pi::pad_get_state(1, &s)); // the other keeps its user
    rumble_seen c;
    virtual_pad third(&c);
    SDL_PumpEvents();
    ASSERT_TRUE(pi::pad_get_state(0, &s)); // a new pad takes the free user
    // The new pad's own counter proves that user 0 now leads to it and not to the removed
    // controller.
    pi::pad_set_state(0, 9, 9);
    EXPECT_EQ(c.calls, 1);
}

} // namespace
