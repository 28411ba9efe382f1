/*
 * Loads and saves the shared water monster state and turns a skeleton bone into splash positions
 * on the water surface. Configuration comes first, since it puts the head's health back to its
 * unread mark. A restored state or init_head_health then replaces that mark. Saved crit states go
 * through the virtual set_crit_state, so the concrete monster reacts to them as it would in play.
 * Splashes depend on the bone index that resolve_splash_bone leaves behind.
 */
#include "game/monsters/water_monster_component.h"

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"

namespace {

// Filters the raw saved byte before it reaches the override, which then sees just the three
// enumerated states: 1 stays 1, while 7 becomes 255.
uint8_t known_crit_state(uint8_t s) {
    return s == water_monster_component::crit_leaving_water ||
                   s == water_monster_component::crit_entering_water
               ? s
               : uint8_t(water_monster_component::crit_none);
}

} // namespace

void water_monster_component::load_config(archive_stream& ar) {
    // Assigned directly, so the concrete monster's set_crit_state does not run here.
    crit_state = crit_none;
    uint16_t id = link_no_id;
    io(ar, "head", io_entity_link(id));
    head.load_id(id);
    io(ar, "water_level", water_level);
    splash_bone = 0xFFFF;
    head_health = head_health_unread;
}

void water_monster_component::save_config(archive_stream& ar) {
    uint16_t id = head.saved_id();
    io(ar, "head", io_entity_link(id));
    io(ar, "water_level", water_level);
}

// Reads into locals so that a failed read leaves no half-read group in the members. A failure in
// the first pair changes nothing; one in the second leaves the head health and crit state already
// replaced.
bool water_monster_component::load_state(archive_stream& ar) {
    float health = 0.0f, head_delta = 0.0f, body_delta = 0.0f, climb_hits = 0.0f;
    uint8_t climb = crit_none, flags = 0;
    io(ar, "_head_health", health);
    io(ar, "_climb", climb);
    if (ar.failed()) return false;
    head_health = health;
    set_crit_state(known_crit_state(climb));
    io(ar, "_head_health_delta", head_delta);
    io(ar, "_body_health_delta", body_delta);
    io(ar, "_climb_hit_was", climb_hits);
    io(ar, "_flags", io_bits8(flags));
    if (ar.failed()) return false;
    // Assigned after the replay above, so the saved values win over anything set_crit_state wrote
    // to these members.
    head_health_delta = head_delta;
    body_health_delta = body_delta;
    climb_damage_buffer = climb_hits;
    climb_crit_playing = (flags & 1) != 0;
    crit_taken = (flags & 2) != 0;
    hide_request = (flags & 4) != 0;
    climb_death = (flags & 8) != 0;
    // A climb out of the water caught mid-crit goes on as the climb back in.
    if (climb_crit_playing && crit_state == crit_leaving_water) set_crit_state(crit_entering_water);
    return true;
}

void water_monster_component::save_state(archive_stream& ar) {
    io(ar, "_head_health", head_health);
    io(ar, "_climb", crit_state);
    io(ar, "_head_health_delta", head_health_delta);
    io(ar, "_body_health_delta", body_health_delta);
    io(ar, "_climb_hit_was", climb_damage_buffer);
    // Bit order must match load_state: a playing climb crit with a hide request packs as 1 + 4 =
    // 5.
    uint8_t flags = uint8_t((climb_crit_playing ? 1 : 0) | (crit_taken ? 2 : 0) | (hide_request ? 4 : 0) |
                            (climb_death ? 8 : 0));
    io(ar, "_flags", io_bits8(flags));
}

void water_monster_component::load_damage_presets(archive_stream& ar) {
    io(ar, "water_damage_handle_preset", water_damage_preset);
    io(ar, "climb_damage_handle_preset", climb_damage_preset);
}

void water_monster_component::save_damage_presets(archive_stream& ar) {
    io(ar, "water_damage_handle_preset", water_damage_preset);
    io(ar, "climb_damage_handle_preset", climb_damage_preset);
}

void water_monster_component::init_head_health() {
    // The threshold sits above the -999 mark, so a health already read or restored is kept, even
    // 0.
    if (head_health >= -990.0f) return;
    const centity* e = link_as_centity(head);
    head_health = e ? e->health : 0.0f;
}

void water_monster_component::resolve_splash_bone(const skeleton_instance* k, const str_shared& name) {
    splash_bone = k && !name.empty() ? k->find_bone_id(name) : uint16_t(0xFFFF);
}

bool water_monster_component::splash_point(const skeleton_instance* k, const matrix& world,
                                           vec3f& out) const {
    // The index is checked against the skeleton passed in, which need not be the one it was
    // resolved on.
    if (splash_bone == 0xFFFF || !k || !k->get_skeleton() || splash_bone >= k->get_skeleton()->bone_count())
        return false;
    const matrix& bone = k->bone_matrix(splash_bone);
    out = transform_point({bone.m[3][0], bone.m[3][1], bone.m[3][2]}, world);
    // Only the height is replaced: a bone at (2, 1.3, 5) over water at 0.8 splashes at (2, 0.8,
    // 5).
    out.y = water_level;
    return true;
}

bool water_monster_component::spawn_splash(uint8_t mode, const skeleton_instance* k, const matrix& world,
                                           const vec3f& velocity, const str_shared& in_effect,
                                           const str_shared& out_effect) const {
    vec3f at;
    if (!splash_point(k, world, at)) return false;
    const str_shared& effect = mode != 0 ? in_effect : out_effect;
    if (!g_level || effect.empty()) return false;
    // The effect takes just the position; the bone's rotation is left out.
    matrix pose = matrix::identity();
    pose.m[3][0] = at.x;
    pose.m[3][1] = at.y;
    pose.m[3][2] = at.z;
    g_level->spawn_particles(pose, velocity, effect);
    return true;
}
