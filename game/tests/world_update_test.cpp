/*
 * Checks game entities through a frame of world updates: transforms and scale, following a
 * parent's bone, rest counting, sector lookup, visuals, model swaps, locators, relevance and AI
 * map registration. A typical test builds entities, hangs one on another, sets masks or flags,
 * runs one update step, and then reads the entity, the global update lists or the spatial
 * database. The tests share g_engine, g_spatial_db and g_render, so the fixtures save these and
 * put them back. Work queued by an update shows only after the pool's tasks, the manager's wait or
 * the visual batches have finished. The last test repeats the whole path on worker threads.
 */
#include "ai/navigation/ai_map_object.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/uobject/uobject_relevance.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/tests/test_entity.h"
#include "physics/world/physics_world.h"
#include "urender/front/crender.h"
#include "urender/models/visual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The model owns its skeleton instance and deletes it with itself, so an instance given to
// make_model must not be deleted elsewhere. With hidden_bone left at 0xFFFF no real bone index
// matches, and each of them counts as shown.
struct posed_model : render_model {
    skeleton_instance* s = nullptr;
    uint16_t hidden_bone = 0xFFFF;
    ~posed_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    bool bone_shown(uint16_t bone) const override { return bone != hidden_bone; }
};

// Takes over skel, which may be null for a model without bones. The radius of 0.5 is the starting
// value that the radius test measures its changes from.
ref_ptr<render_model> make_model(skeleton_instance* skel = nullptr) {
    posed_model* m = new posed_model;
    m->name = "thing";
    m->radius = 0.5f;
    m->s = skel;
    return ref_ptr<render_model>(m);
}

// A bone "hand" at (0, 1, 0) under the root.
skeleton_instance* hand_skeleton() {
    // This local reference ends when the function returns, so the instance has to keep the
    // skeleton alive by itself.
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    matrix hand = matrix::identity();
    // Row 3 of a matrix holds the position, so this raises the bone by one along y.
    hand.m[3][1] = 1.0f;
    skel->add_bone("hand", 0, hand);
    return new skeleton_instance(skel.get());
}

// An entity whose class asks for the given update mask. It holds a count of its own, as the entity
// manager's would, so that its links lock.
struct thing : test_entity {
    thing() { add_ref(); }
    uint32_t mask = 0;
    bool scalable = true;
    float priority = 1.0f;
    float get_net_priority() const override { return priority; }
    uint32_t class_update_mask(uint32_t) override { return mask; }
    bool can_scale() const override { return scalable; }
};

// What game_new made has to go back through game_delete; the default deleter of unique_ptr would
// call plain delete instead.
struct game_deleter {
    void operator()(thing* t) const { game_delete(t); }
};
using thing_ptr = std::unique_ptr<thing, game_deleter>;
// Tests that keep many things in a vector use this: when the vector grows only the pointers move,
// so the parent and child links between the things stay good.
thing_ptr new_thing() {
    return thing_ptr(game_new<thing>(16));
}

// An unrotated, unscaled matrix: its first three rows have length one and only the position is
// chosen.
matrix placed(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Length of a row without its fourth element. A pure rotation gives 1 for rows 0 to 2, so any
// other length is the scale along that axis.
float row_len(const matrix& m, int r) {
    return std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
}

// Every test here runs against its own update lists state, spatial database and view.
struct world_fixture : ::testing::Test {
    // Null when no operations were installed before the test; TearDown then installs null again.
    world_entities* saved_ops = nullptr;
    uSpatialDB db;
    uSpatialDB* saved_db = nullptr;
    view_state saved_view;
    uint32_t saved_ms = 0;
    void SetUp() override {
        // The getter returns a reference, so whether anything is installed has to be asked first.
        saved_ops = world_entities_present() ? &world_entities_installed() : nullptr;
        uobject_bind_world_updates();
        saved_db = g_spatial_db;
        // A test's local entities are destroyed before TearDown runs, thus while this database is
        // still the global one.
        g_spatial_db = &db;
        saved_view = g_engine.view;
        saved_ms = g_engine.timer.game_ms;
        // Entries left by earlier code would spoil the exact list sizes that the tests expect.
        g_engine.world_lists.clear();
    }
    void TearDown() override {
        // Tasks go first: they may still read the view and the database of this test, and may add
        // to the lists. Only after them is the frame closed, its visual batches waited for and the
        // lists emptied; the globals are put back last.
        g_engine.tasks.run_all();
        g_engine.world_lists.end_frame();
        g_engine.world_lists.wait_visual_batches();
        g_engine.world_lists.clear();
        g_engine.view = saved_view;
        g_engine.timer.game_ms = saved_ms;
        g_spatial_db = saved_db;
        world_entities_install(saved_ops);
    }
};

// Makes the link in both directions, since the child's own update looks up through parent and the
// parent's world update walks down its children. A bone of 0xFFFF hangs the child on the parent as
// a whole instead of on a bone.
void hang(uobject& child, uobject& parent, uint16_t bone) {
    parent.add_child(&child, 0);
    child.parent = parent.get_self_ref();
    child.parent_bone = bone;
}
// Undoes hang. Tests call it before either entity is destroyed, so that neither end of the link
// outlives the other.
void unhang(uobject& child, uobject& parent) {
    child.parent.reset();
    parent.remove_child(&child, 0);
}

// ---- transform ----------------------------------------------------------------------------------

struct transform_case {
    const char* name;
    bool can_scale;
    vec3f stored_scale;
    float row_lengths[3];
    vec3f scale_after;
};
class set_transform_rows : public world_fixture, public ::testing::WithParamInterface<transform_case> {};

TEST_P(set_transform_rows, keepsOrTakesTheScale) {
    const transform_case& c = GetParam();
    thing e;
    e.scalable = c.can_scale;
    e.scale = c.stored_scale;
    matrix m = placed(1, 2, 3);
    // Multiplying the identity's rows makes row r exactly row_lengths[r] long. Row 3 is left
    // alone, so the position stays (1, 2, 3).
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m.m[r][k] *= c.row_lengths[r];
    e.set_transform(m, 1);
    EXPECT_NEAR(e.scale.x, c.scale_after.x, 1e-5f);
    EXPECT_NEAR(e.scale.y, c.scale_after.y, 1e-5f);
    EXPECT_NEAR(e.scale.z, c.scale_after.z, 1e-5f);
    // Unit rows passed in for an object stored at scale 2 must come out with length 2: the stored
    // scale is written back into the matrix and not merely remembered.
    EXPECT_NEAR(row_len(e.world, 0), c.scale_after.x, 1e-5f) << "the rows carry the scale";
    EXPECT_NEAR(row_len(e.world, 1), c.scale_after.y, 1e-5f);
    EXPECT_EQ(e.world.m[3][1], 2.0f);
}
// Rows that are not of unit length replace the stored scale and do not multiply it: a stored (2,
// 2, 2) with rows (3, 1, 1) gives (3, 1, 1), not (6, 2, 2). Unit rows keep the stored scale, but
// only on an object that can scale; otherwise it falls back to 1.
INSTANTIATE_TEST_SUITE_P(
    uobject, set_transform_rows,
    ::testing::Values(transform_case{"unitRowsKeepAScale", true, {2, 2, 2}, {1, 1, 1}, {2, 2, 2}},
                      transform_case{"unitRowsOfAnUnscalableObject", false, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}},
                      transform_case{"longRowsGiveTheScale", true, {1, 1, 1}, {3, 1, 1}, {3, 1, 1}},
                      transform_case{"longRowsOnAScaledObject", true, {2, 2, 2}, {3, 1, 1}, {3, 1, 1}}),
    [](const ::testing::TestParamInfo<transform_case>& i) { return std::string(i.param.name); });

TEST_F(world_fixture, setTransformAsksForAWorldUpdateOfTheRoot) {
    thing e;
    e.set_transform(placed(1, 0, 0), 0);
    // The class mask is 0 here, so the one entry comes from set_transform itself and not from an
    // update the class asked for.
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 1u);
}

