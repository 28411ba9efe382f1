/*
 * Builds skinned bodies with a box or mesh per bone and checks how a breakable shell splits them:
 * on direct request, through accumulated hits, from a saved state and under a force field. Shapes
 * are tagged with their bone in a record pool, and a split moves shapes to new bodies that join
 * the end of the shell's element list, so the tests read results by element index and by the bones
 * behind each body's shapes. The owner counts break notices and effects. The last test runs a
 * whole world to check which thread delivers a break.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/compression/half.h"
#include "core/memory/global_heap.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/world/queries/group_filter.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_breakable.h"
#include "physics/shells/shell_state.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "physics/tests/shells/shell_fixture.h"
#include "testing/debug_msg_hook.h"

namespace shell_test {
namespace {

// The message hook is a plain function pointer without a context argument, so the lines are
// gathered in a global. A test that reads them has to clear it first.
std::vector<std::string> g_said;
void keep(const char* text) {
    g_said.emplace_back(text);
}

struct breaking_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return inst != nullptr; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "vase"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    void on_shell_broken() override { ++broken; }
    // Null by default, so most tests run with bodies that have no physics owner. The force field
    // tests switch it on before they build a body.
    physics_owner* physics_self() override { return bodies_named ? &self : nullptr; }
    void spawn_particles(const char* effect, const matrix&) override {
        effects.push_back(effect);
        // Keeps the thread of the latest effect, which the threaded test compares with the thread
        // that runs the frames.
        spawned_on = std::this_thread::get_id();
    }
    struct named final : physics_owner {
        void on_trigger(physics_owner*, uint32_t) override {}
        bool is_player() const override { return false; }
        uint16_t physics_group() const override { return 0xFFFF; }
        const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    } self;
    // The shell's bodies are then published to the world through their shapes.
    bool bodies_named = false;
    matrix xform = matrix::identity();
    skeleton_instance* inst = nullptr;
    int broken = 0;
    std::thread::id spawned_on;
    std::vector<std::string> effects;
};

// The fixture's skeleton: root 0, pelvis 1, spine 2, head 3 and arm 4 (both on the spine), a
// metre apart upwards.
class shell_breakable : public shell_fixture {
  protected:
    void SetUp() override {
        shell_fixture::SetUp();
        owner_b.inst = inst;
        b = new cnxph_shell_breakable(&services, pool);
        b->bind_owner(&owner_b);
    }
    // The shell goes first, while the scene, the skeleton instance and the record pool it works
    // with still exist. The pool is a member of the fixture, so it is destroyed after this method
    // has returned.
    void TearDown() override {
        b->clear();
        delete b;
        shell_fixture::TearDown();
    }
    // One body carrying a box per bone, bound to the first bone.
    shell_element* piece(std::initializer_list<uint16_t> bones, float mass = 1.0f,
                         bool kinematic_request = false) {
        // The first bone in the list is the body's own: it sets the body's height and the bone the
        // element is bound to. The list must not be empty.
        const uint16_t own = *bones.begin();
        px::rigid_dynamic* a = sdk->create_rigid_dynamic({{}, {0, float(own), 0}});
        for (uint16_t bone : bones) {
            px::shape* s = sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3);
            // Offsets are relative to the own bone, so every box ends at its bone's height in the
            // world. For {4, 1, 2, 3} the body is at y = 4 and the box of bone 1 sits at local -3,
            // which is y = 1.
            s->set_local_pose({{}, {0, float(bone) - float(own), 0}});
            // The tag is what later leads from a shape back to its bone. It is set before the
            // shape joins the body, so the element never sees an untagged shape.
            EXPECT_TRUE(b->tag_shape(*s, bone));
            a->attach_shape(*s);
        }
        a->set_mass(mass);
        scene->add_actor(*a);
        auto* e = new shell_element;
        b->add_element(e);
        e->bind(a, own, inst->bone_matrix(own));
        if (kinematic_request) e->set_flags(element_kinematic_request);
        return e;
    }
    // Lists bones in the order of the actor's shapes, which lets the tests compare order as well
    // as content. It reads up to 16 shapes, and each of them must have a record in the shell.
    std::vector<uint16_t> bones_of(shell_element* e) {
        std::vector<uint16_t> out;
        px::shape* shapes[16];
        const uint32_t n = e->actor()->get_shapes(shapes, 16);
        for (uint32_t i = 0; i < n; ++i) {
            // The world reads a shape's user data as its own: a shell's records stay out of it.
            EXPECT_EQ(shapes[i]->user_data, nullptr);
            out.push_back(b->record_of(shapes[i])->bone());
        }
        return out;
    }
    // Fills in a hit at a single bone pushing along +x. The area tests set flags, radius and point
    // on the result themselves.
    hit_desc hit_on(uint16_t bone, uint8_t type, float power) {
        hit_desc h;
        h.bone = bone;
        h.type = type;
        h.power = power;
        h.direction = normal16_pack(1, 0, 0);
        return h;
    }
    float speed(shell_element* e) {
        const px::vec3 v = e->actor()->as_dynamic()->linear_velocity();
        return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }

    shape_user_data_pool pool;
    breaking_owner owner_b;
    cnxph_shell_breakable* b = nullptr;
};

TEST_F(shell_breakable, aSubtreeIsTheBoneFirstThenWhatHangsBelowIt) {
    // Bone 4 is put first on purpose, so the expected lists show that the rest of a subtree
    // follows the body's shape order and not the bone numbers: below bone 2 come 4 and then 3.
    // Bone 0 has no shape on this body, so it is left out of its own list and just the four bones
    // below it appear.
    shell_element* e = piece({4, 1, 2, 3});
    struct {
        uint16_t bone;
        std::vector<uint16_t> expected;
    } cases[] = {{2, {2, 4, 3}}, {3, {3}}, {0, {4, 1, 2, 3}}, {1, {1, 4, 2, 3}}};
    for (const auto& c : cases) {
        u_vector<uint16_t> out;
        b->collect_subtree_bones(*e, c.bone, out);
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end()), c.expected) << c.bone;
    }
}

TEST_F(shell_breakable, breakingABoneSplitsItAndEachChildSubtreeIntoNewBodies) {
    struct {
        std::initializer_list<uint16_t> bones;
        bool kinematic_request;
        uint16_t broken;
        bool fixed;
        bool split;
        std::vector<std::vector<uint16_t>> pieces;
    } cases[] = {
        {{1, 2, 3}, false, 2, false, true, {{1}, {2}, {3}}},         // the middle of a chain
        {{1, 2, 3, 4}, false, 2, false, true, {{1}, {2}, {3}, {4}}}, // two children
        {{2, 3, 4}, false, 2, false, true, {{2}, {3}, {4}}},         // a free body's own bone stays
        {{1, 2, 3}, false, 2, true, false, {{1, 2, 3}}},             // a fixed bone never breaks
    };
    // Each row names its bodies in element order. Breaking 2 in {1, 2, 3} leaves {1} in the old
    // body, then adds {2} for the broken bone and {3} for the subtree below it.
    for (const auto& c : cases) {
        b->clear();
        // The fixed bone is registered before the body is built. The last row is the one that
        // fixes a bone, so no other row runs after it.
        if (c.fixed) b->add_fixed_bone(c.broken);
        shell_element* e = piece(c.bones, 1.0f, c.kinematic_request);
        EXPECT_EQ(b->break_bone(c.broken), c.split);
        ASSERT_EQ(b->element_count(), c.pieces.size());
        EXPECT_EQ(b->element(0), e) << "the first body stays";
        for (uint32_t i = 0; i < b->element_count(); ++i) {
            EXPECT_EQ(bones_of(b->element(i)), c.pieces[i]) << i;
            // A new body takes the first bone of its piece as its own, the same rule piece()
            // follows.
            EXPECT_EQ(b->element(i)->bone_id(), c.pieces[i][0]);
        }
    }
}

// A bone whose shape is a triangle mesh never breaks off, past the threshold or asked directly.
TEST_F(shell_breakable, aTriangleMeshBoneNeverBreaksOff) {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 1, 2};
    // The mesh is cooked in two calls: the first gets no buffer and returns the size that the
    // vector is made with, the second writes the data.
    std::vector<uint8_t> cooked(px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, idx, 1, cooked.data(), cooked.size());
    px::triangle_mesh* mesh = sdk->create_triangle_mesh(cooked.data(), cooked.size());
    ASSERT_NE(mesh, nullptr);
    px::rigid_dynamic* a = sdk->create_rigid_dynamic({{}, {0, 1, 0}});
    a->set_body_flag(px::body_kinematic, true);
    const px::geometry shapes[2] = {px::geometry::make_box({0.2f, 0.2f, 0.2f}),
                                    px::geometry::make_triangle_mesh(mesh)};
    // Bone 1 gets the box and bone 2 the mesh, hence the index bone - 1.
    for (uint16_t bone = 1; bone <= 2; ++bone) {
        px::shape* sh = sdk->create_shape(shapes[bone - 1], &mat, 1, true, 3);
        ASSERT_TRUE(b->tag_shape(*sh, bone));
        a->attach_shape(*sh);
    }
    scene->add_actor(*a);
    auto* e = new shell_element;
    b->add_element(e);
    e->bind(a, 1, inst->bone_matrix(1));
    // With a threshold of 1 the hit of 50 below is far past it, so a refusal comes from the mesh
    // shape and not from a lack of impulse. The same bone is tried through all three entrances:
    // break_bone(), break_off() and hit().
    b->set_break_threshold(1.0f);
    EXPECT_FALSE(b->break_bone(2));
    EXPECT_FALSE(b->break_off(*e, 2, {1, 0, 0}, 10.0f));
    EXPECT_FALSE(b->hit(hit_on(2, 5, 50.0f)));
    EXPECT_EQ(b->element_count(), 1u);
    EXPECT_EQ(bones_of(e), (std::vector<uint16_t>{1, 2}));
    // The body that uses the mesh is dropped before the test gives up its own hold on the mesh.
    b->clear();
    mesh->release();
}

TEST_F(shell_breakable, aSplitKeepsTheShapesInTheWorldAndSharesTheMassByShapes) {
    // Mass is divided by shape count: 8 over four shapes is 2 each, so the arm leaves with 2 and
    // the old body keeps 6.
    shell_element* e = piece({1, 2, 3, 4}, 8.0f);
    ASSERT_TRUE(b->break_bone(4));
    ASSERT_EQ(b->element_count(), 2u);
    shell_element* arm = b->element(1);
    EXPECT_FLOAT_EQ(e->actor()->as_dynamic()->mass(), 6.0f);
    EXPECT_FLOAT_EQ(arm->actor()->as_dynamic()->mass(), 2.0f);
    // The arm's box was at local 3 on a body at y = 1. The new body is placed at y = 4 and the
    // shape's local offset becomes 0, so nothing moves in the world.
    EXPECT_NEAR(arm->actor()->global_pose().p.y, 4.0f, 1e-5f) << "where the arm's box was";
    px::shape* s = nullptr;
    arm->actor()->get_shapes(&s, 1);
    EXPECT_NEAR(s->local_pose().p.y, 0.0f, 1e-6f);
    EXPECT_EQ(arm->actor()->shape_count(), 1u);
    EXPECT_EQ(e->actor()->shape_count(), 3u);
    // The new body is reported awake at once and will report its sleep.
    EXPECT_EQ(std::count(wakes.woken.begin(), wakes.woken.end(), arm->actor()), 1);
    EXPECT_TRUE(arm->actor()->actor_flags() & px::actor_send_sleep_notifies);
}

// The body weighs 2 and has two shapes, so the piece weighs 1 and its speed equals the impulse it
// got. Both rows fit an impulse of twice the power: 0.05 gives 0.1 and just reaches the limit,
// 0.04 gives 0.08 and leaves the piece at rest.
TEST_F(shell_breakable, piecesArePushedOnlyFromATenthOfAnImpulse) {
    struct {
        float power;
        float speed;
    } cases[] = {{0.04f, 0.0f}, {0.05f, 0.1f}};
    for (const auto& c : cases) {
        b->clear();
        shell_element* e = piece({1, 2}, 2.0f);
        ASSERT_TRUE(b->break_off(*e, 2, {1, 0, 0}, c.power));
        ASSERT_EQ(b->element_count(), 2u);
        b->set_break_particles("glass_break"); // a break effect keeps the piece in the shell
        EXPECT_NEAR(speed(b->element(1)), c.speed, 1e-4f) << c.power; // mass 1
    }
}

TEST_F(shell_breakable, hitsAddOnlyTheirBreakingKindsAndBreakPastTheThreshold) {
    b->set_break_threshold(10.0f);
    b->set_break_particles("glass_break");
    shell_element* e = piece({1, 2, 3});
    EXPECT_FALSE(b->hit(hit_on(2, 1, 50.0f)));
    EXPECT_EQ(e->accumulated_impulse(), 0.0f) << "a type-1 hit adds nothing";
    // A type-3 hit does count, but 8 is still under the threshold of 10, so the impulse is stored
    // and the body stays whole.
    EXPECT_FALSE(b->hit(hit_on(2, 3, 8.0f)));
    EXPECT_EQ(e->accumulated_impulse(), 8.0f);
    EXPECT_EQ(b->element_count(), 1u);
    // Brings the sum to 12 without a hit. The next hit has no power and is of a kind that adds
    // nothing, so it breaks the bone on the stored impulse alone.
    e->add_accumulated_impulse(4.0f);
    EXPECT_TRUE(b->hit(hit_on(2, 1, 0.0f))) << "past the threshold any hit breaks";
    EXPECT_EQ(b->element_count(), 3u);
    // The body that stays starts again from zero; otherwise the next hit, however weak, would find
    // it past the threshold.
    EXPECT_EQ(e->accumulated_impulse(), 0.0f);
    EXPECT_EQ(owner_b.broken, 1);
    EXPECT_EQ(owner_b.effects.size(), 1u) << "one child subtree broke off with the effect";
}

TEST_F(shell_breakable, withBreakingBlockedAHitIsAPlainShellsHit) {
    b->set_break_threshold(1.0f);
    shell_element* e = piece({1, 2, 3});
    // The body is already built when breaking is blocked, so the flag works on existing elements.
    // Power 100 against a threshold of 1 then neither splits the body nor leaves any impulse
    // behind.
    b->set_breaking_blocked(true);
    EXPECT_TRUE(b->breaking_blocked());
    EXPECT_FALSE(b->hit(hit_on(2, 5, 100.0f)));
    EXPECT_EQ(b->element_count(), 1u);
    EXPECT_EQ(e->accumulated_impulse(), 0.0f);
}

TEST_F(shell_breakable, aLeafHitAgainGoesWithTheDeathEffectOrIsPushed) {
    struct {
        const char* death;
        uint32_t left;
        bool moving;
    } cases[] = {{"glass_dust", 1, false}, {"", 2, true}};
    for (const auto& c : cases) {
        b->clear();
        b->set_break_threshold(1.0f);
        b->set_death_particles(c.death);
        // A second body that is not hit, so the shell still has an element after the leaf has
        // gone.
        piece({1});
        shell_element* leaf = piece({3});
        // False in both rows: neither removing a single-bone body nor pushing it is reported as a
        // break.
        EXPECT_FALSE(b->hit(hit_on(3, 5, 5.0f)));
        EXPECT_EQ(b->element_count(), c.left) << c.death;
        EXPECT_EQ(b->record_count(), c.left) << "one shape each";
        // The leaf may be looked at just in the row where it stays; in the other row the hit has
        // removed it from the shell.
        if (c.moving) {
            EXPECT_GT(speed(leaf), 0.0f);
        }
    }
    // The owner is not reset between rows, so the count covers both: the row without a death
    // effect must not add one.
    EXPECT_EQ(owner_b.effects.size(), 1u);
    EXPECT_EQ(owner_b.effects[0], "glass_dust");
}

TEST_F(shell_breakable, anAreaHitFallsOffWithDistanceWithinItsRadius) {
    // Set far above the power of the hit, so nothing breaks and the impulse that arrived can be
    // read from the elements.
    b->set_break_threshold(1000.0f);
    shell_element* near = piece({1}); // 1.5 m from the hit
    shell_element* far = piece({4});  // 4.5 m: outside
    hit_desc h = hit_on(1, 5, 90.0f);
    h.flags = 0x40;
    h.radius = 300;
    h.point[0] = 0;
    h.point[1] = -0.5f;
    h.point[2] = 0;
    EXPECT_FALSE(b->hit(h));
    // Half of 90 arrives at half the reach, which fits a linear falloff over three metres: 1 - 1.5
    // / 3 = 0.5. The other body is 4.5 m away and gets nothing.
    EXPECT_NEAR(near->accumulated_impulse(), 45.0f, 1.0f);
    EXPECT_EQ(far->accumulated_impulse(), 0.0f);
}

// Forty bodies could give eighty new pieces, well over the limit, so the hit has to stop partway.
TEST_F(shell_breakable, anAreaHitStopsAfterFiftyNewPieces) {
    b->set_break_threshold(1.0f);
    b->set_break_particles("glass_break");
    // Forty bodies at one spot, each able to lose two pieces: spine with head and arm.
    for (int i = 0; i < 40; ++i)
        piece({2, 3, 4});
    hit_desc h = hit_on(2, 5, 500.0f);
    h.flags = 0x40;
    h.radius = 1000;
    h.point[0] = h.point[2] = 0.0f;
    h.point[1] = 2.0f;
    EXPECT_TRUE(b->hit(h));
    EXPECT_GE(b->element_count(), 40u + cnxph_shell_breakable::fracture_limit);
    // A body whose break has begun may still be finished when the limit is reached, and one body
    // yields two pieces, hence the slack of 2.
    EXPECT_LE(b->element_count(), 40u + cnxph_shell_breakable::fracture_limit + 2);
}

element_active_state saved_piece(std::initializer_list<uint16_t> bones, float impulse, vec3f velocity,
                                 bool awake) {
    element_active_state es;
    // As with piece(), the first bone is the root of the saved body, so a list here can be matched
    // with the one a body was built from.
    es.root_bone = *bones.begin();
    for (uint16_t b : bones)
        es.shape_bones.push_back(b);
    es.accumulated_impulse = impulse;
    es.velocity = velocity;
    es.awake = awake;
    matrix m = matrix::identity();
    m.m[3][0] = 5.0f; // every saved piece lay five metres aside
    m.m[3][1] = float(es.root_bone);
    // The full matrix has its translation in the last row, the packed form has it in the last
    // column. That is why a test that spoils the x position afterwards writes m[0][3].
    es.xform = matrix_to_43T(m);
    return es;
}

TEST_F(shell_breakable, aSavedStateSplitsItsPiecesOffAgainWithPoseImpulseAndVelocity) {
    // The shell is built as one body, while the state describes three, so applying it has to split
    // the body before it can restore anything.
    piece({1, 2, 3});
    auto* state = new shell_active_state;
    // Blocking belongs to the saved state and does not stop the state's own splits: three bodies
    // are expected together with the flag.
    state->breaking_blocked = true;
    state->elements.push_back(saved_piece({1}, 0.0f, {0, 0, 0}, false));
    state->elements.push_back(saved_piece({2}, 7.0f, {1, 0, 0}, true));
    state->elements.push_back(saved_piece({3}, 0.0f, {0, 0, 2}, false)); // asleep: no velocity
    b->apply_active_state(state);
    // The call takes the state over and clears the caller's pointer, so the test must not delete
    // it.
    EXPECT_EQ(state, nullptr);
    ASSERT_EQ(b->element_count(), 3u);
    EXPECT_TRUE(b->breaking_blocked());
    shell_element* two = b->element_with_bone_id(2);
    shell_element* three = b->element_with_bone_id(3);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(two->accumulated_impulse(), 7.0f);
    EXPECT_NEAR(two->actor()->as_dynamic()->linear_velocity().x, 1.0f, 1e-5f);
    EXPECT_TRUE(two->test_flags(element_fix_blocked | element_wake_on_live));
    // This piece was saved with a velocity of 2 but asleep, so the velocity is not given back; the
    // awake piece above gets its 1.
    EXPECT_NEAR(three->actor()->as_dynamic()->linear_velocity().z, 0.0f, 1e-5f);
    EXPECT_TRUE(three->test_flags(element_fix_blocked));
    EXPECT_NEAR(two->actor()->global_pose().p.x, 5.0f, 1e-4f) << "on its saved pose";
    EXPECT_NEAR(two->actor()->global_pose().p.y, 2.0f, 1e-4f);
}

TEST_F(shell_breakable, aStateOfBonesTheShellLacksIsReportedAndTheBodiesStayAsBuilt) {
    g_said.clear();
    // Installed before the bodies are built, so any line from building them would be recorded too
    // and upset the exact comparison below.
    debug_msg_set_hook(&keep);
    piece({1, 2});
    piece({3});
    auto* state = new shell_active_state;
    state->elements.push_back(saved_piece({1, 2}, 0.0f, {0, 0, 0}, false));
    state->elements.push_back(saved_piece({4}, 0.0f, {0, 0, 0}, false)); // no body carries it
    element_active_state damaged = saved_piece({3}, NAN, {0, 0, 0}, true);
    damaged.xform.m[0][3] = NAN; // a pose that is not a number is no pose
    // The cast does what std::move would: the element's bone list is moved into the state, and the
    // local is not used again.
    state->elements.push_back(static_cast<element_active_state&&>(damaged));
    b->apply_active_state(state);
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(b->element_count(), 2u);
    const std::vector<std::string> expected = {
        "!G active state data for model [] is deprecated! Resave level!",
        "!G cannot find proper data for saved physics pose, object: [vase], model: [], bone: []",
    };
    // The whole list is compared, so both the order and the absence of further lines count.
    EXPECT_EQ(g_said, expected);
    // The second body has a saved pose five metres aside, but it contains NaN. The pose is ignored
    // and the body stays at x = 0.
    EXPECT_NEAR(b->element(1)->actor()->global_pose().p.x, 0.0f, 1e-5f) << "left as built";
}

// A force field whose description asks shells to react breaks the bone it touched off a merged
// body, once a step; a shell blocked from breaking, or a field that does not ask, keeps it.
TEST_F(shell_breakable, aReactingFieldBreaksTheTouchedBoneOffAMergedBody) {
    // Has to be on before piece() runs, so that the bodies are built with an owner to name.
    owner_b.bodies_named = true;
    const struct {
        uint32_t flags;
        bool blocked;
        uint32_t elements;
    } cases[] = {{1 | ff_active | ff_rigid | ff_shell_reactions, false, 2},
                 {1 | ff_active | ff_rigid | ff_shell_reactions, true, 1},
                 {1 | ff_active | ff_rigid, false, 1}};
    for (const auto& c : cases) {
        b->clear();
        b->set_breaking_blocked(c.blocked);
        shell_element* e = piece({1, 2});
        px::shape* shapes[2];
        ASSERT_EQ(e->actor()->get_shapes(shapes, 2), 2u);
        for (px::shape* sh : shapes)
            sh->set_query_filter({entity_default_group, 0, 0, 0}); // a group fields act on
        force_field_description d;
        d.params.flags = c.flags;
        force_field_volume v;
        v.type = volume_sphere, v.radius = 0.5f;
        // The sphere reaches down to y = 1.5. The box of bone 1 ends at 1.2 and stays outside, the
        // box of bone 2 spans 1.8 to 2.2 and is touched.
        v.v = {0, 2, 0}; // around the spine's box only
        d.volumes.push_back(v);
        cnx_force_field field(scene, d);
        // As in the world, the field acts between steps of the scene.
        scene->simulate(1.0f / 60.0f);
        scene->fetch_results(true);
        field.update(1.0f);
        // The field is updated first and the shells react in a call of their own, so the split is
        // checked after both.
        field.react_shells();
        EXPECT_EQ(b->element_count(), c.elements) << std::hex << c.flags << " blocked " << c.blocked;
        // The rows that expect one body have no second element to look at.
        if (c.elements != 2) continue;
        px::shape* broken = nullptr;
        ASSERT_EQ(b->element(1)->actor()->get_shapes(&broken, 1), 1u);
        EXPECT_EQ(b->record_of(broken)->bone(), 2) << "the spine, which the field touched, went";
    }
    b->set_breaking_blocked(false);
}

// In the world a field steps on the simulator thread, while the game frame runs: the break it
// finds (effects, the entity's notice) waits for the game thread's next frame step.
TEST(shell_breakable_mt, aFieldsBreakHappensOnTheGameThread) {
    clock_services services;
    cnx_world w(services);
    ASSERT_TRUE(w.init());
    ASSERT_TRUE(w.create_scene(false));
    ref_ptr<skeleton> skel(new skeleton);
    const char* names[4] = {"root", "pelvis", "spine", "head"};
    const uint16_t parents[4] = {bone_none, 0, 1, 2};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(skel->add_bone(names[i], parents[i], translation(0, float(i), 0)));
    auto* inst = new skeleton_instance(skel.get());
    shape_user_data_pool pool;
    breaking_owner owner;
    owner.inst = inst;
    owner.bodies_named = true;
    auto* b = new cnxph_shell_breakable(&services, pool);
    b->bind_owner(&owner);
    // Without a break effect there would be no spawn_particles() call whose thread could be
    // checked.
    b->set_break_particles("glass_dust");
    {
        px::physics& sdk = *w.sdk();
        px::material* m = w.default_material(0);
        // The lock covers building the body and ends with these braces, before any frame is run
        // and the simulation needs the scene.
        px::scene_write_lock g(w.main_scene());
        px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {0, 1, 0}});
        for (uint16_t bone : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
            px::shape* sh = sdk.create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &m, 1, true, 3);
            sh->set_local_pose({{}, {0, float(bone) - 1.0f, 0}});
            ASSERT_TRUE(b->tag_shape(*sh, bone));
            a->attach_shape(*sh);
        }
        a->set_mass(1.0f);
        // The body must not fall: the sphere is half a metre in radius, and over several frames
        // the spine's box could drop out of it.
        a->set_actor_flag(px::actor_disable_gravity, true);
        w.main_scene()->add_actor(*a);
        auto* e = new shell_element;
        b->add_element(e);
        e->bind(a, 1, inst->bone_matrix(1));
        px::shape* shapes[3];
        ASSERT_EQ(a->get_shapes(shapes, 3), 3u);
        for (px::shape* sh : shapes)
            sh->set_query_filter({entity_default_group, 0, 0, 0}); // a group fields act on
    }
    force_field_description d;
    d.params.flags = 1 | ff_active | ff_rigid | ff_shell_reactions;
    force_field_volume v;
    v.type = volume_sphere, v.radius = 0.5f;
    v.v = {0, 2, 0};
    d.volumes.push_back(v);
    cnx_force_field field(w.main_scene(), d);
    ASSERT_TRUE(w.add_force_field(&field));
    // Taken on the thread that calls frame_update(), since that is the one a break must be
    // delivered on.
    const std::thread::id game = std::this_thread::get_id();
    // A break found during one step is carried out in a later frame, so a single frame would not
    // be enough. Eight leave room for finding and delivering it.
    for (int f = 0; f < 8; ++f) {
        w.frame_update();
        // The game frame reads the shell and its effects while the step runs.
        EXPECT_GE(b->element_count(), 1u);
        EXPECT_LE(owner.effects.size(), 2u);
    }
    // The field is a local that the world has been stepping, so it is taken out before it is
    // destroyed and before the final state is read.
    w.remove_force_field(&field);
    EXPECT_GT(b->element_count(), 1u) << "the spine, which the field touched, went";
    ASSERT_GE(owner.effects.size(), 1u);
    EXPECT_EQ(owner.spawned_on, game) << "broken by the thread that runs the game frame";
    // The order matters: the shell is cleared while the world that holds its actors is still up,
    // and the skeleton instance is deleted after the shell whose owner points at it.
    b->clear();
    delete b;
    delete inst;
    w.release_level(true, true);
    w.shutdown();
}

} // namespace
} // namespace shell_test
