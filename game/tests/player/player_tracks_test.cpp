// The level's player's movement tracks and sounds: the sprint and crouch camera tracks follow the
// real flags, the landing track takes its weight from the fall, and the tired sound plays while
// the jump power is low.
#include "core/math/angles.h"
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"
#include "urender/settings/render_services.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/view_state.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The camera manager's tracks come through this engine callback; any class id but CAM_TRACK gets
// null.
void* make_track(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// Plays nothing, keeps what was started.
struct keeping_sounds final : sound_test::open_library_sounds {
    // Holding references keeps each instance readable after the player has let go of it, which the
    // check of a cancelled sound relies on.
    std::vector<ref_ptr<sound_instance>> played;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        // The base manager starts the sound first, and a refused start is not recorded, so the
        // size of the list is the number of starts that succeeded.
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        return true;
    }
};

// Joins a player, its parameters, a level and a camera manager with a small track library. Tests
// drive the player through its own methods and then ask the manager what is playing. They may
// change params after SetUp, since the player holds a pointer to them, not a copy.
struct player_tracks : game_test::factory_fixture {
    player_class_params params;
    std::optional<cgame> game;
    player_ptr made;
    cplayer* p = nullptr;
    igame_level level;
    camera_track_library library;
    camera_manager* cameras = nullptr;
    camera_manager* saved_cameras = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        // A game is made only when none exists. Whether the optional is filled later tells
        // TearDown if g_game is the fixture's to clear.
        if (!g_game) {
            game.emplace();
            g_game = &*game;
        }
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_track;
        // The library is searched in code order.
        std::vector<str_shared> names{str_shared("sprint_cam"), str_shared("crouch_cam"),
                                      str_shared("jump_end"),   str_shared("jump_out"),
                                      str_shared("ladder_cam"), str_shared("effect_cam"),
                                      str_shared("look_block")};
        // The order of the list above carries no meaning: sorting by code before the appends lets
        // a name be added at any place in it.
        std::sort(names.begin(), names.end(),
                  [](const str_shared& a, const str_shared& b) { return a.crc() < b.crc(); });
        for (const str_shared& n : names)
            add(n.c_str());
        cameras = camera_manager::create();
        ASSERT_NE(cameras, nullptr);
        cameras->set_library(&library);
        saved_cameras = g_game->records.cameras;
        g_game->records.cameras = cameras;
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        params.sprint_camera_track = str_shared("sprint_cam");
        // Accrue and falloff differ on purpose of the checks: they give weight speeds of 2 and 4,
        // so one can't pass for the other.
        params.sprint_camera_track_accrue = 0.5f;
        params.sprint_camera_track_falloff = 0.25f;
        params.crouch_camera_track = str_shared("crouch_cam");
        params.ladder_camera_track = str_shared("ladder_cam");
        params.jump_end_track = str_shared("jump_end");
        params.jump_out_track = str_shared("jump_out");
        params.jump_end_track_min_speed = 2.0f;
        params.jump_end_track_max_speed = 12.0f;
        // The player keeps this address, so params has to outlive it; TearDown destroys the player
        // while the fixture's members still exist.
        p->player_params = &params;
        g_level = &level;
        level.set_player(p);
    }
    void TearDown() override {
        // The level lets go of the player before the player is destroyed. The player in turn goes
        // before the camera manager, and g_game is cleared last because the records are still
        // reached through it.
        level.set_player(nullptr);
        g_level = nullptr;
        made.reset();
        g_game->records.cameras = saved_cameras;
        camera_manager::destroy(cameras);
        g_engine.object_create_cb = saved_create;
        if (game) {
            g_game = nullptr;
            game.reset();
        }
        factory_fixture::TearDown();
    }
    // Adds one looped track under the code of its name. Callers must add in rising code order, as
    // the library is searched that way. A failed assertion returns from this helper alone, so
    // SetUp would go on to the next name.
    void add(const char* name) {
        camera_track_entry e;
        e.track.name = str_shared(name);
        e.key = e.track.name.crc();
        e.track.time_end = 10.0f;
        e.track.flags = camera_track_looped;
        // A track that takes the look from the player while it plays.
        if (std::strcmp(name, "look_block") == 0) e.track.flags |= 0x20;
        ASSERT_NE(library.append_by_swap(e), nullptr);
    }
    // Gives null when no track of that name is playing, which the tests use as their sign of a
    // stopped or never started track.
    camera_track_player* playing(const char* name) { return cameras->find_playing(str_shared(name)); }
};

