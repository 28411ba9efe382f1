#include "animation/pose/ik_chain_solve.h"

#include <cmath>
#include <cstring>

#include "animation/skeleton/skeleton.h"
#include "core/math/quaternion.h"

namespace {

vec3f axis_row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void set_axis_row(matrix& m, int r, vec3f v, float w) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
    m.m[r][3] = w;
}

// Zero for a vector too short to have a direction.
vec3f direction_of(vec3f v) {
    const float l = length(v);
    return l > 1e-12f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}

quatf chain_rotation(const matrix& m) {
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, m.m, 0.1f);
    return q;
}

ik_keep_request request_at(const void* requests, uint32_t i, uint32_t stride) {
    ik_keep_request r;
    std::memcpy(&r, static_cast<const uint8_t*>(requests) + size_t(i) * stride, sizeof r);
    return r;
}

const skeleton::ik_chain* chain_at(ik_chain_view v, uint32_t c) {
    return c < v.count ? static_cast<const skeleton::ik_chain*>(v.chains) + c : nullptr;
}

void begin_cache(bone_matrix_cache& c, const anim_bone_mask& mask, const uint8_t* parents, uint32_t bones) {
    c.base = matrix::identity();
    c.mask = mask;
    c.parents = parents;
    c.bone_count = bones;
    c.source = nullptr;
    c.computed[0] = c.computed[1] = 0;
    c.computations = 0;
}

} // namespace

matrix* bone_model_matrix(bone_matrix_cache& cache, uint32_t bone, pose_triple* pose) {
    if (bone >= cache.bone_count || bone >= 128 || !cache.mask.test(bone)) return nullptr;
    const uint32_t r = cache.mask.rank(bone);
    matrix& out = cache.matrices[r];
    if ((cache.computed[r >> 6] >> (r & 63)) & 1u) return &out;
    if (cache.source) {
        out = matrix_mul(cache.source[bone], cache.base);
    } else {
        if (!pose || !cache.parents) return nullptr;
        const uint8_t p = cache.parents[bone];
        const matrix* parent = nullptr;
        if (p != 255) {
            // Parents come before their children: a loop in the bytes ends at a bone not yet in.
            if (p >= bone) return nullptr;
            parent = bone_model_matrix(cache, p, pose);
            if (!parent) return nullptr;
        }
        pose_triple& slot = pose[r];
        slot.rotation = pose_normalize_fast(slot.rotation);
        const quatf& q = slot.rotation;
        const matrix local = bone_local_matrix({q.x, q.y, q.z, q.w}, slot.translation, true);
        out = matrix_mul(local, parent ? *parent : cache.base);
    }
    cache.computed[r >> 6] |= uint64_t(1) << (r & 63);
    ++cache.computations;
    return &out;
}

void orthonormalize_from_x(matrix& m) {
    const vec3f x = direction_of(axis_row(m, 0));
    vec3f y = direction_of(cross(axis_row(m, 2), x));
    // An X turned onto the old Z: the old Y keeps the frame whole instead.
    if (length(y) == 0.0f) y = cross(direction_of(cross(x, axis_row(m, 1))), x);
    set_axis_row(m, 0, x, m.m[0][3]);
    set_axis_row(m, 1, y, m.m[1][3]);
    set_axis_row(m, 2, cross(x, y), m.m[2][3]);
}

namespace {

// A bone of a skeleton built along another axis than X (its child not on its X): the frame whose X
// runs toward the child, made as a solve makes it, and the bone's own axes against that frame.
// False for a bone whose X runs to its child already.
struct bone_roll {
    matrix along;
    float offset[3][3];
};

bool roll_of(const matrix& m, vec3f toward_child, bone_roll& r) {
    const vec3f d = direction_of(toward_child);
    if (length(d) == 0.0f || dot(d, direction_of(axis_row(m, 0))) > 1.0f - 1e-6f) return false;
    r.along = m;
    set_axis_row(r.along, 0, d, 0.0f);
    orthonormalize_from_x(r.along);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.offset[i][j] = dot(axis_row(m, i), axis_row(r.along, j));
    return true;
}

// The bone turned so that the frame along it has its X on x (made as for a bone along its X): the
// bone keeps its roll about its own length.
void turn_along(matrix& m, vec3f x, bone_roll* r) {
    if (!r) {
        set_axis_row(m, 0, x, 0.0f);
        orthonormalize_from_x(m);
        return;
    }
    set_axis_row(r->along, 0, x, 0.0f);
    orthonormalize_from_x(r->along);
    for (int i = 0; i < 3; ++i) {
        vec3f row{0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 3; ++j)
            row = row + axis_row(r->along, j) * r->offset[i][j];
        set_axis_row(m, i, row, 0.0f);
    }
}

} // namespace

