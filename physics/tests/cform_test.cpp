/*
 * Checks the answers a form inherits when it overrides nothing, the factory for the different
 * kinds, the reader and writer lock, and the functions that cast a ray at one shape, at a shell's
 * elements and at a deformable mesh. The ray functions hand each hit to a sink, a function pointer
 * with a context pointer, so the tests bring small collectors of their own. Shells and meshes are
 * stood in for by local structs whose answers the tests switch, so no scene or level mesh is
 * needed.
 */
#include "physics/world/forms/cform.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/queries/shape_ray.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A form that overrides only what every form must answer.
struct bare_form final : cform {
    // The kind shows up in the log text checked below, "a form of kind 0", so that check depends
    // on kind_proxy being 0.
    bare_form() : cform(kind_proxy) {}
    bool ray_test(const collision_ray&, const ray_hit_sink&) const override { return false; }
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return false; }
    bool is_ray_testable() const override { return false; }
};

TEST(cform, whatAFormThatOverridesNothingAnswers) {
    test_support::log_recorder log;
    bare_form f;
    vec3f lo{0, 0, 0}, hi{0, 0, 0};
    f.local_bounds(lo, hi);
    // The range is inverted, with the largest float as minimum and its negative as maximum, so
    // merging a real box into it gives exactly that box. Starting lo and hi at zero shows that the
    // call wrote them.
    EXPECT_EQ(lo.x, 3.4028235e38f);
    EXPECT_EQ(lo.z, 3.4028235e38f);
    EXPECT_EQ(hi.y, -3.4028235e38f);
    // 255 and 0xFFFF mean "none" here. Zero could not, because it would read as the first shape or
    // bone.
    EXPECT_EQ(f.shape_of_bone(3), 255);
    EXPECT_EQ(f.bone_of_shape(0), 0xFFFF);
    EXPECT_FALSE(f.has_bone(0));
    EXPECT_EQ(f.bone_shape_count(), 0);
    uint32_t n = 77;
    EXPECT_FALSE(f.triangle_count(n));
    EXPECT_EQ(n, 77u) << "nothing written";
    vec3f tri[3];
    EXPECT_FALSE(f.hit_triangle(0, nullptr, tri));
    f.set_enabled(true);
    // A form that does not take the call says so in the log instead of dropping it silently.
    EXPECT_TRUE(log.contains("set_enabled is not taken by a form of kind 0"));
}

TEST(cform, theFactoryMakesRestrictorsAndAnswersNullForKindsItCannotBuildYet) {
    cform_factory& factory = cform_factory::instance();
    EXPECT_EQ(&factory, &cform_factory::instance());
    zone_shape s;
    s.radius = 1;
    ref_ptr<cform> r = factory.create_restrictor({}, &s, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, cform::kind_restrictor);
    // A second reference held elsewhere would keep the form alive after the caller lets go of it.
    EXPECT_EQ(r->ref_count(), 1) << "the caller's pointer holds the only reference";
    EXPECT_FALSE(factory.create_restrictor({}, &s, 0)) << "no shapes, no form";
    {
        // Without an owner a bone form links to nothing and answers no rays.
        ref_ptr<cform> bone = factory.create_bone_form({});
        ASSERT_TRUE(bone);
        EXPECT_EQ(bone->kind, cform::kind_proxy);
        EXPECT_FALSE(bone->accepts_query());
        EXPECT_EQ(bone->bone_shape_count(), 0);
        EXPECT_EQ(bone->shape_of_bone(0), 255);
    }
    // Static forms exist without a level mesh behind them; they answer nothing until built.
    for (ref_ptr<cform> f : {factory.create_static_form({}, true, 3, false), factory.create_level_form()}) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, cform::kind_static);
        EXPECT_FALSE(f->accepts_query());
        EXPECT_FALSE(f->is_ray_testable());
    }
    {
        // A proxy whose owner names no shell holder has no target: it answers nothing.
        ref_ptr<cform> proxy = factory.create_proxy_form({});
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->kind, cform::kind_proxy);
        EXPECT_FALSE(proxy->accepts_query());
    }
    EXPECT_FALSE(factory.create_proxy_form_for(nullptr, {})) << "no holder, no form";

    std::vector<float> got;
    struct rec {
        static void fn(void* c, const ray_hit& h) {
            static_cast<std::vector<float>*>(c)->push_back(h.distance);
        }
    };
    // The collector wraps the caller's sink. forward_hit marks it as found and passes the hit on,
    // so whoever runs the query learns that something was hit without looking into the sink's
    // context.
    hit_collector c{{&got, &rec::fn}};
    ray_hit h;
    h.distance = 2.5f;
    factory.forward_hit(c, h);
    EXPECT_TRUE(c.found);
    EXPECT_EQ(got, std::vector<float>{2.5f});
}

