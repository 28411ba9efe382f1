// The parts every brain runs: waits and their timers, script switches and the bounds of script ids,
// moving to range, the chase path's choice between the enemy and where it was last known, waiting
// for what the senses report, walking for metres, the calls a script saves and parts no brain
// knows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/brain/player_brain_unit.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/monster_combat_task.h"
#include "ai/tasks/scripted_task.h"
#include "core/compression/half.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"

using namespace ai_part_ids;

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace part_exec_test {

// The object every enemy, target and look interest here refers to. It derives from ref_object so
// that a weak_ref can point at it, and its one field is the place that the walker hands out when
// the brain asks where the object is.
struct thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
};

// Makes a weak reference to an object that usually lives on the test's stack. The reference
// doesn't keep the thing alive, so several tests empty the brain's field again before the local
// goes out of scope.
weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Body and world in one: the brain asks it as an ai_npc, and the memory code asks it as the
// memory_world it returns from ai_memory_world. Questions are answered from plain fields that a
// test sets before a part starts, and orders are kept in fields that the test reads afterwards.
struct walker final : ai_npc, memory_world {
    // Starts well above zero so that a moment just past is still a usable number. The jump-back
    // test sets a dodge at now - 1 = 99999 and keeps 0 for "no dodge", which a clock starting at 0
    // could not tell apart so plainly.
    uint32_t now = 100000;
    vec3f at{0.0f, 0.0f, 0.0f};
    thing self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    // Both path questions answer no, so a part that needs a route over the map ends in its failure
    // branch. Tests that need a route under way fill movement.goal and its waypoints by hand
    // instead.
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    // The const_cast is needed because the query is const while ref_of takes a thing it may
    // change; self itself is an ordinary non-const member.
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "walker"; }
    const memory_world* ai_memory_world() const override { return this; }
    vec3f object_position(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    // Everything but the walker's own object is hostile, so a test needs no sides or factions to
    // make a thing an enemy. A reference to nothing also counts as hostile, because its null
    // pointer differs from &self.
    bool is_enemy(const ai_npc&, const weak_ref& o) const override { return o.get<thing>() != &self; }
    // A thing named here is a dead body; the weapon's orders are kept.
    const thing* dead = nullptr;
    // Two conditions, because a body that has been killed still exists as an object: the reference
    // must be live and must not name the thing in dead. With dead left null, any live thing counts
    // as alive.
    bool object_alive(const weak_ref& o) const override { return o.is_alive() && o.get<thing>() != dead; }
    std::vector<fire_order> fired;
    // Orders to hold fire are kept as well as orders to shoot, so a test can tell "told not to
    // fire" from "not told at all" by looking at start in the last entry.
    bool ai_fire_order(const fire_order& o) override {
        fired.push_back(o);
        return true;
    }
    thing* striker = nullptr;
    // The enemy asked about is ignored: whoever striker names holds the melee lock on everyone. An
    // empty answer means that nobody is striking.
    weak_ref melee_lock_holder(const weak_ref&) const override {
        return striker ? ref_of(*striker) : weak_ref();
    }
    // A graph with the "default" layer and a motion set that knows "bow" (id 3); with turns on,
    // also the turn parameters, and the states named in states.
    vs_value layers[3];
    bool turns = false;
    std::vector<std::string> states;
    float yaw = 0.0f;
    // The indices returned are the places in layers: 0 the default layer, 1 turn_yaw, 2
    // turn_on_place. 0xFFFF stands for a parameter the graph lacks, and with turns off the two
    // turn parameters are reported that way, which is how a test gets a graph that cannot turn.
    uint16_t ai_anim_param_index(const char* name) const override {
        const std::string n(name);
        if (n == "default") return 0;
        if (turns && n == "turn_yaw") return 1;
        if (turns && n == "turn_on_place") return 2;
        return 0xFFFF;
    }
    // Hands out the real slot, so what an executor writes is what the test reads from layers. It
    // doesn't look at turns, and an index past the array, such as the 0xFFFF of an unknown name,
    // gives null.
    vs_value* ai_anim_param_slot(uint16_t index) override { return index < 3 ? &layers[index] : nullptr; }
    // Goes through the name lookup, so an unknown parameter returns false and leaves every slot as
    // it was. A successful write also turns the slot into a float value, which the turn-on-place
    // test uses to see whether anything was written.
    bool ai_set_anim_param(const str_shared& name, float value) override {
        const uint16_t i = ai_anim_param_index(name.c_str());
        if (i == 0xFFFF) return false;
        layers[i].set_fp32(value);
        return true;
    }
    bool ai_can_play_state(const char* name) const override {
        for (const std::string& s : states)
            if (s == name) return true;
        return false;
    }
    float ai_yaw() const override { return yaw; }
    // Where the last placement put it.
    matrix placed = matrix::identity();
    // Rows 0 to 2 of the matrix are the side, up and forward axes and row 3 is the position. The
    // position is copied into at, so the NPC stands at its new place for every question that
    // follows, while placed keeps the axes for checking.
    bool ai_place(const matrix& m) override {
        placed = m;
        at = vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
        return true;
    }
    // The answer lies in id, not in the return value: an unknown or null name still returns true
    // and gives 0xFFFF. Callers therefore have to check the id before they write a request with
    // it.
    bool ai_motion_id(const str_shared& name, uint16_t& id) const override {
        id = !name.is_null() && std::string(name.c_str()) == "bow" ? 3 : 0xFFFF;
        return true;
    }
    // Its sequence player takes the request "reach" only; the last one asked is kept.
    std::string asked;
    bool ai_sequence_live() const override { return true; }
    // The sequence its body plays, when one does, and its two flags.
    bool playing = false, reached = false, begun = false;
    // Both flags are written even when nothing plays; the return value says whether they belong to
    // a sequence. A caller that gets false must treat the body as having none.
    bool ai_sequence_flags(bool& r, bool& b) const override {
        r = reached, b = begun;
        return playing;
    }
    // The name is kept before it is judged, so a refused request such as "leap" can still be seen
    // in asked. A request with a null name would be kept as an empty string.
    bool ai_start_request(const str_shared& name, bool) override {
        asked = name.c_str() ? name.c_str() : "";
        return asked == "reach";
    }
    // The speech activities its body was given.
    std::vector<uint8_t> activities;
    void ai_activity(uint8_t a) override { activities.push_back(a); }
    // The state its graph still carries toward its end ("" none).
    std::string on_way;
    // The test for an empty on_way comes first so that an idle graph doesn't match a request whose
    // name is the empty string.
    bool ai_request_on_way(const str_shared& name) const override {
        return !on_way.empty() && !name.is_null() && on_way == name.c_str();
    }
    // The state its graph took and still plays ("" none).
    std::string playing_state;
    bool ai_graph_state_playing(const str_shared& name) const override {
        return !playing_state.empty() && !name.is_null() && playing_state == name.c_str();
    }
    bool ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const override {
        const thing* t = o.get<thing>();
        if (!t) return false;
        position = t->at;
        forward = vec3f{0.0f, 0.0f, 1.0f};
        return true;
    }
    // A thing's transform stands at its place, facing +z; its one locator "grip" 1 m above it.
    bool ai_object_transform(const weak_ref& o, matrix& out) const override {
        const thing* t = o.get<thing>();
        if (!t) return false;
        out = matrix::identity();
        out.m[3][0] = t->at.x, out.m[3][1] = t->at.y, out.m[3][2] = t->at.z;
        return true;
    }
    // The name is checked before the transform is asked for, so an unknown locator returns false
    // and leaves out untouched. For "grip" on a thing at (0, 0, 10) the result stands at (0, 1,
    // 10).
    bool ai_object_locator(const weak_ref& o, const str_shared& name, matrix& out) const override {
        if (name.is_null() || std::string(name.c_str()) != "grip" || !ai_object_transform(o, out))
            return false;
        out.m[3][1] += 1.0f;
        return true;
    }
    bool alive = true;
    bool ai_npc_alive() const override { return alive; }
    // The calls its sound scheme player took, with the set they were played from.
    std::vector<std::string> said;
    // Set and event are joined with a colon, so one comparison such as "npc:attack" checks both
    // that the right call was made and that it came from the brain's own set.
    bool ai_scheme_play(const str_shared& set, const char* event, float) override {
        said.push_back(std::string(set.c_str()) + ":" + event);
        return true;
    }
};

// Builds a part with up to two numeric values. The arguments are wider than the 32-bit values they
// carry so that -1 can mean "leave this value unset": part_of(part_wait, 0, 0) writes two zeros,
// while part_of(part_wait_pvs) leaves both values as a new part has them.
ai_part part_of(uint8_t id, int64_t d0 = -1, int64_t d1 = -1) {
    ai_part p;
    p.part = id;
    if (d0 >= 0) p.data[0].set_u32(uint32_t(d0));
    if (d1 >= 0) p.data[1].set_u32(uint32_t(d1));
    return p;
}

