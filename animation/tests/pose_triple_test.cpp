/*
 * Checks blending, advancing and combining of poses made of a rotation, a translation and a third
 * vector, against values worked out by hand or by the quaternion helpers. Quaternions are compared
 * component by component, so a result with the opposite sign fails although it is the same
 * orientation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "animation/pose/pose_triple.h"

namespace {

pose_triple triple(const quatf& q, const vec4f& t = {0, 0, 0, 0}, const vec4f& e = {0, 0, 0, 0}) {
    pose_triple p;
    p.rotation = q;
    p.translation = t;
    p.third = e;
    return p;
}

// The angle a is the full turn in radians and the axis must have unit length; the quaternion holds
// the half angle.
quatf unit(float x, float y, float z, float a) {
    const float s = std::sin(a / 2);
    return {x * s, y * s, z * s, std::cos(a / 2)};
}

void expect_quat(const quatf& a, const quatf& b, float tol, float t) {
    EXPECT_NEAR(a.x, b.x, tol) << t;
    EXPECT_NEAR(a.y, b.y, tol) << t;
    EXPECT_NEAR(a.z, b.z, tol) << t;
    EXPECT_NEAR(a.w, b.w, tol) << t;
}

} // namespace

TEST(pose_triple, aLerpToTheSameOrientationKeepsTheFirstSign) {
    const quatf q = unit(0.0f, 0.6f, 0.8f, 1.3f);
    const pose_triple a = triple(q, {0, 0, 0, 0}, {1, 1, 1, 1});
    // The negated quaternion is the same orientation, so the blend may not cancel out midway: the
    // rotation must stay q for every t, while the translation's w runs from 0 to 8.
    const pose_triple b = triple({-q.x, -q.y, -q.z, -q.w}, {2, 4, 6, 8}, {3, 3, 3, 3});
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        pose_triple out;
        pose_lerp(out, a, b, t);
        expect_quat(out.rotation, q, 1e-5f, t);
        EXPECT_FLOAT_EQ(out.translation.w, 8 * t);
        EXPECT_FLOAT_EQ(out.third.x, 1 + 2 * t);
    }
    // Between two orientations: normalised, and halfway at t = 1/2.
    pose_triple out;
    pose_lerp(out, triple(unit(0, 0, 1, 0.0f)), triple(unit(0, 0, 1, 1.0f)), 0.5f);
    expect_quat(out.rotation, unit(0, 0, 1, 0.5f), 1e-5f, 0.5f);
}

TEST(pose_triple, advancingByOneAppliesTheDeltaAndByZeroKeepsTheBase) {
    const pose_triple base = triple(unit(1, 0, 0, 0.4f), {1, 2, 3, 0}, {0, 0, 1, 0});
    const pose_triple delta = triple(unit(0, 1, 0, 0.6f), {0.5f, 0, -1, 0}, {1, 0, 0, 0});
    pose_triple out;
    pose_advance(out, base, delta, 1.0f);
    expect_quat(out.rotation, quat_mul(delta.rotation, base.rotation), 1e-5f, 1.0f);
    EXPECT_FLOAT_EQ(out.translation.x, 1.5f);
    EXPECT_FLOAT_EQ(out.translation.z, 2.0f);
    EXPECT_FLOAT_EQ(out.third.x, 1.0f);
    // k = 0 gives the base, normalised.
    const pose_triple loose = triple({0, 0, 0, 2.0f}, {1, 2, 3, 0});
    // The base rotation has length 2, so a plain copy of it would fail here.
    pose_advance(out, loose, delta, 0.0f);
    expect_quat(out.rotation, {0, 0, 0, 1}, 1e-6f, 0.0f);
    EXPECT_EQ(out.translation.y, 2.0f);
    // k = 1/2 is half the angle (the series of sin (k asin a)).
    pose_advance(out, triple({0, 0, 0, 1}), delta, 0.5f);
    expect_quat(out.rotation, unit(0, 1, 0, 0.3f), 1e-5f, 0.5f);
    // A negative w keeps its sign through the scaling.
    const quatf flipped = unit(0, 1, 0, 0.6f);
    // The delta's w is -cos(0.3), below zero, and that sign must come through.
    pose_advance(out, triple({0, 0, 0, 1}), triple({-flipped.x, -flipped.y, -flipped.z, -flipped.w}), 1.0f);
    EXPECT_LT(out.rotation.w, 0.0f);
}

TEST(pose_triple, combiningRotatesTheOffsetIntoTheFirstFrame) {
    const quatf q = unit(0, 0, 1, float(M_PI / 2));
    quatf oq;
    vec4f op;
    // The offset (1, 0, 0) is turned by q and then added to the first translation, so x is 1 plus
    // the turned x, and w ends as 7.
    qt_combine_rt(oq, op, q, {1, 0, 0, 7}, unit(0, 0, 1, 0.2f), {1, 0, 0, 0});
    // (1, 0, 0) turned a quarter about z in the row-vector convention.
    const vec4f r = quat_rotate(q, {1, 0, 0, 0});
    EXPECT_NEAR(op.x, 1 + r.x, 1e-6f);
    EXPECT_NEAR(op.y, r.y, 1e-6f);
    EXPECT_EQ(op.w, 7.0f);
    expect_quat(oq, quat_mul(q, unit(0, 0, 1, 0.2f)), 1e-6f, 0.0f);
}
