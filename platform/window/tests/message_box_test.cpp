/*
 * Checks which source answers a message box and how an unsuitable answer is replaced. The sections
 * go from a responder function, through the ORVEL_MESSAGE_BOX variable and a process without a
 * usable display, to a real box on the X server, each as a table of rows run by one parameterised
 * test. They share the `box` fixture, which clears the responder and the variable first, so that a
 * test sees just the source it sets up. Two sections need a second process: the headless test
 * reruns itself in a child, and the shown test forks a child that plays the user while the parent
 * blocks in the box.
 */
#include "platform/window/window.h"

#include "platform/window/tests/child_process.h"
#include "platform/window/tests/x11_link.h"
#include "testing/live_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace pw = plat::window;
using pw::box_answer;
using pw::box_buttons;
using pw::box_icon;

// Besides failure messages, these names form the "child answer=" line by which the headless child
// tells its parent the result, so two answers must not share a name.
const char* name_of(box_answer a) {
    switch (a) {
    case box_answer::ok:
        return "ok";
    case box_answer::yes:
        return "yes";
    case box_answer::no:
        return "no";
    }
    // Reached for a value outside the three enumerators; with no default label, the compiler can
    // still warn when an enumerator is added.
    return "?";
}

// Keeps each test's ORVEL_MESSAGE_BOX and responder to itself.
class box : public ::testing::Test {
  protected:
    void SetUp() override {
        // The comma joins both assignments under the one if. The value is copied before unsetenv,
        // which may invalidate the pointer from getenv.
        if (const char* v = std::getenv("ORVEL_MESSAGE_BOX")) saved_ = v, had_ = true;
        unsetenv("ORVEL_MESSAGE_BOX");
        pw::set_box_responder(nullptr);
    }
    void TearDown() override {
        pw::set_box_responder(nullptr);
        // A variable that was unset must be unset again, since setting it to an empty string would
        // leave it present.
        if (had_)
            setenv("ORVEL_MESSAGE_BOX", saved_.c_str(), 1);
        else
            unsetenv("ORVEL_MESSAGE_BOX");
    }

  private:
    std::string saved_;
    // Tells a variable that was set but empty from one that was not set; saved_ is empty in both
    // cases.
    bool had_ = false;
};

// ---- responder --------------------------------------------------------------------------------

struct responder_seen {
    // Strings, not pointers, so the test can compare them after message_box has returned, whatever
    // became of its arguments.
    std::string caption, text;
    box_buttons buttons = box_buttons::ok;
    int calls = 0;
};
// The responder is a plain function with no context argument, so its record and its answer live at
// namespace scope. The test resets both before each row.
responder_seen seen;
box_answer responder_answer = box_answer::ok;

box_answer respond(const char* caption, const char* text, box_buttons buttons) {
    seen.caption = caption;
    seen.text = text;
    seen.buttons = buttons;
    ++seen.calls;
    return responder_answer;
}

// `answer` is what the responder returns and `expected` what message_box must make of it; they
// differ in the rows where the answer has no button on the box.
struct responder_case {
    box_buttons buttons;
    box_answer answer, default_answer, expected;
};

class box_responder : public box, public ::testing::WithParamInterface<responder_case> {};

TEST_P(box_responder, answersWithoutShowingAnything) {
    const responder_case& c = GetParam();
    seen = {};
    responder_answer = c.answer;
    pw::set_box_responder(respond);
    // In the first row the variable and the default both say no, so a yes can come from nowhere
    // but the responder.
    setenv("ORVEL_MESSAGE_BOX", "no", 1); // the responder comes first
    ::testing::internal::CaptureStderr();
    const box_answer a =
        pw::message_box("Orvel Nivra", "Start in safe mode?", c.buttons, box_icon::error, c.default_answer);
    // Empty stderr tells this path from the scripted one, which prints the box there.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(a, c.expected);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.caption, "Orvel Nivra");
    EXPECT_EQ(seen.text, "Start in safe mode?");
    EXPECT_EQ(seen.buttons, c.buttons);
}

INSTANTIATE_TEST_SUITE_P(
    table, box_responder,
    ::testing::Values(responder_case{box_buttons::yes_no, box_answer::yes, box_answer::no, box_answer::yes},
                      responder_case{box_buttons::yes_no, box_answer::no, box_answer::yes, box_answer::no},
                      responder_case{box_buttons::ok, box_answer::ok, box_answer::ok, box_answer::ok},
                      // Answers that are not on the box give the default.
                      responder_case{box_buttons::yes_no, box_answer::ok, box_answer::no, box_answer::no},
                      responder_case{box_buttons::ok, box_answer::yes, box_answer::ok, box_answer::ok}));

// ---- scripted answers -------------------------------------------------------------------------

struct script_case {
    // The text put into ORVEL_MESSAGE_BOX for the row.
    const char* value;
    box_buttons buttons;
    box_answer default_answer, expected;
};

class box_script : public box, public ::testing::WithParamInterface<script_case> {};

