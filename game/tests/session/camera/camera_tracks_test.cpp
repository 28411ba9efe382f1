// The camera-track library: its growth, the append by exchange, clear and free, the look-up by
// name code, and the loader of "anims.bin" over good and damaged files and the demo content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/containers/element_alloc.h"
#include "core/crc/crc32.h"
#include "core/vfs/vfs.h"
#include "game/game_libinit.h"
#include "game/session/camera/camera_tracks.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "tools/contentc/animation/camera_tracks.h"

namespace {

// The code is taken over the characters of the name without the closing zero.
uint32_t crc_of(const char* s) {
    return crc32(s, std::strlen(s));
}

// The key is filled in by hand because the entry does not derive it from the name. `find` looks
// tracks up by this code, so key and name must agree.
camera_track_entry named(const char* name) {
    camera_track_entry e;
    e.track.name = name;
    e.key = crc_of(name);
    return e;
}

// The state of a track that nothing has filled. It is used on the source of an append, to show
// that the exchange left a fresh entry behind, with no envelope storage still held.
void expect_default(const camera_track& t) {
    EXPECT_STREQ(t.name.c_str(), "no_name");
    EXPECT_EQ(t.flags, 0);
    EXPECT_EQ(t.time_start, 0.0f);
    EXPECT_EQ(t.time_end, 0.0f);
    for (const envelope& e : t.envelopes) {
        EXPECT_EQ(e.pre_behaviour, 1);
        EXPECT_EQ(e.post_behaviour, 1);
        EXPECT_EQ(e.cached_key, 0);
        EXPECT_EQ(e.keys.data(), nullptr);
        EXPECT_EQ(e.keys.capacity(), 0);
    }
    EXPECT_TRUE(t.tags.empty() && t.sounds.empty() && t.particles.empty());
}

TEST(camera_track_library, growsOneTwoThreeFourSixAndTheSourceReadsDefault) {
    camera_track_library lib;
    // The capacity after each of five appends. A full library of four grows to six, so the fifth
    // entry leaves one place free.
    const uint16_t want[] = {1, 2, 3, 4, 6};
    for (uint32_t i = 0; i < 5; ++i) {
        camera_track_entry e = named(("track_" + std::to_string(i)).c_str());
        // One key in each envelope gives them all storage of their own. After the append that
        // storage must be found in the library, checked on the last channel, 37, and be gone from
        // the source.
        for (envelope& env : e.track.envelopes)
            env.keys.push_back(envelope_key{});
        ASSERT_NE(lib.append_by_swap(e), nullptr);
        EXPECT_EQ(lib.capacity(), want[i]);
        expect_default(e.track);
        EXPECT_EQ(lib[i].track.envelopes[37].keys.size(), 1);
    }
    // The storage must start on a 16-byte boundary, whichever growth step allocated it.
    EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(lib.data())) % 16, 0u);
    EXPECT_EQ(camera_track::channel_count, 38u);
}

TEST(camera_track_library, clearKeepsTheStorageFreeNullsItAndTheNameCountsReturn) {
    camera_track_library lib;
    const str_shared name("clear_probe");
    // The count with only `name` holding the string. The entry made next adds one, and after the
    // exchange that one belongs to the library while the source holds the default name.
    const int32_t base = name.entry()->count.load();
    camera_track_entry e = named("clear_probe");
    lib.append_by_swap(e);
    EXPECT_EQ(name.entry()->count.load(), base + 1) << "the exchange copies no name";
    // Destroys the entries, which gives the name's count back, but keeps the block of capacity 1
    // for later use. `free` below also releases the block.
    lib.clear();
    EXPECT_EQ(lib.size(), 0u);
    EXPECT_EQ(lib.capacity(), 1u);
    EXPECT_NE(lib.data(), nullptr);
    EXPECT_EQ(name.entry()->count.load(), base);
    lib.free();
    EXPECT_EQ(lib.data(), nullptr);
    EXPECT_EQ(lib.capacity(), 0u);
}

// The hook answers true to make an allocation fail, whatever its size.
bool refuse(size_t) {
    return true;
}

