#include "game/game_libinit.h"
#include "animation/data/material_lookup.h"
#include "game/level/game_mtl_library.h"

#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"
#include "core/vfs/vfs.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_commands.h"
#include "game/object/class_families.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/camera_view.h"
#include "game/session/color_anim.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/uobject_session_services.h"
#include "game/session/vs_value_link_resolver.h"
#include "vs/u_vs_core/vs_root_value.h"

void ugame_libinit() {
    log_printf("*** ugame_libinit");
    register_game_commands();
    register_binding_commands();
    register_class_families();
    // Crash reports carry the build id from here on.
    debug_set_build_version(build_version());
    camera_view_install();
    uobject_bind_world_updates();
    // Links loaded by id find their entities in whichever session runs.
    object_links_set_entity_services(&entity_manager_link_services());
    // Saved root movers get their script values back as script values.
    set_root_value_maker(&make_vs_root_value);
    // Script values saved with entity and cover links find them again by id.
    install_vs_value_links();
    // Object actions reach the network session, forces and effects the camera's view.
    uobject_set_services(&uobject_session_services());
    // Models name their bones' materials, melees and steps by the game's material library.
    anim_set_material_lookup(&game_mtl_library_lookup());
    // The entity manager is the session object: "server" makes it, "disconnect" ends it.
}

bool game_libraries_load() {
    return anims_library_load_file();
}

void game_libraries_clear() {
    g_camera_tracks.free();
    g_color_anims.free();
}

void register_class_families() {
    register_level_classes();
    register_session_classes();
    register_entity_classes();
    register_world_classes();
    register_item_classes();
    register_weapon_classes();
    register_device_classes();
    register_npc_classes();
    register_monster_classes();
    register_player_classes();
}

const char* build_version() {
    return "SVN VERSION NOT GENERATED";
}
