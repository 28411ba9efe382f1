// The yard's player walking under the keys: the level's input receiver queues them, the player's
// frame turns them into a velocity, and its character controller moves it over the yard's own level
// mesh in real Bullet; the view follows.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/refs/object_links.h"
#include "core/vfs/vfs.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/physics_glue.h"
#include "game/level/game_mtl_library.h"
#include "game/tests/game_test_support.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "game/tests/player/test_ladder.h"
#include "physics/world/physics_world.h"
#include "testing/content_root_scope.h"
#include "urender/models/render_model.h"
#include "vs/registry/block_registry.h"

namespace {

enum : uint32_t {
    forward_key = 1,
    back_key = 2,
    jump_key = 11,
    crouch_key = 12,
    sprint_key = 14,
    key_w = 0x57
};

struct player_walk : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            // The yard's entities carry scripts of their own, which read through the block classes.
            register_script_blocks();
            registered = true;
        }
        demo.emplace();
        ASSERT_GT(vfs::instance()->table_size(0), 0u) << "the demo content is not packed";
        if (!g_game) {
            game.emplace();
            game->tables.load_all();
            g_game = &*game;
        }
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        saved_links = object_links_entity_services();
        object_links_set_entity_services(&entity_manager_link_services());
        g_engine.network = 0;
        g_engine.timer.frame_seconds = 0.05f;
        ASSERT_NE(cnx_world_create(&game_physics_services()), nullptr);
        manager.load_level("demo\\yard", nullptr);
        ASSERT_NE(g_level, nullptr);
        player = uobject_cast<cplayer>(g_level->player_entity());
        ASSERT_NE(player, nullptr);
        ASSERT_NE(player->player_params, nullptr) << "the class record is bound";
        // The level takes keys once it has run its first frames.
        for (int i = 0; i < 6; ++i)
            frame();
        ASSERT_NE(player->body.get(), nullptr);
        ASSERT_TRUE(player->body->is_active()) << "the controller stands in the scene";
        ASSERT_NE(player->ph_skeleton, nullptr) << "the body is the physics skeleton's";
        ASSERT_EQ(static_cast<iphysics_character*>(player->ph_skeleton->character()), player->body.get());
    }
    void TearDown() override {
        if (g_level) manager.unload();
        cnx_world_destroy();
        object_links_set_entity_services(saved_links);
        g_entity_manager = saved_entities;
        if (game) {
            g_game = nullptr;
            game.reset();
        }
        demo.reset();
        if (registered) object_factory_clear();
    }
    // One 50 ms frame of the game's order: input handed over, the player, the level, physics.
    void frame() {
        g_engine.timer.game_ms += 50;
        ++g_engine.frame;
        manager.flush_player_input();
        player->update(50, player->world);
        g_level->frame_update(engine_state_running);
        g_physics_world->frame_update();
    }
    vec3f at() const { return {player->world[3][0], player->world[3][1], player->world[3][2]}; }

    server_entity_manager manager;
    entity_manager* saved_entities = nullptr;
    entity_link_services* saved_links = nullptr;
    std::optional<test_support::content_root_scope> demo;
    std::optional<cgame> game;
    bool registered = false;
    cplayer* player = nullptr;
};

TEST_F(player_walk, forwardWalksOverTheFloorAtTheIntegratedSpeedAndStopsAtTheWall) {
    const vec3f start = at();
    EXPECT_NEAR(start.y, 0.0f, 0.05f) << "standing on the floor";
    const player_class_params& pp = *player->player_params;
    const float top = pp.walk_accel * 1.25f * pp.run_coef; // running forward
    g_level->input_handler.on_key_down(forward_key, key_w, 0, 0);
    // From rest at the acceleration, then at the top speed: what a second of frames integrates to.
    // A frame's move runs at the next frame's physics step (the world's character jobs), so the feet
    // show every frame's move but the last one's.
    float speed = 0.0f, expected = 0.0f, last = 0.0f;
    for (int i = 0; i < 20; ++i) {
        frame();
        speed = std::min(top, speed + pp.movement_acceleration * 0.05f);
        last = speed * 0.05f;
        expected += last;
    }
    EXPECT_TRUE(player->move_state & move_forward);
    EXPECT_NEAR(at().z - start.z, expected - last, 0.1f);
    EXPECT_NEAR(at().x, start.x, 0.01f) << "straight ahead";
    EXPECT_NEAR(at().y, 0.0f, 0.05f);
    const vec3f eye = g_game->records.cameras->eye_position;
    EXPECT_NEAR(eye.z, at().z, 1e-4f) << "the view follows";
    EXPECT_GT(eye.y, at().y + 1.0f);
    // On to the north wall (its face at z 20): the capsule stops at its radius.
    for (int i = 0; i < 120; ++i)
        frame();
    EXPECT_NEAR(at().z, 20.0f - 0.3f, 0.05f);
    g_level->input_handler.on_key_up(forward_key, key_w, 0, 0);
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_EQ(player->move_state & move_directions, 0u);
}

