// Option items over console variables and the option set behind the options screens: what an item
// loads, steps, applies and reverts, and the lines applying and reverting a set run.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/strings/str_shared.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "ui/controls/ui_control.h"
#include "testing/log_recorder.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_list_box.h"
#include "engine/shell/services/leaderboard.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_table_records.h"
#include "ui/manager/menu_conditions.h"
#include "ui/manager/option_items.h"
#include "ui/manager/option_set.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Storage behind the three test variables below. It is shared by the tests in this program, so
// each test sets the values it depends on instead of trusting what the last one left.
uint8_t g_on_off = 1;
int32_t g_three = 0;
float g_unit = 0.5f;
cmd_on_off on_off_cmd("t_opt_on_off", &g_on_off, cmd_var);
// The bounds 0 to 2 give a choice three tips, so wrapping can be told apart from simply toggling
// between two.
cmd_integer three_cmd("t_opt_three", &g_three, 0, 2, cmd_var);
cmd_float unit_cmd("t_opt_unit", &g_unit, 0.0f, 1.0f, cmd_var);

// The console lines run while it lives, without the console's own answers. Saving the
// configuration is refused meanwhile (as in a benchmark), so that no test writes the user's file.
struct lines_run {
    // The old flag is kept and put back instead of being cleared, so a scope opened inside a
    // benchmark setting leaves it as it was.
    lines_run() : saved_benchmark(g_engine.benchmark) { g_engine.benchmark = 1; }
    ~lines_run() { g_engine.benchmark = saved_benchmark; }
    // A copy would write the saved flag back a second time, possibly after another scope had
    // changed it.
    lines_run(const lines_run&) = delete;
    lines_run& operator=(const lines_run&) = delete;
    decltype(g_engine.benchmark) saved_benchmark;
    test_support::log_recorder log;
    // Picks the executed lines out of the log: they start with '^', which is cut off.
    // "^t_opt_three 1" becomes "t_opt_three 1", while answers, warnings and empty lines are
    // dropped.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& l : log.lines())
            if (!l.empty() && l[0] == '^') out.push_back(l.substr(1));
        return out;
    }
};

// The index counts the variable's tips, "off" at 0 and "on" at 1. A step moves the index alone,
// apply writes the tip's text through the console, and revert goes back to the loaded index and
// writes that too.
TEST(option_items, aChoiceLoadsTheVariablesTipWrapsAndAppliesTheTipsValue) {
    g_on_off = 1;
    option_choice c("t_opt_on_off", false, false);
    c.load();
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.index(), 1);
    EXPECT_EQ(std::string(c.caption().text.c_str()), "$on");
    EXPECT_EQ(c.caption().small_field(), 1u) << "a string-table reference";
    lines_run run;
    c.apply();
    EXPECT_TRUE(run.lines().empty()) << "an unchanged index writes nothing";
    c.next();
    EXPECT_EQ(c.index(), 0);
    EXPECT_TRUE(c.pending());
    c.apply();
    EXPECT_FALSE(c.pending());
    EXPECT_EQ(g_on_off, 0);
    // The change has already been applied, so revert has to run a line of its own to restore the
    // variable. Moving the index back would not be enough.
    c.revert();
    EXPECT_EQ(c.index(), 1);
    EXPECT_EQ(g_on_off, 1);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_on_off off", "t_opt_on_off on"}));

    // Three values show the wrap in both directions: 0 steps back to 2, and 2 steps on to 0.
    // Nothing is applied, so the variable stays at 0.
    g_three = 0;
    option_choice three("t_opt_three", false, false);
    three.load();
    three.prev();
    EXPECT_EQ(three.index(), 2) << "below the first wraps to the last";
    three.next();
    EXPECT_EQ(three.index(), 0);
}

TEST(option_items, aValueMatchingNoTipKeepsTheIndexAndAMissingVariableLeavesTheItemInert) {
    g_three = 1;
    option_choice c("t_opt_three", false, false);
    c.load();
    EXPECT_EQ(c.index(), 1);
    // Out of its bounds from outside the console.
    g_three = 7;
    // 7 matches none of the tips 0, 1 and 2, so the index of the previous load stays at 1.
    c.load();
    EXPECT_EQ(c.index(), 1);
    g_three = 1;

    test_support::log_recorder log;
    option_set set;
    // Added through a set because the warning quotes the item's name there, 'ghost', beside the
    // name of the command that does not exist.
    set.add("ghost", new option_choice("t_opt_not_there", false, false));
    option_item* ghost = set.find(str_shared("ghost"));
    ASSERT_NE(ghost, nullptr);
    ghost->load();
    ghost->next();
    ghost->apply();
    EXPECT_EQ(ghost->count(), 0);
    EXPECT_FALSE(ghost->pending());
    EXPECT_FALSE(ghost->usable());
    // Asked a second time on purpose: after load, next, apply and two of these calls the log must
    // still hold a single warning, or a screen asking each frame would flood it.
    EXPECT_FALSE(ghost->usable());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"! [ui] option 'ghost': no command 't_opt_not_there'"}));
}

struct slider_case {
    const char* what;
    float value;
    uint8_t loads;
};

TEST(option_items, aSliderStepsItsRangeInCountPartsAndClampsAtBothEnds) {
    for (const slider_case& c : {slider_case{"middle", 0.5f, 10}, slider_case{"top", 1.0f, 20},
                                 slider_case{"bottom", 0.0f, 0}, slider_case{"between steps", 0.274f, 5}}) {
        g_unit = c.value;
        option_slider s("t_opt_unit", 20, false);
        s.load();
        EXPECT_EQ(s.index(), c.loads) << c.what;
    }
    g_unit = 1.0f;
    option_slider s("t_opt_unit", 20, false);
    s.load();
    s.next();
    EXPECT_EQ(s.index(), 20) << "the top stays";
    g_unit = 0.0f;
    s.load();
    s.prev();
    EXPECT_EQ(s.index(), 0) << "the bottom stays";
    // Starts after the steps at both ends, so the list holds the lines of select and the last step
    // alone.
    lines_run run;
    // select moves the index without writing; the apply after it writes 5 / 20, which is 0.25. A
    // step needs no apply: next goes to 6 and writes 6 / 20, which is 0.3.
    s.select(5);
    s.apply();
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_unit 0.250000"}));
    // A step applies at once.
    s.next();
    EXPECT_EQ(run.lines().back(), "t_opt_unit 0.300000");
    EXPECT_FLOAT_EQ(g_unit, 0.3f);
    // The cast reaches value_string through the base class, the way code that knows just a
    // ui_option_item would call it.
    EXPECT_STREQ(static_cast<ui_option_item&>(s).value_string().c_str(), "0.300000") << "a caption's value";
}

// Index 0 is the brightest value and 15 the darkest, over 0.5 to 1.5. One step is 1/15, about
// 0.067, so 1.0 lies 7.5 steps below the top and loads as 7.
TEST(option_items, gammaRunsFromTheTopOfItsRange) {
    cmd_base* g = console::instance()->find("r_gamma");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->as_float(), nullptr);
    cmd_float* f = g->as_float();
    // r_gamma is a real variable of the program, not one of the test's own, so its value is kept
    // here and written back at the end.
    const float saved = *f->value;
    for (const slider_case& c :
         {slider_case{"brightest", 1.5f, 0}, slider_case{"darkest", 0.5f, 15}, slider_case{"one", 1.0f, 7}}) {
        *f->value = c.value;
        option_gamma gamma;
        gamma.load();
        EXPECT_EQ(gamma.index(), c.loads) << c.what;
    }
    *f->value = 1.5f;
    option_gamma gamma;
    gamma.load();
    gamma.next();
    EXPECT_NEAR(*f->value, 1.5f - 1.0f / 15.0f, 1e-4f) << "applied at once, downwards";
    // The index is compared with itself across the revert and not with a fixed number, so the
    // check is just that revert leaves a gamma item where it stands.
    const uint8_t at = gamma.index();
    gamma.revert();
    EXPECT_EQ(gamma.index(), at) << "never reverted";
    *f->value = saved;
}