TEST_F(player_tracks, sprintingStartsItsTrackWithTheAccrueTimeAndEndsItWithTheFalloff) {
    p->set_move_state(move_forward);
    EXPECT_EQ(playing("sprint_cam"), nullptr) << "running is no sprint";
    p->set_move_state(move_forward | move_sprint);
    camera_track_player* t = playing("sprint_cam");
    ASSERT_NE(t, nullptr);
    // The weight speed is the reciprocal of the time: 0.5 s to reach full weight is 2 per second,
    // and the 0.25 s falloff below is 4 per second.
    EXPECT_FLOAT_EQ(t->weight_speed, 1.0f / 0.5f) << "fades in over the accrue time";
    p->set_move_state(move_forward);
    // The end of a sprint doesn't remove the track at once: it gets a target weight of zero and
    // fades, so the pointer taken above is still read here.
    EXPECT_EQ(t->weight_target, 0.0f);
    EXPECT_FLOAT_EQ(t->weight_speed, 1.0f / 0.25f) << "fades out over the falloff";

    // The fading track is cleared first, so that finding none below can be put down to the
    // disabling flag alone.
    cameras->stop_all();
    p->sprint_track_disabled = true;
    p->set_move_state(move_forward | move_sprint);
    EXPECT_EQ(playing("sprint_cam"), nullptr);
}

// The two calls share the work: update_ladder_track starts the track when the ladder bit comes
// with a direction, while set_move_state stops it as soon as the direction goes. Neither the state
// change alone nor standing still on the ladder starts it.
TEST_F(player_tracks, climbingKeepsTheLadderTrackPlayingAndStandingOnTheLadderStopsIt) {
    p->set_move_state(move_ladder);
    p->update_ladder_track();
    EXPECT_EQ(playing("ladder_cam"), nullptr) << "standing on a ladder is no climb";
    p->set_move_state(move_ladder | move_back);
    EXPECT_EQ(playing("ladder_cam"), nullptr) << "the frame's step starts it";
    p->update_ladder_track();
    camera_track_player* t = playing("ladder_cam");
    ASSERT_NE(t, nullptr);
    p->update_ladder_track();
    // The same pointer shows that the second step neither restarted the track nor put another in
    // its place.
    EXPECT_EQ(playing("ladder_cam"), t) << "no second one while it plays";
    p->set_move_state(move_ladder);
    EXPECT_EQ(playing("ladder_cam"), nullptr);
    p->set_move_state(move_forward);
    p->update_ladder_track();
    EXPECT_EQ(playing("ladder_cam"), nullptr) << "walking is no climb";
}

TEST_F(player_tracks, crouchingFadesItsTrackInOverTwoSecondsAndStandingStopsIt) {
    p->set_move_state(move_crouch);
    camera_track_player* t = playing("crouch_cam");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->weight_target, 1.0f);
    // Two seconds to full weight is a speed of 1 / 2 = 0.5 per second.
    EXPECT_FLOAT_EQ(t->weight_speed, 0.5f);
    p->set_move_state(0);
    // Unlike the sprint track, this one is no longer found right after the state change; there is
    // no fade to wait for.
    EXPECT_EQ(playing("crouch_cam"), nullptr);
}