bool solve_two_bone(matrix& root, matrix& middle, matrix& end, vec3f target, vec3f pole) {
    const vec3f a = axis_row(root, 3), mid = axis_row(middle, 3), e = axis_row(end, 3);
    const float l1 = length(mid - a), l2 = length(e - mid);
    vec3f v = target - a;
    const float d = length(v);
    // A target at the root has no direction to bend toward: the chain stays as it is.
    if (!(d > 1e-9f) || !(l1 > 1e-9f) || !(l2 > 1e-9f) || !std::isfinite(d)) return false;
    const float reach = 0.9998f * (l1 + l2), inner = 1.01f * std::fabs(l1 - l2);
    if (d > reach)
        v = v * (reach / d);
    else if (d < inner)
        v = v * (inner / d);
    const vec3f b = direction_of(v);
    const vec3f p = (mid - a) + pole * (100.0f * std::fmax(d - std::fmin(l1, l2), l1 + l2));
    const vec3f side = p - b * dot(b, p);
    if (!(length(side) > 1e-9f)) return false;
    const vec3f dir = direction_of(side);
    const float n = length(v);
    float along = ((l1 * l1 - l2 * l2) / n + n) * 0.5f;
    along = along > l1 ? l1 : along < 0.0f ? 0.0f : along;
    if (!(along > 0.0f) || along >= l1) return false;
    const vec3f knee = b * along + dir * std::sqrt(std::fmax(l1 * l1 - along * along, 0.0f));
    bone_roll root_roll, middle_roll;
    const bool root_rolled = roll_of(root, mid - a, root_roll),
               middle_rolled = roll_of(middle, e - mid, middle_roll);
    turn_along(root, knee, root_rolled ? &root_roll : nullptr);
    turn_along(middle, v - knee, middle_rolled ? &middle_roll : nullptr);
    for (matrix* m : {&root, &middle}) {
        m->m[1][3] = m->m[2][3] = 0.0f;
    }
    set_axis_row(middle, 3, a + knee, 1.0f);
    set_axis_row(end, 3, a + v, 1.0f);
    root.m[3][3] = 1.0f;
    return true;
}

bool solve_two_bone_keep_bend(matrix& root, matrix& middle, matrix& end, vec3f target) {
    const vec3f u = axis_row(middle, 3) - axis_row(root, 3), w = axis_row(end, 3) - axis_row(root, 3);
    const float lu = length(u), lw = length(w);
    if (!(lw > 1e-9f) || lw > 0.9998f * (lu + length(axis_row(end, 3) - axis_row(middle, 3)))) return false;
    return solve_two_bone(root, middle, end, target, direction_of(u - w * (lu / lw)));
}

namespace {

// local_from_model with the two rotations already taken from their matrices.
void local_from_rotations(const quatf& q, vec3f at, const quatf* qp, vec3f parent_at, pose_triple& local) {
    if (!qp) {
        local.rotation = pose_normalize_fast(q);
        local.translation = {at.x, at.y, at.z, 0.0f};
        return;
    }
    local.rotation = pose_normalize_fast(quat_mul(q, quat_conj(*qp)));
    matrix axes;
    matrix_from_quat(axes, *qp, {0.0f, 0.0f, 0.0f});
    const vec3f off = at - parent_at;
    local.translation = {dot(off, axis_row(axes, 0)), dot(off, axis_row(axes, 1)),
                         dot(off, axis_row(axes, 2)), 0.0f};
}

} // namespace

void local_from_model(const matrix& m, const matrix* parent, pose_triple& local) {
    const quatf q = chain_rotation(m);
    if (!parent) return local_from_rotations(q, axis_row(m, 3), nullptr, {}, local);
    const quatf qp = chain_rotation(*parent);
    local_from_rotations(q, axis_row(m, 3), &qp, axis_row(*parent, 3), local);
}

void ik_capture(const void* requests, uint32_t count, uint32_t stride, pose_triple* base,
                const anim_bone_mask& mask, const uint8_t* parents, uint32_t bone_count, ik_chain_view chains,
                ik_capture_list& list) {
    for (ik_capture_list::group& g : list.groups)
        g.count = 0;
    list.group_count = 0;
    if (!requests || !base || stride < sizeof(ik_keep_request)) return;
    bone_matrix_cache cache;
    begin_cache(cache, mask, parents, bone_count);
    for (uint32_t i = 0; i < count; ++i) {
        const ik_keep_request r = request_at(requests, i, stride);
        // Four groups are all the list holds: a higher chain is refused here.
        if (r.chain == 0xFFFF || r.chain >= 4) continue;
        const skeleton::ik_chain* c = chain_at(chains, r.chain);
        if (!c || !mask.test(c->b2)) continue;
        const matrix* m = bone_model_matrix(cache, c->b2, base);
        if (!m) continue;
        while (list.group_count <= r.chain)
            list.groups[list.group_count++].count = 0;
        ik_capture_list::group& g = list.groups[r.chain];
        if (g.count >= 4) continue;
        ik_capture_list::capture& k = g.captures[g.count++];
        k.rotation = chain_rotation(*m);
        k.position = {m->m[3][0], m->m[3][1], m->m[3][2], 1.0f};
        k.spare = {0.0f, 0.0f, 0.0f, 0.0f};
        k.chain = r.chain;
        k.request = uint16_t(i);
        k.kind = 2;
    }
}

