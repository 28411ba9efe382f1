// The game's data tables: the table steps (read, cap, sort, name lists), the start-up order, and
// the record kinds' keys read and written by their one io function.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/storage/storage_data.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_tables.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using game_test::record_store;

// The result is a copy, so it stays usable after the storage that held the bytes is released.
std::vector<uint8_t> bytes_of(storage_data_t* s) {
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

// Runs `write` on a fresh in-memory archive and returns the bytes. The lowest bit of the flags
// byte selects keys: 0x11 for a keyed archive, 0x10 for one without.
template <class Write> std::vector<uint8_t> archive_bytes(bool keyed, Write write) {
    storage_ref s(memory_writer::create());
    {
        // The writer lives in its own block, so its reference is dropped before the bytes are
        // copied below; anything it completes on release is then part of the result.
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), uint8_t(0x10 | (keyed ? 1 : 0)));
        write(*w);
    }
    return bytes_of(s.get());
}

// The stream is given the vector's raw pointer and size, so callers keep `b` in a local declared
// before the stream and thus destroyed after it.
ref_ptr<archive_stream> reader(const std::vector<uint8_t>& b) {
    return archive_reader_create({}, b.data(), uint32_t(b.size()));
}

// A table written by its writer and read back by its reader.
template <class T> u_vector<T> round_trip(u_vector<T>& table, bool keyed, const char* key = "t") {
    // EXPECT is used rather than ASSERT because a fatal assertion returns without a value, which a
    // function with a result cannot do.
    const std::vector<uint8_t> b =
        archive_bytes(keyed, [&](archive_stream& w) { EXPECT_TRUE(write_table_array(w, key, table)); });
    u_vector<T> out;
    ref_ptr<archive_stream> r = reader(b);
    EXPECT_TRUE(read_table_array(*r, key, out));
    EXPECT_EQ(r->key_mismatches(), 0u);
    return out;
}

// "zone_type" becomes content\scripts\zone_type.bin, the form in which the store records the paths
// it is asked for.
std::string table_path(const char* name) {
    return std::string("content\\scripts\\") + name + ".bin";
}

// A keyed typed data file from its text form.
std::vector<uint8_t> compiled(const std::string& body) {
    // The body is wrapped in one data block, so one output file is expected and only the first is
    // returned.
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\x.bin\" {\n" + body + "}\n", "fixture", true,
                                            files, err))
        << err.text();
    // A failed compile has already been reported above; the empty vector keeps files[0] from being
    // read when there is no file.
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

// Records of (name, id) followed by `rest` (the kind's further keys).
std::string headers(const char* array, const std::vector<std::pair<std::string, uint32_t>>& recs,
                    const std::string& rest = "") {
    // The pair {"fire", 2} becomes a block with name : stringz = "fire" and id : u32 = 2. `rest`
    // is pasted unchanged into each record, so it has to carry its own line ends, and names go in
    // unescaped.
    std::string s = std::string(array) + " : array \"rec_%04d\" {\n";
    for (const auto& [name, id] : recs)
        s += "{\nname : stringz = \"" + name + "\"\nid : u32 = " + std::to_string(id) + "\n" + rest + "}\n";
    return s + "}\n";
}

// Walks to the entry whose name is null. A null list and a list holding just its terminator both
// give an empty vector, so tests that must tell them apart check the pointer first.
std::vector<std::pair<std::string, uint32_t>> pairs_of(const value_name* l) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (; l && l->name; ++l)
        out.emplace_back(l->name, l->value);
    return out;
}

// Each name records the place in the input: ids {5, 2, 0, 1} give r0 with 5, r1 with 2, r2 with 0
// and r3 with 1. After a sort the names show where each record came from.
u_vector<desc_header> headers_of(const std::vector<uint32_t>& ids) {
    u_vector<desc_header> t;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        desc_header h;
        h.id = ids[i];
        h.name = str_shared(("r" + std::to_string(i)).c_str());
        t.push_back(h);
    }
    return t;
}

// ---- start-up --------------------------------------------------------------------------------------

