// The UI manager's chain of open menus and the shell's menu commands that drive it: opening by
// name over the current menu, closing the whole chain, reloading, and the pause each open menu
// holds.
#include "core/console/console.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "testing/log_recorder.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// The smallest level the engine can point at; the menu "default" does not open while
// g_engine.level is null. level_name returns a reference to the member, so the object has to
// outlive its readers.
class test_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "demo\\yard";
};

// Registers a bare menu and hands back the raw pointer for inspection; no test here deletes it
// after add_menu. EXPECT is used because ASSERT cannot leave a function that returns a value.
ui_menu* make_menu(ui_manager& m, const char* name, uint32_t flags = 0) {
    ui_menu* menu = new ui_menu;
    menu->menu_name = name;
    menu->menu_flags = flags;
    EXPECT_TRUE(m.add_menu(menu));
    return menu;
}

// Four menus on a manager of the fixture's own. Two differ by their flags: one may open without a
// level, one holds no pause. The level is declared before the manager, so it is destroyed after
// it.
struct menu_chain : ::testing::Test {
    test_level level;
    ui_manager m;
    ui_menu* main = nullptr;
    ui_menu* options = nullptr;
    ui_menu* front = nullptr;
    ui_menu* quiet = nullptr;
    void SetUp() override {
        g_engine.level = &level;
        // The engine object is shared by every test in the program, so a pause left over from an
        // earlier one is cleared before anything is checked.
        g_engine.set_paused(false);
        main = make_menu(m, "default");
        options = make_menu(m, "options_menu");
        front = make_menu(m, "choose_game_menu_new", menu_flag_without_level);
        quiet = make_menu(m, "hud_hint", menu_flag_no_pause);
    }
    void TearDown() override {
        // The menus close first, while the level is still set, and release their pauses. The
        // global pointer is then cleared before the level it points to is destroyed.
        m.hide_all();
        g_engine.level = nullptr;
        g_engine.set_paused(false);
    }
};

TEST_F(menu_chain, menusOpenOverTheCurrentOneAndHideAllClosesTheChainDeepestFirst) {
    test_support::log_recorder log;
    m.open_menu(str_shared("default"));
    m.open_menu(str_shared("options_menu"));
    EXPECT_EQ(m.current_menu(), options);
    EXPECT_EQ(options->parent, main);
    EXPECT_EQ(main->child, options);
    EXPECT_TRUE(main->active && options->active);
    EXPECT_TRUE(m.any_menu_open());
    EXPECT_TRUE(g_engine.is_paused());

    m.hide_all();
    EXPECT_EQ(m.current_menu(), nullptr);
    EXPECT_FALSE(main->active || options->active);
    EXPECT_EQ(main->child, nullptr);
    EXPECT_EQ(options->parent, nullptr);
    // Every pushed reason is popped again, so the game runs on.
    EXPECT_FALSE(g_engine.is_paused());
    // The order is part of the check: a menu reports its activation before it pushes its pause,
    // the child closes before its parent, and each pop names the reason its own push gave.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Activate menu [default]",
                               "~~~> PUSH PAUSE - REASON [ui_menu [default]]",
                               "Activate menu [options_menu]",
                               "~~~> PUSH PAUSE - REASON [ui_menu [options_menu]]",
                               "Deactivate menu [options_menu]",
                               "~~~> POP PAUSE - REASON [ui_menu [options_menu]]",
                               "Deactivate menu [default]",
                               "~~~> POP PAUSE - REASON [ui_menu [default]]",
                           }));
}

TEST_F(menu_chain, closingTheCurrentMenuAloneGivesTheChainBackToItsParent) {
    m.open_menu(str_shared("default"));
    m.open_menu(str_shared("options_menu"));
    // Closes the deepest menu alone. The game must stay paused afterwards because "default" still
    // holds its own reason; one shared on/off pause would be lost here.
    options->deactivate(false);
    EXPECT_EQ(m.current_menu(), main);
    EXPECT_EQ(main->child, nullptr);
    EXPECT_TRUE(main->active);
    EXPECT_TRUE(g_engine.is_paused());
}

