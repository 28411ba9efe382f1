// The dialog box's receiver: which presses answer the script's question, which open the menu or
// pause, how often a held control repeats, and the dialog box that hands the block its answers.
#include "game/level/events/dialog_box_input.h"
#include "game/level/events/level_dialog.h"
#include "vs/blocks/actions/dialog_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct fake_env final : dialog_input_env {
    uint32_t frame_no = 1;
    bool is_paused = false, pad = false;
    float now = 10.0f;
    std::vector<std::string> calls;
    uint32_t frame() override { return frame_no; }
    bool paused() override { return is_paused; }
    bool pad_active() override { return pad; }
    float seconds() override { return now; }
    void run_line(const char* line) override { calls.push_back(std::string("line ") + line); }
    void push_pause(const char* reason) override { calls.push_back(std::string("push ") + reason); }
    void pop_pause(const char* reason) override { calls.push_back(std::string("pop ") + reason); }
    void main_menu() override { calls.push_back("main menu"); }
    uint32_t clock_ms = 5000;
    uint32_t game_ms() override { return clock_ms; }
    void set_ui_mode(uint8_t mode) override { calls.push_back("mode " + std::to_string(mode)); }
    bool register_input(input_receiver*) override {
        calls.push_back("register");
        return true;
    }
    void unregister_input(input_receiver*) override { calls.push_back("unregister"); }
};

struct answers final : vs_dialog_listener {
    std::vector<std::string>* calls;
    explicit answers(std::vector<std::string>* c) : calls(c) {}
    void on_confirm() override { calls->push_back("confirm"); }
    void on_cancel() override { calls->push_back("cancel"); }
    void on_closed() override { calls->push_back("closed"); }
};

constexpr uint32_t none = 0, key_other = 57;

// One press per frame, each row in a fresh frame: what the press does under the row's state.
TEST(dialog_box_input, pressesAnswerByKeyAndBindingUnderPauseAndPad) {
    struct row {
        const char* what;
        bool paused, pad, no_choice;
        uint32_t action, key;
        std::vector<std::string> calls;
    };
    const row rows[] = {
        {"pad A confirms", false, false, false, none, dialog_box_input::key_a, {"confirm"}},
        {"pad B cancels", false, false, false, none, dialog_box_input::key_b, {"cancel"}},
        {"fire confirms off the pad",
         false,
         false,
         false,
         dialog_box_input::action_fire,
         key_other,
         {"confirm"}},
        {"aim cancels off the pad", false, false, false, dialog_box_input::action_aim, key_other, {"cancel"}},
        {"fire on the pad: nothing", false, true, false, dialog_box_input::action_fire, key_other, {}},
        {"A on the pad confirms", false, true, false, none, dialog_box_input::key_a, {"confirm"}},
        {"paused: A nothing", true, false, false, none, dialog_box_input::key_a, {}},
        {"paused: Escape opens the menu",
         true,
         false,
         false,
         none,
         dialog_box_input::key_escape,
         {"line mainmenu"}},
        {"paused: pause still toggles",
         true,
         false,
         false,
         dialog_box_input::action_pause,
         key_other,
         {"push level_user_pause"}},
        {"start opens the menu", false, false, false, none, dialog_box_input::key_start, {"line mainmenu"}},
        {"no choice: A nothing", false, false, true, none, dialog_box_input::key_a, {}},
        {"no choice: B nothing", false, false, true, none, dialog_box_input::key_b, {}},
        {"the map binding leaves",
         false,
         false,
         false,
         dialog_box_input::action_menu_map,
         key_other,
         {"main menu"}},
        {"another binding: nothing", false, false, false, 31, key_other, {}},
    };
    for (const row& r : rows) {
        fake_env env;
        env.is_paused = r.paused;
        env.pad = r.pad;
        answers a(&env.calls);
        dialog_box_input in(env);
        in.listener = &a;
        in.no_choice = r.no_choice;
        in.on_key_down(r.action, r.key, 0, 0);
        EXPECT_EQ(env.calls, r.calls) << r.what;
        // The pause this receiver pushed is the program's: give it back for the next row.
        if (r.action == dialog_box_input::action_pause) {
            env.frame_no++;
            in.on_key_down(r.action, r.key, 0, 0);
        }
    }
}

TEST(dialog_box_input, onePressActsPerFrameAndPauseTwicePopsWhatItPushed) {
    fake_env env;
    answers a(&env.calls);
    dialog_box_input in(env);
    in.listener = &a;
    in.on_key_down(none, dialog_box_input::key_a, 0, 0);
    in.on_key_down(none, dialog_box_input::key_b, 0, 0);
    EXPECT_EQ(env.calls, std::vector<std::string>{"confirm"}) << "the second press of the frame is dropped";
    env.calls.clear();
    env.frame_no = 2;
    in.on_key_down(dialog_box_input::action_pause, key_other, 0, 0);
    env.frame_no = 3;
    in.on_key_down(dialog_box_input::action_pause, key_other, 0, 0);
    EXPECT_EQ(env.calls, (std::vector<std::string>{"push level_user_pause", "pop level_user_pause"}));
}