TEST(game_tables, startUpReadsTheTablesInOrderAndMissingOnesLeaveOnlyTheTerminator) {
    // Nothing is put into the store, so it only notes which paths are asked for, and each table
    // goes through its missing-file path.
    record_store store;
    game_tables t;
    // Before loading the three lists that may be absent answer null.
    EXPECT_EQ(t.achievement_type_names(), nullptr);
    EXPECT_EQ(t.location_type_names(), nullptr);
    EXPECT_EQ(t.action_type_names(), nullptr);
    test_support::log_recorder log;
    t.load_all();

    std::vector<std::string> want;
    for (const char* f : game_table_files)
        want.push_back(table_path(f));
    // This table is not in game_table_files and is read after all of those. The whole sequence is
    // compared, so a swapped, repeated or additional read fails as well.
    want.push_back(table_path("campaign_final_levels"));
    EXPECT_EQ(store.asked_paths(), want);
    for (const char* f : game_table_files)
        EXPECT_TRUE(log.has_line(std::string("! ") + f + ": no table; it stays empty")) << f;

    const value_name* lists[] = {
        t.sound_type_names(),    t.hit_type_names(),       t.interest_type_names(),
        t.shape_type_names(),    t.behaviour_type_names(), t.net_prop_names(),
        t.damage_preset_names(), t.hud_particles_names(),  t.achievement_type_names(),
        t.location_type_names(), t.action_type_names(),    t.achievement_icon_names(),
        t.class_icon_names(),    t.weapon_icon_names(),    t.zone_type_names(),
        t.ammo_type_names()};
    // Once loaded, a list without records is a pointer to a terminator with null name and value 0,
    // not a null pointer. Code that walks a list can then do so without a null check. The ASSERT
    // stops the test before a null list is indexed.
    for (const value_name* l : lists) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l[0].name, nullptr);
        EXPECT_EQ(l[0].value, 0u);
    }
    // The extended lists carry their fixed entries even when the table behind them is empty.
    EXPECT_EQ(pairs_of(t.hit_type_names_any()),
              (std::vector<std::pair<std::string, uint32_t>>{{"any", 255}}));
    EXPECT_EQ(pairs_of(t.hud_particles_names_all()),
              (std::vector<std::pair<std::string, uint32_t>>{{"All", 255}, {"Controlled", 254}}));
    EXPECT_EQ(t.spare_names(), nullptr);
    // With no records the last index is 0xFFFFFFFF, which is also what 0 - 1 wraps to in 32
    // unsigned bits. It must not be used as an index.
    EXPECT_EQ(t.last_net_prop_index(), 0xFFFFFFFFu);
}

TEST(game_tables, extendedListsWrapTheLoadedOnesAndNamesListInByteOrder) {
    record_store store;
    // The records are stored with id 2 ahead of id 0, so the expected lists below also show that
    // loading sorts by id.
    store.put(table_path("ehit_type"),
              compiled(headers("ehit_type", {{"fire", 2}, {"bullet", 0}}, "blood : bool = true\n")));
    store.put(
        table_path("hud_particles_type"),
        compiled(headers("hud_particles_type", {{"blood", 1}},
                         "controlled : bool = false\nwipe_particles : particles, str_shared = \"fx\"\n")));
    // Byte order, not alphabetical: capitals first, bytes of 0x80 and above last.
    const std::vector<std::pair<std::string, uint32_t>> names = {
        {"a", 1}, {"\xC3\xA9t\xC3\xA9", 2}, {"B", 3}, {"A", 4}};
    // The same four records go into three tables, so the differences below come from how each list
    // is ordered and not from its data.
    store.put(table_path("location_types"), compiled(headers("location_types", names)));
    store.put(table_path("action_types"), compiled(headers("action_types", names)));
    store.put(table_path("zone_type"), compiled(headers("zone_type", names)));
    game_tables t;
    t.load_all();

    using list = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(pairs_of(t.hit_type_names()), (list{{"bullet", 0}, {"fire", 2}}));
    // "any" is appended after the loaded hit types, while "All" and "Controlled" stand in front of
    // the loaded particles. Code that maps a position in a list to a record has to allow for this.
    EXPECT_EQ(pairs_of(t.hit_type_names_any()), (list{{"bullet", 0}, {"fire", 2}, {"any", 255}}));
    EXPECT_EQ(t.value_name_count(t.hit_type_names_any()), t.value_name_count(t.hit_type_names()) + 1);
    EXPECT_EQ(pairs_of(t.hud_particles_names_all()), (list{{"All", 255}, {"Controlled", 254}, {"blood", 1}}));
    // The first bytes are 0x41, 0x42, 0x61 and 0xC3. Compared as signed chars, 0xC3 would be -61
    // and the accented name would come first, so the comparison has to be on unsigned bytes.
    const list by_name = {{"A", 4}, {"B", 3}, {"a", 1}, {"\xC3\xA9t\xC3\xA9", 2}};
    EXPECT_EQ(pairs_of(t.location_type_names()), by_name);
    EXPECT_EQ(pairs_of(t.action_type_names()), by_name);
    // Lists in id order keep the table's order.
    EXPECT_EQ(pairs_of(t.zone_type_names()), (list{{"a", 1}, {"\xC3\xA9t\xC3\xA9", 2}, {"B", 3}, {"A", 4}}));
    EXPECT_STREQ(t.hit_type_name(2).c_str(), "fire");
    // An id without a record gives an empty string, not null: EXPECT_STREQ treats a null pointer
    // and "" as different.
    EXPECT_STREQ(t.hit_type_name(7).c_str(), "");
}

