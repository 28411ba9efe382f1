#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "testing/anim_test_clock.h"
#include "animation/data/motion_writer.h"
#include "animation/pose/pose_triple.h"
#include "animation/skeleton/root_mover_value.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"

namespace {

// Root motions along x, y and z, a delta motion along z, one without root travel, and twelve that
// each turn the root by their own rotation (different axes and angles) so that blend orders show.
struct root_fixture : ::testing::Test {
    ref_ptr<skeleton> skel{new skeleton};
    uint16_t ax = 0, ay = 0, az = 0, dz = 0, still = 0;
    uint16_t turn[12] = {};
    uint16_t dturn = 0; // a delta motion turning about x

    uint16_t line(const char* name, vec3f step, uint32_t flags) {
        skeleton::motion_keys k;
        k.name = name;
        k.frames = 30;
        k.flags = flags;
        for (uint32_t i = 0; i < 30; ++i) {
            k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
            k.root_t.push_back({step.x * float(i), step.y * float(i), step.z * float(i)});
        }
        return skel->add_motion(k);
    }
    void SetUp() override {
        skel->add_bone("root", bone_none, matrix::identity());
        ax = line("ax", {1, 0, 0}, motion_flag_looped | motion_flag_root);
        ay = line("ay", {0, 1, 0}, motion_flag_looped | motion_flag_root);
        az = line("az", {0, 0, 1}, motion_flag_looped | motion_flag_root);
        dz = line("dz", {0, 0, 1}, motion_flag_looped | motion_flag_root | motion_flag_delta);
        still = line("still", {1, 1, 1}, motion_flag_looped);
        for (uint32_t i = 0; i < 12; ++i) {
            skeleton::motion_keys k;
            char name[8];
            std::snprintf(name, sizeof name, "t%u", i);
            k.name = name;
            k.frames = 30;
            k.flags = motion_flag_looped | motion_flag_root;
            const float half = 0.05f * float(i + 1);
            const float s = std::sin(half);
            const vec4f axis[3] = {{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}};
            for (uint32_t f = 0; f < 30; ++f) {
                const vec4f a = axis[i % 3];
                k.root_q.push_back({a.x, a.y, a.z, std::cos(half)});
                k.root_t.push_back({0.0f, 0.0f, 0.0f});
            }
            turn[i] = skel->add_motion(k);
        }
        skeleton::motion_keys d;
        d.name = "dturn";
        d.frames = 30;
        d.flags = motion_flag_looped | motion_flag_root | motion_flag_delta;
        for (uint32_t f = 0; f < 30; ++f) {
            d.root_q.push_back({std::sin(0.3f), 0.0f, 0.0f, std::cos(0.3f)});
            d.root_t.push_back({0.0f, 0.0f, 0.0f});
        }
        dturn = skel->add_motion(d);
    }
    playing_motion record(uint16_t m, float weight, float frame = 10.0f) const {
        playing_motion r;
        r.m_id = m;
        r.weight = weight;
        r.amount = 1.0f;
        r.time_current = frame / 30.0f;
        return r;
    }
    // Collects and blends the records given; the samples as collected go to taken.
    void blend(std::vector<playing_motion>& rs, quatf& q, vec4f& t, root_sample_list* taken = nullptr) {
        std::vector<playing_motion*> ptrs;
        for (playing_motion& r : rs)
            ptrs.push_back(&r);
        root_sample_list list;
        collect_root_samples(*skel, ptrs.data(), uint32_t(ptrs.size()), list);
        if (taken) *taken = list;
        blend_root_samples(list, q, t);
    }
};

quatf nlerp(const quatf& a, const quatf& b, float t) {
    pose_triple x, y, out;
    x.rotation = a;
    y.rotation = b;
    pose_lerp(out, x, y, t);
    return out.rotation;
}

} // namespace

TEST_F(root_fixture, withoutRootMotionsTheBlendIsTheIdentity) {
    std::vector<playing_motion> rs{record(still, 1.0f)};
    quatf q;
    vec4f t{9, 9, 9, 9};
    root_sample_list list;
    blend(rs, q, t, &list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.z, 0.0f);
}

