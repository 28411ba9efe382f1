// The cover task: when it takes control, the cover script it picks and how it maps them, its own
// parts (cover actions, attack waits, the endless wait), its draws, its parameters and saved state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/cover_task.h"
#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "core/strings/name_tables.h"
#include "testing/archive_bytes.h"

namespace cover_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;
namespace A = ai_part_ids;

// Stands in for the brain that runs the parts the task does not handle itself. It keeps
// conditions, flags and clock as plain fields, and logs each part handed on, so a test can tell
// from an empty log that the task kept the part to itself.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    uint32_t now = 100000;
    // The parts handed on to the brain: id, first value as a number and as a name.
    struct started_part {
        uint8_t part;
        uint32_t value;
        std::string name;
    };
    std::vector<started_part> started;
    // The brain's executor ends the part it runs at its next update.
    bool complete_on_update = false;
    // Accepts each part without playing it. Only the first value is logged, as a number or as a
    // name depending on its type tag; the other field stays 0 or empty.
    bool task_start_part(ai_task&, const ai_part& p) override {
        const str_shared* n = p.data[0].type == vs_value::type_string ? p.data[0].string() : nullptr;
        uint32_t v = 0;
        // The type is checked first because the payload holds a number only under that tag; the
        // copy takes just its four bytes.
        if (p.data[0].type == vs_value::type_u32) __builtin_memcpy(&v, p.data[0].payload, 4);
        started.push_back({p.part, v, n && !n->is_null() ? n->c_str() : ""});
        return true;
    }
    // The part runs on until a test sets complete_on_update; then the task is told it is done, as
    // if the body had finished.
    bool task_update_part(ai_task& t, const ai_part&) override {
        if (complete_on_update) t.part_done(&t, false);
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return now; }
    uint8_t& task_inner_state() override { return inner; }
    void set(uint32_t id, bool on = true) {
        // Sets or clears one bit and leaves the other conditions in the word alone.
        preconds[id >> 5] =
            on ? preconds[id >> 5] | (1u << (id & 31)) : preconds[id >> 5] & ~(1u << (id & 31));
    }
    bool has(uint32_t id) const { return (preconds[id >> 5] >> (id & 31)) & 1u; }
};

// Two covers, 0 and 1, ids past 1 are gone; cover 0 offers the sitting poses.
struct fake_host final : cover_task_host {
    // Filled in by the rig so that ct_now and the brain share one clock; without a brain the time
    // is 0.
    fake_brain* brain = nullptr;
    // Both ids start at cover 0, the rig's own cover, so the task sees no cover change unless a
    // test moves one of them.
    uint16_t held = 0, anim = 0;
    // Bit n offers pose n, so 0x3 offers poses 0 and 1.
    uint16_t masks[2] = {0x3, 0x3};
    // The covers lie 5 m apart on x and the NPC starts half a metre from cover 0, which makes the
    // distances in the tests easy to work out.
    float cover_pos[2][3] = {{0, 0, 0}, {5, 0, 0}};
    float me[3] = {0.5f, 0, 0};
    bool search_ok = false, enemy = true, threat = false, wounded = false, grenade = false,
         grenade_empty = true;
    bool fired_lately = false, waypoints = false, pose_change = true, animmove = false, fires = false;
    bool hold_over = false, watches = false, action_free = false, takes_action = false, enemy_fired = false;
    // 50 counts as danger for the script choice, 40 and 30 as alert.
    uint8_t mental = 50;
    // The pose comes as a float, and 6 means none.
    float yaw = 0.0f, pitch = 0.0f, anim_pose = 6.0f;
    uint32_t threat_time = 0;
    std::vector<uint32_t> said;
    std::vector<std::pair<uint8_t, uint8_t>> cover_anims;
    std::vector<bool> fire_back_sets;
    uint32_t hurried = 0, entered = 0, resets = 0;

    uint16_t ct_held_cover() const override { return held; }
    bool ct_cover_live(uint16_t id) const override { return id < 2; }
    bool ct_cover_position(uint16_t id, float* pos, int32_t& cell) const override {
        if (id >= 2) return false;
        for (int i = 0; i < 3; ++i)
            pos[i] = cover_pos[id][i];
        // Cover 1 answers cell 41, which cannot be mistaken for the -1 that last_cell starts with.
        cell = 40 + id;
        return true;
    }
    uint16_t ct_cover_pose_mask(uint16_t id) const override { return id < 2 ? masks[id] : 0; }
    uint16_t ct_anim_cover() const override { return anim; }
    void ct_set_anim_cover(uint16_t id) override { anim = id; }
    bool ct_place_anim_cover_point(uint16_t id) override { return id < 2; }
    void ct_reset_anim_cover_params() override { ++resets; }
    void ct_position(float* pos) const override {
        for (int i = 0; i < 3; ++i)
            pos[i] = me[i];
    }
    bool ct_combat_cover_search() override { return search_ok; }
    bool ct_enemy_live() const override { return enemy; }
    bool ct_threat_valid() const override { return threat; }
    uint32_t ct_threat_level_time() const override { return threat_time; }
    void ct_cover_to_enemy(float& y, float& p) const override { y = yaw, p = pitch; }
    uint8_t ct_mental_state() const override { return mental; }
    bool ct_set_fire_back(bool on) override {
        // Logging each call lets a test check how often the host was told, not just the final
        // state.
        fire_back_sets.push_back(on);
        return true;
    }
    float ct_anim_cover_pose() const override { return anim_pose; }
    bool ct_pose_change_allowed() const override { return pose_change; }
    void ct_set_cover_anim(uint8_t pose, uint8_t action) override { cover_anims.emplace_back(pose, action); }
    void ct_request_anim_state(uint32_t) override {}
    bool ct_wounded() const override { return wounded; }
    bool ct_grenade_setup(uint16_t) override { return grenade; }
    bool ct_grenade_target_empty() const override { return grenade_empty; }
    bool ct_fired_within(uint32_t) const override { return fired_lately; }
    bool ct_path_has_waypoints() const override { return waypoints; }
    float last[3] = {};
    int32_t last_cell = -1, last_x = 0, last_y = 0;
    void ct_set_last_position(const float* pos, int32_t x, int32_t y, int32_t cell) override {
        for (int i = 0; i < 3; ++i)
            last[i] = pos[i];
        last_x = x, last_y = y, last_cell = cell;
    }
    bool ct_animmove_active() const override { return animmove; }
    bool ct_fire_update() override { return fires; }
    void ct_reset_fire() override {}
    void ct_set_aim_mode(uint8_t, const char*) override {}
    void ct_say(uint32_t cue) override { said.push_back(cue); }
    bool ct_grenade_hold_within(uint32_t) const override { return hold_over; }
    void ct_hurry_heavy_update(uint32_t ms) override { hurried += ms; }
    void ct_cover_entered() override { ++entered; }
    bool ct_enemy_watches() const override { return watches; }
    bool ct_group_action_available(uint32_t) const override { return action_free; }
    // Separate from ct_group_action_available: an action can be free and the group still refuse
    // it.
    bool ct_take_group_action(uint32_t) override { return takes_action; }
    bool ct_enemy_fired_within(uint32_t) const override { return enemy_fired; }
    uint32_t ct_now() const override { return brain ? brain->now : 0; }
};

