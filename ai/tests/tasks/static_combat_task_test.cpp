// The static combat task: when it takes control, the script it picks, its reload time, the
// motions it keeps, the anchor yaw and the return path's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/static_combat_task.h"

namespace static_combat_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// Stands in for the brain behind the task. Preconditions are bits packed 32 to a word: id 35 lands
// in word 1, bit 3. The five words hold ids 0 to 159, and set() does no range check, so a larger
// id would write past the array.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    // The parts handed on to the brain, with their first value's name.
    std::vector<std::pair<uint8_t, std::string>> started;
    bool task_start_part(ai_task&, const ai_part& p) override {
        // The name is read only when the first value is a string. Another type, or a null string,
        // is recorded as an empty name, so a test can compare it without a special case.
        const str_shared* n = p.data[0].type == vs_value::type_string ? p.data[0].string() : nullptr;
        started.emplace_back(p.part, n && !n->is_null() ? n->c_str() : "");
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    // This clock stands still. The waits tested below run on the host's clock, which tests move
    // through fake_host::now.
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
};

// The defaults describe a character standing still with a living, known enemy and leave to turn
// and reload. A test changes just the answers its case is about and reads back what the task asked
// for.
struct fake_host final : static_combat_host {
    bool enemy_live = true, enemy_alive = true, enemy_known = true, no_enemy = false, goal = false,
         turn = true, reload_disabled = false, object = false, accepts = true;
    // Answered for every motion name, since static_motion ignores its argument. Idle, attack and
    // reload motions therefore all look alike to the task.
    static_motion_info reload_info;
    std::vector<std::string> played;
    bool goal_to_object = false;
    std::vector<float> turns;
    void static_turn_to(float yaw, const char*) override { turns.push_back(yaw); }
    uint32_t now = 5000;
    bool fires = false, stopped = false, gesture_ok = true, unfinished_turn = false;
    // states is both the log of requests and the source of the current state:
    // static_requested_state answers with its last entry. Seeding it puts the character into a
    // state, and its size tells whether another request followed.
    std::vector<std::string> enemy_turns, states;
    std::string gesture;
    static_anchor_point stored;
    uint32_t writes = 0;
    uint32_t static_now() const override { return now; }
    bool static_fire_update() override { return fires; }
    void static_stop_fire() override { stopped = true; }
    void static_turn_to_enemy(const char* tag) override { enemy_turns.push_back(tag); }
    bool static_turn_unfinished() const override { return unfinished_turn; }
    bool static_weapon_ready() const override { return true; }
    bool static_request_state(const char* name) override {
        states.push_back(name);
        return true;
    }
    const char* static_requested_state() const override {
        return states.empty() ? "" : states.back().c_str();
    }
    bool static_play_gesture(const std::string& m) override {
        gesture = m;
        return gesture_ok;
    }
    void static_read_anchor(static_anchor_point& a) const override { a = stored; }
    void static_write_anchor(const static_anchor_point& a) override {
        stored = a;
        ++writes;
    }
    // Every value differs from the 9.0 that the anchor test stores, so a copied stand point can be
    // told from an anchor left alone.
    void static_stand_point(float* pos, float* dir, int32_t& node) const override {
        pos[0] = 3.0f, pos[1] = 0.0f, pos[2] = -2.0f;
        dir[0] = -1.0f, dir[1] = 0.0f, dir[2] = 0.0f;
        node = 7;
    }
    bool static_enemy_live() const override { return enemy_live; }
    bool static_enemy_alive() const override { return enemy_alive; }
    bool static_enemy_known() const override { return enemy_known; }
    bool static_no_enemy_allowed() const override { return no_enemy; }
    bool static_has_movement_goal() const override { return goal; }
    bool static_turn_allowed() const override { return turn; }
    bool static_reload_disabled() const override { return reload_disabled; }
    bool static_anchor_object_live() const override { return object; }
    static_motion_info static_motion(const std::string&) const override { return reload_info; }
    void static_play_motions(const std::string& i, const std::string& a, const std::string& r) override {
        played = {i, a, r};
    }
    // The kind of goal is recorded even when the host refuses it, so goal_to_object alone doesn't
    // show that a path was found.
    bool static_set_return_goal(bool to_object, const float*, int32_t) override {
        goal_to_object = to_object;
        return accepts;
    }
};

// Joins one task to a fresh brain and host. The table tests build a rig per row, so preconditions,
// recorded requests and the clock never carry over from one row to the next.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    static_combat_task task{&host};
    rig() { list.add(&task); }
};

