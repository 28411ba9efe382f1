/*
 * Turns local poses into model matrices with SSE. bone_matrices_from_locals goes through the bones
 * in blocks of four: rotation_block builds their rotations together, then member_block adds each
 * translation, runs the callback and composes with the parent's finished matrix, read from the
 * same output array. bone_matrix_member gives the same work for a single bone as a function
 * pointer. Vectors are rows, so the translation sits in the fourth row.
 */
#include "animation/skeleton/bone_matrices.h"

#include <cmath>

#include <xmmintrin.h>

namespace {

// local x parent for a local matrix whose last column is (0, 0, 0, 1), four lanes a row.
inline void compose(matrix& o, const matrix& l, const matrix& p) {
    // The results wait in rows until both inputs have been read, so o may be the same matrix as l
    // or p.
    const __m128 p0 = _mm_loadu_ps(p.m[0]), p1 = _mm_loadu_ps(p.m[1]), p2 = _mm_loadu_ps(p.m[2]),
                 p3 = _mm_loadu_ps(p.m[3]);
    __m128 rows[4];
    for (int r = 0; r < 4; ++r) {
        // The last column of l is never read: it is 0 in the first three rows, where p3 would add
        // nothing, and 1 in the fourth, where p3 is added whole.
        __m128 v = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(l.m[r][0]), p0), _mm_mul_ps(_mm_set1_ps(l.m[r][1]), p1)),
            _mm_mul_ps(_mm_set1_ps(l.m[r][2]), p2));
        rows[r] = r == 3 ? _mm_add_ps(v, p3) : v;
    }
    for (int r = 0; r < 4; ++r)
        _mm_storeu_ps(o.m[r], rows[r]);
}

// Four bones' rotation matrices at once, lane by bone: e[row * 3 + column][lane], each rotation
// normalised by its estimate refined once (a zero one gives the identity).
inline void rotation_block(const bone_local_pose* l, uint32_t n, float (*e)[4]) {
    // Lanes past n keep the identity rotation, so a short block computes on defined values.
    alignas(16) float q[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    for (uint32_t i = 0; i < n; ++i)
        q[0][i] = l[i].q.x, q[1][i] = l[i].q.y, q[2][i] = l[i].q.z, q[3][i] = l[i].q.w;
    __m128 x = _mm_load_ps(q[0]), y = _mm_load_ps(q[1]), z = _mm_load_ps(q[2]), w = _mm_load_ps(q[3]);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)),
                                _mm_add_ps(_mm_mul_ps(z, z), _mm_mul_ps(w, w)));
    // One Newton step, r0 * (3 - d * r0 * r0) / 2, sharpens the estimate: for d = 4 and an
    // estimate of 0.499 it gives 0.499997. For d = 0 the estimate is infinite and the step yields
    // NaN, which the live mask turns to 0.
    const __m128 r0 = _mm_rsqrt_ps(d);
    const __m128 live = _mm_cmpgt_ps(d, _mm_setzero_ps());
    const __m128 r = _mm_and_ps(
        _mm_mul_ps(_mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(d, _mm_mul_ps(r0, r0)))),
                   _mm_set1_ps(0.5f)),
        live);
    x = _mm_mul_ps(x, r), y = _mm_mul_ps(y, r), z = _mm_mul_ps(z, r);
    // In a lane of zero length x, y and z are already 0, so setting w to 1 makes it the identity.
    w = _mm_or_ps(_mm_and_ps(live, _mm_mul_ps(w, r)), _mm_andnot_ps(live, _mm_set1_ps(1.0f)));
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 xx = _mm_mul_ps(x, x), yy = _mm_mul_ps(y, y), zz = _mm_mul_ps(z, z);
    const __m128 xy = _mm_mul_ps(x, y), xz = _mm_mul_ps(x, z), yz = _mm_mul_ps(y, z);
    const __m128 wx = _mm_mul_ps(w, x), wy = _mm_mul_ps(w, y), wz = _mm_mul_ps(w, z);
    // A quarter turn about z, with z = w = 0.7071, gives e[0] = 0, e[1] = -1 and e[3] = 1.
    _mm_store_ps(e[0], _mm_sub_ps(one, _mm_mul_ps(two, _mm_add_ps(yy, zz))));
    _mm_store_ps(e[1], _mm_mul_ps(two, _mm_sub_ps(xy, wz)));
    _mm_store_ps(e[2], _mm_mul_ps(two, _mm_add_ps(xz, wy)));
    _mm_store_ps(e[3], _mm_mul_ps(two, _mm_add_ps(xy, wz)));
    _mm_store_ps(e[4], _mm_sub_ps(one, _mm_mul_ps(two, _mm_add_ps(xx, zz))));
    _mm_store_ps(e[5], _mm_mul_ps(two, _mm_sub_ps(yz, wx)));
    _mm_store_ps(e[6], _mm_mul_ps(two, _mm_sub_ps(xz, wy)));
    _mm_store_ps(e[7], _mm_mul_ps(two, _mm_add_ps(yz, wx)));
    _mm_store_ps(e[8], _mm_sub_ps(one, _mm_mul_ps(two, _mm_add_ps(xx, yy))));
}

