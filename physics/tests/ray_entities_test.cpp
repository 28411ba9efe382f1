// The ray queries over the entities the spatial database finds, with entity and form doubles.
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reports an entry at `at` and, when `exit` is positive, an exit there, as far as the range reaches.
struct test_form final : cform {
    explicit test_form(int32_t k) : cform(k) {}
    float at = 0, exit = 0;
    bool triangle = false;
    mutable int tests = 0;
    // Reports the entry first, then the exit. A distance of zero or less counts as absent, and one
    // equal to the range is still reported: with entry 3.5 and exit 4.5, a range of 3.5 gives the
    // entry alone. The ray's origin and direction are ignored, so the distances stay the same for
    // every ray.
    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override {
        // Counted before any distance is looked at, so a test that finds nothing shows up too.
        ++tests;
        bool any = false;
        for (float d : {at, exit}) {
            if (d <= 0 || d > ray.range) continue;
            ray_hit h;
            h.form = this;
            h.distance = d;
            h.index = 7;
            h.has_triangle = triangle;
            if (!sink.empty()) sink.fn(sink.context, h);
            any = true;
            // One hit settles an any-hit query, so the exit is not reported after the entry.
            if (ray.mode & ray_any_hit) break;
        }
        return any;
    }
    // Fixed corners, all different, so a test can tell which coordinate ended up where.
    bool hit_triangle(int32_t, void*, vec3f (&out)[3]) const override {
        out[0] = {1, 2, 3};
        out[1] = {4, 5, 6};
        out[2] = {7, 8, 9};
        return true;
    }
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return true; }
    bool is_ray_testable() const override { return true; }
};

// An entity on the x axis: a unit box around its centre, a form whose entry is where the ray meets
// the box.
struct test_entity final : ref_object, spatial_proxy, ray_entity {
    // The entry distance is that of a ray from the origin along +x: for x = 4 the box starts at
    // 3.5. Tests that move the centre or ask for another distance set the form's fields
    // afterwards.
    test_entity(uSpatialDB& db, float x, int32_t kind, uint16_t proxy_flags = 0x80)
        : form(new test_form(kind)) {
        owner = &db;
        centre = {x, 0, 0};
        radius = 1;
        flags = proxy_flags;
        form->at = x - 0.5f;
    }
    ref_ptr<test_form> form;
    // Plain pointers both ways: the links keep nothing alive, the fixture's list of entities does.
    test_entity* parent = nullptr;
    std::vector<test_entity*> children;

    ray_entity* ray_target() override { return this; }
    const cform* ray_form() const override { return form.get(); }
    // Climbs to the topmost carrier; an entity that hangs on nothing is its own root.
    ray_entity* ray_root() override {
        test_entity* e = this;
        while (e->parent)
            e = e->parent;
        return e;
    }
    const ref_counted* ray_identity() const override { return this; }
    // Stops at the first child for which the callback returns true and passes that on, so a query
    // can end early.
    bool ray_children(bool (*fn)(void*, ray_entity&), void* context) override {
        for (test_entity* c : children)
            if (fn(context, *c)) return true;
        return false;
    }
    // Follows the centre as it is now, so a test that moves the centre moves this box but not the
    // form's reported distances.
    bool ray_world_box(vec3f& min, vec3f& max) const override {
        min = centre - vec3f{0.5f, 0.5f, 0.5f};
        max = centre + vec3f{0.5f, 0.5f, 0.5f};
        return true;
    }
    // Sets both directions together: the child needs its parent for the root, and the parent needs
    // the child to pass it on to a query.
    void hang_on(test_entity& p) {
        parent = &p;
        p.children.push_back(this);
    }
};

// The two lists grow together, so one index names the same hit in both.
struct recorded {
    std::vector<float> distances;
    std::vector<const cform*> forms;
    static void add(void* self, const ray_hit& h) {
        auto& r = *static_cast<recorded*>(self);
        r.distances.push_back(h.distance);
        r.forms.push_back(h.form);
    }
    // The sink holds a pointer to this object, which must therefore outlive the query.
    ray_hit_sink sink() { return {this, &add}; }
};

// The origin is left as constructed; a test that starts elsewhere sets it afterwards.
collision_ray ray_along_x(uint32_t mask, uint32_t mode = 0, float range = 50) {
    collision_ray r;
    r.dir = {1, 0, 0};
    r.range = range;
    r.mask = mask;
    r.mode = mode;
    return r;
}