// The brain and host come first because the list and the task keep their addresses. The
// constructor also joins the host to the brain's clock and gives the task a cover and known time
// ranges.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    cover_task task{&host};
    rig() {
        host.brain = &brain;
        list.add(&task);
        // Written straight to the field rather than through set_cover, so no reset or animation
        // hand-over is counted before a test starts.
        task.cover = 0;
        task.params.lookout_min = 1000;
        task.params.lookout_max = 3000;
        task.params.lookout_cooldown_min = 250;
        task.params.lookout_cooldown_max = 2000;
        task.params.aim_while_lookout_timeout = 4000;
    }
    // Runs a one-part script on the task as its list would: the part starts at the brain's now and
    // has its first update.
    ai_script script;
    // Flags and condition are set before the script so that the task qualifies for control. The
    // condition has to be set again before the update, because set_script clears it.
    void begin(uint8_t id, uint32_t a = 0) {
        brain.mem_flags |= cover_task::mem_in_cover;
        brain.set(P::precond_combat_cover);
        script.reset(250, "cover_test");
        script.add_part_int(id, a);
        // The task is given the address of a member, not of a local, so the script is still there
        // for updates made after begin returns.
        task.set_script(&script);
        // A script change starts the conditions afresh.
        brain.set(P::precond_combat_cover);
        task.update(0);
    }
    // The second value is written only when it is not 0, so a part with one value keeps the
    // default in its second slot.
    ai_part part(uint8_t id, uint32_t a = 0, uint32_t b = 0) {
        ai_part p;
        p.part = id;
        p.data[0].set_u32(a);
        if (b) p.data[1].set_u32(b);
        return p;
    }
};

// Death beats everything, a forced idle is enough by itself, and otherwise cover combat must be
// wanted while the NPC is entering or in cover.
TEST(CoverTask, TakesControlWhenForcedOrInCoverUnderCoverCombat) {
    struct row {
        const char* what;
        bool dead, combat_cover;
        uint32_t mem;
        bool expect;
    } rows[] = {
        {"dead never, even forced", true, true, cover_task::mem_idle_forced, false},
        {"forced idle without cover combat", false, false, cover_task::mem_idle_forced, true},
        {"in cover without cover combat", false, false, cover_task::mem_in_cover, false},
        {"cover combat, not at the cover", false, true, 0, false},
        {"cover combat, entering", false, true, cover_task::mem_entering, true},
        {"cover combat, in cover", false, true, cover_task::mem_in_cover, true},
    };
    for (const row& c : rows) {
        rig r;
        r.brain.mem_flags = c.mem;
        r.brain.set(P::precond_combat_cover, c.combat_cover);
        EXPECT_EQ(r.task.can_activate(false, c.dead), c.expect) << c.what;
    }
    // The forced idle would normally win control, so the refusal can come only from the missing
    // host.
    cover_task hostless;
    fake_brain b;
    brain_task_list l{&b};
    l.add(&hostless);
    b.mem_flags = cover_task::mem_idle_forced;
    EXPECT_FALSE(hostless.can_activate(false, false));
}

