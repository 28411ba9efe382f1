// The patrol path task: its scripts for a start, a second start and a stop, where it joins the
// chain of points, the goal it sets and its refusals, the wait while the walk goes on, and its
// saved state.
#include "ai/tasks/patrol_path_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/motors/ai_motor.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

namespace {

using namespace ai_part_ids;

// Records the id of each part the task hands on to the brain. A part the task deals with itself
// leaves started unchanged, which is how the tests tell the two apart. The clock stands still at
// 10000 until a test moves it.
struct quiet_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem = 0, now = 10000;
    uint8_t inner = 0;
    std::vector<uint8_t> started;
    uint8_t& task_inner_state() override { return inner; }
    bool task_start_part(ai_task& t, const ai_part& p) override {
        (void)t;
        started.push_back(p.part);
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
};

// One object serves as a patrol point or, with patrol off, as an ordinary entity at the same
// place. The links are weak, so the closed loop of points owns nothing.
struct point final : ref_object {
    vec3f at{0, 0, 0};
    weak_ref links[4];
    bool patrol = true;
    weak_ref ref() {
        weak_ref r;
        r.set_object(this);
        return r;
    }
};

// Points by their place; the NPC stands where the test puts it.
struct fake_host final : patrol_host {
    vec3f me{0, 0, 0};
    bool goal_ok = true, goes_on = false;
    float tolerance = 0.0f;
    bool follow = false;
    uint32_t goals = 0;
    // A dead reference or an entity that is no patrol point gives false and leaves out untouched.
    bool patrol_point_at(const weak_ref& o, ai_patrol_point_info& out) const override {
        point* p = o.get<point>();
        if (!p || !p->patrol) return false;
        out.position = p->at;
        for (int i = 0; i < 4; ++i)
            out.links[i] = p->links[i];
        return true;
    }
    // Unlike patrol_point_at, this answers for any live point, so a target keeps its position
    // after patrol is switched off.
    bool patrol_object_position(const weak_ref& o, vec3f& out) const override {
        point* p = o.get<point>();
        if (p) out = p->at;
        return p != nullptr;
    }
    vec3f patrol_npc_position() const override { return me; }
    // The call is counted and its arguments kept before goal_ok is returned, so a refused goal
    // raises goals too.
    bool patrol_set_goal(const weak_ref& target, float t, bool f) override {
        (void)target;
        ++goals;
        tolerance = t;
        follow = f;
        return goal_ok;
    }
    bool patrol_walk_goes_on() const override { return goes_on; }
    // The enemy where the test puts it; none when unset.
    bool has_enemy = false;
    vec3f enemy{0, 0, 0};
    uint32_t faced = 0;
    // The position is written even when there is no enemy, so the caller has to go by the result
    // and not by the vector.
    bool patrol_enemy(vec3f& at) const override {
        at = enemy;
        return has_enemy;
    }
    // Only a call with a range of exactly 20 is counted. Another range would still return true but
    // leave faced at 0, and the test would notice.
    bool patrol_face_enemy(move_step&, float range, float, const char*) override {
        faced += range == 20.0f;
        return true;
    }
    // What the brain saved as its target and how often the motor forgot its facing.
    weak_ref saved_target;
    uint32_t face_cleared = 0;
    void patrol_save_target(const weak_ref& o) override { saved_target = o; }
    void patrol_clear_face_target() override { ++face_cleared; }
    void patrol_clear_path() override {}
    void patrol_set_turn_on_place(float v) override { (void)v; }
};

struct patrol : ::testing::Test {
    quiet_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    patrol_path_task task{&host};
    // A square loop a (0,0) -> b (10,0) -> c (10,10) -> d (0,10) -> a; b also links to a spur e.
    point a_, b_, c_, d_, e_;
    // Pointers let the tests compare a point directly with what get<point>() returns.
    point *a = &a_, *b = &b_, *c = &c_, *d = &d_, *e = &e_;
    void SetUp() override {
        a->at = {0, 0, 0};
        b->at = {10, 0, 0};
        c->at = {10, 0, 10};
        d->at = {0, 0, 10};
        e->at = {20, 0, 0};
        a->links[0] = b->ref();
        b->links[0] = c->ref();
        b->links[1] = e->ref();
        c->links[0] = d->ref();
        d->links[0] = a->ref();
        list.add(&task);
    }
    path_request request(point* first) {
        path_request r;
        r.first = first->ref();
        r.movement_type = 2;
        return r;
    }
    ai_part part(uint8_t id, uint32_t v = 0) {
        ai_part p;
        p.part = id;
        p.data[0].set_u32(v);
        return p;
    }
};

TEST_F(patrol, aStartPlaysTheScriptASecondGoesOnAndAStopEndsIt) {
    EXPECT_FALSE(task.can_activate(false, false)) << "nothing to play";
    task.start(request(a), nullptr);
    EXPECT_EQ(task.cur_scr_id, ai_script_ids::scr_play_path);
    EXPECT_TRUE(task.new_start);
    EXPECT_TRUE(task.can_activate(false, false));
    EXPECT_FALSE(task.can_activate(false, true)) << "never when dead";
    // Set by hand so that the check after the second start has something to lose.
    task.resume_from_nearest = true;
    // Starting while a walk is on replaces the request, so first becomes c, switches to the
    // continue script and counts one restart.
    task.start(request(c), nullptr);
    EXPECT_EQ(task.cur_scr_id, ai_script_ids::scr_play_path_continue);
    EXPECT_TRUE(task.resume_from_nearest) << "a second start keeps it";
    EXPECT_EQ(task.request.first.get<point>(), c);
    EXPECT_EQ(task.restarts, 1u);
    // After a stop the task has a script chosen, the soft stop, and still refuses to activate,
    // because nothing is being played.
    task.stop();
    EXPECT_EQ(task.cur_scr_id, ai_script_ids::scr_soft_stop_play_path);
    EXPECT_FALSE(task.playing());
    EXPECT_FALSE(task.can_activate(false, false));
    EXPECT_STREQ(task.name(), "patrol");
}

// Where the walk joins the chain: the start point unless asked for the nearest, then the end of
// the segment nearest the NPC, each point entered once round the loop.
TEST_F(patrol, theWalkJoinsAtTheStartOrAtTheEndOfTheNearestSegment) {
    // Distances are taken to the segments, not the points. From (9, 9), b-c and c-d are both 1
    // away, and c, the end of the one met first from a, is expected. From (1, 11), c-d is 1 away
    // and d-a about 1.41, which gives d. From (19, 1) the spur b-e is nearest, which gives e.
    const struct {
        vec3f me;
        bool nearest;
        point* want;
    } cases[] = {
        {{9, 0, 9}, false, a}, {{9, 0, 9}, true, c},  {{1, 0, 11}, true, d},
        {{0, 0, 1}, true, a},  {{19, 0, 1}, true, e}, {{5, 0, 0.1f}, true, b},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.me.x << " " << k.me.z << " " << k.nearest);
        host.me = k.me;
        path_request r = request(a);
        r.flags[path_request::start_from_nearest] = k.nearest;
        task.start(r, nullptr);
        // This part turns the request into patrol_target and lowers new_start, all within the
        // start call.
        task.start_part(part(part_find_patrol_start));
        EXPECT_EQ(task.patrol_target.get<point>(), k.want);
        EXPECT_FALSE(task.new_start);
        EXPECT_EQ(task.status(), ai_task::done);
        // Ends the walk so that the next row's start is not taken for a second start of this one.
        task.stop();
    }
}