TEST_F(player_tracks, anEffectMotionPlaysItsTrackAtMostOnceACooldown) {
    const uint32_t saved_ms = g_engine.timer.game_ms;
    const str_shared none, track("effect_cam");
    const struct {
        uint32_t at_ms;
        bool enabled, played;
        const char* what;
    } cases[] = {
        {20000, false, false, "a disabled effect plays nothing"},
        {20000, true, true, "the first one plays"},
        {20600, true, false, "within the cooldown: skipped"},
        {21000, true, false, "at its end still"},
        {21001, true, true, "past it: plays again"},
    };
    // With a cooldown of 1000 ms the play at 20000 blocks up to and including 21000, and 21001 is
    // the first time that passes. A refused call must not store its time: had 20600 been kept,
    // 21001 would be only 401 ms later and be refused too.
    for (const auto& c : cases) {
        g_engine.timer.game_ms = c.at_ms;
        // The track of the previous row is removed, so the search below answers for this call
        // only.
        cameras->stop_all();
        EXPECT_EQ(p->play_effect_motion(none, c.enabled, none, track, 1000), c.played) << c.what;
        EXPECT_EQ(playing("effect_cam") != nullptr, c.played) << c.what;
    }
    EXPECT_EQ(p->last_effect_motion, 21001u);
    // Another player than the level's plays nothing and keeps no time.
    level.set_player(nullptr);
    cameras->stop_all();
    // The stored time goes back to the value for no effect yet and the cooldown passed is 0, so
    // the refusal below can't come from the cooldown; the last check shows that no time was
    // stored.
    p->last_effect_motion = cplayer::no_effect_motion;
    EXPECT_FALSE(p->play_effect_motion(none, true, none, track, 0));
    EXPECT_EQ(playing("effect_cam"), nullptr);
    EXPECT_EQ(p->last_effect_motion, cplayer::no_effect_motion);
    level.set_player(p);
    // The timer belongs to the engine and outlives this test, so its old time is put back.
    g_engine.timer.game_ms = saved_ms;
}

// A playing track that blocks the look takes the mouse and the look stick from the player; the
// movement stick still moves it.
TEST_F(player_tracks, aLookBlockingTrackIgnoresTheMouseAndTheLookStick) {
    // Both fields describe the same frame, a sixtieth of a second, one in whole microseconds and
    // one in seconds.
    g_engine.timer.frame_us = 16667;
    g_engine.timer.frame_seconds = 1.0f / 60.0f;
    ASSERT_NE(p->start_camera_track(str_shared("look_block"), 0, -1.0f), nullptr);
    // Starting from zero lets the checks below compare exactly: blocked input must add nothing,
    // not merely little.
    p->pending_yaw = p->pending_pitch = 0.0f;
    p->on_mouse_move(40.0f, -30.0f, 0);
    // The first pair is the movement stick pushed forward, the second the look stick pushed fully
    // on both axes, so a single call tests both halves of the rule.
    p->on_pad_sticks(0.0f, 1.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(p->pending_yaw, 0.0f);
    EXPECT_EQ(p->pending_pitch, 0.0f);
    EXPECT_TRUE(p->move_state_target & move_forward) << "the movement stick is no look";
    cameras->stop_all();
    p->on_mouse_move(40.0f, -30.0f, 0);
    EXPECT_GT(p->pending_yaw, 0.0f) << "with the track gone the mouse turns again";
}

TEST_F(player_tracks, aLandingPlaysItsTrackWeightedByTheFallSpeed) {
    player_move_carry c;
    uint32_t state = move_airborne;
    params.min_contact_speed = 4.5f;
    params.landing_time1 = 0.2f;
    // The weight is the place of the fall speed between the two track limits: (7 - 2) / (12 - 2) =
    // 0.5. The speed of 7 is also above the minimum contact speed of 4.5.
    p->update_jump_state(state, state, false, true, 7.0f, 0.0f, 0.05f, c);
    camera_track_player* t = playing("jump_end");
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->weight(), 0.5f);
}

