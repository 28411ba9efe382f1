// Driven bones: the driver's turn or travel relative to its reference picks a frame of the twister,
// records on one bone compose, the driven bone's children take their bind under it, and records
// the skeleton cannot bind are passed over.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "animation/data/motion_writer.h"
#include "animation/skeleton/driven_bones.h"
#include "animation/skeleton/skeleton.h"

namespace {

// Tests driven bones in two layers: the pure functions that turn a driver's pose into a value and
// a sample time, then whole update passes on a five-bone skeleton. The fixture adds the bones,
// encodes two small motions in memory and loads them onto the skeleton under names. A test then
// adds records that refer to bones and motions by name, creates an instance, writes the driver's
// matrix, runs the pass and reads the driven bone and its descendants back. Bones, motions and
// records are all in place before the instance is made.
const float half = std::sqrt(0.5f);

quatf about(float ax, float ay, float az, float degrees) {
    const float h = degrees * 3.14159265f / 360.0f, s = std::sin(h);
    return {ax * s, ay * s, az * s, std::cos(h)};
}

matrix rotation(const quatf& q, vec3f t = {0, 0, 0}) {
    matrix m;
    matrix_from_quat(m, q, t);
    return m;
}

// The key count is the list length over comps, so nine floats with comps 3 make three keys at 0,
// 1/30 and 2/30 s. The list must hold a whole number of keys, as every value is stored but only
// whole keys get a time.
void keyed(motion_track_desc& d, uint8_t comps, std::initializer_list<float> values) {
    d.kind = track_float_keys;
    d.comps = comps;
    const uint32_t keys = uint32_t(values.size()) / comps;
    for (uint32_t k = 0; k < keys; ++k)
        d.times.push_back(float(k) / 30.0f);
    for (float v : values)
        d.values.push_back(v);
}

// The component count comes from the list length, so a rotation needs four values and a
// translation three.
void constant(motion_track_desc& d, std::initializer_list<float> values) {
    d.kind = track_constant;
    d.comps = uint8_t(values.size());
    for (float v : values)
        d.values.push_back(v);
}

// root -> driver (1 along x), root -> pad (1 along -x) -> pad_child (1 down) -> pad_grand (1 down).
struct driven_fixture : ::testing::Test {
    ref_ptr<skeleton> skel{new skeleton};
    // These ids follow the order of the add_bone calls in SetUp, as does the literal 1 the tests
    // use for the driver. Inserting or reordering a bone there means changing them too.
    uint16_t pad = 2, child = 3, grand = 4;

    void SetUp() override {
        ASSERT_TRUE(skel->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0}));
        ASSERT_TRUE(skel->add_bone("driver", 0, {0, 0, 0, 1}, {1, 0, 0, 0}));
        ASSERT_TRUE(skel->add_bone("pad", 0, {0, 0, 0, 1}, {-1, 0, 0, 0}));
        ASSERT_TRUE(skel->add_bone("pad_child", 2, {0, 0, 0, 1}, {0, -1, 0, 0}));
        ASSERT_TRUE(skel->add_bone("pad_grand", 3, {0, 0, 0, 1}, {0, -1, 0, 0}));
        ASSERT_TRUE(skel->create_motion_set());
        // "twist": three frames, the pad raised by 0, 1 and 2 along y.
        motion_desc d;
        d.bone_count = skel->bone_count();
        d.frame_count = 3;
        motion_bone_desc b;
        b.bone = pad;
        // x stays at -1, the pad's bind place, in all three keys, so a change in the pad's y alone
        // tells which frame was picked.
        keyed(b.translation, 3, {-1, 0, 0, -1, 1, 0, -1, 2, 0});
        d.bones.push_back(static_cast<motion_bone_desc&&>(b));
        add("twist", d);
        // "lift": a quarter turn about z and a step along z, whatever the time.
        motion_desc l;
        l.bone_count = skel->bone_count();
        l.frame_count = 1;
        motion_bone_desc lb;
        lb.bone = pad;
        // half is both the sine and the cosine of 45 degrees, which makes this quaternion a
        // quarter turn about z.
        constant(lb.rotation, {0, 0, half, half});
        constant(lb.translation, {0, 0, 1});
        l.bones.push_back(static_cast<motion_bone_desc&&>(lb));
        add("lift", l);
    }
    // Goes through the real writer and loader rather than building a motion by hand. The name
    // given here is the one a record's twister must use to find the motion.
    void add(const char* name, const motion_desc& d) {
        u_vector32<uint8_t> bytes;
        const char* why = nullptr;
        ASSERT_TRUE(motion_write(d, bytes, &why)) << (why ? why : "");
        motion* m = motion::load(bytes.data(), bytes.size(), name);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(skel->add_motion(str_shared(name), m), bone_none);
    }
    // Components 1 to 3 measure an angle in degrees and 4 to 6 a distance, so lo and hi are in the
    // unit of the chosen component. lo maps to the start of the twister and hi to its end.
    void drive(const char* bone, const char* driver, const char* reference, uint8_t component,
               const char* twister, float lo, float hi) {
        driven_bone r;
        r.bone = str_shared(bone);
        r.driver = str_shared(driver);
        r.driver_parent = str_shared(reference);
        r.component = component;
        r.twister = str_shared(twister);
        r.value_min = lo;
        r.value_max = hi;
        ASSERT_TRUE(skel->add_driven_bone(r));
    }
};