// The parent turned a quarter about the vertical axis at (10, 0, 0), its hand bone at (0, 1, 0),
// the child 2 along the offset's z: (0, 0, 2) -> bone (0, 1, 2) -> world 1 up, 2 along the parent's
// z axis (world x): (12, 1, 0).
struct bone_child : world_fixture {
    thing parent, child;
    void SetUp() override {
        world_fixture::SetUp();
        parent.model = make_model(hand_skeleton());
        child.model = make_model();
        matrix p = placed(10, 0, 0);
        // Each row says where a local axis goes: the parent's x points to world -z and its z to
        // world x.
        const float rows[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                p.m[r][k] = rows[r][k];
        parent.set_transform(p, 0);
        matrix_43T offset = matrix_43T::identity();
        offset.m[2][3] = 2.0f; // the offset's position z (stored transposed)
        // The child is hung after the parent has its place and before its own offset is set.
        hang(child, parent, 1);
        child.set_xform(offset);
    }
    void TearDown() override {
        // The link is undone first, so that whatever this schedules is still cleared by the base.
        unhang(child, parent);
        world_fixture::TearDown();
    }
};

TEST_F(bone_child, itsMatrixIsOffsetTimesBoneTimesParent) {
    // The child's own world matrix is handed in to be filled with the result.
    child.update(0, child.world);
    EXPECT_NEAR(child.world.m[3][0], 12.0f, 1e-5f);
    EXPECT_NEAR(child.world.m[3][1], 1.0f, 1e-5f);
    EXPECT_NEAR(child.world.m[3][2], 0.0f, 1e-5f);
    // Neither the bone nor the offset turns anything, so the child's x row is the parent's x row
    // (0, 0, -1).
    EXPECT_NEAR(child.world.m[0][2], -1.0f, 1e-5f) << "it turns with its parent";
}

// The parent's hand raised to 3 by a motion, its bones posed on the pool: the child follows the
// hand once the deferred update has run, not before.
TEST_F(bone_child, itFollowsItsParentsBonesAfterADeferredUpdate) {
    entity_manager manager;
    isession_entities* saved = g_engine.entities;
    // A deferred pose is counted as an outstanding task of the installed entity manager, which the
    // checks below read.
    g_engine.entities = &manager;
    skeleton_instance* k = parent.model->get_skeleton();
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 10;
    d.flags = motion_flag_looped;
    motion_bone_desc hand;
    hand.bone = 1;
    hand.translation.kind = track_constant;
    // The three values are x, y and z of a constant track. They replace the bone's rest position
    // (0, 1, 0) and are not added to it, which is why the child ends at height 3 and not 4.
    for (float v : {0.0f, 3.0f, 0.0f})
        hand.translation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(hand));
    u_vector32<uint8_t> file;
    // The motion is written to bytes and loaded from them again, because add_motion takes a loaded
    // motion and not a description.
    ASSERT_TRUE(motion_write(d, file));
    const uint16_t raise =
        k->get_skeleton()->add_motion(str_shared("raise"), motion::load(file.data(), file.size(), "raise"));
    // The parent got its model by plain assignment, without bind_visual, which would have made it
    // the owner. The finished pose needs the owner to reach the entity whose children must follow.
    k->owner = parent.get_self_ref();
    simple_skeleton* sk = k->create_simple_skeleton();
    ASSERT_NE(sk->play(1, bone_none, raise, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    k->update_byte = 1; // deferred
    // Places the child by the unmoved hand first, so that the later change in height can only come
    // from the pose.
    child.update(0, child.world);
    ASSERT_NEAR(child.world.m[3][1], 1.0f, 1e-5f);
    // Only begins the work: one task is counted and the child keeps its old place until the pool
    // has run it.
    k->update();
    EXPECT_EQ(manager.outstanding_tasks(), 1);
    EXPECT_NEAR(child.world.m[3][1], 1.0f, 1e-5f) << "not before the bones are posed";
    g_engine.tasks.run_all();
    EXPECT_EQ(manager.outstanding_tasks(), 0);
    EXPECT_NEAR(child.world.m[3][0], 12.0f, 1e-5f);
    EXPECT_NEAR(child.world.m[3][1], 3.0f, 1e-5f);
    // The played motion and the owner link are given up while the parent and its skeleton still
    // exist.
    k->release_controllers(false);
    k->owner.reset();
    // The manager is a local of this test, so the global pointer must be put back before it goes
    // out of scope.
    g_engine.entities = saved;
}

TEST_F(bone_child, itFollowsItsParentInTheWorldUpdate) {
    matrix p = parent.world;
    p.m[3][0] = 20.0f;
    parent.set_transform(p, 0);
    // Only the parent is updated, yet the child moves too: the world update goes down the tree.
    // The offset is still 2 along the parent's z, now world x, so 20 + 2 = 22.
    parent.world_update(16);
    EXPECT_NEAR(child.world.m[3][0], 22.0f, 1e-5f);
    EXPECT_NEAR(child.world.m[3][1], 1.0f, 1e-5f);
}

TEST_F(bone_child, aScaledParentPassesOnlyItsRotationAndTheChildKeepsItsOwnScale) {
    matrix p = parent.world;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            p.m[r][k] *= 3.0f;
    // The parent's rows are now 3 long. If its scale came through, the child's rows would measure
    // 6, 3 and 3 instead of 2, 1 and 1.
    parent.set_transform(p, 0);
    // Set on the field directly; the child's next update builds it into the matrix.
    child.scale = {2, 1, 1};
    child.update(0, child.world);
    EXPECT_NEAR(row_len(child.world, 0), 2.0f, 1e-4f);
    EXPECT_NEAR(row_len(child.world, 1), 1.0f, 1e-4f);
    EXPECT_NEAR(row_len(child.world, 2), 1.0f, 1e-4f);
}

// ---- world update -------------------------------------------------------------------------------

TEST_F(world_fixture, anExcludedObjectNeverReachesTheListsEvenThroughAChild) {
    thing root, child;
    root.mask = child.mask = 0x1;
    hang(child, root, 0xFFFF);
    // Hanging may have scheduled something already, so counting starts from empty lists.
    g_engine.world_lists.clear();
    root.state_flags |= uobject_excluded;
    // A request on a child goes to its root, so the root's excluded flag has to stop it there,
    // although both masks ask for updates.
    child.schedule_world_update();
    // The excluded object's own update must not put it back on a list either.
    root.world_update(16);
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 0u);
    EXPECT_EQ(g_engine.world_lists.schedule_size(), 0u);
    EXPECT_FALSE(root.world_updates.periodic.load());
    unhang(child, root);
}

TEST_F(world_fixture, aStillObjectCountsItsRestUpToSevenAndRestsFromSix) {
    thing e;
    e.model = make_model();
    e.set_transform(placed(5, 0, 5), 0);
    e.world_update(16); // the first update registers it
    EXPECT_EQ(e.rest_counter(), 0u);
    std::vector<uint32_t> counts;
    std::vector<bool> rests;
    // Eight updates without a move: the count climbs from 1 to 7 and then stays at 7. Rest begins
    // with the sixth, when the count reaches 6.
    for (int i = 0; i < 8; ++i) {
        e.world_update(16);
        counts.push_back(e.rest_counter());
        rests.push_back(e.is_at_rest());
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 7}));
    EXPECT_EQ(rests, (std::vector<bool>{false, false, false, false, false, true, true, true}));
    // This flag overrides the answer and not the count, which is still 7 when the flag is taken
    // away again.
    e.state_flags |= uobject_never_at_rest;
    EXPECT_FALSE(e.is_at_rest());
    e.state_flags &= ~uobject_never_at_rest;
    matrix m = e.world;
    // 0.125 is exact in binary and clearly above the limit of 0.1, so rounding cannot decide the
    // result.
    m.m[3][2] += 0.125f;
    e.set_transform(m, 0);
    e.world_update(16);
    EXPECT_EQ(e.rest_counter(), 0u) << "a move of a tenth or more wakes it";
}