// The rows fix the order of the checks. Death beats even the obligatory precondition, which in
// turn needs neither an enemy nor a standing body. Plain static combat needs both, except that a
// missing enemy may be allowed, and a needed return lifts both conditions.
TEST(StaticCombatTask, TakesControlOnlyWhenStaticCombatIsWantedAndItStands) {
    struct row {
        const char* what;
        bool dead, obligatory, wanted, need_return, known, no_enemy, goal, expect;
    } rows[] = {
        {"dead never", true, true, true, false, true, false, false, false},
        {"obligatory wins", false, true, false, false, false, false, true, true},
        {"not wanted", false, false, false, false, true, false, false, false},
        {"wanted, enemy, standing", false, false, true, false, true, false, false, true},
        {"wanted, moving", false, false, true, false, true, false, true, false},
        {"no enemy", false, false, true, false, false, false, false, false},
        {"no enemy but allowed", false, false, true, false, false, true, false, true},
        {"return needed while moving", false, false, true, true, false, false, true, true},
    };
    for (const row& c : rows) {
        rig r;
        if (c.obligatory) r.brain.set(P::precond_combat_static_obligatory);
        if (c.wanted) r.brain.set(P::precond_combat_static);
        if (c.need_return) r.brain.set(P::precond_combat_need_return);
        r.host.enemy_known = c.known;
        r.host.no_enemy = c.no_enemy;
        r.host.goal = c.goal;
        EXPECT_EQ(r.task.can_activate(false, c.dead), c.expect) << c.what;
    }
    // A task without a host must refuse even the obligatory precondition, the strongest reason to
    // take control. The brain is set on the list before the task is added, as the rig does through
    // the list's constructor.
    static_combat_task hostless;
    brain_task_list list;
    fake_brain b;
    list.set_brain(&b);
    list.add(&hostless);
    b.set(P::precond_combat_static_obligatory);
    EXPECT_FALSE(hostless.can_activate(false, false));
}

// Rows that set two preconditions show which one wins: being pushed goes before returning,
// returning before turning, and a dead enemy before a line of sight. An empty weapon picks the
// timed reload when a reload time is known, here 900, and the plain one when it is 0.
TEST(StaticCombatTask, DefaultScriptFollowsItsPriorities) {
    struct row {
        const char* what;
        std::vector<uint32_t> preconds;
        bool reload_disabled;
        uint32_t reload_time;
        uint8_t expect;
    } rows[] = {
        {"no ammo reloads", {P::precond_no_ammo, P::precond_have_enemy_los}, false, 0, S::scr_static_reload},
        {"timed reload", {P::precond_no_ammo}, false, 900, S::scr_static_reload_delta},
        {"reload disabled, los",
         {P::precond_no_ammo, P::precond_have_enemy_los},
         true,
         0,
         S::scr_static_idle_noammo},
        {"pushed", {P::precond_player_pushing, P::precond_combat_need_return}, false, 0, S::scr_move_away},
        {"return",
         {P::precond_combat_need_return, P::precond_combat_need_turn},
         false,
         0,
         S::scr_static_return},
        {"turn", {P::precond_combat_need_turn}, false, 0, S::scr_static_turn},
        {"enemy dead with los",
         {P::precond_enemy_dead, P::precond_have_enemy_los},
         false,
         0,
         S::scr_static_idle},
        {"los attacks", {P::precond_have_enemy_los}, false, 0, S::scr_static_attack},
        {"not facing", {P::precond_not_facing_attack}, false, 0, S::scr_combat_face},
        {"nothing", {}, false, 0, S::scr_static_idle},
    };
    for (const row& c : rows) {
        rig r;
        for (uint32_t id : c.preconds)
            r.brain.set(id);
        r.host.reload_disabled = c.reload_disabled;
        // Set directly instead of through set_motions, so the choice of script is tested apart
        // from the frame arithmetic.
        r.task.reload_time = c.reload_time;
        EXPECT_EQ(r.task.default_script_id(), c.expect) << c.what;
    }
    // The same precondition that chose scr_combat_face in the table falls through to idle once the
    // host forbids turning.
    rig r;
    r.brain.set(P::precond_not_facing_attack);
    r.host.turn = false;
    EXPECT_EQ(r.task.default_script_id(), S::scr_static_idle);
}

// The times fit 30 frames a second, counted in the gaps between frames: 31 frames have 30 gaps,
// which is 1000 ms. With the third flag set every frame counts, so 30 frames also give 1000. One
// or zero frames still count as one gap, 1000 / 30 cut to 33. If either of the first two flags is
// off the time is 0, which means no timed reload.
TEST(StaticCombatTask, ReloadTimeComesFromTheMotionsFrames) {
    struct row {
        static_motion_info m;
        uint32_t expect;
    } rows[] = {
        {{true, true, false, 1}, 33}, {{true, true, false, 31}, 1000}, {{true, true, true, 30}, 1000},
        {{true, true, false, 0}, 33}, {{true, false, false, 31}, 0},   {{false, true, false, 31}, 0},
    };
    for (const row& c : rows)
        EXPECT_EQ(static_combat_task::reload_time_of(c.m), c.expect) << c.m.frames;
}

