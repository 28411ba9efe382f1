// What a squad knows together: memory records and their stores, the sharing pass, the grp_member list,
// the registry of groups, dangers, corpses and explosives, the cover-group and obstacle switches and
// the groups' saved state.
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/group_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace pk = plat::pathkit;

namespace {

// A bare entity that the tests keep on the stack. Its fields feed grp_world, which reads at as the
// position, fuse as the explosive time left, and leaving as a reason to keep the object out of a
// save.
struct grp_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
    uint32_t fuse = 0;
    bool leaving = false;
};

weak_ref grp_ref(grp_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Entities by id for the saved links.
struct grp_entities : entity_link_services {
    // Pairs of saved id and object, filled in by the test. An id that is absent or paired with a
    // null pointer resolves to an empty reference.
    std::vector<std::pair<uint16_t, grp_thing*>> table;
    // This initializer runs before the constructor body, so it captures the services in force
    // before this object installs itself. The destructor puts them back, so nested instances must
    // end in reverse order of their creation.
    entity_link_services* saved = object_links_entity_services();
    grp_entities() { object_links_set_entity_services(this); }
    ~grp_entities() { object_links_set_entity_services(saved); }
    weak_ref entity_by_id(uint16_t id) override {
        for (auto& [i, t] : table)
            if (i == id && t) return grp_ref(*t);
        return {};
    }
    // 0xFFFF is the answer for an entity that the table does not list.
    uint16_t entity_id(const ref_counted* e) override {
        for (auto& [i, t] : table)
            if (t == e) return i;
        return 0xFFFF;
    }
};

// The world the groups ask for time, positions and save decisions. A group keeps its address, so
// changing now or immediate affects groups already made, and the world must outlive them.
struct grp_world final : ai_group_world {
    // The clock starts well above zero so that tests can subtract ages such as 1000 from it
    // without wrapping the unsigned value.
    uint32_t now = 10000;
    bool immediate = true;
    // Goes up at jobs_begin and down at jobs_end, so a balanced pass leaves 0. It is mutable
    // because the hooks are const.
    mutable int jobs = 0;
    uint32_t now_ms() const override { return now; }
    // A reference that no longer yields an object gives the origin rather than failing.
    vec3f object_position(const weak_ref& e) const override {
        const grp_thing* t = e.get<grp_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    uint32_t explosive_time_left(const weak_ref& e) const override {
        const grp_thing* t = e.get<grp_thing>();
        return t ? t->fuse : 0;
    }
    // An empty reference counts as not saved, the same as an object that is leaving.
    bool object_saved(const weak_ref& e) const override {
        const grp_thing* t = e.get<grp_thing>();
        return t && !t->leaving;
    }
    void jobs_begin() const override { ++jobs; }
    void jobs_end() const override { --jobs; }
    // With true a removed member goes at once. With false the removal is held back until the
    // registry updates, as while the game update runs.
    bool removal_immediate() const override { return immediate; }
    // One "name:id" entry per applied cover-group request, in the order of application, so a test
    // can compare the whole sequence.
    mutable std::vector<std::string> applied;
    void cover_group_applied(const ai_group&, const str_shared& name, uint8_t id) const override {
        applied.push_back(std::string(name.c_str()) + ":" + std::to_string(id));
    }
};

// A scriptable member: the tests set the fields that the group queries and read the counters that
// its callbacks raise.
struct grp_member final : ai_group_member {
    vec3f at{0.0f, 0.0f, 0.0f};
    vec3f facing{0.0f, 0.0f, 1.0f};
    bool alive = true, player = false, located = true;
    uint32_t delay = 0;
    float radius = 0.5f, detect_distance = 0.0f;
    ai_map_object* map = nullptr;
    int group_changed = 0, allow_changed = 0, forbid_changed = 0, on = 0, off = 0;
    bool member_alive() const override { return alive; }
    vec3f member_position() const override { return at; }
    vec3f member_facing() const override { return facing; }
    bool member_is_player() const override { return player; }
    // One delay field answers for danger, uber and alert, so a test sets a single number whichever
    // of them the group asks for.
    uint32_t member_danger_delay() const override { return delay; }
    uint32_t member_uber_delay() const override { return delay; }
    uint32_t member_alert_delay() const override { return delay; }
    float member_corpse_detect_distance() const override { return detect_distance; }
    // -1 is the lowest cosine there is, so the facing rules out no direction and distance alone is
    // left to the test.
    float member_corpse_detect_dot() const override { return -1.0f; }
    ai_map_object* member_map() const override { return map; }
    bool member_located() const override { return located; }
    bool member_agent_radius(float& r) const override {
        r = radius;
        return true;
    }
    void on_group_changed() override { ++group_changed; }
    void on_allow_set_changed(uint8_t) override { ++allow_changed; }
    void on_forbid_set_changed(uint8_t) override { ++forbid_changed; }
    void on_obstacles_on(uint8_t) override { ++on; }
    void on_obstacles_off(uint8_t) override { ++off; }
};

// Makes a group and starts it with no graph, for tests that work on the group's own state. The
// returned ref_ptr is the caller's hold on it.
ref_ptr<ai_group> grp_make(const char* name, const ai_group_world& w) {
    ref_ptr<ai_group> g(new ai_group(str_shared(name), &w));
    g->start(nullptr);
    return g;
}

template <class Write> std::vector<uint8_t> grp_bytes(uint8_t flags, Write write) {
    return test_support::archive_bytes(flags, write);
}

// Round trips run once through the plain layout and once through the keyed one, because the two
// store the same fields differently.
const uint8_t grp_archive_kinds[] = {0, archive_stream::flag_keyed};

// Counts whole-line matches, so the tests can require that a message appears exactly once and with
// the exact numbers in it.
int grp_lines_equal(const test_support::log_recorder& log, const char* line) {
    int n = 0;
    for (const std::string& l : log.lines())
        n += l == line;
    return n;
}

// ---- records -----------------------------------------------------------------------------------------

TEST(memory_info, timesTravelAsAgesWithZeroAndNeverKept) {
    // A time is expected to shift by the clock difference, 9000 - 5000 = 4000, so 1000 becomes
    // 5000. The values 0 and 0xFFFFFFFF are markers rather than times and must come back
    // unshifted.
    struct time_case {
        uint32_t time, loaded;
    };
    // Saved at 5000, loaded at 9000: a time keeps its age.
    const time_case cases[] = {{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1000, 5000}, {5000, 9000}};
    for (uint8_t flags : grp_archive_kinds)
        for (const time_case& c : cases) {
            memory_info in;
            in.first_time = in.level_time = in.valid_time = c.time;
            // The same io_info writes or reads according to the stream's direction. Its second
            // argument is the clock at that moment, which is what turns a time into an age and
            // back.
            const std::vector<uint8_t> b = grp_bytes(flags, [&](archive_stream& w) { in.io_info(w, 5000); });
            ref_ptr<archive_stream> r = test_support::archive_reader(b);
            ASSERT_TRUE(r);
            memory_info out;
            ASSERT_TRUE(out.io_info(*r, 9000));
            EXPECT_EQ(out.first_time, c.loaded) << c.time << " flags " << int(flags);
            EXPECT_EQ(out.valid_time, c.loaded);
        }
}

// In state 1 the position is interpolated over ground0 to ground1: at 1250 a quarter of the window
// has passed, so x is 0.25 * 10 = 2.5. At 500, before the window, the unsigned difference would
// wrap, so the clamp has to come first.
TEST(memory_info, theBelievedPositionMovesFromFeelToRealOverItsWindowClamped) {
    memory_info m;
    m.feel = {0.0f, 0.0f, 0.0f};
    m.real = {10.0f, 0.0f, 0.0f};
    m.position_state = 1;
    m.ground0 = 1000;
    m.ground1 = 2000;
    const std::pair<uint32_t, float> cases[] = {
        {500, 0.0f}, {1000, 0.0f}, {1250, 2.5f}, {2000, 10.0f}, {9000, 10.0f}};
    for (auto [now, x] : cases)
        EXPECT_FLOAT_EQ(m.position(now).x, x) << now;
    // States 0 and 2 ignore the window. Time 1500 would give 5 if state 0 still interpolated, and
    // time 0 would give 0 if state 2 did.
    m.position_state = 0;
    EXPECT_FLOAT_EQ(m.position(1500).x, 0.0f);
    m.position_state = 2;
    EXPECT_FLOAT_EQ(m.position(0).x, 10.0f);
    // After a reset there is no believed position, and NaN says so; a caller that compares it with
    // a distance gets false.
    m.reset();
    EXPECT_TRUE(std::isnan(m.position(0).x));
}

TEST(memory_store, aSavedCountResizesTheStoreAndDamagedCountsStopIt) {
    grp_entities ids;
    grp_thing a;
    ids.table = {{7, &a}};
    memory_store<sound_memory_record> full;
    full.records[0].obj = grp_ref(a);
    full.records[0].debug_info = str_shared("steps");
    full.records[0].danger_mask = 0b101;
    full.count = 1;
    // Saved and loaded at the same clock value, so the times do not shift and the test is about
    // the count and the record fields.
    const std::vector<uint8_t> one = grp_bytes(0, [&](archive_stream& w) { full.save(w, 100); });
    memory_store<sound_memory_record> back;
    ref_ptr<archive_stream> r = test_support::archive_reader(one);
    ASSERT_TRUE(back.load(*r, 100));
    EXPECT_EQ(back.count, 1);
    EXPECT_EQ(back.records[0].obj.get<grp_thing>(), &a);
    EXPECT_STREQ(back.records[0].debug_info.c_str(), "steps");
    EXPECT_EQ(back.records[0].danger_mask, 0b101u);

    // With a count of 0 no record follows, so the count by itself is a complete store.
    const std::vector<uint8_t> none = grp_bytes(0, [](archive_stream& w) { w.write_u32(0, "_items", 0); });
    r = test_support::archive_reader(none);
    ASSERT_TRUE(back.load(*r, 100));
    EXPECT_EQ(back.count, 0);
    EXPECT_TRUE(back.records[0].free()) << "a count of 0 empties the store";

    // 40 records saved: 32 kept, the surplus read and dropped, the value after them still read.
    memory_store<hit_memory_record> hits;
    // The records are written by hand because a store holds 32 and could not save 40 itself. The
    // trailing value shows whether the load consumed all 40: stopping after 32 would leave the
    // reader in the middle of the records.
    const std::vector<uint8_t> forty = grp_bytes(0, [&](archive_stream& w) {
        w.write_u32(0, "_items", 40);
        hit_memory_record h;
        h.obj = grp_ref(a);
        for (int i = 0; i < 40; ++i)
            h.io(w, 100);
        w.write_u32(0, "after", 0xFEED);
    });
    r = test_support::archive_reader(forty);
    ASSERT_TRUE(hits.load(*r, 100));
    EXPECT_EQ(hits.count, 32);
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xFEEDu);

    // A count the bytes cannot hold ends the list with one line.
    const std::vector<uint8_t> lying = grp_bytes(0, [](archive_stream& w) { w.write_u32(0, "_items", 5); });
    // Five records are announced and no bytes follow. The load has to notice this from the bytes
    // left and return false instead of filling records from nothing.
    test_support::log_recorder log;
    r = test_support::archive_reader(lying);
    EXPECT_FALSE(hits.load(*r, 100));
    EXPECT_EQ(grp_lines_equal(log, "! load: a memory store of 5 records holds bytes for 0"), 1);
}

TEST(member_masks, removingAMemberMovesTheHigherBitsDown) {
    // Bits below the removed one stay and bits above it shift down by one. For 0b11101 without bit
    // 2, the low part is 01 and the high part is 11, which gives 0b1101.
    EXPECT_EQ(mask_without_bit(0b11101u, 2), 0b1101u);
    EXPECT_EQ(mask_without_bit(0b10110101u, 4), 0b1010101u);
    // Bit 31 has nothing above it. Reaching for the part above by shifting 32 places would be
    // undefined for a 32-bit value, so this edge gets its own check.
    EXPECT_EQ(mask_without_bit(0x80000001u, 31), 1u);
    EXPECT_EQ(mask_without_bit(0b11u, 0), 1u);

    grp_world w;
    ref_ptr<ai_group> g = grp_make("five", w);
    grp_member m[5];
    for (grp_member& x : m)
        ASSERT_TRUE(g->add_member(&x));
    grp_thing t;
    // Slot 3 rather than slot 0, so the masks have to be corrected throughout the store and not
    // just in its first record.
    g->memory->visual1.records[3].obj = grp_ref(t);
    g->memory->visual1.records[3].owner_mask = 0b11101;
    g->memory->visual1.records[3].visible_mask = 0b11101;
    g->corpses->add(grp_ref(t), 0);
    grp_member stranger;
    EXPECT_FALSE(g->members->remove(&stranger)) << "an absent key changes nothing";
    EXPECT_EQ(g->memory->visual1.records[3].owner_mask, 0b11101u);
    // Members are known in the masks by their index in the list. Taking out index 2 moves the
    // later members down, so the masks must move with them or they would credit the wrong member.
    ASSERT_TRUE(g->members->remove(&m[2]));
    EXPECT_EQ(g->memory->visual1.records[3].owner_mask, 0b1101u);
    EXPECT_EQ(g->memory->visual1.records[3].visible_mask, 0b1101u);
    EXPECT_EQ(g->members->size(), 4);
    // This member had bit 3, 0b1000, before the removal and now answers to bit 2.
    EXPECT_EQ(g->member_bit(&m[3]), 0b100);

    // Four members are left, and 28 more make 32, one for each bit of a 32-bit mask. Another
    // member would have no bit to stand for it.
    grp_member more[28];
    for (grp_member& x : more)
        ASSERT_TRUE(g->add_member(&x));
    grp_member last;
    EXPECT_FALSE(g->add_member(&last)) << "a 33rd grp_member gets no entry";
    EXPECT_EQ(g->members->size(), 32);
}

// ---- sharing -------------------------------------------------------------------------------------------

struct counting_paths final : group_path_query {
    mutable int queries = 0;
    float path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float, float) const override {
        ++queries;
        const float dx = a.x - b.x, dz = a.z - b.z;
        return std::sqrt(dx * dx + dz * dz);
    }
};

