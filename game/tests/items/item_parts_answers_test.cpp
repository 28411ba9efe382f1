/*
 * Builds items, weapons, devices, characters and blasts from their class names and checks what
 * they and their parts answer, through the GoogleTest fixture factory_fixture. A test casts the
 * object to the class it needs, writes states, counts or records straight into its fields, then
 * compares the answers and the side effects. Values kept per frame depend on g_engine.frame, so
 * tests step it by hand. That counter, the entity manager and the delayed call queue are global: a
 * test that replaces one saves the old value and puts it back at its end. Records and blocks on
 * the stack are lent to objects by plain pointer.
 */
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "game/monsters/monster_classes.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_classes.h"
#include "game/weapons/weapon_parts.h"
#include "game/world/world_classes.h"
#include "physics/world/hit_desc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The result owns the object and destroys it through entity_deleter at the end of its scope.
// Locals are destroyed in reverse order, so a block declared after the object is gone before it;
// that is why several tests take such a pointer out of the object again before they end.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}
// The result is borrowed from the owner and is good only while that owner lives. It is null when
// the object is not an inventory item.
inventory_item* item_of(const entity_ptr& o) {
    return uobject_cast<inventory_item>(o.get());
}

TEST_F(factory_fixture, theDelayResetIsDueASecondLaterUnlessTheClockWouldWrap) {
    struct delay_case {
        uint32_t now, due;
    };
    // The sum is capped, not wrapped. 0xFFFFFC17 + 1000 is exactly 0xFFFFFFFF and still fits; one
    // more, 0xFFFFFC18, would wrap to 0, a time long past, so the due time stays at 0xFFFFFFFF.
    for (const delay_case& c :
         {delay_case{5000, 6000}, delay_case{0, 1000}, delay_case{0xFFFFFC17u, 0xFFFFFFFFu},
          delay_case{0xFFFFFC18u, 0xFFFFFFFFu}, delay_case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        entity_ptr o = make("MEDKIT");
        inventory_item* i = item_of(o);
        // Starts away from zero so that the clearing checked below can be seen.
        i->delay_state = 3;
        i->reset_delay(c.now);
        EXPECT_EQ(i->due_time, c.due) << c.now;
        EXPECT_EQ(i->delay_state, 0u);
    }
    // A count asked for meanwhile becomes one; without the request the count stays.
    entity_ptr a = make("AMMO");
    inventory_item* box = item_of(a);
    box->set_count(30);
    box->reset_delay(0);
    EXPECT_EQ(box->get_count(), 30u);
    // The request is used up by the reset that serves it: the count goes from 30 to 1 and the
    // pending mark returns to 0, so a further reset would not find it.
    box->count_pending = 1;
    box->reset_delay(0);
    EXPECT_EQ(box->get_count(), 1u);
    EXPECT_EQ(box->count_pending, 0u);
    // The heap forgets its throw too.
    entity_ptr h = make("HEAP");
    auto* hp = uobject_cast<heap>(h.get());
    // The throw time and both marks get values that differ from their cleared ones, 0 for the time
    // and 0xFFFFFFFF for a mark. The due time of 100 + 1000 = 1100 shows that the heap's reset
    // still does the common item's work as well.
    hp->throw_time = 77;
    hp->throw_marks[0] = hp->throw_marks[1] = 5;
    hp->reset_delay(100);
    EXPECT_EQ(hp->throw_time, 0u);
    EXPECT_EQ(hp->throw_marks[0], 0xFFFFFFFFu);
    EXPECT_EQ(hp->throw_marks[1], 0xFFFFFFFFu);
    EXPECT_EQ(hp->due_time, 1100u);
}

TEST_F(factory_fixture, aMedkitIsEmptyWhenItsFiveAmpouleBitsAreClear) {
    entity_ptr o = make("MEDKIT");
    auto* m = uobject_cast<medkit>(o.get());
    ASSERT_NE(m, nullptr);
    struct mask_case {
        uint32_t mask;
        bool empty;
    };
    // Only the low five bits, 0x1F, count. 0x20 is the first bit above them and 0xFFFFFFE0 is
    // everything but them, so both read as empty, while 0x01 and 0x10, the lowest and highest of
    // the five, each keep the kit from being empty.
    for (const mask_case& c : {mask_case{0, true}, mask_case{0x20, true}, mask_case{0x01, false},
                               mask_case{0x10, false}, mask_case{0xFFFFFFE0u, true}}) {
        m->ampoule_mask = c.mask;
        EXPECT_EQ(m->has_no_ampoules(), c.empty) << std::hex << c.mask;
        EXPECT_EQ(m->destroy_on_detach(), c.empty) << "a spent kit goes once it leaves its holder";
    }
    // Being destroyed on leaving the holder is the medkit's own answer; these other classes, fresh
    // from the factory, say no.
    for (const char* text : {"GASMASK", "AMMO", "WEAPON_AK74", "HEAP"}) {
        entity_ptr other = make(text);
        EXPECT_FALSE(uobject_cast<inventory_item>(other.get())->destroy_on_detach()) << text;
    }
}

// A spent kit let go by the holder it hung on without a bone is queued to go; a full one, or one
// let go from a bone, stays.
TEST_F(factory_fixture, aSpentMedkitLetGoByItsHolderQueuesItselfForDestruction) {
    const struct {
        uint32_t mask;
        bool on_bone, goes;
    } cases[] = {{0, false, true}, {0x01, false, false}, {0, true, false}};
    for (const auto& c : cases) {
        entity_manager manager;
        entity_manager* saved = g_entity_manager;
        // Both objects are registered in this local table, so the global has to point to it while
        // they are attached, detached and destroyed. It is switched back only after destroy_all,
        // before the table leaves scope.
        g_entity_manager = &manager;
        // The table owns both from here.
        uobject* holder = create_entity(make_clsid("NPC"));
        uobject* kit = create_entity(make_clsid("MEDKIT"));
        auto* m = uobject_cast<medkit>(kit);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(manager.register_entity(holder, 30));
        ASSERT_TRUE(manager.register_entity(kit, 31));
        m->ampoule_mask = c.mask;
        // 0xFFFF means no bone. Bone 0 is a real bone, so code that took zero for "none" would
        // fail the third row.
        kit->attach_to(holder, c.on_bone ? uint16_t(0) : uint16_t(0xFFFF), matrix_43T{}, false, false, false);
        // Set by hand so that the detach below has an old answer to clear.
        m->last_query_ok = 1;
        // An empty parent reference is the detach, and it is this step that makes a spent kit
        // queue itself.
        kit->set_parent(weak_ref(), 0);
        // The kit is only marked here, not yet freed, so its fields may still be read until
        // destroy_all runs.
        EXPECT_EQ((kit->state_flags & uobject_destroying) != 0, c.goes) << c.mask << " " << c.on_bone;
        if (!c.on_bone) {
            EXPECT_EQ(m->last_query_ok, 0) << "the last shell answer is forgotten";
        }
        manager.destroy_all();
        g_entity_manager = saved;
    }
}

// Only the firearms and the gas mask use themselves where an inventory would refuse them.
TEST_F(factory_fixture, firearmsAndTheGasMaskOverrideAnInventorysRefusal) {
    struct override_case {
        const char* cls;
        bool overrides;
    };
    // Being a weapon is not enough: the plain WEAPON, the dagger, the dynamite and the claymore
    // all answer no. A new item class that must work against an inventory's refusal has to give
    // its own answer.
    for (const override_case& c :
         {override_case{"WEAPON_AK74", true}, override_case{"WEAPON_MEDVED", true},
          override_case{"WEAPON_TIHAR", true}, override_case{"GASMASK", true}, override_case{"WEAPON", false},
          override_case{"WEAPON_DAGGER", false}, override_case{"WEAPON_DYNAMITE", false},
          override_case{"MEDKIT", false}, override_case{"AMMO", false}, override_case{"HEAP", false},
          override_case{"WEAPON_CLAYMORE", false}}) {
        entity_ptr o = make(c.cls);
        auto* i = uobject_cast<inventory_item>(o.get());
        ASSERT_NE(i, nullptr) << c.cls;
        // Null stands where the inventory would be, so the answer has to come from the item's
        // class alone.
        EXPECT_EQ(i->inventory_accepts_override(nullptr), c.overrides) << c.cls;
    }
}

// The class's word says whether an item hanging on a parent may be taken; a heap only while it is
// being dropped.
TEST_F(factory_fixture, anItemTakenFromItsParentFollowsItsClassAndAHeapItsDrop) {
    entity_ptr o = make("MEDKIT");
    auto* i = uobject_cast<inventory_item>(o.get());
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->can_be_taken_as_child());
    // The section is borrowed, and the local one below is destroyed before the medkit. The
    // original pointer is kept so that the medkit does not end its life pointing at a dead
    // section.
    const inventory_item_section* bound = i->item_params;
    inventory_item_section own;
    own.can_be_taken_as_child = 1;
    i->item_params = &own;
    EXPECT_TRUE(i->can_be_taken_as_child());
    i->item_params = nullptr;
    EXPECT_FALSE(i->can_be_taken_as_child()) << "no section, no word";
    i->item_params = bound;
    entity_ptr h = make("HEAP");
    heap* p = uobject_cast<heap>(h.get());
    ASSERT_NE(p, nullptr);
    // Only the value 1 counts as being dropped. 2 and 255 are there so that a test for "not zero"
    // would fail.
    for (const uint8_t state : {0, 2, 255}) {
        p->throw_state = state;
        EXPECT_FALSE(p->can_be_taken_as_child()) << int(state);
    }
    p->throw_state = 1;
    EXPECT_TRUE(p->can_be_taken_as_child());
}

