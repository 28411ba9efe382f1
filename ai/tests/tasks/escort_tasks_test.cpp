// The lead and follow tasks: the distances a start rolls, what the evaluation makes of where the
// follower or leader stands and moves, the outputs it fires once per change, the script choice
// and mapping, the part failures and the saved timers.
#include "ai/tasks/escort_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"
#include "vs/u_vs_core/vs_npc_target.h"

namespace {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;
using namespace ai_part_ids;

struct clock_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem = 0, now = 10000;
    uint8_t inner = 0;
    uint8_t& task_inner_state() override { return inner; }
    bool task_start_part(ai_task& t, const ai_part& p) override {
        (void)t, (void)p;
        return true;
    }
    bool task_update_part(ai_task& t, const ai_part& p) override {
        (void)t, (void)p;
        return true;
    }
    void task_queue_callback(const delegate& d) override { (void)d; }
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem; }
    uint32_t task_now() const override { return now; }
    bool has(uint32_t id) const { return (preconds[id >> 5] >> (id & 31)) & 1u; }
    void set(uint32_t id, bool on) {
        uint32_t& w = preconds[id >> 5];
        w = on ? (w | (1u << (id & 31))) : (w & ~(1u << (id & 31)));
    }
};

struct thing final : ref_object {
    vec3f at{0, 0, 0}, velocity{0, 0, 0}, forward{0, 0, 1};
    weak_ref ref() {
        weak_ref r;
        r.set_object(this);
        return r;
    }
};

// The NPC at `me`; every other entity where the test puts it. Sight is one switch.
struct fake_host final : escort_host {
    vec3f me{0, 0, 0};
    bool sees = true, enemy = false, goal_ok = true, path = true, move_ok = true;
    vec3f goal{0, 0, 0};
    bool has_goal = false;
    // How far above the entity the controller's goal lands.
    float goal_lift = 0.0f;
    std::vector<std::string> fired;
    vec3f escort_npc_position() const override { return me; }
    bool escort_place(const weak_ref& o, vec3f& p, vec3f& f) const override {
        thing* t = o.get<thing>();
        if (!t) return false;
        p = t->at, f = t->forward;
        return true;
    }
    bool escort_alive(const weak_ref& o) const override { return o.is_alive(); }
    bool escort_is_player(const weak_ref&) const override { return false; }
    bool escort_velocity(const weak_ref& o, vec3f& out) const override {
        thing* t = o.get<thing>();
        if (t) out = t->velocity;
        return t != nullptr;
    }
    bool escort_sight(const weak_ref&) const override { return sees; }
    bool escort_has_enemy() const override { return enemy; }
    bool escort_set_goal(const weak_ref& o, const vec3f* fallback, uint32_t) override {
        vec3f f;
        if (!escort_place(o, goal, f) && fallback) goal = *fallback;
        goal.y += goal_lift;
        has_goal = goal_ok;
        return goal_ok;
    }
    bool escort_goal_position(vec3f& out) const override {
        out = goal;
        return has_goal;
    }
    bool escort_has_path() const override { return path; }
    bool escort_move_goal(const weak_ref& o) override {
        vec3f f;
        if (move_ok && escort_place(o, goal, f)) goal.y += goal_lift;
        return move_ok;
    }
    void escort_stop_movement(bool) override {}
    void escort_log(const char* what) override { fired.push_back(what); }
};

struct quiet_block final : vs_escort_block {
    delegate escort_output(const char*) override { return {}; }
    delegate escort_finish() override { return {}; }
};

struct escort : ::testing::Test {
    clock_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    lead_task lead{&host};
    follow_task follow{&host};
    thing other_, goal_;
    thing *other = &other_, *goal = &goal_;
    quiet_block block;
    void SetUp() override {
        list.add(&lead);
        list.add(&follow);
        engine_random_seed(12345);
    }
    void lead_config(lead_params& c) {
        c.follower.set(other);
        c.goal_point.set(goal);
    }
    void follow_config(follow_params& c) {
        c.leader.set(other);
        c.follow_distance_min = c.follow_distance_max = 3.0f;
        c.near_distance_min = c.near_distance_max = 1.0f;
        c.far_distance_min = c.far_distance_max = 8.0f;
    }
    ai_part part(uint8_t id, uint32_t v = 0) {
        ai_part p;
        p.part = id;
        p.data[0].set_u32(v);
        return p;
    }
    int fired(const char* what) const {
        int n = 0;
        for (const std::string& s : host.fired)
            n += s == what;
        return n;
    }
};