TEST(game_tables, aCapitalisedNameSelectsTheSameChunk) {
    record_store store;
    store.put(table_path("zone_type"), compiled(headers("zone_type", {{"water", 3}})));
    u_vector<desc_header> t;
    value_name_list names;
    // The last argument differs from the stored name only in its capitals. The record must still
    // be found, and the path count below shows one request, under the lower-case path.
    ASSERT_TRUE(load_game_table(t, &names, "zone_type", false, "Zone_TYPE"));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_STREQ(t[0].name.c_str(), "water");
    EXPECT_EQ(store.asked(table_path("zone_type")), 1);
}

// ---- the table steps ---------------------------------------------------------------------------------

TEST(game_tables, theSortByIdKeepsEqualIdsAndPutsRecordsAtTheirPositions) {
    u_vector<desc_header> file = headers_of({5, 2, 0, 1});
    u_vector<desc_header> t = round_trip(file, false);
    // The ids 5, 2, 0, 1 become 0, 1, 2, 5, so r0 moves from the first place to the last. Its
    // position is then 3 and not 5: once ids have gaps, a record's index is not its id.
    sort_table_by_id(t);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[3].id, 5u);
    EXPECT_STREQ(t[3].name.c_str(), "r0");

    // Two records share id 4. Neither may be dropped, and a lookup by id has to answer with the
    // one that stands first after the sort, whichever that is.
    u_vector<ehit_type> hits;
    for (const char* n : {"first", "second"}) {
        ehit_type h;
        h.id = 4;
        h.name = str_shared(n);
        hits.push_back(h);
    }
    game_tables g;
    g.hit_types = round_trip(hits, true);
    sort_table_by_id(g.hit_types);
    EXPECT_EQ(g.hit_types.size(), 2u);
    EXPECT_STREQ(g.hit_type_name(4).c_str(), g.hit_types[0].name.c_str());
}

// The table sort as the data files were ordered when they were made: a Shell sort over 1, 4, 13, ...
std::vector<std::pair<uint32_t, int>> reference_sort(std::vector<std::pair<uint32_t, int>> v) {
    const uint32_t n = uint32_t(v.size());
    // Finds the starting gap. For 100 records n / 9 is 11, so the gap grows 1, 4, 13 and stops;
    // the passes below then use 13, 4 and 1, as integer division by 3 walks the same steps back to
    // 0.
    uint32_t gap = 1;
    if (n >= 9)
        while (gap <= n / 9)
            gap = gap * 3 + 1;
    // Equal ids are not swapped with each other, yet a wide gap can carry one past another. With
    // ids 5, 5, 9, 9, 1, 9, 9, 9, 9 the pass at gap 4 swaps the first 5 with the 1, which puts it
    // behind the second 5. A stable sort would therefore give a different order.
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i)
            for (uint32_t j = i; j >= gap && v[j - gap].first > v[j].first; j -= gap)
                std::swap(v[j], v[j - gap]);
    return v;
}

