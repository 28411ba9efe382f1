// The cover manager's id pool, types, locks, searches and combat covers over small hand-made tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/covers/cover_lock.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// An NPC with canned answers: the cover test and the direct path say yes, so the outcome of a
// search rests on the score, the filter and, where it is asked, reach. The counter is mutable
// because the reachability query is const.
struct test_npc : ref_object, ai_npc {
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t shape = 1;
    uint32_t now = 10000;
    mutable int reach_asks = 0;
    bool reach = true;
    uint8_t ai_cover_shape() const override { return shape; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override {
        ++reach_asks;
        return reach;
    }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<test_npc*>(this));
        return r;
    }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
};

// Scores every cover by minus its distance: the nearest wins.
bool by_nearness(void*, const cover_record&, const vec3f&, float d, float& score, bool&) {
    score = -d;
    return true;
}
// The scorers are plain functions and are given a null context here, so the count lives in a
// global, which a test has to reset before its search.
int g_tries = 0;
bool counting(void*, const cover_record&, const vec3f&, float, float& score, bool&) {
    ++g_tries;
    score = 0.0f;
    return true;
}

struct type_row {
    uint32_t id;
    const char* name;
    // The kind is the low byte of this value: 0x102 is read back as kind 2.
    uint32_t type;
    uint8_t shape;
};
struct inner_row {
    uint32_t id;
    const char* name;
};
struct link_row {
    uint32_t id;
    uint8_t mask, icon;
};

// A cover types chunk as the content tool writes it.
std::vector<uint8_t> types_file(std::vector<inner_row> inner, std::vector<type_row> types,
                                std::vector<link_row> links = {}) {
    return test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
        uint32_t n = uint32_t(inner.size());
        io_array(w, 0, "cover_inner_type", "rec_%04d", n, [&](archive_stream& r, uint32_t i) {
            io(r, "id", inner[i].id);
            // The names need a local variable because io works on a string object, which the row's
            // plain pointer is not.
            str_shared name(inner[i].name);
            return io(r, "name", name);
        });
        n = uint32_t(types.size());
        io_array(w, 0, "cover_type", "rec_%04d", n, [&](archive_stream& r, uint32_t i) {
            const type_row& t = types[i];
            io(r, "id", t.id);
            str_shared name(t.name), model("models\\low");
            io(r, "name", name);
            io(r, "type", t.type);
            io(r, "aabb_min", vec3f{0, 0, 0});
            io(r, "aabb_max", vec3f{1, 2, 3});
            io(r, "shape", t.shape);
            io(r, "icon", uint8_t(3));
            io(r, "model", model);
            io(r, "g2g", true);
            return io(r, "radius", uint8_t(9));
        });
        n = uint32_t(links.size());
        io_array(w, 0, "link_inner_type", "rec_%04d", n, [&](archive_stream& r, uint32_t i) {
            io(r, "id", links[i].id);
            io(r, "mask", links[i].mask);
            return io(r, "icon", links[i].icon);
        });
    });
}

// n covers one metre apart along x, of type 0 (kind 2, shape 1) and group 0, installed as the table.
struct covers_fixture : ::testing::Test {
    cover_manager m;
    void make(int n) {
        // The room is reserved before the covers are added, and the table is installed after the
        // last one, so that the pointer to the first record and the count given to it describe the
        // finished array.
        ASSERT_TRUE(m.reserve_covers(uint32_t(n)));
        for (int i = 0; i < n; ++i) {
            cover_record* c = m.add_cover();
            c->position = {float(i), 0.0f, 0.0f};
            c->cover_type = 0;
            c->group0 = 0;
        }
        cover_table_set(m.record(0), m.count());
        const std::vector<uint8_t> types = types_file({}, {{0, "low wall", 0x102, 1}});
        ref_ptr<archive_stream> ar = test_support::archive_reader(types);
        ASSERT_TRUE(ar && m.read_types(*ar));
    }
    // The table installed by make points into this manager's records, so the manager is emptied
    // with the fixture before the next test makes its own.
    ~covers_fixture() override { m.clear(); }
};

} // namespace