// A stick stuck on a live target moves with it; otherwise it follows its own flag and flies free.
TEST_F(factory_fixture, aDynamiteStuckOnALiveTargetIsHeldByIt) {
    entity_ptr target = make("WEAPON");
    for (const char* text : {"WEAPON_DYNAMITE", "WEAPON_STICKY_DYNAMITE", "WEAPON_C4_DYNAMITE"}) {
        entity_ptr o = make(text);
        auto* d = uobject_cast<dynamite>(o.get());
        ASSERT_NE(d, nullptr) << text;
        // States 8 and 9 are the ones in which a live target holds the stick. State 8 alone, with
        // no target set, leaves it free.
        d->missile.thrown_state = 8;
        EXPECT_FALSE(d->wants_kinematic()) << text; // no target
        EXPECT_TRUE(d->missile.is_free()) << text;
        // The stick's own flag is enough to make it kinematic without a target. It is cleared
        // again before a target is set, so that the yes answers in the loop below can come only
        // from the target.
        d->entity_flags |= entity_kinematic;
        EXPECT_TRUE(d->wants_kinematic()) << text;
        d->entity_flags &= ~entity_kinematic;
        d->missile.target = target->get_self_ref();
        for (uint8_t s : {8, 9}) {
            d->missile.thrown_state = s;
            EXPECT_TRUE(d->wants_kinematic()) << text << " " << int(s);
            EXPECT_FALSE(d->missile.is_free()) << text << " " << int(s);
        }
        // The target is still alive here, so this shows that the state matters too: 7 lies just
        // below the holding states and leaves the stick free.
        d->missile.thrown_state = 7;
        EXPECT_FALSE(d->wants_kinematic()) << text;
        EXPECT_TRUE(d->missile.is_free()) << text;
    }
    // A dead target holds nothing.
    entity_ptr gone = make("WEAPON");
    entity_ptr o = make("WEAPON_DYNAMITE");
    auto* d = uobject_cast<dynamite>(o.get());
    d->missile.thrown_state = 8;
    d->missile.target = gone->get_self_ref();
    // Destroying the target turns the weak reference dead while the missile still stores it. The
    // state is still 8, so the answer has to come from checking that the target lives, not from
    // whether a reference was ever set.
    gone.reset();
    EXPECT_FALSE(d->wants_kinematic());
    EXPECT_TRUE(d->missile.is_free());
}

TEST_F(factory_fixture, anAmmoBoxCountsTowardTheTotalOnlyWithItsClassFlag) {
    entity_ptr o = make("AMMO");
    auto* a = uobject_cast<ammo>(o.get());
    ASSERT_NE(a, nullptr);
    a->set_count(25);
    EXPECT_EQ(a->counted_rounds(), 0u); // no block
    // The box reads its record as an ammunition block: a plainer record would be read past its end.
    ammo_item_params block;
    a->item_block = &block;
    // 0x04 is a different bit from the one that counts, so a block with some flag set is not
    // enough; only 0x20 lets the 25 rounds through.
    block.lead.flags = 0x04;
    EXPECT_EQ(a->counted_rounds(), 0u);
    block.lead.flags = 0x20;
    EXPECT_EQ(a->counted_rounds(), 25u);
    EXPECT_FALSE(a->is_empty());
    a->set_count(0);
    EXPECT_TRUE(a->is_empty());
    // The block is declared after the box and destroyed before it, so the box must let go of it
    // here.
    a->item_block = nullptr;
}