TEST_P(box_script, answersFromTheEnvironmentAndPrintsTheBox) {
    const script_case& c = GetParam();
    setenv("ORVEL_MESSAGE_BOX", c.value, 1);
    ::testing::internal::CaptureStderr();
    const box_answer a =
        pw::message_box("Orvel Nivra", "Another copy of this application is already running.", c.buttons,
                        box_icon::error, c.default_answer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, c.expected) << name_of(a);
    // The printed form is caption, colon, space, text and newline; it is searched for, not
    // compared whole, so other output on stderr does no harm.
    EXPECT_NE(err.find("Orvel Nivra: Another copy of this application is already running.\n"),
              std::string::npos)
        << err;
}

// Where the box has two buttons and the value is a valid answer, the default is the opposite one,
// so merely returning the default would fail: "yes" comes with default no. "YES" shows that case
// does not matter. In the row with "default" and ok on a yes_no box, the default has no button
// either, so the first button, yes, is the answer.
INSTANTIATE_TEST_SUITE_P(
    table, box_script,
    ::testing::Values(script_case{"yes", box_buttons::yes_no, box_answer::no, box_answer::yes},
                      script_case{"no", box_buttons::yes_no, box_answer::yes, box_answer::no},
                      script_case{"ok", box_buttons::ok, box_answer::ok, box_answer::ok},
                      script_case{"YES", box_buttons::yes_no, box_answer::no, box_answer::yes},
                      script_case{"default", box_buttons::yes_no, box_answer::yes, box_answer::yes},
                      script_case{"default", box_buttons::yes_no, box_answer::no, box_answer::no},
                      script_case{"default", box_buttons::ok, box_answer::ok, box_answer::ok},
                      // Not valid for the buttons, or not understood: the default answer.
                      script_case{"ok", box_buttons::yes_no, box_answer::no, box_answer::no},
                      script_case{"yes", box_buttons::ok, box_answer::ok, box_answer::ok},
                      script_case{"maybe", box_buttons::yes_no, box_answer::yes, box_answer::yes},
                      // A default that is not on the box stands for its first button.
                      script_case{"default", box_buttons::yes_no, box_answer::ok, box_answer::yes},
                      script_case{"default", box_buttons::ok, box_answer::no, box_answer::ok}));

// ---- without a display ------------------------------------------------------------------------

struct headless_case {
    const char* display; // null: no DISPLAY at all
    box_buttons buttons;
    box_answer default_answer, expected;
};

class box_headless : public box, public ::testing::WithParamInterface<headless_case> {};

// Works while a test is running, as there is no current test info otherwise. For a table row the
// name includes the row's index, such as "table/box_headless.printsTheBoxAndAnswersTheDefault/0",
// so the child runs the same row as its parent.
std::string this_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The parent starts the same test in a child process without a display; the child does the work.
TEST_P(box_headless, printsTheBoxAndAnswersTheDefault) {
    const headless_case& c = GetParam();
    // In the parent the role is empty, so the comparison fails and the code below starts the
    // child. In the child it must match, or the child would start a child of its own.
    if (this_test_name() == wtest::child_role()) {
        const box_answer a = pw::message_box("Orvel Nivra", "Previous launch was unsuccessful.", c.buttons,
                                             box_icon::error, c.default_answer);
        // The leading newline puts the answer on a line of its own even after unfinished output;
        // the parent searches for it with both newlines.
        std::printf("\nchild answer=%s\n", name_of(a));
        if (!c.display) {
            // Nothing of video works either, and says why; a quit still reaches the pump.
            EXPECT_FALSE(pw::video_init());
            EXPECT_STRNE(pw::last_error(), "");
            EXPECT_FALSE(pw::has_display());
            pw::window w;
            EXPECT_FALSE(w.create(pw::window_desc{}));
            pw::message m;
            EXPECT_FALSE(pw::poll_message(&m));
            pw::post_quit();
            // The wait is bounded, so a quit that got lost fails the test instead of hanging the
            // child.
            ASSERT_TRUE(pw::wait_message(&m, 1000));
            EXPECT_EQ(m.type, pw::msg_type::quit);
        }
        return;
    }
    // Naming the driver keeps SDL from trying another one that could work without an X display.
    std::vector<std::string> set = {"SDL_VIDEODRIVER=x11"};
    if (c.display) set.push_back(std::string("DISPLAY=") + c.display);
    // DISPLAY is in the removal list for each row, so the child never inherits the real one; rows
    // with a display pass their own through `set`.
    const wtest::child_result r =
        wtest::run_test_in_child(this_test_name(), {"DISPLAY", "WAYLAND_DISPLAY", "ORVEL_MESSAGE_BOX"}, set);
    ASSERT_TRUE(r.started);
    // The child's own EXPECT failures arrive here, since gtest makes the process exit non-zero
    // when a test fails.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Orvel Nivra: Previous launch was unsuccessful.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\nchild answer=") + name_of(c.expected) + "\n"), std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    table, box_headless,
    ::testing::Values(headless_case{nullptr, box_buttons::yes_no, box_answer::no, box_answer::no},
                      headless_case{nullptr, box_buttons::yes_no, box_answer::yes, box_answer::yes},
                      headless_case{nullptr, box_buttons::ok, box_answer::ok, box_answer::ok},
                      headless_case{nullptr, box_buttons::yes_no, box_answer::ok, box_answer::yes},
                      // A display that cannot be opened: SDL fails, the default still comes back.
                      headless_case{":4093", box_buttons::yes_no, box_answer::no, box_answer::no}));