TEST(StaticCombatTask, EmptyMotionNamesKeepTheStoredOnes) {
    rig r;
    r.host.reload_info = {true, true, false, 31};
    r.task.set_motions("idle_a", "attack_a", "reload_a");
    r.task.set_motions("", "", "");
    EXPECT_EQ(r.host.played, (std::vector<std::string>{"idle_a", "attack_a", "reload_a"}));
    EXPECT_EQ(r.task.reload_time, 1000u);
    // A single new name must reach the host together with the two stored ones, because the host is
    // given all three at once.
    r.task.set_motions("idle_b", "", "");
    EXPECT_EQ(r.host.played, (std::vector<std::string>{"idle_b", "attack_a", "reload_a"}));
}

TEST(StaticCombatTask, AnchorYawAndReturnPath) {
    rig r;
    // A direction straight up has no horizontal part, and the yaw must then come out as 0 and not
    // as the result of a division by zero. Adding x = 1 gives a quarter turn, about 1.5708,
    // whatever the height.
    r.task.anchor.dir[1] = 1.0f;
    EXPECT_EQ(r.task.anchor_yaw(), 0.0f);
    r.task.anchor.dir[0] = 1.0f;
    EXPECT_NEAR(r.task.anchor_yaw(), std::acos(0.0f), 1e-6);

    // An empty string means the path was found; any other text is the reason it was not.
    EXPECT_STREQ(r.task.find_return_path(), "anchor point isn't valid");
    r.task.anchor.point_valid = true;
    EXPECT_STREQ(r.task.find_return_path(), "");
    EXPECT_FALSE(r.host.goal_to_object);
    // A refused goal also clears point_valid, so the next attempt would fail as an invalid anchor
    // without asking the host.
    r.host.accepts = false;
    EXPECT_STREQ(r.task.find_return_path(), "anchor point isn't accessible");
    EXPECT_FALSE(r.task.anchor.point_valid);
    // A live anchor object stands in for the point: the search succeeds although point_valid was
    // just cleared, and the goal is set to the object.
    r.host.object = true;
    r.host.accepts = true;
    EXPECT_STREQ(r.task.find_return_path(), "");
    EXPECT_TRUE(r.host.goal_to_object);
}

// start_part answers true even when the part fails, since that only says the task took the part as
// its own. The failure has to be read from last_failure.
TEST(StaticCombatTask, OwnPartsTurnToTheAnchorAndFailWithTheirReason) {
    rig r;
    ai_part face, back;
    face.part = ai_part_ids::part_face_ideal;
    back.part = ai_part_ids::part_static_find_return_path;
    r.task.anchor.dir[1] = 1.0f;
    EXPECT_TRUE(r.task.start_part(face));
    EXPECT_EQ(r.host.turns, std::vector<float>{0.0f});
    EXPECT_TRUE(r.task.start_part(back));
    EXPECT_STREQ(r.task.last_failure(), "anchor point isn't valid");
    r.task.anchor.point_valid = true;
    r.host.accepts = false;
    EXPECT_TRUE(r.task.start_part(back));
    EXPECT_STREQ(r.task.last_failure(), "anchor point isn't accessible");
}

// The second runs from start_part on the host's clock: begun at 5000, the attack still waits at
// 5999 and ends at 6000. Firing, or turning toward the enemy, keeps it going past that. Only the
// dead enemy makes the task stop fire; running out of time does not.
TEST(StaticCombatTask, AttackWaitsASecondForAShotAndTurnsToAnEnemyOffItsAim) {
    struct row {
        const char* what;
        bool enemy_alive, fires, not_facing, turn_allowed;
        uint32_t after;
        bool done, stopped, turned;
    } rows[] = {
        {"dead enemy ends it at once", false, false, false, true, 0, true, true, false},
        {"no shot, still waiting", true, false, false, true, 999, false, false, false},
        {"no shot, the second is up", true, false, false, true, 1000, true, false, false},
        {"shooting goes on", true, true, false, true, 5000, false, false, false},
        {"off its aim it turns instead", true, false, true, true, 5000, false, false, true},
        {"off its aim but may not turn", true, false, true, false, 5000, true, false, false},
    };
    for (const row& c : rows) {
        rig r;
        ai_part attack;
        attack.part = ai_part_ids::part_static_attack;
        // Started before the row's answers are set and the clock is moved, so c.after is exactly
        // the time since the start.
        r.task.start_part(attack);
        r.host.enemy_alive = c.enemy_alive;
        r.host.fires = c.fires;
        r.host.turn = c.turn_allowed;
        if (c.not_facing) r.brain.set(P::precond_not_facing_attack);
        r.host.now += c.after;
        // The result says the part was handled, not that it is over; that shows in the status.
        EXPECT_TRUE(r.task.update_part(attack)) << c.what;
        EXPECT_EQ(r.task.status() == ai_task::done, c.done) << c.what;
        EXPECT_EQ(r.host.stopped, c.stopped) << c.what;
        EXPECT_EQ(!r.host.enemy_turns.empty(), c.turned) << c.what;
        // Still attacking, it asks for the attack state while its weapon is ready.
        if (!c.done) {
            ASSERT_FALSE(r.host.states.empty()) << c.what;
            EXPECT_EQ(r.host.states.back(), "static_attack") << c.what;
        }
    }
}