TEST(driven_values, eulerAnglesOfTheDriversTurnAndItsTravel) {
    struct row {
        const char* what;
        uint8_t component;
        quatf turn;
        vec3f at;
        float want;
    } rows[] = {
        {"no turn, component 1", 1, {0, 0, 0, 1}, {0, 0, 0}, 0.0f},
        {"no turn, component 2", 2, {0, 0, 0, 1}, {0, 0, 0}, 0.0f},
        {"no turn, component 3", 3, {0, 0, 0, 1}, {0, 0, 0}, 0.0f},
        {"30 degrees about x", 1, about(1, 0, 0, 30), {0, 0, 0}, -30.0f},
        {"30 degrees about y", 2, about(0, 1, 0, 30), {0, 0, 0}, -30.0f},
        {"30 degrees about z", 3, about(0, 0, 1, 30), {0, 0, 0}, -30.0f},
        {"a quarter turn about z is the pole", 3, about(0, 0, 1, 90), {0, 0, 0}, -90.0f},
        {"component 0 measures nothing", 0, about(1, 0, 0, 30), {1, 2, 3}, 0.0f},
        {"x travel", 4, {0, 0, 0, 1}, {1, 2, 3}, 1.0f},
        {"y travel", 5, {0, 0, 0, 1}, {1, 2, 3}, 2.0f},
        {"z travel", 6, {0, 0, 0, 1}, {1, 2, 3}, 3.0f},
        {"past 6 is z", 9, {0, 0, 0, 1}, {1, 2, 3}, 3.0f},
    };
    // The reference is turned and moved too: only the difference counts.
    const quatf ref_turn = about(0, 1, 0, 20);
    const matrix reference = rotation(ref_turn, {5, 5, 5});
    for (const row& r : rows) {
        // The offset is added along the model axes, not along those of the turned reference. The
        // travel rows therefore also show that the distance is not rotated into the reference's
        // frame: with its 20 degree turn, (1, 2, 3) would no longer read 1 along x.
        const matrix driver = rotation(quat_mul(r.turn, ref_turn), {5 + r.at.x, 5 + r.at.y, 5 + r.at.z});
        EXPECT_NEAR(driver_value(r.component, driver, reference), r.want, 0.01f) << r.what;
    }
    // At the pole the first angle is 0 and the third a quarter turn.
    const vec3f pole = twister_euler(about(0, 0, 1, 90));
    EXPECT_EQ(pole.x, 0.0f);
    // twister_euler answers in radians, while driver_value gives the same turn as -90 degrees.
    // Both directions of the pole are tried, and the angle has the opposite sign to the turn.
    EXPECT_NEAR(pole.z, -1.5707963f, 1e-6f);
    const vec3f other = twister_euler(about(0, 0, -1, 90));
    EXPECT_EQ(other.x, 0.0f);
    EXPECT_NEAR(other.z, 1.5707963f, 1e-6f);
}

