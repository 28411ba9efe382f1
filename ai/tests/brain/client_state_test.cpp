// The record a host's brain sends its clients and what a client's brain does with it: the mental
// state both ways, the enemy at most every 150 ms, the action replayed once per counter and the
// jump started once per its own, and a dead NPC's jump sent as a walk.
#include "ai/brain/client_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/brain_task.h"
#include "core/values/vs_value.h"
#include "core/refs/ref_counted.h"

namespace client_state_test {

struct someone : ref_object {};

struct replica final : ai_npc {
    uint32_t now = 5000;
    bool alive = true;
    someone self, foe;
    uint32_t motions = 0;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return link(self); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_npc_alive() const override { return alive; }
    uint16_t ai_entity_id(const weak_ref& o) const override { return o.get<someone>() == &foe ? 42 : 0xFFFF; }
    weak_ref ai_entity_of_id(uint16_t id) const override { return id == 42 ? link(foe) : weak_ref(); }
    bool ai_play_motion_index(uint16_t, bool, bool) override {
        ++motions;
        return true;
    }
    // The graph's two move parameters.
    vs_value params[2];
    bool has_params = false;
    uint16_t ai_anim_param_index(const char* name) const override {
        if (!has_params) return 0xFFFF;
        return std::string(name) == "move_speed" ? 0 : std::string(name) == "move_yaw" ? 1 : 0xFFFF;
    }
    vs_value* ai_anim_param_slot(uint16_t index) override { return index < 2 ? &params[index] : nullptr; }
    uint32_t ai_anim_param_count() const override { return has_params ? 2 : 0; }
    static weak_ref link(const someone& s) {
        weak_ref r;
        r.set_object(const_cast<someone*>(&s));
        return r;
    }
};

struct client_states : ::testing::Test {
    replica npc;
    ai_brain_unit brain;
    void SetUp() override { brain.attach(&npc); }
    client_state pack() {
        client_state r{0, 0xFFFF0000u};
        brain.pack_client_state(r);
        return r;
    }
};

TEST_F(client_states, theMentalStateTravelsAsItsCode) {
    struct row {
        uint8_t host, code;
    } rows[] = {{0, 0}, {20, 0}, {30, 1}, {40, 2}, {50, 3}, {10, 0}};
    for (const row& r : rows) {
        brain.mental_state = r.host;
        EXPECT_EQ(pack().mental_code(), r.code) << int(r.host);
    }
    ai_brain_unit client;
    replica other;
    client.attach(&other);
    client.mental_state = 30;
    client_state r;
    client_state::put(r.w1, 10, 2, 0);
    client.apply_client_state(r, 0.0f);
    EXPECT_EQ(client.mental_state, 0) << "a client at alert takes the host's free state";
}

TEST_F(client_states, theEnemyIsSentAtMostEvery150Ms) {
    brain.enemy = replica::link(npc.foe);
    const client_state first = pack();
    EXPECT_TRUE(first.has_enemy());
    EXPECT_EQ(first.value(), 42);
    npc.now += 100;
    EXPECT_FALSE(pack().has_enemy());
    npc.now += 50;
    EXPECT_TRUE(pack().has_enemy());
    brain.enemy.reset();
    npc.now += 1000;
    EXPECT_FALSE(pack().has_enemy()) << "no enemy, none sent";

    // A client looks at the enemy the record names, when it knows it.
    brain.apply_client_state(first, 0.0f);
    EXPECT_EQ(brain.client_look.get<someone>(), &npc.foe);
}

TEST_F(client_states, anActionPlaysOncePerCounterWhileAJumpStartsOnItsOwn) {
    client_state r;
    client_state::put(r.w0, 13, 8, ai_part_ids::part_script_action);
    client_state::put(r.w0, 21, 5, 3);
    client_state::put(r.w1, 0, 2, 2);
    client_state::put(r.w1, 2, 5, 1);
    client_state::put(r.w1, 16, 16, 7);
    brain.apply_client_state(r, 0.0f);
    EXPECT_EQ(npc.motions, 1u);
    EXPECT_EQ(brain.action_counter, 3);
    EXPECT_EQ(brain.jump_counter, 1);
    // The same action again with a new jump: no replay, but the jump starts.
    client_state::put(r.w1, 2, 5, 2);
    brain.apply_client_state(r, 0.0f);
    EXPECT_EQ(npc.motions, 1u);
    EXPECT_EQ(brain.jump_counter, 2);
}

TEST_F(client_states, aDeadNpcsJumpIsSentAsAWalk) {
    brain.movement.movement_type = ai_animation::jump;
    brain.movement.jump_script.push_back(5);
    EXPECT_EQ(pack().movement_type(), 2);
    EXPECT_EQ(pack().value(), 5);
    npc.alive = false;
    EXPECT_EQ(pack().movement_type(), 0);
    npc.alive = true;
    brain.movement.jump_script.clear();
    EXPECT_EQ(pack().movement_type(), 0) << "no jump left to make";
}

TEST_F(client_states, aStateBeyondTheTableIsDroppedAndAWalkPlaysTheMoveState) {
    client_state r;
    client_state::put(r.w0, 13, 8, ai_part_ids::part_set_action);
    client_state::put(r.w0, 21, 5, 9);
    client_state::put(r.w1, 16, 16, 60000);
    brain.cur_action = str_shared("idle");
    brain.apply_client_state(r, 0.0f);
    EXPECT_EQ(brain.cur_action, str_shared("idle"));
    client_state walk;
    brain.apply_client_state(walk, 2.0f);
    EXPECT_EQ(brain.cur_action, str_shared("move"));
    brain.apply_client_state(walk, 0.0f);
    EXPECT_EQ(brain.cur_action, str_shared("idle"));
}

struct idle_task final : brain_task {
    bool can_activate(bool, bool) override { return false; }
    void update(uint32_t) override {}
    const char* name() const override { return "idle"; }
};

// A record the owner's animation carries goes through the task it names, made current, or through
// the brain; either way the action replays once per counter and the graph's move parameters follow.
TEST_F(client_states, aMotionRecordPlaysThroughTheTaskItNamesOrTheBrain) {
    idle_task first, second;
    brain.tasks.clear();
    brain.tasks.add(&first);
    brain.tasks.add(&second);
    struct row {
        uint32_t task;
        brain_task* current;
        bool by_task;
    } rows[] = {{1, &second, true}, {0, &first, true}, {31, &first, false}, {2, &first, false}};
    uint8_t counter = 0;
    for (const row& r : rows) {
        client_state rec;
        client_state::put(rec.w0, 0, 5, r.task);
        client_state::put(rec.w0, 13, 8, ai_part_ids::part_script_action);
        client_state::put(rec.w0, 21, 5, ++counter);
        const uint32_t motions = npc.motions, by_task = brain.motion_records_by_task;
        brain.update_with_motion(16, rec, 0.0f, 0.0f);
        EXPECT_EQ(brain.tasks.current(), r.current) << r.task;
        EXPECT_EQ(brain.motion_records_by_task - by_task, r.by_task ? 1u : 0u) << r.task;
        EXPECT_EQ(npc.motions, motions + 1) << "a new counter replays its action, task " << r.task;
        EXPECT_EQ(brain.action_counter, counter);
        // The same record again replays nothing.
        brain.update_with_motion(16, rec, 0.0f, 0.0f);
        EXPECT_EQ(npc.motions, motions + 1) << r.task;
    }
    brain.tasks.clear();
}

TEST_F(client_states, aMotionRecordMovesTheGraphsSpeedAndYawByTheFrame) {
    npc.has_params = true;
    npc.params[0].set_fp32(0.0f);
    npc.params[1].set_fp32(0.0f);
    client_state walk;
    client_state::put(walk.w0, 0, 5, 31);
    // 50 ms: the speed a half of the way, the yaw at most 4 pi rad/s x 0.05 s.
    brain.update_with_motion(50, walk, 2.0f, 3.0f);
    EXPECT_NEAR(npc.params[0].as_fp32(), 1.0f, 1e-4f);
    EXPECT_NEAR(npc.params[1].as_fp32(), 0.6283185f, 1e-4f);
    EXPECT_EQ(brain.cur_action, str_shared("move"));
    // A long frame takes the speed whole and the yaw the shorter way round (-3 from +3 is 0.28 rad
    // through pi, not 6).
    brain.update_with_motion(200, walk, 2.0f, 3.0f);
    EXPECT_NEAR(npc.params[0].as_fp32(), 2.0f, 1e-4f);
    EXPECT_NEAR(npc.params[1].as_fp32(), 3.0f, 1e-4f);
    brain.update_with_motion(200, walk, 2.0f, -3.0f);
    EXPECT_NEAR(npc.params[1].as_fp32(), -3.0f, 1e-4f);
    // Not finite: nothing moves.
    brain.update_with_motion(50, walk, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    EXPECT_NEAR(npc.params[0].as_fp32(), 2.0f, 1e-4f);
    // A dead owner shows nothing of a record.
    npc.alive = false;
    brain.update_with_motion(200, walk, 0.0f, 0.0f);
    EXPECT_NEAR(npc.params[0].as_fp32(), 2.0f, 1e-4f);
}

} // namespace client_state_test
