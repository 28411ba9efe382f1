// The tables a level reads anew with every load from "content\scripts\": the suit types, the class
// types (single-player or network file), the four spawn lists of a network game and the weapon-UI
// records. They use the game tables' steps (sort by id, name lists) and live from the level's
// preload to its unload.
//
// These readers cover the keys the level's own lookups need; the class type's further rules and the
// spawn records' entity data are read only as far as the demo content stores them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "game/session/tables/game_table_records.h"

struct suit_type : desc_header {
    static constexpr uint32_t sound_kind_count = 14;
    str_shared third_model, survival_third_model, hud_model, hands_model;
    str_shared timer_locator;
    float luminocity = 0;
    // walk, survival walk, run, survival run, ... loud landing, survival loud landing
    uint32_t sound_kinds[sound_kind_count] = {};
};

struct class_rank_entry {
    uint32_t rank_id = 0, wpn_id = 0, bits_check = 0;
};

struct mp_class_type : suit_type {
    static constexpr uint32_t restriction_count = 10;
    static constexpr uint32_t immunity_count = 14;
    static constexpr uint32_t net_prop_count = 8;
    // One per ammunition type of the game's table, in its order.
    u_vector<int32_t> max_amounts;
    float base_speed = 0, base_jump = 0;
    int32_t restrictions[restriction_count] = {};
    bool vorlan_mode = false;
    float immunities[immunity_count] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t net_props[net_prop_count] = {};
    u_vector<class_rank_entry> ranks[4];
};

struct spawn_record : desc_header {
    uint32_t spawn_cnt = 0;
    u_vector32<uint8_t> spawn_smpl, spawn_cmlx;
};

struct ui_weapon_record : desc_header {
    static constexpr uint32_t max_classes = 8;
    uint32_t data_id = 0;
    uint8_t group = 0;
    uint32_t class_count = 0;
    uint32_t classes[max_classes] = {};
};

bool io_record(archive_stream& ar, suit_type& r);
bool io_record(archive_stream& ar, mp_class_type& r);
bool io_record(archive_stream& ar, spawn_record& r);
bool io_record(archive_stream& ar, ui_weapon_record& r);

class level_tables {
  public:
    // The spawn list files, in load order (category 0 to 3).
    static constexpr uint32_t spawn_list_count = 4;
    static const char* const spawn_files[spawn_list_count];

    // The suit types and their names ("suit_type").
    bool load_suits();
    // The class types of the game kind (network type 0: "mp_class_type_sgl", else "mp_class_type_mp")
    // with ("none", 255) first in their names.
    bool load_classes(uint32_t network_type);
    // The spawn lists (not in single play nor in a network game of type 3) and the weapon-UI records.
    void load_spawn_tables(uint32_t network_type);
    // What the unload frees: the suit and class types (the spawn and UI lists stay until the next
    // load).
    void release();

    const value_name* suit_type_names() const { return suit_names_.empty() ? nullptr : suit_names_.begin(); }
    const value_name* class_type_names() const {
        return class_names_.empty() ? nullptr : class_names_.begin();
    }
    // The data id of the first weapon-UI record of an id and group; -1 for none.
    int32_t ui_data_by_id(uint32_t id, uint8_t group) const;

    u_vector<suit_type> suit_type_table;
    u_vector<mp_class_type> class_type_table;
    u_vector<spawn_record> spawn_lists[spawn_list_count];
    u_vector<ui_weapon_record> ui_weapon_table;
    // Set while the spawn lists and the weapon-UI records load.
    uint32_t spawn_tables_loading = 0;

  private:
    value_name_list suit_names_, class_names_;
};