TEST(cover_id_pool, aFreedIdComesBackOnlyWhenNoBlockFromTheHintHasOne) {
    cover_id_pool p;
    EXPECT_EQ(p.take_first(), 0);
    EXPECT_EQ(p.take_first(), 256) << "each take moves the search to the next block";
    // Ids 0 and 256 are gone already. The loop takes the other 65533, which makes 65535 in all: 0
    // to 0xFFFE, with 0xFFFF kept as the answer for a full pool.
    uint32_t taken = 2;
    while (p.take_first() != 0xFFFF)
        ++taken;
    EXPECT_EQ(taken, 0xFFFFu) << "every id but none, then full";
    // The second argument marks the id free, and the result tells whether it was free before, so
    // here it is false. Id 300 lies in block 300 / 256 = 1, which puts the hint at block 2.
    EXPECT_TRUE(!p.set(300, true)) << "it was taken";
    EXPECT_EQ(p.hint(), 2u) << "the block after the id's";
    // Id 5 lies in block 0, so the hint moves to block 1. The next take therefore finds 300 there
    // before it wraps round to 5, although 5 is the lower id.
    p.set(5, true);
    EXPECT_EQ(p.take_first(), 300) << "block 1 lies between the hint and block 0";
    EXPECT_EQ(p.take_first(), 5) << "wrapping round";
    // With 300 and 5 taken again the pool is full, so a claim without an id of its own finds no
    // free one and answers 0xFFFF.
    EXPECT_EQ(p.claim(0xFFFF), 0xFFFF);
}

TEST(cover_types, chooseTablesEndWithTheirMarkersAndIdsPastTheCountAreSkipped) {
    // A list's count is the size of its table and the id is the index into it. Three inner types
    // give slots 0 to 2, so id 7 is dropped and slot 1 stays empty; two types give slots 0 and 1,
    // so id 5 is dropped and slot 0 stays empty.
    const std::vector<uint8_t> bytes = types_file({{0, "wall"}, {2, "pillar"}, {7, "pillar"}},
                                                  {{1, "low", 4, 2}, {5, "past", 1, 1}}, {{0, 6, 1}});
    cover_manager m;
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(ar && m.read_types(*ar));
    const u_vector<cover_choice>& c = m.inner_type_choices();
    // Three slots and two closing entries make five: first an empty text with the value 255, the
    // choice of no type, then a null text that ends the list.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_STREQ(c[0].text, "wall");
    EXPECT_STREQ(c[1].text, "") << "no element names id 1";
    EXPECT_STREQ(c[2].text, "pillar");
    EXPECT_STREQ(c[3].text, "");
    EXPECT_EQ(c[3].value, 255u);
    EXPECT_EQ(c[4].text, nullptr);
    ASSERT_EQ(m.types().size(), 2u);
    EXPECT_TRUE(m.types()[0].name.empty()) << "an id no element names is an empty type";
    EXPECT_EQ(m.types()[0].kind, 0u);
    EXPECT_EQ(m.types()[1].kind, 4u);
    EXPECT_EQ(m.types()[1].shape, 2u);
    EXPECT_TRUE(m.types()[1].g2g);
    EXPECT_EQ(m.link_types()[0].mask, 6u);
    cover_record r;
    // The index 255 lies past the two types, so the lookup gives null, which callers must expect;
    // an index within the table gives the table's own entry, not a copy.
    r.cover_type = 255;
    EXPECT_EQ(m.type_of(r), nullptr);
    r.cover_type = 1;
    EXPECT_EQ(m.type_of(r), &m.types()[1]);
}