TEST(camera_track_library, aRequestAboveTheLimitOrAFailedGrowthKeepsTheEntries) {
    camera_track_library lib;
    camera_track_entry e = named("kept");
    // The first append leaves the library full at a capacity of 1, so the second one cannot
    // succeed without growing.
    lib.append_by_swap(e);
    // One above 65535, the largest number that 16 bits hold. Both ways of reserving must refuse it
    // and leave the entry in place.
    EXPECT_FALSE(lib.reserve(65536));
    EXPECT_FALSE(lib.reserve_exact(65536));
    container_set_alloc_fail(&refuse);
    camera_track_entry more = named("more");
    EXPECT_EQ(lib.append_by_swap(more), nullptr);
    // The hook is shared by the containers and not owned by this library, so it is removed
    // straight after the append. Left in place it would make allocations in later tests fail.
    container_set_alloc_fail(nullptr);
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_STREQ(lib[0].track.name.c_str(), "kept");
    EXPECT_STREQ(more.track.name.c_str(), "more") << "a failed append leaves the source alone";
}

TEST(camera_track_library, findComparesTheCodeAsAnUnsignedNumber) {
    // Codes on both sides of 0x80000000, appended in unsigned order.
    std::vector<const char*> names = {"cam_intro", "cam_outro", "cam_death", "cam_door_open"};
    // `append_by_swap` puts entries at the end and the look-up relies on rising codes, so the
    // names are sorted by code before they are added.
    std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return crc_of(a) < crc_of(b); });
    // Without codes on both sides of the middle the test would prove nothing: a signed comparison
    // treats codes from 0x80000000 up as negative and so places them below the small ones, against
    // the stored order.
    ASSERT_LT(crc_of(names.front()), 0x80000000u);
    ASSERT_GT(crc_of(names.back()), 0x80000000u);
    camera_track_library lib;
    for (const char* n : names) {
        camera_track_entry e = named(n);
        lib.append_by_swap(e);
    }
    for (const char* n : names) {
        const camera_track* t = lib.find(n);
        ASSERT_NE(t, nullptr) << n;
        EXPECT_STREQ(t->name.c_str(), n);
    }
    EXPECT_EQ(lib.find("cam_missing"), nullptr);
}

// ---- anims.bin -----------------------------------------------------------------------------------

std::string track_text(const char* name, const char* fps, const char* end = "90") {
    // The times in the text are frames and become seconds by the division by FPS: at 30, the start
    // of 15 is 0.5 s and the default end of 90 is 3 s. The numbers are passed as text, so that a
    // test can also write a marker value to be found again in the compiled file.
    return std::string("track \"") + name + "\" {\n version : u8 = 1\n name : stringz = \"" + name +
           "\"\n time_start : fp32 = 15\n time_end : fp32 = " + end + "\n FPS : fp32 = " + fps + "\n}\n";
}

// A failed compile is reported with the compiler's own message, but the function still returns
// what it has, so the test goes on with a list that may be empty.
std::vector<content::camera_track_source> compile_tracks(const std::string& text, bool keyed = true) {
    std::vector<content::camera_track_source> out;
    content::error err;
    EXPECT_TRUE(content::compile_camera_tracks(text, "fixture", keyed, out, err)) << err.text();
    return out;
}

// Overwrites four bytes in place, in the byte order of the machine. The caller must see to it that
// `at` + 4 does not pass the end.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST(anims_file, loadsEveryTrackInCodeOrderWithTimesInSeconds) {
    for (bool keyed : {false, true}) {
        // The names are given in a fixed text order, and the check on the keys below expects them
        // in rising code order whatever that text order was.
        const std::vector<uint8_t> file = content::anims_file(compile_tracks(
            track_text("cam_intro", "30") + track_text("cam_death", "15") + track_text("cam_outro", "30"),
            keyed));
        camera_track_library lib;
        test_support::log_recorder log;
        EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), 3u);
        EXPECT_TRUE(log.lines().empty());
        const camera_track* t = lib.find("cam_death");
        ASSERT_NE(t, nullptr);
        // This track runs at 15 frames a second, so 15 / 15 = 1 s and 90 / 15 = 6 s. At the rate
        // of the two others it would be 0.5 s and 3 s, which shows that each track uses its own
        // rate.
        EXPECT_FLOAT_EQ(t->time_start, 1.0f);
        EXPECT_FLOAT_EQ(t->time_end, 6.0f);
        for (uint32_t i = 1; i < lib.size(); ++i)
            EXPECT_LT(lib[i - 1].key, lib[i].key);
        EXPECT_EQ(lib.capacity(), 3u) << "reserved exactly the stored count";
    }
}

