/*
 * Drives the underbarrel launcher and the gun part of a weapon against a map-backed ammo store,
 * then sends their state and parameters through in-memory archives. Reload, launch and type-switch
 * tests share one shape: fill the store, set the loaded rounds, call the part, then compare the
 * part's counters with what is left in the boxes. The parts hold plain pointers to the parameter
 * objects, so those are declared before the parts and outlive them. The archive tests write,
 * finish the writer and open a reader over the same bytes, so the storage has to stay alive while
 * the reader is in use. For the parameter tests the version handed to load has to match the layout
 * that was written.
 */
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/items/item_params.h"
#include "game/level/game_mtl_library.h"
#include "game/object/param_reader.h"
#include "game/weapons/weapon_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// The holder's boxes by key.
class box_store : public noobe_ammo_store {
  public:
    std::map<uint32_t, uint32_t> boxes;
    bool is_busy = false;
    uint32_t taken = 0, returned = 0;
    bool busy() const override { return is_busy; }
    // Looks up without inserting, so asking about a key that has no box answers 0 and leaves the
    // map as it was. The switch test relies on this when it reads the old type's box before the
    // switch.
    uint32_t rounds_of(uint32_t key) const override {
        auto it = boxes.find(key);
        return it == boxes.end() ? 0u : it->second;
    }
    // Gives the smaller of what is asked and what is there, so the unsigned box cannot wrap below
    // zero: asked for 4 with 1 in the box, it gives 1 and leaves 0. An unknown key gets an empty
    // box through operator[] and gives 0.
    uint32_t take_rounds(uint32_t key, uint32_t n) override {
        uint32_t& b = boxes[key];
        const uint32_t t = n < b ? n : b;
        b -= t;
        taken += t;
        return t;
    }
    // Adds without a limit and creates the box when the key has none, which is how rounds of a
    // type with no box yet find a place after a switch.
    void return_rounds(uint32_t key, uint32_t n) override {
        boxes[key] += n;
        returned += n;
    }
};

constexpr uint32_t key_a = 0xA, key_b = 0xB, key_c = 0xC;

// Rows are filled by position, and four bools stand side by side, so a swapped pair still
// compiles. Keep the order of the fields in step with the column comment above the table.
struct reload_case {
    const char* what;
    uint32_t capacity, rounds;
    // A count of -1 asks for as many rounds as fit: with capacity 5 and 2 loaded it fills to 5. A
    // count of 0 loads nothing.
    int64_t count;
    bool one_round, free_fill, test_only, busy;
    uint32_t in_box;
    // The answer is the number of rounds the part would then hold, not the number moved: 2 loaded
    // plus 3 taken answers 5. A busy inventory answers 0 although the one loaded round stays.
    uint32_t answer, rounds_after, box_after;
};

class underbarrel_reload : public ::testing::TestWithParam<reload_case> {};

// Runs every row twice with a fresh store, first on the launcher and then on the gun part, so both
// have to keep the same reload rules. The launcher finds its key in a list of types, the gun in a
// single id, and both point at the same box.
TEST_P(underbarrel_reload, theTubeTakesWhatItHasRoomForAndTheBoxHolds) {
    const reload_case& c = GetParam();
    noobe_launcher_params lp;
    lp.ammo_ids.push_back(key_a);
    noobe_gun_params gp;
    gp.ammo_id = key_a;
    for (bool gun : {false, true}) {
        box_store store;
        store.is_busy = c.busy;
        store.boxes[key_a] = c.in_box;
        noobe_launcher tube;
        tube.launcher_params = &lp;
        noobe_gun_part shotgun;
        shotgun.params = &gp;
        // A reference to the counter of the part under test, so the starting value set here and
        // the check after the reload reach the same field whichever part the pass uses.
        uint32_t& rounds = gun ? shotgun.rounds_loaded : tube.rounds_loaded;
        rounds = c.rounds;
        const uint32_t answer =
            gun ? shotgun.reload(&store, c.count, c.capacity, c.one_round, c.free_fill, c.test_only)
                : tube.reload(&store, c.count, c.capacity, c.one_round, c.free_fill, c.test_only);
        EXPECT_EQ(answer, c.answer) << c.what << (gun ? " (gun)" : " (tube)");
        EXPECT_EQ(rounds, c.rounds_after) << c.what << (gun ? " (gun)" : " (tube)");
        EXPECT_EQ(store.boxes[key_a], c.box_after) << c.what << (gun ? " (gun)" : " (tube)");
    }
}

