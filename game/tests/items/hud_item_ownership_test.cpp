/*
 * Checks how entities of one class share the first-person HUD item bound by that class's parameter
 * block. An entity claims the item through its item_anim; the block's hud_binding then keeps one
 * weak link to the item and one to its owner, and a release opens the claim to the next entity.
 * The tests follow reference counts and links through refused claims, dead owners, dead items and
 * failed allocations. Later ones cover the class blocks, the laser switch, a queued measuring task
 * and the firearm's description. The allocation hook, link pool and task pool are global, so a
 * test has to leave them as it found them.
 */
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/class_creator.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_classes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The result owns the entity and is null when creation fails, so the tests assert on it before
// they use it.
entity_ptr make(uint32_t id) {
    return entity_ptr(create_entity(id));
}
// Weapons and devices each carry an item_anim of their own with no common accessor. Whatever is
// not a weapon is taken for a device unchecked, so pass only these two families.
item_anim& anim_of(uobject* o) {
    if (weapon* w = uobject_cast<weapon>(o)) return w->anim;
    return uobject_cast<device>(o)->anim;
}
// The binding sits in the class's block, not in the entity: two entities of one id give the same
// binding, and it can still be read through the second after the first is gone.
hud_binding& binding_of(uobject* o) {
    return uobject_cast<inventory_item>(o)->hud_item_block()->binding;
}

// The first acquire wins and a later one gets null until the release, even when the owner itself
// asks twice.
TEST_F(factory_fixture, oneEntityOfAClassOwnsItsHudItemAtATime) {
    entity_ptr a = make(class_id::weapon_ak74), b = make(class_id::weapon_ak74);
    ASSERT_TRUE(a && b);
    item_anim &first = anim_of(a.get()), &second = anim_of(b.get());
    chud_item* hud = first.acquire_hud_item(nullptr);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->ref_count(), 1) << "the block's reference alone";
    EXPECT_EQ(binding_of(a.get()).hud_owner_link.get<uobject>(), a.get());
    EXPECT_EQ(second.acquire_hud_item(nullptr), nullptr);
    EXPECT_EQ(first.acquire_hud_item(nullptr), nullptr) << "owned already, by anybody";

    // The owner lets it go; nobody else held it, so it died, and the next owner gets a new one.
    weak_ref watch;
    // A weak link can tell that the item died without adding a reference that would keep it alive.
    watch.set_object(hud);
    first.release_hud_item(nullptr, hud);
    EXPECT_FALSE(watch.is_alive());
    EXPECT_TRUE(binding_of(a.get()).hud_owner_link.empty());
    // The old pointer is dead by now and the heap may hand out its address again, so the new item
    // is checked by its owner link and not by comparing the two pointers.
    chud_item* again = second.acquire_hud_item(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(binding_of(b.get()).hud_owner_link.get<uobject>(), b.get());
    second.release_hud_item(nullptr, again);
}

// get_visual claims the item only while visual_wanted is set, and then holds a reference of its
// own beside the block's: 2 here, where a bare acquire leaves 1.
TEST_F(factory_fixture, theVisualIsAskedForAgainWhileWantedAndMissing) {
    entity_ptr a = make(class_id::weapon_saiga), b = make(class_id::weapon_saiga);
    ASSERT_TRUE(a && b);
    weapon *wa = uobject_cast<weapon>(a.get()), *wb = uobject_cast<weapon>(b.get());
    EXPECT_EQ(wa->get_visual(), nullptr) << "not wanted: nothing is made";
    wa->anim.visual_wanted = wb->anim.visual_wanted = true;
    chud_item* hud = wa->get_visual();
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->ref_count(), 2) << "the block's reference and the part's own";
    EXPECT_EQ(wa->get_visual(), hud);
    EXPECT_EQ(wb->get_visual(), nullptr);
    EXPECT_EQ(wb->get_visual(), nullptr) << "still owned by the first";
    // The first lets its visual go: the second's next question finds the same (still held) item.
    ref_ptr<chud_item> keep(hud);
    // The test's own reference makes the count 3 before this call. The release drops the part's
    // and the block's, which leaves 1. Without the extra reference the item would die here and the
    // comparison with hud below would mean nothing.
    wa->anim.release_visual();
    EXPECT_EQ(hud->ref_count(), 1);
    // The binding's item link still reaches the living item, so the second weapon takes that one
    // over instead of making another.
    EXPECT_EQ(wb->get_visual(), hud);
    wb->anim.release_visual();
}