// The process's database and physics world, replaced for the test.
class ray_entities : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_db = g_spatial_db;
        saved_world = g_physics_world;
        g_spatial_db = &db;
        g_physics_world = &world;
    }
    // The entities hold a pointer to the test's database, so they are let go while that database
    // is still the current one.
    void TearDown() override {
        entities.clear();
        g_spatial_db = saved_db;
        g_physics_world = saved_world;
    }
    // The returned reference stays valid when more entities are added, because the list moves its
    // pointers and not the entities. With insert false the entity is owned here but stays out of
    // the database, so a query can reach it through a parent alone.
    test_entity& add(float x, int32_t kind, uint16_t flags = 0x80, bool insert = true) {
        entities.push_back(ref_ptr<test_entity>(new test_entity(db, x, kind, flags)));
        if (insert) entities.back()->insert();
        return *entities.back();
    }
    // A level wall whose near face is at x = at.
    void level_wall(float at) {
        cform_static* f = new cform_static;
        // The wall is 1 thick, so a long enough ray both enters and leaves it. A failed assertion
        // here ends this helper, not the calling test.
        ASSERT_TRUE(f->add_aabb({at, -5, -5}, {at + 1, 5, 5}));
        world.set_level_form(f);
    }

    uSpatialDB db;
    cnx_world_base world;
    std::vector<ref_ptr<test_entity>> entities;
    uSpatialDB* saved_db = nullptr;
    cnx_world_base* saved_world = nullptr;
};

// The near form reports 3.5 and 4.5, and the kept 3.5 becomes the limit. The far sphere, centre 9
// and radius 1, begins at 8.
TEST_F(ray_entities, theNearestEntryIsKeptAndEveryHitReachesTheSink) {
    test_entity& near = add(4, cform::kind_proxy);
    near.form->exit = 4.5f;
    test_entity& far = add(9, cform::kind_proxy);
    ray_hit hit;
    recorded seen;
    ASSERT_TRUE(ray_query_nearest(ray_along_x(0x20000), nullptr, hit, {}, seen.sink()));
    EXPECT_EQ(hit.distance, 3.5f);
    EXPECT_EQ(hit.form, near.form.get());
    EXPECT_EQ(seen.distances, (std::vector<float>{3.5f, 4.5f}))
        << "the exit reaches the sink; the ray then ends short of the far one";
    EXPECT_EQ(far.form->tests, 0) << "its sphere lies wholly beyond the kept hit: left untested";
}

// The nearest query leaves out what lies beyond its kept hit; over a row of props, one with a
// child hung far outside its sphere, it must still answer what the full list of hits names.
TEST_F(ray_entities, theNearestHitMatchesTheNearestOfEveryHitAlongTheRay) {
    // Adds two props per step, y = 0 before y = 1.5, so the prop of step i at y = 0 has index 2i;
    // index 18 is step 9, at x = 24.5.
    for (int i = 0; i < 10; ++i)
        for (float y : {0.0f, 1.5f}) {
            test_entity& e = add(2.0f + 2.5f * float(i), cform::kind_proxy);
            e.centre.y = y;
            e.form->exit = e.form->at + 0.8f;
        }
    test_entity& holder = *entities[18]; // at x = 24.5, y = 0
    // The child reports 0.6, nearer than the first prop's 1.5, while its holder's sphere spans
    // 23.5 to 25.5. Dropping the holder for lying beyond the kept hit would lose the nearest
    // answer.
    test_entity& child = add(1.0f, cform::kind_proxy, 0x80, false);
    child.centre = {1.0f, 0, 0};
    child.form->at = 0.6f;
    child.hang_on(holder);
    struct ray_case {
        vec3f origin, dir;
        float range;
    };
    // The diagonal direction needs components of 1/√2 to have length 1. From (0, -3) it crosses y
    // = 0 at x = 3 and y = 1.5 at x = 4.5.
    const float s = 0.70710678f;
    const ray_case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 50},   {{0, 1.5f, 0}, {1, 0, 0}, 50}, {{9, 0, 0}, {1, 0, 0}, 50},
        {{30, 0, 0}, {-1, 0, 0}, 50}, {{0, 0, 0}, {1, 0, 0}, 1.2f},  {{0, 0, 0}, {1, 0, 0}, 1.5f},
        {{0, -3, 0}, {s, s, 0}, 40},  {{0, 9, 0}, {0, -1, 0}, 20},   {{5, 0, 0}, {0, 0, 1}, 10},
        {{0, -3, 0}, {1, 0, 0}, 50},
    };
    for (const ray_case& c : cases) {
        collision_ray r = ray_along_x(0x20000, 0, c.range);
        r.origin = c.origin;
        r.dir = c.dir;
        recorded every;
        ray_query_each(r, every.sink(), {});
        // The forms report hits at the range as well: the last report at the least distance wins.
        const cform* want = nullptr;
        // Starting at the range also covers a miss: no form is wanted then, and the nearest query
        // is expected to leave the full range in the hit's distance.
        float least = c.range;
        for (size_t i = 0; i < every.forms.size(); ++i)
            if (every.distances[i] <= least) {
                least = every.distances[i];
                want = every.forms[i];
            }
        // The full query has tested forms as well; the counts below must cover the nearest query
        // alone.
        for (auto& e : entities)
            e->form->tests = 0;
        ray_hit hit;
        const bool found = ray_query_nearest(r, nullptr, hit, {}, {});
        SCOPED_TRACE(::testing::Message()
                     << "from " << c.origin.x << "," << c.origin.y << " range " << c.range);
        EXPECT_EQ(found, want != nullptr);
        EXPECT_EQ(hit.form, want);
        EXPECT_EQ(hit.distance, least);
        int tested = 0;
        for (auto& e : entities)
            tested += e->form->tests;
        // A hit this near leaves most of the 21 forms beyond it. For farther hits the number of
        // forms tested is not bounded here.
        if (want && least < 3) {
            EXPECT_LT(tested, 6) << "the props beyond the kept hit were tested";
        }
    }
}

