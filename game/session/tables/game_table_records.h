// The record kinds of the game's data tables and the one function per kind that states its keys:
// `io_record(ar, r)` reads the record from an element section, or writes it there, by the archive's
// direction, so the game's readers and the content writers cannot drift apart. Values stored in
// another form than the file's (an angle's cosine, degrees as radians, a clamped range) are
// converted on the reading side and turned back on the writing side.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;
class net_prop_store;

struct ui_sprite;

// Most records open with (id, name), stored as "name" then "id".
struct desc_header {
    uint32_t id = 0;
    str_shared name;
};

// (name, value) pairs editors and script blocks choose enumerated values from. A list ends with
// the terminator (null name, value 0); its names point into the table they came from.
struct value_name {
    const char* name = nullptr;
    uint32_t value = 0;
};
using value_name_list = u_vector<value_name>;

// A sprite made and read through the user interface the game is given; none without one. Owned:
// moves hand it over, destruction gives it back.
class table_sprite {
  public:
    table_sprite() = default;
    ~table_sprite() { reset(); }
    table_sprite(table_sprite&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    table_sprite& operator=(table_sprite&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = o.s_;
            o.s_ = nullptr;
        }
        return *this;
    }
    table_sprite(const table_sprite&) = delete;
    table_sprite& operator=(const table_sprite&) = delete;
    ui_sprite* get() const { return s_; }
    void reset();
    // The section of the sprite: read into a new sprite, or written from this one.
    bool io(archive_stream& ar, const char* section);

  private:
    ui_sprite* s_ = nullptr;
};

struct sound_type : desc_header {
    float range = 0.001f;
    uint32_t feel2real = 0;
    uint8_t type = 0;
};
struct ehit_type : desc_header {
    bool blood = false;
};
struct inner_shape_type : desc_header {
    float radius = 0;
};
struct shape_type : desc_header {
    uint32_t inner_type = 0;
};
struct hud_particles_type : desc_header {
    bool controlled = false;
    str_shared wipe_particles;
};
struct achievement_type_record : desc_header {
    uint32_t trophy_id = 0;
};

// Cover rules: 25 weights and distances, in file order; value 12 (from 0) is kept as the cosine of
// the angle the file stores.
struct behaviour_type : desc_header {
    static constexpr uint32_t value_count = 25;
    static constexpr uint32_t border_index = 12;
    float values[value_count] = {};
};

// Hit-reaction thresholds; the clamp angles are degrees in the file and radians here.
struct damage_handle_presets : desc_header {
    float crit_damage = 0, hit_damage = 0;
    uint32_t crit_cooldown = 0, hit_cooldown = 0, dead_hit_cooldown = 0;
    float clamp_angle_min = 0, clamp_angle_max = 0, clamp_angle_speed = 0, overpower = 0;
    uint32_t long_crit_cooldown = 0;
    bool play_crit_as_delta = false, hit_delta_while_crit = false, taran_allowed = false;
};

struct net_props : desc_header {
    int32_t min_value = 0, def_value = 0, max_value = 0;
    bool persistent = false, bitwise = false, tokenized = false;
    u_vector<str_shared> bit_names; // 32 when bitwise
    value_name_list tokens;         // ten (empty name, value) when tokenized
    u_vector<str_shared> extra;     // nothing fills it; lookups hand it out beside the bit names
};

// Named bit sets of the player; the file holds no id, every record has id 0xFFFFFFFF.
struct player_props : desc_header {
    u_vector<str_shared> bit_names; // always 32
    u_vector<str_shared> extra;
};

struct achievements_icon : desc_header {
    table_sprite icon;
};
struct class_icon : desc_header {
    table_sprite icon;
    str_shared screen_name;
};
struct weapon_icon : desc_header {
    table_sprite icon, bw_icon;
    uint32_t id2 = 0;
    str_shared description, long_description;
    uint32_t cost = 0, mp_cost = 0;
    uint8_t attach_group = 0;
    uint32_t attach_prop = 0;
};
struct weapon_attach_entry {
    uint32_t att_id = 0;
    uint32_t mask = 0;
};
// The file fills neither id nor name.
struct weapon_attaches : desc_header {
    uint32_t wpn_id = 0;
    u_vector<weapon_attach_entry> attaches;
};
struct trade_preset : desc_header {
    static constexpr uint32_t preset_count = 32;
    uint8_t weapon_group = 0, weapon_id = 0;
    uint16_t presets[preset_count] = {};
};

// A map of the map list. The loading screen's kind extends it; each element is read through its
// own load.
struct map_info {
    virtual ~map_info() = default;
    map_info() = default;
    map_info(map_info&&) = default;
    map_info& operator=(map_info&&) = default;
    virtual bool load(archive_stream& ar);
    uint8_t mp_mode = 0;
    str_shared map_name, name, caption;
    uint8_t max_players = 0, opt_players = 0;
    bool press_any_key = false;
};

// One level's diary pages.
// A note: the index of the player value that says it is collected, and its text key.
struct diary_entry {
    uint32_t id = 0;
    str_shared text;
};
struct diary_level : desc_header {
    // More entries than this are not read.
    static constexpr uint32_t max_entries = 65535;
    str_shared title, chapter_title, text;
    u_vector<diary_entry> entries;
    // The level's notes as the diary lists them, with the player's values (null: no slot). With a
    // placeholder every entry gives a line, the placeholder and id -1 for a note not collected;
    // without one the first n entries give their lines, n being the number collected.
    void collect_notes(const net_prop_store* slot, u_vector<str_shared>& texts, u_vector<int32_t>& ids,
                       uint32_t* collected, uint32_t* total, const str_shared* placeholder) const;
};

// The key functions, one per kind; false when the archive failed.
bool io_record(archive_stream& ar, desc_header& r);
bool io_record(archive_stream& ar, sound_type& r);
bool io_record(archive_stream& ar, ehit_type& r);
bool io_record(archive_stream& ar, inner_shape_type& r);
bool io_record(archive_stream& ar, shape_type& r);
bool io_record(archive_stream& ar, hud_particles_type& r);
bool io_record(archive_stream& ar, achievement_type_record& r);
bool io_record(archive_stream& ar, behaviour_type& r);
bool io_record(archive_stream& ar, damage_handle_presets& r);
bool io_record(archive_stream& ar, net_props& r);
bool io_record(archive_stream& ar, player_props& r);
bool io_record(archive_stream& ar, achievements_icon& r);
bool io_record(archive_stream& ar, class_icon& r);
bool io_record(archive_stream& ar, weapon_icon& r);
bool io_record(archive_stream& ar, weapon_attaches& r);
bool io_record(archive_stream& ar, trade_preset& r);
bool io_record(archive_stream& ar, map_info& r);
bool io_record(archive_stream& ar, diary_level& r);