// One row for each outcome of applying a set. The step names the item moved beforehand, and the
// lines must match in full and in order.
struct apply_case {
    const char* what;
    const char* step; // the item stepped, none when null
    int result;
    std::vector<std::string> lines;
    bool reset_done;
};

TEST(option_set, applyingRunsTheEnablingLinesThenTheChangedItemsAndReportsWhatTheyAskFor) {
    // The two enabling lines run even when nothing changed. A changed item adds its own line, then
    // "r_mega_update" if it asks for a render reset, and "config_save" comes last, after the
    // values it is to save.
    const apply_case cases[] = {
        {"nothing changed", nullptr, 0, {"r_enable_rapi_change 1", "r_enable_res_change 1"}, false},
        {"a restart item",
         "restart",
         option_set::restart,
         {"r_enable_rapi_change 1", "r_enable_res_change 1", "t_opt_three 1", "config_save"},
         false},
        {"a render item",
         "render",
         option_set::render_reset,
         {"r_enable_rapi_change 1", "r_enable_res_change 1", "t_opt_on_off off", "r_mega_update",
          "config_save"},
         true},
    };
    for (const apply_case& c : cases) {
        g_on_off = 1;
        g_three = 0;
        option_set set;
        // The two flags after the command name are the restart and the render reset. Each item
        // sets one of them, so the result shows which item was changed.
        set.add("restart", new option_choice("t_opt_three", true, false));
        set.add("render", new option_choice("t_opt_on_off", false, true));
        // Loads each item from its variable, so that a step counts from the current value: 0 to 1
        // for "restart", on to off for "render".
        set.reload_all();
        if (c.step) set.find(str_shared(c.step))->next();
        EXPECT_EQ(set.is_modified(), c.step != nullptr) << c.what;
        lines_run run;
        EXPECT_EQ(set.apply_changes(), c.result) << c.what;
        EXPECT_EQ(run.lines(), c.lines) << c.what;
        EXPECT_EQ(set.render_reset_done(), c.reset_done) << c.what;
        // Loading the set again also clears the note that a render reset was done, so the next
        // visit to the options starts without it.
        set.reload_all();
        EXPECT_FALSE(set.render_reset_done()) << c.what;
    }
}

TEST(option_set, revertingPutsBackTheMovedItemsAndFindComparesInternedNames) {
    g_on_off = 1;
    g_three = 0;
    option_set set;
    // Two items have the empty name but different commands, so finding the first is a real choice.
    // The last item shares its variable with "render" and must add no line of its own when the set
    // is reverted.
    set.add("", new option_choice("t_opt_three", false, false));
    set.add("render", new option_choice("t_opt_on_off", false, true));
    set.add("", new option_choice("t_opt_on_off", false, false));
    EXPECT_EQ(set.find(str_shared("")), set.at(0)) << "the first empty-named item";
    EXPECT_EQ(set.find(str_shared("Render")), nullptr);
    set.reload_all();
    option_item* render = set.find(str_shared("render"));
    // The item is moved and applied before recording starts, so the list below belongs to the
    // revert alone: the old value first, then the render update that a render item calls for.
    render->next();
    render->apply();
    EXPECT_EQ(g_on_off, 0);
    lines_run run;
    set.revert_changes();
    EXPECT_EQ(g_on_off, 1);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_on_off on", "r_mega_update"}));
}

// An input object with three actions of its own; jump on Space and the pad's A, forward on W.
struct bindings_fixture : ::testing::Test {
    // Action names with their numbers, closed by an entry whose name is null. The numbers are the
    // ones the bind and unbind calls below use.
    static constexpr input_name actions[] = {{"forward", 1}, {"jump", 2}, {"use", 3}, {nullptr, 0}};
    cinput input;
    cinput* saved = nullptr;
    uint32_t key(const char* name) const { return input.key_by_name(name); }
    void SetUp() override {
        // The engine's input pointer is swapped for the fixture's object and put back in TearDown,
        // which runs before that object is destroyed.
        saved = g_input;
        g_input = &input;
        input.set_action_table(actions);
        input.bind(key("kSPACE"), 2);
        input.bind(key("x_a"), 2);
        input.bind(key("kW"), 1);
        // Bound to the right stick's button while the left one stays free, so that swapping the
        // sticks changes what the left one shows.
        input.bind(key("x_right_thumb"), 3);
    }
    void TearDown() override { g_input = saved; }
    // Copies the text inside the same expression, so the result stays valid even if caption()
    // returned a temporary.
    static std::string caption(const option_item& i) { return i.caption().text.c_str(); }
};

// Jump has a key and a pad button. With Space removed, the item reports -1 and does not fall back
// to the pad's button.
TEST_F(bindings_fixture, aKeyBindingShowsItsKeyboardKeyAndAPadOnlyActionShowsNone) {
    option_key_binding jump("jump");
    jump.load();
    EXPECT_EQ(jump.bound_key(), int32_t(key("kSPACE")));
    EXPECT_EQ(jump.caption().small_field(), 6u) << "the key's name as it is";
    // The true flag limits the removal to the keyboard: Space goes, while the pad's button stays
    // bound to jump.
    input.unbind_action(2, true);
    jump.load();
    EXPECT_EQ(jump.bound_key(), -1) << "the pad's A is not a key";
    EXPECT_EQ(caption(jump), "$key_not_defined");
    option_key_binding unknown("no_such_action");
    unknown.load();
    EXPECT_EQ(unknown.bound_key(), -1);
}

// Before: W is forward, Space and the pad's A are jump. After binding W to jump, forward has no
// key, Space is free, W is jump and the pad's A still is.
TEST_F(bindings_fixture, bindingTakesTheKeyFromItsHolderAndKeepsThePadButton) {
    option_set set;
    set.add("forward", new option_key_binding("forward"));
    set.add("jump", new option_key_binding("jump"));
    set.add("x_a", new option_pad_button("x_a"));
    set.reload_all();
    option_item* jump = set.find(str_shared("jump"));
    option_item* forward = set.find(str_shared("forward"));
    EXPECT_EQ(set.find_binding(int32_t(key("kW"))), forward);
    jump->bind_key(str_shared("kW"));
    EXPECT_TRUE(set.is_modified());
    EXPECT_TRUE(jump->pending());
    // Reads the items again from the input object, so the checks below show the bindings
    // themselves and not what the items remembered.
    set.reload_all();
    EXPECT_EQ(static_cast<option_key_binding*>(jump)->bound_key(), int32_t(key("kW")));
    EXPECT_EQ(caption(*forward), "$key_not_defined") << "the other action lost the key";
    EXPECT_EQ(input.first_key_for_action(2, true), int32_t(key("kW"))) << "Space went";
    // The table is indexed by key and holds action numbers; 2 is jump.
    EXPECT_EQ(input.bindings(nullptr)[key("x_a")], 2u) << "the pad's button stays";
    EXPECT_EQ(caption(*set.find(str_shared("x_a"))), "$gp_jump");
    // The set does hold an item for this button, but it is a pad button item, and the search looks
    // at key bindings alone.
    EXPECT_EQ(set.find_binding(int32_t(key("x_a"))), nullptr) << "a pad button is no key binding";
    EXPECT_EQ(set.find_binding(int32_t(key("kSPACE"))), nullptr);
}