TEST(cform_lock_mt, writersExcludeReadersAndEachOther) {
    cform_lock l;
    // A plain int: the lock alone keeps the threads apart, so a lock that let two of them in could
    // lose increments or show a reader an odd value.
    int value = 0;
    std::atomic<int> torn{0};
    auto writer = [&] {
        for (int i = 0; i < 2000; ++i) {
            l.lock_write();
            // Two separate steps leave the value odd in between, a state that exists only while
            // the write lock is held.
            ++value;
            ++value;
            l.unlock_write();
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            l.lock_read();
            if (value % 2) ++torn; // a writer half-way through
            l.unlock_read();
        }
    };
    std::thread a(writer), b(writer), c(reader);
    a.join();
    b.join();
    c.join();
    // Two writers, 2000 rounds, two increments each make 8000; a lost update would leave less. The
    // joins come first, so this read needs no lock.
    EXPECT_EQ(value, 8000);
    EXPECT_EQ(torn.load(), 0);
}

// ---- the per-shape test -------------------------------------------------------------------------

struct collected {
    std::vector<float> distances;
    std::vector<vec3f> normals;
    static void fn(void* c, const ray_hit& h) {
        auto& s = *static_cast<collected*>(c);
        s.distances.push_back(h.distance);
        s.normals.push_back(h.normal);
    }
    // The sink points at this object, so the object must stay where it is and outlive the ray
    // test.
    ray_hit_sink sink() { return {this, &collected::fn}; }
};

// Rays start at the origin and run along +x. The box has half size 1 and its centre at x = 5, so
// it is entered at 4 and left at 6.
struct shape_case {
    const char* name;
    bool box; // else a sphere of radius 2 at the origin
    float range;
    uint32_t mode;
    bool hit;
    std::vector<float> distances;
};
class shape_ray : public ::testing::TestWithParam<shape_case> {};

TEST_P(shape_ray, entryAndExitAsTheModeAsks) {
    const shape_case& c = GetParam();
    shape_ray_record rec;
    if (c.box) {
        rec.geometry = px::geometry::make_box({1, 1, 1});
        rec.pose.p = {5, 0, 0};
    } else
        rec.geometry = px::geometry::make_sphere(2);
    collision_ray ray;
    ray.origin = {0, 0, 0};
    ray.dir = {1, 0, 0};
    ray.range = c.range;
    ray.mode = c.mode;
    ray_hit hit;
    collected got;
    EXPECT_EQ(shape_ray_test(rec, ray, hit, got.sink()), c.hit);
    ASSERT_EQ(got.distances.size(), c.distances.size());
    for (size_t i = 0; i < c.distances.size(); ++i)
        EXPECT_NEAR(got.distances[i], c.distances[i], 1e-4f) << i;
    // Without a sink the answer is the same.
    ray_hit quiet;
    EXPECT_EQ(shape_ray_test(rec, ray, quiet, {}), c.hit);
}
// Inside the sphere of radius 2 the entry lies behind the origin, which leaves the exit at 2;
// single-sided rays drop exits, so nothing is left and the answer is false. A range of 6 ends
// exactly on the box's far face and reports just the entry at 4, while 3.5 stops before the near
// face. Any-hit and entry-only both leave out the exit.
INSTANTIATE_TEST_SUITE_P(
    cform, shape_ray,
    ::testing::Values(shape_case{"aRangeBelowTheToleranceNeverHits", true, 5e-8f, 0, false, {}},
                      shape_case{"fromInsideOnlyTheExit", false, 10, 0, true, {2}},
                      shape_case{"fromInsideSingleSidedNothing", false, 10, ray_single_sided, false, {}},
                      shape_case{"throughABoxEntryAndExit", true, 10, 0, true, {4, 6}},
                      shape_case{"anyHitTheEntry", true, 10, ray_any_hit, true, {4}},
                      shape_case{"entryOnlyTheEntry", true, 10, ray_entry_only, true, {4}},
                      shape_case{"endingOnTheFarFaceTheEntry", true, 6, 0, true, {4}},
                      shape_case{"endingShortOfTheBox", true, 3.5f, 0, false, {}}),
    [](const ::testing::TestParamInfo<shape_case>& i) { return std::string(i.param.name); });