TEST(StaticCombatTask, ReloadPlaysTheTimedGestureElseTheReloadState) {
    rig r;
    // 31 frames give a reload time of 1000 ms, so the part is unfinished after 999 and done one
    // millisecond later. Nothing is handed on to the brain meanwhile.
    r.host.reload_info = {true, true, false, 31};
    r.task.set_motions("", "", "reload_a");
    ai_part reload;
    reload.part = ai_part_ids::part_static_reload;
    EXPECT_TRUE(r.task.start_part(reload));
    EXPECT_EQ(r.host.gesture, "reload_a");
    r.host.now += 999;
    r.task.update_part(reload);
    EXPECT_NE(r.task.status(), ai_task::done);
    r.host.now += 1;
    r.task.update_part(reload);
    EXPECT_EQ(r.task.status(), ai_task::done);
    EXPECT_TRUE(r.brain.started.empty());

    // A gesture the animation refuses, like a motion without frames, leaves it to the state.
    for (bool timed : {true, false}) {
        rig q;
        q.host.reload_info = {true, timed, false, 31};
        q.host.gesture_ok = false;
        q.task.set_motions("", "", "reload_a");
        q.task.start_part(reload);
        // Asserted, not expected, because the next lines index the first entry.
        ASSERT_EQ(q.brain.started.size(), 1u) << timed;
        EXPECT_EQ(q.brain.started[0].first, ai_part_ids::part_set_action);
        EXPECT_EQ(q.brain.started[0].second, "static_reload");
    }
}

// Only the first row, holding without a valid point, takes the stand point (x = 3) and writes it
// back once. The other two keep x = 9 and write nothing.
TEST(StaticCombatTask, BecomingCurrentTakesTheAnchorWhereItStandsOnlyWhenHoldingWithoutOne) {
    struct row {
        bool hold, valid;
        float expect_x;
        uint32_t writes;
    } rows[] = {{true, false, 3.0f, 1}, {true, true, 9.0f, 0}, {false, false, 9.0f, 0}};
    for (const row& c : rows) {
        rig r;
        r.host.stored.hold_position = c.hold;
        r.host.stored.point_valid = c.valid;
        r.host.stored.pos[0] = 9.0f;
        r.task.on_activate(nullptr);
        EXPECT_EQ(r.host.writes, c.writes) << c.hold << c.valid;
        EXPECT_EQ(r.host.stored.pos[0], c.expect_x) << c.hold << c.valid;
        // The task's own copy must agree with the host's: valid if it was so before or has just
        // been taken.
        EXPECT_EQ(r.task.anchor.point_valid, c.hold || c.valid);
        // It stops first, whatever the anchor.
        ASSERT_FALSE(r.brain.started.empty());
        EXPECT_EQ(r.brain.started[0].first, ai_part_ids::part_stop_moving);
    }
    // Direction and node must be taken along with the position, or the character would return to
    // the right place facing the wrong way.
    rig r;
    r.host.stored.hold_position = true;
    r.task.on_activate(nullptr);
    EXPECT_EQ(r.host.stored.dir[0], -1.0f);
    EXPECT_EQ(r.host.stored.node, 7);
}

// The idle part asks for static_idle only when the attack state is the one requested. From any
// other state, here idle, it adds no request, so the list keeps its single entry.
TEST(StaticCombatTask, WeaponIdleLeavesTheAttackState) {
    rig r;
    r.host.states = {"static_attack"};
    ai_part idle;
    idle.part = ai_part_ids::part_weapon_idle;
    r.task.start_part(idle);
    EXPECT_EQ(r.host.states.back(), "static_idle");
    r.host.states = {"idle"};
    r.task.start_part(idle);
    EXPECT_EQ(r.host.states.size(), 1u);
}

} // namespace static_combat_task_test