struct share_fixture : ::testing::Test {
    // Declared before the group because members are initialized in order and the group is given
    // this world's address. It is also destroyed after the group for the same reason.
    grp_world w;
    ref_ptr<ai_group> g = grp_make("squad", w);
    grp_thing target;
    // A visual record the grp_member of the bit saw itself, first seen at first.
    visual_memory_record& seen_by(uint32_t slot, uint32_t bit, uint32_t first) {
        visual_memory_record& r = g->memory->visual1.records[slot];
        r.obj = grp_ref(target);
        // All three masks start with the same single bit, so any other bit found later was put
        // there by a sharing pass.
        r.owner_mask = r.squad_mask = r.visible_mask = bit;
        r.first_time = first;
        return r;
    }
};

TEST_F(share_fixture, aLoneMemberSharesNothingAndNeighboursShareAlongTheirChain) {
    grp_member a, b, c;
    a.at = {0.0f, 0.0f, 0.0f};
    b.at = {0.5f, 0.0f, 0.0f};
    c.at = {40.0f, 0.0f, 0.0f};
    g->add_member(&a);
    visual_memory_record& r = seen_by(0, 1, 0);
    // The bits of two absent members make it visible whether the pass touched the record: a lone
    // member's update that recomputed the mask would cut it to 1.
    r.squad_mask = 0b111; // as if shared before: one grp_member alone keeps it
    g->fast_update();
    EXPECT_EQ(r.squad_mask, 0b111u);

    g->add_member(&b);
    g->add_member(&c);
    counting_paths paths;
    // The first value of each entry is the member's bit. With b half a metre from a and c about 40
    // away, the first two are neighbours and c is out of reach of all the ranges passed below.
    share_entry e[3] = {{1, a.at, 0, 0, 0, 0}, {2, b.at, 0, 0, 0, 0}, {4, c.at, 0, 0, 0, 0}};
    g->memory->share(e, 3, w.now, 10.0f, 15.0f, 20.0f, &paths);
    EXPECT_EQ(r.squad_mask, 0b11u) << "c stands past the first set's range";
    EXPECT_EQ(r.visible_mask, 0b11u);
    // Sharing widens who knows of the target and who counts as seeing it, but the owner mask keeps
    // to the member that saw it for itself.
    EXPECT_EQ(r.owner_mask, 1u);
    EXPECT_EQ(paths.queries, 1) << "0.5 apart counts as 1.0 without a query; one query per other pair";
}