TEST_F(factory_fixture, theLauncherTakesTheFireModesRoundsAway) {
    firing_record record;
    record.count = 3;
    struct count_case {
        const char* text;
        uint8_t state;
        uint8_t launcher;
        uint32_t count;
    };
    // For a magazined weapon the count drops to 0 in states such as 51, 31 and 34, or in another
    // state when the launcher byte is set, as in the row with state 5. State 55 shows that this is
    // not a plain range. The plain WEAPON in state 51 keeps its 3, so the same number means
    // nothing special there.
    const count_case cases[] = {{"WEAPON_AK74", 0, 0, 3},  {"WEAPON_AK74", 51, 0, 0},
                                {"WEAPON_AK74", 31, 0, 0}, {"WEAPON_AK74", 55, 0, 3},
                                {"WEAPON_AK74", 5, 1, 0},  {"WEAPON_MEDVED", 34, 0, 0},
                                {"WEAPON", 51, 0, 3}};
    for (const count_case& c : cases) {
        entity_ptr o = make(c.text);
        auto* w = uobject_cast<weapon>(o.get());
        ASSERT_NE(w, nullptr) << c.text;
        EXPECT_EQ(w->firing_count(), 0u) << c.text; // no record
        w->shoot.record = &record;
        w->fsm.state = c.state;
        // The launcher byte belongs to the magazined base, so it is written only where the cast
        // succeeds.
        if (auto* m = uobject_cast<weapon_magazined_base>(o.get())) m->launcher_byte = c.launcher;
        EXPECT_EQ(w->firing_count(), c.count) << c.text << " state " << int(c.state);
        w->shoot.record = nullptr;
    }
}

TEST_F(factory_fixture, theFireModeIsBurstAutomaticOrSingleByTheRecord) {
    entity_ptr o = make("WEAPON_AK74");
    auto* w = uobject_cast<weapon>(o.get());
    firing_record record;
    w->shoot.record = &record;
    struct mode_case {
        uint8_t second, third;
        bool burst, automatic;
        uint32_t kind;
    };
    // Burst is the top bit of the second byte: 0x80 has it, 0x7F has all the others. Automatic is
    // the lowest bit of the third: 0x01 has it, 0xFE has all the others. The first row sets both,
    // and burst wins: the weapon then denies being automatic and its kind is 1.
    for (const mode_case& c : {mode_case{0x80, 0x01, true, false, 1}, mode_case{0x7F, 0x01, false, true, 2},
                               mode_case{0x00, 0xFE, false, false, 0}}) {
        record.bytes[1] = c.second;
        record.bytes[2] = c.third;
        EXPECT_EQ(w->is_burst_mode(), c.burst);
        EXPECT_EQ(w->is_auto_mode(), c.automatic);
        EXPECT_EQ(w->fire_mode_kind(), c.kind);
    }
    w->shoot.record = nullptr;
    // Without a record the kind falls back to 0, the same answer as for single fire.
    EXPECT_EQ(w->fire_mode_kind(), 0u);
}

// Asked twice a frame the fire frame is computed once; without the update flag only once ever.
TEST_F(factory_fixture, theFireFrameIsComputedAtMostOnceAFrame) {
    const uint32_t saved = g_engine.frame;
    entity_ptr o = make("WEAPON_AK74");
    auto* w = uobject_cast<weapon>(o.get());
    // Row 3 of the world matrix holds the position and row 2 the direction. They feed vector 0 and
    // vector 1, so each gets a value the other does not have.
    w->world.m[3][0] = 2.0f;
    w->world.m[2][2] = 1.0f;
    g_engine.frame = 100;
    const vec3f* at = w->shoot.fire_vector(0, true);
    const vec3f* dir = w->shoot.fire_vector(1, true);
    // Two requests in one frame, for different vectors, cost one computation: both come out of the
    // same kept frame.
    EXPECT_EQ(w->fire_frame_updates, 1u);
    EXPECT_EQ(at->x, 2.0f);
    EXPECT_EQ(dir->z, 1.0f);
    EXPECT_NE(at, dir);
    g_engine.frame = 101;
    // The weapon moves in a new frame. A request without the update flag is content with the old
    // frame and leaves the counter at 1; the next one, with the flag, computes again and sees 5.
    w->world.m[3][0] = 5.0f;
    w->fire_vector(0, false);
    EXPECT_EQ(w->fire_frame_updates, 1u); // computed before: kept
    EXPECT_EQ(w->fire_vector(0, true)->x, 5.0f);
    EXPECT_EQ(w->fire_frame_updates, 2u);

    // A weapon that has never computed its frame does so even without the update flag, since there
    // is nothing kept to return. The second request finds the first one's result.
    entity_ptr fresh = make("WEAPON");
    auto* f = uobject_cast<weapon>(fresh.get());
    f->fire_vector(1, false);
    f->fire_vector(1, false);
    EXPECT_EQ(f->fire_frame_updates, 1u);

    // A claymore keeps its own two vectors.
    entity_ptr mine = make("WEAPON_CLAYMORE");
    auto* c = uobject_cast<claymore>(mine.get());
    c->shoot.vectors[1] = {0.0f, 1.0f, 0.0f};
    // Compares addresses, not values: the claymore hands out its stored vector itself, even when
    // an update is asked for.
    EXPECT_EQ(c->shoot.fire_vector(1, true), &c->shoot.vectors[1]);
    g_engine.frame = saved;
}

TEST_F(factory_fixture, anExplosionsInitiatorIsItsTriggerWhileThatLives) {
    entity_ptr o = make("O_EXPLOSION");
    auto* x = uobject_cast<explosion>(o.get());
    ASSERT_NE(x, nullptr);
    entity_ptr first = make("WEAPON");
    entity_ptr second = make("WEAPON");
    // With neither link set the answer is a dead reference, which a caller has to check before
    // using it.
    EXPECT_FALSE(x->explosive.initiator().is_alive());
    x->explosive.activator.link = first->get_self_ref();
    x->explosive.trigger.link = second->get_self_ref();
    EXPECT_EQ(x->explosive.initiator().get(), second.get());
    // With the trigger gone, the initiator falls back to the activator. The choice is made at each
    // call, so a reference taken earlier does not change over by itself.
    second.reset();
    const weak_ref who = x->explosive.initiator();
    EXPECT_EQ(who.get(), first.get());
}

TEST_F(factory_fixture, theDeathCheckMarksACharacterDyingOnlyWithPartsLeft) {
    entity_ptr o = make("LURKER");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    struct held : base_npc::dependant {
        uint8_t dependant_kind() const override { return 0; }
        void on_owner_hit(const hit_desc&) override {}
    } parts[2];
    auto hold = [&](uint32_t count) {
        n->dependants.clear();
        for (uint32_t i = 0; i < count; ++i)
            n->dependants.push_back(&parts[i]);
    };
    struct death_case {
        float health;
        uint32_t parts;
        bool bit2, dead;
    };
    // Zero or less health with no parts left is death. With parts left it is dying instead, shown
    // by bit 2 (value 4) of the mask. The rows share one character, so the last one also shows
    // that the bit set by the row before is taken away once health is back above zero.
    for (const death_case& c : {death_case{0.0f, 0, false, true}, death_case{0.0f, 2, true, false},
                                death_case{-5.0f, 1, true, false}, death_case{1.0f, 2, false, false}}) {
        n->health = c.health;
        hold(c.parts);
        // Asking is what updates the dying mask, so this call has to come before the mask is read
        // on the next line.
        EXPECT_EQ(n->is_dead(), c.dead) << c.health << " " << c.parts;
        EXPECT_EQ((n->dying_mask & 4u) != 0, c.bit2) << c.health << " " << c.parts;
    }
    n->dying_mask = 1; // another reason to be dying keeps a body from counting as dead
    n->health = 0.0f;
    // Emptying the list also matters for the end of the test: the parts go out of scope before the
    // character, which would otherwise still point to them.
    hold(0);
    EXPECT_FALSE(n->is_dead());
    EXPECT_EQ(n->dying_mask, 1u);
}

