// Searching together: who takes part, which script each role runs, how near a follower must be,
// the shared pace, the search parts' answers, the formation slots, the search's time and its saved
// state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/motors/ai_motor.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/search_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace search_task_test {

namespace S = ai_script_ids;
namespace A = ai_part_ids;

// Keeps the parts whole, since the tests read both the part id and its first value. Updates handed
// on by the task are answered with true. Its clock of 1000 is apart from the host's 100000, from
// which the times checked below are counted.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    std::vector<ai_part> started;
    bool task_start_part(ai_task&, const ai_part& p) override {
        started.push_back(p);
        return true;
    }
    bool task_update_part(ai_task&, const ai_part&) override { return true; }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
};

// The defaults let a search go on: allowed, threat known, path requests granted, plain alert at
// 30. What is missing is a role and a leader, so a test says which part its NPC plays. Calls a
// test has to see are counted or listed; many others do nothing.
struct fake_host final : search_host {
    bool may = true, armed = false, leader = false, on_map = true, leader_moves = false, threat = true;
    bool group_threat = true, scary_allows = true, path_ok = true, walk_ok = true, follow_ok = true;
    bool turning = false;
    uint8_t role = 0, mental = 30;
    vec3f me{0.0f, 0.0f, 0.0f}, leader_at{0.0f, 0.0f, 0.0f};
    float ahead = 0.0f, leader_speed = 0.7f, random = 0.5f;
    uint32_t now = 100000, part_timer = 0;
    uint16_t covers = 10; // the level's table: ids below are live
    // 0xFFFF locks nothing. A locked cover is still live: sr_cover_live() says yes and
    // sr_cover_usable() says no, a difference the leader's path test relies on.
    uint16_t locked_by_other = 0xFFFF;
    const brain_task* approach = nullptr;
    // Shared by the leader's search path and the follower's path, and filled before the answer is
    // given, so refused requests are listed too.
    std::vector<uint32_t> path_flags;
    uint32_t begins = 0, ends = 0, rewinds = 0;
    std::vector<std::string> told;

    bool sr_may_investigate() const override { return may; }
    bool sr_recently_armed() const override { return armed; }
    void sr_rewind_alert_timer() override { ++rewinds; }
    // The first half keeps a null task from matching while approach is null itself.
    bool sr_is_approach(const brain_task* t) const override { return t && t == approach; }
    uint8_t sr_role() const override { return role; }
    bool sr_position(vec3f& out) const override {
        out = me;
        return true;
    }
    bool sr_has_leader() const override { return leader; }
    bool sr_leader_on_map() override { return on_map; }
    // The place is written with or without a leader; the return value says whether it counts.
    bool sr_leader_position(vec3f& out) const override {
        out = leader_at;
        return leader;
    }
    bool sr_leader_moving() const override { return leader_moves; }
    // The first value works as a cosine: the pace test brackets 45 degrees, 0.7071, with 0.71 and
    // 0.70. The second is the leader's own search speed.
    bool sr_leader_ahead(float& c, float& s) const override {
        c = ahead;
        s = leader_speed;
        return leader;
    }
    bool sr_cover_live(uint16_t c) const override { return c < covers; }
    bool sr_cover_usable(uint16_t c) const override { return c < covers && c != locked_by_other; }
    bool sr_set_search_path(uint16_t, uint16_t, uint32_t flags) override {
        path_flags.push_back(flags);
        return path_ok;
    }
    bool sr_set_walkaround(uint16_t, float, uint32_t) override { return walk_ok; }
    bool sr_follow_leader(uint32_t flags) override {
        path_flags.push_back(flags);
        return follow_ok;
    }
    void sr_target_leader() override {}
    void sr_clear_path() override {}
    float sr_walk_slow_speed() const override { return 0.8f; }
    float sr_walk_speed() const override { return 1.6f; }
    void sr_begin_movement(uint8_t) override {}
    bool sr_group_threat(vec3f& out) const override {
        out = vec3f{0.0f, 0.0f, 5.0f};
        return group_threat;
    }
    void sr_turn_to(const vec3f&, const char*) override {}
    // The turn does not finish by itself here, so the face part can only go on through its time
    // limit.
    bool sr_turned_to(const vec3f&, const char*) override { return false; }
    bool sr_path_target_turn(float& a) const override {
        a = 0.5f;
        return true;
    }
    void sr_start_turn(float) override {}
    bool sr_turning() const override { return turning; }
    void sr_end_turn() override {}
    void sr_schedule_heavy_update(uint32_t) override {}
    void sr_set_part_timer(uint32_t at) override { part_timer = at; }
    uint32_t sr_part_timer() const override { return part_timer; }
    bool sr_scary_allows_search() const override { return scary_allows; }
    void sr_search_begin() override { ++begins; }
    void sr_search_end() override { ++ends; }
    uint8_t sr_mental_state() const override { return mental; }
    bool sr_threat_known() const override { return threat; }
    float sr_follower_delta_angle() const override { return 0.2f; }
    uint32_t sr_follower_timeout() const override { return 700; }
    float sr_random() override { return random; }
    uint32_t sr_now() const override { return now; }
    void sr_look_mode(uint8_t, uint8_t, const char*) override {}
    bool sr_path_end_flagged() const override { return false; }
    bool sr_target_position(vec3f& out) const override {
        out = vec3f{0.0f, 0.0f, 3.0f};
        return true;
    }
    void sr_apply_facing(move_step&, float, const char*) override {}
    void sr_face_look_point(move_step&, float, float, const char*) override {}
    void sr_told(const char* what) override { told.emplace_back(what); }
};

struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    search_task task{&host};
    rig() {
        list.add(&task);
        // Set by hand in place of a config read. The three values differ so that a check shows
        // which limit was taken: 30 s for the go-search time, 20 s in plain alert, 40 s from uber
        // alert on.
        task.timeout_go_search = 30000;
        task.timeout_nervous_alert = 20000;
        task.timeout_nervous_alert_uber = 40000;
    }
    // Current with its chosen script.
    void run() { list.update(16, false, false); }
    // The number is written even when it is 0, because the search parts tell their variants apart
    // by it.
    ai_part part(uint8_t id, uint32_t d0 = 0) const {
        ai_part p;
        p.part = id;
        p.data[0].set_u32(d0);
        return p;
    }
};

// Roles 1 to 3 lead and need a live begin cover; 4 to 10 follow and need a leader instead; 0 and
// 11 take no part. The last four rows give what a role needs and then spoil it in one way: the
// fresh alarm twice, no permission, death.
TEST(search_control, leadersNeedALiveBeginCoverFollowersALeaderAndNobodySearchesWhileTheAlarmIsFresh) {
    struct row {
        uint8_t role;
        uint16_t begin;
        bool leader, armed, may, dead, active;
        const char* what;
    } rows[] = {
        {1, 3, false, false, true, false, true, "a leader with its begin cover"},
        {3, 3, false, false, true, false, true, "role 3 leads too"},
        {1, 0xFFFF, false, false, true, false, false, "a leader without a begin cover"},
        {2, 12, false, false, true, false, false, "a begin cover past the level's table"},
        {4, 0xFFFF, true, false, true, false, true, "a follower with a leader"},
        {10, 0xFFFF, true, false, true, false, true, "role 10 follows"},
        {7, 0xFFFF, false, false, true, false, false, "a follower in a group without a leader"},
        {11, 0xFFFF, true, false, true, false, false, "role 11 takes no part"},
        {0, 3, true, false, true, false, false, "no role"},
        {1, 3, true, true, true, false, false, "the approach's first ten seconds"},
        {4, 0xFFFF, true, true, true, false, false, "the approach's first ten seconds, follower"},
        {1, 3, false, false, false, false, false, "may not investigate"},
        {1, 3, false, false, true, true, false, "dead"},
    };
    for (const row& r : rows) {
        rig g;
        g.host.role = r.role;
        g.task.begin_cover = r.begin;
        g.host.leader = r.leader;
        g.host.armed = r.armed;
        g.host.may = r.may;
        EXPECT_EQ(g.task.can_activate(false, r.dead), r.active) << r.what;
    }
    rig g;
    g.host.role = 4;
    g.host.leader = true;
    g.host.now = 123456;
    // Asked for its side effect as well: a yes stamps the task with the host's clock, and
    // updated_since() counts the stamp's own millisecond as since.
    ASSERT_TRUE(g.task.can_activate(false, false));
    EXPECT_TRUE(g.task.updated_since(123456));
    EXPECT_FALSE(g.task.updated_since(123457));
}