TEST_F(share_fixture, knowledgeYoungerThanTheDelayWaitsAndEarlierSharesAreWithdrawn) {
    grp_member a, b;
    b.at = {2.0f, 0.0f, 0.0f};
    a.delay = b.delay = 1000;
    g->add_member(&a);
    g->add_member(&b);
    // This record's age equals the delay of 1000 exactly and already counts as old enough, while
    // the next one, at 999, does not. The pair pins the comparison to the millisecond.
    visual_memory_record& old_one = seen_by(0, 1, w.now - 1000);
    visual_memory_record& young = seen_by(1, 1, w.now - 999);
    // The extra bit must be taken away again: each pass decides afresh who may know, so a record
    // that is too young falls back to its owner's bit.
    young.squad_mask = young.visible_mask = 0b11; // shared by an earlier pass
    g->fast_update();
    EXPECT_EQ(old_one.squad_mask, 0b11u);
    EXPECT_EQ(young.squad_mask, 1u);
    EXPECT_EQ(young.visible_mask, 1u);
}

// ---- the registry --------------------------------------------------------------------------------------

struct registry_fixture : ::testing::Test {
    grp_world w;
    ai_groups reg;
};

TEST_F(registry_fixture, equalNamesShareAGroupAndEmptiedGroupsGoAtTheNextUpdate) {
    std::string text = "west";
    ref_ptr<ai_group> g = grp_make(text.c_str(), w);
    ASSERT_TRUE(reg.add(g.get()));
    // The text is built in its own buffer, so a match cannot come from passing the same character
    // pointer twice.
    const std::string same = std::string("we") + "st";
    EXPECT_EQ(reg.find(str_shared(same.c_str())).get(), g.get());
    EXPECT_FALSE(reg.add(grp_make("west", w).get()));
    EXPECT_FALSE(reg.find(str_shared("east")));

    grp_member a;
    g->add_member(&a);
    w.immediate = false; // the game update runs: the removal waits for the registry
    // Because the removal is held back, the member is still counted and the group still
    // registered. The update then carries out the removal and drops the emptied group in the same
    // call, even though g still holds a reference to it.
    g->remove_member(&a);
    EXPECT_EQ(g->member_count(), 1u);
    EXPECT_EQ(reg.size(), 1u);
    reg.update(nullptr);
    EXPECT_EQ(reg.size(), 0u);
    // A non-zero value here would mean that an update began its jobs and did not end them.
    EXPECT_EQ(w.jobs, 0);
}

