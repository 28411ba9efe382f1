// The NPC's event lists (who hears which raise, with what), hostility, the body-box queries, the
// look turn and the move toward a point.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "core/math/angles.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "core/crc/crc32.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/object/object_factory.h"
#include "physics/world/physics_world.h"
#include "game/tests/game_test_support.h"

namespace {

// The smallest NPC that can be built here: it writes no state, accepts what it is given to read
// and returns an empty update mask. The other NPC doubles below derive from it and override only
// the hooks their test watches.
struct plain_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// The event is kept by value so it can be inspected after the raise has returned. Its record and
// object pointers still point at what the raiser passed in.
struct heard {
    base_npc::event_list list;
    base_npc::npc_event e;
};

// Logs each call in arrival order. When leave_from names the list being raised, it unlistens from
// inside its own callback. The default, count, is the bound of the list ids and so matches no real
// list.
struct recorder final : base_npc::event_listener {
    std::vector<heard> log;
    base_npc::event_list leave_from = base_npc::event_list::count;
    void on_npc_event(base_npc& npc, base_npc::event_list list, const base_npc::npc_event& e) override {
        log.push_back({list, e});
        if (list == leave_from) npc.unlisten(list, this);
    }
};

using L = base_npc::event_list;

TEST(npc_events, eachRaiseReachesItsOwnListWithItsArguments) {
    plain_npc n, other;
    // Three along x and four along z from the origin: the proximity row expects 25, which is 9 +
    // 16, so the event carries the squared distance with no root taken.
    other.world.m[3][0] = 3.0f;
    other.world.m[3][2] = 4.0f;
    recorder r;
    // One recorder sits on every list, so a raise that reached a wrong or an extra list would show
    // up in the log too.
    for (uint32_t i = 0; i < uint32_t(L::count); ++i)
        ASSERT_TRUE(n.listen(L(i), &r));
    EXPECT_TRUE(n.listen(L::motor, &r)) << "a second listen is no second entry";
    EXPECT_EQ(n.listener_count(L::motor), 1u);
    // Only addresses into this buffer are compared. It must stay longer than the largest
    // record_offset in the table, 40.
    const uint8_t perception[64] = {};

    struct row {
        // The lambdas capture nothing, so they convert to plain function pointers. All share one
        // signature, and each raise uses only the arguments it needs.
        void (*raise)(base_npc&, const uobject*, const void*);
        L list;
        uint8_t code;
        uint32_t b;
        float value;
        // Byte offset of the event's record from the pointer handed to the raise. The two threat
        // lists differ: threat1 gets the record 40 bytes in and a value of 0, while threat2 gets
        // the value 9 and no record.
        int record_offset; // -1: none
        bool object;
    } rows[] = {
        {[](base_npc& n, const uobject*, const void*) { n.raise_state_event(7, 42); }, L::state, 7, 42, 0.0f,
         -1, false},
        {[](base_npc& n, const uobject*, const void* p) { n.raise_perception_event(2, p); }, L::perception2,
         0, 0, 0.0f, 0, false},
        {[](base_npc& n, const uobject*, const void* p) { n.raise_perception_event(3, p); }, L::perception3,
         0, 0, 0.0f, -1, false},
        {[](base_npc& n, const uobject*, const void* p) { n.raise_threat_event(1, p, 9.0f); }, L::threat1, 0,
         0, 0.0f, 40, false},
        {[](base_npc& n, const uobject*, const void* p) { n.raise_threat_event(2, p, 9.0f); }, L::threat2, 0,
         0, 9.0f, -1, false},
        {[](base_npc& n, const uobject* o, const void*) { n.raise_proximity_event(o); }, L::proximity, 0, 0,
         25.0f, -1, true},
        {[](base_npc& n, const uobject*, const void*) { n.raise_task_event(2); }, L::task2, 0, 0, 0.0f, -1,
         false},
        {[](base_npc& n, const uobject*, const void*) { n.raise_motor_event(0.5f); }, L::motor, 0, 0, 0.5f,
         -1, false},
        {[](base_npc& n, const uobject*, const void*) { n.raise_turn_event(-1.5f); }, L::turn, 0, 0, -1.5f,
         -1, false},
        {[](base_npc& n, const uobject*, const void*) { n.raise_player_event(2.0f); }, L::player, 0, 0, 2.0f,
         -1, false},
        {[](base_npc& n, const uobject* o, const void*) { n.raise_contact_event(2, o, 3.0f, true); },
         L::contact2, 0, 0, 3.0f, -1, true},
    };
    for (const row& c : rows) {
        r.log.clear();
        c.raise(n, &other, perception);
        ASSERT_EQ(r.log.size(), 1u) << int(c.list);
        const heard& h = r.log[0];
        EXPECT_EQ(h.list, c.list);
        EXPECT_EQ(h.e.code, c.code);
        EXPECT_EQ(h.e.b, c.b);
        EXPECT_FLOAT_EQ(h.e.value, c.value) << int(c.list);
        // Pointer equality shows that the event refers into the raiser's buffer rather than to a
        // copy, so a listener must not keep the record longer than that buffer lives.
        EXPECT_EQ(h.e.record, c.record_offset < 0 ? nullptr : perception + c.record_offset) << int(c.list);
        EXPECT_EQ(h.e.object, c.object ? &other : nullptr);
    }
    // Out-of-range numbers raise nothing; the two brain flags raise their own lists.
    r.log.clear();
    n.raise_perception_event(5, perception);
    n.raise_threat_event(0, perception, 1.0f);
    n.raise_task_event(3);
    EXPECT_TRUE(r.log.empty());
    // With the first flag false and the second true only brain_flag2 is heard, though the recorder
    // also listens to the other list: a false flag raises nothing.
    n.raise_brain_flag_event(false, true);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].list, L::brain_flag2);
    // The recorder was declared after the NPC and is destroyed first, so it leaves the lists while
    // both still exist.
    for (uint32_t i = 0; i < uint32_t(L::count); ++i)
        n.unlisten(L(i), &r);
}

