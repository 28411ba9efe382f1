/*
 * Feeds faulty materials and joints to validate_materials and validate_joints, then checks both
 * the corrected values and the exact log lines. The descriptions are built in memory, and the
 * model path serves as text for the messages. Two tables drive the main tests, each row giving the
 * input values, the wanted values and the wanted messages in order. A good or default element
 * always goes in first, so the index in the messages must be 1. A separate test covers the linear
 * limit of a joint, where the element under test has index 0.
 */
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_joint.h"
#include "physics/descriptions/desc_mesh.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/world/ph_model_validation.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Written to float precision, because the clamped limits are compared for exact equality.
constexpr float pi = 3.1415927f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr const char* model = "content\\meshes\\props\\bad.pbi33x";

// Repeats the path held in model, so the two must be changed together.
std::string joint_line(int j, const std::string& info) {
    return "!E1 Invalid joint! Model: [content\\meshes\\props\\bad.pbi33x], joint index [" +
           std::to_string(j) + "], info: [" + info + "]";
}

// Three values to set, then the three wanted after the check, in the same order: dynamic, static,
// restitution.
struct material_case {
    const char* name;
    float dynamic_friction, static_friction, restitution;
    float want_dynamic, want_static, want_restitution;
    std::vector<std::string> infos; // in order, one pair of lines each
};

class material_checks : public ::testing::TestWithParam<material_case> {};

TEST_P(material_checks, correct_and_report_each_fault) {
    const material_case& c = GetParam();
    NX_SDK_DESC desc;
    auto* col = new NX_COLLECTION_DESC;
    desc.models.add(col);
    col->materials.add(new NX_MATERIAL_DESC); // a good one first: the fault is at index 1
    auto* m = new NX_MATERIAL_DESC;
    m->dynamic_friction = c.dynamic_friction;
    m->static_friction = c.static_friction;
    m->restitution = c.restitution;
    col->materials.add(m);
    // Must exist before the check runs, as it has to catch the lines the check writes.
    test_support::log_recorder log;
    validate_materials(desc, model);
    // The comparison is exact: a value in range must come through untouched, and a corrected one
    // must land on the bound itself.
    EXPECT_EQ(m->dynamic_friction, c.want_dynamic);
    EXPECT_EQ(m->static_friction, c.want_static);
    EXPECT_EQ(m->restitution, c.want_restitution);
    std::vector<std::string> want;
    // A material with two faults repeats the header line for each, so -1 friction with restitution
    // 2 gives four lines.
    for (const std::string& info : c.infos) {
        want.push_back("![PhysX]  Detected invalid material creation params! Physic model: "
                       "[content\\meshes\\props\\bad.pbi33x]");
        want.push_back("![PhysX]  Material index [1]. Info: [" + info + "]");
    }
    // Compares the whole log, so an extra line fails too. The good row therefore proves that valid
    // values are silent.
    EXPECT_EQ(log.lines(), want);
}

// Negative values go to 0 and a restitution above 1 goes to 1. A restitution that is not a number
// also becomes 1, not 0. When one material has several faults, the friction message comes before
// the one for restitution.
INSTANTIATE_TEST_SUITE_P(
    all, material_checks,
    ::testing::Values(
        material_case{"good", 0.5f, 0.6f, 0.3f, 0.5f, 0.6f, 0.3f, {}},
        material_case{
            "dynamic_negative_restitution_high",
            -1,
            0.5f,
            2,
            0,
            0.5f,
            1,
            {"dynamicFriction must be more or eqv. to zero!", "restitution must be in range 0..1!"}},
        material_case{
            "static_negative", 0.5f, -0.1f, 1, 0.5f, 0, 1, {"staticFriction must be more or eqv. to zero!"}},
        material_case{"restitution_negative", 0, 0, -0.5f, 0, 0, 0, {"restitution must be in range 0..1!"}},
        material_case{
            "restitution_not_a_number", 0, 0, nan, 0, 0, 1, {"restitution must be in range 0..1!"}}),
    [](const ::testing::TestParamInfo<material_case>& i) { return i.param.name; });

// The four limits are listed twice, first as set and then as wanted: swing1, swing2, twist low,
// twist high.
struct joint_case {
    const char* name;
    uint32_t swing1, swing2, twist; // motions: 0 locked, 1 limited, 2 free
    float s1, s2, low, high;
    float want_s1, want_s2, want_low, want_high;
    std::vector<std::string> infos;
};

class joint_checks : public ::testing::TestWithParam<joint_case> {};

