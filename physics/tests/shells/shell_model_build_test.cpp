// Shells built from physics models: bodies bound to bones by name and merged per bone chain, the
// model's D6 joints on the layer's six-axis joint, the owner's scale, and the builder's road from a
// world's model file (falling back to the visual's box).
#include "testing/io_file_function.h"
#include "physics/shells/shell_model_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/async_queue.h"
#include "core/async/io_request.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/memory_desc_stream.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_breakable.h"
#include "physics/shells/shell_builder.h"
#include "physics/shells/shell_factory.h"
#include "physics/tests/desc_test_support.h"
#include "physics/tests/shells/shell_fixture.h"
#include "core/compression/half.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_math.h"
#include "testing/log_recorder.h"

namespace {

using namespace shell_test;

// Plain values from which make_model fills one actor description. No rotation can be given, so
// actors start parallel to the model's axes, and the tests can work out expected places by adding
// offsets.
struct actor_def {
    std::string name;
    float mass = 1.0f; // 0: a static actor
    px::vec3 at;
    // Offsets in the actor's own frame, one box for each entry. Two entries would give one actor
    // two shapes, and an empty list an actor without any.
    std::vector<px::vec3> shapes_at{{0, 0, 0}};
    // Used for the three half extents of the actor's boxes, so 0.25 gives a cube half a metre
    // wide.
    float half = 0.25f;
    uint32_t body_flags = 0;
    px::vec3 cmass; // the body's centre of mass in the actor's frame
};

// a0 and a1 are positions in the actor list given to make_model, not bone numbers. make_model does
// not check them, so they have to stay inside that list.
struct joint_def {
    int a0 = 0, a1 = 1;
    // The values are those d6_motion_of reads: 0 locked, 1 limited, 2 free. The default holds the
    // anchors together and lets the three angles move within their limits.
    uint32_t motion[6] = {0, 0, 0, 1, 1, 1}; // x, y, z, swing 1, swing 2, twist
    float twist_low = -0.5f, twist_high = 0.5f;
    // A negative distance means that none is given. What is set here reaches the shell only from a
    // model built in memory, as files do not carry it.
    float twist_contact[2] = {-1.0f, -1.0f};
    float swing1 = 1.0f, swing2 = 1.0f;
    // Each anchor is in the frame of its own actor. For a joint that starts closed, actor position
    // plus anchor must come to the same point on both sides.
    px::vec3 anchor0, anchor1;
};

// The model as its file holds it (written by the description writer and read back), or as built
// in memory: files keep no actor name shorter than ten characters.
std::unique_ptr<NX_SDK_DESC> make_model(const std::vector<actor_def>& actors,
                                        const std::vector<joint_def>& joints, bool through_file = true) {
    auto made = std::make_unique<NX_SDK_DESC>();
    NX_SDK_DESC& d = *made;
    auto* c = new NX_COLLECTION_DESC;
    for (const actor_def& s : actors) {
        auto* a = new NX_ACTOR_DESC;
        a->name = str_shared(s.name.c_str());
        // Zero mass gives an actor without a body, which is how the tests ask for a static one.
        // Infinity passes this comparison and keeps its body, which the damaged model test relies
        // on; a NaN mass would fail it and make the actor static.
        a->has_body = s.mass > 0.0f;
        a->mass = s.mass;
        a->body_flags = s.body_flags;
        // Row 3 of the matrix holds the translation. The rotation part stays as the description's
        // constructor left it.
        a->mass_local_pose.m[3][0] = s.cmass.x;
        a->mass_local_pose.m[3][1] = s.cmass.y;
        a->mass_local_pose.m[3][2] = s.cmass.z;
        a->global_pose.m[3][0] = s.at.x;
        a->global_pose.m[3][1] = s.at.y;
        a->global_pose.m[3][2] = s.at.z;
        // The boxes are added in list order, and the tests that index get_shapes count on the
        // first actor's shapes coming first.
        for (const px::vec3& p : s.shapes_at) {
            auto* sh = new NX_SHAPE_DESC(px::geometry_type::box);
            sh->geometry.half_extents = {s.half, s.half, s.half};
            sh->local_pose.p = p;
            a->shapes.add(sh);
        }
        c->actors.add(a);
    }
    // Joints come after the actors because they point at descriptions already in the collection.
    for (const joint_def& s : joints) {
        auto* j = new NX_D6_JOINT_DESC;
        j->ref_actor = c->actors[uint32_t(s.a0)];
        j->attached_actor = c->actors[uint32_t(s.a1)];
        for (int k = 0; k < 2; ++k) {
            // Both sides get the same axis and normal. As the actors are not rotated either, the
            // two joint frames start parallel, so the limits are measured from a zero angle.
            j->local_axis[k] = {0, 0, 1};
            j->local_normal[k] = {1, 0, 0};
        }
        j->local_anchor[0] = {s.anchor0.x, s.anchor0.y, s.anchor0.z};
        j->local_anchor[1] = {s.anchor1.x, s.anchor1.y, s.anchor1.z};
        for (int k = 0; k < 6; ++k)
            j->motion[k] = s.motion[k];
        j->twist_limit.low.value = s.twist_low;
        j->twist_limit.high.value = s.twist_high;
        j->twist_limit.low.contact_distance = s.twist_contact[0];
        j->twist_limit.high.contact_distance = s.twist_contact[1];
        j->swing1_limit.value = s.swing1;
        j->swing2_limit.value = s.swing2;
        c->joints.add(j);
    }
    d.models.add(c);
    // The early return keeps what the file would lose or change: short actor names, contact
    // distances, and values passed on exactly as the test set them.
    if (!through_file) return made;
    auto out = std::make_unique<NX_SDK_DESC>();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failed read the test goes on with whatever was read into out.
    EXPECT_NE(desc_test::read_desc(desc_test::write_desc(d), *out), uint32_t(desc_failed));
    return out;
}

// Bone names with the nine characters the content tools add.
std::string actor(const char* bone, int index = 0) {
    // The suffix is an underscore and eight digits, so actor("spine", 1) gives "spine_00000001".
    // The number only tells actors apart and does not choose the bone: "head" is given 1 in some
    // tests and 2 in another, and binds to bone 3 in both cases.
    char b[64];
    std::snprintf(b, sizeof b, "%s_%08d", bone, index);
    return b;
}

// Takes the scene's read lock for the one query and drops it on return. The element must have an
// actor that is in a scene, since the lock is taken on that scene.
uint32_t shape_count(const shell_element* e) {
    px::scene_read_lock g(e->actor()->get_scene());
    return e->actor()->shape_count();
}

// Returns a copy taken under the read lock, so the value stays good after later steps while the
// body moves on.
px::vec3 position(const shell_element* e) {
    px::scene_read_lock g(e->actor()->get_scene());
    return e->actor()->global_pose().p;
}

class shell_model_build : public shell_fixture {
  protected:
    // Builds into the fixture's shell unless another is given. The closing 7 is the serial, which
    // the merge test finds again in word1 of the shapes' filter data. The result is 1 for a built
    // model and 0 for failure.
    uint32_t build(const NX_SDK_DESC* model, bool mode = false, bool build_flag = false,
                   cphysics_shell* s = nullptr) {
        return (s ? s : shell)
            ->build_from_physics_model({sdk, scene}, model, "props\\test", nullptr, mode, build_flag, 7);
    }
};

// root - pelvis - spine - head - arm; a joint only between root and head: pelvis and spine ride with
// root, head starts its own element.
TEST_F(shell_model_build, actors_merge_along_the_bone_chain_until_a_jointed_one) {
    // The pool is declared before the breakable shell that is given it, so it is destroyed after
    // the shell.
    shape_user_data_pool pool;
    cnxph_shell_breakable breakable(&services, pool);
    breakable.bind_owner(&owner);
    // The plain and the breakable shell must merge bodies in the same way, so both go through the
    // same checks.
    for (cphysics_shell* s : {shell, static_cast<cphysics_shell*>(&breakable)}) {
        // No actor is given for pelvis, so spine has to find root's element across a bone that has
        // no body. The merged mass is 2 + 1 = 3. Head is bone 3 although it is only the third
        // actor, since binding goes by name.
        auto m = make_model({{actor("root"), 2, {0, 0, 0}},
                             {actor("spine", 1), 1, {0, 2, 0}},
                             {actor("head", 2), 1, {0, 3, 0}}},
                            {{0, 2}});
        ASSERT_EQ(build(m.get(), false, false, s), 1u);
        ASSERT_EQ(s->element_count(), 2u);
        EXPECT_EQ(s->element(0)->bone_id(), 0);
        EXPECT_EQ(s->element(1)->bone_id(), 3);
        EXPECT_EQ(shape_count(s->element(0)), 2u) << "root's and spine's shapes";
        EXPECT_EQ(shape_count(s->element(1)), 1u);
        EXPECT_NEAR(s->element(0)->mass(), 3.0f, 1e-4f);
        EXPECT_NEAR(position(s->element(1)).y, 3.0f, 1e-5f);
        ASSERT_EQ(s->joint_count(), 1u);
        ASSERT_NE(s->joint(0)->as_d6(), nullptr);
        EXPECT_EQ(s->joint(0)->key_bone(), 0);
        // The second side of the joint must be the element made for head, not merely some element
        // of the shell.
        EXPECT_EQ(s->joint(0)->as_d6()->element(1), s->element(1));
        // The spine's shape sits two metres above the root's in the merged body.
        px::shape* shapes[2];
        {
            // The lock covers the shape queries and ends with this block, before shape_bone and
            // clear are called.
            px::scene_read_lock g(scene);
            ASSERT_EQ(s->element(0)->actor()->get_shapes(shapes, 2), 2u);
            EXPECT_NEAR(shapes[1]->local_pose().p.y, 2.0f, 1e-5f);
            const px::filter_data f = shapes[1]->simulation_filter();
            EXPECT_EQ(f.word1, 7u) << "the serial";
        }
        // Once merged, both shapes belong to an element on bone 0, so the bone of the spine's
        // shape has to be kept with the shape itself. The breakable shell needs it to know what a
        // hit splits off. 0xFFFF is passed as an answer that no bone here has.
        if (s == &breakable) {
            EXPECT_EQ(s->shape_bone(shapes[0], 0xFFFF), 0);
            EXPECT_EQ(s->shape_bone(shapes[1], 0xFFFF), 2) << "the spine's shape names the spine";
        }
        // The next round builds again with the same owner, so this shell gives up its bodies
        // first.
        s->clear();
    }
}

// A breakable chain of three bones read from its file is one body; a hit past its threshold on the
// middle bone leaves the root in that body and makes one new body for the middle bone and one for
// the tip, each still on its bone.
TEST_F(shell_model_build, a_breakable_chain_from_its_file_breaks_at_its_middle_bone) {
    shape_user_data_pool pool;
    cnxph_shell_breakable breakable(&services, pool);
    breakable.bind_owner(&owner);
    // Three actors of mass 3 without joints merge into one body of mass 9. They stand at heights
    // 0, 1 and 2, equal to their bone numbers, and the checks after the break use that.
    auto m = make_model({{actor("root"), 3, {0, 0, 0}},
                         {actor("pelvis", 1), 3, {0, 1, 0}},
                         {actor("spine", 2), 3, {0, 2, 0}}},
                        {});
    ASSERT_EQ(build(m.get(), false, false, &breakable), 1u);
    ASSERT_EQ(breakable.element_count(), 1u);
    ASSERT_EQ(shape_count(breakable.element(0)), 3u);
    // Hits add up against this value. The same hit of power 4 is given twice: 4 stays below 5, and
    // 4 + 4 = 8 passes it.
    breakable.set_break_threshold(5.0f);
    hit_desc h;
    h.bone = 1;
    h.type = 3;
    h.power = 4.0f;
    h.direction = normal16_pack(1, 0, 0);
    EXPECT_FALSE(breakable.hit(h)) << "below the threshold";
    EXPECT_EQ(breakable.element_count(), 1u);
    EXPECT_TRUE(breakable.hit(h)) << "the second hit takes it past";
    // ASSERT, because the loop below indexes three elements and must not run on fewer.
    ASSERT_EQ(breakable.element_count(), 3u);
    const uint16_t bones[3] = {0, 1, 2};
    // The order matters: the root keeps the old body and therefore index 0, and the new bodies
    // follow in bone order.
    for (uint32_t i = 0; i < 3; ++i) {
        shell_element* e = breakable.element(i);
        EXPECT_EQ(e->bone_id(), bones[i]);
        EXPECT_EQ(shape_count(e), 1u);
        EXPECT_NEAR(position(e).y, float(bones[i]), 1e-4f) << "where its bone's shape was";
        EXPECT_NEAR(e->mass(), 3.0f, 1e-3f) << "a third of the body";
    }
    breakable.clear();
}

TEST_F(shell_model_build, a_joint_between_two_static_actors_is_not_made) {
    // The recorder has to exist before the build, as it is the build that reports the refused
    // joint.
    test_support::debug_msg_recorder said;
    // Mass 0 makes both actors static. The joint still keeps head from merging into root although
    // it is not made itself, so two elements are left without a joint, and the build counts as a
    // success.
    auto m = make_model({{actor("root"), 0, {0, 0, 0}}, {actor("head", 1), 0, {0, 3, 0}}}, {{0, 1}});
    ASSERT_EQ(build(m.get()), 1u);
    EXPECT_EQ(shell->element_count(), 2u);
    EXPECT_EQ(shell->joint_count(), 0u);
    EXPECT_TRUE(said.contains("contains joint with 'static to static' connection! Joint cannot be created"));
}

TEST_F(shell_model_build, actor_names_bind_to_bones_or_are_left_out) {
    // One actor name under test with what the build should make of it. A bone of 0xFFFF marks a
    // name that must be refused, and elements counts the head actor as well.
    struct row {
        std::string name;
        uint32_t elements;
        uint16_t bone;
        std::vector<std::string> lines;
        // Off for the name under ten characters, which would not come back from a file.
        bool through_file = true;
    } rows[] = {
        {"ROOT_12345678", 2, 0, {}},
        {actor("nobone"),
         1,
         0xFFFF,
         {"E1 PhysX: can't find bone for actor! Required bone: [nobone], ph model: [props\\test]",
          "!E1 invalid BONE name [nobone_00000000] for model [props\\test]!"}},
        {"short",
         1,
         0xFFFF,
         {"E1 PhysX: can't find bone for actor! Actor's name: [short], ph model: [props\\test]",
          "!E1 invalid BONE name [short] for model [props\\test]!"},
         false},
    };
    // The first name shows that matching ignores case and that the digits of the suffix play no
    // part. For "nobone" the first message shows the name with its nine added characters cut off
    // and the second the whole name. "short" has no suffix to cut, so its first message uses other
    // words.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Made anew for each row, so that a line logged for one name cannot satisfy the check for
        // the next.
        test_support::log_recorder log;
        // Jointed, so that each binds to an element of its own.
        auto m =
            make_model({{r.name, 1, {0, 0, 0}}, {actor("head", 1), 1, {0, 3, 0}}}, {{0, 1}}, r.through_file);
        ASSERT_EQ(build(m.get()), 1u);
        EXPECT_EQ(shell->element_count(), r.elements);
        // Where the name is refused, element 0 is head's, so there is no bone of the tested actor
        // to compare.
        if (r.bone != 0xFFFF) {
            EXPECT_EQ(shell->element(0)->bone_id(), r.bone);
        }
        for (const std::string& l : r.lines)
            EXPECT_TRUE(log.has_line(l)) << l;
        shell->clear();
    }
}