// Nothing is bound to the left stick's button. With the sticks swapped it answers for the right
// one, which is bound to "use", so the caption becomes "$gp_use".
TEST_F(bindings_fixture, aPadButtonFollowsTheSticksSwap) {
    option_pad_button left("x_left_thumb");
    left.load();
    EXPECT_EQ(caption(left), "$key_not_defined");
    EXPECT_EQ(left.caption().small_field(), 2u);
    input.set_sticks_swapped(true);
    left.load();
    EXPECT_EQ(caption(left), "$gp_use") << "the right stick's action";
    input.set_sticks_swapped(false);
}

// A pad caption is "$gp_" plus the action's name. Three hundred letters do not fit, and a key cut
// short would look up a different text, so the item shows itself as not defined.
TEST_F(bindings_fixture, aPadButtonWhoseKeyWouldBeCutShowsNone) {
    // An action name as long as the caption's key may not be.
    static const std::string longest(300, 'a');
    // The table points into the long string, so both are static and the string is declared first.
    static const input_name table[] = {{"jump", 2}, {longest.c_str(), 4}, {nullptr, 0}};
    input.set_action_table(table);
    input.bind(key("x_b"), 4);
    option_pad_button b("x_b");
    b.load();
    EXPECT_EQ(caption(b), "$key_not_defined");
    // The fixture's binding still holds after the table is replaced, because the new table keeps
    // number 2 for "jump". A normal name beside the long one keeps its caption.
    option_pad_button a("x_a");
    a.load();
    EXPECT_EQ(caption(a), "$gp_jump");
}

// The level for the option tests. Its name is public and writable because the handlers choose by
// level name, and the tests below rename it from case to case.
class options_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "demo\\yard";
};

// The first round changes an item and must save once on closing. The second changes nothing and
// must save nothing, which shows that the first close cleared the modified state.
TEST(option_set, closingTheOptionsMenuAfterAChangeSavesTheConfigurationOnce) {
    options_level level;
    g_engine.level = &level;
    ui_manager m;
    ui_menu* options = new ui_menu;
    options->menu_name = "options_menu";
    options->menu_flags = menu_flag_no_pause;
    options->on_deactivate_name = "options_on_deactivate";
    ASSERT_TRUE(m.add_menu(options));
    EXPECT_NE(m.find_option_item(str_shared("invert")), nullptr) << "the game's table is built";
    m.options.add("test_choice", new option_choice("t_opt_on_off", false, false));
    for (int round = 0; round < 2; ++round) {
        m.open_menu(str_shared("options_menu"));
        if (round == 0) {
            // As its control on the screen refreshes it, then steps it.
            option_item* i = m.options.find(str_shared("test_choice"));
            i->load();
            i->next();
            // The item is applied by itself, not through apply_changes. The set must still notice,
            // or a value changed on the screen would be lost when the program ends.
            i->apply();
        }
        // Opened after the item was applied, so its "t_opt_on_off" line stays out of the list and
        // the save stands alone.
        lines_run run;
        options->deactivate(false);
        const auto lines = run.lines();
        EXPECT_EQ(lines, round == 0 ? std::vector<std::string>{"config_save"} : std::vector<std::string>{})
            << "round " << round;
        EXPECT_FALSE(m.options.is_modified());
    }
    g_engine.level = nullptr;
}

// ---- the settings' handlers on the shared manager ------------------------------------------------

struct handlers_fixture : ::testing::Test {
    // The fixture works on the shared manager, which is where the handlers look. "message_menu" is
    // the box that asks the question, and the button under "default" stands for the control that
    // was clicked.
    options_level level;
    ui_menu* box = nullptr;
    ui_menu* pause = nullptr;
    ui_control* button = nullptr;
    void SetUp() override {
        g_engine.level = &level;
        ui_manager* ui = ui_manager::instance();
        box = new ui_menu;
        box->menu_name = "message_menu";
        box->menu_flags = menu_flag_no_pause;
        ASSERT_TRUE(ui->add_menu(box));
        pause = new ui_menu;
        pause->menu_name = "default";
        pause->menu_flags = menu_flag_no_pause;
        button = new ui_control;
        // The parent link lets a handler get from the clicked button to its menu, whose flags
        // decide whether the checkpoint handler asks.
        button->parent = pause;
        pause->controls.push_back(button);
        ASSERT_TRUE(ui->add_menu(pause));
        // Runs whatever earlier tests left in the queue, so that queued_lines reports just what a
        // handler put there.
        console::instance()->run_queue();
    }
    void TearDown() override {
        ui_manager::instance()->hide_all();
        // Destroying the shared manager drops the menus added here along with their callbacks, so
        // the next test registers its own from the start.
        ui_manager::destroy();
        g_engine.level = nullptr;
    }
    // Calls a handler by name as a click would, with an empty argument. A failed ASSERT leaves
    // this helper alone, and the calling test goes on.
    static void run(const char* handler, ui_control* from) {
        const ui_handler_entry* h = ui_manager::instance()->find_handler(str_shared(handler));
        ASSERT_NE(h, nullptr) << handler;
        h->fn(h->user, from, str_shared(""));
    }
    // What the message menu asks, and its OK (the confirmation handler's way).
    std::string asked() const {
        ui_manager* ui = ui_manager::instance();
        return ui->is_message_shown() ? std::string(box->on_result ? "with callback" : "no callback") : "";
    }
    void press_ok() {
        // Callback and user pointer are copied before the box closes, so the answer does not
        // depend on what closing leaves in the menu. The call comes last because it may open the
        // box again.
        ui_message_callback done = box->on_result;
        void* user = box->on_result_user;
        box->deactivate(false);
        if (done) done(user, 0);
    }
    // Runs the deferred commands and returns their lines. The queue is empty afterwards, so a
    // second call reports nothing new.
    static std::vector<std::string> queued_lines() {
        lines_run run;
        console::instance()->run_queue();
        return run.lines();
    }
};

// The level the player is on, the extra flags of the menu holding the button, and whether a
// question must come before the load.
struct checkpoint_case {
    const char* level;
    uint32_t menu_flags;
    bool asks;
};

TEST_F(handlers_fixture, theLastCheckpointLoadsAtOnceOnTheMenuLevelOrWhenTheMenuAskedAlready) {
    // Held in a named string because the first row keeps a pointer into it for the whole test.
    const std::string menu_level = campaign_start_folder();
    const checkpoint_case cases[] = {
        {menu_level.c_str(), 0, false},
        {"demo\\yard", 0, true},
        {"demo\\yard", menu_flag_no_back, false},
    };
    for (const checkpoint_case& c : cases) {
        level.name = c.level;
        // Sets the flags afresh for each row, keeping the no-pause flag, so the menu_flag_no_back
        // of one row cannot reach another.
        pause->menu_flags = menu_flag_no_pause | c.menu_flags;
        run("load_last_checkpoint_handler", button);
        EXPECT_EQ(asked(), c.asks ? "with callback" : "") << c.level << " " << c.menu_flags;
        if (c.asks) {
            // Where the question is asked, nothing may be queued until OK. All three rows then end
            // with the same single load.
            EXPECT_TRUE(queued_lines().empty()) << c.level;
            press_ok();
        }
        EXPECT_EQ(queued_lines(), std::vector<std::string>{"gameload auto_save"}) << c.level;
    }
}

