// The human brain's combat actions: when each is available, the squad's cooldown over a start,
// and what the body's start, end and failure of an action leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/covers/cover_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/refs/ref_counted.h"

namespace human_combat_actions_test {

// The smallest object a weak reference can point to. It stands for the soldiers themselves, the
// enemy and the owner of a forced cover, where the brain needs no more than that something is
// there.
struct thing : ref_object {};
// The reference does not own the object, so the thing passed in must outlive its use. Here they
// are members of the squad or locals of the test.
weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Reads the squad's time through a pointer, so the group and both soldiers see one clock and a
// single change of now moves them together. The pointer has to be set before the first question,
// as it starts out null.
struct clock_world final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// A soldier whose body holds the "combat_action" value and names the request it plays.
struct soldier final : ai_npc {
    uint32_t* now = nullptr;
    thing self;
    bool alive = true;
    // The index of the action asked for, held as a float because it is an animation parameter; 0
    // means none. The tests read it to see what the brain told the body to do.
    float action = 0.0f;
    std::string request;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    // The call is const but a weak reference takes a mutable object, hence the cast. self is an
    // ordinary member and not a const one, so the cast is valid.
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f at{0.0f, 0.0f, 0.0f};
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return *now; }
    bool ai_npc_alive() const override { return alive; }
    // Any other parameter is refused and changes nothing, so a brain that used a wrong name would
    // leave action at 0 and fail the checks.
    bool ai_set_anim_param(const str_shared& n, float v) override {
        if (n != str_shared("combat_action")) return false;
        action = v;
        return true;
    }
    float ai_anim_param(const str_shared& n) const override {
        return n == str_shared("combat_action") ? action : 0.0f;
    }
    str_shared ai_current_request() const override { return str_shared(request.c_str()); }
};

// Two soldiers of one squad in danger, each with a locked enemy.
struct squad {
    uint32_t now = 100000;
    clock_world clock;
    ai_groups registry;
    human_class_params params;
    thing foe;
    soldier npc[2];
    human_brain_unit brain[2];
    squad() {
        clock.now = &now;
        registry.set_world(&clock);
        // The first number is the brain's own cooldown, the second the squad's. Entry 0 is the
        // default: its 1000 ms are the pause after any start and the wait after a failure.
        params.cooldowns[0] = {1000, 500};
        for (uint32_t i = 1; i < 8; ++i)
            params.cooldowns[i] = {4000 + i, 2000 + i};
        // The time in danger that a weapon change needs; the fixture's 5000 ms are well past it,
        // and the row with 2999 falls just short.
        params.weapon_change_danger_timeout = 3000;
        for (uint32_t i = 0; i < 2; ++i) {
            npc[i].now = &now;
            human_brain_unit& b = brain[i];
            // The body is attached and the registry's clock set before the brain joins its group,
            // so both are there for whatever joining asks of them.
            b.attach(&npc[i]);
            b.group_name = str_shared("squad");
            EXPECT_TRUE(b.join_group(registry));
            b.set_human_params(&params);
            b.combat.combat_type = 2;
            b.mental_state = base_brain_unit::mental_danger;
            b.mental_state_time = now - 5000;
            b.enemy = ref_of(foe);
            b.mem_flags |= base_brain_unit::mem_enemy_locked;
        }
    }
    // This body runs before the members are destroyed, so the brains leave the group and let go of
    // their soldiers while the registry and the soldiers still exist.
    ~squad() {
        for (human_brain_unit& b : brain) {
            b.leave_group();
            b.detach();
        }
    }
};