TEST_F(registry_fixture, dueGroupsGetOneTaskEachFastAt200AndSlowAt1000) {
    ref_ptr<ai_group> g = grp_make("due", w);
    grp_member a;
    g->add_member(&a);
    reg.add(g.get());
    // One update call at a given time, with the number of tasks it should start and the times the
    // group should remember for its last fast and slow updates.
    struct step {
        uint32_t now;
        uint32_t tasks, fast, slow;
    };
    w.now = 5000;
    // Both intervals include their end: 200 after 5000 starts a fast update, and 1000 after 5000 a
    // slow one. At 5000 both are due but share one task. At 6000 the last fast update is 1 ms old,
    // so the slow one runs alone and 5999 stays.
    const step steps[] = {{5000, 1, 5000, 5000},
                          {5100, 0, 5000, 5000},
                          {5200, 1, 5200, 5000},
                          {5999, 1, 5999, 5000},
                          {6000, 1, 5999, 6000}};
    for (const step& s : steps) {
        w.now = s.now;
        EXPECT_EQ(reg.update(nullptr), s.tasks) << s.now;
        EXPECT_EQ(g->fast_update_time, s.fast) << s.now;
        EXPECT_EQ(g->slow_update_time, s.slow) << s.now;
    }
}

TEST_F(registry_fixture, theLastReleaseClaimsTheGroupUnlessItWasTakenAgain) {
    // Held by a raw pointer because the test writes the reference count itself; a ref_ptr would
    // release behind its back.
    ai_group* raw = new ai_group(str_shared("claim"), &w);
    raw->start(nullptr);
    raw->add_ref();
    // Puts the count where the last release would leave it, without the destruction that would
    // follow. This opens the gap between reaching zero and claiming the object, in which another
    // holder may step in.
    raw->header().count.store(0);
    raw->add_ref(); // taken again before the claim
    // The claim must look at the count again. It finds 1 instead of 0, so the object stays alive
    // for its new holder.
    EXPECT_FALSE(raw->try_destroy());
    EXPECT_EQ(raw->ref_count(), 1);
    raw->header().count.store(0);
    ASSERT_TRUE(raw->try_claim());
    // A claimed count holds a fixed value far from any real number of holders, so it cannot be
    // mistaken for zero or for a live object.
    EXPECT_EQ(uint32_t(raw->ref_count()), 0xBFFFFFFDu);
    raw->dispose(1);
}

TEST_F(registry_fixture, aClientLeavesOutGroupsLedByAPlayerAndUnregisteredStateIsDropped) {
    grp_entities ids;
    grp_member npc, player;
    player.player = true;
    ref_ptr<ai_group> a = grp_make("a_npcs", w), b = grp_make("b_players", w);
    a->add_member(&npc);
    b->add_member(&player);
    // Different bits in the two groups, so the load below shows whose state arrived.
    a->allow_group_set[1] = 0x10;
    b->allow_group_set[1] = 0x20;
    reg.add(a.get());
    reg.add(b.get());
    // Role 1 is the one that leaves out the group led by a player; roles 0 and 3 save both.
    for (uint8_t role : {uint8_t(0), uint8_t(3), uint8_t(1)}) {
        const std::vector<uint8_t> bytes = grp_bytes(0, [&](archive_stream& ar) { reg.save(ar, role); });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        uint32_t n = 0;
        ASSERT_TRUE(r->read_u32(0, "groups", n));
        EXPECT_EQ(n, role == 1 ? 1u : 2u) << int(role);
    }
    // Saved with both, loaded where only the second is registered: the first is read past.
    const std::vector<uint8_t> bytes =
        grp_bytes(archive_stream::flag_keyed, [&](archive_stream& ar) { reg.save(ar, 0); });
    ai_groups other;
    other.set_world(&w);
    ref_ptr<ai_group> b2 = grp_make("b_players", w);
    other.add(b2.get());
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(other.load(*r, 0));
    // Getting 0x20 proves that the state of a_npcs was consumed to its exact end. Had it been
    // skipped wrongly, b_players would be read from the wrong place.
    EXPECT_EQ(b2->allow_group_set[1], 0x20u);
    // Loading fills groups that are already registered and does not create one for an unknown
    // name.
    EXPECT_EQ(other.size(), 1u);
}

