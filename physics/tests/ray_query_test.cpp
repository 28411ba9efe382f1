/*
 * Casts rays at box and plane forms through three entry points: the free nearest-hit query, the
 * world's ray_query and a static form's own ray_test. Rays start at the origin along -z unless a
 * test changes them, and the distances a form reports are collected through a sink. The level
 * tests share the global world, which the fixture creates before and destroys after each test,
 * while the first test relies on that global being null.
 */
#include "physics/world/queries/ray_queries.h"

#include <gtest/gtest.h>

#include <vector>

#include "physics/world/physics_world.h"

namespace {

// Keeps distances in the order they are reported. The sink carries a raw pointer to this object,
// so it must stay in place and outlive the query.
struct recorded {
    std::vector<float> distances;
    static void add(void* self, const ray_hit& h) {
        static_cast<recorded*>(self)->distances.push_back(h.distance);
    }
    ray_hit_sink sink() { return {this, &add}; }
};

collision_ray ray_along_z(float range, uint32_t mode = 0, uint32_t mask = 0x60000) {
    collision_ray r;
    r.origin = {0, 0, 0};
    r.dir = {0, 0, -1};
    r.range = range;
    r.mask = mask;
    r.mode = mode;
    return r;
}

// A world whose level is a box wall whose near face stands 2 m behind the origin (along -z).
class level_world : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(cnx_world_create(), nullptr);
        cform_static* f = new cform_static;
        // The box spans z from -3 to -2, so a ray from the origin along -z enters it at 2 and
        // leaves it at 3.
        ASSERT_TRUE(f->add_aabb({-5, -5, -3}, {5, 5, -2}));
        g_physics_world->set_level_form(f);
    }
    void TearDown() override { cnx_world_destroy(); }
};

TEST(ray_query_nearest, without_a_world_nothing_is_hit_and_the_distance_is_the_range) {
    ASSERT_EQ(g_physics_world, nullptr);
    ray_hit hit;
    // The preset differs from the range, which shows that a miss overwrites the distance.
    hit.distance = 99.0f;
    EXPECT_FALSE(ray_query_nearest(ray_along_z(5.6f), nullptr, hit, {}, {}));
    EXPECT_FLOAT_EQ(hit.distance, 5.6f);
    EXPECT_EQ(hit.index, -1);
}

TEST_F(level_world, the_wall_is_the_nearest_hit_and_its_exit_reaches_only_the_sink) {
    recorded seen;
    ray_hit hit;
    ASSERT_TRUE(ray_query_nearest(ray_along_z(5.6f), nullptr, hit, {}, seen.sink()));
    EXPECT_FLOAT_EQ(hit.distance, 2.0f);
    EXPECT_FLOAT_EQ(hit.normal.z, 1.0f);
    EXPECT_EQ(hit.form, g_physics_world->level_form());
    ASSERT_EQ(seen.distances.size(), 2u);
    EXPECT_FLOAT_EQ(seen.distances[0], 2.0f);
    EXPECT_FLOAT_EQ(seen.distances[1], 3.0f);
}

TEST_F(level_world, rays_that_miss_or_do_not_ask_for_static_forms_keep_their_range) {
    // Each ray misses for its own reason: 1.5 ends before the wall at 2, mask 0x20000 lacks the
    // 0x40000 bit of the default, and the last points away.
    collision_ray short_ray = ray_along_z(1.5f);
    collision_ray no_static = ray_along_z(5.6f, 0, 0x20000);
    collision_ray away = ray_along_z(5.6f);
    away.dir = {0, 0, 1};
    for (const collision_ray& r : {short_ray, no_static, away}) {
        ray_hit hit;
        EXPECT_FALSE(ray_query_nearest(r, nullptr, hit, {}, {}));
        EXPECT_FLOAT_EQ(hit.distance, r.range);
    }
}

TEST_F(level_world, a_triangle_only_shortens_the_ray) {
    // Front face toward the origin, 1 m along the ray.
    ray_triangle front = {{-1, -1, -1, 0}, {1, -1, -1, 0}, {-1, 1, -1, 0}};
    ray_hit hit;
    // The triangle at distance 1 cuts the ray to 1.001, short of the wall at 2. It is no hit of
    // its own, so the result is false and the index stays -1.
    EXPECT_FALSE(ray_query_nearest(ray_along_z(5.6f), &front, hit, {}, {}));
    EXPECT_FLOAT_EQ(hit.distance, 1.001f);
    EXPECT_EQ(hit.index, -1);
    // Seen from its back it neither shortens nor blocks: the wall is found.
    ray_triangle back = {{-1, -1, -1, 0}, {-1, 1, -1, 0}, {1, -1, -1, 0}};
    // Swapping the last two corners reverses the winding and so the facing. The 1.001 left in hit
    // by the first query must be replaced.
    EXPECT_TRUE(ray_query_nearest(ray_along_z(5.6f), &back, hit, {}, {}));
    EXPECT_FLOAT_EQ(hit.distance, 2.0f);
}

