/*
 * The tests build motion tracks byte by byte in a local buffer, view the buffer as a motion_track
 * and check what the lookup, sampling and byte-swap code makes of it. A sample first finds the key
 * after the time, then fetches up to four keys around it and blends them with the spline, and the
 * tests follow those stages one by one before comparing whole samples. Faster routes (hints,
 * vector decoding, samples inside the track) are checked against the plain ones. The buffer layout
 * has to match the header and body order that motion_track reads, so a change to the format must
 * be made in the helpers here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "animation/data/motion_track.h"
#include "animation/data/motion_writer.h"

namespace {

// One track laid out by hand, 16-byte aligned like a data block.
struct track_bytes {
    // The buffer starts zeroed and n is the next write position, so bytes after the last put read
    // as zero. Nothing grows: a track has to fit in the 1024 bytes.
    alignas(16) uint8_t b[1024] = {};
    uint32_t n = 0;

    // Values are packed with no padding between them, so a field may land at an offset that is not
    // a multiple of its size; memcpy writes it without needing alignment. Returning the object
    // lets a whole track be written as one chain.
    template <class T> track_bytes& put(T v) {
        std::memcpy(b + n, &v, sizeof(T));
        n += sizeof(T);
        return *this;
    }
    // The header is one word: keys in the low 16 bits, kind from bit 16, components from bit 24
    // and the hemisphere flag at bit 28. Four keys of kind 1 with three components give
    // 0x03010004, and 0x13010004 with the flag. Components must stay below 16 or they would run
    // into the flag.
    track_bytes& header(uint32_t keys, uint32_t kind, uint32_t comps, bool hemi = false) {
        return put(keys | (kind << 16) | (comps << 24) | (hemi ? 1u << 28 : 0u));
    }
    const motion_track* track() const { return reinterpret_cast<const motion_track*>(b); }
};

// The body is the rate, one 16-bit frame number per key, then three 16-bit words per key, left
// zero because only the frames matter to a key search. The frames therefore begin at byte 8, after
// the header word and the rate.
track_bytes frame_track(std::initializer_list<uint16_t> frames, float rate) {
    track_bytes t;
    t.header(uint32_t(frames.size()), track_rotation, 4).put(rate);
    for (uint16_t f : frames)
        t.put(f);
    for (size_t i = 0; i < frames.size() * 3; ++i)
        t.put(uint16_t(0));
    return t;
}

// A kind-1 track of keys at times 0, 1, 2, 3.
track_bytes float_track(const vec4f (&u)[4], uint32_t comps, bool hemi = false) {
    track_bytes t;
    t.header(4, track_float_keys, comps, hemi);
    for (int i = 0; i < 4; ++i)
        t.put(float(i));
    // All key times come first and the values follow key by key. With comps 3 the w of each vector
    // is not stored.
    for (const vec4f& v : u) {
        const float c[4] = {v.x, v.y, v.z, v.w};
        for (uint32_t j = 0; j < comps; ++j)
            t.put(c[j]);
    }
    return t;
}

void expect_vec(const vec4f& a, const vec4f& b, float tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
    EXPECT_NEAR(a.w, b.w, tol) << what;
}

} // namespace

TEST(motion_track, keySearchFindsTheFirstKeyAfterTheTime) {
    const track_bytes t = frame_track({0, 10, 20, 30}, 1.0f);
    struct row {
        float time;
        uint32_t key;
    };
    // The answer is the first key whose frame is greater than the time: time 10 gives key 2 (frame
    // 20), not key 1. Past the end it stays at the last key, 3, and times before the start give 3
    // as well, not 0.
    for (const row& r : {row{0, 1}, row{5, 1}, row{10, 2}, row{15, 2}, row{29, 3}, row{30, 3}, row{31, 3},
                         row{100, 3}, row{-1, 3}, row{-1000, 3}}) {
        EXPECT_EQ(t.track()->find_key(r.time), r.key) << r.time;
        // A hint is only taken when it is the answer.
        for (uint32_t hint : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu})
            EXPECT_EQ(t.track()->find_key(r.time, hint), r.key) << r.time << " hint " << hint;
        // The bare search works on whole frames, so the time is floored first. Floor and a plain
        // cast differ below zero: -0.5 must become -1, not 0.
        EXPECT_EQ(
            search_frame_keys(reinterpret_cast<const uint16_t*>(t.b + 8), 4, int32_t(std::floor(r.time))),
            r.key)
            << r.time;
    }
    const float times[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    EXPECT_EQ(search_float_keys(times, 4, 0.5f), 1u);
    EXPECT_EQ(search_float_keys(times, 4, 3.0f), 3u);
    // An empty table gives 0, so the last-key clamp must not turn a count of zero into a huge
    // index.
    EXPECT_EQ(search_float_keys(times, 0, 3.0f), 0u);
    // Long tables go through the halving before the scan.
    float many[100];
    for (int i = 0; i < 100; ++i)
        many[i] = float(i);
    // Times halfway between keys have one clear answer: 41.5 gives key 42. The loop stops at 98.5,
    // whose answer 99 is the last key.
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(search_float_keys(many, 100, float(i) + 0.5f), uint32_t(i + 1));
    const vec4f u[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
    const track_bytes f = float_track(u, 3);
    // Hints only have to leave the result unchanged here, including 7, which lies past the four
    // keys, and times on both sides of the track.
    for (float time : {-1.0f, 0.0f, 0.5f, 1.0f, 2.5f, 3.0f, 9.0f})
        for (uint32_t hint : {0u, 1u, 2u, 3u, 7u})
            EXPECT_EQ(f.track()->find_key(time, hint), f.track()->find_key(time)) << time << " hint " << hint;
}

TEST(motion_track, theSplineWeighsTheThreeKeysAroundTheTime) {
    const vec4f u[4] = {{1, 0, 0, 0}, {2, 10, 0, 0}, {4, 20, 0, 0}, {8, 40, 0, 0}};
    const track_bytes t = float_track(u, 3);
    const vec4f none{-9, -9, -9, -9};
    // On a key time two neighbours share the weight equally: x is (2 + 4) / 2 = 3 and y is (10 +
    // 20) / 2 = 15.
    const vec4f at1 = sample_vector_track(t.track(), 1.0f, none);
    expect_vec(at1, (u[1] + u[2]) * 0.5f, 1e-5f, "t = 1");
    // Halfway between two key times the weights are 1/8, 3/4 and 1/8: x is 0.25 + 3 + 1 = 4.25.
    // The curve passes near the keys, not through them.
    const vec4f at15 = sample_vector_track(t.track(), 1.5f, none);
    expect_vec(at15, u[1] * 0.125f + u[2] * 0.75f + u[3] * 0.125f, 1e-5f, "t = 1.5");
    // Constant and identity tracks, and keys of one time, give a key's value and never NaN.
    track_bytes c;
    c.header(1, track_constant, 3).put(7.0f).put(8.0f).put(9.0f);
    expect_vec(sample_vector_track(c.track(), 55.0f, none), {7, 8, 9, 0}, 0.0f, "constant");
    track_bytes id;
    id.header(0, track_identity, 3);
    // An identity track stores no value, so the caller's default comes back whole, its w included.
    // The constant track above gives w 0 instead of the default's -9.
    expect_vec(sample_vector_track(id.track(), 1.0f, none), none, 0.0f, "identity");
    track_bytes one;
    one.header(1, track_float_keys, 3).put(0.0f).put(1.0f).put(2.0f).put(3.0f);
    expect_vec(sample_vector_track(one.track(), 0.5f, none), {1, 2, 3, 0}, 0.0f, "one key");
    track_bytes same;
    // Both keys sit at time 1, so the interval between them is zero and a plain division by it
    // would give NaN or infinity. Only finiteness is required, not a certain value.
    same.header(2, track_float_keys, 3).put(1.0f).put(1.0f);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
        same.put(v);
    const vec4f s = sample_vector_track(same.track(), 1.0f, none);
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
}

TEST(motion_track, compressedRotationKeysDecode) {
    struct row {
        uint16_t s0, s1, s2;
        quatf q;
    };
    // k is the size of one step of a stored component.
    const float k = 2.1580503e-05f;
    // Three components are stored and the fourth is rebuilt to unit length. The low bits of s0 and
    // s1 choose it: both clear give x, s1 alone gives y, both set give w; the low bit of s2 makes
    // it negative. Those bits also stay part of the values, so {0, 0, 1} is x = -1 with w = k, and
    // {2, 1, 4} is y = 1 with x = 2k, z = k and w = 4k.
    for (const row& r : {row{0, 0, 0, {1, 0, 0, 0}}, row{1, 1, 0, {k, k, 0, 1}}, row{0, 0, 1, {-1, 0, 0, k}},
                         row{2, 1, 4, {2 * k, 1.0f, k, 4 * k}}}) {
        const quatf q = decode_rotation_key(r.s0, r.s1, r.s2);
        expect_vec({q.x, q.y, q.z, q.w}, {r.q.x, r.q.y, r.q.z, r.q.w}, 2e-7f, "key");
    }
    // The four-key vector pass decodes what the scalar decoder does, key by key.
    track_bytes t;
    const uint32_t n = 9;
    t.header(n, track_rotation, 4).put(30.0f);
    for (uint32_t i = 0; i < n; ++i)
        t.put(uint16_t(i * 3));
    for (uint32_t i = 0; i < n; ++i) {
        const float a = 0.4f * float(i) - 1.5f;
        uint16_t s[3];
        encode_rotation_key({std::sin(a) * 0.6f, std::cos(a * 1.7f) * 0.3f, 0.5f, std::cos(a)}, s);
        for (uint16_t v : s)
            t.put(v);
    }
    // A fetch takes keys key-2 to key+1. For nine keys the range 2 to 7 keeps all four inside the
    // track, so clamped has to stay false.
    for (uint32_t key = 2; key < n - 1; ++key) {
        track_keys vec, one;
        ASSERT_TRUE(t.track()->fetch_rotation_keys(key, vec));
        ASSERT_TRUE(t.track()->fetch_rotation_keys_scalar(key, one));
        EXPECT_FALSE(vec.clamped);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(vec.t[i], one.t[i]);
            expect_vec(vec.v[i], one.v[i], 1e-7f, "vector pass");
        }
    }
    // The stored form gives back the rotation within the step.
    uint16_t s[3];
    // The input is not quite of unit length and its largest component, y, is negative, so the
    // round trip covers normalising and the rebuilt component's sign. The result is compared with
    // the normalised input.
    const quatf q{0.1f, -0.7f, 0.2f, -0.677f};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    encode_rotation_key(q, s);
    const quatf back = decode_rotation_key(s[0], s[1], s[2]);
    expect_vec({back.x, back.y, back.z, back.w}, {q.x / len, q.y / len, q.z / len, q.w / len}, 1e-4f,
               "round trip");
}

TEST(motion_track, theHemisphereWalkRunsOnlyOnClampedFlaggedFetches) {
    const vec4f q{0.0f, 0.6f, 0.0f, 0.8f};
    const vec4f u[4] = {q, q * -1.0f, q, q * -1.0f};
    const quatf def{0, 0, 0, 1};
    // At t = 0.5 the fetch takes keys 0, 0, 1, 2: clamped at the start.
    const track_bytes flagged = float_track(u, 4, true);
    // The keys alternate between q and -q, which are the same rotation. The walk has to bring them
    // to one sign before blending for the result to come out as q itself.
    const quatf a = sample_rotation_track(flagged.track(), 0.5f, def);
    expect_vec({a.x, a.y, a.z, a.w}, q, 2e-3f, "flagged and clamped");
    const track_bytes plain = float_track(u, 4, false);
    // The same keys without the flag are blended as stored, and the opposite signs pull y far from
    // 0.6.
    const quatf b = sample_rotation_track(plain.track(), 0.5f, def);
    EXPECT_GT(std::fabs(b.y - q.y), 0.1f) << "no flag: no walk";
    // With five keys t = 2.5 fetches keys 1 to 4 inside the track: no walk even when flagged.
    track_bytes inner;
    inner.header(5, track_float_keys, 4, true);
    for (int i = 0; i < 5; ++i)
        inner.put(float(i));
    for (int i = 0; i < 5; ++i) {
        const vec4f v = i % 2 ? q * -1.0f : q;
        inner.put(v.x).put(v.y).put(v.z).put(v.w);
    }
    track_keys keys;
    ASSERT_TRUE(inner.track()->fetch_rotation_keys(inner.track()->find_key(2.5f), keys));
    EXPECT_FALSE(keys.clamped);
    // A constant rotation is its four floats, unnormalised.
    track_bytes c;
    c.header(1, track_constant, 4).put(0.5f).put(0.5f).put(0.5f).put(0.25f);
    const quatf cq = sample_rotation_track(c.track(), 3.0f, def);
    expect_vec({cq.x, cq.y, cq.z, cq.w}, {0.5f, 0.5f, 0.5f, 0.25f}, 0.0f, "constant");
}

TEST(motion_track, sizesAndSwapsFollowTheKind) {
    struct row {
        uint32_t kind, keys, comps, size, swapped; // swapped: bytes reversed after the header word
    };
    // Sizes include the header word and round up to four bytes, while `swapped` counts only used
    // bytes. Kind 1 with 3 keys of 4 floats has 3 times and 12 values, 15 * 4 = 60, plus 4. Kind 3
    // uses 3 * 2 = 6 bytes, so 10 become 12. Kind 4 has a rate, 6 floats, 2 frames and 6 values: 4
    // + 24 + 4 + 12 = 44.
    for (const row& r :
         {row{1, 3, 4, 4 + 12 * 5, 60}, row{2, 1, 4, 20, 16}, row{3, 1, 3, 12, 6}, row{4, 2, 3, 48, 44},
          row{5, 3, 4, 32, 28}, row{6, 3, 1, 20, 16}, row{7, 0, 3, 4, 0}}) {
        track_bytes t;
        t.header(r.keys, r.kind, r.comps);
        // Neighbouring bytes all differ, so reversing any 16-bit or 32-bit value is sure to change
        // them.
        for (uint32_t i = 0; i < 200; ++i)
            t.put(uint8_t(i + 1));
        EXPECT_EQ(t.track()->size(), r.size) << r.kind;
        uint8_t before[256];
        std::memcpy(before, t.b, sizeof(before));
        ASSERT_TRUE(motion_track::swap(t.b, 256, false)) << r.kind;
        // The header word is reversed; the body bytes up to `swapped` move, the rest stay.
        EXPECT_EQ(t.b[0], before[3]) << r.kind;
        EXPECT_EQ(std::memcmp(t.b + 4 + r.swapped, before + 4 + r.swapped, 64), 0) << r.kind;
        if (r.swapped) {
            EXPECT_NE(std::memcmp(t.b + 4, before + 4, r.swapped), 0) << r.kind;
        }
        ASSERT_TRUE(motion_track::swap(t.b, 256, true)) << r.kind;
        EXPECT_EQ(std::memcmp(t.b, before, sizeof(before)), 0) << r.kind;
        // The limit is set below the bytes really used, not just below the rounded size. For kind
        // 3 the two padding bytes come off as well: 12 - 2 - 1 = 9, against 10 used.
        EXPECT_FALSE(
            motion_track::swap(t.b, r.size - (r.kind == 7 ? 1 : 0) - (r.kind == 3 ? 2 : 0) - 1, false))
            << "a track past its limit is refused: " << r.kind;
    }
    track_bytes bad;
    // An unknown kind has size 0, which a caller can tell from a real track because even an empty
    // one takes its 4-byte header.
    bad.header(1, 9, 1);
    EXPECT_EQ(bad.track()->size(), 0u);
}

TEST(motion_track, valueTracksGiveTheKeyFound) {
    track_bytes t;
    t.header(3, track_keys16, 1).put(1.0f).put(uint16_t(0)).put(uint16_t(10)).put(uint16_t(20));
    t.put(uint16_t(7)).put(uint16_t(8)).put(uint16_t(9));
    uint16_t v[4] = {};
    // Values are picked, not blended: time 5 lies between frames 0 and 10, so key 1 and its value
    // 8 are given. The return is the number of components written.
    EXPECT_EQ(sample_value_track(t.track(), 5.0f, v, 4), 1u);
    EXPECT_EQ(v[0], 8);
    EXPECT_EQ(sample_value_track(t.track(), 50.0f, v, 4), 1u);
    EXPECT_EQ(v[0], 9);
    track_bytes c;
    c.header(1, track_constant16, 2).put(uint16_t(3)).put(uint16_t(4));
    EXPECT_EQ(sample_value_track(c.track(), 0.0f, v, 4), 2u);
    EXPECT_EQ(v[1], 4);
}

TEST(bone_mask, ranksCountTheBitsBelow) {
    // The set bits are 0, 31, 32, 33 and 127. A rank leaves out the bit asked for, so bit 31 has
    // rank 1 though it is set itself, and 128, one past the set, gives the full count of 5.
    const uint32_t m[4] = {0x80000001u, 0x3u, 0x0u, 0x80000000u};
    EXPECT_EQ(bone_mask::count(m), 5u);
    struct row {
        uint32_t bit, rank;
    };
    for (const row& r :
         {row{0, 0}, row{1, 1}, row{31, 1}, row{32, 2}, row{33, 3}, row{34, 4}, row{127, 4}, row{128, 5}})
        EXPECT_EQ(bone_mask::rank(m, r.bit), r.rank) << r.bit;
}

TEST(motion_track, samplesInsideTheTrackMatchTheGeneralSpline) {
    // Times before, between and past the keys: the fast paths for keys inside the track and the
    // fetch-and-spline path for the ends must agree everywhere.
    const uint32_t n = 9;
    track_bytes r;
    r.header(n, track_rotation, 4, true).put(30.0f);
    for (uint32_t i = 0; i < n; ++i)
        r.put(uint16_t(i * 3));
    for (uint32_t i = 0; i < n; ++i) {
        const float a = 0.4f * float(i) - 1.5f;
        uint16_t s[3];
        encode_rotation_key({std::sin(a) * 0.6f, std::cos(a * 1.7f) * 0.3f, 0.5f, std::cos(a)}, s);
        for (uint16_t v : s)
            r.put(v);
    }
    track_bytes q;
    q.header(n, track_quantised, 3).put(30.0f);
    for (float v : {0.01f, -0.02f, 0.5f, 1.0f, 2.0f, -3.0f})
        q.put(v);
    // From key 5 on these frames run 2 ahead of the rotation track's: 12 is followed by 17 here
    // and by 15 there. A shared hint fits the first part and must be turned down later.
    for (uint32_t i = 0; i < n; ++i)
        q.put(uint16_t(i * 3 + (i > 4 ? 2 : 0)));
    for (uint32_t i = 0; i < 3 * n; ++i)
        q.put(uint16_t((i * 7919u) % 1000u));
    // At 30 frames a second the last keys are at 0.8 s and about 0.87 s, so the range from -0.1 to
    // 1.1 crosses both ends of both tracks.
    for (float t = -0.1f; t < 1.1f; t += 0.0071f) {
        const quatf a = sample_rotation_track(r.track(), t, {0, 0, 0, 1});
        const quatf b = sample_rotation_track_scalar(r.track(), t, {0, 0, 0, 1});
        expect_vec({a.x, a.y, a.z, a.w}, {b.x, b.y, b.z, b.w}, 1e-6f, "rotation");
        track_keys k;
        ASSERT_TRUE(q.track()->fetch_vector_keys(q.track()->find_key(t), k));
        const vec4f want = spline_keys(k, t);
        const vec4f got = sample_vector_track(q.track(), t, {9, 9, 9, 9});
        // Bytes are compared, not values within a tolerance: the fast path must do the same
        // arithmetic as the general one.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t;
        // A hint handed from the rotation track to the vector one: its key and weights are taken
        // only where both tracks have the same frames, so the values stay exactly the same.
        track_hint hint;
        // The rotation sample runs first and fills the hint, then the vector sample reads it. Each
        // time step starts with a fresh hint.
        const quatf ah = sample_rotation_track(r.track(), t, {0, 0, 0, 1}, &hint);
        const vec4f gh = sample_vector_track(q.track(), t, {9, 9, 9, 9}, &hint);
        EXPECT_EQ(std::memcmp(&ah, &a, sizeof a), 0) << t;
        EXPECT_EQ(std::memcmp(&gh, &got, sizeof got), 0) << t;
    }
}