// The brain's enemy events reach the enemy list in their order; only found and lost name the
// enemy.
TEST(npc_events, theBrainsEnemyEventsReachTheEnemyList) {
    plain_npc n, foe;
    recorder r;
    ASSERT_TRUE(n.listen(L::enemy, &r));
    weak_ref e;
    e.set_object(&foe);
    const uint8_t kinds[] = {ai_npc::enemy_found, ai_npc::enemy_unreachable, ai_npc::enemy_reachable,
                             ai_npc::enemy_lost};
    // The same reference to foe goes in with all four kinds, so a null object in the two
    // reachability events comes from the handler leaving it out, not from an empty argument.
    for (uint8_t k : kinds)
        n.ai_enemy_event(k, e);
    ASSERT_EQ(r.log.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.log[i].list, L::enemy);
        EXPECT_EQ(r.log[i].e.code, kinds[i]);
        const bool named = kinds[i] == ai_npc::enemy_found || kinds[i] == ai_npc::enemy_lost;
        EXPECT_EQ(r.log[i].e.object, named ? static_cast<const uobject*>(&foe) : nullptr) << i;
    }
}

TEST(npc_events, aDeadContactAlsoTellsTheThirdListAndAnEmptyStateListStillStamps) {
    plain_npc n, corpse;
    corpse.health = 0.0f;
    recorder r;
    n.listen(L::contact1, &r);
    n.listen(L::contact_dead, &r);
    // The last argument gates the extra list. The corpse has zero health in both passes, yet with
    // false only contact1 hears it; with true contact1 comes first and contact_dead second.
    for (bool tell : {false, true}) {
        r.log.clear();
        n.raise_contact_event(1, &corpse, 1.0f, tell);
        ASSERT_EQ(r.log.size(), tell ? 2u : 1u);
        if (tell) {
            EXPECT_EQ(r.log[1].list, L::contact_dead);
        }
    }
    n.unlisten(L::contact1, &r);
    n.unlisten(L::contact_dead, &r);

    g_engine.timer.game_ms = 12345;
    // Cleared first so the check below can pass only if this raise wrote the time. Nobody listens
    // to the state list here, so the stamp must not depend on having a listener.
    n.state_event_time = 0;
    n.raise_state_event(1, 0);
    EXPECT_EQ(n.state_event_time, 12345u);
}