TEST(game_tables, theSortByIdMatchesTheReferenceOrderForOneToAHundredRecords) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
    // sorts the same ids.
    std::mt19937 rng(7);
    // These sizes cover each start the gap can have up to 100: 1 for 1 to 8 records, 4 for 9 to
    // 35, and 13 from 36 on.
    for (uint32_t n = 1; n <= 100; ++n) {
        std::vector<std::pair<uint32_t, int>> ref;
        u_vector<desc_header> t;
        for (uint32_t i = 0; i < n; ++i) {
            // Few distinct ids, so that equal ids show the sort's own order; some above 2^31.
            const uint32_t id = (rng() % 8) * 0x30000000u;
            // The factors 0 to 7 give eight distinct ids; 6 and 7 overflow 32 bits and wrap to
            // 0x20000000 and 0x50000000. Factors 3 to 5 have the top bit set, so a signed
            // comparison would sort them before 0 and fail.
            ref.emplace_back(id, int(i));
            desc_header h;
            h.id = id;
            h.name = str_shared(std::to_string(i).c_str());
            t.push_back(h);
        }
        sort_table_by_id(t);
        ref = reference_sort(ref);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(std::to_string(ref[i].second), t[i].name.c_str()) << "n " << n << " at " << i;
    }
}

TEST(game_tables, aTableKeepsAtMost65535RecordsAndSaysSo) {
    // One record more than the limit, the smallest table that loses anything.
    const uint32_t n = 65536;
    // Written record by record with the stream's own calls, so the input does not depend on the
    // table writer.
    const std::vector<uint8_t> b = archive_bytes(false, [&](archive_stream& w) {
        ref_ptr<archive_array> a = w.open_inline_array(0, "zone_type", "rec_%04d", n);
        for (uint32_t i = 0; i < n && a->next(); ++i) {
            w.write_section(0, "rec");
            w.write_stringz(0, "name", "z");
            // Ids count down from 65536 to 1, which makes the cut visible: the last record kept,
            // at index 65534, has id 2, and the one left out has id 1.
            w.write_u32(0, "id", n - i);
        }
    });
    test_support::log_recorder log;
    u_vector<desc_header> t;
    ref_ptr<archive_stream> r = reader(b);
    // Leaving records out is not a read failure; the call still returns true and the log line is
    // the only sign.
    EXPECT_TRUE(read_table_array(*r, "zone_type", t));
    EXPECT_EQ(t.size(), 65535u);
    EXPECT_EQ(t.back().id, 2u);
    EXPECT_TRUE(log.has_line("! zone_type: more than 65535 records; the rest are left out"));
}

// ---- small record kinds ------------------------------------------------------------------------------

TEST(game_tables, aSoundRangeBelowAThousandthOrNotANumberReadsAsAThousandth) {
    // NaN compares false with everything, so a plain "less than 0.001" test would let it through;
    // that is why it has its own case.
    const float nan = std::nanf("");
    const struct {
        float written, read;
    } cases[] = {{0.0f, 0.001f},    {-3.0f, 0.001f},  {nan, 0.001f},
                 {0.0005f, 0.001f}, {0.001f, 0.001f}, {25.0f, 25.0f}};
    for (bool keyed : {false, true}) {
        u_vector<sound_type> t;
        for (const auto& c : cases) {
            sound_type s;
            s.range = c.written;
            // The two fields beside the range hold distinct values, to show that correcting the
            // range leaves them as written.
            s.feel2real = 3;
            s.type = 9;
            t.push_back(s);
        }
        u_vector<sound_type> back = round_trip(t, keyed);
        ASSERT_EQ(back.size(), std::size(cases));
        for (uint32_t i = 0; i < back.size(); ++i) {
            EXPECT_FLOAT_EQ(back[i].range, cases[i].read) << i;
            EXPECT_EQ(back[i].feel2real, 3u);
            EXPECT_EQ(back[i].type, 9u);
        }
    }
}