// Gives the group registry the walker's own clock. It holds a pointer rather than a copy, so a
// test that moves npc.now moves the groups' time with it; the pointer must be set before the
// registry asks for the time.
struct clock_world final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// Gives each test a brain attached to a walker, in a group, with its script task running. Tests
// then call the executors directly through start and run, and use fresh between parts. The
// declaration order matters: members are destroyed in reverse, so the brain goes before the
// walker, the registry and the clock it was connected to.
struct part_executors : ::testing::Test {
    clock_world clock;
    ai_groups registry;
    walker npc;
    ai_brain_unit brain;
    // The brain's own task under a short name, not a copy: the executors report into it, and both
    // start and run read its status afterwards.
    ai_task& task = brain.script_task;
    ai_script script;
    void SetUp() override {
        // A fixed seed makes the random draws repeat from run to run, which the wait ranges and
        // the counted jump chances depend on for a steady result.
        engine_random_seed(3);
        // The clock gets its time source before the registry learns of it, and the brain gets its
        // body and its group name before it joins, since the join works with what was set up to
        // that point.
        clock.now = &npc.now;
        registry.set_world(&clock);
        brain.attach(&npc);
        brain.group_name = str_shared("squad");
        ASSERT_TRUE(brain.join_group(registry));
        // A script of one part that never ends by itself makes the script task the current one.
        script.reset(ai_script::own_id, "test");
        script.add_part(part_wait_indefinite);
        task.set_script(&script);
        // Setting the script alone does not make the task current; the list picks its current task
        // in update. The check that follows stops the test here if the pick went elsewhere, as
        // later results would then mean nothing.
        brain.tasks.update(0, false, false);
        ASSERT_EQ(brain.tasks.current(), &task);
    }
    void TearDown() override { brain.leave_group(); }
    // Calls the start of an executor straight on the brain, past the script's own order of parts,
    // and returns the status it leaves in the task. This is why the part given here need not be in
    // the script.
    uint8_t start(const ai_part& p) {
        brain.part_start(task, p);
        return task.status();
    }
    // The later step of a part, under the same terms. It doesn't start the part first, so a test
    // that needs timers or stored places must call start before it.
    uint8_t run(const ai_part& p) {
        brain.part_run(task, p);
        return task.status();
    }
    // The task's own status between parts, so each start shows what the executor did.
    void fresh() {
        // Setting the script again and updating gives the task a new start. Without this the done
        // or failed left by the previous row could pass for the result of the next one.
        task.set_script(&script);
        brain.tasks.update(0, false, false);
    }
};

// The wait's end is drawn from [first, second), and a second value not above the first is ignored.
// So 500/400 and 500/500 wait exactly 500 ms, and 500/600 waits 500 to 599. With 0/0 the start
// still reports running, and the first run ends the part.
TEST_F(part_executors, aWaitEndsAtItsTimerAndARangeOnlyWhenItIsAboveTheFirstValue) {
    struct row {
        uint32_t a, b, lo, hi;
    } rows[] = {{500, 400, 500, 500}, {500, 500, 500, 500}, {500, 600, 500, 599}, {0, 0, 0, 0}};
    for (const row& r : rows) {
        fresh();
        const ai_part p = part_of(part_wait, r.a, r.b);
        EXPECT_EQ(start(p), ai_task::running) << r.a << "/" << r.b;
        // The timer holds a moment rather than a length, so the clock is taken off to get the
        // length that was drawn.
        const uint32_t wait = brain.wait_timer - npc.now;
        EXPECT_GE(wait, r.lo) << r.a << "/" << r.b;
        EXPECT_LE(wait, r.hi) << r.a << "/" << r.b;
        // A wait of 0 must skip this step: wait - 1 is unsigned and would wrap to 0xFFFFFFFF,
        // moving the clock 1 ms back instead of stopping 1 ms short of the end.
        if (wait > 0) {
            npc.now += wait - 1;
            EXPECT_EQ(run(p), ai_task::running) << "1 ms before the timer";
            npc.now += 1;
        }
        EXPECT_EQ(run(p), ai_task::done) << "at the timer";
    }
}

// Repeated 50 times because the range case is random and one draw would say little about its
// bounds. For 300 and 310 every draw has to lie from now + 300 up to now + 309.
TEST_F(part_executors, thePartTimerDrawsOnlyFromARangeOfWidth) {
    for (uint32_t i = 0; i < 50; ++i) {
        brain.set_part_timer(300, 200);
        EXPECT_EQ(brain.part_timer, npc.now + 300) << "an inverted range keeps its first value";
        brain.set_part_timer(300, 300);
        EXPECT_EQ(brain.part_timer, npc.now + 300);
        brain.set_part_timer(300, 310);
        EXPECT_GE(brain.part_timer, npc.now + 300);
        EXPECT_LT(brain.part_timer, npc.now + 310);
    }
    // A plain sum would wrap: 100000 + 0xFFFFFFFF gives 99999 in 32 bits, a moment already past,
    // and a part meant to wait without end would finish at once. The timer has to stop at the
    // largest value instead.
    brain.set_part_timer(0xFFFFFFFFu);
    EXPECT_EQ(brain.part_timer, 0xFFFFFFFFu) << "never saturates instead of wrapping";
}

// Ids 1 to 250 name scripts, so the two tested failures lie just outside each end: 0 and 251. The
// last valid id is then shown to switch both the id and the script pointer, the latter being the
// registry's own script.
TEST_F(part_executors, scriptIdsOutsideTheTableFailAndTheLastOneSwitches) {
    struct probe_task final : scripted_task {};
    probe_task scripted;
    // Emptying the list removes the fixture's script task, so the local task added next is the one
    // that update can make current.
    brain.tasks.clear();
    brain.tasks.add(&scripted);
    scripted.run_script_id(ai_script_ids::scr_idle_stand);
    brain.tasks.update(0, false, false);
    ASSERT_EQ(brain.tasks.current(), &scripted);
    for (uint32_t id : {0u, 251u}) {
        // Runs a known script again before each try, so the failed state of the previous id is
        // gone and the failure seen belongs to the id under test.
        scripted.run_script_id(ai_script_ids::scr_idle_stand);
        brain.part_start(scripted, part_of(part_set_scr, id));
        EXPECT_EQ(scripted.status(), ai_task::failed) << id;
        EXPECT_STREQ(scripted.last_failure(), "ai::part_set_scr : script not found") << id;
    }
    scripted.run_script_id(ai_script_ids::scr_idle_stand);
    brain.part_start(scripted, part_of(part_set_scr, 250));
    EXPECT_NE(scripted.status(), ai_task::failed);
    EXPECT_EQ(scripted.cur_scr_id, 250);
    EXPECT_EQ(scripted.script(), ai_script_registry::instance().find(250));
    // The list holds a pointer to the local task, which is gone when the test body returns, while
    // the brain lives on until the fixture is destroyed. The entry has to go first.
    brain.tasks.clear();
}

// The target stands 0.4 m from the NPC at the origin. The part has to finish at once whether the
// movement goal is empty (type 0) or has a type set, so the nearness alone decides. Without a
// target the same part fails rather than finishing.
TEST_F(part_executors, aTargetWithinHalfAMetreIsInRangeAtOnce) {
    thing target;
    target.at = vec3f{0.4f, 0.0f, 0.0f};
    brain.set_target(ref_of(target));
    for (uint8_t goal_type : {uint8_t(0), uint8_t(4)}) {
        fresh();
        brain.movement.goal.type = goal_type;
        EXPECT_EQ(start(part_of(part_move_to_target_range, 2000)), ai_task::done) << int(goal_type);
    }
    brain.movement.goal.type = 0;
    fresh();
    brain.set_target(weak_ref());
    EXPECT_EQ(start(part_of(part_move_to_target_range, 2000)), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "ai::part_move_to_*_range: no target");
}

// The distance that counts is between where the enemy is and where it was last known, not the
// distance to the NPC. Both points share z = 10, so moved is that distance: at 2.0 m the path to
// the last known place is chosen, at 1.99 m the path to the enemy. The failure text shows which
// branch was taken.
TEST_F(part_executors, theChasePathTakesTheLastKnownPlaceOnceTheEnemyMovedFarEnoughFromIt) {
    thing foe;
    brain.enemy = ref_of(foe);
    brain.enemy_pos = vec3f{0.0f, 0.0f, 10.0f};
    // Without a map neither path is built: each sub-part fails with its own text.
    struct row {
        float moved;
        const char* failure;
    } rows[] = {{2.0f, "part_get_path_to_enemy_lkp: unreachable"},
                {1.99f, "part_get_path_to_enemy: no route to enemy"}};
    for (const row& r : rows) {
        fresh();
        foe.at = vec3f{r.moved, 0.0f, 10.0f};
        EXPECT_EQ(start(part_of(part_get_chase_path_to_enemy, 2000)), ai_task::failed) << r.moved;
        EXPECT_STREQ(task.last_failure(), r.failure) << r.moved;
    }
    fresh();
    brain.enemy = weak_ref();
    start(part_of(part_get_chase_path_to_enemy, 2000));
    EXPECT_STREQ(task.last_failure(), "part_get_chase_path_to_enemy: no enemy - no route");
}

TEST_F(part_executors, thePathToTheEnemyFollowsTheEnemyItself) {
    // The goal is built from the entity it names: a request without it found no way on any map.
    thing foe;
    brain.enemy = ref_of(foe);
    fresh();
    // The returned status is not checked: without a map no route comes of it. What counts is that
    // the goal already refers to the enemy, and equal cells mean that both references name the
    // same object.
    start(part_of(part_get_path_to_enemy, 0));
    EXPECT_EQ(brain.movement.goal.target_ref(0).cell(), brain.enemy.cell());
}

// The enemy becomes perceived through a sound: an event that names foe as its source is put into
// the brain's memory, and the part then asks how long ago that was. The bound is strict, so an age
// of 14999 ms ends the wait and 15000 ms does not.
TEST_F(part_executors, waitingForTheEnemyEndsWhileItWasPerceivedWithinFifteenSeconds) {
    thing foe;
    brain.enemy = ref_of(foe);
    ai_sound_event e;
    e.part[0].object = ref_of(foe);
    e.part[0].position = foe.at;
    // The sound stays valid for 60 s, far beyond the 15 s under test. With a shorter life the
    // memory might give it up first, and the result would no longer show the part's own limit.
    e.part[0].valid_until = npc.now + 60000;
    e.type = 4;
    e.power = 0.9f;
    ASSERT_NE(brain.memory.sound()->hear_sound(e, false, str_shared("test")), 0u);
    const uint32_t heard = npc.now;
    const ai_part p = part_of(part_wait_pvs);
    fresh();
    // The start reports running even though the enemy was heard this very moment; the decision is
    // left to the run.
    EXPECT_EQ(start(p), ai_task::running);
    npc.now = heard + 15000;
    EXPECT_EQ(run(p), ai_task::running) << "15000 ms ago is too long";
    // The clock is set back by 1 ms here. That works because the part is still running after the
    // late try and compares times afresh on each run.
    npc.now = heard + 14999;
    EXPECT_EQ(run(p), ai_task::done);
}

