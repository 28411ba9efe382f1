// The player's frame rules: the controller step, the speed multiplier, the movement reset, the
// automatic-movement request under the target lock, light smoothing, jump tracks and the wrist
// timer's script delay.
#include "game/tests/scoped_net_clock.h"
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/log/log.h"
#include "core/crc/crc32.h"
#include "core/taskpool/taskpool.h"
#include "game/npc/actor/net_actor_state.h"
#include "game/object/net_interpolator.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "core/refs/object_links.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/items/item_classes.h"
#include "game/devices/device_classes.h"
#include "game/session/net/net_session.h"
#include "physics/world/hit_desc.h"
#include "game/tests/game_test_support.h"
#include "urender/settings/render_services.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Gives each test a player in a single-player game at a fixed time. Tests that need a network
// game, a level or linked entities set those up themselves and take them down again, since they
// are reached through globals.
struct player_update : game_test::factory_fixture {
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        // Later numbers lean on this time: the reset look time, the shot times of the light meter
        // and the look times counted back from it. It is large enough for those subtractions not
        // to pass below zero.
        g_engine.timer.game_ms = 10000;
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        // The player reads its parameters through this pointer, so a test can change params at any
        // later point and the next call sees it.
        p->player_params = &params;
    }
    void TearDown() override {
        made.reset();
        g_engine.network = 0;
        // The console value belongs to the whole process. Putting it back here rather than in the
        // test also covers a test that ended early.
        console::instance()->execute_line("speed_mul 1");
        factory_fixture::TearDown();
    }
};