TEST_F(player_walk, speedMulDoublesTheWalkInSinglePlayer) {
    auto walk = [&] {
        const float z = at().z;
        g_level->input_handler.on_key_down(forward_key, key_w, 0, 0);
        for (int i = 0; i < 10; ++i)
            frame();
        g_level->input_handler.on_key_up(forward_key, key_w, 0, 0);
        const float d = at().z - z;
        for (int i = 0; i < 20; ++i)
            frame();
        return d;
    };
    const float once = walk();
    console::instance()->execute_line("speed_mul 2");
    const float twice = walk();
    console::instance()->execute_line("speed_mul 1");
    EXPECT_GT(once, 0.5f);
    EXPECT_NEAR(twice, 2.0f * once, 0.05f);
}

TEST_F(player_walk, aJumpTakesOffFliesAndLands) {
    g_level->input_handler.on_key_down(jump_key, 0x20, 0, 0);
    uint32_t seen = 0, order_ok = 1, last = 0;
    float highest = 0.0f;
    for (int i = 0; i < 40; ++i) {
        frame();
        const uint32_t bits = player->move_state & (move_jump | move_airborne | move_soft_landing);
        // Each phase comes after the one before it.
        if (bits & move_soft_landing) {
            if (!(seen & move_airborne)) order_ok = 0;
        } else if (bits & move_airborne) {
            if (!(seen & move_jump)) order_ok = 0;
        }
        seen |= bits;
        last = bits;
        highest = std::max(highest, at().y);
        if (i == 2) g_level->input_handler.on_key_up(jump_key, 0x20, 0, 0);
    }
    EXPECT_EQ(seen, move_jump | move_airborne | move_soft_landing);
    EXPECT_TRUE(order_ok);
    EXPECT_EQ(last, 0u) << "back on the ground";
    EXPECT_GT(highest, 0.5f);
    EXPECT_NEAR(at().y, 0.0f, 0.05f);
}

TEST_F(player_walk, sprintingRunsFasterUntilItsKeyIsLetGo) {
    const player_class_params& pp = *player->player_params;
    const float run = pp.walk_accel * 1.25f * pp.run_coef;
    ASSERT_GT(pp.sprint_koef, 1.0f);
    // The distance of the last ten frames of a stretch, once the speed has settled.
    auto stretch = [&](int frames) {
        for (int i = 0; i < frames - 10; ++i)
            frame();
        const float z = at().z;
        for (int i = 0; i < 10; ++i)
            frame();
        return at().z - z;
    };
    g_level->input_handler.on_key_down(forward_key, key_w, 0, 0);
    EXPECT_NEAR(stretch(30), run * 0.5f, 0.05f) << "running";
    g_level->input_handler.on_key_down(sprint_key, 0xA0, 0, 0);
    EXPECT_NEAR(stretch(20), run * pp.sprint_koef * 0.5f, 0.05f) << "sprinting";
    EXPECT_TRUE(player->is_sprinting());
    g_level->input_handler.on_key_up(sprint_key, 0xA0, 0, 0);
    EXPECT_NEAR(stretch(20), run * 0.5f, 0.05f) << "running again";
    EXPECT_FALSE(player->move_state & move_sprint);
    g_level->input_handler.on_key_up(forward_key, key_w, 0, 0);
}

