// The human squad's search roles: the group its brains make, roles withdrawn from members whose
// search has gone (with the black list) and kept while fresh, no leader without an eligible member
// and one present kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/groups/human_squad.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "ai/tasks/human/squad_search_covers.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "testing/archive_bytes.h"

namespace human_group_search_test {

struct thing : ref_object {};
weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct clock_world final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

struct searcher final : ai_npc {
    uint32_t* now = nullptr;
    thing self;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    // The covers this member may not use (its squad's cover groups, or out of its reach).
    std::vector<uint16_t> refused;
    bool ai_cover_test(const cover_record& c, bool) const override {
        return std::find(refused.begin(), refused.end(), c.id) == refused.end();
    }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return *now; }
    bool ai_npc_alive() const override { return true; }
    // The body turns as the motor asks.
    float yaw = 0.0f;
    float ai_yaw() const override { return yaw; }
    void ai_motor_move(const vec3f&, float y) override { yaw = y; }
    int search_begins = 0, search_ends = 0;
    void ai_alert_search(bool begin) override { ++(begin ? search_begins : search_ends); }
};

// Three searchers of one squad.
struct squad {
    uint32_t now = 100000;
    clock_world clock;
    ai_groups registry;
    searcher npc[3];
    human_brain_unit brain[3];
    squad() {
        clock.now = &now;
        registry.set_world(&clock);
        for (uint32_t i = 0; i < 3; ++i) {
            npc[i].now = &now;
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared("searchers");
            EXPECT_TRUE(brain[i].join_group(registry));
        }
    }
    ~squad() {
        for (human_brain_unit& b : brain) {
            b.leave_group();
            b.detach();
        }
    }
    human_group& group() { return *brain[0].membership()->group()->as_human_group(); }
    group_member_entry& entry(uint32_t i) { return (*group().members)[i]; }
};

TEST(human_group_search, theSquadsBrainsShareAHumanGroup) {
    squad s;
    ASSERT_NE(s.brain[0].membership()->group()->as_human_group(), nullptr);
    EXPECT_EQ(s.brain[1].membership()->group(), s.brain[0].membership()->group());
    EXPECT_EQ(s.group().member_count(), 3u);
}

TEST(human_group_search, rolesOfMembersNotSearchingAreWithdrawnAndFreshOnesKept) {
    struct row {
        uint8_t role;
        uint32_t age; // ms since the role was given; 0xFFFFFFFF: role time 0
        bool busy, kept, black_listed;
        const char* what;
    } rows[] = {
        {1, 501, false, false, true, "a leader not searching half a second on"},
        {4, 501, false, false, true, "a follower likewise"},
        {6, 400, true, true, false, "a fresh role waits for its search"},
        {1, 0xFFFFFFFFu, false, false, false, "a role of time 0 without its search"},
        {0, 9000, false, true, false, "no role: nothing to withdraw"},
    };
    for (const row& r : rows) {
        squad s;
        group_member_entry& e = s.entry(1);
        e.search_role = r.role;
        e.role_time = r.age == 0xFFFFFFFFu ? 0 : s.now - r.age;
        s.brain[1].search.begin_cover = 3;
        s.brain[1].search.end_cover = 4;
        EXPECT_EQ(s.group().members_busy(s.now), r.busy) << r.what;
        EXPECT_EQ(e.search_role, r.kept ? r.role : 0) << r.what;
        EXPECT_EQ(s.brain[1].search.black_list_until, r.black_listed ? s.now + 3000 : 0u) << r.what;
        if (!r.kept) {
            EXPECT_EQ(s.brain[1].search.end_cover, search_task::no_cover) << r.what;
        }
    }
}

TEST(human_group_search, noLeaderWithoutAnEligibleMemberAndOnePresentIsKept) {
    squad s;
    // Alert with a threat, but off the AI map: no member may investigate.
    for (human_brain_unit& b : s.brain) {
        b.mental_state = base_brain_unit::mental_alert;
        b.threat_valid = true;
    }
    EXPECT_FALSE(s.group().assign_leader(s.now));
    s.group().pack_update();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(s.entry(i).search_role, 0u) << i;
    // A leader already there is kept: nothing more to assign.
    s.entry(2).search_role = human_group_rules::role_leader;
    EXPECT_TRUE(s.group().assign_leader(s.now));
    EXPECT_FALSE(human_group::eligible(s.brain[0], s.now)) << "off the map";
    s.brain[0].search.black_list_until = s.now + 1;
    EXPECT_FALSE(human_group::eligible(s.brain[0], s.now)) << "black-listed";
}