// A follower's script comes from two questions: is it near enough, and does the leader move. The
// limits of 6 m for role 4 and 12 m for role 10 are three times the 2 m and 4 m that the next test
// checks at factor 1.
TEST(search_control, eachRoleRunsItsScript) {
    struct row {
        uint8_t role;
        // The run count chooses between a leader's two scripts: 0 walks the covers, 1 walks round
        // the end cover. The search wait with number 1 raises it.
        uint32_t runs;
        bool leader, on_map, moving;
        float z; // the follower's distance behind the leader
        uint8_t script;
        const char* what;
    } rows[] = {
        {0, 0, true, true, true, 0.0f, S::scr_idle_stand, "no role stands"},
        {1, 0, false, true, false, 0.0f, S::scr_search_play_path, "a first run walks the covers"},
        {2, 1, false, true, false, 0.0f, S::scr_search_walkaround, "later runs walk round the end cover"},
        {4, 0, false, true, false, 1.0f, S::scr_search_wait, "no leader: wait"},
        {4, 0, true, false, true, 1.0f, S::scr_search_wait, "the leader off the map: wait"},
        {10, 0, true, true, true, 11.9f, S::scr_search_follow, "role 10 within 12 m follows a moving leader"},
        {10, 0, true, true, false, 11.9f, S::scr_search_wait, "and waits for a standing one"},
        {10, 0, true, true, true, 12.1f, S::scr_search_move_to_leader, "beyond 12 m it moves up"},
        {4, 0, true, true, true, 5.9f, S::scr_search_follow, "role 4 within 6 m"},
        {4, 0, true, true, true, 6.1f, S::scr_search_move_to_leader, "role 4 beyond 6 m"},
    };
    for (const row& r : rows) {
        rig g;
        g.host.role = r.role;
        g.task.run_count = r.runs;
        g.host.leader = r.leader;
        g.host.on_map = r.on_map;
        g.host.leader_moves = r.moving;
        // The leader stands at the origin, so this puts the follower exactly r.z metres from it.
        g.host.me = vec3f{0.0f, 0.0f, -r.z};
        EXPECT_EQ(g.task.default_script_id(), r.script) << r.what;
    }
}