TEST_F(player_tracks, aCancelledTakeOffPlaysTheLandingOutTrack) {
    params.jump_time = 0.35f;
    params.jump_ground_time = 0.1f;
    player_move_carry c;
    c.jump_timer = 0.1f; // 250 ms since the take-off, still on the ground
    uint32_t state = move_jump;
    // The timer counts down from jump_time: 0.35 - 0.1 = 0.25 s have passed, more than the 0.1 s
    // allowed on the ground, so the jump is given up. The same variable is passed for both states,
    // and the call clears the jump bit in it.
    p->update_jump_state(state, state, false, false, 0.0f, 0.0f, 0.05f, c);
    EXPECT_FALSE(state & move_jump);
    EXPECT_NE(playing("jump_out"), nullptr);
}

TEST_F(player_tracks, theTiredSoundPlaysOnceWhileThePowerIsLowAndStopsWhenItIsBack) {
    keeping_sounds sounds;
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    // Starting and stopping use different marks: the sound starts below 0.6 but ends only at full
    // power. At 0.1 per second the power goes from 0.4 to 0.45 and 0.5, then by 0.3 to 0.8, where
    // the sound still plays, and by 0.2 to 1, where it is cancelled.
    params.jump_power_weak = 0.6f;
    params.jump_power_restore = 0.1f;
    sound_test::bind_sound(sounds, "tired", params.snd_tired_for_jump);
    float power = 0.4f;
    p->update_jump_power(power, 0.5f);
    p->update_jump_power(power, 0.5f);
    ASSERT_EQ(sounds.played.size(), 1u) << "started once";
    EXPECT_TRUE(p->snd_tired_for_jump.is_playing());
    p->update_jump_power(power, 3.0f);
    EXPECT_FLOAT_EQ(power, 0.8f);
    EXPECT_TRUE(p->snd_tired_for_jump.is_playing()) << "above the weak mark it plays on";
    p->update_jump_power(power, 2.0f);
    EXPECT_EQ(power, 1.0f);
    EXPECT_FALSE(p->snd_tired_for_jump.is_playing());
    EXPECT_FALSE(sounds.played[0]->playing) << "cancelled";
    EXPECT_EQ(sounds.played.size(), 1u);
    // The recording manager is a local of this test, so the global must stop pointing at it before
    // the scope ends.
    g_sound = saved;
}