// The way asked for is 5 m. The first row lies sqrt(3² + 3.9²) = 4.92 m off on the ground and must
// go on, though its height of 20 m would put it far past 5 m if it counted. The second lies
// sqrt(3² + 4.01²) = 5.008 m off and is done.
TEST_F(part_executors, walkingForMetresCountsTheHorizontalWayOnly) {
    ai_part p = part_of(part_walk_path_for_meters, 0, 5);
    struct row {
        vec3f to;
        uint8_t status;
    } rows[] = {{{3.0f, 20.0f, 3.9f}, ai_task::running}, {{3.0f, 0.0f, 4.01f}, ai_task::done}};
    for (const row& r : rows) {
        fresh();
        npc.at = vec3f{0.0f, 0.0f, 0.0f};
        // The walk is measured from the stored last position, so the place has to be stored while
        // the NPC stands at the origin and before the part starts. The fresh that follows clears
        // the done this part leaves.
        EXPECT_EQ(start(part_of(part_store_lastposition)), ai_task::done);
        fresh();
        EXPECT_EQ(start(p), ai_task::running);
        // The start sets the walking movement type itself, the same value that part_walk_path ends
        // with; part_run_path gives 4.
        EXPECT_EQ(brain.movement_type, 2);
        // The walk goes on: a goal with its path.
        brain.movement.goal.type = 4;
        brain.movement.goal.waypoints.resize(1);
        npc.at = r.to;
        EXPECT_EQ(run(p), r.status) << r.to.y;
    }
    brain.movement.goal.waypoints.clear();
    brain.movement.goal.type = 0;
    fresh();
    start(p);
    EXPECT_EQ(run(p), ai_task::done) << "without a goal the walk is over";
}

// A brain that turns to a route before setting off: the path parts refuse a missing or one-point
// route, turn where the graph can and the route's target lies 20 degrees or more aside (running
// until the turn is over), and set off at once otherwise; every way ends at the part's movement
// type.
struct route_turner final : ai_brain_unit {
    bool turns = true;
    bool turn_before_path() const override { return turns; }
};

// Each row builds its own walker and brain, so no turn flag or movement type is carried over; a
// movement type of 0 in the failing rows means that the part refused before setting one. The
// turning rows go one step further and run the part until the turn is over.
TEST(path_part_turns, aPathPartTurnsToItsRouteFirstWhereTheBrainAndItsGraphDo) {
    struct row {
        const char* what;
        bool brain_turns, graph_turns;
        size_t points;
        vec3f target;
        uint8_t part;
        uint8_t status;
        const char* failure;
        bool turning;
        uint8_t movement;
    };
    // The NPC stands at the origin facing +z. The first target lies at 90 degrees, past the 20 at
    // which a turn begins; the second at atan(0.3 / 5), about 3.4 degrees, which is walked off
    // without one. The last row's target is also at 90 degrees but 2 cm away, too near to turn
    // for.
    const vec3f aside{5.0f, 0.0f, 0.0f}, ahead{0.3f, 0.0f, 5.0f};
    const row rows[] = {
        {"the plain brain sets off", false, true, 2, aside, part_walk_path, ai_task::done, "", false, 2},
        {"no route", true, true, 0, aside, part_walk_path, ai_task::failed, "no route", false, 0},
        {"one point", true, true, 1, aside, part_walk_path, ai_task::failed, "too short route", false, 0},
        {"aside: a turn", true, true, 2, aside, part_walk_path, ai_task::running, "", true, 2},
        {"aside, running: a turn", true, true, 2, aside, part_run_path, ai_task::running, "", true, 4},
        {"ahead: off at once", true, true, 2, ahead, part_walk_path, ai_task::done, "", false, 2},
        {"no turn in the graph", true, false, 2, aside, part_walk_path, ai_task::done, "", false, 2},
        {"at the target", true, true, 2, {0.02f, 0.0f, 0.0f}, part_walk_path, ai_task::done, "", false, 2},
    };
    for (const row& r : rows) {
        walker npc;
        npc.turns = r.graph_turns;
        // A turn needs two things from the graph: the parameters that turns switches on and a
        // playable state named "turn". The state is given in each row, so the row without a graph
        // turn lacks the parameters alone.
        npc.states = {"turn"};
        route_turner brain;
        brain.turns = r.brain_turns;
        brain.attach(&npc);
        ai_script script;
        script.reset(ai_script::own_id, "test");
        script.add_part(part_wait_indefinite);
        ai_task& task = brain.script_task;
        task.set_script(&script);
        brain.tasks.update(0, false, false);
        ASSERT_EQ(brain.tasks.current(), &task) << r.what;
        brain.movement.goal.type = move_request::point;
        brain.movement.goal.waypoints.resize(r.points);
        // The route's target is put into waypoint 0, the one the turn is judged by; any second
        // waypoint is there for the length check. An empty route has no element 0, hence the test.
        if (r.points) brain.movement.goal.waypoints[0].pos = vec4f{r.target.x, r.target.y, r.target.z, 0.0f};
        const ai_part p = part_of(r.part);
        brain.part_start(task, p);
        EXPECT_EQ(task.status(), r.status) << r.what;
        if (r.failure[0]) {
            EXPECT_STREQ(task.last_failure(), r.failure) << r.what;
        }
        EXPECT_EQ((brain.mem_flags & base_brain_unit::mem_turning) != 0, r.turning) << r.what;
        EXPECT_EQ(brain.movement_type, r.movement) << r.what;
        if (r.turning) {
            EXPECT_TRUE(brain.movement.turn_motion) << r.what;
            // The graph's turn is over: the part sets off and the turn ends.
            brain.part_run(task, p);
            EXPECT_EQ(task.status(), ai_task::done) << r.what;
            EXPECT_EQ(brain.mem_flags & base_brain_unit::mem_turning, 0u) << r.what;
            EXPECT_FALSE(brain.movement.turn_motion) << r.what;
            EXPECT_EQ(brain.movement_type, r.movement) << r.what;
        }
        brain.movement.goal.waypoints.clear();
        brain.movement.goal.type = 0;
    }
}

// Shows that a call part does not call: its start puts the delegate into brain.callbacks and
// completes, and the next heavy_update calls what was saved and empties the list. The second half
// checks the parts that set and clear bits in the brain's state.
TEST_F(part_executors, savedCallsRunAfterTheThinkStepAndStateBitsFollowTheirParts) {
    struct counter {
        uint32_t calls = 0;
        void on(uint32_t) { ++calls; }
    } c;
    ai_part call;
    // The delegate holds the address of the local counter, so the counter has to live until
    // heavy_update has made the call.
    call.part = part_call_callback;
    call.data[0].assign_delegate(delegate(&c, member_function<&counter::on>()));
    fresh();
    EXPECT_EQ(start(call), ai_task::done);
    ai_part empty_call;
    empty_call.part = part_call_callback;
    fresh();
    EXPECT_EQ(start(empty_call), ai_task::done);
    // Still one entry after two completed parts: the part without a delegate is finished like any
    // other but adds nothing that a later pass would try to call.
    EXPECT_EQ(brain.callbacks.size(), 1u) << "an empty call is not saved";
    brain.heavy_update(100);
    EXPECT_EQ(c.calls, 1u);
    EXPECT_TRUE(brain.callbacks.empty());

    struct row {
        uint8_t part;
        uint32_t value;
    } rows[] = {{part_precond_set, ai_precond_ids::precond_too_close_in_melee},
                {part_mem_set, 0x30},
                {part_set_inner_state, 0x104}};
    for (const row& r : rows) {
        fresh();
        EXPECT_EQ(start(part_of(r.part, r.value)), ai_task::done);
    }
    // Preconditions are packed 32 to a word: id >> 5 picks the word and id & 31 the bit. Word 4
    // therefore holds the ids 128 to 159, the one tested here among them.
    EXPECT_TRUE((brain.preconds[4] >> (ai_precond_ids::precond_too_close_in_melee & 31)) & 1u);
    EXPECT_EQ(brain.mem_flags & 0x30u, 0x30u);
    EXPECT_EQ(brain.inner_state & 0x04u, 0x04u) << "the low byte only";
    fresh();
    start(part_of(part_precond_clear, ai_precond_ids::precond_too_close_in_melee));
    fresh();
    // Clears just the bits it names: 0x30 without 0x10 leaves 0x20, so a script can drop one flag
    // and keep its neighbour.
    start(part_of(part_mem_clear, 0x10));
    EXPECT_FALSE((brain.preconds[4] >> (ai_precond_ids::precond_too_close_in_melee & 31)) & 1u);
    EXPECT_EQ(brain.mem_flags & 0x30u, 0x20u);
}

// A part without an executor must neither fail the script nor hold it for good. Its start leaves
// the task running and its first run completes it, so the script moves on to the next part.
TEST_F(part_executors, aPartNoBrainKnowsRunsUntilItsFirstRun) {
    const ai_part p = part_of(part_face_group_threat);
    fresh();
    EXPECT_EQ(start(p), ai_task::running);
    EXPECT_EQ(run(p), ai_task::done);
}

