// The player's own sounds: the health bands' sounds on hits, the slow motion's way in and out and
// the breath under the gas mask by the filter's share, heard through a sound manager that notes
// what it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "physics/world/hit_desc.h"
#include "sound/manager/sound_schemes.h"
#include "urender/front/view_state.h"
#include "testing/sound_library_fixture.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Plays through the real manager of the sound library fixture and notes the name of each sound
// that was started.
struct noting_sounds final : sound_test::open_library_sounds {
    std::vector<std::string> played;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        // A sound the manager refuses is not noted, so the counts are of sounds really started,
        // not of attempts.
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.name.c_str());
        return true;
    }
    // Matches the whole name, path included. The list is not cleared within a test, so counts are
    // running totals since the fixture was made.
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& s : played)
            n += s == name;
        return n;
    }
};

// Notes what the player tells the HUD: hits, edge effects and events, each in the order it came.
struct hit_hud final : test_support::quiet_hud {
    struct seen {
        bool counts;
        uint32_t direction;
        bool immortal, masked;
    };
    std::vector<seen> hits;
    void on_player_hit(const hit_desc&, bool shown, uint32_t slot, const weak_ref&, const vec3f&, bool quiet,
                       bool variant) override {
        // Filled by position: `shown` goes to `counts`, `slot` to `direction`, `quiet` to
        // `immortal` and `variant` to `masked`. The order of the fields must stay that of this
        // list.
        hits.push_back({shown, slot, quiet, variant});
    }
    // This start and the restart below are silenced, so `particles` holds only effects started at
    // a place and the stops.
    void particles_start(const str_shared&, uint8_t, bool) override {}
    void particles_restart() override {}
    // The edge effects the player starts and stops, as "name x y z" and "stop name".
    std::vector<std::string> particles;
    void start_overlay_particle_at(const str_shared& name, const vec3f& at) override {
        // Three decimals let positions be compared as text despite small float errors. A line too
        // long for the buffer is cut, not written past its end.
        char line[128];
        std::snprintf(line, sizeof line, "%s %.3f %.3f %.3f", name.c_str(), double(at.x), double(at.y),
                      double(at.z));
        particles.push_back(line);
    }
    void particles_stop(const str_shared& name, bool) override {
        particles.push_back("stop " + std::string(name.c_str()));
    }
    std::vector<std::pair<uint32_t, const uobject*>> events;
    void on_player_event(uint32_t code, const weak_ref& subject) override {
        // Kept as a plain pointer, for comparing which object the event was about.
        events.push_back({code, subject.get<uobject>()});
    }
};

// A player of full health with three health bands, whose sounds and HUD calls are noted. The tests
// drive it by calling its methods directly, with no game loop running.
struct player_sounds : game_test::factory_fixture {
    noting_sounds sounds;
    sound_manager* saved_sound = nullptr;
    cgame* saved_game = nullptr;
    cgame game;
    hit_hud hud;
    ihud_manager* saved_hud = nullptr;
    igame_level level;
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        auto* set = new sound_scheme_set;
        // The schemes of this set play "player\" plus their own name, so the tests count
        // "player\player_hurt" here. The breath sounds are set on the player itself and go by
        // their bare names.
        set->name = "player";
        for (const char* n : {"player_critical", "player_hurt", "player_hit", "eSndSlowmoIn", "eSndSlowmoOut",
                              "eSndDie", "gmSndRemoved"}) {
            auto* e = new sound_scheme_entry;
            e->name = n;
            e->sound = (std::string("player\\") + n).c_str();
            e->mask = 0;
            e->force_out = 1;
            set->items.push_back(ref_ptr<sound_scheme_entry>(e));
        }
        sounds.add_scheme_set(set);
        saved_sound = g_sound;
        g_sound = &sounds;
        saved_game = g_game;
        g_game = &game;
        saved_hud = game.hud;
        game.hud = &hud;
        // Single player is the default here; a test that needs a network game sets it and puts 0
        // back.
        g_engine.network = 0;
        const struct {
            float threshold;
            const char *health, *hit;
        } bands[] = {
            {1.0f, "", ""}, {0.6f, "player_hurt", "player_hit"}, {0.3f, "player_critical", "player_hit"}};
        // Bands go in from the highest threshold down, and later tests rely on the order: index 1
        // is the 0.6 band and index 2 the 0.3 band. Health 0.5 is below 0.6 but not below 0.3, so
        // it lies in the middle one.
        for (const auto& b : bands) {
            health_set s;
            s.threshold = b.threshold;
            s.sound_health = b.health;
            s.sound_hit = b.hit;
            ASSERT_TRUE(params.health_sets.push_back(s));
        }
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        // The player points at the fixture's own parameters, so a test can still change `params`
        // after SetUp and the player works with the new values.
        p->player_params = &params;
        p->health = 1.0f;
        g_level = &level;
        level.set_player(p);
    }
    void TearDown() override {
        // The level forgets the player before it is destroyed, and the player is destroyed while
        // the noting HUD and sound manager are still in place. Only then do the globals go back.
        level.set_player(nullptr);
        made.reset();
        g_level = nullptr;
        game.hud = saved_hud;
        g_game = saved_game;
        g_sound = saved_sound;
        // The time factor belongs to the engine, not to this fixture, so a slow motion left
        // running would slow the tests that follow.
        g_engine.timer.set_factor_a(1.0f);
        factory_fixture::TearDown();
    }
    // An unscaled wound of exactly the power given.
    void wound(float power, uint16_t flags = 0x4) {
        hit_desc h;
        h.power = power;
        h.type = 3;
        h.flags = flags;
        p->hit(h);
    }
};

