/*
 * Checks the tables of interned names that a set of accessor functions hand out. One list of cases
 * pairs each accessor with its expected size and end names, and it feeds the parameterized content
 * checks, the search for a name across tables and the race between two threads. The other tests
 * compare handles from different tables, look names up by identity and by CRC, and pin spellings
 * to indexes. Positions count as much as texts here: a name inserted into or moved within a table
 * shifts the indexes expected below.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/strings/name_tables.h"

namespace {

struct table_case {
    const char* accessor;
    const name_table* (*get)();
    // Counts the names alone, without the empty entries at index -1 and index size.
    uint32_t size;
    // A null first or last skips the check of that end; it does not mean that the entry is empty.
    const char* first;
    const char* last;
};

const table_case table_cases[] = {
    {"anim_state_names", anim_state_names, 302, "0", "flag"},
    {"anim_param_names", anim_param_names, 125, "move_yaw", "capture"},
    {"cover_position_names", cover_position_names, 12, "inside_sit_left", "outside_up_right"},
    {"anim_event_names", anim_event_names, 37, "shoot", "ready_to_fall"},
    {"movement_event_names", movement_event_names, 60, "entering_cover", "weapon_change"},
    {"brain_event_names", brain_event_names, 42, "idle", "gmSndTakenOff"},
    {"hud_sound_names", hud_sound_names, 16, "default", "cant_use"},
    {"hud_track_names", hud_track_names, 8, nullptr, nullptr},
    {"delta_body_part_names", delta_body_part_names, 6, "default", nullptr},
    {"body_state_names", body_state_names, 2, "stand", "crouch"},
    {"mental_state_names", mental_state_names, 3, "danger", "free"},
    {"movement_type_names", movement_type_names, 5, "sprint", "walk_slowly"},
    {"locator_names", locator_names, 19, nullptr, nullptr},
    {"ui_text_key_names", ui_text_key_names, 23, nullptr, nullptr},
    {"melee_kind_names", melee_kind_names, 4, nullptr, nullptr},
    {"motion_names", motion_names, 90, nullptr, "common_combat_attack"},
    {"hud_font_names", hud_font_names, 3, "regular", "menu"},
    {"loot_attach_names", loot_attach_names, 2, "attached_loot", "attached_loot_npc"},
};

class name_table_sizes : public ::testing::TestWithParam<table_case> {};

TEST_P(name_table_sizes, holdsItsNamesBetweenTwoEmptyEnds) {
    const table_case& c = GetParam();
    const name_table* t = c.get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.size);
    // Indexes are signed and may run one past either end: a table of 12 names answers for -1 to
    // 12.
    EXPECT_TRUE((*t)[-1].empty());
    EXPECT_TRUE((*t)[int32_t(c.size)].empty());
    for (uint32_t i = 0; i < c.size; ++i) {
        ASSERT_FALSE((*t)[int32_t(i)].empty()) << i;
        EXPECT_EQ((*t)[int32_t(i)].tag(), 0u);
        // No name twice: each finds its own index.
        EXPECT_EQ(t->find((*t)[int32_t(i)]), int32_t(i));
    }
    if (c.first) {
        EXPECT_STREQ((*t)[0].c_str(), c.first);
    }
    if (c.last) {
        EXPECT_STREQ((*t)[int32_t(c.size) - 1].c_str(), c.last);
    }
    // A second call must give the same table address, not an equal copy.
    EXPECT_EQ(c.get(), t);
}

// The accessor text becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(all, name_table_sizes, ::testing::ValuesIn(table_cases),
                         [](const auto& info) { return std::string(info.param.accessor); });

TEST(name_tables, aNameInSeveralTablesIsOneHandleAndEqualsAnyUntaggedIntern) {
    const str_shared& state = (*anim_state_names())[1];
    const str_shared& event = (*brain_event_names())[0];
    EXPECT_STREQ(state.c_str(), "idle");
    // Handles are equal when they refer to the same pool entry, so "idle" at index 1 of one table
    // equals "idle" at index 0 of the other.
    EXPECT_EQ(state, event);
    EXPECT_EQ(str_shared("idle"), state);
    EXPECT_EQ((*delta_body_part_names())[0], (*hud_sound_names())[0]); // "default"
    // "0" is an ordinary member, not an empty end.
    EXPECT_FALSE((*anim_state_names())[0].empty());
    EXPECT_NE((*anim_state_names())[0], (*anim_state_names())[-1]);
}

TEST(name_tables, anotherTagFailsIdentityButTheCrcScanFindsTheEntry) {
    const name_table* t = anim_state_names();
    const str_shared tagged("gesture_turn_left45", 7);
    // Tag 7 makes this another handle than the table's untagged one, so find misses it. The CRC
    // covers the text without the tag, so find_crc still reaches index 123.
    EXPECT_EQ(t->find(tagged), -1);
    EXPECT_EQ(t->find_crc(tagged), 123);
    EXPECT_EQ(t->find(str_shared("gesture_turn_left45")), 123);

    int32_t index = 42;
    // The capital G changes the CRC. A failed match must leave index as it was, here 42.
    EXPECT_FALSE(t->match_crc(str_shared("Gesture_turn_left45"), index));
    EXPECT_EQ(index, 42);
    EXPECT_TRUE(t->match_crc(tagged, index));
    EXPECT_EQ(index, 123);
    EXPECT_EQ(t->find(str_shared()), -1);
}

struct spelling_case {
    const name_table* (*get)();
    int32_t index;
    const char* text;
};

TEST(name_tables, namesAreWrittenLetterForLetter) {
    // The odd spellings are the expected data: a table with a tidied spelling would no longer
    // answer lookups by these texts.
    const spelling_case cases[] = {
        {anim_state_names, 296, "big_flinch_exlplison"},
        {anim_state_names, 123, "gesture_turn_left45"},
        {anim_event_names, 29, "summon_wath"},
        {anim_event_names, 32, "ice_crack"},
        {anim_param_names, 69, "kulemet_yaw"},
        {anim_state_names, 6, "do_not_disturb"},
        {mental_state_names, 1, "alert"},
        {movement_type_names, 2, "run_slowly"},
    };
    for (const spelling_case& c : cases)
        EXPECT_STREQ((*c.get())[c.index].c_str(), c.text) << c.index;
    EXPECT_GE(motion_names()->find(str_shared("danger_cover_sit_left_loock_in_0")), 0);
    // Lookup minds case: this table holds "idle" at index 1.
    EXPECT_EQ(anim_state_names()->find(str_shared("IDLE")), -1);
    bool found = false;
    for (const table_case& c : table_cases)
        found = found || c.get()->find(str_shared("uboyhicheg_hit")) >= 0;
    EXPECT_TRUE(found);
}

TEST(name_tables_mt, firstCallsRacingOnTwoThreadsShareOneTable) {
    constexpr size_t n = sizeof(table_cases) / sizeof(table_cases[0]);
    const name_table* seen[2][n] = {};
    std::atomic<int> ready{0};
    auto run = [&](int which) {
        // Each thread counts itself in and spins until both have arrived, so that the two walks
        // start close together.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        // The two threads walk the tables in opposite orders so that different first calls race.
        for (size_t k = 0; k < n; ++k) {
            // With 18 tables, thread 0 goes from 0 up to 17 and thread 1 from 17 down to 0.
            // Results are stored by table index, so the two rows can be compared directly.
            const size_t i = which ? n - 1 - k : k;
            seen[which][i] = table_cases[i].get();
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(seen[0][i], seen[1][i]) << table_cases[i].accessor;
        EXPECT_EQ(seen[0][i]->size, table_cases[i].size);
    }
    // After both walks the lock must read 0, so no call has left it held.
    EXPECT_EQ(name_table_lock.load(), 0);
}

} // namespace