bool ik_bend_chain(bone_matrix_cache& cache, pose_triple* pose, const void* chain, vec3f goal,
                   const quatf& orientation, float position_weight, float rotation_weight, float* distance) {
    const skeleton::ik_chain* c = static_cast<const skeleton::ik_chain*>(chain);
    const anim_bone_mask& mask = cache.mask;
    const uint8_t* parents = cache.parents;
    if (!c || !parents || c->b2 >= cache.bone_count || c->b2 >= 128) return false;
    const uint32_t e = c->b2, mid = parents[e], top = mid == 255 ? 255u : parents[mid];
    if (mid == 255 || top == 255) return false;
    matrix* em = bone_model_matrix(cache, e, pose);
    matrix* mm = bone_model_matrix(cache, mid, pose);
    matrix* rm = bone_model_matrix(cache, top, pose);
    if (!em || !mm || !rm) return false;
    const matrix* above = parents[top] == 255 ? nullptr : bone_model_matrix(cache, parents[top], pose);
    if (parents[top] != 255 && !above) return false;
    const vec3f at = axis_row(*em, 3);
    if (distance) *distance = length(goal - at);
    const vec3f target = at + (goal - at) * position_weight;
    const vec3f knee = xyz(c->knee_dir);
    // A chain that cannot bend (straight, or a degenerate bone) stays as animated.
    const bool bent = length(knee) > 0.0f
                          ? solve_two_bone(*rm, *mm, *em, target,
                                           axis_row(*rm, 0) * knee.x + axis_row(*rm, 1) * knee.y +
                                               axis_row(*rm, 2) * knee.z)
                          : solve_two_bone_keep_bend(*rm, *mm, *em, target);
    if (!bent) return false;
    // The end bone takes the goal's orientation at the solved place.
    matrix turned;
    const quatf q_end = pose_normalize_fast(orientation);
    matrix_from_quat(turned, q_end, axis_row(*em, 3));
    *em = turned;
    pose_triple& end_slot = pose[mask.rank(e)];
    const quatf old = end_slot.rotation;
    // Each rotation is taken from its matrix once: the middle and root serve twice, and the end's
    // is the goal's own.
    const quatf q_mid = chain_rotation(*mm), q_root = chain_rotation(*rm);
    local_from_rotations(q_end, axis_row(*em, 3), &q_mid, axis_row(*mm, 3), end_slot);
    const quatf now = end_slot.rotation;
    const float s = rotation_weight;
    const float sign = old.x * now.x + old.y * now.y + old.z * now.z + old.w * now.w < 0.0f ? -1.0f : 1.0f;
    const quatf mix{(1.0f - s) * old.x + sign * s * now.x, (1.0f - s) * old.y + sign * s * now.y,
                    (1.0f - s) * old.z + sign * s * now.z, (1.0f - s) * old.w + sign * s * now.w};
    end_slot.rotation = pose_normalize_fast(pose_normalize_fast(mix));
    local_from_rotations(q_mid, axis_row(*mm, 3), &q_root, axis_row(*rm, 3), pose[mask.rank(mid)]);
    if (above) {
        const quatf q_above = chain_rotation(*above);
        local_from_rotations(q_root, axis_row(*rm, 3), &q_above, axis_row(*above, 3), pose[mask.rank(top)]);
    } else {
        local_from_rotations(q_root, axis_row(*rm, 3), nullptr, {}, pose[mask.rank(top)]);
    }
    return true;
}

