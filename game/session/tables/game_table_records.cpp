/*
 * Moves each kind of table record between memory and an archive, with one sequence of keys serving
 * both directions. Most kinds hand their opening keys to the desc_header overload and then add
 * their own. Results are gathered as `io(...) && ok`, with the call first, so a key that does not
 * match is remembered while the keys after it are still visited. Sprites are the exception: they
 * go through the installed user interface, and a class or weapon icon record stops at once when
 * one fails. Values kept in another form are converted around the io call, in a local copy, so
 * writing leaves the record as it was.
 */
#include "game/session/tables/game_table_records.h"

#include <cmath>
#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "game/game_ui.h"
#include "game/session/net/net_prop_store.h"

namespace {

// The two factors undo each other: 180 degrees times this one is about 3.14159, and that times the
// other is 180 again.
constexpr float degrees_to_radians = 0.017453292f;
constexpr float radians_to_degrees = 57.295776f;
constexpr float min_sound_range = 0.001f;

bool io_choose(archive_stream& ar, const char* name, str_shared& v) {
    return io(ar, name, io_tagged(archive_string_kind::choose, v));
}

// Fixed lists of names under numbered keys ("bit0".."bit31").
bool io_bit_names(archive_stream& ar, u_vector<str_shared>& names) {
    // Only a reader sizes the list. A writer stores the names it has, at most 32, and reports
    // false when their number is not exactly 32.
    if (!ar.is_writer() && !names.resize(32)) return false;
    bool ok = names.size() == 32;
    for (uint32_t i = 0; i < names.size() && i < 32; ++i) {
        char key[8];
        std::snprintf(key, sizeof(key), "bit%u", i);
        // The io call stands before `&& ok` on purpose: the other way round, the first mismatch
        // would skip all the later names.
        ok = io(ar, key, names[i]) && ok;
    }
    return ok;
}

// A float kept in another unit than the file's: `to_file` turns the record's value into the file's.
template <class To, class From>
bool io_converted(archive_stream& ar, const char* name, float& v, To to_file, From from_file) {
    // The writer converts into `stored` and leaves `v` alone; the reader sets `v` from `stored`
    // whether or not the key matched.
    float stored = ar.is_writer() ? to_file(v) : 0.0f;
    const bool ok = io(ar, name, stored);
    if (!ar.is_writer()) v = from_file(stored);
    return ok;
}

} // namespace

// The sprite goes back to the interface that made it. The pointer is cleared in either case, so a
// second reset, or the destructor after a reset, does nothing.
void table_sprite::reset() {
    if (!s_) return;
    if (game_ui* ui = game_ui_installed()) ui->destroy_sprite(s_);
    s_ = nullptr;
}

bool table_sprite::io(archive_stream& ar, const char* section) {
    game_ui* ui = game_ui_installed();
    archive_io_section s = io_section(ar, 0, section);
    if (!s) return false;
    if (ar.is_writer()) {
        // With no sprite to save, the section is still opened and stays empty, and that counts as
        // success.
        if (ui && s_) ui->save_sprite(s_, *s);
        return !ar.failed();
    }
    // Without a user interface the sprite's keys cannot be skipped either: the table ends here.
    if (!ui) {
        s->fail("no user interface to read a sprite");
        return false;
    }
    // The old sprite is released before a new one is made, so reading twice into one record does
    // not leak. If loading fails, the new sprite stays owned here and reset gives it back later.
    reset();
    s_ = ui->create_sprite();
    return s_ && ui->load_sprite(s_, *s);
}

bool io_record(archive_stream& ar, desc_header& r) {
    bool ok = io(ar, "name", r.name);
    return io(ar, "id", r.id) && ok;
}

bool io_record(archive_stream& ar, sound_type& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    ok = io(ar, "range", r.range) && ok;
    // A range must stay positive: the AI divides by it.
    if (!ar.is_writer() && !(r.range >= min_sound_range)) r.range = min_sound_range;
    ok = io(ar, "feel2real", r.feel2real) && ok;
    return io(ar, "type", r.type) && ok;
}