TEST_F(shell_model_build, the_owners_scale_moves_shapes_and_multiplies_mass) {
    struct row {
        px::vec3 scale;
        // Mass grows with the product of the three scales: the actors weigh 3 together, so 2*2*2
        // gives 24 and 1*2*3 gives 18. A box's size takes one factor, the largest scale: with 1,
        // 2, 3 the half extent 0.25 becomes 0.75. Offsets between shapes are scaled per axis, so 2
        // metres along y become 4 in both rows.
        float uniform, mass;
    } rows[] = {{{2, 2, 2}, 2, 24}, {{1, 2, 3}, 3, 18}};
    for (const row& r : rows) {
        owner.xform = matrix::identity();
        owner.xform.m[0][0] = r.scale.x;
        owner.xform.m[1][1] = r.scale.y;
        owner.xform.m[2][2] = r.scale.z;
        // The owner's own position must not be multiplied: with a scale of 2 the body still stands
        // at x = 5, not 10.
        owner.xform.m[3][0] = 5.0f;
        auto m = make_model({{actor("root"), 2, {0, 0, 0}}, {actor("spine", 1), 1, {0, 2, 0}}}, {});
        ASSERT_EQ(build(m.get()), 1u);
        ASSERT_EQ(shell->element_count(), 1u);
        EXPECT_NEAR(shell->element(0)->mass(), r.mass, 1e-3f);
        {
            px::scene_read_lock g(scene);
            px::shape* shapes[2];
            ASSERT_EQ(shell->element(0)->actor()->get_shapes(shapes, 2), 2u);
            EXPECT_NEAR(shapes[1]->local_pose().p.y, 2.0f * r.scale.y, 1e-4f);
            EXPECT_NEAR(shapes[1]->get_geometry().half_extents.x, 0.25f * r.uniform, 1e-5f);
            EXPECT_NEAR(shell->element(0)->actor()->global_pose().p.x, 5.0f, 1e-5f)
                << "at the owner, unscaled";
        }
        shell->clear();
    }
}

