/*
 * Exercises real windows from both sides: the program's side through the window module, and the
 * outside through a second X connection that moves focus, sends input, resizes and reads pixels.
 * The `video` fixture starts video, insists on the X11 driver, opens that connection and empties
 * the message queue, which all tests in the process share. A typical test then makes a window,
 * acts on it through `x`, and pumps with wait_for until the matching message arrives. Video stays
 * up from test to test until the global environment shuts it down, so state a test changes can
 * reach the next one. The last section runs the separate wm_close program against such a window.
 */
#include "platform/window/window.h"

#include "platform/window/tests/x11_link.h"
#include "testing/live_display.h"
#include "testing/thread_state.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace pw = plat::window;
using pw::message;
using pw::msg_type;

// Video goes away with the process: SDL's and Xlib's allocations are returned before the leak check.
class video_environment : public ::testing::Environment {
  public:
    void TearDown() override {
        // Goes first, while SDL is still up, because the module's windows are SDL windows.
        pw::video_shutdown();
        SDL_Quit();
    }
};
// Initialising a namespace-scope variable registers the environment before main runs the tests.
// gtest owns the object and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new video_environment);

// The process id separates runs on one server; within a run, windows alive together need different
// `what` texts.
std::string unique_title(const char* what) {
    return std::string(what) + "-" + std::to_string(getpid());
}

// Pumps messages until one satisfies want (the others are dropped) or the time is up.
bool wait_for(const std::function<bool(const message&)>& want, message* got, int timeout_ms = 5000) {
    // Fixed once, so unwanted messages do not prolong the wait: with 1500 ms and a rejected
    // message after 400, the next wait gets 1100.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        // Must come before the cast below, which would turn a negative remainder into a huge
        // timeout. On this path *got keeps its old value.
        if (left <= 0) return false;
        message m;
        if (pw::wait_message(&m, static_cast<uint32_t>(left)) && want(m)) {
            *got = m;
            return true;
        }
    }
}

// Clears what earlier tests left in the queue, so a wait cannot be satisfied by a stale message.
void drain() {
    message m;
    while (pw::poll_message(&m)) {
    }
}

class video : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pw::video_init()) LIVE_DISPLAY_MISSING() << "no display (" << pw::last_error() << ")";
        const char* driver = SDL_GetCurrentVideoDriver();
        // SDL may pick Wayland even where an X server runs, and then the windows would have no X
        // id for `x` to work on.
        if (!driver || std::string(driver) != "x11")
            LIVE_DISPLAY_MISSING() << "video runs on " << driver << ", not X11";
        if (!x.open()) LIVE_DISPLAY_MISSING() << "the test cannot reach the X server";
        drain();
    }

    // A shown window of the given client size and its X window.
    bool make(pw::window& w, const char* what, int width, int height, bool resizable = true) {
        pw::window_desc d;
        // Kept in the member because d.title is a bare pointer into it, and because the wm_close
        // test looks the window up by this title.
        title = unique_title(what);
        d.title = title.c_str();
        d.width = width;
        d.height = height;
        d.resizable = resizable;
        if (!w.create(d)) return false;
        w.show();
        xw = wtest::x_link::window_of(w.native());
        return xw != 0;
    }

    // Hands the focus over the way a window manager does; retried because other test programs on
    // the same server may take it in between.
    bool focus_and_wait_active(const pw::window& w) {
        message m;
        // At most five tries of 1500 ms each. Messages that arrive before the activation are
        // dropped, so a test must not expect to see them afterwards.
        for (int attempt = 0; attempt < 5; ++attempt) {
            x.give_focus(xw);
            if (wait_for([&](const message& m) { return m.type == msg_type::activate && m.a == 1; }, &m,
                         1500)) {
                EXPECT_EQ(m.window_id, w.id());
                return true;
            }
        }
        return false;
    }

    wtest::x_link x;
    std::string title;
    // Like title, describes the window of the latest make(); a second call in the same test
    // replaces both.
    uint64_t xw = 0;
};