// Three rows worth tracing: with 3 of 5 loaded, a count of 9 is cut to the room of 2, so the box
// goes from 9 to 7. One at a time cuts a count of 4 to 1, so 1 becomes 2. Free fill ignores both
// the count of 2 and the empty box and loads to the capacity of 4.
INSTANTIATE_TEST_SUITE_P(
    table, underbarrel_reload,
    ::testing::Values(
        // what, capacity, rounds, count, one round, free fill, test only, busy, box -> answer, rounds, box
        reload_case{"fill an empty tube of one", 1, 0, -1, false, false, false, false, 5, 1, 1, 4},
        reload_case{"fill a part-full tube", 5, 2, -1, false, false, false, false, 10, 5, 5, 7},
        reload_case{"a full tube asks for none", 3, 3, -1, false, false, false, false, 5, 3, 3, 5},
        reload_case{"the box gives what it has", 5, 0, 4, false, false, false, false, 1, 1, 1, 0},
        reload_case{"never past the capacity", 5, 3, 9, false, false, false, false, 9, 5, 5, 7},
        reload_case{"a count of none", 5, 1, 0, false, false, false, false, 9, 1, 1, 9},
        reload_case{"one at a time in the underbarrel mode", 5, 1, 4, true, false, false, false, 9, 2, 2,
                    9 - 1},
        reload_case{"a busy inventory gives nothing", 5, 1, -1, false, false, false, true, 9, 0, 1, 9},
        reload_case{"no first-person model fills from nothing", 4, 1, 2, false, true, false, false, 0, 4, 4,
                    0},
        reload_case{"a test tells without taking", 5, 1, -1, false, false, true, false, 2, 3, 1, 2}));

// A shot and its launch are two steps: fire_round empties the tube, and take_launch later takes
// the round from the box. With 2 in the box the first call leaves 1 and answers true; the second
// finds no shot waiting and answers false, so one shot cannot launch twice.
TEST(underbarrel_launcher, oneShotLaunchesOneRoundAndOnlyWithARoundOfItsType) {
    noobe_launcher_params lp;
    lp.ammo_ids.push_back(key_a);
    struct launch_case {
        const char* what;
        bool shot;
        uint32_t in_box;
        bool first, second;
        uint32_t box_after;
    };
    const launch_case cases[] = {
        {"a shot launches once", true, 2, true, false, 1},
        {"without a shot nothing leaves", false, 2, false, false, 2},
        {"a shot without a round launches nothing", true, 0, false, false, 0},
    };
    for (const launch_case& c : cases) {
        box_store store;
        store.boxes[key_a] = c.in_box;
        noobe_launcher tube;
        tube.launcher_params = &lp;
        tube.rounds_loaded = 1;
        if (c.shot) {
            tube.fire_round();
            EXPECT_EQ(tube.rounds_loaded, 0u) << c.what;
        }
        EXPECT_EQ(tube.take_launch(&store), c.first) << c.what;
        EXPECT_EQ(tube.take_launch(&store), c.second) << c.what;
        // The flag has to be clear in the row with an empty box too, so a launch that found no
        // round does not stay waiting for one to turn up later.
        EXPECT_FALSE(tube.fired_dynamite) << c.what;
        EXPECT_EQ(store.boxes[key_a], c.box_after) << c.what;
    }
}

// Counts the type changes the weapon hears of.
class watched_launcher : public noobe_launcher {
  public:
    // A list instead of a flag, so a switch that told the weapon twice would show as a wrong size.
    std::vector<uint8_t> changes;
    void on_ammo_type_changed(uint8_t type) override { changes.push_back(type); }
};