TEST(shell_joint_limits, twist_swing_and_motion_conversions) {
    struct twist_row {
        float low, high, contact_low, contact_high;
        // In the first row the limits are the wrong way round, so upper is lifted to just above
        // lower, a gap of about 1.19e-7. Contact is then 0.49 of that gap, 5.84e-8. In the last
        // row the smaller distance is -1, which reads as not given and yields 0.1; the row before
        // has both and takes the smaller, 0.01.
        float lower, upper, contact;
    } twists[] = {
        {0.5f, 0.3f, -1, -1, 0.5f, 0.50000012f, 5.84e-8f},
        {0.0f, 1.0f, 0.01f, 0.02f, 0.0f, 1.0f, 0.01f},
        {0.0f, 1.0f, -1, 0.02f, 0.0f, 1.0f, 0.1f},
    };
    for (const twist_row& r : twists) {
        NX_D6_JOINT_DESC d;
        d.twist_limit.low.value = r.low;
        d.twist_limit.high.value = r.high;
        px::joint_angular_limit_pair out;
        // The limit has one contact distance for both ends, so the caller passes the smaller of
        // the two. A single negative end is therefore enough to get the default.
        make_twist_limit(out, d, std::fmin(r.contact_low, r.contact_high));
        // Compared exactly, because the limits must stay strictly apart by a gap of just a few
        // float steps, which a tolerance would hide.
        EXPECT_EQ(out.lower, r.lower);
        EXPECT_EQ(out.upper, r.upper);
        EXPECT_NEAR(out.contact_distance, r.contact, 1e-9f);
        EXPECT_EQ(out.bounce_threshold, 0.5f);
    }
    NX_JOINT_LIMIT_SOFT_DESC s1, s2;
    // The two values lie outside what a cone can take at either end. 0 is raised to 1e-7, and 7 is
    // lowered to 3.1415827, just under pi.
    s1.value = 0.0f;
    s2.value = 7.0f;
    s1.contact_distance = s2.contact_distance = -1;
    s2.restitution = 0.4f;
    const px::joint_limit_cone c = make_swing_limit(s1, s2);
    EXPECT_EQ(c.y_angle, 1e-7f);
    EXPECT_EQ(c.z_angle, 3.1415827f);
    // The contact distance is worked out from the values before they are clamped: 0.49 * 0 is
    // exactly 0, while 0.49 of the clamped 1e-7 would be 4.9e-8.
    EXPECT_EQ(c.contact_distance, 0.0f) << "0.49 of the smaller value, 0";
    EXPECT_EQ(c.restitution, 0.4f);
    const px::d6_motion motions[] = {px::d6_motion::locked, px::d6_motion::limited, px::d6_motion::free,
                                     px::d6_motion::locked};
    // 3 lies past the defined motions and must come out as locked, so that a bad value holds an
    // axis instead of freeing it.
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_EQ(d6_motion_of(v), motions[v]) << v;
    // Frames go out and back.
    NX_D6_JOINT_DESC d, back;
    // Axis and normal must be at right angles to make a frame. Side 1 is used with values that
    // differ from one another, so that a swapped side, axis or component would show.
    d.local_axis[1] = {0, 1, 0};
    d.local_normal[1] = {0, 0, 1};
    d.local_anchor[1] = {1, 2, 3};
    // The axes pass through a rotation and come back with rounding, hence the tolerance on them.
    // The anchor is compared exactly.
    joint_frame_to_desc(joint_frame_from_desc(d, 1), back, 1);
    EXPECT_NEAR(back.local_axis[1].y, 1.0f, 1e-6f);
    EXPECT_NEAR(back.local_normal[1].z, 1.0f, 1e-6f);
    EXPECT_EQ(back.local_anchor[1].z, 3.0f);
}