// The health part of a breakable reaches the breakable's own death.
TEST_F(factory_fixture, aBreakablesHealthPartRunsItsDeath) {
    entity_ptr o = make("STATICPROP_BREAKABLE");
    auto* b = uobject_cast<uobject_static_breakable>(o.get());
    ASSERT_NE(b, nullptr);
    // The calls go through the base part on purpose, while the checks read the whole object. This
    // shows that both share one health value and that a death started from the part reaches the
    // object.
    breakable_health& piece = *b;
    piece.set_health(5.0f);
    EXPECT_EQ(b->health, 5.0f);
    // Damage answers with the health that is left: 5 - 2 = 3.
    EXPECT_EQ(piece.apply_damage(2.0f), 3.0f);
    hit_desc h;
    piece.die_of_hit(h);
    // Death by a hit leaves health at -1, not at 0 or at the 3 it had.
    EXPECT_EQ(b->health, -1.0f);
    EXPECT_FALSE(b->is_alive());
}

// A weapon item takes every hit 0.01 weaker: a hit just strong enough to wound a box leaves the
// item whole, a stronger one wounds it by 0.01 less than the box.
TEST_F(factory_fixture, aWeaponItemTakesEveryHitAHundredthWeaker) {
    struct hit_case {
        float power;
        bool item_wounded;
    };
    // Wounding starts near 0.05. A hit of 0.055 reaches the box as it is but the item as 0.045,
    // too weak to wound. 0.005 would fall below zero once weakened and must not wound the item
    // either. 0.5 reaches the item as 0.49, so both are hurt and the item less.
    const hit_case cases[] = {{0.055f, false}, {0.005f, false}, {0.5f, true}};
    for (const hit_case& c : cases) {
        entity_ptr item = make("WEAPON_ITEM");
        entity_ptr box = make("AMMO");
        ASSERT_TRUE(item && box);
        auto* i = uobject_cast<centity>(item.get());
        auto* b = uobject_cast<centity>(box.get());
        ASSERT_TRUE(i && b);
        i->health = b->health = 100.0f;
        hit_desc hi, hb;
        // Each target gets its own hit of equal power, so whatever one does with its hit cannot
        // change what the other receives.
        hi.power = hb.power = c.power;
        i->hit(hi);
        b->hit(hb);
        EXPECT_EQ(hi.power, c.power) << "the caller's hit is not changed";
        const float item_lost = 100.0f - i->health, box_lost = 100.0f - b->health;
        EXPECT_EQ(item_lost > 0.0f, c.item_wounded) << c.power;
        if (c.item_wounded) {
            EXPECT_LT(item_lost, box_lost) << c.power;
        }
        if (c.power >= 0.05f) {
            EXPECT_GT(box_lost, 0.0f) << "the box is wounded by " << c.power;
        }
    }
}

// The three blasts put their light out through a call saved games can name.
TEST_F(factory_fixture, theBlastsStopTheirLightThroughTheirNamedCall) {
    const member_callback_registry& r = member_callback_registry::instance();
    struct light_case {
        const char* text;
        const char* name;
    };
    for (const light_case& c :
         {light_case{"AMEBA", "ameba:do_stop_light"}, light_case{"O_EXPLOSION", "explosion:do_stop_light"},
          light_case{"WEAPON_DYNAMITE", "dynamite:do_stop_light"},
          light_case{"WEAPON_C4_DYNAMITE", "dynamite:do_stop_light"}}) {
        entity_ptr o = make(c.text);
        ASSERT_NE(o, nullptr) << c.text;
        cexplosive* part = nullptr;
        // The blast part is a member of three separate classes, so it is found by trying each
        // cast. A class added to the table needs a line here, or the null check below stops the
        // test.
        if (auto* a = uobject_cast<ameba>(o.get())) part = &a->explosive;
        if (auto* x = uobject_cast<explosion>(o.get())) part = &x->explosive;
        if (auto* d = uobject_cast<dynamite>(o.get())) part = &d->explosive;
        ASSERT_NE(part, nullptr) << c.text;
        ASSERT_FALSE(part->stop_light.empty()) << c.text;
        EXPECT_EQ(part->stop_light.target(), static_cast<void*>(o.get())) << c.text;
        EXPECT_EQ(part->stop_light.tags(), delegate::tag_entity) << c.text;
        // The registry is asked both ways: from the bound function to its code, which must be the
        // CRC-32 of the name, and from that code back to an entry of the entity kind. A changed
        // name changes the code, so a code stored under the old name would no longer be found. C4
        // shares the dynamite's entry.
        EXPECT_EQ(r.code_of(part->stop_light.function), crc32_text(c.name)) << c.text;
        ASSERT_NE(r.lookup(crc32_text(c.name)), nullptr) << c.name;
        EXPECT_EQ(r.lookup(crc32_text(c.name))->kind, uint32_t(callback_kind::entity)) << c.name;
        // Any value but zero would do; the check after the call is that running it brings the
        // field back to 0.
        part->light = 1;
        part->stop_light.invoke();
        EXPECT_EQ(part->light, 0u) << c.text;
    }
}

// Night vision changes a millisecond after it is asked, through the game's delayed calls.
TEST_F(factory_fixture, nightVisionSwitchesAMomentAfterTheRequest) {
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    // The item posts its switch to whichever queue is installed, so the local one has to be in
    // place before the activation. The times handed to run_due are made up from the current game
    // time, so nothing has to wait.
    delayed_call_queue::set_instance(&queue);
    const uint32_t now = g_engine.timer.game_ms;
    entity_ptr o = make("NIGHTVISION");
    auto* nv = uobject_cast<nightvision>(o.get());
    ASSERT_NE(nv, nullptr);
    inventory_item* i = item_of(o);
    // The return value tells the state before the switch, not whether the request was accepted,
    // which is why the first activation answers false.
    EXPECT_FALSE(i->item_activate()); // not yet on
    EXPECT_FALSE(i->in_special_state());
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].due, now + 1);
    // A call due at now + 1 does not run at now + 1, only at a later time: the comparison is
    // strict.
    queue.run_due(now + 1);
    EXPECT_FALSE(i->in_special_state()); // due calls run only after their time
    queue.run_due(now + 2);
    EXPECT_TRUE(i->in_special_state());
    // Asked again, it asks for the opposite; off clears the bit at once.
    EXPECT_TRUE(i->item_activate());
    EXPECT_FALSE(i->item_deactivate());
    // The activation and the deactivation above each ask for a switch, yet the queue holds one
    // entry.
    EXPECT_EQ(queue.size(), 1u); // one pending switch at a time
    queue.run_due(now + 10);
    EXPECT_FALSE(i->in_special_state());
    // The item is destroyed while the queue it posted to is still installed; only then is the
    // earlier queue put back.
    o.reset();
    delayed_call_queue::set_instance(saved);
}