TEST(cform, theExitReportsTheOutwardNormalThere) {
    shape_ray_record rec;
    rec.geometry = px::geometry::make_box({1, 1, 1});
    rec.pose.p = {5, 0, 0};
    collision_ray ray;
    ray.dir = {1, 0, 0};
    ray.range = 10;
    ray_hit hit;
    collected got;
    ASSERT_TRUE(shape_ray_test(rec, ray, hit, got.sink()));
    ASSERT_EQ(got.normals.size(), 2u);
    // The entry normal faces back along the ray. The exit normal points out of the far face, so it
    // runs with the ray and must not be flipped towards it.
    EXPECT_EQ(got.normals[0].x, -1.0f);
    EXPECT_EQ(got.normals[1].x, 1.0f);
}

// ---- shells -------------------------------------------------------------------------------------

TEST(cform, boneParts) {
    // The table is in ascending bone order. The cases take its first, second, middle and last
    // entries, then a gap (5), a number below the first (0) and one above the last (13).
    const bone_part table[] = {{1, 10}, {4, 40}, {6, 60}, {9, 90}, {12, 120}};
    struct part_case {
        uint16_t bone;
        // Signed, so that -1 can say the bone has no part.
        int16_t part;
    };
    for (const part_case& c : {part_case{1, 10}, part_case{4, 40}, part_case{6, 60}, part_case{12, 120},
                               part_case{5, -1}, part_case{0, -1}, part_case{13, -1}})
        EXPECT_EQ(bone_part_lookup(table, 5, c.bone), c.part) << c.bone;
    // A null table is accepted as long as its count is 0.
    EXPECT_EQ(bone_part_lookup(nullptr, 0, 1), -1);
}

// A shell held in plain vectors, with one part whose number the methods ignore. It lets a test
// hide one bone, fill the two part tables separately and see whether the locks balance.
struct test_shell final : shell_ray_source {
    struct element {
        float x;
        uint16_t bone;
    };
    std::vector<element> elements; // one part; unit spheres on the x axis
    // No element in these tests has bone 0xFFFF, so by default nothing is hidden.
    uint32_t hidden_bone = 0xFFFF;
    std::vector<bone_part> variant, defaults;
    // Counts locks still held; mutable because the lock methods are const. It returns to 0 only
    // when each lock_read has met its unlock_read.
    mutable int locks = 0;
    void lock_read() const override { ++locks; }
    void unlock_read() const override { --locks; }
    uint32_t part_count() const override { return 1; }
    uint32_t element_count(uint32_t) const override { return uint32_t(elements.size()); }
    bool element(uint32_t, uint32_t i, shape_ray_record& out, uint16_t& bone) const override {
        out.geometry = px::geometry::make_sphere(1);
        out.pose.p = {elements[i].x, 0, 0};
        bone = elements[i].bone;
        return true;
    }
    bool bone_visible(uint16_t bone) const override { return bone != hidden_bone; }
    const bone_part* variant_parts(uint32_t& n) const override {
        n = uint32_t(variant.size());
        return variant.data();
    }
    const bone_part* default_parts(uint32_t& n) const override {
        n = uint32_t(defaults.size());
        return defaults.data();
    }
};

TEST(cform, aShellTestsItsVisibleElementsAndNamesTheirBonesAndParts) {
    test_shell shell;
    // Each entry is an x position and a bone. The unit spheres are entered at 2, 5 and 8, all
    // within the range of 20, so a missing one can only be due to its hidden bone.
    shell.elements = {{3, 2}, {6, 5}, {9, 7}};
    shell.hidden_bone = 5;
    shell.variant = {{2, 20}};
    // Bone 2 stands in both tables with different parts, which shows which table wins; bone 7 is
    // in the default table alone, which shows the fallback.
    shell.defaults = {{2, 99}, {7, 70}};
    bare_form form;
    collision_ray ray;
    ray.dir = {1, 0, 0};
    ray.range = 20;
    ray.mode = ray_entry_only;
    struct seen {
        std::vector<int32_t> bones;
        std::vector<int16_t> parts;
        const cform* form = nullptr;
        static void fn(void* c, const ray_hit& h) {
            auto& s = *static_cast<seen*>(c);
            // For a shell, the hit's index carries the bone number, not the element's place in the
            // list.
            s.bones.push_back(h.index);
            s.parts.push_back(h.part);
            s.form = h.form;
        }
    } s;
    EXPECT_TRUE(shell_ray_test(shell, &form, ray, {&s, &seen::fn}));
    EXPECT_EQ(s.bones, (std::vector<int32_t>{2, 7})) << "the hidden bone's element is skipped";
    EXPECT_EQ(s.parts, (std::vector<int16_t>{20, 70})) << "the variant first, then the default table";
    EXPECT_EQ(s.form, &form);
    EXPECT_EQ(shell.locks, 0);

    // Any-hit stops after the first element, bone 2. This leaves the loop early, and the lock
    // count must come back to 0 on that path as well.
    ray.mode = ray_any_hit;
    s.bones.clear();
    EXPECT_TRUE(shell_ray_test(shell, &form, ray, {&s, &seen::fn}));
    EXPECT_EQ(s.bones, std::vector<int32_t>{2});
    EXPECT_EQ(shell.locks, 0);
}