// The decision runs down a fixed list and the first match wins, so many rows set up a state that a
// later rule would also accept. Moving a rule in the task changes the result where two states
// overlap, such as forced idle together with entering and scared.
TEST(CoverTask, DefaultScriptFollowsTheStateInOrder) {
    constexpr uint32_t in = cover_task::mem_in_cover, entering = cover_task::mem_entering;
    struct row {
        const char* what;
        uint32_t mem;
        std::vector<uint32_t> conds;
        // Null when flags and conditions are enough. It runs after both are set, so it can
        // override the defaults of the rig.
        void (*setup)(rig&);
        uint8_t expect;
    } rows[] = {
        {"forced idle first",
         cover_task::mem_idle_forced | entering,
         {P::precond_cover_scared},
         nullptr,
         S::scr_cover_idle_force},
        {"scared waits", in, {P::precond_cover_scared}, nullptr, S::scr_cover_wait},
        {"entering wounded", entering, {}, [](rig& r) { r.host.wounded = true; }, S::scr_wounded_idle},
        {"entering without ammo", entering, {P::precond_no_ammo}, nullptr, S::scr_cover_enter_cover_reload},
        {"entering on alert", entering, {}, [](rig& r) { r.host.mental = 40; }, S::scr_cover_wait_for_exit},
        {"entering restricted",
         entering,
         {P::precond_combat_cover_restricted},
         nullptr,
         S::scr_cover_wait_for_exit},
        {"entering in danger", entering, {}, nullptr, S::scr_cover_enter_cover},
        {"not in cover", 0, {}, nullptr, S::scr_cover_goto_cover},
        {"cover gone", in, {}, [](rig& r) { r.task.cover = 7; }, S::scr_cover_goto_cover},
        {"still walking", in, {}, [](rig& r) { r.host.waypoints = true; }, S::scr_cover_goto_cover},
        {"held cover changed", in, {}, [](rig& r) { r.host.held = 1; }, S::scr_cover_exit_cover},
        {"held cover lost, search finds one",
         in,
         {},
         [](rig& r) {
             // With the held cover lost the task searches for another. A hit means leaving this
             // cover; a miss falls through to the later rules, which attack because the mental
             // state is still 50.
             r.host.held = 0xFFFF;
             r.host.search_ok = true;
         },
         S::scr_cover_exit_cover},
        {"held cover lost, nothing found", in, {}, [](rig& r) { r.host.held = 0xFFFF; }, S::scr_cover_attack},
        {"wounded in cover", in, {}, [](rig& r) { r.host.wounded = true; }, S::scr_wounded_idle},
        {"grenade when seeing the enemy",
         in,
         {P::precond_see_enemy},
         [](rig& r) { r.host.grenade = true; },
         S::scr_cover_throw_grenade},
        {"grenade needs sight",
         in,
         {P::precond_low_ammo},
         [](rig& r) { r.host.grenade = true; },
         S::scr_cover_reload},
        {"low ammo reloads", in, {P::precond_low_ammo}, nullptr, S::scr_cover_reload},
        {"restricted waits", in, {P::precond_combat_cover_restricted}, nullptr, S::scr_cover_wait},
        {"cannot attack waits", in, {P::precond_cover_cannot_attack_enemy}, nullptr, S::scr_cover_wait},
        {"pose cannot attack idles",
         in,
         {P::precond_cover_pose_cannot_attack_enemy},
         nullptr,
         S::scr_cover_idle},
        {"danger attacks", in, {}, nullptr, S::scr_cover_attack},
        {"attacking, quiet for two seconds",
         in,
         {},
         [](rig& r) { r.task.cur_scr_id = S::scr_cover_attack; },
         S::scr_cover_idle},
        {"attacking, fired lately",
         in,
         {},
         [](rig& r) {
             // The quiet rule applies only while the attack script is already the current one; the
             // row for plain danger has fired nothing either and still starts an attack.
             r.task.cur_scr_id = S::scr_cover_attack;
             r.host.fired_lately = true;
         },
         S::scr_cover_attack},
        {"alert, threat seen lately",
         in,
         {},
         [](rig& r) {
             r.host.mental = 30;
             r.host.threat = true;
             // 3999 ms is the last age that still attacks; the lookout row at exactly 4000 ms no
             // longer does.
             r.host.threat_time = r.brain.now - 3999;
         },
         S::scr_cover_attack},
        {"alert, threat seen lately, cover changed",
         in,
         {P::precond_cover_changed},
         [](rig& r) {
             // An age of 100 ms would attack if the cover had not changed, so the row shows that
             // the changed cover is looked at before the recent threat.
             r.host.mental = 40;
             r.host.threat = true;
             r.host.threat_time = r.brain.now - 100;
         },
         S::scr_cover_wait_for_exit},
        {"alert, lookout not due",
         in,
         {},
         [](rig& r) {
             r.host.mental = 30;
             r.host.threat = true;
             r.host.threat_time = r.brain.now - 4000;
             // One millisecond short of due, so the NPC idles; the next row sets the time equal to
             // now and gets the lookout, so the bound is inclusive.
             r.task.next_lookout_time = r.brain.now + 1;
         },
         S::scr_cover_idle},
        {"alert, lookout due",
         in,
         {},
         [](rig& r) {
             r.host.mental = 30;
             r.task.next_lookout_time = r.brain.now;
         },
         S::scr_cover_lookout},
    };
    for (const row& c : rows) {
        // A fresh rig per row is needed because the call changes what it reads: it uses up the
        // scared condition, drops a pose and moves the next lookout time.
        rig r;
        r.brain.mem_flags = c.mem;
        for (uint32_t id : c.conds)
            r.brain.set(id);
        if (c.setup) c.setup(r);
        EXPECT_EQ(r.task.default_script_id(), c.expect) << c.what;
    }
    // The scared condition is used up; the pose that cannot reach is dropped.
    rig scared;
    scared.brain.mem_flags = in;
    scared.brain.set(P::precond_cover_scared);
    scared.task.default_script_id();
    EXPECT_FALSE(scared.brain.has(P::precond_cover_scared));
    rig pose;
    pose.brain.mem_flags = in;
    // Starts from a real pose so that ending with none proves it was dropped.
    pose.task.selected_pose = 1;
    pose.brain.set(P::precond_cover_pose_cannot_attack_enemy);
    pose.task.default_script_id();
    EXPECT_EQ(pose.task.selected_pose, cover_task::no_pose);
}

