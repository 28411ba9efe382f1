/*
 * Samples packed animation tracks at a time t; a track is one header word with its rate, key times
 * and values behind it in the same memory. Interpolated tracks share one path: find_key gives the
 * first key past t, four keys around it are fetched, and a quadratic spline blends three of them,
 * with rotations normalised afterwards. When all four keys lie inside a compressed track, a
 * shorter route does the same sums and can reuse the key and spline weights a caller keeps in a
 * track_hint. A track must be in native byte order, which swap arranges, before it is sampled.
 */
#include "animation/data/motion_track.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "core/bytes/endian_swap.h"
#include "core/math/bit_count.h"

namespace {

// The offset counts bytes from the header word, so 4 is the first byte behind it. The pointer aims
// into the track's own memory and is good only as long as the track is.
const float* floats_at(const motion_track* t, uint32_t offset) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(t) + offset);
}
const uint16_t* u16_at(const motion_track* t, uint32_t offset) {
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(t) + offset);
}

// The step of a compressed rotation component: 2^-15 (1 + 2^-14) over the square root of 2, in
// single precision, so that the stored range covers +-1/sqrt(2).
float rotation_step() {
    // Exponent field 112 gives 2^-15 and mantissa 0x200 gives the factor 1 + 2^-14. With it 32767
    // steps reach just past 1/sqrt(2) instead of falling short.
    uint32_t bits = 0x38000200u;
    float b;
    std::memcpy(&b, &bits, 4);
    return b / std::sqrt(2.0f);
}
const float k_step = rotation_step();

// a / b, with a zero denominator giving 0 so that degenerate tracks give a key's value.
inline float ratio(float a, float b) {
    return b != 0.0f ? a / b : 0.0f;
}

inline float dot4(const vec4f& a, const vec4f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The key indices k - 2 .. k + 1 clamped into the track.
bool key_indices(uint32_t k, uint32_t n, int32_t (&idx)[4]) {
    bool clamped = false;
    for (int i = 0; i < 4; ++i) {
        int32_t j = int32_t(k) - 2 + i;
        if (j < 0) {
            j = 0;
            clamped = true;
        } else if (j > int32_t(n) - 1) {
            j = int32_t(n) - 1;
            clamped = true;
        }
        idx[i] = j;
    }
    return clamped;
}

// Float key values: at most four lanes, missing lanes from fill.
vec4f float_key(const float* values, uint32_t comps, uint32_t key, const vec4f& fill) {
    float v[4] = {fill.x, fill.y, fill.z, fill.w};
    const uint32_t c = comps < 4 ? comps : 4;
    for (uint32_t j = 0; j < c; ++j)
        v[j] = values[key * comps + j];
    return {v[0], v[1], v[2], v[3]};
}

inline vec4f quat_vec(const quatf& q) {
    return {q.x, q.y, q.z, q.w};
}

// Four compressed rotation keys in one pass: the stored components of the four keys in lanes,
// the omitted component by one square root of four, then each key's lanes placed by its m.
// first: the first key to place (the spline never reads key 0's value, only its time).
template <int first = 0>
inline __attribute__((always_inline)) void decode_rotation_keys4(const uint16_t* v, vec4f (&out)[4]) {
    const __m128i s0 = _mm_set_epi32(v[9], v[6], v[3], v[0]);
    const __m128i s1 = _mm_set_epi32(v[10], v[7], v[4], v[1]);
    const __m128i s2 = _mm_set_epi32(v[11], v[8], v[5], v[2]);
    const __m128 k = _mm_set1_ps(k_step);
    // The values were widened without sign; shifting up and arithmetically back down by 16 turns
    // 0xFFFF into -1 before the conversion to float.
    const __m128 c0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16)), k);
    const __m128 c1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(s1, 16), 16)), k);
    const __m128 c2 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(s2, 16), 16)), k);
    const __m128 rest =
        _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(c0, c0)), _mm_mul_ps(c1, c1)),
                   _mm_mul_ps(c2, c2));
    const __m128i one = _mm_set1_epi32(1);
    const __m128 sign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(s2, one), 31));
    // Rounding can push the squares of the three components slightly above 1, so rest is held at 0
    // to keep the square root from giving NaN. The low bit of s2, moved to bit 31, flips the sign
    // of the root.
    __m128 w = _mm_xor_ps(_mm_sqrt_ps(_mm_max_ps(rest, _mm_setzero_ps())), sign);
    // The low bits of s0 and s1 name the omitted position, 2 * (s0 & 1) + (s1 & 1). They are not
    // masked out of the components, where they weigh one step at most.
    const __m128i m = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(s0, one), 1), _mm_and_si128(s1, one));
    alignas(16) int32_t ms[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ms), m);
    __m128 r0 = c0, r1 = c1, r2 = c2, r3 = w;
    // Turns component-per-register into key-per-register: each of r0 to r3 now holds one key as
    // c0, c1, c2, omitted.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // Lane orders by the omitted position m: lanes below m keep the stored order, lane m takes the
    // omitted component, lanes above m the stored component one lane lower.
    alignas(16) static const uint32_t below[4][4] = {
        {0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}};
    alignas(16) static const uint32_t at[4][4] = {
        {~0u, 0, 0, 0}, {0, ~0u, 0, 0}, {0, 0, ~0u, 0}, {0, 0, 0, ~0u}};
    const __m128 keys[4] = {r0, r1, r2, r3};
    for (int i = first; i < 4; ++i) {
        const __m128 a = keys[i];
        const __m128 lo = _mm_load_ps(reinterpret_cast<const float*>(below[ms[i]]));
        const __m128 eq = _mm_load_ps(reinterpret_cast<const float*>(at[ms[i]]));
        // Rotates the lanes to omitted, c0, c1, c2, so lanes above m find their component. For m =
        // 1 the merged key is c0, omitted, c1, c2.
        const __m128 shifted = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 1, 0, 3));
        const __m128 omitted = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 r = _mm_or_ps(_mm_or_ps(_mm_and_ps(lo, a), _mm_and_ps(eq, omitted)),
                                   _mm_andnot_ps(_mm_or_ps(lo, eq), shifted));
        _mm_storeu_ps(&out[i].x, r);
    }
}

