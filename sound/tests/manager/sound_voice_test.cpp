// Voices: which plays win the mixer channels, which stay virtual, and how they come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdint>

#include "core/refs/ref_counted.h"
#include "sound/cache/sound_caches.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_sector_query.h"
#include "sound/manager/sound_subtitles.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_voice.h"
#include "sound/mixer/mixer_channel.h"

namespace {

class voice_clock final : public sound_clock {
  public:
    uint64_t us = 5000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

struct voices : ::testing::Test {
    voice_clock clock;
    sound_manager sm{&clock};

    void SetUp() override { ASSERT_TRUE(sm.create_channels(2)); }
    void TearDown() override { sm.shutdown(); }

    sound_entry_plain* add(const char* name, uint32_t frames, uint32_t channels = 1) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared(name));
        p->facts.bits = (channels << 29) | frames;
        p->facts.rms_begin = 60000; // about -84 dB: loud enough when near
        p->flags = sound_entry_plain::volume_code(1.0f) << 17;
        sm.add_item(p);
        p->release();
        return p;
    }
    void play(sound_ref& ref, const char* name, uint32_t flags, float volume = 1.0f, uint32_t delay_ms = 0) {
        const str_shared n(name);
        sm.find_sound(&ref, &n);
        sound_params p;
        p.flags = flags;
        p.volume = volume;
        p.delay_ms = delay_ms;
        ASSERT_TRUE(sm.play(ref, p));
        sm.service_requests();
    }
    void frame(uint64_t us = 16000) {
        clock.us += us;
        sm.update_voices(float(us) * 1e-6f);
    }
    sound_voice* last() { return sm.voices().empty() ? nullptr : sm.voices().back().get(); }
};

TEST_F(voices, aNonPositionalSoundBindsWithAPriorityFreeOfDistance) {
    add("ui\\click", 44100);
    sound_ref ref;
    play(ref, "ui\\click", sound_params::flag_non_positional, 0.5f);
    frame();
    sound_voice* v = last();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->state, 3u);
    EXPECT_NE(v->channel, nullptr);
    EXPECT_EQ(v->sector, sound_voice::sector_non_positional);
    EXPECT_NEAR(v->priority(), 0.5f, 1e-6f) << "volume x weight only";
    EXPECT_EQ(v->channel->state.load(), 2u) << "bound, then started by the same update's step";
    EXPECT_EQ(v->channel->voice.get(), v);
}

TEST_F(voices, shortSoundsStayVirtualAndALoopOf50msNeverBinds) {
    struct row {
        uint32_t frames;
        uint32_t flags;
        uint16_t state;
    } rows[] = {
        {2205, sound_params::flag_non_positional | 0x1, 6}, // exactly 50000 us, looped
        {2206 + 441, sound_params::flag_non_positional | 0x1, 4},
        {800, sound_params::flag_non_positional, 5}, // under 20 ms
        {4410, sound_params::flag_non_positional, 3},
    };
    int i = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.frames);
        const std::string name = "short" + std::to_string(i++);
        add(name.c_str(), r.frames);
        sound_ref ref;
        play(ref, name.c_str(), r.flags);
        frame();
        ASSERT_NE(last(), nullptr);
        EXPECT_EQ(last()->state, r.state);
        for (int k = 0; k < 5 && r.state == 6; ++k) {
            frame();
            EXPECT_EQ(last()->state, 6u);
        }
        ref.stop();
        frame();
        frame();
    }
}

TEST_F(voices, withEveryChannelTakenByLouderSoundsANewOneWaits) {
    add("loud", 441000);
    add("quiet", 441000);
    sound_ref a, b, c;
    play(a, "loud", sound_params::flag_non_positional, 1.0f);
    play(b, "loud", sound_params::flag_non_positional, 1.0f);
    frame();
    play(c, "quiet", sound_params::flag_non_positional, 0.2f);
    frame();
    sound_voice* q = last();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->state, 5u) << "virtual while both channels play louder sounds";
    EXPECT_EQ(q->channel, nullptr);
    a.stop();
    // The stopped voice lets its channel go in the bound voices' pass, which leaves the channel
    // the lowest priority: the waiting voice takes it in the same update.
    frame();
    EXPECT_EQ(q->state, 3u) << "it takes the channel that came free";
    EXPECT_NE(q->channel, nullptr);
}