// The handler is run twice on the same level. The first box is cancelled and must leave no command
// and no flag; the second is confirmed and must leave both.
TEST_F(handlers_fixture, theMainMenuAsksOutsideTheMenuLevelAndChangesToIt) {
    cgame game;
    cgame* saved = g_game;
    g_game = &game;
    level.name = "demo\\yard";
    run("main_menu_handler", button);
    EXPECT_EQ(asked(), "with callback");
    // Cancel: the box closes and nothing happens.
    box->deactivate(false);
    EXPECT_TRUE(queued_lines().empty());
    EXPECT_EQ(game.main_menu_pending.load(), 0) << "no return under way after Cancel";
    run("main_menu_handler", button);
    press_ok();
    // The loading screen learns of the return from the flag, not from the lower-cased name.
    EXPECT_EQ(game.main_menu_pending.load(), 1);
    // The pointer is put back before the local game object goes out of scope.
    g_game = saved;
    // The queued command carries the folder in lower case, so the expected name is lowered the
    // same way. The cast to unsigned char keeps tolower defined for characters above 127.
    std::string home = campaign_start_folder();
    for (char& ch : home)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(queued_lines(), std::vector<std::string>{"change_map " + home});
}

TEST_F(handlers_fixture, theDefaultsRunOnlyAfterOkAndTheConfigurationOnesAskForARestart) {
    option_set& options = ui_manager::instance()->options;
    // The options are shared through the manager, so the modified state is cleared first;
    // otherwise the check after Cancel would not show what Cancel did.
    options.set_modified(false);
    run("use_default_keyboard_handler", button);
    EXPECT_EQ(asked(), "with callback");
    {
        // The recorder hides the fixture's run function by its name, so it lives in a block of its
        // own and the handler can be run again after it.
        lines_run run;
        box->deactivate(false);
        EXPECT_TRUE(run.lines().empty()) << "Cancel changes nothing";
        EXPECT_FALSE(options.is_modified());
    }
    run("use_default_keyboard_handler", button);
    {
        lines_run run;
        // The defaults run inside the callback itself, not through the queue, so the line is there
        // as soon as OK returns.
        press_ok();
        EXPECT_EQ(run.lines(), std::vector<std::string>{"keyboard_defaults"});
        EXPECT_TRUE(options.is_modified()) << "closing the options keeps the keys put back";
    }
    options.set_modified(false);
    run("use_default_config_handler", button);
    // The built-in script sets the subtitles off, which the variables' own table reads as unchanged
    // from their registered default later in the same process: the value goes back afterwards.
    const int32_t subtitles = console::instance()->value_of("_show_subtitles");
    // No inner block is needed from here on, because no handler is run by name after this point.
    lines_run run;
    press_ok();
    // Copied before the subtitles are put back, so that the restoring line is not taken for the
    // last one the handler ran.
    const std::vector<std::string> lines = run.lines();
    console::instance()->execute("_show_subtitles %d", int(subtitles));
    // An ASSERT, because the check below reads the last element. Two lines are the least that a
    // script followed by a save can give.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "config_save") << "the script first, then the save";
    EXPECT_EQ(asked(), "no callback") << "the restart note has one button and no answer";
}

// Three closes in turn: unchanged settings close at once, changed ones keep the menu open under
// the question, and after the old values are back the menu closes at once again.
TEST_F(handlers_fixture, leavingChangedVideoSettingsAsksBlocksTheInputAndAnythingButKeepPutsThemBack) {
    ui_manager* ui = ui_manager::instance();
    ui_menu* video = new ui_menu;
    video->menu_name = "options_video";
    video->menu_flags = menu_flag_no_pause;
    video->on_activate_name = "backup_user_config";
    // Names the callback that may hold the close back; "restore_user_config" on the second menu
    // then puts the values back unless the answer was to keep them.
    video->on_confirm_close = "confirm_video_settings";
    ASSERT_TRUE(ui->add_menu(video));
    ui_menu* keep = new ui_menu;
    keep->menu_name = "video_confirmation_menu";
    keep->menu_flags = menu_flag_no_pause;
    keep->on_deactivate_name = "restore_user_config";
    ASSERT_TRUE(ui->add_menu(keep));
    cinput input;
    cinput* saved_input = g_input;
    g_input = &input;
    const int32_t quality = console::instance()->value_of("r_quality_level");
    // The number of input receivers before any menu opens. The end of the test compares with it,
    // so a blocker left behind would show.
    const uint32_t idle = input.receiver_count();

    ui->open_menu(str_shared("options_video"));
    // Called directly, so the values that the next close compares with are certainly those of this
    // moment.
    ASSERT_TRUE(ui->call_menu_callback(str_shared("backup_user_config"), video));
    {
        lines_run run;
        video->deactivate(false);
        EXPECT_FALSE(video->active) << "unchanged: closed at once";
        EXPECT_TRUE(run.lines().empty());
    }
    ui->open_menu(str_shared("options_video"));
    ui->call_menu_callback(str_shared("backup_user_config"), video);
    // Chooses a value that differs whatever the current one is: 0 becomes 1, and anything else
    // becomes 0.
    console::instance()->execute("r_quality_level %d", quality == 0 ? 1 : 0);
    // Counted just before the close, so that the larger number afterwards comes from the question
    // and not from the menu already open.
    const uint32_t receivers = input.receiver_count();
    {
        lines_run run;
        video->deactivate(false);
        EXPECT_TRUE(video->active) << "changed: it stays open under the question";
        EXPECT_EQ(ui->current_menu(), keep);
        EXPECT_EQ(run.lines(), std::vector<std::string>{"r_mega_update"});
        EXPECT_GT(input.receiver_count(), receivers) << "the input is blocked";
    }
    // Any result other than the one for keeping the settings has to restore them; 2 stands for
    // such an answer.
    keep->result = 2;
    {
        lines_run run;
        keep->deactivate(false);
        // Runs what closing the question put in the queue while the recorder still lives, so
        // immediate and deferred lines end up in one list.
        console::instance()->run_queue();
        // Cuts each line at its first space and compares names alone, since the values depend on
        // the machine's settings. A line without a space is kept whole, because find then returns
        // npos.
        std::vector<std::string> names;
        for (const std::string& l : run.lines())
            names.push_back(l.substr(0, l.find(' ')));
        const std::vector<std::string> want = {"r_enable_rapi_change",
                                               "r_enable_res_change",
                                               "r_enable_rapi_change",
                                               "r_enable_res_change",
                                               "r_res_vert",
                                               "r_res_hor",
                                               "r_quality_level",
                                               "r_supersample",
                                               "r_api",
                                               "r_af_level",
                                               "r_blur_level",
                                               "r_dx11_tess",
                                               "r_vsync",
                                               "r_mega_update"};
        // Guards the range taken below. Further lines after the expected ones are accepted; the
        // order of the first fourteen is what counts.
        ASSERT_GE(names.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(want.size())), want);
    }
    EXPECT_EQ(console::instance()->value_of("r_quality_level"), quality) << "put back";
    video->deactivate(false);
    EXPECT_FALSE(video->active) << "back as it was: closed at once";
    // Runs the callback that takes the input blocker away, after which the count has to be back at
    // its first value.
    ui->call_menu_callback(str_shared("gamma_menu_deactivate"), video);
    EXPECT_EQ(input.receiver_count(), idle) << "the blocker is gone with the menu";
    g_input = saved_input;
}

// ---- menu conditions and the debug level menu -----------------------------------------------------

struct condition_case {
    // A console variable, the text it is given, the condition asked and whether that condition
    // must hold for the text.
    const char* command;
    const char* value;
    const char* condition;
    bool holds;
};