// Choosing the lookout also schedules the next one, at now plus a draw from the cooldown range.
// With 250 and 2000 the largest draw is 1999.
TEST(CoverTask, LookoutCooldownDrawsInItsHalfOpenRange) {
    rig r;
    r.host.mental = 30;
    r.brain.mem_flags = cover_task::mem_in_cover;
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t seed = 1; seed < 400; ++seed) {
        engine_random_seed(seed);
        // The call before pushed this time into the future, so it must be made due again or the
        // task would idle instead of looking out.
        r.task.next_lookout_time = r.brain.now;
        ASSERT_EQ(r.task.default_script_id(), S::scr_cover_lookout);
        const uint32_t after = r.task.next_lookout_time - r.brain.now;
        lo = after < lo ? after : lo;
        hi = after > hi ? after : hi;
    }
    EXPECT_GE(lo, 250u);
    EXPECT_LE(hi, 1999u);
    // Guards against a draw that is in range but constant.
    EXPECT_GT(hi, lo);
    // An empty range (as a configuration may give it) gives its lower bound, never a division.
    r.task.params.lookout_cooldown_min = r.task.params.lookout_cooldown_max = 700;
    r.task.next_lookout_time = r.brain.now;
    r.task.default_script_id();
    EXPECT_EQ(r.task.next_lookout_time, r.brain.now + 700);
    // A reversed pair must not be subtracted, since 100 - 900 wraps to a huge unsigned range. The
    // draw falls back to the min field, here 900, although it is the larger number.
    r.task.params.lookout_cooldown_min = 900, r.task.params.lookout_cooldown_max = 100;
    r.task.next_lookout_time = r.brain.now;
    r.task.default_script_id();
    EXPECT_EQ(r.task.next_lookout_time, r.brain.now + 900);
}

// Mapping replaces a script that was already chosen. Idle and lookout give way to any cover
// change, while reload and grenade give way only to one caused by danger. For an attack, danger
// comes first, then a pose that cannot reach, then the ambush. A walk to the cover passes through
// even under danger.
TEST(CoverTask, MapsScriptsWhenTheCoverChangedOrAnAmbushIsTaken) {
    struct row {
        const char* what;
        uint8_t id;
        std::vector<uint32_t> conds;
        void (*setup)(rig&);
        uint8_t expect;
    } rows[] = {
        {"idle kept", S::scr_cover_idle, {}, nullptr, S::scr_cover_idle},
        {"idle, cover changed",
         S::scr_cover_idle,
         {P::precond_cover_changed},
         nullptr,
         S::scr_cover_wait_for_exit},
        {"lookout, cover changed",
         S::scr_cover_lookout,
         {P::precond_cover_changed},
         nullptr,
         S::scr_cover_wait_for_exit},
        {"reload, changed not for danger",
         S::scr_cover_reload,
         {P::precond_cover_changed},
         nullptr,
         S::scr_cover_reload},
        {"grenade, changed for danger",
         S::scr_cover_throw_grenade,
         {P::precond_cover_changed_due_danger},
         nullptr,
         S::scr_cover_wait_for_exit},
        {"attack kept", S::scr_cover_attack, {}, nullptr, S::scr_cover_attack},
        {"attack, pose cannot reach",
         S::scr_cover_attack,
         {P::precond_cover_pose_cannot_attack_enemy},
         nullptr,
         S::scr_cover_wait},
        {"attack, danger first",
         S::scr_cover_attack,
         {P::precond_cover_pose_cannot_attack_enemy, P::precond_cover_changed_due_danger},
         nullptr,
         S::scr_cover_wait_for_exit},
        {"attack becomes ambush",
         S::scr_cover_attack,
         {},
         [](rig& r) {
             // The ambush time is reached when it equals now. The enemy must also be watching, and
             // a group action must be both free and actually taken.
             r.task.ambush_time = r.brain.now;
             r.host.watches = r.host.action_free = r.host.takes_action = true;
         },
         S::scr_cover_ambush},
        {"no ambush before its time",
         S::scr_cover_attack,
         {},
         [](rig& r) {
             // Everything else is ready, so the single missing millisecond keeps the attack.
             r.task.ambush_time = r.brain.now + 1;
             r.host.watches = r.host.action_free = r.host.takes_action = true;
         },
         S::scr_cover_attack},
        {"no ambush when the group refuses",
         S::scr_cover_attack,
         {},
         [](rig& r) {
             r.task.ambush_time = r.brain.now;
             // The action is free but taking it fails, so the result of the take must decide, not
             // the earlier query.
             r.host.watches = r.host.action_free = true;
         },
         S::scr_cover_attack},
        {"other scripts kept",
         S::scr_cover_goto_cover,
         {P::precond_cover_changed_due_danger},
         nullptr,
         S::scr_cover_goto_cover},
    };
    for (const row& c : rows) {
        rig r;
        for (uint32_t id : c.conds)
            r.brain.set(id);
        if (c.setup) c.setup(r);
        EXPECT_EQ(r.task.map_script_id(c.id), c.expect) << c.what;
    }
}

// The part's own 5000 and 10000 are ignored. The task draws from its lookout range, 1000 up to but
// not including 3000, and hands the brain an ordinary wait of that length.
TEST(CoverTask, AttackWaitDrawsFromTheLookoutRangeNotTheScript) {
    rig r;
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t seed = 1; seed < 300; ++seed) {
        engine_random_seed(seed);
        r.brain.started.clear();
        ASSERT_TRUE(r.task.start_part(r.part(A::part_attack_wait, 5000, 10000)));
        // Stops the test here if nothing was handed on, before the log is indexed.
        ASSERT_EQ(r.brain.started.size(), 1u);
        ASSERT_EQ(r.brain.started[0].part, A::part_wait);
        lo = r.brain.started[0].value < lo ? r.brain.started[0].value : lo;
        hi = r.brain.started[0].value > hi ? r.brain.started[0].value : hi;
    }
    EXPECT_GE(lo, 1000u);
    EXPECT_LT(hi, 3000u);
    // Equal bounds leave no range to draw from, so the wait is the bound itself.
    r.task.params.lookout_min = r.task.params.lookout_max = 1500;
    r.brain.started.clear();
    r.task.start_part(r.part(A::part_attack_wait, 5000, 10000));
    EXPECT_EQ(r.brain.started[0].value, 1500u);
}