// The length comes from the processor's reciprocal square root estimate, good to about 12 bits, so
// the result is only nearly of unit length. A zero, infinite or NaN sum of squares gives the
// identity rotation.
inline quatf normalize_estimate(const vec4f& v) {
    const float d = dot4(v, v);
    // Written as !(d > 0) so that NaN, which fails every comparison, is caught as well.
    if (!(d > 0.0f) || !std::isfinite(d)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
    return {v.x * r, v.y * r, v.z * r, v.w * r};
}

// Fills the four keys around k for the spline and returns false for an empty track or a kind that
// holds no keyed rotations. A k past the end is taken as the last key. The clamped flag is passed
// on because it tells the caller whether the ends were repeated.
bool rotation_keys(const motion_track* tr, uint32_t k, track_keys& out, bool vector_pass) {
    const uint32_t n = tr->key_count();
    const uint32_t kind = tr->kind();
    if (n == 0 || (kind != track_float_keys && kind != track_rotation)) return false;
    if (k > n - 1) k = n - 1;
    int32_t idx[4];
    out.clamped = key_indices(k, n, idx);
    if (kind == track_float_keys) {
        const float* times = floats_at(tr, 4);
        const float* values = times + n;
        for (int i = 0; i < 4; ++i) {
            out.t[i] = times[idx[i]];
            out.v[i] = float_key(values, tr->comps(), uint32_t(idx[i]), {0.0f, 0.0f, 0.0f, 1.0f});
        }
        return true;
    }
    const float ft = tr->frame_time();
    const uint16_t* frames = u16_at(tr, 8);
    const uint16_t* values = frames + n;
    for (int i = 0; i < 4; ++i)
        out.t[i] = float(frames[idx[i]]) * ft;
    // A clamped fetch repeats indices, so its keys are not four neighbours in memory and are
    // decoded one at a time below.
    if (vector_pass && !out.clamped) {
        decode_rotation_keys4(values + 3 * idx[0], out.v);
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        const uint16_t* s = values + 3 * idx[i];
        out.v[i] = quat_vec(decode_rotation_key(s[0], s[1], s[2]));
    }
    return true;
}

// Rotations of a clamped fetch may straddle hemispheres at the track's ends.
void hemisphere_walk(track_keys& k) {
    // The zero start makes the first product 0, so the first key keeps its sign and later ones are
    // turned to match their predecessor.
    vec4f prev{0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        if (dot4(k.v[i], prev) < 0.0f) k.v[i] = k.v[i] * -1.0f;
        prev = k.v[i];
    }
}

// The spline weights of keys f[0..3] of a frame-keyed track at t, taken from the hint when the
// track before computed them for the same rate, frames and time (the same inputs, so the same
// values), and left in it for the next.
inline void frame_weights(const motion_track* tr, const uint16_t* f, float t, float& w1, float& w2, float& w3,
                          track_hint* hint) {
    // The weights depend on nothing but rate, frames and time, so a rotation track can reuse what
    // a quantised track left and the other way round. Different rates or a single different frame
    // force a new calculation.
    const float rate = *floats_at(tr, 4);
    if (hint && hint->weights && hint->rate == rate && hint->time == t && hint->frames[0] == f[0] &&
        hint->frames[1] == f[1] && hint->frames[2] == f[2] && hint->frames[3] == f[3]) {
        w1 = hint->w[0];
        w2 = hint->w[1];
        w3 = hint->w[2];
        return;
    }
    const float ft = tr->frame_time();
    const float t0 = float(f[0]) * ft, t1 = float(f[1]) * ft, t2 = float(f[2]) * ft, t3 = float(f[3]) * ft;
    // For key times 0, 1, 2, 3 and t = 1.5, e is 0.5, a1 0.75 and a2 0.25, which gives w1 = 0.125,
    // w2 = 0.75, w3 = 0.125. At t = 1 the weights are 0.5, 0.5, 0: the curve passes between keys,
    // not through them.
    const float e = ratio(t - t1, t2 - t1);
    const float a1 = ratio(t - t0, t2 - t0);
    const float a2 = ratio(t - t1, t3 - t1);
    w1 = (1.0f - e) * (1.0f - a1);
    w3 = e * a2;
    w2 = 1.0f - w1 - w3;
    if (!hint) return;
    hint->weights = true;
    hint->rate = rate;
    hint->time = t;
    for (int i = 0; i < 4; ++i)
        hint->frames[i] = f[i];
    hint->w[0] = w1;
    hint->w[1] = w2;
    hint->w[2] = w3;
}

// The common case of the vector pass: a compressed rotation track sampled where all four keys lie
// inside it. Decoding, the spline and the normalisation stay in registers; the sums run in the
// order of spline_keys and normalize_estimate, so the result is the same to the bit.
inline bool rotation_inside(const motion_track* tr, float t, quatf& out, track_hint* hint) {
    const uint32_t n = tr->key_count();
    // The found key is stored in the hint even when the function then returns false, so the next
    // search starts from it either way.
    uint32_t k = hint ? (hint->key = tr->find_key(t, hint->key)) : tr->find_key(t);
    if (k > n - 1) k = n - 1;
    // With 5 keys only k = 2 and k = 3 pass. The first test also covers an empty track, where k is
    // 0 and n - 1 has wrapped.
    if (k < 2 || k + 1 > n - 1) return false;
    float w1, w2, w3;
    frame_weights(tr, u16_at(tr, 8) + (k - 2), t, w1, w2, w3, hint);
    vec4f v[4];
    // The values start behind the n frame numbers, three per key. Key 0 of the four is skipped
    // since its value has no weight in the sum.
    decode_rotation_keys4<1>(u16_at(tr, 8) + n + 3 * (k - 2), v);
    const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&v[1].x), _mm_set1_ps(w1)),
                                           _mm_mul_ps(_mm_loadu_ps(&v[2].x), _mm_set1_ps(w2))),
                                _mm_mul_ps(_mm_loadu_ps(&v[3].x), _mm_set1_ps(w3)));
    alignas(16) float q[4];
    _mm_store_ps(q, r);
    const float d = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(d > 0.0f) || !std::isfinite(d)) {
        out = {0.0f, 0.0f, 0.0f, 1.0f};
        return true;
    }
    const __m128 s = _mm_mul_ps(r, _mm_set1_ps(_mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)))));
    _mm_store_ps(q, s);
    out = {q[0], q[1], q[2], q[3]};
    return true;
}