TEST(game_tables, hudParticlesAreFoundByIdAndByTheirEffectsHandle) {
    game_tables t;
    hud_particles_type a, b;
    // The id does not fit in a byte: the lookup by effect below answers with its low eight bits,
    // so 0x1A7 comes back as 0xA7.
    a.id = 0x1A7;
    a.wipe_particles = str_shared("fx\\wipe");
    b.id = 3;
    b.wipe_particles = str_shared("fx\\other");
    t.hud_particles.push_back(a);
    t.hud_particles.push_back(b);
    t.hud_particles = round_trip(t.hud_particles, true);
    // Handles made separately from the same text compare equal, which is what the lookup by effect
    // relies on.
    EXPECT_EQ(t.find_hud_particles_type(3)->wipe_particles, str_shared("fx\\other"));
    EXPECT_EQ(t.find_hud_particles_type(4), nullptr);
    EXPECT_EQ(t.hud_particles_id_by_effect(str_shared("fx\\wipe")), 0xA7);
    // An effect that no record uses gives 255.
    EXPECT_EQ(t.hud_particles_id_by_effect(str_shared("fx\\none")), 255);
}

// ---- key and action names, timed listeners ------------------------------------------------------------

TEST(game_tables, theGameObjectAnswersFromItsTablesAfterItsStartUp) {
    record_store store;
    store.put(table_path("ehit_type"),
              compiled(headers("ehit_type", {{"fire", 2}}, "blood : bool = true\n")));
    cgame game;
    // Constructing the game object reads no table; its lists stay null until load_all has run.
    EXPECT_EQ(game.hit_type_names(), nullptr) << "not read before the start-up";
    game.tables.load_all();
    ASSERT_NE(game.hit_type_names_any(), nullptr);
    EXPECT_EQ(pairs_of(game.hit_type_names_any()),
              (std::vector<std::pair<std::string, uint32_t>>{{"fire", 2}, {"any", 255}}));
    EXPECT_TRUE(game.tables.hit_type_blood(2));
    EXPECT_EQ(game.last_net_prop_index(), 0xFFFFFFFFu);
    EXPECT_EQ(game.spare_names(), nullptr);
    EXPECT_STREQ(game.key_name(0xFFFFFFF0u), "");
}

TEST(game_tables, keyAndActionNamesAreTheFirstEntryOfTheCodeOrEmpty) {
    EXPECT_STREQ(key_name(input_key_names[0].id), input_key_names[0].name);
    EXPECT_STREQ(key_name(0xFFFFFFF0u), "");
    // Entry 1 passes only if entry 0 has another code, since the first entry of a code wins.
    EXPECT_STREQ(action_name(game_action_table[1].id), game_action_table[1].name);
    EXPECT_STREQ(action_name(0xFFFFFFF0u), "");
}

// Keeps each time it is told, so one comparison shows both how often it was called and with what.
struct counting_listener : timed_listener {
    std::vector<uint32_t> times;
    void on_time(uint32_t ms) override { times.push_back(ms); }
};

TEST(game_tables, timedListenersHearTheGameTimeOnlyWhileTheEngineRuns) {
    cgame game;
    counting_listener a, b;
    game.timed_listeners.push_back(&a);
    game.timed_listeners.push_back(&b);
    // The engine object is shared by the whole test program, so its state and time are saved here
    // and put back before the expectations are checked.
    const uint32_t saved = g_engine.state.load();
    const uint32_t saved_ms = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 1234;
    // Of the three states only the running one may pass the time on, so each listener ends with
    // the single entry 1234.
    for (uint32_t state :
         {uint32_t(engine_state_map_load), uint32_t(engine_state_running), uint32_t(engine_state_startup)}) {
        g_engine.state.store(state);
        game.notify_timed_listeners();
    }
    g_engine.state.store(saved);
    g_engine.timer.game_ms = saved_ms;
    EXPECT_EQ(a.times, std::vector<uint32_t>{1234});
    EXPECT_EQ(b.times, std::vector<uint32_t>{1234});
    // The list holds raw pointers to `a` and `b`, which are destroyed before `game`; emptying it
    // leaves none of them behind.
    game.timed_listeners.free();
}

} // namespace