TEST(npc_events, aListenerLeavingDuringItsCallDoesNotMakeTheWalkSkipTheNext) {
    plain_npc n;
    recorder leaving, staying;
    // The listener that leaves is the first one added. In a plain walk by index, removing entry 0
    // would move the second listener from slot 1 to slot 0, and the step to index 1 would then
    // pass it by.
    leaving.leave_from = L::turn;
    n.listen(L::turn, &leaving);
    n.listen(L::turn, &staying);
    n.raise_turn_event(1.0f);
    EXPECT_EQ(leaving.log.size(), 1u);
    EXPECT_EQ(staying.log.size(), 1u) << "the second listener is heard though the first left";
    // The second raise shows that the removal took effect: the first log stays at one entry while
    // the other grows to two.
    n.raise_turn_event(1.0f);
    EXPECT_EQ(leaving.log.size(), 1u);
    EXPECT_EQ(staying.log.size(), 2u);
    n.unlisten(L::turn, &staying);
}

using npc_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
// Builds NPCs through the object factory rather than on the stack, and the pointer's deleter takes
// them down again. as() dereferences the cast's result unchecked, so it needs a non-null pointer
// to a base_npc.
struct npc_events_factory : game_test::factory_fixture {
    npc_ptr make() { return npc_ptr(create_entity(make_clsid("NPC"))); }
    static base_npc& as(const npc_ptr& p) { return *uobject_cast<base_npc>(p.get()); }
};

TEST_F(npc_events_factory, hostilityAsksTheOtherEntityAndTheConfiguredFlag) {
    struct row {
        uint8_t mine, theirs;
        bool configured, hostile;
    } rows[] = {
        {1, 2, false, true}, // different relations: enemies either way
        {1, 1, true, false}, // friends
        {5, 1, false, true}, // hostile to all
        {0, 2, true, false}, // no relation
    };
    npc_ptr pa = make(), pb = make();
    ASSERT_TRUE(pa && pb);
    base_npc& a = as(pa);
    base_npc& b = as(pb);
    for (const row& c : rows) {
        a.friend_type = c.mine;
        b.friend_type = c.theirs;
        // Both NPCs serve every row, so the whole flag word is assigned and nothing carries over
        // from the row before.
        a.life_flags = c.configured ? base_npc::flag_configured : 0u;
        EXPECT_EQ(a.is_hostile_to(&b), c.hostile) << int(c.mine) << " " << int(c.theirs);
    }
    // Relation 5 was hostile to all in the table, yet it still does not cover the NPC itself, and
    // a null entity answers false instead of being read.
    a.friend_type = 5;
    EXPECT_FALSE(a.is_hostile_to(&a));
    EXPECT_FALSE(a.is_hostile_to(nullptr));
}

// A body without a simulator: set() writes the low and high corners straight into the inherited
// box array, so the index must be one that array has.
struct boxed final : iphysics_character {
    void set(uint32_t i, const vec3f& lo, const vec3f& hi) {
        boxes_[i][0] = {lo.x, lo.y, lo.z, 0};
        boxes_[i][1] = {hi.x, hi.y, hi.z, 0};
    }
};