TEST_F(world_fixture, aChildOfAMovingParentIsNotAtRest) {
    thing root, child;
    hang(child, root, 0xFFFF);
    child.set_rest_counter(7);
    // The child's own count of 7 would be enough, but a parent at 2 is still moving and carries
    // the child along. At 6 both are at rest.
    root.set_rest_counter(2);
    EXPECT_FALSE(child.is_at_rest());
    root.set_rest_counter(6);
    EXPECT_TRUE(child.is_at_rest());
    unhang(child, root);
}

TEST_F(world_fixture, aChildMovedByLessThanATenthDoesNotMoveItsParentsNode) {
    thing parent, child;
    parent.model = make_model(hand_skeleton());
    child.model = make_model();
    parent.set_transform(placed(100, 0, 100), 0);
    hang(child, parent, 1);
    parent.insert();
    parent.world_update(16);
    // The first update registers the parent and the second begins counting its rest, so a further
    // still update has to add exactly one.
    parent.world_update(16);
    const uint32_t rest = parent.rest_counter();
    // Bit 25 is set when the node moves. It is cleared by hand so that the next update shows
    // whether it sets it again.
    parent.render_flags &= ~(1ull << 25);
    child.set_xform([] {
        matrix_43T o = matrix_43T::identity();
        // 0.05 on each axis is a distance of about 0.087, just under the tenth that counts as a
        // move.
        o.m[0][3] = o.m[1][3] = o.m[2][3] = 0.05f;
        return o;
    }());
    parent.world_update(16);
    EXPECT_EQ(parent.rest_counter(), rest + 1) << "still as far as its node goes";
    EXPECT_FALSE(parent.render_flags & (1ull << 25));
    child.set_xform([] {
        matrix_43T o = matrix_43T::identity();
        // This takes the child 0.25 farther along x, well past the tenth. The parent itself stands
        // still, so its count falls to 0 only because of the child.
        o.m[0][3] = 0.3f;
        return o;
    }());
    parent.world_update(16);
    EXPECT_EQ(parent.rest_counter(), 0u);
    EXPECT_TRUE(parent.render_flags & (1ull << 25)) << "its node moved";
    unhang(child, parent);
}

// class_mask is what the class asks for and mask what the entity makes of it together with its
// model and root mover. mode is expected in the low three bits of the skeleton's update_byte.
struct mask_case {
    const char* name;
    uint32_t class_mask;
    bool animated, blended, motion;
    uint32_t mask;
    uint8_t mode;
};
class update_masks : public world_fixture, public ::testing::WithParamInterface<mask_case> {};

TEST_P(update_masks, giveTheMaskAndTheAnimationUpdateMode) {
    const mask_case& c = GetParam();
    thing e;
    skeleton_instance* s = hand_skeleton();
    if (c.animated) {
        ASSERT_NE(s->create_simple_skeleton(), nullptr);
    }
    s->blended = c.blended;
    // Sets the five upper bits and clears the mode, so that a write over the whole byte would
    // show.
    s->update_byte = 0xF8;
    e.model = make_model(s);
    e.mask = c.class_mask;
    if (c.motion) e.motion = new motion_control(&e, false, false);
    EXPECT_EQ(e.update_mask(0), c.mask);
    e.refresh_update_state();
    EXPECT_EQ(s->update_byte & 7u, c.mode);
    EXPECT_EQ(s->update_byte & ~7u, 0xF8u) << "the other bits are the animation's";
    // The sync byte needs both something to do in the low thirteen bits and the 0x2000 bit: 0x6004
    // has both and gives 1, while 0x4001 lacks 0x2000 and gives 0.
    EXPECT_EQ(e.sector_sync, (c.mask & 0x1FFF) && (c.mask & 0x2000) ? 1 : 0);
    // A non-zero mask puts the entity on the timed list; it is taken off before this local is
    // destroyed.
    g_engine.world_lists.unschedule(e.get_self_ref());
}
// In these cases a motion_control adds 0x8000 and goes with mode 0, other work adds 0x4000 and
// goes with mode 1, and nothing to do is mode 2. An animated model asks for 0x1 by itself, and a
// blended one also loses the 0x2000 its class asked for.
INSTANTIATE_TEST_SUITE_P(
    uobject, update_masks,
    ::testing::Values(mask_case{"nothingToDo", 0, false, false, false, 0, 2},
                      mask_case{"aRootMover", 0x2, false, false, true, 0x8002, 0},
                      mask_case{"anAnimatedModel", 0, true, false, false, 0x4001, 1},
                      mask_case{"sectorAtOnce", 0x2004, false, false, false, 0x6004, 1},
                      mask_case{"aSecondStateDropsTheSectorAtOnce", 0x2000, true, true, false, 0x4001, 1}),
    [](const ::testing::TestParamInfo<mask_case>& i) { return std::string(i.param.name); });

TEST_F(world_fixture, theCombinedMaskKeepsTheSectorAtOnceOnlyWhenEveryChildHasIt) {
    thing root, a, b;
    root.mask = a.mask = 0x2001;
    b.mask = 0x2000;
    hang(a, root, 0xFFFF);
    hang(b, root, 0xFFFF);
    // The low bits of the tree are joined, while 0x2000 survives only when each member has it.
    // With b at 0x4 the low bits become 0x1 | 0x4 = 0x5 and 0x2000 drops out, leaving 0x4005.
    EXPECT_EQ(root.combined_update_mask(), 0x6001u);
    b.mask = 0x4;
    EXPECT_EQ(root.combined_update_mask(), 0x4005u);
    unhang(b, root);
    unhang(a, root);
}

TEST_F(world_fixture, anObjectThatNeedsUpdatesJoinsTheTimedListAndLeavesItWhenDone) {
    thing e;
    e.mask = 0x1;
    e.refresh_update_state();
    EXPECT_TRUE(e.world_updates.periodic.load());
    // schedule_size counts the timed list, which keeps an entity from frame to frame;
    // next_run_size counts what waits for the next run only.
    EXPECT_EQ(g_engine.world_lists.schedule_size(), 1u);
    // Emptied so that the entry counted at the end can only come from the second refresh.
    g_engine.world_lists.clear();
    e.mask = 0;
    e.refresh_update_state();
    EXPECT_FALSE(e.world_updates.periodic.load());
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 1u) << "one more update settles the last one";
}

// The game frame's way: the lists queue the parallel entities in batches of eight, counted as
// begun tasks of the manager, whose action_wait_idle returns once they all ran.
TEST_F(world_fixture, theFrameQueuesBatchesOfEightAndWaitsForThem) {
    entity_manager manager;
    isession_entities* saved = g_engine.entities;
    g_engine.entities = &manager;
    std::vector<thing_ptr> all;
    for (int i = 0; i < 16; ++i) {
        all.push_back(new_thing());
        // Set before set_transform schedules the entity, so it is already known as parallel when
        // the run sorts it into a batch.
        all.back()->world_updates.parallel.store(1);
        all.back()->set_transform(placed(float(i), 0, 0), 0);
    }
    update_lists& lists = g_engine.world_lists;
    lists.run(1000, false, 5);
    // Sixteen entities in batches of eight make two.
    EXPECT_EQ(lists.queued_batches(), 2u);
    manager.action_wait_idle();
    // The largest float marks an entity that was never registered, so any other radius proves that
    // its update ran.
    for (const auto& e : all)
        EXPECT_NE(e->registered_radius, 3.4028235e38f) << "updated: registered";
    g_engine.entities = saved;
}

// A front end whose level's sectors are the sign of x: 1 left of the origin, 2 right of it.
struct sided_render : crender {
    // An x of exactly 0 belongs to the right side.
    uint16_t sector_at(const vec4f& s) const override { return s.x < 0 ? 1 : 2; }
};