// Without fire the part ends once more than 2000 ms have passed since its start and no shot was
// fired lately, so 2000 still runs and 2001 is done. While firing it goes on, unless the NPC is
// scared back into cover; that ends the part and raises the condition that default_script_id later
// uses up.
TEST(CoverTask, AttackWaitFiresOrEndsOnceQuiet) {
    struct row {
        const char* what;
        bool fires, fired_lately, wounded, scared;
        uint32_t age;
        uint8_t status;
        std::vector<uint32_t> said;
    } rows[] = {
        {"no fire, quiet for long: done", false, false, false, false, 2001, ai_task::done, {49}},
        {"no fire, just started: runs", false, false, false, false, 2000, ai_task::running, {49}},
        {"no fire, fired lately: runs", false, true, false, false, 5000, ai_task::running, {49}},
        {"no fire, wounded: silent", false, false, true, false, 100, ai_task::running, {}},
        {"firing: runs and calls", true, false, false, false, 5000, ai_task::running, {7}},
        {"firing, scared back: done", true, false, false, true, 100, ai_task::done, {}},
    };
    for (const row& c : rows) {
        rig r;
        r.begin(A::part_attack_wait);
        // The first update inside begin may already have spoken, so only cues from the update
        // under test are compared.
        r.host.said.clear();
        // Set after begin, whose test script carries the id 250.
        r.task.cur_scr_id = S::scr_cover_attack;
        const ai_part p = r.part(A::part_attack_wait);
        // The clock moves after the part has started, which makes the row's age the time since
        // that start.
        r.brain.now += c.age;
        r.host.fires = c.fires;
        r.host.fired_lately = c.fired_lately;
        r.host.wounded = c.wounded;
        // One column drives four answers: being scared back is tried with a watching enemy that
        // fired lately and a group action that is free and taken.
        r.host.watches = r.host.action_free = r.host.takes_action = r.host.enemy_fired = c.scared;
        r.task.update_part(p);
        EXPECT_EQ(r.task.status(), c.status) << c.what;
        EXPECT_EQ(r.host.said, c.said) << c.what;
        EXPECT_EQ(r.brain.has(P::precond_cover_scared), c.scared) << c.what;
    }
}

// The cover is looked up first and the pose second, each with its own failure text. On success the
// pose and the part's value, here 3, give an animation state name: pose 0 becomes attack_sit_left.
TEST(CoverTask, CoverActionNeedsACoverAndAPose) {
    struct row {
        const char* what;
        uint16_t cover, mask;
        const char* failure;
        const char* state;
    } rows[] = {
        {"no cover", 0xFFFF, 0x3, "cannot select HC pose (no cover)", ""},
        {"cover gone", 9, 0x3, "cannot select HC pose (no cover)", ""},
        {"no pose offered", 0, 0x0, "cannot select HC pose", ""},
        {"a sitting pose attacks", 0, 0x1, nullptr, "attack_sit_left"},
    };
    for (const row& c : rows) {
        rig r;
        // Cover and mask must be in place before begin, which starts the part and picks the pose
        // at once.
        r.task.cover = c.cover;
        r.host.masks[0] = c.mask;
        r.begin(A::part_cover_action, 3);
        if (c.failure) {
            EXPECT_EQ(r.task.status(), ai_task::failed) << c.what;
            EXPECT_STREQ(r.task.last_failure(), c.failure) << c.what;
            // A failed start must not leave the brain playing a part.
            EXPECT_TRUE(r.brain.started.empty()) << c.what;
        } else {
            ASSERT_EQ(r.brain.started.size(), 1u) << c.what;
            // The part changes its id on the way: the brain gets a target action that carries the
            // state name.
            EXPECT_EQ(r.brain.started[0].part, A::part_target_action) << c.what;
            EXPECT_EQ(r.brain.started[0].name, c.state) << c.what;
            EXPECT_STREQ(r.task.cover_anim_state.c_str(), c.state) << c.what;
        }
    }
}

// On each update the task compares its own cover with the held one and with the one under the
// animation, and a mismatch in either fails the part. The script to follow depends on the held
// cover: with a live one the NPC leaves for it, with 0xFFFF it just exits.
TEST(CoverTask, CoverActionEndsWithTheBodyOrFailsWhenTheCoverChanged) {
    struct row {
        const char* what;
        uint16_t held, anim;
        bool body_done;
        uint8_t status;
        uint8_t fail_script;
    } rows[] = {
        {"body played it", 0, 0, true, ai_task::done, 0},
        {"still playing", 0, 0, false, ai_task::running, 0},
        {"held cover moved on", 1, 1, false, ai_task::failed, S::scr_cover_exit_cover},
        {"animation in another cover", 0, 1, false, ai_task::failed, S::scr_cover_exit_cover},
        {"nothing held", 0xFFFF, 0, false, ai_task::failed, S::scr_cover_exit},
    };
    for (const row& c : rows) {
        rig r;
        r.begin(A::part_cover_action, 0);
        // The part starts with all three covers equal, so the failure below comes from the change
        // and not from the start.
        ASSERT_EQ(r.task.status(), ai_task::running) << c.what;
        r.host.held = c.held;
        r.host.anim = c.anim;
        r.brain.complete_on_update = c.body_done;
        r.task.update_part(r.part(A::part_cover_action, 0));
        EXPECT_EQ(r.task.status(), c.status) << c.what;
        if (c.status == ai_task::failed) {
            EXPECT_STREQ(r.task.last_failure(), "cover changed") << c.what;
            EXPECT_EQ(r.task.fail_scr_id, c.fail_script) << c.what;
        }
        ASSERT_FALSE(r.host.cover_anims.empty()) << c.what;
        // The part's value reaches the host as the action, next to the chosen pose.
        EXPECT_EQ(r.host.cover_anims.back().second, 0) << c.what;
    }
}

