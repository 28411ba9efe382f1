// A track's sound keys: one slot per key, started from the place on the wave the lag gives, heard
// by the AI at the player, their volume following weight and force, silenced with the track when
// they stop with it (the others play on), faded at a loop's wrap and when the player goes.
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <memory>
#include <vector>

#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/tests/test_entity.h"
#include "sound/manager/sound_manager.h"

namespace {

// Keeps what it plays, so the test sees the sounds after the player let go of them.
struct keeping_sounds : sound_test::open_library_sounds {
    std::vector<ref_ptr<sound_instance>> played;
    bool play(sound_ref& ref, const sound_params& p, uint8_t filter, const weak_ref& owner) override {
        if (!sound_manager::play(ref, p, filter, owner)) return false;
        played.push_back(ref.sound);
        return true;
    }
};

class camera_sounds : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_sound;
        g_sound = &sounds_;
        track_.time_end = 4.0f;
        // Key 0 stops with the track, key 1 plays on; both half a second into their waves.
        for (uint8_t flags : {uint8_t(5), uint8_t(1)}) {
            track_sound_key* k = track_.sounds.emplace_back();
            k->time = 1.0f;
            k->wave_begin = 0.5f;
            k->flags0 = flags;
            k->sound_type = 0x8003;
            sound_find(k->sound, str_shared("boom"));
        }
    }
    void TearDown() override { g_sound = saved_; }
    std::unique_ptr<camera_track_player, void (*)(camera_track_player*)> player() {
        auto* p = game_new<camera_track_player>(16);
        p->bind(&track_);
        p->start_playing(0.0f, 0.0f);
        return {p, [](camera_track_player* q) { delete q; }};
    }
    keeping_sounds sounds_;
    sound_manager* saved_ = nullptr;
    camera_track track_;
};

TEST_F(camera_sounds, keysStartTheirSlotsLateOnTheWaveAndFollowWeightAndForce) {
    // Ten seconds of sound: a start offset past a sound's end would start at its end.
    sound_test::library_sound(sounds_, "boom")->facts.bits = (1u << 29) | 441000u;
    auto p = player();
    ASSERT_EQ(p->sound_slots.size(), 2u);
    p->update(0.5f);
    EXPECT_TRUE(sounds_.played.empty());
    p->update(0.75f); // 0.25 s late
    ASSERT_EQ(sounds_.played.size(), 2u);
    EXPECT_EQ(sounds_.played[0]->params.start_offset_us, 750000u) << "0.25 late + 1.0 - 0.5";
    EXPECT_EQ(sounds_.played[0]->params.value, 3) << "the low 15 bits of the type";
    EXPECT_EQ(sounds_.played[0]->params.option, 1);
    p->set_force(0.5f);
    p->update(0.1f);
    EXPECT_FLOAT_EQ(sounds_.played[0]->volume, 0.5f);
    p->update(0.1f);
    EXPECT_EQ(sounds_.played.size(), 2u) << "a playing slot is left alone";
    // A stop at once silences only the sounds that stop with the track.
    p->set_force(1.0f);
    p->stop(-1.0f);
    EXPECT_EQ(sounds_.played[0]->volume, 0.0f);
    EXPECT_FLOAT_EQ(sounds_.played[1]->volume, 0.5f) << "plays on as it was";
}

TEST(camera_sound_flags, playOptionsThePlayerAndTheTrackBindingMakeTheFlagWord) {
    const struct {
        uint8_t flags0;
        bool player;
        uint32_t want;
    } cases[] = {{0, false, 0x2006}, {1, false, 0x2026}, {2, true, 0x2056}, {4, false, 0x6}, {7, true, 0x76}};
    for (const auto& c : cases)
        EXPECT_EQ(track_sound_flags(c.flags0, c.player), c.want) << int(c.flags0) << " " << c.player;
}