TEST_F(level_world, the_worlds_ray_query_answers_the_level_hit_with_its_point) {
    ray_hit hit;
    hit.shape_owner = &hit;
    ASSERT_TRUE(g_physics_world->ray_query({1, 0, 0}, {0, 0, -1}, 10.0f, 0x60000, 4, nullptr, &hit));
    EXPECT_FLOAT_EQ(hit.distance, 2.0f);
    EXPECT_FLOAT_EQ(hit.point.x, 1.0f);
    EXPECT_FLOAT_EQ(hit.point.z, -2.0f);
    EXPECT_EQ(hit.shape_owner, nullptr) << "the level's form has no owner";
    ray_hit untouched;
    // A miss here leaves the caller's hit alone, unlike ray_query_nearest, which writes the range.
    untouched.distance = 42.0f;
    EXPECT_FALSE(g_physics_world->ray_query({1, 0, 0}, {0, 0, 1}, 10.0f, 0x60000, 4, nullptr, &untouched));
    EXPECT_FLOAT_EQ(untouched.distance, 42.0f);
}

// The per-shape test's modes, through the static form directly.
TEST(cform_static, ray_modes_decide_which_of_entry_and_exit_are_reported) {
    cform_static f;
    ASSERT_TRUE(f.add_aabb({-1, -1, -1}, {1, 1, 1}));
    struct row {
        vec3f origin;
        uint32_t mode;
        bool hit;
        std::vector<float> distances;
    };
    // The faces stand at z = 1 and z = -1, so from z = 5 the entry is 5 - 1 = 4 and the exit 5 + 1
    // = 6. From z = 11 the near face lies exactly at the range of 10 and is reported once.
    const row rows[] = {
        {{0, 0, 5}, 0, true, {4.0f, 6.0f}},        // through: entry and exit
        {{0, 0, 5}, ray_any_hit, true, {4.0f}},    // entry only
        {{0, 0, 5}, ray_entry_only, true, {4.0f}}, //
        {{0, 0, 0}, 0, true, {1.0f}},              // from inside: the exit alone
        {{0, 0, 0}, ray_single_sided, false, {}},  // from inside, single-sided: nothing
        {{0, 0, 11}, 0, true, {10.0f}},            // the exit search starts on the far face
        {{0, 0, 12}, 0, false, {}},                // out of reach
    };
    for (const row& r : rows) {
        collision_ray ray = ray_along_z(10.0f, r.mode);
        ray.origin = r.origin;
        recorded seen;
        EXPECT_EQ(f.ray_test(ray, seen.sink()), r.hit) << r.origin.z << " mode " << r.mode;
        ASSERT_EQ(seen.distances.size(), r.distances.size()) << r.origin.z << " mode " << r.mode;
        for (size_t i = 0; i < r.distances.size(); ++i)
            EXPECT_NEAR(seen.distances[i], r.distances[i], 1e-5f);
    }
    collision_ray tiny = ray_along_z(5e-8f);
    tiny.origin = {0, 0, 0};
    EXPECT_FALSE(f.ray_test(tiny, {}));
}

TEST(cform_static, a_plane_is_a_solid_half_space) {
    cform_static f;
    ASSERT_TRUE(f.add_plane({0, 1, 0}, 0.0f)); // the floor y = 0
    // The ray starts 3 above the floor, outside the solid, so single-sided mode still reports the
    // entry. A half space has no far face, hence one distance.
    collision_ray down = ray_along_z(10.0f, ray_single_sided);
    down.origin = {0, 3, 0};
    down.dir = {0, -1, 0};
    recorded seen;
    EXPECT_TRUE(f.ray_test(down, seen.sink()));
    ASSERT_EQ(seen.distances.size(), 1u);
    EXPECT_FLOAT_EQ(seen.distances[0], 3.0f);
    collision_ray up = down;
    up.dir = {0, 1, 0};
    EXPECT_FALSE(f.ray_test(up, {}));
}

} // namespace