TEST_F(shell_model_build, the_joint_takes_the_models_motions_and_limits) {
    // The same limits as in the conversion test above, this time sent through the file and the
    // shell to check what the solver's joint really receives.
    joint_def j;
    j.motion[0] = 3; // no such motion: locked
    j.motion[5] = 1;
    j.twist_low = 0.5f;
    j.twist_high = 0.3f;
    j.swing1 = 0.0f;
    j.swing2 = 7.0f;
    auto m = make_model({{actor("root"), 1, {0, 0, 0}}, {actor("head", 1), 1, {0, 3, 0}}}, {j});
    ASSERT_EQ(build(m.get()), 1u);
    ASSERT_EQ(shell->joint_count(), 1u);
    px::d6_joint* d = shell->joint(0)->as_d6()->joint();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->motion(px::d6_axis::x), px::d6_motion::locked);
    EXPECT_EQ(d->motion(px::d6_axis::twist), px::d6_motion::limited);
    EXPECT_EQ(d->twist_limit().upper, 0.50000012f);
    // Files carry no contact distances: their limits read 0.01.
    EXPECT_FLOAT_EQ(d->twist_limit().contact_distance, 0.01f);
    EXPECT_EQ(d->swing_limit().y_angle, 1e-7f);
    EXPECT_EQ(d->swing_limit().z_angle, 3.1415827f);
    EXPECT_EQ(d->constraint_flags() & px::constraint_collision_enabled, 0) << "jointed bodies pass through";
    // Both actors have mass, so as_dynamic gives a body for each. Tests that want such bodies to
    // move have to wake them first.
    for (uint32_t i = 0; i < 2; ++i) {
        px::scene_read_lock g(scene);
        EXPECT_TRUE(shell->element(i)->actor()->as_dynamic()->is_sleeping()) << "jointed bodies start asleep";
    }
}