// Tries the in-register route first and falls through to the general fetch near the ends of the
// track or for other kinds. A missing, identity or empty track, or one of a kind without
// rotations, answers def. A constant is returned as stored, without normalising.
quatf sample_rotation(const motion_track* track, float t, const quatf& def, bool vector_pass,
                      track_hint* hint = nullptr) {
    if (!track) return def;
    const uint32_t kind = track->kind();
    if (vector_pass && kind == track_rotation) {
        quatf q;
        if (rotation_inside(track, t, q, hint)) return q;
    }
    if (kind == track_identity) return def;
    if (kind == track_constant) {
        if (track->key_count() == 0) return def;
        const vec4f v = float_key(floats_at(track, 4), track->comps(), 0, {0.0f, 0.0f, 0.0f, 1.0f});
        return {v.x, v.y, v.z, v.w};
    }
    track_keys k;
    // The general route searches again without the hint; it needs the clamped flag and the
    // repeated end keys that rotation_inside does not produce.
    if (!rotation_keys(track, track->find_key(t), k, vector_pass)) return def;
    if (k.clamped && track->hemisphere()) hemisphere_walk(k);
    return normalize_estimate(spline_keys(k, t));
}

} // namespace

// Bytes of the track with its header, or 0 for an unknown kind. Keyed kinds add a frame number per
// key to the values: a rotation key is 2 + 6 bytes behind an 8-byte start.
uint32_t motion_track::size() const {
    const uint32_t n = key_count(), c = comps();
    switch (kind()) {
    case track_float_keys:
        return 4 + 4 * n * (c + 1);
    case track_constant:
        return 4 + 4 * n * c;
    case track_constant16:
        // Rounds up to a multiple of 4: one key of three components takes 10 bytes and counts as
        // 12.
        return (4 + 2 * n * c + 3) & ~3u;
    case track_quantised:
        return 32 + 8 * n;
    case track_rotation:
        return 8 + 8 * n;
    case track_keys16:
        return 8 + 4 * n;
    case track_identity:
        return 4;
    default:
        return 0;
    }
}