// One way to damage a good file, with the number of tracks that must survive it and the message it
// must leave.
struct damaged_case {
    // Also serves as the name of the test, so it may hold only letters, digits and underscores.
    const char* text;
    // Edits the good file of three tracks, given where each section starts.
    void (*damage)(std::vector<uint8_t>& file, const std::vector<uint32_t>& section_at);
    uint32_t loaded;
    const char* log_part; // a part of the one log line, or null for none
};

const char* const track_names[] = {"cam_intro", "cam_outro", "cam_death"};

// The file begins with a version and a count, four bytes each. The sections follow, each with a
// header of eight bytes whose second half is the size of its data. Damage to the file header loads
// nothing, a bad size ends the reading but keeps the tracks before it, and a section that is
// merely empty or unreadable costs only itself.
const damaged_case damaged_cases[] = {
    {"version2", [](std::vector<uint8_t>& f, const std::vector<uint32_t>&) { put_u32(f, 0, 2); }, 0,
     "version 2"},
    {"countTheBytesCannotHold",
     [](std::vector<uint8_t>& f, const std::vector<uint32_t>&) { put_u32(f, 4, 0x10000000); }, 0,
     "cannot fit"},
    {"sectionPastTheEnd",
     [](std::vector<uint8_t>& f, const std::vector<uint32_t>& at) { put_u32(f, at[1] + 4, 0x7FFFFFFF); }, 1,
     "past the end"},
    {"cutInTheLastSection",
     [](std::vector<uint8_t>& f, const std::vector<uint32_t>&) { f.erase(f.end() - 3, f.end()); }, 2,
     "past the end"},
    {"sizeZeroIsSkipped",
     [](std::vector<uint8_t>& f, const std::vector<uint32_t>& at) {
         // The first section becomes empty; its bytes stay as a hole the next header skips.
         const uint32_t size = 0;
         // The copy takes the file up to the first half of the first section's header. The zero
         // size and then the second section's header follow directly, so the first section's data
         // is not carried over and the two remaining tracks must load without a message.
         std::vector<uint8_t> g(f.begin(), f.begin() + at[0] + 4);
         g.insert(g.end(), reinterpret_cast<const uint8_t*>(&size),
                  reinterpret_cast<const uint8_t*>(&size) + 4);
         g.insert(g.end(), f.begin() + at[1], f.end());
         f = g;
     },
     2, nullptr},
    {"nameWithoutItsZero",
     [](std::vector<uint8_t>& f, const std::vector<uint32_t>& at) {
         // Reads the size of the first section and then replaces every zero byte of its data, so
         // that no string in it can end. The size itself stays correct, which is why the reader
         // can step over this section and still load the other two.
         uint32_t size;
         std::memcpy(&size, f.data() + at[0] + 4, 4);
         for (uint32_t i = 0; i < size; ++i)
             if (f[at[0] + 8 + i] == 0) f[at[0] + 8 + i] = 'x';
     },
     2, "without its end"},
};

class damaged_anims : public ::testing::TestWithParam<damaged_case> {};