TEST(cover_types, aCountTheElementsDoNotFillIsRefusedWithALine) {
    // A damaged chunk whose array count stands without its elements (found by fuzzing): the tables
    // would be sized by the count with nothing in them.
    std::vector<uint8_t> bytes = {0x04, 'b', 'o', 'o', 'l', '8', 0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    bytes.resize(bytes.size() + 125);
    bytes.push_back(0x3f);
    bytes.push_back(0x11);
    cover_manager m;
    test_support::log_recorder log;
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(ar);
    ar->mute_failures();
    EXPECT_FALSE(m.read_types(*ar));
    int damaged = 0;
    for (const std::string& l : log.lines())
        damaged += l.find("!AI cover types damaged in cover_inner_type") != std::string::npos;
    EXPECT_EQ(damaged, 1) << "one line names the damaged list";
    // The damage is in the first list, but the whole read counts as failed and none of the three
    // tables may keep anything, or covers could refer to half a set of types.
    EXPECT_TRUE(m.inner_type_choices().empty() && m.types().empty() && m.link_types().empty());
}

TEST(cover_lock, aLockDestroyedWithItsHolderRestsByTheInstalledClock) {
    struct fixed_clock final : cover_clock {
        uint32_t now_ms() override { return 1000; }
    } clock;
    // The clock must be in place before the inner block ends, because a lock's destructor gets no
    // time and asks the installed clock. It is taken out again before the local clock object dies.
    cover_clock* was = cover_clock_install(&clock);
    cover_record c;
    test_npc a, b;
    {
        cover_lock held;
        // The lock is taken at 500 but dropped when the clock says 1000. Resting until 4000, and
        // not until 3500, shows that the delay runs from the release.
        ASSERT_TRUE(held.lock(&c, a.ai_self(), 3000, true, 500));
    }
    cover_clock_install(was);
    cover_lock next;
    EXPECT_FALSE(next.lock(&c, b.ai_self(), 0, true, 3999)) << "resting until the clock's 1000 + 3000";
    EXPECT_TRUE(next.lock(&c, b.ai_self(), 0, true, 4000));
    // The test's clock is no longer installed, so the lock is given back by hand with an explicit
    // time; the destructor then has nothing left to release.
    next.unlock(0, 4000);
}

TEST(cover_lock, ownersTakeTurnsAfterTheRest) {
    cover_record c;
    test_npc a, b;
    cover_lock la, lb;
    ASSERT_TRUE(la.lock(&c, a.ai_self(), 3000, true, 1000));
    // Locking again through the same object is accepted but adds no second lock to the record: the
    // single unlock below is enough to let the other owner in at 4000.
    EXPECT_TRUE(la.lock(&c, a.ai_self(), 3000, true, 1000)) << "the same cover for the same owner";
    EXPECT_FALSE(lb.lock(&c, b.ai_self(), 0, true, 1000)) << "held by a live owner";
    // The rest ends at 1000 + 3000 = 4000. The end is inclusive for the next owner: 3999 is
    // refused and 4000 is accepted.
    la.unlock(3000, 1000);
    EXPECT_FALSE(la.holds());
    EXPECT_FALSE(lb.lock(&c, b.ai_self(), 0, true, 3999));
    EXPECT_TRUE(lb.lock(&c, b.ai_self(), 0, true, 4000));
    lb.unlock(0, 4000);
    EXPECT_TRUE(c.free_for(nullptr, 4000)) << "delay 0 frees at once";

    // Without realloc the record is only remembered.
    cover_lock remembered;
    // With realloc false the lock object notes the cover and its owner without touching the
    // record, so the record has neither an owner nor a count and another lock can take it.
    ASSERT_TRUE(remembered.lock(&c, a.ai_self(), 0, false, 5000));
    EXPECT_FALSE(c.owner.is_alive());
    EXPECT_EQ(c.lock_count, 0u);
    EXPECT_TRUE(lb.lock(&c, b.ai_self(), 0, true, 5000)) << "others ignore it";
    cover_record other;
    EXPECT_FALSE(remembered.lock(&other, a.ai_self(), 0, true, 5000))
        << "it holds a live cover: unlock first";
    lb.unlock(0, 5000);
    remembered.unlock(0, 5000);

    // Relock moves a held cover to another for the same owner.
    cover_record d;
    ASSERT_TRUE(la.lock(&c, a.ai_self(), 700, true, 6000));
    // Relock lets the old cover go and takes the new one with the same owner and the same delay.
    // The cover left behind gets no rest: it is free at 6000 itself, not only at 6700.
    ASSERT_TRUE(la.relock(&d, 6000));
    EXPECT_EQ(la.cover(), &d);
    EXPECT_EQ(la.reuse_delay(), 700u);
    EXPECT_TRUE(c.free_for(nullptr, 6000));
    EXPECT_EQ(d.owner.get<test_npc>(), &a);
}

namespace {

// The lock holder's entity by id for the saved game, and whether it is on its way out.
struct lock_world : entity_link_services, cover_owner_query {
    test_npc* npc;
    bool leaving = false;
    entity_link_services* saved = object_links_entity_services();
    explicit lock_world(test_npc* n) : npc(n) { object_links_set_entity_services(this); }
    ~lock_world() { object_links_set_entity_services(saved); }
    weak_ref entity_by_id(uint16_t id) override { return id == 40 ? npc->ai_self() : weak_ref(); }
    uint16_t entity_id(const ref_counted* e) override {
        return e == static_cast<const ref_counted*>(npc) ? 40 : 0xFFFF;
    }
    kind owner_kind(const weak_ref& o) const override {
        return !o.is_alive() ? gone : leaving ? transient : lasting;
    }
};

} // namespace

TEST_F(covers_fixture, aSavedLockBindsItsCoverAgainOrNothing) {
    make(3);
    for (uint16_t i = 0; i < 3; ++i)
        m.record(i)->id = i; // as a covers file gives them
    test_npc npc;
    lock_world world(&npc);
    cover_lock held;
    ASSERT_TRUE(held.lock(m.record(2), npc.ai_self(), 3000, true, 1000));
    // Each row gives the fields expected in the stream and whether the loaded lock has its cover.
    // A leaving holder saves an empty lock with no ids and no delay. An id past the table, 3 with
    // covers 0 to 2, is still written, but on loading only the owner, the delay and the realloc
    // flag come back.
    struct save_case {
        const char* name;
        bool leaving;     // the holder is being destroyed when saved
        uint16_t held_id; // the held cover's id when saved (past the table: the level changed since)
        uint16_t cover, owner, delay;
        bool realloc, holds;
    } cases[] = {
        {"ownerLeaving", true, 2, 0xFFFF, 0xFFFF, 0, false, false},
        {"coverPastTheTable", false, 3, 3, 40, 3000, true, false},
        {"lasting", false, 2, 2, 40, 3000, true, true},
    };
    for (const save_case& c : cases) {
        world.leaving = c.leaving;
        // The save reads the id from the held record, so changing it for the round is enough to
        // produce a reference to a cover that does not exist. It is put back to 2 at the end of
        // the round.
        m.record(2)->id = c.held_id;
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(flags, [&](archive_stream& w) { held.save(w, world); });
            ref_ptr<archive_stream> raw = test_support::archive_reader(bytes);
            ASSERT_TRUE(raw);
            // The start values differ from those a leaving holder should store, 0xFFFF twice, 0
            // and false, so a field that was not read cannot pass by chance.
            uint16_t cover = 0, owner = 0, delay = 1;
            bool realloc = true;
            ASSERT_TRUE(io(*raw, "_cover", cover) && io(*raw, "_owner", owner) &&
                        io(*raw, "_reuse_delay", delay) && io(*raw, "_realloc", realloc))
                << c.name;
            EXPECT_EQ(cover, c.cover) << c.name;
            EXPECT_EQ(owner, c.owner) << c.name;
            EXPECT_EQ(delay, c.delay) << c.name;
            EXPECT_EQ(realloc, c.realloc) << c.name;

            cover_lock back;
            ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
            ASSERT_TRUE(back.load(*ar)) << c.name;
            EXPECT_EQ(back.cover(), c.holds ? m.record(2) : nullptr) << c.name;
            EXPECT_EQ(back.owner().is_alive(), !c.leaving) << c.name;
            EXPECT_EQ(back.reuse_delay(), c.delay) << c.name;
            EXPECT_EQ(back.realloc(), c.realloc) << c.name;
            // The record's own saved state brings its lock back: the loaded lock must not add one.
            EXPECT_EQ(m.record(2)->lock_count, 1u) << c.name;
            if (c.holds) {
                // The loaded lock shares the one count that held took, so its unlock brings the
                // record to 0 and clears the owner. Locking the record directly restores the count
                // of 1 that held still stands for.
                back.unlock(0, 1000); // gives the one lock back: take it again for the next round
                ASSERT_TRUE(m.record(2)->lock_owner(npc.ai_self()));
            }
        }
        m.record(2)->id = 2;
    }
    // The last round left the holder lasting and the cover's id at 2, so this is a complete lock
    // state, and one missing byte at its end is the only damage.
    const std::vector<uint8_t> whole =
        test_support::archive_bytes(0, [&](archive_stream& w) { held.save(w, world); });
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
    ref_ptr<archive_stream> ar = test_support::archive_reader(cut);
    ASSERT_TRUE(ar);
    ar->mute_failures();
    cover_lock damaged;
    EXPECT_FALSE(damaged.load(*ar)) << "a cut lock state fails";
}