TEST_F(player_sounds, aHitCrossingIntoABandPlaysItsHealthSoundOnceAndEveryHitItsHitSound) {
    // The counts are totals after each step. Going from 0.7 to 0.5 passes 0.6, so `hurt` becomes 1
    // and stays there; going from 0.35 to 0.2 passes 0.3 and raises `critical`.
    const struct {
        float to;
        int hurt, critical, hit;
    } steps[] = {
        {0.7f, 0, 0, 0},                   // the top band has no sounds
        {0.5f, 1, 0, 1},                   // crossed below 0.6
        {0.4f, 1, 0, 2},                   // within the band: its hit sound alone
        {0.35f, 1, 0, 3}, {0.2f, 1, 1, 4}, // crossed below 0.3
        {0.1f, 1, 1, 5},
    };
    for (const auto& s : steps) {
        // The power is the gap to the wanted health, for the first step 1.0 - 0.7 = 0.3. This
        // works only if the wound is taken off unscaled, which the next line makes sure of.
        wound(p->health - s.to);
        ASSERT_NEAR(p->health, s.to, 1e-5f);
        EXPECT_EQ(sounds.count("player\\player_hurt"), s.hurt) << s.to;
        EXPECT_EQ(sounds.count("player\\player_critical"), s.critical) << s.to;
        EXPECT_EQ(sounds.count("player\\player_hit"), s.hit) << s.to;
    }
    // Six steps make six hits: the first is counted too, though its band plays nothing.
    EXPECT_EQ(hud.hits.size(), 6u) << "the HUD hears every hit of the level's player";
}

TEST_F(player_sounds, theSlowMotionSoundsItsWayInAndOutOnce) {
    // Slow motion is to start below health 0.3. The step from 0.1 back up to 0.15 stays under it
    // and must not sound the way in again; 0.8 ends it, and 0.9 must not sound the way out twice.
    params.slowmo_health = 0.3f;
    params.slowmo_speed = 2.0f;
    params.slowmo_min = 0.2f;
    const struct {
        float health;
        int in, out;
    } steps[] = {{0.5f, 0, 0}, {0.15f, 1, 0}, {0.1f, 1, 0}, {0.15f, 1, 0}, {0.8f, 1, 1}, {0.9f, 1, 1}};
    for (const auto& s : steps) {
        // Health is set directly instead of by a wound, so that `update_slowmo` alone answers for
        // what is played.
        p->health = s.health;
        p->update_slowmo();
        EXPECT_EQ(sounds.count("player\\eSndSlowmoIn"), s.in) << s.health;
        EXPECT_EQ(sounds.count("player\\eSndSlowmoOut"), s.out) << s.health;
    }
    // Compared exactly: leaving slow motion must bring the time factor back to 1, not merely near
    // it.
    EXPECT_EQ(g_engine.timer.factor_a, 1.0f);
}