TEST(driven_values, lengthAndSampleTimeStayInsideTheTwister) {
    struct length_row {
        uint32_t frames;
        bool looped;
        uint32_t want;
    } lengths[] = {{0, false, 1}, {1, false, 1}, {2, false, 1}, {3, false, 2}, {3, true, 3}, {0, true, 0}};
    // The length counts steps between frames: three frames have two, and a loop adds the step back
    // to the first. Unlooped lengths never drop below 1, even for zero frames, whereas an empty
    // loop stays 0.
    for (const length_row& r : lengths)
        EXPECT_EQ(twister_length(r.frames, r.looped), r.want) << r.frames << (r.looped ? " looped" : "");
    struct time_row {
        const char* what;
        float value, lo, hi;
        float want;
    } times[] = {
        {"at the minimum", 0.0f, 0.0f, 90.0f, 0.0f},
        {"halfway", 45.0f, 0.0f, 90.0f, 1.0f / 30.0f},
        {"at the maximum", 90.0f, 0.0f, 90.0f, 2.0f / 30.0f},
        {"past the maximum", 400.0f, 0.0f, 90.0f, 2.0f / 30.0f},
        {"below the minimum", -10.0f, 0.0f, 90.0f, 0.0f},
        {"a falling range", 45.0f, 90.0f, 0.0f, 1.0f / 30.0f},
        {"an empty range", 5.0f, 1.0f, 1.0f, 0.0f},
        {"no number", std::nanf(""), 0.0f, 90.0f, 0.0f},
        {"an infinite value", INFINITY, 0.0f, 90.0f, 2.0f / 30.0f},
    };
    // With a length of 2, the value's share of the range is scaled to two steps of 1/30 s: 45 of 0
    // to 90 is 0.5, hence one step. The falling range gives (45 - 90) / (0 - 90), again 0.5.
    for (const time_row& r : times)
        EXPECT_NEAR(twister_time(r.value, r.lo, r.hi, 2), r.want, 1e-6f) << r.what;
}

TEST(driven_bones, aSkeletonWithoutDrivenBonesIsLeftAlone) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
    skeleton_instance k(s.get());
    matrix odd = matrix::identity();
    // A place that differs from the bind, so a pass that rebuilt the root would be noticed.
    odd.m[3][1] = 7.0f;
    k.set_bone_matrix(0, odd);
    EXPECT_EQ(driven_bones_update(k), 0u);
    EXPECT_EQ(k.bone_matrix(0).m[3][1], 7.0f);
}

TEST_F(driven_fixture, theDriversTurnPicksTheFrameAndTheChildrenFollowTheirBind) {
    drive("pad", "driver", "root", 1, "twist", 0.0f, 90.0f);
    skeleton_instance k(skel.get());
    // A grandchild moved by the animation keeps its own matrix: only direct children are rebuilt.
    matrix grand_pose = k.bone_matrix(grand);
    grand_pose.m[3][2] = 9.0f;
    struct row {
        float turn; // degrees about -x, which the first angle measures as positive
        float want_y;
    } rows[] = {{0.0f, 0.0f}, {90.0f, 2.0f}, {135.0f, 2.0f}};
    for (const row& r : rows) {
        k.set_bone_matrix(1, rotation(about(-1, 0, 0, r.turn), {1, 0, 0}));
        k.set_bone_matrix(grand, grand_pose);
        driven_bone_reports reports;
        ASSERT_EQ(driven_bones_update(k, &reports), 1u);
        ASSERT_EQ(reports.size(), 1u);
        // The report holds the measured value before it is limited: at 135 degrees it says 135,
        // although the pad stays on the last frame with y = 2.
        EXPECT_NEAR(reports[0].value, r.turn, 0.01f) << r.turn;
        EXPECT_NEAR(k.bone_matrix(pad).m[3][0], -1.0f, 1e-4f) << r.turn;
        EXPECT_NEAR(k.bone_matrix(pad).m[3][1], r.want_y, 0.02f) << r.turn;
        // The child's bind is 1 below the pad, so a pad raised to 2 puts it at 1.
        EXPECT_NEAR(k.bone_matrix(child).m[3][1], r.want_y - 1.0f, 0.02f) << "the child under its new parent";
        EXPECT_EQ(k.bone_matrix(grand).m[3][2], 9.0f) << "the grandchild is not rebuilt";
    }
}

