// The creation road of shells over a real Bullet scene: the visual's box, kinds, fixed bones,
// creation serials, rebuilds and releases.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/shells/shell_builder.h"
#include "physics/tests/shells/shell_fixture.h"
#include "testing/log_recorder.h"

namespace {

using namespace shell_test;

struct box_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return inst != nullptr; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "crate_a"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    void visual_box(vec3f& lo, vec3f& hi) const override {
        // Without a box of its own the owner gives the base class's answer, which the first test
        // relies on for the metre cube.
        if (!has_box) return shell_owner::visual_box(lo, hi);
        lo = box_min;
        hi = box_max;
    }
    // Appears in the message about a bone that cannot be found, so the expected lines of the fixed
    // bone test depend on this text.
    const char* visual_model_name() const override { return "props\\crate"; }
    matrix xform = matrix::identity();
    skeleton_instance* inst = nullptr;
    bool has_box = false;
    vec3f box_min{0, 0, 0}, box_max{0, 0, 0};
};

class shell_builder_test : public shell_fixture {
  protected:
    void SetUp() override {
        shell_fixture::SetUp();
        box.inst = inst;
        builder = new shell_builder(shell_scene{sdk, scene}, &services);
    }
    void TearDown() override {
        // The builder works on the fixture's sdk and scene, so it has to go before they do.
        delete builder;
        shell_fixture::TearDown();
    }
    physics_shell_request request(uint32_t kind, uint8_t group = 1) {
        physics_shell_request r;
        r.bound_owner = &box;
        r.kind = kind;
        r.shell_kind = 0;
        r.group = group;
        return r;
    }
    // Needs a shell with at least one element. Asks for one shape starting at index 0 and gives
    // null if the body has none.
    static px::shape* first_shape(const cphysics_shell& s) {
        px::shape* sh = nullptr;
        s.element(0)->actor()->get_shapes(&sh, 1, 0);
        return sh;
    }
    // Releasing a live shell just queues it, so the queue is drained as well and each row starts
    // with nothing waiting.
    void release(cphysics_shell* s) {
        builder->release(s);
        builder->drain_deferred();
    }

    box_owner box;
    shell_builder* builder = nullptr;
};

TEST_F(shell_builder_test, one_box_encloses_the_visual) {
    struct row {
        vec3f lo, hi;
        bool has_box;
        vec3f half, centre;
        float mass;
    };
    // The masses follow from a density of 375 per cubic metre: the first box is 2 x 2 x 1 = 4 m³,
    // which gives 1500. The empty box is widened to half extents of 0.01, so 0.02 cubed times 375
    // gives 0.003. The box's centre becomes the shape's local position, as the body itself stays
    // at the owner's origin.
    const row rows[] = {
        {{-1, 0, -0.5f}, {1, 2, 0.5f}, true, {1, 1, 0.5f}, {0, 1, 0}, 1500.0f},
        // An inverted box keeps its size; an empty one still gives a body of positive mass.
        {{1, 2, 0.5f}, {-1, 0, -0.5f}, true, {1, 1, 0.5f}, {0, 1, 0}, 1500.0f},
        {{2, 2, 2}, {2, 2, 2}, true, {0.01f, 0.01f, 0.01f}, {2, 2, 2}, 0.003f},
        // Without a visual box of its own the owner stands in a metre cube.
        {{}, {}, false, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 375.0f},
    };
    for (const row& r : rows) {
        box.has_box = r.has_box;
        box.box_min = r.lo;
        box.box_max = r.hi;
        cphysics_shell* s = builder->create(request(0));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->element_count(), 1u);
        EXPECT_EQ(s->element(0)->bone_id(), 0u);
        EXPECT_TRUE(s->test_flags(shell_from_visual));
        EXPECT_TRUE(s->element(0)->test_flags(element_simulated));
        EXPECT_EQ(s->element(0)->actor()->shape_count(), 1u);
        px::shape* sh = first_shape(*s);
        ASSERT_EQ(sh->get_geometry_type(), px::geometry_type::box);
        const px::vec3 h = sh->get_geometry().half_extents;
        EXPECT_FLOAT_EQ(h.x, r.half.x);
        EXPECT_FLOAT_EQ(h.y, r.half.y);
        EXPECT_FLOAT_EQ(h.z, r.half.z);
        const px::vec3 c = sh->local_pose().p;
        EXPECT_FLOAT_EQ(c.x, r.centre.x);
        EXPECT_FLOAT_EQ(c.y, r.centre.y);
        EXPECT_FLOAT_EQ(c.z, r.centre.z);
        // The tolerance is relative, because the expected masses run from 0.003 to 1500.
        EXPECT_NEAR(s->mass(), r.mass, r.mass * 1e-5f);
        release(s);
    }
}