TEST(npc_events, bodyBoxesAndReachFollowTheFirstBoxsLargestExtent) {
    plain_npc n;
    vec3f corner, size;
    EXPECT_FALSE(n.body_box(0, corner, size)) << "no body, no box";
    // Both points are the same, so distance cannot be the reason for the refusal: without a body
    // there is no extent to measure reach by.
    EXPECT_FALSE(n.within_reach({0, 0, 0}, {0, 0, 0}, 1.0f));
    boxed body;
    // This box measures 0.6 by 1.8 by 0.4, so the reach is 1.8 times the factor.
    body.set(0, {-0.3f, 0.0f, -0.2f}, {0.3f, 1.8f, 0.2f});
    body.set(1, {-0.4f, 0.5f, -0.1f}, {0.4f, 0.5f, 0.1f}); // flat
    n.ph_body = &body;
    ASSERT_TRUE(n.body_box(1, corner, size));
    // Box 1 has equal low and high y, a height of zero. Its width, 0.4 - (-0.4) = 0.8, is used
    // instead, and the corner returned is the low one.
    EXPECT_FLOAT_EQ(size.y, 0.8f) << "a flat box stands as tall as it is wide";
    EXPECT_FLOAT_EQ(corner.x, -0.4f);
    EXPECT_FALSE(n.body_box(3, corner, size));
    // The limit is strict and tested per axis. At factor 1 an offset of 1.7 is inside 1.8 but 1.8
    // itself is not. At factor 0.5 the limit is 0.9: 1.7 fails, while (0.8, -0.8, 0.8) passes
    // although its length is about 1.39.
    struct row {
        vec3f b;
        float factor;
        bool reach;
    } rows[] = {{{1.7f, 0.0f, 0.0f}, 1.0f, true},
                {{1.8f, 0.0f, 0.0f}, 1.0f, false},
                {{0.0f, 0.0f, 1.7f}, 0.5f, false},
                {{0.8f, -0.8f, 0.8f}, 0.5f, true}};
    for (const row& c : rows)
        EXPECT_EQ(n.within_reach({0, 0, 0}, c.b, c.factor), c.reach)
            << c.b.x << " " << c.b.z << " " << c.factor;
    // The body is a local that is destroyed before the NPC, so the NPC lets go of it first.
    n.ph_body = nullptr;
}

// Supplies the turn rate and the target directly, so the test decides both. The target is borrowed
// and must outlive the calls to look_angles.
struct looking_npc final : plain_npc {
    float rate = 2.0f;
    const uobject* target = nullptr;
    bool brain_look_turn(float& r) const override {
        r = rate;
        return true;
    }
    const uobject* look_target() const override { return target; }
};

TEST(npc_events, theLookTurnsTowardItsTargetByAtMostTheRate) {
    looking_npc n;
    plain_npc target;
    n.health = 100.0f;
    n.make_brain<ai_brain_unit>(true);
    n.target = &target;
    target.world.m[3][0] = 10.0f; // due right: yaw pi/2
    // The largest step is the rate's size times dt. Rate 2 over 0.25 gives 0.5; over 1.0 it allows
    // 2.0, more than the pi/2 (about 1.571) needed, so the turn stops at the target.
    struct row {
        float rate, dt, yaw;
        bool turned;
    } rows[] = {{2.0f, 0.25f, 0.5f, true},       // half a radian
                {2.0f, 1.0f, k_pi / 2.0f, true}, // reaches it, no overshoot
                {0.0f, 1.0f, 0.0f, false},       // no rate
                {-2.0f, 0.25f, 0.5f, true}};     // the rate's size
    for (const row& c : rows) {
        n.rate = c.rate;
        matrix m = matrix::identity();
        m.m[3][1] = 2.0f;
        EXPECT_EQ(n.look_angles(m, c.dt), c.turned);
        // Yaw is read from the matrix's third row, whose x and z hold its sine and cosine; the
        // identity each row starts from reads as 0.
        EXPECT_NEAR(std::atan2(m.m[2][0], m.m[2][2]), c.yaw, 2e-4f) << c.rate << " " << c.dt;
        EXPECT_NEAR(m.m[1][1], 1.0f, 1e-5f) << "pitch and roll kept";
        EXPECT_FLOAT_EQ(m.m[3][1], 2.0f) << "the position kept";
    }
    // The target and the last row's rate of -2 are still in place, so only the lost health can
    // explain the refusal.
    n.health = 0.0f;
    matrix m = matrix::identity();
    EXPECT_FALSE(n.look_angles(m, 1.0f)) << "the dead do not look";
}