TEST_F(shell_model_build, flags_mode_and_kinematic_actors) {
    // The 0x80 in head's body flags makes that actor kinematic. Root has no flags, so the two can
    // be compared after one build.
    auto m = make_model(
        {{actor("root"), 1, {0, 0, 0}}, {actor("head", 1), 1, {0, 3, 0}, {{0, 0, 0}}, 0.25f, 0x80}},
        {{0, 1}});
    // Here build_flag is on and mode off; the second half of the test turns them round.
    ASSERT_EQ(build(m.get(), false, true), 1u);
    ASSERT_EQ(shell->element_count(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        px::scene_read_lock g(scene);
        px::rigid_dynamic* d = shell->element(i)->actor()->as_dynamic();
        EXPECT_EQ(d->body_flags() & (px::body_enable_ccd | px::body_enable_ccd_friction),
                  px::body_enable_ccd | px::body_enable_ccd_friction);
        px::shape* s = nullptr;
        d->get_shapes(&s, 1);
        // The build flag brings the contact offset down to 1e-7 and turns swept contacts on. The
        // build without it below has 0.005 and no sweeps.
        EXPECT_NEAR(s->contact_offset(), 1e-7f, 1e-12f) << "skin width";
        EXPECT_NE(s->flags() & px::shape_ccd, 0) << "swept contacts";
    }
    EXPECT_FALSE(shell->element(0)->test_flags(element_fixed));
    EXPECT_TRUE(shell->element(1)->test_flags(element_fixed)) << "a kinematic actor's element is fixed";
    // The shell also lists the bones of its fixed elements. The list holds bone numbers, so head
    // appears as 3 and not as its element index 1.
    ASSERT_NE(shell->fixed_bones(), nullptr);
    EXPECT_EQ(shell->fixed_bones()->size(), 1u);
    EXPECT_EQ((*shell->fixed_bones())[0], 3);
    shell->clear();
    // Mode: every body starts kinematic.
    auto plain = make_model({{actor("root"), 1, {0, 0, 0}}}, {});
    ASSERT_EQ(build(plain.get(), true), 1u);
    // This lock is held to the end of the test body, so nothing after it may change the scene. It
    // is released before the fixture is torn down.
    px::scene_read_lock g(scene);
    EXPECT_NE(shell->element(0)->actor()->as_dynamic()->body_flags() & px::body_kinematic, 0);
    // A kinematic body that comes from the mode is marked as a request on the element, a different
    // flag from the element_fixed that a kinematic actor gets.
    EXPECT_TRUE(shell->element(0)->test_flags(element_kinematic_request));
    {
        px::shape* s = nullptr;
        shell->element(0)->actor()->get_shapes(&s, 1);
        EXPECT_NEAR(s->contact_offset(), 0.005f, 1e-7f);
        EXPECT_EQ(s->flags() & px::shape_ccd, 0);
    }
}

// A merged body asks for four position passes and one velocity pass, sleeps below 0.005, carries
// its description's centre of mass (scaled with the owner), and the scene hears that it woke.
TEST_F(shell_model_build, a_merged_body_takes_its_solver_passes_sleep_and_centre_of_mass) {
    // The second round shows what follows the owner's scale and what does not: the centre of mass
    // (0, 0.5, 0.25) moves to (0, 1, 0.5), while the passes and the sleep threshold keep their
    // values.
    for (const float scale : {1.0f, 2.0f}) {
        owner.xform = matrix::identity();
        for (int i = 0; i < 3; ++i)
            owner.xform.m[i][i] = scale;
        actor_def root{actor("root"), 2, {0, 0, 0}};
        root.cmass = {0, 0.5f, 0.25f};
        auto m = make_model({root}, {});
        // Drops notices left from the round before, so that the list compared below holds those of
        // this build alone.
        wakes.woken.clear();
        ASSERT_EQ(build(m.get()), 1u);
        ASSERT_EQ(shell->element_count(), 1u);
        px::rigid_actor* a = shell->element(0)->actor();
        // Held through a pointer so that it can be released by hand before the shell is cleared,
        // without another block around the checks.
        std::unique_ptr<px::scene_read_lock> g(new px::scene_read_lock(scene));
        px::rigid_dynamic* d = a->as_dynamic();
        ASSERT_NE(d, nullptr);
        uint32_t position = 0, velocity = 0;
        d->solver_iteration_counts(position, velocity);
        EXPECT_EQ(position, 4u);
        EXPECT_EQ(velocity, 1u);
        EXPECT_FLOAT_EQ(d->sleep_threshold(), 0.005f);
        const px::transform c = d->cmass_local_pose();
        EXPECT_NEAR(c.p.y, 0.5f * scale, 1e-5f) << scale;
        EXPECT_NEAR(c.p.z, 0.25f * scale, 1e-5f) << scale;
        EXPECT_NE(d->actor_flags() & px::actor_send_sleep_notifies, 0);
        // Comparing whole lists checks the number of notices as well as the actor they name.
        EXPECT_EQ(wakes.woken, std::vector<px::rigid_actor*>{a}) << "one wake notice, of the new body";
        g.reset();
        shell->clear();
    }
}

// A damaged file: an actor of no defined place or mass is left out (its joint then holds the other
// body to the world), a shape of no defined size is dropped, a joint whose frame is undefined is
// not made; nothing undefined reaches the scene.
TEST_F(shell_model_build, undefined_values_of_a_damaged_model_stay_out_of_the_scene) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // One damaged value for each row after a sound one, which shows that the model builds fully
    // when nothing is wrong. A null line means that no message is checked.
    struct row {
        const char* what;
        float pose_x, mass, half, anchor;
        // shapes_of_first counts root's shapes and is read only where root survives. A root
        // without a usable size keeps its element with 0 shapes.
        uint32_t elements, shapes_of_first, joints;
        const char* line;
    } rows[] = {
        {"sound", 0, 1, 0.25f, 0, 2, 1, 1, nullptr},
        {"pose", nan, 1, 0.25f, 0, 1, 1, 1,
         "!E1 invalid pose or mass of actor [root_00000000] in model [props\\test], left out"},
        {"mass", 0, inf, 0.25f, 0, 1, 1, 1,
         "!E1 invalid pose or mass of actor [root_00000000] in model [props\\test], left out"},
        {"size", 0, 1, nan, 0, 2, 0, 1, nullptr},
        {"anchor", 0, 1, 0.25f, nan, 2, 1, 0,
         "!E1 invalid joint frame in model [props\\test], joint left out"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::log_recorder log;
        joint_def j;
        j.anchor0 = {r.anchor, 0, 0};
        actor_def root{actor("root"), r.mass, {r.pose_x, 0, 0}};
        root.half = r.half;
        // Built in memory, so that the undefined values arrive as they were set and not as a file
        // would return them.
        auto m = make_model({root, {actor("head", 1), 1, {0, 3, 0}}}, {j}, false);
        ASSERT_EQ(build(m.get()), 1u);
        ASSERT_EQ(shell->element_count(), r.elements);
        // When root is left out, head moves up to element 0, and it has its one sound box.
        EXPECT_EQ(shape_count(shell->element(0)), r.elements == 2 ? r.shapes_of_first : 1u);
        EXPECT_EQ(shell->joint_count(), r.joints);
        if (r.line) {
            EXPECT_TRUE(log.has_line(r.line)) << r.line;
        }
        // Checks what was really built, since a NaN could still get through with the right counts
        // and messages.
        for (uint32_t i = 0; i < shell->element_count(); ++i) {
            const px::vec3 p = position(shell->element(i));
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            EXPECT_TRUE(std::isfinite(shell->element(i)->mass()));
        }
        shell->clear();
    }
}

TEST_F(shell_model_build, no_model_or_no_skeleton_reports_failure_and_builds_nothing) {
    // Failure is told by the return value: a missing model and an owner without a skeleton both
    // give 0.
    EXPECT_EQ(build(nullptr), 0u);
    auto m = make_model({{actor("root"), 1, {0, 0, 0}}}, {});
    owner.inst = nullptr;
    EXPECT_EQ(build(m.get()), 0u);
    EXPECT_EQ(shell->element_count(), 0u);
    // The last build needs the skeleton again, so that it is the actor's name and not the owner
    // that leaves the shell empty.
    owner.inst = inst;
    // A model whose every actor is refused still counts as built.
    test_support::log_recorder log;
    auto none = make_model({{actor("nobone"), 1, {0, 0, 0}}}, {});
    EXPECT_EQ(build(none.get()), 1u);
    EXPECT_EQ(shell->element_count(), 0u);
}

// A static root holds a chain of two links out along x; the world side of the first joint moves
// with the owner. Under gravity the chain swings down and hangs with its joints closed.
TEST_F(shell_model_build, a_jointed_chain_hangs_together_at_its_joints) {
    // Off the origin, so that a joint frame left in model space would show as an error of ten
    // metres.
    owner.xform = translation(10, 0, 0);
    scene->set_gravity({0, -9.81f, 0});
    joint_def first, second;
    first.a0 = 0;
    first.a1 = 1;
    // Root at x = 0 with anchor 0.25 and pelvis at 0.5 with anchor -0.25 meet at 0.25, so the
    // joint starts closed. The same anchors join pelvis and spine at 0.75.
    first.anchor0 = {0.25f, 0, 0};
    first.anchor1 = {-0.25f, 0, 0};
    second = first;
    second.a0 = 1;
    second.a1 = 2;
    // 6 is above pi and is clamped to just under it, so the swing limits do not stop the chain
    // from hanging down. Both joints are set here because second was copied before.
    first.swing1 = first.swing2 = second.swing1 = second.swing2 = 6.0f;
    auto m = make_model({{actor("root"), 0, {0, 3, 0}, {{0, 0, 0}}, 0.1f},
                         {actor("pelvis", 1), 2, {0.5f, 3, 0}, {{0, 0, 0}}, 0.1f},
                         {actor("spine", 2), 2, {1.0f, 3, 0}, {{0, 0, 0}}, 0.1f}},
                        {first, second});
    ASSERT_EQ(build(m.get()), 1u);
    ASSERT_EQ(shell->element_count(), 3u);
    ASSERT_EQ(shell->joint_count(), 2u);
    EXPECT_EQ(shell->joint(0)->as_d6()->static_actor(), shell->element(0)->actor());
    EXPECT_EQ(shell->joint(0)->as_d6()->element(0), nullptr) << "the static side is the world";
    {
        px::scene_read_lock g(scene);
        // The static side has no element, so its joint frame is given in world space: 10 for the
        // owner plus the anchor's 0.25.
        const px::transform world = shell->joint(0)->as_d6()->joint()->local_pose(0);
        EXPECT_NEAR(world.p.x, 10.25f, 1e-4f) << "the world side moved with the owner";
        EXPECT_NEAR(world.p.y, 3.0f, 1e-4f);
    }
    // Starts at 1 because element 0 is static and has no dynamic body. The damping lets the swing
    // die out within the steps below, and the wake is needed because jointed bodies start asleep.
    for (uint32_t i = 1; i < 3; ++i) {
        px::scene_write_lock g(scene);
        shell->element(i)->actor()->as_dynamic()->set_angular_damping(0.5f);
        shell->element(i)->actor()->as_dynamic()->set_linear_damping(0.3f);
        shell->element(i)->actor()->as_dynamic()->wake_up();
    }
    // Seen early, to show that the chain really moved: the tip starts at y = 3, and a chain that
    // stayed asleep would also count as at rest.
    step(20);
    EXPECT_LT(position(shell->element(2)).y, 2.95f) << "it swings";
    step(1800);
    const px::vec3 tip = position(shell->element(2));
    {
        px::scene_read_lock g(scene);
        const px::vec3 v = shell->element(2)->actor()->as_dynamic()->linear_velocity();
        EXPECT_LT(px::length(v), 0.05f) << "at rest";
    }
    // The first joint sits at x = 10.25, y = 3. Pelvis hangs 0.25 below it, the second joint
    // another 0.25, and spine 0.25 more, which makes 0.75.
    EXPECT_NEAR(tip.x, 10.25f, 0.1f);
    EXPECT_NEAR(tip.y, 3.0f - 0.75f, 0.1f) << "hangs under the root";
    // Each joint's two frames meet in the world.
    for (uint32_t i = 0; i < 2; ++i) {
        shell_d6_joint* j = shell->joint(i)->as_d6();
        px::scene_read_lock g(scene);
        px::rigid_actor *a0 = nullptr, *a1 = nullptr;
        j->joint()->get_actors(a0, a1);
        // A null first actor stands for the world, and then the joint's local pose is already a
        // world position.
        const px::vec3 p0 = a0 ? px::transform_point(a0->global_pose(), j->joint()->local_pose(0).p)
                               : j->joint()->local_pose(0).p;
        const px::vec3 p1 = px::transform_point(a1->global_pose(), j->joint()->local_pose(1).p);
        EXPECT_LT(px::length(p0 - p1), 0.02f) << i;
    }
}

// The yard's chain as the content tools pack it, on a skeleton of its three links: three elements
// and two joints, which hold the links together while the chain falls and tumbles.
TEST_F(shell_model_build, the_packed_yard_chain_falls_with_its_links_held_together) {
    vfs tree("content/demo/");
    // Stops here with a clear message when the content is absent, instead of failing later on an
    // unreadable model.
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\props\\yard_chain.pbi33x";
    ref_ptr<memory_reader> bytes = tree.read_file(path);
    ASSERT_TRUE(bytes) << path;
    // The block points into the bytes just read, so bytes has to stay alive until the reader is
    // done with it.
    desc_memory_block block{bytes->data, uint32_t(bytes->size)};
    desc_reader* in = open_desc_file_stream(desc_kind_binary_swapped, path, &block);
    ASSERT_NE(in, nullptr);
    NX_SDK_HOLDER holder;
    EXPECT_NE(holder.read(*in), uint32_t(desc_failed));
    // The opener returns a plain pointer that the caller deletes. The description stays usable
    // because the holder has it.
    delete in;

    // The fixture's skeleton lacks these bone names, and actors whose names match no bone would be
    // left out.
    ref_ptr<skeleton> chain(new skeleton);
    ASSERT_TRUE(chain->add_bone(str_shared("link_a"), bone_none, translation(0, 2, 0)));
    ASSERT_TRUE(chain->add_bone(str_shared("link_b"), 0, translation(0, 2, 0.24f)));
    ASSERT_TRUE(chain->add_bone(str_shared("link_c"), 1, translation(0, 2, 0.48f)));
    skeleton_instance links(chain.get());
    owner.inst = &links;
    scene->set_gravity({0, -9.81f, 0});
    // Called directly because the helper would pass its own model name and serial.
    ASSERT_EQ(shell->build_from_physics_model({sdk, scene}, holder.desc(), "props\\yard_chain", nullptr,
                                              false, false, 0),
              1u);
    ASSERT_EQ(shell->element_count(), 3u);
    ASSERT_EQ(shell->joint_count(), 2u);
    EXPECT_NEAR(shell->mass(), 4.5f, 1e-3f);
    // Jointed bodies start asleep, and without this the chain would stay hanging in the air.
    shell->wake_up();
    {
        px::scene_write_lock g(scene);
        // Spins the last link alone, so that the joints are pulled from the side as well as
        // falling.
        shell->element(2)->actor()->as_dynamic()->set_angular_velocity({3, 0, 2});
    }
    step(90);
    EXPECT_LT(position(shell->element(0)).y, 1.0f) << "it falls";
    for (uint32_t i = 0; i < 2; ++i) {
        px::d6_joint* j = shell->joint(i)->as_d6()->joint();
        px::scene_read_lock g(scene);
        px::rigid_actor *a0 = nullptr, *a1 = nullptr;
        j->get_actors(a0, a1);
        // Nothing in this chain is fixed to the world, so both sides must be bodies. That is why
        // there is no branch for a null actor as in the test before.
        ASSERT_TRUE(a0 && a1);
        const px::vec3 p0 = px::transform_point(a0->global_pose(), j->local_pose(0).p);
        const px::vec3 p1 = px::transform_point(a1->global_pose(), j->local_pose(1).p);
        EXPECT_LT(px::length(p0 - p1), 0.01f) << "joint " << i;
    }
    shell->clear();
    // links is local to this test, so the owner must not keep pointing at it. The shell is cleared
    // first, while its skeleton is still there.
    owner.inst = inst;
}

// ---- the builder's road ---------------------------------------------------------------------------

struct model_files final : collision_form_files {
    // Serves files from memory by exact path. A path not in the map reports failure and leaves out
    // untouched, which is how a missing model is played.
    bool read(const char* path, bool, u_vector32<uint8_t>& out) override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out.clear();
        for (uint8_t b : it->second)
            out.push_back(b);
        return true;
    }
    std::map<std::string, desc_test::bytes> files;
};