TEST_F(shell_builder_test, kinds_choose_the_class_and_the_subgroup) {
    struct row {
        uint32_t kind;
        bool built;
        uint32_t subgroup;
        uint32_t flag;
    };
    const row rows[] = {
        {0, true, 0, 0},
        {4, true, 1, shell_kind_4},
        // Breakable kinds that take no serial say so.
        {1, true, 0, shell_breaking_blocked | shell_breakable_uncounted},
        {2, true, 0, shell_breakable_uncounted},
        {3, false, 0, 0},
        {5, false, 0, 0},
    };
    for (const row& r : rows) {
        cphysics_shell* s = builder->create(request(r.kind));
        // A refused kind comes back as null, and the checks below are skipped for it.
        ASSERT_EQ(s != nullptr, r.built) << r.kind;
        if (!s) continue;
        EXPECT_TRUE(s->test_flags(shell_alive)) << r.kind;
        // All three flags are masked out together and compared with the exact value, so a flag
        // that belongs to another kind fails the row too.
        EXPECT_EQ(s->test_flags(shell_breaking_blocked | shell_breakable_uncounted | shell_kind_4), r.flag)
            << r.kind;
        // The low five bits of word0 hold the group and the next five the subgroup. Kind 4 in
        // group 1 gives 1 << 5 | 1 = 33 in those ten bits.
        EXPECT_EQ((first_shape(*s)->simulation_filter().word0 >> 5) & 0x1F, r.subgroup) << r.kind;
        EXPECT_EQ(first_shape(*s)->simulation_filter().word0 & 0x1F, 1u) << r.kind;
        release(s);
    }
    // Nothing is left of the refused kinds.
    EXPECT_EQ(builder->deferred_count(), 0u);
    EXPECT_EQ(scene->actor_count(), 0u);
}

TEST_F(shell_builder_test, counted_shells_of_a_group_take_serials) {
    physics_shell_request counted = request(0, 3);
    // Asking to be counted is what draws a serial: the first shell gets 0, the second 1, and the
    // group's counter stands at 2 as the next one to give out.
    counted.counted = true;
    cphysics_shell* a = builder->create(counted);
    cphysics_shell* b = builder->create(counted);
    cphysics_shell* plain = builder->create(request(0, 3));
    EXPECT_EQ(first_shape(*a)->simulation_filter().word1, 0u);
    EXPECT_EQ(first_shape(*b)->simulation_filter().word1, 1u);
    // An uncounted shell also carries 0, the same as the first counted one, so the shell_counted
    // flag is needed to tell them apart. It does not move the counter either.
    EXPECT_EQ(first_shape(*plain)->simulation_filter().word1, 0u);
    EXPECT_TRUE(a->test_flags(shell_counted));
    EXPECT_FALSE(plain->test_flags(shell_counted));
    EXPECT_EQ(builder->group_counter(3), 2u);
    // Counters are kept per group, so group 4 is untouched by what happened in group 3.
    EXPECT_EQ(builder->group_counter(4), 0u);
    release(a);
    release(b);
    release(plain);
}

