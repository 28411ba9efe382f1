// The stretchy figure: its motion variant, the object a script hands it and the distance and
// direction its graph reaches with.
#include <algorithm>
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"
#include "game/world/world_frames.h"

// Runs that compare a save with its load read what the figure came back reaching for.
extern console_var<int32_t> g_log_saves;

namespace {

// Indexed by stretchy_param below, so both lists must keep the same order; load_config looks each
// name up in the skeleton and keeps the result in param_ids.
const char* const stretchy_param_names[5] = {"dist_to_obj", "yaw_to_obj", "pitch_to_obj", "motions_id",
                                             "motions_ex_id"};
enum stretchy_param { p_dist, p_yaw, p_pitch, p_motions, p_motions_ex };

// The second factor is 1/pi, so a radian value times this is in degrees.
constexpr float stretchy_rad_to_deg = 180.0f * 0.31830987f;
constexpr float stretchy_reach_limit = 70.0f;

struct stretchy_angles {
    float yaw, pitch;
};

// Yaw turns from +z towards +x and pitch is positive downwards, both in radians: {0, 1, 1} gives
// yaw 0 and pitch atan2(-1, 1) = -pi/4.
stretchy_angles stretchy_angles_of(const vec3f& v) {
    // A vertical vector has no heading, so its yaw is fixed at 0 and its pitch is a quarter turn;
    // the zero vector gives 0 for both.
    if (v.x == 0.0f && v.z == 0.0f) {
        const float half_pi = 1.57079633f;
        return {0.0f, v.y > 0.0f ? -half_pi : (v.y < 0.0f ? half_pi : 0.0f)};
    }
    return {std::atan2(v.x, v.z), std::atan2(-v.y, std::sqrt(v.x * v.x + v.z * v.z))};
}

// The row vector `w` in the frame whose axes are the matrix's first three rows: w times the
// inverse of that rotation (scaled frames included).
vec3f stretchy_to_local(const matrix& m, const vec3f& w) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // The nine cofactors, already transposed: divided by the determinant they are the inverse,
    // with no need for the rows to be of unit length or at right angles.
    const float c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
    const float c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
    const float c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
    const float det = a * c00 + b * c10 + c * c20;
    float r = 1.0f / det;
    // One Newton step sharpens the reciprocal: det 4 and r 0.25 give 0.5 - 0.25 = 0.25 again. With
    // det 0, r is infinite and this step makes it NaN, which the finite check below catches.
    r = 2.0f * r - det * r * r;
    const vec3f v{(w.x * c00 + w.y * c10 + w.z * c20) * r, (w.x * c01 + w.y * c11 + w.z * c21) * r,
                  (w.x * c02 + w.y * c12 + w.z * c22) * r};
    // A flat or broken frame has no inverse: nothing lies in any direction of it.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return {0.0f, 0.0f, 0.0f};
    return v;
}

weak_ref stretchy_entity_by_id(uint16_t id) {
    return id != 0xFFFF && g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
}

} // namespace

// Forward and target directions are both taken into the figure's frame and compared as angles. The
// distance is passed on unlimited, but each angle stops at 70 degrees, so an object 90 degrees to
// the side is reached for at 70.
void stretchy_object::aim_at(const matrix& world, const vec3f& at, float& dist, float& yaw_deg,
                             float& pitch_deg) {
    const vec3f e = at - frame_origin(world);
    dist = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    // Set before the early return, so a distance of zero, or one that is NaN, still leaves both
    // angles defined.
    yaw_deg = 0.0f;
    pitch_deg = 0.0f;
    // An object on the figure's own position has no direction to reach in.
    if (!(dist > 0.0f)) return;
    const stretchy_angles to = stretchy_angles_of(stretchy_to_local(world, e * (1.0f / dist)));
    const stretchy_angles fwd =
        stretchy_angles_of(stretchy_to_local(world, {world.m[2][0], world.m[2][1], world.m[2][2]}));
    yaw_deg = std::clamp(angle_diff_q16(fwd.yaw, to.yaw) * stretchy_rad_to_deg, -stretchy_reach_limit,
                         stretchy_reach_limit);
    pitch_deg = std::clamp(-angle_diff_q16(fwd.pitch, to.pitch) * stretchy_rad_to_deg, -stretchy_reach_limit,
                           stretchy_reach_limit);
}