// A zero lead distance leads with 4 m and retrieves at 4 + 1.5; a retrieve distance below L + 1.5
// is raised to it; a zero wait maximum waits for nobody.
TEST_F(escort, leadStartRollsItsDistances) {
    const struct {
        float lead_min, lead_max, retrieve_min, retrieve_max, wait_max, lead, retrieve;
    } cases[] = {{0, 0, 0, 0, 0, 4.0f, 5.5f}, {5, 5, 3, 3, 0, 5.0f, 6.5f}, {5, 5, 9, 9, 0, 5.0f, 9.0f}};
    for (const auto& c : cases) {
        lead_task t{&host};
        list.add(&t);
        lead_params p;
        lead_config(p);
        p.lead_distance_min = c.lead_min, p.lead_distance_max = c.lead_max;
        p.retrieve_distance_min = c.retrieve_min, p.retrieve_distance_max = c.retrieve_max;
        p.wait_distance_min = 3.0f, p.wait_distance_max = c.wait_max;
        ASSERT_TRUE(t.start(p, &block));
        EXPECT_FLOAT_EQ(t.config.lead_distance_min, c.lead);
        EXPECT_FLOAT_EQ(t.config.lead_distance_max, c.lead);
        EXPECT_FLOAT_EQ(t.config.retrieve_distance_min, c.retrieve);
        EXPECT_FLOAT_EQ(t.config.retrieve_distance_max, c.retrieve);
        EXPECT_EQ(t.config.wait_distance_min, 0.0f);
        EXPECT_EQ(t.next_lead_idle, brain.now + 10000);
        list.remove(&t);
    }
}

// The block already served changes nothing; a gone follower or goal point starts nothing.
TEST_F(escort, leadStartsOncePerBlockAndNeedsItsFollowerAndGoal) {
    lead_params p;
    lead_config(p);
    ASSERT_TRUE(lead.start(p, &block));
    lead.config.lead_distance_min = 99.0f;
    EXPECT_TRUE(lead.start(p, &block));
    EXPECT_EQ(lead.config.lead_distance_min, 99.0f);
    EXPECT_EQ(lead.starts, 1u);
    lead_task fresh{&host};
    lead_params no_goal;
    no_goal.follower.set(other);
    EXPECT_FALSE(fresh.start(no_goal, &block));
    EXPECT_FALSE(fresh.leading());
}

// A follower running at the NPC faster than 3 m/s within 4 L is moving toward it; slower or away
// it is not.
TEST_F(escort, aFollowerRunningAtTheLeaderIsNotLagging) {
    lead_params p;
    lead_config(p);
    p.lead_distance_min = p.lead_distance_max = 4.0f;
    ASSERT_TRUE(lead.start(p, &block));
    goal->at = {0, 0, -50};
    other->at = {0, 0, 10};
    const struct {
        float vz;
        bool towards;
    } cases[] = {{-3.5f, true}, {-2.9f, false}, {3.5f, false}};
    for (const auto& c : cases) {
        other->velocity = {0, 0, c.vz};
        lead.pre_update(0);
        EXPECT_EQ(brain.has(P::precond_lead_follower_moving_towards_me), c.towards) << c.vz;
        EXPECT_FALSE(brain.has(P::precond_lead_follower_lagging)) << c.vz;
    }
}

// Out of sight the follower lags 2 to 3 s later, is lost 3 to 4 s after that, and the outputs
// fire once per change.
TEST_F(escort, aFollowerOutOfSightLagsThenIsLostAndFoundOnce) {
    lead_params p;
    lead_config(p);
    ASSERT_TRUE(lead.start(p, &block));
    goal->at = {0, 0, -50};
    other->at = {0, 0, 5};
    host.sees = false;
    const uint32_t from = brain.now;
    uint32_t lagging = 0, lost = 0;
    for (uint32_t t = 0; t <= 9000; t += 50) {
        brain.now = from + t;
        lead.pre_update(50);
        if (!lagging && brain.has(P::precond_lead_follower_lagging)) lagging = t;
        if (!lost && brain.has(P::precond_lead_follower_lost)) lost = t;
    }
    EXPECT_GE(lagging, 2000u);
    EXPECT_LE(lagging, 3000u);
    EXPECT_GE(lost - lagging, 3000u);
    EXPECT_LE(lost - lagging, 4050u);
    EXPECT_EQ(fired("follower lost"), 1);
    EXPECT_EQ(fired("follower found"), 0);
    host.sees = true;
    for (int i = 0; i < 3; ++i)
        lead.pre_update(50);
    EXPECT_FALSE(brain.has(P::precond_lead_follower_lost));
    EXPECT_EQ(fired("follower found"), 1);
    EXPECT_EQ(fired("follower lost"), 1);
}