// Dropped from a height the player falls: the controller takes it for a fall after half a second in
// the air, the player for airborne once its fall time has run too, and a landing faster than the
// body's crash speed is hard and hurts. A short drop is over before either.
TEST_F(player_walk, aLongFallIsAirborneAndLandsHardAShortDropIsNoFall) {
    const float crash = player->skeleton_params()->character.crash_vel_min;
    const struct {
        float height;
        uint32_t seen;
        bool hurt;
    } drops[] = {{1.0f, 0u, false}, {6.0f, move_airborne | move_hard_landing, true}};
    for (const auto& d : drops) {
        ASSERT_EQ(std::sqrt(2.0f * 9.81f * d.height) > crash, d.hurt)
            << d.height << ": against the crash speed";
        player->health = 1.0f;
        const vec3f start = at();
        player->body->set_feet_position({start.x, start.y + d.height, start.z});
        uint32_t seen = 0;
        for (int i = 0; i < 40; ++i) {
            frame();
            seen |= player->move_state & (move_airborne | move_soft_landing | move_hard_landing);
        }
        EXPECT_EQ(seen, d.seen) << d.height;
        EXPECT_NEAR(at().y, start.y, 0.05f) << d.height << ": back on the floor";
        EXPECT_EQ(player->health < 1.0f, d.hurt) << d.height;
        EXPECT_EQ(player->move_state & (move_airborne | move_soft_landing | move_hard_landing), 0u)
            << d.height;
    }
}

// A placement (a script's, a level's start point) while the simulator steps waits for the frame's
// character job, and the player's frame reads its feet back meanwhile: from the next frame on it
// stands where it was put, never back at the old place for a frame (a trigger between the two
// would be crossed twice).
TEST_F(player_walk, aPlayerPlacedDuringAStepIsReadAtTheNewPlaceFromTheNextFrameOn) {
    ASSERT_TRUE(g_physics_world->is_step_pending());
    const vec3f start = at();
    const vec3f to{start.x, start.y, start.z + 3.0f};
    matrix m = player->world;
    m.m[3][0] = to.x, m.m[3][1] = to.y, m.m[3][2] = to.z;
    player->set_transform(m, 1);
    EXPECT_EQ(player->body->queued_moves(), 1u) << "kept for the frame's character job";
    for (int i = 0; i < 4; ++i) {
        frame();
        EXPECT_NEAR(at().z, to.z, 0.01f) << "frame " << i;
        EXPECT_NEAR(at().x, to.x, 0.01f) << "frame " << i;
    }
    EXPECT_NEAR(player->body->get_feet_position().z, to.z, 0.01f) << "the controller stands there";
}

TEST_F(player_walk, crouchLowersTheControllerAndTheEye) {
    const float standing = player->eye_height();
    g_level->input_handler.on_key_down(crouch_key, 0xA2, 0, 0);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_TRUE(player->move_state & move_crouch);
    EXPECT_EQ(player->body->cur_box(), 1u);
    EXPECT_LT(player->eye_height(), standing - 0.4f);
    g_level->input_handler.on_key_up(crouch_key, 0xA2, 0, 0);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FALSE(player->move_state & move_crouch);
    EXPECT_EQ(player->body->cur_box(), 0u);
}

} // namespace