TEST_F(registry_fixture, groupsAreSavedInTheOrderOfTheirNamesWhateverTheirHandles) {
    // Made from the last name to the first, so that the handles' order is not the names'.
    std::vector<ref_ptr<ai_group>> groups;
    // Single digits keep the order of the text the same as the order of the numbers; with
    // "order_10" the two would part.
    for (int i = 9; i >= 0; --i) {
        const std::string name = "order_" + std::to_string(i);
        groups.push_back(grp_make(name.c_str(), w));
        ASSERT_TRUE(reg.add(groups.back().get()));
    }
    // If the registry's own order happened to match the names, a save that did not sort would pass
    // too, so the test is skipped as proving nothing.
    bool handles_sorted = true;
    for (uint32_t i = 1; i < reg.size(); ++i)
        handles_sorted &= std::strcmp(reg.at(i - 1)->name().c_str(), reg.at(i)->name().c_str()) < 0;
    if (handles_sorted) GTEST_SKIP() << "the handles fell in the names' order";
    const std::vector<uint8_t> bytes = grp_bytes(0, [&](archive_stream& ar) { reg.save(ar, 0); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    uint32_t n = 0;
    ASSERT_TRUE(io(*r, "groups", n));
    ASSERT_EQ(n, 10u);
    for (uint32_t i = 0; i < n; ++i) {
        str_shared name;
        ASSERT_TRUE(io(*r, "name", name));
        EXPECT_STREQ(name.c_str(), ("order_" + std::to_string(i)).c_str());
        // The rest of the group's state, read into a spare group of the same make.
        ref_ptr<ai_group> spare = grp_make("spare", w);
        ASSERT_TRUE(spare->load_state(*r, 0));
    }
    // Nothing may remain after the tenth group, otherwise the saved count and the saved states
    // disagree.
    EXPECT_EQ(r->bytes_left(0), 0u);
}

TEST_F(registry_fixture, aSavedRegistryLoadsBackEqual) {
    grp_entities ids;
    grp_thing seen, body, bomb;
    ids.table = {{11, &seen}, {12, &body}, {13, &bomb}};
    grp_member m1, m2;
    ref_ptr<ai_group> g = grp_make("saved", w);
    g->add_member(&m1);
    g->add_member(&m2);
    reg.add(g.get());
    // Word 3 of the eight, so a load that restored just the first word would be noticed.
    g->forbid_group_set[3] = 0xF0;
    visual_memory_record& v = g->memory->visual1.records[0];
    v.obj = grp_ref(seen);
    v.feel = {1.0f, 2.0f, 3.0f};
    v.owner_mask = 1;
    v.squad_mask = 3;
    v.visible_mask = 2;
    v.first_time = w.now - 500;
    // The count is saved as a value of its own: four records go out although one is in use, and
    // the free ones must come back without disturbing it.
    g->memory->visual1.count = 4;
    g->memory->sound2.records[1].type = 3;
    g->memory->sound2.records[1].obj = grp_ref(seen);
    g->corpses->add(grp_ref(body), w.now - 100);
    bomb.fuse = 3000;
    g->explosives->add(grp_ref(bomb), 1000, 4.0f, 1.0f);
    for (uint8_t flags : grp_archive_kinds) {
        const std::vector<uint8_t> bytes = grp_bytes(flags, [&](archive_stream& ar) { reg.save(ar, 0); });
        ai_groups back;
        grp_world later;
        // The load happens a minute later on another clock. First seen at 9500 with the clock at
        // 10000, the target must come back as first seen at 69500 with the clock at 70000.
        later.now = w.now + 60000;
        ref_ptr<ai_group> h = grp_make("saved", later);
        // The loading group has one member while the saved masks name two. The masks are still
        // expected back as they were saved.
        h->add_member(&m1);
        back.add(h.get());
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.load(*r, 0)) << int(flags);
        EXPECT_EQ(h->forbid_group_set[3], 0xF0u);
        EXPECT_EQ(h->memory->visual1.count, 4);
        const visual_memory_record& u = h->memory->visual1.records[0];
        EXPECT_EQ(u.obj.get<grp_thing>(), &seen);
        EXPECT_FLOAT_EQ(u.feel.z, 3.0f);
        EXPECT_EQ(u.squad_mask, 3u);
        EXPECT_EQ(u.visible_mask, 2u);
        EXPECT_EQ(u.first_time, later.now - 500) << "the same age";
        EXPECT_EQ(h->memory->sound2.records[1].type, 3);
        ASSERT_EQ(h->corpses->size(), 1u);
        EXPECT_EQ(h->corpses->at(0).corpse.get<grp_thing>(), &body);
        ASSERT_EQ(h->explosives->size(), 1u);
        // The safe time was 3000 of fuse plus 1000 of margin ahead when saved, and it is restored
        // as that remaining 4000 on the new clock, not as the old absolute time.
        EXPECT_EQ(h->explosives->safe_time, later.now + 4000);
        EXPECT_EQ(r->bytes_left(0), 0u);
    }
}

TEST_F(registry_fixture, damagedCountsEndTheListWithOneLine) {
    // A damaged count paired with the exact line it should log. The explosives case keeps the
    // corpse count at 0, so the load gets past the corpses and reaches the second check.
    struct damage {
        const char* name;
        uint32_t corpses, explosives;
        const char* line;
    };
    const damage cases[] = {
        {"corpses", 70000, 0, "! load: a group's saved corpse count 70000 is past what the save holds"},
        {"explosives", 0, 9, "! load: a group's saved explosive count 9 is past what the save holds"},
    };
    for (const damage& c : cases) {
        ref_ptr<ai_group> g = grp_make("hurt", w);
        // The group's state written field by field in the order load_state reads it: three sets,
        // six memory stores, corpses, safe time, explosives. A change to that order has to be
        // repeated here, and in the obstacle load test further down.
        const std::vector<uint8_t> bytes = grp_bytes(0, [&](archive_stream& ar) {
            const uint32_t zero[8] = {};
            for (const char* k : {"_allow_group_set", "_forbid_group_set", "_obstacle_items_set"})
                ar.write_u32_array(0, k, zero, 8);
            // With a count of 0 no record is written, so one record type can serve for all six
            // stores.
            memory_store<visual_memory_record> empty;
            empty.count = 0;
            for (int i = 0; i < 6; ++i)
                empty.save(ar, 0);
            ar.write_u32(0, "_corpses", c.corpses);
            ar.write_u32(0, "_explosives_safe_time", 0);
            ar.write_u32(0, "_explosives", c.explosives);
        });
        // Started after the bytes are made, so it records what the load logs and nothing from the
        // writing.
        test_support::log_recorder log;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        EXPECT_FALSE(g->load_state(*r, 0)) << c.name;
        EXPECT_EQ(grp_lines_equal(log, c.line), 1) << c.name;
    }
}

// ---- dangers, corpses, explosives -------------------------------------------------------------------------

TEST(group_explosives, eachExplosiveOnceAndTheSafeTimeGrowsWhileAhead) {
    grp_world w;
    ref_ptr<ai_group> g = grp_make("boom", w);
    grp_thing first, second;
    first.fuse = second.fuse = 3000;
    // The fuse of 3000 and the margin of 1000 put the safe time at 10000 + 4000 = 14000.
    g->explosives->add(grp_ref(first), 1000, 4.0f, 1.0f);
    EXPECT_EQ(g->explosives->safe_time, w.now + 4000);
    g->explosives->add(grp_ref(first), 1000, 4.0f, 1.0f);
    EXPECT_EQ(g->explosives->size(), 1u);
    EXPECT_EQ(g->dangers->size(), 1u) << "nor a second danger";
    const uint32_t start = w.now;
    w.now += 100;
    second.at = {5.0f, 0.0f, 0.0f};
    g->explosives->add(grp_ref(second), 1000, 4.0f, 1.0f);
    // The second explosive comes at 10100, when the safe time of 14000 is still ahead. Its own
    // 4000 is added to that and gives 18000; counting from the present would give 14100.
    EXPECT_EQ(g->explosives->safe_time, start + 8000);
    EXPECT_EQ(g->dangers->size(), 2u);
}

TEST(group_dangers, aPlaceCountsByDistanceFadeAndTheSideItLiesOn) {
    grp_world w;
    ref_ptr<ai_group> g = grp_make("risk", w);
    // The lambda holds g by reference, so once g is pointed at another group below, the same call
    // adds to that one.
    auto add = [&](bool fading) {
        place_danger* d = new place_danger();
        d->at = {0.0f, 0.0f, 2.0f};
        d->radius = 4.0f;
        d->weight = 1.0f;
        d->start_time = w.now;
        d->duration = 1000;
        d->fading = fading ? 1 : 0;
        g->dangers->add(d);
    };
    add(false);
    const vec3f p{0.0f, 0.0f, 0.0f};
    struct side_case {
        vec3f q;
        float expected;
    };
    // The danger is 2 from p with a radius of 4, which gives 1 - 2/4 = 0.5. The other 10 is added
    // when p and the danger lie less than 90 degrees apart as seen from q, so that going from q to
    // p leads towards the danger.
    const side_case sides[] = {
        {{0.0f, 0.0f, -3.0f}, 10.5f}, // the danger lies beyond p as seen from q
        {{-3.0f, 0.0f, 0.0f}, 10.5f}, // under 90 degrees apart
        {{0.5f, 0.0f, 1.0f}, 0.5f},   // 126 degrees apart
        {{0.0f, 0.0f, 1.0f}, 0.5f},   // the other way
    };
    for (const side_case& s : sides)
        EXPECT_FLOAT_EQ(g->dangers->danger_at(p, s.q, 1), s.expected) << s.q.x << " " << s.q.z;
    EXPECT_FLOAT_EQ(g->dangers->danger_at(p, sides[0].q, 0), 0.0f) << "no grp_member that knows";

    ref_ptr<ai_group> f = grp_make("fade", w);
    // A fresh group, so the constant danger added earlier does not count in the sums below.
    g = f;
    add(true);
    // Half of the duration is gone, so the 0.5 from distance is halved to 0.25.
    w.now += 500;
    EXPECT_FLOAT_EQ(g->dangers->danger_at(p, sides[0].q, 1), 0.25f + 10.0f) << "the bonus does not fade";
    w.now += 501;
    // The danger is now 1001 old with a duration of 1000, so the purge drops it and reports how
    // many remain.
    EXPECT_EQ(g->dangers->purge(w.now), 0u);
}

TEST(group_corpses, aCorpseIsPointedOutOnceToEachMember) {
    grp_entities ids;
    grp_world w;
    ref_ptr<ai_group> g = grp_make("mourners", w);
    grp_member a, late;
    a.detect_distance = late.detect_distance = 10.0f;
    g->add_member(&a);
    grp_thing body;
    body.at = {0.0f, 0.0f, 3.0f};
    g->corpses->add(grp_ref(body), w.now);
    g->corpses->update();
    EXPECT_EQ((*g->members)[0].new_corpse, 1);
    EXPECT_EQ((*g->members)[0].corpse.get<grp_thing>(), &body);
    (*g->members)[0].new_corpse = 0;
    g->corpses->update();
    EXPECT_EQ((*g->members)[0].new_corpse, 0) << "seen again, not pointed out again";
    // The corpse remembers in its member mask who has been told, so a member who joins later still
    // gets it while the first is not told again.
    g->add_member(&late);
    g->corpses->update();
    EXPECT_EQ((*g->members)[1].new_corpse, 1);
    EXPECT_EQ(g->corpses->at(0).member_mask, 0b11u);

    // One that is leaving is left out of the save and of its count.
    grp_thing leaving;
    leaving.leaving = true;
    g->corpses->add(grp_ref(leaving), w.now);
    // Both corpses have an id, so the missing one can be left out only because the world says it
    // is not saved.
    ids.table = {{20, &body}, {21, &leaving}};
    const std::vector<uint8_t> bytes = grp_bytes(0, [&](archive_stream& ar) { g->corpses->save(ar, w.now); });
    group_corpse_list back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(back.load(*r, w.now));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.at(0).corpse.get<grp_thing>(), &body);
}