// Five covers along x: search covers 0 (2 m, group 0), 1 (6 m, group 0), 3 (30 m, group 1) and 4
// (25 m, group 0), and a wall cover 2 at 1 m.
struct search_covers {
    cover_manager m;
    search_covers() {
        struct spot {
            float x;
            uint8_t type, group;
        } spots[] = {{2.0f, 0, 0}, {6.0f, 0, 0}, {1.0f, 1, 0}, {30.0f, 0, 1}, {25.0f, 0, 0}};
        EXPECT_TRUE(m.reserve_covers(uint32_t(std::size(spots))));
        for (const spot& s : spots) {
            cover_record* c = m.add_cover();
            c->position = {s.x, 0.0f, 0.0f};
            c->cover_type = s.type;
            c->group0 = s.group;
        }
        cover_type search, wall;
        search.kind = 2;
        wall.kind = 0;
        m.edit_types().push_back(search);
        m.edit_types().push_back(wall);
    }
    ~search_covers() { m.clear(); }
};

// The leader's end cover: the nearest free search cover to the threat that the member may use.
// The other member's lock, a reuse time not yet passed and the member's own cover test each pass
// a cover over.
TEST(human_group_search, theLeadersEndCoverIsTheNearestSearchCoverItMayUse) {
    constexpr int none = -1;
    struct row {
        std::vector<uint16_t> refused;
        bool locked_by_other, reuse_pending;
        int want;
        const char* what;
    } rows[] = {
        {{}, false, false, 0, "the nearest search cover, not the nearer wall"},
        {{0}, false, false, 1, "refused by the member's cover test"},
        {{}, true, false, 1, "held by another"},
        {{}, false, true, 1, "its reuse time not passed"},
        {{0, 1, 3, 4}, false, false, none, "every search cover refused"},
    };
    for (const row& r : rows) {
        squad s;
        search_covers level;
        thing other;
        s.npc[0].refused = r.refused;
        if (r.locked_by_other) level.m.record(0)->owner = ref_of(other);
        if (r.reuse_pending) level.m.record(0)->next_lock = s.now + 1;
        const cover_record* got =
            human_search_detail::cover_near_point(level.m, {0.0f, 0.0f, 0.0f}, s.npc[0], s.now);
        EXPECT_EQ(got ? int(got->id) : none, r.want) << r.what;
    }
}

// Far from the end cover, the leader begins at a search cover near itself (over 1 m, up to 20 m)
// sharing a group with a free search cover beside the end one in index order.
TEST(human_group_search, theLeadersBeginCoverLiesNearItInTheEndCoversGroups) {
    constexpr int none = -1;
    struct row {
        uint16_t lead;
        vec3f at;
        std::vector<uint16_t> refused;
        int owner; // cover 0's holder: 0 none, 1 the member, 2 another
        int want;
        const char* what;
    } rows[] = {
        {4, {0.0f, 0.0f, 0.0f}, {}, 0, 0, "the nearest of the end cover's group"},
        {4, {0.0f, 0.0f, 0.0f}, {0}, 0, 1, "refused by the member's cover test"},
        {4, {2.0f, 0.0f, 0.5f}, {}, 0, 1, "within a metre is too near"},
        {4, {0.0f, 0.0f, 0.0f}, {}, 1, 0, "held by the member itself"},
        // Nor a reference: the pass whose window first holds cover 1 has cover 0 as its reference.
        {4, {0.0f, 0.0f, 0.0f}, {}, 2, none, "held by another"},
        {3, {0.0f, 0.0f, 0.0f}, {}, 0, 0, "of a search cover beside the end one in index order"},
        {4, {-30.0f, 0.0f, 0.0f}, {}, 0, none, "none within 20 m"},
    };
    for (const row& r : rows) {
        squad s;
        search_covers level;
        thing other;
        s.npc[0].at = r.at;
        s.npc[0].refused = r.refused;
        if (r.owner) level.m.record(0)->owner = r.owner == 1 ? s.npc[0].ai_self() : ref_of(other);
        const cover_record* got =
            human_search_detail::cover_near_member(level.m, *level.m.record(r.lead), s.npc[0], s.now);
        EXPECT_EQ(got ? int(got->id) : none, r.want) << r.what;
    }
}

