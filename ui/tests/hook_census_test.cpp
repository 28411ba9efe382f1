// The hook census: the modules started as the executable starts them (the game's and the UI's
// registrations, then the module phase's installs), and every interface a lower layer declares for
// a higher one checked for an installed implementation. A seam left empty fails the census unless
// its owner is not built yet; an allowed one that is installed fails it too, so the list of owners
// not built stays short and true.
#include "core/console/console.h"
#include "core/refs/object_links.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject.h"
#include "game/game_module.h"
#include "game/game_ui.h"
#include "game/session/entities/entity_manager.h"
#include "ui/manager/menu_net_props.h"
#include "ui/ui_module.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_services.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The seams whose owners are not built yet, each with what will install it.
const std::map<std::string, std::string> owners_not_built = {
    {"uobject_services", "the AI map, the network session's object actions and the camera view"},
    {"console_render", "the renderer's fonts"},
    {"device_start_services", "the shader manager, the main effects and the video player"},
    {"ui_module.run_modal_menu", "the UI manager's modal menu loop"},
    {"entity_manager.net_replicate_destroy", "the network session's replication"},
    {"entity_manager.physics_link", "the physics world's entity links"},
    {"menu_net_props.source", "the network session's player properties"},
    {"menu_net_props.commit_sink", "the network session's player properties"},
};

struct seam {
    std::string name;
    bool installed;
};

// A table entry counts as installed when it differs from what the table holds before anyone
// installs anything (null, or the table's do-nothing default).
template <class T> bool differs(T now, T before) {
    return now != before;
}