// ---- switches over a map ---------------------------------------------------------------------------------

struct grp_host final : nav_map_host {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\test\\groups\\"; }
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    std::vector<float> inner_shape_radii() const override { return {0.3f}; }
    // Type 0 uses the single radius; other types have no shape and get -1.
    int32_t inner_shape_index(int32_t type) const override { return type == 0 ? 0 : -1; }
};

// A floor with two 1 m doorway polygons: polygon 0 closes for item 0, polygon 1 for items 0 and 1.
struct switch_fixture : ::testing::Test {
    grp_host h;
    // One manager is shared by the whole process, so whatever SetUp creates in it must be taken
    // down again before the next test.
    nav_map_manager& manager = *nav_map_manager::instance();
    grp_world w;
    ai_map_object map;
    ground::graph* g = nullptr;

    void SetUp() override {
        // The mesh is built once and reused by later tests. The flag is set from the build's
        // result, so a failed build is tried again instead of leaving an empty mesh in use.
        static pk::build_output out;
        static bool made = false;
        if (!made) {
            pk::build_input in;
            pk::add_box(in, -5, -0.5f, -5, 10, 0, 10);
            in.radii = {0.3f};
            std::string error;
            made = pk::build_meshes(in, out, error);
            ASSERT_TRUE(made) << error;
        }
        nav_mesh_blocks b;
        b.base = out.base;
        b.radii = {0.3f};
        b.collision = {out.collision[0]};
        b.path = {out.path[0]};
        b.set = {out.set[0]};
        const std::string f = "content\\maps\\test\\groups\\nav_map";
        h.files[f + ".bin"] = write_nav_mesh_file(b, true);
        obstacle_polygon_source p[2];
        // Corners are x and z pairs in thousandths of a metre, listed around the square: 1000 is 1
        // m. The second square lies 4 m further along x, so a member near one is clear of the
        // other.
        const int32_t c0[8] = {0, 0, 1000, 0, 1000, 1000, 0, 1000};
        const int32_t c1[8] = {4000, 0, 5000, 0, 5000, 1000, 4000, 1000};
        std::memcpy(p[0].corners, c0, sizeof c0);
        std::memcpy(p[1].corners, c1, sizeof c1);
        p[0].root = map_position{500, 500, -1};
        p[1].root = map_position{4500, 500, -1};
        // An item names the switch and a polygon lists the items that close it. Polygon 1 lists
        // both, so switching item 0 reaches both polygons while item 1 reaches just this one.
        p[0].items[0] = 0;
        p[1].items[0] = 1;
        p[1].items[1] = 0;
        obstacle_item_name names[2];
        std::strcpy(names[0].name, "door_a");
        std::strcpy(names[1].name, "door_b");
        std::vector<uint8_t> a, bb, c;
        std::vector<uint8_t>* outs[3] = {&a, &bb, &c};
        manager.save_obstacles(p, 2, names, 2, outs);
        h.files[f + ".obstacles.pc"] = a;
        // The host has to be in place before the graph is created, because creating it reads the
        // files stored above.
        g_nav_map_host.store(&h);
        g = manager.create_graph();
        ASSERT_TRUE(g && g->mesh());
        ASSERT_EQ(g->polygons().size(), 2u);
        map.bind(nullptr, g);
    }
    // Undoes SetUp from the inside out: the map lets go of the graph first, then the graph is
    // retired and destroyed, and the host goes last. After this g points to nothing usable.
    void TearDown() override {
        map.bind(nullptr, nullptr);
        manager.retire_graph();
        manager.destroy_retired_graph();
        manager.release_path_kit();
        g_nav_map_host.store(nullptr);
    }
    bool in_set(ai_group& grp, uint32_t polygon) {
        // Pending changes are applied first, so the answer reflects the switches made just before.
        // A group that has switched nothing has no obstacle set, hence the null check.
        g->apply_changes();
        return grp.obstacle_set() && grp.obstacle_set()->includes(g->polygons()[polygon].agent);
    }
};

