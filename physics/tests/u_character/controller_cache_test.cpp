/*
 * Checks which shapes near a character controller are copied into its cache of records, and when
 * that copy is reused. A move or a direct refresh_cache call asks for a box: while the held box
 * covers it the static records stay and just the dynamic part is gathered anew, otherwise the
 * static part is gathered too. The tests tell the cases apart by the static_gatherings counter and
 * by counting records per type. The last two feed in convex hulls, which arrive as triangles.
 */
#include "physics/tests/u_character/cct_world.h"

namespace {

using cct_test::all_groups;

// The floor mesh has its top at y 0 and the static box fills x 1 to 2. A settled controller at the
// origin therefore starts from one triangle record and one box record, the baseline for the counts
// below.
class cache_world : public cct_test::cct_world {
  protected:
    void SetUp() override {
        cct_world::SetUp();
        mesh_builder m;
        m.box({0, -0.5f, 0}, {20, 0.5f, 20});
        add_mesh(m);
        add_static(shape(px::geometry::make_box({0.5f, 0.5f, 0.5f})), {1.5f, 0.5f, 0});
    }
    void settle(Controller* c) {
        uint32_t flags = 0;
        c->move({0, 0, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    }
};

TEST_F(cache_world, movesInsideTheBoxGatherOnlyTheDynamicPart) {
    Controller* c = make({0, 0.91f, 0});
    settle(c);
    ASSERT_EQ(c->static_gatherings(), 1u);
    const uint32_t static_records = c->record_count();
    EXPECT_EQ(c->record_count(cct_record_triangles), 1u);
    EXPECT_EQ(c->record_count(cct_record_box), 1u);
    // A body and another controller arrive; the next move sees both without a static gathering.
    add_body(shape(px::geometry::make_sphere(0.3f)), {-1, 0.5f, 0}, 100, true);
    make({0, 0.91f, -0.7f}); // its capsule reaches into the cached box
    settle(c);
    EXPECT_EQ(c->static_gatherings(), 1u);
    // The two extra records are the sphere and the other controller; the static ones must be
    // neither lost nor doubled.
    EXPECT_EQ(c->record_count(), static_records + 2);
    EXPECT_EQ(c->record_count(cct_record_sphere), 1u);
    EXPECT_EQ(c->record_count(cct_record_controller), 1u);
}

TEST_F(cache_world, aBoxLeavingTheCacheOnAnyFaceRebuildsIt) {
    Controller* c = make({0, 0.91f, 0});
    const cct_box first{{-1, 0, -1}, {1, 2, 1}};
    c->refresh_cache(first, all_groups);
    // The asked box is kept half as large again about its centre: 2 wide becomes 3, so x runs from
    // -1.5 to 1.5 and y from -0.5 to 2.5. It is copied because later refreshes replace the cached
    // box.
    const cct_box held = c->cached_box();
    EXPECT_FLOAT_EQ(held.min.x, -1.5f);
    EXPECT_FLOAT_EQ(held.max.y, 2.5f);
    c->refresh_cache({{-1.4f, -0.4f, -1.4f}, {1.4f, 2.4f, 1.4f}}, all_groups);
    EXPECT_EQ(c->static_gatherings(), 1u) << "inside: kept";
    const float out = 0.01f;
    for (int face = 0; face < 6; ++face) {
        cct_box b = held;
        // Faces 0 to 2 are min x, y, z and 3 to 5 are max x, y, z. Indexing from x needs the three
        // floats to lie side by side.
        float* f = face < 3 ? &(&b.min.x)[face] : &(&b.max.x)[face - 3];
        *f += face < 3 ? -out : out;
        // From a cache holding exactly `held`, the box that leaves it by 0.01 rebuilds.
        c->invalidate_cache();
        c->refresh_cache(first, all_groups);
        const uint32_t kept = c->static_gatherings();
        c->refresh_cache(b, all_groups);
        EXPECT_EQ(c->static_gatherings(), kept + 1) << face;
        const cct_box& now = c->cached_box();
        for (int i = 0; i < 3; ++i) {
            const float lo = (&b.min.x)[i], hi = (&b.max.x)[i];
            // For face 0 the asked x range is -1.51 to 1.5, 3.01 wide, so the new box is 4.515
            // wide. The sum of its ends stays -0.01, so it grew evenly about the asked centre.
            EXPECT_NEAR((&now.max.x)[i] - (&now.min.x)[i], 1.5f * (hi - lo), 1e-4f) << face;
            EXPECT_NEAR((&now.max.x)[i] + (&now.min.x)[i], hi + lo, 1e-4f) << face;
        }
    }
}

TEST_F(cache_world, anInvalidatedCacheRebuildsForTheSameBox) {
    Controller* c = make({0, 0.91f, 0});
    const cct_box b{{-1, 0, -1}, {1, 2, 1}};
    c->refresh_cache(b, all_groups);
    c->refresh_cache(b, all_groups);
    EXPECT_EQ(c->static_gatherings(), 1u);
    c->invalidate_cache();
    EXPECT_EQ(c->record_count(), 0u);
    // Empty is written as min above max, which no asked box fits inside, so the next refresh has
    // to gather.
    EXPECT_GT(c->cached_box().min.x, c->cached_box().max.x) << "empty";
    c->refresh_cache(b, all_groups);
    EXPECT_EQ(c->static_gatherings(), 2u);
    EXPECT_EQ(c->record_count(cct_record_box), 1u);
}

TEST_F(cache_world, lightBodiesArePushedAndHeavyOnesBlock) {
    struct row {
        float mass;
        bool kinematic;
        bool pushed;
    } rows[] = {{99, false, true}, {100, false, false}, {5, true, false}};
    for (const row& r : rows) {
        px::shape* s = shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}));
        px::rigid_actor* a = add_body(s, {-1, 0.5f, 1}, r.mass, r.kinematic);
        Controller* c = make({0, 0.91f, 0});
        cb.pushed.clear();
        settle(c);
        EXPECT_EQ(cb.pushed.size(), r.pushed ? 1u : 0u) << r.mass;
        if (r.pushed) {
            EXPECT_EQ(cb.pushed[0], s);
        }
        EXPECT_EQ(c->record_count(cct_record_box), r.pushed ? 1u : 2u) << r.mass;
        manager->release_controller(c);
        step();
        a->release();
    }
}

