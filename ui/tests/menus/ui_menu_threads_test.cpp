// The menu chain between threads: the game update's upkeep walks the chain while the main thread's
// input opens and closes menus on it.
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

class chain_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "demo\\yard";
};

ui_menu* add(ui_manager& m, const char* name) {
    ui_menu* menu = new ui_menu;
    menu->menu_name = name;
    // No pause: the pause stack is the engine's, not the chain's.
    menu->menu_flags = menu_flag_no_pause;
    EXPECT_TRUE(m.add_menu(menu));
    return menu;
}

TEST(menu_chain_mt, theUpdateWalksTheChainWhileKeysOpenAndCloseMenus) {
    chain_level level;
    g_engine.level = &level;
    ui_manager m;
    ui_menu* top = add(m, "default");
    ui_menu* options = add(m, "options_menu");
    m.open_menu(str_shared("default"));

    std::atomic<bool> done{false};
    std::atomic<uint32_t> updates{0};
    std::thread game([&] {
        while (!done.load()) {
            m.update();
            updates.fetch_add(1);
        }
    });
    for (uint32_t i = 0; i < 300; ++i) {
        m.open_menu(str_shared("options_menu"));
        // Escape on the child closes it back to its parent, as the player's key does.
        options->on_key_down(0, menu_keys::escape, 0, 0);
    }
    // The update saw the chain change under it, not just before or after.
    while (updates.load() < 2) {
        std::this_thread::yield();
    }
    done.store(true);
    game.join();

    EXPECT_EQ(m.current_menu(), top);
    EXPECT_EQ(top->child, nullptr);
    EXPECT_FALSE(options->active);
    m.hide_all();
    EXPECT_FALSE(m.any_menu_open());
    g_engine.level = nullptr;
}

} // namespace