// The view: the player's camera set steps over the body's place and heading and the camera
// manager publishes it with the two light vectors; the head turns on the body's heading.
TEST_F(player_tracks, theViewFollowsThePlayerThroughItsCameraIntoTheCameraManager) {
    view_state published;
    cameras->set_view_record(&published);
    ASSERT_EQ(p->view_camera, &p->camera) << "made at initialisation";
    ASSERT_NE(p->camera.active_mode(), nullptr);
    // The values differ from one another, so the checks after the loop can tell that the colour
    // reached the first published vector and the second sample the other, with the components in
    // order.
    p->light_at_player.colour = {0.25f, 0.5f, 0.75f};
    p->light_at_player.second = {1.0f, 2.0f, 3.0f};
    struct place {
        vec3f at;
        float heading;
        float head_turn;
    };
    const place places[] = {
        {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},      {{5.0f, 1.0f, -3.0f}, 1.5707964f, 0.0f},
        {{-2.0f, 0.5f, 7.0f}, 3.0f, 0.0f},     {{-2.0f, 0.5f, 7.0f}, 3.0f, 0.5f},
        {{10.0f, -4.0f, 2.0f}, -1.0f, -0.25f},
    };
    for (const place& c : places) {
        // The rows are a turn about the vertical axis: row 2 is the forward direction (sin, 0,
        // cos) and row 3 the position. A heading of 1.5707964 therefore faces along +x.
        const float s = std::sin(c.heading), k = std::cos(c.heading);
        p->world = matrix::identity();
        p->world[0][0] = k, p->world[0][2] = -s;
        p->world[2][0] = s, p->world[2][2] = k;
        p->world[3][0] = c.at.x, p->world[3][1] = c.at.y, p->world[3][2] = c.at.z;
        p->head_angles = {0.0f, c.head_turn, 0.0f};
        p->update_view(16);
        // The head's turn is relative to the body, so the two add up. For the fourth place 3.0 +
        // 0.5 = 3.5 passes half a turn, and the body's angle is expected wrapped, at about -2.783.
        const float yaw = c.heading + c.head_turn;
        EXPECT_NEAR(cameras->position.x, c.at.x, 1e-4f) << c.heading;
        EXPECT_NEAR(cameras->position.y, c.at.y + p->eye_height(), 1e-4f) << c.heading;
        EXPECT_NEAR(cameras->position.z, c.at.z, 1e-4f) << c.heading;
        EXPECT_NEAR(cameras->direction.x, std::sin(yaw), 1e-4f) << c.heading << " " << c.head_turn;
        EXPECT_NEAR(cameras->direction.y, 0.0f, 1e-4f);
        EXPECT_NEAR(cameras->direction.z, std::cos(yaw), 1e-4f) << c.heading << " " << c.head_turn;
        // The body turns to where the head looks; the head's own turn is then spent.
        EXPECT_NEAR(std::atan2(p->world[2][0], p->world[2][2]), wrap_angle(yaw), 1e-4f) << c.heading;
        EXPECT_NEAR(p->head_angles.y, 0.0f, 1e-4f);
        EXPECT_NEAR(p->body_angles.y, wrap_angle(yaw), 1e-4f);
    }
    EXPECT_EQ(published.point_a.y, 0.5f);
    EXPECT_EQ(published.point_b.z, 3.0f);
    // The published projection reaches as far as the view distance.
    view_distance_record* distance = render_view_record();
    // This record is shared with the renderer's settings, so it is copied here and put back after
    // the check.
    const view_distance_record saved = *distance;
    distance->distance = 250.0f;
    p->update_view(16);
    EXPECT_EQ(published.far_distance, 250.0f);
    // This is the depth scale far / (far - near) of a projection, so it shows that the matrix was
    // rebuilt with the new distance and not just the far field updated.
    EXPECT_NEAR(published.projection.m[2][2], 250.0f / (250.0f - published.near_distance), 1e-4f);
    *distance = saved;

    // A pitched head looks down along its pitch.
    p->head_angles = {1.2f, 0.0f, 0.0f};
    p->update_view(16);
    // A positive pitch looks down, hence the minus sign: 1.2 radians gives a vertical part of
    // about -0.932.
    EXPECT_NEAR(cameras->direction.y, -std::sin(1.2f), 1e-4f) << "free pitch";

    // Without a camera set the eye still follows the body.
    p->view_camera = nullptr;
    // The pitch of the step before is cleared, or the forward check below would still see it.
    p->head_angles = {0.0f, 0.0f, 0.0f};
    p->world = matrix::identity();
    p->world[3][0] = 3.0f;
    p->update_view(16);
    EXPECT_NEAR(cameras->position.x, 3.0f, 1e-4f);
    EXPECT_NEAR(cameras->direction.z, 1.0f, 1e-4f);
    cameras->set_view_record(nullptr);
}

