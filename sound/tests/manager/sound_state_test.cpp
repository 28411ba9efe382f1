// The sound manager's saved state: the buses' level mix and the music's scheme and theme come back
// from a save, a record of the wrong shape changes nothing, and an empty scheme leaves the player.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_manager.h"
#include "sound/occlusion/occlusion_opening.h"
#include "testing/archive_bytes.h"

namespace {

// Appends each call, with its argument, as one line of text to a vector the test owns, so a test
// can check which calls came and also in what order.
class recording_player final : public sound_music_player {
  public:
    std::vector<std::string>* calls;
    explicit recording_player(std::vector<std::string>* c) : calls(c) {}
    void reset() override { calls->push_back("reset"); }
    void set_scheme(const str_shared& n) override { calls->push_back("scheme " + std::string(n.c_str())); }
    void play_theme(const str_shared& n) override { calls->push_back("theme " + std::string(n.c_str())); }
    void stop(uint32_t ms) override { calls->push_back("stop " + std::to_string(ms)); }
};

// Writes with the same string table flag as record() below, so real saves and hand-written records
// are read back through the same kind of stream.
std::vector<uint8_t> saved(sound_manager& sm) {
    return test_support::archive_bytes(archive_stream::flag_string_table,
                                       [&](archive_stream& w) { sm.save_state(w); });
}

TEST(sound_state, busesSchemeAndThemeComeBack) {
    sound_manager out;
    out.set_direct_volume(2, 0.5f);
    out.set_blend_volume(3, 0.25f, 2.0f);
    // Bus 11 is the last of the twelve, so a loop that stops one short would show. 3.0 is under
    // the limit of 4 that loading applies, so it must come back unchanged.
    out.set_direct_volume(11, 3.0f);
    const str_shared scheme("yard"), theme("calm");
    out.music_set_scheme(&scheme);
    out.music_play_theme(&theme);
    const std::vector<uint8_t> bytes = saved(out);
    ASSERT_FALSE(bytes.empty());

    sound_manager in;
    std::vector<std::string> calls;
    // Set before the load, since the load itself is what replays the scheme and theme to the
    // player.
    in.set_music_player(new recording_player(&calls));
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(in.load_state(*r));
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b) {
        EXPECT_FLOAT_EQ(in.direct_volume(b), out.direct_volume(b)) << b;
        EXPECT_FLOAT_EQ(in.blend_volume(b), out.blend_volume(b)) << b;
        EXPECT_FLOAT_EQ(in.blend_target(b), out.blend_target(b)) << b;
        EXPECT_FLOAT_EQ(in.blend_time(b), out.blend_time(b)) << b;
    }
    // The loop only shows that both managers agree, which would also hold if a setter had done
    // nothing. These literals pin the values that were set.
    EXPECT_FLOAT_EQ(in.direct_volume(2), 0.5f);
    EXPECT_FLOAT_EQ(in.blend_target(3), 0.25f);
    EXPECT_FLOAT_EQ(in.blend_time(3), 2.0f);
    EXPECT_EQ(in.music_scheme_name(), scheme);
    EXPECT_EQ(in.music_play_theme_name(), theme);
    // The whole list is compared, so an extra reset or stop during the load would fail here too.
    EXPECT_EQ(calls, (std::vector<std::string>{"scheme yard", "theme calm"})) << "replayed in order";
}

TEST(sound_state, anEmptySchemeLeavesThePlayer) {
    sound_manager out;
    // Nothing was set on this manager, so the scheme it saves is empty.
    const std::vector<uint8_t> bytes = saved(out);
    sound_manager in;
    std::vector<std::string> calls;
    in.set_music_player(new recording_player(&calls));
    const str_shared scheme("kept");
    in.music_set_scheme(&scheme);
    // Drops the "scheme kept" call made just above, so that what is left can only come from the
    // load.
    calls.clear();
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(in.load_state(*r));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(in.music_scheme_name(), scheme);
}

