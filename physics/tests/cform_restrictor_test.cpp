/*
 * Checks a form built from a list of sphere and box records: ray hits, local bounds, flags saved
 * to and loaded from an archive, and what it answers with no scene. The tests start from the same
 * two-shape form, place it with reset or update, enable it and collect hit distances through a
 * callback sink. No scene is created here, so the ray results come from the form's own records and
 * not from an actor.
 */
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "physics/world/forms/cform_restrictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The scale sits on the diagonal and the position in row 3, so a form that took over the scale
// would move its shapes as well as grow them.
matrix placed_at(float x, float y, float z, float scale = 1.0f) {
    matrix m = matrix::identity();
    for (int i = 0; i < 3; ++i)
        m[i][i] = scale;
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

// A sphere of radius 1 at (0, 0, 5) and a box of half size (1, 2, 0.5) at (0, 0, -5), turned 90
// degrees about y, so that its half sizes in the world are 0.5 along x and 1 along z.
ref_ptr<cform_restrictor> two_shapes() {
    zone_shape s[2];
    s[0].type = zone_shape_sphere;
    s[0].extent = {0, 0, 5};
    s[0].radius = 1.0f;
    s[1].type = zone_shape_box;
    s[1].extent = {1, 2, 0.5f};
    s[1].pose = matrix::identity();
    // Rows 0 and 2 send local x to -z and local z to +x, with y kept. The determinant stays 1, so
    // the box is turned and not mirrored.
    s[1].pose[0][0] = 0;
    s[1].pose[0][2] = -1;
    s[1].pose[2][0] = 1;
    s[1].pose[2][2] = 0;
    s[1].pose[3][2] = -5;
    return cform_restrictor::create({}, s, 2);
}

// The sink is a plain function pointer with a context, so the lambda cannot capture and the vector
// travels as the void pointer. Distances come back in the order the form reports them.
std::vector<float> hits(const cform_restrictor& f, const collision_ray& ray) {
    std::vector<float> out;
    ray_hit_sink sink{
        &out, [](void* c, const ray_hit& h) { static_cast<std::vector<float>*>(c)->push_back(h.distance); }};
    f.ray_test(ray, sink);
    return out;
}

// An empty expected list means the ray must miss.
struct ray_case {
    const char* name;
    matrix owner;
    vec3f origin, dir;
    std::vector<float> expected; // entry and exit distances
};

class restrictor_rays : public ::testing::TestWithParam<ray_case> {};

// The shapes follow the owner's placement but not its scale; boxes turn with their own pose.
TEST_P(restrictor_rays, hitTheShapesWhereTheOwnerPlacedThem) {
    const ray_case& c = GetParam();
    ref_ptr<cform_restrictor> f = two_shapes();
    ASSERT_TRUE(f);
    f->reset(c.owner);
    f->set_enabled(true);
    collision_ray ray;
    ray.origin = c.origin;
    ray.dir = c.dir;
    ray.range = 100.0f;
    const std::vector<float> got = hits(*f, ray);
    // This has to stop the test on a mismatch, since the loop below indexes expected by the size
    // of got.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], c.expected[i], 1e-4f) << i;
    f->set_enabled(false);
    EXPECT_TRUE(hits(*f, ray).empty());
}

// The sphere spans z 4 to 6. The turned box has half size 1 along z, giving 4 and 6, and 0.5 along
// x, giving 9.5 and 10.5 from x = -10; unturned it would give 4.5 and 5.5, then 9 and 11. With the
// owner's scale of 3 applied, the sphere would be hit at 12 and 18 instead of 4 and 6. Names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    shapes, restrictor_rays,
    ::testing::Values(ray_case{"sphere", matrix::identity(), {0, 0, 0}, {0, 0, 1}, {4, 6}},
                      ray_case{"turnedBox", matrix::identity(), {0, 0, 0}, {0, 0, -1}, {4, 6}},
                      ray_case{"boxSideways", matrix::identity(), {-10, 0, -5}, {1, 0, 0}, {9.5f, 10.5f}},
                      ray_case{"movedOwner", placed_at(10, 0, 0), {10, 0, 0}, {0, 0, 1}, {4, 6}},
                      ray_case{"scaledOwner", placed_at(0, 0, 0, 3), {0, 0, 0}, {0, 0, 1}, {4, 6}},
                      ray_case{"miss", matrix::identity(), {0, 5, 0}, {0, 0, 1}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cform_restrictor, boundsFlagsAndSavedStateFollowTheirOperations) {
    EXPECT_FALSE(cform_restrictor::create({}, nullptr, 0));
    ref_ptr<cform_restrictor> f = two_shapes();
    ASSERT_TRUE(f);
    vec3f lo, hi;
    // The bounds cover both shapes: x comes from the sphere (1 against the box's 0.5), y from the
    // box (2), z from the far side of each (-5 - 1 and 5 + 1).
    f->local_bounds(lo, hi);
    EXPECT_NEAR(lo.x, -1, 1e-5f);
    EXPECT_NEAR(lo.y, -2, 1e-5f);
    EXPECT_NEAR(lo.z, -6, 1e-5f);
    EXPECT_NEAR(hi.x, 1, 1e-5f);
    EXPECT_NEAR(hi.y, 2, 1e-5f);
    EXPECT_NEAR(hi.z, 6, 1e-5f);
    EXPECT_EQ(f->shape_count(), 2u);
    zone_shape s;
    EXPECT_TRUE(f->shape_at(1, s));
    EXPECT_EQ(s.type, uint32_t(zone_shape_box));
    EXPECT_FALSE(f->shape_at(2, s));

    // A static form ignores updates that are not new placements; a dynamic one follows them.
    f->set_enabled(true);
    collision_ray ray;
    ray.dir = {0, 0, 1};
    ray.range = 100.0f;
    f->update(false, placed_at(0, 10, 0));
    // Had the form moved up by 10, this ray along z would pass below the sphere, as it does once
    // the form is dynamic.
    EXPECT_EQ(hits(*f, ray).size(), 2u);
    f->setup_as_dynamic(true);
    f->update(false, placed_at(0, 10, 0));
    EXPECT_TRUE(hits(*f, ray).empty());

    f->set_obstacle(true);
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        f->save(*w);
        w->finish();
    }
    ref_ptr<cform_restrictor> g = two_shapes();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    ASSERT_TRUE(r);
    // g starts out neither dynamic nor an obstacle, so both flags found set below must come from
    // the archive.
    ASSERT_TRUE(g->load(*r));
    EXPECT_TRUE(g->is_dynamic());
    EXPECT_TRUE(g->is_obstacle());
    EXPECT_EQ(r->key_mismatches(), 0u);

    // A saved state cut short changes nothing.
    ref_ptr<cform_restrictor> h = two_shapes();
    ref_ptr<archive_stream> short_r =
        archive_reader_create({}, storage->bytes(), storage->content_length() - 1);
    ASSERT_TRUE(short_r);
    EXPECT_FALSE(h->load(*short_r));
    EXPECT_FALSE(h->is_dynamic());
    EXPECT_FALSE(h->is_obstacle());

    // Releasing drops the records and the obstacle flag. With no shapes left, the bounds fall back
    // to a small box reaching 0.125, not to an inverted empty range.
    f->release_form(false);
    EXPECT_EQ(f->shape_count(), 0u);
    f->local_bounds(lo, hi);
    EXPECT_FLOAT_EQ(hi.x, 0.125f);
    EXPECT_FALSE(f->is_obstacle());
}

// Without a scene there is no actor: what would change it does nothing to it and answers none.
TEST(cform_restrictor, withoutASceneTheActorOperationsLeaveItAlone) {
    ref_ptr<cform_restrictor> f = two_shapes();
    EXPECT_EQ(f->actor(), nullptr);
    EXPECT_FALSE(f->accepts_query());
    f->setup_as_dynamic(true);
    f->set_obstacle(true);
    f->set_pose(true);
    f->add_sphere({0, 0, 0}, 1);
    EXPECT_EQ(f->actor_shape_count(), 0u);
    EXPECT_EQ(f->first_shape(), nullptr);
    EXPECT_EQ(f->shape_count(), 3u) << "the records keep what was added";
    f->set_enabled(true);
    EXPECT_TRUE(f->is_ray_testable()) << "ray tests read the records";
}

} // namespace