// Follows the ideal placement from the part's values into brain.movement.ideal. The NPC stands at
// the origin and the target 10 m ahead. A plain target brings position and rotation; stopping
// short of it keeps the position on the line between them and drops the rotation; options from the
// attach value change the flags or the facing.
TEST_F(part_executors, aPointToPointMoveAimsAtItsTargetOrShortOfItAndTheClearEndsIt) {
    thing target;
    target.at = vec3f{0.0f, 0.0f, 10.0f};
    constexpr uint32_t pos = p2p_placement::has_position, rot = p2p_placement::has_rotation,
                       cur = p2p_placement::from_current, blend = p2p_placement::blend;
    struct row {
        uint16_t options;    // the attach value's word; 0xFFFF: an entity value, no options
        const char* locator; // a named value instead
        float short_of;
        vec3f point;
        uint32_t flags;
        // The z of the placement's forward axis: 1 means facing as the target does, -1 turned
        // about. In the table the -1 comes from option 0x8.
        float forward_z;
    } rows[] = {
        {0xFFFF, nullptr, 0.0f, {0.0f, 0.0f, 10.0f}, pos | rot | p2p_placement::no_blend, 1.0f},
        {0xFFFF, nullptr, 2.0f, {0.0f, 0.0f, 8.0f}, pos | p2p_placement::no_blend, 1.0f},
        {0xFFFF, nullptr, 20.0f, {0.0f, 0.0f, 0.0f}, pos | p2p_placement::no_blend, 1.0f},
        {0xFFFF, "grip", 0.0f, {0.0f, 1.0f, 10.0f}, pos | rot | p2p_placement::no_blend, 1.0f},
        {0xFFFF, "sole", 0.0f, {0.0f, 0.0f, 10.0f}, pos | rot | p2p_placement::no_blend, 1.0f},
        {0x8, nullptr, 0.0f, {0.0f, 0.0f, 10.0f}, pos | rot | p2p_placement::no_blend, -1.0f},
        {0x4 | 0x3, nullptr, 0.0f, {0.0f, 0.0f, 10.0f}, pos | cur | blend | p2p_placement::no_blend, 1.0f},
    };
    for (const row& r : rows) {
        ai_part p = part_of(part_set_p2p_move_ideal);
        p.data[0].set_entity(ref_of(target));
        // The second value decides how the target is read, by its type: a named value looks up a
        // locator on the target, a small one carries option bits, an entity gives neither. A
        // locator the target lacks, "sole", falls back to the target's own transform instead of
        // failing the part.
        if (r.locator)
            p.data[1].set_named_id(0, 0, str_shared(r.locator));
        else if (r.options != 0xFFFF)
            p.data[1].set_small(&r.options, vs_value::type_small);
        else
            p.data[1].set_entity(npc.ai_self());
        // One number carries both times: 2501 / 1000 = 2 and the remainder is 501, each in
        // milliseconds. The placement keeps them in seconds.
        p.data[2].set_u32(2501);
        p.data[3].set_fp32(r.short_of);
        fresh();
        ASSERT_EQ(start(p), ai_task::done) << r.options;
        const p2p_placement& i = brain.movement.ideal;
        EXPECT_NEAR(i.target.m[3][0], r.point.x, 1e-5f);
        EXPECT_NEAR(i.target.m[3][1], r.point.y, 1e-5f);
        EXPECT_NEAR(i.target.m[3][2], r.point.z, 1e-5f) << r.short_of;
        EXPECT_EQ(i.flags, r.flags) << r.options;
        EXPECT_FLOAT_EQ(i.target.m[2][2], r.forward_z);
        // 2501 packs a start of 2 ms and an end of 501 ms.
        EXPECT_FLOAT_EQ(i.value1, 0.002f);
        EXPECT_FLOAT_EQ(i.value2, 0.501f);
    }
    fresh();
    // Clearing sets all flags to zero, and a placement without flags is one that no longer
    // applies. The checks further down start from this state.
    EXPECT_EQ(start(part_of(part_clear_move_ideal)), ai_task::done);
    EXPECT_EQ(brain.movement.ideal.flags, 0u);
    fresh();
    // The first value is the number 5 here, neither an entity nor a cover, so the part has nothing
    // to aim at and says so.
    EXPECT_EQ(start(part_of(part_set_p2p_move_ideal, 5)), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "target is not entity/cover");
    // Its end places the pose into the ideal placement; the plain move's end leaves that alone.
    ai_part finish = part_of(part_finish_move_ideal);
    finish.data[0].set_entity(ref_of(target));
    fresh();
    EXPECT_EQ(start(finish), ai_task::done);
    EXPECT_EQ(brain.movement.ideal.flags, 0u);
    finish.part = part_finish_p2p_move_ideal;
    fresh();
    EXPECT_EQ(start(finish), ai_task::done);
    EXPECT_TRUE(brain.movement.ideal.flags & pos);
    EXPECT_FLOAT_EQ(brain.movement.ideal.position.z, 10.0f);
}

// Each of these parts needs a cover, a list of cover nodes or a cover to start from, and the
// fixture gives none. The texts differ by part, so the check also shows that the failure came from
// the part's own test. Clearing is the exception, since there is nothing to undo.
TEST_F(part_executors, coverPartsWithoutACoverFailWithTheirTexts) {
    struct row {
        uint8_t part;
        const char* failure;
    } rows[] = {{part_get_path_to_cover, "empty cover"},
                {part_get_cover_path, "cover nodes are not specified"},
                {part_get_cover_path_follow_links, "empty cover from"},
                {part_set_lock_cover, "cannot find cover_node"},
                {part_find_lock_cover, "cannot find cover_node"}};
    for (const row& r : rows) {
        fresh();
        EXPECT_EQ(start(part_of(r.part)), ai_task::failed) << r.failure;
        EXPECT_STREQ(task.last_failure(), r.failure);
    }
    fresh();
    EXPECT_EQ(start(part_of(part_clear_cover, 0)), ai_task::done) << "no cover to clear is no failure";
}

// An entry holds the place and an expiry 3000 ms ahead. It matches while the expiry has not passed
// and the object is at most 7.5 m from that place, both bounds included. Asking is not a pure
// read: the lookup that finds the entry expired also removes it, as the empty list shows.
TEST_F(part_executors, anObjectIsRememberedForThreeSecondsWhereItWas) {
    thing o;
    const weak_ref r = ref_of(o);
    EXPECT_FALSE(brain.is_remembered(r));
    brain.remember(r);
    npc.now += 3000;
    EXPECT_TRUE(brain.is_remembered(r)) << "at the expiry";
    npc.now += 1;
    EXPECT_FALSE(brain.is_remembered(r)) << "expired 1 ms ago";
    EXPECT_TRUE(brain.remembered_objects.empty());
    // Remembered anew at the origin, so the two distance checks below measure from there. The
    // clock stands still from here on, which leaves the distance as the one thing that can change
    // the answer.
    brain.remember(r);
    EXPECT_EQ(brain.remembered_objects.size(), 1u) << "a fresh entry";
    o.at = vec3f{7.5f, 0.0f, 0.0f};
    EXPECT_TRUE(brain.is_remembered(r)) << "exactly 7.5 m away";
    o.at = vec3f{7.51f, 0.0f, 0.0f};
    EXPECT_FALSE(brain.is_remembered(r));
    brain.remember(r);
    brain.remember(r);
    EXPECT_EQ(brain.remembered_objects.size(), 1u) << "remembered again, one entry";
}

// Goes through parts that must refuse for want of an enemy, a usable distance or a shooting
// position, each with its own text. It then shows the other way to decline: a strike at an enemy
// someone else is striking reports done, not failed, so the script carries on.
TEST_F(part_executors, theCommonBrainsDistanceAndMeleePartsRefuseWhatTheyCannotDo) {
    thing foe, other;
    struct row {
        uint8_t part;
        uint32_t d0;
        bool enemy;
        const char* failure;
    } rows[] = {{part_fallback, 5000, true, "max dist is 0"},
                {part_fallback, 5003, false, "cannot set hold aloof goal"},
                {part_hold_aloof, 2005, false, "cannot set hold aloof goal"},
                {part_get_path_to_enemy_los, 0, true,
                 "part_get_path_to_enemy(_los, _lkp_los) failed: cannot find shoot position"},
                {part_store_enemy_position_in_saveposition, 0, false, "no enemy!"},
                {part_move_away_path, 2003, true, "cannot set move away goal"}};
    for (const row& r : rows) {
        // A row without an enemy gets an empty reference, not the one left by the row before, so
        // the missing enemy is real in each case that depends on it.
        brain.enemy = r.enemy ? ref_of(foe) : weak_ref();
        fresh();
        EXPECT_EQ(start(part_of(r.part, r.d0)), ai_task::failed) << r.failure;
        EXPECT_STREQ(task.last_failure(), r.failure);
    }
    brain.enemy = ref_of(foe);
    // The stored place is enemy_pos, what the brain believes, and not foe's actual place, which is
    // the origin. A z of 3 in save_position tells the two apart.
    brain.enemy_pos = vec3f{1.0f, 2.0f, 3.0f};
    fresh();
    EXPECT_EQ(start(part_of(part_store_enemy_position_in_saveposition)), ai_task::done);
    EXPECT_EQ(brain.save_position.z, 3.0f);

    // A melee strike at an enemy another NPC already strikes ends at once and starts nothing.
    constexpr uint32_t can = ai_precond_ids::precond_can_melee_attack;
    // Another NPC now holds the lock on the enemy. The strike is allowed by its precondition bit
    // in both tries, so the lock alone makes the difference between done here and running further
    // down.
    npc.striker = &other;
    fresh();
    brain.preconds[can >> 5] |= 1u << (can & 31);
    EXPECT_EQ(start(part_of(part_melee_attack)), ai_task::done);
    npc.striker = nullptr;
    fresh();
    brain.preconds[can >> 5] |= 1u << (can & 31);
    EXPECT_EQ(start(part_of(part_melee_attack)), ai_task::running);
    brain.enemy = weak_ref();
}

