// A brain's memory: what its senses remember in the squad's stores, how the merges pick a record,
// hearing levels and store slots, the enemy and danger choices with their inertia, artificial
// memories, and the memory's part of the brain's configuration and saved state.
#include "ai/brain/memory_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/brain/base_brain_unit.h"
#include "ai/groups/brain_group.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "testing/archive_bytes.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"

namespace {

// The lambda given to the message hook captures nothing, so it reaches the collected lines through
// this function-local static. The list outlives the test that fills it, so it has to be cleared
// before the hook is installed.
std::vector<std::string>& mem_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// The game object that the tests' weak refs point to. The world callbacks of mem_npc cast a ref
// back to this type and answer from its plain fields, so a test changes what the brains can find
// out by writing a field between two updates.
struct mem_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
    bool alive = true, enemy = true;
    const char* name = "thing";
    // As an explosive: who threw it (null: nobody), when it goes off, and whether it is quiet.
    mem_thing* thrower = nullptr;
    // An absolute time on the NPC's clock, not a delay: at now = 100000 an explosive with three
    // seconds left holds 103000.
    uint32_t goes_off = 0;
    bool quiet = false;
};

// Each call builds a new weak_ref, so the tests compare the cell() of two refs, which is the same
// for refs of one object.
weak_ref ref_of(mem_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Reads the time through a pointer into the first NPC, so the squad registry and that brain see
// the same clock. The pointer must be set before now_ms() is called, as there is no null check.
struct mem_clock final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// One object plays both roles the memory asks for: the body it belongs to (place, facing, clock,
// voice) and the world that judges other objects. A ref that resolves to no thing is answered as
// not alive, no enemy, at the origin and without a name.
struct mem_npc final : ai_npc, memory_world {
    // Starting at 100000 leaves room to take ages off the unsigned time: a record 10 s old gets
    // 90000 and does not wrap round.
    uint32_t now = 100000;
    vec3f at{0.0f, 0.0f, 0.0f};
    mem_thing self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    // The const_cast is needed because this method is const while a weak_ref is made from a
    // non-const thing.
    weak_ref ai_self() const override { return ref_of(const_cast<mem_thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* name = "listener";
    const char* ai_npc_name() const override { return name; }
    bool alive_npc = true;
    bool ai_npc_alive() const override { return alive_npc; }
    // The thing that has a brain of its own (a sound's source), and the level's player.
    const mem_thing* brain_thing = nullptr;
    const base_brain_unit* thing_brain = nullptr;
    mem_thing* player = nullptr;
    const base_brain_unit* brain_of(const weak_ref& o) const override {
        // The test of brain_thing comes first so that a ref resolving to null is not taken as
        // equal to a brain_thing that was never set.
        return brain_thing && o.get<mem_thing>() == brain_thing ? thing_brain : nullptr;
    }
    weak_ref level_player() const override { return player ? ref_of(*player) : weak_ref(); }
    std::vector<uint8_t> said;
    // Reactions pile up in the order they are spoken. Nothing here empties the list, so a test
    // clears it before the step whose words it wants to see.
    void ai_say_reaction(uint8_t r) override { said.push_back(r); }
    bool explosive_thrower(const weak_ref& e, weak_ref& thrower, uint32_t& time) const override {
        const mem_thing* t = e.get<mem_thing>();
        // On failure both output arguments stay as the caller left them. An explosive without a
        // thrower fails in the same way as a ref that resolves to nothing.
        if (!t || !t->thrower) return false;
        thrower = ref_of(*t->thrower);
        time = t->goes_off;
        return true;
    }
    bool explosive_quiet(const weak_ref& e) const override {
        const mem_thing* t = e.get<mem_thing>();
        return t && t->quiet;
    }
    const memory_world* ai_memory_world() const override { return this; }

    bool object_alive(const weak_ref& o) const override {
        const mem_thing* t = o.get<mem_thing>();
        return t && t->alive;
    }
    vec3f object_position(const weak_ref& o) const override {
        const mem_thing* t = o.get<mem_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_enemy(const ai_npc&, const weak_ref& o) const override {
        // The asking NPC is ignored, so one flag decides for both brains. Life is not looked at
        // either: a dead thing with the flag set still counts as an enemy here, and a caller has
        // to ask object_alive as well.
        const mem_thing* t = o.get<mem_thing>();
        return t && t->enemy;
    }
    const char* object_name(const weak_ref& o) const override {
        const mem_thing* t = o.get<mem_thing>();
        return t ? t->name : "";
    }
};

// Two brains of one squad, the first the one asked.
struct memory_fixture : ::testing::Test {
    // Members are destroyed in reverse order: the things first, then the brains, the NPCs, the
    // registry and the clock. The declaration order thus keeps each NPC alive longer than the
    // brain attached to it, and the clock longer than the registry that reads it.
    mem_clock clock;
    ai_groups registry;
    mem_npc npc[2];
    ai_brain_unit brain[2];
    mem_thing thing, other;
    void SetUp() override {
        clock.now = &npc[0].now;
        registry.set_world(&clock);
        thing.at = {10.0f, 0.0f, 0.0f};
        other.at = {20.0f, 0.0f, 0.0f};
        // Both brains carry the same group name and join the same registry, which puts them into
        // one squad with one set of stores. That sharing is what the tests of member masks rely
        // on.
        for (int i = 0; i < 2; ++i) {
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared("squad");
            ASSERT_TRUE(brain[i].join_group(registry));
        }
        // Member bits follow the order of joining. The tests write masks as literals (1u for the
        // first brain, 2u for the second, 3u for both), so these two checks guard the meaning of
        // those numbers.
        ASSERT_EQ(brain[0].memory.member_bit, 1u);
        ASSERT_EQ(brain[1].memory.member_bit, 2u);
    }
    void TearDown() override {
        // Leaving happens here, while the registry, the NPCs and the things still exist. It also
        // runs for a brain that a test has already taken out of the squad.
        for (ai_brain_unit& b : brain)
            b.leave_group();
    }
    base_memory_manager& mem() { return brain[0].memory; }
    // The pointer is dereferenced without a check, so this is for use while the first brain is in
    // the squad.
    group_memory& squad() { return *mem().squad_memory(); }
    uint32_t now() const { return npc[0].now; }
    // Both NPC clocks move together. The registry reads the first one only, so moving just one of
    // them would let the two members of a squad disagree about which records have run out.
    void set_now(uint32_t t) { npc[0].now = npc[1].now = t; }
    template <class R>
    R& put(memory_store<R>& s, uint32_t slot, mem_thing& t, uint32_t level, uint32_t valid) {
        // Writes straight into a slot and goes round the senses with their thresholds and minimum
        // lifetimes. Whatever the slot held is reset first, so fields not set below, such as the
        // sound type, the level masks and the visibility masks, start from the reset state; the
        // returned reference lets a test fill them in.
        R& r = s.records[slot];
        r.reset_slot();
        r.obj = ref_of(t);
        r.real = r.feel = t.at;
        r.obj_alive = memory_info::alive_yes;
        r.first_time = r.level_time = level;
        // An absolute end time rather than a duration, hence the now() + 1000 in the calls.
        r.valid_time = valid;
        // Bit 1 is the first brain: it both perceived the thing itself (owner_mask) and knows of
        // it (squad_mask). The two masks are separate, and a test changes them one by one to make
        // knowledge that came from the other member.
        r.owner_mask = r.squad_mask = 1u;
        return r;
    }
};

// The merge takes its time from one record but raises a flag for every sense that holds the
// object. In the first row level_time comes from the sound at 90001, yet visual_info is set too. A
// hit has to be more than 1000 ms newer than the sight to win: 91000 loses against 90000, 91001
// wins.
TEST_F(memory_fixture, theMergePicksHeardOverSeenAtOnceAndFeltOnlyASecondLater) {
    struct row {
        const char* what;
        uint32_t seen, heard, felt; // 0: none
        uint32_t want_level;
        bool visual, sound, hit;
    } rows[] = {
        {"heard 1 ms after seen", 90000, 90001, 0, 90001, true, true, false},
        {"heard before seen", 90000, 89000, 0, 90000, true, true, false},
        {"felt 1000 ms after seen", 90000, 0, 91000, 90000, true, false, true},
        {"felt 1001 ms after seen", 90000, 0, 91001, 91001, true, false, true},
        {"felt alone", 0, 0, 90000, 90000, false, false, true},
    };
    for (const row& r : rows) {
        // The rows share the squad's stores, so a record left from the row before would add its
        // flag to this one.
        squad().clear();
        // Age and validity are independent: the level time of 90000 is ten seconds old, but the
        // record holds until 101000 and so takes part in the merge.
        if (r.seen) put(squad().visual1, 0, thing, r.seen, now() + 1000);
        if (r.heard) put(squad().sound1, 0, thing, r.heard, now() + 1000);
        if (r.felt) put(squad().hit1, 0, thing, r.felt, now() + 1000);
        const memory_record m = mem().object_info_by_link(ref_of(thing), true, true);
        EXPECT_EQ(m.level_time, r.want_level) << r.what;
        EXPECT_EQ(m.visual_info, r.visual) << r.what;
        EXPECT_EQ(m.sound_info, r.sound) << r.what;
        EXPECT_EQ(m.hit_info, r.hit) << r.what;
    }
}

// The last argument of the lookup decides whether records that have run out are dropped;
// membership is checked either way. The end time itself still counts: at now = 100000 a record
// valid until 99999 is gone, one valid until 100000 is not.
TEST_F(memory_fixture, onlyValidRecordsAndOnlyThisMembersRecordsCount) {
    put(squad().sound1, 0, thing, 90000, now() - 1);
    EXPECT_FALSE(mem().object_info_by_link(ref_of(thing), true, true).sound_info) << "1 ms past";
    EXPECT_TRUE(mem().object_info_by_link(ref_of(thing), true, false).sound_info);
    squad().sound1.records[0].valid_time = now();
    EXPECT_TRUE(mem().object_info_by_link(ref_of(thing), true, true).sound_info) << "valid until now";
    // Only squad_mask changes here; owner_mask still names the first brain. The lookup fails all
    // the same, so what a member knows is read from squad_mask, and giving up the validity check
    // does not open the other member's records.
    squad().sound1.records[0].squad_mask = 2u;
    EXPECT_FALSE(mem().object_info_by_link(ref_of(thing), true, false).sound_info)
        << "the other member's knowledge is not this member's";
    EXPECT_TRUE(brain[1].memory.object_info_by_link(ref_of(thing), true, false).sound_info);
}

TEST_F(memory_fixture, unforcedMergesAnswerFromTheCurrentChoices) {
    // The stores are empty and the choice is written by hand, so 4242 can come from current_enemy
    // alone. With the second argument true the merge reads the stores instead, finds nothing and
    // gives a level time of 0.
    mem().current_enemy.obj = ref_of(thing);
    mem().current_enemy.level_time = 4242;
    EXPECT_EQ(mem().object_info_by_link(ref_of(thing), false, true).level_time, 4242u);
    EXPECT_EQ(mem().object_info_by_link(ref_of(thing), true, true).level_time, 0u);
    // A key without object while the current danger has none either.
    memory_info place;
    // The key is at 1, 2, 3, a place that current_danger was never given. They still match,
    // because neither has an object.
    place.reset();
    place.real = {1.0f, 2.0f, 3.0f};
    mem().current_danger.level_time = 77;
    EXPECT_EQ(mem().object_info(place, false, true).level_time, 77u);
    EXPECT_EQ(mem().object_info(place, true, true).level_time, 0u);
}

TEST_F(memory_fixture, soundLevelsFollowTheThresholdsAndTheDangerKindNeedsTheDangerOne) {
    sound_sensor& s = *mem().sound();
    struct row {
        uint8_t type;
        float power;
        uint8_t level;
    } rows[] = {{2, 0.5f, 2}, {4, 0.5f, 0}, {4, 0.8f, 4}, {3, 0.6f, 3}, {1, 0.12f, 1}, {1, 0.11f, 0}};
    for (const row& r : rows)
        EXPECT_EQ(s.level_of(r.type, r.power), r.level) << int(r.type) << " at " << r.power;
    // Level 0 of the danger kind is still heard: the power reached a threshold.
    ai_sound_event e;
    e.part[0].position = {3.0f, 0.0f, 0.0f};
    e.part[0].valid_until = now() + 5000;
    e.type = 4;
    e.power = 0.5f;
    EXPECT_NE(s.hear(e, false, str_shared("test")), 0u);
    e.power = 0.05f;
    EXPECT_EQ(s.hear(e, false, str_shared("test")), 0u) << "below every threshold";
}

TEST_F(memory_fixture, aHeardDangerKeepsItsLevelWhileAWeakerSoundOfTheSameObjectArrives) {
    sound_sensor& s = *mem().sound();
    s.hear_object(ref_of(thing), nullptr, thing.at, 0, now() + 5000, true, 4, 0.9f, str_shared("shot"),
                  false);
    // The pointer stays good for the whole test because later sounds of the same object are
    // written into the same slot. The checks below therefore read the updated record through it.
    const sound_memory_record* r = find_by_object(squad().sound1, ref_of(thing), 1u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->danger_mask, 1u);
    // At 101000 the first sound, remembered until 105000, has not run out, so the sound of type 2
    // at power 0.2 must not lower the level or add its own disturb bit.
    set_now(now() + 1000);
    s.hear_object(ref_of(thing), nullptr, thing.at, 0, now() + 5000, true, 2, 0.2f, str_shared("steps"),
                  false);
    EXPECT_EQ(r->danger_mask, 1u) << "still valid: the stronger level stays";
    EXPECT_EQ(r->disturb_mask, 0u);
    // Once the memory ran out, a weak sound is only a disturbance.
    set_now(now() + 10000);
    s.hear_object(ref_of(thing), nullptr, thing.at, 0, now() + 5000, true, 2, 0.2f, str_shared("steps"),
                  false);
    EXPECT_EQ(r->danger_mask, 0u);
    EXPECT_EQ(r->disturb_mask, 1u);
}

// An artificial memory is written as a sound, once in the object set (sound1) and once in the
// place set (sound2). Power 0.5 gives an end of 102500 at now = 100000, and whatever end is asked
// for, no sound is kept for less than two seconds.
TEST_F(memory_fixture, artificialMemoriesLastAtLeastTwoSecondsAndLockedOnesAnHour) {
    struct row {
        float power;
        uint32_t ahead;
    } rows[] = {{0.5f, 2500}};
    for (const row& r : rows) {
        mem().add_memory(thing.at, ref_of(thing), false, false, r.power);
        // A light alert: the place is this member's, the object only heard of.
        memory_info key;
        key.reset();
        key.obj = ref_of(thing);
        const sound_memory_record* rec = find_by_key(squad().sound2, key, 1u);
        EXPECT_EQ(squad().sound1.records[0].obj.cell(), ref_of(thing).cell());
        // The object is on record but no member bit is set in squad_mask, so a lookup by object
        // finds nothing for this member although the slot is taken.
        EXPECT_EQ(squad().sound1.records[0].squad_mask, 0u);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->valid_time, now() + r.ahead);
    }
    // Asked for 1000 ms, kept 2000.
    mem().sound()->hear_object(ref_of(other), nullptr, other.at, 0, now() + 1000, true, 2, 0.5f,
                               str_shared("test"), false);
    const sound_memory_record* short_one = find_by_object(squad().sound1, ref_of(other), 1u);
    ASSERT_NE(short_one, nullptr);
    EXPECT_EQ(short_one->valid_time, now() + 2000);
    // A lock the enemy manager refuses: one line, and the heard memory holds for an hour.
    thing.enemy = false;
    mem_lines().clear();
    // The hook is global, so it is taken off again right after the one call under test. Messages
    // from later steps then do not end up in the list compared below.
    debug_msg_set_hook([](const char* text) { mem_lines().push_back(text); });
    mem().add_memory(thing.at, ref_of(thing), false, true, -1.0f);
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(
        mem_lines(),
        (std::vector<std::string>{
            "!G cannot lock enemy [thing] for [listener] - [enemy is dead or not enemy or in safety]"}));
    memory_info key;
    key.reset();
    key.obj = ref_of(thing);
    const sound_memory_record* held = find_by_key(squad().sound2, key, 1u);
    ASSERT_NE(held, nullptr);
    // The hour, 3600000 ms, is granted because a lock was asked for. The refusal by the enemy
    // manager does not shorten it.
    EXPECT_EQ(held->valid_time, now() + 3600000u);
}

TEST_F(memory_fixture, aFullStoreReplacesItsOldestAndADeathStartsTheKnowledgeAgain) {
    memory_store<sound_memory_record>& s = squad().sound1;
    // The vector is made at its full size and never grows, so the things stay where the refs in
    // the store point.
    std::vector<mem_thing> many(32);
    // Slot 7 gets level time 50000, the others 50100 + i, that is 50100 to 50131. All of them
    // remain valid until 110000, so the slot is chosen by its level time and not because its
    // record ran out.
    for (uint32_t i = 0; i < 32; ++i)
        put(s, i, many[i], 50000 + (i == 7 ? 0 : 100 + i), now() + 10000);
    mem().sound()->hear_object(ref_of(thing), nullptr, thing.at, 0, now() + 5000, true, 2, 0.5f,
                               str_shared("test"), false);
    EXPECT_EQ(s.records[7].obj.cell(), ref_of(thing).cell()) << "the slot with the smallest level time";
    // Heard alive, then heard dead: a fresh first time and no member knows it any more.
    set_now(now() + 100);
    // Both masks are filled with both members first, so the zero expected below must come from the
    // death and not from a mask that was empty before.
    s.records[7].squad_mask = s.records[7].owner_mask = 3u;
    thing.alive = false;
    // The bool after the end time tells whether the object is alive. Going from alive to dead
    // restarts the record in its own slot and does not take a second one.
    mem().sound()->hear_object(ref_of(thing), nullptr, thing.at, 0, now() + 5000, false, 2, 0.5f,
                               str_shared("test"), false);
    EXPECT_EQ(s.records[7].first_time, now());
    EXPECT_EQ(s.records[7].squad_mask, 0u);
    EXPECT_EQ(s.records[7].obj_alive, memory_info::alive_no);
}

TEST_F(memory_fixture, feelingWritesThePlaceAlwaysAndTheObjectOnlyWhenStrongEnough) {
    // Strength decides between the two sets: at 0.001 only the place set (hit2) is written, at
    // 0.01 the object set (hit1) as well. The record in slot 0 of hit2 serves as its own key, as
    // the test has no other handle on it.
    mem().hit()->feel_hit(ref_of(thing), thing.at, 0.001f);
    EXPECT_NE(find_by_key(squad().hit2, static_cast<const memory_info&>(squad().hit2.records[0]), 1u),
              nullptr);
    EXPECT_EQ(find_by_object(squad().hit1, ref_of(thing), 1u), nullptr) << "a danger only";
    mem().hit()->feel_hit(ref_of(thing), thing.at, 0.01f);
    const hit_memory_record* r = find_by_object(squad().hit1, ref_of(thing), 1u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->valid_time, now() + 2000);
}

// A selector whose costs the test sets by hand, so that the choosing itself can be watched without
// distances or visibility. Lower costs are better, and an object not in the list costs 0.
struct fixed_cost final : object_selector {
    std::vector<std::pair<weak_link*, float>> costs;
    int changes = 0;
    float cost(const object_item& i) const override {
        for (const auto& [c, v] : costs)
            if (c == i.object.cell()) return v;
        return 0.0f;
    }
    bool is_better(const object_item& n, const object_item& p) const override {
        // The margin is strict: against a present choice at 50 a rival at 40 is not better, one at
        // 39 is. It keeps small differences in cost from moving the choice back and forth.
        return cost(n) < cost(p) - 10.0f;
    }
    void on_change(const object_item*, const object_item*) override { ++changes; }
    // Left empty, so a candidate keeps the record it was added with and the stores play no part.
    void refresh(object_item&) override {}
};

TEST_F(memory_fixture, theChoiceKeepsTheEarlierOfEqualsAndHoldsForItsInertia) {
    fixed_cost sel;
    sel.bind(&mem());
    sel.costs = {{ref_of(thing).cell(), 50.0f}, {ref_of(other).cell(), 50.0f}};
    memory_record r;
    sel.add_or_refresh(ref_of(thing), r, 1);
    sel.add_or_refresh(ref_of(other), r, 1);
    sel.update();
    ASSERT_NE(sel.selected_item(), nullptr);
    EXPECT_EQ(sel.selected_item()->object.cell(), ref_of(thing).cell()) << "ties keep the earlier";
    const uint32_t chosen_at = now();
    struct row {
        uint32_t after;
        float other_cost;
        bool changes;
    } rows[] = {{1900, -50.0f, false}, {2100, 40.0f, false}, {2100, 39.0f, true}};
    for (const row& rw : rows) {
        set_now(chosen_at + rw.after);
        sel.costs[1].second = rw.other_cost;
        sel.update();
        EXPECT_EQ(sel.selected_item()->object.cell() == ref_of(other).cell(), rw.changes)
            << rw.after << " ms, cost " << rw.other_cost;
    }
}

TEST_F(memory_fixture, aGonePreviousChoiceGivesWayAtOnce) {
    fixed_cost sel;
    sel.bind(&mem());
    // Created on the heap so the test can end its life while the selector still lists it.
    auto doomed = std::make_unique<mem_thing>();
    // 5 against 10 does not beat the margin of 10, and no time passes before the second update.
    // Neither cost nor elapsed inertia can explain the change, which leaves the death of the first
    // choice.
    sel.costs = {{ref_of(*doomed).cell(), 10.0f}, {ref_of(other).cell(), 5.0f}};
    memory_record r;
    sel.add_or_refresh(ref_of(*doomed), r, 1);
    sel.update();
    sel.add_or_refresh(ref_of(other), r, 1);
    doomed.reset();
    sel.update();
    ASSERT_NE(sel.selected_item(), nullptr);
    EXPECT_EQ(sel.selected_item()->object.cell(), ref_of(other).cell());
}

TEST_F(memory_fixture, dangerPlacesAreForgottenPast200Ms) {
    mental_state_selector& d = *mem().dangers();
    memory_info a, b;
    a.reset();
    b.reset();
    a.real = {1.0f, 0.0f, 0.0f};
    b.real = {2.0f, 0.0f, 0.0f};
    memory_record r;
    // The ages are 201 and 200 ms: the limit itself is still kept. The keys have no object, so the
    // two entries are told apart by their positions, and the x of 2 shows which one remained.
    d.add_or_refresh(a, r, now() - 201);
    d.add_or_refresh(b, r, now() - 200);
    d.forget();
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_FLOAT_EQ(d.items[0].key.real.x, 2.0f);
}

TEST_F(memory_fixture, enemyChecksAndCosts) {
    const char* reason = "";
    memory_record seen;
    seen.reset_record();
    seen.visual_info = true;
    // The squad holds a visual record, but its visible_mask is empty: the thing was seen and is
    // not in view now. Sight as the only knowledge is then refused, while the same knowledge with
    // a sound added passes.
    visual_memory_record& v = put(squad().visual1, 0, thing, now(), now() + 1000);
    EXPECT_FALSE(check_enemy(mem(), ref_of(thing), seen, false, reason));
    EXPECT_STREQ(reason, "vision but not visible");
    memory_record heard = seen;
    heard.sound_info = true;
    EXPECT_TRUE(check_enemy(mem(), ref_of(thing), heard, false, reason));
    // With the member's bit in visible_mask the knowledge by sight alone is enough. The reference
    // v points into the store, so the lookup sees the change at once.
    v.visible_mask = 1u;
    EXPECT_TRUE(check_enemy(mem(), ref_of(thing), seen, false, reason));
    EXPECT_FALSE(check_enemy(mem(), weak_ref(), seen, false, reason));
    EXPECT_STREQ(reason, "enemy is zero");
    thing.enemy = false;
    EXPECT_FALSE(check_enemy(mem(), ref_of(thing), seen, false, reason));
    EXPECT_STREQ(reason, "enemy is dead or not enemy or in safety");
    // 10 m away, visible: 5 off; in sight line too: 1000 more off; a quarter turn off the body's
    // heading adds its angle.
    object_item i;
    i.object = ref_of(thing);
    i.record.feel = i.record.real = thing.at;
    const float turn = 1.5707964f;
    EXPECT_NEAR(mem().enemies()->enemy_cost(i), 5.0f + turn, 1e-3f);
    v.los_mask = 1u;
    EXPECT_NEAR(mem().enemies()->enemy_cost(i), -995.0f + turn, 1e-3f);
}

// Runs the whole way from an event to the choices: hearing writes the stores, the update then
// picks both an enemy and a danger from them. A sound of type 4 at 0.9 reaches the danger level,
// which makes it good for both.
TEST_F(memory_fixture, thePassChoosesTheHeardEnemyAndThePlace) {
    ai_sound_event e;
    e.part[0].object = ref_of(thing);
    e.part[0].position = thing.at;
    e.part[0].valid_until = now() + 5000;
    e.type = 4;
    e.power = 0.9f;
    ASSERT_NE(mem().sound()->hear_sound(e, false, str_shared("test")), 0u);
    mem().update(100);
    EXPECT_EQ(mem().current_enemy.obj.cell(), ref_of(thing).cell());
    EXPECT_TRUE(mem().current_enemy.sound_info);
    EXPECT_TRUE(brain[0].is_chosen_enemy(ref_of(thing)));
    EXPECT_FALSE(brain[0].is_chosen_enemy(weak_ref())) << "none is no choice while one is made";
    EXPECT_FALSE(brain[0].is_chosen_enemy(ref_of(other)));
    EXPECT_EQ(mem().current_danger.obj.cell(), ref_of(thing).cell());
    // The other member heard nothing itself and chose nothing.
    brain[1].memory.update(100);
    EXPECT_FALSE(brain[1].memory.current_enemy.obj.is_alive());
    brain[0].clear_memory();
    mem().update(100);
    EXPECT_FALSE(mem().current_enemy.obj.is_alive()) << "the squad forgot";
    EXPECT_TRUE(brain[0].is_chosen_enemy(weak_ref())) << "none is the choice without one";
    EXPECT_FALSE(brain[0].is_chosen_enemy(ref_of(thing)));
}

TEST_F(memory_fixture, aMemberThatLeavesTakesItsBitAndTheNextMemberMovesDown) {
    // Both members know the thing. When the first one leaves, the second takes over bit 1 in its
    // next update, and what it knew under bit 2 must then be found under bit 1. Without moving the
    // record masks along with the member bit, members would lose or swap their knowledge.
    put(squad().sound1, 0, thing, now(), now() + 1000).squad_mask = 3u;
    brain[0].leave_group();
    brain[1].update(16);
    EXPECT_EQ(brain[1].memory.member_bit, 1u);
    EXPECT_TRUE(brain[1].memory.object_info_by_link(ref_of(thing), true, true).sound_info);
}

// ---- the mental state ------------------------------------------------------------------------

namespace {

// Fills the source part of the event and leaves the other parts at their defaults, so such a sound
// names no enemy, threat or killer.
ai_sound_event sound_of(mem_thing& t, uint8_t type, float power, uint32_t until) {
    ai_sound_event e;
    e.part[0].object = ref_of(t);
    e.part[0].position = t.at;
    e.part[0].valid_until = until;
    e.type = type;
    e.power = power;
    return e;
}

} // namespace

TEST_F(memory_fixture, theStimulusOfASoundFollowsItsTypeLevelAndSource) {
    struct stimulus_case {
        uint8_t type;
        uint32_t level_index; // 0 none, 1 disturb .. 4 danger
        bool enemy;
        uint8_t want;
    };
    // Type and level work together. Type 2 gives 1 at the disturb level and 3 at the danger level,
    // type 4 already gives 3 at the disturb level, and type 5 counts only when it comes from an
    // enemy. Type 1 from a friend gives nothing, from an enemy 2 or, at the danger level, 3.
    const stimulus_case cases[] = {
        {0, 4, true, 0},  {1, 2, false, 0}, {1, 2, true, 2},  {1, 4, true, 3},
        {2, 1, false, 1}, {2, 4, false, 3}, {3, 3, false, 4}, {5, 3, false, 0},
        {5, 3, true, 4},  {4, 1, false, 3}, {6, 0, false, 0}, {4, 4, false, 4},
    };
    for (const stimulus_case& c : cases) {
        squad().clear();
        thing.enemy = c.enemy;
        sound_memory_record& h = put(squad().sound1, 0, thing, now(), now() + 1000);
        h.type = c.type;
        uint32_t* masks[4] = {&h.disturb_mask, &h.light_alert_mask, &h.alert_mask, &h.danger_mask};
        // Index 1 to 4 maps to entries 0 to 3 of the array, and index 0 leaves all four masks
        // empty, which stands for a sound that reached no level.
        if (c.level_index) *masks[c.level_index - 1] = 1u;
        memory_record r = mem().object_info_by_link(ref_of(thing), true, false);
        EXPECT_EQ(mem().dangers()->stimulus_level(r), c.want)
            << "type " << int(c.type) << ", index " << c.level_index << (c.enemy ? ", enemy" : "");
    }
    // Heard but not by this member: an enemy disturbs, anything else nothing.
    squad().clear();
    // The record says a sound is known, but the stores hold none for this member. The stimulus
    // then has no type or level to go by, and only hostility is left to decide.
    memory_record heard;
    heard.reset_record();
    heard.obj = ref_of(thing);
    heard.sound_info = true;
    thing.enemy = true;
    EXPECT_EQ(mem().dangers()->stimulus_level(heard), 1);
    thing.enemy = false;
    EXPECT_EQ(mem().dangers()->stimulus_level(heard), 0);
    // A sound without a source is known by its place alone, and alarms by its levels there.
    sound_memory_record& place = squad().sound2.records[0];
    place.reset_slot();
    place.real = place.feel = {5.0f, 0.0f, 5.0f};
    place.level_time = now();
    place.valid_time = now() + 1000;
    place.squad_mask = 1u;
    place.type = 4;
    place.danger_mask = 1u;
    memory_record at_place;
    at_place.reset_record();
    at_place.real = place.real;
    at_place.sound_info = true;
    EXPECT_EQ(mem().dangers()->stimulus_level(at_place), 4);
}

TEST_F(memory_fixture, aDangerSoundRaisesAFreeNpcStraightToUberAlert) {
    thing.enemy = false; // no enemy to choose: the sound alone does it
    ASSERT_NE(mem().sound()->hear_sound(sound_of(thing, 4, 0.9f, now() + 5000), false, str_shared("shot")),
              0u);
    // The count has already gone up before any update, so hearing reports to the selector
    // directly. The mental state itself moves in the update that follows, here from 0 to 40
    // without passing through the states between.
    EXPECT_GE(mem().dangers()->sounds_count, 1u) << "the remembered sound was reported";
    mem().update(100);
    EXPECT_EQ(mem().dangers()->mental_state, 40);
    ASSERT_NE(mem().dangers()->selected_item(), nullptr);
    EXPECT_EQ(mem().dangers()->selected_item()->record.obj.cell(), ref_of(thing).cell());
}

TEST_F(memory_fixture, aSeenLivingFriendIsNoTarget) {
    thing.enemy = false;
    visual_memory_record& v = put(squad().visual2, 0, thing, now(), now() + 1000);
    v.visual_info = true;
    // The friend is in view at this moment, so the refusal cannot be put down to a sight that is
    // gone.
    v.visible_mask = 1u;
    EXPECT_FALSE(mem().dangers()->report_visual(v));
    mem().update(100);
    EXPECT_EQ(mem().dangers()->selected_item(), nullptr);
    EXPECT_EQ(mem().dangers()->mental_state, 0);
}

TEST_F(memory_fixture, timersRaiseToAlertAndCalmDown) {
    mental_state_selector& m = *mem().dangers();
    thing.enemy = false;
    // A light sound disturbs; with la_alert_time 0 the NPC is alert in the same update.
    m.la_alert_time = 0;
    m.la_free_inertia_time = 1000;
    m.a_free_inertia_time = 2000;
    m.max_sounds_count = 100;
    m.sound_count = m.vision_time = 100;
    m.sound_period = m.vision_period = 100000;
    // Traced from 100000: the sound asks for 300 ms and is kept until 102000. The update at 101500
    // still finds it and moves the free time to 103500. At 102500 the sound is gone but the state
    // holds, and at 103501 the time has passed and the state falls to 0.
    mem().sound()->hear_sound(sound_of(thing, 2, 0.2f, now() + 300), false, str_shared("steps"));
    mem().update(100);
    EXPECT_EQ(m.mental_state, 30) << "disturbed, then alert at once";
    // The sound is remembered for 2 s: each update with it pushes the free time on; once it is
    // gone, the NPC calms down when that time has passed.
    set_now(now() + 1500);
    mem().update(100);
    EXPECT_EQ(m.mental_state, 30);
    set_now(now() + 1000);
    mem().update(100);
    EXPECT_EQ(m.selected_item(), nullptr) << "the sound is forgotten";
    EXPECT_EQ(m.mental_state, 30) << "free only 2 s after the last update with a target";
    set_now(now() + 1001);
    mem().update(100);
    EXPECT_EQ(m.mental_state, 0) << "calm again";

    // Counted sounds lift a disturbed NPC to light alert.
    m.reset_counters();
    // A minute is far longer than the 300 ms of this loop, so the alert timer stays out of it and
    // only the count can lift the state.
    m.la_alert_time = 60000;
    m.max_sounds_count = 4; // a sound heard is remembered twice, as an object and as a place
    // The first sound adds 2 and the change to disturbed sets the count back to 0. The second
    // brings it to 2, below the limit of 4, and the third to 4, which lifts the state to 20.
    for (uint8_t want : {10, 10, 20}) {
        set_now(now() + 100);
        mem().sound()->hear_sound(sound_of(thing, 2, 0.2f, now() + 3000), false, str_shared("steps"));
        mem().update(100);
        EXPECT_EQ(m.mental_state, want) << "the count restarts on entering disturbed: " << m.sounds_count;
    }
}

TEST_F(memory_fixture, aLiveEnemyMakesTheNpcUberAlertWithoutATarget) {
    // The enemy is set by hand with empty stores, and the selector is updated on its own, so the
    // state of 40 comes from the enemy and not from a remembered danger.
    mem().enemies()->current = ref_of(thing);
    mem().dangers()->update();
    EXPECT_EQ(mem().dangers()->selected_item(), nullptr);
    EXPECT_EQ(mem().dangers()->mental_state, 40);
    thing.alive = false;
    // The state is put back to 0 by hand, so that the next update shows whether a dead enemy would
    // raise it again.
    mem().dangers()->mental_state = 0;
    mem().dangers()->update();
    EXPECT_EQ(mem().dangers()->mental_state, 0) << "a dead one does not";
}

TEST_F(memory_fixture, theSavedMentalStateLoadsFreeAfreshAndRefusesANonState) {
    struct load_case {
        uint8_t state;
        bool loads, timers_kept;
    };
    // 35 lies between two states and 60 beyond the highest one loaded here, so both are refused.
    // State 0 loads but starts its counters and the free timer at 0, while 20 and 50 bring back
    // the saved values.
    for (const load_case& c :
         {load_case{0, true, false}, load_case{20, true, true}, load_case{50, true, true},
          load_case{35, false, false}, load_case{60, false, false}}) {
        mental_state_selector& m = *mem().dangers();
        m.mental_state = c.state;
        m.la_free_timer = now() + 5000;
        m.sounds_count = 3;
        m.vision_value = 700;
        // io_state serves both directions, depending on the stream. Writing does not check the
        // state, which is how 35 and 60 get into the bytes that loading then has to judge.
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& w) { m.io_state(w); });
        // The live counters are cleared between saving and loading, so a 3 or 700 found afterwards
        // was read from the archive.
        m.reset_counters();
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        // The recorder must exist before the load, as the refusal is reported during it.
        test_support::log_recorder lines;
        EXPECT_EQ(m.io_state(*r), c.loads) << int(c.state);
        if (!c.loads) {
            EXPECT_TRUE(lines.contains("! load: mental state")) << int(c.state);
            // After a refused load only the result and the log line are checked; nothing is
            // expected of the fields.
            continue;
        }
        EXPECT_EQ(m.mental_state, c.state);
        EXPECT_EQ(m.sounds_count, c.timers_kept ? 3u : 0u) << int(c.state);
        EXPECT_EQ(m.vision_value, c.timers_kept ? 700u : 0u) << int(c.state);
        EXPECT_EQ(m.la_free_timer, c.timers_kept ? now() + 5000 : 0u) << int(c.state);
    }
}

// ---- the enemy choice -------------------------------------------------------------------------

TEST_F(memory_fixture, aLiveLockedEnemyWinsAtAnyDistance) {
    other.at = {1000.0f, 0.0f, 0.0f};
    // The rival is 10 m away and known by a sound of type 4, so it would be chosen without the
    // lock. The locked thing is 1000 m away and not in the stores at all.
    put(squad().sound1, 0, thing, now(), now() + 5000).type = 4;
    const char* reason = "";
    ASSERT_TRUE(mem().enemies()->lock_enemy(ref_of(other), reason));
    mem().update(100);
    EXPECT_EQ(mem().enemies()->current.cell(), ref_of(other).cell());
    object_item near_one;
    near_one.object = ref_of(thing);
    near_one.record.feel = near_one.record.real = thing.at;
    // While the lock lives, another candidate gets the highest cost there is, so distance and
    // visibility cannot outweigh the lock.
    EXPECT_EQ(mem().enemies()->enemy_cost(near_one), FLT_MAX);
    other.alive = false;
    // No time passes before this update, so the fall back to the nearer enemy does not wait for
    // the inertia of the earlier choice.
    mem().update(100);
    EXPECT_EQ(mem().enemies()->current.cell(), ref_of(thing).cell()) << "a dead lock overrides nothing";
    // The lock's reasons.
    thing.enemy = false;
    EXPECT_FALSE(mem().enemies()->lock_enemy(ref_of(thing), reason));
    EXPECT_STREQ(reason, "enemy is dead or not enemy or in safety");
    EXPECT_FALSE(mem().enemies()->lock_enemy(weak_ref(), reason));
    EXPECT_STREQ(reason, "enemy is zero");
}

TEST_F(memory_fixture, aSoundOnlyEnemyCountsOnlyAsADangerSound) {
    const char* reason = "";
    memory_record heard;
    heard.reset_record();
    heard.obj = ref_of(thing);
    heard.sound_info = true;
    // The level masks stay empty and the type alone changes between the two checks, so it is the
    // type and not the loudness that makes a heard enemy acceptable.
    sound_memory_record& h = put(squad().sound1, 0, thing, now(), now() + 5000);
    h.type = 2;
    EXPECT_FALSE(mem().enemies()->accept_with_reason(ref_of(thing), heard, false, reason));
    EXPECT_STREQ(reason, "enemy's danger_type == none");
    h.type = 4;
    EXPECT_TRUE(mem().enemies()->accept_with_reason(ref_of(thing), heard, false, reason));
}

TEST_F(memory_fixture, aLostEnemyIsHeldForTheStaticWaitThenDropped) {
    enemy_selector& e = *mem().enemies();
    e.post_enemy_wait_static = 500;
    // Without a random share the end of the wait can be computed exactly, as target_time is
    // further down.
    e.post_enemy_wait_random = 0;
    e.enemy_remember_time = 1000;
    // Heard at 100000 with an end of 100100, the sound is kept until 102000 by the minimum of two
    // seconds. Even with the remember time of 1000 ms on top that is 103000, so at 103200 the
    // candidate is gone, and the wait of 500 ms from the last selection is over as well.
    mem().sound()->hear_sound(sound_of(thing, 4, 0.9f, now() + 100), false, str_shared("shot"));
    mem().update(100);
    ASSERT_EQ(e.current.cell(), ref_of(thing).cell());
    // Past its valid time and the remember time the candidate goes; the wait counts from the
    // last selection.
    set_now(now() + 3200);
    mem().update(100);
    EXPECT_FALSE(e.current.is_alive()) << "3.2 s later the wait of 0.5 s is long over";
    EXPECT_FALSE(mem().current_enemy.obj.is_alive());

    mem().sound()->hear_sound(sound_of(thing, 4, 0.9f, now() + 100), false, str_shared("shot"));
    mem().update(100);
    ASSERT_TRUE(e.current.is_alive());
    // Raising the wait after the choice still has an effect, because the end of the wait is worked
    // out when the enemy is lost. Chosen at 103200, it is held at 106400, as the wait runs until
    // 108200, and dropped at 111400.
    e.post_enemy_wait_static = 5000;
    const uint32_t selected_at = e.select_time;
    set_now(now() + 3200);
    mem().update(100);
    EXPECT_EQ(e.target_time, selected_at + 5000) << "counted from the last selection";
    EXPECT_EQ(e.current.cell(), ref_of(thing).cell()) << "held through the wait";
    set_now(now() + 5000);
    mem().update(100);
    EXPECT_FALSE(e.current.is_alive());
}

TEST_F(memory_fixture, anArmedExplosiveBecomesASquadDangerOnEveryOffer) {
    mem_thing grenade;
    grenade.at = {3.0f, 0.0f, 0.0f};
    grenade.enemy = false;
    grenade.thrower = &other;
    grenade.goes_off = now() + 3000;
    // The grenade itself is no enemy and is offered through an ordinary visual record, valid until
    // 101000. That record holds in all three updates, so the last one differs only in the time the
    // grenade goes off.
    put(squad().visual1, 0, grenade, now(), now() + 1000);
    mem().update(100);
    mem().update(100);
    // registered counts offers and not explosives: two updates give 2, while the squad's list
    // keeps one entry for the one grenade.
    EXPECT_EQ(mem().explosives()->registered, 2u);
    ai_group* g = brain[0].membership()->group();
    ASSERT_TRUE(g && g->explosives);
    EXPECT_EQ(g->explosives->size(), 1u) << "one explosive, registered once with the squad";
    grenade.goes_off = now() - 1;
    mem().update(100);
    EXPECT_EQ(mem().explosives()->registered, 2u) << "gone off: no longer a danger";
}

// ---- configuration and state ----------------------------------------------------------------

TEST(memory_state, aNeverAttachedManagerSavesOnlyThatItIsNotValid) {
    base_memory_manager m(nullptr);
    // The manager was made without an owner. Its state is the single flag, so loading it back has
    // to succeed without touching any component, and both readers must end with no bytes left.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_keyed), [&](archive_stream& w) { m.save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    bool valid = true;
    io(*r, "valid", valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(r->bytes_left(0), 0u);
    // A second reader over the same bytes, since the first has already been read to its end.
    ref_ptr<archive_stream> again = test_support::archive_reader(bytes);
    EXPECT_TRUE(m.load_state(*again));
    EXPECT_EQ(again->bytes_left(0), 0u);
}

TEST_F(memory_fixture, theBrainsConfigurationCarriesItsMemoryOrDropsIt) {
    // Both archive layouts, keyed and plain, have to carry the same configuration.
    for (uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        // Two values, one from the hearing and one from the enemy choice, are changed before
        // saving, so the copy can only have them from the archive.
        mem().sound()->thresholds[1][2] = 0.33f;
        mem().enemies()->enemy_remember_time = 1234;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { brain[0].save_config(w); });
        ai_brain_unit copy;
        mem_npc n;
        // The copy has a body but joins no squad; loading a configuration does not need one.
        copy.attach(&n);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && copy.load_config(*r)) << int(flags);
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_TRUE(copy.memory.all_components_set());
        EXPECT_FLOAT_EQ(copy.memory.sound()->thresholds[1][2], 0.33f);
        EXPECT_EQ(copy.memory.enemies()->enemy_remember_time, 1234u);
        // Without its memory (flags0 bit 1 clear) a configured brain remembers nothing.
        brain[1].memory.detach();
        const std::vector<uint8_t> bare =
            test_support::archive_bytes(flags, [&](archive_stream& w) { brain[1].save_config(w); });
        ref_ptr<archive_stream> r2 = test_support::archive_reader(bare);
        ASSERT_TRUE(r2 && copy.load_config(*r2));
        EXPECT_FALSE(copy.memory.all_components_set());
        // Restores the second brain's memory, so the next layout starts from the same setup.
        brain[1].memory.attach(&npc[1]);
    }
}