TEST_F(covers_fixture, radiusSearchesWalkTheIndexRange) {
    make(5);
    test_npc npc;
    // Starting from a real cover shows that a search which finds nothing writes null. Only the
    // call without an NPC, further down, leaves the caller's pointer alone.
    cover_record* out = m.record(0);
    cover_search_filter any;
    g_tries = 0;
    m.find_best_in_radius(out, &npc, {2.0f, 0.0f, 0.0f}, 0.0f, {nullptr, counting}, any);
    EXPECT_EQ(g_tries, 0) << "radius 0 tries nothing";
    EXPECT_EQ(out, nullptr);
    // Covers 1, 2 and 3 lie within 1.5 m of this point, at about 1.40, 0.41 and 0.61 m, while 0
    // and 4 lie outside. The scores are negative distances, so cover 2 wins.
    m.find_best_in_radius(out, &npc, {2.4f, 0.0f, 0.1f}, 1.5f, {nullptr, by_nearness}, any);
    EXPECT_EQ(out, m.record(2));
    cover_record* untouched = m.record(4);
    m.find_best_in_radius(untouched, nullptr, {0.0f, 0.0f, 0.0f}, 10.0f, {nullptr, by_nearness}, any);
    EXPECT_EQ(untouched, m.record(4)) << "without an NPC nothing is asked";

    // Kinds: kind 2 matches the type; a cover past the types has none.
    cover_search_filter kind;
    kind.kind = 3;
    m.find_best_in_radius(out, &npc, {2.0f, 0.0f, 0.0f}, 5.0f, {nullptr, by_nearness}, kind);
    EXPECT_EQ(out, nullptr);
    kind.kind = 2;
    // There is only type 0, so index 9 has no type and the cover cannot match any kind. Covers 1
    // and 3 are then equally near, so the test asks only that the result is not cover 2.
    m.record(2)->cover_type = 9;
    m.find_best_in_radius(out, &npc, {2.0f, 0.0f, 0.0f}, 5.0f, {nullptr, by_nearness}, kind);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, m.record(2));

    // Two searches at once, each with its own filter.
    cover_record *a = nullptr, *b = nullptr;
    cover_search_filter shape;
    shape.flags = cover_search_filter::need_shape;
    // The two results are independent: cover 4, 0.1 m away, passes both filters and is returned
    // twice. A caller that needs two different covers has to see to that itself.
    m.find_best_two_in_radius(a, b, &npc, {3.9f, 0.0f, 0.0f}, 9.0f, {nullptr, by_nearness},
                              {nullptr, by_nearness}, any, kind);
    EXPECT_EQ(a, m.record(4));
    EXPECT_EQ(b, m.record(4));
}