// ---- SDL's own box on the X server ------------------------------------------------------------

enum class user_action { press_return, press_escape, close_box };

struct shown_case {
    // Goes into the caption and the gtest row name, so it must be unique in the table and keep to
    // letters, digits and underscores.
    const char* name;
    box_buttons buttons;
    box_answer default_answer;
    user_action action;
    box_answer expected;
};

class box_shown : public box, public ::testing::WithParamInterface<shown_case> {};

// The parent blocks in message_box, and the forked child finds the box by caption and answers it.
// The child's exit code tells whether it saw a box to act on, the return value whether the action
// was understood.
TEST_P(box_shown, answersWhatTheUserDid) {
    const shown_case& c = GetParam();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) LIVE_DISPLAY_MISSING() << "no display";
    wtest::x_link x;
    if (!x.open()) LIVE_DISPLAY_MISSING() << "the X server cannot be reached";

    // The process id keeps the caption apart from boxes of other runs on the same server. It is
    // built before the fork because getpid would differ in the child, which must look for the same
    // text.
    const std::string caption = std::string("box-") + c.name + "-" + std::to_string(getpid());
    // The user is another process: the box forks, and a fork while another thread of this process
    // holds a lock (the allocator's, Xlib's) leaves that lock held in the box's child for ever.
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    // The child opens its own connection as ux. After the fork the socket behind x is shared, and
    // two processes talking on it would garble the protocol.
    if (user == 0) {
        // Waits for the box to be on screen, then answers it again and again until it is gone,
        // since a box that is mapped may not yet be reading its events. Exit 0: answered.
        wtest::x_link ux;
        bool acted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ux.open() && std::chrono::steady_clock::now() < deadline) {
            const uint64_t w = ux.find_viewable(caption.c_str());
            // No window means one of two things: before the first action the box is not up yet,
            // after it the box has gone.
            if (!w) {
                // _exit skips the exit handlers and the flushing of stdio buffers copied from the
                // parent, which would run or print twice.
                if (acted) _exit(0);
                usleep(10000);
                continue;
            }
            switch (c.action) {
            case user_action::press_return:
                ux.send_key(w, "Return", true);
                ux.send_key(w, "Return", false);
                break;
            case user_action::press_escape:
                ux.send_key(w, "Escape", true);
                ux.send_key(w, "Escape", false);
                break;
            case user_action::close_box:
                ux.send_delete_window(w);
                break;
            }
            acted = true;
            usleep(100000);
        }
        // Reached at the deadline or when the server cannot be opened. Having acted counts as
        // success even if the box is still there; the parent judges the answer itself.
        _exit(acted ? 0 : 1);
    }
    const box_answer a = pw::message_box(caption.c_str(), "Would you like to start in safe mode?", c.buttons,
                                         box_icon::warning, c.default_answer);
    int status = 0;
    // Polls for up to 500 x 10 ms = 5 s. waitpid gives 0 while the child runs; once it has ended,
    // the call reaps it, fills status and ends the loop.
    for (int i = 0; i < 500 && waitpid(user, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    // If the loop has reaped the child, this call returns -1 and leaves status alone. A 0 means it
    // still runs after 5 s: it is killed and reaped, and its status then fails the check for a
    // normal exit.
    if (waitpid(user, &status, WNOHANG) == 0) {
        kill(user, SIGKILL);
        waitpid(user, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the box never appeared";
    EXPECT_EQ(a, c.expected) << name_of(a);
}

// Return picks the default, as the yes and no rows show. Escape or closing a yes_no box gives no
// although the default there is yes, while closing a box with just ok gives ok.
INSTANTIATE_TEST_SUITE_P(
    table, box_shown,
    ::testing::Values(
        shown_case{"return_yes", box_buttons::yes_no, box_answer::yes, user_action::press_return,
                   box_answer::yes},
        shown_case{"return_no", box_buttons::yes_no, box_answer::no, user_action::press_return,
                   box_answer::no},
        shown_case{"escape", box_buttons::yes_no, box_answer::yes, user_action::press_escape, box_answer::no},
        shown_case{"closed", box_buttons::yes_no, box_answer::yes, user_action::close_box, box_answer::no},
        shown_case{"ok_return", box_buttons::ok, box_answer::ok, user_action::press_return, box_answer::ok},
        shown_case{"ok_closed", box_buttons::ok, box_answer::ok, user_action::close_box, box_answer::ok}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