TEST_F(memory_fixture, aSavedStateKeepsTheSquadAndTheMemoryAndLoadsCalm) {
    for (uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        // Two separate states are saved: the brain's own, which is danger here and comes back as
        // free, and that of the danger selector, whose counters come back as they were.
        brain[0].store_mental_state(base_brain_unit::mental_danger, now());
        // Counters survive a disturbed state; a free one starts them afresh.
        mem().dangers()->mental_state = 10;
        mem().dangers()->sounds_count = 7;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { brain[0].save_state(w); });
        ai_brain_unit copy;
        mem_npc n;
        copy.attach(&n);
        // The copy starts in another squad, so finding it in "squad" afterwards shows that loading
        // moved it there.
        copy.group_name = str_shared("elsewhere");
        ASSERT_TRUE(copy.join_group(registry));
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && copy.load_state(*r)) << int(flags);
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(copy.mental_state, base_brain_unit::mental_free) << "saved in danger, loaded free";
        EXPECT_EQ(copy.memory.dangers()->sounds_count, 7u);
        ASSERT_TRUE(copy.membership()->group());
        EXPECT_STREQ(copy.membership()->group()->name().c_str(), "squad");
        EXPECT_EQ(copy.heavy_update_time, 0u) << "thinks in its first frame";
        // The copy leaves the squad before going on, so it takes no member place while the second
        // brain leaves and rejoins.
        copy.leave_group();
        // Saved outside any squad: the loaded brain leaves its own.
        brain[1].leave_group();
        const std::vector<uint8_t> alone =
            test_support::archive_bytes(flags, [&](archive_stream& w) { brain[1].save_state(w); });
        // Put into a squad again first, as the load has to take it out of one.
        copy.group_name = str_shared("elsewhere");
        ASSERT_TRUE(copy.join_group(registry));
        ref_ptr<archive_stream> r2 = test_support::archive_reader(alone);
        ASSERT_TRUE(r2 && copy.load_state(*r2));
        EXPECT_EQ(copy.membership()->group(), nullptr);
        // The second brain goes back into its squad for the next pass of the loop and for the
        // tear-down.
        brain[1].group_name = str_shared("squad");
        ASSERT_TRUE(brain[1].join_group(registry));
    }
}