// 0xFFFF stands for a sector not known. at_once is read straight after the update and after_tasks
// once the pool has run.
struct sector_case {
    const char* name;
    uint32_t mask;
    float x;
    uint16_t at_once, after_tasks;
};
class sectors : public world_fixture, public ::testing::WithParamInterface<sector_case> {};

TEST_P(sectors, aVisibleObjectFindsItsSectorAtOnceWithTheSyncByteElseInATask) {
    const sector_case& c = GetParam();
    sided_render sided;
    crender* saved_render = g_render;
    g_render = &sided;
    // The view sees x below 50 only (a view an earlier test published is dropped first).
    g_engine.view.planes.count = 0;
    // A point is inside while x - 50 is negative: -3 gives -53 and is seen, 80 gives 30 and is
    // not.
    frustum::add_plane(g_engine.view.planes, vec4f{1, 0, 0, -50});
    frustum::select_test(g_engine.view.planes);
    thing e;
    e.mask = c.mask;
    e.set_transform(placed(c.x, 0, 0), 0);
    // Inserting marks the sector as out of date, which gives the update a reason to look for it.
    e.insert();
    e.refresh_update_state(); // the sync byte follows the mask
    e.world_update(16);
    EXPECT_EQ(e.sector_id(), c.at_once);
    g_engine.tasks.run_all();
    EXPECT_EQ(e.sector_id(), c.after_tasks);
    // The front end is a local, and a queued lookup asks it for the sector, so it stays installed
    // until the tasks have run.
    g_render = saved_render;
}
INSTANTIATE_TEST_SUITE_P(uobject, sectors,
                         ::testing::Values(sector_case{"syncAtOnce", 0x2001, -3, 1, 1},
                                           sector_case{"otherwiseInATask", 0x1, 3, 0xFFFF, 2},
                                           sector_case{"unseenNotAtAll", 0x2001, 80, 0xFFFF, 0xFFFF}),
                         [](const ::testing::TestParamInfo<sector_case>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(world_fixture, withoutARenderSceneTheSectorStaysUnknownAndTheFlagIsCleared) {
    thing e;
    e.insert();
    EXPECT_TRUE(e.spatial_flags() & spatial_sector_dirty);
    // The lookup finds nothing, but the request still counts as answered: the dirty flag is
    // cleared all the same.
    EXPECT_EQ(e.get_sector(), 0xFFFFu);
    EXPECT_FALSE(e.spatial_flags() & spatial_sector_dirty);
}

TEST_F(world_fixture, anObjectThatKeepsItsSectorMovesWithoutAskingForIt) {
    thing e;
    e.set_transform(placed(0, 0, 0), 0);
    e.insert();
    e.set_sector_id(3);
    // With this flag the move to x = 30 neither marks the sector as out of date nor queues the
    // node.
    e.state_flags |= uobject_keep_sector;
    e.set_transform(placed(30, 0, 0), 0);
    e.move();
    EXPECT_FALSE(e.spatial_flags() & spatial_sector_dirty);
    EXPECT_EQ(db.queued(), 0u) << "its node stays where it was";
    EXPECT_EQ(e.sector_id(), 3u);
    // The position is unchanged since the move before, so the different outcome comes from the
    // flag alone.
    e.state_flags &= ~uobject_keep_sector;
    e.move();
    EXPECT_TRUE(e.spatial_flags() & spatial_sector_dirty);
    EXPECT_EQ(db.queued(), 1u);
}

TEST_F(world_fixture, aRadiusChangeOfHalfAMetreCountsAsAMove) {
    thing e;
    e.model = make_model();
    // Stores the present radius of 0.5 as the value that later changes are compared with.
    e.record_registration();
    e.model->radius = 0.9f;
    // The arguments are the limits for distance and for radius. 0.9 differs from 0.5 by 0.4 and
    // stays below the limit; 1.0 differs by exactly 0.5, which already counts.
    EXPECT_FALSE(e.has_moved(0.1f, 0.5f));
    e.model->radius = 1.0f;
    EXPECT_TRUE(e.has_moved(0.1f, 0.5f));
}

TEST_F(world_fixture, aSleepingObjectLeavesTheDatabaseAndTheTimedUpdates) {
    thing e;
    e.mask = 1;
    e.insert();
    e.refresh_update_state();
    ASSERT_EQ(db.node_count(), 1u);
    // Rest is not counted up here: the counter goes straight to its top value of 7, and the timed
    // updates end although the class mask still asks for them.
    e.go_to_sleep();
    EXPECT_EQ(db.node_count(), 0u);
    EXPECT_EQ(e.rest_counter(), 7u);
    EXPECT_FALSE(e.world_updates.periodic.load());
}

// ---- visuals ------------------------------------------------------------------------------------

TEST_F(world_fixture, anActiveObjectPostsItsVisualAndItsParentRecordRelatesToItsBoneChild) {
    thing parent, child;
    parent.model = make_model(hand_skeleton());
    child.model = make_model();
    parent.state_flags |= uobject_active;
    child.state_flags |= uobject_active;
    hang(child, parent, 1);
    // Only the parent is updated; the child's visual is posted as part of its parent's tree.
    parent.world_update(16);
    EXPECT_TRUE(parent.spatial_flags() & spatial_has_visuals);
    // Visuals are posted in batches. end_frame closes the open one and the wait lets them finish;
    // the visual_state fields are read only after both.
    g_engine.world_lists.end_frame();
    g_engine.world_lists.wait_visual_batches();
    ASSERT_NE(parent.visual_state.transforms, nullptr);
    EXPECT_EQ(parent.visual_state.transforms->count, 1u);
    // The parent's record points to the child hung on its bone, which relates the two for the
    // renderer.
    EXPECT_EQ(parent.visual_state.transforms->attachment.get<uobject>(), &child);
    ASSERT_NE(child.visual_state.transforms, nullptr);
    EXPECT_EQ(child.visual_state.transforms->count, 1u);
    // An inactive object shows nothing.
    parent.state_flags &= ~uobject_active;
    child.state_flags &= ~uobject_active;
    unhang(child, parent);
    parent.world_update(16);
    // The flag is worked out again by the update, so it goes away once the object is no longer
    // active.
    EXPECT_FALSE(parent.spatial_flags() & spatial_has_visuals);
}

// What hangs on a bone the parent's model hides is hidden with it, and so is what hangs on it.
TEST_F(world_fixture, aChildOnAHiddenBoneShowsNothing) {
    thing parent, child, grandchild;
    parent.model = make_model(hand_skeleton());
    child.model = make_model(hand_skeleton());
    grandchild.model = make_model();
    // All three are active, so only the hidden bone can keep a visual back.
    for (thing* t : {&parent, &child, &grandchild})
        t->state_flags |= uobject_active;
    hang(child, parent, 1);
    hang(grandchild, child, 1);
    static_cast<posed_model*>(parent.model.get())->hidden_bone = 1;
    EXPECT_FALSE(child.has_visuals());
    // has_visuals looks no further than the direct parent, so it still says yes here. The
    // grandchild is held back because collecting from the root stops at the hidden child and never
    // gets down to it.
    EXPECT_TRUE(grandchild.has_visuals()) << "its own parent shows the bone it hangs on";
    parent.world_update(16);
    g_engine.world_lists.end_frame();
    g_engine.world_lists.wait_visual_batches();
    ASSERT_NE(parent.visual_state.transforms, nullptr);
    EXPECT_EQ(parent.visual_state.transforms->attachment.get<uobject>(), nullptr) << "no child posted";
    EXPECT_EQ(child.visual_state.transforms, nullptr);
    EXPECT_EQ(grandchild.visual_state.transforms, nullptr);

    // The bone shown again: the child and what hangs on it come back.
    static_cast<posed_model*>(parent.model.get())->hidden_bone = 0xFFFF;
    EXPECT_TRUE(child.has_visuals());
    // One more update is enough; nothing has to be hung on again.
    parent.world_update(16);
    g_engine.world_lists.end_frame();
    g_engine.world_lists.wait_visual_batches();
    EXPECT_EQ(parent.visual_state.transforms->attachment.get<uobject>(), &child);
    ASSERT_NE(grandchild.visual_state.transforms, nullptr);
    unhang(grandchild, child);
    unhang(child, parent);
}

// A child hung on as a whole: its class says whether it shows with its parent.
struct whole_child : thing, whole_attachment {
    bool cast = true;
    bool shows = false;
    int updates = 0;
    whole_attachment* as_whole_attachment() override { return cast ? this : nullptr; }
    bool shows_with_parent() override { return shows; }
    void update(uint32_t time, matrix& m) override {
        ++updates;
        thing::update(time, m);
    }
};

// collected is the expected outcome of gathering the parent's tree; the fields before it are the
// child's settings.
struct whole_case {
    const char* name;
    bool cast, shows, child_active;
    bool collected;
    uint16_t bone = 0xFFFF; // the parent's bone it hangs on
};
class whole_children : public world_fixture, public ::testing::WithParamInterface<whole_case> {};

TEST_P(whole_children, areCollectedOnlyWhenTheirClassShowsThem) {
    const whole_case& c = GetParam();
    thing parent;
    whole_child child;
    parent.model = c.bone != 0xFFFF ? make_model(hand_skeleton()) : make_model();
    child.model = make_model();
    parent.state_flags |= uobject_active;
    if (c.child_active) child.state_flags |= uobject_active;
    child.cast = c.cast;
    child.shows = c.shows;
    hang(child, parent, c.bone);
    // Its class may show it although it is not active.
    EXPECT_EQ(child.has_visuals(), c.child_active || (c.cast && c.shows));
    visual_list list;
    EXPECT_TRUE(parent.collect_visuals_tree(list, -1, weak_ref(), true, false));
    // The parent is the first entry in either case, and the child, when collected, the second.
    ASSERT_EQ(list.size(), c.collected ? 2u : 1u);
    EXPECT_EQ(list[0].list.count, 1u);
    if (c.collected) {
        EXPECT_EQ(list[1].entity.get<uobject>(), &child);
        EXPECT_EQ(list[1].list.count, 1u);
        // Collected as active whatever its own flags when it hangs on no bone: the parent's record
        // relates to it. On a bone it is collected as what it is.
        EXPECT_EQ(list[0].attachment.get<uobject>() == &child, c.bone == 0xFFFF || c.child_active);
        EXPECT_EQ(child.updates, 1) << "brought to its place before it is collected";
    } else {
        EXPECT_FALSE(list[0].attachment.is_alive());
        // A child that is left out is not updated either, so no work is spent on placing it.
        EXPECT_EQ(child.updates, 0);
    }
    unhang(child, parent);
}
// The cases come down to two rules. Hung on as a whole, a child is collected only when it has the
// cast and its class shows it, and being active does not help. On a bone, being active is enough
// without the cast, and an inactive child still comes in when its class shows it.
INSTANTIATE_TEST_SUITE_P(
    uobject, whole_children,
    ::testing::Values(whole_case{"withoutTheCast", false, true, true, false},
                      whole_case{"whenTheClassSaysNo", true, false, true, false},
                      whole_case{"whenTheClassSaysYes", true, true, true, true},
                      whole_case{"evenInactiveWhenTheClassSaysYes", true, true, false, true},
                      whole_case{"onABoneInactiveWhenTheClassSaysYes", true, true, false, true, 1},
                      whole_case{"onABoneInactiveWhenTheClassSaysNo", true, false, false, false, 1},
                      whole_case{"onABoneActiveWithoutTheCast", false, false, true, true, 1}),
    [](const ::testing::TestParamInfo<whole_case>& i) { return std::string(i.param.name); });

TEST_F(world_fixture, aWholeChildsVisualReachesTheListsThroughItsParentsWorldUpdate) {
    thing parent;
    whole_child child;
    parent.model = make_model();
    child.model = make_model();
    parent.state_flags |= uobject_active;
    // The child is never made active; its class alone brings it into the lists.
    child.shows = true;
    hang(child, parent, 0xFFFF);
    parent.world_update(16);
    g_engine.world_lists.end_frame();
    g_engine.world_lists.wait_visual_batches();
    ASSERT_NE(child.visual_state.transforms, nullptr);
    EXPECT_EQ(child.visual_state.transforms->count, 1u);
    unhang(child, parent);
}

// ---- model creation and the entity's visual -----------------------------------------------------

// The front end, so that models can be made.
struct model_fixture : world_fixture {
    crender* saved_render = nullptr;
    void SetUp() override {
        world_fixture::SetUp();
        // A test may change g_render itself, as one below does by setting it to null; TearDown
        // puts back the value saved here.
        saved_render = g_render;
        g_render = render_front_end();
    }
    void TearDown() override {
        g_render = saved_render;
        world_fixture::TearDown();
    }
};

// The same scale k on the three axes, without rotation, at x along the first axis.
matrix scaled_at(float k, float x) {
    matrix m = placed(x, 0, 0);
    for (int r = 0; r < 3; ++r)
        m.m[r][r] = k;
    return m;
}

// Compares without a tolerance, which suits matrices that were copied and not computed a second
// time.
bool same(const matrix& a, const matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.m[r][c] != b.m[r][c]) return false;
    return true;
}

TEST_F(model_fixture, setVisualHandsTheOldModelsStateOnWithoutBindingAgain) {
    thing e;
    e.set_transform(placed(4, 0, 0), 0);
    // This second reference keeps the old model alive after the entity lets go of it, so that it
    // can still be examined. The count of 1 further down is this local alone.
    ref_ptr<render_model> old = make_model(hand_skeleton());
    e.model = old;
    e.bind_visual();
    EXPECT_FALSE(old->has_xform) << "an unscaled object gives its model no matrix";
    // Unlike the entity's own matrix, which is unscaled at x = 4, so finding it in the new model
    // proves that it came from the old one.
    const matrix drawn = scaled_at(3, 7); // what the old model was drawn with
    old->set_xform(&drawn);
    // Drops the request made by set_transform, so that the one counted below belongs to
    // set_visual.
    g_engine.world_lists.clear();
    ASSERT_TRUE(e.set_visual("door@rusty"));
    ASSERT_TRUE(e.model);
    EXPECT_NE(e.model.get(), old.get());
    EXPECT_STREQ(e.model->name.c_str(), "door@rusty");
    EXPECT_TRUE(e.model->has_xform);
    EXPECT_TRUE(same(e.model->xform, scaled_at(3, 7))) << "the old model's state goes on";
    EXPECT_EQ(old->ref_count(), 1) << "the object let the old model go";
    // The old skeleton still names the entity as its owner: set_visual swaps the model without
    // going through unbind_visual.
    EXPECT_EQ(old->get_skeleton()->owner.get<uobject>(), &e) << "not unbound";
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 1u);

    // A scaled object gives the new model its own matrix.
    thing big;
    big.set_transform(scaled_at(2, 1), 0);
    ASSERT_TRUE(big.set_visual("crate"));
    EXPECT_TRUE(big.model->has_xform);
    EXPECT_TRUE(same(big.model->xform, big.world));
}