TEST_F(covers_fixture, theIndexOfOneCoverAnswersItForAnyPoint) {
    make(1);
    // With a single cover there is nothing to compare, so it is the answer even 100 m away; the
    // index does not apply a distance limit.
    for (const vec3f p : {vec3f{-100.0f, 0.0f, 0.0f}, vec3f{0.0f, 0.0f, 0.0f}, vec3f{50.0f, 9.0f, 50.0f}})
        EXPECT_EQ(m.index_position(p), m.record(0));
}

TEST_F(covers_fixture, randomFreeCoverTakesOnlyQualifyingCovers) {
    make(3);
    test_npc npc, other;
    m.record(0)->group0 = 1;
    m.record(2)->group0 = 1;
    // Group 1 holds covers 0 and 2, and locking 2 leaves one candidate, which makes the random
    // choice predictable. Cover 1 is free but in group 0.
    m.record(2)->lock_owner(other.ai_self());
    EXPECT_EQ(m.random_free_cover(&npc, 1, 2), m.record(0)) << "the one free cover of group 1";
    EXPECT_EQ(m.random_free_cover(&npc, 1, 3), nullptr) << "no cover of that kind";
    EXPECT_EQ(m.random_free_cover(&npc, 255, 2), nullptr);
    EXPECT_EQ(m.random_free_cover(nullptr, 1, 2), nullptr);
}

TEST_F(covers_fixture, lockBestCoverTakesNoLiveOwnersCoverAndRegistersItsLock) {
    make(3);
    test_npc npc, other;
    npc.at = {0.0f, 0.0f, 0.0f};
    m.record(0)->lock_owner(other.ai_self()); // the nearest is held
    cover_search_filter free;
    // This flag decides what kind of lock comes out. With it the chosen cover is really taken for
    // the NPC and realloc is true; without it the best cover is only remembered, so another
    // owner's lock on it stays as it is.
    free.flags = cover_search_filter::need_free;
    cover_lock lock;
    m.lock_best_cover(lock, npc.ai_self(), &npc, npc.at, {nullptr, by_nearness}, free);
    EXPECT_EQ(lock.cover(), m.record(1));
    EXPECT_TRUE(lock.realloc());
    EXPECT_EQ(m.record(1)->owner.get<test_npc>(), &npc);
    lock.unlock(0, npc.now);

    cover_lock remembered;
    m.lock_best_cover(remembered, npc.ai_self(), &npc, npc.at, {nullptr, by_nearness}, cover_search_filter{});
    EXPECT_EQ(remembered.cover(), m.record(0)) << "without the free test the nearest is remembered";
    EXPECT_FALSE(remembered.realloc());
    EXPECT_EQ(m.record(0)->owner.get<test_npc>(), &other);
    remembered.unlock(0, npc.now);
}