// The second form would enter at 3.7 and is set to 3.5 like the first. Which one comes first is up
// to the database, so the expected form is read from the recorded order.
TEST_F(ray_entities, ofTwoHitsAtOneDistanceTheLaterReportWins) {
    test_entity& a = add(4, cform::kind_proxy);
    test_entity& b = add(4.2f, cform::kind_proxy);
    b.form->at = a.form->at;
    ray_hit hit;
    recorded seen;
    ASSERT_TRUE(ray_query_nearest(ray_along_x(0x20000), nullptr, hit, {}, seen.sink()));
    ASSERT_EQ(seen.forms.size(), 2u);
    EXPECT_EQ(hit.form, seen.forms[1]);
}

TEST_F(ray_entities, theMaskPicksFormsByKindAndProxyFlagsLeaveObjectsOut) {
    struct kind_case {
        int32_t kind;
        uint16_t flags;
        uint32_t mask;
        bool tested;
    };
    // By these rows 0x20000 picks proxies and 0x40000 statics, while a restrictor answers to
    // neither. An object needs flag 0x80 and must not carry 0x4. Adding 0x100 to the mask further
    // requires that flag on the object: 0x180 passes and 0x80 does not.
    for (const kind_case& c : {kind_case{cform::kind_proxy, 0x80, 0x20000, true},
                               kind_case{cform::kind_proxy, 0x80, 0x40000, false},
                               kind_case{cform::kind_static, 0x80, 0x40000, true},
                               kind_case{cform::kind_static, 0x80, 0x20000, false},
                               kind_case{cform::kind_restrictor, 0x80, 0x60000, false},
                               kind_case{cform::kind_proxy, 0x84, 0x60000, false},
                               kind_case{cform::kind_proxy, 0x00, 0x60000, false},
                               kind_case{cform::kind_proxy, 0x180, 0x20100, true},
                               kind_case{cform::kind_proxy, 0x80, 0x20100, false}}) {
        entities.clear();
        test_entity& e = add(5, c.kind, c.flags);
        ray_hit hit;
        EXPECT_EQ(ray_query_nearest(ray_along_x(c.mask), nullptr, hit, {}, {}), c.tested)
            << c.kind << " " << c.flags << " " << c.mask;
        EXPECT_EQ(ray_test_any(ray_along_x(c.mask, ray_any_hit), nullptr, {}), c.tested);
        // One test from each of the two queries, or none at all when the object is left out.
        EXPECT_EQ(e.form->tests, c.tested ? 2 : 0);
    }
}

TEST_F(ray_entities, theAnyTestTriesTheLevelThenTheFormsOfTheEntities) {
    test_entity& e = add(5, cform::kind_static);
    test_entity& p = add(8, cform::kind_proxy);
    EXPECT_TRUE(ray_test_any(ray_along_x(0x60000, ray_any_hit), nullptr, {}));
    EXPECT_EQ(e.form->tests, 1) << "the first block ends the query";
    EXPECT_EQ(p.form->tests, 0);
    EXPECT_FALSE(ray_test_any(ray_along_x(0x60000, 0), nullptr, {})) << "only mode 0x2 lets entities block";

    level_wall(2);
    e.form->tests = 0;
    EXPECT_TRUE(ray_test_any(ray_along_x(0x60000, ray_any_hit), nullptr, {}));
    EXPECT_EQ(e.form->tests, 0) << "the level blocked first";
    // Nothing is in reach at 1.5: the wall begins at 2 and the proxy at 7.5, and the static
    // entity's kind is not in the mask.
    EXPECT_FALSE(ray_test_any(ray_along_x(0x20000, ray_any_hit, 1.5f), nullptr, {}));
}