// An owner destroyed without a release empties its weak link but leaves owned() true. An empty
// owner link therefore does not mean that the block is free, and a new claim is refused.
TEST_F(factory_fixture, aDeadOwnerKeepsTheReferenceUntilTheBlockIsReleased) {
    entity_ptr a = make(class_id::device), b = make(class_id::device);
    ASSERT_TRUE(a && b);
    hud_binding& binding = binding_of(b.get());
    ASSERT_NE(anim_of(a.get()).acquire_hud_item(nullptr), nullptr);
    a.reset();
    EXPECT_TRUE(binding.hud_owner_link.empty()) << "the owner's link reads empty";
    EXPECT_TRUE(binding.owned());
    EXPECT_EQ(anim_of(b.get()).acquire_hud_item(nullptr), nullptr);
    // The claim belongs to the binding, so an entity that never owned the item can release it, and
    // a null item is accepted.
    anim_of(b.get()).release_hud_item(nullptr, nullptr);
    EXPECT_FALSE(binding.owned());
    // A link to a dead target already reads empty while it still holds its pool cell. Only a null
    // cell shows that the cell was let go as well.
    EXPECT_EQ(binding.hud_owner_link.cell(), nullptr) << "the dead owner's cell is given back";
    EXPECT_NE(anim_of(b.get()).acquire_hud_item(nullptr), nullptr);
    anim_of(b.get()).release_hud_item(nullptr, nullptr);
}

TEST_F(factory_fixture, releasingAnUnownedBlockClearsOnlyWhatIsSet) {
    entity_ptr a = make(class_id::filter);
    ASSERT_NE(a, nullptr);
    hud_binding& binding = binding_of(a.get());
    anim_of(a.get()).release_hud_item(nullptr, nullptr);
    EXPECT_FALSE(binding.owned());
    // An unowned HUD item somebody holds survives a release of the block.
    object_creator* c = object_factory_find(class_id::filter);
    // get_hud_item makes the class's item without claiming it, so this reference is the only one
    // and owned() stays false. The creator takes a mutable view, hence the cast.
    ref_ptr<chud_item> held(
        static_cast<chud_item*>(c->get_hud_item(nullptr, const_cast<uobject_params*>(a->params))));
    ASSERT_TRUE(held);
    // A release that dropped a reference it does not own would take the count from 1 to 0 and
    // destroy the item under its holder.
    anim_of(a.get()).release_hud_item(nullptr, nullptr);
    EXPECT_EQ(held->ref_count(), 1);
    EXPECT_EQ(binding.hud_item_link.get<chud_item>(), held.get());
}

// One pair of operations serves both ids of a line; each id's block binds a HUD item of its own.
TEST_F(factory_fixture, classesSharingTheOperationsKeepDistinctHudItems) {
    const uint32_t pairs[][2] = {{class_id::device, class_id::filter},
                                 {class_id::weapon_saiga, class_id::weapon_vsv}};
    for (const auto& p : pairs) {
        entity_ptr a = make(p[0]), b = make(p[1]);
        ASSERT_TRUE(a && b);
        // Distinct parameters are the ground for the rest: with one shared block the second
        // acquire would be refused and hb would be null.
        EXPECT_NE(a->params, b->params);
        chud_item* ha = anim_of(a.get()).acquire_hud_item(nullptr);
        chud_item* hb = anim_of(b.get()).acquire_hud_item(nullptr);
        ASSERT_TRUE(ha && hb);
        EXPECT_NE(ha, hb);
        // An item's description points into the block that bound it, so the address tells which
        // block the item came from.
        EXPECT_EQ(ha->description, &uobject_cast<inventory_item>(a.get())->hud_item_block()->description);
        EXPECT_EQ(hb->description, &uobject_cast<inventory_item>(b.get())->hud_item_block()->description);
        anim_of(a.get()).release_hud_item(nullptr, ha);
        anim_of(b.get()).release_hud_item(nullptr, hb);
    }
}