TEST_F(voices, aFreedChannelGoesToTheLouderOfTheWaitingSoundsWithoutAStealFromTheQuieter) {
    add("tone", 441000);
    sound_ref loud[2], quiet, medium;
    for (sound_ref& r : loud)
        play(r, "tone", sound_params::flag_non_positional, 1.0f);
    frame();
    // Queued quietest first: without ranking, it would take the freed channel and lose it again.
    play(quiet, "tone", sound_params::flag_non_positional, 0.2f);
    play(medium, "tone", sound_params::flag_non_positional, 0.5f);
    frame();
    uint32_t before = 0;
    for (uint32_t i = 0; i < 2; ++i)
        before += sm.channel(i)->attach_count.load();
    loud[0].stop();
    frame();
    uint32_t after = 0;
    for (uint32_t i = 0; i < 2; ++i)
        after += sm.channel(i)->attach_count.load();
    EXPECT_EQ(after - before, 1u) << "one bind: the louder waiting sound's";
    for (const ref_ptr<sound_voice>& v : sm.voices()) {
        if (v->state == 0 || v->state == 7) continue;
        const float g = v->volume_gain();
        EXPECT_EQ(v->channel != nullptr, g > 0.3f) << g;
    }
}

TEST_F(voices, aPauseHoldsTheGamesSoundsVirtualAtTheirPositionAndTheOthersPlayOn) {
    add("tone", 441000);
    sound_ref world, menu;
    play(world, "tone", sound_params::flag_non_positional | sound_params::flag_game_clock);
    play(menu, "tone", sound_params::flag_non_positional);
    frame();
    std::vector<sound_voice*> v;
    for (const ref_ptr<sound_voice>& r : sm.voices())
        v.push_back(r.get());
    ASSERT_EQ(v.size(), 2u);
    sound_voice* game = (v[0]->voice_flags() & sound_params::flag_game_clock) ? v[0] : v[1];
    sound_voice* other = game == v[0] ? v[1] : v[0];
    ASSERT_NE(game->channel, nullptr);
    ASSERT_NE(other->channel, nullptr);
    sm.set_paused(true);
    frame();
    EXPECT_EQ(game->channel, nullptr) << "a paused game's sound leaves its channel";
    EXPECT_EQ(game->state, 5u);
    EXPECT_NE(other->channel, nullptr) << "a sound on the real clock plays on";
    frame();
    EXPECT_EQ(game->channel, nullptr) << "nor takes one while the pause lasts";
    sm.set_paused(false);
    frame();
    EXPECT_EQ(game->state, 3u) << "bound again once the pause ends";
    ASSERT_NE(game->channel, nullptr);
    EXPECT_GT(game->channel->start_us, 0u) << "at its play position, not from the start";
}

TEST_F(voices, eachFrameAgesOneLibraryEntryAndTheDecodedPagesOfAnUnplayedSoundGo) {
    sound_cache_L1 cache;
    ASSERT_TRUE(cache.init(1024, sound_cache_L1::default_page_size));
    sound_entry_plain* items[2] = {add("played", 441000), add("idle", 441000)};
    for (sound_entry_plain* p : items) {
        uint32_t sel = 0;
        sound_data_handle* d = p->select_data(&sel, str_shared(), str_shared());
        ASSERT_NE(d, nullptr);
        d->pages.bind(&cache, p->facts.frames(), 1, p->name());
        d->pages.read(nullptr, 0, nullptr); // makes the page table; nothing decodes without a decoder
        ASSERT_NE(d->pages.table().slots, nullptr);
    }
    sound_ref r;
    play(r, "played", sound_params::flag_non_positional);
    for (int i = 0; i < 4; ++i) // each entry twice
        frame();
    EXPECT_NE(items[0]->data_handle()->pages.table().slots, nullptr) << "a playing sound keeps its pages";
    EXPECT_EQ(items[1]->data_handle()->pages.table().slots, nullptr) << "an idle one's go back";
    r.stop();
    // The pages let the cache go before it does, while the library still holds their entries.
    for (sound_entry_plain* p : items)
        p->data_handle()->pages.release();
    sm.shutdown();
}