TEST_F(video, windowReportsSizeAndActivation) {
    pw::window w;
    ASSERT_TRUE(make(w, "size-activate", 320, 200));
    EXPECT_TRUE(w.valid());
    EXPECT_NE(w.id(), 0u);
    int32_t cw = 0, ch = 0;
    w.client_size(&cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 200);

    // The window must hold the focus first, or moving it to the root would take nothing away and
    // send no message.
    ASSERT_TRUE(focus_and_wait_active(w));
    message m;
    x.focus_root();
    // Accepts either kind of activate message, so a wrong value fails the check on `a` below
    // instead of running into the timeout.
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::activate; }, &m));
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.window_id, w.id());

    // Resized from outside, as by a window manager...
    x.resize(xw, 400, 300);
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::size; }, &m));
    EXPECT_EQ(m.window_id, w.id());
    EXPECT_EQ(m.a, 400);
    EXPECT_EQ(m.b, 300);
    // The size the window reports must agree with the message already delivered.
    w.client_size(&cw, &ch);
    EXPECT_EQ(cw, 400);
    EXPECT_EQ(ch, 300);

    // ...and by the program.
    w.set_client_size(360, 240);
    // The program's own resize is reported by the same message as one from outside.
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::size; }, &m));
    EXPECT_EQ(m.a, 360);
    EXPECT_EQ(m.b, 240);
}

TEST_F(video, windowManagerCloseArrivesAsCloseNotQuit) {
    pw::window w;
    ASSERT_TRUE(make(w, "wm-close", 200, 120));
    x.send_delete_window(xw);
    message m;
    // Waiting for either type lets a quit that comes first fail the check below; wait_for would
    // otherwise drop it unseen.
    ASSERT_TRUE(
        wait_for([](const message& m) { return m.type == msg_type::close || m.type == msg_type::quit; }, &m));
    EXPECT_EQ(m.type, msg_type::close);
    EXPECT_EQ(m.window_id, w.id());
    // SDL would queue its quit right behind the close of the last window.
    while (pw::poll_message(&m))
        EXPECT_NE(m.type, msg_type::quit);
    EXPECT_TRUE(w.valid()); // asking is not closing
}

TEST_F(video, postQuitArrivesAsQuit) {
    pw::post_quit();
    message m;
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::quit; }, &m));
    // A quit belongs to no window, hence id 0.
    EXPECT_EQ(m.window_id, 0u);

    // From another thread, once the pump is blocked.
    const int pump = test_support::thread_id();
    std::thread poster([pump] {
        // Posting once the pump sleeps proves that post_quit wakes a blocked wait. Posted earlier,
        // the quit could simply be found in the queue.
        test_support::wait_until_asleep(pump);
        pw::post_quit();
    });
    const bool got = wait_for([](const message& m) { return m.type == msg_type::quit; }, &m, 10000);
    // Joined before the result is checked, and the wait is stored rather than asserted: leaving
    // the test with a joinable thread would terminate the program.
    poster.join();
    EXPECT_TRUE(got);
}

TEST_F(video, keyboardAndMouseBecomeMessages) {
    pw::window w;
    ASSERT_TRUE(make(w, "input", 200, 120));
    // SDL directs keyboard input to the window that has the focus.
    ASSERT_TRUE(focus_and_wait_active(w));

    struct step {
        const char* name;
        // What to do from outside before waiting; empty when an earlier step has already caused
        // the message.
        std::function<void()> act;
        msg_type type;
        int32_t a, b;
    };
    // The order matters: the key press yields both key_down and the character, so the second row
    // does nothing but wait. X numbers the buttons 1 left, 2 middle, 3 right, while the messages
    // use 0 left, 1 right, 2 middle. X buttons 4 and 5 are the wheel and become +1 and -1.
    const step steps[] = {
        {"key press", [&] { x.send_key(xw, "a", true); }, msg_type::key_down, SDL_SCANCODE_A, 0},
        {"its character", [] {}, msg_type::char_input, 'a', 0},
        {"key release", [&] { x.send_key(xw, "a", false); }, msg_type::key_up, SDL_SCANCODE_A, 0},
        {"motion", [&] { x.send_motion(xw, 17, 33); }, msg_type::mouse_move, 17, 33},
        {"right press", [&] { x.send_button(xw, 3, true, 17, 33); }, msg_type::mouse_down, 1, 0},
        {"right release", [&] { x.send_button(xw, 3, false, 17, 33); }, msg_type::mouse_up, 1, 0},
        {"middle press", [&] { x.send_button(xw, 2, true, 17, 33); }, msg_type::mouse_down, 2, 0},
        {"left press", [&] { x.send_button(xw, 1, true, 17, 33); }, msg_type::mouse_down, 0, 0},
        {"wheel away", [&] { x.send_button(xw, 4, true, 17, 33); }, msg_type::mouse_wheel, 1, 0},
        {"wheel toward", [&] { x.send_button(xw, 5, true, 17, 33); }, msg_type::mouse_wheel, -1, 0},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        message m;
        // Pointer crossings report other places first; other programs on the server may move focus.
        ASSERT_TRUE(wait_for(
            [&](const message& m) {
                // The position is part of the condition for motion alone, where other places may
                // be reported first. For other types the first match must be right, so a wrong
                // value shows up in the checks below.
                return m.type == s.type && (s.type != msg_type::mouse_move || (m.a == s.a && m.b == s.b));
            },
            &m));
        EXPECT_EQ(m.type, s.type);
        EXPECT_EQ(m.a, s.a);
        EXPECT_EQ(m.b, s.b);
        EXPECT_EQ(m.window_id, w.id());
    }
}