TEST_F(ray_entities, aWeaponOnThePlayerIsTestedByTheAnyExceptAndRefusedByTheNearestExcept) {
    test_entity& player = add(20, cform::kind_proxy);
    test_entity& weapon = add(5, cform::kind_proxy, 0x80, false); // reached through the player only
    weapon.hang_on(player);
    weak_ref w;
    w.set_object(static_cast<ref_object*>(&weapon));
    weak_ref p;
    p.set_object(static_cast<ref_object*>(&player));

    EXPECT_TRUE(ray_test_any_except(ray_along_x(0x20000, ray_any_hit), nullptr, w));
    ray_hit hit;
    // The weapon reports 4.5 and the player 19.5, so the farther player can win only if the weapon
    // is refused.
    ASSERT_TRUE(ray_query_nearest_except(ray_along_x(0x20000), nullptr, hit, w));
    EXPECT_EQ(hit.form, player.form.get()) << "the weapon is refused, its carrier is not";
    EXPECT_FALSE(ray_test_any_except(ray_along_x(0x20000, ray_any_hit), nullptr, p))
        << "the player and its weapon";
    // An empty reference excludes nothing.
    EXPECT_TRUE(ray_test_any_except(ray_along_x(0x20000, ray_any_hit), nullptr, weak_ref{}));
}

// Each of the four forms reports a single entry, at 3.5, 29.5, 9.5 and 11.5. The grandchild is
// reached through the child, so excluding the child cuts off both.
TEST_F(ray_entities, eachHitGoesToTheSinkTheFartherTooAndAnExclusionTakesWhatHangsBelow) {
    test_entity& a = add(4, cform::kind_proxy);
    test_entity& b = add(30, cform::kind_proxy);
    test_entity& child = add(10, cform::kind_proxy, 0x80, false);
    test_entity& grandchild = add(12, cform::kind_proxy, 0x80, false);
    child.hang_on(a);
    grandchild.hang_on(child);
    level_wall(40);
    recorded all;
    ray_query_each(ray_along_x(0x20000), all.sink(), {});
    EXPECT_EQ(all.distances.size(), 4u) << "both entities and both children, no level without 0x40000";

    weak_ref x;
    x.set_object(static_cast<ref_object*>(&child));
    recorded some;
    // The mask now includes 0x40000, so the wall at 40 joins in with an entry and an exit. It is
    // listed first though it is the farthest: hits arrive in query order, not sorted by distance.
    ray_query_each_except(ray_along_x(0x60000), some.sink(), x);
    // The level's entry and exit first, then the entities in the order the database reports them.
    EXPECT_EQ(some.forms,
              (std::vector<const cform*>{world.level_form(), world.level_form(), a.form.get(), b.form.get()}))
        << "the parent is still tested, the child and what hangs below it not";
}

TEST_F(ray_entities, aChildIsTestedOnlyWhenTheRayMeetsItsWorldBox) {
    test_entity& a = add(4, cform::kind_proxy);
    test_entity& off = add(10, cform::kind_proxy, 0x80, false);
    // The box now spans y from 2.5 to 3.5, clear of the ray at y = 0. The form itself would still
    // report 9.5 if asked, which is why the count of tests is checked.
    off.centre = {10, 3, 0};
    off.hang_on(a);
    ray_hit hit;
    ray_query_nearest(ray_along_x(0x20000), nullptr, hit, {}, {});
    EXPECT_EQ(off.form->tests, 0);
}

TEST_F(ray_entities, theHitTriangleIsNamedWhereTheMaskAsksForStaticForms) {
    test_entity& e = add(5, cform::kind_proxy);
    e.form->triangle = true;
    // Zeroed so that an untouched triangle can be told from one filled with the double's corners.
    ray_triangle tri = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    ray_hit hit;
    ASSERT_TRUE(ray_query_nearest(ray_along_x(0x20000), &tri, hit, {}, {}));
    EXPECT_EQ(tri[1][0], 0.0f) << "an entity's form names it only with 0x40000";
    // The proxy was already picked by 0x20000; the added 0x40000 is what gets the triangle filled
    // in. The values checked are x of the second corner, 4, and z of the third, 9.
    ASSERT_TRUE(ray_query_nearest(ray_along_x(0x60000), &tri, hit, {}, {}));
    EXPECT_EQ(tri[1][0], 4.0f);
    EXPECT_EQ(tri[2][2], 9.0f);
}

} // namespace