// A wait of 0xFFFFFFFF is never handed to the brain, so no timer runs for it. The task ends it
// itself when the grenade hold is nearly over or firing back is on; any other length goes to the
// brain as usual.
TEST(CoverTask, EndlessWaitEndsOnlyByTheGrenadeHoldOrFiringBack) {
    struct row {
        const char* what;
        bool hold_over, fire_back;
        uint8_t status;
    } rows[] = {
        {"neither", false, false, ai_task::running},
        {"the hold is nearly over", true, false, ai_task::done},
        {"firing back", false, true, ai_task::done},
    };
    for (const row& c : rows) {
        rig r;
        const ai_part wait = r.part(A::part_wait, 0xFFFFFFFFu);
        // Started with the same value as the part updated below, so both calls see the same
        // endless wait.
        r.begin(A::part_wait, 0xFFFFFFFFu);
        EXPECT_TRUE(r.brain.started.empty()) << c.what;
        EXPECT_EQ(r.task.status(), ai_task::running) << c.what;
        // An hour passes, to show that time by itself does not end the wait.
        r.brain.now += 3600000;
        r.host.hold_over = c.hold_over;
        r.task.fire_back = c.fire_back;
        r.brain.complete_on_update = true; // a timed wait would end
        r.task.update_part(wait);
        EXPECT_EQ(r.task.status(), c.status) << c.what;
    }
    rig timed;
    timed.task.start_part(timed.part(A::part_wait, 500));
    EXPECT_EQ(timed.brain.started.size(), 1u) << "a timed wait goes to the brain";
}

// The distance to the cover must be under 3 m. At 3 m or more the task leaves the part alone and
// it goes on to the brain, which is why the log is empty exactly when the cover was stored.
TEST(CoverTask, StoresTheCoverAsTheLastPositionOnlyWhenNear) {
    struct row {
        const char* what;
        float me_x;
        bool stored;
    } rows[] = {{"beside it", 1.0f, true}, {"2.99 m off", 2.99f, true}, {"3 m off", 3.0f, false}};
    for (const row& c : rows) {
        rig r;
        r.task.cover = 1;
        // Cover 1 is at x = 5, so an offset of 2.99 puts the NPC at 2.01.
        r.host.me[0] = 5.0f - c.me_x;
        r.task.start_part(r.part(A::part_store_lastposition));
        EXPECT_EQ(r.host.last_cell == 41, c.stored) << c.what;
        EXPECT_EQ(r.brain.started.empty(), c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(r.task.status(), ai_task::done) << c.what;
            // The cover's x of 5 m is passed on in thousandths.
            EXPECT_EQ(r.host.last_x, 5000) << c.what;
        }
    }
}

// The changed condition comes from comparing covers, the pose conditions from the angle to the
// enemy. At 60 degrees pose 0 is out of its window but pose 1 fits, so only the pose is at fault.
// At 70 neither up pose fits and the cover cannot attack at all. At 100 the enemy is at the side,
// so firing back starts and the cover counts as usable again.
TEST(CoverTask, PreUpdateRaisesTheCoverAndPoseConditions) {
    struct row {
        const char* what;
        uint16_t held, anim;
        bool danger;
        uint8_t pose;
        uint16_t mask;
        float yaw;
        bool changed, due_danger, pose_cannot, cannot, fire_back;
    } rows[] = {
        {"same cover, pose fits", 0, 0, false, 0, 0x3, 0.0f, false, false, false, false, false},
        {"window end inclusive", 0, 0, false, 0, 0x3, -85.0f, false, false, false, false, false},
        {"held cover changed", 1, 1, false, 0, 0x3, 0.0f, true, false, false, false, false},
        {"animation elsewhere in danger", 0, 1, true, 0, 0x3, 0.0f, true, true, false, false, false},
        {"pose out, another fits", 0, 0, false, 0, 0x3, 60.0f, false, false, true, false, false},
        {"nothing fits ahead", 0, 0, false, 4, 0x30, 70.0f, false, false, true, true, false},
        {"nothing fits, enemy at the side", 0, 0, false, 4, 0x30, 100.0f, false, false, true, false, true},
        {"side pose fires back", 0, 0, false, 0, 0x1, 100.0f, false, false, false, false, true},
    };
    for (const row& c : rows) {
        rig r;
        r.host.held = c.held;
        r.host.anim = c.anim;
        // Danger alone raises nothing; it only adds the second condition to a cover change.
        r.brain.set(P::precond_danger_nearby, c.danger);
        r.task.selected_pose = c.pose;
        r.host.masks[0] = c.mask;
        // Converted in double and narrowed once. Rounding in float could push -85 degrees just
        // outside the window and break the row for its inclusive end.
        r.host.yaw = float(double(c.yaw) * 3.14159265358979323846 / 180.0);
        r.task.pre_update(16);
        EXPECT_EQ(r.brain.has(P::precond_cover_changed), c.changed) << c.what;
        EXPECT_EQ(r.brain.has(P::precond_cover_changed_due_danger), c.due_danger) << c.what;
        EXPECT_EQ(r.brain.has(P::precond_cover_pose_cannot_attack_enemy), c.pose_cannot) << c.what;
        EXPECT_EQ(r.brain.has(P::precond_cover_cannot_attack_enemy), c.cannot) << c.what;
        EXPECT_EQ(r.task.fire_back, c.fire_back) << c.what;
        // The host hears of firing back once when it starts and is not called while it stays off.
        EXPECT_EQ(r.host.fire_back_sets.size(), c.fire_back ? 1u : 0u) << c.what;
    }
}