// size() counts one value per key for 16-bit keyed tracks, while sampling reads comps() of them.
// With 3 keys of 2 components size() is 20 and the data reaches byte 26, which is what this
// returns.
uint32_t motion_track::extent() const {
    const uint32_t s = size();
    if (kind() != track_keys16) return s;
    const uint32_t full = 8 + 2 * key_count() + 2 * key_count() * comps();
    return full > s ? full : s;
}

// Reverses the byte order of one track in place; stored says that the track is still in the
// foreign order. Each kind's length is tested against limit before its body is touched, but the
// header is already swapped when such a test returns false.
bool motion_track::swap(uint8_t* track, uint32_t limit, bool stored) {
    if (limit < 4) return false;
    // The header must be decoded while it is native. For a stored track that is after the swap,
    // otherwise before it, which is why h is read again in one branch only.
    uint32_t h = load_u32(track);
    if (stored) {
        swap_u32_array(track, 1);
        h = load_u32(track);
    } else {
        swap_u32_array(track, 1);
    }
    // A header on its own, without a body behind it: good for the kind and the counts, not for
    // anything that reads key data.
    const motion_track hd{h};
    const uint32_t n = hd.key_count(), c = hd.comps();
    uint8_t* body = track + 4;
    switch (hd.kind()) {
    case track_constant:
        if (4 + 4 * c > limit) return false;
        swap_u32_array(body, c);
        return true;
    case track_constant16:
        if (4 + 2 * c > limit) return false;
        swap_u16_array(body, c);
        return true;
    case track_quantised:
        if (32 + 8 * n > limit) return false;
        // Seven words: the rate, three scales and three offsets. Behind them come four 16-bit
        // numbers per key, its frame and three components, in two separate runs.
        swap_u32_array(body, 7);
        swap_u16_array(body + 28, 4 * n);
        return true;
    case track_rotation:
        if (8 + 8 * n > limit) return false;
        swap_u32_array(body, 1);
        swap_u16_array(body + 4, 4 * n);
        return true;
    case track_keys16:
        if (8 + 4 * n > limit) return false;
        swap_u32_array(body, 1);
        swap_u16_array(body + 4, 2 * n);
        return true;
    case track_identity:
        return true;
    default:
        if (4 + 4 * n + 4 * c * n > limit) return false;
        swap_u32_array(body, n + c * n);
        return true;
    }
}