bool io_record(archive_stream& ar, ehit_type& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    return io(ar, "blood", r.blood) && ok;
}

bool io_record(archive_stream& ar, inner_shape_type& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    return io(ar, "radius", r.radius) && ok;
}

bool io_record(archive_stream& ar, shape_type& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    return io(ar, "inner_type", r.inner_type) && ok;
}

bool io_record(archive_stream& ar, hud_particles_type& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    ok = io(ar, "controlled", r.controlled) && ok;
    return io(ar, "wipe_particles", io_tagged(archive_string_kind::particles, r.wipe_particles)) && ok;
}

bool io_record(archive_stream& ar, achievement_type_record& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    return io(ar, "trophy_id", r.trophy_id) && ok;
}

bool io_record(archive_stream& ar, behaviour_type& r) {
    // The position of a key is the index of its value, so the order here must match what the users
    // of `values` expect. Index 12, the border index, falls on "cover_direction_border_nopenalty".
    static const char* const keys[behaviour_type::value_count] = {
        "enemy_is_in_cover",
        "enemy_is_in_cover_distance",
        "friendly_cover_is_too_close",
        "member_cover_distance",
        "cover_is_close_than_effective_dist",
        "cover_is_further_than_effective_dist",
        "cover_to_effective_dist_penalty",
        "direction_of_fire_is_closed",
        "direction_of_fire_is_closed_effective",
        "line_of_fire_is_invalid",
        "line_of_fire_is_invalid_effective",
        "cover_direction_penalty",
        "cover_direction_border_nopenalty",
        "cover_to_enemy_dist_penalty",
        "no_direct_path_penalty",
        "cover_is_close_than_move_dist",
        "cover_is_further_than_move_dist",
        "self_to_cover_move_penalty",
        "walk_through_enemy_dot",
        "walk_through_enemy_penalty",
        "min_effective_dist",
        "max_effective_dist",
        "min_cover_dist",
        "max_cover_dist",
        "max_schema",
    };
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    for (uint32_t i = 0; i < behaviour_type::value_count; ++i) {
        if (i != behaviour_type::border_index) {
            ok = io(ar, keys[i], r.values[i]) && ok;
            continue;
        }
        // The scoring compares against the cosine; the file keeps the angle.
        float angle = ar.is_writer() ? std::acos(r.values[i]) : 0.0f;
        ok = io(ar, keys[i], io_angle(angle)) && ok;
        if (!ar.is_writer()) r.values[i] = std::cos(angle);
    }
    return ok;
}

bool io_record(archive_stream& ar, damage_handle_presets& r) {
    const auto to_degrees = [](float v) { return v * radians_to_degrees; };
    const auto to_radians = [](float v) { return v * degrees_to_radians; };
    // This kind names itself before its id.
    bool ok = io(ar, "name", r.name);
    ok = io(ar, "id", r.id) && ok;
    ok = io(ar, "crit_damage", r.crit_damage) && ok;
    ok = io(ar, "hit_damage", r.hit_damage) && ok;
    ok = io(ar, "crit_cooldown", r.crit_cooldown) && ok;
    ok = io(ar, "hit_cooldown", r.hit_cooldown) && ok;
    ok = io(ar, "dead_hit_cooldown", r.dead_hit_cooldown) && ok;
    // The two clamp angles are scaled on the way: 90 in the file is held as about 1.5708, and
    // written as 90 again. The clamp speed after them is passed through unscaled.
    ok = io_converted(ar, "clamp_angle_min", r.clamp_angle_min, to_degrees, to_radians) && ok;
    ok = io_converted(ar, "clamp_angle_max", r.clamp_angle_max, to_degrees, to_radians) && ok;
    ok = io(ar, "clamp_angle_speed", r.clamp_angle_speed) && ok;
    ok = io(ar, "overpower", r.overpower) && ok;
    ok = io(ar, "long_crit_cooldown", r.long_crit_cooldown) && ok;
    ok = io(ar, "play_crit_as_delta", r.play_crit_as_delta) && ok;
    ok = io(ar, "hit_delta_while_crit", r.hit_delta_while_crit) && ok;
    return io(ar, "taran_allowed", r.taran_allowed) && ok;
}