TEST_F(covers_fixture, kindFourTestsReachabilityOnlyAlongAMoveLink) {
    make(3);
    // Reading types again replaces those that make installed, so type 0 is now kind 4 and the
    // three covers follow, since they refer to it by index.
    const std::vector<uint8_t> types = types_file({}, {{0, "vault", 4, 1}});
    ref_ptr<archive_stream> ar = test_support::archive_reader(types);
    ASSERT_TRUE(ar && m.read_types(*ar));
    test_npc npc;
    npc.reach = false;
    cover_search_filter kind4;
    kind4.kind = 4;
    cover_record* out = nullptr;
    // A radius of 0.5 m leaves cover 0 as the one candidate, so the result and the number of
    // reachability questions depend on it alone.
    m.find_best_in_radius(out, &npc, {0.0f, 0.0f, 0.0f}, 0.5f, {nullptr, by_nearness}, kind4);
    EXPECT_EQ(out, m.record(0)) << "no move links: no reachability test";
    EXPECT_EQ(npc.reach_asks, 0);
    cover_link_record l;
    l.from.load_id(0);
    l.to.load_id(1);
    m.move_links().push_back(static_cast<cover_link_record&&>(l));
    // The link was pushed straight into the list, so the manager has to be told before the next
    // search. Cover 0 now has a link to cover 1, the far side is asked about once, and the refusal
    // rejects the only candidate.
    m.links_changed();
    m.find_best_in_radius(out, &npc, {0.0f, 0.0f, 0.0f}, 0.5f, {nullptr, by_nearness}, kind4);
    EXPECT_EQ(out, nullptr) << "the vault's far side is not reachable";
    EXPECT_EQ(npc.reach_asks, 1);
}

TEST(cover_listeners, areToldInListOrderAndRemovedWhole) {
    struct listener : cover_listener {
        std::vector<int>* order;
        int me;
        void on_cover_reached(const weak_ref&, void*, const weak_ref&) override { order->push_back(me); }
    };
    std::vector<int> order;
    listener a, b, c;
    a.order = b.order = c.order = &order;
    a.me = 1, b.me = 2, c.me = 3;
    cover_manager m;
    for (cover_listener* l : {static_cast<cover_listener*>(&a), static_cast<cover_listener*>(&b),
                              static_cast<cover_listener*>(&a), static_cast<cover_listener*>(&c)})
        m.add_listener(l);
    m.notify_listeners({}, nullptr, {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 3}));
    // Removal goes through the whole list, since one listener may stand in it twice. From 1, 2, 1,
    // 3 the first hole takes the last entry, giving 3, 2, 1; then the second 1 goes, leaving 3, 2.
    // The order of those that remain can therefore change.
    m.remove_listener(&a);
    order.clear();
    m.notify_listeners({}, nullptr, {});
    EXPECT_EQ(order, (std::vector<int>{3, 2})) << "the last entry moves into each hole";
}

// ---- combat covers ----------------------------------------------------------------------------------

namespace {

// Builds the file as the loader expects it: the version and the number of covers as 32-bit values,
// the covers, the cells, then one axis byte unless axis is negative. Covers and cells are copied
// as they lie in memory, so the file's layout is that of the structs. The header has no count of
// cells; the tests pass as many as there are covers.
std::vector<uint8_t> combat_file(uint32_t version, const std::vector<combat_cover>& covers,
                                 const std::vector<combat_cover_cell>& cells, int axis) {
    std::vector<uint8_t> b(8);
    const uint32_t n = uint32_t(covers.size());
    std::memcpy(b.data(), &version, 4);
    std::memcpy(b.data() + 4, &n, 4);
    const auto* cb = reinterpret_cast<const uint8_t*>(covers.data());
    b.insert(b.end(), cb, cb + covers.size() * sizeof(combat_cover));
    const auto* lb = reinterpret_cast<const uint8_t*>(cells.data());
    b.insert(b.end(), lb, lb + cells.size() * sizeof(combat_cover_cell));
    if (axis >= 0) b.push_back(uint8_t(axis));
    return b;
}

} // namespace