// The group threat goes with the squad's state, plain and keyed: a valid one with its place, an
// invalid one without (it loads as none, whatever the group held); a stream cut in the threat
// fails the load.
TEST(human_group_search, theGroupThreatRoundTripsWithTheSquadsState) {
    struct row {
        bool valid;
        vec3f at;
        const char* what;
    } rows[] = {
        {true, {4.0f, 0.0f, -2.5f}, "a threat by the doorway"},
        {false, {0.0f, 0.0f, 0.0f}, "no threat"},
    };
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)})
        for (const row& r : rows) {
            squad s;
            s.group().threat_valid = r.valid;
            s.group().threat_pos = r.at;
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(flags, [&](archive_stream& w) { s.group().save_state(w); });
            s.group().threat_valid = !r.valid;
            s.group().threat_pos = vec3f{9.0f, 9.0f, 9.0f};
            ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
            ASSERT_TRUE(in && s.group().load_state(*in, 0)) << r.what << " flags " << int(flags);
            EXPECT_EQ(in->bytes_left(0), 0u) << r.what;
            EXPECT_EQ(s.group().threat_valid, r.valid) << r.what;
            EXPECT_FLOAT_EQ(s.group().threat_pos.x, r.at.x) << r.what;
            EXPECT_FLOAT_EQ(s.group().threat_pos.z, r.at.z) << r.what;
            if (r.valid && !(flags & archive_stream::flag_keyed)) {
                std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 4);
                ref_ptr<archive_stream> short_in = test_support::archive_reader(cut);
                ASSERT_TRUE(short_in);
                EXPECT_FALSE(s.group().load_state(*short_in, 0)) << r.what << ": the position cut short";
            }
        }
}

// The approach asks the search: whether someone of the squad leads one (roles 1 to 3), the
// NPC's own role, and whether its search would take over (never off the AI map).
TEST(human_group_search, theApproachHearsTheSquadsSearchRoles) {
    struct row {
        uint8_t own, other;
        bool led;
        const char* what;
    } rows[] = {
        {0, 0, false, "nobody searches"},
        {4, 1, true, "a follower of the leader beside it"},
        {0, 3, true, "a leader of role 3"},
        {1, 0, true, "it leads itself"},
        {10, 11, false, "roles past the leading ones"},
    };
    for (const row& r : rows) {
        squad s;
        s.entry(0).search_role = r.own;
        s.entry(1).search_role = r.other;
        EXPECT_EQ(s.brain[0].approach_side.ap_search_led(), r.led) << r.what;
        EXPECT_EQ(s.brain[0].approach_side.ap_search_role(), r.own) << r.what;
        s.brain[0].mental_state = base_brain_unit::mental_alert;
        EXPECT_FALSE(s.brain[0].approach_side.ap_search_wants()) << r.what << ": off the map";
    }
}

// The search's notifications reach the NPC, whose alert-search listeners hear them.
TEST(human_group_search, theSearchsBeginningAndEachRunsEndReachTheNpc) {
    squad s;
    s.brain[1].search_side.sr_search_begin();
    s.brain[1].search_side.sr_search_end();
    s.brain[1].search_side.sr_search_end();
    EXPECT_EQ(s.npc[1].search_begins, 1);
    EXPECT_EQ(s.npc[1].search_ends, 2);
    EXPECT_EQ(s.npc[0].search_begins + s.npc[0].search_ends, 0);
}

// Facing the squad's threat: a brain that never turned before sets off at its own turn rate (the
// motor's stored rate starts at 0), reaches the heading and ends the turn well within the part's
// 2 s; a turn before the search path likewise.
TEST(human_group_search, aSearchersTurnsSetOffAtTheBrainsRateAndEnd) {
    struct row {
        float degrees;
        bool before_path;
        const char* what;
    } rows[] = {
        {90.0f, false, "a quarter turn to the threat"},
        {-170.0f, false, "almost about to the threat"},
        {60.0f, true, "a turn before the search path"},
    };
    for (const row& r : rows) {
        squad s;
        human_brain_unit& b = s.brain[0];
        ASSERT_NE(b.movement.current_motor(), nullptr) << r.what;
        const float a = r.degrees * 3.14159265f / 180.0f;
        const vec3f at{10.0f * std::sin(a), 0.0f, 10.0f * std::cos(a)};
        if (r.before_path)
            b.search_side.sr_start_turn(a);
        else
            b.search_side.sr_turn_to(at, "facing the threat");
        EXPECT_TRUE(b.mem_flags & base_brain_unit::mem_turning) << r.what;
        uint32_t took = 0;
        bool done = false;
        while (!done && took < 2000) {
            b.last_update = s.now;
            s.now += 16;
            took += 16;
            done = r.before_path ? !b.search_side.sr_turning() : b.search_side.sr_turned_to(at, "facing");
            if (r.before_path && !done) b.movement.current_motor()->turn_update(0.016f);
        }
        EXPECT_TRUE(done) << r.what;
        // At the brain's 6 rad/s a half turn takes about half a second.
        EXPECT_LE(took, 700u) << r.what;
        EXPECT_NEAR(std::remainder(s.npc[0].yaw - a, 6.2831853f), 0.0f, 0.001f) << r.what;
    }
}