// Seconds per frame if the rate is frames per second. A zero rate gives 0, which puts every key at
// time 0 and leaves ratio to deal with the equal times.
float motion_track::frame_time() const {
    const float rate = *floats_at(this, 4);
    return rate != 0.0f ? 1.0f / rate : 0.0f;
}

// The index of the first key later than t, n - 1 when there is none, 0 for an empty track. For
// times 0, 1, 2, 3 both t = 1 and t = 1.5 give 2, and t = 9 gives 3. Times must ascend.
uint32_t search_float_keys(const float* times, uint32_t n, float t) {
    if (n == 0) return 0;
    uint32_t lo = 0, len = n;
    // Throughout, keys before lo are not past t, and the key at lo + len, if there is one, is.
    // That is why lo + len is the answer when the scan of the last few keys finds nothing.
    while (len > 8) {
        const uint32_t half = len / 2;
        if (times[lo + half] > t) {
            len = half;
        } else {
            lo += half + 1;
            len -= half + 1;
        }
    }
    for (uint32_t i = lo; i < lo + len; ++i)
        if (times[i] > t) return i;
    return lo + len < n ? lo + len : n - 1;
}

uint32_t search_frame_keys(const uint16_t* frames, uint32_t n, int32_t frame) {
    if (n == 0) return 0;
    // Compared without sign, so a negative frame becomes a number above every 16-bit key and the
    // answer is the last key.
    const uint32_t f = uint32_t(frame);
    uint32_t lo = 0, len = n;
    while (len > 8) {
        const uint32_t half = len / 2;
        if (frames[lo + half] > f) {
            len = half;
        } else {
            lo += half + 1;
            len -= half + 1;
        }
    }
    for (uint32_t i = lo; i < lo + len; ++i)
        if (frames[i] > f) return i;
    return lo + len < n ? lo + len : n - 1;
}

namespace {

// Whether key h is what the search over n ascending keys would give for x.
template <class T, class V> inline bool key_answers(const T* keys, uint32_t n, uint32_t h, V x) {
    if (h >= n) return false;
    if (keys[h] > x) return h == 0 || !(keys[h - 1] > x);
    // Key h is not past x; the searches stop on such a key only when it is the last.
    return h == n - 1;
}

} // namespace

// Gives the same key as the search without a hint; a good hint costs two comparisons, and a stale
// or out-of-range one just leads to the full search.
uint32_t motion_track::find_key(float t, uint32_t hint) const {
    const uint32_t n = key_count();
    switch (kind()) {
    case track_float_keys: {
        const float* times = floats_at(this, 4);
        return key_answers(times, n, hint, t) ? hint : search_float_keys(times, n, t);
    }
    case track_quantised:
    case track_rotation:
    case track_keys16: {
        // Frames are whole numbers, so comparing them with the rounded-down position gives the
        // same key as the exact one: at 10.5, frame 10 is behind and 11 ahead.
        const float x = std::floor(t * *floats_at(this, 4));
        // Converting a float outside the int32 range is undefined in C++, so the range is tested
        // first; NaN fails the test too.
        const int32_t frame = x >= -2147483648.0f && x < 2147483648.0f ? int32_t(x) : INT32_MIN;
        const uint16_t* frames = u16_at(this, kind() == track_quantised ? 32 : 8);
        return key_answers(frames, n, hint, uint32_t(frame)) ? hint : search_frame_keys(frames, n, frame);
    }
    default:
        return 0;
    }
}

uint32_t motion_track::find_key(float t) const {
    const uint32_t n = key_count();
    switch (kind()) {
    case track_float_keys:
        return search_float_keys(floats_at(this, 4), n, t);
    case track_quantised:
    case track_rotation:
    case track_keys16: {
        const float x = std::floor(t * *floats_at(this, 4));
        // Out of range and NaN give the processor's integer indefinite, which lies past every key.
        const int32_t frame = x >= -2147483648.0f && x < 2147483648.0f ? int32_t(x) : INT32_MIN;
        return search_frame_keys(u16_at(this, kind() == track_quantised ? 32 : 8), n, frame);
    }
    default:
        return 0;
    }
}

