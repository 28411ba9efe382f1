// A whole camera track read from its archive: frame and second times, envelope keys of every
// shape, tags, sounds and particles, the channel defaults, and tracks that are damaged or odd.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/session/camera/camera_tracks.h"
#include "testing/log_recorder.h"
#include "tools/contentc/animation/camera_tracks.h"

namespace {

// A channel key record; shape 4 (stepped) ends the record after its shape.
std::string key_rec(const char* value, const char* time, int shape, const char* qp0 = "0x80008000") {
    // Value and time are passed as text and go into the source as written, so a caller chooses the
    // unit: frames for a channel key, seconds for a sound's volume key.
    std::string r = std::string("  { value : fp32 = ") + value + "\n time : fp32 = " + time +
                    "\n shape : u8 = " + std::to_string(shape) + "\n";
    // A stepped key has no tension, continuity, bias or qp words. Writing them anyway would put
    // bytes in the record where the reader expects the next key.
    if (shape != 4)
        r += std::string(" tension : fp32_q16 = 0.5 in -32 32\n continuity : fp32_q16 = 0 in -32 32\n"
                         " bias : fp32_q16 = 0 in -32 32\n qp_0 : u32 = ") +
             qp0 + "\n qp_1 : u32 = 0\n";
    return r + "  }\n";
}

// With an empty string the array has no entries, which gives an envelope that is present but has
// no keys.
std::string envelope_rec(const std::string& keys) {
    return " { b0 : u8 = 1\n b1 : u8 = 1\n keys : array \"rec_%04d\" {\n" + keys + " }\n }\n";
}

std::string empty_envelopes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += envelope_rec("");
    return s;
}

// The defaults give a track at 30 frames a second with empty arrays, so a test fills in only the
// parts it looks at.
struct track_parts {
    std::string fps = "30";
    std::string envelopes;
    std::string tags;
    std::string flags = "0x40";
    std::string sounds;
    std::string particles;
};

// Start and end are in frames: 30 and 90 at 30 FPS become 1 s and 3 s. The stored name differs
// from the track's name on purpose, so a loader taking the wrong one is noticed.
std::string track_text(const char* name, const track_parts& p) {
    return std::string("track \"") + name + "\" {\n version : u8 = 7\n name : stringz = \"stored_name\"\n" +
           " time_start : fp32 = 30\n time_end : fp32 = 90\n FPS : fp32 = " + p.fps +
           "\n envelopes : array \"rec_%04d\" {\n" + p.envelopes + " }\n tags : array \"rec_%04d\" {\n" +
           p.tags + " }\n flags : u16 = " + p.flags + "\n sounds : array \"rec_%04d\" {\n" + p.sounds +
           " }\n particles : array \"rec_%04d\" {\n" + p.particles + " }\n}\n";
}

// Its 2.0 is in seconds; read as a frame at 30 FPS it would come out as about 0.067.
const char* const tag_rec = " { tag : stringz = \"door\"\n time : fp32 = 2.0\n flags : flags32 = 0x11 }\n";

// Opens with the same fields as a channel envelope, here the volume curve, with one key of value
// 0.5 at 0.25 s. Only flags0 varies between callers.
std::string sound_rec(int flags0) {
    return " { b0 : u8 = 1\n b1 : u8 = 1\n keys : array \"rec_%04d\" {\n" + key_rec("0.5", "0.25", 3) +
           " }\n flags0 : bool8 = " + std::to_string(flags0) +
           "\n name : stringz = \"amb_wind\"\n wave_begin : fp32 = 0.5\n wave_length : fp32 = 4\n"
           " time : fp32 = 1.25\n sound_end : fp32 = 3.5\n channel : u8 = 3\n sound_type : u32 = 0x8012\n "
           "}\n";
}

// Of the three switches deferred, wipe and constr only the first is set, so the loaded key's bits
// should be 1.
const char* const particle_rec = " { name : stringz = \"hud_rain\"\n time : fp32 = 0.75\n channel : u8 = 2\n"
                                 " deferred : u8 = 1\n type : u8 = 5\n wipe : u8 = 0\n constr : u8 = 0 }\n";

// Loads the one track of the text (plain and keyed) through the library file.
struct loaded {
    camera_track_library lib;
    uint32_t count = 0;
    std::vector<std::string> log;
};

// Compiles the text, packs the result into library form and loads that, so the compiler and the
// loader are tested against each other. A failed ASSERT returns from this helper only, leaving
// count at 0 for the caller to notice.
void load(const std::string& text, bool keyed, loaded& out) {
    std::vector<content::camera_track_source> src;
    content::error err;
    ASSERT_TRUE(content::compile_camera_tracks(text, "fixture", keyed, src, err)) << err.text();
    const std::vector<uint8_t> file = content::anims_file(src);
    // The recorder must exist before the load, or the lines the loader writes would be missed.
    test_support::log_recorder rec;
    out.count = anims_library_load(out.lib, file.data(), uint32_t(file.size()));
    out.log = rec.lines();
}