TEST_F(covers_fixture, combatCoversLoadCheckTheirVersionAndFindTheNearestCell) {
    make(3);
    m.record(2)->position = {3.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 3; ++i)
        m.record(uint16_t(i))->ground_cell = 1;
    std::vector<combat_cover> covers(3);
    std::vector<combat_cover_cell> cells(3);
    for (uint16_t i = 0; i < 3; ++i) {
        covers[i].cover = i;
        cells[i] = combat_cover_cell{float(i), i == 1 ? 2.0f : 0.0f, 0.0f, int16_t(i), 0, i, i};
    }
    test_support::log_recorder log;
    m.load_combat_covers(combat_file(7, {}, {}, -1).data(), 8);
    EXPECT_TRUE(log.lines().empty()) << "count 0 with a wrong version says nothing";
    std::vector<uint8_t> f = combat_file(7, covers, cells, -1);
    m.load_combat_covers(f.data(), uint32_t(f.size()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("#!invalid human combat covers version, please resave level"),
              std::string::npos);
    EXPECT_TRUE(m.combat_covers().empty());
    f = combat_file(8, covers, cells, -1);
    // The size given has to cover everything the header's count asks for. One byte less and
    // nothing is loaded, not even the covers that would still fit.
    m.load_combat_covers(f.data(), uint32_t(f.size() - 1)); // one byte short of the cells
    EXPECT_TRUE(m.combat_covers().empty());
    m.load_combat_covers(f.data(), uint32_t(f.size()));
    ASSERT_EQ(m.combat_covers().size(), 3u);
    EXPECT_EQ(m.cell_axis(), 1u) << "no trailing byte";

    weak_ref cover;
    const combat_cover* cc = nullptr;
    // Cell 1 is nearest at 0.1 m but 2 m higher, and a height difference equal to the tolerance is
    // already too much. Of the others, cell 0 at 0.9 m beats cell 2 at 1.1 m.
    ASSERT_TRUE(m.find_combat_cover_near({0.9f, 0.0f, 0.0f}, 3.0f, 2.0f, cover, cc));
    EXPECT_EQ(cc, &m.combat_covers()[0]) << "cell 1 stands 2 m higher: a difference of the tolerance";
    EXPECT_EQ(cover.get<cover_record>(), m.record(0));
    EXPECT_FALSE(m.find_combat_cover_near({10.0f, 0.0f, 0.0f}, 2.0f, 1.0f, cover, cc));
    EXPECT_TRUE(m.combat_cover_of(m.record(2), cc));
    EXPECT_EQ(cc, &m.combat_covers()[2]);

    // Pair codes: k = min + max (max - 1) / 2; pair (0, 2) is k 1, the high nibble of byte 0.
    m.dist_coefs().push_back(1.5f);
    // Each byte holds two codes, the low nibble first: 0x10 gives pair (0, 1) code 0 and pair (0,
    // 2) code 1. Code 1 means the first coefficient, so the 3 m between covers 0 and 2 become 3 *
    // 1.5 = 4.5. The order of the two covers does not matter.
    m.dist_infos().push_back(0x10);
    float straight = 0.0f, estimate = 0.0f;
    m.path_distance(0, 0, straight, estimate);
    EXPECT_EQ(straight, 0.0f);
    EXPECT_EQ(estimate, 0.0f);
    m.path_distance(0, 1, straight, estimate);
    EXPECT_FLOAT_EQ(estimate, straight) << "code 0 keeps the straight line";
    m.path_distance(2, 0, straight, estimate);
    EXPECT_FLOAT_EQ(straight, 3.0f);
    EXPECT_FLOAT_EQ(estimate, 4.5f);
    // Now the high nibble is 9 while there is one coefficient, so the estimate falls back to the
    // straight 3 m and nothing is read past the end of the list.
    m.dist_infos()[0] = 0x90; // a code past the coefficients keeps the distance
    m.path_distance(2, 0, straight, estimate);
    EXPECT_FLOAT_EQ(estimate, 3.0f);
    m.record(1)->ground_cell = -1;
    m.path_distance(0, 1, straight, estimate);
    EXPECT_EQ(estimate, -1.0f);
}

// The nearest candidate a human task weighs: the given one while it is within the radius, else a
// search near the point, repeated only once the point has moved 2 m from the last search.
TEST_F(covers_fixture, theNearestCandidateSearchesAgainOnlyTwoMetresFromTheLastSearch) {
    make(3);
    m.record(2)->position = {3.0f, 0.0f, 0.0f};
    std::vector<combat_cover> covers(3);
    std::vector<combat_cover_cell> cells(3);
    const float xs[3] = {0.0f, 1.0f, 3.0f};
    for (uint16_t i = 0; i < 3; ++i) {
        covers[i].cover = i;
        cells[i] = combat_cover_cell{xs[i], 0.0f, 0.0f, int16_t(xs[i]), 0, i, i};
    }
    const std::vector<uint8_t> f = combat_file(8, covers, cells, -1);
    m.load_combat_covers(f.data(), uint32_t(f.size()));
    ASSERT_EQ(m.combat_covers().size(), 3u);
    struct step {
        float x, radius;
        int given, want; // cover index, -1 none
        bool searched;
    };
    const step steps[] = {
        {10.0f, 2.0f, -1, -1, true}, // nothing near: searched, none found
        {3.5f, 2.0f, -1, 2, true},   // 6.5 m on: the cover at 3
        {1.6f, 2.0f, 2, 2, false},   // the given one lies within the radius, a nearer one is not looked for
        {1.6f, 1.0f, 2, 2, false},   // beyond the radius but 1.9 m from the last search
        {1.4f, 1.0f, 2, 1, true},    // 2.1 m from it: searched again
    };
    // No search has been made yet. A comparison with NaN is false, so the first step cannot count
    // as close to the last search, and it searches.
    vec3f last{NAN, NAN, NAN};
    for (const step& s : steps) {
        // The link and the source start afresh in each step from the given cover; only the place
        // of the last search carries over. After the second step it is 3.5, which the third and
        // fourth leave alone, so the fifth is measured from there.
        weak_ref link;
        const combat_cover* source = nullptr;
        if (s.given >= 0) {
            link.assign(m.record(uint16_t(s.given))->get_weak_link());
            source = &m.combat_covers()[uint32_t(s.given)];
        }
        const vec3f before = last, point{s.x, 0.0f, 0.0f};
        ai_brain_unit::nearest_cover_candidate(nullptr, m, point, link, source, s.radius, last);
        const cover_record* got = link.get<cover_record>();
        EXPECT_EQ(got, s.want < 0 ? nullptr : m.record(uint16_t(s.want))) << s.x << " r " << s.radius;
        EXPECT_EQ(source, s.want < 0 ? nullptr : &m.combat_covers()[uint32_t(s.want)]) << s.x;
        // The point is written to last only when a search is made, so equality tells whether one
        // ran. This works because no step without a search stands where the last one was made.
        EXPECT_EQ(last.x == point.x, s.searched) << s.x << " last search at " << before.x;
    }
}

TEST_F(covers_fixture, aRespawnPointIsFoundOnlyBySearchesForRespawnPoints) {
    make(5);
    // The new list replaces the fixture's, so type 0 is given again next to the respawn type;
    // without it the other covers would lose their kind.
    const std::vector<uint8_t> types = types_file({}, {{0, "low wall", 0x102, 1}, {1, "respawn", 13, 0}});
    ref_ptr<archive_stream> ar = test_support::archive_reader(types);
    ASSERT_TRUE(ar && m.read_types(*ar));
    m.record(2)->cover_type = 1;
    test_npc npc;
    cover_record* out = nullptr;
    cover_search_filter any;
    m.find_best_in_radius(out, &npc, {2.0f, 0.0f, 0.0f}, 5.0f, {nullptr, by_nearness}, any);
    ASSERT_NE(out, nullptr);
    // Covers 1 and 3 are equally near once cover 2 is passed over, so either may be the result.
    EXPECT_NE(out, m.record(2)) << "the nearest is a respawn point, which no character takes";
    cover_search_filter respawn;
    respawn.kind = cover_type::respawn_kind;
    // Covers 0 and 1 are nearer to this point, so finding cover 2 shows that asking for the
    // respawn kind both admits respawn points and leaves the ordinary covers out.
    m.find_best_in_radius(out, &npc, {0.0f, 0.0f, 0.0f}, 5.0f, {nullptr, by_nearness}, respawn);
    EXPECT_EQ(out, m.record(2));
}