TEST(menu_conditions, valuesMatchTheirExactTextsAndNoGameListsNoLevel) {
    test_support::log_recorder log;
    menu_condition_list list;
    list.build();
    // The list is built while no game object exists: the level list is reported as empty, and the
    // conditions can still be found and tested.
    EXPECT_TRUE(log.has_line("ERROR: Levels list is empty !")) << "no game object";
    ASSERT_NE(list.find(str_shared("left_hand")), nullptr);
    EXPECT_TRUE(list.find(str_shared("live_connect_checker"))->test());
    EXPECT_FALSE(list.find(str_shared("live_not_connect_checker"))->test());
    EXPECT_FALSE(list.find(str_shared("autosave_exist"))->test()) << "no game, no checkpoint";
    // Set as a configuration would set them; the console's own checks leave text it refuses out.
    struct fake_value final : cmd_base {
        explicit fake_value(const char* n) : cmd_base(n, cmd_enabled) {}
        // Takes the text as it comes, without checks, so that odd spellings such as "oN" reach the
        // condition.
        void execute(const char* args) override { text = args ? args : ""; }
        void status(char* buf) const override { std::snprintf(buf, cmd_text_size, "%s", text.c_str()); }
        std::string text;
    };
    const bool own_hand = console::instance()->find("g_input_hand") == nullptr;
    const bool own_api = console::instance()->find("r_api") == nullptr;
    // Only where the game's own variables are not linked into this program.
    std::unique_ptr<fake_value> hand(own_hand ? new fake_value("g_input_hand") : nullptr);
    std::unique_ptr<fake_value> api(own_api ? new fake_value("r_api") : nullptr);
    // The spelling counts: "1" and "ON" mean the left hand, "oN" and "true" do not. For the
    // renderer, "2" satisfies both conditions, "1" the dx9 one alone and "0" neither.
    const condition_case cases[] = {
        {"g_input_hand", "oN", "left_hand", false},
        {"g_input_hand", "true", "left_hand", false},
        {"g_input_hand", "1", "left_hand", true},
        {"g_input_hand", "ON", "left_hand", true},
        {"r_api", "2", "dx9_api", true},
        {"r_api", "2", "dx11_api", true},
        {"r_api", "1", "dx9_api", true},
        {"r_api", "1", "dx11_api", false},
        {"r_api", "0", "dx9_api", false},
    };
    uint32_t checked = 0;
    for (const condition_case& c : cases) {
        cmd_base* cmd = console::instance()->find(c.command);
        ASSERT_NE(cmd, nullptr) << c.command;
        fake_value* fake = cmd == hand.get() ? hand.get() : cmd == api.get() ? api.get() : nullptr;
        if (!fake) {
            // A real variable takes only its own values: as a configuration line would set it.
            console::instance()->execute("r_enable_rapi_change 1");
            console::instance()->execute("%s %s", c.command, c.value);
            char now[cmd_text_size] = {};
            // Reads the value back. If the variable refused the text, its status differs and the
            // row is skipped, since it would test a value that was not set.
            cmd->status(now);
            if (std::string(now) != c.value) continue;
        } else {
            fake->execute(c.value);
        }
        EXPECT_EQ(list.find(str_shared(c.condition))->test(), c.holds) << c.command << " " << c.value;
        ++checked;
    }
    // Keeps the skipping honest: of the nine rows at most two may be left out, or the loop could
    // pass without checking anything.
    EXPECT_GE(checked, 7u) << "the values a real variable refuses are the only ones left out";
}

TEST(menu_conditions, theDebugLevelMenuHidesItsLevelButtonsWithoutAGame) {
    options_level level;
    g_engine.level = &level;
    ui_manager m;
    ui_menu* menu = new ui_menu;
    menu->menu_name = "dbg_select_level";
    menu->menu_flags = menu_flag_no_pause;
    menu->on_activate_name = "dbg_select_level_on_activate";
    ASSERT_TRUE(m.add_menu(menu));
    ui_dialog* yard = new ui_dialog(menu);
    yard->on_click = "change_level_handler";
    yard->on_click_args = "demo\\yard";
    ui_dialog* back = new ui_dialog(menu);
    back->on_click = "back_cancel_handler";
    menu->controls.push_back(yard);
    menu->controls.push_back(back);
    // Both are shown first, so that the hidden one can only have been hidden by the callback.
    yard->set_visible(1);
    back->set_visible(1);
    // Tells the buttons apart by their click handler: the one that changes the level is hidden
    // when its level is not in the list, and the back button is left as it is.
    ASSERT_TRUE(m.call_menu_callback(str_shared("dbg_select_level_on_activate"), menu));
    EXPECT_FALSE(yard->is_visible()) << "no game object lists no level";
    EXPECT_TRUE(back->is_visible()) << "other buttons stay";
    g_engine.level = nullptr;
}

// ---- resolution, tessellation, aim mode and the languages ----------------------------------------

// A list of display sizes as the renderer offers them; its status is the size chosen last.
class sizes_command final : public cmd_base {
  public:
    sizes_command() : cmd_base("t_opt_sizes", cmd_var | cmd_empty_args) {}
    void execute(const char* args) override { chosen = args ? args : ""; }
    void status(char* buf) const override { std::snprintf(buf, cmd_text_size, "%s", chosen.c_str()); }
    // Each size is added with the same string in both places of add_tip, so the caption and the
    // value written are the same text.
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        for (const char* t : list)
            add_tip(tips, t, t);
        return tips.size();
    }
    // Holds plain pointers, so the sizes put here have to live as long as the list is used. The
    // tests use string literals.
    std::vector<const char*> list;
    std::string chosen;
};
sizes_command sizes_cmd;
int32_t g_width = 0, g_height = 0;
cmd_integer width_cmd("t_opt_width", &g_width, 0, 20480, cmd_var);
cmd_integer height_cmd("t_opt_height", &g_height, 0, 12800, cmd_var);

// The sizes offered, the width and height the variables hold, and the index that must be loaded
// for them.
struct resolution_case {
    const char* what;
    std::vector<const char*> tips;
    int32_t w, h;
    uint8_t loads;
};

TEST(option_items, theResolutionLoadsTheTipNearestTheSizesAndWritesBothOnApply) {
    // For 1300 by 1000 the nearest width is 1280, and of its two heights 1024 is 24 away and 720
    // is 280, so index 2. For 1100 the widths 1000 and 1200 tie, and the first stays.
    const resolution_case cases[] = {
        {"nearest width, then height", {"800X600", "1280X720", "1280X1024", "1920X1080"}, 1300, 1000, 2},
        {"a lower height", {"800X600", "1280X720", "1280X1024", "1920X1080"}, 1280, 700, 1},
        {"a tie keeps the smaller", {"1000X600", "1200X600"}, 1100, 600, 0},
        {"a tip without its X is skipped", {"1280", "1024X768"}, 1280, 720, 1},
        {"no tips keep the index", {}, 1280, 720, option_item::none},
    };
    for (const resolution_case& c : cases) {
        sizes_cmd.list = c.tips;
        // Matches no size on purpose: the index has to come from the width and height variables,
        // not from the status of the size command.
        sizes_cmd.chosen = "none";
        g_width = c.w;
        g_height = c.h;
        option_resolution r("t_opt_sizes", "t_opt_width", "t_opt_height");
        r.load();
        EXPECT_EQ(r.index(), c.loads) << c.what;
        // A load that lands on the nearest size and not on the exact one still does not count as a
        // change, so opening the screen writes nothing.
        EXPECT_FALSE(r.is_changed()) << c.what;
    }
    sizes_cmd.list = {"800X600", "1280X720", "1920X1080"};
    g_width = 1280;
    g_height = 720;
    option_resolution r("t_opt_sizes", "t_opt_width", "t_opt_height");
    EXPECT_TRUE(r.needs_render_reset());
    EXPECT_FALSE(r.needs_restart());
    r.load();
    EXPECT_EQ(std::string(r.caption().text.c_str()), "1280X720");
    EXPECT_EQ(r.caption().small_field(), 4u) << "shown through the font's names";
    lines_run run;
    r.next();
    r.apply();
    // The width and height lines follow the enabling line. The chosen "1920X1080" is split at its
    // X into the two numbers.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_sizes 1920X1080", "r_enable_res_change 1",
                                                     "t_opt_width 1920", "t_opt_height 1080"}));
    EXPECT_EQ(g_width, 1920);
    EXPECT_EQ(g_height, 1080);
    // Index 2 goes back to 1, and both variables have to follow it; restoring one alone would
    // leave a size that is not in the list.
    r.revert();
    EXPECT_EQ(r.index(), 1) << "back where it was";
    EXPECT_EQ(g_width, 1280);
    EXPECT_EQ(g_height, 720);
}

