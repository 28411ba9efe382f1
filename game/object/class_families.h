// The class families' registration functions, each defined beside its family. The game library's
// start-up calls them once, on the main thread, before any object is created, in the order they
// stand here (register_class_families, game_libinit.h); the order fixes the class tree's numbering.
// The 139 registered class ids: class_ids.h.
#pragma once

void register_level_classes();   // the level object
void register_session_classes(); // the game object, the HUD manager, camera-track players
void register_entity_classes();  // the entity bases and the effect entity
void register_world_classes();   // particles, zones, props, vehicles, scripted objects
void register_item_classes();    // ammunition, arrows and the carried items
void register_weapon_classes();
void register_device_classes();  // explosives, mines, lamps and the worn devices
void register_npc_classes();     // the humans
void register_monster_classes(); // the creatures and growths
void register_player_classes();  // the player and the player's timers
