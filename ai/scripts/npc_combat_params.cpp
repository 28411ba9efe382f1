/*
 * Moves a combat record between memory and an archive, and chooses a hit-reaction preset from the
 * loaded data. Load and save share io_combat, so the order of its calls is the stored layout in
 * both directions. The two arrays go through io_records, which sizes the vector on a read and
 * leaves the fields to a per-element function. Reading turns preset angles into radians, the unit
 * in which pick_delta_preset compares the hit's angle.
 */
#include "ai/scripts/npc_combat_params.h"

#include "animation/resources/anim_resource_manager.h"
#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"

namespace {

constexpr float degrees_to_radians = 0.017453292f;
constexpr float radians_to_degrees = 57.295776f;

// Rows follow the first index of head_clamps, columns the second; swapping rows would load one
// mental state's limits into another.
constexpr const char* clamp_keys[3][2] = {{"look_head_free_clamp_x", "look_head_free_clamp_y"},
                                          {"look_head_alert_clamp_x", "look_head_alert_clamp_y"},
                                          {"look_head_danger_clamp_x", "look_head_danger_clamp_y"}};

// Signed fields travel as their unsigned bit pattern: -1 is written as 4294967295, and the cast
// through int32_t brings -1 back.
template <class T> bool io_s32_as_u32(archive_stream& ar, const char* key, T& v) {
    uint32_t u = uint32_t(v);
    const bool ok = io(ar, key, u);
    if (!ar.is_writer()) v = T(int32_t(u));
    return ok;
}

void io_attack(archive_stream& ar, melee_attack& m) {
    io(ar, "key", m.key);
    io(ar, "caption", m.caption);
    io_s32_as_u32(ar, "is_moving", m.is_moving);
    io_s32_as_u32(ar, "is_turned", m.is_turned);
    io_s32_as_u32(ar, "player_only", m.player_only);
    io(ar, "min_speed", m.min_speed);
    io(ar, "min_dist", m.min_dist);
    io(ar, "initial_dist", m.initial_dist);
    io(ar, "melee_dist", m.melee_dist);
    io(ar, "move_check", m.move_check);
    io(ar, "check_mode", m.check_mode);
    io(ar, "min_dot_yaw", m.min_dot_yaw);
    io(ar, "min_dot_pitch", m.min_dot_pitch);
    io(ar, "pick_pitch", m.pick_pitch);
    io(ar, "pick_yaw", m.pick_yaw);
    io(ar, "action", m.action);
    io(ar, "min", m.min);
    io(ar, "max", m.max);
    io(ar, "probability", m.probability);
    io(ar, "crit", m.crit);
}

void io_preset(archive_stream& ar, delta_preset& d) {
    const bool writing = ar.is_writer();
    io(ar, "dh_preset", d.preset);
    io(ar, "motion", io_tagged(archive_string_kind::animation_str, d.motion));
    // The conversion works on locals, so a save leaves the preset's radians alone. On a read, a
    // stored 90 becomes about 1.5708.
    float lo = writing ? d.hit_min_angle * radians_to_degrees : 0.0f;
    float hi = writing ? d.hit_max_angle * radians_to_degrees : 0.0f;
    io(ar, "hit_min_angle", lo);
    io(ar, "hit_max_angle", hi);
    if (!writing) {
        d.hit_min_angle = lo * degrees_to_radians;
        d.hit_max_angle = hi * degrees_to_radians;
    }
    io(ar, "body_part1", d.body_part1);
    io(ar, "body_part2", d.body_part2);
    io(ar, "is_critical", d.is_critical);
    io(ar, "is_player", d.is_player);
    if (!writing && !d.motion.empty() && d.motion.c_str()[0] != '$')
        if (anim_resource_manager* m = anim_manager()) m->request_motion_name(d.motion);
}

// The vector follows the stored count: surplus records go (their strings released), new ones are
// default records that the read then fills.
template <class T, class F>
bool io_records(archive_stream& ar, const char* key, u_vector<T>& list, F&& element) {
    const bool writing = ar.is_writer();
    uint32_t count = list.size();
    bool sized = writing;
    // With a count of 0 the element function does not run, so the last condition empties the
    // vector; otherwise a reload would keep the old records.
    return io_array(ar, 0, key, "rec_%04d", count,
                    [&](archive_stream& rec, uint32_t i) {
                        // The first record of a read sizes the vector. Emptying it before growing
                        // gives fresh defaults, where a plain resize would keep values from an
                        // earlier load.
                        if (!sized) {
                            sized = true;
                            // The archive holds the count to the array's bytes; the vector holds at
                            // most 65535.
                            if (count > u_vector<T>::max_elements || !list.resize(0) || !list.resize(count)) {
                                ar.fail("npc_combat_params: record count past the data");
                                return false;
                            }
                        }
                        if (i >= list.size()) return false;
                        element(rec, list[i]);
                        return !rec.failed();
                    }) &&
           (writing || sized || (count == 0 && list.resize(0)));
}

} // namespace