// action_available() is asked directly, without starting anything. The two weapon changes, 6 and
// 7, wait for each other's time as well as their own, so that one does not undo the other at once.
TEST(human_combat_actions, eachActionAsksItsOwnTermsBesideItsTime) {
    struct row {
        const char* what;
        uint32_t index;
        uint8_t combat_type;
        // One entry for each action index. An empty list leaves all eight at 0, so no cooldown
        // stands in the way; a single 10 at place 7 holds back just what depends on the change
        // back.
        uint32_t due_ahead[8]; // ms from now; 0 passed
        bool forced_cover;
        uint32_t in_danger_for;
        const char* request;
        bool want;
    } rows[] = {
        {"a dodge", 3, 1, {}, false, 5000, "", true},
        {"a dodge not yet due", 3, 1, {0, 0, 0, 10}, false, 5000, "", false},
        {"a somersault only for the second type", 4, 1, {}, false, 5000, "", false},
        {"a somersault", 4, 2, {}, false, 5000, "", true},
        {"an ambush from the second type", 5, 1, {}, false, 5000, "", false},
        {"an ambush cover", 2, 3, {}, false, 5000, "", true},
        {"an ambush cover while a script forces a cover", 2, 3, {}, true, 5000, "", false},
        {"the change to the ranged weapon", 6, 1, {}, false, 5000, "", true},
        {"it waits for the change back's time", 6, 1, {0, 0, 0, 0, 0, 0, 0, 10}, false, 5000, "", false},
        {"the change back waits for the change's time", 7, 1, {0, 0, 0, 0, 0, 0, 10}, false, 5000, "", false},
        {"the change back", 7, 1, {}, false, 5000, "", true},
        {"too soon after coming to danger", 6, 1, {}, false, 2999, "", false},
        {"while the hands change weapons", 7, 1, {}, false, 5000, "weapon_change_1_2", false},
        {"while a change plays", 6, 1, {}, false, 5000, "running", false},
        {"no index 0", 0, 2, {}, false, 5000, "", false},
    };
    for (const row& r : rows) {
        squad s;
        human_brain_unit& b = s.brain[0];
        b.combat.combat_type = r.combat_type;
        for (uint32_t i = 0; i < 8; ++i)
            b.action_due[i] = r.due_ahead[i] ? s.now + r.due_ahead[i] : 0u;
        // Declared outside the branch because the reference does not keep it alive; it has to
        // exist until action_available() has been asked.
        thing cover_owner;
        if (r.forced_cover) {
            // A live forced cover: a link to something alive.
            b.forced_cover.id = 1;
            b.forced_cover.link = ref_of(cover_owner);
        }
        b.mental_state_time = s.now - r.in_danger_for;
        // "running" is a mark of the table and not a request of the body: it stands for an action
        // that has already started. The request is left empty then, so the refusal comes from
        // running_action alone.
        const bool running = std::string(r.request) == "running";
        s.npc[0].request = running ? "" : r.request;
        if (running) b.running_action = 7;
        EXPECT_EQ(b.action_available(r.index), r.want) << r.what;
        // The brain outlives cover_owner, which is destroyed first as the later local, so the link
        // is dropped before that.
        b.forced_cover = ucover_link{};
    }
}

// can_start_action() also starts the action: on a yes it sets the body's parameter, the brain's
// general pause in entry 0 and the squad's cooldown for that index. Asking twice is therefore not
// the same as asking once.
TEST(human_combat_actions, aStartPausesTheBrainAndTheSquadForTheirCooldowns) {
    squad s;
    human_brain_unit &a = s.brain[0], &b = s.brain[1];
    ASSERT_TRUE(a.actions_idle());
    ASSERT_TRUE(a.can_start_action(3));
    EXPECT_EQ(s.npc[0].action, 3.0f);
    EXPECT_EQ(a.action_due[0], s.now + 1000);
    EXPECT_FALSE(a.actions_idle());
    // The squad's own dodge cooldown holds the other member back, not its other actions.
    EXPECT_FALSE(b.can_start_action(3));
    EXPECT_EQ(s.npc[1].action, 0.0f);
    EXPECT_TRUE(b.can_start_action(6));
    // Exactly the squad's cooldown for index 3, 2000 + 3, so a time that is just reached counts as
    // passed.
    s.now += 2003;
    // Clears the member's own pause from the action it started above, which leaves the squad's
    // cooldown as the time under test.
    b.action_due[0] = 0;
    EXPECT_TRUE(b.can_start_action(3));
    // Out of danger, without a locked enemy or without a combat type nothing starts.
    struct row {
        const char* what;
        void (*spoil)(human_brain_unit&);
    } rows[] = {
        {"alert", [](human_brain_unit& h) { h.mental_state = base_brain_unit::mental_alert; }},
        {"unlocked",
         [](human_brain_unit& h) { h.mem_flags &= ~uint32_t(base_brain_unit::mem_enemy_locked); }},
        {"no combat type", [](human_brain_unit& h) { h.combat.combat_type = 0; }},
        {"left the squad", [](human_brain_unit& h) { h.leave_group(); }},
    };
    for (const row& r : rows) {
        // A fresh squad for each row, as the cooldowns set above would refuse the start for a
        // reason of their own.
        squad t;
        r.spoil(t.brain[0]);
        EXPECT_FALSE(t.brain[0].can_start_action(1)) << r.what;
        EXPECT_EQ(t.npc[0].action, 0.0f) << r.what;
    }
}