// Answers the map test from a flag and checks on each call that the base class passes 0.1 and 1.0.
// It has no skeleton, so a move touches only the NPC's own fields.
struct mapped_npc final : plain_npc {
    bool on_map = true;
    bool ai_map_position_test(const vec3f&, float first, float second) const override {
        EXPECT_FLOAT_EQ(first, 0.1f);
        EXPECT_FLOAT_EQ(second, 1.0f);
        return on_map;
    }
    npc_ph_skeleton* create_ph_skeleton() override { return nullptr; }
};

TEST(npc_events, aMoveSetsTheAiPositionAndADyingBodyOffItsMapStopsItsFall) {
    // Speed 0 does nothing at all: mask 2 survives even off the map. With a speed the position is
    // taken, and the map matters only to bit 2 of the mask: 3 stays 3 on the map and becomes 1 off
    // it.
    struct row {
        float speed;
        uint32_t mask;
        bool on_map;
        bool moved;
        uint32_t mask_after;
    } rows[] = {{0.0f, 2, false, false, 2},
                {1.5f, 0, false, true, 0},
                {1.5f, 3, true, true, 3},
                {1.5f, 3, false, true, 1}};
    for (const row& c : rows) {
        mapped_npc n;
        n.dying_mask = c.mask;
        n.on_map = c.on_map;
        n.move_to({1.0f, 0.0f, 2.0f}, c.speed);
        EXPECT_EQ(n.ai_pos_changed, c.moved) << c.speed;
        if (c.moved) {
            EXPECT_FLOAT_EQ(n.ai_pos.z, 2.0f);
        }
        EXPECT_EQ(n.dying_mask, c.mask_after) << c.speed << " " << c.mask << " " << c.on_map;
    }
}

TEST(npc_events, angleTriplesAddWrappedAndTheKillerIsTheBrainsRecord) {
    // The x sum is 3.5, past pi, so a turn comes off and leaves about -2.783; y is its mirror
    // image. The z sum is pi, the excluded end of the range.
    const vec3f sum = ang3_add({3.0f, -3.0f, 1.0f}, {0.5f, -0.5f, k_pi - 1.0f});
    EXPECT_NEAR(sum.x, 3.5f - k_two_pi, 1e-5f);
    EXPECT_NEAR(sum.y, k_two_pi - 3.5f, 1e-5f);
    EXPECT_NEAR(sum.z, -k_pi, 1e-5f) << "pi itself wraps to -pi";
    plain_npc n, who;
    EXPECT_FALSE(n.killer().get<uobject>()) << "no brain, no killer";
    n.make_brain<ai_brain_unit>(true);
    n.brain->death_info.obj.assign(who.get_weak_link());
    EXPECT_EQ(n.killer().get<uobject>(), &who);
    // who is destroyed before n, so the brain's record is emptied while the object it names still
    // exists.
    n.brain->death_info.obj.reset();
}

// Counts the hits that pass its filters. The two filter bytes are inherited, and each row of the
// test sets them.
struct hit_counter final : base_npc::movement_hit_listener {
    int heard = 0;
    void on_npc_movement_hit(base_npc&, uobject&) override { ++heard; }
};

// Counts the two brain hooks separately, so a hit that went to the wrong one, or to both, is
// noticed.
struct contacting_npc final : plain_npc {
    int enemy_contacts = 0, contacts = 0;
    void brain_enemy_contact(const uobject&) override { ++enemy_contacts; }
    void brain_contact(const uobject&) override { ++contacts; }
};