// The arguments do not follow the field order: the aim timeout, 7 here, comes last in the call but
// between the pairs in the struct. Each pair is sorted, and an equal one gets its upper bound
// raised by one, so 800, 800 becomes 800, 801 and a draw that leaves out the upper bound still has
// a value to give.
TEST(CoverTask, SetParametersOrdersAndWidensBothPairs) {
    struct row {
        uint32_t a, b, c, d;
        cover_task_params expect;
    } rows[] = {
        {500, 2000, 250, 2000, {9, 500, 2000, 7, 250, 2000}},
        {2000, 500, 3000, 100, {9, 500, 2000, 7, 100, 3000}},
        {800, 800, 0, 0, {9, 800, 801, 7, 0, 1}},
    };
    for (const row& c : rows) {
        rig r;
        r.task.set_parameters(9, c.a, c.b, c.c, c.d, 7);
        const cover_task_params& p = r.task.params;
        EXPECT_EQ(p.enemy_seen_timeout, 9u);
        EXPECT_EQ(p.lookout_min, c.expect.lookout_min) << c.a << " " << c.b;
        EXPECT_EQ(p.lookout_max, c.expect.lookout_max) << c.a << " " << c.b;
        EXPECT_EQ(p.aim_while_lookout_timeout, 7u);
        EXPECT_EQ(p.lookout_cooldown_min, c.expect.lookout_cooldown_min) << c.c << " " << c.d;
        EXPECT_EQ(p.lookout_cooldown_max, c.expect.lookout_cooldown_max) << c.c << " " << c.d;
    }
}

// The task's cover and the cover under the animation are separate and may differ for a while. This
// follows both through taking, changing and releasing a cover.
TEST(CoverTask, CoverChangeHandsTheAnimationOver) {
    rig r;
    r.task.cover = 0xFFFF;
    r.host.anim = 0xFFFF;
    r.host.held = 0;
    // A pose chosen for the old cover may not exist at the new one, so the change must clear it.
    r.task.selected_pose = 1;
    EXPECT_TRUE(r.task.adopt_held_cover());
    EXPECT_EQ(r.task.cover_id(), 0);
    EXPECT_EQ(r.host.anim, 0) << "no cover under the animation: it takes the new one";
    EXPECT_EQ(r.host.resets, 1u);
    EXPECT_EQ(r.task.selected_pose, cover_task::no_pose);
    EXPECT_FALSE(r.task.set_cover(0, true)) << "the same cover changes nothing";
    // A nearer cover takes the animation along; a farther one leaves it where it is.
    r.host.me[0] = 4.0f;
    // At x = 4 cover 1 is 1 m away and cover 0 is 4 m, so the animation moves with the task.
    EXPECT_TRUE(r.task.set_cover(1, true));
    EXPECT_EQ(r.host.anim, 1);
    r.host.me[0] = 4.0f;
    // From the same spot cover 0 is now the farther one. The task takes it, but the animation
    // stays at cover 1, which pre_update then reports as a changed cover.
    EXPECT_TRUE(r.task.set_cover(0, true));
    EXPECT_EQ(r.host.anim, 1);
    r.brain.mem_flags = cover_task::mem_entering;
    r.task.ambush_time = 5;
    // Letting go also clears the entering bit and the ambush time, so neither carries over to the
    // next cover.
    r.task.release_cover();
    EXPECT_EQ(r.task.cover_id(), cover_task::no_cover);
    EXPECT_EQ(r.task.ambush_time, 0u);
    EXPECT_EQ(r.brain.mem_flags, 0u);
    r.host.held = 0xFFFF;
    // With nothing held and no cover of its own, the task has nothing to adopt and reports no
    // change.
    EXPECT_FALSE(r.task.adopt_held_cover());
}

// The movement side calls these in order: entering, entered, exited. The first sets the entering
// bit, the second swaps it for the in-cover bit and the last clears it, which is what can_activate
// and default_script_id go by.
TEST(CoverTask, MovementEventsMoveTheCoverBits) {
    rig r;
    r.host.anim_pose = 3.0f;
    r.task.on_entering_cover();
    EXPECT_EQ(r.brain.mem_flags, uint32_t(cover_task::mem_entering));
    // The pose is read back from the animation, where 3.0 becomes pose 3, so the task agrees with
    // what the body already shows.
    EXPECT_EQ(r.task.selected_pose, 3);
    // The ambush waits a second after entering; until then map_script_id keeps the attack.
    EXPECT_EQ(r.task.ambush_time, r.brain.now + 1000);
    EXPECT_EQ(r.brain.inner & 1u, 1u);
    EXPECT_EQ(r.host.hurried, 1000u);
    r.task.on_cover_entered();
    EXPECT_EQ(r.brain.mem_flags, uint32_t(cover_task::mem_in_cover));
    EXPECT_EQ(r.host.entered, 1u);
    // Already in cover: a second entry changes nothing.
    r.host.anim_pose = 1.0f;
    r.task.on_entering_cover();
    // The animation now says 1, but the pose chosen on the first entry must survive a repeated
    // event.
    EXPECT_EQ(r.task.selected_pose, 3);
    r.brain.mem_flags |= cover_task::mem_idle_forced;
    r.task.on_cover_exited();
    EXPECT_TRUE(r.brain.mem_flags & cover_task::mem_in_cover) << "a forced idle keeps the NPC in";
    r.brain.mem_flags &= ~uint32_t(cover_task::mem_idle_forced);
    r.task.on_cover_exited();
    EXPECT_EQ(r.brain.mem_flags, 0u);
}

