/*
 * Tests what ties bodies together, from bare joints through links between shells or to a
 * controller to the movers that drag one element, and then the calls the world makes on a shell. A
 * joint is made directly or through a shell, read back through the SDK joint and the shells' link
 * records, and then released. Releasing only queues it: the entry goes to the list hung on the
 * scene's user_data and stays there until a purge with a late enough timestamp. Debug messages are
 * gathered in a global list that SetUp empties for each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory/global_heap.h"
#include "physics/shells/fixed_joint.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_breakable.h"
#include "physics/world/physics_world.h"
#include "physics/world/scene_releases.h"
#include "physics/tests/shells/shell_fixture.h"
#include "testing/debug_msg_hook.h"

namespace shell_test {
namespace {

// The message hook is a plain function pointer with no context argument, so the text has to go to
// a global.
std::vector<std::string> g_messages;
void keep_message(const char* text) {
    g_messages.emplace_back(text);
}

// A world that only answers whether a frame covers a step.
struct step_world final : cnx_world_base {
    bool frame_covers_step() const override { return covers; }
    bool covers = true;
};

struct controller_body final : movement_controller {
    px::rigid_actor* controller_actor() const override { return actor; }
    px::rigid_actor* actor = nullptr;
};

// A link can end at a shell or at a controller. A test sets one of the two; with both left null
// there is nothing to link to.
struct target final : shell_link_target {
    cphysics_shell* target_shell() const override { return shell; }
    movement_controller* target_controller() const override { return controller; }
    cphysics_shell* shell = nullptr;
    movement_controller* controller = nullptr;
};

class shell_links : public shell_fixture {
  protected:
    void SetUp() override {
        shell_fixture::SetUp();
        // Released joints and anchors reach the list through this pointer, so it has to be set
        // before a test releases one.
        scene->user_data = &releases;
        shell->set_world(&world);
        g_messages.clear();
        debug_msg_set_hook(&keep_message);
        // A second instance of the same skeleton, so bone ids and rest poses match in both shells.
        // Both owners also answer to the name "crate", which is why messages about a pair read
        // [crate]-[crate].
        other_inst = new skeleton_instance(skel.get());
        other_owner.inst = other_inst;
        other = new cphysics_shell(&services);
        other->bind_owner(&other_owner);
        other->set_world(&world);
    }
    void TearDown() override {
        // The hook comes off first so that teardown messages are not gathered. Both shells are
        // then cleared before release_all, because clearing may queue more joints, and the queue
        // has to be emptied while the scene still exists. The base class clears the first shell
        // once more.
        debug_msg_set_hook(nullptr);
        other->clear();
        delete other;
        delete other_inst;
        shell->clear();
        releases.release_all();
        shell_fixture::TearDown();
    }
    // A body of the other shell at a height.
    shell_element* other_box(uint16_t bone, float y) {
        // The height is given apart from the bone, so a test can hang the body anywhere, even
        // below the origin, without regard to the bone's rest pose.
        px::rigid_dynamic* a = sdk->create_rigid_dynamic({{}, {0, y, 0}});
        a->attach_shape(*sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3));
        scene->add_actor(*a);
        auto* e = new shell_element;
        other->add_element(e);
        e->bind(a, bone, translation(0, y, 0));
        return e;
    }
    // A body in the scene that no element holds, for joints built without a shell.
    px::rigid_dynamic* free_box(float y, bool kinematic = false) {
        px::rigid_dynamic* a = sdk->create_rigid_dynamic({{}, {0, y, 0}});
        a->attach_shape(*sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3));
        if (kinematic) a->set_body_flag(px::body_kinematic, true);
        scene->add_actor(*a);
        return a;
    }
    bool said(const char* text) const {
        // The whole text has to match, not just a part of it.
        for (const std::string& m : g_messages)
            if (m == text) return true;
        return false;
    }
    uint32_t queued(deferred_release::kind_t kind) const {
        uint32_t n = 0;
        for (const deferred_release& e : releases.entries)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    scene_release_list releases;
    step_world world;
    skeleton_instance* other_inst = nullptr;
    test_owner other_owner;
    cphysics_shell* other = nullptr;
};

// ---- the joints -----------------------------------------------------------------------------

struct range_case {
    float apart;
    float asked;
    float min, max;
};

TEST_F(shell_links, aDistanceJointKeepsItsRangeAroundTheAskedOrPresentDistance) {
    // The range is the asked distance plus and minus 0.025, and a negative request stands for the
    // present distance. Asking for 0.01 gives -0.015 to 0.035, and the lower end is raised to 0.
    // In the last case the bodies are 3 apart but 0.5 is asked, which shows that the request wins
    // over the present distance.
    const range_case cases[] = {
        {1.0f, -1.0f, 0.975f, 1.025f}, // the distance of the moment
        {1.0f, 0.0f, 0.0f, 0.025f},
        {1.0f, 0.01f, 0.0f, 0.035f}, // the lower end stays at 0
        {3.0f, 0.5f, 0.475f, 0.525f},
    };
    for (const range_case& c : cases) {
        px::rigid_dynamic* a = free_box(0.0f);
        px::rigid_dynamic* b = free_box(c.apart);
        cnxph_fixed_joint j(cnxph_fixed_joint::variant::distance, &world);
        ASSERT_TRUE(j.construct(a, b, &c.asked));
        px::distance_joint* d = j.sdk_joint()->as_distance();
        ASSERT_NE(d, nullptr);
        EXPECT_NEAR(d->min_distance(), c.min, 1e-5f) << c.apart << " " << c.asked;
        EXPECT_NEAR(d->max_distance(), c.max, 1e-5f) << c.apart << " " << c.asked;
        EXPECT_EQ(d->constraint_flags() & px::constraint_collision_enabled, 0) << "the pair never collides";
        EXPECT_EQ(j.actor(0), a);
        EXPECT_EQ(j.actor(1), b);
        EXPECT_FALSE(j.owns_anchor());
        EXPECT_EQ(j.as_distance(), &j);
        EXPECT_EQ(j.as_spherical(), nullptr);
    }
}

TEST_F(shell_links, aSphericalJointWithoutActorZeroMakesAKinematicAnchorAtTheBody) {
    px::rigid_dynamic* b = free_box(2.0f);
    // Each axis gets a different value, so an anchor left at the origin or with its axes swapped
    // would fail.
    b->set_global_pose({{}, {1.0f, 2.0f, 3.0f}});
    cnxph_fixed_joint j(cnxph_fixed_joint::variant::spherical, &world);
    // Actor zero is null, so construct makes the anchor itself and owns it. A spherical joint has
    // no use for a distance, hence the last null.
    ASSERT_TRUE(j.construct(nullptr, b, nullptr));
    EXPECT_TRUE(j.owns_anchor());
    px::rigid_actor* anchor = j.actor(0);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(j.actor(1), b);
    ASSERT_NE(anchor->as_dynamic(), nullptr);
    EXPECT_TRUE(anchor->as_dynamic()->body_flags() & px::body_kinematic);
    EXPECT_FLOAT_EQ(anchor->as_dynamic()->mass(), 1.0f);
    const px::vec3 p = anchor->global_pose().p;
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    ASSERT_EQ(anchor->shape_count(), 1u);
    px::shape* s = nullptr;
    anchor->get_shapes(&s, 1);
    EXPECT_FLOAT_EQ(s->get_geometry().half_extents.x, 0.1f);
    // The mask looks at the low five bits of word0 only; the other bits are not checked here.
    EXPECT_EQ(s->simulation_filter().word0 & 0x1F, 4u);
    EXPECT_EQ(s->simulation_filter().word2, 0xFFFFFFFFu);
    EXPECT_EQ(j.sdk_joint()->type(), px::joint_type::spherical);
    EXPECT_EQ(j.as_spherical(), &j);
}

TEST_F(shell_links, movingTheAnchorWaitsForAFrameThatCoversAStep) {
    for (bool covers : {false, true}) {
        world.covers = covers;
        px::rigid_dynamic* b = free_box(0.0f);
        cnxph_fixed_joint j(cnxph_fixed_joint::variant::spherical, &world);
        ASSERT_TRUE(j.construct(nullptr, b, nullptr));
        j.move_actor(0, translation(0, 5, 0));
        px::transform t;
        // With covers false the move sets no target at all, so the return value has to equal
        // covers in both passes.
        EXPECT_EQ(j.actor(0)->as_dynamic()->kinematic_target(&t), covers);
        if (covers) {
            EXPECT_FLOAT_EQ(t.p.y, 5.0f);
        }
    }
}

TEST_F(shell_links, aReleasedJointStaysFourMoreStepsAndItsAnchorGoesWithIt) {
    px::rigid_dynamic* b = free_box(0.0f);
    cnxph_fixed_joint j(cnxph_fixed_joint::variant::spherical, &world);
    ASSERT_TRUE(j.construct(nullptr, b, nullptr));
    // Two steps move the scene's timestamp on, so that the purge times below are counted from a
    // scene that has already run.
    step(2);
    const uint32_t now = scene->timestamp();
    j.release();
    EXPECT_FALSE(j.constructed());
    EXPECT_EQ(j.actor(0), nullptr);
    EXPECT_EQ(queued(deferred_release::joint), 1u);
    EXPECT_EQ(queued(deferred_release::actor), 1u) << "the anchor";
    // The joint outlives purges at now + 1 to now + 4 and goes at now + 5. If now were 2, it would
    // stay through 6 and be freed at 7.
    for (uint32_t t = now + 1; t <= now + 4; ++t) {
        releases.purge(t);
        EXPECT_EQ(queued(deferred_release::joint), 1u) << t;
    }
    releases.purge(now + 5);
    EXPECT_EQ(queued(deferred_release::joint), 0u);
    j.release(); // twice: nothing left to give
    // An empty list also shows that the anchor's entry is gone and that the second release queued
    // nothing.
    EXPECT_EQ(releases.entries.size(), 0u);
}

TEST_F(shell_links, aJointThatCannotBeMadeStaysEmptyAndLaterCallsDoNothing) {
    cnxph_fixed_joint j(cnxph_fixed_joint::variant::distance, &world);
    const float d = 1.0f;
    // The second actor is missing, so construct fails. The joint must then accept a move and a
    // release as calls without effect and queue nothing.
    EXPECT_FALSE(j.construct(free_box(0.0f), nullptr, &d));
    EXPECT_FALSE(j.constructed());
    j.move_actor(0, translation(0, 1, 0));
    EXPECT_EQ(j.actor(0), nullptr);
    j.release();
    EXPECT_EQ(releases.entries.size(), 0u);
}

// ---- links ----------------------------------------------------------------------------------

TEST_F(shell_links, twoShellsLinkOnceAndBothListTheLink) {
    add_box(0); // y 0
    other_box(2, 2.0f);
    // -1 asks for the present distance: the bodies are at y 0 and 2, which gives a range of 1.975
    // to 2.025.
    cnxph_fixed_joint* j = shell->link_shells(0, other, 2, -1.0f);
    ASSERT_NE(j, nullptr);
    px::distance_joint* d = j->sdk_joint()->as_distance();
    EXPECT_NEAR(d->min_distance(), 1.975f, 1e-5f);
    EXPECT_NEAR(d->max_distance(), 2.025f, 1e-5f);
    ASSERT_EQ(shell->link_count(), 1u);
    ASSERT_EQ(other->link_count(), 1u);
    for (cphysics_shell* s : {shell, other}) {
        // Each shell has its own copy of the record, but the fields are not turned round for the
        // second shell. Code that looks for the partner has to check which of the two fields is
        // its own shell.
        const shell_link& l = s->link(0);
        EXPECT_EQ(l.shell, shell) << "both copies name the shell that linked";
        EXPECT_EQ(l.other, other);
        EXPECT_EQ(l.kind, 1u);
        EXPECT_EQ(l.bone, 0);
        EXPECT_EQ(l.second_bone, 2);
        EXPECT_EQ(l.joint, j);
    }
    EXPECT_EQ(shell->link_shells(0, other, 2, -1.0f), nullptr) << "the pair is linked already";
    EXPECT_EQ(shell->link_count(), 1u);
}

TEST_F(shell_links, aLinkedShellThatGoesTakesItsLinkOutOfTheOthersList) {
    other_box(2, 2.0f);
    // The link is made once from each side, because the shell that goes may be either field of the
    // record.
    for (bool made_here : {true, false}) {
        auto* third = new cphysics_shell(&services);
        third->bind_owner(&owner);
        third->set_world(&world);
        px::rigid_dynamic* a = free_box(5.0f);
        auto* e = new shell_element;
        third->add_element(e);
        e->bind(a, 1, translation(0, 5, 0));
        ASSERT_NE(made_here ? third->link_shells(1, other, 2, -1.0f) : other->link_shells(2, third, 1, -1.0f),
                  nullptr);
        ASSERT_EQ(other->link_count(), 1u);
        // clear is skipped on purpose here, so the body is released by hand before the shell is
        // deleted.
        e->release_actor();
        // The destructor alone has to take the record out of the other shell. If it stayed, that
        // list would keep a pointer to a deleted shell.
        delete third; // without clear
        EXPECT_EQ(other->link_count(), 0u) << made_here;
    }
}

TEST_F(shell_links, linksThatCannotBeMadeLeaveNoRecord) {
    add_box(0);
    add_box(1);
    other_box(2, 2.0f);
    // Bones 0 and 1 both have bodies, so only the fact that both ends are the same shell can cause
    // the refusal.
    EXPECT_EQ(shell->link_shells(0, shell, 1, -1.0f), nullptr);
    EXPECT_TRUE(said("G! try link shell with self: [crate]"));
    EXPECT_EQ(shell->link_shells(3, other, 2, -1.0f), nullptr) << "no body for our bone";
    EXPECT_EQ(shell->link_shells(0, other, 4, -1.0f), nullptr) << "no body for theirs";
    EXPECT_EQ(shell->link_shells(0, nullptr, 4, -1.0f), nullptr);
    // A link is written into two lists, so a refusal has to leave both of them empty.
    EXPECT_EQ(shell->link_count(), 0u);
    EXPECT_EQ(other->link_count(), 0u);
}

TEST_F(shell_links, unlinkingClearsBothListsAndReleasesTheJointAndAStrangerChangesNothing) {
    add_box(0);
    other_box(2, 2.0f);
    target them;
    them.shell = other;
    ASSERT_NE(shell->link_to_object(0, them, 2, 0.01f), nullptr);
    // The record stores the joint by its base type, hence the cast. A null joint yields 0 and
    // fails the comparison with 0.035 instead of crashing.
    EXPECT_NEAR(shell->link(0).joint ? static_cast<cnxph_fixed_joint*>(shell->link(0).joint)
                                           ->sdk_joint()
                                           ->as_distance()
                                           ->max_distance()
                                     : 0.0f,
                0.035f, 1e-5f);
    // A pair that was never linked.
    EXPECT_FALSE(shell->unlink_shell(0, other, 3));
    EXPECT_TRUE(said("!physX: passed objects pairs [crate]-[crate] has no common link!"));
    // Bone 0 is linked to bone 2, not 3, so the failed call must leave the existing records and
    // their joint alone.
    EXPECT_EQ(shell->link_count(), 1u);
    EXPECT_EQ(other->link_count(), 1u);
    EXPECT_EQ(releases.entries.size(), 0u);

    // The record is found by the bones and the target together, the same three values the link was
    // made with.
    shell->unlink(0, them, 2);
    EXPECT_EQ(shell->link_count(), 0u);
    EXPECT_EQ(other->link_count(), 0u);
    EXPECT_EQ(queued(deferred_release::joint), 1u);
}

TEST_F(shell_links, aLinkToAControllerTiesTheBodyToItsActorAndWarnsWhenBothAreKinematic) {
    // The body itself stays dynamic. The request flag on the element is enough for the shell to
    // count as kinematic in the warning.
    add_box(0, 1.0f, false)->set_flags(element_kinematic_request);
    controller_body c;
    c.actor = free_box(4.0f, true);
    target them;
    them.controller = &c;
    cnxph_fixed_joint* j = shell->link_to_object(0, them, 0xFFFF, -1.0f);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->actor(1), c.actor);
    // The bodies are 4 apart, and -1 takes that distance, so the upper end is 4 + 0.025.
    EXPECT_NEAR(j->sdk_joint()->as_distance()->max_distance(), 4.025f, 1e-5f);
    ASSERT_EQ(shell->link_count(), 1u);
    // A controller link is kind 0, a link between shells is 1 and a mover is 2. A controller has
    // no bones, so the second bone stays 0xFFFF, and the same value is passed again to unlink.
    EXPECT_EQ(shell->link(0).kind, 0u);
    EXPECT_EQ(shell->link(0).second_bone, 0xFFFF);
    EXPECT_EQ(g_messages.size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(g_messages[0].rfind("! both shell and mov control for ph link is kinematic!", 0), 0u);
    // Neither a shell nor a controller: nothing.
    EXPECT_EQ(shell->link_to_object(0, target{}, 0, 1.0f), nullptr);
    shell->unlink(0, them, 0xFFFF);
    EXPECT_EQ(shell->link_count(), 0u);
}

TEST_F(shell_links, linkedBodiesHangTogetherUnderGravity) {
    scene->set_gravity({0, -9.81f, 0});
    shell_element* top = add_box(0, 1.0f, true); // y 0, held
    shell_element* low = other_box(2, -2.0f);
    ASSERT_NE(shell->link_shells(0, other, 2, -1.0f), nullptr);
    // Two seconds at 60 steps a second give the lower body time to settle. It starts 2 below the
    // held one and may sink to the joint's upper limit of 2.025.
    step(120);
    const float y = low->actor()->global_pose().p.y;
    EXPECT_NEAR(y, -2.025f, 0.03f);
    (void)top;
    shell->unlink_shell(0, other, 2);
    // unlink only queues the joint, which goes on holding the body until it is purged. A timestamp
    // 10 ahead is past the five steps an entry is kept.
    releases.purge(scene->timestamp() + 10);
    step(30);
    // Half a second of free fall is about 0.5 * 9.81 * 0.25 = 1.2, which takes the body to about
    // -3.25, well below -2.5.
    EXPECT_LT(low->actor()->global_pose().p.y, -2.5f) << "free once unlinked";
}

// ---- element movers -------------------------------------------------------------------------

TEST_F(shell_links, aMoverDragsItsElementAndGoesWithItsRecord) {
    shell_element* e = add_box(1); // y 1
    cnxph_fixed_joint* m = shell->create_elem_mover(1);
    ASSERT_TRUE(m->constructed());
    EXPECT_EQ(m->key_bone(), 1);
    ASSERT_EQ(shell->link_count(), 1u);
    EXPECT_EQ(shell->link(0).kind, 2u);
    // A mover has no second shell, so code that walks the links has to expect null here.
    EXPECT_EQ(shell->link(0).other, nullptr);
    for (int i = 1; i <= 30; ++i) {
        // The anchor advances 0.1 before each step, since its target is carried out by the next
        // step. After 30 rounds it is at x = 3, and the joint has pulled the body along with a
        // small lag.
        shell->move_elem_mover(m, translation(i * 0.1f, 1, 0));
        step();
    }
    EXPECT_NEAR(e->actor()->global_pose().p.x, 3.0f, 0.1f);
    shell->remove_elem_mover(m);
    EXPECT_EQ(shell->link_count(), 0u);
    EXPECT_EQ(queued(deferred_release::joint), 1u);
}

TEST_F(shell_links, aMoverWithoutElementStaysEmptyButListedAndAnUnlistedOneIsDeleted) {
    add_box(0);
    // Bone 3 has no element, so the joint cannot be built, yet the caller still gets an object
    // that is in the list. It accepts moves and must be removed like a working one.
    cnxph_fixed_joint* m = shell->create_elem_mover(3);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->constructed());
    EXPECT_TRUE(said("!E1 cannot create elem mover! object: [crate]"));
    EXPECT_EQ(shell->link_count(), 1u);
    shell->move_elem_mover(m, translation(1, 1, 1));
    shell->remove_elem_mover(m);
    EXPECT_EQ(shell->link_count(), 0u);
    // One the shell never listed is released and deleted all the same.
    auto* stray = new cnxph_fixed_joint(cnxph_fixed_joint::variant::spherical, &world);
    ASSERT_TRUE(stray->construct(nullptr, shell->element(0)->actor(), nullptr));
    // The shell deletes the mover in this call, so the test must not touch stray again. The empty
    // mover above queued nothing, so the single joint in the queue is this one.
    shell->remove_elem_mover(stray);
    EXPECT_EQ(queued(deferred_release::joint), 1u);
}

// ---- services to the world ------------------------------------------------------------------

TEST_F(shell_links, removingAnElementNeedsForceOnlyWhenItCarriesJustItsOwnBone) {
    // A body that stands for a further bone goes without force; one that carries just its own bone
    // stays at force 0 and goes at force 1.
    struct {
        bool shared;
        uint32_t force;
        bool removed;
    } cases[] = {{true, 0, true}, {false, 0, false}, {false, 1, true}};
    // Declared outside the loop so that the pool outlives each shell that keeps its records in it.
    shape_user_data_pool pool;
    for (const auto& c : cases) {
        // Only a breakable shell's shapes name bones of their own.
        cnxph_shell_breakable b(&services, pool);
        b.bind_owner(&owner);
        owner.refreshes = 0;
        shell_element* parts[2] = {};
        for (uint16_t bone : {uint16_t(0), uint16_t(2)}) {
            px::rigid_dynamic* a = free_box(float(bone));
            px::shape* first = nullptr;
            a->get_shapes(&first, 1);
            // The shape is tagged with its bone before the element is bound; each tag adds one
            // record to the shell.
            b.tag_shape(*first, bone);
            auto* e = new shell_element;
            b.add_element(e);
            e->bind(a, bone, translation(0, float(bone), 0));
            parts[bone ? 1 : 0] = e;
        }
        if (c.shared) {
            // A second shape standing for the bone above.
            px::shape* s = sdk->create_shape(px::geometry::make_sphere(0.1f), &mat, 1, true, 3);
            b.tag_shape(*s, 3);
            // The body of bone 2 now carries shapes for bones 2 and 3, which makes it the shared
            // case.
            parts[1]->actor()->attach_shape(*s);
        }
        const uint32_t actors = scene->actor_count();
        EXPECT_EQ(b.remove_element(2, c.force), c.removed);
        EXPECT_EQ(b.element_count(), c.removed ? 1u : 2u);
        EXPECT_EQ(scene->actor_count(), c.removed ? actors - 1 : actors);
        EXPECT_EQ(owner.refreshes, c.removed ? 1u : 0u);
        // Tagging leaves two records, or three with the extra shape. Removing the shared body
        // takes both of its records and leaves the one for bone 0; a refused removal leaves them
        // all.
        EXPECT_EQ(b.record_count(), c.removed ? 1u : (c.shared ? 3u : 2u)) << "the records go with the body";
        // Force does not help when the bone has no element: bone 4 is refused even with 1.
        EXPECT_FALSE(b.remove_element(4, 1)) << "no element for the bone";
        b.clear();
    }
}

TEST_F(shell_links, aWaterStepLeavesAlmostStillBodiesAlone) {
    struct {
        float v0, v1;
        bool pushed;
    } cases[] = {{0.1f, 0.2f, false}, {0.3f, 0.3f, true}};
    for (const auto& c : cases) {
        // Starts each case with fresh bodies, so speed and damping from the previous one do not
        // carry over.
        shell->clear();
        shell_element* a = add_box(0);
        shell_element* b = add_box(2);
        // Both bodies take part in the water step through this flag. The cases differ only in the
        // starting speeds.
        a->set_flags(element_buoyant);
        b->set_flags(element_buoyant);
        a->actor()->as_dynamic()->set_linear_velocity({c.v0, 0, 0});
        b->actor()->as_dynamic()->set_linear_velocity({c.v1, 0, 0});
        // The water stands well above both bodies: any push lifts them.
        shell->water_step(10.0f);
        step();
        // Gravity is off and the starting velocity is along x, so upward speed can only come from
        // the water.
        const bool lifted = a->actor()->as_dynamic()->linear_velocity().y > 0.01f;
        EXPECT_EQ(lifted, c.pushed) << c.v0 << " " << c.v1;
    }
}

TEST_F(shell_links, aBonePoseIsItsBodysPose) {
    add_box(2);
    // The 9s show that a refused call does not write to the caller's matrix.
    matrix m = translation(9, 9, 9);
    EXPECT_FALSE(shell->bone_pose(3, m));
    EXPECT_EQ(m.m[3][0], 9.0f) << "left untouched";
    ASSERT_TRUE(shell->bone_pose(2, m));
    EXPECT_FLOAT_EQ(m.m[3][1], 2.0f);
}

TEST(shell_ragdoll_blend, limitsBlendOverTheSpanAndStiffnessOverItsSecondHalf) {
    // The span runs from 1000 to 3000, with its middle at 2000. g rises over the first half, so
    // 1500 gives 500 / 1000 = 0.5, and is 1 from the middle on. h starts there, so 2500 gives 0.5.
    // Times before the start give 0 and times past the end give 1.
    struct {
        uint32_t now;
        float g, h;
    } cases[] = {{900, 0, 0}, {1500, 0.5f, 0}, {2000, 1, 0}, {2500, 1, 0.5f}, {3000, 1, 1}, {9000, 1, 1}};
    for (const auto& c : cases) {
        // Starting from -1 proves that both outputs are written, even when the result is 0.
        float g = -1, h = -1;
        cphysics_shell::ragdoll_blend_factors(1000, 3000, c.now, g, h);
        EXPECT_FLOAT_EQ(g, c.g) << c.now;
        EXPECT_FLOAT_EQ(h, c.h) << c.now;
    }
}

TEST_F(shell_links, theRagdollBlendRunsUntilItsEndAndMarksTheLimitedShell) {
    // The return value depends on the time alone: true up to the end, even before the start, and
    // false at 3001. The limited mark also needs the blend flag, so the first row runs without
    // being marked.
    struct {
        uint32_t now;
        bool flagged, running;
    } cases[] = {{500, false, true}, {500, true, true}, {2500, true, true}, {3001, true, false}};
    for (const auto& c : cases) {
        // Both flags are cleared because an earlier row may have left the limited mark set.
        shell->clear_flags(shell_ragdoll_blend | shell_ragdoll_limited);
        if (c.flagged) shell->set_flags(shell_ragdoll_blend);
        services.ms = c.now;
        EXPECT_EQ(shell->ragdoll_limit_blend(1000, 3000), c.running) << c.now;
        EXPECT_EQ(shell->test_flags(shell_ragdoll_limited) != 0, c.flagged && c.running) << c.now;
    }
}

// A body's bone as its owner's visual names it now: through the skeleton variant's id table.
TEST_F(shell_links, aUserObjectsBoneGoesThroughItsOwnersSkeletonVariant) {
    struct reports final : physics_owner {
        void on_trigger(physics_owner*, uint32_t) override {}
        bool is_player() const override { return false; }
        uint16_t physics_group() const override { return 0xFFFF; }
        const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    } named;
    // Set before the boxes are made, because the bodies get a world body, which the links below
    // point to, only when the owner names itself.
    owner.named = &named;
    model_id_table ids;
    ids.base.push_back({2, 12});
    ids.base.push_back({3, 13});
    model_id_variant v;
    // The variant replaces the id of bone 2 only, so bone 3 has to fall back to the base id 13.
    v.entries.push_back({2, 22});
    ids.variants.push_back(static_cast<model_id_variant&&>(v));
    // The table has one variant, number 0. Index 5 matches none, so that instance uses the base
    // ids alone.
    skeleton_instance variant(skel.get(), &ids, 0), base(skel.get(), &ids, 5);
    shell_element* e2 = add_box(2);
    shell_element* e3 = add_box(3);
    shell_element* e4 = add_box(4);
    ASSERT_NE(e2->world_body(), nullptr);
    auto link = [](shell_element* e) {
        weak_ref r;
        r.set_object(e->world_body());
        return r;
    };
    // Bone 2 gives 22 through the variant and 12 through the base. Bone 4 is in neither table, and
    // an owner without a visual has no table to ask, so both give 0xFFFF.
    struct {
        skeleton_instance* k;
        shell_element* e;
        uint16_t bone;
    } cases[] = {
        {&variant, e2, 22}, {&variant, e3, 13}, {&base, e2, 12}, {&base, e4, 0xFFFF}, {nullptr, e2, 0xFFFF}};
    for (const auto& c : cases) {
        // The same links are used while the owner's instance changes, so the bone has to be looked
        // up at the moment of the call.
        owner.inst = c.k;
        EXPECT_EQ(physics_user_bone(link(c.e)), c.bone) << c.e->bone_id();
    }
    // The instances above are locals, so the fixture's own one goes back before they end and
    // TearDown clears the shell.
    owner.inst = inst;
    EXPECT_EQ(physics_user_bone(weak_ref()), 0xFFFF) << "an empty link";
    // These lists are freed by hand, the variants through the helper that goes through the named
    // entries as well.
    named_array_list_free(ids.variants);
    ids.base.free();
}

} // namespace
} // namespace shell_test