TEST(option_items, tessellationSwitchesOnAndOffAndWithoutItsVariableKeepsItsIndex) {
    option_tessellation t;
    EXPECT_EQ(t.count(), 2);
    EXPECT_TRUE(t.needs_restart());
    EXPECT_TRUE(t.needs_render_reset());
    // The renderer's variable is not in every program these tests are linked into, so the
    // expectations start from what the item loads instead of a fixed state.
    const bool has_variable = console::instance()->find("r_dx11_tess") != nullptr;
    t.load();
    if (!has_variable) {
        EXPECT_EQ(t.index(), 1) << "on until the variable says otherwise";
    }
    const uint8_t was = t.index();
    lines_run run;
    t.next();
    EXPECT_EQ(t.index(), was == 0 ? 1 : 0);
    EXPECT_TRUE(t.changed());
    EXPECT_EQ(std::string(t.caption().text.c_str()), was == 0 ? "$on" : "$off");
    t.apply();
    // Reverting after applying writes the first value again, so exactly two lines run, in an order
    // that depends on the starting state.
    t.revert();
    EXPECT_EQ(t.index(), was);
    const std::string off = "r_dx11_tess 0", on = "r_dx11_tess 1";
    EXPECT_EQ(run.lines(),
              was == 0 ? (std::vector<std::string>{on, off}) : (std::vector<std::string>{off, on}));
    t.select(0);
    EXPECT_EQ(t.index(), was) << "select does nothing";
    // With two states, one step back switches over and the second returns to the start, so no end
    // can hold the index.
    t.prev();
    t.prev();
    EXPECT_EQ(t.index(), was) << "two steps back come round";
}

// The caption is "toggle_aim_" followed by the variable's status, so "on" gives "toggle_aim_on".
// The loop ends on "off", and the step after it therefore writes "on".
TEST(option_items, theAimModeShowsTheToggleTextOfItsVariable) {
    option_aim_mode a("t_opt_on_off");
    for (const char* status : {"on", "off"}) {
        g_on_off = std::string(status) == "on";
        a.load();
        EXPECT_EQ(std::string(a.caption().text.c_str()), std::string("toggle_aim_") + status);
    }
    EXPECT_EQ(a.count(), 2);
    lines_run run;
    a.next();
    a.apply();
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_on_off on"}));
    g_on_off = 1;
}

// The engine's list of text languages, put back afterwards.
struct languages_fixture : ::testing::Test {
    // Replaces the engine's languages with two known ones. The list, the enabled names, the
    // current language and the state are all kept first, since they belong to the one shared
    // engine.
    void SetUp() override {
        saved_languages = g_engine.languages;
        saved_enabled = g_engine.enabled_languages;
        saved_language = g_engine.language;
        // The state is atomic and cannot be copied as an object, so its plain value is loaded here
        // and stored back later.
        saved_state = g_engine.state.load();
        g_engine.languages.clear();
        for (const char* n : {"us", "ru"}) {
            language_entry e;
            e.name = n;
            e.enabled = 1;
            g_engine.languages.push_back(e);
        }
        g_engine.enabled_languages = {"us", "ru"};
        g_engine.language = "us";
        g_engine.language_changed = 0;
    }
    void TearDown() override {
        g_engine.languages = saved_languages;
        g_engine.enabled_languages = saved_enabled;
        g_engine.language = saved_language;
        g_engine.language_changed = 0;
        g_engine.state.store(saved_state);
    }
    std::vector<language_entry> saved_languages;
    std::vector<std::string> saved_enabled;
    std::string saved_language;
    uint32_t saved_state = 0;
};

// While a game runs, apply just remembers the language: "ru" is pending and already shown, yet the
// engine stays on "us" until apply_now switches it.
TEST_F(languages_fixture, aTextLanguageChosenInAGameWaitsForTheOptionsToClose) {
    g_engine.state.store(engine_state_running);
    option_text_language t;
    t.load();
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(t.index(), 0);
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$us");
    t.next();
    t.apply();
    EXPECT_EQ(g_engine.language, "us") << "nothing switches inside a game";
    EXPECT_EQ(std::string(t.pending_language().c_str()), "ru");
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$ru");
    t.apply_now();
    EXPECT_EQ(g_engine.language, "ru");
    EXPECT_EQ(std::string(t.pending_language().c_str()), "");
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$ru") << "the switch loading keeps the caption";
    // The first call emptied the pending name, so a second one must change nothing, and closing
    // the options twice does no harm.
    t.apply_now();
    EXPECT_EQ(g_engine.language, "ru") << "nothing pending, nothing switched";
}

TEST_F(languages_fixture, outsideAGameTheTextLanguageSwitchesAtOnce) {
    g_engine.state.store(engine_state_wait_key);
    option_text_language t;
    t.load();
    // Reads the caption before the switch; this is the text that has to stay while the flag for
    // the changed language is set.
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$us");
    t.next();
    t.apply();
    EXPECT_EQ(g_engine.language, "ru");
    EXPECT_EQ(g_engine.language_changed, 1);
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$us") << "while the table loads the caption stays";
    // Clears the flag by hand, as if the new text table had finished loading. The caption may show
    // the new language from then on.
    g_engine.language_changed = 0;
    EXPECT_EQ(std::string(t.caption().text.c_str()), "$ru");
}

TEST(option_set, theTableHoldsEveryKindUnderItsNameInItsOrder) {
    option_set set;
    set.add_table();
    // A selection of the table's names in their expected order. Other items may stand between
    // them, because the loop compares positions and not neighbours.
    const char* names[] = {
        "resolution", "quality",  "r_blur_level", "env_tessellation", "mac_video_quality", "laser",
        "difficult",  "aim_mode", "hints",        "language_voice",   "language_text",     "gamma"};
    uint32_t last = 0;
    for (const char* n : names) {
        option_item* item = set.find(str_shared(n));
        ASSERT_NE(item, nullptr) << n;
        uint32_t at = 0;
        // Ends for certain: the item was just found in this set and is not null, so one of the
        // positions holds it.
        while (set.at(at) != item)
            ++at;
        EXPECT_GE(at, last) << n << " out of order";
        last = at;
    }
    // The kinds by what they answer: the resolution asks for a render reset alone, the switch
    // always counts two.
    EXPECT_TRUE(set.find(str_shared("resolution"))->needs_render_reset());
    EXPECT_FALSE(set.find(str_shared("resolution"))->needs_restart());
    EXPECT_EQ(set.find(str_shared("env_tessellation"))->count(), 2);
}

// ---- the presets and the difficulty ---------------------------------------------------------------