TEST_F(npc_events_factory, aMovementHitOfACreatureReachesTheListenersWhoseFiltersMatch) {
    npc_ptr po = make();
    base_npc& other = as(po);
    struct row {
        uint8_t other_friend;
        uint8_t flags;
        uint8_t filter0, filter1;
        int enemy_contacts, contacts, heard;
        // Whether the hit is remembered does not depend on the filters: the row whose listener
        // stays silent still records it. The restricted NPC and the enemy case both end before
        // that point.
        bool last_set;
    } rows[] = {
        {1, 0, 255, 255, 0, 1, 1, true},  // a friend, any filter
        {1, 0, 0, 0, 0, 1, 1, true},      // both state codes 0
        {1, 0, 255, 3, 0, 1, 0, true},    // the other's state code differs
        {1, 2, 255, 255, 0, 1, 0, false}, // a restricted NPC stops after the contact
        {2, 0, 255, 255, 1, 0, 0, false}, // an enemy goes to the enemy contact alone
    };
    for (const row& c : rows) {
        // A new NPC for each row starts with zero counts and no remembered hit; only the creature
        // it bumps into is shared.
        contacting_npc n;
        n.friend_type = 1;
        other.friend_type = c.other_friend;
        n.base_npc_flags = c.flags;
        hit_counter l;
        l.filter[0] = c.filter0;
        l.filter[1] = c.filter1;
        n.add_movement_hit_listener(&l);
        // Adding the same listener again leaves one entry, so a hit is heard once and the single
        // removal further down empties the list.
        n.add_movement_hit_listener(&l);
        EXPECT_EQ(n.movement_hit_listeners.size(), 1u);
        weak_ref to_other;
        to_other.set_object(&other);
        n.on_movement_hit(to_other);
        EXPECT_EQ(n.enemy_contacts, c.enemy_contacts) << int(c.other_friend) << " " << int(c.flags);
        EXPECT_EQ(n.contacts, c.contacts);
        EXPECT_EQ(l.heard, c.heard) << int(c.filter0) << " " << int(c.filter1);
        EXPECT_EQ(n.last_movement_hit.get<uobject>() == &other, c.last_set);
        n.remove_movement_hit_listener(&l);
        EXPECT_TRUE(n.movement_hit_listeners.empty());
    }
    // Not a creature, or gone: nothing beyond the entity's own handling.
    contacting_npc n;
    n.on_movement_hit(weak_ref());
    EXPECT_EQ(n.contacts + n.enemy_contacts, 0);
}

TEST(npc_events, movementEventsSetTheMeleeFlagAndEndTheDeathMotion) {
    plain_npc n;
    n.make_brain<ai_brain_unit>(true);
    npc_section params;
    // The name that ends the death motion comes from the NPC's parameters, slot 6 of the events,
    // so it has to be filled in before the movement event can match it.
    params.tuning.events[6] = str_shared("die_complete");
    n.npc_params = &params;
    // The two names differ only at the end but do opposite things: "starting" raises the flag and
    // "started" drops it, so they must be compared in full.
    n.on_movement_event(str_shared("melee_attack_starting"));
    EXPECT_TRUE(n.brain->melee_active);
    n.on_movement_event(str_shared("melee_attack_started"));
    EXPECT_FALSE(n.brain->melee_active);
    n.dying_mask = 2u | 1u;
    n.on_movement_event(str_shared("die_complete"));
    EXPECT_EQ(n.dying_mask, 1u) << "only the death motion's bit clears";
    // An event with no name has to pass through without being read as text; no state is checked
    // after it.
    n.on_movement_event(str_shared());
    // params is a local destroyed before the NPC, so the pointer is cleared first.
    n.npc_params = nullptr;
}