TEST_F(patrol, theGoalIsAPatrolOneAndATargetOutOfReachIsRefusedForThreeSeconds) {
    path_request r = request(a);
    // With the exact goal asked for, the tolerance passed to the host is expected to be 0.2.
    r.flags[path_request::match_exact_goal] = true;
    task.start(r, nullptr);
    task.start_part(part(part_find_patrol_start));
    task.start_part(part(part_get_patrol_path));
    EXPECT_EQ(task.status(), ai_task::done);
    EXPECT_EQ(host.tolerance, 0.2f);
    EXPECT_FALSE(host.follow) << "a patrol point stays put";

    EXPECT_FALSE(host.saved_target.is_alive()) << "a patrol point is no saved target";
    EXPECT_EQ(host.face_cleared, 0u) << "a fresh walk keeps the motor's facing";

    // The target stays the same object but is no longer a patrol point, so the next goal has to be
    // a following one.
    a->patrol = false;
    task.start_part(part(part_get_patrol_path));
    EXPECT_TRUE(host.follow) << "another entity is followed";
    EXPECT_EQ(host.goals, 2u);
    EXPECT_EQ(host.saved_target.get<point>(), a) << "and becomes the brain's saved target";
    // A walk that goes on with a new request faces its path again.
    task.start(r, nullptr);
    ASSERT_EQ(task.cur_scr_id, ai_script_ids::scr_play_path_continue);
    task.start_part(part(part_get_patrol_path));
    EXPECT_EQ(host.face_cleared, 1u);
    EXPECT_EQ(host.goals, 3u);

    // The host is still asked this once, which brings goals to 4. The refusal is then remembered,
    // and resume_from_nearest is raised for a later try.
    host.goal_ok = false;
    task.start_part(part(part_get_patrol_path));
    EXPECT_EQ(task.status(), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "part_get_patrol_path: unreachable");
    EXPECT_TRUE(task.resume_from_nearest);
    host.goal_ok = true;
    // The refusal came at 10000. At 12999 the part fails without asking the host, though the host
    // would now agree; at 13000, a full 3000 ms later, it asks again.
    brain.now += 2999;
    task.start_part(part(part_get_patrol_path));
    EXPECT_STREQ(task.last_failure(), "part_get_patrol_path: no target or target is unreachable");
    EXPECT_EQ(host.goals, 4u) << "not asked again while remembered";
    brain.now += 1;
    task.start_part(part(part_get_patrol_path));
    EXPECT_EQ(host.goals, 5u);

    // An empty target is refused with the same message as a remembered one.
    task.patrol_target.reset();
    task.start_part(part(part_get_patrol_path));
    EXPECT_STREQ(task.last_failure(), "part_get_patrol_path: no target or target is unreachable");
}