TEST_F(camera_sounds, aKeyPlaysAtThePlayerUpToItsEndOnTheWaveWithTheEnvelopeAsVolume) {
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    test_entity hero;
    hero.world.m[3][0] = 4.0f, hero.world.m[3][2] = -2.0f;
    level.player.set_object(&hero);
    track_.sounds[0].sound_end = 2.5f;
    track_.sounds[1].sound_end = 0.25f; // ends before its wave begins: the sound's own end
    track_.sounds[0].volume.keys.emplace_back()->value = 0.4f;
    {
        auto p = player();
        p->update(1.5f);
        ASSERT_EQ(sounds_.played.size(), 2u);
        const sound_params& a = sounds_.played[0]->params;
        EXPECT_EQ(a.end_offset_us, 2000000u) << "2.5 - 0.5";
        EXPECT_EQ(sounds_.played[1]->params.end_offset_us, 0u);
        EXPECT_FLOAT_EQ(a.position.x, 4.0f);
        EXPECT_FLOAT_EQ(a.position.z, -2.0f);
        EXPECT_EQ(a.entity, &hero);
        EXPECT_EQ(a.flags & 0x2076u, 0x66u) << "stops with the track, follows the player";
        EXPECT_EQ(sounds_.played[1]->params.flags & 0x2000u, 0x2000u);
        EXPECT_FLOAT_EQ(a.volume, 1.0f);
        EXPECT_FLOAT_EQ(sounds_.played[0]->volume, 0.4f) << "the envelope sets the slot's volume";
        // What the AI hears: the player's record with the key's sound type, for 5000 ms.
        const auto* heard = static_cast<const sound_anchor*>(sounds_.played[0]->placement.get());
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->entity.get<uobject>(), &hero);
        EXPECT_FLOAT_EQ(heard->position.x, 4.0f);
        EXPECT_FLOAT_EQ(heard->position.z, -2.0f);
        EXPECT_EQ(heard->value(), 3u);
        EXPECT_EQ(heard->time_out(), 5000u);
        EXPECT_FALSE(heard->has_second());
    }
    // A level without a player: the record has no one to follow, so the sound does not follow
    // the player; it is heard at the view.
    level.player.reset();
    sounds_.played.clear();
    {
        auto p = player();
        p->update(1.5f);
        ASSERT_EQ(sounds_.played.size(), 2u);
        EXPECT_EQ(sounds_.played[0]->params.flags & 0x40u, 0u);
        EXPECT_EQ(sounds_.played[0]->params.entity, nullptr);
        const auto* heard = static_cast<const sound_anchor*>(sounds_.played[0]->placement.get());
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->entity.get<uobject>(), nullptr);
        EXPECT_EQ(heard->time_out(), 5000u);
    }
    g_level = saved;
}

TEST_F(camera_sounds, aLoopWrapAndThePlayersEndFadeTheTrackSoundsOnly) {
    track_.flags = camera_track_looped;
    {
        auto p = player();
        p->update(1.5f);
        ASSERT_EQ(sounds_.played.size(), 2u);
        p->update(3.0f); // past the end: wraps
        EXPECT_FLOAT_EQ(sounds_.played[0]->fade_out_seconds, 0.1f);
        EXPECT_LT(sounds_.played[1]->fade_out_seconds, 0.0f);
        EXPECT_TRUE(sounds_.played[1]->playing);
    }
    sounds_.played.clear();
    {
        auto p = player();
        p->update(1.5f);
        ASSERT_EQ(sounds_.played.size(), 2u);
    }
    EXPECT_FLOAT_EQ(sounds_.played[0]->fade_out_seconds, 0.1f) << "the player went";
    EXPECT_LT(sounds_.played[1]->fade_out_seconds, 0.0f);
}

TEST_F(camera_sounds, aKeyWithoutASoundOrNoSoundManagerStartsNothing) {
    track_.sounds[0].sound.name = str_shared();
    auto p = player();
    g_sound = nullptr;
    p->update(1.5f);
    g_sound = &sounds_;
    EXPECT_TRUE(sounds_.played.empty());
    p->update(4.0f); // a second pass is not looped: the track ends
    EXPECT_TRUE(sounds_.played.empty());
}

} // namespace