// The frame's milliseconds become seconds and are then held between 0.002 and 1: a frame of 1 ms
// still steps 2 ms, and one of 5000 ms steps a single second.
TEST_F(player_update, theControllerStepStaysWithinTwoMillisecondsAndOneSecond) {
    const struct {
        uint32_t dt_ms;
        float step;
    } cases[] = {{1, 0.002f}, {2, 0.002f}, {16, 0.016f}, {1000, 1.0f}, {5000, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(cplayer::controller_step(c.dt_ms), c.step) << c.dt_ms;
}

TEST_F(player_update, speedMulScalesOnlyASinglePlayerGame) {
    console::instance()->execute_line("speed_mul 2");
    EXPECT_FLOAT_EQ(cplayer::velocity_scale(), 2.0f);
    // The console value is still 2 here; any network game ignores it and scales by 1.
    g_engine.network = 1;
    EXPECT_FLOAT_EQ(cplayer::velocity_scale(), 1.0f);
}

TEST_F(player_update, theLevelsPlayerPostsOneLightTaskAFrameThatSamplesItAndItsLookTarget) {
    igame_level level;
    g_level = &level;
    level.set_player(p);
    level.lighting.set_ambient({0.2f, 0.5f, 0.8f});
    matrix m = matrix::identity();
    // Tasks left in the shared queue are run off first, so the counts below start from zero.
    g_engine.tasks.run_all();
    p->update(0, m);
    EXPECT_EQ(g_engine.tasks.queued(), 0u) << "a frame of no time posts nothing";
    p->update(100, m);
    EXPECT_EQ(g_engine.tasks.queued(), 1u);
    EXPECT_EQ(p->light_at_player.light, 0.0f) << "the samples change only when the task runs";
    // The queue is run on this thread, so the results can be read right after the call without
    // waiting.
    g_engine.tasks.run_all();
    // The colour moves 3 x 0.1 of the way to the level's light; the second sampler has no point.
    EXPECT_NEAR(p->light_at_player.colour.y, 0.15f, 1e-5f);
    EXPECT_NEAR(p->light_at_player.light, 0.15f, 1e-5f);
    EXPECT_EQ(p->light_at_target.light, 0.0f);
    // Until now the look target held the value that stands for none, so its sampler stayed at
    // zero. With a point set, one frame takes 0.3 of the level's 0.8, which is 0.24.
    p->look_target = {4, 0, 4};
    p->update(100, m);
    g_engine.tasks.run_all();
    EXPECT_NEAR(p->light_at_target.colour.z, 0.24f, 1e-5f);
    p->update(100, m);
    p->update(100, m);
    EXPECT_EQ(g_engine.tasks.queued(), 1u) << "none while one is out";
    // The address is kept as a key for the lookup alone and is not followed after the player has
    // gone.
    const void* gone = p;
    made.reset();
    // Nothing left to cancel means that destroying the player already took its queued task away;
    // otherwise the run below would call into a destroyed object.
    EXPECT_EQ(g_engine.tasks.cancel_task(gone, &cplayer::light_task), 0u) << "the player's task goes with it";
    g_engine.tasks.run_all();
    level.set_player(nullptr);
    g_level = nullptr;
}

// The light task on the pool's workers while the frames go on.
struct player_light_mt : player_update {};

// The frames post tasks that workers run at the same time. The test reads the samples only after
// light_task_out has become false, and checks that they never fall while the level's light stays
// the same.
TEST_F(player_light_mt, framesAndWorkersShareTheSamplesOnlyThroughTheTasksEnd) {
    igame_level level;
    g_level = &level;
    level.set_player(p);
    level.lighting.set_ambient({0.3f, 0.3f, 0.3f});
    g_engine.tasks.start_workers(8);
    matrix m = matrix::identity();
    float last = 0.0f;
    for (int i = 0; i < 300; ++i) {
        p->look_target = {float(i), 0, 0};
        p->update(16, m);
        // Every other frame the game waits for the task's end and reads what it wrote.
        if (i % 2) continue;
        // The samples may be read once this flag is false; the acquire load keeps those reads from
        // moving ahead of it. The loop runs queued tasks itself while it waits, so it gets on even
        // when the workers are busy.
        while (p->light_task_out.load(std::memory_order_acquire))
            g_engine.tasks.run_one();
        EXPECT_GE(p->light_at_player.light, last) << "the light only rises toward the level's";
        last = p->light_at_player.light;
    }
    g_engine.tasks.drain();
    EXPECT_FALSE(p->light_task_out.load());
    // Each task covers 3 x 0.016 = 0.048 of the remaining way. After every wait no task is out, so
    // the next frame posts one, which makes at least 150 in 300 frames and leaves less than a
    // thousandth of the way.
    EXPECT_NEAR(p->light_at_player.light, 0.3f, 0.05f) << "the samples reached the level's light";
    // The drain above has left no task out, so the player can be destroyed while the workers are
    // still running.
    made.reset();
    g_engine.tasks.stop_workers();
    level.set_player(nullptr);
    g_level = nullptr;
}

// A body whose posture the remote step sets.
struct posture_body final : iphysics_character {
    // Accepts any box without a physics world and stores its index where cur_box reads it back.
    bool set_box(uint32_t box, bool) override {
        set_nibble(4, box);
        return true;
    }
};

TEST_F(player_update, aRemotePlayerFollowsItsInterpolatedStateAndTakesItsLightAndHealth) {
    g_engine.network = 1;
    const uint32_t now = 5000;
    // The clock is a lambda without captures, which can read this variable only because it is
    // static; the test moves time by assigning to it.
    static uint32_t clock_ms = 4990;
    scoped_net_clock clock([] { return clock_ms; });
    p->net_interp = make_net_interpolator(net_kind::player);
    ASSERT_NE(p->net_interp, nullptr);
    ASSERT_EQ(p->net_interp->kind(), interp_kind::player);
    matrix m = matrix::identity();
    p->health = 1.0f;
    EXPECT_FALSE(p->update_remote(0.05f, m)) << "no state yet";
    net_state s;
    s.position = {2, 0, 0};
    s.heading = 1.0f;
    s.pitch = 0.25f;
    s.luminosity = 0.7f;
    s.health = 0.4f;
    // Two states 100 ms apart share heading, pitch, light and health and differ only in position,
    // so those shared values are the same wherever between the two the step samples.
    p->net_interp->push_net_state(s, now - 100, now);
    s.position = {4, 0, 0};
    p->net_interp->push_net_state(s, now, now);
    clock_ms = now;
    posture_body* body = new posture_body;
    p->body = ref_ptr<iphysics_character>(body);
    // The body starts crouched, so a return to box 0 can only come from the received state.
    body->set_box(1, true);
    EXPECT_FALSE(p->update_remote(0.0f, m)) << "no time";
    ASSERT_TRUE(p->update_remote(0.02f, m));
    EXPECT_EQ(body->cur_box(), 0u) << "the snapshot stands";
    // The yaw is eased: 30 x 0.02 = 0.6 of the way from 0 to the received 1.0. The pitch below is
    // already at its received 0.25 after the same step.
    EXPECT_NEAR(p->body_angles.y, 0.6f, 2e-4f) << "30 x dt of the way to the received yaw";
    EXPECT_NEAR(p->head_angles.x, 0.25f, 1e-3f);
    // With this flag the step still reports success but leaves the angles as they were, so a
    // caller can't take true as a sign that the player was moved.
    p->npc_flags |= npc_flag_not_driven;
    const float yaw = p->body_angles.y;
    EXPECT_TRUE(p->update_remote(0.05f, m)) << "not driven: true without a move";
    EXPECT_EQ(p->body_angles.y, yaw);
    p->npc_flags = 0;
    s.brain_words[0] = cplayer::remote_crouch_bit;
    p->net_interp->push_net_state(s, now + 60, now + 60);
    // The clock is now 40 ms past the newest state, so the crouch bit of that state is the one in
    // force.
    clock_ms = now + 100;
    ASSERT_TRUE(p->update_remote(0.02f, m));
    EXPECT_EQ(body->cur_box(), 1u) << "the snapshot crouches";

    clock_ms = now + 101;
    p->update(16, m);
    // In a remote step the received luminosity is taken as it is, without the gradual approach
    // used for a local player, and the health is replaced likewise.
    EXPECT_NEAR(p->light_at_player.light, 0.7f, 1e-5f);
    EXPECT_NEAR(p->health, 0.4f, 1e-5f);
}

TEST_F(player_update, theDamageMemoriesFadeByTheAssistRateAndForgetTheGone) {
    params.mp_assist_reduce = 10.0f;
    player_ptr a(create_entity(make_clsid("PLAYER"))), b(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(a && b);
    p->damage_received.add(a->get_self_ref(), 5.0f, 0);
    p->damage_received.add(b->get_self_ref(), 30.0f, 0);
    p->damage_dealt.add(a->get_self_ref(), 1.5f, 0);
    matrix m = matrix::identity();
    p->update(0, m);
    EXPECT_EQ(p->damage_received.records().size(), 2u) << "no time, no fading";
    // At 10 per second, 400 ms take off 4: the 5 becomes 1, the 30 becomes 26, and the 1.5 falls
    // below zero and is removed.
    p->update(400, m);
    ASSERT_EQ(p->damage_received.records().size(), 2u);
    EXPECT_FLOAT_EQ(p->damage_received.records()[0].amount, 1.0f);
    EXPECT_TRUE(p->damage_dealt.records().empty()) << "faded to nothing";
    p->update(100, m);
    ASSERT_EQ(p->damage_received.records().size(), 1u) << "at zero it goes";
    // This record still holds 25 of its damage, so its removal in the next frame is due to the
    // missing entity and not to fading.
    b.reset();
    p->update(100, m);
    EXPECT_TRUE(p->damage_received.records().empty()) << "its entity is gone";
}

TEST_F(player_update, aFrameOfNoTimeMovesNoSpeedFactorAndOthersApproachTheirTargets) {
    p->speed_target.walk = 0.5f;
    p->speed_target.run = 2.0f;
    p->speed_target.accel = 3.0f;
    // The blend is a rate per second: 100 ms covers 0.1 of the gap, taking walk from 1 to 0.95 and
    // run from 1 to 1.1. A full second covers the whole gap and stops on the target.
    p->speed_blend = 1.0f;
    matrix m = matrix::identity();
    p->update(0, m);
    EXPECT_FLOAT_EQ(p->speed_current.walk, 1.0f);
    EXPECT_FLOAT_EQ(p->speed_current.run, 1.0f);
    p->update(100, m);
    // A tenth of the way per 100 ms at rate 1.
    EXPECT_FLOAT_EQ(p->speed_current.walk, 0.95f);
    EXPECT_FLOAT_EQ(p->speed_current.run, 1.1f);
    EXPECT_FLOAT_EQ(p->speed_current.accel, 1.0f) << "accel is not blended";
    p->update(1000, m);
    EXPECT_FLOAT_EQ(p->speed_current.walk, 0.5f) << "no overshoot";
}

// A frame drops a soft lock whose target has gone, and only that lock; a frame of no time
// leaves every lock.
TEST_F(player_update, aFrameDropsOnlyASoftLockWhoseTargetHasGone) {
    player_ptr target(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(target);
    struct lock_case {
        const char* name;
        uint8_t flags;
        bool live_target;
        uint32_t frame_ms;
        bool kept;
    };
    const lock_case cases[] = {
        {"soft, target gone", 1, false, 16, false},
        {"soft, target alive", 1, true, 16, true},
        {"hard, target gone", 2, false, 16, true},
        {"soft, target gone, no time", 1, false, 0, true},
    };
    matrix m = matrix::identity();
    for (const lock_case& c : cases) {
        // Each row starts from a fresh lock, whose empty target counts as gone; only the rows with
        // a live target fill it in.
        p->lock = target_lock{};
        p->lock.flags = c.flags;
        // The inertion serves as a marker: checking it next to the flags shows whether the whole
        // lock was reset or nothing of it was touched.
        p->lock.inertion = 0.5f;
        if (c.live_target) p->lock.target = target->get_self_ref();
        p->update(c.frame_ms, m);
        EXPECT_EQ(p->lock.flags, c.kept ? c.flags : 0u) << c.name;
        EXPECT_EQ(p->lock.inertion, c.kept ? 0.5f : 0.0f) << c.name;
    }
    p->lock = target_lock{};
}

TEST_F(player_update, resetMovementPutsTheMovementBackToRestAndKeepsTheSprintFlags) {
    p->move_state = p->move_state_target = 0x400;
    // Every flag is raised first, so the reset has to clear six of the eight; only bits 2 and 3,
    // the sprint flags, may survive.
    for (bool& f : p->flags0)
        f = true;
    p->flags1[6] = true;
    p->speed_current.sprint = p->speed_target.brake = 3.0f;
    p->speed_blend = 2.0f;
    p->hit_dir = 4;
    p->lock.flags = 3;
    p->lock.noinput_delay = 50;
    p->move_input[2] = p->move_input[3] = p->move_input[6] = 7.0f;
    p->movement_brake = 0.0f;
    p->automove_dt = 2.0f;
    p->reset_movement();
    EXPECT_EQ(p->move_state, 0u);
    EXPECT_EQ(p->move_state_target, 0u);
    for (uint32_t bit = 0; bit < 8; ++bit)
        EXPECT_EQ(p->flags0[bit], bit == 2 || bit == 3) << bit;
    EXPECT_FALSE(p->flags1[6]);
    // Both sets of speed factors are checked in all seven fields, because a factor left over in
    // the target would be blended back into the current set by later frames.
    const speed_factors* both[2] = {&p->speed_current, &p->speed_target};
    for (const speed_factors* f : both)
        for (float v : {f->walk, f->run, f->sprint, f->crouch, f->jump, f->accel, f->brake})
            EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_FLOAT_EQ(p->speed_blend, 0.0f);
    // All bits set stands for no hit direction; zero would be a direction of its own.
    EXPECT_EQ(p->hit_dir, 0xFFFFFFFFu);
    EXPECT_EQ(p->lock.flags, 0u);
    EXPECT_EQ(p->lock.noinput_delay, 0u);
    EXPECT_FLOAT_EQ(p->move_input[2], 1.0f);
    EXPECT_FLOAT_EQ(p->move_input[3], 0.05f);
    EXPECT_FLOAT_EQ(p->move_input[6], 0.0f);
    EXPECT_FLOAT_EQ(p->movement_brake, 1.0f);
    EXPECT_FLOAT_EQ(p->automove_dt, 0.0f);
    // The look time is set to the present, so the no-input delay of a lock taken afterwards counts
    // from the reset and not from some older input.
    EXPECT_EQ(p->last_look_input, 10000u);
}

// A hard lock refuses a checked request. A soft lock refuses only when its target is alive, its
// delay is not zero and that delay has passed since the last look input; if one of the three is
// missing the move is taken. An unchecked request skips the test.
TEST_F(player_update, anAutomaticMoveIsRefusedOnlyWhileTheLockHolds) {
    player_ptr target_owner(create_entity(make_clsid("PLAYER")));
    const struct {
        const char* name;
        uint8_t flags;
        uint32_t delay;
        uint32_t since_look;
        bool live_target;
        bool check;
        bool taken;
    } cases[] = {
        {"no lock", 0, 0, 0, false, true, true},
        {"hard lock", 2, 0, 0, false, true, false},
        {"hard lock, unchecked", 2, 0, 0, false, false, true},
        {"soft lock, delay passed", 1, 100, 150, true, true, false},
        {"soft lock, delay running", 1, 100, 50, true, true, true},
        {"soft lock, no delay", 1, 0, 150, true, true, true},
        {"soft lock, target gone", 1, 100, 150, false, true, true},
    };
    for (const auto& c : cases) {
        // The reset brings automove_dt to zero, so finding 0.5 in it below means this request was
        // taken. The queued points are cleared on their own just after.
        p->reset_movement();
        p->automove_points.clear();
        p->lock.flags = c.flags;
        p->lock.noinput_delay = c.delay;
        if (c.live_target) p->lock.target.set_object(target_owner.get());
        p->last_look_input = g_engine.timer.game_ms - c.since_look;
        p->request_auto_move({1, 2, 3}, 0.5f, false, c.check);
        EXPECT_EQ(p->automove_dt == 0.5f, c.taken) << c.name;
        // An append request queues behind a running move and otherwise replaces the target.
        p->request_auto_move({4, 5, 6}, 0.25f, true, false);
        // After a taken request the appended point waits in the queue and the first target stays
        // at 1. After a refused one nothing is running, so the appended point becomes the target
        // at once, 4, and the queue stays empty.
        EXPECT_FLOAT_EQ(p->automove_pos.x, c.taken ? 1.0f : 4.0f) << c.name;
        EXPECT_EQ(p->automove_points.size(), c.taken ? 1u : 0u) << c.name;
    }
}

TEST_F(player_update, theLightIsSmoothedByThreeTimesTheFrameAndKeptWithinOne) {
    light_sampler s;
    // The frame of 0.1 s gives a weight of 0.3, so the smoothed value goes from 0 to 0.3 and then,
    // toward 0, to 0.3 x 0.7 = 0.21. The light field reaches 0.6 in the first call and is not
    // smoothed here.
    s.sample({0.3f, 0.6f, 0.9f}, {0, 0, 0}, 1.0f, 0.1f);
    EXPECT_FLOAT_EQ(s.smoothed, 0.3f);
    EXPECT_FLOAT_EQ(s.light, 0.6f);
    s.sample({0, 0, 0}, {0, 0, 0}, 0.0f, 0.1f);
    EXPECT_FLOAT_EQ(s.smoothed, 0.21f);
    // Three times 2 s would be a weight of 6; held to 1 it lands on the input, and the input of 5
    // is then held to 1.
    s.sample({0, 0, 0}, {0, 0, 0}, 5.0f, 2.0f);
    EXPECT_FLOAT_EQ(s.smoothed, 1.0f) << "w is at most 1 and the value at most 1";
    EXPECT_FLOAT_EQ(p->look_target.x, player_no_look_target) << "no look target to sample at first";
}

TEST_F(player_update, jumpTracksFollowTheControllerModeForTheLevelsPlayerOnly) {
    params.jump_in_track = str_shared("jump_in");
    params.fall_in_track = str_shared("fall_in");
    igame_level level;
    g_level = &level;
    EXPECT_TRUE(p->on_jump_start(controller_mode_jumping).empty()) << "not the level's player";
    level.set_player(p);
    EXPECT_STREQ(p->on_jump_start(controller_mode_jumping).c_str(), "jump_in");
    EXPECT_STREQ(p->on_jump_start(controller_mode_falling).c_str(), "fall_in");
    // A controller mode that is neither jumping nor falling has no track, even for the level's
    // player.
    EXPECT_TRUE(p->on_jump_start(1).empty());
    level.set_player(nullptr);
    g_level = nullptr;
}

// The weight is (speed - 2) / 10, held between 0.2 and 1. The lower limit is in force up to a
// speed of 4, 7 gives 0.5, and from 12 on the weight is full.
TEST_F(player_update, theLandingWeightLiesBetweenAFifthAndOne) {
    params.jump_end_track_min_speed = 2.0f;
    params.jump_end_track_max_speed = 12.0f;
    const struct {
        float speed, weight;
    } cases[] = {{0.0f, 0.2f}, {2.0f, 0.2f}, {4.0f, 0.2f}, {7.0f, 0.5f}, {12.0f, 1.0f}, {40.0f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(p->landing_weight(c.speed), c.weight) << c.speed;
}

// The delay is a float in milliseconds but is stored in 32 unsigned bits. As a float, 4294967295
// rounds up to 4294967296, one past the top, so the limit has to apply before the conversion,
// whose result is undefined for values out of range.
TEST_F(player_update, theScriptDelayIsStoredWithinWhatItsIntegerHolds) {
    const struct {
        float time_ms;
        uint32_t stored;
    } cases[] = {{-5.0f, 0u}, {1500.0f, 1500u}, {4294967295.0f, 0xFFFFFFFFu}, {1.7e38f, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        p->script_delay_time = c.time_ms;
        const float seconds = p->script_delay_seconds();
        EXPECT_EQ(p->script_delay_stored, c.stored) << c.time_ms;
        EXPECT_FLOAT_EQ(seconds, float(c.stored) * 0.001f) << c.time_ms;
    }
}

// A worn timer that records what the player shows on it.
struct recording_timer : player_timer {
    struct shown {
        uint32_t target;
        uint8_t flag;
        uint32_t frame_ms;
        uint8_t mode;
    };
    std::vector<shown> calls;
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Reports the type of player_timer, so a lookup by type accepts the recorder as an ordinary
    // worn timer.
    const uobject_type& type_record() const override { return uobject_type_of<player_timer>(); }
    void timer_update(uint32_t target, uint8_t flag, uint32_t frame_ms, uint8_t mode) override {
        calls.push_back({target, flag, frame_ms, mode});
    }
};

struct one_entity : entity_link_services {
    uobject* entity = nullptr;
    // Only id 11 resolves; any other id gives an empty reference, as for an entity that isn't
    // there.
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        if (id == 11) r.set_object(entity);
        return r;
    }
    uint16_t entity_id(const ref_counted* e) override { return e == entity ? 11 : link_no_id; }
};

TEST_F(player_update, theWornTimerShowsTheScriptDelayWhileItRunsElseTheFilters) {
    player_ptr timer(game_new<recording_timer>(16));
    recording_timer* t = static_cast<recording_timer*>(timer.get());
    one_entity ids;
    ids.entity = t;
    // Links are resolved through one global service. The local one is installed before the link is
    // loaded and taken out before this test ends, since it lives on the stack.
    entity_link_services* const installed = object_links_entity_services();
    object_links_set_entity_services(&ids);
    p->attached[player_timer_link].load_id(11);
    p->flags1[5] = true;
    p->script_delay_active = true;
    // Six thousand million milliseconds pass the limit of 4294967295, so the timer is told 4294967
    // whole seconds.
    p->script_delay_time = 6.0e9f;
    p->update_post(16);
    p->script_delay_active = false;
    p->update_post(20);
    inventory* inv = p->get_inventory();
    ASSERT_NE(inv, nullptr);
    const uint8_t state = inv->state;
    // This bit of the inventory state means a worn gas mask and selects mode 1. The old state is
    // kept and put back, so the bit counts for this one step.
    inv->state = uint8_t(state | 0x20u);
    p->update_post(20);
    inv->state = state;
    object_links_set_entity_services(installed);
    ASSERT_EQ(t->calls.size(), 3u);
    EXPECT_EQ(t->calls[2].mode, 1u) << "the gas mask is on";
    EXPECT_EQ(t->calls[0].target, 4294967u)
        << "a delay past the integer's range stops at its top, in seconds";
    EXPECT_EQ(t->calls[0].flag, 0u);
    EXPECT_EQ(t->calls[0].frame_ms, 16u);
    EXPECT_EQ(t->calls[0].mode, 2u);
    EXPECT_EQ(t->calls[1].flag, 1u) << "spend_filters";
    EXPECT_EQ(t->calls[1].mode, 0u);
    EXPECT_EQ(t->calls[1].target, 0u) << "no gas mask, no filter time";

    // The timer counts whole seconds.
    object_links_set_entity_services(&ids);
    p->script_delay_active = true;
    p->script_delay_time = 6999.0f;
    p->update_post(16);
    object_links_set_entity_services(installed);
    ASSERT_EQ(t->calls.size(), 4u);
    // The step first takes its 16 ms off, leaving 6983 ms, and the seconds are cut down, not
    // rounded, so 6 is shown.
    EXPECT_EQ(t->calls[3].target, 6u);
}

// A mask put on silently tells the worn timer its filter's seconds, rounded, to show at once.
TEST_F(player_update, aSilentlyWornMaskShowsItsFilterOnTheWornTimerAtOnce) {
    struct quiet_mask final : gasmask {
        void write_net_state(archive_stream&, const vec3f&) override {}
        bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
        uint32_t class_update_mask(uint32_t) override { return 0; }
    };
    player_ptr timer(game_new<recording_timer>(16));
    recording_timer* t = static_cast<recording_timer*>(timer.get());
    player_ptr made_mask(game_new<quiet_mask>(16));
    gasmask* mask = static_cast<gasmask*>(made_mask.get());
    // The mask reaches the worn timer through its parent, so it has to belong to the player before
    // the callback is called.
    mask->parent.set_object(static_cast<uobject*>(p));
    one_entity ids;
    ids.entity = t;
    entity_link_services* const installed = object_links_entity_services();
    object_links_set_entity_services(&ids);
    p->attached[player_timer_link].load_id(11);
    const struct {
        float filter;
        uint32_t shown;
    } cases[] = {{119.6f, 120}, {119.4f, 119}, {0.3f, 0}, {std::nanf(""), 0}};
    for (const auto& c : cases) {
        // The timer is blanked for each row, so a value left by the row before can't satisfy the
        // checks, notably in the two rows that both expect 0.
        t->set_time(timer_value_none);
        // Rounding is to the nearest second: 119.6 gives 120, 119.4 gives 119 and 0.3 gives 0. A
        // filter time that is no number shows 0.
        mask->filter_time = c.filter;
        mask->silent_activation_cb();
        EXPECT_EQ(t->face.start_value, c.shown) << c.filter;
        EXPECT_EQ(t->face.shown_value, c.shown) << c.filter << ": nothing to count up";
        EXPECT_EQ(mask->fsm.state, device::st_worn);
    }
    object_links_set_entity_services(installed);
    mask->parent.reset();
}

TEST_F(player_update, aScriptCountdownRunsDownAtItsRateToZero) {
    const struct {
        float remaining_ms, rate;
        uint32_t dt_ms, seconds, left_ms;
    } cases[] = {
        {65000.0f, 1.0f, 1000, 64, 64000},
        {65000.0f, 2.0f, 1000, 63, 63000},
        {500.0f, 1.0f, 1000, 0, 0},
        {65000.0f, 0.0f, 1000, 65, 65000},
        {6.0e9f, 1.0f, 16, 4294967, 0xFFFFFFFFu},
    };
    // Each reading takes the frame's time multiplied by the rate off the delay: 65000 - 2 x 1000 =
    // 63000. A rate of 0 holds the countdown still, and 500 less 1000 stops at zero instead of
    // wrapping to a huge unsigned value.
    for (const auto& c : cases) {
        p->script_delay_active = true;
        p->script_delay_time = c.remaining_ms;
        p->script_delay_boost = c.rate;
        // The outputs start with values that no row expects, so an output the call failed to write
        // would be noticed.
        uint32_t seconds = 99;
        uint8_t flag = 9, mode = 9;
        p->wrist_timer_reading(c.dt_ms, seconds, flag, mode);
        EXPECT_EQ(seconds, c.seconds) << c.remaining_ms << " at " << c.rate;
        EXPECT_EQ(p->script_delay_stored, c.left_ms) << c.remaining_ms << " at " << c.rate;
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(mode, 2u);
    }
    // The next frame goes on from what is left.
    p->script_delay_time = 65000.0f;
    p->script_delay_boost = 1.0f;
    uint32_t seconds = 0;
    uint8_t flag = 0, mode = 0;
    p->wrist_timer_reading(1000, seconds, flag, mode);
    p->wrist_timer_reading(1500, seconds, flag, mode);
    // 65000 - 1000 - 1500 = 62500 ms, shown as 62. A reading that didn't keep its remainder would
    // give 63.
    EXPECT_EQ(seconds, 62u);
}

// A worn timer that records the light meter's levels.
struct metered_timer : player_timer {
    std::vector<uint32_t> levels;
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    const uobject_type& type_record() const override { return uobject_type_of<player_timer>(); }
    // Each call is kept, repeats included, so the test can tell that the timer is told the level
    // even when it hasn't changed.
    bool set_visibility_level(uint32_t level) override {
        levels.push_back(level);
        return true;
    }
};

TEST_F(player_update, theLightMeterTakesItsShareOffTheLuminosityAndSteps) {
    // A fifth is taken off, so a sample of 0.5 shows as 0.4. The borders then give the level: 0.08
    // is under green, 0; 0.16 is past green, 1; 0.4 is past yellow, 2; 0.72 is past red, 3. The
    // suit and script factors multiply in the same way.
    params.lightmeter_coeff = 0.2f;
    params.green_border = 0.1f;
    params.yellow_border = 0.3f;
    params.red_border = 0.6f;
    params.fire_luminocity_level = 0.5f;
    player_ptr timer(game_new<metered_timer>(16));
    metered_timer* t = static_cast<metered_timer*>(timer.get());
    one_entity ids;
    ids.entity = t;
    entity_link_services* const installed = object_links_entity_services();
    object_links_set_entity_services(&ids);
    p->attached[player_timer_link].load_id(11);
    const struct {
        float sample, suit, script;
        uint32_t shot_until; // game ms; the clock stands at 10000
        float shown;
        uint32_t level;
    } cases[] = {
        {0.5f, 1.0f, 1.0f, 0, 0.4f, 2},     {0.1f, 1.0f, 1.0f, 0, 0.08f, 0},
        {0.2f, 1.0f, 1.0f, 0, 0.16f, 1},    {0.9f, 1.0f, 1.0f, 0, 0.72f, 3},
        {0.8f, 0.5f, 1.0f, 0, 0.32f, 2},    {0.8f, 1.0f, 0.5f, 0, 0.32f, 2},
        {0.0f, 1.0f, 1.0f, 10500, 0.4f, 2}, {0.9f, 1.0f, 1.0f, 10500, 0.72f, 3},
        {0.0f, 1.0f, 1.0f, 10000, 0.0f, 0},
    };
    for (const auto& c : cases) {
        p->light_at_player.light = c.sample;
        p->suit_luminocity = c.suit;
        p->script_luminosity = c.script;
        // While this time lies ahead of the clock, the sample counts as at least 0.5, which shows
        // as 0.4 after the share is taken off. A brighter sample of 0.9 is kept, and at exactly
        // 10000 the shot no longer counts.
        p->last_shot_time = c.shot_until;
        t->levels.clear();
        p->update_light_meter();
        EXPECT_NEAR(p->luminosity, c.shown, 1e-6f) << c.sample;
        EXPECT_EQ(p->light_meter_level, c.level) << c.sample;
        ASSERT_EQ(t->levels.size(), 1u) << "the worn timer hears every frame's level";
        EXPECT_EQ(t->levels[0], c.level) << c.sample;
    }
    // The second sample is the look target's.
    p->light_at_player.light = 0.1f;
    p->light_at_target.light = 0.7f;
    p->last_shot_time = 0;
    // This reading is the plain sample, without the meter's fifth taken off; true picks the look
    // target's sampler and false the player's own.
    EXPECT_NEAR(p->luminosity_of(true), 0.7f, 1e-6f);
    EXPECT_NEAR(p->luminosity_of(false), 0.1f, 1e-6f);
    object_links_set_entity_services(installed);
}

TEST_F(player_update, aLandingHitCountsFromAPowerOf1e7AndHurtsAsAWound) {
    struct hit_case {
        float power;
        uint8_t type;
        bool applied;
        float health; // the wound's own rules: below 0.05 it takes nothing
    };
    const hit_case cases[] = {
        {0.0f, character_hit_fall, false, 1.0f},          {5e-8f, character_hit_fall, false, 1.0f},
        {1e-7f, character_hit_fall, true, 1.0f},          {-1e-7f, character_hit_fall, true, 1.0f},
        {0.25f, character_hit_fall, true, 0.75f},         {0.25f, 0, false, 1.0f},
        {std::nanf(""), character_hit_fall, false, 1.0f},
    };
    // The size of the power counts and not its sign: -1e-7 is applied while 5e-8 is not. A power
    // that is no number fails the comparison, and a hit of another type is refused at any
    // strength. A hit can be applied and still leave the health at 1, as the smallest ones do.
    for (const hit_case& c : cases) {
        p->health = 1.0f;
        p->has_last_hit = false;
        character_hit h;
        h.power = c.power;
        h.type = c.type;
        EXPECT_EQ(p->apply_frame_hit(h), c.applied) << c.power;
        EXPECT_NEAR(p->health, c.health, 1e-6f) << c.power;
    }
}

// Entities by id for the links the player resolves.
struct some_entities : entity_link_services {
    std::vector<std::pair<uint16_t, uobject*>> known;
    // An unknown id gives an empty reference. The walk doesn't stop at a match, so of two entries
    // with the same id the last would win.
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        for (const auto& k : known)
            if (k.first == id) r.set_object(k.second);
        return r;
    }
    uint16_t entity_id(const ref_counted* e) override {
        for (const auto& k : known)
            if (k.second == e) return k.first;
        return link_no_id;
    }
};

struct counting_revive : player_revive_listener {
    int calls = 0;
    void on_revive() override { ++calls; }
};

// The slot holds 501 + 100 = 601, and half of it, 300.5, is rounded to 301; with no second
// property, half of 501 gives 251. The share is held to the whole, so 3.0 gives 601, and a share
// that is no number gives 0 but still names both players. With the least loot at 1000 the heap is
// filled with no money and no names.
TEST_F(player_update, theHeapDropsOnceTheRevivalsListenersHaveGoneWithTheKillersShareOfTheMoney) {
    struct loot_case {
        const char* what;
        bool network;
        uint32_t min_money;
        uint32_t resp_prop;
        int32_t killer_friend; // friend type of both, 0 for none
        float cent;
        bool filled;
        uint32_t money, victim, killer;
    };
    // The victim's slot holds 501 in property 3 and 100 in property 4.
    const loot_case cases[] = {
        {"both properties", true, 200, 4, 0, 0.5f, true, 301, 0, 1},
        {"only the first property", true, 200, 0xFFFFFFFFu, 0, 0.5f, true, 251, 0, 1},
        {"a share above the whole", true, 200, 4, 0, 3.0f, true, 601, 0, 1},
        {"a share that is no number", true, 200, 4, 0, std::nanf(""), true, 0, 0, 1},
        {"less than the least loot", true, 1000, 4, 0, 0.5f, true, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"a friend's kill", true, 200, 4, 3, 0.5f, false, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"single player", false, 200, 4, 0, 0.5f, false, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const loot_case& c : cases) {
        player_ptr heap_made(create_entity(make_clsid("HEAP")));
        player_ptr killer_made(create_entity(make_clsid("PLAYER")));
        heap* h = heap_made ? uobject_cast<heap>(heap_made.get()) : nullptr;
        cplayer* killer = killer_made ? uobject_cast<cplayer>(killer_made.get()) : nullptr;
        ASSERT_TRUE(h && killer);
        p->id = 10;
        killer->id = 20;
        p->health = killer->health = 1.0f;
        p->friend_type = killer->friend_type = uint8_t(c.killer_friend);
        some_entities ids;
        // The heap is found through its id, so it has to be known to the services before the
        // player's link to it is loaded.
        ids.known = {{15, h}};
        entity_link_services* const installed = object_links_entity_services();
        object_links_set_entity_services(&ids);
        p->attached[player_heap].load_id(15);
        h->money_prop_id = 3;
        h->resp_prop_id = c.resp_prop;
        p->money_loot_cent = c.cent;
        p->min_loot_money = c.min_money;
        g_engine.network = c.network ? 1 : 0;

        // Slot 0 the victim's, slot 1 the killer's.
        net_session& session = g_net_session;
        session.take_spawned_player(1, 20, 0, false);
        // Slots are tied to players by entity id, so the ids 10 and 20 given above must match
        // these calls; the heap later names victim and killer by slot, 0 and 1.
        ASSERT_TRUE(session.bind_player(0, 10));
        ASSERT_TRUE(session.bind_player(1, 20));
        session.slot_props(0)->set(nullptr, 3, 501);
        session.slot_props(0)->set(nullptr, 4, 100);

        hit_desc death;
        // The killer is known only from the initiator of the fatal hit, so this must be set before
        // the death is reported.
        death.initiator = killer->get_self_ref();
        p->die_of(death);
        counting_revive listener;
        p->reviving_listeners.push_back(&listener);
        // This calls the listeners once and marks the player as reviving. The heap isn't filled
        // yet: that waits for a later update_post that finds the listener list empty.
        p->on_revive_listeners();
        EXPECT_EQ(listener.calls, 1) << c.what;
        EXPECT_TRUE(p->reviving) << c.what;
        p->update_post(16);
        EXPECT_TRUE(p->reviving) << c.what << ": a listener is left";
        EXPECT_FALSE(h->filled) << c.what;
        // The listener is a local of this pass, so emptying the list both lets the revival finish
        // and leaves no pointer to it for the next row.
        p->reviving_listeners.clear();
        p->update_post(16);
        EXPECT_FALSE(p->reviving) << c.what;
        EXPECT_EQ(h->filled, c.filled) << c.what;
        EXPECT_EQ(h->money_stor, c.money) << c.what;
        EXPECT_EQ(h->victim_idx, c.victim) << c.what;
        EXPECT_EQ(h->killer_idx, c.killer) << c.what;
        // The player is shared by the rows, so the link is dropped while its services are still
        // installed, and the session is emptied so that the next row can bind its slots anew.
        p->attached[player_heap].reset();
        object_links_set_entity_services(installed);
        session.reset(0);
    }
}

struct recording_filters : player_filters_listener {
    std::vector<std::pair<uint32_t, uint32_t>> heard;
    // Null for a listener that stays; otherwise the list it removes itself from while it is being
    // called.
    u_vector<player_filters_listener*>* leave_from = nullptr;
    void on_out_of_filters(uint32_t supply, uint32_t fitted) override {
        heard.push_back({supply, fitted});
        if (leave_from)
            for (uint32_t i = 0; i < leave_from->size(); ++i)
                if ((*leave_from)[i] == this) {
                    // The entries behind this one move up after the erase, so the search ends here
                    // and doesn't go on over changed indices.
                    leave_from->erase(i);
                    break;
                }
    }
};

TEST_F(player_update, theFilterListenersHearTheFilterTimesEverySecondStepAndMayLeave) {
    recording_filters stays, leaves;
    leaves.leave_from = &p->out_of_filters_listeners;
    p->out_of_filters_listeners.push_back(&leaves);
    p->out_of_filters_listeners.push_back(&stays);
    // This step reaches the first listener, whose erase moves the other to index 0, behind the
    // walk. The second step then reaches that one, so each has heard a single pair of zeros.
    p->update_post(16);
    p->update_post(16);
    // The leaving listener's place is taken by the next one, which this walk passes over.
    EXPECT_EQ(leaves.heard, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    EXPECT_EQ(stays.heard, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    // A direct call passes its two numbers on in the same order, the supply first and the fitted
    // filter second.
    p->notify_out_of_filters(7, 3);
    EXPECT_EQ(stays.heard.back(), (std::pair<uint32_t, uint32_t>{7, 3}));
}

TEST_F(player_update, theViewsFarPlaneFollowsTheViewDistance) {
    view_distance_record* v = render_view_record();
    ASSERT_NE(v, nullptr);
    const view_distance_record saved = *v;
    const float was = g_engine.view.far_distance;
    const struct {
        float distance, far;
    } cases[] = {{250.0f, 250.0f}, {0.05f, 250.0f}, {std::nanf(""), 250.0f}, {40.0f, 40.0f}};
    // The order of the rows matters: 0.05 and the value that is no number are refused and leave
    // the 250 set by the first row, and 40 shows that a later usable distance is still taken.
    for (const auto& c : cases) {
        v->distance = c.distance;
        p->update_view(16);
        EXPECT_EQ(g_engine.view.far_distance, c.far) << c.distance;
    }
    *v = saved;
    g_engine.view.far_distance = was;
}

// The rest lines a scripted run reads: collected while a test holds the list.
std::vector<std::string>* rest_lines = nullptr;
// The listener stays registered after its test, so it ignores lines while no list is set.
// Searching backward from position 0 can match only at the start, which makes it a test of the
// prefix.
void collect_rest_line(const char* line) {
    if (rest_lines && std::string(line).rfind("* [player] rests at ", 0) == 0) rest_lines->push_back(line);
}

TEST_F(player_update, theRestLogTellsEachStopOfTheLevelsPlayerOnceAndNothingWhenOff) {
    // A static initialiser runs once in a process, so repeating the test doesn't register the
    // listener twice and double every line.
    static bool added = (log_add_listener(&collect_rest_line), true);
    (void)added;
    std::vector<std::string> lines;
    rest_lines = &lines;
    igame_level level;
    g_level = &level;
    level.set_player(p);
    console::instance()->execute_line("g_log_player 1");
    // Without its view camera the body's rows are the view the player's shots take.
    actor_camera* const camera = p->view_camera;
    p->view_camera = nullptr;
    p->world = matrix::identity();
    p->world[3][0] = 1.0f, p->world[3][2] = 2.0f;
    // Sets only the rows a turn about the vertical axis changes, in the same layout the player's
    // heading is read from; the position row stays untouched.
    const auto turn_right = [&](float degrees) {
        const float a = degrees / 57.29578f, c = std::cos(a), s = std::sin(a);
        p->world[0][0] = c, p->world[0][2] = -s;
        p->world[2][0] = s, p->world[2][2] = c;
    };
    const struct {
        const char* step;
        float x, degrees;
        const char* line; // the frame's line, or none
    } frames[] = {
        {"the first frame", 1.0f, 0.0f, nullptr},
        {"held: the start's place", 1.0f, 0.0f,
         "* [player] rests at 1.000 0.000 2.000, heading 0.00, pitch 0.00"},
        {"still held", 1.0f, 0.0f, nullptr},
        {"a settling under a millimetre", 1.0005f, 0.0f, nullptr},
        {"walking", 2.5f, 0.0f, nullptr},
        {"walking on", 3.25f, 0.0f, nullptr},
        {"stopped", 3.25f, 0.0f, "* [player] rests at 3.250 0.000 2.000, heading 0.00, pitch 0.00"},
        {"turning left", 3.25f, -30.0f, nullptr},
        {"turned", 3.25f, -30.0f, "* [player] rests at 3.250 0.000 2.000, heading -30.00, pitch 0.00"},
    };
    // A stop is told when a frame finds the pose of the frame before and hasn't told it yet. The
    // first frame therefore has nothing to compare with, a drift of half a millimetre counts as
    // standing, and a turn on the spot counts as movement that ends in a new line.
    for (const auto& f : frames) {
        const size_t before = lines.size();
        p->world[3][0] = f.x;
        turn_right(f.degrees);
        p->log_rest();
        if (f.line) {
            ASSERT_EQ(lines.size(), before + 1) << f.step;
            EXPECT_EQ(lines.back(), f.line) << f.step;
        } else {
            EXPECT_EQ(lines.size(), before) << f.step << ": " << (lines.empty() ? "" : lines.back());
        }
    }
    // The frame's end tells the level's player's stops; switched off, and for a player that is not
    // the level's, a stop tells nothing.
    p->world[3][0] = 4.0f;
    // Two steps are needed for each new place: the first sees the player moved, the second sees it
    // at rest. The table gave three lines, so this one is the fourth.
    p->update_post(16);
    p->update_post(16);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back().rfind("* [player] rests at 4.000 0.000 2.000, ", 0), 0u) << lines.back();
    console::instance()->execute_line("g_log_player 0");
    p->world[3][0] = 5.0f;
    p->update_post(16);
    p->update_post(16);
    console::instance()->execute_line("g_log_player 1");
    level.set_player(nullptr);
    // The log is on again here, so the silence of the next two steps comes from the player no
    // longer being the level's.
    p->world[3][0] = 6.0f;
    p->update_post(16);
    p->update_post(16);
    EXPECT_EQ(lines.size(), 4u) << lines.back();
    console::instance()->execute_line("g_log_player 0");
    // The list is a local of this test and the listener lives on, so the pointer is cleared before
    // the list goes.
    rest_lines = nullptr;
    p->view_camera = camera;
    g_level = nullptr;
}

TEST_F(player_update, theBodysTurnSpeedIsMeasuredBetweenReadingsTheShorterWayRound) {
    const struct {
        float yaw, dt, speed;
    } steps[] = {{0.5f, 0.1f, 0.0f}, {0.6f, 0.1f, 1.0f},        {0.6f, 0.0f, 0.0f},
                 {3.1f, 0.5f, 5.0f}, {-3.1f, 0.1f, 0.8318531f}, {-3.0f, 0.05f, 2.0f}};
    // The first reading has nothing before it and gives 0, and a step of no time gives 0 rather
    // than a division by zero. From 3.1 to -3.1 the short way is 6.2832 - 6.2 = 0.0832, which over
    // 0.1 s is 0.832 and not 62.
    for (const auto& s : steps) {
        p->body_angles.y = s.yaw;
        EXPECT_NEAR(p->body_angular_speed(s.dt), s.speed, 1e-3f) << s.yaw;
    }
}

} // namespace