// A record written by hand: its opening count and as many openings half open (or those written),
// its bus count and one bus's values.
std::vector<uint8_t> record(uint32_t portals, uint32_t buses, float direct, uint32_t written = ~0u) {
    return test_support::archive_bytes(archive_stream::flag_string_table, [&](archive_stream& w) {
        io(w, "portal_throughputs", portals);
        // The count above is written as given even when fewer openings follow, which lets a record
        // claim more than it holds. Left at ~0u, written means as many as the count says.
        for (uint32_t i = 0; i < (written == ~0u ? portals : written); ++i) {
            float half = 0.5f, still = 0.0f;
            bool culling = true;
            io(w, "value", half);
            io(w, "smooth", half);
            io(w, "speed", still);
            io(w, "geom_culling", culling);
        }
        io(w, "bus_volumes", buses);
        // Each bus gets the same values, so a test may check whichever bus it likes.
        for (uint32_t b = 0; b < buses; ++b) {
            float d = direct, one = 1.0f, zero = 0.0f;
            io(w, "direct_vol", d);
            io(w, "blend_vol", one);
            io(w, "blend_vol_target", one);
            io(w, "blend_vol_time", zero);
        }
        str_shared none;
        io(w, "scheme", none);
        io(w, "theme", none);
    });
}

TEST(sound_state, aRecordOfAnotherShapeChangesNothing) {
    struct row {
        const char* name;
        uint32_t portals, buses;
        float direct;
        bool loads;
        // The direct volume expected after the load: 1.0, the untouched level, where the record is
        // refused, otherwise the record's own value held to 0 through 4, so 9.0 gives 4.0 and -2.0
        // gives 0.0.
        float stored;
    } rows[] = {
        {"well formed", 0, 12, 0.5f, true, 0.5f},
        {"eleven buses", 0, 11, 0.5f, false, 1.0f},
        {"one opening more than the level's two", 3, 12, 0.5f, true, 0.5f},
        {"one opening of the level's two", 1, 12, 0.5f, true, 0.5f},
        {"a volume past 4", 0, 12, 9.0f, true, 4.0f},
        {"a negative volume", 0, 12, -2.0f, true, 0.0f},
    };
    for (const row& c : rows) {
        const std::vector<uint8_t> bytes = record(c.portals, c.buses, c.direct);
        sound_manager in;
        // The openings must be there before the load, which restores values into those the level
        // already has.
        for (const char* name : {"door", "hatch"}) {
            occlusion_opening o;
            o.name = str_shared(name);
            ASSERT_TRUE(in.add_opening(o));
        }
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r) << c.name;
        r->mute_failures();
        EXPECT_EQ(in.load_state(*r), c.loads) << c.name;
        EXPECT_FLOAT_EQ(in.direct_volume(5), c.stored) << c.name;
        // The openings both the record and the level hold come back; the rest stay open.
        const uint32_t restored = c.loads ? (c.portals < 2 ? c.portals : 2) : 0;
        // With a count of 3 both openings read 0.5 and the third value has no place to go; with a
        // count of 1 the first reads 0.5 and the second stays at 1.0.
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_FLOAT_EQ(in.opening(i)->smooth, i < restored ? 0.5f : 1.0f) << c.name << ", opening " << i;
    }
    // A count the bytes cannot hold is refused before anything is made for it.
    {
        // Claims 268435456 openings but writes only one.
        const std::vector<uint8_t> bytes = record(0x10000000u, 12, 0.5f, 1);
        sound_manager in;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        r->mute_failures();
        EXPECT_FALSE(in.load_state(*r));
        EXPECT_FLOAT_EQ(in.direct_volume(5), 1.0f);
    }
    // Cut short: nothing applied.
    std::vector<uint8_t> cut = record(0, 12, 0.5f);
    cut.resize(cut.size() / 2);
    sound_manager in;
    ref_ptr<archive_stream> r = test_support::archive_reader(cut);
    // The reader may already refuse the shortened bytes and give null, which is accepted too. If
    // it does open them, the load must fail and bus 0 must keep 1.0 instead of the record's 0.5.
    if (r) {
        r->mute_failures();
        EXPECT_FALSE(in.load_state(*r));
        EXPECT_FLOAT_EQ(in.direct_volume(0), 1.0f);
    }
}

} // namespace