TEST_F(player_sounds, theBreathStrainsAsTheFilterRunsDownAndItsBordersSoundOnce) {
    // These fill `sounds[1]` to `sounds[6]`: four breaths from the empty filter to the full one,
    // then the two borders. A breath's index is thus its `breathing_level` plus one; share 0.65 is
    // level 2 and plays `sounds[3]`.
    const char* names[] = {"snd_breathe_00",    "snd_breathe_00_33", "snd_breathe_33_66",
                           "snd_breathe_66_99", "snd_border_33_00",  "snd_border_66_33"};
    for (uint32_t i = 0; i < 6; ++i)
        p->sounds[1 + i].name = names[i];
    // The arguments are the filter's share before and after. Both are in the top third here, yet
    // the breath starts, since none was playing.
    p->update_breathing(0.75f, 0.7f);
    EXPECT_EQ(sounds.count("snd_breathe_66_99"), 1);
    // Passing 2/3 on the way from 0.7 to 0.65 sounds the border and changes the breath in the same
    // call.
    p->update_breathing(0.7f, 0.65f);
    EXPECT_EQ(sounds.count("snd_border_66_33"), 1);
    EXPECT_EQ(sounds.count("snd_breathe_33_66"), 1);
    ASSERT_NE(p->sounds[3].sound.get(), nullptr);
    // The volume is one minus the share: 0.35 at 0.65, 0.4 at 0.6, and full volume with the filter
    // empty.
    EXPECT_NEAR(p->sounds[3].sound->volume, 0.35f, 1e-5f);
    // Still in the middle third, so the breath already playing only grows louder and is not
    // started anew.
    p->update_breathing(0.65f, 0.6f);
    EXPECT_EQ(sounds.count("snd_border_66_33"), 1) << "the border sounds once";
    EXPECT_EQ(sounds.count("snd_breathe_33_66"), 1) << "the breath plays on";
    EXPECT_NEAR(p->sounds[3].sound->volume, 0.4f, 1e-5f);
    p->update_breathing(0.35f, 0.3f);
    EXPECT_EQ(sounds.count("snd_border_33_00"), 1);
    // Only a share of 0 or less is level 0, so the last breath waits until the filter is wholly
    // used up; 0.01 still belongs to the lower third.
    p->update_breathing(0.01f, 0.0f);
    EXPECT_EQ(sounds.count("snd_breathe_00"), 1);
    ASSERT_NE(p->sounds[1].sound.get(), nullptr);
    EXPECT_NEAR(p->sounds[1].sound->volume, 1.0f, 1e-5f);
    p->on_gasmask_removed();
    EXPECT_EQ(p->sounds[1].sound.get(), nullptr) << "the breath stops with the mask";
    EXPECT_EQ(sounds.count("player\\gmSndRemoved"), 1);
}