// A held control: the first repeat 0.2 s after the press, each next one 0.01 s sooner, never
// below 0.01 s; Escape held opens the menu once.
TEST(dialog_box_input, aHeldControlRepeatsSoonerEachTimeAndEscapeOnce) {
    fake_env env;
    answers a(&env.calls);
    dialog_box_input in(env);
    in.listener = &a;
    in.on_key_down(none, dialog_box_input::key_a, 0, 0);
    std::vector<float> gaps;
    float last = env.now;
    // Hold for 3 s in 1 ms frames.
    for (int ms = 1; ms <= 3000; ++ms) {
        env.now = 10.0f + float(ms) * 0.001f;
        env.frame_no++;
        const size_t before = env.calls.size();
        in.on_key_hold(none, dialog_box_input::key_a, 0);
        if (env.calls.size() > before) {
            gaps.push_back(env.now - last);
            last = env.now;
        }
    }
    ASSERT_GE(gaps.size(), 21u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(gaps[i], 0.2f - 0.01f * float(i), 0.0015f) << "repeat " << i;
    EXPECT_NEAR(gaps.back(), 0.01f, 0.0015f) << "at most every 0.01 s";
    in.on_key_up(none, dialog_box_input::key_a, 0, 0);
    EXPECT_FLOAT_EQ(in.repeat_interval, 0.2f) << "a release starts over";

    env.calls.clear();
    env.frame_no++;
    in.on_key_down(none, dialog_box_input::key_escape, 0, 0);
    for (int i = 0; i < 100; ++i) {
        env.now += 0.05f;
        env.frame_no++;
        in.on_key_hold(none, dialog_box_input::key_escape, 0);
    }
    EXPECT_EQ(env.calls, std::vector<std::string>{"line mainmenu"});
}

// The dialog switches the receiver on and off: registered only when its opener lets it take the
// input, once however often it opens, and the close goes by what the opening decided; the HUD is in
// its dialog mode between the two whatever the flag.
TEST(dialog_box_input, beginRegistersOnceUnlessKeptOffAndEndGoesByThatBegin) {
    struct row {
        const char* what;
        std::vector<int> steps; // 0 and 1: begin with that flag; -1: end
        std::vector<std::string> calls;
        bool attached;
    };
    const row rows[] = {
        {"taking the input", {0, -1}, {"register", "mode 2", "unregister", "mode 0"}, false},
        {"kept off", {1}, {"mode 2"}, false},
        {"kept off, then closed", {1, -1}, {"mode 2", "mode 0"}, false},
        {"opened twice: registered once", {0, 0}, {"register", "mode 2", "mode 2"}, true},
        {"registered, then opened kept off: the close leaves it",
         {0, 1, -1},
         {"register", "mode 2", "mode 2", "mode 0"},
         true},
        {"kept off, then taking",
         {1, 0, -1},
         {"mode 2", "register", "mode 2", "unregister", "mode 0"},
         false},
    };
    for (const row& r : rows) {
        fake_env env;
        dialog_box_input in(env);
        for (int step : r.steps)
            step < 0 ? in.end() : in.begin(step != 0);
        EXPECT_EQ(env.calls, r.calls) << r.what;
        EXPECT_EQ(in.attached(), r.attached) << r.what;
    }
}

// A fresh receiver repeats after 0.2 s, its mouse idles after 400 ms and its mouse timer starts at
// the game time it was made; without a mouse owner motion changes nothing, with one a motion
// restarts the timer only after the idle time and a standstill marks it idle.
TEST(dialog_box_input, aFreshReceiverAndItsMouseTimer) {
    fake_env env;
    dialog_box_input in(env);
    EXPECT_FLOAT_EQ(in.repeat_interval, 0.2f);
    EXPECT_EQ(in.mouse_idle_ms, 400u);
    EXPECT_EQ(in.last_mouse_ms, 5000u);
    EXPECT_FALSE(in.attached());
    env.clock_ms = 6000;
    in.on_mouse_move(5.0f, 0.0f, 0, 0);
    EXPECT_EQ(in.last_mouse_ms, 5000u) << "no owner";
    const int owner = 0;
    in.mouse_owner = &owner;
    struct step {
        uint32_t now;
        float dx, dy;
        uint32_t timer;
    };
    const step steps[] = {
        {5400, 0.5f, 0.0f, 5000}, // exactly the idle time since: not more
        {5401, 0.0f, 0.5f, 5401},
        {5500, 0.0009f, 0.0f, 5500 - 401},
        {5501, 0.001f, 0.0f, 5501},
    };
    for (const step& s : steps) {
        env.clock_ms = s.now;
        in.on_mouse_move(s.dx, s.dy, 0, 0);
        EXPECT_EQ(in.last_mouse_ms, s.timer) << "at " << s.now;
    }
}

// The box hands its listener the close; a new form closes the one before; only the listener that
// holds the dialog closes it.
TEST(dialog_box_input, theDialogBoxTellsItsListenerWhenItsDialogCloses) {
    std::vector<std::string> first_calls, second_calls;
    answers first(&first_calls), second(&second_calls);
    level_dialog box;
    vs_dialog_box::form f;
    f.dialog_id = "default_icons";
    f.ignore_input = true;
    box.show(f, &first);
    EXPECT_TRUE(box.is_open());
    EXPECT_EQ(box.listener(), &first);
    box.show(f, &second);
    EXPECT_EQ(first_calls, std::vector<std::string>{"closed"});
    box.close(&first);
    EXPECT_TRUE(box.is_open()) << "not the listener of the dialog shown";
    box.close(&second);
    EXPECT_FALSE(box.is_open());
    EXPECT_EQ(second_calls, std::vector<std::string>{"closed"});
    EXPECT_EQ(box.listener(), nullptr);
}

} // namespace