// Fetches the four keys around k for spline_keys, taking a k past the end as the last key. Returns
// false for an empty track and for kinds other than float keys and quantised vectors.
bool motion_track::fetch_vector_keys(uint32_t k, track_keys& out) const {
    const uint32_t n = key_count();
    if (n == 0) return false;
    if (k > n - 1) k = n - 1;
    int32_t idx[4];
    switch (kind()) {
    case track_float_keys: {
        out.clamped = key_indices(k, n, idx);
        const float* times = floats_at(this, 4);
        for (int i = 0; i < 4; ++i) {
            out.t[i] = times[idx[i]];
            out.v[i] = float_key(times + n, comps(), uint32_t(idx[i]), {0.0f, 0.0f, 0.0f, 0.0f});
        }
        return true;
    }
    case track_quantised: {
        out.clamped = key_indices(k, n, idx);
        const float ft = frame_time();
        const float* scale = floats_at(this, 8);
        const float* offset = floats_at(this, 20);
        const uint16_t* frames = u16_at(this, 32);
        const uint16_t* values = frames + n;
        for (int i = 0; i < 4; ++i) {
            const uint16_t* v = values + 3 * idx[i];
            out.t[i] = float(frames[idx[i]]) * ft;
            // Stored numbers are unsigned, so the offset is the lowest value when the scale is
            // positive: 30 with scale 0.5 and offset -10 gives 5.
            out.v[i] = {float(v[0]) * scale[0] + offset[0], float(v[1]) * scale[1] + offset[1],
                        float(v[2]) * scale[2] + offset[2], 0.0f};
        }
        return true;
    }
    default:
        return false;
    }
}

bool motion_track::fetch_rotation_keys(uint32_t k, track_keys& out) const {
    return rotation_keys(this, k, out, true);
}

bool motion_track::fetch_rotation_keys_scalar(uint32_t k, track_keys& out) const {
    return rotation_keys(this, k, out, false);
}

// Rebuilds a unit quaternion from three components; the low bits carry the omitted position and
// its sign. With s0 = 1, s1 = 0, s2 = 0 the position is 2, so z is rebuilt as nearly 1.
// decode_rotation_keys4 must keep to the same layout.
quatf decode_rotation_key(uint16_t s0, uint16_t s1, uint16_t s2) {
    const float c[3] = {float(int16_t(s0)) * k_step, float(int16_t(s1)) * k_step,
                        float(int16_t(s2)) * k_step};
    const uint32_t m = 2u * (s0 & 1u) + (s1 & 1u);
    const float rest = 1.0f - c[0] * c[0] - c[1] * c[1] - c[2] * c[2];
    float w = rest > 0.0f ? std::sqrt(rest) : 0.0f;
    if (s2 & 1u) w = -w;
    float q[4];
    for (uint32_t i = 0, j = 0; i < 4; ++i)
        q[i] = i == m ? w : c[j++];
    return {q[0], q[1], q[2], q[3]};
}

// A quadratic spline over the span from t[1] to t[2]. v[0] has no weight, only t[0] matters, and
// the weights sum to 1. frame_weights repeats these formulas, so a change here belongs there too.
vec4f spline_keys(const track_keys& k, float t) {
    const float e = ratio(t - k.t[1], k.t[2] - k.t[1]);
    const float a1 = ratio(t - k.t[0], k.t[2] - k.t[0]);
    const float a2 = ratio(t - k.t[1], k.t[3] - k.t[1]);
    const float w1 = (1.0f - e) * (1.0f - a1);
    const float w3 = e * a2;
    const float w2 = 1.0f - w1 - w3;
    return k.v[1] * w1 + k.v[2] * w2 + k.v[3] * w3;
}