// The graph's way back from a state the brain asked for ("<state>_done") stands the brain again, so
// that a script waiting for "idle" after a weapon change finishes; other names leave it.
TEST(npc_events, theWayBackFromTheBrainsRequestedStateStandsTheBrainAgain) {
    // The event must be the current state's name plus "_done". Another state's "_done", another
    // suffix or the bare name changes nothing. In the last row an empty state plus "_done" would
    // match by plain joining, so an empty state has to be ruled out separately.
    const struct {
        const char* state;
        const char* event;
        const char* after;
    } cases[] = {
        {"weapon_change_2_1", "weapon_change_2_1_done", "idle"},
        {"weapon_change_1_2", "weapon_change_1_2_done", "idle"},
        {"weapon_change_1_2", "weapon_change_2_1_done", "weapon_change_1_2"},
        {"weapon_change_1_2", "weapon_change_1_2_faded_in", "weapon_change_1_2"},
        {"weapon_change_1_2", "weapon_change_1_2", "weapon_change_1_2"},
        {"move", "stand_start", "move"},
        {"", "_done", ""},
    };
    for (const auto& k : cases) {
        plain_npc n;
        n.make_brain<ai_brain_unit>(true);
        n.brain->set_anim_state(str_shared(k.state));
        n.on_movement_event(str_shared(k.event));
        // c_str() may be null for an empty state, and EXPECT_STREQ treats null and "" as
        // different, so null is replaced by "".
        EXPECT_STREQ(n.brain->current_anim_state().c_str() ? n.brain->current_anim_state().c_str() : "",
                     k.after)
            << k.state << " / " << k.event;
    }
}

TEST(npc_events, theAiPositionIsWrittenByAFreeNpcAndTakenByACarriedOne) {
    plain_npc n;
    n.ai_pos = {1.0f, 2.0f, 3.0f};
    // The argument works in both directions. A free NPC overwrites it with its own position and
    // returns false; a carried one copies it into ai_pos, marks the change and returns true.
    vec3f pos{9.0f, 9.0f, 9.0f};
    EXPECT_FALSE(n.ai_position(pos));
    EXPECT_FLOAT_EQ(pos.x, 1.0f) << "a free NPC tells its own";
    EXPECT_FALSE(n.ai_pos_changed);
    n.parent_bone = 3; // carried on a bone
    pos = {5.0f, 0.0f, 5.0f};
    EXPECT_TRUE(n.ai_position(pos));
    EXPECT_FLOAT_EQ(n.ai_pos.x, 5.0f) << "a carried NPC takes the position";
    EXPECT_TRUE(n.ai_pos_changed);
    n.parent_bone = 0xFFFF;
}

// Has no skeleton to create, so placing it exercises only the angle handling.
struct unbodied_npc final : plain_npc {
    npc_ph_skeleton* create_ph_skeleton() override { return nullptr; }
};

TEST(npc_events, aPlacedTransformKeepsTheHeadTurnedAsFarFromTheBody) {
    unbodied_npc n;
    n.body_angles = {0.0f, 0.5f, 0.0f};
    // What must survive is the offset from the body, not the angle itself: 0.8 - 0.5 = 0.3 of yaw.
    // With the body at 3.0 the head belongs at 3.3, which wraps to about -2.983.
    n.head_angles = {0.2f, 0.8f, 0.0f}; // 0.3 to the side, 0.2 down
    matrix m = matrix::identity();
    const float yaw = 3.0f, c = std::cos(yaw), s = std::sin(yaw);
    // A pure turn about the vertical axis, with sine and cosine in the third row as in the look
    // test.
    m.m[0][0] = c, m.m[0][2] = -s, m.m[2][0] = s, m.m[2][2] = c;
    n.place_ph_skeleton(m, 100);
    EXPECT_NEAR(n.body_angles.y, 3.0f, 1e-4f);
    EXPECT_NEAR(n.head_angles.y, 3.3f - k_two_pi, 1e-4f) << "wrapped past pi";
    EXPECT_NEAR(n.head_angles.x - n.body_angles.x, 0.2f, 1e-4f);
    EXPECT_FALSE(n.ph_skeleton_placed) << "no body to place";
}

// A world whose simulator is stepping now: it keeps each character's moves for the frame's job.
struct stepping_world final : cnx_world_base {
    // Returning true tells the caller that the world has taken the character. The counted
    // reference keeps it alive until the test runs the job.
    bool queue_character_job(character_physics* c) override {
        kept.push_back(ref_ptr<character_physics>(c));
        return true;
    }
    std::vector<ref_ptr<character_physics>> kept;
};
struct still_world final : cnx_world_base {};

