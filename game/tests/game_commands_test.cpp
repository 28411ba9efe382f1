// The game library's console commands: key bindings and their saved form, the option variables, the
// HUD flags and the deferred menu mode.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/strings/str_shared.h"
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/game_libinit.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "game/session/hud_interface.h"
#include "testing/log_recorder.h"

#include "engine/tests/module_scopes.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives the binding commands a fresh input object in place of the global one. The action table has
// to be set before any bind line runs, as the lines find actions by name in it.
struct bindings_fixture : ::testing::Test {
    void SetUp() override {
        register_game_commands();
        register_binding_commands();
        saved_input = g_input;
        input.set_action_table(game_action_table);
        g_input = &input;
    }
    void TearDown() override { g_input = saved_input; }
    // Replays text the way a saved configuration is read: it cuts at "\r\n", skips empty lines and
    // runs the rest in order. "a\r\nb" runs both lines, as a last line without an ending still
    // counts, while a trailing "\r\n" adds no extra line.
    void run(const std::string& text) {
        size_t i = 0;
        while (i < text.size()) {
            const size_t j = text.find("\r\n", i);
            const std::string line = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (!line.empty()) console::instance()->execute_line(line.c_str());
            if (j == std::string::npos) break;
            i = j + 2;
        }
    }
    std::string saved_bindings() const {
        std::string out;
        // The bind command writes the whole set, led by "unbindall", so replaying the text
        // replaces the bindings instead of adding to them.
        console::instance()->find("bind")->save(out);
        return out;
    }
    // The table is indexed by key code and holds 0 for a key without an action, so this counts
    // bound keys, not actions.
    uint32_t bound_count() const {
        uint32_t n = 0, count = 0;
        const uint32_t* t = input.bindings(&count);
        for (uint32_t k = 0; k < count; ++k)
            n += t[k] != 0;
        return n;
    }
    cinput input;
    cinput* saved_input = nullptr;
    test_support::log_recorder log;
};

TEST_F(bindings_fixture, savedBindingsRestoreExactlyTheirOwnSetInAscendingKeyOrder) {
    run("unbindall\r\nbind wpn_fire mouse0\r\nbind forward kW\r\nbind jump kSPACE\r\n");
    // A pad button binds nothing, and is never written.
    run("bind pause x_start\r\n");
    // An unknown key name binds code 0 (the input object's rule), which has no name to write.
    run("bind use no_such_key\r\n");
    EXPECT_EQ(input.bindings(nullptr)[0], input.action_by_name("use"));
    const std::string saved = saved_bindings();
    // The order is that of the key codes and not of the bind lines: wpn_fire was bound first and
    // is written last.
    EXPECT_EQ(saved, "unbindall\r\nbind forward kW\r\nbind jump kSPACE\r\nbind wpn_fire mouse0\r\n");
    EXPECT_EQ(input.bindings(nullptr)[key_mouse0], input.action_by_name("wpn_fire"));

    // Another set, pad bindings included, is replaced by exactly the saved three.
    run("bind back kS\r\nbind use kE\r\n");
    // Bound directly on the input object, because the console line refuses pad buttons.
    input.bind(key_pad_a, input.action_by_name("jump"));
    // The leading "unbindall" clears kS, kE and the pad button too, so the total falls back to the
    // three saved keys.
    run(saved);
    EXPECT_EQ(bound_count(), 3u);
    EXPECT_EQ(input.bindings(nullptr)[key_pad_a], 0u);
    EXPECT_EQ(saved_bindings(), saved);
}

TEST_F(bindings_fixture, unbindClearsEveryKeyOfTheActionAndUnknownNamesChangeNothing) {
    // Jump sits on two keys, so stopping at the first match would leave one of them in the saved
    // text.
    run("unbindall\r\nbind jump kSPACE\r\nbind jump kJ\r\nbind use kE\r\n");
    run("unbind jump\r\n");
    EXPECT_EQ(saved_bindings(), "unbindall\r\nbind use kE\r\n");
    // An unknown name must not match the free keys or clear the one binding left.
    run("unbind no_such_action\r\n");
    EXPECT_EQ(bound_count(), 1u);
}