TEST_F(video, textEventGivesOneCharacterPerCodePoint) {
    pw::window w;
    ASSERT_TRUE(make(w, "text", 100, 80));
    // The events are pushed straight into SDL's queue, because malformed bytes have to arrive
    // exactly as written, which real key presses could not ensure.
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = w.id();
    // 'a', e acute, euro, a bad byte, a grinning face.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "a\xC3\xA9\xE2\x82\xAC\xFF\xF0\x9F\x98\x80");
    // SDL returns 1 when the event was queued and 0 when a filter dropped it.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = w.id();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "\x80\xC0\xAF"); // nothing valid at all
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // A key release serves as an end mark: the loop below stops there, and its coming right after
    // the last character shows that the all-invalid text produced no message.
    SDL_zero(e);
    e.type = SDL_KEYUP;
    e.key.windowID = w.id();
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    ASSERT_EQ(SDL_PushEvent(&e), 1);

    std::vector<int32_t> chars;
    message m;
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::char_input; }, &m));
    // Each further message must already be queued, so a poll is enough. The loop leaves the first
    // message that is not a character in m for the checks after it.
    do {
        EXPECT_EQ(m.window_id, w.id());
        chars.push_back(m.a);
        ASSERT_TRUE(pw::poll_message(&m));
    } while (m.type == msg_type::char_input);
    // Five items went in and four come out, as the 0xFF byte is skipped without ending the text.
    EXPECT_EQ(chars, (std::vector<int32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(m.type, msg_type::key_up);
    EXPECT_EQ(m.a, SDL_SCANCODE_Z);
}

TEST_F(video, pictureIsStretchedOverTheClientAreaAndRepainted) {
    pw::window w;
    ASSERT_TRUE(make(w, "picture", 200, 100, false));
    // Pixels are 0xAARRGGBB, left to right from the top row. Green has alpha 0x80 and blue 0, yet
    // both must appear in full colour.
    const uint32_t picture[4] = {0xFFFF0000, 0x8000FF00,  // red, green (alpha is ignored)
                                 0x000000FF, 0xFFFFFFFF}; // blue, white
    ASSERT_TRUE(w.present_pixels(picture, 2, 2));
    struct probe {
        int x, y;
        int64_t rgb;
    };
    // Stretched to 200 x 100, each of the four pixels covers 100 x 50. The probes sit 10 from the
    // window's edges, well away from the seams, so (190, 10) falls in the upper right pixel,
    // green.
    const probe probes[] = {{10, 10, 0xFF0000}, {190, 10, 0x00FF00}, {10, 90, 0x0000FF}, {190, 90, 0xFFFFFF}};
    for (const probe& p : probes)
        EXPECT_EQ(x.pixel(xw, p.x, p.y), p.rgb) << p.x << "," << p.y;

    // Painted over from outside and reported exposed: the pump paints the picture again.
    x.scribble_and_expose(xw, 200, 100);
    // Proves that the picture was really painted over; without this, the loop below could pass on
    // the old pixels.
    EXPECT_EQ(x.pixel(xw, 10, 10), 0x000000);
    bool restored = false;
    // Up to 100 waits of 20 ms, about 2 s. The repaint happens inside the pump, so wait_message is
    // called for that effect and its result ignored.
    for (int i = 0; i < 100 && !restored; ++i) {
        message m;
        pw::wait_message(&m, 20);
        restored = x.pixel(xw, 10, 10) == 0xFF0000;
    }
    EXPECT_TRUE(restored);
    for (const probe& p : probes)
        EXPECT_EQ(x.pixel(xw, p.x, p.y), p.rgb) << p.x << "," << p.y;

    // Refused are a missing picture, a zero or negative side, and a window that was never created.
    EXPECT_FALSE(w.present_pixels(nullptr, 2, 2));
    EXPECT_FALSE(w.present_pixels(picture, 0, 2));
    EXPECT_FALSE(w.present_pixels(picture, 2, -1));
    pw::window empty;
    EXPECT_FALSE(empty.present_pixels(picture, 2, 2));
}

TEST_F(video, fullScreenCanBeSwitchedBothWays) {
    pw::window w;
    ASSERT_TRUE(make(w, "fullscreen", 200, 100));
    auto* sdl = static_cast<SDL_Window*>(w.native());
    ASSERT_TRUE(w.set_fullscreen(true)) << pw::last_error();
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit plus another, so the
    // whole mask is compared: a non-zero test would also accept a real mode change. Below, the
    // shared bit being clear rules out both kinds.
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));
    ASSERT_TRUE(w.set_fullscreen(false)) << pw::last_error();
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(video, fixedSizeWindowCarriesItsIcon) {
    pw::window w;
    ASSERT_TRUE(make(w, "icon", 240, 160, false));
    int fw = 0, fh = 0;
    EXPECT_TRUE(x.fixed_size(xw, &fw, &fh)); // not resizable, so not maximisable either
    EXPECT_EQ(fw, 240);
    EXPECT_EQ(fh, 160);
    std::vector<uint32_t> picture(32 * 32, 0xFF204060u);
    // One pixel differs from the rest, so the check on `first` shows that the picture starts at
    // its first pixel and keeps its channel order.
    picture[0] = 0xFF112233u;
    ASSERT_TRUE(w.set_icon(picture.data(), 32, 32)) << pw::last_error();
    uint32_t iw = 0, ih = 0, first = 0;
    // The icon travels over the window's own display connection: this one may ask before the
    // server has read it.
    bool got = false;
    // Up to 200 tries 10 ms apart, about 2 s; the assignment inside the condition keeps the result
    // for the assertion.
    for (int i = 0; i < 200 && !(got = x.icon(xw, &iw, &ih, &first)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(got);
    EXPECT_EQ(iw, 32u);
    EXPECT_EQ(ih, 32u);
    EXPECT_EQ(first, 0xFF112233u);
    EXPECT_FALSE(w.set_icon(nullptr, 32, 32));
    EXPECT_FALSE(w.set_icon(picture.data(), 0, 32));
    pw::window empty;
    EXPECT_FALSE(empty.set_icon(picture.data(), 32, 32));
}

TEST_F(video, screensaverIsAllowedUntilInhibited) {
    EXPECT_FALSE(pw::screensaver_inhibited());
    pw::inhibit_screensaver(true);
    EXPECT_TRUE(pw::screensaver_inhibited());
    // Inhibition outlives the test, as video stays up, so it is switched off again.
    pw::inhibit_screensaver(false);
    EXPECT_FALSE(pw::screensaver_inhibited());
}

TEST_F(video, sigtermArrivesAsTheEndOfTheSession) {
    // Must succeed before the raise: by default SIGTERM would end the whole test program, which is
    // why this is an ASSERT.
    ASSERT_TRUE(pw::session_end_on_sigterm());
    raise(SIGTERM);
    message m;
    ASSERT_TRUE(wait_for([](const message& m) { return m.type == msg_type::end_session; }, &m));
    EXPECT_EQ(m.window_id, 0u);
    // Once: the next poll has nothing more of it.
    while (pw::poll_message(&m))
        EXPECT_NE(m.type, msg_type::end_session);
}

TEST_F(video, videoShutdownLeavesWindowObjectsEmpty) {
    pw::window w;
    ASSERT_TRUE(make(w, "shutdown", 100, 80));
    // The window object is deliberately still alive, so the shutdown itself has to empty it.
    pw::video_shutdown();
    EXPECT_FALSE(w.valid());
    EXPECT_EQ(w.id(), 0u);
    EXPECT_EQ(w.native(), nullptr);
    ASSERT_TRUE(pw::video_init());
    pw::window other;
    // Made before w is touched again, so that there is a live window which a stale handle could
    // wrongly affect.
    ASSERT_TRUE(make(other, "after-restart", 100, 80));
    EXPECT_FALSE(w.valid()); // the old handle never comes back to life
    w.destroy();             // and destroying it touches nothing of the new start
    EXPECT_TRUE(other.valid());
    EXPECT_NE(other.id(), 0u);
}

TEST_F(video, createRefusesBadSizes) {
    pw::window w;
    pw::window_desc d;
    d.width = 0;
    EXPECT_FALSE(w.create(d));
    // A refusal must leave a reason behind, not just return false.
    EXPECT_STRNE(pw::last_error(), "");
    EXPECT_FALSE(w.valid());
}

TEST_F(video, clipboardTextComesBackCutToTheBuffer) {
    ASSERT_TRUE(pw::set_clipboard_text("map l01_hunter"));
    char buf[64] = "untouched";
    ASSERT_TRUE(pw::clipboard_text(buf, sizeof buf));
    EXPECT_STREQ(buf, "map l01_hunter");
    char small[4];
    ASSERT_TRUE(pw::clipboard_text(small, sizeof small));
    // Four bytes hold three characters and the terminator, so "map l01_hunter" is cut to "map"; a
    // cut still counts as success.
    EXPECT_STREQ(small, "map");
    ASSERT_TRUE(pw::set_clipboard_text(""));
    // An empty clipboard is reported as false, not as an empty string.
    EXPECT_FALSE(pw::clipboard_text(buf, sizeof buf));
    EXPECT_FALSE(pw::clipboard_text(buf, 0));
}

// ---- the wm_close tool ------------------------------------------------------------------------

std::string wm_close_path() {
    char self[4096];
    // readlink adds no terminator, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // An empty path makes the access check in the test fail, just as a tool that was not built
    // does.
    if (n <= 0) return {};
    self[n] = '\0';
    // Two cuts at the last slash lead from the program to the build tree: "/b/window/tests"
    // becomes "/b/window", then "/b", giving "/b/tools/wm_close".
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/')); // the module's build folder
    dir = dir.substr(0, dir.rfind('/')); // the build tree
    return dir + "/tools/wm_close";
}

// Returns the tool's exit code, or -1 when it could not be forked or waited for, or was ended by a
// signal.
int run_tool(const std::vector<std::string>& args, const char* display = nullptr) {
    const std::string path = wm_close_path();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Set after the fork, so the parent's own DISPLAY stays as it is.
        if (display) setenv("DISPLAY", display, 1);
        execv(path.c_str(), argv.data());
        // Reached when execv failed. 127 differs from the codes 0, 1 and 2 expected of the tool,
        // and _exit leaves the parent's exit handlers alone.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(video, wmCloseToolClosesWindowsByTitle) {
    if (access(wm_close_path().c_str(), X_OK) != 0) LIVE_DISPLAY_MISSING() << "wm_close is not built";
    pw::window w;
    ASSERT_TRUE(make(w, "wm-close-tool", 120, 80));
    // Nothing pumps while the tool runs, so it must finish without waiting for the program to
    // react; the close request is picked up afterwards.
    EXPECT_EQ(run_tool({"-w", "5000", title}), 0);
    message m;
    ASSERT_TRUE(
        wait_for([](const message& m) { return m.type == msg_type::close || m.type == msg_type::quit; }, &m));
    EXPECT_EQ(m.type, msg_type::close);
    EXPECT_EQ(m.window_id, w.id());

    // The codes are 0 for a window asked to close, 1 for no window with that exact title, and 2
    // for bad arguments or a display that cannot be opened. The window stays open throughout, as
    // nothing here acts on the close message, so the prefix has a real title to be compared with.
    EXPECT_EQ(run_tool({title + "-not-there"}), 1);
    EXPECT_EQ(run_tool({title.substr(0, title.size() - 1)}), 1); // a prefix is not the title
    EXPECT_EQ(run_tool({}), 2);
    EXPECT_EQ(run_tool({"-w", "soon", title}), 2);
    EXPECT_EQ(run_tool({title}, ":4093"), 2);
}

} // namespace