TEST_F(cache_world, triggersPlanesAndControllerShapesNeverBecomeRecords) {
    add_static(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f}), px::shape_trigger | px::shape_scene_query),
               {-1, 0.5f, 0});
    add_static(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f}), px::shape_scene_query), {-1, 0.5f, 1});
    add_static(shape(px::geometry::make_plane()), {0, 0, 0});
    Controller* c = make({0, 0.91f, 0});
    Controller* other = make({0.5f, 0.91f, 0.7f});
    (void)other;
    settle(c);
    EXPECT_EQ(c->record_count(cct_record_box), 1u) << "only the solid box";
    EXPECT_EQ(c->record_count(cct_record_capsule), 0u) << "the other's actor is no shape record";
    EXPECT_EQ(c->record_count(cct_record_controller), 1u) << "it comes as a controller";
    EXPECT_EQ(c->record_count(cct_record_triangles), 1u);
    EXPECT_EQ(c->record_count(), 3u);
}

TEST_F(cache_world, onlyMeshTrianglesInTheBoxAreCopied) {
    Controller* c = make({0, 0.91f, 0});
    settle(c);
    // Of the floor's twelve triangles, the two of its top face meet the box round the capsule.
    EXPECT_EQ(c->triangle_count(), 2u);
    const px::triangle& t = c->touched_triangle();
    EXPECT_FLOAT_EQ(t.v[0].y, 0.0f) << "the floor was touched";
}

} // namespace

namespace {

using convex_world = cct_test::cct_world;

TEST_F(convex_world, aConvexMeshAddsTwoTrianglesPerQuad) {
    struct row {
        const char* name;
        std::vector<px::vec3> points;
        uint32_t triangles;
    } rows[] = {
        {"a cube: six quads",
         {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},
         12},
        {"a tetrahedron: four triangles", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 4},
        {"a wedge: two triangles and three quads",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
         8},
    };
    for (const row& r : rows) {
        px::convex_mesh* m = sdk->create_convex_mesh(r.points.data(), uint32_t(r.points.size()));
        ASSERT_NE(m, nullptr);
        px::rigid_actor* a = add_static(shape(px::geometry::make_convex(m)), {1.5f, 0.5f, 0});
        Controller* c = make({0, 0.91f, 0});
        // The grown box ends at x 1.5 while the cube runs on to 2.5, yet all 12 of its triangles
        // are expected: a hull is copied whole, where a mesh gives just the triangles that meet
        // the box.
        c->refresh_cache({{-1, 0, -1}, {1, 2, 1}}, cct_test::all_groups);
        EXPECT_EQ(c->record_count(cct_record_triangles), 1u) << r.name;
        EXPECT_EQ(c->triangle_count(), r.triangles) << r.name;
        manager->release_controller(c);
        step();
        a->release();
        m->release();
    }
}

TEST_F(convex_world, aCapsuleStopsAtAConvexHullsFace) {
    const std::vector<px::vec3> cube = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                        {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    px::convex_mesh* m = sdk->create_convex_mesh(cube.data(), 8);
    add_static(shape(px::geometry::make_convex(m)), {3, 1, 0});
    Controller* c = make({0, 1, 0});
    uint32_t flags = 0;
    c->move({2, 0, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_NE(flags & collided_sides, 0u);
    // The cube's near face is at x 2, so the centre halts a radius and the contact offset short of
    // it.
    EXPECT_NEAR(c->get_position().x, 2.0f - 0.3f - c->contact_offset(), 1e-3f);
    m->release();
}

} // namespace