TEST_F(factory_fixture, itemsThatSwitchByTheirFlagSetAndClearIt) {
    for (const char* text : {"AMMO", "HEAP", "HELSING_ARROW", "PLAYER_MAP", "WEAPON_ITEM", "WEAPON_AK74",
                             "WEAPON_DYNAMITE", "WEAPON_DAGGER"}) {
        entity_ptr o = make(text);
        inventory_item* i = item_of(o);
        ASSERT_NE(i, nullptr) << text;
        EXPECT_TRUE(i->item_activate()) << text;
        EXPECT_EQ(i->activation_flag, 1u) << text;
        EXPECT_TRUE(i->item_deactivate()) << text;
        EXPECT_EQ(i->activation_flag, 0u) << text;
    }
    // The medkit refuses to be activated this way and leaves the flag untouched.
    entity_ptr m = make("MEDKIT");
    EXPECT_FALSE(item_of(m)->item_activate());
    EXPECT_EQ(item_of(m)->activation_flag, 0u);
}

// A state machine asked whether it is busy answers as its item does.
TEST_F(factory_fixture, anItemsStateMachineIsBusyAsItsItemIs) {
    struct fsm_case {
        const char* text;
        uint8_t state;
        bool busy;
    };
    // State numbers have no common meaning across classes: each item judges its own. That is why
    // the rows pair a class with a state and the machine has to pass the question on.
    for (const fsm_case& c :
         {fsm_case{"SHIELD", 6, true}, fsm_case{"SHIELD", 3, false}, fsm_case{"WEAPON_ITEM", 2, false},
          fsm_case{"WEAPON", 12, true}, fsm_case{"PLAYER_MAP", 5, true}}) {
        entity_ptr o = make(c.text);
        item_fsm* m = nullptr;
        // The machine sits in a different member for each family of items, and the one cast that
        // fits finds it.
        if (auto* w = uobject_cast<weapon>(o.get())) m = &w->fsm;
        if (auto* d = uobject_cast<device>(o.get())) m = &d->fsm;
        if (auto* p = uobject_cast<player_map>(o.get())) m = &p->fsm;
        if (auto* i = uobject_cast<weapon_item>(o.get())) m = &i->fsm;
        ASSERT_NE(m, nullptr) << c.text;
        m->state = c.state;
        EXPECT_EQ(m->is_busy(), c.busy) << c.text;
    }
    // A machine without an item has nobody to ask and counts as idle.
    item_fsm orphan(nullptr);
    EXPECT_FALSE(orphan.is_busy());
}

TEST_F(factory_fixture, theHudVisualAndTheAisAimFollowTheParts) {
    entity_ptr o = make("WEAPON_AK74");
    auto* w = uobject_cast<weapon>(o.get());
    EXPECT_FALSE(w->has_hud_visual());
    // The aiming states are 2 to 4 and then 7 and 8. State 5 in the loop below falls in the gap,
    // so a single range check would be wrong.
    for (uint8_t s : {2, 3, 4, 7, 8}) {
        w->fsm.state = s;
        EXPECT_TRUE(w->is_aiming_for_ai()) << int(s);
    }
    for (uint8_t s : {0, 5, 9}) {
        w->fsm.state = s;
        EXPECT_FALSE(w->is_aiming_for_ai()) << int(s);
    }
    entity_ptr a = make("AMMO");
    EXPECT_FALSE(item_of(a)->has_hud_visual());
}

// Perception's rows are refreshed once a frame before they are read.
TEST_F(factory_fixture, theEyeRowsAreFreshWhenRead) {
    const uint32_t saved = g_engine.frame;
    entity_ptr o = make("LURKER");
    auto* n = uobject_cast<base_npc>(o.get());
    n->world.m[3][1] = 2.0f;
    g_engine.frame = 7;
    EXPECT_EQ(n->eye_row()->y, 2.0f);
    EXPECT_EQ(n->body_row()->y, 2.0f);
    // The eye row and the body row come from one refresh: the first read of the frame does the
    // work and the second finds it done.
    EXPECT_EQ(n->eye_updates, 1u);
    n->world.m[3][1] = 3.0f;
    g_engine.frame = 8;
    // This time the body row is read first, so either of the two can start the refresh after the
    // frame has moved on.
    EXPECT_EQ(n->body_row()->y, 3.0f);
    EXPECT_EQ(n->eye_updates, 2u);
    g_engine.frame = saved;
}

// Sight reads the eyes on pool workers while the NPC's update, holding the NPC's lock, reads them
// on the game thread: a reader waits for the NPC's lock before the eyes' own (the head's locator
// takes the NPC's lock inside), so the two never wait for each other.
struct npc_eyes_mt : factory_fixture {};

TEST_F(npc_eyes_mt, aWorkerReadingTheEyesWaitsForTheNpcsLockBeforeTheEyesOwn) {
    const uint32_t saved = g_engine.frame;
    entity_ptr o = make("LURKER");
    auto* n = uobject_cast<base_npc>(o.get());
    g_engine.frame = 41;
    // The counter is compared with its value from before, so only the refreshes made during this
    // test are counted.
    const uint32_t before = n->eye_updates;
    // The result has to be handed back to the matching release below, so it is kept.
    const bool taken = owner_lock_take(n->owner_thread);
    ASSERT_TRUE(taken);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        n->eye_row();
        done.store(true);
    });
    // The worker cannot get past the NPC's lock: for a while (capped) it reads nothing.
    for (int i = 0; i < 50 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    // Fifty rounds of 4 ms cap the wait at 200 ms, and a worker that gets through ends it sooner.
    EXPECT_FALSE(done.load()) << "read the eyes while the NPC's update held its lock";
    // The update's own read finds the eyes' lock free.
    n->eye_row();
    // Getting here is part of the test: had the worker taken the eyes' lock before waiting for the
    // NPC's, the read above would have blocked for ever, each thread holding what the other needs.
    EXPECT_EQ(n->eye_updates, before + 1);
    // Must come before the join: the worker is waiting for this lock and could not finish
    // otherwise.
    owner_lock_release(n->owner_thread, taken);
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(n->eye_updates, before + 1) << "the worker found this frame's rows";
    g_engine.frame = saved;
}