// Follows an action through its three steps: asked for, started by the body, finished. The
// cooldown is set at the start and again at the end. For index 3 the start comes at 100100 and
// gives 104103; the end at 100800 moves it to 104803.
TEST(human_combat_actions, theBodysStartAndEndSetTheCooldownsAndWhatEachActionHolds) {
    struct row {
        const char* what;
        uint32_t index;
        const char* start;
        uint8_t combat_type;
        uint32_t want_down; // ms from now, 0 none
        bool want_pending;
    } rows[] = {
        {"an ambush cover of the second type goes down", 2, "combat_action_started", 2, 1200, false},
        {"an ambush cover of another type reloads", 2, "combat_action_started", 3, 0, true},
        {"a dodge reloads", 3, "combat_action_started", 2, 0, true},
        {"a somersault goes down", 4, "combat_action_started", 2, 1300, false},
        {"an ambush's second start goes down", 5, "combat_action_ex_started", 2, 1200, false},
        {"an ambush's first start reloads", 5, "combat_action_started", 2, 0, true},
        {"a weapon change", 6, "combat_action_started", 2, 0, false},
    };
    for (const row& r : rows) {
        squad s;
        human_brain_unit& b = s.brain[0];
        b.combat.combat_type = r.combat_type;
        ASSERT_TRUE(b.can_start_action(r.index)) << r.what;
        // Time passes between the request and the body's start, so the checks below can tell that
        // the cooldowns count from the start event and not from the request.
        s.now += 100;
        EXPECT_TRUE(b.on_action_event(r.start)) << r.what;
        EXPECT_EQ(b.running_action, r.index) << r.what;
        EXPECT_EQ(b.action_due[r.index], s.now + 4000 + r.index) << r.what;
        // Going down is planned as a point in time: the somersault started at 100100 is due down
        // at 101400. Where nothing is planned the field is 0, and a reload may be pending instead;
        // a weapon change has neither.
        EXPECT_EQ(b.down_time, r.want_down ? s.now + r.want_down : 0u) << r.what;
        EXPECT_EQ(b.action_pending_reload, r.want_pending) << r.what;
        // The squad's cooldown runs again from the start.
        EXPECT_EQ(b.squad()->action_cooldowns.due[r.index], s.now + 2000 + r.index) << r.what;
        s.now += 700;
        // An arbitrary value that is not 0, so the check below shows that the end of the action
        // resets it and that it was not 0 all along.
        b.check_time = 12345;
        EXPECT_TRUE(b.on_action_event("combat_action_finished")) << r.what;
        EXPECT_EQ(b.running_action, 0u) << r.what;
        EXPECT_EQ(s.npc[0].action, 0.0f) << r.what;
        EXPECT_EQ(b.down_time, 0u) << r.what;
        EXPECT_FALSE(b.action_pending_reload) << r.what;
        EXPECT_EQ(b.action_due[r.index], s.now + 4000 + r.index) << r.what;
        EXPECT_EQ(b.check_time, 0u) << r.what;
        // After an ambush cover the brain stays away from the next one for 5000 ms from its end;
        // the other actions leave this block at 0.
        EXPECT_EQ(b.ambush_cover_block, r.index == 2 ? s.now + 5000 : 0u) << r.what;
    }
    // A failure waits the default cooldown and lets the squad try again at once; an event with no
    // action asked for changes nothing; other names are not the actions'.
    squad s;
    human_brain_unit& b = s.brain[0];
    // Whether the name is recognised is left open here. What counts is that an end without a
    // request sets no cooldown for the action.
    EXPECT_FALSE(b.on_action_event("combat_action_finished") && b.action_due[3] != 0);
    ASSERT_TRUE(b.can_start_action(3));
    EXPECT_TRUE(b.on_action_event("combat_action_failed"));
    // The default 1000 ms apply instead of the action's own 4003, and the squad's time goes back
    // to 0, so another member may try the same action without waiting.
    EXPECT_EQ(b.action_due[3], s.now + 1000);
    EXPECT_EQ(b.squad()->action_cooldowns.due[3], 0u);
    EXPECT_EQ(s.npc[0].action, 0.0f);
    EXPECT_FALSE(b.on_action_event("wounded_lie"));
}

