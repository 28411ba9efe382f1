// The level information library: records read and written by one path, copied out to callers,
// damaged and doubled records, freeing.
#include <gtest/gtest.h>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/session/level_info.h"
#include "testing/log_recorder.h"

namespace {

// Returns a heap record that the caller owns; library_bytes() deletes the ones passed to it.
level_info_record* make_record(const char* name, std::initializer_list<str_pair> maps,
                               std::initializer_list<level_achievement> achievements) {
    level_info_record* r = new level_info_record;
    r->name = str_shared(name);
    for (const str_pair& p : maps)
        r->maps.push_back(p);
    for (const level_achievement& a : achievements)
        r->achievements.push_back(a);
    return r;
}

// The stored bytes of a library of the records given (the records are freed).
storage_ref library_bytes(std::initializer_list<level_info_record*> records, uint8_t flags = 0) {
    storage_ref storage(memory_writer::create());
    {
        // The writer lives in the inner block, so it is released before the storage is handed
        // back.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        uint32_t count = uint32_t(records.size());
        EXPECT_TRUE(io_array(*w, 0, "level_infos", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            return io_level_info(rec, *records.begin()[i]);
        }));
    }
    for (level_info_record* r : records)
        delete r;
    return storage;
}

// Reads the bytes, less the last `cut`, into the library.
uint32_t load(level_info_library& lib, storage_ref& bytes, uint32_t cut = 0) {
    // Nothing is removed from the storage: the reader is just told a length that is `cut` bytes
    // shorter, so it meets the end early.
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes->bytes(), bytes->content_length() - cut);
    return ar ? lib.load(*ar) : 0;
}

uint32_t round_trip(std::initializer_list<level_info_record*> records, level_info_library& into,
                    uint8_t flags = 0) {
    // The bytes die when this returns, so later checks on the library hold only if it keeps its
    // own copies of what it read.
    storage_ref bytes = library_bytes(records, flags);
    return load(into, bytes);
}

TEST(level_info_library, recordsRoundTripAndCopyOutReplacingTheCallersLists) {
    // Flag bit 0 chooses the keyed form of the archive; both forms must give the same records.
    for (uint8_t flags : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(flags ? "keyed" : "plain");
        level_info_library lib;
        // The key -1 and the id 0xFFFFFFFF check that the key comes back signed and the id
        // unsigned over its full range.
        ASSERT_EQ(round_trip({make_record("demo\\yard",
                                          {{str_shared("Yard"), str_shared("demo\\yard")},
                                           {str_shared("Shed"), str_shared("demo\\shed")}},
                                          {{3, 7}, {-1, 0xFFFFFFFFu}}),
                              make_record("demo\\arena", {}, {})},
                             lib, flags),
                  2u);
        u_vector<str_pair> maps;
        u_vector<level_achievement> achievements;
        // Entries put in beforehand tell replacing from appending: the result must have two maps,
        // not three.
        maps.push_back({str_shared("old"), str_shared("old")});
        achievements.push_back({99, 99});
        ASSERT_TRUE(lib.copy_out(str_shared("demo\\yard"), maps, achievements));
        ASSERT_EQ(maps.size(), 2u);
        EXPECT_EQ(maps[0].first, str_shared("Yard"));
        EXPECT_EQ(maps[1].second, str_shared("demo\\shed"));
        ASSERT_EQ(achievements.size(), 2u);
        EXPECT_EQ(achievements[0].key, 3);
        EXPECT_EQ(achievements[1].key, -1);
        EXPECT_EQ(achievements[1].id, 0xFFFFFFFFu);
        // The copy is the caller's: changing it leaves the library's record as it was.
        maps[0].first = str_shared("changed");
        EXPECT_EQ(lib.find(str_shared("demo\\yard"))->maps[0].first, str_shared("Yard"));
        // A level without lists empties the caller's; an unknown one answers false with both empty.
        ASSERT_TRUE(lib.copy_out(str_shared("demo\\arena"), maps, achievements));
        EXPECT_EQ(maps.size(), 0u);
        // The lists are empty by now, so one entry is added to show that a failed lookup clears
        // them as well.
        achievements.push_back({1, 1});
        EXPECT_FALSE(lib.copy_out(str_shared("demo\\nowhere"), maps, achievements));
        EXPECT_EQ(achievements.size(), 0u);
        EXPECT_FALSE(lib.copy_out(str_shared(), maps, achievements));
        lib.free();
        // After free() the count is zero and a name found before is unknown again.
        EXPECT_EQ(lib.size(), 0u);
        EXPECT_EQ(lib.find(str_shared("demo\\yard")), nullptr);
    }
}

TEST(level_info_library, aSecondRecordOfALevelIsLeftOutAndADamagedOneStopsTheLoad) {
    test_support::log_recorder log;
    level_info_library lib;
    // Three records go in and two are kept. The repeated name does not stop the load, since 'b'
    // behind it still arrives, and the first 'a' wins. The log counts records from 0, so the
    // repeated one is record 1.
    EXPECT_EQ(round_trip({make_record("a", {{str_shared("first"), str_shared("a")}}, {}),
                          make_record("a", {{str_shared("second"), str_shared("a")}}, {}),
                          make_record("b", {}, {{1, 2}})},
                         lib),
              2u);
    EXPECT_EQ(lib.find(str_shared("a"))->maps[0].first, str_shared("first"));
    EXPECT_TRUE(log.has_line("level_info: record 1 names level 'a' a second time; left out"));

    // Bytes cut inside the last record: the records before it stay, one line says so.
    for (uint32_t cut : {1u, 4u, 9u}) {
        SCOPED_TRACE(cut);
        storage_ref bytes = library_bytes({make_record("a", {{str_shared("first"), str_shared("a")}}, {}),
                                           make_record("b", {}, {{1, 2}, {3, 4}})});
        // A new library for each cut, as an 'a' left from the round before would make the next one
        // a repeated level.
        level_info_library cut_lib;
        // Cleared so that the line found below comes from this cut and not from an earlier one.
        log.clear();
        // The cuts of 1, 4 and 9 bytes all end inside 'b', whose two achievements are stored last.
        // The half-read record is not added, so the count is 1 each time.
        EXPECT_EQ(load(cut_lib, bytes, cut), 1u);
        EXPECT_NE(cut_lib.find(str_shared("a")), nullptr);
        EXPECT_EQ(cut_lib.find(str_shared("b")), nullptr);
        EXPECT_TRUE(log.has_line("level_info: record 1 is damaged; 1 levels kept"));
    }
}

} // namespace