namespace {

// The characters' host finds the player's body by its entity id, another entity (a platform a
// saved rider names) as its shell's owner, and nothing for an id that names nothing.
TEST_F(player_walk, theHostFindsCharactersByEntityId) {
    const character_host& h = game_character_host();
    EXPECT_EQ(h.entity_by_id(player->id), &player->body_owner);
    EXPECT_EQ(h.entity_id(&player->body_owner), player->id);
    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    physics_owner* as_owner = h.entity_by_id(crate->id);
    EXPECT_EQ(as_owner, crate->shell_owner_link.physics_self());
    EXPECT_EQ(h.entity_id(as_owner), crate->id);
    EXPECT_EQ(h.entity_by_id(0xFFFF), nullptr);
}

// What the walking body asks of the game is answered by the entities: the player's velocity and
// pair verdicts, its ground description and platform, a platform's pose and bodies, the view.
TEST_F(player_walk, theHostAnswersThroughTheEntities) {
    const character_host& h = game_character_host();
    physics_owner* body = &player->body_owner;
    vec3f v{1, 2, 3};
    h.adjust_walk_velocity(body, v);
    EXPECT_FLOAT_EQ(v.x, 1.0f) << "a player leaves its walk as asked";
    EXPECT_TRUE(h.filter_character_pair(body, nullptr, true));
    EXPECT_FALSE(h.filter_character_pair(body, nullptr, false));

    player->physics_desc.material_flags = 0x20000;
    player->physics_desc.material_id = 5;
    EXPECT_EQ(h.owner_material_flags(body), 0x20000u);
    EXPECT_EQ(h.owner_material_id(body), 5);
    EXPECT_EQ(h.default_material_id(), int16_t(g_game_mtl_library.find(uobject::default_object_name())));

    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    EXPECT_FALSE(h.owner_on_platform(body));
    player->platform_link.platform = crate->get_self_ref();
    EXPECT_TRUE(h.owner_on_platform(body)) << "a live platform";
    player->platform_link.platform = weak_ref();
    EXPECT_FALSE(h.owner_on_platform(body));

    physics_owner* lift = crate->shell_owner_link.physics_self();
    px::transform pose;
    ASSERT_TRUE(h.platform_pose(lift, pose));
    EXPECT_NEAR(pose.p.y, crate->world.m[3][1], 1e-5f);
    EXPECT_NEAR(pose.q.w * pose.q.w + pose.q.x * pose.q.x + pose.q.y * pose.q.y + pose.q.z * pose.q.z, 1.0f,
                1e-5f);
    ASSERT_NE(crate->get_physics_shell(), nullptr);
    px::rigid_actor* actors[4] = {};
    ASSERT_EQ(h.platform_actors(lift, actors, 4), crate->get_physics_shell()->element_count());
    EXPECT_EQ(actors[0], crate->get_physics_shell()->element(0)->actor());
    EXPECT_EQ(h.platform_actors(lift, actors, 0), 0u) << "no room, nothing written";

    vec3f view;
    ASSERT_TRUE(h.view_position(view));
    EXPECT_FLOAT_EQ(view.y, g_game->records.cameras->position.y);
}

TEST_F(player_walk, forwardInALaddersZoneClimbsItAndJumpLetsGoBackToTheFloor) {
    game_test::test_ladder ladder;
    ladder.top = 10.0f;
    // An id of no block of the yard's.
    ASSERT_TRUE(manager.register_entity(&ladder, 200));
    const vec3f start = at();
    const player_class_params& pp = *player->player_params;
    const float climb = pp.walk_accel * 1.25f * pp.climb_coef;
    ASSERT_GT(climb, 0.0f);
    player->ladder_zone = ladder.get_self_ref();
    g_level->input_handler.on_key_down(forward_key, key_w, 0, 0);
    frame();
    ASSERT_TRUE(player->ladder_linked()) << "forward in the zone takes the ladder";
    EXPECT_EQ(player->camera.active, camera_ladder);
    EXPECT_EQ(player->movement_mode(), uint32_t(character_env_ladder));
    for (int i = 0; i < 19; ++i)
        frame();
    EXPECT_EQ(player->move_state & (move_ladder | move_directions), move_ladder | move_forward);
    // Twenty frames up at the climbing speed from the first, no acceleration; the last frame's move
    // runs at the next frame's physics step.
    EXPECT_NEAR(at().y - start.y, climb * 19 * 0.05f, 0.05f);
    EXPECT_NEAR(at().x, start.x, 0.01f) << "straight up";
    EXPECT_NEAR(at().z, start.z, 0.01f);
    g_level->input_handler.on_key_up(forward_key, key_w, 0, 0);
    frame();
    EXPECT_NEAR(at().y - start.y, climb * 20 * 0.05f, 0.05f) << "the last climb landed";
    const float high = at().y;
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_NEAR(at().y, high, 0.01f) << "standing on the ladder holds the height";
    EXPECT_EQ(player->move_state & (move_ladder | move_directions), move_ladder);
    g_level->input_handler.on_key_down(jump_key, 0x20, 0, 0);
    frame();
    g_level->input_handler.on_key_up(jump_key, 0x20, 0, 0);
    EXPECT_FALSE(player->ladder_linked()) << "jump lets go";
    EXPECT_FALSE(ladder.user.is_alive());
    EXPECT_EQ(player->camera.active, camera_first_eye);
    for (int i = 0; i < 40; ++i)
        frame();
    EXPECT_NEAR(at().y, 0.0f, 0.05f) << "back on the floor";
    EXPECT_EQ(player->move_state & (move_ladder | move_airborne | move_jump), 0u);
    manager.unregister_entity(&ladder, true);
}

// The scripts' ride: a platform is a model with a skeleton (the in-process yard loads no models,
// so the crate is given a posed one); the player never rides itself or nothing, keeps where it
// stands when it takes the ride, and the leave lets the platform go.
TEST_F(player_walk, theScriptsRideNeedsASkinnedPlatformAndTheLeaveLetsItGo) {
    struct posed : render_model {
        ref_ptr<skeleton> bones{new skeleton};
        skeleton_instance* pose = nullptr;
        posed() {
            bones->add_bone("root", bone_none, matrix::identity());
            pose = new skeleton_instance(bones.get());
        }
        ~posed() override { delete pose; }
        skeleton_instance* get_skeleton() const override { return pose; }
    };
    centity* crate = uobject_cast<centity>(manager.find_by_name(str_shared("crate_a")).get<uobject>());
    ASSERT_NE(crate, nullptr);
    physics_owner* lift = crate->shell_owner_link.physics_self();
    vs_player_target& scripts = *player;
    EXPECT_FALSE(scripts.vs_ride_platform(crate->get_self_ref())) << "no model, no ride";
    EXPECT_FALSE(scripts.vs_ride_platform(player->get_self_ref())) << "never itself";
    EXPECT_FALSE(scripts.vs_ride_platform(weak_ref()));
    EXPECT_EQ(player->ph_skeleton->platform(), nullptr);
    crate->model = ref_ptr<render_model>(new posed);
    const vec3f start = at();
    ASSERT_TRUE(scripts.vs_ride_platform(crate->get_self_ref()));
    EXPECT_EQ(player->ph_skeleton->platform(), lift);
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_NEAR(at().x, start.x, 0.05f) << "the ride takes the player where it stands";
    EXPECT_NEAR(at().z, start.z, 0.05f);
    scripts.vs_leave_platform();
    EXPECT_EQ(player->ph_skeleton->platform(), nullptr);
    scripts.vs_leave_platform();
    EXPECT_EQ(player->ph_skeleton->platform(), nullptr) << "a second leave has nothing to let go";
    crate->model = ref_ptr<render_model>();
}

} // namespace