TEST_P(joint_checks, correct_and_report_each_fault) {
    const joint_case& c = GetParam();
    NX_SDK_DESC desc;
    auto* col = new NX_COLLECTION_DESC;
    desc.models.add(col);
    // Left at its defaults, it must pass without a line, which also holds the defaults to the
    // rules.
    col->joints.add(new NX_D6_JOINT_DESC);
    auto* d = new NX_D6_JOINT_DESC;
    // Entries 3, 4 and 5 of motion are the two swings and the twist; the limits below are checked
    // according to these.
    d->motion[3] = c.swing1;
    d->motion[4] = c.swing2;
    d->motion[5] = c.twist;
    d->swing1_limit.value = c.s1;
    d->swing2_limit.value = c.s2;
    d->twist_limit.low.value = c.low;
    d->twist_limit.high.value = c.high;
    d->linear_limit.value = 1; // a good linear limit: only the angular checks speak
    col->joints.add(d);
    test_support::log_recorder log;
    validate_joints(desc, model);
    EXPECT_EQ(d->swing1_limit.value, c.want_s1);
    EXPECT_EQ(d->swing2_limit.value, c.want_s2);
    EXPECT_EQ(d->twist_limit.low.value, c.want_low);
    EXPECT_EQ(d->twist_limit.high.value, c.want_high);
    std::vector<std::string> want;
    // A joint fault takes one line, where a material fault takes two.
    for (const std::string& info : c.infos)
        want.push_back(joint_line(1, info));
    EXPECT_EQ(log.lines(), want);
}

INSTANTIATE_TEST_SUITE_P(
    all, joint_checks,
    ::testing::Values(
        joint_case{"both_swings_limited_keep_2", 1, 1, 0, 2, 2, 0, 0, 2, 2, 0, 0, {}},
        joint_case{"swing1_limited_swing2_free",
                   1,
                   2,
                   0,
                   2,
                   0,
                   0,
                   0,
                   1.5707964f,
                   0,
                   0,
                   0,
                   {"If swing1Motion is locked and swing2Motion is not locked, swing1Limit must be less or "
                    "eqv. to PI/2"}},
        joint_case{"swing2_limited_swing1_free",
                   2,
                   1,
                   0,
                   0,
                   2,
                   0,
                   0,
                   0,
                   1.5707964f,
                   0,
                   0,
                   {"If swing2Motion is locked and swing1Motion is not locked, swing2Limit must be less or "
                    "eqv. to PI/2"}},
        joint_case{"swing_negative_and_past_pi",
                   1,
                   1,
                   0,
                   -1,
                   4,
                   0,
                   0,
                   0,
                   pi,
                   0,
                   0,
                   {"swing1Limit must be more or eqv. to 0.0", "swing2Limit must be less or eqv. to PI"}},
        joint_case{"twist_crossed", 0, 0, 1, 0, 0, 1.0f, 0.5f, 0, 0, 0.5f, 0.5f, {""}},
        joint_case{"twist_past_both_ends",
                   0,
                   0,
                   1,
                   0,
                   0,
                   -4,
                   4,
                   0,
                   0,
                   -pi,
                   pi,
                   {"twistLimit must be more or eqv. to -PI", "twistLimit must be less or eqv. to PI"}},
        joint_case{"not_limited_no_angular_checks", 0, 2, 2, -1, 9, 1, -1, -1, 9, 1, -1, {}}),
    [](const ::testing::TestParamInfo<joint_case>& i) { return i.param.name; });

// The linear limit is checked whatever the motions: some values silently, the others logged.
TEST(joint_checks_linear, clamps_the_linear_limit_and_names_damping_with_its_own_prefix) {
    NX_SDK_DESC desc;
    auto* col = new NX_COLLECTION_DESC;
    desc.models.add(col);
    auto* d = new NX_D6_JOINT_DESC;
    // A limit of 0 is raised to the tiny positive 1e-7, and the restitution of 3 below is cut to
    // 1, both without a log line.
    d->linear_limit.value = 0;
    d->linear_limit.restitution = 3;
    d->linear_limit.damping = -2;
    // Not a number becomes the largest float, 3.4028235e38, rather than 0, and this one is logged.
    d->linear_limit.spring = nan;
    d->linear_limit.bounce_threshold = -1;
    // Expected back unchanged, which shows that the contact distance is not limited to the value
    // of 1e-7.
    d->linear_limit.contact_distance = 5;
    col->joints.add(d);
    test_support::log_recorder log;
    validate_joints(desc, model);
    EXPECT_EQ(d->linear_limit.value, 1e-7f);
    EXPECT_EQ(d->linear_limit.restitution, 1.0f);
    EXPECT_EQ(d->linear_limit.damping, 0.0f);
    EXPECT_EQ(d->linear_limit.spring, 3.4028235e38f);
    EXPECT_EQ(d->linear_limit.bounce_threshold, 0.0f);
    EXPECT_EQ(d->linear_limit.contact_distance, 5.0f);
    // Three lines for five corrected values, in the order stiffness, damping, bounce threshold.
    // The damping line begins with "E1 !" instead of "!E1 ", so joint_line cannot build it and it
    // is written out in full.
    const std::vector<std::string> want = {
        joint_line(0, "valid range for d6 linear stiffness must be in 0..inf range!"),
        "E1 !Invalid joint! Model: [content\\meshes\\props\\bad.pbi33x], joint index [0], info: [valid range "
        "for d6 "
        "linear damping must be in 0..inf range!]",
        joint_line(0, "valid range for d6 linear bounceThreshold must be in 0..inf range!")};
    EXPECT_EQ(log.lines(), want);
}

} // namespace