TEST_F(part_executors, aMeleeBlowEndsWithItsPartOnceItsActionHasPlayedUnlessItIsLocked) {
    thing foe;
    brain.enemy = ref_of(foe);
    constexpr uint32_t can = ai_precond_ids::precond_can_melee_attack;
    // One attack record is enough; with both the enabled and selected flags it is the one that the
    // start takes as its running blow. Without a record there would be no running attack to check.
    ASSERT_TRUE(brain.attacks.resize(1));
    for (const bool locked : {false, true}) {
        fresh();
        brain.preconds[can >> 5] |= 1u << (can & 31);
        brain.attacks[0].flags = attack_record::enabled | attack_record::selected;
        ASSERT_EQ(start(part_of(part_melee_attack)), ai_task::running);
        ASSERT_NE(brain.running_attack(), nullptr);
        // The blow's motion plays on the body's default layer: the blow goes on, though its
        // action is already the current one.
        npc.layers[0].set_packed(7, 0, 0, 1, 0.0f);
        ASSERT_EQ(brain.cur_action, brain.target_action);
        // Run twice in a row, since a part that looked just at whether its action is current would
        // end here: current and target action are equal already. It has to look at the motion on
        // the layer.
        EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::running) << locked;
        EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::running) << locked;
        EXPECT_NE(brain.running_attack(), nullptr);
        if (locked) {
            EXPECT_TRUE(brain.set_melee_lock(true));
        }
        // The motion has played.
        npc.layers[0].set_packed(7, 0, 0, 0, 0.0f);
        EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::done) << locked;
        // A held blow outlives its part until whoever holds it lets go.
        EXPECT_EQ(brain.running_attack() != nullptr, locked);
        // Attack 0 is reported in bit 0. The bit is set when the part's end also ended the blow
        // and stays clear while the blow is held.
        EXPECT_EQ(brain.attack_stopped & 1u, locked ? 0u : 1u);
        // Ends the blow that the locked row still has running and clears the stopped bit, so
        // nothing of one row reaches the next or the check after the loop.
        brain.stop_melee_attacks(true);
        brain.attack_stopped = 0;
    }
    // Without a running blow the part has nothing to wait for.
    fresh();
    EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::done);
    brain.enemy = weak_ref();
}

// The second way to tell that a blow is still in swing: the graph plays the state that the
// attack's action names. The name comes from melee_attacks[0] in the parameters, matching attack
// record 0, so the parameters must be set before the strike starts.
TEST_F(part_executors, aMeleeBlowLastsWhileTheGraphStateItsActionAskedForPlays) {
    thing foe;
    brain.enemy = ref_of(foe);
    npc_combat_params params;
    ASSERT_TRUE(params.melee_attacks.resize(1));
    params.melee_attacks[0].action = str_shared("melee_attack0");
    brain.set_combat_params(&params);
    constexpr uint32_t can = ai_precond_ids::precond_can_melee_attack;
    ASSERT_TRUE(brain.attacks.resize(1));
    fresh();
    brain.preconds[can >> 5] |= 1u << (can & 31);
    brain.attacks[0].flags = attack_record::enabled | attack_record::selected;
    ASSERT_EQ(start(part_of(part_melee_attack)), ai_task::running);
    // No motion on the default layer, but the graph swings the blow's state: the blow goes on.
    npc.playing_state = "melee_attack0";
    EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::running);
    EXPECT_NE(brain.running_attack(), nullptr);
    // Another state playing is not the blow's.
    npc.playing_state = "throw_grenade";
    EXPECT_EQ(run(part_of(part_melee_attack)), ai_task::done);
    EXPECT_EQ(brain.running_attack(), nullptr);
    // The parameters are a local of this test while the brain belongs to the fixture, so the brain
    // has to drop its pointer before they go.
    brain.set_combat_params(nullptr);
    brain.enemy = weak_ref();
}

// Walks from a cover along its links until no free next one is left. Four covers are linked 0 to
// 1, 1 to 2 and 2 back to 1, and cover 3 has no link. A walk that did not remember the covers it
// passed would go round between 1 and 2 without end.
TEST(cover_links_walk, endsWhereTheFreeLinksEndOrComeBackToACoverPassed) {
    cover_manager m;
    // Room for all covers is made before the first is added, because the shared table is then
    // given the address of record 0 together with the count.
    ASSERT_TRUE(m.reserve_covers(4));
    for (int i = 0; i < 4; ++i) {
        cover_record* c = m.add_cover();
        c->position = vec3f{float(i), 0.0f, 0.0f};
        // The ids a covers file gives: the records' places.
        c->id = uint16_t(i);
    }
    // The links name their ends by id, and ids are looked up in this shared table, so it must be
    // set before the first link is built.
    cover_table_set(m.record(0), m.count());
    auto link = [&](uint16_t from, uint16_t to) {
        cover_link_record l;
        l.from.load_id(m.record(from)->id);
        l.to.load_id(m.record(to)->id);
        l.lnk_type = 1;
        m.move_links().push_back(static_cast<cover_link_record&&>(l));
    };
    link(0, 1);
    link(1, 2);
    link(2, 1); // a circle between 1 and 2
    // The links are pushed straight into the list, so the manager has to be told once they are
    // complete, before the walk asks for a cover's links.
    m.links_changed();
    walker npc;
    // From 0 the walk goes to 1 and then 2; the one link from 2 leads back to 1, already passed,
    // so 2 is the answer. Starting at 3 returns 3 itself, not null.
    EXPECT_EQ(ai_brain_unit::last_free_linked_cover(m, m.record(0), &npc), m.record(2));
    EXPECT_EQ(ai_brain_unit::last_free_linked_cover(m, m.record(3), &npc), m.record(3)) << "no link";
    thing other;
    // With cover 2 owned by someone else the walk from 0 stops one step earlier, at 1: a taken
    // cover is not entered, and the last free one is the result.
    m.record(2)->owner = ref_of(other);
    EXPECT_EQ(ai_brain_unit::last_free_linked_cover(m, m.record(0), &npc), m.record(1))
        << "a taken cover ends it";
    // The shared table points into this manager's records and outlives the test, so it is emptied
    // before the records are cleared.
    cover_table_set(nullptr, 0);
    m.clear();
}

// A script action plays its motion on the "default" layer: a looped one holds the part until the
// script moves on, a single one until the graph has taken the request; names and ids that resolve
// to nothing fail the part.
TEST_F(part_executors, aScriptActionWritesItsMotionRequestAndWaitsForIt) {
    struct row {
        const char* what;
        const char* name; // null: d0 is an index
        uint16_t index;
        uint32_t looped, given;
        uint8_t started; // the status after the start
        uint16_t motion; // the request's motion, 0xFFFF when none was written
        uint8_t mode;
    } rows[] = {
        {"single by name", "bow", 0, 0, 0, ai_task::running, 3, 2},
        {"looped by name", "bow", 0, 1, 0, ai_task::running, 3, 1},
        {"unknown name", "nope", 0, 0, 0, ai_task::failed, 0xFFFF, 0},
        {"by index", nullptr, 7, 0, 1, ai_task::running, 7, 2},
        {"no index given", nullptr, 0xFFFF, 0, 1, ai_task::failed, 0xFFFF, 0},
    };
    for (const row& r : rows) {
        // An empty value, so a packed request found later can only come from this row's part. That
        // is also what lets the failing rows show that nothing was written.
        npc.layers[0] = vs_value();
        brain.cur_action = str_shared("idle");
        fresh();
        ai_part p;
        p.part = part_script_action;
        if (r.name)
            p.data[0].set_string(str_shared(r.name));
        else
            p.data[0].set_small(&r.index, vs_value::type_small);
        p.data[1].set_u32(r.looped);
        p.data[2].set_u32(r.given);
        EXPECT_EQ(start(p), r.started) << r.what;
        if (r.motion == 0xFFFF) {
            EXPECT_NE(npc.layers[0].type, vs_value::type_packed) << r.what;
            continue;
        }
        ASSERT_EQ(npc.layers[0].type, vs_value::type_packed) << r.what;
        EXPECT_EQ(npc.layers[0].packed_v16(), r.motion) << r.what;
        EXPECT_EQ(npc.layers[0].packed_v8(), r.mode) << r.what;
        EXPECT_EQ(npc.layers[0].packed_v8_ext(), 1) << r.what << ": played by name";
        EXPECT_EQ(brain.cur_action, str_shared("do_not_disturb")) << r.what;
        EXPECT_EQ(run(p), ai_task::running) << r.what << ": the request is still to be taken";
        // A jump of 100 s before the request is taken shows that a looped motion isn't ended by
        // time: it still runs afterwards, while the single one finishes because its request is
        // gone.
        npc.now += 100000;
        // The graph took it: the layer holds no request any more.
        npc.layers[0].set_packed(0xFFFF, 0, 0, 0, 0.0f);
        EXPECT_EQ(run(p), r.looped ? ai_task::running : ai_task::done) << r.what;
    }
}

