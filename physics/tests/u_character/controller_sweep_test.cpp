/*
 * Checks how a controller's capsule is swept against the cached records and against other
 * controllers. The first tests call nearest_hit directly through sweep_x, which must fill the
 * cache round the path before it sweeps, and look at distance, normal, type and owner of the hit.
 * The later ones go through move, where another controller shows up in the controller_hits
 * callback list. Rows in a table share one world, so each removes its controllers and obstacles
 * before the next begins.
 */
#include "physics/tests/u_character/cct_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

using cct_test::all_groups;

using sweep_world = cct_test::cct_world;

// The nearest hit of c's capsule from where it stands along +x over 3, with the cache built round
// that path.
struct found {
    bool hit;
    cct_sweep_hit h;
    // Keeps the preset 99, which the tests expect of no record type, unless the sweep writes one.
    uint32_t type;
    void* user;
};
found sweep_x(Controller* c, float length = 3.0f) {
    const vec3f p = c->get_position();
    // The sweep sees nothing but cached records, so the box covers the whole path with 1 to spare
    // in x and z. In y the 1.5 leaves room above the capsule's half height of 0.9.
    c->refresh_cache({{p.x - 1, p.y - 1.5f, p.z - 1}, {p.x + length + 1, p.y + 1.5f, p.z + 1}}, all_groups);
    cct_capsule_volume v;
    v.centre = p;
    v.radius = c->get_radius();
    v.height = c->get_height();
    // Height is the straight part alone, so half of it plus one cap gives 0.3 + 0.6 = 0.9.
    v.half_up = v.radius + v.height * 0.5f;
    found f{};
    // The distance goes in as the limit of the search and comes out as that of the hit.
    f.h.distance = length;
    f.type = 99;
    f.hit = c->nearest_hit(v, p, {1, 0, 0}, f.h, &f.type, &f.user);
    return f;
}

TEST_F(sweep_world, aStartInsideABoxSphereOrCapsulePassesButATriangleStops) {
    struct row {
        const char* name;
        px::geometry g;
        bool hits;
    } rows[] = {
        {"box", px::geometry::make_box({0.5f, 0.5f, 0.5f}), false},
        {"sphere", px::geometry::make_sphere(0.5f), false},
        {"capsule", px::geometry::make_capsule(0.3f, 0.5f), false},
    };
    for (const row& r : rows) {
        // At x 0.2 each shape overlaps the capsule from the start. Such a shape is passed, so a
        // character caught inside one can still walk out.
        px::rigid_actor* a = add_static(shape(r.g), {0.2f, 1, 0});
        Controller* c = make({0, 1, 0});
        const found f = sweep_x(c);
        EXPECT_FALSE(f.hit) << r.name;
        manager->release_controller(c);
        step();
        a->release();
    }
    mesh_builder m;
    m.quad({0.1f, 0, -1}, {0.1f, 2, -1}, {0.1f, 2, 1}, {0.1f, 0, 1}); // a wall through the capsule
    add_mesh(m);
    Controller* c = make({0, 1, 0});
    const found f = sweep_x(c);
    ASSERT_TRUE(f.hit);
    // A triangle already touched stops the sweep at once, and its index is reported; hits on whole
    // shapes give -1 instead.
    EXPECT_EQ(f.h.distance, 0.0f);
    EXPECT_EQ(f.type, uint32_t(cct_record_triangles));
    EXPECT_GE(f.h.triangle, 0);
}

TEST_F(sweep_world, ofTwoEqualHitsTheFirstInStreamOrderWins) {
    px::shape* first = shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}));
    px::shape* second = shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}));
    add_static(first, {2, 1, 0});
    add_static(second, {2, 1, 0});
    Controller* c = make({0, 1, 0});
    const found f = sweep_x(c);
    ASSERT_TRUE(f.hit);
    EXPECT_EQ(f.user, first);
    // The near face is at 2 - 0.5 = 1.5, less the radius of 0.3.
    EXPECT_NEAR(f.h.distance, 1.2f, 1e-4f);
    EXPECT_EQ(f.h.triangle, -1);
    // The contact point: the box's nearest point to the capsule's axis, on its near face.
    EXPECT_NEAR(f.h.position.x, 1.5f, 1e-4f);
    // The upright side meets the whole face at once, so any height on the box from 0.5 to 1.5 is a
    // right answer.
    EXPECT_NEAR(f.h.position.y, 1.0f, 0.5f + 1e-4f);
}

TEST_F(sweep_world, everyKindAnswersANormalAgainstTheMotion) {
    struct row {
        const char* name;
        px::geometry g;
        cct_record_type type;
        float distance;
    } rows[] = {
        {"sphere", px::geometry::make_sphere(0.5f), cct_record_sphere, 2.0f - 0.5f - 0.3f},
        {"box", px::geometry::make_box({0.5f, 0.5f, 0.5f}), cct_record_box, 2.0f - 0.5f - 0.3f},
        {"capsule", px::geometry::make_capsule(0.2f, 0.5f), cct_record_capsule, 2.0f - 0.2f - 0.3f},
    };
    for (const row& r : rows) {
        // The capsule obstacle stands upright, turned as the character's is.
        const px::quat q =
            r.type == cct_record_capsule ? px::quat{0, 0, 0.70710677f, 0.70710677f} : px::quat{};
        px::shape* s = shape(r.g);
        // This is a quarter turn about z, which brings the capsule's long axis from x to y. Left
        // lying, it would be met at 2 - 0.7 - 0.3 = 1.0 and not at 1.5.
        s->set_local_pose({q, {}});
        px::rigid_actor* a = add_static(s, {2, 1, 0});
        Controller* c = make({0, 1, 0});
        const found f = sweep_x(c);
        ASSERT_TRUE(f.hit) << r.name;
        EXPECT_EQ(f.type, uint32_t(r.type)) << r.name;
        EXPECT_NEAR(f.h.distance, r.distance, 1e-3f) << r.name;
        EXPECT_NEAR(f.h.normal.x, -1.0f, 1e-3f) << r.name;
        manager->release_controller(c);
        step();
        a->release();
    }
}