// The limit is the factor times a distance given by the role: 4 m for role 10 makes 12 m at factor
// 3, and role 5 has 2 m. Leaders and numbers outside the followers get no even at distance 0,
// where a limit of any size would say yes.
TEST(search_control, nearTheLeaderByRoleAndFactor) {
    const vec3f leader{0.0f, 0.0f, 0.0f};
    struct row {
        float factor;
        uint8_t role;
        float d;
        bool near;
    } rows[] = {
        {3.0f, 10, 11.9f, true}, {3.0f, 10, 12.1f, false}, {1.0f, 10, 3.9f, true},   {1.0f, 10, 4.1f, false},
        {1.0f, 5, 1.9f, true},   {3.0f, 1, 0.0f, false},   {3.0f, 3, 0.0f, false},   {3.0f, 11, 0.0f, false},
        {3.0f, 14, 0.0f, false}, {3.0f, 15, 0.0f, false},  {3.0f, 200, 0.0f, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(search_task::near_leader(r.factor, r.role, leader, vec3f{r.d, 0.0f, 0.0f}), r.near)
            << "factor " << r.factor << " role " << int(r.role) << " at " << r.d;
}

TEST(search_pace, eachRoleEasesTowardItsPaceAndAFollowerAheadOfTheLeaderWalksAtHalf) {
    {
        rig g;
        g.host.role = 1;
        g.task.begin_cover = 2;
        EXPECT_FLOAT_EQ(g.task.target_speed(), 0.8f) << "a leader walks slowly";
        // 100 ms at 2 per second closes a fifth of the gap between the starting 1.0 and the target
        // 0.8: 1.0 - 0.2 * 0.2 = 0.96.
        g.task.update(100);
        EXPECT_FLOAT_EQ(g.task.search_speed, 1.0f + (0.8f - 1.0f) * 0.2f) << "2 per second of the gap";
        // 500 ms makes the share exactly 1, so the speed lands on 0.8 whatever gap was left. A
        // longer step has to stop there as well, or it would overshoot the target.
        g.task.update(500);
        EXPECT_FLOAT_EQ(g.task.search_speed, 0.8f) << "a step of half a second or more takes it";
    }
    struct row {
        float ahead;
        float z;
        float speed;
        const char* what;
    } rows[] = {
        {0.71f, 1.0f, 0.8f, "within 45 degrees ahead: half the walk"},
        {0.70f, 1.0f, 0.7f, "otherwise the leader's own search speed while following"},
        {0.70f, 20.0f, 1.6f, "moving up: the walk"},
    };
    for (const row& r : rows) {
        rig g;
        g.host.role = 6;
        // The leader has to exist and to move, or run() would choose the wait script and the near
        // rows would not test following.
        g.host.leader = g.host.leader_moves = true;
        g.host.ahead = r.ahead;
        g.host.me = vec3f{0.0f, 0.0f, -r.z};
        // The pace depends on the script in hand: at 1 m the task follows, at 20 m it moves up to
        // the leader. So run() has to choose the script before target_speed() is asked.
        g.run();
        ASSERT_TRUE(g.task.is_current()) << r.what;
        EXPECT_FLOAT_EQ(g.task.target_speed(), r.speed) << r.what;
        // The cap is the eased search_speed and not the target, so the pace does not jump when the
        // target changes.
        EXPECT_FLOAT_EQ(g.task.limit_speed(5.0f), g.task.search_speed) << r.what;
    }
    rig idle;
    // A role that takes no part has the neutral pace of 1.0, the same value search_speed starts
    // from.
    idle.host.role = 11;
    EXPECT_FLOAT_EQ(idle.task.target_speed(), 1.0f);
    EXPECT_FLOAT_EQ(idle.task.limit_speed(5.0f), 5.0f) << "not current: no limit";
}

// The part's number tells the first leg (0) from later ones. The first asks with 0x40; a later one
// with 0x80, or with 0 while the scare reaction objects. A missing begin cover is accepted, a
// missing or dead end cover fails, and a begin cover locked by another ends the part without a
// path.
TEST(search_parts, theLeadersPathFromItsCovers) {
    struct row {
        uint8_t role;
        uint16_t begin, end, locked;
        uint32_t datum;
        bool scary_allows, path_ok;
        const char* failure; // null: done
        int flags;           // -1: no path asked
        const char* what;
    } rows[] = {
        {1, 2, 3, 0xFFFF, 0, true, true, nullptr, 0x40, "the first leg"},
        {1, 2, 3, 0xFFFF, 1, true, true, nullptr, 0x80, "later legs as the scare allows"},
        {1, 2, 3, 0xFFFF, 1, false, true, nullptr, 0, "the scare holds the stretch off"},
        {1, 0xFFFF, 3, 0xFFFF, 0, true, true, nullptr, 0x40, "no begin cover"},
        {1, 2, 3, 2, 0, true, true, nullptr, -1, "a begin cover locked by another: done without a path"},
        {4, 2, 3, 0xFFFF, 0, true, true, "not leader any more", -1, "a follower"},
        {1, 2, 0xFFFF, 0xFFFF, 0, true, true, "search_task : cannot find cover(s)", -1, "no end cover"},
        {1, 2, 30, 0xFFFF, 0, true, true, "search_task : cannot find cover(s)", -1, "a dead end cover"},
        {1, 2, 3, 0xFFFF, 0, true, false, "search_task : pathfind failed", 0x40, "no way"},
    };
    for (const row& r : rows) {
        rig g;
        g.host.role = r.role;
        g.task.begin_cover = r.begin;
        g.task.end_cover = r.end;
        g.host.locked_by_other = r.locked;
        g.host.scary_allows = r.scary_allows;
        g.host.path_ok = r.path_ok;
        // The answer is true in the failing rows too, so the outcome has to be read from
        // last_failure() or status().
        EXPECT_TRUE(g.task.start_part(g.part(A::part_get_search_path, r.datum))) << r.what;
        if (r.failure)
            EXPECT_STREQ(g.task.last_failure(), r.failure) << r.what;
        else
            EXPECT_EQ(g.task.status(), ai_task::done) << r.what;
        if (r.flags < 0)
            EXPECT_TRUE(g.host.path_flags.empty()) << r.what;
        else
            ASSERT_EQ(g.host.path_flags, std::vector<uint32_t>{uint32_t(r.flags)}) << r.what;
        // Only a path that was found counts: the row with no way did ask the host and must still
        // leave this false.
        EXPECT_EQ(g.task.path_calculated, !r.failure && r.flags >= 0) << r.what;
        // The search is announced on the first leg once role and end cover have passed, whatever
        // becomes of the path: the locked begin cover and the failed path both count 1, the later
        // legs 0.
        EXPECT_EQ(g.host.begins, r.datum == 0 && r.role == 1 && r.end == 3 ? 1u : 0u) << r.what;
    }
}

TEST(search_parts, waitsWalkRoundsAndFollowing) {
    // Number 0 is the long wait, its length set by the alert: 20 s at 30, 40 s at 40 and at 50.
    // Number 1 waits 500 ms, counts a run and ends the search at the host. Number 2 starts no wait
    // and counts nothing.
    struct row {
        uint32_t datum;
        uint8_t mental;
        uint32_t wait; // 0: no wait started
        uint32_t runs;
    } rows[] = {{0, 30, 20000, 0}, {0, 40, 40000, 0}, {0, 50, 40000, 0},
                {1, 30, 500, 1},   {1, 50, 500, 1},   {2, 30, 0, 0}};
    for (const row& r : rows) {
        rig g;
        g.host.mental = r.mental;
        EXPECT_TRUE(g.task.start_part(g.part(A::part_search_wait, r.datum)));
        if (r.wait) {
            ASSERT_FALSE(g.brain.started.empty()) << r.datum;
            EXPECT_EQ(g.brain.started.back().part, A::part_wait);
            EXPECT_EQ(g.brain.started.back().data[0].as_u32(), r.wait) << r.datum << " " << int(r.mental);
        } else {
            EXPECT_TRUE(g.brain.started.empty());
        }
        // The raised count is what sends a leader's next run to the walk round script and away
        // from the cover path.
        EXPECT_EQ(g.task.run_count, r.runs);
        EXPECT_EQ(g.host.ends, r.runs);
    }
    {
        rig g;
        g.host.role = 2;
        g.task.end_cover = 4;
        g.host.walk_ok = false;
        EXPECT_TRUE(g.task.start_part(g.part(A::part_get_walkaround_path)));
        EXPECT_EQ(g.task.status(), ai_task::done) << "a walk round without a way is no failure";
        EXPECT_FALSE(g.task.path_calculated);
        // The alert timer is rewound even though no way was found.
        EXPECT_EQ(g.host.rewinds, 1u);
        // Without an end cover there is nothing to walk round, and unlike a missing way this does
        // fail the part.
        g.task.end_cover = 0xFFFF;
        g.task.start_part(g.part(A::part_get_walkaround_path));
        EXPECT_STREQ(g.task.last_failure(), "no end cover");
    }
    {
        rig g;
        g.host.role = 5;
        g.task.start_part(g.part(A::part_follow_get_path_to_leader));
        // A follower's role alone is not enough: with no leader the part fails, and this is the
        // text it gives.
        EXPECT_STREQ(g.task.last_failure(), "leader already stopped");
        g.host.leader = true;
        g.host.follow_ok = false;
        g.task.start_part(g.part(A::part_follow_get_path_to_waitpoint));
        EXPECT_STREQ(g.task.last_failure(), "search_task : part_follow_get_path_to_waitpoint failed");
        g.host.follow_ok = true;
        g.task.start_part(g.part(A::part_follow_get_path_to_waitpoint));
        // The last entry, because the refused request just before was listed too. Both waitpoint
        // calls are the same part; only the host's answer changed between them.
        EXPECT_EQ(g.host.path_flags.back(), 8u);
        EXPECT_TRUE(g.task.path_calculated);
    }
    {
        rig g;
        g.host.group_threat = false;
        g.task.start_part(g.part(A::part_face_group_threat));
        EXPECT_STREQ(g.task.last_failure(), "cannot get threat_pos, because I'm not human");
        g.host.group_threat = true;
        g.task.start_part(g.part(A::part_face_group_threat));
        // 100000 + 2000 = 102000, the number that turns up again in the message below.
        EXPECT_EQ(g.host.part_timer, g.host.now + 2000);
        // The clock reaches the limit exactly while the host still says the turn is not done. The
        // task then tells the host that it proceeds, so a turn that cannot finish does not hold up
        // the script.
        g.host.now += 2000;
        g.task.update_part(g.part(A::part_face_group_threat));
        ASSERT_EQ(g.host.told.size(), 1u);
        // The text is matched letter for letter as the task writes it, with the part timer in the
        // brackets.
        EXPECT_NE(g.host.told[0].find("turnig too long - proceeding [ptf : 102000]"), std::string::npos);
    }
}

TEST(search_parts, theCalmDownWaitsForTheLastWait) {
    rig g;
    // A search that is not running must not keep the brain from calming down.
    EXPECT_TRUE(g.task.allows_calm_down()) << "not current";
    g.host.role = 1;
    g.task.begin_cover = 2;
    g.task.end_cover = 3;
    // Role 1 with the live covers 2 and 3 gets the cover path script. After this one update its
    // parts are still ahead, and until the last wait the calm down is held off.
    g.run();
    ASSERT_TRUE(g.task.is_current());
    ASSERT_EQ(g.task.cur_scr_id, S::scr_search_play_path);
    EXPECT_FALSE(g.task.allows_calm_down()) << "its parts still to run";
}

// A slot is a turn away from the direction d and a distance, both set by the role. Role 4 at a
// draw of 0.5 has 110 degrees and 2 m, which from +z gives x = 1.879 and z = -0.684: to the side
// and behind. Role 15 is answered through the NPC's own role: with 7 it has a slot, with 12 none.
TEST(search_formation, slotsByRoleWithTheSharedDraws) {
    struct row {
        uint8_t own, role;
        float random;
        bool ok;
        float angle, scale;
    } rows[] = {
        {0, 4, 0.5f, true, 110.0f, 2.0f},   {0, 5, 0.0f, true, -120.0f, 1.5f},
        {0, 10, 1.0f, true, 190.0f, 4.5f},  {0, 1, 0.5f, true, 0.0f, 0.0f},
        {7, 15, 0.5f, true, -140.0f, 2.0f}, {0, 11, 0.5f, false, 0, 0},
        {0, 14, 0.5f, false, 0, 0},         {12, 15, 0.5f, false, 0, 0},
        {0, 200, 0.5f, false, 0, 0},
    };
    for (const row& r : rows) {
        rig g;
        g.host.role = r.own;
        g.host.random = r.random;
        // Filled with 9 so that a slot left unwritten is noticed, above all for role 1, whose
        // right answer is zero.
        vec4f out{9.0f, 9.0f, 9.0f, 9.0f};
        const vec4f d{0.0f, 0.0f, 1.0f, 0.0f};
        ASSERT_EQ(g.task.formation_offset(out, d, r.role), r.ok) << int(r.role);
        if (!r.ok) continue;
        const float t = r.angle * 3.1415927f / 180.0f;
        EXPECT_NEAR(out.x, std::sin(t) * r.scale, 1e-4f) << int(r.role);
        EXPECT_NEAR(out.z, std::cos(t) * r.scale, 1e-4f) << int(r.role);
    }
    EXPECT_EQ(search_task::cover_reuse_delay(), 2000u);
}

// In plain alert the search is up after more than 20000 ms since the threat was noticed, in uber
// alert after more than 40000. When the search last stopped 20001 ms ago the limit is 30000: 25000
// is not up, 30001 is. Without a known threat even 90000 is not up.
TEST(search_time, theSearchTimesOutFromTheThreatAndTheLongPauseTakesTheGoSearchTime) {
    struct row {
        uint8_t mental;
        uint32_t since_threat, since_stop;
        bool threat, up;
    } rows[] = {
        {30, 20001, 100, true, true},   {30, 20000, 100, true, false},   {40, 20001, 100, true, false},
        {40, 40001, 100, true, true},   {30, 25000, 20001, true, false}, {30, 30001, 20001, true, true},
        {30, 90000, 100, false, false},
    };
    for (const row& r : rows) {
        rig g;
        g.host.mental = r.mental;
        g.host.threat = r.threat;
        // The host's clock stands at 100000, above the longest span of 90000 in the rows, so the
        // unsigned subtraction does not wrap.
        g.task.threat_detected_at = g.host.now - r.since_threat;
        g.task.last_deactivation = g.host.now - r.since_stop;
        EXPECT_EQ(g.task.search_time_up(), r.up)
            << int(r.mental) << " " << r.since_threat << " " << r.since_stop;
    }
    // A threat lost or newly gained restarts the search's time at any distance. Between two live
    // ones it restarts only when both are known, same holds and they lie far enough apart; if
    // either of those fails, even 200 leaves the time running.
    struct change {
        bool old_live, new_given, both_known, same;
        // A squared distance: 80.0 is about 8.94 m and 81.5 about 9.03 m, one on each side of the
        // limit.
        float d2;
        bool restarts;
    } changes[] = {
        {true, true, true, true, 81.5f, true},    {true, true, true, true, 80.0f, false},
        {true, true, true, false, 200.0f, false}, {true, true, false, true, 200.0f, false},
        {false, true, true, true, 0.0f, true},    {true, false, true, true, 0.0f, true},
    };
    for (const change& c : changes) {
        rig g;
        // A mark far from the host's clock of 100000, so a restart cannot be mistaken for the old
        // value.
        g.task.threat_detected_at = 5;
        g.task.on_threat_changed(c.old_live, c.new_given, c.both_known, c.same, c.d2);
        EXPECT_EQ(g.task.threat_detected_at, c.restarts ? g.host.now : 5u) << c.d2;
    }
}

class search_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, search_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(search_state, theSearchRoundTripsAndCoversPastTheTableLoadAsNone) {
    rig g;
    g.task.begin_cover = 4;
    g.task.end_cover = 9;
    g.task.black_list_until = g.host.now + 2500;
    g.task.threat_detected_at = 777;
    g.task.run_count = 3;
    g.task.last_deactivation = 888;
    g.task.search_speed = 0.6f;
    g.task.last_update = g.host.now - 300;
    g.task.path_calculated = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { g.task.save_state(w, nullptr); });
    // The covers are checked against the table of the level that loads. With 10 entries 4 and 9
    // are both live; with 5 only 4 is, and 9 becomes 0xFFFF so that it is not used as an index
    // past the end.
    for (uint16_t table : {uint16_t(10), uint16_t(5)}) {
        rig back;
        back.host.covers = table;
        // A later clock tells two kinds of saved time apart. black_list_until was 2500 ms ahead at
        // 102500 and becomes 103500; last_update was 300 ms back at 99700 and becomes 100700.
        // threat_detected_at and last_deactivation come back as the plain numbers 777 and 888.
        back.host.now = g.host.now + 1000;
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        // A cover that is gone does not make the load fail; the rest of the state is still taken.
        ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
        EXPECT_EQ(back.task.begin_cover, 4u);
        EXPECT_EQ(back.task.end_cover, table == 10 ? 9u : 0xFFFFu) << table;
        EXPECT_EQ(back.task.black_list_until, back.host.now + 2500);
        EXPECT_EQ(back.task.timeout_go_search, 30000u);
        EXPECT_EQ(back.task.timeout_nervous_alert, 20000u);
        EXPECT_EQ(back.task.timeout_nervous_alert_uber, 40000u);
        EXPECT_EQ(back.task.threat_detected_at, 777u);
        EXPECT_EQ(back.task.run_count, 3u);
        EXPECT_EQ(back.task.last_deactivation, 888u);
        EXPECT_FLOAT_EQ(back.task.search_speed, 0.6f);
        EXPECT_EQ(back.task.last_update, back.host.now - 300);
        EXPECT_TRUE(back.task.path_calculated);
    }
}

TEST(search_state_config, theAlertSectionsTimeoutsRoundTripAndAReadStartsTheSearchOver) {
    rig g;
    // io_config() serves both directions, writing here and reading below, so one function fixes
    // the order of the fields.
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_unsized | archive_stream::flag_keyed,
                                    [&](archive_stream& w) { g.task.io_config(w); });
    rig back;
    // Left over from an earlier search. The read has to clear the count, or a leader would start
    // with the walk round script and skip the cover path.
    back.task.run_count = 5;
    back.task.last_turn_angle = 1.0f;
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && back.task.io_config(*in));
    EXPECT_EQ(back.task.timeout_go_search, 30000u);
    EXPECT_EQ(back.task.timeout_nervous_alert_uber, 40000u);
    EXPECT_EQ(back.task.run_count, 0u);
    EXPECT_FLOAT_EQ(back.task.last_turn_angle, search_task::initial_turn);
    // The search's time starts at the read, so an old threat time cannot end the next search at
    // once.
    EXPECT_EQ(back.task.threat_detected_at, back.host.now);
}

} // namespace search_task_test