// A dead HUD item's link cell is replaced by the new item's and goes back to the pool.
TEST_F(factory_fixture, aDeadHudItemsLinkIsReplacedAndItsCellRecycled) {
    entity_ptr a = make(class_id::weapon_revolver);
    ASSERT_NE(a, nullptr);
    object_creator* c = object_factory_find(class_id::weapon_revolver);
    uobject_params* view = const_cast<uobject_params*>(a->params);
    hud_binding& binding = binding_of(a.get());
    { ref_ptr<chud_item> hold(static_cast<chud_item*>(c->get_hud_item(nullptr, view))); }
    // The braces above dropped the only reference, so the item is dead, but the binding still
    // holds its link cell.
    weak_link* dead = binding.hud_item_link.cell();
    ASSERT_NE(dead, nullptr);
    EXPECT_FALSE(binding.hud_item_link.is_alive());
    // Counted while the dead cell is still out. The new item takes one cell and the dead one goes
    // back, plus one and minus one, so the number must not change; a lost cell would show as one
    // more.
    const uint32_t out = weak_link_pool::global().cells_out();
    chud_item* fresh = static_cast<chud_item*>(c->get_hud_item(nullptr, view));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(binding.hud_item_link.cell(), dead);
    EXPECT_EQ(binding.hud_item_link.get<chud_item>(), fresh);
    EXPECT_EQ(weak_link_pool::global().cells_out(), out) << "one cell taken, the dead one recycled";
}

// The size in bytes that the hook below refuses. It is global because the hook is a plain function
// and can carry no state.
size_t g_fail_size = 0;
// Matching is by exact size, so another allocation that happens to have the same size fails too.
// Keep the hook installed only around the call under test.
bool fail_size(size_t n) {
    return n == g_fail_size;
}

// A failed making must leave no half-finished claim behind. If the owner or the item link stayed
// set, the second question, asked with the heap working again, would be refused.
TEST_F(factory_fixture, aHudItemThatCannotBeMadeLeavesTheLinkAndTheVisualEmpty) {
    entity_ptr a = make(class_id::medkit);
    ASSERT_NE(a, nullptr);
    device* d = uobject_cast<device>(a.get());
    d->anim.visual_wanted = true;
    g_fail_size = sizeof(chud_item);
    game_alloc_set_fail(&fail_size);
    EXPECT_EQ(d->anim.get_visual(), nullptr);
    // The hook comes off before the checks; left in place it would refuse HUD items to the
    // question below and to later tests.
    game_alloc_set_fail(nullptr);
    hud_binding& binding = binding_of(a.get());
    EXPECT_EQ(binding.hud_item_link.cell(), nullptr);
    EXPECT_FALSE(binding.owned());
    EXPECT_TRUE(binding.hud_owner_link.empty());
    chud_item* hud = d->anim.get_visual();
    ASSERT_NE(hud, nullptr) << "asked again once the heap has room";
    EXPECT_EQ(hud->animation_resets, 1u);
    d->anim.release_visual();
}