TEST_F(factory_fixture, devicesAnswerTheirStatesOfUse) {
    struct use_case {
        const char* text;
        uint8_t state;
        bool taking_out, in_use;
    };
    // State 1 is taking out and state 4 is in use, and the two answers exclude each other in these
    // rows. The medkit's state 3 is neither. The claymore is cast to device here as well, although
    // its class name starts with WEAPON.
    for (const use_case& c :
         {use_case{"SHIELD", 1, true, false}, use_case{"LIGHTER", 4, false, true},
          use_case{"WEAPON_CLAYMORE", 4, false, true}, use_case{"MEDKIT", 3, false, false}}) {
        entity_ptr o = make(c.text);
        auto* d = uobject_cast<device>(o.get());
        ASSERT_NE(d, nullptr) << c.text;
        d->fsm.state = c.state;
        EXPECT_EQ(d->is_taking_out(), c.taking_out) << c.text;
        EXPECT_EQ(d->is_in_use(), c.in_use) << c.text;
    }
    entity_ptr o = make("CHARGER");
    auto* c = uobject_cast<charger>(o.get());
    // Charging covers states 5 and 6 only; 4 and 7 mark the two edges.
    for (uint8_t s : {0, 4, 5, 6, 7}) {
        c->fsm.state = s;
        EXPECT_EQ(c->is_charging(), s == 5 || s == 6) << int(s);
    }
}

// Available: held by someone and with something to give.
TEST_F(factory_fixture, anItemIsAvailableWhileHeldAndNotEmpty) {
    entity_ptr holder = make("WEAPON");
    struct avail_case {
        const char* text;
        uint32_t count;
        bool held, available;
    };
    // An item that runs out needs a count: ammo and dynamite with 0 are not available even when
    // held. The shield with 0 is, since its count says nothing about its use. The third row has
    // rounds but no holder.
    for (const avail_case& c : {avail_case{"AMMO", 5, true, true}, avail_case{"AMMO", 0, true, false},
                                avail_case{"AMMO", 5, false, false}, avail_case{"SHIELD", 0, true, true},
                                avail_case{"WEAPON_DYNAMITE", 0, true, false}}) {
        entity_ptr o = make(c.text);
        inventory_item* i = item_of(o);
        i->set_count(c.count);
        // The parent is written directly, without attaching, because only a live holder is needed.
        // It is cleared by hand below, before the item is destroyed.
        if (c.held) i->parent = holder->get_self_ref();
        EXPECT_EQ(i->is_available(), c.available) << c.text << " " << c.count << " " << c.held;
        i->parent = weak_ref();
    }
}

TEST_F(factory_fixture, theAnimationPartAsksItsItemWhetherItIsPutAway) {
    entity_ptr o = make("WEAPON");
    auto* w = uobject_cast<weapon>(o.get());
    // The number for "put away" depends on the owner: 14 for a weapon, 2 for a device. The
    // animation part therefore has to ask the item instead of comparing the state itself.
    w->fsm.state = 14;
    EXPECT_TRUE(w->anim.is_put_away());
    w->fsm.state = 0;
    EXPECT_FALSE(w->anim.is_put_away());
    entity_ptr f = make("FILTER");
    auto* d = uobject_cast<device>(f.get());
    d->fsm.state = 2;
    EXPECT_TRUE(d->anim.is_put_away());
    // An animation part that belongs to no item answers no.
    item_anim orphan;
    EXPECT_FALSE(orphan.is_put_away());
}

TEST_F(factory_fixture, theHudAnimationResetRestartsTheVisualAndClearsTheMotion) {
    for (const char* text : {"WEAPON_AK74", "SHIELD", "WEAPON_CLAYMORE", "WEAPON_DYNAMITE"}) {
        entity_ptr o = make(text);
        inventory_item* i = item_of(o);
        item_anim* anim = nullptr;
        if (auto* w = uobject_cast<weapon>(o.get())) anim = &w->anim;
        if (auto* d = uobject_cast<device>(o.get())) anim = &d->anim;
        ASSERT_NE(anim, nullptr) << text;
        // Both fields start out filled so that the reset has something to clear.
        anim->motion = str_shared("idle");
        anim->phase = 40;
        EXPECT_TRUE(i->reset_hud_animation()) << text;
        EXPECT_TRUE(anim->motion.empty()) << text;
        EXPECT_EQ(anim->phase, 0u) << text;
    }
    // These items answer false, so a caller can tell that no hand animation was restarted.
    for (const char* text : {"PLAYER_MAP", "AMMO", "HEAP", "WEAPON_ITEM"}) {
        entity_ptr o = make(text);
        EXPECT_FALSE(item_of(o)->reset_hud_animation()) << text;
    }
}

// The description interface copies the head of the class's block out.
TEST_F(factory_fixture, theDescriptionInterfaceCopiesTheClasssHeadValues) {
    entity_ptr o = make("LIGHTER");
    inventory_item* i = item_of(o);
    const item_description_interface& d = *i;
    // Without a block the class value is all ones, not 0, and a choice is an empty one.
    EXPECT_EQ(d.class_value(), 0xFFFFFFFFu); // no block
    EXPECT_TRUE(d.class_choice(0).text.empty());
    inventory_item_params block;
    block.lead.class_value = 17;
    block.lead.choices[1] = choose_value(str_shared("flame"));
    // The small field is set before the value, and both are read back below, so writing one must
    // not disturb the other.
    block.lead.choices[1].set_small_field(5);
    block.lead.choices[1].value = 9;
    block.lead.control_inertion_factor = 0.7f;
    block.lead.value64 = 0x1122334455667788ull;
    i->item_block = &block;
    EXPECT_EQ(d.class_value(), 17u);
    const choose_value c = d.class_choice(1);
    EXPECT_STREQ(c.text.c_str(), "flame");
    EXPECT_EQ(c.small_field(), 5u);
    EXPECT_EQ(c.value, 9u);
    // The block holds two choices, numbers 0 and 1. A higher number gives an empty choice instead
    // of reading past them.
    EXPECT_TRUE(d.class_choice(2).text.empty()); // past the two
    EXPECT_EQ(d.class_float(), 0.7f);
    EXPECT_EQ(d.class_value64(), 0x1122334455667788ull);
    i->item_block = nullptr;
}

} // namespace

namespace {

// An arrow or a dagger in flight is filed where its flight says while the flight knows; otherwise,
// and for every other thrown object, where its node stands.
TEST_F(factory_fixture, aFlyingArrowOrDaggerIsFiledWhereItsFlightSays) {
    for (const char* text : {"HELSING_ARROW", "WEAPON_DAGGER", "WEAPON_DYNAMITE"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        o->centre = {1.0f, 2.0f, 3.0f};
        o->radius = 0.5f;
        missile_weapon* m = nullptr;
        if (auto* a = uobject_cast<arrow>(o.get())) m = &a->missile;
        if (auto* d = uobject_cast<dagger>(o.get())) m = &d->missile;
        if (auto* d = uobject_cast<dynamite>(o.get())) m = &d->missile;
        ASSERT_NE(m, nullptr) << text;
        // All four numbers differ from the centre and radius set above, so an answer mixed from
        // both sources would show.
        const float flying[4] = {7.0f, 8.0f, 9.0f, 0.25f};
        std::copy(std::begin(flying), std::end(flying), m->position);
        float stood[4], out[4];
        // Naming the base class skips the override, so this is the node's own answer, the measure
        // for the calls below.
        o->uobject::get_spatial_position(stood);
        o->get_spatial_position(out);
        EXPECT_EQ(out[1], stood[1]) << text << ": the node's while the flight does not know";
        m->knows_position = 1;
        o->get_spatial_position(out);
        // The dynamite has the same missile part with the same flag set, yet it keeps the node's
        // answer. The arrow and the dagger are the ones that look at their flight.
        const bool own = std::string(text) != "WEAPON_DYNAMITE";
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], own ? flying[i] : stood[i]) << text << " " << i;
    }
}

} // namespace

