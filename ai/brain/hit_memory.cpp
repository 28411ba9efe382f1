/*
 * Reads and writes the hit record through an archive, field by field in one fixed order that load
 * and save must share. The last hit's time is stored as an age, so it can be placed on whatever
 * clock is running at loading.
 */
#include "ai/brain/hit_memory.h"

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/strings/str_shared.h"

namespace {

constexpr uint16_t last_text_weapon_version = 25;
constexpr uint32_t saved_never = 0xFFFFFFFFu; // -1
constexpr uint32_t saved_none = 0xFFFFFFFEu;  // -2

} // namespace

bool hit_memory::load(archive_stream& ar, uint16_t version, uint32_t now_ms) {
    uint32_t t = 0;
    io(ar, "_last_hit_time", t);
    // An age of 3000 loaded at 10000 gives 7000; the two reserved ages bring back no_time and 0,
    // and add_hit starts a new series on 0.
    last_time = t == saved_never ? no_time : (t == saved_none ? 0u : now_ms - t);
    io(ar, "_last_hit_body_part", last_hit_body_part);
    io(ar, "_last_hit_power", last_hit_power);
    io(ar, "_last_hit_angle", last_hit_angle);
    if (version <= last_text_weapon_version) {
        str_shared weapon;
        io(ar, "_last_hit_weapon_clsid", weapon);
        // Old text is hashed with crc32_text to give the numeric id; null or empty text gives
        // no_weapon.
        last_hit_weapon = weapon.is_null() || weapon.empty() ? no_weapon : crc32_text(weapon.c_str());
    } else {
        io(ar, "_last_hit_weapon_clsid", last_hit_weapon);
    }
    io(ar, "_last_hit_damage_type", last_hit_damage_type);
    io(ar, "_sum_damage", damage_sum);
    io(ar, "_prev_damage_was_1st", first_time);
    io(ar, "_allowed_hit_type", allowed_type);
    if (!ar.failed()) return true;
    // A failed read may have filled some fields, so the record is emptied and sums every hit type
    // again.
    reset(0xFF);
    return false;
}

void hit_memory::save(archive_stream& ar, uint32_t now_ms, uint16_t version,
                      const char* legacy_weapon) const {
    const uint32_t t =
        last_time == no_time ? saved_never : (last_time == 0 ? saved_none : now_ms - last_time);
    io(ar, "_last_hit_time", t);
    io(ar, "_last_hit_body_part", last_hit_body_part);
    io(ar, "_last_hit_power", last_hit_power);
    io(ar, "_last_hit_angle", last_hit_angle);
    if (version <= last_text_weapon_version)
        io(ar, "_last_hit_weapon_clsid", str_shared(legacy_weapon ? legacy_weapon : ""));
    else
        io(ar, "_last_hit_weapon_clsid", last_hit_weapon);
    io(ar, "_last_hit_damage_type", last_hit_damage_type);
    io(ar, "_sum_damage", damage_sum);
    io(ar, "_prev_damage_was_1st", first_time);
    io(ar, "_allowed_hit_type", allowed_type);
}