bool io_record(archive_stream& ar, net_props& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    ok = io(ar, "min_value", r.min_value) && ok;
    ok = io(ar, "def_value", r.def_value) && ok;
    ok = io(ar, "max_value", r.max_value) && ok;
    ok = io(ar, "persistent", r.persistent) && ok;
    ok = io(ar, "bitwise", r.bitwise) && ok;
    // The flag has to be read before this test, because it decides whether the 32 names are
    // visited at all. The tokens below depend on `tokenized` in the same way.
    if (r.bitwise) ok = io_bit_names(ar, r.bit_names) && ok;
    ok = io(ar, "tokenized", r.tokenized) && ok;
    if (!r.tokenized) return ok;
    if (!ar.is_writer()) {
        r.tokens.clear();
        // With room for all ten made here, the pushes in the loop need no check of their own.
        if (!r.tokens.reserve_exact(10)) return false;
    }
    for (uint32_t i = 0; i < 10; ++i) {
        char key[8];
        std::snprintf(key, sizeof(key), "value%u", i);
        // Ten keys are written even for a shorter token list, with 0 for the missing ones. The
        // casts between signed and unsigned keep negative values: -1 is held as 0xFFFFFFFF and
        // written as -1.
        int32_t v = ar.is_writer() && i < r.tokens.size() ? int32_t(r.tokens[i].value) : 0;
        ok = io(ar, key, v) && ok;
        if (!ar.is_writer()) r.tokens.push_back(value_name{"", uint32_t(v)});
    }
    return ok;
}

bool io_record(archive_stream& ar, player_props& r) {
    bool ok = io(ar, "name", r.name);
    // The same id for every record means an id search cannot tell them apart; player_props_by_name
    // finds them by name instead.
    r.id = 0xFFFFFFFFu;
    return io_bit_names(ar, r.bit_names) && ok;
}

bool io_record(archive_stream& ar, achievements_icon& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    return r.icon.io(ar, "icon") && ok;
}

bool io_record(archive_stream& ar, class_icon& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    // The return is immediate, unlike for a plain key: a sprite that could not be read leaves the
    // archive at no known place for "screen_name".
    if (!r.icon.io(ar, "icon")) return false;
    return io(ar, "screen_name", r.screen_name) && ok;
}

bool io_record(archive_stream& ar, weapon_icon& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    if (!r.icon.io(ar, "icon") || !r.bw_icon.io(ar, "bw_icon")) return false;
    // The key "id" is used a second time here, after the sprites, and fills `id2`. The id from the
    // header stays as it is, and it is the one the weapon lookups match.
    ok = io(ar, "id", r.id2) && ok;
    ok = io_choose(ar, "description", r.description) && ok;
    ok = io_choose(ar, "long_description", r.long_description) && ok;
    ok = io(ar, "cost", r.cost) && ok;
    ok = io(ar, "mp_cost", r.mp_cost) && ok;
    ok = io(ar, "attach_group", r.attach_group) && ok;
    return io(ar, "attach_prop", r.attach_prop) && ok;
}

bool io_record(archive_stream& ar, weapon_attaches& r) {
    bool ok = io(ar, "wpn_id", r.wpn_id);
    uint32_t count = r.attaches.size();
    // Clearing first keeps a reader from appending to entries already in the record. `count` is
    // taken before that, as the writer needs the real size.
    if (!ar.is_writer()) r.attaches.clear();
    ok = io_array(ar, 0, "attaches", "rec_%04d", count,
                  [&r](archive_stream& e, uint32_t i) {
                      if (!e.is_writer() && !r.attaches.push_back(weapon_attach_entry{})) return false;
                      // A reader fills the entry it has just pushed, while a writer addresses the
                      // existing entries by index.
                      weapon_attach_entry& a = e.is_writer() ? r.attaches[i] : r.attaches.back();
                      bool got = io(e, "att_id", a.att_id);
                      return io(e, "mask", a.mask) && got;
                  }) &&
         ok;
    return ok;
}