// clear_action() withdraws a request that the body has not taken up. It needs the index to match
// the one asked for and the action not to be running; either mismatch leaves the parameter at 6.
TEST(human_combat_actions, clearingLeavesARunningActionAndOthersAlone) {
    squad s;
    human_brain_unit& b = s.brain[0];
    ASSERT_TRUE(b.can_start_action(6));
    b.clear_action(7);
    EXPECT_EQ(s.npc[0].action, 6.0f);
    b.on_action_event("combat_action_started");
    b.clear_action(6);
    EXPECT_EQ(s.npc[0].action, 6.0f);
    // Takes away the running state by hand, without an end event that would clear the parameter
    // too, so the last call can show that the same index is now cleared.
    b.running_action = 0;
    b.clear_action(6);
    EXPECT_EQ(s.npc[0].action, 0.0f);
}

// If the change was asked for, taking the weapon ends it and the way back, 7, is free. If the
// weapon came some other way, both changes wait, and both by the cooldown of action 6: at 100500
// that is 104506 for each. The ammo conditions described the old weapon and are cleared in both
// cases.
TEST(human_combat_actions, theNewWeaponEndsTheChangeOrHoldsOffTheNextOne) {
    for (bool asked : {true, false}) {
        squad s;
        human_brain_unit& b = s.brain[0];
        for (uint32_t n :
             {uint32_t(ai_precond_ids::precond_low_ammo), uint32_t(ai_precond_ids::precond_no_ammo)})
            b.preconds[n >> 5] |= 1u << (n & 31);
        if (asked) {
            ASSERT_TRUE(b.can_start_action(6));
            b.on_action_event("combat_action_started");
        }
        s.now += 500;
        b.weapon_taken(s.now);
        EXPECT_EQ(b.running_action, 0u) << asked;
        EXPECT_EQ(s.npc[0].action, 0.0f) << asked;
        EXPECT_EQ(b.action_due[6], s.now + 4006) << asked;
        EXPECT_EQ(b.action_due[7], asked ? 0u : s.now + 4006) << asked;
        for (uint32_t n :
             {uint32_t(ai_precond_ids::precond_low_ammo), uint32_t(ai_precond_ids::precond_no_ammo)})
            EXPECT_FALSE((b.preconds[n >> 5] >> (n & 31)) & 1u) << asked;
    }
}

