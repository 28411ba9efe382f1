// The kill history: which kills are kept, how long, and what the watching triggers are told.
#include "game/session/kill_history.h"

#include "core/refs/ref_counted.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/net/net_session.h"
#include "game/tests/recording_transport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Players are told apart by fake links: each test player is a distinct object address.
struct player_object : ref_counted {
    // Empty because the players are members of the fixture and not heap objects; losing the last
    // reference must not delete them.
    void dispose(int) override {}
};

// Looks a player up by the address its weak reference holds. An address that is not in the map has
// no slot, which is how `nobody` is made, and the generation is 1 for whoever is found.
struct fixed_slots final : kill_slots {
    std::map<const void*, uint32_t> slot;
    bool slot_of(const weak_ref& p, uint32_t* s, uint8_t* g, str_shared* name) override {
        auto it = slot.find(p.get());
        if (it == slot.end()) return false;
        *s = it->second;
        *g = 1;
        *name = str_shared(it->second == 1 ? "one" : "two");
        return true;
    }
};

// Asks for a window of w milliseconds. It notes the length of the event list at the moment it is
// told, so a test can see whether the new event was already in it.
struct watching final : kill_listener {
    explicit watching(uint32_t w) : w(w) {}
    uint32_t w;
    int told = 0;
    size_t events_seen = 0;
    uint32_t window() const override { return w; }
    void on_kill(const weak_ref&, const weak_ref&, const void*, u_vector<kill_event>& h,
                 u_vector<kill_pair>&) override {
        ++told;
        events_seen = h.size();
    }
};

struct kill_fixture : ::testing::Test {
    kill_history history;
    fixed_slots slots;
    weak_ref a, b, nobody;
    void SetUp() override {
        a.set_object(&pa);
        b.set_object(&pb);
        nobody.set_object(&pn);
        slots.slot[&pa] = 1;
        slots.slot[&pb] = 2;
    }
    // Members are destroyed in reverse order, so the players declared last would go before the
    // weak references. Resetting the references here releases them while the players still exist.
    void TearDown() override {
        a.reset();
        b.reset();
        nobody.reset();
    }
    player_object pa, pb, pn;
};

TEST_F(kill_fixture, suicidesAndSlotlessKillsRecordNothing) {
    watching w(10000);
    history.add_listener(&w, 0);
    // A player killing himself, a victim without a slot, and a killer without one.
    const weak_ref* cases[][2] = {{&a, &a}, {&a, &nobody}, {&nobody, &b}};
    for (const auto& c : cases)
        history.record(*c[0], *c[1], nullptr, slots, 100);
    EXPECT_TRUE(history.events().empty());
    EXPECT_TRUE(history.pairs().empty());
    EXPECT_EQ(w.told, 0);
}

TEST_F(kill_fixture, withoutAWindowPairsCountButNoEventIsKept) {
    history.record(a, b, nullptr, slots, 100);
    history.record(a, b, nullptr, slots, 200);
    history.record(b, a, nullptr, slots, 300);
    EXPECT_TRUE(history.events().empty());
    // Killer and victim are an ordered pair: the two kills of b by a share one entry, and the kill
    // of a by b opens a second.
    ASSERT_EQ(history.pairs().size(), 2u);
    const kill_pair& p = history.pairs()[0];
    EXPECT_EQ(p.killer, kill_history::player_id(1, 1));
    // The generation is in the high byte and the slot in the low one: slot 2, generation 1 gives
    // 0x0102.
    EXPECT_EQ(p.victim, 0x0102);
    EXPECT_EQ(p.counters[0], 2);
    EXPECT_EQ(p.counters[1], 2);
    // A listener registered later sees no older events.
    watching w(10000);
    history.add_listener(&w, 400);
    history.record(b, a, nullptr, slots, 500);
    // Of the four kills so far just the one at 500 is an event, while the pair of b and a has
    // counted both of its kills, the one at 300 included.
    EXPECT_EQ(w.events_seen, 1u);
    EXPECT_EQ(history.pairs()[1].counters[0], 2);
}

