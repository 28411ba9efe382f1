/*
 * Poses bones by sampling a motion at a time that depends on how one transform lies relative to
 * another. For each record, driven_bones_update finds the motion through the cache, resolves both
 * driver transforms, turns their difference into a value and that into a sample time, then reads
 * the bone's tracks there. The results gather in a local pose array with a bit mask of the bones
 * touched. The instance is written only after the last record, so every driver is read as it stood
 * before the pass, whatever the order of the records.
 */
#include "animation/skeleton/driven_bones.h"

#include <cmath>

#include "animation/data/motion_track.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"

namespace {

// The pose a driven bone accumulates: rotation, translation and the track group's third vector.
struct driven_pose {
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f t{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f e{0.0f, 0.0f, 0.0f, 0.0f};
};

quatf driver_rotation(const matrix& m) {
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, m.m, 0.1f);
    return q;
}

// The second factor is 1/pi, so the product is about 57.29578.
constexpr float degrees_per_radian = 180.0f * 0.31830987f;

} // namespace

// The id is tried as a bone, then as a locator, then as an aux bone. On false, out should not be
// used.
bool driver_transform(const skeleton_instance& inst, uint16_t id, matrix& out) {
    const skeleton* s = inst.get_skeleton();
    if (!s || id == bone_none) return false;
    if (s->is_bone(id)) {
        out = inst.bone_matrix(id);
        return true;
    }
    if (s->locator_at(id)) return inst.static_locator_xform(id, out);
    const skeleton::aux_bone* a = s->aux_bone_at(id);
    if (!a) return false;
    // Aux bones hang on earlier ids, so the walk ends at a bone or a locator.
    matrix m = a->offset;
    // Offsets multiply from the child outwards, as row vectors need. The loop leaves a at the last
    // aux bone, whose parent is not one, so the recursive call below goes no deeper than one
    // level.
    while (const skeleton::aux_bone* up = s->aux_bone_at(a->parent_id)) {
        a = up;
        m = matrix_mul(m, a->offset);
    }
    matrix parent;
    if (!driver_transform(inst, a->parent_id, parent)) return false;
    out = matrix_mul(m, parent);
    return true;
}

// An entry holds neither skeleton nor model, so a cache may only be shared between instances whose
// motions and aliases agree.
uint16_t twister_motion_id(twister_cache& cache, const skeleton_instance& inst, const str_shared& name) {
    // The key is the address of the characters, not the text: equal names in different buffers get
    // separate entries. The names must therefore live as long as the cache.
    const void* key = name.c_str();
    u_small_vector<twister_cache::entry, 10>& v = cache.entries;
    uint32_t lo = 0, hi = v.size();
    // Lower-bound search: lo ends at the first key not below the wanted one, which is also where a
    // new entry has to go to keep the order.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (v[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < v.size() && v[lo].key == key) return v[lo].id;
    ++cache.misses;
    const skeleton* s = inst.get_skeleton();
    str_shared look = name;
    if (const model_resource* m = inst.model())
        for (const motion_alias& a : m->motion_aliases)
            if (a.motion == name) {
                // The first matching pair wins, and the replacement is not looked up among the
                // aliases again.
                look = a.alias;
                break;
            }
    uint16_t id = bone_none;
    if (s && s->motions()) {
        // An exact name is preferred, and pick_motion is asked only when there is none. A result
        // of bone_none is cached too, so a missing motion is not searched for again.
        id = s->motions()->find(look);
        if (id == bone_none) id = s->pick_motion(look);
    }
    // Without room the answer is still good; only the next record looks again.
    v.insert(lo, twister_cache::entry{key, id});
    return id;
}

// Dividing by the squared length d lets the quaternion be other than unit length. A turn of 30
// degrees about z, (0, 0, 0.2588, 0.9659), has c = 0.25 and s = 0.5, which gives (0, 0, -0.5236):
// the angles come out with their signs reversed.
vec3f twister_euler(const quatf& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float c = x * y + z * w, d = x * x + y * y + z * z + w * w;
    constexpr float half_pi = 1.5707963f;
    // 2c/d above 0.998 puts the third angle within about 3.6 degrees of the pole, where the two
    // other angles turn about the same axis. The whole turn then goes into the second.
    if (c > 0.499f * d) return {0.0f, -2.0f * std::atan2(x, w), -half_pi};
    if (c < -0.499f * d) return {0.0f, 2.0f * std::atan2(x, w), half_pi};
    // Held to -1..1 below, because rounding just past 1 would make asin return NaN.
    const float s = d > 0.0f ? 2.0f * c / d : 0.0f;
    return {-std::atan2(2.0f * x * w - 2.0f * y * z, y * y - x * x - z * z + w * w),
            -std::atan2(2.0f * y * w - 2.0f * x * z, x * x - y * y - z * z + w * w),
            -std::asin(s > 1.0f    ? 1.0f
                       : s < -1.0f ? -1.0f
                                   : s)};
}