// The squad's hints reach a living member in its heavy update: a new corpse says 20; an explosive
// thrown by an enemy says 24, by anyone else closer than 5 m says 25 unless it is quiet; a hint
// that says nothing is still cleared.
TEST_F(memory_fixture, theSquadsCorpseAndExplosiveHintsAreSaidOnceAndCleared) {
    mem_thing bomb, friend_thrower, enemy_thrower;
    friend_thrower.enemy = false;
    struct hint_case {
        const char* what;
        float distance;
        mem_thing* thrower;
        int32_t goes_off_in;
        bool quiet, self_thrown;
        std::vector<uint8_t> said;
    } cases[] = {
        {"a friend's, 4.9 m", 4.9f, &friend_thrower, 500, false, false, {25}},
        {"a friend's, 5.0 m", 5.0f, &friend_thrower, 500, false, false, {}},
        {"a quiet one", 1.0f, &friend_thrower, 500, true, false, {}},
        {"an enemy's, far", 30.0f, &enemy_thrower, 500, false, false, {24}},
        {"already gone off", 1.0f, &friend_thrower, -1, false, false, {}},
        {"thrown by nobody", 1.0f, nullptr, 500, false, false, {}},
        {"thrown by itself", 1.0f, nullptr, 500, false, true, {}},
    };
    group_member_list& members = *brain[0].membership()->group()->members;
    // The squad's entry for this brain is looked up by its member. The result is signed and
    // checked before it is used as an unsigned index, since a negative value would turn into a
    // huge one.
    const int32_t me = members.index_of(&brain[0].membership()->member());
    ASSERT_GE(me, 0);
    for (const hint_case& c : cases) {
        SCOPED_TRACE(c.what);
        npc[0].said.clear();
        bomb.at = {c.distance, 0.0f, 0.0f};
        // For the self-thrown case the bomb is its own thrower, so a thrower is reported but it is
        // the explosive itself.
        bomb.thrower = c.self_thrown ? &bomb : c.thrower;
        // The sum is made in 64 signed bits because the offset can be negative: 100000 - 1 gives
        // 99999, a time already past.
        bomb.goes_off = uint32_t(int64_t(now()) + c.goes_off_in);
        bomb.quiet = c.quiet;
        group_member_entry& m = members[uint32_t(me)];
        // The hint is written straight into the squad's entry, as another member would leave it.
        // Both the ref and the flag have to be set for it to count as new, and the heavy update
        // clears both.
        m.explosive = ref_of(bomb);
        m.explosive_time = now();
        m.new_explosive = 1;
        brain[0].heavy_update(100);
        EXPECT_EQ(npc[0].said, c.said);
        EXPECT_EQ(m.new_explosive, 0);
        EXPECT_TRUE(m.explosive.empty());
    }
    npc[0].said.clear();
    members[uint32_t(me)].corpse = ref_of(other);
    members[uint32_t(me)].new_corpse = 1;
    brain[0].heavy_update(100);
    // The second update finds the hint cleared and adds nothing, so the list must hold exactly one
    // 20.
    brain[0].heavy_update(100);
    EXPECT_EQ(npc[0].said, std::vector<uint8_t>{20}) << "said once";
    EXPECT_TRUE(members[uint32_t(me)].corpse.empty());
}