TEST_F(kill_fixture, theLongestWindowKeepsEventsUntilItsListenerGoes) {
    watching shorter(10000), longer(30000);
    history.add_listener(&shorter, 0);
    history.add_listener(&longer, 0);
    EXPECT_EQ(history.window(), 30000u);
    history.record(a, b, nullptr, slots, 500);
    ASSERT_EQ(history.events().size(), 1u); // age below the window
    EXPECT_STREQ(history.events()[0].killer_name.c_str(), "one");
    history.record(b, a, nullptr, slots, 15000);
    // At 25000 the events are 24500 and 10000 old, both inside the longer window. Once that
    // listener goes the window is 10000: the first event is dropped, and the second, exactly as
    // old as the window, stays.
    history.prune(25000);
    EXPECT_EQ(history.events().size(), 2u);
    history.remove_listener(&longer, 25000);
    EXPECT_EQ(history.window(), 10000u);
    ASSERT_EQ(history.events().size(), 1u);
    EXPECT_EQ(history.events()[0].time, 15000u);
    EXPECT_EQ(shorter.told, 2);
    history.remove_listener(&shorter, 25000);
    EXPECT_EQ(history.window(), 0u);
    EXPECT_TRUE(history.events().empty());
    history.reset();
    // Pairs are kept without any window, so it is reset() that has to empty them.
    EXPECT_TRUE(history.pairs().empty());
}

struct session_player : uobject {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// A player again in the slot another player had: the kill names the slot's new generation and name.
TEST(kill_history_session, playersAreTheirSlotsConnectionAndName) {
    test_support::recording_transport t;
    net_session s;
    // The transport is declared before the session, so it outlives the session that holds its
    // address.
    s.set_transport(&t);
    // The network type is global, so it is saved here and put back at the end for the tests that
    // follow.
    const uint8_t network = g_engine.network;
    g_engine.network = 2;
    ASSERT_TRUE(s.open(nullptr));
    const uint32_t check = net_session::connection_check();
    using in = net_transport::incoming;
    // Peers 0 and 1 take slots 1 and 2, peer 0 goes, and peer 2 gets slot 1. That slot is then on
    // its second generation and slot 2 still on its first.
    for (const std::vector<in>& turn :
         {std::vector<in>{in{1, t.peer(0), 1, 10, 0, check, {}}, in{1, t.peer(1), 1, 11, 0, check, {}}},
          std::vector<in>{in{2, t.peer(0), 1, 10, 0, 0, {}}},
          std::vector<in>{in{1, t.peer(2), 1, 12, 0, check, {}}}}) {
        // One turn is polled and processed before the next is set, so slot 1 is free by the time
        // peer 2 asks.
        t.script = turn;
        s.poll();
        s.process_events();
    }
    ASSERT_EQ(s.slots().size(), 3u);
    ASSERT_TRUE(s.set_spawned(1, 42));
    ASSERT_TRUE(s.set_spawned(2, 43));
    s.slot_props(1)->player_name = str_shared("ann");
    s.slot_props(2)->player_name = str_shared("bob");
    session_player killer, victim, stranger;
    // The ids match those given to set_spawned(), which ties an object to its slot; 44 was given
    // to no slot, so the stranger has none.
    killer.id = 42;
    victim.id = 43;
    stranger.id = 44;
    weak_ref k, v, x;
    k.set_object(&killer);
    v.set_object(&victim);
    x.set_object(&stranger);

    kill_history history;
    watching w(10000);
    history.add_listener(&w, 0);
    session_kill_slots slots(s);
    history.record(k, v, nullptr, slots, 100);
    history.record(x, v, nullptr, slots, 200); // no slot: nothing
    ASSERT_EQ(history.events().size(), 1u);
    const kill_event& e = history.events()[0];
    EXPECT_EQ(e.killer, kill_history::player_id(1, 2)) << "the second connection of slot 1";
    EXPECT_EQ(e.victim, kill_history::player_id(2, 1));
    EXPECT_STREQ(e.killer_name.c_str(), "ann");
    EXPECT_STREQ(e.victim_name.c_str(), "bob");
    EXPECT_EQ(w.told, 1);
    k.reset();
    v.reset();
    x.reset();
    s.reset(0);
    g_engine.network = network;
}

} // namespace