// The search starts after the current type, goes round the list and stops at the first type with
// rounds in the box. From index 2 of three with one round of the first type, it wraps to index 0,
// and the 2 loaded rounds go back to the box of the third.
TEST(underbarrel_launcher, theSwitchTakesTheNextHeldTypeAndReturnsTheOldRounds) {
    struct switch_case {
        const char* what;
        std::vector<uint32_t> types;
        uint8_t current;
        std::map<uint32_t, uint32_t> boxes;
        bool switched;
        uint8_t type_after;
        // Compared only in the rows that do not switch. Where a switch happens, the expected box
        // is worked out from its content before the call plus the 2 rounds that were loaded.
        uint32_t old_box_after;
    };
    const switch_case cases[] = {
        {"only the third held", {key_a, key_b, key_c}, 0, {{key_c, 3}}, true, 2, 2},
        {"the next held wins", {key_a, key_b, key_c}, 0, {{key_b, 1}, {key_c, 3}}, true, 1, 2},
        {"round past the end", {key_a, key_b, key_c}, 2, {{key_a, 1}}, true, 0, 1 + 0},
        {"nothing else held", {key_a, key_b, key_c}, 0, {{key_a, 4}}, false, 0, 4},
        {"one type only", {key_a}, 0, {{key_a, 4}}, false, 0, 4},
    };
    for (const switch_case& c : cases) {
        noobe_launcher_params lp;
        for (uint32_t k : c.types)
            lp.ammo_ids.push_back(k);
        box_store store;
        store.boxes = c.boxes;
        watched_launcher tube;
        tube.launcher_params = &lp;
        tube.ammo_type = c.current;
        tube.rounds_loaded = 2;
        // Taken before the call, because the switch changes ammo_type and the old key could not be
        // found through it afterwards.
        const uint32_t old_key = c.types[c.current];
        const uint32_t old_box = store.rounds_of(old_key);
        EXPECT_EQ(tube.switch_ammo_type(&store), c.switched) << c.what;
        EXPECT_EQ(tube.ammo_type, c.type_after) << c.what;
        if (c.switched) {
            EXPECT_EQ(store.rounds_of(old_key), old_box + 2) << c.what;
            EXPECT_EQ(tube.rounds_loaded, 0u) << c.what;
            ASSERT_EQ(tube.changes.size(), 1u) << c.what;
            EXPECT_EQ(tube.changes[0], c.type_after) << c.what;
        } else {
            EXPECT_EQ(store.rounds_of(old_key), c.old_box_after) << c.what;
            EXPECT_EQ(tube.rounds_loaded, 2u) << c.what;
            EXPECT_TRUE(tube.changes.empty()) << c.what;
        }
    }
    // Without an inventory the type stays.
    noobe_launcher_params lp;
    lp.ammo_ids.push_back(key_a);
    lp.ammo_ids.push_back(key_b);
    watched_launcher tube;
    tube.launcher_params = &lp;
    EXPECT_FALSE(tube.switch_ammo_type(nullptr));
}

// An index past the list falls back to the first type: with two entries, 2 and 255 both give the
// first key. With no entries there is nothing to fall back to, and the answer is 0xFFFFFFFF.
TEST(underbarrel_launcher, aTypeOutsideTheListTakesTheFirstAndAnEmptyListNone) {
    noobe_launcher_params lp;
    EXPECT_EQ(lp.ammo_key_of(0), 0xFFFFFFFFu);
    lp.ammo_ids.push_back(key_a);
    lp.ammo_ids.push_back(key_b);
    EXPECT_EQ(lp.ammo_key_of(1), key_b);
    EXPECT_EQ(lp.ammo_key_of(2), key_a);
    EXPECT_EQ(lp.ammo_key_of(255), key_a);
}

// Takes a plain function pointer and an untyped object, so lambdas without captures can serve
// different types by casting the pointer back. The writer is finished before the storage is
// returned; the caller keeps the storage alive while it reads from the bytes.
storage_ref written(void (*write)(archive_stream&, const void*), const void* what) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0);
    write(*w, what);
    w->finish();
    return st;
}

// The check happens on loading, against the list the loading tube has: with two types a saved 1
// stays 1, while 2 and 200 become 0. The shot's flag comes back as it was saved even where the
// type was replaced.
TEST(underbarrel_launcher, aSavedTypeIsCheckedAgainstTheListAndTheShotSurvives) {
    struct state_case {
        uint8_t saved_type;
        bool fired;
        uint8_t loaded_type;
    };
    const state_case cases[] = {{1, true, 1}, {2, false, 0}, {200, true, 0}, {0, false, 0}};
    noobe_launcher_params lp;
    lp.ammo_ids.push_back(key_a);
    lp.ammo_ids.push_back(key_b);
    for (const state_case& c : cases) {
        noobe_launcher before;
        before.ammo_type = c.saved_type;
        before.fired_dynamite = c.fired;
        storage_ref st = written(
            [](archive_stream& w, const void* p) { static_cast<const noobe_launcher*>(p)->save_state(w); },
            &before);
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        noobe_launcher after;
        // The list has to be in place before load_state, which checks the type against it. The
        // type starts at 1 so that a loaded 0 proves the load wrote it.
        after.launcher_params = &lp;
        after.ammo_type = 1;
        EXPECT_TRUE(after.load_state(*r)) << int(c.saved_type);
        EXPECT_EQ(after.ammo_type, c.loaded_type) << int(c.saved_type);
        EXPECT_EQ(after.fired_dynamite, c.fired) << int(c.saved_type);
    }
}

// A name's key is the checksum of its characters without the closing zero, the same value the
// loader has to arrive at when it turns an old record's names into keys.
uint32_t crc_of(const char* s) {
    return crc32(s, std::strlen(s));
}