TEST_F(voices, aDelayedSoundKeepsItsStartUntilTheDelayIsOver) {
    add("late", 441000);
    sound_ref ref;
    play(ref, "late", sound_params::flag_non_positional, 1.0f, 500);
    frame();
    sound_voice* v = last();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->voice_delay_running());
    EXPECT_EQ(v->position_us, 0u);
    EXPECT_LT(ref.sound->played_seconds, 0.0f) << "a negative time until it starts";
    frame(600000);
    EXPECT_FALSE(v->voice_delay_running());
    EXPECT_GT(v->position_us, 0u);
}

// A bound channel plays from the frame step after its first block came. Until then a sound's
// position stands, so a 120 ms tick played in frames of 150 ms is still mixed: its channel plays
// before the voice ends it. A channel that asked no fill (no reading threads) or a delay still
// running let the clock count on, and the position stands for half a second at most.
TEST_F(voices, aSoundsPositionStandsWhileItsChannelWaitsForItsFirstBlock) {
    struct row {
        const char* name;
        bool fill_asked;
        uint32_t delay_ms;
        uint32_t block_at;   // the frame of 150 ms before whose update the first block came
        uint32_t playing_at; // the frame whose step plays the channel (0: none before the end)
        uint32_t ended_at;   // the frame whose update ends the voice
    } rows[] = {
        {"block by the next frame", true, 0, 1, 1, 2},
        {"block a frame later", true, 0, 2, 2, 3},
        {"no fill asked", false, 0, 0, 0, 1},
        // Delayed 200 ms: the delay runs on through the wait, then the block plays at once.
        {"delayed", true, 200, 1, 2, 3},
        // The reading threads never answer: the clock counts on after half a second.
        {"no block", true, 0, 99, 0, 5},
    };
    int i = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "tick" + std::to_string(i++);
        add(name.c_str(), 5292); // 120 ms
        sound_ref ref;
        play(ref, name.c_str(), sound_params::flag_non_positional, 1.0f, r.delay_ms);
        frame();
        sound_voice* v = last();
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->state, 3u);
        mixer_channel* c = v->channel;
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->state.load(), 2u);
        if (r.fill_asked) c->busy.store(1);
        uint32_t playing_at = 0, ended_at = 0;
        for (uint32_t f = 1; f <= 6 && !ended_at; ++f) {
            if (f == r.block_at && r.fill_asked) {
                c->busy.store(0);
                c->started.store(1);
            }
            frame(150000);
            if (!playing_at && c->state.load() == 3u) playing_at = f;
            // The retired voice goes with its update: its end shows on the handle.
            if (ref.sound->voice_end.load() == sound_instance::voice_done) ended_at = f;
        }
        EXPECT_EQ(playing_at, r.playing_at);
        EXPECT_EQ(ended_at, r.ended_at);
        c->busy.store(0);
        frame();
        frame();
    }
}

TEST(voice_recheck, aFarSoundAsksItsPathMoreSeldom) {
    struct row {
        float distance;
        uint32_t random;
        uint32_t expected;
    } rows[] = {
        {0.0f, 0, 1001},           {0.9f, 0xFFFFFFFF, 1001}, // at the view: the next millisecond
        {100.0f, 0, 1051},         {100.0f, 49u << 16, 1100},
        {100.0f, 50u << 16, 1051}, {7.0f, 0x7FFFu << 16, 1001 + 3 + 0x7FFF % 4},
    };
    for (const row& r : rows)
        EXPECT_EQ(sound_voice::recheck_ms(r.distance, 1000, r.random), r.expected)
            << r.distance << " " << r.random;
}

