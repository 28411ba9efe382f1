// The save folder's listing as the game object takes it: what can be continued, which levels can
// be chosen, and the save-info blocks told once it is taken.
#include "core/console/console.h"
#include "core/vfs/vfs.h"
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

struct told : save_info_listener {
    std::vector<std::string> got;
    void on_continue() override { got.push_back("continue"); }
    void on_new_game() override { got.push_back("new game"); }
    void on_chapters() override { got.push_back("chapters"); }
    void on_from_dashboard() override { got.push_back("from dashboard"); }
};

struct plain_level : igame_level {};

save_entry entry(const std::string& file, bool valid) {
    save_entry e;
    e.file_name = str_shared(file.c_str());
    e.result = valid ? 1 : 0;
    return e;
}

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
    } cases[] = {
        {"nothing", {}, false, {}, 0, 0, "new game"},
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
         {entry(auto_save, false), entry(console::instance()->config_name, false)},
         false,
         {},
         3,
         0,
         "new game"},
    };
    plain_level level;
    igame_level* saved = g_level;
    game_level_set(&level);
    told block;
    level.add_save_info_listener(&block);
    for (const auto& c : cases) {
        cgame game;
        game.from_dashboard = false;
        u_vector<save_entry> listing;
        for (const save_entry& e : c.listing)
            listing.push_back(e);
        block.got.clear();
        game.on_save_listing(listing);
        EXPECT_EQ(!game.continue_name.empty(), c.continues) << c.what;
        std::vector<std::string> levels;
        for (const str_shared& l : game.available_levels)
            levels.emplace_back(l.c_str());
        EXPECT_EQ(levels, c.levels) << c.what;
        EXPECT_EQ(game.save_folder_flags & 3, c.flags) << c.what;
        EXPECT_EQ(game.invalid_player_files, c.invalid) << c.what;
        EXPECT_EQ(block.got, std::vector<std::string>{c.told_after}) << c.what;
    }
    level.remove_save_info_listener(&block);
    game_level_set(saved);
}

} // namespace