// The state name is sent as its index in the name table and looked up again on the other end,
// together with whether it is a reload.
TEST(CoverTask, ACoverActionsStateRidesTheClientRecordByIndex) {
    struct row {
        const char* state;
        bool reloads;
    } rows[] = {{"attack_sit_left", false}, {"reload_stand_right", true}, {"lookout_up_left", false}};
    for (const row& c : rows) {
        cover_task t;
        t.cover_anim_state = str_shared(c.state);
        uint16_t index = 0;
        ASSERT_TRUE(t.net_state_index(index)) << c.state;
        str_shared back;
        // Starts as the opposite of the expected value, so a lookup that forgets to write it
        // fails.
        bool reloads = !c.reloads;
        ASSERT_TRUE(cover_task::net_state_of(index, back, reloads)) << c.state;
        EXPECT_STREQ(back.c_str(), c.state);
        EXPECT_EQ(reloads, c.reloads) << c.state;
    }
    cover_task none;
    // An arbitrary value to show that a failed lookup does not touch the output, both for an empty
    // state and for an unknown name.
    uint16_t index = 77;
    EXPECT_FALSE(none.net_state_index(index));
    none.cover_anim_state = str_shared("no_such_cover_state");
    EXPECT_FALSE(none.net_state_index(index));
    EXPECT_EQ(index, 77) << "left as it was";
    str_shared state;
    bool reloads = false;
    // The last valid index is one below the count, so 301 works and 302 must be refused.
    EXPECT_TRUE(cover_task::net_state_of(anim_state_names_count - 1, state, reloads));
    EXPECT_FALSE(cover_task::net_state_of(anim_state_names_count, state, reloads)) << "302 is past the table";
    EXPECT_FALSE(cover_task::net_state_of(0xFFFF, state, reloads));
}

// Runs each saved-state test twice, once on a plain stream and once on a keyed one, so both
// layouts have to read back what they wrote.
class cover_task_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, cover_task_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// Saving writes the fields as they are and loading checks them. A pose above 6 becomes 6 and a
// cover that is not live becomes 0xFFFF. Each is repaired by itself, so a bad cover leaves the
// pose at 2.
TEST_P(cover_task_state, CoverAndPoseRoundTripAndBadValuesLoadAsNone) {
    struct row {
        const char* what;
        uint16_t cover;
        uint8_t pose;
        uint16_t cover_back;
        uint8_t pose_back;
    } rows[] = {
        {"as saved", 1, 4, 1, 4},
        {"none", 0xFFFF, 6, 0xFFFF, 6},
        {"pose above 6", 0, 200, 0, 6},
        {"cover past the table", 9, 2, 0xFFFF, 2},
    };
    for (const row& c : rows) {
        rig r;
        r.task.cover = c.cover;
        r.task.selected_pose = c.pose;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            GetParam(), [&](archive_stream& w) { r.task.save_state(w, nullptr); });
        // This rig starts at cover 0, so reading back 1 or 0xFFFF proves that loading wrote the
        // field.
        rig back;
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && back.task.load_state(*in, nullptr)) << c.what;
        EXPECT_EQ(back.task.cover_id(), c.cover_back) << c.what;
        EXPECT_EQ(back.task.selected_pose, c.pose_back) << c.what;
    }
}

// Saving is not read-only: it may correct the lookout pair in the task before writing it.
TEST_P(cover_task_state, ParametersRoundTripAndTheWriterRepairsTheLookoutPair) {
    rig r;
    // In field order: seen timeout, lookout 400 to 900, aim timeout, cooldown 250 to 2000.
    r.task.params = {6000, 400, 900, 3000, 250, 2000};
    r.task.configured = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { r.task.save_parameters(w); });
    rig back;
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && back.task.load_parameters(*in));
    EXPECT_EQ(back.task.params.enemy_seen_timeout, 6000u);
    EXPECT_EQ(back.task.params.lookout_max, 900u);
    EXPECT_EQ(back.task.params.aim_while_lookout_timeout, 3000u);
    EXPECT_EQ(back.task.params.lookout_cooldown_max, 2000u);
    // The rig had cover 0 before the load, so this is a real release.
    EXPECT_EQ(back.task.cover_id(), cover_task::no_cover) << "loading lets the cover go";

    rig bad;
    // Both pairs are equal, but only the lookout pair is widened, from 700, 700 to 700, 701. The
    // cooldown stays 5, 5, which the lookout draw accepts by using its lower bound.
    bad.task.params = {0, 700, 700, 0, 5, 5};
    bad.task.configured = true;
    (void)test_support::archive_bytes(GetParam(), [&](archive_stream& w) { bad.task.save_parameters(w); });
    // Checked on the task that was saved, not on a loaded copy, because the correction is made in
    // place.
    EXPECT_EQ(bad.task.params.lookout_min, 700u);
    EXPECT_EQ(bad.task.params.lookout_max, 701u);
    EXPECT_EQ(bad.task.params.lookout_cooldown_max, 5u) << "the cooldown pair is left as it is";
}

} // namespace cover_task_test
