/*
 * Checks the px closest-point, capsule sweep and capsule overlap functions against hand-worked
 * values, brute-force sampling and Bullet's convex casts. For the Bullet comparisons, the same
 * shapes, poses and motion go to bullet_sweep and to the px sweep; hit or miss must agree first,
 * and distance and normal are compared on a hit. The remaining sweep tests pin contact rules that
 * need no second engine: starting overlap, resting contact, ties between triangles and sliding.
 * Capsules lie along their local x axis in both libraries, so the moving capsule is stood up with
 * one shared rotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

using px::vec3;

// A quaternion holds the sine and cosine of half the angle, so a quarter pi here gives a 90 degree
// turn about z. The capsule's axis then runs along y, and with r 0.3 and half height 0.6 it
// reaches 0.9 above and below its centre.
const px::quat upright{0, 0, std::sin(0.785398163f), std::cos(0.785398163f)}; // x axis to y

// The transform takes its rotation first and its position second, the reverse of the arguments
// here. Leaving out q gives an unturned pose.
px::transform at(const vec3& p, const px::quat& q = {}) {
    return {q, p};
}

const vec3 identity_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// ---- segment and box ----

struct box_case {
    const char* name;
    vec3 p0, p1;
    float sq;   // squared distance
    // Runs from 0 at p0 to 1 at p1.
    float t;    // segment parameter
    // Measured from the box centre along the box's own axes, not in world space.
    vec3 point; // box point
};

// Where a whole stretch of the segment is equally near, the expected t is the middle of that
// stretch. In "parallel outside an edge" each y from -2 to 2 is 2 off in x and 2 off in z, so the
// squared distance is 4 + 4 = 8 and t is 0.5. "before p0" is 2 over in x and 1 over in y, giving 4
// + 1 = 5.
TEST(segment_box_closest, answersTheCases) {
    // Box of half extents (1, 2, 3) at the origin.
    const box_case cases[] = {
        {"through the box", {-5, 0, 0}, {5, 0, 0}, 0.0f, 0.5f, {0, 0, 0}},
        {"beyond p1 clamps p1", {5, 0, 0}, {4, 0, 0}, 9.0f, 1.0f, {1, 0, 0}},
        {"before p0 clamps p0", {3, 3, 0}, {6, 6, 0}, 5.0f, 0.0f, {1, 2, 0}},
        {"zero length is the point case", {3, 0, 5}, {3, 0, 5}, 8.0f, 0.0f, {1, 0, 3}},
        {"parallel outside a face", {2, -1, 0}, {2, 1, 0}, 1.0f, 0.5f, {1, 0, 0}},
        {"parallel outside an edge", {3, -10, 5}, {3, 10, 5}, 8.0f, 0.5f, {1, 0, 3}},
        {"skew past a corner", {2, 3, 4}, {2, 3, 10}, 3.0f, 0.0f, {1, 2, 3}},
    };
    const vec3 e{1, 2, 3};
    for (const box_case& c : cases) {
        // Starts outside the 0 to 1 range, so a call that left t unwritten would fail the check
        // below.
        float t = -1;
        vec3 bp;
        const float sq = px::segment_box_closest(c.p0, c.p1, {}, e, identity_axes, &t, &bp);
        EXPECT_NEAR(sq, c.sq, 1e-4f) << c.name;
        EXPECT_NEAR(t, c.t, 1e-4f) << c.name;
        EXPECT_NEAR(bp.x, c.point.x, 1e-4f) << c.name;
        EXPECT_NEAR(bp.y, c.point.y, 1e-4f) << c.name;
        EXPECT_NEAR(bp.z, c.point.z, 1e-4f) << c.name;
    }
}

// Against dense sampling of the segment over a turned box: never farther than the best sample, and
// the box point really lies at the answered distance from the segment's point.
TEST(segment_box_closest, matchesSamplingOnATurnedBox) {
    // The fixed seed makes each run draw the same segments, so a failing k can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-4, 4);
    const px::quat q = px::quat{0.3f, 0.5f, -0.2f, 0.78f};
    // The four numbers above do not quite make a unit quaternion (their squares sum to 0.9884).
    // Without this division the rotated axes could come out scaled and the box would no longer
    // have the extents in e.
    const float ql = std::sqrt(0.09f + 0.25f + 0.04f + 0.78f * 0.78f);
    const px::quat qn{q.x / ql, q.y / ql, q.z / ql, q.w / ql};
    const vec3 axes[3] = {px::rotate(qn, {1, 0, 0}), px::rotate(qn, {0, 1, 0}), px::rotate(qn, {0, 0, 1})};
    const vec3 c{0.5f, -0.25f, 1}, e{0.5f, 1, 1.5f};
    for (int k = 0; k < 200; ++k) {
        const vec3 p0{u(rng), u(rng), u(rng)}, p1{u(rng), u(rng), u(rng)};
        float t;
        vec3 bp;
        const float sq = px::segment_box_closest(p0, p1, c, e, axes, &t, &bp);
        // Larger than any squared distance these ranges can produce, so the first sample replaces
        // it.
        float sampled = 1e30f;
        for (int i = 0; i <= 2000; ++i) {
            vec3 tmp;
            sampled =
                std::min(sampled, px::point_box_closest(p0 + (p1 - p0) * (i / 2000.0f), c, e, axes, &tmp));
        }
        // A sample can't be nearer than the true minimum, so the upper bound is tight. The lower
        // one is looser because sampling may step over the minimum: the longest segment is about
        // 13.9, which puts samples up to 0.007 apart.
        ASSERT_LE(sq, sampled + 1e-4f) << k;
        ASSERT_GE(sq, sampled - 0.02f) << k;
        // Takes the box point from box axes to world space. Comparing it with the segment point at
        // t proves that t, bp and sq belong to the same pair.
        const vec3 world = c + axes[0] * bp.x + axes[1] * bp.y + axes[2] * bp.z;
        const vec3 on = p0 + (p1 - p0) * t;
        ASSERT_NEAR(px::dot(world - on, world - on), sq, 1e-3f) << k;
    }
}

// ---- sweeps against Bullet's convex casts ----

struct bullet_cast {
    float distance = -1; // -1: no hit
    vec3 normal;
};

// Sweeps a capsule through a throwaway world that holds one obstacle. Since dir is scaled by len
// and the hit fraction is scaled back by len, dir must have unit length for the result to be a
// distance.
bullet_cast bullet_sweep(btCollisionShape* obstacle, const btTransform& obstacle_pose, float r, float hh,
                         const px::transform& from, const vec3& dir, float len) {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    btCollisionObject obj;
    obj.setCollisionShape(obstacle);
    obj.setWorldTransform(obstacle_pose);
    world.addCollisionObject(&obj);
    // Bullet wants the full length between the end sphere centres, while px takes half of it.
    btCapsuleShapeX cap(r, 2 * hh);
    const btQuaternion q(from.q.x, from.q.y, from.q.z, from.q.w);
    const btTransform a(q, btVector3(from.p.x, from.p.y, from.p.z));
    // Both ends carry the same rotation, so the cast is a pure translation like the px sweep.
    const btTransform b(q, btVector3(from.p.x + dir.x * len, from.p.y + dir.y * len, from.p.z + dir.z * len));
    btCollisionWorld::ClosestConvexResultCallback cb(a.getOrigin(), b.getOrigin());
    world.convexSweepTest(&cap, a, b, cb);
    // obj is declared after world and so is destroyed first. Taking it out here keeps the world's
    // destructor from reaching a dead object.
    world.removeCollisionObject(&obj);
    bullet_cast out;
    if (cb.hasHit()) {
        out.distance = cb.m_closestHitFraction * len;
        out.normal = {cb.m_hitNormalWorld.x(), cb.m_hitNormalWorld.y(), cb.m_hitNormalWorld.z()};
    }
    return out;
}

struct sweep_case {
    const char* name;
    px::geometry obstacle;
    px::transform obstacle_pose;
    vec3 start, dir;
    float len;
};

TEST(px_sweep, agreesWithBulletsConvexCast) {
    const float r = 0.3f, hh = 0.6f;
    const px::geometry cap = px::geometry::make_capsule(r, hh);
    const float tl = std::sqrt(0.04f + 0.01f + 0.09f + 0.927f * 0.927f);
    const px::quat tq{0.2f / tl, 0.1f / tl, 0.3f / tl, 0.927f / tl};
    // Distances can be worked by hand. For "box face" the capsule's foot is at y -0.9 and the box
    // top at -2, so the hit comes at 1.1. "box missed" has its underside at y 2.5, well above the
    // capsule's top at 0.9, and covers the no-hit answer.
    const sweep_case cases[] = {
        {"sphere head on", px::geometry::make_sphere(0.5f), at({3, 0, 0}), {0, 0, 0}, {1, 0, 0}, 5},
        {"sphere below", px::geometry::make_sphere(0.5f), at({0.2f, -3, 0}), {0, 0, 0}, {0, -1, 0}, 5},
        {"sphere off centre", px::geometry::make_sphere(0.4f), at({3, 0.5f, 0.5f}), {0, 0, 0}, {1, 0, 0}, 5},
        {"capsule lying", px::geometry::make_capsule(0.2f, 1), at({0, -2, 0}), {0, 0, 0}, {0, -1, 0}, 4},
        {"capsule tilted",
         px::geometry::make_capsule(0.25f, 0.8f),
         at({2, 0.3f, 0.1f}, tq),
         {0, 0, 0},
         {1, 0, 0},
         4},
        {"box face", px::geometry::make_box({1, 1, 1}), at({0, -3, 0}), {0, 0, 0}, {0, -1, 0}, 5},
        {"box turned", px::geometry::make_box({0.5f, 1, 2}), at({3, 0.5f, 0}, tq), {0, 0, 0}, {1, 0, 0}, 5},
        {"box edge, slanted",
         px::geometry::make_box({1, 0.5f, 1}),
         at({2.5f, -2, 0}),
         {0, 0, 0},
         px::normalized({1, -1, 0}),
         5},
        {"box missed", px::geometry::make_box({0.5f, 0.5f, 0.5f}), at({3, 3, 0}), {0, 0, 0}, {1, 0, 0}, 5},
    };
    for (const sweep_case& c : cases) {
        btCollisionShape* shape = nullptr;
        btSphereShape sphere(c.obstacle.radius);
        btCapsuleShapeX capsule(c.obstacle.radius, 2 * c.obstacle.half_height);
        btBoxShape box(
            btVector3(c.obstacle.half_extents.x, c.obstacle.half_extents.y, c.obstacle.half_extents.z));
        // The three Bullet shapes are locals of this loop pass, so the chosen pointer stays valid
        // through the sweep below.
        shape = c.obstacle.type == px::geometry_type::sphere    ? static_cast<btCollisionShape*>(&sphere)
                : c.obstacle.type == px::geometry_type::capsule ? static_cast<btCollisionShape*>(&capsule)
                                                                : static_cast<btCollisionShape*>(&box);
        const px::quat& oq = c.obstacle_pose.q;
        const btTransform op(btQuaternion(oq.x, oq.y, oq.z, oq.w),
                             btVector3(c.obstacle_pose.p.x, c.obstacle_pose.p.y, c.obstacle_pose.p.z));
        const bullet_cast want = bullet_sweep(shape, op, r, hh, at(c.start, upright), c.dir, c.len);
        px::sweep_hit hit;
        const uint32_t n =
            px::sweep_capsule(c.dir, c.len, cap, at(c.start, upright), c.obstacle, c.obstacle_pose, &hit);
        // Fatal on disagreement, because the comparisons below need a hit from both sides.
        ASSERT_EQ(n, want.distance >= 0 ? 1u : 0u) << c.name;
        if (!n) continue;
        EXPECT_NEAR(hit.distance, want.distance, 2e-3f) << c.name;
        // Bullet's normal points back at the cast shape; ours too, but for a sphere.
        const float sign = c.obstacle.type == px::geometry_type::sphere ? -1.0f : 1.0f;
        // A dot product above 0.99 allows about 8 degrees between the two unit normals.
        EXPECT_GT(px::dot(hit.normal, want.normal) * sign, 0.99f) << c.name;
        // The contact lies on the capsule swept to the hit.
        const vec3 centre = c.start + c.dir * hit.distance;
        const vec3 top = centre + vec3{0, hh, 0}, bottom = centre - vec3{0, hh, 0};
        vec3 on_axis, dummy;
        // Passing the contact twice makes a zero-length second segment, which turns this into the
        // nearest point on the capsule's axis. A contact on the surface is then exactly r away.
        px::segment_segment_closest(top, bottom, hit.position, hit.position, &on_axis, &dummy);
        EXPECT_NEAR(px::length(hit.position - on_axis), r, 2e-3f) << c.name;
    }
}

TEST(px_sweep, convexHullAgreesWithBullet) {
    // The sweep reads only the hull's points: a cube of half size 1.
    struct points_mesh final : px::convex_mesh {
        // The mesh lives on the stack, so there is nothing to free.
        void release() override {}
        uint32_t vertex_count() const override { return 8; }
        const vec3* vertices() const override { return v; }
        vec3 v[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                     {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    } mesh;
    const px::geometry g = px::geometry::make_convex(&mesh);
    btConvexHullShape hull;
    for (const vec3& p : mesh.v)
        hull.addPoint(btVector3(p.x, p.y, p.z));
    // Bullet pads a hull's points by its margin, which would make the cast hit early. At zero the
    // faces stay at 1 from the centre.
    hull.setMargin(0.0f);
    btTransform op;
    op.setIdentity();
    op.setOrigin(btVector3(3, 0.4f, 0));
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    const bullet_cast want = bullet_sweep(&hull, op, 0.3f, 0.6f, at({0, 0, 0}, upright), {1, 0, 0}, 5);
    px::sweep_hit hit;
    ASSERT_EQ(px::sweep_capsule({1, 0, 0}, 5, cap, at({0, 0, 0}, upright), g, at({3, 0.4f, 0}), &hit), 1u);
    // A miss is reported as -1, so this confirms Bullet hit before its distance is compared.
    ASSERT_GE(want.distance, 0.0f);
    EXPECT_NEAR(hit.distance, want.distance, 3e-3f);
    EXPECT_NEAR(hit.distance, 1.7f, 2e-3f); // face at x 2, less the radius
}

TEST(px_sweep, anInitialOverlapHitsAtZeroAgainstTheMotion) {
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    const px::geometry obstacles[] = {px::geometry::make_sphere(0.5f), px::geometry::make_box({1, 1, 1}),
                                      px::geometry::make_capsule(0.3f, 1)};
    const vec3 dir = px::normalized({1, 0, 1});
    for (const px::geometry& g : obstacles) {
        px::sweep_hit hit;
        // The centres are 0.2 apart, deep inside each obstacle. No surface normal is expected in
        // that state: the answer is the reversed direction of motion.
        ASSERT_EQ(px::sweep_capsule(dir, 3, cap, at({0.2f, 0, 0}, upright), g, at({0, 0, 0}), &hit), 1u);
        EXPECT_EQ(hit.distance, 0.0f);
        EXPECT_FLOAT_EQ(hit.normal.x, -dir.x);
        EXPECT_FLOAT_EQ(hit.normal.z, -dir.z);
    }
    // A triangle under the capsule's foot: a hit at 0, whichever way it moves.
    const px::triangle floor{{{-5, -0.85f, -5}, {5, -0.85f, -5}, {0, -0.85f, 5}}};
    px::sweep_hit hit;
    ASSERT_EQ(px::sweep_capsule_triangles({1, 0, 0}, 2, cap, at({0, 0, 0}, upright), &floor, 1, 0, &hit), 1u);
    EXPECT_EQ(hit.distance, 0.0f);
    EXPECT_EQ(hit.face_index, 0u);
    // Resting exactly on a triangle: sliding along it or lifting off meets nothing, pressing in
    // stops at once with the triangle's normal.
    const px::triangle rest{{{-5, -0.9f, -5}, {5, -0.9f, -5}, {0, -0.9f, 5}}};
    EXPECT_EQ(px::sweep_capsule_triangles({1, 0, 0}, 2, cap, at({0, 0, 0}, upright), &rest, 1, 0, &hit), 0u);
    EXPECT_EQ(px::sweep_capsule_triangles({0, 1, 0}, 2, cap, at({0, 0, 0}, upright), &rest, 1, 0, &hit), 0u);
    ASSERT_EQ(px::sweep_capsule_triangles(px::normalized({1, -1, 0}), 2, cap, at({0, 0, 0}, upright), &rest,
                                          1, 0, &hit),
              1u);
    EXPECT_EQ(hit.distance, 0.0f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    // Moving away from something it does not touch, nothing.
    EXPECT_EQ(
        px::sweep_capsule({-1, 0, 0}, 5, cap, at({0, 0, 0}, upright), obstacles[1], at({3, 0, 0}), &hit), 0u);
}

// A capsule walking past a sphere slides round it when the sphere's normal is negated first, as the
// controller does: it gets by and never enters the sphere.
TEST(px_sweep, aCapsuleSlidesRoundASphereOnItsNegatedNormal) {
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    const px::geometry ball = px::geometry::make_sphere(1.0f);
    // The 0.2 offset in z breaks the symmetry. A dead-centre hit would leave no sideways motion to
    // slide along.
    const vec3 ball_at{3, 0, 0.2f};
    vec3 pos{0, 0, 0};
    // Steps of a walk along x, each slid along what it meets.
    for (int step = 0; step < 60; ++step) {
        vec3 target = pos + vec3{0.25f, 0, 0};
        // Up to three slides for each step, since the leftover motion may meet the ball again.
        for (int i = 0; i < 3; ++i) {
            const vec3 motion = target - pos;
            const float len = px::length(motion);
            // Ends the step once nothing worth moving is left, and keeps the division below away
            // from zero.
            if (len < 1e-5f) break;
            const vec3 dir = motion * (1.0f / len);
            px::sweep_hit hit;
            if (!px::sweep_capsule(dir, len, cap, at(pos, upright), ball, at(ball_at), &hit)) {
                pos = target;
                break;
            }
            const vec3 n = -hit.normal;
            ASSERT_LT(px::dot(n, dir), 0.0f) << "the negated normal faces the motion";
            ASSERT_NEAR(px::length(hit.position - ball_at), 1.0f, 1e-3f) << "the contact lies on the sphere";
            // Stops 0.01 short of contact so that the next sweep does not start touching. The
            // clamp keeps a hit nearer than that from pushing the capsule backwards.
            pos = pos + dir * std::max(hit.distance - 0.01f, 0.0f);
            const vec3 left = target - pos;
            // Removes the part of the leftover motion that runs along n. With n (-1, 0, 0), a
            // leftover of (0.2, 0, 0.1) becomes (0, 0, 0.1).
            target = pos + (left - n * px::dot(n, left));
            const vec3 flat{pos.x - ball_at.x, 0, pos.z - ball_at.z};
            // The ball's centre is level with the upright axis, so their gap is purely horizontal
            // and may not fall below the radii 1 + 0.3.
            ASSERT_GE(px::length(flat), 1.3f - 1e-3f);
        }
    }
    // Past 3 + 1.3 in x the capsule can no longer touch the ball.
    EXPECT_GT(pos.x, 4.3f) << "it got past the sphere";
    EXPECT_LT(pos.z, 0.0f) << "on the side away from the sphere's offset";
}

TEST(px_sweep, triangleListsTakeTheNearestAndTheLowerOfTwoEqual) {
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    auto wall = [](float x) { return px::triangle{{{x, -5, -5}, {x, 5, -5}, {x, 0, 5}}}; };
    // Entries 1 and 3 are the same nearest wall, so the tie must go to index 1.
    const std::vector<px::triangle> tris = {wall(5), wall(2), wall(3), wall(2)};
    // The hint must not change the answer, even when it names the later twin (3) or lies beyond
    // the four triangles (9).
    for (uint32_t hint : {0u, 3u, 9u}) {
        px::sweep_hit hit;
        ASSERT_EQ(px::sweep_capsule_triangles({1, 0, 0}, 10, cap, at({0, 0, 0}, upright), tris.data(), 4,
                                              hint, &hit),
                  1u);
        EXPECT_NEAR(hit.distance, 1.7f, 1e-4f) << hint;
        EXPECT_EQ(hit.face_index, 1u) << hint;
        EXPECT_NEAR(hit.normal.x, -1.0f, 1e-4f);
        EXPECT_NEAR(hit.position.x, 2.0f, 1e-4f);
    }
    px::sweep_hit hit;
    // The wall at x 2 needs 1.7 of travel, more than the 1.5 allowed.
    EXPECT_EQ(
        px::sweep_capsule_triangles({1, 0, 0}, 1.5f, cap, at({0, 0, 0}, upright), tris.data(), 4, 0, &hit),
        0u)
        << "out of reach";
}

TEST(px_sweep, trianglesAgreeWithBulletsMeshCast) {
    // A ramp and a step of a small mesh, swept from several sides.
    std::vector<px::triangle> tris = {
        {{{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}}},
        {{{-5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}},
        {{{1, 0, -2}, {3, 1.5f, -2}, {3, 1.5f, 2}}},
        {{{1, 0, -2}, {3, 1.5f, 2}, {1, 0, 2}}},
    };
    btTriangleMesh tm;
    for (const px::triangle& t : tris)
        tm.addTriangle(btVector3(t.v[0].x, t.v[0].y, t.v[0].z), btVector3(t.v[1].x, t.v[1].y, t.v[1].z),
                       btVector3(t.v[2].x, t.v[2].y, t.v[2].z));
    // The shape refers to tm instead of copying it, so tm has to outlive it.
    btBvhTriangleMeshShape shape(&tm, true);
    btTransform id;
    // btTransform's default constructor leaves its contents unset.
    id.setIdentity();
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    struct c {
        vec3 start, dir;
    } cases[] = {{{0, 2, 0}, {0, -1, 0}},
                 {{-1, 1, 0}, {1, 0, 0}},
                 {{2.5f, 4, 0.5f}, {0, -1, 0}},
                 {{-2, 3, 1}, px::normalized({1, -1, 0})}};
    for (const c& k : cases) {
        const bullet_cast want = bullet_sweep(&shape, id, 0.3f, 0.6f, at(k.start, upright), k.dir, 6);
        px::sweep_hit hit;
        const uint32_t n =
            px::sweep_capsule_triangles(k.dir, 6, cap, at(k.start, upright), tris.data(), 4, 0, &hit);
        ASSERT_EQ(n, want.distance >= 0 ? 1u : 0u);
        if (!n) continue;
        EXPECT_NEAR(hit.distance, want.distance, 3e-3f) << k.start.x;
        // Only the line of the normal is compared, not which side of the triangle it points to.
        EXPECT_GT(std::fabs(px::dot(hit.normal, want.normal)), 0.99f) << k.start.x;
    }
}

TEST(px_sweep, overlapsAnswerTouchingAndApart) {
    const px::geometry cap = px::geometry::make_capsule(0.3f, 0.6f);
    const px::geometry box = px::geometry::make_box({1, 1, 1});
    // The box face is at 1 and the capsule's side at 1.25 - 0.3 = 0.95, so they overlap by 0.05;
    // at 1.35 there is a gap of 0.05. The upright pair repeats this with the reach of 0.9 along y.
    EXPECT_TRUE(px::overlap_capsule(cap, at({1.25f, 0, 0}, upright), box, at({})));
    EXPECT_FALSE(px::overlap_capsule(cap, at({1.35f, 0, 0}, upright), box, at({})));
    EXPECT_TRUE(px::overlap_capsule(cap, at({0, 1.85f, 0}, upright), box, at({})))
        << "the end sphere reaches";
    EXPECT_FALSE(px::overlap_capsule(cap, at({0, 1.95f, 0}, upright), box, at({})));
}

} // namespace
