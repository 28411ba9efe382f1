/*
 * Checks the base entity's behaviour on small test entities: construction values, boxes and scale,
 * parent and child links, destruction, reference counts, disposal and updates through the world
 * lists. Much of the code under test finds its manager, level, spatial database or entity
 * operations through globals, so the tests install their own and put the former ones or null back
 * at the end. A parent's child list and a child's parent link are two separate halves that the
 * tests set one by one. Entities on the stack end with their scope, while those from game_new end
 * through their count, destroy_object or an explicit disposal.
 */
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/shell/visual_record.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/net_interpolator.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "physics/world/physics_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <memory>
#include <thread>

namespace {

// Returns a model without a reference, so the caller puts it in a ref_ptr at once. The model takes
// over skel and deletes it in its destructor. The box corners keep the defaults of render_model, a
// unit cube about the origin.
render_model* box_model(float radius, skeleton_instance* skel = nullptr) {
    struct model : render_model {
        skeleton_instance* s = nullptr;
        ~model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    model* m = new model;
    m->name = "box";
    m->radius = radius;
    m->s = skel;
    return m;
}

// Lets a unique_ptr hold an object from game_new, which has to end through destroy_object and not
// through a plain delete.
struct owned {
    void operator()(test_entity* e) const { destroy_object(e); }
};

// Destruction reaches the manager and the level through the globals. TearDown clears both while
// the members still exist, so no global outlives its object.
struct entity_destroy : ::testing::Test {
    entity_manager manager;
    igame_level level;
    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
    }
    void TearDown() override {
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
};

TEST(uobject, aFreshEntityHasItsConstructionValues) {
    test_entity e;
    EXPECT_EQ(e.id, 0u);
    EXPECT_EQ(e.secondary_id, 0xFFFFu);
    EXPECT_EQ(e.sector_id(), 0xFFFFu);
    // Compares bytes, which is stricter than comparing values: an element of -0.0 would fail here
    // although it equals 0.
    EXPECT_EQ(std::memcmp(&e.world, &matrix::identity(), sizeof(matrix)), 0);
    EXPECT_EQ(e.state_flags, 0u);
    EXPECT_EQ(e.spatial_flags(), 0u);
    EXPECT_EQ(e.parent_bone, 0xFFFFu);
    EXPECT_EQ(e.render_flags, 0x18000030000FFull);
    EXPECT_EQ(e.params, nullptr);
    EXPECT_EQ(e.ref_count(), 0);
    EXPECT_FALSE(e.in_spatial_db());
    EXPECT_EQ(e.scale.x, 1.0f);
    EXPECT_EQ(e.get_script_list_key(), std::string("vss_ver_6"));
    vec2f label;
    e.get_label_offset(label);
    EXPECT_EQ(label.y, -0.1f);
}

TEST(uobject, isPresentNeedsAModelAndNoDestroyFlag) {
    test_entity e;
    EXPECT_FALSE(e.is_present());
    e.model = ref_ptr<render_model>(box_model(1));
    EXPECT_TRUE(e.is_present());
    // Set by hand, without destroy(), so that the flag alone is seen to make the entity absent
    // while its model stays bound.
    e.state_flags |= uobject_destroying;
    EXPECT_FALSE(e.is_present());
    EXPECT_NE(e.model.get(), nullptr) << "the model is still bound";
}

TEST(uobject, worldBoxOfARotatedUnitBoxEnclosesItsCorners) {
    test_entity e;
    // Without a model the radius is a tiny positive number and not zero.
    EXPECT_EQ(e.get_radius(), 0.00001f);
    vec4f lo, hi;
    EXPECT_FALSE(e.get_world_box(lo, hi)) << "no model and no controller: no box";
    // 0.87 just covers the unit box: its half diagonal is sqrt(3 * 0.25) = 0.866.
    e.model = ref_ptr<render_model>(box_model(0.87f));
    // 45 degrees about the vertical axis, scaled by 2 (the box is taken through the unscaled matrix),
    // at (10, 0, -5).
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    // One axis per row and the position in the last. Each axis has length 2, which has to agree
    // with the scale set below.
    const float rows[4][3] = {{2 * c, 0, -2 * s}, {0, 2, 0}, {2 * s, 0, 2 * c}, {10, 0, -5}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k)
            e.world.m[r][k] = rows[r][k];
    // The scale decides whether the matrix is normalised first. Left at 1, the matrix would be
    // used as it stands and the box would come out twice as large.
    e.scale = {2, 2, 2};
    ASSERT_TRUE(e.get_world_box(lo, hi));
    // Half the width is 0.5 * cos 45 + 0.5 * sin 45 = 0.7071, so the full width is 1.41421. The
    // height is not affected by the turn and stays 1.
    EXPECT_NEAR(hi.x - lo.x, 1.41421f, 1e-4f);
    EXPECT_NEAR(hi.z - lo.z, 1.41421f, 1e-4f);
    EXPECT_NEAR(hi.y - lo.y, 1.0f, 1e-5f);
    EXPECT_NEAR((hi.x + lo.x) / 2, 10.0f, 1e-5f);
    EXPECT_NEAR((hi.z + lo.z) / 2, -5.0f, 1e-5f);
    const vec3f centre = e.get_center();
    EXPECT_NEAR(centre.x, 10.0f, 1e-5f);
}

TEST(uobject, boneGroupsComeFromTheModelsSkeleton) {
    test_entity e;
    ref_ptr<skeleton> skel(new skeleton);
    // The last argument is the bone's group: the root is in 3, the head in 7.
    ASSERT_TRUE(skel->add_bone("root", bone_none, matrix::identity(), 3));
    ASSERT_TRUE(skel->add_bone("head", 0, matrix::identity(), 7));
    // Parent 9 does not exist with two bones added, so the bone is refused.
    EXPECT_FALSE(skel->add_bone("orphan", 9, matrix::identity()));
    e.model = ref_ptr<render_model>(box_model(1, new skeleton_instance(skel.get())));
    // The factors are global and not part of the skeleton, so the test sets this one back to 1 at
    // its end.
    bone_group_set_factor(7, 2.5f);
    float a = -1, b = -1;
    // Bone 1 is the head, in group 7: 4.0 * 2.5 = 10. The -1 values show that the output is really
    // written.
    e.scale_by_bone(1, 4.0f, a, b);
    EXPECT_EQ(a, 10.0f);
    // 0xFFFF names no bone and falls back to the root: 4.0 * 1 = 4.
    e.scale_by_bone(0xFFFF, 4.0f, a, b); // the root's group 3 still has factor 1
    EXPECT_EQ(a, 4.0f);
    bone_group_set_factor(7, 1.0f);
}

TEST_F(entity_destroy, destroyingAParentQueuesItsLiveChildrenAndEmptiesTheList) {
    std::unique_ptr<test_entity, owned> parent(game_new<test_entity>(16));
    // The test keeps a count of each child: the manager's destruction releases only its own.
    ref_ptr<test_entity> held[3];
    for (ref_ptr<test_entity>& h : held)
        h = ref_ptr<test_entity>(game_new<test_entity>(16));
    std::unique_ptr<test_entity, owned> dead(game_new<test_entity>(16));
    for (ref_ptr<test_entity>& h : held) {
        test_entity& c = *h;
        parent->add_child(&c, 0);
        c.parent.set_object(parent.get());
    }
    parent->add_child(dead.get(), 0);
    dead.reset(); // its entry reads empty now
    // The dead child still takes up an entry: a weak link loses its object, but nothing removes it
    // from the list.
    ASSERT_EQ(parent->children.size(), 4u);
    parent->name = "crate_01";
    parent->destroy();
    EXPECT_TRUE(parent->children.empty());
    for (ref_ptr<test_entity>& h : held) {
        EXPECT_TRUE(h->state_flags & uobject_destroying);
        EXPECT_TRUE(h->parent.is_alive()) << "a queued child is destroyed by the manager, not here";
    }
    // Three and not four, because the emptied entry is skipped.
    EXPECT_EQ(manager.destroy_queue_size(), 3u);
    EXPECT_TRUE(parent->name.is_null());
    // The manager's queue destroys them in order; their own parent links then go.
    manager.process_destroy_queue();
    EXPECT_EQ(manager.destroy_queue_size(), 0u);
    for (ref_ptr<test_entity>& h : held)
        EXPECT_FALSE(h->parent.is_alive());
}

TEST_F(entity_destroy, destroyingAChildDetachesItFromItsParent) {
    test_entity parent, child, other;
    parent.add_child(&child, 0);
    parent.add_child(&other, 0);
    // add_child fills the parent's list; this is the way back, through which the child finds the
    // list it has to leave.
    child.parent.set_object(&parent);
    child.destroy();
    ASSERT_EQ(parent.children.size(), 1u);
    EXPECT_EQ(parent.children[0].get<uobject>(), &other);
    EXPECT_FALSE(child.parent.is_alive());
}

TEST_F(entity_destroy, destroyingTheLevelsPlayerOrViewEntityClearsIt) {
    test_entity player, camera, prop;
    level.set_player(&player);
    level.set_view_entity(&camera);
    // The prop is neither the player nor the view entity, so destroying it must leave both in
    // place.
    prop.destroy();
    EXPECT_EQ(level.player_entity(), &player);
    EXPECT_EQ(level.view_entity(), &camera);
    player.destroy();
    EXPECT_EQ(level.player_entity(), nullptr);
    camera.destroy();
    EXPECT_EQ(level.view_entity(), nullptr);
}

TEST_F(entity_destroy, theManagerRefusesThePlayerWhileTheLevelRuns) {
    test_entity player;
    level.set_player(&player);
    // In state 5 the manager drops the request without queueing it. With state 0 the same call on
    // the same entity is accepted.
    level.state = 5;
    manager.destroy(&player);
    EXPECT_EQ(manager.destroy_queue_size(), 0u);
    level.state = 0;
    manager.destroy(&player);
    EXPECT_EQ(manager.destroy_queue_size(), 1u);
}

TEST(uobject, destroyLeavesTheSpatialDatabaseAndClearsItsFlags) {
    uSpatialDB db;
    uSpatialDB* old = g_spatial_db;
    // The block below ends before the old database returns, so that the entity's destructor still
    // works on db.
    g_spatial_db = &db;
    {
        test_entity e;
        e.set_spatial_flags(spatial_spawned | spatial_fast_explosion | spatial_visible_for_ai, 0);
        e.insert();
        EXPECT_EQ(db.node_count(), 1u);
        e.destroy();
        // Of the three flags set above, destroy() clears spawned and fast explosion and leaves the
        // AI one. The sector flag is masked out of the comparison.
        EXPECT_EQ(db.node_count(), 0u);
        // The sector flag the insertion set is the render side's to clear.
        EXPECT_EQ(e.spatial_flags() & ~spatial_sector_dirty, spatial_visible_for_ai);
        // Inserted again after destroy(), so that the destructor has a node to remove.
        e.insert();
    } // the destructor removes a node still inserted
    EXPECT_EQ(db.node_count(), 0u);
    g_spatial_db = old;
}

TEST(uobject, anEntityNeverInsertedStillFlushesTheDatabaseWhenDestroyed) {
    uSpatialDB db;
    uSpatialDB* old = g_spatial_db;
    g_spatial_db = &db;
    test_entity other;
    other.insert();
    // Removing with false leaves the node's work queued, which gives the flush below something to
    // do.
    other.remove(false);
    EXPECT_EQ(db.queued(), 1u);
    { test_entity never; }
    EXPECT_EQ(db.queued(), 0u) << "the destructor flushed";
    EXPECT_EQ(db.listed_count(), 0u);
    g_spatial_db = old;
}

// An axis counts as scaled when it differs from 1 by 0.005 or more, in either direction: 1.005 and
// 0.995 count, 1.004 and 0.996 do not. Each case moves one axis, so all three are tested.
TEST(uobject, theScaleCountsFrom0005AndTheUnscaledMatrixHasUnitAxes) {
    struct scale_case {
        vec3f scale;
        bool scaled;
    };
    for (const scale_case& c : {scale_case{{1.004f, 1, 1}, false}, scale_case{{1.005f, 1, 1}, true},
                                scale_case{{1, 0.995f, 1}, true}, scale_case{{1, 1, 0.996f}, false}}) {
        test_entity e;
        e.scale = c.scale;
        EXPECT_EQ(e.carries_scale(), c.scaled) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
    test_entity e;
    e.scale = {2, 2, 2};
    // 90 degrees about the vertical axis, scaled by 2, placed at (3, 4, 5).
    e.world = matrix{{{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {3, 4, 5, 1}}};
    // Each axis is brought to length 1, so (0, 0, -2) becomes (0, 0, -1), while the position (3,
    // 4, 5) is kept.
    const matrix u = e.get_unscaled_xform();
    const float want[4][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {3, 4, 5}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_FLOAT_EQ(u.m[i][j], want[i][j]) << i << "," << j;
    // The matrix still has axes of length 2, but the scale is now below the limit. The -2 that
    // comes back shows that the scale field decides, not the matrix.
    e.scale = {1.004f, 1, 1};
    EXPECT_EQ(e.get_unscaled_xform().m[0][2], -2.0f) << "an unscaled entity's matrix as it stands";
}

// What the ray queries see of an entity's children: only those on a bone of this live parent,
// flagged for it and with a form.
TEST(uobject, theRayQueriesSeeTheChildrenOnBonesThatCarryAForm) {
    // The form can be switched off for each object, which separates having no form from the other
    // reasons for not being seen.
    struct formed : test_entity {
        bool with_form = true;
        cform_static form;
        const cform* collision_form() const override { return with_form ? &form : nullptr; }
    };
    struct child_case {
        const char* name;
        uint16_t bone;
        uint32_t flags;
        bool with_form;
        bool seen;
    };
    // The first child meets all the conditions; each of the others fails exactly one of them.
    const child_case cases[] = {{"onABoneWithAForm", 3, uobject_controlled, true, true},
                                {"notOnABone", 0xFFFF, uobject_controlled, true, false},
                                {"withoutTheFlag", 3, 0, true, false},
                                {"withoutAForm", 3, uobject_controlled, false, false}};
    for (const child_case& c : cases) {
        ref_ptr<formed> parent(game_new<formed>(16));
        ref_ptr<formed> child(game_new<formed>(16));
        child->parent.set_object(parent.get());
        child->parent_bone = c.bone;
        child->state_flags = c.flags;
        child->with_form = c.with_form;
        weak_ref link;
        link.set_object(child.get());
        // Goes straight into the list without add_child, so the bone and flags stay as the case
        // set them.
        ASSERT_TRUE(parent->children.push_back(link));
        std::vector<ray_entity*> seen;
        auto add = [](void* ctx, ray_entity& e) {
            static_cast<std::vector<ray_entity*>*>(ctx)->push_back(&e);
            return false;
        };
        // The result is false both when no child is passed on and when the callback returned false
        // for one, so the test counts what was collected.
        EXPECT_FALSE(parent->ray_children(add, &seen));
        EXPECT_EQ(seen.size(), c.seen ? 1u : 0u) << c.name;
        if (c.seen) {
            // The child reports its parent as the root of the ray hit. The cast makes both sides
            // pointers to the same base, which may lie at another address than the entity itself.
            EXPECT_EQ(seen[0]->ray_root(), static_cast<ray_entity*>(parent.get()));
            EXPECT_EQ(seen[0]->ray_form(), &child->form);
        }
        // The list entry remains, but the child no longer points back at this parent, so even the
        // case seen before has to give nothing.
        child->parent.reset();
        seen.clear();
        parent->ray_children(add, &seen);
        EXPECT_TRUE(seen.empty()) << c.name << ": a child whose parent link is gone";
    }
}

// A child's class-derived flags reach its parent inside the inherited mask only.
TEST(uobject, inheritedSpatialFlagsFollowTheChildren) {
    uobject_params visible;
    visible.visible_for_ai = 1;
    uobject_params solid;
    solid.collideable = 1;
    test_entity parent, child;
    parent.params = &solid;
    child.params = &visible;
    parent.apply_class_params(&solid);
    child.apply_class_params(&visible);
    // A flag set by hand belongs to the entity itself and has to survive the child's arrival and
    // departure.
    parent.set_spatial_flags(spatial_has_visuals, 0); // outside the mask: the parent's own
    child.set_spatial_flags(spatial_oflag2, 0);
    parent.add_child(&child, 0);
    // Collidable and visuals are the parent's own and visible for AI comes from the child. The
    // child's oflag2 lies outside the mask and does not come up.
    EXPECT_EQ(parent.spatial_flags(), spatial_collidable | spatial_visible_for_ai | spatial_has_visuals);
    parent.remove_child(&child, 0);
    // The inherited flag goes with the child that brought it.
    EXPECT_EQ(parent.spatial_flags(), spatial_collidable | spatial_has_visuals);
}

// Losing its controller leaves an entity reported to ray queries only while a form of its own (a
// physics shell's) still answers rays.
TEST(uobject, anEntityWithAFormStaysCollidableWithoutAController) {
    struct formed : test_entity {
        bool with_form = false;
        cform_static form;
        const cform* collision_form() const override { return with_form ? &form : nullptr; }
    };
    for (const bool with_form : {false, true}) {
        ref_ptr<formed> e(game_new<formed>(16));
        e->with_form = with_form;
        e->set_spatial_flags(spatial_collidable, 0);
        // The controlled flag goes in both rounds; the collidable flag set above stays only in the
        // round with a form.
        e->set_controlled(false);
        EXPECT_EQ((e->spatial_flags() & spatial_collidable) != 0, with_form) << with_form;
        EXPECT_EQ(e->state_flags & uobject_controlled, 0u);
    }
}

// Counts destructions and holds on to the memory. The single kept pointer has room for one object,
// so free_kept() must run before the next one is destroyed.
struct counted : test_entity {
    static std::atomic<int> deleted;
    void before_delete(uint32_t, uint32_t, uint32_t) override { deleted.fetch_add(1); }
    // The racing thread may still touch a destroyed object's count: its memory is kept until the
    // round is over.
    static void* kept;
    static void operator delete(void* p) { kept = p; }
};
std::atomic<int> counted::deleted{0};
void* counted::kept = nullptr;

// Clears kept first, so that a pointer found there later belongs to the new object.
counted* make_counted() {
    counted::kept = nullptr;
    return game_new<counted>(16);
}
// Call it only when no other thread can still touch the object. The memory came from game_new, so
// it goes back through game_free.
void free_kept() {
    game_free(counted::kept);
    counted::kept = nullptr;
}

TEST(uobject, tryDestroyLosesToAReferenceTaken) {
    counted::deleted = 0;
    counted* e = make_counted();
    ASSERT_NE(e, nullptr);
    // add_ref() can fail: it returns false once the object has been claimed for destruction, which
    // the race below depends on.
    ASSERT_TRUE(e->add_ref());
    EXPECT_FALSE(uobject::try_destroy(e)) << "a counted reference keeps it alive";
    EXPECT_EQ(counted::deleted, 0);
    e->release(); // the last reference: claimed and destroyed
    EXPECT_EQ(counted::deleted, 1);
    free_kept();
}

// A reference taken on another thread while the count is 0: exactly one of the two wins, and the
// object is destroyed exactly once in the end.
TEST(uobject, tryDestroyRacesAConcurrentReferenceOnce) {
    counted::deleted = 0;
    constexpr int rounds = 300;
    for (int i = 0; i < rounds; ++i) {
        counted* e = make_counted();
        ASSERT_NE(e, nullptr);
        // Both threads wait here until the other has arrived, so the two calls start as close
        // together as possible.
        std::latch go(2);
        // A plain bool is enough: the other thread writes it, and it is read only after join().
        bool got = false;
        std::thread other([&] {
            go.arrive_and_wait();
            got = e->add_ref();
        });
        go.arrive_and_wait();
        const bool destroyed = uobject::try_destroy(e);
        other.join();
        // Exactly one side wins: either the object was destroyed or the reference was taken, never
        // both and never neither.
        EXPECT_EQ(destroyed, !got) << "round " << i;
        // When the reference won, it is the last one, and releasing it destroys the object. Either
        // way each round ends with one more deletion, hence i + 1 below.
        if (!destroyed) e->release();
        ASSERT_EQ(counted::deleted, i + 1);
        // After the join, so the other thread is done with the count it may have read in the
        // destroyed object.
        free_kept();
    }
}

// The final release's disposal: the destructors always run; only bit 0 gives the memory back.
struct disposed : test_entity {
    static int destructed;
    static void* freed;
    ~disposed() override { ++destructed; }
    // Only notes the pointer. The memory therefore outlives all four disposals, and the test frees
    // it itself at the end of each round.
    static void operator delete(void* p) { freed = p; }
};
int disposed::destructed = 0;
void* disposed::freed = nullptr;

TEST(uobject, disposalFreesTheMemoryOnlyWithBitZero) {
    // Bit 0 is set in 1 and 3 and clear in 0 and 2. The value 2 shows that another bit does not
    // free the memory.
    for (const int flags : {0, 1, 2, 3}) {
        disposed::destructed = 0;
        disposed::freed = nullptr;
        disposed* e = game_new<disposed>(16);
        ASSERT_NE(e, nullptr);
        e->net_interp = make_net_interpolator(net_kind::actor); // owned: the destructor frees it
        e->dispose(flags);
        EXPECT_EQ(disposed::destructed, 1) << flags;
        EXPECT_EQ(disposed::freed, (flags & 1) ? static_cast<void*>(e) : nullptr) << flags;
        game_free(e);
    }
}

// ---- world updates -----------------------------------------------------------------------------

// Records the order of its update steps into a shared trace.
struct stepping : test_entity {
    // Shared by root and child, so the order between them can be seen. note() writes through it
    // unchecked, so it has to be set before the first update.
    std::string* trace = nullptr;
    const char* tag = "";
    uint32_t last_time = 0;
    // Asks for the entity's batch to be started at once instead of waiting for it to fill.
    bool urgent = false;
    void note(const char* step) {
        *trace += tag;
        *trace += step;
        *trace += ' ';
    }
    void update(uint32_t time, matrix&) override {
        last_time = time;
        note("u");
    }
    void update_post(uint32_t) override { note("p"); }
    void update_model(uint32_t) override { note("m"); }
    void refresh_update_state() override { note("r"); }
    bool starts_update_batch() const override { return urgent; }
};

struct world_update_case {
    const char* name;
    bool parallel, urgent;
};
class world_updates : public ::testing::TestWithParam<world_update_case> {};

// The update lists reach the entity only through the bound operations: a scheduled root is
// updated with the elapsed time, its child with it, step by step down the tree, on this thread or
// in a parallel batch.
TEST_P(world_updates, aScheduledEntityIsUpdatedWithItsTreeThroughTheLists) {
    // Null stands for no operations installed. Handing the same value to world_entities_install()
    // at the end restores either state.
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    uobject_bind_world_updates();
    const world_update_case& c = GetParam();
    std::string trace;
    stepping root, child;
    root.trace = child.trace = &trace;
    root.tag = "R";
    child.tag = "C";
    root.urgent = c.urgent;
    root.add_child(&child, 0);
    child.parent = root.get_self_ref();
    // Chooses the path: 0 updates the tree within run(), 1 puts it in a batch for the task pool.
    root.world_updates.parallel.store(c.parallel ? 1 : 0);
    {
        update_lists lists;
        lists.schedule(root.get_self_ref(), 1000);
        EXPECT_EQ(lists.schedule_size(), 1u);
        lists.run(1002, false, 5);
        // Batched work may still be waiting in the pool, so the trace and the times are complete
        // only after this.
        g_engine.tasks.run_all();
        // One step goes through the whole tree, parent before child, before the next step begins.
        // It must be the same in all three cases, batched or not.
        EXPECT_EQ(trace, "Ru Cu Rp Cp Rm Cm Rr Cr ");
        EXPECT_EQ(root.last_time, 3u);
        EXPECT_EQ(child.last_time, 3u);
        EXPECT_EQ(lists.counted_parallel(), c.parallel ? 1u : 0u);
        EXPECT_EQ(lists.queued_batches(), c.parallel ? 1u : 0u);
        // Drops what the lists still hold while root and child exist.
        lists.clear();
    }
    // Both halves of the link are undone by hand before the two stack objects go.
    child.parent.reset();
    root.remove_child(&child, 0);
    world_entities_install(saved);
}
INSTANTIATE_TEST_SUITE_P(uobject, world_updates,
                         ::testing::Values(world_update_case{"onTheRunningThread", false, false},
                                           world_update_case{"inAFullBatch", true, false},
                                           world_update_case{"inABatchStartedAtOnce", true, true}),
                         [](const ::testing::TestParamInfo<world_update_case>& i) {
                             // The names become part of the test names, where GoogleTest takes
                             // only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

TEST(uobject, scheduleWorldUpdateListsTheRootUnlessExcluded) {
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    uobject_bind_world_updates();
    update_lists& lists = g_engine.world_lists;
    test_entity root, child;
    root.add_child(&child, 0);
    child.parent = root.get_self_ref();
    lists.clear(); // adding the child asked for an update of its own
    struct exclusion_case {
        uint32_t root_flags, child_flags;
        uint32_t listed;
    };
    // Nothing excluded lists one entity; excluding either the root or the child that asks lists
    // none.
    for (const exclusion_case x : {exclusion_case{0, 0, 1}, exclusion_case{uobject_excluded, 0, 0},
                                   exclusion_case{0, uobject_excluded, 0}}) {
        root.state_flags = x.root_flags;
        child.state_flags = x.child_flags;
        // Asked of the child, but it is the root that gets listed, since a tree is updated from
        // its top.
        child.schedule_world_update();
        EXPECT_EQ(lists.next_run_size(), x.listed) << x.root_flags << " " << x.child_flags;
        lists.clear();
    }
    child.parent.reset();
    root.remove_child(&child, 0);
    world_entities_install(saved);
}

// The visual batches reach a real entity through the bound operations: its record's transform and
// its model's box land in the entity's own visual state; without a model the box is the unit one.
TEST(uobject, visualRecordsReachTheEntitysVisualStateAndModelBox) {
    world_entities* saved = world_entities_present() ? &world_entities_installed() : nullptr;
    uobject_bind_world_updates();
    update_lists& lists = g_engine.world_lists;
    lists.clear();
    // Held outside the loop, so the model the record names outlives both rounds.
    ref_ptr<render_model> shown(box_model(1));
    ASSERT_EQ(&shown->box_max, &shown->box_min + 1) << "the operation hands the corners as a pair";
    for (const bool with_model : {true, false}) {
        test_entity e;
        if (with_model) {
            // A model of its own, different from the one in the record: the bounds have to come
            // from the entity's model and the visual from the record.
            e.model = ref_ptr<render_model>(box_model(1));
            e.model->box_min = {-1, -2, -3, 0};
            e.model->box_max = {4, 5, 6, 0};
        }
        matrix where = matrix::identity();
        where.m[3][0] = 7.0f;
        visual_record r;
        r.entity = e.get_self_ref();
        ASSERT_TRUE(r.push(&where, shown.get()));
        lists.post_visual(r);
        lists.end_frame();
        // The record is worked on in batches after the frame ends, so the visual state may be read
        // only after this wait.
        lists.wait_visual_batches();
        ASSERT_NE(e.visual_state.transforms, nullptr) << with_model;
        EXPECT_EQ(e.visual_state.transforms->count, 1u);
        EXPECT_EQ(e.visual_state.transforms->visuals[0], shown.get());
        // Without a model the box is half a unit each way, and w has the half as well. With a
        // model w is 0, so the check of w below tells the two apart.
        const vec4f lo = with_model ? vec4f{-1, -2, -3, 0} : vec4f{-0.5f, -0.5f, -0.5f, -0.5f};
        const vec4f hi = with_model ? vec4f{4, 5, 6, 0} : vec4f{0.5f, 0.5f, 0.5f, 0.5f};
        EXPECT_EQ(e.visual_state.bounds_min.x, lo.x) << with_model;
        EXPECT_EQ(e.visual_state.bounds_min.z, lo.z) << with_model;
        EXPECT_EQ(e.visual_state.bounds_max.y, hi.y) << with_model;
        EXPECT_EQ(e.visual_state.bounds_max.w, hi.w) << with_model;
        lists.run(0, false, 0);
        g_engine.tasks.run_all();
        lists.clear();
    }
    world_entities_install(saved);
}

} // namespace