TEST_F(switch_fixture, aMemberOnTheGrownDoorwayRefusesTheSwitch) {
    ref_ptr<ai_group> grp = grp_make("door", w);
    grp_member m;
    m.map = &map;
    grp->add_member(&m);
    // u runs from corner 1 to corner 0 (along -x), h = 1: the limit along u is h + 1 + r = 2.5 from
    // the origin half a metre outside corner 1.
    struct stand_case {
        float x, z;
        bool refused;
    };
    // With the member's radius of 0.5, the limit falls at x = 1.5 - 2.5 = -1.0. So -0.9 is refused
    // and -1.1 is allowed, which brackets the edge from both sides.
    const stand_case cases[] = {
        {1.5f - 2.4f, 0.5f, true},  // 1.4 beyond the far edge along u
        {1.5f - 2.6f, 0.5f, false}, // past the grown rectangle
        {0.5f, 3.0f, false},        // beside it along v
    };
    for (const stand_case& c : cases) {
        m.at = {c.x, 0.0f, c.z};
        // Item 1's polygon lies far from every stand.
        const bool switched = grp->obstacle_items_on(0, true);
        EXPECT_EQ(switched, !c.refused) << c.x << " " << c.z;
        // Switches the item off again so the next stand starts from an open doorway.
        grp->obstacle_items_off(0);
    }
}

TEST_F(switch_fixture, onTwiceAddsOnceAndOffTakesSharedPolygonsToo) {
    ref_ptr<ai_group> grp = grp_make("doors", w), other = grp_make("others", w);
    grp_member m, n;
    m.map = n.map = &map;
    // Well clear of both doorways, so the check for standing members never gets in the way here.
    m.at = n.at = {-4.0f, 0.0f, 8.0f};
    grp->add_member(&m);
    other->add_member(&n);
    ASSERT_TRUE(grp->obstacle_items_on(1, true));
    ASSERT_TRUE(grp->obstacle_items_on(1, true));
    EXPECT_EQ(grp->applied_obstacle_polygons[0], 0b10u);
    EXPECT_TRUE(in_set(*grp, 1));
    EXPECT_EQ(grp->obstacle_set()->count(), 1);
    // The second call adds no obstacle but still succeeds and still notifies the member.
    EXPECT_EQ(m.on, 2);
    EXPECT_FALSE(other->obstacle_set()) << "the other group's map stays open";
    // A group that has closed something searches through its own twin of the context, while a
    // group that has not keeps using the graph's shared one.
    EXPECT_EQ(grp->context0(*g), grp->twin(0));
    EXPECT_NE(grp->context0(*g), g->context(0));
    EXPECT_EQ(other->context3(*g), g->context(3));

    ASSERT_TRUE(grp->obstacle_items_on(0, true));
    EXPECT_EQ(grp->applied_obstacle_polygons[0], 0b11u);
    // Switching off works by polygon and keeps no count of the items holding it. Polygon 1 opens
    // here although item 1 was switched on twice and not switched off.
    ASSERT_TRUE(grp->obstacle_items_off(0));
    EXPECT_EQ(grp->applied_obstacle_polygons[0], 0u) << "polygon 1 names item 0 too";
    EXPECT_FALSE(in_set(*grp, 1));
    EXPECT_EQ(m.off, 1);
    // The contexts belong to the graph that TearDown destroys, so the group gives them back first
    // and the change is applied while the graph still exists.
    grp->release_contexts(*g);
    g->apply_changes();
}

TEST_F(switch_fixture, groupsOffTheMapRefuseAndForbidNotifiesEachMemberOnce) {
    ref_ptr<ai_group> grp = grp_make("squad", w);
    grp_member first, second;
    grp->add_member(&first);
    grp->add_member(&second);
    EXPECT_FALSE(grp->set_forbid_group(37, true)) << "first grp_member off the map";
    EXPECT_FALSE(grp->set_allow_group(37, true));
    EXPECT_FALSE(grp->obstacle_items_on(0, false));
    EXPECT_FALSE(grp->obstacle_items_off(0));
    // A refused change must leave the stored sets as they were, not just return false.
    EXPECT_EQ(grp->forbid_group_set[1], 0u);
    // The first member's map decides for the whole group; second still has none and is notified
    // all the same.
    first.map = &map;
    ASSERT_TRUE(grp->set_forbid_group(37, true));
    // Group 37 is bit 5 of word 1, since 37 = 1 * 32 + 5.
    EXPECT_EQ(grp->forbid_group_set[1], 1u << 5);
    EXPECT_EQ(first.forbid_changed, 1);
    EXPECT_EQ(second.forbid_changed, 1);
    // With no members there is no map to ask, so the change is refused.
    EXPECT_FALSE(grp_make("nobody", w)->set_forbid_group(1, true));
}