// The two cases are template arguments, so their tests vanish from each instance. i is the bone's
// lane in e, not its index in the skeleton.
template <bool parented, bool called>
inline __attribute__((always_inline)) void
member_block(matrix& out, const float (*e)[4], uint32_t i, const vec4f& t, const matrix* parent,
             bone_matrix_callback* cb, uint16_t bone, uint32_t rank) {
    matrix local;
    local.m[0][0] = e[0][i], local.m[0][1] = e[1][i], local.m[0][2] = e[2][i], local.m[0][3] = 0.0f;
    local.m[1][0] = e[3][i], local.m[1][1] = e[4][i], local.m[1][2] = e[5][i], local.m[1][3] = 0.0f;
    local.m[2][0] = e[6][i], local.m[2][1] = e[7][i], local.m[2][2] = e[8][i], local.m[2][3] = 0.0f;
    local.m[3][0] = t.x, local.m[3][1] = t.y, local.m[3][2] = t.z, local.m[3][3] = 1.0f;
    // Children compose with out, so a change made here carries down to them. The last column has
    // to stay (0, 0, 0, 1), because compose assumes it.
    if constexpr (called) cb->adjust(local, bone, rank);
    if constexpr (parented) {
        compose(out, local, *parent);
    } else {
        (void)parent;
        out = local;
    }
}

template <bool parented, bool called>
void member(matrix& out, const bone_local_pose& l, const matrix* parent, bone_matrix_callback* cb,
            uint16_t bone, uint32_t rank) {
    alignas(16) float e[9][4];
    rotation_block(&l, 1, e);
    member_block<parented, called>(out, e, 0, l.t, parent, cb, bone, rank);
}

// The order is the index built in bone_matrix_member: bit 0 for a parent, bit 1 for a callback, so
// a bone with both takes entry 3.
const bone_matrix_fn members[4] = {&member<false, false>, &member<true, false>, &member<false, true>,
                                   &member<true, true>};

} // namespace

bone_matrix_fn bone_matrix_member(bool has_parent, bool with_callback) {
    return members[(has_parent ? 1 : 0) | (with_callback ? 2 : 0)];
}

void bone_matrices_from_locals(const uint16_t* parents, const bone_local_pose* locals, uint32_t count,
                               matrix* out, bone_matrix_callback* callback, const uint32_t* callback_set) {
    // Counts only the bones the callback covers: with bits 2 and 5 set, bone 5 has rank 1.
    uint32_t rank = 0;
    // Ten bones run as blocks of 4, 4 and 2.
    for (uint32_t b0 = 0; b0 < count; b0 += 4) {
        // Four rotations normalised and turned into matrices together, then each bone by its case.
        const uint32_t n = count - b0 < 4 ? count - b0 : 4;
        alignas(16) float e[9][4];
        rotation_block(locals + b0, n, e);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t b = b0 + i;
            const uint16_t p = parents[b];
            // A parent index below b also means that out[p] is already written, even when both
            // bones are in the same block, since the inner loop goes in order.
            const bool parented = p < b;
            // Bone 37 is bit 5 of word 1. The test against 128 comes first and keeps the read
            // within the set's four words; with a set given, later bones are not covered.
            const bool called =
                callback && (!callback_set || (b < 128 && (callback_set[b >> 5] >> (b & 31) & 1u)));
            const bone_local_pose& l = locals[b];
            // The members' bodies by case, inlined here: no call per bone.
            switch ((parented ? 1 : 0) | (called ? 2 : 0)) {
            case 0:
                member_block<false, false>(out[b], e, i, l.t, nullptr, callback, uint16_t(b), rank);
                break;
            case 1:
                member_block<true, false>(out[b], e, i, l.t, &out[p], callback, uint16_t(b), rank);
                break;
            case 2:
                member_block<false, true>(out[b], e, i, l.t, nullptr, callback, uint16_t(b), rank);
                break;
            default:
                member_block<true, true>(out[b], e, i, l.t, &out[p], callback, uint16_t(b), rank);
                break;
            }
            if (called) ++rank;
        }
    }
}

// Gives radians. When m01 and m11 vanish, m21 is all that is left of that column in a rotation
// matrix, so its length is 1 and m20 and m22 are near 0 too. Their angle would be noise, so the
// first row is used instead. The identity has m11 = 1 and takes the first way, atan2(0, 1) = 0.
float matrix_yaw(const matrix& m) {
    if (std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1]) > 1.0f / 524288.0f)
        return std::atan2(m.m[2][0], m.m[2][2]);
    return std::atan2(-m.m[0][2], m.m[0][0]);
}