// An owner whose visual has a name, and optionally physics-model names of its own.
struct named_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return true; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "crate"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    const char* visual_model_name() const override { return visual; }
    // The mask keeps the index within the two names, whatever number is asked for.
    const char* physics_model_name(uint32_t which) const override { return physics[which & 1]; }
    matrix xform = matrix::identity();
    skeleton_instance* inst = nullptr;
    const char* visual = "";
    const char* physics[2] = {"", ""};
};

// Lets a test choose how models are read: at once, as by default, or through a queue with another
// engine state. The queue is not owned here; the test that creates it also deletes it.
struct loading_services final : quiet_physics_services {
    uint32_t engine_state() const override { return state; }
    async_queue* io_queue() const override { return queue; }
    uint32_t state = 1; // a map load: models are read at once
    async_queue* queue = nullptr;
};

// Mass 200 and a half width of 0.3 differ from the 375 and 0.5 of the visual's box, so a test can
// tell from the body where it came from.
desc_test::bytes boxy_model() {
    NX_SDK_DESC d;
    auto* c = new NX_COLLECTION_DESC;
    auto* a = new NX_ACTOR_DESC;
    a->name = str_shared("root_00000000");
    a->has_body = 1;
    a->mass = 200.0f;
    auto* s = new NX_SHAPE_DESC(px::geometry_type::box);
    s->geometry.half_extents = {0.3f, 0.4f, 0.5f};
    a->shapes.add(s);
    c->actors.add(a);
    d.models.add(c);
    return desc_test::write_desc(d);
}