TEST_F(model_fixture, withoutARenderFrontEndSetVisualLeavesTheObjectWithoutAModel) {
    g_render = nullptr;
    thing e;
    e.model = make_model();
    EXPECT_FALSE(e.set_visual("door"));
    // The old model is dropped even though no new one could be made; a failed call does not leave
    // the entity as it was.
    EXPECT_FALSE(e.model);
}

TEST_F(model_fixture, rebindVisualUnbindsTheOldModelAndBindsTheNewOne) {
    thing e;
    e.set_transform(scaled_at(2, 5), 0);
    ref_ptr<render_model> old = make_model(hand_skeleton());
    e.model = old;
    e.bind_visual();
    // The object has scale 2, so binding gives the model its matrix, unlike the unscaled object in
    // the test of set_visual.
    EXPECT_TRUE(old->has_xform);
    EXPECT_EQ(old->get_skeleton()->owner.get<uobject>(), &e);
    e.motion = new motion_control(&e, false, false);
    e.rebind_visual("lift");
    EXPECT_EQ(e.motion, nullptr) << "the root mover goes with the old binding";
    // Here the old skeleton loses its owner, the difference from set_visual, which leaves that
    // link in place.
    EXPECT_FALSE(old->get_skeleton()->owner.is_alive());
    EXPECT_EQ(old->ref_count(), 1);
    ASSERT_TRUE(e.model);
    EXPECT_STREQ(e.model->name.c_str(), "lift");
    EXPECT_TRUE(e.model->has_xform);
    EXPECT_TRUE(same(e.model->xform, e.world));
    // The new model is still bound to this local entity; the binding is undone before the entity
    // is destroyed.
    e.unbind_visual();
}