namespace {

// A weapon's two fire transforms follow it at most once a frame; the mounted gun answers its two
// kept ones and the claymore its one for both. The firing part answers its owner's velocity.
TEST_F(factory_fixture, fireTransformsAreAWeaponsOnceAFrameAndTheOthersKeptOnes) {
    const uint32_t saved = g_engine.frame;
    entity_ptr o = make("WEAPON_AK74");
    auto* w = uobject_cast<weapon>(o.get());
    ASSERT_NE(w, nullptr);
    g_engine.frame = 200;
    w->world.m[3][1] = 4.0f;
    EXPECT_EQ(w->shoot.fire_transform(0).m[3][1], 4.0f);
    EXPECT_EQ(w->shoot.fire_transform(1).m[3][1], 4.0f);
    EXPECT_EQ(w->fire_transform_updates, 1u) << "both in one frame: once";
    w->world.m[3][1] = 6.0f;
    // The weapon has moved to 6 within the same frame, but both transforms were fixed by the first
    // request, so 4 stays until the frame number changes.
    EXPECT_EQ(w->shoot.fire_transform(0).m[3][1], 4.0f) << "this frame's are kept";
    g_engine.frame = 201;
    EXPECT_EQ(w->shoot.fire_transform(1).m[3][1], 6.0f);
    EXPECT_EQ(w->fire_transform_updates, 2u);

    entity_ptr mine = make("WEAPON_CLAYMORE");
    auto* c = uobject_cast<claymore>(mine.get());
    ASSERT_NE(c, nullptr);
    c->shoot.transforms[0].m[3][0] = 1.0f;
    c->shoot.transforms[1].m[3][0] = 2.0f;
    // The address is compared, and it is that of the first transform although the second was asked
    // for.
    EXPECT_EQ(&c->shoot.fire_transform(1), &c->shoot.transforms[0]) << "one transform for both";
    entity_ptr gun = make("KULEMET");
    ASSERT_NE(gun, nullptr);
    shooter* s = nullptr;
    if (auto* k = uobject_cast<kulemet>(gun.get())) s = &k->shoot;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(&s->fire_transform(0), &s->transforms[0]);
    EXPECT_EQ(&s->fire_transform(1), &s->transforms[1]);

    // Filled with 9 so that a velocity which was never written would be noticed. The reference
    // returned has to be the caller's own vector, not a copy.
    vec3f v{9.0f, 9.0f, 9.0f}, expected;
    w->get_velocity(expected);
    const vec3f& answered = w->shoot.owner_velocity(v);
    EXPECT_EQ(&answered, &v);
    EXPECT_EQ(v.x, expected.x);
    EXPECT_EQ(v.y, expected.y);
    EXPECT_EQ(v.z, expected.z);
    g_engine.frame = saved;
}

} // namespace

namespace {

// The ABZAC fires by its class's loading record while it loads; weapons otherwise by the fire
// mode's, other owners by the part's own. The HUD record is the weapon's HUD item's description.
TEST_F(factory_fixture, theFiringRecordIsTheAbzacsLoadingOneWhileItLoads) {
    entity_ptr o = make("WEAPON_ABZAC");
    auto* a = uobject_cast<weapon_abzac>(o.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->loading_record, nullptr) << "taken from the class section";
    firing_record mode;
    a->shoot.record = &mode;
    struct state_case {
        uint8_t state;
        bool loading;
    };
    // Loading is states 67 and 48 only. 68, right next to one of them, already uses the fire
    // mode's record, so these are single values and not a range.
    for (const state_case& c : {state_case{67, true}, state_case{48, true}, state_case{0, false},
                                state_case{68, false}, state_case{5, false}}) {
        a->fsm.state = c.state;
        EXPECT_EQ(a->shoot.current_record(), c.loading ? a->loading_record : &mode) << int(c.state);
    }
    entity_ptr rifle = make("WEAPON_AK74");
    auto* r = uobject_cast<weapon>(rifle.get());
    r->shoot.record = &mode;
    // The same number 67 on another rifle does not count as loading, because the exception belongs
    // to the ABZAC's class.
    r->fsm.state = 67;
    EXPECT_EQ(r->shoot.current_record(), &mode);
    entity_ptr mine = make("WEAPON_CLAYMORE");
    auto* c = uobject_cast<claymore>(mine.get());
    c->shoot.record = &mode;
    EXPECT_EQ(c->shoot.current_record(), &mode);
    EXPECT_EQ(c->shoot.hud_record(), nullptr) << "no weapon, no HUD item";

    EXPECT_EQ(r->shoot.hud_record(), nullptr) << "no HUD item wanted";
    // The HUD record exists only through the weapon's HUD item, so the visual has to be wanted
    // before there is one. It is released again below, before the rifle is destroyed.
    r->anim.visual_wanted = true;
    ASSERT_NE(r->shoot.hud_record(), nullptr);
    EXPECT_EQ(r->shoot.hud_record(), r->get_visual()->description);
    r->anim.release_visual();
}

} // namespace