// The I/O threads read the one model file the test has.
std::map<std::string, desc_test::bytes>* io_files = nullptr;
// Installed as a plain function, so it finds its files through io_files, which must be set before
// a read starts and stay valid until the reading threads have stopped.
bool read_for_io(const char* path, io_bytes** out, uint32_t* unpacked) {
    // With no map there is no end iterator to take, so a default one stands in. The next line
    // tests io_files first and so does not compare it.
    auto it = io_files ? io_files->find(path) : decltype(io_files->end()){};
    if (!io_files || it == io_files->end()) return false;
    // The buffer is handed over through out, and this function does not release it.
    io_bytes* b = io_bytes::create(uint32_t(it->second.size()));
    if (!b) return false;
    std::memcpy(b->data(), it->second.data(), it->second.size());
    *out = b;
    *unpacked = 0;
    return true;
}

TEST(shell_builder_models, the_world_model_of_the_name_gives_the_body_else_the_visual_box) {
    loading_services services;
    model_files files;
    auto world = std::make_unique<cnx_world>(services);
    ASSERT_TRUE(world->init());
    ASSERT_TRUE(world->create_scene(false));
    world->models()->set_files(files);
    // The key has the folder and extension that the request's "props\\boxy" lacks, so the lookup
    // has to add both.
    files.files["content\\meshes\\props\\boxy.pbi33x"] = boxy_model();
    ref_ptr<skeleton> sk(new skeleton);
    ASSERT_TRUE(sk->add_bone(str_shared("root"), bone_none, matrix::identity()));
    skeleton_instance inst(sk.get());
    named_owner owner;
    owner.inst = &inst;
    owner.xform = translation(0, 4, 0);
    shell_builder builder(world.get(), &services);
    // A rebuild asks for the visual's name, or the physics-model name the first build matched.
    struct row {
        // model is the name in the request, visual and physics are what the owner reports. The
        // second row tells them apart: no file exists for its visual, so a rebuild looking there
        // would give the box of mass 375 in place of the model's 200.
        const char* model;
        const char* visual;
        const char* physics;
        float mass, half_x;
        bool from_visual, first_model;
    } rows[] = {
        {"props\\boxy", "props\\boxy", "", 200.0f, 0.3f, false, true},
        {"props\\boxy", "props\\visual", "props\\boxy", 200.0f, 0.3f, false, true},
        {"props\\no_such_model", "props\\no_such_model", "", 375.0f, 0.5f, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.visual);
        owner.visual = r.visual;
        owner.physics[0] = r.physics;
        physics_shell_request q;
        q.bound_owner = &owner;
        q.model_name = str_shared(r.model);
        cphysics_shell* s = builder.create(q);
        ASSERT_NE(s, nullptr);
        // The same checks run on the first build and again after a rebuild, which must end with
        // the same body and flags.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "rebuilt" : "built");
            ASSERT_EQ(s->element_count(), 1u);
            EXPECT_NEAR(s->element(0)->mass(), r.mass, 1e-2f);
            EXPECT_EQ(s->test_flags(shell_from_visual) != 0, r.from_visual);
            EXPECT_EQ(s->test_flags(shell_first_model) != 0, r.first_model);
            {
                px::scene_read_lock g(world->main_scene());
                px::shape* shape = nullptr;
                s->element(0)->actor()->get_shapes(&shape, 1);
                EXPECT_NEAR(shape->get_geometry().half_extents.x, r.half_x, 1e-5f);
            }
            if (!pass) builder.rebuild(*s);
        }
        // A released shell is kept until the drain. Draining here finishes with it before the next
        // row changes the owner's names.
        builder.release(s);
        builder.drain_deferred();
    }
    world->release_level(true, true);
    world->shutdown();
}

} // namespace

