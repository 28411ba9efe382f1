// Constrained bones: bones placed from other bones' transforms after the pose, followers between
// two joints (axis 0) and bones aimed at a blended point (a head at a target, a piston at its rod).
#include <cmath>

#include "animation/skeleton/procedural_bones.h"
#include "animation/skeleton/skeleton.h"

namespace {

// Matrices here hold row vectors: rows 0 to 2 are a bone's x, y and z axes in model space and row
// 3 is its position.
vec3f model_row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

quatf model_rotation(const matrix& m) {
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, m.m, 0.1f);
    return q;
}

// A zero-length quaternion gives the identity, so there is no division by zero.
quatf unit_rotation(const quatf& q) {
    const float d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return d > 0.0f ? quatf{q.x / d, q.y / d, q.z / d, q.w / d} : quatf{0.0f, 0.0f, 0.0f, 1.0f};
}

// The model matrix of the blend, its children rebuilt from their bind under it.
void place_constrained(skeleton_instance& inst, uint16_t bone, const matrix& m) {
    // The bone's own matrix goes in first because the children are rebuilt under it.
    inst.set_bone_matrix(bone, m);
    for (uint8_t c : inst.get_skeleton()->bone_at(bone)->children)
        inst.update_bone(c);
}

// Takes p from the position list and q from the orientation list; each blend yields both halves,
// and the other one is dropped. A list without usable entries leaves its half at the bone's
// current value, so one working list is enough for the result to be true.
bool blend_lists(const skeleton_instance& inst, const constrained_bone& r, quatf& q, vec4f& p) {
    quatf unused_q;
    vec4f unused_p;
    // Both blends run before the results are combined. Written as one || expression, a true
    // position blend would skip the second call and leave q unfilled.
    const bool by_position = weighted_bone_list_blend(inst, r.position, r.bone_id, unused_q, p);
    const bool by_orientation = weighted_bone_list_blend(inst, r.orientation, r.bone_id, q, unused_p);
    return by_position || by_orientation;
}

bool bindable(const skeleton_instance& inst, const constrained_bone& r) {
    const skeleton* s = inst.get_skeleton();
    return s && r.bone_id != 0xFFFF && s->is_bone(r.bone_id);
}

} // namespace