// The saved calls are plain functions without data of their own, so they note their argument in
// this static list. It lasts across tests and is cleared before use.
std::vector<uint32_t>& called() {
    static std::vector<uint32_t> calls;
    return calls;
}
void record_call(uint32_t index) {
    called().push_back(index);
}

// The target takes its entity's place; the brain's place is its walk's point while it walks to
// one; the saved calls run from the last one down, each told how many remain before it.
TEST_F(memory_fixture, theTargetThePlaceAndTheSavedCalls) {
    brain[0].target_pos = vec3f{1.0f, 1.0f, 1.0f};
    // An empty ref leaves target_pos untouched, so a point that was set by hand survives the loss
    // of the entity.
    brain[0].set_target(weak_ref());
    EXPECT_EQ(brain[0].target_pos.x, 1.0f) << "no entity, no new place";
    brain[0].set_target(ref_of(thing));
    EXPECT_EQ(brain[0].target_pos.x, 10.0f);
    npc[0].at = vec3f{3.0f, 0.0f, 4.0f};
    EXPECT_EQ(brain[0].position().z, 4.0f);
    // With this goal type position() gives the goal's point, z = 7, while the body still stands at
    // z = 4. Callers that need the body's place have to ask the NPC itself.
    brain[0].movement.goal.type = 4;
    brain[0].movement.goal.position = vec4f{-2.0f, 0.0f, 7.0f, 0.0f};
    EXPECT_EQ(brain[0].position().z, 7.0f);
    brain[0].movement.goal.type = 0;

    called().clear();
    const delegate d = make_delegate(&record_call);
    ASSERT_TRUE(brain[0].callbacks.resize(3));
    brain[0].callbacks[0] = d;
    // The empty entry is skipped but still counted: three entries are worked through and 3 is
    // returned, though only the calls for 2 and 0 are made. The list is empty afterwards, so each
    // saved call runs once.
    brain[0].callbacks[1] = delegate();
    brain[0].callbacks[2] = d;
    EXPECT_EQ(brain[0].run_callbacks(), 3u);
    EXPECT_EQ(called(), (std::vector<uint32_t>{2, 0})) << "an empty call is skipped";
    EXPECT_TRUE(brain[0].callbacks.empty());
}

} // namespace