// The part asks the sequence player for a state and has two ways to end: with a time given, when
// that time is over; without one, when no motion request is left waiting on the body layer. A
// refusal and a missing name fail with the same text, so the name in asked is what tells them
// apart.
TEST_F(part_executors, aSetActionAsksTheSequencePlayerForItsStateAndEndsByItsTimeOrTheIdleLayer) {
    struct row {
        const char* what;
        const char* name; // null: no name given
        uint32_t ms;
        uint8_t started;
    } rows[] = {
        {"taken, no time", "reach", 0, ai_task::running},
        {"taken, with a time", "reach", 500, ai_task::running},
        {"refused", "leap", 0, ai_task::failed},
        {"no name", nullptr, 0, ai_task::failed},
    };
    for (const row& r : rows) {
        npc.layers[0] = vs_value();
        npc.asked.clear();
        // Both actions start as "idle" so that the change to the requested state shows. A part
        // that took its state has to set both.
        brain.cur_action = brain.target_action = str_shared("idle");
        fresh();
        ai_part p;
        p.part = part_set_action;
        if (r.name) p.data[0].set_string(str_shared(r.name));
        if (r.ms) p.data[1].set_u32(r.ms);
        EXPECT_EQ(start(p), r.started) << r.what;
        if (r.started == ai_task::failed) {
            EXPECT_STREQ(task.last_failure(), "cannot find transition/motion") << r.what;
            EXPECT_EQ(npc.asked, r.name ? r.name : "")
                << r.what << ": a state without a name is never asked for";
            continue;
        }
        EXPECT_EQ(npc.asked, r.name) << r.what;
        EXPECT_EQ(brain.cur_action, str_shared(r.name)) << r.what;
        EXPECT_EQ(brain.target_action, str_shared(r.name)) << r.what;
        if (r.ms) {
            EXPECT_EQ(run(p), ai_task::running) << r.what << ": before its time";
            npc.now += r.ms;
        } else {
            // A motion request on the body layer still to be taken holds the part.
            npc.layers[0].set_packed(3, 2, 0, 1, 0.0f);
            EXPECT_EQ(run(p), ai_task::running) << r.what;
            npc.layers[0].set_packed(0xFFFF, 0, 0, 0, 0.0f);
        }
        EXPECT_EQ(run(p), ai_task::done) << r.what;
    }
}

// Steps the clock by 250 ms and runs the part at each step until it is done. Carried to its end
// after 1000 ms, the state holds the part through 750 and lets go at 1000. If it never arrives,
// the part runs through 9750 and ends at 10000. Another state on its way, or none, holds nothing.
TEST_F(part_executors, aSetActionHoldsWhileTheGraphCarriesItsStateThereAtMostTenSeconds) {
    // A body still stopping takes a state it reaches only from standing: a part that ended at
    // once let the next script's request replace it, and the state never played.
    struct row {
        const char* what;
        const char* carried; // what the graph still carries
        uint32_t arrives;    // ms after the start when it arrives (0: never)
        uint32_t done_at;    // ms after the start when the part is done
    } rows[] = {
        {"reached after a second", "reach", 1000, 1000},
        {"never reached: the graph's own wait", "reach", 0, 10000},
        {"another state on its way", "walk", 0, 0},
        {"nothing carried", "", 0, 0},
    };
    for (const row& r : rows) {
        npc.layers[0] = vs_value();
        npc.on_way.clear();
        brain.cur_action = brain.target_action = str_shared("idle");
        fresh();
        ai_part p;
        p.part = part_set_action;
        p.data[0].set_string(str_shared("reach"));
        ASSERT_EQ(start(p), ai_task::running) << r.what;
        // Set after the start, so the part has to ask the graph again on its runs. A part that
        // asked once at the start would have seen nothing on its way.
        npc.on_way = r.carried;
        const uint32_t t0 = npc.now;
        for (uint32_t ms = 0; ms <= 12000; ms += 250) {
            npc.now = t0 + ms;
            // The state arrives before the run of the same step, so the part has to notice it at
            // exactly r.arrives and not one step later. An arrival of 0 keeps the state on its way
            // for the whole loop.
            if (r.arrives && ms >= r.arrives) npc.on_way.clear();
            const uint8_t s = run(p);
            if (ms < r.done_at) {
                ASSERT_EQ(s, ai_task::running) << r.what << " at " << ms << " ms";
            } else {
                EXPECT_EQ(s, ai_task::done) << r.what << " at " << ms << " ms";
                break;
            }
        }
    }
}

TEST_F(part_executors, aDangerActivityHandsItsLowByteToTheBodyAndCompletes) {
    // The second value is wider than a byte: 0x10C & 0xFF = 12. The last row shows that 0 is
    // handed on like any other activity and not taken for "none given".
    const uint32_t given[] = {22, 0x10C, 0};
    const uint8_t said[] = {22, 12, 0};
    for (uint32_t i = 0; i < 3; ++i) {
        fresh();
        npc.activities.clear();
        EXPECT_EQ(start(part_of(part_danger_activity, given[i])), ai_task::done) << given[i];
        EXPECT_EQ(npc.activities, std::vector<uint8_t>{said[i]}) << given[i];
    }
}

// Two kinds of waiting share one rule: a body without a sequence ends the wait. With a sequence,
// the action parts wait for reached and the start part waits for begun. The rows set these flags
// against each other, so a part that read the wrong one would give the opposite status.
TEST_F(part_executors, anActionPartWaitsOnlyOnTheSequenceTheBodyPlays) {
    // The action is one the brain never plays itself: a graph-driven body (no sequence) must not
    // hold the script on it, or the script and its interrupts stop for good.
    struct row {
        const char* what;
        uint8_t part;
        bool playing, reached, begun;
        uint8_t status;
    } rows[] = {
        {"no sequence", part_target_action, false, false, false, ai_task::done},
        {"not reached yet", part_target_action, true, false, true, ai_task::running},
        {"reached", part_target_action, true, true, false, ai_task::done},
        {"face-alert action, not reached", part_set_face_alert_action, true, false, true, ai_task::running},
        {"start: no sequence", part_wait_for_action_start, false, false, false, ai_task::done},
        {"start: not started", part_wait_for_action_start, true, true, false, ai_task::running},
        {"start: started", part_wait_for_action_start, true, false, true, ai_task::done},
    };
    for (const row& r : rows) {
        brain.cur_action = brain.target_action = str_shared("idle");
        fresh();
        ai_part p;
        p.part = r.part;
        p.data[0].set_string(str_shared("look_around"));
        npc.playing = r.playing, npc.reached = r.reached, npc.begun = r.begun;
        start(p);
        EXPECT_EQ(run(p), r.status) << r.what;
        if (r.part == part_target_action) {
            EXPECT_EQ(brain.target_action, str_shared("look_around"))
                << r.what << ": the action stays asked for";
        }
    }
}

// Follows the length of the task list through the calls. With n entries after the fixture's
// attach, a second attach appends the same task again for n + 1, the detach deletes it and removes
// both entries for n - 1, and a new attach brings a new task and n again. The task belongs to the
// brain.
TEST_F(part_executors, theCombatTaskIsMadeAtAttachAppendedLastAndGoesWithTheDetach) {
    monster_combat_task* first = brain.combat_task;
    ASSERT_NE(first, nullptr);
    ASSERT_GE(brain.tasks.size(), 2u);
    EXPECT_EQ(brain.tasks[brain.tasks.size() - 1], first);
    EXPECT_EQ(brain.tasks[brain.tasks.size() - 2], &brain.do_nothing) << "behind the last resort";
    const uint32_t listed = brain.tasks.size();
    brain.attach(&npc);
    EXPECT_EQ(brain.combat_task, first) << "attached again, the same task";
    EXPECT_EQ(brain.tasks.size(), listed + 1);
    EXPECT_EQ(brain.tasks[listed], first) << "appended once more";
    brain.detach();
    EXPECT_EQ(brain.combat_task, nullptr);
    EXPECT_EQ(brain.tasks.size(), listed - 1) << "every entry of the deleted task leaves the list";
    // After the detach the old task no longer exists; its pointer serves here as an address to
    // compare with, so that no list entry can still lead to it.
    for (uint32_t i = 0; i < brain.tasks.size(); ++i)
        EXPECT_NE(brain.tasks[i], static_cast<brain_task*>(first)) << i;
    brain.attach(&npc);
    ASSERT_NE(brain.combat_task, nullptr) << "a new one after a detach";
    EXPECT_EQ(brain.tasks.size(), listed);
    EXPECT_EQ(brain.tasks[listed - 1], brain.combat_task);
    // The script task still leads; the combat task never takes over from the last resort.
    brain.tasks.update(0, false, false);
    EXPECT_EQ(brain.tasks.current(), &task);
}

// The name is worked out from cur_scr_id on each call, so writing the id is enough and no brain or
// running script is needed. Scripts without a name of their own, and no script at all, read
// "combat idle".
TEST(combat_task_names, theNameFollowsTheCurrentScript) {
    using namespace ai_script_ids;
    struct row {
        uint8_t script;
        const char* name;
    } rows[] = {{scr_chase_enemy, "chase enemy"},       {scr_back_away_from_enemy, "back away from enemy"},
                {scr_melee_attack, "melee attack"},     {scr_range_attack, "range attack"},
                {scr_range_attack_wait, "combat idle"}, {scr_none, "combat idle"}};
    monster_combat_task t;
    for (const row& r : rows) {
        t.cur_scr_id = r.script;
        EXPECT_STREQ(t.name(), r.name) << int(r.script);
    }
}

// Each row after the first changes one condition of the ready state, so a refused shot can be laid
// to that condition. Refusing is not silence: an order with start false still goes to the weapon,
// which is how a burst under way learns to stop.
TEST_F(part_executors, theBrainFiresOnlyAtALiveEnemyWithAnAimedWeaponAndARangeAttack) {
    using namespace ai_precond_ids;
    // A brain whose fight can be blocked at will, as the answer comes from a virtual call that the
    // row has to control.
    struct blocked_brain final : ai_brain_unit {
        bool blocked = false;
        bool combat_blocked() const override { return blocked; }
    };
    struct row {
        const char* what;
        bool dead, can_range, aimed, blocked, fire;
    } rows[] = {{"all ready", false, true, true, false, true},
                {"a dead enemy", true, true, true, false, false},
                {"no range attack", false, false, true, false, false},
                {"not aimed", false, true, false, false, false},
                {"the fight blocked", false, true, true, true, false}};
    thing foe;
    for (const row& r : rows) {
        blocked_brain b;
        b.attach(&npc);
        b.enemy = ref_of(foe);
        npc.dead = r.dead ? &foe : nullptr;
        b.blocked = r.blocked;
        if (r.can_range) b.preconds[precond_can_range_attack >> 5] |= 1u << (precond_can_range_attack & 31);
        if (r.aimed) b.preconds[precond_weapon_aimed >> 5] |= 1u << (precond_weapon_aimed & 31);
        // Set half a second ahead so that bringing it forward is visible. It has to happen in
        // every row, fired or not.
        b.heavy_update_time = npc.now + 500;
        npc.fired.clear();
        EXPECT_EQ(b.fire_if_ready(), r.fire) << r.what;
        ASSERT_EQ(npc.fired.size(), 1u) << r.what << ": the weapon is always told";
        EXPECT_EQ(npc.fired[0].start, r.fire) << r.what;
        EXPECT_EQ(npc.fired[0].burst_max, 0u) << r.what << ": the further values are zero";
        EXPECT_LE(b.heavy_update_time, npc.now) << r.what << ": the next think is brought forward";
    }
    npc.dead = nullptr;
}

} // namespace part_exec_test