namespace {

// Outside a load the model is read on the I/O threads: the shell takes the visual's box meanwhile
// and is built again from the model once the world has prepared it; a shell released before then
// is not. A shell asked to sweep its moves (a thrown weapon's) still does once built again.
TEST(shell_builder_models, a_shell_waits_for_a_model_being_read_and_is_rebuilt_from_it) {
    loading_services services;
    // Any state but a map load would serve here: this one makes the builder leave the reading to
    // the I/O threads.
    services.state = 8;
    model_files files;
    files.files["content\\meshes\\props\\boxy.pbi33x"] = boxy_model();
    // The map and the reader are in place before the threads start, so no read can find them
    // unset.
    io_files = &files.files;
    test_support::set_io_file_reader(&read_for_io);
    services.queue = async_queue::create();
    services.queue->start_threads();
    auto world = std::make_unique<cnx_world>(services);
    ASSERT_TRUE(world->init());
    ASSERT_TRUE(world->create_scene(false));
    world->models()->set_files(files);
    ref_ptr<skeleton> sk(new skeleton);
    ASSERT_TRUE(sk->add_bone(str_shared("root"), bone_none, matrix::identity()));
    skeleton_instance inst(sk.get());
    named_owner owner;
    owner.inst = &inst;
    owner.visual = "props\\boxy";
    {
        // Lives in a block of its own so that it is gone before the world it points to is
        // released.
        shell_builder builder(world.get(), &services);
        physics_shell_request q;
        q.bound_owner = &owner;
        q.model_name = str_shared("props\\boxy");
        cphysics_shell* waiting = builder.create(q);
        cphysics_shell* released = builder.create(q);
        physics_shell_request swept_q = q;
        // The only difference from the other two requests, so whether a rebuilt body sweeps can be
        // traced to this flag.
        swept_q.build_flag = true;
        cphysics_shell* swept = builder.create(swept_q);
        ASSERT_TRUE(waiting && released && swept);
        EXPECT_NE(waiting->test_flags(shell_from_visual), 0u) << "the box while the file is read";
        EXPECT_NEAR(waiting->mass(), 375.0f, 0.01f);
        // Released and drained while the read is still pending, so the arriving model must not
        // reach for a shell that is gone.
        builder.release(released);
        builder.drain_deferred();
        // A read that gets lost ends the loop after twenty seconds and fails the check below,
        // instead of hanging the run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (world->models()->pending_count() && std::chrono::steady_clock::now() < until) {
            // Finished reads are taken over on this thread first, then the world prepares the
            // models and the waiting shells are built again. The reverse order would leave a
            // finished read for the next turn.
            services.queue->dispatch_completed(100);
            world->models()->process_ready();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(world->models()->pending_count(), 0u);
        EXPECT_EQ(waiting->test_flags(shell_from_visual), 0u) << "built again from the model";
        ASSERT_EQ(waiting->element_count(), 1u);
        EXPECT_NEAR(waiting->mass(), 200.0f, 0.01f);
        const auto sweeps = [](cphysics_shell* sh) {
            // Gives false for a shell without elements or with a static actor, so a failed rebuild
            // shows as a failed check and not as a crash.
            px::rigid_dynamic* d = sh->element_count() ? sh->element(0)->actor()->as_dynamic() : nullptr;
            return d && (d->body_flags() & px::body_enable_ccd) != 0;
        };
        EXPECT_EQ(swept->test_flags(shell_from_visual), 0u);
        EXPECT_TRUE(sweeps(swept)) << "a rebuilt thrown weapon's body sweeps its moves";
        EXPECT_FALSE(sweeps(waiting));
        builder.release(swept);
        // A later shell finds the model loaded.
        cphysics_shell* later = builder.create(q);
        // No queue is dispatched between creating this shell and the check, so the mass of 200 can
        // come only from the model already loaded.
        EXPECT_NEAR(later->mass(), 200.0f, 0.01f);
        builder.release(later);
        builder.release(waiting);
        builder.drain_deferred();
    }
    world->release_level(true, true);
    world->shutdown();
    // The world goes first, while the services and the queue it was given still exist. Then the
    // threads stop, the queue is deleted, and only after that are the reader and its map taken
    // away, since a running thread could still use them.
    world.reset();
    services.queue->stop_threads();
    delete services.queue;
    test_support::set_io_file_reader(nullptr);
    io_files = nullptr;
}

} // namespace

namespace {

// The level's physics can go while an entity still holds its shell (a caller that unloads the level
// before its entities): the shell's bodies go with their scene, and the shell released afterwards
// touches none of them.
TEST(shell_builder_models, a_shell_outliving_the_levels_physics_keeps_no_body_of_its_scene) {
    loading_services services;
    model_files files;
    auto world = std::make_unique<cnx_world>(services);
    ASSERT_TRUE(world->init());
    ref_ptr<skeleton> sk(new skeleton);
    ASSERT_TRUE(sk->add_bone(str_shared("root"), bone_none, matrix::identity()));
    skeleton_instance inst(sk.get());
    named_owner owner;
    owner.inst = &inst;
    // No file has this name, so the shells get the visual's box and the test needs no model.
    owner.visual = "props\\no_such_model";
    physics_shell_request q;
    q.bound_owner = &owner;
    q.model_name = str_shared("props\\no_such_model");
    // The second round shows that the same world can make a new scene and serve shells after one
    // was released with a shell still held.
    for (int level = 0; level < 2; ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(world->create_scene(false));
        world->models()->set_files(files);
        // The world's own builder this time, asked for again after each new scene.
        shell_builder* builder = world->shells();
        ASSERT_NE(builder, nullptr);
        cphysics_shell* kept = builder->create(q);
        cphysics_shell* released = builder->create(q);
        ASSERT_TRUE(kept && released);
        ASSERT_EQ(kept->element_count(), 1u);
        // Not drained, so this shell is still waiting to be deleted when the level goes, next to
        // one that its owner holds.
        builder->release(released);
        world->release_level(true, true);
        EXPECT_EQ(kept->element_count(), 0u) << "its body went with the scene";
        EXPECT_NE(kept->test_flags(shell_no_rebuild), 0u) << "and nothing builds it again";
        EXPECT_EQ(builder->live_count(), 1u) << "its owner still releases it";
        // The scene is gone by now, so the release and the drain must manage without any body. The
        // count then falls from 1 to 0.
        builder->release(kept);
        builder->drain_deferred();
        EXPECT_EQ(builder->live_count(), 0u);
    }
    world->shutdown();
}

} // namespace
