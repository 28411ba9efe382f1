// A cover record as the covers file stores it, its transform, the owner lock and the owner state of
// saved games.
#include "ai/covers/cover_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "core/refs/object_links.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

struct thing : ref_object {
    bool transient = false;
};

// The reference does not own its target, so the things can live on the test's stack and still be
// handed out as owners.
weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Entities by id for the links, and what kind of owner each is.
struct entities : entity_link_services, cover_owner_query {
    std::vector<std::pair<uint16_t, thing*>> table;
    // Member initialisers run before the constructor's body, so this reads the services that were
    // installed earlier. The destructor puts them back even when an ASSERT ends the test early.
    entity_link_services* saved = object_links_entity_services();
    entities() { object_links_set_entity_services(this); }
    ~entities() { object_links_set_entity_services(saved); }
    weak_ref entity_by_id(uint16_t id) override {
        for (auto& [i, t] : table)
            if (i == id && t) return ref_of(*t);
        return {};
    }
    uint16_t entity_id(const ref_counted* e) override {
        for (auto& [i, t] : table)
            if (t == e) return i;
        // 0xFFFF stands for no entity: an object that is not in the table has no id to save.
        return 0xFFFF;
    }
    kind owner_kind(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        // The dead owner has to be sorted out first, because get gives null for it and there is no
        // transient flag to read.
        return !t ? gone : t->transient ? transient : lasting;
    }
};

// The fields go out in one fixed order, followed by a marker that is not part of the record. Only
// the id, the radius and the archive flags vary, so the tests can expect constants for the rest.
std::vector<uint8_t> record_bytes(uint16_t cover_id, uint8_t radius_byte,
                                  uint8_t flags = archive_stream::flag_keyed) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) {
        w.write_vec3f(0, "position", vec3f{1.0f, 2.0f, 3.0f});
        w.write_s32(0, "ground_cell", 17);
        w.write_s32(0, "conn_reg", -1);
        w.write_u32(0, "dist_in_dir", 4000);
        w.write_u16(0, "cover_id", cover_id);
        w.write_u8(0, "group0", 2);
        w.write_u8(0, "group1", 255);
        w.write_u16(0, "pe_index", 9);
        w.write_u16(0, "direction", normal16_pack(1.0f, 0.0f, 0.0f));
        w.write_u8(0, "cover_type_id", 4);
        w.write_flags8(0, "allowed_actions", 0x5);
        // The writer takes metres and quantises the range 0 to 10 to one byte, so the byte is
        // turned into metres first: 51 becomes 51 * 10 / 255 = 2.0 m and is stored as 51 again.
        w.write_fp32_q8(0, "radius", float(radius_byte) * 10.0f / 255.0f, 0.0f, 10.0f);
        w.write_u32(0, "after", 0xABCD);
    });
}

struct radius_case {
    uint8_t stored;
    float metres;
};

class cover_radius : public ::testing::TestWithParam<radius_case> {};

TEST_P(cover_radius, readsTheByteAsTenthsOfTwoFiftyFiveAndKeepsIt) {
    const radius_case c = GetParam();
    cover_id_pool ids;
    cover_record r;
    const std::vector<uint8_t> bytes = record_bytes(7, c.stored);
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(ar);
    bool told = false;
    ASSERT_TRUE(r.load(*ar, ids, &told));
    EXPECT_EQ(r.radius, c.stored);
    EXPECT_NEAR(r.radius_m(), c.metres, 1e-5f);
    // Reading the marker straight after the record shows that load consumed exactly the record's
    // own fields; stopping early or late would not give 0xABCD.
    uint32_t after = 0;
    EXPECT_TRUE(ar->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xABCDu);
}

INSTANTIATE_TEST_SUITE_P(bytes, cover_radius,
                         ::testing::Values(radius_case{0, 0.0f}, radius_case{51, 2.0f},
                                           radius_case{255, 10.0f}));