// Hands out a skeleton owned by the test, which must outlive the NPC's use of it.
struct bodied_npc final : plain_npc {
    npc_ph_skeleton* create_ph_skeleton() override { return body; }
    npc_ph_skeleton* body = nullptr;
};

// Placing an NPC (a teleport, a script's transform) while the step runs joins the character's
// moves for the frame's job instead of touching the character under the step, and never asks for
// the world's lock the step holds; the feet read answers the new place until the job has moved
// the controller. With nothing stepping it lands at once.
TEST(npc_events, aPlacementDuringAStepJoinsTheCharactersJobAndReadsAsPlaced) {
    for (const bool stepping : {true, false}) {
        SCOPED_TRACE(stepping);
        stepping_world busy;
        still_world idle;
        cnx_world_base* w = stepping ? static_cast<cnx_world_base*>(&busy) : &idle;
        ph_skeleton_params params;
        params.character.box_size[0] = {0.3f, 0.9f, 0.3f};
        npc_ph_skeleton skel(0, nullptr, w, nullptr, &params);
        skel.bind();
        ASSERT_NE(skel.character(), nullptr);
        bodied_npc n;
        n.body = &skel;
        n.health = 100.0f;
        // The step holds the world's lock until both placements are back; a placement that asked
        // for it would be seen waiting, and the step lets go so the test ends either way.
        std::atomic<bool> held{false}, placed{false}, waited{false};
        // This thread plays the step: it holds the world's lock and watches for anyone asking for
        // it. Leaving the loop, by either way, ends the scope and frees the lock.
        std::thread step([&] {
            lock_guard<named_lock> g(w->lock());
            held = true;
            while (!placed) {
                if (w->lock().wanted()) {
                    waited = true;
                    break;
                }
                std::this_thread::yield();
            }
        });
        // The placements may start only once the lock is really held; otherwise they could finish
        // before the step thread took it, and the test would prove nothing.
        while (!held)
            std::this_thread::yield();
        matrix m = matrix::identity();
        m.m[3][0] = 4.0f;
        // The test has not set ph_skeleton yet, so the teleport gets its body from
        // create_ph_skeleton(). The transform after it finds the body through the pointer set in
        // between, which covers both routes.
        n.on_teleport(m, 100);
        n.ph_skeleton = &skel;
        matrix m2 = matrix::identity();
        m2.m[3][0] = 9.0f;
        n.set_transform(m2, 1);
        placed = true;
        // Joined before waited and the character are read, so nothing else is running while the
        // results are checked.
        step.join();
        EXPECT_FALSE(waited) << "a placement waited for the step's lock";
        cnxph_character* c = skel.character();
        EXPECT_FLOAT_EQ(c->get_feet_position().x, 9.0f) << "read where it was last put";
        vec3f pending;
        if (stepping) {
            EXPECT_EQ(c->queued_moves(), 2u) << "both placements wait for the job, not for the step";
            EXPECT_TRUE(c->pending_placement(pending));
            // Two moves but one kept entry: the character is handed to the world once, and the
            // later placement joins the moves already waiting.
            ASSERT_EQ(busy.kept.size(), 1u);
            // The test runs the job itself, as the frame would. The moves apply in order, so the
            // last one, x = 9, decides the place, and both passes must end in the same state.
            busy.kept[0]->run_character_job();
        }
        EXPECT_EQ(c->queued_moves(), 0u);
        EXPECT_FALSE(c->pending_placement(pending)) << "nothing waits once the job has placed it";
        EXPECT_FLOAT_EQ(c->get_feet_position().x, 9.0f);
        n.ph_skeleton = nullptr;
        // The world outlives the skeleton in this scope, so its references to the character are
        // dropped before the skeleton is destroyed.
        busy.kept.clear();
    }
}

} // namespace