float driver_value(uint8_t component, const matrix& driver, const matrix& reference) {
    if (component == 0) return 0.0f;
    if (component <= 3) {
        const quatf rel = quat_mul(driver_rotation(driver), quat_conj(driver_rotation(reference)));
        const vec3f a = twister_euler(rel);
        const float r = component == 1 ? a.x : component == 2 ? a.y : a.z;
        return r * degrees_per_radian;
    }
    const int k = component == 4 ? 0 : component == 5 ? 1 : 2;
    // The difference is taken along the model's axes; it is not turned into the reference's frame.
    return driver.m[3][k] - reference.m[3][k];
}

// 31 frames give 30 intervals between keys, or 31 when looped, where the step from the last frame
// back to the first counts as well.
uint32_t twister_length(uint32_t frames, bool looped) {
    if (looped) return frames;
    return frames > 2 ? frames - 1 : 1;
}

// A value of 45 over 0 to 90 with length 30 gives 0.5 x 30 / 30 = 0.5 s. A range with value_max
// below value_min works too, because both differences change sign.
float twister_time(float value, float value_min, float value_max, uint32_t length) {
    const float range = value_max - value_min;
    if (!(std::fabs(range) > 0.0f)) return 0.0f;
    const float t = (value - value_min) / range * float(length) * (1.0f / 30.0f);
    // The sampler turns the time into a key index: it must stay within the motion's keys.
    const float last = float(length) * (1.0f / 30.0f);
    // Written as a negation so that a NaN also ends at 0.
    if (!(t > 0.0f)) return 0.0f;
    return t < last ? t : last;
}

uint32_t driven_bones_update(skeleton_instance& inst, driven_bone_reports* reports,
                             twister_cache* shared_cache) {
    skeleton* s = inst.get_skeleton();
    if (!s || s->driven_bones().empty()) return 0;
    if (reports) reports->clear();
    twister_cache local;
    twister_cache& cache = shared_cache ? *shared_cache : local;
    // One bit for each of 128 bones; an entry of poses counts only once its bit is set.
    uint32_t set[4] = {};
    driven_pose poses[128];
    const u_vector<driven_bone>& records = s->driven_bones();
    for (uint32_t i = 0; i < records.size(); ++i) {
        const driven_bone& r = records[i];
        if (r.bone_id == bone_none || r.driver_id == bone_none || r.driver_parent_id == bone_none ||
            r.bone_id >= 128 || !s->is_bone(r.bone_id))
            continue;
        const uint16_t id = twister_motion_id(cache, inst, r.twister);
        matrix d, p;
        if (!driver_transform(inst, r.driver_id, d) || !driver_transform(inst, r.driver_parent_id, p))
            continue;
        const float v = driver_value(r.component, d, p);
        const motion* m = id == bone_none ? nullptr : s->get_motion(id);
        if (!m) continue;
        const float t =
            twister_time(v, r.value_min, r.value_max, twister_length(m->frame_count, m->looped()));
        if (reports) reports->push_back(driven_bone_report{uint16_t(i), id, v, t});
        // A twister without tracks for the bone leaves it in its bind.
        const skeleton::bone& b = *s->bone_at(r.bone_id);
        driven_pose n;
        // The bind rotation and translation are passed as the fallbacks for missing tracks, while
        // the third vector falls back to zero.
        n.q = sample_rotation_track(m->bone_track(r.bone_id, 0), t, {b.q.x, b.q.y, b.q.z, b.q.w});
        n.t = sample_vector_track(m->bone_track(r.bone_id, 1), t, b.t);
        n.e = sample_vector_track(m->bone_track(r.bone_id, 2), t, {0.0f, 0.0f, 0.0f, 0.0f});
        n.t.w = 0.0f;
        // Bone 37 is bit 5 of word 1.
        uint32_t& word = set[r.bone_id / 32];
        const uint32_t bit = 1u << (r.bone_id % 32);
        driven_pose& acc = poses[r.bone_id];
        if (!(word & bit)) {
            word |= bit;
            acc = n;
            continue;
        }
        // A second record on the bone goes in front of the first: M = M_new x M_old.
        const vec4f moved = quat_rotate(acc.q, {n.t.x, n.t.y, n.t.z, 0.0f});
        // The new translation must be turned by the old rotation before acc.q changes here, since
        // a point passes through the new transform first and then the old one.
        acc.q = quat_mul(n.q, acc.q);
        acc.t = {acc.t.x + moved.x, acc.t.y + moved.y, acc.t.z + moved.z, 0.0f};
        acc.e = {acc.e.x + n.e.x, acc.e.y + n.e.y, acc.e.z + n.e.z, 0.0f};
    }
    for (uint32_t w = 0; w < 4; ++w)
        for (uint32_t bits = set[w]; bits; bits &= bits - 1) {
            // Clearing the lowest set bit each time visits the ids in rising order. When a driven
            // bone has a driven child with a higher id, the parent's turn puts the child in its
            // bind and the child's own turn then poses it.
            const uint16_t b = uint16_t(w * 32 + uint32_t(__builtin_ctz(bits)));
            const driven_pose& acc = poses[b];
            inst.update_bone_from_pose(b, acc.q, acc.t);
            for (uint8_t c : s->bone_at(b)->children)
                inst.update_bone(c);
        }
    return 1;
}