TEST_F(driven_fixture, twoRecordsOnOneBoneComposeTheSecondInFront) {
    drive("pad", "driver", "root", 1, "twist", 0.0f, 90.0f);
    // Component 0 always measures 0, so this record samples the start of its twister whatever the
    // driver does.
    drive("pad", "driver", "root", 0, "lift", 0.0f, 1.0f);
    skeleton_instance k(skel.get());
    k.set_bone_matrix(1, rotation(about(-1, 0, 0, 90), {1, 0, 0}));
    ASSERT_EQ(driven_bones_update(k), 1u);
    // twist alone: the pad at (-1, 2, 0) unturned; lift in front: its step (0, 0, 1) under the
    // twist's rotation, and its quarter turn.
    const matrix want =
        matrix_mul(rotation({0, 0, half, half}, {0, 0, 1}), rotation({0, 0, 0, 1}, {-1, 2, 0}));
    // The order shows in the place as well as the turn: the expected place is (-1, 2, 1), while
    // the reverse order would swing the pad's offset (-1, 2, 0) around z.
    const matrix& got = k.bone_matrix(pad);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got.m[i][j], want.m[i][j], 0.02f) << i << "," << j;
}

TEST_F(driven_fixture, recordsTheSkeletonCannotBindArePassedOver) {
    // Each of the four records has one unknown name, in turn the bone, driver, reference and
    // twister. Adding them succeeds, as drive asserts, so names are not rejected until the pass.
    drive("no_such_bone", "driver", "root", 1, "twist", 0.0f, 90.0f);
    drive("pad", "no_such_driver", "root", 1, "twist", 0.0f, 90.0f);
    drive("pad", "driver", "no_such_reference", 1, "twist", 0.0f, 90.0f);
    drive("pad", "driver", "root", 1, "no_such_twister", 0.0f, 90.0f);
    skeleton_instance k(skel.get());
    matrix moved = k.bone_matrix(pad);
    moved.m[3][2] = 4.0f;
    k.set_bone_matrix(pad, moved);
    driven_bone_reports reports;
    // The result is 1 although nothing was bound, and the two and three records of other tests
    // also give 1, so it is no count of records. The empty report list is what shows that none was
    // applied.
    EXPECT_EQ(driven_bones_update(k, &reports), 1u);
    EXPECT_EQ(reports.size(), 0u);
    EXPECT_EQ(k.bone_matrix(pad).m[3][2], 4.0f);
}

TEST_F(driven_fixture, theTwisterIdsOfOnePassAreLookedUpOnce) {
    drive("pad", "driver", "root", 1, "twist", 0.0f, 90.0f);
    drive("pad_child", "driver", "root", 1, "twist", 0.0f, 90.0f);
    drive("pad", "driver", "root", 0, "lift", 0.0f, 1.0f);
    skeleton_instance k(skel.get());
    twister_cache cache;
    ASSERT_EQ(driven_bones_update(k, nullptr, &cache), 1u);
    // Three records name two different twisters, so the second use of "twist" must be served from
    // the cache.
    EXPECT_EQ(cache.misses, 2u);
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_LT(cache.entries[0].key, cache.entries[1].key) << "sorted by the name's handle";
    EXPECT_EQ(twister_motion_id(cache, k, str_shared("lift")), skel->find_motion(str_shared("lift")));
    EXPECT_EQ(twister_motion_id(cache, k, str_shared("missing")), bone_none);
    // Finding "lift" again added no miss; only the unknown name did, taking the count from 2 to 3.
    EXPECT_EQ(cache.misses, 3u);
}

} // namespace