bool io_record(archive_stream& ar, trade_preset& r) {
    bool ok = io(ar, "weapon_group", r.weapon_group);
    ok = io(ar, "weapon_id", r.weapon_id) && ok;
    for (uint32_t i = 0; i < trade_preset::preset_count; ++i) {
        char key[12];
        // The keys count from 1 and the array from 0: "preset1" goes to presets[0] and "preset32"
        // to presets[31].
        std::snprintf(key, sizeof(key), "preset%u", i + 1);
        ok = io(ar, key, r.presets[i]) && ok;
    }
    return ok;
}

bool map_info::load(archive_stream& ar) {
    // This forwards to the overload for map_info, so that overload must not call load in turn, or
    // the two would recurse without end.
    return io_record(ar, *this);
}

// A map has neither the shared header nor an id, so its table is ordered by name, through
// sort_map_list.
bool io_record(archive_stream& ar, map_info& r) {
    bool ok = io(ar, "mp_mode", r.mp_mode);
    ok = io(ar, "map_name", r.map_name) && ok;
    ok = io(ar, "name", r.name) && ok;
    ok = io_choose(ar, "caption", r.caption) && ok;
    ok = io(ar, "max_players", r.max_players) && ok;
    ok = io(ar, "opt_players", r.opt_players) && ok;
    return io(ar, "press_any_key", r.press_any_key) && ok;
}

bool io_record(archive_stream& ar, diary_level& r) {
    bool ok = io_record(ar, static_cast<desc_header&>(r));
    ok = io_choose(ar, "title", r.title) && ok;
    ok = io_choose(ar, "chapter_title", r.chapter_title) && ok;
    ok = io_choose(ar, "text", r.text) && ok;
    uint32_t count = r.entries.size();
    if (!ar.is_writer()) r.entries.clear();
    return io_array(ar, 0, "entries", "rec_%04d", count,
                    [&r](archive_stream& e, uint32_t i) {
                        // Notes past the limit are still read, into this throwaway entry, so that
                        // their keys are consumed. With 65537 notes in the file, indexes 0 to
                        // 65534 are kept, the message appears once at 65535, and the last two are
                        // dropped.
                        diary_entry skipped;
                        const bool full = !e.is_writer() && r.entries.size() >= diary_level::max_entries;
                        if (full && i == diary_level::max_entries)
                            log_printf("! diary: '%s' lists more than %u notes; the rest are dropped",
                                       r.name.empty() ? "" : r.name.c_str(), diary_level::max_entries);
                        if (!e.is_writer() && !full && !r.entries.push_back(diary_entry{})) return false;
                        diary_entry& d = e.is_writer() ? r.entries[i] : (full ? skipped : r.entries.back());
                        bool got = io(e, "id", d.id);
                        return io_choose(e, "text", d.text) && got;
                    }) &&
           ok;
}

void diary_level::collect_notes(const net_prop_store* slot, u_vector<str_shared>& texts,
                                u_vector<int32_t>& ids, uint32_t* collected, uint32_t* total,
                                const str_shared* placeholder) const {
    uint32_t got = 0;
    for (const diary_entry& e : entries) {
        // The note's id comes from a data file, so it is checked against the slot's count before
        // it is used as an index. With no slot, no note counts as collected.
        const bool have = slot && e.id < slot->count() && slot->value(e.id) != 0;
        if (have) ++got;
        // Without a placeholder this pass only counts; the lines are added by the loop below, once
        // the number is known.
        if (!placeholder) continue;
        texts.push_back(have ? e.text : *placeholder);
        ids.push_back(have ? int32_t(e.id) : -1);
    }
    if (!placeholder)
        for (uint32_t i = 0; i < got && i < entries.size(); ++i) {
            // For notes A, B and C with only C collected, this gives the line of A. With a
            // placeholder the loop above gives placeholder, placeholder, C, with ids -1, -1 and
            // the id of C. Both ways append to the caller's vectors without clearing them.
            texts.push_back(entries[i].text);
            ids.push_back(int32_t(entries[i].id));
        }
    if (collected) *collected = got;
    if (total) *total = entries.size();
}