// The classes that store their views themselves answer their block through the virtual pair.
TEST_F(factory_fixture, classesWithTheVirtualPairAnswerTheirBlock) {
    for (uint32_t id : {class_id::weapon_ak_74, class_id::weapon_aksu, class_id::weapon_rpk,
                        class_id::weapon_ak74_test, class_id::weapon_2012, class_id::weapon_medved}) {
        entity_ptr o = make(id);
        ASSERT_NE(o, nullptr) << id;
        inventory_item* item = uobject_cast<inventory_item>(o.get());
        void* block = nullptr;
        // The block is asked for through three different types, so the class is found by casts.
        // The last branch is an unchecked static_cast: an id added to the list above has to fit
        // one of the three.
        if (weapon_ak_74* w = uobject_cast<weapon_ak_74>(o.get()))
            block = w->get_class_params_block();
        else if (weapon_2012* w2 = uobject_cast<weapon_2012>(o.get()))
            block = w2->get_class_params_block();
        else
            block = static_cast<weapon_medved*>(uobject_cast<weapon_magazined>(o.get()))
                        ->get_class_params_block();
        EXPECT_EQ(block, static_cast<void*>(item->item_block)) << id;
        EXPECT_NE(uobject_cast<weapon>(o.get())->weapon_params, nullptr) << id;
        EXPECT_NE(anim_of(o.get()).acquire_hud_item(nullptr), nullptr) << id;
        anim_of(o.get()).release_hud_item(nullptr, nullptr);
        // A null view answers a null block.
        const uobject_params* saved = o->params;
        // The view is taken away only for the calls below. It must be put back before the entity
        // is destroyed at the end of the loop body.
        o->params = nullptr;
        if (weapon_ak_74* w = uobject_cast<weapon_ak_74>(o.get())) {
            EXPECT_EQ(w->get_class_params_block(), nullptr);
        }
        if (weapon_2012* w2 = uobject_cast<weapon_2012>(o.get())) {
            EXPECT_EQ(w2->get_class_params_block(), nullptr);
        }
        if (id == class_id::weapon_medved) {
            EXPECT_EQ(static_cast<weapon_medved*>(uobject_cast<weapon_magazined>(o.get()))
                          ->get_class_params_block(),
                      nullptr);
        }
        o->params = saved;
    }
}

// Three blocks that start with fields of their own: ids -1, everything else empty; a block that
// cannot be allocated fails its creation.
TEST_F(factory_fixture, ownFieldBlocksStartEmptyAndFailWithoutMemory) {
    {
        entity_ptr w = make(class_id::watchman);
        ASSERT_NE(w, nullptr);
        const watchman_params* b = static_cast<const watchman_params*>(w->params);
        EXPECT_EQ(b->watch.avoid_angle + b->watch.default_orbit_radius + b->watch.leader_can_be_attacker,
                  0.0f);
        // An OR is 0 only when each operand is 0, so one check covers the three unsigned values.
        EXPECT_EQ(b->watch.avoid_cooldown | b->watch.fear_time | b->watch.get_reinforcements_cooldown, 0u);
    }
    {
        entity_ptr a = make(class_id::ammo);
        ASSERT_NE(a, nullptr);
        const ammo_item_params* b = ammo_item_params::from_entity(const_cast<uobject_params*>(a->params));
        EXPECT_EQ(b->block.tracer_mesh.get(), nullptr);
        EXPECT_EQ(b->block.tracer_mesh_hud.get(), nullptr);
        EXPECT_EQ(b->block.trail_mesh.get(), nullptr);
        EXPECT_TRUE(b->block.bullet_particles.empty());
        EXPECT_TRUE(b->block.impact_particles.empty());
        EXPECT_EQ(b->block.ammo_key, 0u) << "a box's own block names no class";
        EXPECT_EQ(b->cost, 0u);
    }
    {
        entity_ptr w = make(class_id::web);
        ASSERT_NE(w, nullptr);
        const web_params* b = static_cast<const web_params*>(w->params);
        EXPECT_EQ(b->class_id, class_id::web);
        EXPECT_EQ(b->key, 0xFFFFFFFFu);
        EXPECT_TRUE(b->own.slow_camera_track.empty());
        EXPECT_EQ(b->own.slow_speed_values, 1.0f) << "a block of its own slows nobody";
        EXPECT_EQ(b->own.destroy_delay, 0xFFFFFFFFu) << "nor removes a burnt web";
    }
    const std::pair<uint32_t, size_t> blocks[] = {{class_id::watchman, sizeof(watchman_params)},
                                                  {class_id::ammo, sizeof(ammo_item_params)},
                                                  {class_id::web, sizeof(web_params)}};
    for (const auto& [id, size] : blocks) {
        // A block cached by the creations above might be used again without an allocation, and
        // then the refused size would never be asked for.
        object_factory_clear_caches();
        g_fail_size = size;
        game_alloc_set_fail(&fail_size);
        EXPECT_EQ(create_entity(id), nullptr) << id;
        game_alloc_set_fail(nullptr);
    }
}