// An index outside anim_params writes nothing, so a skeleton lacking one of the names simply goes
// without that value.
void stretchy_object::set_param(int which, float value) {
    const uint16_t i = param_ids[which];
    if (i < anim_params.size()) anim_params[i].set_fp32(value);
}

// A configured value of 3 or less wins and ignores the mask. Otherwise the mask is the highest
// number drawn: 7 gives 0 to 7 through % 8.
uint32_t stretchy_object::variant(uint32_t draw_mask) const {
    if (has_variants() && motion_coll <= 3) return motion_coll;
    return engine_random_step() % (draw_mask + 1u);
}

bool stretchy_object::load_config(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_config(ar, version)) return false;
    if (!io(ar, "motion_coll", motion_coll) || ar.failed()) return false;
    idle_sequence = frame_state_sequence(sequence, str_shared("idle"));
    stretch_sequence = frame_state_sequence(sequence, str_shared("stretch"));
    const class skeleton* s = skeleton ? skeleton->get_skeleton() : nullptr;
    // An index the entity has no value slot for is treated like a missing name.
    for (int i = 0; i < 5; ++i) {
        param_ids[i] = s ? s->find_param(str_shared(stretchy_param_names[i])) : uint16_t(0xFFFF);
        if (param_ids[i] >= anim_params.size()) param_ids[i] = 0xFFFF;
    }
    set_param(p_dist, 200.0f);
    set_param(p_yaw, 0.0f);
    set_param(p_pitch, 0.0f);
    set_param(p_motions, float(variant(7)));
    // Done after the first draw, and it replaces whatever number was read, so a later save_config
    // writes no_variant for such a figure.
    if (!has_variants())
        motion_coll = no_variant;
    else
        set_param(p_motions_ex, float(engine_random_step() & 3u));
    // A stretchy figure has no body, whatever its record says.
    entity_flags &= ~entity_physics;
    destroy_physics_shell();
    if (idle_sequence >= 0) sequence.play(idle_sequence, 1.0f, true);
    // The configuration carries no target; load_state or set_object supplies one.
    object = weak_ref();
    return true;
}

void stretchy_object::save_config(archive_stream& ar) {
    canimated_entity::save_config(ar);
    io(ar, "motion_coll", motion_coll);
}

// The target is stored as an entity id and looked up at once; 0xFFFF, or no entity manager, gives
// an empty reference.
bool stretchy_object::load_state(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_state(ar, version)) return false;
    uint16_t id = 0xFFFF;
    if (!io(ar, "_vs_object", id) || ar.failed()) return false;
    object = stretchy_entity_by_id(id);
    if (g_log_saves) {
        const uobject* o = object.get<uobject>();
        log_printf("* [game] stretchy %s loaded: %s%s", name.is_null() ? "" : name.c_str(),
                   o ? "reaching for " : "idle", o && !o->name.is_null() ? o->name.c_str() : "");
    }
    return true;
}

// A target that is dead by now is saved as 0xFFFF, the same as none.
void stretchy_object::save_state(archive_stream& ar) {
    canimated_entity::save_state(ar);
    const uobject* o = object.is_alive() ? object.get<uobject>() : nullptr;
    uint16_t id = o ? o->id : uint16_t(0xFFFF);
    io(ar, "_vs_object", id);
}

// Starts and ends the reaching alike: an empty or dead reference selects the idle sequence. A
// sequence that was not found is negative and leaves the current one playing.
void stretchy_object::set_object(const weak_ref& target) {
    object = target;
    const bool live = target.is_alive();
    const int32_t seq = live ? stretch_sequence : idle_sequence;
    if (seq >= 0) sequence.play(seq, 1.0f, true);
    // With an object a figure without variants draws among 4 motions, without one among 8.
    const uint32_t m = !has_variants() && live ? variant(3) : variant(7);
    set_param(p_motions, float(m));
}

void stretchy_object::update(uint32_t time, matrix& m) {
    canimated_entity::update(time, m);
    // When the target is gone the parameters keep their last values; going back to idle takes a
    // call of set_object.
    const uobject* o = object.is_alive() ? object.get<uobject>() : nullptr;
    if (!o || !o->is_alive()) return;
    float dist = 0.0f, yaw = 0.0f, pitch = 0.0f;
    aim_at(world, frame_origin(o->world), dist, yaw, pitch);
    set_param(p_dist, dist);
    set_param(p_yaw, yaw);
    set_param(p_pitch, pitch);
}
