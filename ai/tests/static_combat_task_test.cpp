// The static combat task: when it takes control, the script it picks, its reload time, the
// motions it keeps, the anchor yaw and the return path's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/static_combat_task.h"

namespace static_combat_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// Stands in for the brain with plain arrays that a test fills directly. Callbacks are dropped and
// the clock stands still at 1000, so nothing changes between two calls unless the test changes it.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    // Five words of 32 bits hold ids 0 to 159. The upper bits of the id choose the word and the
    // low five the bit: 69 goes to word 2, bit 5. The id is not checked, so it must stay below
    // 160.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
};

// Answers the task's questions from public fields. The defaults describe a known, living enemy, no
// movement goal and permission to turn, so a test sets only what differs. Calls that would act on
// the character are recorded instead.
struct fake_host final : static_combat_host {
    bool enemy_live = true, enemy_alive = true, enemy_known = true, no_enemy = false, goal = false,
         turn = true, reload_disabled = false, object = false, accepts = true;
    static_motion_info reload_info;
    std::vector<std::string> played;
    bool goal_to_object = false;
    std::vector<float> turns;
    void static_turn_to(float yaw, const char*) override { turns.push_back(yaw); }
    bool static_enemy_live() const override { return enemy_live; }
    bool static_enemy_alive() const override { return enemy_alive; }
    bool static_enemy_known() const override { return enemy_known; }
    bool static_no_enemy_allowed() const override { return no_enemy; }
    bool static_has_movement_goal() const override { return goal; }
    bool static_turn_allowed() const override { return turn; }
    bool static_reload_disabled() const override { return reload_disabled; }
    bool static_anchor_object_live() const override { return object; }
    // The same motion data is returned for any name, so a test controls the reload time through
    // reload_info alone.
    static_motion_info static_motion(const std::string&) const override { return reload_info; }
    // Each call replaces the record, so played holds just the names of the latest one.
    void static_play_motions(const std::string& i, const std::string& a, const std::string& r) override {
        played = {i, a, r};
    }
    // Notes whether the goal was the object or the point before answering, so goal_to_object is
    // updated even when the goal is refused. The position and the last argument are ignored.
    bool static_set_return_goal(bool to_object, const float*, int32_t) override {
        goal_to_object = to_object;
        return accepts;
    }
};

// The order of members matters: the list is built with the brain's address and the task with the
// host's, so both must be declared first. Adding the task to the list is what connects it to the
// brain whose preconditions it reads.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    static_combat_task task{&host};
    rig() { list.add(&task); }
};

// The rows fix the order of the tests. Death refuses even an obligatory request, while an
// obligatory request overrides an unknown enemy and a movement goal. An ordinary request needs a
// known enemy, or leave to do without one, and no movement goal. A needed return lifts both
// conditions.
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
        // A new rig for each row, because preconditions are only ever set and would otherwise
        // carry over.
        rig r;
        if (c.obligatory) r.brain.set(P::precond_combat_static_obligatory);
        if (c.wanted) r.brain.set(P::precond_combat_static);
        if (c.need_return) r.brain.set(P::precond_combat_need_return);
        r.host.enemy_known = c.known;
        r.host.no_enemy = c.no_enemy;
        r.host.goal = c.goal;
        EXPECT_EQ(r.task.can_activate(false, c.dead), c.expect) << c.what;
    }
    // A task built without a host refuses even the request that wins above. This list also gets
    // its brain through set_brain before the task is added, instead of in its constructor.
    static_combat_task hostless;
    brain_task_list list;
    fake_brain b;
    list.set_brain(&b);
    list.add(&hostless);
    b.set(P::precond_combat_static_obligatory);
    EXPECT_FALSE(hostless.can_activate(false, false));
}

// Several rows set two preconditions at once to show which one wins: missing ammunition over a
// line of fire, being pushed over returning, returning over turning, a dead enemy over attacking.
// With reloading disabled, missing ammunition leads to its own idle script and not to an attack.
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
        // With no ammunition, a reload time of 0 selects the plain reload script and a nonzero
        // one, 900 in the second row, the timed script.
        r.task.reload_time = c.reload_time;
        EXPECT_EQ(r.task.default_script_id(), c.expect) << c.what;
    }
    rig r;
    r.brain.set(P::precond_not_facing_attack);
    // The same precondition gave scr_combat_face in the table. Without permission to turn the task
    // falls through to idling.
    r.host.turn = false;
    EXPECT_EQ(r.task.default_script_id(), S::scr_static_idle);
}