// The squad weighs each open fighter's line of fire against its mates; the verdict reaches the
// fighter's conditions at its own next condition pass (the squad's task runs on a worker).
TEST(human_group_search, aMateFightingOnTheBlockedSideMarksTheLineOfFire) {
    constexpr uint32_t id = ai_precond_ids::precond_cc_blocked;
    auto blocked = [](const human_brain_unit& b) { return ((b.preconds[id >> 5] >> (id & 31)) & 1u) != 0; };
    // Member 0 stands at the origin, its enemy 10 m along +z: its blocked side is +x within 3.5 m.
    struct row {
        vec3f mate;
        bool mate_fighting, self_fighting, enemy_alive, before, after;
        const char* what;
    } rows[] = {
        {{2.0f, 0.0f, 1.0f}, true, true, true, false, true, "a mate 2 m on the blocked side"},
        {{-2.0f, 0.0f, 1.0f}, true, true, true, true, false, "a mate on the other side clears it"},
        {{3.5f, 0.0f, 0.0f}, true, true, true, true, false, "3.5 m away is beyond the side"},
        {{2.0f, 0.0f, 1.0f}, false, true, true, true, false, "a mate not fighting in the open"},
        {{2.0f, 0.0f, 1.0f}, true, false, true, true, true, "not fighting itself: left as it was"},
        {{2.0f, 0.0f, 1.0f}, true, true, false, true, true, "no live enemy: left as it was"},
    };
    for (const row& r : rows) {
        squad s;
        thing enemy;
        auto fight = [](human_brain_unit& b) {
            for (uint32_t i = 0; i < b.tasks.size(); ++i)
                if (b.tasks[i] == &b.common_combat) b.tasks.set_current_index(i);
        };
        s.npc[1].at = r.mate;
        s.npc[2].at = {-30.0f, 0.0f, 0.0f};
        if (r.self_fighting) fight(s.brain[0]);
        if (r.mate_fighting) fight(s.brain[1]);
        fight(s.brain[2]);
        std::unique_ptr<thing> gone = std::make_unique<thing>();
        s.brain[0].enemy = r.enemy_alive ? ref_of(enemy) : ref_of(*gone);
        gone.reset();
        s.brain[0].enemy_pos = {0.0f, 0.0f, 10.0f};
        if (r.before) s.brain[0].preconds[id >> 5] |= 1u << (id & 31);
        s.group().check_lines_of_fire();
        EXPECT_EQ(blocked(s.brain[0]), r.before)
            << r.what << ": the squad leaves the conditions to the brain";
        uint32_t next[std::size(s.brain[0].preconds)] = {};
        s.brain[0].carry_more_conditions(s.brain[0].preconds, next);
        std::copy(std::begin(next), std::end(next), std::begin(s.brain[0].preconds));
        EXPECT_EQ(blocked(s.brain[0]), r.after) << r.what;
    }
}

// The squad's update runs as a task of the pool's workers and writes its members' roles and their
// search tasks' fields; the brains read and write them on the game thread once the frame has
// waited for the group's task. Round after round each withdrawn role comes back to the game
// thread whole (ThreadSanitizer runs this).
TEST(human_group_search_mt, theSquadsUpdateOnAWorkerHandsItsRolesBackBeforeTheBrainsThink) {
    squad s;
    taskpool pool;
    pool.start_workers(6);
    ASSERT_GT(pool.workers(), 0);
    for (int round = 0; round < 200; ++round) {
        // The game thread between updates: a leader whose search went and a follower of time 0.
        s.entry(1).search_role = human_group_rules::role_leader;
        s.entry(1).role_time = s.now - 600;
        s.entry(2).search_role = 4;
        s.entry(2).role_time = 0;
        s.brain[1].search.begin_cover = 3;
        s.brain[1].search.end_cover = 4;
        s.now += 250;
        ASSERT_EQ(s.registry.update(&pool), 1u) << round;
        // Waiting without helping: the worker runs the group's task, not this thread.
        while (s.registry.tasks_in_flight() != 0)
            std::this_thread::yield();
        ASSERT_EQ(s.entry(1).search_role, 0u) << round;
        ASSERT_EQ(s.entry(2).search_role, 0u) << round;
        ASSERT_EQ(s.entry(1).role_time, s.now) << round;
        ASSERT_EQ(s.brain[1].search.black_list_until, s.now + 3000) << round;
        ASSERT_EQ(s.brain[1].search.end_cover, search_task::no_cover) << round;
        ASSERT_EQ(s.brain[2].search.black_list_until, 0u)
            << round << ": a role of time 0 is not black-listed";
    }
    pool.stop_workers();
}

} // namespace human_group_search_test