// The laser switch sets the HUD model up when it is wanted and marks its sight; an item whose
// class's HUD model another item owns has nothing to switch and leaves that model alone.
TEST_F(factory_fixture, theLaserSwitchMarksTheItemsOwnHudModelOnly) {
    entity_ptr a = make(class_id::weapon_item_laser), b = make(class_id::weapon_item_laser);
    ASSERT_TRUE(a && b);
    weapon_item_laser *la = uobject_cast<weapon_item_laser>(a.get()),
                      *lb = uobject_cast<weapon_item_laser>(b.get());
    la->switch_laser(true);
    EXPECT_EQ(la->anim.visual.get(), nullptr) << "not wanted: nothing is made";
    la->anim.visual_wanted = lb->anim.visual_wanted = true;
    la->switch_laser(true);
    chud_item* hud = la->anim.visual.get();
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->laser, 1);
    // The second item wants a visual but cannot get one, as the first owns it. Its switch to off
    // would turn the 1 into 0 if it wrote to the class's item without owning it.
    lb->switch_laser(false);
    EXPECT_EQ(lb->anim.visual.get(), nullptr);
    EXPECT_EQ(hud->laser, 1) << "the other item's switch does not reach the owned model";
    la->switch_laser(false);
    EXPECT_EQ(hud->laser, 0);
    la->anim.release_visual();
}

// The beam of an NPC's sight is measured on the task pool: destroying the sight with its measuring
// still queued leaves a cleared ring entry that runs nothing, and no count of its own behind.
TEST_F(factory_fixture, aDestroyedSightLeavesItsQueuedMeasuringAsANoOp) {
    entity_ptr a = make(class_id::weapon_item_laser);
    ASSERT_TRUE(a);
    weapon_item_laser* l = uobject_cast<weapon_item_laser>(a.get());
    // Draining the pool first leaves one entry of interest, the one pushed below.
    g_engine.tasks.run_all();
    const uint32_t before = g_engine.tasks.queued();
    // The task is pushed by hand, so its count is raised by hand too. destroy() has to take it
    // from 1 back to 0.
    l->ray_tasks.fetch_add(1);
    g_engine.tasks.push(task{&weapon_item_laser::ray_task, l});
    ASSERT_EQ(g_engine.tasks.queued(), before + 1);
    // Called directly so that the sight's memory is still there to be read afterwards. The ring
    // entry is cleared where it stands, which is why queued() does not go down.
    l->destroy();
    EXPECT_EQ(l->ray_tasks.load(), 0u);
    EXPECT_EQ(g_engine.tasks.queued(), before + 1) << "dropped in place, not run";
    EXPECT_EQ(g_engine.tasks.cancel_task(l, &weapon_item_laser::ray_task), 0u) << "none of its own left";
    // Running the ring now reaches the cleared entry; a live one would call ray_task on a
    // destroyed sight.
    g_engine.tasks.run_all();
    EXPECT_EQ(g_engine.tasks.queued(), 0u);
}

} // namespace

namespace {

// A firearm is described by its HUD item's description, made when wanted; the other weapons by the
// shared empty record.
TEST_F(factory_fixture, aFirearmsHudDescriptionIsItsHudItemsOnceWanted) {
    entity_ptr gun = make(class_id::weapon_ak74), knife = make(class_id::weapon_dagger);
    entity_ptr plain = make(class_id::weapon);
    ASSERT_TRUE(gun && knife && plain);
    weapon* g = uobject_cast<weapon>(gun.get());
    EXPECT_EQ(g->hud_description(), nullptr) << "no HUD item wanted: none made, nothing described";
    g->anim.visual_wanted = true;
    const void* d = g->hud_description();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, &uobject_cast<inventory_item>(gun.get())->hud_item_block()->description);
    EXPECT_EQ(g->hud_description(), d) << "the same item is asked again";
    const void* shared = uobject_cast<weapon>(knife.get())->hud_description();
    // The qualified call goes past the virtual one to the base class's own answer, whose address
    // is the shared record to compare with.
    EXPECT_EQ(shared, gun->uobject::get_description());
    uobject_cast<weapon>(knife.get())->anim.visual_wanted = true;
    EXPECT_EQ(uobject_cast<weapon>(knife.get())->hud_description(), shared) << "wanted or not";
    EXPECT_EQ(uobject_cast<weapon>(plain.get())->hud_description(), shared);
    g->anim.release_visual();
}

} // namespace