// One field list for both directions: a read stops at the first damaged part.
static bool io_combat(archive_stream& ar, npc_combat_params& p) {
    io(ar, "crit_damage_falloff", p.crit_damage_falloff);
    io(ar, "free_damage_modifier", p.free_damage_modifier);
    io(ar, "alert_damage_modifier", p.alert_damage_modifier);
    io(ar, "danger_damage_modifier", p.danger_damage_modifier);
    io(ar, "silent_death_interval", p.silent_death_interval);
    io(ar, "silent_death_restore_time", p.silent_death_restore_time);
    io(ar, "cover_add_action_prob", p.cover_add_action_prob);
    for (int s = 0; s < 3; ++s)
        for (int a = 0; a < 2; ++a)
            io(ar, clamp_keys[s][a], p.head_clamps[s][a]);
    // The results of the calls above are dropped, so this check keeps a read that has already
    // failed from going on into the arrays.
    if (ar.failed()) return false;
    if (!io_records(ar, "melee_attacks", p.melee_attacks, io_attack)) return false;
    if (!io_records(ar, "delta_presets", p.delta_presets, io_preset)) return false;
    io(ar, "optimal_melee_dist", p.optimal_melee_dist);
    io(ar, "player_melee_dist_plus", p.player_melee_dist_plus);
    io(ar, "group_melee_dist", p.group_melee_dist);
    return !ar.failed();
}

bool npc_combat_params::load(archive_stream& ar) {
    // Reads straight into this object with nothing to roll back to: after a false result it can
    // hold a mix of new and old values.
    return io_combat(ar, *this);
}

void npc_combat_params::save(archive_stream& ar) {
    io_combat(ar, *this);
}

const delta_preset* npc_combat_params::pick_delta_preset(uint32_t preset, float angle, uint32_t body_part,
                                                         bool critical, uint32_t& seed) const {
    const delta_preset* chosen = nullptr;
    uint32_t seen = 0;
    for (const delta_preset& d : delta_presets) {
        if (d.preset != preset || d.is_critical != critical) continue;
        // Both ends of the range count as inside. The negated form also turns away a NaN angle,
        // for which both comparisons are false.
        if (!(angle >= d.hit_min_angle && angle <= d.hit_max_angle)) continue;
        const bool any_part = d.body_part1 == 0 && d.body_part2 == 0;
        if (!any_part && body_part != d.body_part1 && body_part != d.body_part2) continue;
        // One pass, each match kept with chance 1/n: a uniform pick without a second list.
        ++seen;
        // With three matches the first is taken (x % 1 is 0), the second replaces it with chance
        // 1/2 and the third with 1/3, leaving each at 1/3. The seed advances once per match, not
        // once per call.
        if (engine_random_step(seed) % seen == 0) chosen = &d;
    }
    // Points into delta_presets, so the result is good only until that vector is resized or loaded
    // again.
    return chosen;
}