namespace {

// A quantised vector track sampled where all four keys lie inside it: the first key only gives its
// time to the spline, so only three values are decoded. Same sums as fetch_vector_keys and
// spline_keys, so the same result.
inline bool quantised_inside(const motion_track* tr, float t, vec4f& out, track_hint* hint) {
    const uint32_t n = tr->key_count();
    uint32_t k = hint ? (hint->key = tr->find_key(t, hint->key)) : tr->find_key(t);
    if (k > n - 1) k = n - 1;
    if (k < 2 || k + 1 > n - 1) return false;
    const float* scale = floats_at(tr, 8);
    const float* offset = floats_at(tr, 20);
    const uint16_t* frames = u16_at(tr, 32);
    float w1, w2, w3;
    frame_weights(tr, frames + (k - 2), t, w1, w2, w3, hint);
    // Starts at key k - 1, the first one with a weight, so v, v + 3 and v + 6 are the keys for w1,
    // w2 and w3.
    const uint16_t* v = frames + n + 3 * (k - 1);
    float r[3];
    for (int c = 0; c < 3; ++c) {
        const float v1 = float(v[c]) * scale[c] + offset[c];
        const float v2 = float(v[3 + c]) * scale[c] + offset[c];
        const float v3 = float(v[6 + c]) * scale[c] + offset[c];
        r[c] = v1 * w1 + v2 * w2 + v3 * w3;
    }
    // The fourth lane is the sum spline_keys makes of three zero lanes, so a weight that is not
    // finite shows up here just as it does there.
    out = {r[0], r[1], r[2], 0.0f * w1 + 0.0f * w2 + 0.0f * w3};
    return true;
}

} // namespace

vec4f sample_vector_track(const motion_track* track, float t, const vec4f& def) {
    return sample_vector_track(track, t, def, nullptr);
}

// Only quantised tracks use the hint; other kinds leave it as it was. Near the ends of a track the
// general fetch with repeated keys takes over. Missing, identity and empty tracks, and kinds
// without vector keys, answer def.
vec4f sample_vector_track(const motion_track* track, float t, const vec4f& def, track_hint* hint) {
    if (!track) return def;
    if (track->kind() == track_quantised) {
        vec4f v;
        if (quantised_inside(track, t, v, hint)) return v;
    }
    switch (track->kind()) {
    case track_identity:
        return def;
    case track_constant:
        if (track->key_count() == 0) return def;
        // Held to three components, so the fourth lane of a constant is 0 as it is for a quantised
        // track.
        return float_key(floats_at(track, 4), track->comps() < 3 ? track->comps() : 3, 0,
                         {0.0f, 0.0f, 0.0f, 0.0f});
    default: {
        track_keys k;
        if (!track->fetch_vector_keys(track->find_key(t), k)) return def;
        return spline_keys(k, t);
    }
    }
}

quatf sample_rotation_track(const motion_track* track, float t, const quatf& def) {
    return sample_rotation(track, t, def, true);
}

quatf sample_rotation_track(const motion_track* track, float t, const quatf& def, track_hint* hint) {
    return sample_rotation(track, t, def, true, hint);
}

quatf sample_rotation_track_scalar(const motion_track* track, float t, const quatf& def) {
    return sample_rotation(track, t, def, false);
}

// Copies 16-bit values without blending and returns how many were written, at most max; entries of
// out beyond that are left alone. A keyed track gives the values of the key find_key answers: with
// frames 0, 10, 20 and position 12 that is key 2. Other kinds and empty tracks write nothing.
uint32_t sample_value_track(const motion_track* track, float t, uint16_t* out, uint32_t max) {
    if (!track) return 0;
    const uint32_t n = track->key_count(), c = track->comps();
    const uint32_t count = c < max ? c : max;
    const uint16_t* v;
    if (track->kind() == track_constant16) {
        if (n == 0) return 0;
        v = u16_at(track, 4);
    } else if (track->kind() == track_keys16) {
        if (n == 0) return 0;
        uint32_t k = track->find_key(t);
        if (k > n - 1) k = n - 1;
        // Behind the n frame numbers the values lie key by key, c to a key.
        v = u16_at(track, 8) + n + k * c;
    } else {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = v[i];
    return count;
}

namespace bone_mask {
uint32_t count(const uint32_t* mask) {
    return bit_count32(mask[0]) + bit_count32(mask[1]) + bit_count32(mask[2]) + bit_count32(mask[3]);
}

// Counts the set bits below i, which for a set bit is its place among the set bits. With the
// lowest word 0b1011, i = 3 gives 2. Any i from 128 on gives the full count and reads nothing past
// the four words.
uint32_t rank(const uint32_t* mask, uint32_t i) {
    if (i >= 128) return count(mask);
    uint32_t r = 0;
    for (uint32_t w = 0; w < i / 32; ++w)
        r += bit_count32(mask[w]);
    const uint32_t bits = i % 32;
    // For i = 40 the first word is counted whole and the second is cut to its low 8 bits.
    if (bits) r += bit_count32(mask[i / 32] & ((1u << bits) - 1u));
    return r;
}
} // namespace bone_mask