TEST(camera_track_format, framesBecomeSecondsAndKeyRecordsKeepTheirOwnUnits) {
    track_parts p;
    // Three shapes in a row, with the short stepped record in the middle: if its length were
    // misjudged, the third key's 9 and its frame 75 would not come out right.
    p.envelopes =
        envelope_rec(key_rec("2", "45", 3) + key_rec("7", "60", 4) + key_rec("9", "75", 0, "0x8000FFFF")) +
        envelope_rec(key_rec("1", "0", 0, "0x0000FFFF"));
    p.tags = tag_rec;
    p.sounds = sound_rec(0) + sound_rec(5);
    p.particles = particle_rec;
    // Keyed and plain archives lay out the same values differently, and both must load to the same
    // track.
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        loaded l;
        load(track_text("cam_whole", p), keyed, l);
        ASSERT_EQ(l.count, 1u);
        EXPECT_TRUE(l.log.empty()) << l.log[0];
        const camera_track* t = l.lib.find("cam_whole");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name.c_str(), "cam_whole") << "the stored name is never the track's";
        EXPECT_FLOAT_EQ(t->time_start, 1.0f);
        EXPECT_FLOAT_EQ(t->time_end, 3.0f);
        EXPECT_EQ(t->flags, 0x40);

        const envelope& e0 = t->envelopes[0];
        ASSERT_EQ(e0.keys.size(), 3u);
        EXPECT_EQ(e0.keys.capacity(), 3u) << "sized exactly to the record's count";
        // Key times on a channel are frames: 45 / 30 = 1.5 s, and the third key's 75 gives 2.5 s.
        EXPECT_FLOAT_EQ(e0.keys[0].time, 1.5f);
        // A step of the 16 bit form over -32 to 32 is 64 / 65535, just under 0.001, which is where
        // the tolerance comes from.
        EXPECT_NEAR(e0.keys[0].tension, 0.5f, 0.001f) << "quantised to 16 bits";
        // The stepped key's record ends at its shape: what follows is the next key.
        EXPECT_EQ(e0.keys[1].shape, uint32_t(envelope_stepped));
        EXPECT_FLOAT_EQ(e0.keys[1].value, 7.0f);
        // The record had no curve values, so these fields keep their zeros rather than taking
        // bytes of the next key.
        EXPECT_EQ(e0.keys[1].tension, 0.0f);
        EXPECT_EQ(e0.keys[1].param[0], 0);
        EXPECT_FLOAT_EQ(e0.keys[2].value, 9.0f);
        EXPECT_FLOAT_EQ(e0.keys[2].time, 2.5f);
        // The high half of the word 0x8000FFFF is the first parameter and the low half the second.
        // 0x8000 gives 32768 * 64 / 65535 - 32, about 0.0005, so zero is not met exactly; 0xFFFF
        // gives 32, and 0x0000 in the other envelope gives -32.
        EXPECT_NEAR(envelope_q16(e0.keys[2].param[0]), 0.0005f, 0.0001f);
        EXPECT_FLOAT_EQ(envelope_q16(e0.keys[2].param[1]), 32.0f);
        EXPECT_FLOAT_EQ(envelope_q16(t->envelopes[1].keys[0].param[0]), -32.0f);
        // The text has only two envelopes; the channels without one must be left without keys, not
        // treated as an error.
        for (uint32_t c = 2; c < camera_track::channel_count; ++c)
            EXPECT_TRUE(t->envelopes[c].keys.empty()) << c;

        ASSERT_EQ(t->tags.size(), 1u);
        EXPECT_FLOAT_EQ(t->tags[0].time, 2.0f) << "tag times are seconds";
        EXPECT_STREQ(t->tags[0].tag.c_str(), "door");
        EXPECT_EQ(t->tags[0].flags, 0x11u);

        ASSERT_EQ(t->sounds.size(), 2u);
        const track_sound_key& s = t->sounds[0];
        EXPECT_EQ(s.flags0, 0) << "a stored 0 replaces the new key's bits";
        EXPECT_FALSE(s.stops_with_track());
        EXPECT_TRUE(t->sounds[1].stops_with_track());
        // Unlike a channel key's time this one is not divided by the frame rate: 0.25 stays 0.25.
        EXPECT_FLOAT_EQ(s.volume.keys[0].time, 0.25f) << "volume key times are seconds";
        EXPECT_FLOAT_EQ(s.time, 1.25f);
        EXPECT_FLOAT_EQ(s.wave_begin, 0.5f);
        EXPECT_FLOAT_EQ(s.wave_length, 4.0f);
        EXPECT_FLOAT_EQ(s.sound_end, 3.5f);
        EXPECT_EQ(s.channel, 3);
        EXPECT_EQ(s.sound_type, 0x8012u);
        EXPECT_STREQ(s.sound.name.c_str(), "amb_wind") << "the name is resolved into the key's sound";

        ASSERT_EQ(t->particles.size(), 1u);
        const track_particle_key& k = t->particles[0];
        EXPECT_STREQ(k.name.c_str(), "hud_rain");
        EXPECT_FLOAT_EQ(k.time, 0.75f);
        EXPECT_EQ(k.type, 5);
        EXPECT_EQ(k.channel, 2);
        EXPECT_EQ(k.bits, 1) << "deferred only";
    }
}