TEST_F(bindings_fixture, malformedBindLinesGetTheSyntaxMessageAndBindNothing) {
    run("unbindall\r\n");
    // Longer than a word may be. The lines below put it in the place of the action and then of the
    // key, leave the key out, and try 256 characters, the shortest length refused.
    const std::string long_word(4000, 'a');
    for (const std::string& line : {"bind " + long_word + " kW", "bind jump " + long_word,
                                    std::string("bind jump"), "bind " + std::string(256, 'j') + " kW"}) {
        // Cleared per line, so a message from the line before cannot satisfy the check.
        log.clear();
        console::instance()->execute_line(line.c_str());
        EXPECT_TRUE(log.has_line("~ invalid syntax in call to 'bind'")) << line.substr(0, 40);
        EXPECT_EQ(bound_count(), 0u) << line.substr(0, 40);
    }
    // 255 characters is still a word (an unknown key name binds code 0, as the input object says).
    log.clear();
    console::instance()->execute_line(("bind jump " + std::string(255, 'k')).c_str());
    EXPECT_FALSE(log.has_line("~ invalid syntax in call to 'bind'"));
}

TEST_F(bindings_fixture, bindingLinesBeforeTheInputObjectChangeNothingAndTakeEffectAfter) {
    // Empties the set while the object is still reachable. A count of 0 after it returns then
    // shows that the lines run without it were dropped, not kept for later.
    input.unbind_all();
    g_input = nullptr;
    run("unbindall\r\nbind jump kSPACE\r\n");
    // Nothing to save either: a bare "unbindall" would wipe the user's set.
    EXPECT_EQ(saved_bindings(), "");
    g_input = &input;
    EXPECT_EQ(bound_count(), 0u);
    run("unbindall\r\nbind jump kSPACE\r\n");
    EXPECT_EQ(saved_bindings(), "unbindall\r\nbind jump kSPACE\r\n");
}

TEST_F(bindings_fixture, listActionsLogsEveryActionInTableOrder) {
    log.clear();
    console::instance()->execute_line("list_actions");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), size_t(game_action_count + 1)); // the echo, then one line an action
    // After the echo at index 0, action n stands at index n + 1. Action 0 has an empty name, which
    // leaves just the dash, and "pause" is action 39.
    EXPECT_EQ(lines[1], "-");
    EXPECT_EQ(lines[40], "-pause");
}

TEST(game_commands, optionVariablesAndTheHudFlags) {
    // Zeroed first, so that the 3 below can come only from the registration.
    hud_flags = 0;
    register_game_commands();
    EXPECT_EQ(hud_flags, 3u);
    test_support::log_recorder log;
    console* c = console::instance();
    // The mask covers 0x200, 0x100 and 0x40. The crosshair bit 0x40 starts on and the hit mark bit
    // 0x200 starts off; the two commands swap them and must leave 0x100 alone.
    EXPECT_EQ(game_options & 0x340, 0x40u);
    c->execute_line("g_show_crosshair off");
    c->execute_line("g_show_hitmarks on");
    EXPECT_EQ(game_options & 0x340, 0x200u);
    c->execute_line("g_show_crosshair on");

    c->execute_line("g_input_hand");
    EXPECT_TRUE(log.has_line("- g_input_hand 0"));
    log.clear();
    // 2 is in range for an integer but not in the table of choices, so the line is refused and the
    // variable keeps its 0. The log holds the echo, the error and the captions that may be chosen.
    c->execute_line("g_input_hand 2");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"^g_input_hand 2", "~ invalid syntax in call to 'g_input_hand'",
                                        "~ valid arguments: $move_xbox_rstick/$move_xbox_lstick"}));
    EXPECT_EQ(input_hand, 0u);
    c->execute_line("g_input_hand 1");
    EXPECT_EQ(input_hand, 1u);
    c->execute_line("g_swap_l1r1_l2r2 1");
    EXPECT_EQ(swap_shoulders, 1u);
    std::string saved;
    c->find("g_input_hand")->save(saved);
    EXPECT_EQ(saved, "g_input_hand 1\r\n");
    // Both variables are globals, so they go back to 0 for the tests that follow.
    c->execute_line("g_input_hand 0");
    c->execute_line("g_swap_l1r1_l2r2 0");

    // The options menu's tips: the numbers with their captions, in table order.
    u_vector<str_pair> tips;
    EXPECT_EQ(c->find("g_swap_l1r1_l2r2")->fill_tips(tips), 2u);
    EXPECT_STREQ(tips[0].first.c_str(), "0");
    EXPECT_STREQ(tips[0].second.c_str(), "$move_xbox_rstick");
    EXPECT_STREQ(tips[1].first.c_str(), "1");
    EXPECT_STREQ(tips[1].second.c_str(), "$move_xbox_lstick");
}