std::vector<seam> census() {
    std::vector<seam> out;
    auto add = [&](const char* name, bool installed) { out.push_back({name, installed}); };

    add("uobject_services", uobject_get_services() != nullptr);
    add("object_links.entity", object_links_entity_services() != nullptr);
    add("object_links.cover", object_links_cover_services() != nullptr);
    add("console_services", console::instance()->services() != nullptr);
    add("console_render", console::instance()->render() != nullptr);
    add("render_services", render_get_services() != nullptr);
    add("device_start_services", render_device().start_services() != nullptr);
    add("game_ui", game_ui_installed() != nullptr);

    const game_module g = g_game_module, g0{};
    add("game_module.libinit", differs(g.libinit, g0.libinit));
    add("game_module.create_object", differs(g.create_object, g0.create_object));
    add("game_module.destroy_object", differs(g.destroy_object, g0.destroy_object));
    add("game_module.create_session", differs(g.create_session, g0.create_session));
    add("game_module.create_entities", differs(g.create_entities, g0.create_entities));
    add("game_module.end_network_session", differs(g.end_network_session, g0.end_network_session));
    add("game_module.peer_slot", differs(g.peer_slot, g0.peer_slot));
    add("game_module.net_update", differs(g.net_update, g0.net_update));
    add("game_module.net_queue_poll", differs(g.net_queue_poll, g0.net_queue_poll));
    add("game_module.libraries_load", differs(g.libraries_load, g0.libraries_load));
    add("game_module.destroy_entities", differs(g.destroy_entities, g0.destroy_entities));
    add("game_module.destroy_session", differs(g.destroy_session, g0.destroy_session));
    add("game_module.libraries_clear", differs(g.libraries_clear, g0.libraries_clear));
    add("game_module.ai_debug_set", differs(g.ai_debug_set, g0.ai_debug_set));

    const ui_module u = g_ui_module, u0{};
    add("ui_module.table_load", differs(u.table_load, u0.table_load));
    add("ui_module.table_build", differs(u.table_build, u0.table_build));
    add("ui_module.table_destroy", differs(u.table_destroy, u0.table_destroy));
    add("ui_module.table_install", differs(u.table_install, u0.table_install));
    add("ui_module.subtitles_create", differs(u.subtitles_create, u0.subtitles_create));
    add("ui_module.subtitles_reset", differs(u.subtitles_reset, u0.subtitles_reset));
    add("ui_module.subtitles_destroy", differs(u.subtitles_destroy, u0.subtitles_destroy));
    add("ui_module.update", differs(u.update, u0.update));
    add("ui_module.shutdown", differs(u.shutdown, u0.shutdown));
    add("ui_module.destroy", differs(u.destroy, u0.destroy));
    add("ui_module.menus_load", differs(u.menus_load, u0.menus_load));
    add("ui_module.run_modal_menu", differs(u.run_modal_menu, u0.run_modal_menu));
    add("ui_module.menu_shown", differs(u.menu_shown, u0.menu_shown));
    add("ui_module.current_menu_name", differs(u.current_menu_name, u0.current_menu_name));
    add("ui_module.open_menu", differs(u.open_menu, u0.open_menu));
    add("ui_module.hide_menus", differs(u.hide_menus, u0.hide_menus));
    add("ui_module.close_menus", differs(u.close_menus, u0.close_menus));
    add("ui_module.message_box", differs(u.message_box, u0.message_box));
    add("ui_module.message_box_open", differs(u.message_box_open, u0.message_box_open));

    const world_entity_ops& w = g_world_entity_ops;
    add("world_entity_ops.state", w.state != nullptr);
    add("world_entity_ops.world_update", w.world_update != nullptr);
    add("world_entity_ops.starts_batch", w.starts_batch != nullptr);
    add("world_entity_ops.update_batch", w.update_batch != nullptr);
    add("world_entity_ops.parent", w.parent != nullptr);
    add("world_entity_ops.position", w.position != nullptr);
    add("world_entity_ops.object_flags", w.object_flags != nullptr);
    add("world_entity_ops.visible_frame", w.visible_frame != nullptr);
    add("world_entity_ops.visual", w.visual != nullptr);
    add("world_entity_ops.model_box", w.model_box != nullptr);

    add("cengine.map_load", g_engine.map_load != nullptr);
    add("cengine.save_load", g_engine.save_load != nullptr);
    add("cengine.run_delayed_calls", g_engine.run_delayed_calls != nullptr);
    add("cengine.console_tick", g_engine.console_tick != nullptr);
    add("cengine.object_create_cb", g_engine.object_create_cb != nullptr);
    add("cengine.object_destroy_cb", g_engine.object_destroy_cb != nullptr);

    add("menu_net_props.source",
        menu_net_props::source.count != nullptr && menu_net_props::source.value != nullptr);
    add("menu_net_props.commit_sink", menu_net_props::commit_sink != nullptr);

    // The session object's own seams, as "server" makes it.
    if (g.create_entities(nullptr) && g_entity_manager) {
        add("entity_manager.net_replicate_destroy", g_entity_manager->net_replicate_destroy != nullptr);
        add("entity_manager.physics_link", g_entity_manager->physics_link != nullptr);
    } else {
        add("entity_manager", false);
    }
    g.destroy_entities();
    g.end_network_session(0);
    return out;
}

TEST(hook_census, theModulesStartedAsTheExecutableStartsThemLeaveOnlyUnbuiltOwnersEmpty) {
    // As main and the module phase of the start-up run them.
    game_module_register();
    ui_module_register();
    modules_install();

    std::vector<std::string> empty, installed_yet_listed;
    for (const seam& s : census()) {
        const bool allowed = owners_not_built.count(s.name) != 0;
        if (!s.installed && !allowed) empty.push_back(s.name);
        if (s.installed && allowed) installed_yet_listed.push_back(s.name);
    }
    EXPECT_EQ(empty, std::vector<std::string>{}) << "hooks nothing installs";
    EXPECT_EQ(installed_yet_listed, std::vector<std::string>{})
        << "installed now: take them off the list of owners not built";

    g_game_module.libraries_clear();
    console::instance()->set_services(nullptr);
    render_set_services(nullptr);
    game_ui_install(nullptr);
    object_links_set_entity_services(nullptr);
    g_game_module = game_module{};
    g_ui_module = ui_module{};
}

} // namespace