namespace part_exec_test {

// Parts that need a held cover fail without one; with one, the teleport stands the NPC upright at
// it facing its way, and a cover path the brain may not take waits.
TEST_F(part_executors, heldCoverPartsPlaceTheNpcOrWaitForTheirPermission) {
    for (uint8_t id : {part_teleport_to_cover, part_set_move_ideal_cover, part_get_cover_by_cover_path}) {
        fresh();
        EXPECT_EQ(start(part_of(id)), ai_task::failed) << int(id);
        EXPECT_STREQ(task.last_failure(), "empty cover") << int(id);
    }
    cover_record c;
    c.position = vec3f{3.0f, 0.5f, -2.0f};
    // Facing +x and leaning down: the placement keeps the body upright.
    c.direction = normal16_pack(0.8f, -0.6f, 0.0f);
    cover_link_bind(brain.cover, &c);
    fresh();
    EXPECT_EQ(start(part_of(part_teleport_to_cover)), ai_task::done);
    EXPECT_EQ(npc.at.x, 3.0f);
    EXPECT_EQ(npc.at.y, 0.5f);
    EXPECT_EQ(npc.at.z, -2.0f);
    EXPECT_NEAR(npc.placed.m[2][0], 1.0f, 1e-3f) << "forward along the cover";
    EXPECT_EQ(npc.placed.m[2][1], 0.0f);
    EXPECT_EQ(npc.placed.m[1][1], 1.0f) << "upright";
    EXPECT_NEAR(npc.placed.m[0][2], -1.0f, 1e-3f) << "the side completes a right-handed body";
    fresh();
    EXPECT_EQ(start(part_of(part_get_cover_by_cover_path)), ai_task::running) << "not allowed: it waits";
    EXPECT_EQ(brain.movement.goal.type, 0) << "and asks for no path";
    EXPECT_EQ(run(part_of(part_get_cover_by_cover_path)), ai_task::done) << "no run entry: done";
    ai_part ideal = part_of(part_set_move_ideal_cover, 1);
    ideal.data[1].set_bool(true);
    fresh();
    EXPECT_EQ(start(ideal), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "cannot find link or link cannot be locked");
    // The cover is a local of this test, so the brain's link to it is released before it goes.
    brain.cover.reset();
}

// The turn toward the enemy, else the target, else the held cover: refused while walking a path,
// started only by a graph that can turn, and over once the body stands idle again.
TEST_F(part_executors, theTurnToTheTargetNeedsAStandingNpcAndATargetAndEndsInIdle) {
    fresh();
    EXPECT_EQ(start(part_of(part_monster_turn_to_target)), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "has not target (enemy, entity or cover)");
    thing foe;
    // foe itself stays at the origin, where the NPC stands, so the 90 degrees expected below can
    // only come from enemy_pos.
    brain.enemy = ref_of(foe);
    brain.enemy_pos = vec3f{1.0f, 0.0f, 0.0f}; // a quarter turn to the right
    fresh();
    EXPECT_EQ(start(part_of(part_monster_turn_to_target)), ai_task::done) << "a graph without a turn";
    npc.turns = true;
    npc.states = {"turn"};
    fresh();
    EXPECT_EQ(start(part_of(part_monster_turn_to_target)), ai_task::running);
    EXPECT_NEAR(npc.layers[1].as_fp32(), 90.0f, 1e-3f) << "the turn's yaw in degrees";
    EXPECT_TRUE(brain.mem_flags & brain.mem_turning);
    npc.layers[0].set_packed(5, 2, 0, 1, 0.0f); // the body plays the turn
    EXPECT_EQ(run(part_of(part_monster_turn_to_target)), ai_task::running);
    npc.layers[0].set_packed(0xFFFF, 0, 0, 0, 0.0f);
    EXPECT_EQ(run(part_of(part_monster_turn_to_target)), ai_task::done);
    EXPECT_FALSE(brain.mem_flags & brain.mem_turning);
    // Already facing it: nothing to turn.
    npc.yaw = 1.5707964f;
    fresh();
    EXPECT_EQ(start(part_of(part_monster_turn_to_target)), ai_task::done);
    // Under way along a path it refuses.
    brain.movement.goal.type = 4;
    brain.movement.goal.waypoints.push_back(waypoint{});
    fresh();
    EXPECT_EQ(start(part_of(part_monster_turn_to_target)), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "need_complete_movement");
    brain.movement.goal.waypoints.clear();
    brain.movement.goal.type = 0;
    brain.enemy = weak_ref();
    npc.turns = false;
    npc.states.clear();
    fresh();
    EXPECT_EQ(start(part_of(part_enable_turn_on_place, 1)), ai_task::done);
    EXPECT_NE(npc.layers[2].type, vs_value::type_fp32) << "a graph without the parameter is left alone";
    npc.turns = true;
    // On is written as 1.1 and off as 0, both as floats into slot 2. Running on before off makes
    // the 0 a real change and not the slot's first value.
    for (uint32_t on : {1u, 0u}) {
        fresh();
        EXPECT_EQ(start(part_of(part_enable_turn_on_place, on)), ai_task::done);
        EXPECT_FLOAT_EQ(npc.layers[2].as_fp32(), on ? 1.1f : 0.0f);
    }
    npc.turns = false;
}

// The jump back from a melee enemy: only close ahead, by a graph that has it, and by the chain of
// strikes or a dodge still due it switches to the jump-back script.
TEST_F(part_executors, theJumpBackSwitchesOnlyForACloseEnemyAheadWhenADodgeIsDue) {
    struct probe_task final : scripted_task {};
    probe_task scripted;
    brain.tasks.clear();
    brain.tasks.add(&scripted);
    thing foe;
    struct row {
        const char* what;
        bool enemy, graph;
        vec3f at;
        uint32_t mode, chain;
        int32_t dodge_in; // ms from now; 0 none
        bool switches;
    } rows[] = {
        {"no enemy", false, true, {0.0f, 0.0f, 1.0f}, 1, 0, 500, false},
        {"a short chain, unasked", true, true, {0.0f, 0.0f, 1.0f}, 0, 1, 500, false},
        {"no jump-back state", true, false, {0.0f, 0.0f, 1.0f}, 1, 0, 500, false},
        {"too far", true, true, {0.0f, 0.0f, 3.1f}, 1, 0, 500, false},
        {"off to the side", true, true, {1.0f, 0.0f, 0.9f}, 1, 0, 500, false},
        {"asked, the dodge passed", true, true, {0.0f, 0.0f, 1.0f}, 1, 0, -1, false},
        {"asked, no dodge", true, true, {0.0f, 0.0f, 1.0f}, 1, 0, 0, false},
        {"asked, the dodge due", true, true, {0.5f, 0.0f, 2.9f}, 1, 0, 500, true},
        {"a long chain, the dodge due", true, true, {0.0f, 0.0f, 1.0f}, 0, 5, 1, true},
    };
    for (const row& r : rows) {
        scripted.run_script_id(ai_script_ids::scr_idle_stand);
        brain.tasks.update(0, false, false);
        ASSERT_EQ(brain.tasks.current(), &scripted);
        brain.enemy = r.enemy ? ref_of(foe) : weak_ref();
        foe.at = r.at;
        npc.states = r.graph ? std::vector<std::string>{"jumpback"} : std::vector<std::string>{};
        brain.melee_chain = r.chain;
        // The offset is added as a signed number, so -1 gives 99999, a dodge just missed. An
        // offset of 0 is written as plain 0, which means no dodge at all and not one due now.
        brain.melee_need_dodge = r.dodge_in ? uint32_t(int32_t(npc.now) + r.dodge_in) : 0u;
        brain.part_start(scripted, part_of(part_melee_jump_back, r.mode));
        if (r.switches) {
            EXPECT_EQ(scripted.cur_scr_id, ai_script_ids::scr_melee_jump_back) << r.what;
        } else {
            EXPECT_EQ(scripted.status(), ai_task::done) << r.what;
            EXPECT_EQ(scripted.cur_scr_id, ai_script_ids::scr_idle_stand) << r.what;
        }
    }
    // Without a dodge due, the chance to jump grows with the chain: 2 in 10 at two strikes, 8 in 10
    // from four on.
    struct chance {
        uint32_t chain;
        float p;
    } chances[] = {{2, 0.2f}, {3, 0.5f}, {4, 0.8f}, {9, 0.8f}};
    foe.at = vec3f{0.0f, 0.0f, 1.0f};
    brain.melee_need_dodge = 0;
    for (const chance& c : chances) {
        int jumps = 0;
        for (int i = 0; i < 2000; ++i) {
            // Back to the idle script before each try, because a jump leaves the jump-back script
            // current and the next try would be counted as a jump whatever the part did.
            scripted.run_script_id(ai_script_ids::scr_idle_stand);
            brain.tasks.update(0, false, false);
            brain.melee_chain = c.chain;
            brain.part_start(scripted, part_of(part_melee_jump_back, 0));
            jumps += scripted.cur_scr_id == ai_script_ids::scr_melee_jump_back;
        }
        // For 2000 tries the spread of the share is about 0.011 at most, so 0.05 leaves more than
        // four times that and still keeps 0.2, 0.5 and 0.8 apart. A chain of 9 shows that the
        // chance stops growing at four.
        EXPECT_NEAR(jumps / 2000.0f, c.p, 0.05f) << c.chain;
    }
    brain.enemy = weak_ref();
    npc.states.clear();
    brain.tasks.clear();
}

} // namespace part_exec_test