namespace {

// A change of state reaches the flags with a delay. From free to alert the sound still carries the
// weak flag at 1000 ms and the notify flag at 1001 ms. Separately, in state 50 a sound of type 1
// from an enemy is passed on as 3 and one of type 6 as 4, while the same type 1 from a friend
// stays 1.
TEST_F(memory_fixture, theHeardEventTakesItsFlagsFromTheStateLeftWithinASecond) {
    struct flag_case {
        uint8_t state, previous;
        uint32_t since; // ms since the change
        bool enemy;
        uint8_t type, want_type;
        uint32_t weak, notify, alarmed;
    };
    const flag_case cases[] = {
        // An enemy heard in danger: alert or danger kind, never weak.
        {50, 50, 5000, true, 1, 3, 0, 0, 1},
        {50, 50, 5000, true, 6, 4, 0, 0, 1},
        {50, 50, 5000, false, 1, 1, 0, 0, 1},
        // Free to alert: a second long the free flags hold.
        {30, 0, 1000, true, 2, 2, 1, 0, 0},
        {30, 0, 1001, true, 2, 2, 0, 1, 0},
        {40, 20, 1001, false, 5, 5, 0, 1, 1},
        {20, 40, 1001, false, 5, 5, 1, 0, 0},
    };
    for (const flag_case& c : cases) {
        thing.enemy = c.enemy;
        brain[0].mental_state = c.state;
        brain[0].prev_mental_state = c.previous;
        // The time of the change is set back by the age of the row, so the clock can stand still
        // for the whole table.
        brain[0].mental_state_time = now() - c.since;
        const ai_sound_event e =
            brain[0].sound_event_of(ref_of(thing), nullptr, thing.at, 1000, now() + 500, c.type, 0.5f);
        const std::string what = "state " + std::to_string(c.state) + " from " + std::to_string(c.previous) +
                                 " after " + std::to_string(c.since) + ", type " + std::to_string(c.type);
        EXPECT_EQ(e.type, c.want_type) << what;
        EXPECT_EQ(e.weak_flag, c.weak) << what;
        EXPECT_EQ(e.notify, c.notify) << what;
        EXPECT_EQ(e.alarmed_flag, c.alarmed) << what;
        EXPECT_EQ(e.part[0].object.cell(), ref_of(thing).cell()) << what;
        EXPECT_EQ(e.part[0].valid_until, now() + 500) << what;
        EXPECT_FALSE(e.part[0].real_known()) << what;
    }
}

TEST_F(memory_fixture, aSoundNamesTheSourcesEnemyAndThreatWhileItLivesAndItsKillerOnceDead) {
    // The second brain's NPC makes the sound; its thing is npc[1].self.
    npc[0].brain_thing = &npc[1].self;
    npc[0].thing_brain = &brain[1];
    const weak_ref source = npc[1].ai_self();
    // What the source wants others to learn has to be published first. The event is then built by
    // the hearer, which finds the source's brain through brain_of and takes the news from there.
    base_brain_unit::ally_news news;
    news.enemy = ref_of(thing);
    news.last_enemy.reset();
    news.last_enemy.obj = ref_of(thing);
    news.last_enemy.feel = news.last_enemy.real = {9.0f, 0.0f, 1.0f};
    news.last_enemy.level_time = now() - 300;
    news.threat_valid = true;
    news.threat.obj = ref_of(other);
    news.threat.feel = news.threat.real = {20.0f, 0.0f, 2.0f};
    // The highest unsigned value means that the threat has no end. It is not passed on as it is:
    // the event's part gets the end of the sound, 100700.
    news.threat.valid_time = 0xFFFFFFFFu;
    brain[1].publish_news(news);
    ai_sound_event e = brain[0].sound_event_of(source, nullptr, {1.0f, 0.0f, 0.0f}, 0, now() + 700, 2, 0.5f);
    EXPECT_EQ(e.part[1].object.cell(), ref_of(thing).cell());
    EXPECT_FLOAT_EQ(e.part[1].position.x, 9.0f);
    EXPECT_FLOAT_EQ(e.part[1].real_position.z, 1.0f) << "no check running: where it was last seen";
    // For the enemy this field carries when it was last perceived, 300 ms ago, and not an end in
    // the future as it does for the other parts.
    EXPECT_EQ(e.part[1].valid_until, now() - 300);
    EXPECT_EQ(e.part[1].look_until, int32_t(now())) << "nothing held back for the enemy";
    EXPECT_EQ(e.part[2].object.cell(), ref_of(other).cell());
    EXPECT_FLOAT_EQ(e.part[2].position.z, 2.0f);
    EXPECT_EQ(e.part[2].valid_until, now() + 700) << "a threat without end lasts as long as the sound";
    EXPECT_TRUE(e.part[3].object.empty());

    // Dead, the source tells only who killed it.
    npc[1].alive_npc = false;
    brain[1].death_info.obj = ref_of(other);
    brain[1].death_info.feel_pos = {3.0f, 0.0f, 3.0f};
    brain[1].death_info.extra = 1234;
    e = brain[0].sound_event_of(source, nullptr, {1.0f, 0.0f, 0.0f}, 0, now() + 700, 2, 0.5f);
    EXPECT_TRUE(e.part[1].object.empty());
    EXPECT_TRUE(e.part[2].object.empty());
    EXPECT_EQ(e.part[3].object.cell(), ref_of(other).cell());
    EXPECT_FLOAT_EQ(e.part[3].position.x, 3.0f);
    EXPECT_EQ(e.part[3].valid_until, now() + 700);
    EXPECT_EQ(e.part[3].look_until, 1234);
    npc[1].alive_npc = true;
    brain[1].death_info.reset();
}

TEST_F(memory_fixture, aSoundWithoutSourceNamesThePlayerUnlessThePlayerHearsIt) {
    mem_thing player;
    player.at = {4.0f, 0.0f, 4.0f};
    npc[0].player = &player;
    ai_sound_event e =
        brain[0].sound_event_of(weak_ref(), nullptr, {1.0f, 0.0f, 0.0f}, 0, now() + 700, 2, 0.5f);
    EXPECT_EQ(e.part[2].object.cell(), ref_of(player).cell());
    EXPECT_FLOAT_EQ(e.part[2].position.x, 4.0f);
    // The player is named only for this moment: the end is now and not the 700 ms more that the
    // sound itself lasts.
    EXPECT_EQ(e.part[2].valid_until, now());
    // Heard by the player's own brain: nobody is named.
    npc[0].player = &npc[0].self;
    e = brain[0].sound_event_of(weak_ref(), nullptr, {1.0f, 0.0f, 0.0f}, 0, now() + 700, 2, 0.5f);
    EXPECT_TRUE(e.part[2].object.empty());
    // A source's own sound names no player.
    npc[0].player = &player;
    e = brain[0].sound_event_of(ref_of(thing), nullptr, thing.at, 0, now() + 700, 2, 0.5f);
    EXPECT_TRUE(e.part[2].object.empty());
    // The player is a local of this test, so the pointer is cleared before it goes out of scope;
    // the NPC lives on into the tear-down.
    npc[0].player = nullptr;
}

TEST_F(memory_fixture, aNewDangerIsSaidByItsLevelOnTheNextHeavyUpdate) {
    struct reaction_case {
        uint8_t type;
        uint32_t level_index; // 0 none, 1 disturb .. 4 danger
        bool enemy;
        uint8_t want; // 0: nothing said
    };
    // The spoken number is not a rank. Stimulus 1 is said as 3, 2 as 4, 3 as 2 and 4 as 1; a
    // stimulus of 0 says nothing. The row {1, 4, true} has stimulus 3 and so expects 2.
    const reaction_case cases[] = {
        {2, 1, false, 3}, {1, 2, true, 4}, {1, 4, true, 2}, {3, 3, false, 1}, {6, 0, false, 0},
    };
    for (const reaction_case& c : cases) {
        squad().clear();
        thing.enemy = c.enemy;
        // The danger's record (second set) and the hearing's levels of it (first set).
        for (memory_store<sound_memory_record>* store : {&squad().sound1, &squad().sound2}) {
            sound_memory_record& h = put(*store, 0, thing, now(), now() + 1000);
            h.type = c.type;
            uint32_t* masks[4] = {&h.disturb_mask, &h.light_alert_mask, &h.alert_mask, &h.danger_mask};
            if (c.level_index) *masks[c.level_index - 1] = 1u;
        }
        place_item item;
        item.key = squad().sound2.records[0];
        // The change of danger only stores the reaction. Speaking is left to the next heavy
        // update, which also sets the stored value back to 0 so that it is not said twice.
        brain[0].on_danger_change(nullptr, &item);
        EXPECT_EQ(brain[0].pending_danger_reaction(), c.want)
            << "type " << int(c.type) << ", index " << c.level_index;
        npc[0].said.clear();
        // The qualified name calls the base class's version directly and leaves out what
        // ai_brain_unit adds to its heavy update.
        brain[0].base_brain_unit::heavy_update(0);
        // The list is searched and not compared as a whole, so other things said in the same
        // update do not disturb the check.
        const bool said = std::find(npc[0].said.begin(), npc[0].said.end(), c.want) != npc[0].said.end();
        EXPECT_EQ(said, c.want != 0) << "type " << int(c.type);
        EXPECT_EQ(brain[0].pending_danger_reaction(), 0);
    }
    // Nothing remembered of the new danger: nothing said.
    squad().clear();
    place_item unknown;
    unknown.key.obj = ref_of(other);
    brain[0].on_danger_change(nullptr, &unknown);
    EXPECT_EQ(brain[0].pending_danger_reaction(), 0);
}

TEST_F(memory_fixture, theMemoryLineNamesWhoPerceivedWhatAndWhereItIsBelieved) {
    npc[1].name = "mate";
    // Preset to a value that is neither result, so the 0 and the 1 below are shown to be written
    // by the call.
    uint32_t flag = 7;
    EXPECT_STREQ(brain[0].memory_text(ref_of(thing), flag), "memory invalid (timeout?)");
    EXPECT_EQ(flag, 0u);
    // Seen by this NPC, heard by its mate only, with the sound's caller.
    put(squad().visual1, 0, thing, now(), now() + 5000);
    sound_memory_record& s = put(squad().sound1, 0, thing, now(), now() + 5000);
    // The mate perceived the sound and both members know of it. In the text a capital letter marks
    // what this NPC perceived itself and a small one with a name in brackets what another did: V
    // for its own sight, s(mate) for the mate's hearing. After the thing's name come the sound's
    // debug text and the believed place.
    s.owner_mask = 2u;
    s.squad_mask = 3u;
    s.debug_info = str_shared("shot");
    EXPECT_STREQ(brain[0].memory_text(ref_of(thing), flag),
                 "Vs(mate)[thing]shot{10.000000;0.000000;0.000000}");
    EXPECT_EQ(flag, 1u);
    // A place heard without an object, by its key.
    squad().clear();
    // Both sets get the same hit without an object, so the line can be found by position alone and
    // shows [unk] where a name would be.
    for (memory_store<hit_memory_record>* store : {&squad().hit1, &squad().hit2}) {
        hit_memory_record& h = store->records[0];
        h.reset_slot();
        h.real = h.feel = {1.0f, 2.0f, 3.0f};
        h.level_time = now();
        h.valid_time = now() + 5000;
        h.owner_mask = h.squad_mask = 1u;
    }
    memory_info key;
    key.reset();
    key.real = {1.0f, 2.0f, 3.0f};
    EXPECT_STREQ(brain[0].memory_record_text(key, flag), "H[unk]{1.000000;2.000000;3.000000}");
    EXPECT_EQ(flag, 1u);
}

// A member that had not heard of an object joins the record another member of its squad made: two
// records of one object would leave the later member's knowledge behind the first record, which it
// does not share, so a script's lock on it would never hold.
TEST_F(memory_fixture, aSecondMemberWritesIntoTheFirstMembersRecordOfTheObject) {
    struct row {
        const char* sense;
        bool locks;
        // A plain function pointer is enough since the lambdas capture nothing; the brain's memory
        // and the thing are passed in.
        void (*write)(base_memory_manager&, mem_thing&);
    } rows[] = {
        {"locked", true,
         [](base_memory_manager& m, mem_thing& t) { m.add_memory(t.at, ref_of(t), false, true, -1.0f); }},
        {"felt", false,
         [](base_memory_manager& m, mem_thing& t) { m.hit()->feel_hit(ref_of(t), t.at, 0.01f); }},
    };
    for (const row& r : rows) {
        squad().clear();
        for (ai_brain_unit& b : brain)
            r.write(b.memory, thing);
        // Generic because the sound and hit stores hold different record types; it counts the
        // slots that refer to the one thing.
        auto count = [this](auto& s) {
            return std::count_if(std::begin(s.records), std::end(s.records),
                                 [this](const auto& x) { return x.obj.cell() == ref_of(thing).cell(); });
        };
        // Each row writes through one sense only, so adding the sound and hit counts gives 1 when
        // the second member joined the first one's record, and 2 when it took a slot of its own.
        EXPECT_EQ(count(squad().sound1) + count(squad().hit1), 1) << r.sense << ": one record of the object";
        EXPECT_EQ(count(squad().sound2) + count(squad().hit2), 1) << r.sense << ": one record of its place";
        for (ai_brain_unit& b : brain) {
            const memory_record known = b.memory.object_info_by_link(ref_of(thing), true, false);
            EXPECT_TRUE(known.sound_info || known.hit_info) << r.sense << ": member " << b.memory.member_bit;
            if (!r.locks) continue;
            // The lock holds with what the member knows of its enemy.
            b.memory.update(100);
            EXPECT_EQ(b.memory.enemies()->current.cell(), ref_of(thing).cell())
                << "member " << b.memory.member_bit;
            EXPECT_TRUE(b.memory.current_enemy.sound_info) << "member " << b.memory.member_bit;
        }
    }
}

} // namespace