TEST_F(voices, anUnboundSound100mAwayAsksItsPathEvery50To100ms) {
    add("far", 441000);
    sound_ref ref;
    const str_shared n("far");
    sm.find_sound(&ref, &n);
    sound_params p;
    p.flags = sound_params::flag_position;
    p.position = {100.0f, 0.0f, 0.0f};
    p.volume = 1e-6f; // never loud enough to bind
    ASSERT_TRUE(sm.play(ref, p));
    sm.service_requests();
    for (int i = 0; i < 200; ++i)
        frame(1000);
    sound_voice* v = last();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->channel, nullptr);
    EXPECT_GE(v->path_queries, 2u) << "200 ms: at least every 100 ms";
    EXPECT_LE(v->path_queries, 5u) << "and no more than every 50 ms";
    EXPECT_NEAR(v->distance, 100.0f, 0.01f);
}

// A sound in the world played before its place is given waits for it, asking once an update, and
// takes it when it comes; after 100 ms without one it is put far away instead of at the origin.
TEST_F(voices, aSoundWithoutItsPlaceWaitsForItThenGoesFarAway) {
    add("unplaced", 441000);
    struct row {
        int given_after; // updates of 16 ms before the place is given (-1: never)
        float x;         // where the sound is once it stopped waiting
    } rows[] = {{-1, -1000.0f}, {3, 7.0f}};
    for (const row& r : rows) {
        sound_ref ref;
        play(ref, "unplaced", 0, 1e-6f);
        sound_voice* v = nullptr;
        int updates = 0;
        do {
            if (updates == r.given_after) ref.set_position({7.0f, 0.0f, 0.0f, 1.0f});
            frame();
            ++updates;
            v = last();
        } while (updates < 20 && v && (v->state == 1 || v->state == 2));
        ASSERT_NE(v, nullptr);
        EXPECT_FLOAT_EQ(ref.sound->position.x, r.x) << r.given_after;
        EXPECT_FLOAT_EQ(v->position.x, r.x) << r.given_after;
        if (r.given_after < 0)
            EXPECT_EQ(updates, 8) << "the first update 100 ms after the first";
        else
            EXPECT_EQ(updates, r.given_after + 1) << "the update its place came for";
        ref.stop();
        frame();
    }
}

// West of x = 0 is sector 0, east sector 1, past x = 50 no sector at all.
struct halves final : sound_sector_query {
    uint16_t sector_at(const vec3f& p) override { return p.x > 50 ? 0xFFFF : (p.x < 0 ? 0 : 1); }
    uint16_t sector_count() override { return 2; }
    void portal_value(uint16_t, float) override {}
};

TEST_F(voices, aPlacedSoundTakesItsSectorFromTheRendererOrTheOneItWasGiven) {
    halves h;
    sm.set_sector_query(&h);
    add("hum", 441000);
    const struct {
        uint32_t flags;
        uint16_t given;
        vec3f at;
        vec4f moved;
        uint16_t first, then;
    } rows[] = {
        {sound_params::flag_position, 0, {-3, 0, 0}, {3, 0, 0, 1}, 0, 1},
        {sound_params::flag_position, 0, {3, 0, 0}, {60, 0, 0, 1}, 1, 1}, // no sector: keeps its own
        {sound_params::flag_position | sound_params::flag_sector, 7, {-3, 0, 0}, {3, 0, 0, 1}, 7, 7},
    };
    for (const auto& r : rows) {
        sound_ref ref;
        const str_shared n("hum");
        sm.find_sound(&ref, &n);
        sound_params p;
        p.flags = r.flags;
        p.sector = r.given;
        p.position = r.at;
        p.volume = 1e-6f;
        ASSERT_TRUE(sm.play(ref, p));
        sm.service_requests();
        frame();
        sound_voice* v = last();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->sector, r.first) << r.at.x;
        ref.set_position(r.moved);
        frame();
        EXPECT_EQ(v->sector, r.then) << r.moved.x;
        ref.stop();
        frame();
    }
    sm.set_sector_query(nullptr);
}

