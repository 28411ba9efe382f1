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
#include "core/refs/ref_counted.h"
#include "game/session/tables/game_table_records.h"
#include "urender/models/render_model.h"

class model_manager;

struct suit_type : desc_header {
    static constexpr uint32_t sound_kind_count = 14;
    // Looked up through the render front end as the names are read (none for an empty name).
    ref_ptr<render_model> third_ref, survival_third_ref, hud_ref, hands_ref;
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
    // The models of the sample entities built from the bytes when the record asks for it (its
    // "spawn_info" and "spawn_info_ex" sections), kept so that later spawns find them loaded.
    ref_ptr<render_model> simple_model, complex_model;
};

// A sample entity made from one entity record's bytes through the entity manager: its model goes
// into model (what it held is let go of) and the entity is destroyed at once. Nothing happens for
// empty bytes; false when no entity could be made.
bool preload_sample(const u_vector32<uint8_t>& bytes, ref_ptr<render_model>& model);
// The same for a whole list ("entities_params"): the first entity's model is kept and every entity
// of the list destroyed.
bool preload_samples(const u_vector32<uint8_t>& bytes, ref_ptr<render_model>& model);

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
    // Callers pass an index below the count.
    const suit_type& suit_record(uint32_t index) const { return suit_type_table[index]; }
    const mp_class_type& class_record(uint32_t index) const { return class_type_table[index]; }
    // Null when no class type has that name.
    const mp_class_type* class_record_by_name(const char* name) const;
    // Appends every class type's name, in table order.
    bool collect_class_names(u_vector<str_shared>& out) const;
    // The property-th "net_props" value of a class; 0xFFFFFFFF for a class or property out of range.
    uint32_t class_net_prop(uint32_t class_index, uint32_t property) const;
    // The rank lists: callers pass a class index below the count and a list below 4.
    // A rank past the end answers the list's last weapon (-1 for an empty list); otherwise the flag
    // is set and the weapon of that rank answers, -1 when the list has no such rank.
    int32_t class_rank_weapon(uint32_t class_index, uint32_t list, uint32_t rank, uint8_t& flag) const;
    uint32_t class_rank_count(uint32_t class_index, uint32_t list) const;
    // The position of the first record of that weapon, or -1.
    int32_t class_rank_index(uint32_t class_index, uint32_t list, uint32_t weapon) const;
    // The bits of the first record of that rank, or 0.
    uint32_t class_rank_bits(uint32_t class_index, uint32_t list, uint32_t rank) const;
    // The spawn record of an id in a category (0 primary, 1 secondary, 2 devices, 3 perks): its
    // entity bytes into the outs, its spawn count into the count when given. False when absent.
    bool find_entity_list_entry(uint32_t category, uint32_t id, const u_vector32<uint8_t>** simple,
                                const u_vector32<uint8_t>** complex, uint32_t* count) const;
    // The data id of the first weapon-UI record of an id and group; -1 for none.
    int32_t ui_data_by_id(uint32_t id, uint8_t group) const;
    // The id of the first weapon-UI record of a data id, its group into the out; -1 for none.
    int32_t ui_id_by_data(uint32_t data_id, uint8_t& group) const;
    int32_t ui_id_by_data_2(uint32_t data_id, uint8_t& group) const { return ui_id_by_data(data_id, group); }
    // Every suit's HUD model made ready for the visual and, with a second visual, its hands model for
    // that one; suits without such a model are passed over. The number of models handed over.
    uint32_t bind_suit_models(model_manager& models, render_model* visual, render_model* second) const;
    // Whether any record of that data id lists the class.
    bool ui_data_has_class(uint32_t data_id, uint32_t class_id) const;

    u_vector<suit_type> suit_type_table;
    u_vector<mp_class_type> class_type_table;
    u_vector<spawn_record> spawn_lists[spawn_list_count];
    u_vector<ui_weapon_record> ui_weapon_table;
    // Set while the spawn lists and the weapon-UI records load.
    uint32_t spawn_tables_loading = 0;

  private:
    value_name_list suit_names_, class_names_;
};