TEST_F(sweep_world, anotherControllerIsMetAsItsCapsule) {
    Controller* c = make({0, 1, 0});
    Controller* other = make({1.5f, 1, 0}, 0.4f, 1.0f);
    uint32_t flags = 0;
    cb.controller_hits.clear();
    c->move({1.0f, 0, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_NE(flags & collided_sides, 0u);
    EXPECT_NEAR(c->get_position().x, 1.5f - 0.4f - 0.3f - c->contact_offset(), 1e-3f);
    ASSERT_FALSE(cb.controller_hits.empty());
    EXPECT_EQ(cb.controller_hits[0].second, other);
}

// Another character is met exactly where the two capsules come within reach, however close the
// meeting is to the move's end or to its side, and one just out of reach is passed.
TEST_F(sweep_world, anotherControllerIsMetAtTheEdgeOfReachAndPassedJustBeyondIt) {
    // Two upright capsules meet when their axes are 0.7 apart. The side rows pass at 0.69 and
    // 0.71; at the move's end the axes would be 0.695 apart in the row that meets and 0.75 in the
    // one that does not.
    const float reach = 0.4f + 0.3f;
    struct row {
        const char* name;
        vec3f other;
        vec3f move;
        bool met;
    } rows[] = {
        {"ahead", {1.5f, 1, 0}, {1, 0, 0}, true},
        {"grazed at the side", {1.0f, 1, reach - 0.01f}, {1, 0, 0}, true},
        {"passed at the side", {1.0f, 1, reach + 0.01f}, {1, 0, 0}, false},
        {"met at the move's end", {1.0f + reach - 0.005f, 1, 0}, {1, 0, 0}, true},
        {"beyond the move's end", {1.0f + reach + 0.05f, 1, 0}, {1, 0, 0}, false},
        {"met on a diagonal", {1.2f, 1, 1.2f}, {1, 0, 1}, true},
        {"behind", {-1.0f, 1, 0}, {1, 0, 0}, false},
    };
    for (const row& r : rows) {
        Controller* c = make({0, 1, 0});
        Controller* other = make(r.other, 0.4f, 1.0f);
        uint32_t flags = 0;
        cb.controller_hits.clear();
        c->move(r.move, all_groups, 1e-6f, flags, 1.0f, nullptr);
        const bool met = !cb.controller_hits.empty() && cb.controller_hits[0].second == other;
        EXPECT_EQ(met, r.met) << r.name;
        // A character that is passed must not shorten or bend the move either.
        if (!r.met) {
            EXPECT_NEAR(c->get_position().x, r.move.x, 1e-3f) << r.name;
            EXPECT_NEAR(c->get_position().z, r.move.z, 1e-3f) << r.name;
        }
        manager->release_controller(c);
        manager->release_controller(other);
        step();
    }
}

} // namespace

namespace {

using touch_world = cct_test::cct_world;

// A move first looks round the capsule for characters that move freely (they sweep nothing, so
// they would never report meeting this one) and reports each pair as (that one, this one).
TEST_F(touch_world, aMoveReportsFreeMovingCharactersItOverlaps) {
    // Two radii of 0.3 overlap below 0.6, so 0.4 is a touch and 1.0 is not. Each later row changes
    // one thing from the first, so each condition is shown to be needed by itself.
    struct row {
        const char* name;
        uint32_t mode;
        uint32_t group;
        float distance;
        bool reported;
    } rows[] = {
        {"free, a character's group, overlapping", cct_move_free, 6, 0.4f, true},
        {"walking", cct_move_walk, 6, 0.4f, false},
        {"a group the query leaves out", cct_move_free, 3, 0.4f, false},
        {"out of reach", cct_move_free, 6, 1.0f, false},
    };
    for (const row& r : rows) {
        Controller* c = make({0, 1, 0});
        Controller* other = make({r.distance, 1, 0}, 0.3f, 1.2f, r.mode);
        px::shape* s = nullptr;
        other->get_actor()->get_shapes(&s, 1);
        // The group is set on the shape of the finished controller, since the look round the
        // capsule picks characters by it.
        set_shape_group(*s, r.group);
        cb.controller_hits.clear();
        uint32_t flags = 0;
        // The group argument is 0 here, yet the first row is still reported, so this look round
        // does not depend on it.
        c->move({0, 0.01f, 0}, 0, 1e-6f, flags, 1.0f, nullptr);
        // The pair is the other way round from a meeting in a sweep, where the moving controller
        // comes first and the one it met second.
        const bool got = !cb.controller_hits.empty() && cb.controller_hits[0].first == other &&
                         cb.controller_hits[0].second == c;
        EXPECT_EQ(got, r.reported) << r.name;
        manager->release_controller(c);
        manager->release_controller(other);
        step();
    }
}

} // namespace