TEST_F(patrol, theWaitHoldsWhileTheWalkGoesOnAndTheMovePartTakesTheSpeed) {
    task.start(request(a), nullptr);
    // While the host says the walk goes on, the task keeps the wait to itself. Once that ends, the
    // same part is passed to the brain, so started grows from 0 to 1.
    host.goes_on = true;
    brain.started.clear();
    EXPECT_TRUE(task.start_part(part(part_wait_for_movement)));
    EXPECT_TRUE(brain.started.empty()) << "held by the task, not the brain's part";
    host.goes_on = false;
    task.start_part(part(part_wait_for_movement));
    ASSERT_EQ(brain.started.size(), 1u);
    EXPECT_EQ(brain.started[0], part_wait_for_movement);
    // The brain receives a different id from the one started: the task turns its follow part into
    // the general move part.
    task.start_part(part(part_patrol_follow_path));
    ASSERT_EQ(brain.started.size(), 2u);
    EXPECT_EQ(brain.started[1], part_move_path);
    task.start_part(part(part_face_path));
    EXPECT_EQ(task.status(), ai_task::done) << "no exact rotation: done at once";
    // Completing the path with datum 1 ends the play without a call to stop().
    task.start_part(part(part_patrol_path_completed, 1));
    EXPECT_FALSE(task.playing());
}

TEST_F(patrol, itsStateRoundTripsTheRequestFlagsAndScript) {
    path_request r = request(a);
    r.movement_type = 3;
    // One flag is set and another left clear, so a load that set all of them or none would be
    // caught.
    r.flags[path_request::exact_rotation] = true;
    task.start(r, nullptr);
    task.resume_from_nearest = true;
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { task.save_state(w, nullptr); });
        // The loading task gets its own list on the same brain and takes no state from the saved
        // one.
        brain_task_list other_list{&brain};
        patrol_path_task back{&host};
        other_list.add(&back);
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && back.load_state(*in, nullptr));
        // Nothing may be left over: load_state has to read exactly what save_state wrote, or data
        // following it in a stream would be read from the wrong place.
        EXPECT_EQ(in->bytes_left(0), 0u);
        EXPECT_EQ(back.request.movement_type, 3);
        EXPECT_TRUE(back.request.flags[path_request::exact_rotation]);
        EXPECT_FALSE(back.request.flags[path_request::match_exact_goal]);
        EXPECT_TRUE(back.resume_from_nearest);
        EXPECT_TRUE(back.new_start);
        EXPECT_EQ(back.cur_scr_id, ai_script_ids::scr_play_path);
        // Without the level's entities the links read back as none.
        EXPECT_FALSE(back.playing());
        // The reader reads the caller's bytes in place: they live as long as it does.
        const std::vector<uint8_t> short_bytes(bytes.begin(), bytes.begin() + long(bytes.size() - 2));
        // With the last two bytes gone the load must report failure. A reader that turns the
        // shortened bytes down and comes back null passes too.
        ref_ptr<archive_stream> cut = test_support::archive_reader(short_bytes);
        patrol_path_task broken{&host};
        EXPECT_FALSE(cut && broken.load_state(*cut, nullptr));
    }
}

// Firing while moving, the walking NPC faces an enemy up to 20 m away (3-D), not farther, and
// only with the option set and an enemy at all.
TEST_F(patrol, fireWhileMoveFacesAnEnemyWithinTwentyMetres) {
    // The NPC stands at the origin. (12, 16, 0) is at the root of 144 + 256, exactly 20, so the
    // limit itself still counts; 20.01 does not. The last two rows put the enemy well within range
    // and take away the option or the enemy.
    const struct {
        bool option, enemy;
        vec3f at;
        bool faces;
    } cases[] = {{true, true, {12, 16, 0}, true},
                 {true, true, {0, 0, 20.01f}, false},
                 {false, true, {0, 0, 5}, false},
                 {true, false, {0, 0, 5}, false}};
    for (const auto& c : cases) {
        path_request r = request(a);
        r.flags[path_request::fire_while_move] = c.option;
        task.start(r, nullptr);
        // Starting gives the task something to play; reselecting lets the list make it the current
        // one, which the next line insists on before facing is tried.
        list.reselect(false, false);
        ASSERT_TRUE(task.is_current());
        host.has_enemy = c.enemy;
        host.enemy = c.at;
        // The host is shared by all rows, so its count has to begin at 0 for each.
        host.faced = 0;
        move_step step{};
        EXPECT_EQ(task.on_move_facing(step, 0.016f), c.faces) << c.at.x << " " << c.at.y << " " << c.at.z;
        // Checked besides the return value, to show that the host was asked exactly once, with the
        // range of 20, or not at all.
        EXPECT_EQ(host.faced, c.faces ? 1u : 0u);
        task.stop();
    }
}

} // namespace