namespace part_exec_test {

// Bit 0 of the look flags holds the look still; the part sets it for 0 and clears it for any other
// value, and the value itself is not stored. The other bits stay: 3 with 7 gives 2, and 2 with 0
// gives 3.
TEST_F(part_executors, faceNoneHoldsTheLookStillForZeroAndFreesItForAnythingElse) {
    struct row {
        uint8_t before;
        uint32_t data;
        uint8_t after;
    } rows[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {3, 7, 2}, {2, 0, 3}};
    for (const row& r : rows) {
        fresh();
        brain.look.flags = r.before;
        // Emptied in each row, so the text checked below was written by this row's part.
        brain.look.reason = "";
        EXPECT_EQ(start(part_of(part_face_none, r.data)), ai_task::done);
        EXPECT_EQ(brain.look.flags, r.after) << int(r.before) << " with " << r.data;
        EXPECT_STREQ(brain.look.reason, "ai::part_face_none");
    }
}

// A brain without a sound set must not hold up its script: the part completes without a call. Once
// the set is named, the same part plays its event from it.
TEST_F(part_executors, theWakePartCallsTheAlarmFromCalmAndCompletesWithOrWithoutASet) {
    EXPECT_EQ(start(part_of(part_sound_wake)), ai_task::done);
    EXPECT_TRUE(npc.said.empty()) << "a brain that names no set says nothing";
    fresh();
    brain.sound_scheme = str_shared("npc");
    EXPECT_EQ(start(part_of(part_sound_wake)), ai_task::done);
    ASSERT_EQ(npc.said.size(), 1u);
    EXPECT_EQ(npc.said[0], "npc:free_to_alert");
}

TEST_F(part_executors, theAttackIsAnnouncedThroughTheBrainsSetAndGoesOnWithout) {
    EXPECT_EQ(start(part_of(part_announce_attack)), ai_task::done);
    EXPECT_TRUE(npc.said.empty());
    fresh();
    brain.sound_scheme = str_shared("npc");
    EXPECT_EQ(start(part_of(part_announce_attack)), ai_task::done);
    ASSERT_EQ(npc.said.size(), 1u);
    EXPECT_EQ(npc.said[0], "npc:attack");
    // A script's own sound is played by its name from the same set; a part without one says nothing.
    ai_part p = part_of(part_play_sound);
    fresh();
    EXPECT_EQ(start(p), ai_task::done);
    p.data[0].set_string(str_shared("sc_reload"));
    fresh();
    EXPECT_EQ(start(p), ai_task::done);
    // The count goes from one to two over two sound parts, so the one without a name completed and
    // played nothing.
    ASSERT_EQ(npc.said.size(), 2u);
    EXPECT_EQ(npc.said[1], "npc:sc_reload");
}

// No map is loaded, so no node can be found. The failing part must not leave a half-made goal
// behind, or the movement would take it for a route.
TEST_F(part_executors, theRandomNodeOffTheMapFailsWithItsText) {
    EXPECT_EQ(start(part_of(part_get_path_to_random_node, 3000)), ai_task::failed);
    EXPECT_STREQ(task.last_failure(), "part_get_path_to_random_node failed - no reachable node");
    EXPECT_EQ(brain.movement.goal.type, 0u) << "the goal is left as it was";
}

// The look's target: a script's interest in a thing. Ahead within 45 degrees while the interest
// lasts needs no turn; behind, or at the interest's end, the interest is renewed for its own life
// and the body turns until it faces the thing.
// Facing the target or the last known place hands the point to the current motor, which records
// the yaw and the reason; the body turns in the frames after.
TEST_F(part_executors, facingTheTargetOrTheLastPlaceGivesTheMotorItsYawAndReason) {
    ASSERT_NE(brain.movement.current_motor(), nullptr);
    thing mark;
    mark.at = vec3f{-2.0f, 0.0f, 0.0f};
    // The NPC stands at the origin, so the yaw is atan2(x, z) of the point: atan2(3, 4) is about
    // 0.64 for the last position, and atan2(-2, 0) is -π/2 for the target on the left. The first
    // row has no target, since the last position needs none.
    struct row {
        uint8_t part;
        bool with_target;
        float yaw;
        const char* reason;
    } rows[] = {{part_face_lastposition, false, std::atan2(3.0f, 4.0f), "ai::part_face_lastposition"},
                {part_face_target, true, std::atan2(-2.0f, 0.0f), "ai::part_face_target"}};
    npc.at = vec3f{0.0f, 0.0f, 0.0f};
    brain.last_position = vec3f{3.0f, 0.0f, 4.0f};
    for (const row& r : rows) {
        fresh();
        brain.target = r.with_target ? ref_of(mark) : weak_ref{};
        // Null before each start, so a reason found afterwards was written by this part. In the
        // failing case at the end it shows that the motor was not asked to turn.
        brain.movement.turn_reason = nullptr;
        EXPECT_EQ(start(part_of(r.part)), ai_task::running) << r.reason;
        EXPECT_FLOAT_EQ(brain.movement.target_yaw, r.yaw) << r.reason;
        EXPECT_STREQ(brain.movement.turn_reason, r.reason);
    }
    fresh();
    brain.target = weak_ref{};
    brain.movement.turn_reason = nullptr;
    EXPECT_EQ(start(part_of(part_face_target)), ai_task::failed);
    EXPECT_EQ(brain.movement.turn_reason, nullptr) << "no target, no turn";
}

TEST_F(part_executors, theLookTargetTurnsOnlyWhenFarRoundOrAtItsEndAndRenewsTheInterest) {
    // The angles decide the first three rows: (1, 5) lies about 11 degrees aside and needs no
    // turn, (5, 4) about 51 and (0, -5) 180, both past the 45 allowed. The last row repeats the
    // first place at age 1000 of 1000, where the end of the interest alone brings the turn.
    struct row {
        vec3f at;
        uint32_t age; // ms since the interest began, of its 1000
        bool turns;
    } rows[] = {{{1.0f, 0.0f, 5.0f}, 0, false},
                {{5.0f, 0.0f, 4.0f}, 0, true},
                {{0.0f, 0.0f, -5.0f}, 0, true},
                {{1.0f, 0.0f, 5.0f}, 1000, true}};
    for (const row& r : rows) {
        fresh();
        npc.yaw = 0.0f;
        brain.face_yaw = 0.0f;
        thing toy;
        toy.at = r.at;
        set_interest_params ip;
        ip.mode = interest_object;
        ip.object = ref_of(toy);
        ip.duration = 1000;
        brain.look.vs_set_interest(ip, delegate(), delegate());
        const uint32_t began = npc.now;
        npc.now += r.age;
        const ai_part p = part_of(part_face_look_target);
        EXPECT_EQ(start(p), r.turns ? ai_task::running : ai_task::done) << r.at.x << " " << r.at.z;
        look_item item;
        ASSERT_TRUE(brain.look.synthetic.item_at(0, item));
        // Tells a renewal from an interest left alone: a turn moves the end to 1000 ms from now,
        // otherwise it stays 1000 ms after the beginning. In the last row these are 1000 ms apart.
        EXPECT_EQ(item.end_time, r.turns ? npc.now + 1000 : began + 1000) << r.at.x << " " << r.at.z;
        if (!r.turns) continue;
        EXPECT_EQ(run(p), ai_task::running) << "not yet round";
        // The body is turned by hand to face the thing; the part compares the yaw on its next run
        // and ends there.
        npc.yaw = std::atan2(r.at.x, r.at.z);
        EXPECT_EQ(run(p), ai_task::done) << "facing it";
        // The interest names a thing that goes at the end of this row, so it is dropped here, and
        // the clock returns to where the row began. This also leaves the brain without an interest
        // for the check after the loop.
        brain.look.clear_all();
        npc.now = began;
    }
    fresh();
    EXPECT_EQ(start(part_of(part_face_look_target)), ai_task::done) << "no interest, no turn";
}

} // namespace part_exec_test

namespace part_exec_test {

// Each heavy pass offers the idle call to the NPC's set; a dead NPC or the player's own brain
// offers none.
TEST_F(part_executors, everyPassOffersTheIdleCallUnlessDeadOrPlayerDriven) {
    struct row {
        bool player, alive;
        size_t calls;
    } rows[] = {{false, true, 1}, {false, false, 0}, {true, true, 0}};
    for (const row& r : rows) {
        // A new walker for each row starts with an empty list of calls. It is declared before the
        // brain so that the brain, attached to it, is destroyed first.
        walker other;
        other.alive = r.alive;
        std::unique_ptr<ai_brain_unit> b = r.player ? std::unique_ptr<ai_brain_unit>(new player_brain_unit())
                                                    : std::make_unique<ai_brain_unit>();
        b->attach(&other);
        b->sound_scheme = str_shared("npc");
        b->heavy_update(200);
        // Counts the idle calls alone, because a heavy pass may offer other events from the same
        // set, and those must not change the result.
        size_t idle = 0;
        for (const std::string& said : other.said)
            idle += said == "npc:idle";
        EXPECT_EQ(idle, r.calls) << (r.player ? "player" : "npc") << (r.alive ? " alive" : " dead");
    }
}

} // namespace part_exec_test