// Grenade covers (type 0, kind 8) and a plain one (type 1) joined by the moves given.
struct grenade_level {
    struct spot {
        float x, z;
        // type is an index into the manager's list of cover types, not the kind itself; the
        // constructor adds the grenade type first, so 0 means grenade and 1 means wall.
        uint8_t type, radius;
    };
    // Joins two covers by their place in the list of spots. It runs one way, from the first to the
    // second.
    struct hop {
        uint16_t from, to;
        uint8_t type;
    };
    cover_manager covers;
    // Covers come first, since the links name them by index, then the types, then the links.
    // Expect index 0 to be the first spot given.
    grenade_level(const std::vector<spot>& spots, const std::vector<hop>& hops) {
        EXPECT_TRUE(covers.reserve_covers(uint32_t(spots.size())));
        for (const spot& s : spots) {
            cover_record* c = covers.add_cover();
            c->position = {s.x, 0.0f, s.z};
            c->cover_type = s.type;
            c->radius = s.radius;
        }
        cover_type grenade, wall;
        grenade.kind = 8;
        wall.kind = 0;
        covers.edit_types().push_back(grenade);
        covers.edit_types().push_back(wall);
        for (const hop& h : hops) {
            cover_link_record l;
            l.from.load_id(h.from);
            l.to.load_id(h.to);
            l.lnk_type = h.type;
            // The cast does what std::move would: the record is handed over and not used again.
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        // The links were pushed straight into the manager's list, so it has to be told once they
        // are complete; otherwise it would not know of the change.
        covers.links_changed();
    }
    ~grenade_level() { covers.clear(); }
};

TEST(human_combat_actions, aGrenadeGoesOnlyWhereAThrowLinkLeadsTheEnemyStandsAndNoSquadMate) {
    // 0 the place thrown from; 1 and 2 places 4 m round (byte 102) that moves of type 8 lead to; 3 a
    // grenade place led to by a walk (type 1); 4 a wall cover led to by type 8.
    grenade_level level(
        {{20, 0, 0, 255}, {0, 0, 0, 102}, {0, 10, 0, 102}, {0, -10, 0, 102}, {10, 10, 1, 102}},
        {{0, 1, 8}, {0, 2, 8 | 1}, {0, 3, 1}, {0, 4, 8}});
    struct row {
        const char* what;
        // Just place 0 has links leading out of it, so a throw from 1 finds nothing even with the
        // enemy in the middle of place 2.
        uint16_t from;
        vec3f enemy, mate;
        bool mate_alive;
        uint16_t want;
    } rows[] = {
        {"the first place holds the enemy", 0, {1, 0, 1}, {50, 0, 0}, true, 1},
        {"a type that has the throw bit among others", 0, {0, 0, 9}, {50, 0, 0}, true, 2},
        {"a squad mate stands in it", 0, {1, 0, 1}, {-2, 0, 0}, true, 0xFFFF},
        {"a dead mate is no matter", 0, {1, 0, 1}, {-2, 0, 0}, false, 1},
        {"a mate in the other place", 0, {0, 0, 9}, {0, 0, 1}, true, 2},
        {"just past the radius", 0, {4.05f, 0, 0}, {50, 0, 0}, true, 0xFFFF},
        {"led to by a walk only", 0, {0, 0, -10}, {50, 0, 0}, true, 0xFFFF},
        {"led to a cover of another kind", 0, {10, 0, 10}, {50, 0, 0}, true, 0xFFFF},
        {"a place with no throw of its own", 1, {0, 0, 10}, {50, 0, 0}, true, 0xFFFF},
    };
    for (const row& r : rows) {
        squad s;
        // The thrower stands at place 0, far from the others, so it is the mate's position alone
        // that can block a landing place.
        s.npc[0].at = {20, 0, 0};
        s.npc[1].at = r.mate;
        s.npc[1].alive = r.mate_alive;
        // The result is the index of the cover to throw at, 0xFFFF for none. An enemy at (1, 0, 1)
        // is about 1.4 m from place 1, inside its 4 m; a living mate 2 m from the same centre
        // rules it out. The link with 8 | 1 is accepted because the throw bit is tested, not the
        // whole value.
        EXPECT_EQ(s.brain[0].grenade_landing_cover(level.covers, r.from, r.enemy), r.want) << r.what;
    }
}

} // namespace human_combat_actions_test