namespace {

vec3f turned_by(const quatf& q, vec3f v) {
    const vec4f r = quat_rotate(q, vec4f{v.x, v.y, v.z, 0.0f});
    return {r.x, r.y, r.z};
}

// A chain whose middle is its end (a leg of thigh and shin on a skeleton without feet): the root
// turns about its own place so that the end moves toward the goal by position_weight of the way,
// and the end bone turns toward orientation by rotation_weight. False, the pose unchanged, when
// the bones have no matrices or the turn has no direction.
bool ik_aim_short_chain(bone_matrix_cache& cache, pose_triple* pose, const skeleton::ik_chain& c, vec3f goal,
                        const quatf& orientation, float position_weight, float rotation_weight) {
    const uint8_t* parents = cache.parents;
    const uint32_t root = c.b0, end = c.b2;
    matrix* rm = bone_model_matrix(cache, root, pose);
    matrix* em = bone_model_matrix(cache, end, pose);
    if (!rm || !em) return false;
    const matrix* above = parents[root] == 255 ? nullptr : bone_model_matrix(cache, parents[root], pose);
    if (parents[root] != 255 && !above) return false;
    const vec3f at = axis_row(*rm, 3), from = axis_row(*em, 3) - at;
    const vec3f to = axis_row(*em, 3) + (goal - axis_row(*em, 3)) * position_weight - at;
    if (!(length(from) > 1e-6f) || !(length(to) > 1e-6f)) return false;
    const vec3f a = direction_of(from), b = direction_of(to);
    const float d = dot(a, b);
    if (!(d > -0.9999f)) return false;
    const vec3f axis = cross(a, b);
    // The shortest turn from a to b, in the sense quat_rotate turns vectors.
    const quatf turn = pose_normalize_fast(quat_conj(quatf{axis.x, axis.y, axis.z, 1.0f + d}));
    // Both bones turn with the root; the end keeps its length along the turned direction.
    matrix root_m = *rm, end_m = *em;
    for (int r = 0; r < 3; ++r) {
        set_axis_row(root_m, r, turned_by(turn, axis_row(*rm, r)), 0.0f);
        set_axis_row(end_m, r, turned_by(turn, axis_row(*em, r)), 0.0f);
    }
    set_axis_row(end_m, 3, at + turned_by(turn, from), 1.0f);
    const quatf q_root = chain_rotation(root_m);
    quatf q_end = chain_rotation(end_m);
    const quatf goal_q = pose_normalize_fast(orientation);
    const float sign =
        q_end.x * goal_q.x + q_end.y * goal_q.y + q_end.z * goal_q.z + q_end.w * goal_q.w < 0.0f ? -1.0f
                                                                                                 : 1.0f;
    const float s = rotation_weight;
    q_end = pose_normalize_fast(
        quatf{(1.0f - s) * q_end.x + sign * s * goal_q.x, (1.0f - s) * q_end.y + sign * s * goal_q.y,
              (1.0f - s) * q_end.z + sign * s * goal_q.z, (1.0f - s) * q_end.w + sign * s * goal_q.w});
    const anim_bone_mask& mask = cache.mask;
    local_from_rotations(q_end, axis_row(end_m, 3), &q_root, at, pose[mask.rank(end)]);
    if (above) {
        const quatf q_above = chain_rotation(*above);
        local_from_rotations(q_root, at, &q_above, axis_row(*above, 3), pose[mask.rank(root)]);
    } else {
        local_from_rotations(q_root, at, nullptr, {}, pose[mask.rank(root)]);
    }
    return true;
}

} // namespace

void ik_restore(const void* requests, uint32_t count, uint32_t stride, float weight, pose_triple* pose,
                const anim_bone_mask& mask, const uint8_t* parents, uint32_t bone_count, ik_chain_view chains,
                const ik_capture_list& list) {
    if (list.group_count == 0 || !requests || !pose || !parents || stride < sizeof(ik_keep_request)) return;
    bone_matrix_cache cache;
    begin_cache(cache, mask, parents, bone_count);
    for (uint32_t g = 0; g < list.group_count && g < 4; ++g)
        for (uint32_t i = 0; i < list.groups[g].count; ++i) {
            const ik_capture_list::capture& k = list.groups[g].captures[i];
            if (k.request >= count) continue;
            const ik_keep_request r = request_at(requests, k.request, stride);
            const skeleton::ik_chain* c = chain_at(chains, r.chain);
            if (!c || c->b2 >= bone_count || c->b1 >= bone_count || c->b0 >= bone_count) continue;
            if (c->b1 == c->b2 && parents[c->b2] == c->b0) {
                ik_aim_short_chain(cache, pose, *c, xyz(k.position), k.rotation, weight * r.position_weight,
                                   r.rotation_weight);
            } else if (parents[c->b2] == c->b1 && parents[c->b1] == c->b0) {
                ik_bend_chain(cache, pose, c, xyz(k.position), k.rotation, weight * r.position_weight,
                              r.rotation_weight, nullptr);
            } else {
                // Named bones that are not the end's parent line would bend bones the chain does not
                // name (a pelvis both legs hang on): the chain stays as the combine left it.
                continue;
            }
            // Chains may share bones above their roots: the next one reads the pose as this one left it.
            cache.computed[0] = cache.computed[1] = 0;
        }
}