// Records what the voices tell of subtitles.
struct told_subtitles final : sound_subtitles {
    void show_subtitle(const str_shared& name, uint32_t ms) override {
        shown.push_back(name.c_str());
        length_ms = ms;
    }
    void end_subtitle(const str_shared& name) override { ended.push_back(name.c_str()); }
    std::vector<std::string> shown, ended;
    uint32_t length_ms = 0;
};

// Speech shows its subtitle when it takes a channel near enough (its entry's radius, 127 anywhere,
// a sound at the listener always within it), for what it has left to say; its stop lets it go.
TEST_F(voices, subtitledSpeechNearEnoughShowsItsSubtitleForWhatItHasLeftAndItsStopEndsIt) {
    told_subtitles subs;
    sm.set_subtitles(&subs);
    struct row {
        const char* what;
        bool subtitled;
        uint32_t radius;
        bool positional;
        float x;
        uint64_t offset_us;
        bool shown;
        uint32_t length_ms;
    };
    const row rows[] = {
        // Two seconds of speech, bound by the first 16 ms frame after its play.
        {"at the listener", true, 1, false, 0.0f, 0, true, 1984},
        {"at the listener, radius 0", true, 0, false, 0.0f, 0, false, 0},
        {"10 m off, radius 20", true, 20, true, 10.0f, 0, true, 1984},
        {"10 m off, radius 10", true, 10, true, 10.0f, 0, false, 0},
        {"far off, radius 127", true, 127, true, 30.0f, 0, true, 1984},
        {"started half a second in", true, 127, false, 0.0f, 500000, true, 1484},
        {"no subtitle", false, 127, false, 0.0f, 0, false, 0},
    };
    int row_number = 0;
    for (const row& r : rows) {
        const std::string name = "speech\\line" + std::to_string(row_number++);
        sound_entry_plain* e = add(name.c_str(), 88200);
        e->facts.rms_begin = 65535;
        e->flags |= 100u << 2; // heard at 100 dB: loud enough to bind at 30 m
        if (r.subtitled) e->flags |= 0x2u | (r.radius << 25);
        subs = {};
        sound_ref ref;
        const str_shared n(name.c_str());
        sm.find_sound(&ref, &n);
        sound_params p;
        p.flags = r.positional ? sound_params::flag_position : sound_params::flag_non_positional;
        p.position = {r.x, 0.0f, 0.0f};
        p.start_offset_us = r.offset_us;
        ASSERT_TRUE(sm.play(ref, p));
        sm.service_requests();
        frame();
        ASSERT_NE(last(), nullptr) << r.what;
        ASSERT_NE(last()->channel, nullptr) << r.what << ": loud enough to bind";
        EXPECT_EQ(subs.shown.size(), r.shown ? 1u : 0u) << r.what;
        if (r.shown) {
            EXPECT_EQ(subs.shown[0], name);
            EXPECT_EQ(subs.length_ms, r.length_ms) << r.what;
        }
        ref.stop();
        frame();
        frame();
        EXPECT_EQ(subs.ended.size(), r.shown ? 1u : 0u) << r.what << ": only a shown subtitle is ended";
    }
    sm.set_subtitles(nullptr);
}

} // namespace