struct model_update_case {
    const char* name;
    bool scaled, animated;
    bool has_xform; // the model's afterwards, having had one before
};
class update_model_xform : public world_fixture, public ::testing::WithParamInterface<model_update_case> {};

TEST_P(update_model_xform, anAnimatedModelTakesTheMatrixOnlyWhileTheObjectIsScaled) {
    const model_update_case& c = GetParam();
    thing e;
    e.set_transform(c.scaled ? scaled_at(2, 3) : placed(3, 0, 0), 0);
    e.model = make_model(c.animated ? hand_skeleton() : nullptr);
    // Differs from each matrix an entity here has, so a matrix left from before can be told from a
    // newly given one.
    const matrix before = scaled_at(5, 9);
    e.model->set_xform(&before);
    e.update_model(16);
    // An animated model of an unscaled object loses the matrix it had, while a model without a
    // skeleton keeps its own untouched.
    EXPECT_EQ(e.model->has_xform, c.has_xform);
    if (c.scaled && c.animated) {
        EXPECT_TRUE(same(e.model->xform, e.world));
    }
}
INSTANTIATE_TEST_SUITE_P(uobject, update_model_xform,
                         ::testing::Values(model_update_case{"scaledAndAnimated", true, true, true},
                                           model_update_case{"unscaledAnimatedHasNone", false, true, false},
                                           model_update_case{"staticIsLeftAlone", true, false, true}),
                         [](const ::testing::TestParamInfo<model_update_case>& i) {
                             return std::string(i.param.name);
                         });

// A drawn model that notes how its bounds were asked for.
struct posed_visual final : visual {
    skeleton_instance* s = nullptr;
    int queued = 0, at_once = 0;
    ~posed_visual() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    // A call without a matrix counts as a request for later, one with a matrix as work done at
    // once.
    void update_bounds(const matrix* xform) override { ++(xform ? at_once : queued); }
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
};

TEST_F(world_fixture, eachPoseQueuesAnAnimatedVisualForTheFramesBoundsJobs) {
    for (const bool animated : {true, false}) {
        thing e;
        e.set_transform(scaled_at(2, 3), 0);
        // The entity's model reference takes ownership below; this raw pointer is good for as long
        // as e lives.
        auto* v = new posed_visual;
        v->s = animated ? hand_skeleton() : nullptr;
        e.model = ref_ptr<render_model>(v);
        e.update_model(16);
        // The second time differs from the first, so the two calls are two poses and must give two
        // requests.
        e.update_model(32);
        EXPECT_EQ(v->queued, animated ? 2 : 0) << "once per pose, animated " << animated;
        EXPECT_EQ(v->at_once, 0) << "the jobs refresh it, not the game's thread";
    }
}

// ---- locators -----------------------------------------------------------------------------------

struct effect_thing : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// The hand bone at (0, 1, 0); the locator "muzzle" 1 along the hand's z; the aux bone "sight" 1 along
// the muzzle's x; a locator that shares the hand's name sits elsewhere.
skeleton_instance* gun_skeleton() {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    skel->add_bone("hand", 0, placed(0, 1, 0));
    skel->add_locator("muzzle", 1, placed(0, 0, 1));
    // Placed far from the bone of the same name, so the result tells which of the two was found.
    skel->add_locator("hand", 0, placed(5, 5, 5));
    // The aux bone names its locator instead of a bone index, so its place builds on two steps:
    // hand, muzzle, then its own offset, which gives (1, 1, 1) in model space.
    skel->add_aux_bone("sight", str_shared("muzzle"), placed(1, 0, 0));
    return new skeleton_instance(skel.get());
}

struct locator_case {
    const char* name;
    const char* point;
    bool found;
    vec3f at;
};
class effect_locators : public ::testing::TestWithParam<locator_case> {};

TEST_P(effect_locators, areTheirModelSpacePlaceThroughTheWorldMatrix) {
    const locator_case& c = GetParam();
    effect_thing e;
    // A quarter turn about y at (10, 0, 0): x goes to -z, z to x.
    e.world = placed(10, 0, 0);
    e.world.m[0][0] = 0;
    e.world.m[0][2] = -1;
    e.world.m[2][0] = 1;
    e.world.m[2][2] = 0;
    e.model = make_model(gun_skeleton());
    // A place that no case produces, so a failed lookup that wrote to the matrix would be noticed.
    matrix out = placed(-7, -7, -7);
    EXPECT_EQ(e.get_locator_xform(c.point, out), c.found);
    const vec3f at = c.found ? c.at : vec3f{-7, -7, -7};
    EXPECT_NEAR(out.m[3][0], at.x, 1e-5f);
    EXPECT_NEAR(out.m[3][1], at.y, 1e-5f);
    EXPECT_NEAR(out.m[3][2], at.z, 1e-5f);
    if (c.found) {
        EXPECT_NEAR(out.m[0][2], -1.0f, 1e-5f) << "the rotation comes along";
    }
}
// The muzzle is at (0, 1, 1) in the model; the turn takes its z to world x, which gives (10 + 1,
// 1, 0). The sight at (1, 1, 1) also has its x taken to -z, which gives (11, 1, -1). Had the
// locator named "hand" won over the bone, the first case would give (15, 5, -5).
INSTANTIATE_TEST_SUITE_P(
    uobject_effect, effect_locators,
    ::testing::Values(locator_case{"aBoneBeforeALocatorOfItsName", "hand", true, {10, 1, 0}},
                      locator_case{"aLocatorOnItsBone", "muzzle", true, {11, 1, 0}},
                      locator_case{"anAuxBoneOnALocator", "sight", true, {11, 1, -1}},
                      locator_case{"anUnknownNameLeavesTheMatrix", "nothing", false, {}},
                      locator_case{"noName", "", false, {}}),
    [](const ::testing::TestParamInfo<locator_case>& i) { return std::string(i.param.name); });

TEST(uobject_effect_locators, withoutAModelOrSkeletonThereIsNone) {
    effect_thing e;
    matrix out;
    EXPECT_FALSE(e.get_locator_xform("hand", out));
    // The second way to fail: there is a model now, but it has no skeleton to look in.
    e.model = make_model();
    EXPECT_FALSE(e.get_locator_xform("hand", out));
}

// ---- relevance ----------------------------------------------------------------------------------

