// The game's data tables: enumerations and parameter sets read once at the game object's start-up,
// each from its own typed data file ("content\scripts\" + name + ".bin", an array of "rec_%04d"
// sections), then never written again. A table is sorted by id (the map list by name); most give
// a value-name list whose names point into the table's strings, valid as long as the table.
//
// A missing file gives an empty table (and a list of the terminator only) and one line naming it;
// a table keeps at most 65535 records, further ones are logged and dropped.
//
// Threads: filled on the main thread during start-up; read by any thread afterwards, unlocked.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "game/session/tables/game_table_records.h"

class archive_stream;

// An entry of the weapon-class and creature-class lists: the compact index a class was given and
// its class id.
struct class_index_entry {
    uint32_t index = 0;
    uint32_t class_id = 0;
};

// Reads one table's array from an archive: reserves the stored count, reads each element with the
// kind's io_record, stops at 65535 records (logged). Then sorts by id. False when the archive
// failed; what was read stays.
template <class T> bool read_table_array(archive_stream& ar, const char* array_key, u_vector<T>& table);
// Writes the table as read_table_array reads it.
template <class T> bool write_table_array(archive_stream& ar, const char* array_key, u_vector<T>& table);

// Sorts by the records' u32 id, ascending; not stable.
template <class T> void sort_table_by_id(u_vector<T>& table);
// Makes the list of (name, id) in table order, sorted by name bytes when asked, ended by the
// terminator.
template <class T> bool build_value_names(const u_vector<T>& table, value_name_list& list, bool by_name);

// The whole table step: empties the table, opens "content\scripts\" + (file or table name) + ".bin"
// through the typed data store, reads the array named by the array key (the table name when none),
// sorts, and builds the list when one is given. False (logged) when the file is missing.
template <class T>
bool load_game_table(u_vector<T>& table, value_name_list* list, const char* table_name, bool sort_by_name,
                     const char* file_name = nullptr, const char* array_key = nullptr);

// Steps 1 to 5 only: the table as the file holds it, unsorted.
template <class T> bool load_table_file(u_vector<T>& table, const char* file, const char* array_key);
// The map list's order: by name, unsigned bytes.
void sort_map_list(u_vector<map_info>& maps);

// The start-up order of the files, as load_all reads them.
constexpr uint32_t game_table_count = 23;
extern const char* const game_table_files[game_table_count];

class game_tables {
  public:
    game_tables() = default;
    game_tables(const game_tables&) = delete;
    game_tables& operator=(const game_tables&) = delete;

    // Every table in the start-up order; the class lists are built from the object factory between
    // the trade presets and the achievement types.
    void load_all();
    // What the game's shutdown releases early: the sound and hit types with their lists.
    void release_sound_and_hit_types();

    // ---- value-name lists
    const value_name* sound_type_names() const { return list_or_null(sound_type_names_); }
    const value_name* hit_type_names() const { return list_or_null(hit_type_names_); }
    const value_name* hit_type_names_any() const { return list_or_null(hit_type_names_any_); }
    const value_name* interest_type_names() const { return list_or_null(interest_type_names_); }
    const value_name* shape_type_names() const { return list_or_null(shape_type_names_); }
    const value_name* behaviour_type_names() const { return list_or_null(behaviour_type_names_); }
    const value_name* net_prop_names() const { return list_or_null(net_prop_names_); }
    const value_name* damage_preset_names() const { return list_or_null(damage_preset_names_); }
    const value_name* hud_particles_names() const { return list_or_null(hud_particles_names_); }
    const value_name* hud_particles_names_all() const { return list_or_null(hud_particles_names_all_); }
    const value_name* achievement_type_names() const { return list_or_null(achievement_type_names_); }
    const value_name* location_type_names() const { return list_or_null(location_type_names_); }
    const value_name* action_type_names() const { return list_or_null(action_type_names_); }
    const value_name* achievement_icon_names() const { return list_or_null(achievement_icon_names_); }
    const value_name* class_icon_names() const { return list_or_null(class_icon_names_); }
    const value_name* weapon_icon_names() const { return list_or_null(weapon_icon_names_); }
    const value_name* zone_type_names() const { return list_or_null(zone_type_names_); }
    const value_name* ammo_type_names() const { return list_or_null(ammo_type_names_); }
    // Nothing fills this list.
    const value_name* spare_names() const { return nullptr; }
    uint32_t value_name_count(const value_name* list) const;