TEST(underbarrel_params, theTubesTypesAreKeysFromVersion27AndNamesBefore) {
    noobe_launcher_params lp;
    lp.throw_speed = 21.5f;
    lp.explosion_delay = 3000;
    lp.auto_switch_ammo = true;
    lp.ammo_ids.push_back(crc_of("WEAPON_DYNAMITE"));
    lp.ammo_ids.push_back(key_b);
    lp.collision_exp_delay = 40;
    storage_ref st = written(
        [](archive_stream& w, const void* p) {
            noobe_launcher_params::save(*static_cast<const noobe_launcher_params*>(p), w);
        },
        &lp);
    noobe_launcher_params back;
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    noobe_launcher_params::load(back, r, 27);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(back.throw_speed, 21.5f);
    EXPECT_EQ(back.explosion_delay, 3000u);
    EXPECT_TRUE(back.auto_switch_ammo);
    ASSERT_EQ(back.ammo_ids.size(), 2u);
    EXPECT_EQ(back.ammo_ids[0], crc_of("WEAPON_DYNAMITE"));
    EXPECT_EQ(back.ammo_ids[1], key_b);
    // The ammo record inside the parameters takes the key of the first type in the list, here the
    // first of two.
    EXPECT_EQ(back.ammo.ammo_key, crc_of("WEAPON_DYNAMITE"));
    EXPECT_EQ(back.collision_exp_delay, 40u);

    // An older record names its types; an empty name is no type.
    storage_ref old(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(old.get(), 0);
        float speed = 9.0f;
        uint32_t delay = 100, collision = 7;
        bool sw = false;
        u_vector<str_shared> names;
        names.push_back(str_shared("WEAPON_DYNAMITE"));
        // The empty name keeps its place in the list and becomes 0xFFFFFFFF, so the list still has
        // two entries and later indexes would not shift.
        names.push_back(str_shared());
        io(*w, "throw_speed", speed);
        io(*w, "explosion_delay", delay);
        io(*w, "auto_switch_ammo", sw);
        io(*w, "noobe_ammo_sdata_arr", io_str_array16(names));
        w->write_section(0, "noobe_ammo_sdata");
        ammo_params().save(*w, g_game_mtl_library);
        io(*w, "collision_exp_delay", collision);
        w->finish();
    }
    noobe_launcher_params named;
    param_reader ro(archive_reader_create({}, old->bytes(), old->content_length()), "fixture");
    noobe_launcher_params::load(named, ro, 26);
    EXPECT_TRUE(ro.ok());
    ASSERT_EQ(named.ammo_ids.size(), 2u);
    EXPECT_EQ(named.ammo_ids[0], crc_of("WEAPON_DYNAMITE"));
    EXPECT_EQ(named.ammo_ids[1], 0xFFFFFFFFu);
    EXPECT_EQ(named.collision_exp_delay, 7u);
}

TEST(underbarrel_params, theShotgunsShellsAreAKeyOrAName) {
    struct gun_case {
        uint16_t version;
        // Null and the empty string are different cases: null makes the fixture write the key,
        // while "" writes a name that is empty and has to load as 0xFFFFFFFF.
        const char* name; // written as a name below version 27
        uint32_t key;     // written as a key from 27
        uint32_t expected;
    };
    const gun_case cases[] = {
        {27, nullptr, 0x1234u, 0x1234u},
        {26, "yard_player_shells", 0, crc_of("yard_player_shells")},
        {26, "", 0, 0xFFFFFFFFu},
    };
    for (const gun_case& c : cases) {
        storage_ref st(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0);
            uint32_t key = c.key;
            str_shared name(c.name ? c.name : "");
            if (c.name)
                io(*w, "noobe_ammo_sdata", name);
            else
                io(*w, "noobe_ammo_sdata", key);
            ammo_params shells;
            // A value other than the key inside the section that follows it. It comes back as 8
            // only if the loader consumed the key or the name by the right amount and then read
            // the section.
            shells.buck_shot = 8;
            w->write_section(0, "noobe_ammo_sdata");
            shells.save(*w, g_game_mtl_library);
            w->finish();
        }
        noobe_gun_params g;
        param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
        noobe_gun_params::load(g, r, c.version);
        EXPECT_TRUE(r.ok()) << c.version;
        EXPECT_EQ(g.ammo_id, c.expected) << c.version;
        EXPECT_EQ(g.ammo.ammo_key, c.expected) << c.version;
        EXPECT_EQ(g.ammo.buck_shot, 8) << c.version;
    }
}

} // namespace