// Relevance against the game's own update lists and entity manager: a relevant entity is put on
// the frame's list (once per frame), an irrelevant one is not.
struct relevance_fixture : world_fixture {
    entity_manager manager;
    isession_entities* saved_entities = nullptr;
    void SetUp() override {
        world_fixture::SetUp();
        saved_entities = g_engine.entities;
        // Installed on top of the base's state and taken out before the base tears its own down.
        g_engine.entities = &manager;
    }
    void TearDown() override {
        g_engine.entities = saved_entities;
        world_fixture::TearDown();
    }
    // The reason the entity is relevant for (null: none), checked against what its update did to
    // the frame's list: queued once with a reason, untouched without.
    std::string judged(thing& e, void (*step)(thing&)) {
        const uint32_t before = g_engine.world_lists.next_run_size();
        step(e);
        const char* reason = uobject_relevance_reason(e);
        EXPECT_EQ(g_engine.world_lists.next_run_size(), before + (reason ? 1u : 0u));
        EXPECT_EQ(e.on_frame_list != 0, reason != nullptr);
        return reason ? reason : "";
    }
    // Reaches the relevance decision by way of the entity's update_post, while the function after
    // it calls that step directly.
    static void post(thing& e) { e.update_post(16); }
    static void relevance(thing& e) { e.update_relevance(); }
};

// distance is measured along z from a view at the origin, and flags are added to the entity's
// state flags.
struct relevance_case {
    const char* name;
    float distance, fov;
    bool at_rest;
    uint32_t flags;
    const char* reason; // empty: not marked
};
class relevance : public relevance_fixture, public ::testing::WithParamInterface<relevance_case> {};

TEST_P(relevance, marksTheObjectForTheRightReason) {
    const relevance_case& c = GetParam();
    g_engine.view.position = {0, 0, 0};
    g_engine.view.vertical_fov = c.fov;
    thing e;
    e.world = placed(0, 0, c.distance);
    // 6 is the lowest count that is at rest; 2 still counts as moving.
    e.set_rest_counter(c.at_rest ? 6 : 2);
    e.state_flags |= c.flags;
    ASSERT_TRUE(manager.register_entity(&e, 40));
    EXPECT_EQ(judged(e, &post), c.reason);
    manager.unregister_entity(&e, true);
}
// The distance is weighed by the field of view against 50.625: at 25.3125 a distance of 20 counts
// as 20 * 0.5 = 10, which is really nearby, while the same 20 at the full angle is not. Between
// near and far only a moving object is marked.
INSTANTIATE_TEST_SUITE_P(
    uobject, relevance,
    ::testing::Values(
        relevance_case{"reallyNearby", 10.9f, 50.625f, true, 0, "really nearby"},
        relevance_case{"nearbyAndMoving", 20.0f, 50.625f, false, 0, "nearby and moving"},
        relevance_case{"nearbyAtRest", 20.0f, 50.625f, true, 0, ""},
        relevance_case{"farAndMoving", 40.0f, 50.625f, false, 0, ""},
        relevance_case{"farButForced", 40.0f, 50.625f, true, uobject_force_realtime, "force realtime"},
        relevance_case{"farReplicatedOutsideAGame", 40.0f, 50.625f, true, uobject_replicated, ""},
        relevance_case{"halfTheFieldOfViewHalvesTheDistance", 20.0f, 25.3125f, true, 0, "really nearby"}),
    [](const ::testing::TestParamInfo<relevance_case>& i) { return std::string(i.param.name); });

TEST_F(relevance_fixture, aFarReplicatedObjectIsRelevantInAGameOnlyAbovePriorityOne) {
    thing e;
    e.world = placed(0, 0, 40);
    // At rest and 40 away, so neither nearness nor movement can be the reason and only replication
    // is left.
    e.set_rest_counter(6);
    e.state_flags |= uobject_replicated;
    g_net_session.set_running(true);
    EXPECT_EQ(judged(e, &relevance), "") << "priority 1 is not enough";
    // The limit is strict: 1 exactly is refused and anything above it passes.
    e.priority = 1.5f;
    EXPECT_EQ(judged(e, &relevance), "MP rtp");
    // The session is global, so it is stopped again for the tests that follow.
    g_net_session.set_running(false);
}

TEST_F(relevance_fixture, thePlayersRootIsAlwaysRelevant) {
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    thing cart, player;
    // Much too far to be marked for nearness, so the reason must come from the player hung on it.
    cart.world = placed(0, 0, 500);
    hang(player, cart, 0xFFFF);
    level.set_player(&player);
    EXPECT_EQ(judged(cart, &relevance), "parent is the same as player's");
    // The level must let go of the player before that local is destroyed, and g_level must not
    // keep pointing at this local level.
    level.set_player(nullptr);
    unhang(player, cart);
    g_level = saved;
}

TEST_F(relevance_fixture, anAttachedObjectCopiesItsParentsDaoBitsUnlessItKeepsItsOwn) {
    // Two fields of sixteen bits, at bits 8 to 23 and 28 to 43. The gap between them matters,
    // because bit 25 lies in it and must not be copied along.
    constexpr uint64_t dao = (0xFFFFull << 28) | (0xFFFFull << 8);
    thing parent, child;
    hang(child, parent, 0xFFFF);
    // Puts 0xABCD in the upper field and 0x0012 in the lower one. The child keeps its own 0x7, so
    // it should end with 0x0ABCD0001207.
    parent.render_flags = 0x0000'0ABC'D000'1200ull & dao;
    child.render_flags = (1ull << 25) | 0x7;
    const uint32_t queued = g_engine.world_lists.next_run_size();
    child.update_relevance();
    EXPECT_EQ(child.render_flags, (parent.render_flags & dao) | 0x7) << "bit 25 cleared, the rest kept";
    EXPECT_EQ(g_engine.world_lists.next_run_size(), queued) << "an attached object is never marked";
    EXPECT_FALSE(child.on_frame_list);
    constexpr uint64_t keep = spatial_object::render_keep_own_dao;
    child.render_flags = keep | (1ull << 25);
    child.update_relevance();
    // With the keep bit the word is left entirely alone: even bit 25 stays set.
    EXPECT_EQ(child.render_flags, keep | (1ull << 25));
    // A blinking child (the renderer's blink bit) still follows its parent.
    const uint64_t blinking =
        uobject_effect::highlight_word(1ull << 25, uobject_effect::render_highlight_other, true);
    // These two checks secure the ground for the rest: if the blink used the keep bit, the child
    // would keep its own fields for that reason.
    ASSERT_NE(blinking & uobject_effect::render_highlight_shown, 0u);
    ASSERT_EQ(blinking & keep, 0u) << "the blink's shown bit is not the keep bit";
    child.render_flags = blinking;
    child.update_relevance();
    EXPECT_EQ(child.render_flags & dao, parent.render_flags & dao)
        << "a blinked child stopped taking the parent's dao";
    EXPECT_NE(child.render_flags & uobject_effect::render_highlight_shown, 0u) << "the blink stays";
    unhang(child, parent);
}

// A marked entity is on the frame's list once however often it is marked; the run updates it, and
// its update, still relevant, puts it on the next frame's list.
TEST_F(relevance_fixture, theRunUpdatesAMarkedEntityWhichMarksItselfForTheNextFrame) {
    g_engine.view.position = {0, 0, 0};
    thing e;
    e.world = placed(0, 0, 5);
    ASSERT_TRUE(manager.register_entity(&e, 41));
    update_lists& lists = g_engine.world_lists;
    e.update_relevance();
    e.update_relevance();
    EXPECT_EQ(lists.next_run_size(), 1u);
    EXPECT_TRUE(e.on_frame_list);
    lists.run(1000, false, 5);
    manager.action_wait_idle();
    EXPECT_NE(e.registered_radius, 3.4028235e38f) << "updated: registered";
    EXPECT_TRUE(e.on_frame_list);
    // This entry belongs to the next frame: the run used up the old one, and the entity's own
    // update made the new one.
    EXPECT_EQ(lists.next_run_size(), 1u);
    manager.unregister_entity(&e, true);
}

