// The save folder's listing as the game object takes it: what can be continued, which levels can
// be chosen, and the save-info blocks told once it is taken.
#include "core/console/console.h"
#include "core/vfs/vfs.h"
#include "engine/session/modules.h"
#include "engine/session/save_entry.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/save/save_files.h"
#include "testing/content_root_scope.h"
#include "vs/blocks/save_info_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These checks feed a hand-built save listing to a game object and look at what it concludes. Each
// case runs on a new game object, while one level and one listener serve the whole table. A
// listing goes in through on_save_listing; the resulting state is read back from the game's and
// the level's fields, and the listener's record shows which single message the level's save-info
// blocks got. The game, the level and the UI module are reached through globals, so they must be
// in place before the call and put back afterwards.
struct told : save_info_listener {
    std::vector<std::string> got;
    void on_continue() override { got.push_back("continue"); }
    void on_new_game() override { got.push_back("new game"); }
    void on_chapters() override { got.push_back("chapters"); }
    void on_from_dashboard() override { got.push_back("from dashboard"); }
};

struct plain_level : igame_level {};

// The entry is readable when its result is 1 and unreadable when it is 0. The default kind 0
// serves for auto saves and player files; a configuration needs save_kind_config passed in.
save_entry entry(const std::string& file, bool valid, uint32_t kind = 0) {
    save_entry e;
    e.file_name = str_shared(file.c_str());
    e.result = valid ? 1 : 0;
    e.kind = kind;
    return e;
}

struct menu_closes : ui_module {
    void hide_menus() override { ++closes; }
    int closes = 0;
};

TEST(save_listing, theListingSetsWhatToContinueAndTheLevelsThenTellsTheBlocks) {
    const test_support::content_root_scope demo;
    ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
    const std::string auto_save = std::string(campaign_save_name("auto_save").c_str());
    const struct {
        const char* what;
        std::vector<save_entry> listing;
        bool continues;
        std::vector<std::string> levels;
        uint8_t flags, invalid;
        const char* told_after;
        // Whether a fresh configuration is written: only when none is listed.
        bool config_written = true;
    } cases[] = {
        {"nothing", {}, false, {}, 0, 0, "new game"},
        {"a readable configuration",
         {entry(console::instance()->config_name, true, save_kind_config)},
         false,
         {},
         0,
         0,
         "new game",
         false},
        {"auto save and a player file",
         {entry(auto_save, true), entry("demo_yard.player", true), entry("demo_shed.player", false)},
         true,
         {"demo\\yard"},
         0,
         1,
         "continue"},
        {"player files only",
         {entry("demo_shed.player", true), entry("elsewhere.player", true)},
         false,
         {"demo\\shed"},
         0,
         0,
         "chapters"},
        {"unreadable auto save and configuration",
         {entry(auto_save, false), entry(console::instance()->config_name, false, save_kind_config)},
         false,
         {},
         3,
         0,
         "new game",
         false},
    };
    menu_closes ui;
    modules_install_ui(&ui);
    // The test replaces process-wide pointers with locals, so the earlier values are kept here and
    // restored before those locals go out of scope.
    igame_session* saved_session = g_engine.game;
    plain_level level;
    igame_level* saved = g_level;
    game_level_set(&level);
    told block;
    level.add_save_info_listener(&block);
    for (const auto& c : cases) {
        cgame game;
        // A configuration written afresh queues its write here.
        g_engine.game = &game;
        // The request and the configuration state are set to something other than what is expected
        // afterwards, so the checks below prove that taking the listing changes them, not that
        // they began that way.
        game.from_dashboard = false;
        game.save_request = save_flow_safe_zone;
        level.config_state = 1;
        ui.closes = 0;
        u_vector<save_entry> listing;
        for (const save_entry& e : c.listing)
            listing.push_back(e);
        block.got.clear();
        game.on_save_listing(listing);
        EXPECT_EQ(game.save_request.load(), save_flow_idle) << c.what << ": the waiting checkpoint goes";
        EXPECT_EQ(game.deferred_count(), c.config_written ? 1u : 0u) << c.what;
        EXPECT_EQ(level.config_state, 0u) << c.what;
        EXPECT_EQ(ui.closes, 1) << c.what;
        // The global goes back while the local game is still alive, since that game is destroyed
        // at the end of this pass.
        g_engine.game = saved_session;
        EXPECT_EQ(!game.continue_name.empty(), c.continues) << c.what;
        std::vector<std::string> levels;
        for (const str_shared& l : game.available_levels)
            levels.emplace_back(l.c_str());
        EXPECT_EQ(levels, c.levels) << c.what;
        // Only the two low bits are compared; an unreadable auto save and an unreadable
        // configuration together give 3. An unreadable player file leaves them at 0 and is counted
        // in invalid_player_files instead, as demo_shed.player is in the third case.
        EXPECT_EQ(game.save_folder_flags & 3, c.flags) << c.what;
        EXPECT_EQ(game.invalid_player_files, c.invalid) << c.what;
        EXPECT_EQ(block.got, std::vector<std::string>{c.told_after}) << c.what;
    }
    level.remove_save_info_listener(&block);
    game_level_set(saved);
    modules_install_ui(nullptr);
}

} // namespace
