// A script's camera effect on the player: the tunnel level's "disable_moving" plays only while the
// player rides a parent or when the block asks a single instance; any other effect, or the same
// one on another level, plays as asked.
#include <gtest/gtest.h>

#include <utility>

#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"
#include "vs/u_vs_core/vs_player_target.h"

using namespace game_test;

namespace {

// Serves as the engine's create callback: a request for CAM_TRACK gives a new track, any other
// class id gives null.
void* make_effect_track(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// The globals g_engine, g_game and g_level are pointed at this fixture's objects, with each old
// value kept for TearDown. The library is declared before the manager that uses it, so it is
// destroyed after it.
struct player_script_effects : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_effect_track;
        // The library keeps its code order.
        const char* names[] = {"disable_moving", "cam_shake_small"};
        // Which name has the smaller code can't be read off the text, so the codes are compared
        // here; with two entries one swap is a full sort.
        if (str_shared(names[1]).crc() < str_shared(names[0]).crc()) std::swap(names[0], names[1]);
        for (const char* n : names) {
            camera_track_entry e;
            e.track.name = str_shared(n);
            e.key = e.track.name.crc();
            e.track.time_end = 4.0f;
            ASSERT_NE(lib.append_by_swap(e), nullptr);
        }
        cams.set_library(&lib);
        game.records.cameras = &cams;
        saved_game = g_game;
        g_game = &game;
        saved_level = g_level;
        g_level = &level;
        player.reset(create_entity(make_clsid("PLAYER")));
        ride.reset(create_entity(make_clsid("PLAYER")));
        ASSERT_TRUE(player && ride);
        p = uobject_cast<cplayer>(player.get());
        level.set_player(player.get());
    }
    void TearDown() override {
        // The tracks are stopped while the level, the game and the create callback still stand;
        // the globals go back afterwards.
        cams.stop_all();
        level.set_player(nullptr);
        g_level = saved_level;
        g_game = saved_game;
        game.records.cameras = nullptr;
        g_engine.object_create_cb = saved_create;
        factory_fixture::TearDown();
    }
    std::unique_ptr<uobject, entity_deleter> player, ride;
    cplayer* p = nullptr;
    camera_track_library lib;
    camera_manager cams;
    cgame game;
    cgame* saved_game = nullptr;
    igame_level level;
    igame_level* saved_level = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
};

// The first three rows ask for the same effect on the tunnel level: refused with neither condition
// met, played with either one. The fourth drops the folder from the level name and is still
// refused, so the rule holds without the folder. The last two change the track or the level, and
// both play.
TEST_F(player_script_effects, theTunnelsHoldPlaysOnlyRidingOrAsASingleInstance) {
    const struct {
        const char* level;
        const char* track;
        bool single, riding, plays;
    } cases[] = {
        {"ulmar\\l07_tunnel_2", "disable_moving", false, false, false},
        {"ulmar\\l07_tunnel_2", "disable_moving", false, true, true},
        {"ulmar\\l07_tunnel_2", "disable_moving", true, false, true},
        {"l07_tunnel_2", "disable_moving", false, false, false},
        {"ulmar\\l07_tunnel_2", "cam_shake_small", false, false, true},
        {"demo\\yard", "disable_moving", false, false, true},
    };
    for (const auto& c : cases) {
        // A track left from the row before would still be found below, so each row starts with
        // none playing.
        cams.stop_all();
        level.set_name(c.level);
        p->parent = c.riding ? ride->get_self_ref() : weak_ref();
        vs_camera_effect e;
        e.track = str_shared(c.track);
        e.single_instance = c.single;
        p->vs_play_camera_effect(e, 1.0f, delegate());
        EXPECT_EQ(cams.find_playing(e.track) != nullptr, c.plays) << c.level << " " << c.track;
        p->parent = weak_ref();
    }
}

} // namespace
