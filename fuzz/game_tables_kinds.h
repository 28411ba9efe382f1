// The record kinds of the game's and the level's data tables, in one order that the fuzz target
// and its seed writer share: the input's first byte picks the kind.
#pragma once

#include <cstdint>

#include "game/level/level_tables.h"
#include "game/session/tables/game_table_loader.h"
#include "game/session/tables/game_table_records.h"

namespace game_tables_fuzz {

constexpr uint32_t kind_count = 22;

// Calls f with an empty table of kind k (k below kind_count).
template <class F> void with_kind(uint32_t k, F&& f) {
    switch (k) {
    case 0: {
        u_vector<desc_header> t;
        f(t);
    } break;
    case 1: {
        u_vector<sound_type> t;
        f(t);
    } break;
    case 2: {
        u_vector<ehit_type> t;
        f(t);
    } break;
    case 3: {
        u_vector<inner_shape_type> t;
        f(t);
    } break;
    case 4: {
        u_vector<shape_type> t;
        f(t);
    } break;
    case 5: {
        u_vector<hud_particles_type> t;
        f(t);
    } break;
    case 6: {
        u_vector<achievement_type_record> t;
        f(t);
    } break;
    case 7: {
        u_vector<behaviour_type> t;
        f(t);
    } break;
    case 8: {
        u_vector<damage_handle_presets> t;
        f(t);
    } break;
    case 9: {
        u_vector<net_props> t;
        f(t);
    } break;
    case 10: {
        u_vector<player_props> t;
        f(t);
    } break;
    case 11: {
        u_vector<achievements_icon> t;
        f(t);
    } break;
    case 12: {
        u_vector<class_icon> t;
        f(t);
    } break;
    case 13: {
        u_vector<weapon_icon> t;
        f(t);
    } break;
    case 14: {
        u_vector<weapon_attaches> t;
        f(t);
    } break;
    case 15: {
        u_vector<trade_preset> t;
        f(t);
    } break;
    case 16: {
        u_vector<map_info> t;
        f(t);
    } break;
    case 17: {
        u_vector<diary_level> t;
        f(t);
    } break;
    case 18: {
        u_vector<suit_type> t;
        f(t);
    } break;
    case 19: {
        u_vector<mp_class_type> t;
        f(t);
    } break;
    case 20: {
        u_vector<spawn_record> t;
        f(t);
    } break;
    default: {
        u_vector<ui_weapon_record> t;
        f(t);
    } break;
    }
}

} // namespace game_tables_fuzz
