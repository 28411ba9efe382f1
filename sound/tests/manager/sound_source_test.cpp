// Sound sources over Ogg Vorbis files (the videos' tracks) timed by the manager's clock, the bus
// mutes around them, and the level's occlusion block.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "platform/audio/vorbis_file.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_source.h"
#include "sound/cache/audio_io_queue.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/video_source.h"

namespace {

// Real and game time read the same counter, so no time passes until a test adds microseconds to
// it, and positions can be compared with exact offsets.
struct track_clock final : sound_clock {
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

// A track of 12 frames at 24 per second: half a second of tone.
std::vector<uint8_t> half_second_track() {
    content::video_source v;
    v.width = 16;
    v.height = 16;
    v.frames = 12;
    v.fps = 24;
    std::vector<uint8_t> ogv, vba;
    std::string why;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // can't be used in a function that returns a vector. Only the sound output is handed back; the
    // picture stream is dropped.
    EXPECT_TRUE(content::encode_video(v, ogv, vba, why)) << why;
    return vba;
}

// Points the process-wide content root at a temporary folder for the length of one test, so the
// manager finds the tracks written there by their short names.
struct sound_sources : ::testing::Test {
    test_support::temp_folder dir{"orvel-sound-sources"};
    // Read while the fixture is constructed, before SetUp changes the root, so TearDown can put
    // the earlier value back.
    std::string old_root = content_root();
    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the clock outlives its user.
    track_clock clock;
    sound_manager sound{&clock};
    std::vector<uint8_t> track = half_second_track();

    void SetUp() override {
        content_root_set(dir.root().c_str());
        ASSERT_TRUE(
            dir.write("content/sounds/films/clip.vba", std::span<const uint8_t>(track.data(), track.size())));
        // The text starts with the Ogg capture pattern, so a check of the first four bytes alone
        // would let it through. The size written includes the terminating zero.
        const char junk[] = "OggS but not really a vorbis stream at all";
        ASSERT_TRUE(dir.write("content/sounds/films/junk.vba",
                              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk), sizeof junk)));
    }
    void TearDown() override { content_root_set(old_root.c_str()); }
};

} // namespace

TEST(vorbis_file, readsTheLengthAndRefusesOtherOrCutBytes) {
    const std::vector<uint8_t> track = half_second_track();
    plat::audio::vorbis_file_info info;
    ASSERT_TRUE(plat::audio::vorbis_file_read_info(track.data(), track.size(), &info));
    EXPECT_NEAR(info.seconds, 0.5, 0.05);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_GT(info.rate, 0u);
    const uint8_t zeros[64] = {};
    EXPECT_FALSE(plat::audio::vorbis_file_read_info(zeros, sizeof zeros, &info));
    EXPECT_FALSE(plat::audio::vorbis_file_read_info(nullptr, 0, &info));
    // Cut anywhere: refused or a length no longer than the whole, never a read past the bytes.
    for (size_t cut : {size_t(10), track.size() / 3, track.size() / 2, track.size() - 1}) {
        plat::audio::vorbis_file_info part;
        if (plat::audio::vorbis_file_read_info(track.data(), cut, &part)) {
            EXPECT_LE(part.seconds, 0.51) << cut;
        }
    }
}

TEST_F(sound_sources, aTrackPlaysOnTheClockAndFinishesAtItsLength) {
    ref_ptr<sound_source> s = sound.find_source("films\\clip");
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->length_seconds(), 0.5f, 0.05f);
    EXPECT_EQ(s->state(), sound_source::state_idle);
    EXPECT_EQ(s->position_seconds(), 0.0f);
    const vec3f at{1, 2, 3};
    ASSERT_TRUE(sound.play_source(s.get(), 34, 1.0f, &at, sound_manager::video_bus, str_shared("")));
    EXPECT_EQ(s->flags, 34u);
    EXPECT_EQ(s->bus, sound_manager::video_bus);
    EXPECT_TRUE(s->positioned);
    EXPECT_EQ(s->state(), sound_source::state_playing);
    clock.us += 200000;
    EXPECT_NEAR(s->position_seconds(), 0.2f, 1e-4f);
    EXPECT_EQ(s->state(), sound_source::state_playing);
    // Comes on top of the 0.2 s already played, so the clock stands about 0.7 s after the start of
    // a track of about 0.5 s. The margin also covers the microsecond that the conversion to an
    // integer may drop.
    clock.us += uint64_t(s->length_seconds() * 1e6f);
    EXPECT_EQ(s->state(), sound_source::state_finished);
    EXPECT_EQ(s->position_seconds(), s->length_seconds()) << "the position stops at the end";
}