// The expected registration of a command. The flags are compared whole, so an extra flag fails as
// much as a missing one.
struct command_row {
    const char* name;
    uint8_t flags;
};
constexpr uint8_t E = cmd_enabled, L = cmd_lower_case, A = cmd_empty_args, S = cmd_save, X = cmd_script_safe;
// The save flag asks a command to write itself when settings are saved; it does not promise any
// text, as dialog_mode shows below. Menu_mode carries the script flag and is not saved.
const command_row game_rows[] = {
    {"g_show_crosshair", E | L | S},
    {"g_toggle_aim", E | L | S},
    {"g_show_hitmarks", E | L | S},
    {"g_input_hand", E | L | S},
    {"g_swap_l1r1_l2r2", E | L | S},
    {"menu_mode", E | L | X},
    {"dialog_mode", E | L | S},
    {"nextlevel", E | L | A},
    {"bind", E | L | S},
    {"unbind", E | L | A | S},
    {"unbindall", E | L | A | S},
    {"list_actions", E | L | A | S},
    {"vs_signal", E | L},
    {"npc_anim_param", E | L},
    {"npc_anim_request", E | L},
    {"anim_seq_play", E | L},
};

class game_command_row : public testing::TestWithParam<command_row> {};

TEST_P(game_command_row, isRegisteredAgainByEveryRegistrationWithItsFlags) {
    register_game_commands();
    register_binding_commands();
    console* c = console::instance();
    cmd_base* first = c->find(GetParam().name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flags, GetParam().flags);
    // Taken out of the table (as a test's stand-in does), the next registration puts the same
    // static back.
    c->remove(first);
    register_game_commands();
    register_binding_commands();
    EXPECT_EQ(c->find(GetParam().name), first);
}

// Each command name becomes part of a test name, so names here have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(game_commands, game_command_row, testing::ValuesIn(game_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(game_commands, versionTextAndBuildId) {
    EXPECT_STREQ(build_version(), "SVN VERSION NOT GENERATED");
}

// menu_mode waits behind an open menu: 100 ms first, then 1 ms steps until the menu has gone.
struct recording_game : cgame {
    std::vector<bool> modes;
    void set_menu_mode(bool on) override { modes.push_back(on); }
};
// At namespace scope because the local struct in the test below cannot use the automatic variables
// of its function.
bool g_menu_open = false;

TEST(game_commands, menuModeUnderAnOpenMenuWaitsForTheMenuToGo) {
    register_game_commands();
    delayed_call_queue q;
    delayed_call_queue* saved_q = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&q);
    struct menus : ui_module {
        bool menu_shown() override { return g_menu_open; }
    } ui;
    // On the heap so that the scope can be ended by hand, before the queue is restored and while
    // ui still exists.
    auto ui_scope = std::make_unique<ui_module_scope>(&ui);
    recording_game game;
    g_game = &game;
    console* c = console::instance();

    // Without a level nothing happens.
    c->execute_line("menu_mode 1");
    EXPECT_EQ(q.size(), 0u);
    EXPECT_TRUE(game.modes.empty());

    igame_level* level = game_new<igame_level>(16);
    game_level_set(level);
    // With no menu open both lines act at once, and nothing goes through the delayed queue.
    c->execute_line("menu_mode 1");
    c->execute_line("menu_mode 0");
    EXPECT_EQ(game.modes, (std::vector<bool>{true, false}));

    g_menu_open = true;
    const uint32_t saved_ms = g_engine.timer.game_ms;
    // A reference to the engine's clock, so moving it also moves the time from which the command
    // plans its next try.
    uint32_t& now = g_engine.timer.game_ms;
    const uint32_t start = now;
    c->execute_line("menu_mode 1");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.entries()[0].due, start + 100);
    now = start + 99;
    q.run_due(now);
    EXPECT_EQ(q.entries()[0].due, start + 100); // not yet
    // Each try finds the menu still open and plans another, 1 ms after the time it ran and not
    // after the time it was due. Running at start + 101 therefore gives start + 102.
    for (uint32_t step = 0; step < 3; ++step) {
        now = q.entries()[0].due + 1;
        q.run_due(now);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q.entries()[0].due, now + 1);
    }
    EXPECT_EQ(game.modes.size(), 2u);
    g_menu_open = false;
    // The last try is due at now + 1, so two more milliseconds pass it.
    now += 2;
    q.run_due(now);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(game.modes.size(), 2u); // the line is queued, not run at once
    // The delayed call puts the line back in the console's queue, so the mode changes when that
    // queue runs.
    c->run_queue();
    EXPECT_EQ(game.modes, (std::vector<bool>{true, false, true}));

    g_engine.timer.game_ms = saved_ms;
    // The global stops pointing at the level before the level is deleted.
    game_level_set(nullptr);
    delete level;
    g_game = nullptr;
    ui_scope.reset();
    delayed_call_queue::set_instance(saved_q);
}