// At the goal with the follower beside it the lead succeeds, unless it may not succeed by
// distance.
TEST_F(escort, noDefSuccessNeverSucceedsByDistance) {
    for (uint32_t flags : {0x0u, 0x1u}) {
        lead_task t{&host};
        list.add(&t);
        lead_params p;
        lead_config(p);
        p.flags = flags;
        ASSERT_TRUE(t.start(p, &block));
        goal->at = {0, 0, 1};
        other->at = {0, 0, 2};
        brain.set(P::precond_lead_success, false);
        t.pre_update(0);
        EXPECT_EQ(brain.has(P::precond_lead_success), flags == 0) << flags;
        EXPECT_EQ(t.default_script_id(), flags == 0 ? S::scr_lead_succeed : S::scr_lead_await_success)
            << flags;
        list.remove(&t);
    }
}

// The script choice: beyond the max distance it waits, a lagging follower is waited for (or
// paused for when it is fetched), far from the goal it leads; a failed script waits.
TEST_F(escort, leadScriptChoice) {
    const struct {
        vec3f npc;
        uint32_t flags;
        bool lagging;
        uint8_t script;
    } cases[] = {{{0, 0, 0}, 0x2, false, S::scr_lead_player},
                 {{0, 0, 0}, 0x2, true, S::scr_lead_pause},
                 {{0, 0, 0}, 0x0, true, S::scr_lead_wait_for_follower_idle},
                 {{0, 0, -47}, 0x2, false, S::scr_lead_await_success},
                 {{0, 0, 200}, 0x2, false, S::scr_lead_wait}};
    goal->at = {0, 0, -50};
    other->at = {0, 0, 3};
    for (const auto& c : cases) {
        lead_task t{&host};
        list.add(&t);
        lead_params p;
        lead_config(p);
        p.flags = c.flags;
        ASSERT_TRUE(t.start(p, &block));
        host.me = c.npc;
        brain.set(P::precond_lead_success, false);
        brain.set(P::precond_lead_follower_lagging, c.lagging);
        EXPECT_EQ(t.default_script_id(), c.script) << c.npc.z << " " << c.lagging;
        EXPECT_EQ(t.fail_script_id(), S::scr_lead_wait);
        list.remove(&t);
    }
    host.me = {0, 0, 0};
}

// A zero follow distance follows at 4 m, near 2.5 m, far 12 m; a read configuration's 0/0.001
// keeps its maxima.
TEST_F(escort, followStartFillsItsDistances) {
    const struct {
        float max;
        float follow_max, near_max, far_max;
    } cases[] = {{0.0f, 4.0f, 2.5f, 12.0f}, {0.001f, 0.001f, 0.001f, 0.003f}};
    for (const auto& c : cases) {
        follow_params p;
        p.leader.set(other);
        p.follow_distance_min = p.near_distance_min = p.far_distance_min = 0.0f;
        p.follow_distance_max = p.near_distance_max = c.max;
        p.far_distance_max = 0.0f;
        ASSERT_TRUE(follow.start(p, &block));
        EXPECT_FLOAT_EQ(follow.config.follow_distance_min, 4.0f);
        EXPECT_FLOAT_EQ(follow.config.follow_distance_max, c.follow_max);
        EXPECT_FLOAT_EQ(follow.config.near_distance_min, 2.5f);
        EXPECT_FLOAT_EQ(follow.config.near_distance_max, c.near_max);
        EXPECT_FLOAT_EQ(follow.config.far_distance_min, 12.0f);
        EXPECT_FLOAT_EQ(follow.config.far_distance_max, c.far_max);
        follow.pre_update(0);
        EXPECT_GE(follow.follow_distance, std::min(4.0f, c.follow_max));
        EXPECT_LE(follow.follow_distance, std::max(4.0f, c.follow_max));
    }
}

// Within reach: the edge of the radius still counts; 1.5 m higher is within at half the radius
// and out at the NPC's side.
TEST_F(escort, followReachAtItsEdgeAndHeight) {
    follow_params p;
    follow_config(p);
    ASSERT_TRUE(follow.start(p, &block));
    follow.pre_update(0);
    const float edge = follow.follow_distance + 1.5f + 0.001f;
    const struct {
        vec3f at;
        bool within;
    } cases[] = {{{edge, 0, 0}, true},
                 {{edge + 0.01f, 0, 0}, false},
                 {{(4.0f + 0.001f) / 2.0f + 0.01f, 1.5f, 0}, true},
                 {{0.1f, 1.5f, 0}, false}};
    for (const auto& c : cases) {
        other->at = c.at;
        EXPECT_EQ(c.at.y == 0.0f ? follow.reach(follow.follow_distance, false) : follow.within(4.0f, false),
                  c.within)
            << c.at.x << " " << c.at.y;
    }
    other->at = {edge, 0, 0};
    follow.pre_update(0);
    EXPECT_FALSE(brain.has(P::precond_follow_leader_away));
}