TEST_F(sound_sources, aLooseTrackIsFoundWhateverTheCaseOfItsName) {
    ref_ptr<sound_source> s = sound.find_source("FILMS\\Clip");
    ASSERT_TRUE(s);
    // The source keeps the spelling it was asked for, not that of the file on disk.
    EXPECT_STREQ(s->name().c_str(), "FILMS\\Clip");
}

TEST_F(sound_sources, aStoppedTrackKeepsItsPositionAndReadsFinished) {
    ref_ptr<sound_source> s = sound.find_source("films\\clip");
    ASSERT_TRUE(s);
    ASSERT_TRUE(sound.play_source(s.get(), 34, 1.0f, nullptr, sound_manager::video_bus, str_shared("")));
    clock.us += 100000;
    s->stop(0.1f);
    // The state reads finished at once, even though a fade of 0.1 s was asked for; the fade is
    // only kept for reading back.
    EXPECT_EQ(s->state(), sound_source::state_finished);
    EXPECT_EQ(s->stop_fade(), 0.1f);
    // A running track would now be at 0.4 s, still short of its end, so a reading of 0.1 s can
    // only come from the stop and not from the limit at the length.
    clock.us += 300000;
    EXPECT_NEAR(s->position_seconds(), 0.1f, 1e-4f);
}

TEST_F(sound_sources, aMissingOrDamagedFileGivesNoSource) {
    // Must exist before the lookups below, as it has to record the lines they log.
    test_support::log_recorder log;
    EXPECT_FALSE(sound.find_source("films\\nothing"));
    EXPECT_TRUE(log.has_line("![SND] sound not found: content\\sounds\\films\\nothing.vba"));
    EXPECT_FALSE(sound.find_source("films\\junk"));
    EXPECT_TRUE(log.has_line("![SND] not an Ogg Vorbis sound: content\\sounds\\films\\junk.vba"));
    EXPECT_FALSE(sound.find_source(""));
    EXPECT_FALSE(sound.find_source(std::string(400, 'x').c_str())) << "a name past the path buffer";
    EXPECT_FALSE(sound.play_source(nullptr, 34, 1.0f, nullptr, 4, str_shared("")));
}

TEST_F(sound_sources, aSourceWithARefillPendingPostsNoSecondRequest) {
    audio_io_queue queue(false);
    // Built directly with a length of 10 seconds and no track file, since only the request
    // bookkeeping is under test.
    ref_ptr<sound_source> s(new sound_source(sound, str_shared("stream"), 10.0f));
    EXPECT_FALSE(s->request_refill(queue)) << "an idle source reads nothing";
    ASSERT_TRUE(sound.play_source(s.get(), 0, 1.0f, nullptr, 2, str_shared()));
    EXPECT_TRUE(s->request_refill(queue));
    EXPECT_TRUE(s->refill_pending());
    EXPECT_FALSE(s->request_refill(queue)) << "one request at a time";
    EXPECT_EQ(queue.size(), 1u);
    // The refused second request neither added an entry nor raised another signal.
    EXPECT_EQ(queue.signals(), 1);
    EXPECT_TRUE(queue.post_music_refill());
    audio_io_request r;
    ASSERT_TRUE(queue.take(&r, 0));
    // Requests come out in the order they were posted: the source's refill first, then the music
    // one, which carries no task.
    EXPECT_EQ(r.task, static_cast<audio_io_task*>(s.get()));
    EXPECT_EQ(r.kind, audio_io_request::kind_task);
    EXPECT_EQ(r.argument, 0u);
    ASSERT_TRUE(queue.take(&r, 0));
    EXPECT_EQ(r.task, nullptr);
    EXPECT_EQ(r.kind, audio_io_request::kind_music);
    EXPECT_FALSE(queue.take(&r, 0)) << "empty";
    // Ends the pending state that made the earlier repeat fail; without this step the source could
    // not ask for its next refill.
    s->refill_done();
    EXPECT_TRUE(s->request_refill(queue)) << "served, it may ask again";
}

TEST(sound_read_queue_owner, initMakesTheQueueAndShutdownLetsItGo) {
    sound_manager m;
    EXPECT_EQ(m.read_queue(), nullptr);
    m.init(sound_init_config{0, 64, 64, 0.001f});
    ASSERT_NE(m.read_queue(), nullptr);
    m.shutdown();
    EXPECT_EQ(m.read_queue(), nullptr);
}

TEST(sound_buses, muteLeavesBusZeroAndTheVideoBusAndUnmuteRestoresAll) {
    sound_manager sound;
    sound.mute_buses(true);
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b)
        EXPECT_EQ(sound.bus_muted(b), b != 0 && b != sound_manager::video_bus) << b;
    // The count is one past the last valid index, and such a bus reads as not muted.
    EXPECT_FALSE(sound.bus_muted(sound_manager::bus_count)) << "past the buses";
    sound.mute_buses(false);
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b)
        EXPECT_FALSE(sound.bus_muted(b)) << b;
}