// ---- the level's dialog ----------------------------------------------------------------------------

struct mode_hud : ihud_manager {
    std::vector<uint8_t> modes;
    void show_hit_mark(uint32_t, float, float) override {}
    void set_ui_mode(uint8_t mode) override { modes.push_back(mode); }
    uint8_t ui_mode() const override { return modes.empty() ? 0 : modes.back(); }
    void move_cursor(float, float, int32_t) override {}
    vec2f cursor_position() const override { return {}; }
    bool cursor_ray(vec3f*, vec3f*) const override { return false; }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
};

// The modes are the whole history up to that step, so a repeated or missing call to the HUD shows
// at the line that caused it.
struct dialog_step {
    const char* line;
    std::vector<uint8_t> modes; // the HUD's UI modes set so far
    bool open;
};

TEST(game_commands, dialogModeOpensAndClosesTheLevelsDialogInTheHudsDialogMode) {
    register_game_commands();
    cgame game;
    mode_hud hud;
    game.hud = &hud;
    g_game = &game;
    console* c = console::instance();
    c->execute_line("dialog_mode 1");
    EXPECT_TRUE(hud.modes.empty()); // no level: nothing

    igame_level* level = game_new<igame_level>(16);
    game_level_set(level);
    // The steps build on each other and must stay in this order. Opening sets mode 2 and closing
    // sets 0, so opening twice gives 2, 0, 2. A line without an argument, or with one holding
    // neither digit, changes nothing.
    const dialog_step steps[] = {
        {"dialog_mode 1", {2}, true},
        // Opening again closes the open dialog first.
        {"dialog_mode 1", {2, 0, 2}, true},
        {"dialog_mode", {2, 0, 2}, true},
        {"dialog_mode maybe", {2, 0, 2}, true},
        {"dialog_mode 0", {2, 0, 2, 0}, false},
        // Closed already: the HUD is not told again.
        {"dialog_mode 0", {2, 0, 2, 0}, false},
        // "1" wins over "0" anywhere in the argument.
        {"dialog_mode 01", {2, 0, 2, 0, 2}, true},
    };
    for (const dialog_step& s : steps) {
        // Shown before each line, so that the check after the loop can tell that the last one,
        // which opens the dialog, hid the console.
        c->show();
        c->execute_line(s.line);
        EXPECT_EQ(hud.modes, s.modes) << s.line;
        EXPECT_EQ(level->dialog.is_open(), s.open) << s.line;
    }
    EXPECT_STREQ(level->dialog.icon_set.c_str(), "default_icons");
    EXPECT_TRUE(level->dialog.confirm_text.empty() && level->dialog.cancel_text.empty());
    EXPECT_FALSE(level->dialog.escape_use || level->dialog.show_gold);
    EXPECT_FALSE(c->visible);
    // Saved, yet it writes nothing: its status is empty.
    std::string saved;
    c->find("dialog_mode")->save(saved);
    EXPECT_EQ(saved, "");

    // Closed while the game and its HUD are still set, since closing tells the HUD to leave the
    // dialog mode. The level is detached and deleted after that.
    level->dialog.stop();
    game_level_set(nullptr);
    delete level;
    g_game = nullptr;
}

} // namespace