// ---- deformable meshes --------------------------------------------------------------------------

struct test_mesh final : deformable_ray_source {
    std::vector<deform_vertex> v;
    std::vector<uint16_t> idx;
    bool excluded_answer = false, ready_answer = true;
    // The mesh excludes itself for reason 2 alone, so the refusal checked below also shows that
    // the ray test asks with that reason.
    bool excluded(int32_t reason) const override { return reason == 2 && excluded_answer; }
    bool ready() const override { return ready_answer; }
    const deform_vertex* vertices(uint32_t& n) const override {
        n = uint32_t(v.size());
        return v.data();
    }
    const uint16_t* indices(uint32_t& n) const override {
        n = uint32_t(idx.size());
        return idx.data();
    }
    int16_t hit_part(const ray_hit&) const override { return 4; }
};

TEST(cform, aDeformableMeshIsHitAtItsPickedTrianglesCentreWithTheNormalAgainstTheRay) {
    // Vertices are given as position, normal and two integer texture coordinates. The three
    // corners of the first triangle differ in normal and coordinates, so the hit shows which
    // corner they were taken from.
    test_mesh m;
    // A triangle the x axis crosses at x = 4, its centre at (4, -10/3, 0); a second one further on.
    m.v = {{{4, 10, 0}, {2, 0, 0}, 1024, -2048}, {{4, -10, 1}, {0, 0, 1}, 0, 0},
           {{4, -10, -1}, {0, 0, 1}, 0, 0},      {{8, 1, 0}, {-1, 0, 0}, 0, 0},
           {{8, -1, 1}, {-1, 0, 0}, 0, 0},       {{8, -1, -1}, {-1, 0, 0}, 0, 0}};
    m.idx = {0, 1, 2, 3, 4, 5};
    bare_form form;
    collision_ray ray;
    ray.dir = {1, 0, 0};
    ray.range = 6;
    ray_hit got;
    struct keep {
        static void fn(void* c, const ray_hit& h) { *static_cast<ray_hit*>(c) = h; }
    };
    ASSERT_TRUE(deformable_mesh_ray_test(m, &form, ray, {&got, &keep::fn}));
    // The distance runs to the triangle's centre, sqrt(4 * 4 + (10/3) * (10/3)), about 5.21, and
    // not to the crossing at 4. The second triangle's centre is about 8 away, beyond the range of
    // 6.
    EXPECT_NEAR(got.distance, std::sqrt(16.0f + 100.0f / 9.0f), 1e-4f);
    // The first corner's normal (2, 0, 0) is brought to length 1 and turned to face the ray. An
    // average over the corners would not give exactly -1, as the other two point along z.
    EXPECT_EQ(got.normal.x, -1.0f) << "the vertex normal pointed along the ray";
    // Stored coordinates count in steps of 1/2048: 1024 gives 0.5 and -2048 gives -1.
    EXPECT_EQ(got.u, 0.5f);
    EXPECT_EQ(got.v, -1.0f);
    EXPECT_EQ(got.index, 0);
    EXPECT_EQ(got.part, 4);
    EXPECT_EQ(got.has_triangle, 1);
    EXPECT_EQ(got.form, &form);

    ray.range = 5; // the line crosses within the range, the centre lies beyond it
    EXPECT_FALSE(deformable_mesh_ray_test(m, &form, ray, {&got, &keep::fn}));
    // The range that hit before is restored, and the switches below are put back one at a time, so
    // each refusal has a single cause.
    ray.range = 6;
    m.excluded_answer = true;
    EXPECT_FALSE(deformable_mesh_ray_test(m, &form, ray, {}));
    m.excluded_answer = false;
    m.ready_answer = false;
    EXPECT_FALSE(deformable_mesh_ray_test(m, &form, ray, {}));
    m.ready_answer = true;
    m.idx = {0, 1, 9}; // an index past the vertices is never read
    EXPECT_FALSE(deformable_mesh_ray_test(m, &form, ray, {}));
}

} // namespace