struct open_case {
    const char* name;
    bool with_level;
    bool opens;
};

// Each row starts with no menu open. "default" needs the level, "choose_game_menu_new" carries the
// flag that lets it open without one, and "Default" fails because the case differs.
TEST_F(menu_chain, whatOpensWithAndWithoutALevel) {
    const open_case cases[] = {
        {"default", true, true},  {"default", false, false}, {"choose_game_menu_new", false, true},
        {"nowhere", true, false}, {"Default", true, false}, // names are exact
        {"", true, false},
    };
    for (const open_case& c : cases) {
        g_engine.level = c.with_level ? &level : nullptr;
        // A fresh recorder for each row, so that the lines of a menu opened or closed by the row
        // before cannot reach this row's check for silence.
        test_support::log_recorder log;
        m.open_menu(str_shared(c.name));
        EXPECT_EQ(m.any_menu_open(), c.opens) << c.name << " level " << c.with_level;
        // A menu that is missing or may not open says nothing.
        if (!c.opens) {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
        m.hide_all();
    }
}

TEST_F(menu_chain, theCurrentMenuIsNotOpenedTwiceAndANoPauseMenuLeavesTheGameRunning) {
    test_support::log_recorder log;
    m.open_menu(str_shared("default"));
    m.open_menu(str_shared("default"));
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Activate menu [default]"), 1);
    // Opened over itself, the menu would be its own parent, and a walk along the chain would not
    // end.
    EXPECT_EQ(main->parent, nullptr);
    // Releases the pause held by "default", so that the check below depends on "hud_hint" alone.
    m.hide_all();
    m.open_menu(str_shared("hud_hint"));
    EXPECT_TRUE(quiet->active);
    EXPECT_FALSE(g_engine.is_paused());
    EXPECT_FALSE(log.contains("ui_menu [hud_hint]"));
}

TEST_F(menu_chain, reloadingWithMenusOpenClosesThemFirst) {
    test_support::log_recorder log;
    m.open_menu(str_shared("default"));
    m.open_menu(str_shared("options_menu"));
    // The open menus must be closed before the list is replaced, or their pause reasons would stay
    // pushed with no menu left to pop them. The fixture's menu pointers are not used after this
    // call.
    m.load();
    EXPECT_EQ(m.current_menu(), nullptr);
    EXPECT_FALSE(g_engine.is_paused());
    EXPECT_TRUE(log.contains("~~~> POP PAUSE - REASON [ui_menu [options_menu]]"));
    // Without the menu files nothing is left to open.
    EXPECT_TRUE(log.contains("! [ui] content\\scripts\\menus.bin missing"));
    EXPECT_EQ(m.menu_count(), 0u);
    m.open_menu(str_shared("options_menu"));
    EXPECT_EQ(m.current_menu(), nullptr);
}

// ---- through the console -------------------------------------------------------------------------

struct menu_commands : ::testing::Test {
    test_level level;
    void SetUp() override {
        // Connects the shared manager to the interface that modules_ui() returns. These tests go
        // through that interface and the console, so they use the shared manager instead of one of
        // their own.
        ui_module_register();
        g_engine.level = &level;
        g_engine.set_paused(false);
        make_menu(*ui_manager::instance(), "default");
        make_menu(*ui_manager::instance(), "new_game_menu");
        make_menu(*ui_manager::instance(), "not_implemented_yet");
    }
    void TearDown() override {
        // The open menus are closed while manager and level still exist. The manager is then
        // destroyed and the interface taken out, so the next test starts from neither.
        ui_manager::instance()->hide_all();
        ui_manager::destroy();
        modules_install_ui(nullptr);
        g_engine.level = nullptr;
        g_engine.set_paused(false);
    }
    static std::string current() {
        const ui_menu* m = ui_manager::instance()->current_menu();
        return m ? m->menu_name.c_str() : "<none>";
    }
};

TEST_F(menu_commands, theShellIsToldTheNameOfTheMenuOnTop) {
    // With no menu open the answer is a null pointer, not an empty name.
    EXPECT_EQ(modules_ui().current_menu_name(), nullptr);
    console::instance()->execute_line("mainmenu");
    console::instance()->execute_line("mainmenu new_game_menu");
    ASSERT_NE(modules_ui().current_menu_name(), nullptr);
    EXPECT_STREQ(modules_ui().current_menu_name(), "new_game_menu");
    console::instance()->execute_line("hidemenu");
    EXPECT_EQ(modules_ui().current_menu_name(), nullptr);
}

TEST_F(menu_commands, theShellLinesOpenAndCloseTheManagersMenus) {
    console* c = console::instance();
    EXPECT_FALSE(modules_ui().menu_shown());
    c->execute_line("mainmenu");
    EXPECT_EQ(current(), "default");
    EXPECT_TRUE(modules_ui().menu_shown());
    // The platform's notices ask for a named menu over the one open.
    c->execute_line("mainmenu New_Game_Menu");
    EXPECT_EQ(current(), "new_game_menu");
    EXPECT_EQ(ui_manager::instance()->current_menu()->parent->menu_name.c_str(), std::string("default"));
    c->execute_line("hidemenu");
    EXPECT_EQ(current(), "<none>");
    EXPECT_FALSE(modules_ui().menu_shown());
    EXPECT_FALSE(g_engine.is_paused());

    // A notification shows over the open menus and closes none of them.
    c->execute_line("mainmenu");
    c->execute_line("mainmenu new_game_menu");
    // Without an argument the notification takes the name "not_implemented_yet". A menu of that
    // name is registered too, yet it must not become the current one.
    c->execute_line("notification");
    EXPECT_EQ(current(), "new_game_menu");
    EXPECT_EQ(ui_manager::instance()->notification().c_str(), std::string("not_implemented_yet"));
    c->execute_line("notification storage_lost");
    EXPECT_EQ(current(), "new_game_menu");
    EXPECT_EQ(ui_manager::instance()->notification().c_str(), std::string("storage_lost"));
    ui_manager::instance()->reset_notification();
    EXPECT_EQ(ui_manager::instance()->notification().c_str(), std::string(""));
    c->execute_line("hidemenu");

    // What the session commands close.
    c->execute_line("mainmenu");
    c->execute_line("mainmenu new_game_menu");
    modules_ui().close_menus();
    EXPECT_EQ(current(), "<none>");
    EXPECT_FALSE(g_engine.is_paused());
}

// Counts the frames that drew the menu holding it.
class drawn_control final : public ui_control {
  public:
    void draw(float) override { ++draws; }
    int draws = 0;
};

TEST_F(menu_chain, theFrameDrawsTheMenusOnlyWhileNoOtherThreadIsChangingTheirChain) {
    auto* c = new drawn_control;
    main->controls.push_back(c);
    m.open_menu(str_shared("default"));
    m.render();
    EXPECT_EQ(c->draws, 1) << "nothing changes the chain: the frame draws it";
    {
        // The thread that changes the chain may draw it too.
        ui_chain_hold hold(&m);
        m.render();
    }
    EXPECT_EQ(c->draws, 2);
    // Another thread in the middle of a change that outlasts the frame's wait: the frame leaves
    // the menus out instead of walking the chain.
    std::promise<void> held, done;
    std::thread other([&] {
        ui_chain_hold hold(&m);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    // This call has to give up waiting by itself: the hold is released further down on this same
    // thread, so a wait without a limit would never end.
    m.render();
    EXPECT_EQ(c->draws, 2) << "drawn while another thread changed the chain";
    // Must be reached on every path before the join. The check above is an EXPECT for that reason:
    // leaving the test early would destroy a running thread object, which terminates the program.
    done.set_value();
    other.join();
    m.render();
    EXPECT_EQ(c->draws, 3) << "the change is over: the next frame draws again";
}

} // namespace