TEST_F(root_fixture, fullMotionsBlendHeaviestFirstByTheirShareOfTheWeightSoFar) {
    // Listed lightest first: the 0.5 motion is the base, 0.3 comes in at 0.3/0.8, 0.2 at 0.2/1.0.
    std::vector<playing_motion> rs{record(az, 0.2f), record(ax, 0.5f), record(ay, 0.3f)};
    quatf q;
    vec4f t;
    root_sample_list list;
    blend(rs, q, t, &list);
    ASSERT_EQ(list.count, 3u);
    const float a = list.slot[1].translation.x, b = list.slot[2].translation.y,
                c = list.slot[0].translation.z;
    ASSERT_GT(a, 1.0f);
    const float h1 = 0.3f / 0.8f, h2 = 0.2f / 1.0f;
    EXPECT_NEAR(t.x, a * (1 - h1) * (1 - h2), 1e-5f);
    EXPECT_NEAR(t.y, b * h1 * (1 - h2), 1e-5f);
    EXPECT_NEAR(t.z, c * h2, 1e-5f);
    // Every blended record now holds its sample as the reference.
    for (const playing_motion& r : rs)
        EXPECT_TRUE(r.flags & pm_root_ref);
}

TEST_F(root_fixture, twoMotionsWithoutWeightGiveTheFirstOnesStep) {
    std::vector<playing_motion> rs{record(ax, 0.0f), record(ay, 0.0f)};
    quatf q;
    vec4f t;
    root_sample_list list;
    blend(rs, q, t, &list);
    EXPECT_EQ(t.x, list.slot[0].translation.x);
    EXPECT_EQ(t.y, 0.0f);
}

TEST_F(root_fixture, weightsSummingToZeroAddNothingInTheLongBlend) {
    // Three weightless full motions: 0/0 at every step must not turn the root into NaN.
    std::vector<playing_motion> rs{record(ax, 0.0f), record(ay, 0.0f), record(az, 0.0f)};
    quatf q;
    vec4f t;
    root_sample_list list;
    blend(rs, q, t, &list);
    EXPECT_EQ(t.x, list.slot[0].translation.x);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.z, 0.0f);
    EXPECT_FALSE(std::isnan(q.w));
}

TEST_F(root_fixture, deltaMotionsApplyOnTopByTheirWeight) {
    // The delta motion is listed first but applies last; its rotation goes on the left.
    std::vector<playing_motion> rs{record(dz, 0.5f), record(ax, 1.0f), record(turn[2], 1.0f)};
    quatf q;
    vec4f t;
    root_sample_list list;
    blend(rs, q, t, &list);
    ASSERT_EQ(list.count, 3u);
    const vec4f base = list.slot[1].translation;
    EXPECT_NEAR(t.x, base.x * 0.5f, 1e-5f);
    EXPECT_NEAR(t.z, 0.5f * list.slot[0].translation.z, 1e-5f);
    const quatf full = nlerp(list.slot[1].rotation, list.slot[2].rotation, 0.5f);
    EXPECT_NEAR(q.z, full.z, 1e-5f);
}

TEST_F(root_fixture, aDeltaRotationGoesOnTheLeftOfTheBlend) {
    // Turns about z and x do not commute: the order of the product shows.
    std::vector<playing_motion> rs{record(dturn, 1.0f), record(turn[2], 1.0f), record(turn[5], 1.0f)};
    quatf q;
    vec4f t;
    root_sample_list list;
    blend(rs, q, t, &list);
    const quatf base = nlerp(list.slot[1].rotation, list.slot[2].rotation, 0.5f);
    const quatf d = list.slot[0].rotation;
    const quatf left = pose_normalize_fast(quat_mul(d, base)), right = pose_normalize_fast(quat_mul(base, d));
    ASSERT_GT(std::fabs(left.y - right.y), 1e-2f);
    EXPECT_NEAR(q.x, left.x, 1e-5f);
    EXPECT_NEAR(q.y, left.y, 1e-5f);
    EXPECT_NEAR(q.z, left.z, 1e-5f);
    EXPECT_NEAR(q.w, left.w, 1e-5f);
}