TEST(camera_track_format, channelsWithoutKeysEvaluateToTheirDefaults) {
    track_parts p;
    p.envelopes = empty_envelopes(38);
    loaded l;
    load(track_text("cam_empty", p), true, l);
    const camera_track* t = l.lib.find("cam_empty");
    ASSERT_NE(t, nullptr);
    // Indexed by channel number, so the order of the values matters. The comparison is exact, as a
    // default is handed back and not calculated.
    const float expected[38] = {0, 0, 0, 0, 0, 0, 1, 1, 1,     -0.2f, 0.025f, 150, 0,
                                1, 0, 1, 1, 1, 0, 0, 0, 0.33f, 0.33f, 0.33f,  0,   0,
                                0, 1, 0, 0, 0, 0, 0, 0, 0,     1,     1,      0.1f};
    // A new track that was never loaded: its envelopes have no keys, so evaluate must give back
    // the default it is passed, whatever the time.
    camera_track copy;
    for (uint32_t c = 0; c < camera_track::channel_count; ++c) {
        EXPECT_EQ(camera_track::channel_default(c), expected[c]) << c;
        for (float time : {0.0f, 1.7f, 9.0f})
            EXPECT_EQ(copy.envelopes[c].evaluate(time, camera_track::channel_default(c)), expected[c]) << c;
    }
    // 38 is one past the end of the table; such an index answers 0.
    EXPECT_EQ(camera_track::channel_default(38), 0.0f);
}

TEST(camera_track_format, envelopesPastTheChannelsAreReadPastAndIgnored) {
    track_parts p;
    // 38 empty envelopes and two more make 40. The first surplus one has a key, so it would show
    // up if it were stored over a channel instead of being read and dropped.
    p.envelopes = empty_envelopes(38) + envelope_rec(key_rec("5", "30", 3)) + envelope_rec("");
    p.tags = tag_rec;
    for (bool keyed : {false, true}) {
        loaded l;
        load(track_text("cam_many", p), keyed, l);
        const camera_track* t = l.lib.find("cam_many");
        ASSERT_NE(t, nullptr) << keyed;
        for (const envelope& e : t->envelopes)
            EXPECT_TRUE(e.keys.empty());
        // The tags follow the envelopes in the record, so one surplus byte too many or too few
        // read would spoil them.
        ASSERT_EQ(t->tags.size(), 1u) << "the values after the surplus still line up";
        EXPECT_EQ(t->flags, 0x40);
        ASSERT_EQ(l.log.size(), 1u);
        EXPECT_NE(l.log[0].find("40 envelopes"), std::string::npos) << l.log[0];
    }
}

TEST(camera_track_format, aDamagedTrackIsLeftOutWithOneLineAndTheOthersLoad) {
    track_parts good;
    good.tags = tag_rec;
    track_parts bad = good;
    // A key count far above what the bytes hold.
    bad.sounds = sound_rec(5);
    std::vector<content::camera_track_source> src;
    content::error err;
    // Compiled in the plain form, where the count and the key's value lie next to each other as
    // raw 4 byte words, which the search below depends on.
    ASSERT_TRUE(content::compile_camera_tracks(track_text("cam_good", good) + track_text("cam_bad", bad),
                                               "fixture", false, src, err));
    std::vector<uint8_t> file = content::anims_file(src);
    bool changed = false;
    for (auto& s : src)
        if (s.name == "cam_bad") {
            // The volume envelope's key count sits just before its one key's value 0.5.
            const float half = 0.5f;
            // Starts at 4 so that there is a word before the match to look at. wave_begin is 0.5
            // too, but it comes later in the record, and the search stops at the first hit.
            for (size_t i = 4; i + 4 <= s.bytes.size(); ++i)
                if (std::memcmp(&s.bytes[i], &half, 4) == 0) {
                    uint32_t one;
                    std::memcpy(&one, &s.bytes[i - 4], 4);
                    // Confirms that the word found is the count of the single key before it is
                    // overwritten.
                    ASSERT_EQ(one, 1u);
                    // Still positive when read as a signed number, so it has to be refused for
                    // being more than the remaining bytes can hold and not for its sign.
                    const uint32_t huge = 0x7FFFFFF0u;
                    std::memcpy(&s.bytes[i - 4], &huge, 4);
                    changed = true;
                    break;
                }
        }
    // Without this check, a search that found nothing would leave the track whole and the test
    // would fail later for a less obvious reason.
    ASSERT_TRUE(changed);
    file = content::anims_file(src);
    camera_track_library lib;
    test_support::log_recorder rec;
    // The answer counts the tracks that loaded, so one of the two. The file is built again just
    // above because the patch was made in the source bytes.
    EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), 1u);
    EXPECT_NE(lib.find("cam_good"), nullptr);
    EXPECT_EQ(lib.find("cam_bad"), nullptr);
    EXPECT_TRUE(rec.has_line("anims: track 'cam_bad' skipped: its archive or its rate is bad"));
}

} // namespace