TEST(cover_record, readsEveryFieldAndClaimsItsIdOnceOrTakesAFreeOne) {
    test_support::log_recorder log;
    cover_id_pool ids;
    bool told = false;
    cover_record first, twin, none;
    // The three loads share one pool and one told flag, as the records of one file do. The first
    // claims 3, the twin finds 3 taken and gets 0, and the one with 0xFFFF gets 256, because
    // taking 0 moved the search to the next block of 256 ids.
    for (auto [rec, id] : {std::pair{&first, uint16_t(3)}, {&twin, uint16_t(3)}, {&none, uint16_t(0xFFFF)}}) {
        const std::vector<uint8_t> bytes = record_bytes(id, 25, 0);
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        ASSERT_TRUE(ar);
        ASSERT_TRUE(rec->load(*ar, ids, &told));
    }
    EXPECT_FLOAT_EQ(first.position.y, 2.0f);
    EXPECT_EQ(first.ground_cell, 17);
    EXPECT_EQ(first.conn_reg, -1);
    EXPECT_EQ(first.dist_in_dir, 4000u);
    EXPECT_EQ(first.group0, 2u);
    EXPECT_EQ(first.pe_index, 9u);
    EXPECT_EQ(first.cover_type, 4u);
    EXPECT_EQ(first.allowed_actions, 0x5u);
    EXPECT_EQ(twin.id, 3u) << "the stored id stays";
    EXPECT_EQ(none.id, 0xFFFFu);
    EXPECT_TRUE(ids.taken(3));
    EXPECT_TRUE(ids.taken(0)) << "the twin's free id";
    EXPECT_TRUE(ids.taken(256)) << "the missing one's, from the block after the twin's";
    EXPECT_FALSE(ids.taken(1));
    // Both the twin and the record without an id are worth a report, yet one line is expected: the
    // first report sets told, which silences the second.
    int lines = 0;
    for (const std::string& l : log.lines())
        if (l.find("missing or used twice") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1) << "once per file";
}

TEST(cover_record, aNameEntryReadsItsName) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            flags, [](archive_stream& w) { w.write_stringz(0, "name", "window_left"); });
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        ASSERT_TRUE(ar);
        str_shared name;
        ASSERT_TRUE(cover_name_load(*ar, name));
        EXPECT_STREQ(name.c_str(), "window_left");
        test_support::log_recorder log;
        EXPECT_FALSE(cover_name_load(*ar, name)) << "nothing left";
    }
}

TEST(cover_record, aTruncatedRecordFails) {
    std::vector<uint8_t> bytes = record_bytes(1, 10, 0);
    // The last four bytes are the marker's value, so a cut of four or fewer would leave the record
    // whole. Twelve reaches into its fields.
    bytes.resize(bytes.size() - 12);
    test_support::log_recorder log;
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    cover_id_pool ids;
    cover_record r;
    // Refusing the bytes when the reader is made and failing in load are both accepted; only a
    // successful load is an error.
    EXPECT_FALSE(ar && r.load(*ar, ids, nullptr));
}

TEST(cover_record, theTransformLooksAlongTheDirectionWithTheWorldsUp) {
    cover_record r;
    r.position = {4.0f, 0.5f, -2.0f};
    r.direction = normal16_pack(0.0f, 0.6f, 0.8f);
    matrix m;
    r.get_transform(m);
    // Packing rounds the direction, so the expected z axis comes from the packed value and not
    // from the 0.6 and 0.8 that went in.
    const normal16_vec z = normal16_unpack(r.direction);
    EXPECT_NEAR(m.m[2][1], z.y, 1e-6f);
    const float dot_yz = m.m[1][0] * m.m[2][0] + m.m[1][1] * m.m[2][1] + m.m[1][2] * m.m[2][2];
    EXPECT_NEAR(dot_yz, 0.0f, 1e-4f);
    // Taking the part along z out of the world's up gives (0, 1, 0) - 0.6 * (0, 0.6, 0.8) = (0,
    // 0.64, -0.48), which normalises to (0, 0.8, -0.6). The y axis is thus about 0.8 here, well
    // above the limit.
    EXPECT_GT(m.m[1][1], 0.5f) << "y leans up";
    EXPECT_NEAR(m.m[1][0], 0.0f, 1e-4f);
    EXPECT_NEAR(m.m[0][0], 1.0f, 1e-3f) << "x = y cross z";
    EXPECT_FLOAT_EQ(m.m[3][0], 4.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], -2.0f);
    EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
    EXPECT_FLOAT_EQ(m.m[0][3], 0.0f);
}