TEST(option_items, theSensitivityPresetRunsItsIndexAndReloadsTheSet) {
    g_three = 0;
    g_unit = 0.5f;
    option_set set;
    set.add("preset", new option_sens_preset("t_opt_three"));
    set.add("slider", new option_slider("t_opt_unit", 20, false));
    set.add("plain", new option_preset("t_opt_three", false));
    set.reload_all();
    option_item* slider = set.find(str_shared("slider"));
    EXPECT_EQ(slider->index(), 10);
    // The variable moves behind the slider's back, as a preset moves it.
    g_unit = 1.0f;
    lines_run run;
    set.find(str_shared("plain"))->next();
    EXPECT_EQ(slider->index(), 10) << "a plain preset reloads nothing";
    // This item loaded 0 earlier and does not see the plain preset's step to 1, so one step back
    // wraps from 0 to 2.
    set.find(str_shared("preset"))->prev();
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"t_opt_three 1", "t_opt_three 2"}))
        << "the index as a number";
    EXPECT_EQ(slider->index(), 20) << "the slider shows what the preset set";
    EXPECT_EQ(set.find(str_shared("preset"))->index(), 2);
    g_three = 0;
    g_unit = 0.5f;
}

// The item offers the values 1 and 2 at the indexes 0 and 1. A loaded 0 is not on offer, so the
// load itself writes 1.
TEST(option_items, theDifficultyOffersTheTwoHarderOnesAndAFirstLoadChoosesTheEasier) {
    ASSERT_NE(console::instance()->find("g_game_difficulty"), nullptr);
    cgame game;
    cgame* saved = g_game;
    g_game = &game;
    // Keeps the real variable's value, which is written back while the test's game object is still
    // in place.
    const int32_t before = console::instance()->value_of("g_game_difficulty");
    console::instance()->execute("g_game_difficulty 0");
    {
        lines_run run;
        option_difficulty d;
        d.load();
        EXPECT_EQ(run.lines(), (std::vector<std::string>{"g_game_difficulty 1"}));
        EXPECT_EQ(d.count(), 2);
        EXPECT_EQ(d.index(), 0);
        EXPECT_STREQ(d.value().c_str(), "1");
        d.next();
        EXPECT_STREQ(d.value().c_str(), "2");
        d.apply();
        EXPECT_EQ(console::instance()->value_of("g_game_difficulty"), 2);
        // A second item loads the 2 just applied and finds it at index 1, so nothing carried over
        // from the first item can explain the result.
        option_difficulty again;
        again.load();
        EXPECT_EQ(again.index(), 1) << "a value offered is loaded as it is";
    }
    console::instance()->execute("g_game_difficulty %d", int(before));
    g_game = saved;
}

// ---- the multiplayer lobby ------------------------------------------------------------------------

// A lobby over a map list of its own; captions starting "$none" have no text.
struct fake_lobby final : net_lobby {
    u_vector<map_info> list;
    uint8_t type = 0;
    bool with_list = true;
    // A null list stands for having no game to ask, which is a different case from a list that is
    // empty.
    const u_vector<map_info>* maps() const override { return with_list ? &list : nullptr; }
    uint8_t selected_type() const override { return type; }
    void set_selected_type(uint8_t t) override { type = t; }
    bool has_text(const str_shared& key) const override {
        // Searching backwards from position 0 tests for a prefix: "$none_b" has no text,
        // "$siege_a" has. An empty key has none either.
        return !key.empty() && std::string(key.c_str()).rfind("$none", 0) != 0;
    }
    void add(uint8_t mode, const char* id, const char* name, const char* caption) {
        map_info m;
        m.mp_mode = mode;
        m.map_name = str_shared(id);
        m.name = str_shared(name);
        m.caption = str_shared(caption);
        // The cast turns the local entry into an rvalue, so that it can be moved into the list.
        list.push_back(static_cast<map_info&&>(m));
    }
};

struct type_case {
    const char* what;
    // Types that have a map, the way the item is used, the type selected before loading, and the
    // indexes expected after the load and after one step.
    std::vector<uint8_t> map_types; // one map of each
    option_net_game_type::flavour flavour;
    uint8_t selected;
    bool forward; // the step after the load
    uint8_t loads, steps_to;
};

TEST(net_options, theGameTypeStepsOverTypesWithoutMaps) {
    using t = option_net_game_type;
    // With maps for 1 and 4, a selected 2 moves over 3 to 4, and the next step passes 5 and 6 and
    // wraps to 0, which is any. Creating from 5 skips 6 and 0 and ends on 1.
    const type_case cases[] = {
        {"a type without maps moves on at load, then on to any", {1, 4}, t::browse, 2, true, 4, 0},
        {"no type has maps: any", {}, t::browse, 2, true, 0, 0},
        {"browse offers any", {1, 4, 5}, t::browse, 5, true, 5, 0},
        {"create skips 6 and any", {1, 4, 5}, t::create, 5, true, 5, 1},
        {"create backwards skips any", {1, 4}, t::create, 1, false, 1, 4},
        {"create with no maps ends on any", {}, t::create, 4, true, 0, 0},
    };
    for (const type_case& c : cases) {
        fake_lobby lobby;
        int n = 0;
        for (uint8_t mt : c.map_types) {
            const std::string id = "m" + std::to_string(n++);
            lobby.add(mt, id.c_str(), id.c_str(), "$map");
        }
        // These two maps of type 2 must not count, one for its id "noname" and one for its empty
        // id. If they did, the first row would stay on 2.
        lobby.add(2, "noname", "x", "$map");
        lobby.add(2, "", "x", "$map");
        t item(c.flavour, &lobby);
        EXPECT_EQ(item.count(), 7) << c.what;
        if (c.flavour == t::create) {
            EXPECT_EQ(lobby.type, 4) << c.what << ": creating starts at the siege";
        }
        // Set after the item is made, because creating one for a new game moves the selection to
        // 4.
        lobby.type = c.selected;
        item.load();
        EXPECT_EQ(item.index(), c.loads) << c.what;
        EXPECT_FALSE(item.changed()) << c.what;
        c.forward ? item.next() : item.prev();
        EXPECT_EQ(item.index(), c.steps_to) << c.what;
        EXPECT_EQ(lobby.type, c.steps_to) << c.what << ": the selection follows";
    }
    fake_lobby lobby;
    t create(t::create, &lobby);
    // Puts the selection back to any behind the item's back. Asking for the caption then corrects
    // it to the siege and writes 4 to the lobby.
    lobby.type = 0;
    EXPECT_STREQ(create.caption().text.c_str(), "$siege") << "creating never shows any";
    EXPECT_EQ(lobby.type, 4);
    option_net_game_rules rules;
    EXPECT_EQ(rules.count(), 4);
    // One step back from the start wraps to 3, the last of the four rule sets.
    rules.prev();
    EXPECT_EQ(rules.index(), 3);
    EXPECT_STREQ(rules.caption().text.c_str(), "$normal");
}