// In the yard: a turn key's pending angle reaches the view camera, which turns the head; a hard lock
// onto the crate steers the head until it looks at the crate, and the lock finishes with 1.
TEST_F(player_walk, aTurnReachesTheViewAndALockOntoTheCrateSteersItAndFinishes) {
    const float yaw0 = player->camera_owner.head_angles().y;
    player->apply_turn(6, 0.4f);
    for (int i = 0; i < 40; ++i)
        frame();
    const float turned = std::remainder(player->camera_owner.head_angles().y - yaw0, 6.2831853f);
    EXPECT_NEAR(turned, 0.4f, 0.02f) << "the view took the pending turn";
    EXPECT_NEAR(player->pending_yaw, 0.0f, 1e-3f);

    const weak_ref crate = manager.find_by_name(str_shared("yard_crate"));
    const uobject* c = crate.get<uobject>();
    ASSERT_NE(c, nullptr) << "the yard's crate";
    struct recorder {
        uint32_t calls = 0, last = 0;
        void on_done(uint32_t r) { ++calls, last = r; }
    } rec;
    player->lock_target(crate, 0xFFFF, true, make_member_delegate<&recorder::on_done>(&rec));
    for (int i = 0; i < 100 && rec.calls == 0; ++i)
        frame();
    ASSERT_EQ(rec.calls, 1u) << "the lock finished within 5 s";
    EXPECT_EQ(rec.last, 1u);
    float yaw = 0.0f, pitch = 0.0f;
    player->lock.flags |= 2u;
    ASSERT_TRUE(player->lock_direction(yaw, pitch));
    player->lock.flags &= uint8_t(~2u);
    const vec3f head = player->camera_owner.head_angles();
    EXPECT_NEAR(std::remainder(head.y - yaw, 6.2831853f), 0.0f, 0.05f) << "the view looks at the crate";
    EXPECT_NEAR(std::remainder(head.x - pitch, 6.2831853f), 0.0f, 0.05f);
    EXPECT_GT(std::fabs(std::remainder(head.y - yaw0 - 0.4f, 6.2831853f)), 0.05f)
        << "the lock moved the view";
}
