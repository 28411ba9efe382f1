// The level's list of light beams: one per owner and id, replaced when handed in again, gone at
// the end of its lifetime, with its owner, or when the owner takes it (or all of its own) back.
// And a beam's end frame: along the light, at its length, placed relative to its parent.
#include "core/math/matrix.h"
#include "game/items/laser_sight.h"
#include "game/level/light_rays.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace game_test;

namespace {

using entity_ptr = std::unique_ptr<uobject, entity_deleter>;

matrix at(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

struct rays_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        a = entity_ptr(create_entity(class_id::player_map));
        b = entity_ptr(create_entity(class_id::player_map));
        ASSERT_TRUE(a && b);
        ra.set_object(a.get());
        rb.set_object(b.get());
    }
    void TearDown() override {
        ra.reset();
        rb.reset();
        a.reset();
        b.reset();
        factory_fixture::TearDown();
    }
    entity_ptr a, b;
    weak_ref ra, rb;
};

TEST_F(rays_fixture, aBeamHandedInAgainReplacesItsOwnAndGoesByIdOrAllTogether) {
    level_light_rays rays;
    rays.submit(ra, -1, at(0, 0, 5), 5.0f, str_shared(), 100, 1000);
    rays.submit(ra, -1, at(0, 0, 7), 7.0f, str_shared(), 110, 1000);
    rays.submit(ra, 2, at(1, 0, 0), 1.0f, str_shared(), 110, 1000);
    rays.submit(rb, -1, at(0, 3, 0), 3.0f, str_shared(), 110, 1000);
    EXPECT_EQ(rays.count(), 3u);
    light_ray_record r;
    ASSERT_TRUE(rays.find(ra, -1, r));
    EXPECT_EQ(r.length, 7.0f) << "the later beam of the same owner and id stands";
    EXPECT_EQ(r.frame.m[3][2], 7.0f);
    EXPECT_EQ(r.until_ms, 1110u);
    EXPECT_EQ(rays.remove(ra, 2), 1u);
    EXPECT_TRUE(rays.find(ra, -1, r)) << "another id of the owner stays";
    rays.submit(ra, 2, at(1, 0, 0), 1.0f, str_shared(), 120, 1000);
    EXPECT_EQ(rays.remove(ra, -1), 2u) << "-1 takes all of the owner's beams";
    EXPECT_FALSE(rays.find(ra, 2, r));
    ASSERT_TRUE(rays.find(rb, -1, r)) << "another owner's beam stays";
    EXPECT_EQ(rays.count(), 1u);
    // An empty owner hands nothing in.
    rays.submit(weak_ref(), -1, at(0, 0, 0), 1.0f, str_shared(), 120, 1000);
    EXPECT_EQ(rays.count(), 1u);
}

TEST_F(rays_fixture, aBeamGoesAtTheEndOfItsLifetimeOrWithItsOwner) {
    const struct {
        uint32_t handed, now;
        bool kept;
    } cases[] = {
        {100, 1099, true}, {100, 1100, false}, {0xFFFFFF00u, 100, true}, {0xFFFFFF00u, 0x3F0, false}};
    for (const auto& c : cases) {
        level_light_rays rays;
        rays.submit(ra, -1, at(0, 0, 1), 1.0f, str_shared(), c.handed, 1000);
        rays.expire(c.now);
        EXPECT_EQ(rays.count(), c.kept ? 1u : 0u) << c.handed << " at " << c.now;
    }
    level_light_rays rays;
    rays.submit(ra, -1, at(0, 0, 1), 1.0f, str_shared(), 100, 1000);
    rays.submit(rb, -1, at(0, 0, 1), 1.0f, str_shared(), 100, 1000);
    rb.reset();
    b.reset();
    rays.expire(200);
    light_ray_record r;
    EXPECT_EQ(rays.count(), 1u) << "a destroyed owner's beam goes";
    EXPECT_TRUE(rays.find(ra, -1, r));
}

TEST(light_ray, theEndFrameRunsAlongTheLightToItsLengthAndIsPlacedUnderItsParent) {
    light_params light;
    light.position = {1.0f, 2.0f, 3.0f};
    light.direction = {0.0f, 0.0f, 2.0f};
    light.second_axis = {0.0f, 1.0f, 0.0f};
    light_ray ray;
    EXPECT_EQ(ray.length, -1.0f);
    ray.length = 4.0f;
    // The parent turned a quarter about y and moved: the frame as it sees it.
    matrix parent = matrix::identity();
    parent.m[0][0] = 0.0f, parent.m[0][2] = -1.0f, parent.m[2][0] = 1.0f, parent.m[2][2] = 0.0f;
    parent.m[3][0] = 1.0f, parent.m[3][1] = 2.0f, parent.m[3][2] = 3.0f;
    ray.place(light, parent);
    const float end[3] = {1.0f, 2.0f, 7.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ray.world.m[3][i], end[i], 1e-5f) << "the end, axis " << i;
        EXPECT_NEAR(ray.world.m[2][i], i == 2 ? 1.0f : 0.0f, 1e-5f) << "forward along the light, axis " << i;
    }
    EXPECT_NEAR(ray.world.m[1][1], 1.0f, 1e-5f) << "up kept";
    // Back through the parent it is the world frame again.
    const matrix again = matrix_mul(ray.frame, parent);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(again.m[r][c], ray.world.m[r][c], 1e-5f) << r << "," << c;
    // An up along the light still gives a frame; an unmeasured beam ends at the light.
    const matrix upright = light_ray::end_frame({0, 0, 0}, {0, 1, 0}, {0, 1, 0}, -1.0f);
    EXPECT_NEAR(upright.m[2][1], 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(upright.m[0][0]) + std::fabs(upright.m[0][2]), 1.0f, 1e-5f);
    EXPECT_EQ(upright.m[3][1], 0.0f);
}

} // namespace