TEST(net_options, theMapListsTakeEachMapOnceAndTheJoinListOffersAnyFirst) {
    // Each doubtful entry has one flaw: a repeated id, a caption without text, an empty name, or
    // the id "noname". None of them may show up in a list.
    fake_lobby lobby;
    lobby.add(4, "siege_a", "Siege A", "$siege_a");
    lobby.add(1, "dm_a", "DM A", "$dm_a");
    lobby.add(4, "siege_a", "Siege A again", "$siege_a");
    lobby.add(4, "siege_b", "Siege B", "$none_b");
    lobby.add(4, "siege_c", "", "$siege_c");
    lobby.add(0, "any_only", "Any only", "$any_only");
    lobby.add(5, "noname", "Nameless", "$cp");
    // Joining puts "any" first and, with type 0, takes maps of every type. Creating lists the maps
    // of the selected type alone and offers no "any".
    const struct {
        const char* what;
        bool joining;
        uint8_t type;
        std::vector<std::string> names;
    } cases[] = {
        {"joining any type", true, 0, {"any", "Siege A", "DM A", "Any only"}},
        {"creating a siege", false, 4, {"Siege A"}},
        {"joining a type without maps", true, 2, {"any"}},
    };
    for (const auto& c : cases) {
        lobby.type = c.type;
        option_net_game_maps maps(c.joining, &lobby);
        maps.load();
        std::vector<std::string> names;
        for (uint32_t i = 0; i < maps.map_count(); ++i)
            names.push_back(maps.map_at(i)->name.c_str());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(maps.count(), c.names.size()) << c.what;
        EXPECT_STREQ(maps.value().c_str(), c.names[0].c_str()) << c.what;
    }
    lobby.type = 0;
    option_net_game_maps join(true, &lobby);
    join.load();
    // Moves from "any" to the first real map, so that the load after it has a choice to keep.
    join.next();
    EXPECT_STREQ(join.caption().text.c_str(), "$siege_a");
    join.load();
    EXPECT_STREQ(join.value().c_str(), "Siege A") << "the same type keeps the map chosen";
    lobby.with_list = false;
    // The type changes together with the list going away, so the map chosen for the old type
    // cannot be what is shown.
    lobby.type = 1;
    join.load();
    EXPECT_EQ(join.map_count(), 1u) << "without a game only any";
}

// ---- the leaderboard --------------------------------------------------------------------------------

// A board whose rows a test answers from a thread of its own, as the services' worker does.
class fake_board final : public cleaderboard {
  public:
    // Sets the board's state to running and not blocked, so that requests are taken although no
    // service stands behind it.
    fake_board() {
        running.store(1);
        blocked.store(0);
    }
    ~fake_board() override = default;
    bool service = false;

  protected:
    // Lets a test switch the services on and off between two checks.
    bool available() override { return service; }
};

struct leaderboard_fixture : handlers_fixture {
    cgame game;
    cgame* saved_game = nullptr;
    fake_board board;
    ui_menu* menu = nullptr;
    ui_list_box* list = nullptr;
    ui_text_control* hint = nullptr;
    void SetUp() override {
        // The test framework calls the most derived SetUp, so the base has to be called here. It
        // comes first because it creates the shared manager's menus and sets the level.
        handlers_fixture::SetUp();
        saved_game = g_game;
        g_game = &game;
        game.leaderboard = &board;
        menu = new ui_menu;
        menu->menu_name = "leaderboard";
        menu->menu_flags = menu_flag_no_pause;
        list = new ui_list_box(menu);
        // The names the checks rely on: the rows must end up in "list_box", and the loading or
        // error text in "hint_desc".
        list->name = "list_box";
        hint = new ui_text_control(menu);
        hint->name = "hint_desc";
        menu->controls.push_back(list);
        menu->controls.push_back(hint);
        ASSERT_TRUE(ui_manager::instance()->add_menu(menu));
    }
    void TearDown() override {
        game.leaderboard = nullptr;
        // Calls still waiting for the game update may refer to the menu, so they are dropped
        // before the base class destroys the manager.
        game.frame_calls().clear();
        g_game = saved_game;
        handlers_fixture::TearDown();
    }
    void stats(const char* arg) {
        const ui_handler_entry* h = ui_manager::instance()->find_handler(str_shared("leaderboard_stats"));
        ASSERT_NE(h, nullptr);
        h->fn(h->user, nullptr, str_shared(arg));
    }
    // The board's answer to the request waiting, from another thread.
    void answer(std::vector<std::string> rows, const char* error) {
        ASSERT_EQ(board.requests.size(), 1u);
        // Copied out before the requests are cleared, since clearing destroys the entry that holds
        // it.
        const delegate d = board.requests[0].result;
        board.requests.clear();
        // The thread captures by reference, which holds because it is joined before this function
        // returns. The join also makes the order fixed: the answer has arrived, but the game
        // update has not run yet.
        std::thread worker([&] {
            u_vector<named_value> texts;
            for (const std::string& r : rows)
                texts.push_back(named_value{str_shared(r.c_str()), 0});
            choose_value e{str_shared(error)};
            // The argument types are spelled out with their references; deduced from the variables
            // they would be passed by value.
            d.call<void, u_vector<named_value>&, choose_value&>(texts, e);
        });
        worker.join();
    }
};

TEST_F(leaderboard_fixture, theRowsAnsweredOnTheWorkerAreShownByTheGameUpdate) {
    // The argument is compared exactly: "my" asks from -1, the player's own place, while "My" is
    // treated like "top" and asks from 0.
    const struct {
        const char* arg;
        int32_t asks;
    } modes[] = {{"my", -1}, {"My", 0}, {"top", 0}};
    for (const auto& m : modes) {
        stats(m.arg);
        ASSERT_EQ(board.requests.size(), 1u) << m.arg;
        EXPECT_EQ(board.requests[0].value, m.asks) << m.arg;
        // Drops the request unanswered, so that the next mode again finds exactly one.
        board.requests.clear();
    }
    stats("my");
    EXPECT_TRUE(menu->waiting);
    EXPECT_STREQ(hint->caption.text.c_str(), "$loading");
    answer({"*1|me|30|0:05", "2|you|20|0:01"}, "");
    EXPECT_TRUE(list->items.empty()) << "nothing is touched on the worker";
    EXPECT_TRUE(menu->waiting);
    // Runs the calls handed over by the worker, here on the test's thread, which stands in for the
    // game update. The controls change at this point and not before.
    game.frame_calls().run();
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_STREQ(list->items[1].caption.text.c_str(), "2|you|20|0:01");
    // The row marked with a star is the player's own, and it carries the value -1.
    EXPECT_EQ(list->items[0].value, -1);
    EXPECT_TRUE(list->is_visible());
    EXPECT_FALSE(hint->is_visible());
    EXPECT_FALSE(menu->waiting);
    // A failure shows its text instead of the list.
    stats("top");
    answer({}, "$no_connection");
    game.frame_calls().run();
    EXPECT_FALSE(list->is_visible());
    EXPECT_TRUE(hint->is_visible());
    EXPECT_STREQ(hint->caption.text.c_str(), "$no_connection");
    EXPECT_FALSE(menu->waiting);
}

TEST_F(leaderboard_fixture, thePauseMenuOffersTheLeaderboardOnlyInItsLevelAndOnlyWithTheServices) {
    ui_control* diary = new ui_control(pause);
    diary->name = "btn_diary";
    ui_control* lb = new ui_control(pause);
    lb->name = "btn_leaderboard";
    pause->controls.push_back(diary);
    pause->controls.push_back(lb);
    // On the first level the diary gives way to the leaderboard button, which stays visible but
    // disabled while the services are off. On any other level the services make no difference.
    const struct {
        const char* level;
        bool service, diary_shown, board_shown, board_enabled;
    } cases[] = {
        {"tessik\\dlc_vantrel1", false, false, true, false},
        {"tessik\\dlc_vantrel1", true, false, true, true},
        {"demo\\yard", true, true, false, false},
    };
    for (const auto& c : cases) {
        level.name = c.level;
        board.service = c.service;
        ASSERT_TRUE(ui_manager::instance()->call_menu_callback(str_shared("default_on_activate"), pause));
        EXPECT_EQ(diary->is_visible(), c.diary_shown) << c.level << c.service;
        EXPECT_EQ(lb->is_visible(), c.board_shown) << c.level << c.service;
        EXPECT_EQ(lb->is_enabled(), c.board_enabled) << c.level << c.service;
    }
}

} // namespace