// Frames run at 30 a second and the time counts the gaps between them: 31 frames have 30 gaps, 30
// * 1000 / 30 = 1000 ms. With the third flag set, 30 frames already give 1000, so the last gap
// back to the start counts too. At least one gap is counted, so 0 or 1 frames give 33, rounded
// down. If either of the first two flags is false the time is 0.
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
    // An empty name means "leave as it is", so this call must neither blank the names nor reset
    // the reload time worked out from the motion.
    r.task.set_motions("", "", "");
    EXPECT_EQ(r.host.played, (std::vector<std::string>{"idle_a", "attack_a", "reload_a"}));
    EXPECT_EQ(r.task.reload_time, 1000u);
    // The names are kept one by one: a new idle motion does not disturb the other two.
    r.task.set_motions("idle_b", "", "");
    EXPECT_EQ(r.host.played, (std::vector<std::string>{"idle_b", "attack_a", "reload_a"}));
}

TEST(StaticCombatTask, AnchorYawAndReturnPath) {
    rig r;
    // With only dir[1] set the direction has no horizontal part, and the yaw is 0. Adding dir[0]
    // gives a quarter turn, not an eighth, so dir[1] has no influence on the angle. The expected
    // value acos(0) is pi / 2.
    r.task.anchor.dir[1] = 1.0f;
    EXPECT_EQ(r.task.anchor_yaw(), 0.0f);
    r.task.anchor.dir[0] = 1.0f;
    EXPECT_NEAR(r.task.anchor_yaw(), std::acos(0.0f), 1e-6);

    // The result is a reason for failure, and an empty string means success. A point that is not
    // marked valid fails with its own reason, different from the one given when the host refuses
    // the goal.
    EXPECT_STREQ(r.task.find_return_path(), "anchor point isn't valid");
    r.task.anchor.point_valid = true;
    EXPECT_STREQ(r.task.find_return_path(), "");
    EXPECT_FALSE(r.host.goal_to_object);
    r.host.accepts = false;
    EXPECT_STREQ(r.task.find_return_path(), "anchor point isn't accessible");
    // A refusal by the host also clears the mark on the point, so a later attempt does not go for
    // the same point unless it is marked valid again.
    EXPECT_FALSE(r.task.anchor.point_valid);
    // With a live anchor object the search succeeds although the point was just marked invalid:
    // the goal is then the object, and the point's mark is not needed.
    r.host.object = true;
    r.host.accepts = true;
    EXPECT_STREQ(r.task.find_return_path(), "");
    EXPECT_TRUE(r.host.goal_to_object);
}

TEST(StaticCombatTask, OwnPartsTurnToTheAnchorAndFailWithTheirReason) {
    rig r;
    ai_part face, back;
    face.part = ai_part_ids::part_face_ideal;
    back.part = ai_part_ids::part_static_find_return_path;
    r.task.anchor.dir[1] = 1.0f;
    // The task carries out this part itself by sending the anchor's yaw to the host. The direction
    // has no horizontal part, so exactly one turn, to 0, is recorded.
    EXPECT_TRUE(r.task.start_part(face));
    EXPECT_EQ(r.host.turns, std::vector<float>{0.0f});
    // start_part returns true even though the search fails. The return value says that the part
    // was taken on, and the failure has to be read from last_failure.
    EXPECT_TRUE(r.task.start_part(back));
    EXPECT_STREQ(r.task.last_failure(), "anchor point isn't valid");
    // The point is now valid but refused by the host, so the second reason must replace the first.
    r.task.anchor.point_valid = true;
    r.host.accepts = false;
    EXPECT_TRUE(r.task.start_part(back));
    EXPECT_STREQ(r.task.last_failure(), "anchor point isn't accessible");
}

} // namespace static_combat_task_test