TEST_F(shell_builder_test, fixed_bones_by_name) {
    struct row {
        const char* names[2];
        bool root_fixed;
        const char* line; // null: none expected
    };
    const row rows[] = {
        {{"link", nullptr}, false, nullptr},
        {{"root", "link"}, true, nullptr},
        {{"tail", "root"},
         true,
         "!G can't find fixing bone: [tail], model: [props\\crate], object: [crate_a]"},
    };
    // The shell has one body, on the root, so naming the root is what fixes it. The name "link"
    // fixes nothing here and is not reported as missing, while "tail" is reported without keeping
    // the "root" after it from being applied.
    for (const row& r : rows) {
        u_vector<str_shared> names;
        // The second slot of a row may be null and is left out of the request.
        for (const char* n : r.names)
            if (n) names.push_back(str_shared(n));
        physics_shell_request q = request(0);
        q.fixed_bones = &names;
        // Has to exist before create() runs, as the line is written during creation.
        test_support::log_recorder log;
        cphysics_shell* s = builder->create(q);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->element_count(), 1u);
        EXPECT_EQ(s->element(0)->is_fixed(), r.root_fixed) << r.names[0];
        EXPECT_EQ(s->fixed_bones() != nullptr, r.root_fixed) << r.names[0];
        if (r.line)
            EXPECT_TRUE(log.has_line(r.line));
        else
            EXPECT_FALSE(
                log.has_line("!G can't find fixing bone: [link], model: [props\\crate], object: [crate_a]"));
        release(s);
    }
}

TEST_F(shell_builder_test, simulated_elements_drive_their_bones) {
    cphysics_shell* s = builder->create(request(0));
    // The one body is bound to bone 0, so that bone is marked as driven by physics for as long as
    // the shell lives. The release must hand it back to the skeleton.
    EXPECT_TRUE(s->element(0)->test_flags(element_visual_bound));
    EXPECT_TRUE(inst->is_physics_bone(0));
    release(s);
    EXPECT_FALSE(inst->is_physics_bone(0));
}

TEST_F(shell_builder_test, rebuilds_keep_the_kind_unless_refused) {
    box.has_box = true;
    for (uint32_t kind : {1u, 4u}) {
        box.box_min = {-1, -1, -1};
        box.box_max = {1, 1, 1};
        cphysics_shell* s = builder->create(request(kind, 2));
        // The rebuild reads the visual again.
        box.box_max = {3, 1, 1};
        builder->rebuild(*s);
        ASSERT_EQ(s->element_count(), 1u);
        EXPECT_FLOAT_EQ(first_shape(*s)->get_geometry().half_extents.x, 2.0f);
        EXPECT_EQ(s->filter_group(), 2u);
        EXPECT_TRUE(s->test_flags(kind == 1 ? shell_breaking_blocked : shell_kind_4)) << kind;
        EXPECT_EQ((first_shape(*s)->simulation_filter().word0 >> 5) & 0x1F, kind == 4 ? 1u : 0u);
        // A shell that was torn down refuses rebuilds from then on.
        EXPECT_TRUE(s->test_flags(shell_no_rebuild));
        box.box_max = {5, 1, 1};
        // If this second rebuild were carried out, the half extent would be 3. It stays at 2,
        // because the first rebuild tore the shell down and so left shell_no_rebuild set.
        builder->rebuild(*s);
        EXPECT_FLOAT_EQ(first_shape(*s)->get_geometry().half_extents.x, 2.0f);
        release(s);
    }
}

TEST_F(shell_builder_test, live_shells_wait_for_the_safe_point) {
    cphysics_shell* live = builder->create(request(0));
    // The actor leaves the scene at once, while the shell object itself waits in the queue until
    // drain_deferred() is called.
    builder->release(live);
    EXPECT_EQ(builder->deferred_count(), 1u);
    EXPECT_EQ(scene->actor_count(), 0u);
    // One that never went live goes at once.
    builder->release(new cphysics_shell(&services));
    // Still 1: the shell that never went live did not join the queue.
    EXPECT_EQ(builder->deferred_count(), 1u);
    // The return value is the number of shells the drain dealt with.
    EXPECT_EQ(builder->drain_deferred(), 1u);
    EXPECT_EQ(builder->deferred_count(), 0u);
}

} // namespace
