// The add-on information table: registration from the description, refresh on a second
// registration, the 16-entry limit, listeners and the achievement look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/session/addon_info.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

namespace {

// Builds small add-on descriptions as text, compiles them to bytes and registers them through an
// archive reader, then checks what the table keeps. The achievement's key is the CRC of its name,
// printed as a signed number because the field is s32: 0x80000001 becomes -2147483647 with the
// same bits. The tests run from a refresh under a known name, through a full table, to a
// description cut in half.
std::vector<uint8_t> description(const char* map, const char* achievement, uint32_t id, bool keyed = true) {
    const uint32_t key = crc32(achievement, std::strlen(achievement));
    const std::string text =
        std::string("data \"addons\\\\info.bin\" {\n info : section {\n levels : array \"rec_%04d\" {\n") +
        "  { desc : stringz = \"the " + map + "\"\n mapname : stringz = \"" + map +
        "\" }\n }\n achievements : array \"rec_%04d\" {\n  { key : s32 = " + std::to_string(int32_t(key)) +
        "\n id : u32 = " + std::to_string(id) + " }\n }\n}\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(text, "fixture", keyed, files, err)) << err.text();
    // A failed compile only records the failure above, so an empty result is handed back instead
    // of reading files[0].
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// The reader works on the caller's bytes. A description built inside the call expression lives
// until that expression ends, which outlasts the reader.
bool register_one(addon_info_table& t, const char* name, const std::vector<uint8_t>& bytes, addon_info& out) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return ar && t.register_addon(name, *ar, out);
}

struct counting final : addon_info_listener {
    void on_addon_registered(const char* name) override { names.push_back(name); }
    std::vector<std::string> names;
};

TEST(addon_info_table, aSecondRegistrationRefreshesTheEntryAndListenersHearBoth) {
    // The description is compiled in both forms, each against a fresh table, and both must read
    // back alike.
    for (bool keyed : {false, true}) {
        addon_info_table t;
        counting l;
        ASSERT_TRUE(t.add_listener(&l));
        addon_info out;
        ASSERT_TRUE(register_one(t, "dlc_tower", description("tower_l01", "ach_tower", 7, keyed), out));
        EXPECT_EQ(out.code, crc32("dlc_tower", 9));
        EXPECT_EQ(out.available, 1);
        ASSERT_EQ(out.levels.size(), 1u);
        EXPECT_STREQ(out.levels[0].mapname.c_str(), "tower_l01");
        // Same name, different level and achievement: the entry is found again by its name, and
        // its lists are replaced rather than merged.
        ASSERT_TRUE(register_one(t, "dlc_tower", description("tower_l02", "ach_tower2", 9, keyed), out));
        EXPECT_EQ(t.count(), 1) << "refreshed, not added";
        EXPECT_EQ(t.known_codes().size(), 1u);
        EXPECT_STREQ(t.entry(0).levels[0].mapname.c_str(), "tower_l02");
        EXPECT_EQ(l.names, (std::vector<std::string>{"dlc_tower", "dlc_tower"}));
        const addon_achievement* a = t.find_achievement("ach_tower2");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->id, 9u);
        EXPECT_EQ(a->id_again, 9u);
        EXPECT_EQ(t.find_achievement("ach_tower"), nullptr) << "the refresh replaced the list";
    }
}

TEST(addon_info_table, aSeventeenthAddOnIsRefusedAndNothingIsWrittenPastSixteen) {
    addon_info_table t;
    addon_info out;
    // Sixteen different names, dlc_0 to dlc_15, so each call adds an entry and none is a refresh.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "dlc_" + std::to_string(i);
        ASSERT_TRUE(register_one(t, name.c_str(), description("m", ("a" + name).c_str(), uint32_t(i)), out))
            << i;
    }
    test_support::log_recorder log;
    // The last successful call left its code in out. Zeroing it lets the check below show that a
    // refusal leaves out alone.
    out.code = 0;
    EXPECT_FALSE(register_one(t, "dlc_16", description("m", "a16", 16), out));
    EXPECT_EQ(out.code, 0u) << "nothing copied out";
    EXPECT_EQ(t.count(), 16);
    EXPECT_TRUE(log.has_line("! add-on 'dlc_16' not registered: 16 add-ons already are"));
    // A known add-on still refreshes with the table full.
    EXPECT_TRUE(register_one(t, "dlc_3", description("m3", "a_new", 99), out));
    EXPECT_EQ(t.find_achievement("a_new")->id, 99u);
}

TEST(addon_info_table, aDescriptionWithoutItsSectionIsRefused) {
    addon_info_table t;
    addon_info out;
    std::vector<uint8_t> bytes = description("m", "a", 1, false);
    // Half the bytes are dropped, so the reader opens on data that ends early. The registration
    // must fail without leaving an entry or an achievement behind.
    bytes.resize(bytes.size() / 2);
    test_support::log_recorder log;
    EXPECT_FALSE(register_one(t, "dlc_cut", bytes, out));
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.find_achievement("a"), nullptr);
}

} // namespace