TEST_P(damaged_anims, keepsWhatItCouldReadAndSaysWhy) {
    const damaged_case& c = GetParam();
    std::vector<uint8_t> file = content::anims_file(compile_tracks(track_text(track_names[0], "30") +
                                                                   track_text(track_names[1], "30") +
                                                                   track_text(track_names[2], "30")));
    std::vector<uint32_t> at;
    // The first section starts after the eight bytes of version and count, and the next lies 8 +
    // `size` bytes further on. The positions are taken from the good file, before the damage,
    // because some cases overwrite these very sizes.
    for (uint32_t pos = 8, i = 0; i < 3; ++i) {
        at.push_back(pos);
        uint32_t size;
        std::memcpy(&size, file.data() + pos + 4, 4);
        pos += 8 + size;
    }
    c.damage(file, at);
    camera_track_library lib;
    test_support::log_recorder log;
    EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), c.loaded);
    EXPECT_EQ(lib.size(), c.loaded);
    if (c.log_part) {
        // Asserted, not merely expected, because the next line reads the first log line and there
        // might be none.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(c.log_part), std::string::npos) << log.lines()[0];
    } else {
        EXPECT_TRUE(log.lines().empty());
    }
    // A wrong version or an impossible count must be found before the count is used to reserve
    // storage.
    if (c.loaded == 0) {
        EXPECT_EQ(lib.capacity(), 0u) << "refused before reserving";
    }
}
// Names each test after its row, so a failure shows the kind of damage and not just an index.
INSTANTIATE_TEST_SUITE_P(anims_file, damaged_anims, ::testing::ValuesIn(damaged_cases),
                         [](const ::testing::TestParamInfo<damaged_case>& i) {
                             return std::string(i.param.text);
                         });

TEST(anims_file, aBadRateSkipsTheTrackAndATrackOutOfOrderIsLogged) {
    // The text form takes finite numbers only: the other rates are written over a marker rate.
    const uint32_t bad_rates[] = {0x00000000u, 0xC1F00000u /* -30 */, 0x7F800000u /* inf */,
                                  0x7FC00000u /* nan */};
    for (const uint32_t rate : bad_rates) {
        // Only the second track carries the rate 12345, so its four bytes mark the place to
        // overwrite. The first track stays good and must load, which shows that a bad rate does
        // not end the reading.
        std::vector<uint8_t> file = content::anims_file(
            compile_tracks(track_text("cam_intro", "30") + track_text("cam_death", "12345")));
        const float marker = 12345.0f;
        auto at = std::search(file.begin(), file.end(), reinterpret_cast<const uint8_t*>(&marker),
                              reinterpret_cast<const uint8_t*>(&marker) + 4);
        ASSERT_NE(at, file.end());
        // Copies the bits as they are. Passing through a float could change the pattern of a value
        // that is not a number.
        std::memcpy(&*at, &rate, 4);
        camera_track_library lib;
        test_support::log_recorder log;
        EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), 1u) << rate;
        EXPECT_NE(lib.find("cam_intro"), nullptr);
        EXPECT_TRUE(log.has_line("anims: track 'cam_death' skipped: its archive or its rate is bad")) << rate;
    }
    // Times that are not finite, and a denormal rate whose frame time is infinite: the track would
    // never reach its end.
    struct time_row {
        const char* end;   // the marker for time_end, or the default
        uint32_t fps_bits; // over the rate's marker
        uint32_t end_bits; // over the end's marker (when end is the marker)
    };
    // In the first row one divided by the rate is already infinite. In the last row the rate alone
    // is acceptable, as a frame lasts about 8.5e37 s, but that multiplied by an end of about
    // 3.4e38 frames no longer fits a float. The test must therefore look at the resulting time,
    // not just at the two inputs.
    const time_row time_rows[] = {
        {"90", 0x00000001u /* denormal */, 0},
        {"54321", 0x41F00000u /* 30 */, 0x7FC00000u /* nan */},
        {"54321", 0x41F00000u, 0x7F800000u /* inf */},
        {"54321", 0x00800000u /* smallest normal */, 0x7F7FFFFFu /* the largest: its time overflows */},
    };
    for (const time_row& r : time_rows) {
        std::vector<uint8_t> file = content::anims_file(
            compile_tracks(track_text("cam_intro", "30") + track_text("cam_death", "12345", r.end)));
        auto put_over = [&](float marker, uint32_t bits) {
            auto at = std::search(file.begin(), file.end(), reinterpret_cast<const uint8_t*>(&marker),
                                  reinterpret_cast<const uint8_t*>(&marker) + 4);
            // A failed assertion leaves only this lambda, not the test. The caller goes on, and
            // the count of loaded tracks would then fail as well.
            ASSERT_NE(at, file.end());
            std::memcpy(&*at, &bits, 4);
        };
        put_over(12345.0f, r.fps_bits);
        // Zero means that the row keeps its ordinary end of 90. The end marker is then not in the
        // file, and looking for it would fail.
        if (r.end_bits) put_over(54321.0f, r.end_bits);
        camera_track_library lib;
        test_support::log_recorder log;
        EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), 1u) << r.fps_bits;
        EXPECT_EQ(lib.find("cam_death"), nullptr);
        EXPECT_TRUE(log.has_line("anims: track 'cam_death' skipped: its archive or its rate is bad"));
    }
    // Two sections in falling code order: both kept, the second logged.
    std::vector<content::camera_track_source> t =
        compile_tracks(track_text("cam_intro", "30") + track_text("cam_death", "30"));
    std::vector<uint8_t> a = content::anims_file({t[0]}), b = content::anims_file({t[1]});
    // Makes sure that the first file holds the higher code, whichever of the two names has it, so
    // that joining them gives a falling order.
    if (crc_of("cam_intro") < crc_of("cam_death")) std::swap(a, b);
    std::vector<uint8_t> file(a.begin(), a.end());
    // Skips the second file's own version and count, so that only its section is appended. The
    // count in the first file then has to be raised from 1 to 2, or the second section would not
    // be read.
    file.insert(file.end(), b.begin() + 8, b.end());
    put_u32(file, 4, 2);
    camera_track_library lib;
    test_support::log_recorder log;
    EXPECT_EQ(anims_library_load(lib, file.data(), uint32_t(file.size())), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().at(0).find("out of CRC order"), std::string::npos);
}