// "leader near", "leader far" and "leader OK" fire once per change as the leader walks off and
// comes back.
TEST_F(escort, followOutputsFireOncePerChange) {
    follow_params p;
    follow_config(p);
    ASSERT_TRUE(follow.start(p, &block));
    const vec3f walk[] = {{1, 0, 0}, {1, 0, 0}, {6, 0, 0}, {20, 0, 0}, {20, 0, 0}, {2, 0, 0}, {2, 0, 0}};
    for (const vec3f& at : walk) {
        other->at = at;
        follow.pre_update(0);
    }
    EXPECT_EQ(host.fired,
              (std::vector<std::string>{"leader near", "leader far", "leader OK", "leader near"}));
}

// scr_target_face with the leader near and seen faces the leader (marking it); with the leader
// away and unreachable by sight it follows.
TEST_F(escort, followMapsTargetFaceToFacingTheLeader) {
    follow_params p;
    follow_config(p);
    ASSERT_TRUE(follow.start(p, &block));
    other->at = {1, 0, 0};
    follow.pre_update(0);
    EXPECT_EQ(follow.map_script_id(S::scr_target_face), S::scr_follow_face_leader);
    EXPECT_EQ(follow.mark_tolerance, 1.5f);
    EXPECT_EQ(follow.map_script_id(S::scr_target_chase), S::scr_follow);
    other->at = {30, 0, 0};
    follow.pre_update(0);
    EXPECT_EQ(follow.map_script_id(S::scr_target_face), S::scr_follow);
    EXPECT_EQ(follow.map_script_id(S::scr_idle_stand), S::scr_follow);
}

// A goal that lands too far above or below the leader fails with its own text, in each part; a
// route lost while moving blocks the approach.
TEST_F(escort, followFailsOnGoalsTooHigh) {
    follow_params p;
    follow_config(p);
    ASSERT_TRUE(follow.start(p, &block));
    other->at = {10, 0, 0};
    follow.pre_update(0);
    host.goal_lift = 3.0f;
    follow.update_part(part(part_follow_get_path_to_leader));
    EXPECT_EQ(follow.status(), ai_task::failed);
    EXPECT_STREQ(follow.last_failure(), "cannot move to leader: goal pos is too high");

    host.goal_lift = 2.5f;
    host.goal = {0, 0, 0};
    host.has_goal = true;
    follow.start_part(part(part_follow_move_to_leader));
    follow.update_part(part(part_follow_move_to_leader));
    EXPECT_STREQ(follow.last_failure(), "cannot move to leader: goal pos to high");
    EXPECT_TRUE(follow.cannot_reach);
    EXPECT_FALSE(follow.approach());

    host.goal_ok = false;
    follow.update_part(part(part_follow_get_path_to_leader));
    EXPECT_STREQ(follow.last_failure(), "cannot get path to leader");
    EXPECT_GE(follow.delay_end, brain.now + 2000);
    EXPECT_LT(follow.delay_end, brain.now + 5000);
}

// The near delay draws only when its range is not empty; after a load the distances are rolled
// again only once the saved time comes.
TEST_F(escort, followNearDelayAndRollAfterLoad) {
    follow_params p;
    follow_config(p);
    p.near_delay_min = p.near_delay_max = 5000;
    ASSERT_TRUE(follow.start(p, &block));
    other->at = {1, 0, 0};
    follow.pre_update(0);
    EXPECT_EQ(follow.leader_near, brain.now + 5000);
    const uint32_t due = follow.next_roll;
    ASSERT_GT(due, brain.now);
    const auto bytes =
        test_support::archive_bytes(true, [&](archive_stream& w) { follow.save_state(w, nullptr); });
    follow_task loaded{&host};
    list.add(&loaded);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.load_state(*in, nullptr));
    loaded.config.leader.set(other);
    EXPECT_EQ(loaded.next_roll, due);
    loaded.pre_update(0);
    EXPECT_EQ(loaded.follow_distance, 0.0f) << "not due yet";
    brain.now = due;
    loaded.pre_update(0);
    EXPECT_FLOAT_EQ(loaded.follow_distance, 3.0f);
}

} // namespace