// Stands in for the engine's object creation: it makes a track player for the camera track class
// and answers null for any other class.
void* make_band_track(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// The player's sounds with camera tracks to play: the bands' and the suffocation's, and a view
// at the origin looking along +z (90 degrees, square, near plane 0.1).
struct player_sound_tracks : player_sounds {
    camera_track_library library;
    camera_manager* cameras = nullptr;
    camera_manager* saved_cameras = nullptr;
    void* (*saved_create)(uint32_t, uint32_t) = nullptr;
    view_state saved_view;

    void SetUp() override {
        player_sounds::SetUp();
        std::vector<str_shared> names{str_shared("band_mid"), str_shared("band_low"),
                                      str_shared("suffocation")};
        // The entries go in by rising checksum of their names, the same value each takes as its
        // key below, so the library's keys ascend whatever names are used.
        std::sort(names.begin(), names.end(),
                  [](const str_shared& a, const str_shared& b) { return a.crc() < b.crc(); });
        for (const str_shared& n : names) {
            camera_track_entry e;
            e.track.name = n;
            e.key = n.crc();
            // Ten seconds and looped, so a track does not run out by itself before a test looks
            // for it.
            e.track.time_end = 10.0f;
            e.track.flags = camera_track_looped;
            ASSERT_NE(library.append_by_swap(e), nullptr);
        }
        cameras = camera_manager::create();
        ASSERT_NE(cameras, nullptr);
        cameras->set_library(&library);
        saved_cameras = game.records.cameras;
        game.records.cameras = cameras;
        saved_create = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_band_track;
        saved_view = g_engine.view;
        // With the camera at the origin this is the projection alone, with the far plane at 100.
        // Depth z is copied into w, so on the near plane x = 0.1 gives 0.1 / 0.1 = 1, the view's
        // edge. That is why the edge effects are expected at 0.100.
        matrix proj{};
        proj[0][0] = proj[1][1] = 1.0f;
        proj[2][2] = 100.0f / (100.0f - 0.1f);
        proj[2][3] = 1.0f;
        proj[3][2] = -(0.1f * 100.0f / (100.0f - 0.1f));
        g_engine.view.view_projection = proj;
    }
    void TearDown() override {
        g_engine.view = saved_view;
        g_engine.object_create_cb = saved_create;
        game.records.cameras = saved_cameras;
        // The manager is already out of the game's records here. It is null if SetUp failed before
        // making it; otherwise its tracks are stopped before it is destroyed, while the library
        // they came from still exists.
        if (cameras) {
            cameras->stop_all();
            camera_manager::destroy(cameras);
        }
        player_sounds::TearDown();
    }
};

// Entering a band starts its edge effects once, each at its edge of the view on the near plane
// (an empty name starts nothing); another band stops them for its own, and full health stops them.
TEST_F(player_sound_tracks, aBandsEdgeEffectsStartAtTheViewsEdgesAndStopWhenItIsLeft) {
    health_set& mid = params.health_sets[1];
    mid.track = str_shared("band_mid");
    mid.particles_top = str_shared("mid_top");
    mid.particles_right = str_shared("mid_right");
    mid.particles_bottom = str_shared("mid_bottom");
    mid.particles_left = str_shared("mid_left");
    // This band names no right or bottom effect, so entering it must start two effects, not four.
    health_set& low = params.health_sets[2];
    low.track = str_shared("band_low");
    low.particles_top = str_shared("low_top");
    low.particles_left = str_shared("low_left");

    // Effects start in the order top, right, bottom, left, and those of the band being left are
    // stopped before the new ones start. A repeated health expects an empty list, because staying
    // in a band does nothing more.
    const struct {
        float health;
        std::vector<std::string> seen;
    } steps[] = {
        {0.5f,
         {"mid_top 0.000 0.100 0.100", "mid_right 0.100 0.000 0.100", "mid_bottom 0.000 -0.100 0.100",
          "mid_left -0.100 0.000 0.100"}},
        {0.5f, {}},
        {0.2f,
         {"stop mid_top", "stop mid_right", "stop mid_bottom", "stop mid_left", "low_top 0.000 0.100 0.100",
          "low_left -0.100 0.000 0.100"}},
        {1.0f, {"stop low_top", "stop low_left"}},
        {1.0f, {}},
    };
    for (const auto& step : steps) {
        // Cleared before each step, so the list compared is what this one update did.
        hud.particles.clear();
        p->health = step.health;
        p->update_health(0.001f);
        EXPECT_EQ(hud.particles, step.seen) << step.health;
    }
    EXPECT_TRUE(p->hit_effects[0].empty() && p->hit_effects[3].empty()) << "the slots are cleared";
}

// An empty filter starts the suffocation's track beside the last breath; the mask taken off stops
// the breath and the track.
TEST_F(player_sound_tracks, anEmptyFilterChokesWithTheSuffocationTrackUntilTheMaskComesOff) {
    params.suffocation_track = str_shared("suffocation");
    p->sounds[1].name = "snd_breathe_00";
    // From 0.2 to 0.1 the filter is low but not empty, so the track must not start yet.
    p->update_breathing(0.2f, 0.1f);
    EXPECT_EQ(cameras->find_playing(str_shared("suffocation")), nullptr) << "not while the filter lasts";
    p->update_breathing(0.01f, 0.0f);
    EXPECT_EQ(sounds.count("snd_breathe_00"), 1);
    EXPECT_NE(cameras->find_playing(str_shared("suffocation")), nullptr);
    // Another way to lose the mask than `on_gasmask_removed`: it too must end the breath, and here
    // the looped track as well, which would otherwise play on.
    p->on_gasmask_taken_off();
    EXPECT_EQ(p->sounds[1].sound.get(), nullptr);
    EXPECT_EQ(cameras->find_playing(str_shared("suffocation")), nullptr);
}

// Which event a hit on another player in a network game tells, and to whom.
TEST(player_events, aHitOnAnotherPlayerTellsByWhoHitAndTheHealthLeft) {
    // Who hit whom is weighed before the health. The second row starts from full health, which
    // alone would give 0x12, yet a foe hit by someone else gives 0x10. After that, full health
    // comes first and the fall below 0.4 next.
    const struct {
        const char* what;
        bool friend_hit, by_local;
        float before, after;
        // Code 0 means there is nothing to tell, as for 0.8 down to exactly 0.4: the fall must end
        // below the border.
        uint32_t code;
        bool to_initiator;
    } cases[] = {
        {"the level player's friendly fire", true, true, 0.8f, 0.5f, 0x17, false},
        {"a foe of it hit by someone else", false, false, 1.0f, 0.5f, 0x10, true},
        {"a friend's hit from full health", true, false, 1.0f, 0.5f, 0x12, false},
        {"the level player's from full health", false, true, 1.0f, 0.9f, 0x12, false},
        {"full within 1e-5", false, true, 0.999995f, 0.9f, 0x12, false},
        {"down below 0.4", false, true, 0.8f, 0.39f, 0x13, false},
        {"down to 0.4 itself", false, true, 0.8f, 0.4f, 0, false},
    };
    for (const auto& c : cases) {
        const cplayer::hit_event e = cplayer::choose_hit_event(c.friend_hit, c.by_local, c.before, c.after);
        EXPECT_EQ(e.code, c.code) << c.what;
        // With no event there is nobody to tell, so `to_initiator` is compared only for a real
        // code.
        if (c.code) {
            EXPECT_EQ(e.to_initiator, c.to_initiator) << c.what;
        }
    }
}

// Notes who was given an assist and how large a share, in the order the game tells it.
struct noting_assists final : kill_assist_handler {
    std::vector<std::pair<const uobject*, float>> shares;
    void on_assist(uobject* e, float share) override { shares.push_back({e, share}); }
};

// In a network game the level's player killing another tells its HUD of the kill; the dead
// player's damage is shared out to each foe of it that hurt it but the killer, by its part of the
// damage, and the lists are cleared. A death in single player tells no kill.
TEST_F(player_sounds, aKillByTheLevelsPlayerIsToldAndTheOthersWhoHurtTheDeadShareIt) {
    // Players of the same `friend_type` are friends: the killer is 1, the dead 2, the foe 3, and
    // the mate 2 like the dead, which is what keeps it out of the shares.
    p->friend_type = 1;
    player_ptr dead_made(create_entity(make_clsid("PLAYER"))), foe_made(create_entity(make_clsid("PLAYER"))),
        mate_made(create_entity(make_clsid("PLAYER")));
    cplayer* dead = uobject_cast<cplayer>(dead_made.get());
    cplayer* foe = uobject_cast<cplayer>(foe_made.get());
    cplayer* mate = uobject_cast<cplayer>(mate_made.get());
    ASSERT_TRUE(dead && foe && mate);
    dead->player_params = &params;
    dead->friend_type = 2;
    foe->friend_type = 3;
    mate->friend_type = 2;
    noting_assists assists;
    game.assist_handlers.push_back(&assists);
    // The same dead player serves both rounds, so the lists are emptied and its health is set
    // above zero again before each.
    for (uint8_t network : {uint8_t(1), uint8_t(0)}) {
        g_engine.network = network;
        hud.events.clear();
        assists.shares.clear();
        dead->health = 0.2f;
        const uint32_t now = g_engine.timer.game_ms;
        // The three wounds add up to 1.0, so the foe's part is 0.3 / 1.0 = 0.3. If the mate's 0.1
        // were left out of the sum, it would be 0.3 / 0.9, about 0.333, and the check below would
        // fail.
        dead->damage_received.add(p->get_self_ref(), 0.6f, now);
        dead->damage_received.add(foe->get_self_ref(), 0.3f, now);
        dead->damage_received.add(mate->get_self_ref(), 0.1f, now);
        // Gives the list of damage dealt an entry too, so that its clearing at death can be seen.
        dead->damage_dealt.add(foe->get_self_ref(), 0.2f, now);
        hit_desc h;
        h.initiator = p->get_self_ref();
        h.power = 1.0f;
        dead->die_of(h);
        ASSERT_FALSE(dead->is_alive());
        if (network) {
            ASSERT_EQ(hud.events.size(), 1u);
            EXPECT_EQ(hud.events[0].first, 0x11u);
            EXPECT_EQ(hud.events[0].second, dead) << "the kill is about the dead";
        } else {
            EXPECT_TRUE(hud.events.empty()) << "no kill is told in single player";
        }
        // Checked in both rounds: the assist is shared out in single player as well, and only the
        // word of the kill depends on the network.
        ASSERT_EQ(assists.shares.size(), 1u) << "neither the killer nor the dead's friend";
        EXPECT_EQ(assists.shares[0].first, foe);
        EXPECT_NEAR(assists.shares[0].second, 0.3f, 1e-6f);
        // Records left over from the first round would be added to the second one's and spoil its
        // shares.
        EXPECT_TRUE(dead->damage_received.records().empty() && dead->damage_dealt.records().empty());
    }
    // The game holds only a pointer to the local `assists`, so it must be let go before the test
    // returns.
    game.assist_handlers.clear();
    g_engine.network = 0;
}

} // namespace