TEST_F(root_fixture, equalWeightsKeepTheOrderTheShellSortLeaves) {
    struct row {
        std::vector<float> weights;
        std::vector<int> order; // indices into weights, base first
    };
    const row rows[] = {
        {{0.5f, 0.5f, 0.5f}, {0, 1, 2}},
        {{0.2f, 0.5f, 0.5f, 0.3f}, {1, 2, 3, 0}},
        {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Ten entries sort with a gap of 4 first, which moves equal weights past each other.
        {{0.1f, 0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 0.5f, 0.5f, 0.5f, 0.5f}, {5, 4, 2, 3, 8, 1, 6, 7, 9, 0}},
    };
    for (const row& r : rows) {
        std::vector<playing_motion> rs;
        for (size_t i = 0; i < r.weights.size(); ++i)
            rs.push_back(record(turn[i], r.weights[i]));
        quatf q;
        vec4f t;
        root_sample_list list;
        blend(rs, q, t, &list);
        quatf want = list.slot[r.order[0]].rotation;
        float total = r.weights[r.order[0]];
        for (size_t k = 1; k < r.order.size(); ++k) {
            const float w = r.weights[r.order[k]];
            total += w;
            want = nlerp(want, list.slot[r.order[k]].rotation, w / total);
        }
        EXPECT_NEAR(q.x, want.x, 1e-6f) << r.weights.size();
        EXPECT_NEAR(q.y, want.y, 1e-6f) << r.weights.size();
        EXPECT_NEAR(q.z, want.z, 1e-6f) << r.weights.size();
    }
}

TEST_F(root_fixture, aThirtyThirdRootMotionOverwritesTheLastSlot) {
    std::vector<playing_motion> rs;
    for (int i = 0; i < 32; ++i)
        rs.push_back(record(ax, 1.0f));
    rs.push_back(record(ay, 1.0f));
    std::vector<playing_motion*> ptrs;
    for (playing_motion& r : rs)
        ptrs.push_back(&r);
    root_sample_list list;
    collect_root_samples(*skel, ptrs.data(), uint32_t(ptrs.size()), list);
    EXPECT_EQ(list.count, 32u);
    EXPECT_EQ(list.slot[31].record, &rs[32]);
    EXPECT_GT(list.slot[31].translation.y, 1.0f);
}

TEST_F(root_fixture, twoUpdatesGiveTheMotionBetweenThem) {
    std::vector<playing_motion> rs{record(ax, 1.0f, 5.0f)};
    quatf q;
    vec4f first, second;
    root_sample_list list;
    blend(rs, q, first, &list);
    const float at5 = list.slot[0].translation.x;
    EXPECT_EQ(first.x, at5);
    EXPECT_TRUE(rs[0].flags & pm_root_ref);
    rs[0].time_current = 12.0f / 30.0f;
    blend(rs, q, second, &list);
    EXPECT_NEAR(second.x, list.slot[0].translation.x - at5, 1e-5f);
    EXPECT_NEAR(second.x, 7.0f, 1e-3f);
}

TEST(sample_motion_root, aBonesTracksGiveItsRootByTheFrameRule) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("pelvis", 0, matrix::identity());
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 30;
    motion_bone_desc still;
    still.bone = 0;
    still.rotation.kind = track_identity;
    still.translation.kind = track_constant;
    for (float v : {1.0f, 2.0f, 3.0f})
        still.translation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(still));
    motion_bone_desc moving;
    moving.bone = 1;
    moving.rotation.kind = track_constant;
    for (float v : {0.0f, 0.0f, 0.6f, 0.8f})
        moving.rotation.values.push_back(v);
    moving.translation.kind = track_float_keys;
    for (uint32_t f = 0; f < 30; ++f) {
        moving.translation.times.push_back(float(f) / 30.0f);
        for (float v : {float(f), 0.0f, 0.0f})
            moving.translation.values.push_back(v);
    }
    d.bones.push_back(static_cast<motion_bone_desc&&>(moving));
    u_vector32<uint8_t> file;
    ASSERT_TRUE(motion_write(d, file));
    const motion* m = s->get_motion(s->add_motion("m", motion::load(file.data(), file.size(), "m")));
    ASSERT_NE(m, nullptr);
    struct row {
        float time;
        bool looped, backwards;
        uint16_t bone;
        quatf q;
        vec4f t;
    };
    const row rows[] = {
        {0.5f, false, false, 0, {0, 0, 0, 1}, {1, 2, 3, 0}},        // identity, constant
        {2.0f, false, false, 1, {0, 0, 0.6f, 0.8f}, {29, 0, 0, 0}}, // past the end: frame 29
        {0.0f, false, true, 1, {0, 0, 0.6f, 0.8f}, {29, 0, 0, 0}},  // backwards from 0: the end
        // Looped by the caller: 45 frames wrap to 15, between keys 15 and 16 on the spline.
        {1.5f, true, false, 1, {0, 0, 0.6f, 0.8f}, {15.5f, 0, 0, 0}},
        {0.5f, false, false, 7, {0, 0, 0, 1}, {0, 0, 0, 0}}, // no such bone
    };
    for (const row& r : rows) {
        quatf q;
        vec4f t;
        sample_motion_root(q, t, r.time, r.looped, r.backwards, *m, r.bone);
        EXPECT_NEAR(q.z, r.q.z, 1e-6f) << r.time << " bone " << r.bone;
        EXPECT_NEAR(q.w, r.q.w, 1e-6f) << r.time << " bone " << r.bone;
        EXPECT_NEAR(t.x, r.t.x, 1e-4f) << r.time << " bone " << r.bone;
        EXPECT_NEAR(t.y, r.t.y, 1e-6f) << r.time << " bone " << r.bone;
        EXPECT_NEAR(t.z, r.t.z, 1e-6f) << r.time << " bone " << r.bone;
    }
}