TEST(cover_record, theSameOwnerHoldsTwiceAndOnlyItsLastUnlockFrees) {
    thing a, b;
    cover_record r;
    EXPECT_TRUE(r.lock_owner(ref_of(a)));
    EXPECT_TRUE(r.lock_owner(ref_of(a)));
    EXPECT_EQ(r.lock_count, 2u);
    EXPECT_FALSE(r.lock_owner(ref_of(b)));
    EXPECT_FALSE(r.unlock_owner(ref_of(b), 100, 1000)) << "not the owner";
    EXPECT_EQ(r.lock_count, 2u);
    EXPECT_TRUE(r.unlock_owner(ref_of(a), 100, 1000));
    EXPECT_EQ(r.owner.get<thing>(), &a);
    EXPECT_EQ(r.lock_count, 1u) << "two locks and one unlock";
    // The wait is set by the last unlock alone. The first one only lowers the count from 2 to 1;
    // the second frees the cover and stores 100 + 1000 = 1100.
    EXPECT_EQ(r.next_lock, 0u);
    EXPECT_TRUE(r.unlock_owner(ref_of(a), 100, 1000));
    EXPECT_FALSE(r.owner.is_alive());
    EXPECT_EQ(r.next_lock, 1100u);
    // This succeeds although next_lock is 1100: lock_owner is given no time and does not look at
    // the wait. Callers that care about the rest must test it themselves.
    EXPECT_TRUE(r.lock_owner(ref_of(b)));
    // 0xFFFFFF00 + 0x1000 would wrap to 0xF00, a time long past, and the cover would seem rested
    // at once. The sum is held at the largest value instead.
    EXPECT_TRUE(r.unlock_owner(ref_of(b), 0xFFFFFF00u, 0x1000u));
    EXPECT_EQ(r.next_lock, 0xFFFFFFFFu) << "past 32 bits";
}

struct state_case {
    const char* name;
    int owner; // 0 none, 1 lasting (id 12), 2 transient, 3 gone after the save
    uint32_t next_lock, now_saved, now_loaded;
    uint32_t want_next_lock;
    uint8_t want_count;
    bool want_owner;
};

class cover_owner_state : public ::testing::TestWithParam<state_case> {};

TEST_P(cover_owner_state, roundTripsThroughTheSavedGame) {
    const state_case& c = GetParam();
    entities world;
    thing lasting, temp;
    temp.transient = true;
    world.table = {{12, &lasting}, {13, &temp}};
    cover_record r;
    if (c.owner) {
        thing& o = c.owner == 2 ? temp : lasting;
        // Two locks make the count 2, so a load that merely locked the cover again for its owner,
        // giving 1, would be caught.
        r.lock_owner(ref_of(o));
        r.lock_owner(ref_of(o));
    }
    r.next_lock = c.next_lock;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { r.save_owner_state(w, c.now_saved, world); });
    // The thing itself is still alive here, but id 12 no longer resolves, which is what a load
    // sees when the owner is not in the world.
    if (c.owner == 3) world.table.clear();
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(ar);
    cover_record back;
    ASSERT_TRUE(back.load_owner_state(*ar, c.now_loaded, world));
    EXPECT_EQ(back.owner.is_alive(), c.want_owner);
    if (c.want_owner) {
        EXPECT_EQ(back.owner.get<thing>(), &lasting);
    }
    // The wait is saved as time remaining, since the clock differs after a load: 5000 - 3000 =
    // 2000 is left, and from 100 that gives 2100. A wait already over, 2000 against 3000, becomes
    // 0 and does not wrap below zero.
    EXPECT_EQ(back.next_lock, c.want_next_lock);
    EXPECT_EQ(back.lock_count, c.want_count);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cover_owner_state,
    ::testing::Values(state_case{"heldWithWait", 1, 5000, 3000, 100, 2100, 2, true},
                      state_case{"passedWaitIsNone", 1, 2000, 3000, 100, 0, 2, true},
                      state_case{"transientSavesFree", 2, 5000, 3000, 100, 0, 0, false},
                      state_case{"ownerGoneLeavesItFree", 3, 5000, 3000, 100, 0, 0, false},
                      state_case{"freeCoverKeepsNoWait", 0, 0, 3000, 100, 0, 0, false}),
    [](const ::testing::TestParamInfo<state_case>& i) { return std::string(i.param.name); });

TEST(cover_record_mt, twoThreadsLockAndUnlockOneCover) {
    thing a, b;
    cover_record r;
    auto run = [&r](thing* t, int* held) {
        for (int i = 0; i < 20000; ++i) {
            weak_ref me;
            me.set_object(t);
            // A refusal is a normal result while the other thread holds the cover. After a success
            // the unlock has to succeed too, because nobody else can take the cover over in
            // between.
            if (r.lock_owner(me)) {
                ++*held;
                EXPECT_TRUE(r.unlock_owner(me, 0, 0));
            }
        }
    };
    int held_a = 0, held_b = 0;
    std::thread ta(run, &a, &held_a), tb(run, &b, &held_b);
    ta.join();
    tb.join();
    // How the threads interleave is not fixed, so only some success is required. The firm check is
    // that no owner and no count remain once both have ended.
    EXPECT_GT(held_a + held_b, 0);
    EXPECT_FALSE(r.owner.is_alive());
    EXPECT_EQ(r.lock_count, 0u);
}

} // namespace
