// The hook census: the modules started as the executable starts them (the game's and the UI's
// registrations, then the module phase's installs), and every interface a lower layer declares for
// a higher one checked for an installed implementation. A seam left empty fails the census unless
// its owner is not built yet; an allowed one that is installed fails it too, so the list of owners
// not built stays short and true.
#include "game/session/net/net_session.h"
#include "animation/data/material_lookup.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console.h"
#include "core/refs/object_links.h"
#include "core/seams/seam.h"
#include "core/vfs/vfs.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_module.h"
#include "game/game_ui.h"
#include "game/session/entities/entity_manager.h"
#include "physics/shells/shell_factory.h"
#include "ui/manager/menu_net_props.h"
#include "ui/manager/ui_manager.h"
#include "ui/ui_module.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "physics/world/physics_world.h"
#include "engine/session/game_session.h"
#include "vs/blocks/action_motion_control.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/action_pieces.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/u_vs_core/vs_block.h"
#include "urender/settings/render_hooks.h"
#include "urender/settings/render_services.h"
#include "urender/textures/textures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The seams whose owners are not built yet, each with the module that will install it and what it
// installs.
const std::map<std::string, std::string> owners_not_built = {
    {"entity_manager.net_replication",
     "the game's network session (game/session/net): the entity manager's replication of entity "
     "state to clients"},
    {"render_ui_3d_parts",
     "the UI manager (ui/manager): the menus' 3D parts drawn after the scene (no menu has 3D parts "
     "yet)"},
    {"render_hud_3d_items",
     "the HUD (ui/hud): its own 3D items after the first-person pass (the news ticker draws in the "
     "level's visuals; the first-person items draw lit with the scene)"},
};

// Seams that stay empty in a running game by design, each with why: nothing above the lower layer
// is meant to fill them, only tests do. Kept apart from the list above so an empty seam with no
// owner to come is not mistaken for unfinished work.
const std::map<std::string, std::string> empty_by_design = {
    {"debug_msg", "development messages are discarded in a running game; tests install a receiver"},
};

// Seams whose owner is built and installs them at a start the census does not run, each with which:
// the census runs without a window or device, so these would read as missing though the game fills
// them.
const std::map<std::string, std::string> installed_by_a_later_start = {
    {"console_render", "the renderer installs the console overlay's font and background material as "
                       "its device starts, and the census makes no device"},
};

struct seam {
    std::string name;
    bool installed;
};

std::vector<seam> census() {
    std::vector<seam> out;
    // Every seam a linked module declares, by its registration, as the running game has them: the
    // session's start (the physics world among them) installs some.
    auto add_registered = [&out] {
        for (const seam_base* s = seam_base::first(); s; s = s->next())
            out.push_back({s->name(), s->installed()});
    };
    // Interfaces held by objects rather than declared as seams.
    auto add = [&](const char* name, bool installed) { out.push_back({name, installed}); };

    add("console_services", console::instance()->services() != nullptr);
    add("console_render", console::instance()->render() != nullptr);
    add("device_start_services", render_device().start_services() != nullptr);
    add("anim_manager.facefx", anim_manager() && anim_manager()->context().facefx != nullptr);

    add("cengine.object_create_cb", g_engine.object_create_cb != nullptr);
    add("cengine.object_destroy_cb", g_engine.object_destroy_cb != nullptr);

    // The session object's own seams, as "server" makes it.
    game_module& g = modules_game();
    if (g.create_entities(nullptr) && g_entity_manager) {
        add("entity_manager.net_replication", g_entity_manager->net_replication != nullptr);
        add("entity_manager.physics_world_links", g_entity_manager->physics_world_links != nullptr);
    } else {
        add("entity_manager", false);
    }
    g.destroy_entities();
    g.end_network_session(0);

    // The session's start-up gives the renderer the entities behind the spatial database and the
    // level's occlusion test; its shutdown takes them back.
    crender* saved_render = g_render;
    cnx_world_base* saved_world = g_physics_world;
    g_render = render_front_end();
    g_physics_world = nullptr;
    g.create_session();
    if (igame_session* game = g_engine.game) {
        game->cgame_init();
        add_registered();
        add("net_session.join", g_net_session.join_game() != nullptr);
        add("textures.environment", textures::instance().environment() != nullptr);
        const scene_setup& scene = render_front_end()->frame().scene;
        add("render_scene.object_source", scene.source != nullptr);
        add("render_scene.occlusion_test", scene.occlusion != nullptr);
        game->shutdown();
        if (scene.source || scene.occlusion) add("render_scene.released_at_shutdown", false);
        if (textures::instance().environment()) add("textures.environment_released_at_shutdown", false);
    } else {
        add("game_session", false);
        add_registered();
    }
    g.destroy_session();
    g_physics_world = saved_world;
    g_render = saved_render;
    return out;
}

TEST(hook_census, theModulesStartedAsTheExecutableStartsThemLeaveOnlyUnbuiltOwnersEmpty) {
    // As main, core start-up (the file system) and the module phase of the start-up run them.
    vfs::instance();
    game_module_register();
    ui_module_register();
    modules_install();
    online_start(); // as the engine phase of the start-up runs it, whether or not it succeeds

    std::vector<std::string> empty, installed_yet_listed;
    const std::vector<seam> seams = census();
    std::string still_null;
    for (const seam& s : seams)
        if (!s.installed)
            still_null +=
                "\n  " + s.name +
                (owners_not_built.count(s.name)  ? ": " + owners_not_built.at(s.name)
                 : empty_by_design.count(s.name) ? ": empty by design: " + empty_by_design.at(s.name)
                 : installed_by_a_later_start.count(s.name)
                     ? ": installed later: " + installed_by_a_later_start.at(s.name)
                     : ": nothing installs it");
    std::printf("%zu seams; still null at start-up:%s\n", seams.size(),
                still_null.empty() ? " none" : still_null.c_str());
    for (const seam& s : seams) {
        const bool allowed = owners_not_built.count(s.name) != 0 || empty_by_design.count(s.name) != 0 ||
                             installed_by_a_later_start.count(s.name) != 0;
        if (!s.installed && !allowed) empty.push_back(s.name);
        if (s.installed && allowed) installed_yet_listed.push_back(s.name);
    }
    EXPECT_EQ(empty, std::vector<std::string>{}) << "hooks nothing installs";
    EXPECT_EQ(installed_yet_listed, std::vector<std::string>{})
        << "installed now: take them off the list of owners not built";

    modules_game().libraries_clear();
    console::instance()->set_services(nullptr);
    render_set_services(nullptr);
    game_ui_install(nullptr);
    object_links_set_entity_services(nullptr);
    modules_install_game(nullptr);
    modules_install_ui(nullptr);
    online_stop();
}

} // namespace