TEST_F(world_fixture, velocityIsTheMoveSinceTheRegistrationOverTheTimeSinceIt) {
    thing e, rider;
    hang(rider, e, 0xFFFF); // before the registration: a new child clears it
    g_engine.timer.game_ms = 10000;
    e.set_transform(placed(1, 0, 0), 0);
    e.record_registration();
    // Half a second later the entity has gone from x = 1 to x = 3 since its registration, so 2 /
    // 0.5 gives a speed of 4.
    g_engine.timer.game_ms = 10500;
    e.set_transform(placed(3, 0, 0), 0);
    vec3f v;
    e.get_velocity(v);
    EXPECT_NEAR(v.x, 4.0f, 1e-4f);
    EXPECT_EQ(v.y, 0.0f);
    // The rider was never moved or registered itself, so its speed can only be its parent's.
    rider.get_velocity(v);
    EXPECT_NEAR(v.x, 4.0f, 1e-4f) << "hung on as a whole it moves with its parent";
    unhang(rider, e);
    // Without a registration there is nothing to measure from, and the speed is zero.
    e.clear_registration();
    e.get_velocity(v);
    EXPECT_EQ(v.x, 0.0f);
}

// ---- AI map -------------------------------------------------------------------------------------

struct door_object : ai_map_object {
    uint32_t answer = 0;
    // Static, because the object deletes itself in release and could not be asked afterwards.
    static int released;
    uint32_t query() const override { return answer; }
    void release() override {
        ++released;
        delete this;
    }
};
int door_object::released = 0;

// Makes one map object per request, or none when refuse is set. It notes the data pointer so that
// the test can check that it was passed through unchanged.
struct door_map : ai_map_owner {
    bool refuse = false;
    void* seen_data = nullptr;
    ai_map_object* create_map_object(int32_t, void* data) override {
        seen_data = data;
        if (refuse) return nullptr;
        door_object* o = new door_object;
        o->answer = 42;
        return o;
    }
};

TEST(uobject_ai_map, anObjectRegistersItsMapObjectAndLeavesNothingBehind) {
    ai_map_registry& registry = ai_map_registry::instance();
    // The registry is shared by the whole process, so the test compares with the counts it found
    // and not with zero.
    const uint32_t objects = registry.object_count(), entries = registry.entry_count();
    door_object::released = 0;
    door_map owner;
    int data = 0;
    {
        // The inner block ends the entity's life before the final counts, so destroy and the
        // destructor together must release the map object once and not twice.
        thing e;
        // An entity without a map object answers 0, so the 42 further down must come from the
        // door.
        EXPECT_EQ(e.ai_map_query(), 0u);
        ASSERT_TRUE(e.add_to_ai_map(&owner, &data));
        EXPECT_EQ(owner.seen_data, &data);
        EXPECT_EQ(e.ai_map->entity, &e);
        EXPECT_EQ(e.ai_map_query(), 42u);
        EXPECT_EQ(registry.object_count(), objects + 1);
        // One registered object takes two entries, and both have to be returned when it goes.
        EXPECT_EQ(registry.entry_count(), entries + 2);
        e.destroy();
        EXPECT_EQ(e.ai_map, nullptr);
    }
    EXPECT_EQ(door_object::released, 1);
    EXPECT_EQ(registry.object_count(), objects);
    EXPECT_EQ(registry.entry_count(), entries);
    owner.refuse = true;
    thing refused;
    EXPECT_FALSE(refused.add_to_ai_map(&owner, nullptr));
    EXPECT_EQ(registry.entry_count(), entries) << "a refusal returns the entries";
}

TEST(uobject_ai_map, theAiBoxIsNinetyPercentOfTheLocalBoxAtItsCentre) {
    thing e;
    e.local_box[0] = {-1.0f, 0.0f, -0.5f, 0};
    e.local_box[1] = {3.0f, 1.0f, 0.5f, 0};
    e.world = placed(10, 0, 0);
    matrix box;
    // The largest float as x means that no position is given, and the entity's world matrix is
    // used. The box runs from -1 to 3 in x: half of that is 2, and 90 percent of it 1.8. Its
    // centre at 1 lands on 10 + 1 = 11.
    e.ai_box(box, vec3f{3.4028235e38f, 0, 0});
    EXPECT_NEAR(box.m[0][0], 1.8f, 1e-5f);
    EXPECT_NEAR(box.m[1][1], 0.45f, 1e-5f);
    EXPECT_NEAR(box.m[2][2], 0.45f, 1e-5f);
    EXPECT_NEAR(box.m[3][0], 11.0f, 1e-5f);
    EXPECT_NEAR(box.m[3][1], 0.5f, 1e-5f);
    // The given position replaces the world one, but the box's own centre is still added: -4 + 1 =
    // -3 and 2 + 0.5 = 2.5.
    e.ai_box(box, vec3f{-4, 2, 0});
    EXPECT_NEAR(box.m[3][0], -3.0f, 1e-5f) << "a given position stands for the world one";
    EXPECT_NEAR(box.m[3][1], 2.5f, 1e-5f);
}

// ---- threads ------------------------------------------------------------------------------------

// The cases the ThreadSanitizer run selects by the suite's suffix.
struct world_fixture_mt : world_fixture {};

// Batches on pool workers: trees of a moving root and a bone child, each updated under its owner
// words, register and post their visuals while the spatial database takes their moves.
TEST_F(world_fixture_mt, batchesOnWorkersUpdateTreesUnderTheirOwnerWords) {
    entity_manager manager;
    isession_entities* saved = g_engine.entities;
    g_engine.entities = &manager;
    constexpr int trees = 48;
    // Declared after the manager, so the entities are destroyed before it.
    std::vector<thing_ptr> roots, kids;
    for (int i = 0; i < trees; ++i) {
        roots.push_back(new_thing());
        kids.push_back(new_thing());
        thing& r = *roots.back();
        r.model = make_model(hand_skeleton());
        r.state_flags |= uobject_active;
        r.mask = 0x1;
        // Only the roots are marked as parallel; a child is updated inside its root's turn and
        // needs no mark.
        r.world_updates.parallel.store(1);
        kids.back()->model = make_model();
        kids.back()->state_flags |= uobject_active;
        hang(*kids.back(), r, 1);
        r.set_transform(placed(float(i * 3), 0, 0), 0);
        r.insert();
    }
    // Started once the trees are complete, so the building itself runs on one thread.
    g_engine.tasks.start_workers(8);
    update_lists& lists = g_engine.world_lists;
    for (uint32_t f = 1; f <= 12; ++f) {
        // The roots are moved from this thread only while no batch runs: the turn before ended
        // with action_wait_idle.
        for (int i = 0; i < trees; ++i) {
            thing& r = *roots[i];
            matrix m = r.world;
            m.m[3][2] = float(f) * 20.0f; // far enough to leave its cell every frame
            r.set_transform(m, 0);
        }
        // Closes and waits for the visuals posted by the run before, so that the next run starts
        // posting into a new frame.
        lists.end_frame();
        lists.wait_visual_batches();
        lists.run(1000 + f * 16, false, 5);
        manager.action_wait_idle();
        // Brings the moves queued during the updates into the database once no worker is adding
        // more.
        db.flush();
    }
    // The workers are stopped before the results are read.
    g_engine.tasks.stop_workers();
    for (int i = 0; i < trees; ++i) {
        EXPECT_NEAR(kids[i]->world.m[3][1], 1.0f, 1e-5f);
        // The last of the twelve frames puts the roots at z = 12 * 20 = 240, and each child must
        // have followed, one above its root by the hand bone.
        EXPECT_NEAR(kids[i]->world.m[3][2], 240.0f, 1e-3f);
    }
    // Only the roots were inserted, so the database lists one node per tree however often it
    // moved.
    EXPECT_EQ(db.listed_count(), uint32_t(trees));
    // The links are undone while both vectors still hold their entities.
    for (int i = 0; i < trees; ++i)
        unhang(*kids[i], *roots[i]);
    g_engine.entities = saved;
}

} // namespace