    // ---- lookups by index (positions after the sort by id) and by id; absent: null or the
    // shared empty string
    const sound_type* sound_type_at(uint32_t index) const { return at(sound_types, index); }
    const str_shared& hit_type_name(uint32_t id) const;
    const ehit_type* hit_type_at(uint32_t index) const { return at(hit_types, index); }
    uint32_t inner_shape_count() const { return inner_shape_types.size(); }
    const inner_shape_type* inner_shape_at(uint32_t index) const { return at(inner_shape_types, index); }
    const shape_type* shape_type_at(uint32_t index) const { return at(shape_types, index); }
    const behaviour_type* behaviour_at(uint32_t index) const { return at(behaviour_types, index); }
    const damage_handle_presets* damage_preset_at(uint32_t index) const { return at(damage_presets, index); }
    const net_props* net_prop_at(uint32_t index) const { return at(net_prop_table, index); }
    const player_props* player_props_by_name(const char* name) const;
    // The record fields the game hands out by index or id; an index past the table answers the
    // absent result (0, the shared empty string, false, null).
    float sound_type_range(uint32_t index) const {
        return sound_type_at(index) ? sound_type_at(index)->range : 0.0f;
    }
    uint8_t sound_type_kind(uint32_t index) const {
        return sound_type_at(index) ? sound_type_at(index)->type : 0;
    }
    uint32_t sound_type_feel2real(uint32_t index) const {
        return sound_type_at(index) ? sound_type_at(index)->feel2real : 0;
    }
    const str_shared& sound_type_name(uint32_t index) const;
    bool hit_type_blood(uint32_t id) const;
    float inner_shape_radius(uint32_t index) const {
        return inner_shape_at(index) ? inner_shape_at(index)->radius : 0.0f;
    }
    const str_shared& inner_shape_name(uint32_t index) const;
    uint32_t shape_inner_type(uint32_t index) const {
        return shape_type_at(index) ? shape_type_at(index)->inner_type : 0;
    }
    // The cover rules after the header.
    const float* behaviour(uint32_t index) const {
        return behaviour_at(index) ? behaviour_at(index)->values : nullptr;
    }
    // The class-id entry at an index of the weapon-class list; a shared (0, 0) entry for none.
    const class_index_entry& weapon_class_of(uint32_t index);
    // The number of network properties minus one (0xFFFFFFFF for none).
    uint32_t last_net_prop_index() const { return uint32_t(net_prop_table.size()) - 1u; }
    // The trophy id of the achievement type at an index; 0 for an index past the table.
    uint32_t achievement_trophy_id(uint32_t index) const;

    // HUD particles: the first record of an id; the low byte of the id of the first record whose
    // effect is the same shared string (compared by handle), 255 for none.
    const hud_particles_type* find_hud_particles_type(uint32_t id) const;
    uint8_t hud_particles_id_by_effect(const str_shared& effect) const;

