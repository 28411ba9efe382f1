// The colour-animation library: reading curves (key times clamped and sorted), evaluating them,
// finding them by name, damaged records, and the demo's library in config.bin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/session/color_anim.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

namespace {

// The time is written as a signed number so that a key before 0 can be stored.
std::string key(int time, const char* rgba) {
    return "   { time : s32 = " + std::to_string(time) + "\n value : color, vec4f = " + rgba + " }\n";
}

// keys is the joined text of key() calls, in the order they are to be stored, which need not be by
// time.
std::string anim(const char* name, int length, int smooth, const std::string& keys) {
    std::string s = std::string("  { name : stringz = \"") + name +
                    "\"\n length : u32 = " + std::to_string(length) +
                    "\n smooth_type : u16 = " + std::to_string(smooth) + "\n";
    s += " keys : array \"key_%.4d\" {\n" + keys + " }\n";
    return s + "  }\n";
}

// Compiles the text into the bytes of one library, in the keyed or the plain form. Text that does
// not compile fails the test with the compiler's message and gives an empty vector.
std::vector<uint8_t> library_bytes(const std::string& records, bool keyed) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\color_anim_lib.bin\" {\n color_anims : array "
                                            "\"rec_%04d\" {\n" +
                                                records + " }\n}\n",
                                            "fixture", keyed, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// Returns the number of curves kept, or 0 if no reader opens on the bytes.
uint32_t load(color_anim_library& lib, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return ar ? lib.load(*ar) : 0;
}

TEST(color_anim_library, keyTimesClampToTheLengthAndSortAndCurvesAreFoundByName) {
    const std::string records =
        anim("flash", 30, 0, key(40, "0 0 1 1") + key(-5, "1 0 0 1") + key(10, "0 1 0 1")) +
        anim("steady", 50, 2, key(20, "0.5 0.5 0.5 1")) + anim("empty", 50, 1, "");
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        color_anim_library lib;
        ASSERT_EQ(load(lib, library_bytes(records, keyed)), 3u);
        const color_anim* f = lib.find("flash");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->length, 30u);
        EXPECT_EQ(f->smooth_type, 0);
        ASSERT_EQ(f->keys.size(), 3u);
        // The stored times 40, -5 and 10 are clamped to 0..30 as 30, 0 and 10, and then sorted.
        const int32_t frames[3] = {0, 10, 30};
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(f->keys[i].frame, frames[i]) << i;
        EXPECT_EQ(f->keys[0].color.x, 1.0f) << "the key below 0 moved to 0 with its colour";
        // Frame 5 is halfway from the red key at 0 to the green one at 10, so both channels are at
        // 0.5.
        const vec4f mid = f->evaluate(5.0f);
        EXPECT_FLOAT_EQ(mid.x, 0.5f);
        EXPECT_FLOAT_EQ(mid.y, 0.5f);
        const color_anim* steady = lib.find("steady");
        ASSERT_NE(steady, nullptr);
        EXPECT_EQ(steady->smooth_type, 2);
        EXPECT_FLOAT_EQ(steady->evaluate(3.0f).x, 0.5f) << "one key holds its colour round the loop";
        const color_anim* empty = lib.find("empty");
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->keys.empty());
        const vec4f white = empty->evaluate(7.0f);
        EXPECT_EQ(white.x + white.y + white.z + white.w, 4.0f) << "no keys evaluate white";
        EXPECT_EQ(lib.find(""), nullptr);
        EXPECT_EQ(lib.find(str_shared()), nullptr);
        EXPECT_EQ(lib.find("missing"), nullptr);
        // A name that is not found gives the list's size as its position, so a caller has to
        // compare with the size before indexing.
        EXPECT_EQ(color_anim_position_in(lib.list(), str_shared("missing")), lib.size());
        EXPECT_EQ(color_anim_position_in(lib.list(), str_shared("steady")), 1u);
        EXPECT_EQ(color_anim_find_in(lib.list(), str_shared("empty")), lib[2]);
        // The curve pointers taken above belong to the library and must not be used after this.
        lib.free();
        EXPECT_EQ(lib.size(), 0u);
        EXPECT_EQ(lib.find("flash"), nullptr);
    }
}

TEST(color_anim_library, setKeysSortsAndShellSortsMany) {
    color_anim a;
    std::vector<color_key> keys;
    // 17 and 40 share no factor, so the frames are 0 to 39 once each in a jumbled order: 0, 17,
    // 34, 11 and so on.
    for (int i = 0; i < 40; ++i)
        keys.push_back({(i * 17) % 40, {float(i), 0, 0, 1}});
    ASSERT_TRUE(a.set_keys(keys.data(), uint32_t(keys.size())));
    ASSERT_EQ(a.keys.size(), 40u);
    for (uint32_t i = 1; i < a.keys.size(); ++i)
        EXPECT_LE(a.keys[i - 1].frame, a.keys[i].frame);
    // set_keys leaves the period alone; it does not take it from the last key.
    EXPECT_EQ(a.length, 1000u) << "a new curve's period";
}

TEST(color_anim_library, aDamagedRecordStopsTheLoadWithTheCurvesBeforeIt) {
    // The plain form is used, and the six bytes cut off its end belong to the second record.
    std::vector<uint8_t> bytes = library_bytes(
        anim("first", 30, 0, key(0, "1 1 1 1")) + anim("second", 30, 0, key(0, "1 1 1 1")), false);
    // Cut into the second record: the first stays, one line says where the load stopped.
    bytes.resize(bytes.size() - 6);
    color_anim_library lib;
    test_support::log_recorder log;
    // The result counts the curves kept, so a load that was cut short still returns more than 0,
    // and only the log line tells of the damage.
    EXPECT_EQ(load(lib, bytes), 1u);
    EXPECT_NE(lib.find("first"), nullptr);
    EXPECT_EQ(lib.find("second"), nullptr);
    EXPECT_TRUE(log.has_line("color_anim_lib: record 1 is damaged; 1 animations kept"));
}

TEST(color_anim_library, theDemoLibraryLoadsFromConfigBin) {
    // Has to come before load_file, which takes no path and so depends on the content root set
    // here.
    test_support::content_root_scope demo;
    color_anim_library lib;
    ASSERT_TRUE(lib.load_file());
    // An exact count, so adding a curve to the demo's library means changing it here too.
    EXPECT_EQ(lib.size(), 5u) << "the flash, the pulse, the two the particles play and the explosion's flash";
    const color_anim* pulse = lib.find("lamp_pulse");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->smooth_type, 3);
    ASSERT_EQ(pulse->keys.size(), 2u);
    EXPECT_EQ(pulse->keys[0].frame, 0);
    EXPECT_NE(lib.find("lightning_flash"), nullptr);
    const color_anim* blast = lib.find("explosion_flash");
    ASSERT_NE(blast, nullptr);
    // The period must stay longer than the light's life, or the curve would start over and flash
    // again before the light is gone; 600 leaves 34 ms to spare.
    EXPECT_EQ(blast->period(), 600u) << "an explosion's light lives 566 ms of it";
}

} // namespace