namespace {
std::atomic<uint32_t> g_mover_now{1000};
uint32_t mover_clock() {
    return g_mover_now.load();
}
} // namespace

TEST_F(root_fixture, theRootMoverStepsByTheMotionSinceItsLastUpdate) {
    test_support::set_anim_clock(&mover_clock);
    g_mover_now = 1000;
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    ASSERT_NE(sk, nullptr);
    quatf q;
    vec4f t;
    EXPECT_FALSE(sk->update_root_mover(q, t));
    EXPECT_FALSE(sk->has_root_samples());
    ASSERT_NE(sk->play(1, bone_none, ax, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    EXPECT_TRUE(sk->update_root_mover(q, t)); // takes the reference
    // Bringing the owner up to now advances the motion 0.2 s: six frames along x.
    g_mover_now += 200;
    ASSERT_TRUE(sk->update_root_mover(q, t));
    EXPECT_TRUE(sk->has_root_samples());
    EXPECT_NEAR(t.x, 6.0f, 1e-3f);
    EXPECT_EQ(sk->last_track_time(), 1200u);
    sk->release_root_mover();
    EXPECT_FALSE(sk->has_root_samples());
    // The mode empties the key; the key query also brings the owner up to now.
    vec3f kt;
    EXPECT_TRUE(sk->root_transform(q, kt));
    EXPECT_GT(sk->root_key_t().x, 1.0f);
    // Once no motion drives the root, the key holds where the last one left it.
    const float held = kt.x;
    sk->stop_all();
    EXPECT_FALSE(sk->root_transform(q, kt));
    EXPECT_EQ(kt.x, held);
    EXPECT_EQ(sk->root_key_t().x, held);
    ASSERT_NE(sk->play(1, bone_none, ax, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    sk->set_root_mode(true);
    g_mover_now += 100;
    sk->get_root_key(q, kt);
    EXPECT_EQ(kt.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(sk->last_track_time(), 1300u);
    test_support::set_anim_clock(nullptr);
}

namespace {

// A script value of the test's own: a type, whether it refers to something, and a number.
struct test_value final : root_mover_value {
    uint8_t kind = 0;
    bool refers = false;
    int n = 0;
    static int live;
    test_value(uint8_t k, bool r, int v) : kind(k), refers(r), n(v) { ++live; }
    test_value(const test_value& o) : root_mover_value(), kind(o.kind), refers(o.refers), n(o.n) { ++live; }
    ~test_value() override { --live; }
    uint8_t type() const override { return kind; }
    bool has_payload() const override { return refers; }
    bool same_as(const root_mover_value& o) const override {
        const auto& v = static_cast<const test_value&>(o);
        return v.kind == kind && v.n == n;
    }
    root_mover_value* clone() const override { return new test_value(*this); }
};
int test_value::live = 0;

} // namespace

// The root mover keeps copies of the three values; only a first value that changes to one
// referring to an entity samples the root motions.
TEST_F(root_fixture, rootValuesAreKeptAndAnEntityValueSamplesTheRootMotions) {
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    ASSERT_NE(sk, nullptr);
    ASSERT_NE(sk->play(1, bone_none, ax, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    EXPECT_EQ(sk->root_value(0), nullptr) << "no record before the first values";
    const struct {
        uint8_t kind;
        bool refers;
        int n;
        uint32_t sampled; // after the call
    } steps[] = {
        {2, false, 1, 0}, // not an entity
        {8, false, 1, 0}, // an entity value without an entity
        {8, true, 2, 1},  // samples the one root motion
        {9, true, 2, 1},  // changed type, still sampled
    };
    for (const auto& s : steps) {
        test_value first(s.kind, s.refers, s.n), second(3, false, 7);
        ASSERT_TRUE(sk->set_root_values(&first, &second, nullptr));
        EXPECT_EQ(sk->root_values_sampled(), s.sampled) << int(s.kind) << " " << s.n;
    }
    // The same first value again samples nothing more, with no motion left to find.
    sk->stop_all();
    test_value same(9, true, 2);
    ASSERT_TRUE(sk->set_root_values(&same, nullptr, nullptr));
    EXPECT_EQ(sk->root_values_sampled(), 1u);
    test_value other(8, true, 5);
    ASSERT_TRUE(sk->set_root_values(&other, nullptr, nullptr));
    EXPECT_EQ(sk->root_values_sampled(), 0u);
    ASSERT_NE(sk->root_value(0), nullptr);
    EXPECT_NE(sk->root_value(0), &other) << "a copy of its own";
    EXPECT_EQ(sk->root_value(1), nullptr);
    EXPECT_EQ(test_value::live, 3) << "the mover's one copy beside the two here";
    sk->release_root_mover();
    EXPECT_EQ(test_value::live, 2);
    EXPECT_EQ(sk->root_value(0), nullptr);
}

TEST_F(root_fixture, aLoopedRootMotionStepsOnAcrossItsSeamInEitherDirection) {
    test_support::set_anim_clock(&mover_clock);
    // Forward the root goes +z every step; played backwards, or at a negative speed, -z: a step
    // across the loop's seam measures from the old loop, never back to the wrapped time's root.
    struct row {
        bool backwards;
        float speed;
        float sign;
    } rows[] = {{false, 1.0f, 1.0f}, {true, 1.0f, -1.0f}, {false, -1.0f, -1.0f}};
    for (const row& c : rows) {
        g_mover_now = 1000;
        skeleton_instance inst(skel.get());
        simple_skeleton* sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        playing_motion* r = sk->play(1, bone_none, az, delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ASSERT_NE(r, nullptr);
        r->speed = c.speed;
        if (c.backwards) r->flags |= pm_backwards;
        quatf q;
        vec4f t;
        ASSERT_TRUE(sk->update_root_mover(q, t));
        float way = 0.0f;
        for (uint32_t i = 0; i < 40; ++i) { // four loops in steps of three frames
            g_mover_now += 100;
            ASSERT_TRUE(sk->update_root_mover(q, t));
            EXPECT_GT(c.sign * t.z, 0.5f)
                << "step " << i << " backwards " << c.backwards << " speed " << c.speed;
            EXPECT_LT(c.sign * t.z, 3.5f)
                << "step " << i << " backwards " << c.backwards << " speed " << c.speed;
            way += t.z;
        }
        // About 29 of a loop's 30 frames' travel: the keys end on frame 29.
        EXPECT_GT(c.sign * way, 4 * 27.0f);
        EXPECT_EQ(r->root_loops, 0) << "each step takes the loops it crossed";
    }
    test_support::set_anim_clock(nullptr);
}