TEST(anims_file, theCompilerRefusesARepeatedName) {
    std::vector<content::camera_track_source> out;
    content::error err;
    // The same name twice gives the same code twice, and a look-up by code could never tell the
    // two tracks apart.
    EXPECT_FALSE(content::compile_camera_tracks(track_text("cam_a", "30") + track_text("cam_a", "30"), "dup",
                                                true, out, err));
    EXPECT_NE(err.message.find("repeats"), std::string::npos);
}

TEST(anims_file, theDemoTracksLoadFromThePackedTreeAndAreFoundByName) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    // Ends the test with a clear message if the content is absent, instead of a long list of
    // tracks that are not found.
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    camera_track_library lib;
    ASSERT_TRUE(anims_library_load_file(lib, tree));
    EXPECT_EQ(lib.size(), 32u);
    // The menu scene's track, the shop's customisation view, the player's three sways, the night
    // vision's loop and the stress level's generated track are among them.
    EXPECT_NE(lib.find("menu\\main_loop"), nullptr);
    EXPECT_NE(lib.find("shop_customize_view"), nullptr);
    EXPECT_NE(lib.find("yard_script_shake"), nullptr) << "the yard player script's own shake";
    EXPECT_NE(lib.find("devices\\nightvision_idle"), nullptr);
    EXPECT_NE(lib.find("devices\\charger_pump_fast"), nullptr) << "the charger's stroke";
    // The rifle's shot kick plays once a shot.
    const camera_track* kick = lib.find("weapons\\ak74_shot_0");
    ASSERT_NE(kick, nullptr);
    EXPECT_FALSE(kick->flags & camera_track_looped);
    // The rifle's aim sway goes on while the rifle is aimed.
    const camera_track* aim = lib.find("weapons\\ak74_aim");
    ASSERT_NE(aim, nullptr);
    EXPECT_TRUE(aim->flags & camera_track_looped);
    EXPECT_NE(lib.find("levels_tracks\\stress_benchmark"), nullptr);
    EXPECT_NE(lib.find("player_sprint_sway"), nullptr);
    // The yard player script's own shake.
    EXPECT_NE(lib.find("yard_script_shake"), nullptr);
    // The benchmark's track of demo\yard, in lower case as the benchmark builds its name.
    const camera_track* bench = lib.find("levels_tracks\\yard_benchmark");
    ASSERT_NE(bench, nullptr);
    EXPECT_FLOAT_EQ(bench->time_end, 5.0f);
    const camera_track* intro = lib.find("cam_intro");
    ASSERT_NE(intro, nullptr);
    EXPECT_FLOAT_EQ(intro->time_end, 5.0f);
    const camera_track* door = lib.find("cam_door_open");
    ASSERT_NE(door, nullptr);
    // The start is frame 10 at 30 frames a second, about 0.333 s, so this also checks the change
    // from frames to seconds on the packed file.
    EXPECT_FLOAT_EQ(door->time_start, 10.0f / 30.0f);
    for (const char* n : {"cam_death", "cam_shake_small"})
        EXPECT_NE(lib.find(n), nullptr) << n;
    // The hits' shakes play once on the view, never looped.
    for (const char* n : {"hit_shake_0", "hit_shake_1"}) {
        const camera_track* t = lib.find(n);
        ASSERT_NE(t, nullptr) << n;
        EXPECT_FALSE(t->flags & camera_track_looped) << n;
    }
    // The weapons' time track plays once, relative to the view.
    const camera_track* time_track = lib.find("weapons\\time_a");
    ASSERT_NE(time_track, nullptr);
    EXPECT_EQ(time_track->flags, 0x8);
    // The benchmark flies a camera path with the HUD hidden and fires a tag, a sound and a particle.
    EXPECT_EQ(bench->flags, 0x40);
    // The first three channels need at least two keys each to describe a movement, and the check
    // below reads the second key of channel 0.
    for (uint32_t c : {0u, 1u, 2u})
        EXPECT_GE(bench->envelopes[c].keys.size(), 2u) << c;
    EXPECT_FLOAT_EQ(bench->envelopes[0].keys[1].time, 1.5f);
    // Exactly one tag is asserted before it is read, as an empty list would have no element 0. The
    // sounds below are treated the same way.
    ASSERT_EQ(bench->tags.size(), 1u);
    EXPECT_FLOAT_EQ(bench->tags[0].time, 1.5f);
    ASSERT_EQ(bench->sounds.size(), 1u);
    EXPECT_TRUE(bench->sounds[0].stops_with_track());
    EXPECT_EQ(bench->particles.size(), 1u);
    // Marks the key shapes that occur anywhere in the benchmark track. The bound in the loop keeps
    // an unknown shape from writing past the array, and the check after it asks for all six, so
    // this one track exercises each of them.
    bool shapes[6] = {};
    for (const envelope& e : bench->envelopes)
        for (const envelope_key& k : e.keys)
            if (k.shape < 6) shapes[k.shape] = true;
    for (uint32_t shape = 0; shape < 6; ++shape)
        EXPECT_TRUE(shapes[shape]) << "shape " << shape;
    // The shake loops on the camera offsets alone.
    const camera_track* shake = lib.find("cam_shake_small");
    ASSERT_NE(shake, nullptr);
    EXPECT_TRUE(shake->flags & camera_track_looped);
    // Compares two yes-or-no answers for each channel, so it fails both when one of the six
    // channels 29 to 34 has no keys and when a channel outside them has some.
    for (uint32_t c = 0; c < camera_track::channel_count; ++c)
        EXPECT_EQ(!shake->envelopes[c].keys.empty(), c >= 29 && c <= 34) << c;
}

TEST(anims_file, theGameLibrariesLoadTheProcessLibraryBeforeTheTracksPhaseAndClearFreesIt) {
    // Has to stay alive for the whole test, since the libraries are loaded while it is in force.
    test_support::content_root_scope demo;
    ASSERT_TRUE(game_libraries_load());
    // The same 32 tracks as in the test above, this time in the library shared by the whole
    // process.
    EXPECT_EQ(g_camera_tracks.size(), 32u);
    EXPECT_NE(g_camera_tracks.find("cam_shake_small"), nullptr);
    EXPECT_NE(g_camera_tracks.find("player_suffocation"), nullptr);
    // Must release the storage and not only empty the library, hence the null pointer and the
    // capacity of zero. It also leaves nothing in the shared library for the tests that run later.
    game_libraries_clear();
    EXPECT_EQ(g_camera_tracks.data(), nullptr);
    EXPECT_EQ(g_camera_tracks.capacity(), 0u);
}

} // namespace