// Once the update steps the voices, a sound ends when its voice does, whatever its clock says: a
// voice not stepped past its end keeps the sound playing, a voice whose data goes ends even a loop,
// and a sound with no frames to play (no voice) ends by its length.
TEST_F(voices, aSoundEndsWhenItsVoiceEndsAndOnlyThenCallsBack) {
    struct row {
        const char* name;
        uint32_t frames;
        uint32_t flags;
        bool drop_data; // the library lets go of the voice's data after the first frame
    } rows[] = {
        {"once", 22050, sound_params::flag_non_positional, false},
        {"loop", 22050, sound_params::flag_non_positional | 0x1, true},
        {"silent", 0, sound_params::flag_non_positional, false},
    };
    static int marker;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        add(r.name, r.frames);
        sound_ref ref;
        play(ref, r.name, r.flags);
        ref.set_end_callback(delegate(&marker, &marker));
        frame();
        sound_voice* v = r.frames ? last() : nullptr;
        if (r.frames) {
            ASSERT_NE(v, nullptr);
        }
        if (r.drop_data) v->forget_data();
        // The clock passes the half second without the voices being stepped.
        clock.us += 600000;
        sm.advance_sounds();
        EXPECT_EQ(ref.is_playing(), r.frames != 0) << "a voice not yet stepped to its end";
        u_vector<delegate> due;
        if (r.frames) {
            sm.update_voices(0.016f);
            sm.advance_sounds();
        }
        EXPECT_FALSE(ref.is_playing());
        sm.update(nullptr, &due);
        ASSERT_EQ(due.size(), 1u) << "its end callback runs once";
        EXPECT_EQ(due[0].object, &marker);
        frame();
    }
}

// A level change: a loop on the video bus plays on and binds again, every other sound ends without
// telling anyone, and the occlusion goes with the level.
TEST_F(voices, afterALevelsClearOnlyTheVideoBusLoopPlaysOn) {
    add("video\\track", 441000);
    add("ambient\\loop", 441000);
    add("ui\\once", 441000);
    ASSERT_TRUE(sm.load_level_occlusion(nullptr, 0) || sm.occlusion_loaded());
    ASSERT_TRUE(sm.occlusion_loaded());
    static int marker;
    struct row {
        const char* name;
        uint32_t flags;
        uint8_t bus;
        bool survives;
    } rows[] = {
        {"video\\track", sound_params::flag_non_positional | 0x1, 4, true},
        {"ambient\\loop", sound_params::flag_non_positional | 0x1, 2, false},
        {"ui\\once", sound_params::flag_non_positional, 3, false},
    };
    sound_ref refs[3];
    for (int i = 0; i < 3; ++i) {
        const str_shared n(rows[i].name);
        sm.find_sound(&refs[i], &n);
        sound_params p;
        p.flags = rows[i].flags;
        p.bus = rows[i].bus;
        ASSERT_TRUE(sm.play(refs[i], p));
        refs[i].set_end_callback(delegate(&marker, &marker));
    }
    sm.service_requests();
    frame();
    sm.clear_level_data();
    EXPECT_FALSE(sm.occlusion_loaded());
    frame();
    sm.advance_sounds();
    u_vector<delegate> due;
    sm.update(nullptr, &due);
    EXPECT_EQ(due.size(), 0u) << "the cleared sounds tell nobody";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(refs[i].is_playing(), rows[i].survives);
    }
    ASSERT_EQ(sm.voices().size(), 1u);
    EXPECT_EQ(sm.voices()[0]->state, 4u) << "bound again, looped";
    EXPECT_NE(sm.voices()[0]->channel, nullptr);
}

TEST_F(voices, theStatisticsCountSinceTheLastAskAndStartAgain) {
    add("a", 44100);
    sound_ref r1, r2;
    play(r1, "a", sound_params::flag_non_positional);
    play(r2, "a", sound_params::flag_non_positional);
    frame();
    sound_statistics s;
    sm.statistics(&s);
    EXPECT_EQ(s.plays, 2u);
    EXPECT_EQ(s.voices, 2u);
    EXPECT_EQ(s.channels_busy, 2u);
    EXPECT_FLOAT_EQ(s.bus_gains[2], sm.bus_gain(2));
    sm.statistics(&s);
    EXPECT_EQ(s.plays, 0u) << "cleared by the first ask";
    EXPECT_EQ(s.l1_hits + s.l1_misses + s.l2_hits + s.l2_loads, 0u);
    EXPECT_EQ(s.voices, 2u) << "what stands is not a counter";
}