bool weighted_bone_list_blend(const skeleton_instance& inst, const weighted_bone_list& list, uint16_t bone,
                              quatf& rotation, vec4f& position) {
    const skeleton* s = inst.get_skeleton();
    const matrix& own = inst.bone_matrix(bone);
    // The bone's own transform is the fallback: the outputs are filled even when the result is
    // false.
    rotation = model_rotation(own);
    position = {own.m[3][0], own.m[3][1], own.m[3][2], 1.0f};
    if (!s) return false;
    // Fixed before the loop changes rotation, so each entry is compared with the same quaternion.
    // q and -q are the same rotation, and flipping to one side makes the interpolation take the
    // short way round.
    const quatf hemisphere = rotation;
    float total = 0.0f, others = 0.0f;
    for (const weighted_bone& e : list.bones) {
        // The negated comparison drops a NaN weight along with those below 0.001.
        if (!(e.weight >= 0.001f) || !s->is_bone(e.id)) continue;
        const matrix& m = inst.bone_matrix(e.id);
        quatf q = model_rotation(m);
        if (q.x * hemisphere.x + q.y * hemisphere.y + q.z * hemisphere.z + q.w * hemisphere.w < 0.0f)
            q = {-q.x, -q.y, -q.z, -q.w};
        const vec4f p{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
        // The first usable entry replaces the fallback outright, so the bone's own transform
        // counts only if the list names it.
        if (total <= 0.0f) {
            rotation = q;
            position = p;
        } else {
            // Incrementally: the new entry's share of everything so far.
            const float k = e.weight / (total + e.weight);
            // Weights 1, 1, 2 give k = 1/2 and then 2/4, so the position ends as 0.25a + 0.25b +
            // 0.5c, the weighted mean without a final division. The rotation is brought back to
            // unit length at each step, which makes it depend slightly on the list's order.
            rotation =
                unit_rotation({rotation.x + (q.x - rotation.x) * k, rotation.y + (q.y - rotation.y) * k,
                               rotation.z + (q.z - rotation.z) * k, rotation.w + (q.w - rotation.w) * k});
            position = {position.x + (p.x - position.x) * k, position.y + (p.y - position.y) * k,
                        position.z + (p.z - position.z) * k, 1.0f};
        }
        total += e.weight;
        if (e.id != bone) others += e.weight;
    }
    // A list that names only the bone itself returns false, and the callers then leave the bone
    // where it is unless the other list contributes.
    return others > 0.001f;
}

// Records run in list order, so a later one reads the matrices that earlier ones have set. True
// means the list was not empty, not that a bone moved.
bool skeleton_instance::apply_constrained_bones(const constrained_bone* list, uint32_t count) {
    if (!list || count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const constrained_bone& r = list[i];
        if (r.axis != 0 || !bindable(*this, r)) continue;
        quatf q;
        vec4f p;
        if (!blend_lists(*this, r, q, p)) continue;
        matrix m;
        matrix_from_quat(m, unit_rotation(q), {p.x, p.y, p.z});
        place_constrained(*this, r.bone_id, m);
    }
    return true;
}

// Takes the records that apply_constrained_bones skips: the same list can go to both, and each
// record is handled by one of them.
bool skeleton_instance::aim_constrained_bones(const constrained_bone* list, uint32_t count) {
    if (!list || count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const constrained_bone& r = list[i];
        if (r.axis == 0 || !bindable(*this, r)) continue;
        quatf q;
        vec4f p;
        if (!blend_lists(*this, r, q, p)) continue;
        matrix m;
        aim_frame(r.bone_id, r.axis, q, p, m);
        place_constrained(*this, r.bone_id, m);
    }
    return true;
}

// Keeps the bone's position and turns the chosen axis (1 is x, 2 is y, anything else z) towards
// the target. The blended orientation only settles the roll about that axis.
void skeleton_instance::aim_frame(uint16_t bone, uint8_t axis, const quatf& orientation, const vec4f& target,
                                  matrix& out) const {
    const matrix& now = bone_matrix(bone);
    const vec3f at = model_row(now, 3);
    const vec3f v = vec3f{target.x, target.y, target.z} - at;
    const float d = length(v);
    // A target on top of the bone gives no direction, so the current matrix stays and the division
    // below is avoided.
    if (d < 1e-5f) {
        out = now;
        return;
    }
    const vec3f l = v * (1.0f / d);
    matrix r;
    matrix_from_quat(r, unit_rotation(orientation), {0.0f, 0.0f, 0.0f});
    // w and u are the two other axes of the blended orientation. For axis 1, w is z and u is y:
    // side = z x l lies near y, and front = l x side lies near z.
    const vec3f w = axis == 1 ? model_row(r, 2) : axis == 2 ? model_row(r, 0) : model_row(r, 1);
    const vec3f u = axis == 1 ? model_row(r, 1) : axis == 2 ? model_row(r, 2) : model_row(r, 0);
    vec3f side = cross(w, l), front;
    if (length(side) >= 1e-5f) {
        side = side * (1.0f / length(side));
        front = cross(l, side);
    } else {
        // l runs along w, so their cross product is too short to scale. The other axis, u, gives
        // front instead, and side follows from it.
        front = cross(l, u);
        if (length(front) >= 1e-5f) {
            front = front * (1.0f / length(front));
        } else if (std::fabs(l.x) >= std::fabs(l.y)) {
            // Last resort, a vector perpendicular to l by construction: l = (1, 0, 0) gives (0, 0,
            // 1). Choosing by the larger of x and y keeps the sum under the root at 1/2 or more
            // for a unit l.
            front = vec3f{-l.z, 0.0f, l.x} * (1.0f / std::sqrt(l.z * l.z + l.x * l.x));
        } else {
            front = vec3f{0.0f, l.z, -l.y} * (1.0f / std::sqrt(l.z * l.z + l.y * l.y));
        }
        side = cross(front, l);
    }
    // Puts l in the row of the aimed axis and the others in cyclic order, so the frame stays
    // right-handed for every axis.
    const vec3f x = axis == 1 ? l : axis == 2 ? front : side;
    const vec3f y = axis == 1 ? side : axis == 2 ? l : front;
    const vec3f z = axis == 1 ? front : axis == 2 ? side : l;
    out = matrix::identity();
    const vec3f rows[4] = {x, y, z, at};
    for (int i = 0; i < 4; ++i) {
        out.m[i][0] = rows[i].x;
        out.m[i][1] = rows[i].y;
        out.m[i][2] = rows[i].z;
        out.m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
}