    // ---- catalogue (first record of the id, table order)
    ui_sprite* achievement_icon(uint32_t id) const;
    ui_sprite* class_icon(uint32_t id) const;
    const str_shared& class_screen_name(uint32_t id) const;
    // The weapon icon record index of an id, or -1.
    int32_t weapon_icon_index(uint32_t weapon_id) const;
    const struct weapon_icon* weapon_icon_record(uint32_t weapon_id) const;
    ui_sprite* weapon_icon(uint32_t weapon_id, bool black_and_white) const;
    uint32_t weapon_icon_id(uint32_t weapon_id) const;
    // 0 for a weapon without an icon record.
    uint32_t weapon_attach_prop(uint32_t weapon_id) const;
    const str_shared& weapon_description(uint32_t weapon_id) const;
    const str_shared& weapon_long_description(uint32_t weapon_id) const;
    bool weapon_attach_mask(uint32_t weapon_id, uint32_t attach_id, uint32_t* mask) const;
    // Appends (weapon_group, weapon_id) of every preset whose value n + 1 is non-zero; a preset
    // number past the 32 appends nothing.
    bool trade_preset_weapons(u_vector<uint8_t>& pairs, uint32_t n) const;
    // The price of a weapon: the base (mp_cost in a network game, else cost) times the factor,
    // rounded up; 0 without an icon record.
    uint32_t weapon_price_of(uint32_t weapon_id, float factor, bool network) const;

    // ---- class lists
    // Built once from the object factory (a later call returns at once).
    void build_class_lists();
    const u_vector<class_index_entry>& weapon_classes() const { return weapon_classes_; }
    const u_vector<class_index_entry>& creature_classes() const { return creature_classes_; }
    // Class ids other than 0 and -1, not reserved, in the weapon (creature) set: copied and true.
    static bool check_weapon_class(uint32_t class_id, uint32_t* out);
    static bool check_creature_class(uint32_t class_id, uint32_t* out);
    // The list index of a class id (-1 for none) and the class id at an index (0 for none).
    int32_t weapon_class_index(uint32_t class_id);
    uint32_t weapon_class_at(uint32_t index);

    // ---- level lists
    const u_vector<map_info>& map_list() const { return maps; }
    // The diary of the campaign: the second's when the campaign is exactly "tessik", else the
    // first's.
    const u_vector<diary_level>& diary_levels(const char* campaign) const;

    // The tables themselves, in start-up order.
    u_vector<sound_type> sound_types;
    u_vector<ehit_type> hit_types;
    u_vector<desc_header> interest_types;
    u_vector<inner_shape_type> inner_shape_types;
    u_vector<shape_type> shape_types;
    u_vector<behaviour_type> behaviour_types;
    u_vector<net_props> net_prop_table;
    u_vector<player_props> player_prop_table;
    u_vector<damage_handle_presets> damage_presets;
    u_vector<desc_header> ammo_types;
    u_vector<desc_header> zone_types;
    u_vector<hud_particles_type> hud_particles;
    u_vector<achievements_icon> achievement_icons;
    u_vector<struct class_icon> class_icons;
    u_vector<struct weapon_icon> weapon_icons;
    u_vector<weapon_attaches> weapon_attach_table;
    u_vector<map_info> maps;
    u_vector<trade_preset> trade_presets;
    u_vector<achievement_type_record> achievement_type_table;
    u_vector<desc_header> location_types;
    u_vector<desc_header> action_types;
    u_vector<diary_level> diary_ulmar;
    u_vector<diary_level> diary_tessik;
    // The first campaign's last level ("campaign_final_levels": "ulmar"); empty when not set.
    str_shared ulmar_final_level;

  private:
    template <class T> static const T* at(const u_vector<T>& t, uint32_t i) {
        return i < t.size() ? &t[i] : nullptr;
    }
    static const value_name* list_or_null(const value_name_list& l) {
        return l.empty() ? nullptr : l.begin();
    }

    value_name_list sound_type_names_, hit_type_names_, hit_type_names_any_, interest_type_names_,
        shape_type_names_, behaviour_type_names_, net_prop_names_, damage_preset_names_, hud_particles_names_,
        hud_particles_names_all_, achievement_type_names_, location_type_names_, action_type_names_,
        achievement_icon_names_, class_icon_names_, weapon_icon_names_, zone_type_names_, ammo_type_names_;
    u_vector<class_index_entry> weapon_classes_, creature_classes_;
};

// The name of a key code and of an input action; "" when no entry has the code.
const char* key_name(uint32_t key);
const char* action_name(uint32_t action);