// A script's cover-group change reaches the sets only at the registry's frame step: before it the
// members' path queries, running beside the script, see the sets as they were.
TEST_F(switch_fixture, coverGroupRequestsWaitForTheRegistryStepAndApplyInOrder) {
    ai_groups reg;
    ref_ptr<ai_group> grp = grp_make("squad", w);
    ASSERT_TRUE(reg.add(grp.get()));
    grp_member m;
    m.map = &map;
    grp->add_member(&m);
    grp->forbid_group_set[1] = 1u << 5; // group 37 forbidden before
    // allow / forbid: 0 clears, 1 sets, 2 leaves.
    grp->request_cover_group(3, 1, 2, str_shared("spawn"));
    grp->request_cover_group(37, 2, 0, str_shared("yard"));
    grp->request_cover_group(3, 0, 1, str_shared("spawn"));
    grp->request_cover_group(3, 1, 2, str_shared("spawn"));
    // The requests are only queued so far: neither the sets, the members nor the world may show a
    // trace of them.
    EXPECT_EQ(grp->allow_group_set[0], 0u);
    EXPECT_EQ(grp->forbid_group_set[1], 1u << 5);
    EXPECT_EQ(m.allow_changed + m.forbid_changed, 0);
    EXPECT_TRUE(w.applied.empty());

    reg.update(nullptr);
    // Allow for group 3 is set, cleared and set again, so keeping the order matters: applying the
    // clear last would leave the bit off.
    EXPECT_EQ(grp->allow_group_set[0], 1u << 3) << "the last request for group 3 holds";
    EXPECT_EQ(grp->forbid_group_set[0], 1u << 3) << "a later request leaves what an earlier one set";
    EXPECT_EQ(grp->forbid_group_set[1], 0u);
    // A value of 2 brings no notice for that side. Allow is touched by the first, third and fourth
    // requests, and forbid by the second and third.
    EXPECT_EQ(m.allow_changed, 3);
    EXPECT_EQ(m.forbid_changed, 2);
    EXPECT_EQ(w.applied, (std::vector<std::string>{"spawn:3", "yard:37", "spawn:3", "spawn:3"}));
    EXPECT_EQ(grp->apply_cover_group_requests(), 0u) << "each request is applied once";
    reg.update(nullptr);
    EXPECT_EQ(w.applied.size(), 4u);
}

// Members' NPCs update side by side: requests from several threads at once all land.
TEST_F(switch_fixture, coverGroupRequestsFromManyThreadsAllLand) {
    ref_ptr<ai_group> grp = grp_make("squad", w);
    grp_member m;
    m.map = &map;
    grp->add_member(&m);
    // 4 * 60 = 240 distinct ids, which still fit the uint8_t of a request, so no two requests
    // share a bit and a lost one shows up as a missing bit.
    constexpr int threads = 4, each = 60;
    const str_shared spawn("spawn");
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                grp->request_cover_group(uint8_t(t * each + i), 1, 2, spawn);
        });
    // All posters finish before the requests are applied, so the count below is exact. The lambdas
    // also refer to locals of this test, which must not go away first.
    for (std::thread& p : posters)
        p.join();
    EXPECT_EQ(grp->apply_cover_group_requests(), uint32_t(threads * each));
    for (uint32_t id = 0; id < uint32_t(threads * each); ++id)
        EXPECT_TRUE(ai_group::bit(grp->allow_group_set, id)) << id;
    EXPECT_EQ(m.allow_changed, threads * each);
}

TEST_F(switch_fixture, savedObstacleItemsAreSwitchedOnAgainBelow255) {
    // Word 7 covers items 224 to 255, so its top bit is item 255, which the load does not switch
    // on. In word 0, 0b10 is item 1 and closes polygon 1, which is again 0b10 among the applied
    // polygons.
    struct load_case {
        const char* name;
        uint32_t word7;
        uint32_t word0;
        uint32_t applied;
    };
    const load_case cases[] = {
        {"onlyBit255", 0x80000000u, 0, 0},
        {"allZero", 0, 0, 0},
        {"item1", 0, 0b10, 0b10},
    };
    for (const load_case& c : cases) {
        ref_ptr<ai_group> grp = grp_make("loaded", w);
        grp_member m;
        m.map = &map;
        m.at = {1.5f - 2.4f, 0.0f, 0.5f}; // would refuse a checked switch of item 0
        grp->add_member(&m);
        const std::vector<uint8_t> bytes = grp_bytes(0, [&](archive_stream& ar) {
            const uint32_t zero[8] = {};
            // The saved items are the one part that differs from case to case; everything else is
            // written empty, so any obstacle found after the load comes from here.
            uint32_t items[8] = {c.word0, 0, 0, 0, 0, 0, 0, c.word7};
            ar.write_u32_array(0, "_allow_group_set", zero, 8);
            ar.write_u32_array(0, "_forbid_group_set", zero, 8);
            ar.write_u32_array(0, "_obstacle_items_set", items, 8);
            group_memory empty;
            empty.save_state(ar, 0);
            ar.write_u32(0, "_corpses", 0);
            ar.write_u32(0, "_explosives_safe_time", 0);
            ar.write_u32(0, "_explosives", 0);
        });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(grp->load_state(*r, 0)) << c.name;
        EXPECT_EQ(grp->applied_obstacle_polygons[0], c.applied) << c.name;
        EXPECT_EQ(grp->obstacle_set() != nullptr, c.applied != 0) << c.name << ": no switch, no contexts";
        // Also called where no item was switched on, so releasing must cope with a group that
        // never got contexts.
        grp->release_contexts(*g);
        g->apply_changes();
    }
}

} // namespace