// The look: pending angles turn the view through the camera set with the mouse inertia, the body
// following the heading; a hard lock steers the view onto its target and finishes there.
TEST_F(player_tracks, thePendingLookTurnsTheViewAndALockSteersItOntoItsTarget) {
    view_state published;
    cameras->set_view_record(&published);
    ASSERT_EQ(p->view_camera, &p->camera);
    p->world = matrix::identity();
    p->head_angles = {0.0f, 0.0f, 0.0f};
    // The inertia is given per axis. The two move_input entries this test sets, 1 here and 0.05
    // before the lock, are the values reset_movement also puts there.
    p->mouse_inertia[0] = p->mouse_inertia[1] = 0.9f;
    p->move_input[2] = 1.0f;
    p->pending_yaw = 0.5f;
    p->update_view(16);
    // The heading is read back as atan2(x, z), so 0 looks along +z and positive angles turn toward
    // +x.
    const float first = std::atan2(cameras->direction.x, cameras->direction.z);
    EXPECT_GT(first, 0.0f) << "the view starts turning at once";
    EXPECT_LT(first, 0.5f) << "under inertia, not the whole turn in one frame";
    // Sixty frames of 16 ms are just under a second, time enough for the inertia to let the
    // pending turn through.
    for (int i = 0; i < 60; ++i)
        p->update_view(16);
    EXPECT_NEAR(std::atan2(cameras->direction.x, cameras->direction.z), 0.5f, 1e-3f)
        << "the whole turn in the end";
    EXPECT_NEAR(p->pending_yaw, 0.0f, 1e-4f);
    EXPECT_NEAR(std::atan2(p->world[2][0], p->world[2][2]), 0.5f, 1e-3f)
        << "the body faces where the view looks";
    // Pitch stops short of straight down.
    p->pending_pitch = 10.0f;
    for (int i = 0; i < 60; ++i)
        p->update_view(16);
    EXPECT_LT(cameras->direction.y, 0.0f);
    EXPECT_GT(cameras->direction.y, -1.0f);
    p->pending_pitch = -10.0f;
    for (int i = 0; i < 60; ++i)
        p->update_view(16);
    // What is left of the upward pitch is dropped so that it doesn't work against the lock that
    // follows.
    p->pending_pitch = 0.0f;
    // A hard lock onto a target to the left steers the view there and finishes with 1.
    struct recorder {
        uint32_t calls = 0, last = 0;
        void on_done(uint32_t r) { ++calls, last = r; }
    } rec;
    player_ptr target(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(target);
    // The target stands ten units along -x from the player at the origin, so the view has to swing
    // from its heading of about 0.5 to the other side.
    target->world = matrix::identity();
    target->world[3][0] = -10.0f;
    target->world[3][1] = 0.0f;
    target->world[3][2] = 0.0f;
    params.centering_factor = 4.0f;
    params.centering_epsilon = 0.01f;
    p->move_input[3] = 0.05f;
    p->lock_target(target->get_self_ref(), 0xFFFF, true, make_member_delegate<&recorder::on_done>(&rec));
    // The loop ends with the first callback; the cap of 400 frames, 6.4 s, turns a lock that never
    // finishes into a failed check instead of an endless loop.
    for (int i = 0; i < 400 && rec.calls == 0; ++i)
        p->update_view(16);
    EXPECT_EQ(rec.calls, 1u) << "the lock finished";
    EXPECT_EQ(rec.last, 1u);
    // The expected heading is taken from the camera's place to the target's centre, since it is
    // the eye and not the body's origin that has to be aimed.
    const vec3f at = target->get_center();
    const vec3f eye{cameras->position.x, cameras->position.y, cameras->position.z};
    EXPECT_NEAR(std::atan2(cameras->direction.x, cameras->direction.z),
                std::atan2(at.x - eye.x, at.z - eye.z), 0.05f)
        << "the view looks at the target";
    // Finishing releases the hard lock's bit, so the player isn't held after the callback.
    EXPECT_EQ(p->lock.flags & 2u, 0u);
    // Locked again where it already looks: finished on the first frame, with 1.
    p->lock_target(target->get_self_ref(), 0xFFFF, true, make_member_delegate<&recorder::on_done>(&rec));
    p->update_view(16);
    EXPECT_EQ(rec.calls, 2u) << "within the tolerance at once";
    EXPECT_EQ(rec.last, 1u);
}

} // namespace