namespace {

// The thrown objects' holder test: who holds it, where it hangs, whether it is on its way.
TEST_F(factory_fixture, aThrownObjectIsHeldByItsHolderOnlyInTheHandsAndAtRest) {
    ref_ptr<uobject> holder(create_entity(make_clsid("NPC")));
    ref_ptr<uobject> other(create_entity(make_clsid("NPC")));
    ASSERT_TRUE(holder && other);
    struct held_case {
        const char* text;
        bool by_holder;
        uint16_t bone;
        uint8_t throwing, flying;
        bool any_attachment, held;
    };
    // Three things have to hold together: the asker is the parent, the object hangs without a bone
    // (0xFFFF) or any attachment will do, and it is neither being thrown nor flying. The last two
    // rows allow any attachment and still fail, so movement overrules the rest.
    const held_case cases[] = {
        {"in the hands", true, 0xFFFF, 0, 0, false, true},
        {"asked of another", false, 0xFFFF, 0, 0, false, false},
        {"on a bone", true, 3, 0, 0, false, false},
        {"on a bone, any attachment", true, 3, 0, 0, true, true},
        {"being thrown", true, 0xFFFF, 1, 0, true, false},
        {"flying", true, 0xFFFF, 0, 1, true, false},
    };
    for (const char* text : {"WEAPON_DAGGER", "HELSING_ARROW", "WEAPON_DYNAMITE", "WEAPON_CLAYMORE", "HEAP"})
        for (const held_case& c : cases) {
            ref_ptr<uobject> o(create_entity(make_clsid(text)));
            ASSERT_TRUE(o && o->as_missile()) << text;
            missile_weapon& m = *o->as_missile();
            o->attach_to(holder.get(), c.bone, matrix_43T(), false, false, false);
            m.throwing = c.throwing;
            m.flying = c.flying;
            uobject* asker = c.by_holder ? holder.get() : other.get();
            EXPECT_EQ(m.is_held_by(asker->get_self_ref(), c.any_attachment), c.held)
                << text << ", " << c.text;
            // A replicated throw asks whether the thrower has it in its hands.
            EXPECT_EQ(o->can_be_thrown(asker, 0), c.held && c.bone == 0xFFFF) << text << ", " << c.text;
            // The same holder serves all rounds, so each object is taken off it before the next
            // one is attached.
            o->set_parent(weak_ref(), 0);
        }
    // Lying loose, nobody holds it.
    ref_ptr<uobject> loose(create_entity(make_clsid("WEAPON_DAGGER")));
    EXPECT_FALSE(loose->as_missile()->is_held_by(holder->get_self_ref(), true));
    EXPECT_FALSE(loose->can_be_thrown(holder.get(), 0));
    // A loose object has no holder and here there is no thrower either; two missing parties must
    // not pass for a match.
    EXPECT_FALSE(loose->can_be_thrown(nullptr, 0));
}

// Taking part of a stack into the receiver's item of the same kind.
TEST_F(factory_fixture, aStackMovesIntoTheReceiversItemOfItsKindOrIsCutToWhatItTakes) {
    constexpr uint8_t kind = 9;
    struct transfer_case {
        const char* what;
        bool receiver_has_kind;
        uint32_t count, carried, max;
        bool silent;
        bool answer;
        uint32_t count_after, carried_after;
        uint8_t mark;
    };
    // Merging takes at most max: 2 + 5 = 7 with 10 allowed, 2 + 3 = 5 with 3 allowed, and in both
    // rows the moved stack ends at 0. With max 0 nothing changes and the answer is still true.
    // Without an item of the kind the stack is cut to the smaller of count and max, 3 of 5 or all
    // 5 of 9, and the answer is false: nothing was merged.
    const transfer_case cases[] = {
        {"merged", true, 5, 2, 10, false, true, 0, 7, 1},
        {"merged in part", true, 5, 2, 3, false, true, 0, 5, 1},
        {"nothing asked", true, 5, 2, 0, false, true, 5, 2, 0},
        {"nothing asked, silently", true, 5, 2, 0, true, true, 5, 2, 0},
        {"no item of the kind", false, 5, 0, 3, false, false, 3, 0, 0},
        {"no item of the kind, more asked than there is", false, 5, 0, 9, true, false, 5, 0, 0},
    };
    for (const char* text : {"WEAPON_DAGGER", "HELSING_ARROW", "WEAPON_DYNAMITE", "WEAPON_CLAYMORE", "HEAP"})
        for (const transfer_case& c : cases) {
            ref_ptr<uobject> receiver(create_entity(make_clsid("NPC")));
            ref_ptr<uobject> o(create_entity(make_clsid(text)));
            ref_ptr<uobject> carried(create_entity(make_clsid(text)));
            inventory_item* item = uobject_cast<inventory_item>(o.get());
            inventory_item* same = uobject_cast<inventory_item>(carried.get());
            ASSERT_TRUE(receiver && item && same) << text;
            item->kind = kind;
            // The neighbouring kind makes the carried item a stranger. The cast is needed because
            // the addition is done in int.
            same->kind = c.receiver_has_kind ? kind : uint8_t(kind + 1);
            item->set_count(c.count);
            same->set_count(c.carried);
            // The receiver's own stack is found among the things attached to it, so the carried
            // item has to hang on it before the transfer.
            carried->attach_to(receiver.get(), 0xFFFF, matrix_43T(), false, false, false);
            EXPECT_EQ(item->item_transfer_to(receiver.get(), false, false, c.max, c.silent), c.answer)
                << text << ", " << c.what;
            EXPECT_EQ(item->get_count(), c.count_after) << text << ", " << c.what;
            EXPECT_EQ(same->get_count(), c.receiver_has_kind ? c.carried_after : c.carried)
                << text << ", " << c.what;
            // The mark is set only when rounds really moved, so it stays 0 both for a request of
            // nothing and for a stack that was merely cut.
            EXPECT_EQ(item->load_mark, c.mark) << text << ", " << c.what;
            if (std::string(text) == "HEAP") {
                EXPECT_EQ(item->last_query_ok, c.answer ? 1u : 0u) << c.what;
            }
            carried->set_parent(weak_ref(), 0);
        }
    // A money drop never moves, even into an item of its kind.
    {
        ref_ptr<uobject> receiver(create_entity(make_clsid("NPC")));
        ref_ptr<uobject> drop(create_entity(make_clsid("HEAP")));
        ref_ptr<uobject> carried(create_entity(make_clsid("HEAP")));
        heap* h = uobject_cast<heap>(drop.get());
        inventory_item* same = uobject_cast<inventory_item>(carried.get());
        ASSERT_TRUE(receiver && h && same);
        h->kind = same->kind = kind;
        // The kind matches and there is plenty of room, so this type is the one thing left to
        // cause the refusal.
        h->heap_type = 1;
        h->set_count(5);
        same->set_count(2);
        carried->attach_to(receiver.get(), 0xFFFF, matrix_43T(), false, false, false);
        EXPECT_FALSE(h->item_transfer_to(receiver.get(), false, false, 10, false));
        EXPECT_EQ(h->get_count(), 5u);
        EXPECT_EQ(same->get_count(), 2u);
        carried->set_parent(weak_ref(), 0);
    }
    // A receiver without an inventory leaves the stack as it is.
    ref_ptr<uobject> crate(create_entity(make_clsid("O_ENTITY")));
    ref_ptr<uobject> o(create_entity(make_clsid("WEAPON_DAGGER")));
    inventory_item* item = uobject_cast<inventory_item>(o.get());
    item->set_count(4);
    // The answer is true and the count stays 4, although max is 2. This differs from a character
    // without an item of the kind, where the stack would have been cut. A null receiver is treated
    // the same way.
    EXPECT_TRUE(item->item_transfer_to(crate.get(), false, false, 2, false));
    EXPECT_TRUE(item->item_transfer_to(nullptr, false, false, 2, false));
    EXPECT_EQ(item->get_count(), 4u);
    // Items that do not stack never move a part of themselves.
    ref_ptr<uobject> medkit(create_entity(make_clsid("MEDKIT")));
    // The very crate that gave true for a stack gives false here, so the medkit refuses whatever
    // the receiver is.
    EXPECT_FALSE(
        uobject_cast<inventory_item>(medkit.get())->item_transfer_to(crate.get(), false, false, 1, true));
}

} // namespace
