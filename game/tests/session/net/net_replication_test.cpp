// A server and a client session in one process, joined by two recording transports and a clock the
// test sets: the join brings the client in, events travel and run on both peers, sends keep their
// cadence and a client sends only what its pruning keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/console/console.h"
#include "engine/shell/cengine.h"
#include "game/session/net/net_events.h"
#include "game/session/net/net_messages.h"
#include "engine/commands/state_lines.h"
#include "game/session/net/net_session.h"
#include "game/tests/recording_transport.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

using in = net_transport::incoming;

struct test_clock final : net_session::clock {
    uint32_t now = 50000;
    uint32_t now_ms() override { return now; }
};

struct image_join final : net_join_game {
    bool quick_save(u_vector32<uint8_t>& out) override {
        for (uint8_t b : {'Q', 'S'})
            out.push_back(b);
        return true;
    }
    bool start_map(const char*) override { return true; }
    bool apply_quick_save(const uint8_t*, size_t) override { return true; }
};

struct ran_event {
    uint8_t kind;
    uint32_t at;
};

struct recording_handler final : net_event_handler {
    explicit recording_handler(test_clock& c) : clock(c) {}
    test_clock& clock;
    std::vector<ran_event> ran;
    std::vector<uint32_t> checked_from;
    verdict check(net_event_log&, uint8_t*, uint32_t, uint32_t from) override {
        checked_from.push_back(from);
        return accept;
    }
    void execute(const net_event_entry& e) override { ran.push_back({e.kind(), clock.now}); }
};

std::vector<uint8_t> record(uint8_t kind, uint8_t generation) {
    std::vector<uint8_t> r(2, 0);
    net_rec::write_u16(r.data(), net_rec::header(kind, generation, 0));
    r.resize(12, 0);
    r.resize(net_rec::record_length(r.data()));
    return r;
}

struct two_peers : ::testing::Test {
    void SetUp() override {
        server.set_transport(&st);
        client.set_transport(&ct);
        server.set_clock(&clock);
        client.set_clock(&clock);
        server.set_join(&game);
        client.set_join(&game);
        server.set_event_handler(&server_events);
        client.set_event_handler(&client_events);
        g_engine.network = 2;
        ASSERT_TRUE(server.open(nullptr));
        ASSERT_TRUE(client.open("127.0.0.1"));
        g_engine.network = 2;
        st.script = {in{1, st.peer(0), 1, 10, 0, net_session::connection_check(), {}}};
        server.poll();
        server.process_events();
        server.map_load_started("demo\\arena");
        server.level_running();
        client.level_running();
    }
    void TearDown() override {
        client.reset(0);
        server.reset(0);
        g_engine.network = 0;
    }
    // Hands what each side sent to the other and lets both handle it.
    void pump() {
        for (auto& m : st.sent)
            if (m.to == st.peer(0)) client_inbox.push_back(m);
        for (auto& m : ct.sent)
            if (m.to == ct.server_peer()) server_inbox.push_back(m);
        st.sent.clear();
        ct.sent.clear();
        auto to_script = [](std::vector<test_support::recording_transport::sent_message>& box,
                            plat::net::peer* from, std::vector<in>& script) {
            for (auto& m : box) {
                in e{3, from, 1, 10, 0, 0, {m.type}};
                e.packet.insert(e.packet.end(), m.payload.begin(), m.payload.end());
                script.push_back(std::move(e));
            }
            box.clear();
        };
        to_script(client_inbox, ct.server_peer(), ct.script);
        to_script(server_inbox, st.peer(0), st.script);
        client.poll();
        client.process_events();
        server.poll();
        server.process_events();
    }
    // One frame of both: join step, due events, the sends of this frame.
    void frame() {
        for (net_session* s : {&server, &client}) {
            s->join_step();
            s->run_due_events();
            s->prepare_sends();
            s->send_job();
        }
        pump();
    }
    void join() {
        frame(); // slot and map
        // The client's map load is done: the quick-save waits for it.
        client.level_running();
        frame(); // the quick-save
        frame(); // the client's "ready"
        ASSERT_EQ(client.own_slot(), 1u);
        ASSERT_EQ(server.slots()[1].state, net_session::slot_ready);
        ASSERT_EQ(client.generation(), server.generation());
    }
    const test_support::content_root_scope demo;
    test_clock clock;
    test_support::recording_transport st, ct;
    net_session server, client;
    image_join game;
    recording_handler server_events{clock}, client_events{clock};
    std::vector<test_support::recording_transport::sent_message> client_inbox, server_inbox;
};

TEST_F(two_peers, anEventRunsOnBothPeers66msAfterItWasMadeAndOnlyAfterTheSnapshot) {
    // Made and run before the quick-save: the snapshot holds it, the client never gets it.
    ASSERT_TRUE(server.submit(record(12, server.generation()).data(), 8));
    clock.now += 66;
    ASSERT_NO_FATAL_FAILURE(join());
    EXPECT_EQ(server_events.ran.size(), 1u);

    const uint32_t made = clock.now;
    ASSERT_TRUE(server.submit(record(11, server.generation()).data(), 10));
    ASSERT_TRUE(server.submit(record(12, uint8_t(server.generation() + 1) & 7).data(), 8));
    clock.now += 66;
    frame();
    ASSERT_EQ(server_events.ran.size(), 2u) << "the other generation's event never runs";
    EXPECT_EQ(server_events.ran[1].kind, 11);
    EXPECT_EQ(server_events.ran[1].at, made + 66);
    // The client got both in one message; they left the server 33 ms old (the server's hop), so
    // they run 33 ms after their arrival.
    const uint32_t arrived = clock.now;
    ASSERT_EQ(client.events.size(), 2u);
    clock.now = arrived + 30;
    frame();
    EXPECT_TRUE(client_events.ran.empty()) << "not due yet";
    clock.now = arrived + 33;
    frame();
    ASSERT_EQ(client_events.ran.size(), 1u);
    EXPECT_EQ(client_events.ran[0].kind, 11);
    EXPECT_EQ(client.events.size(), 0u) << "a client keeps nothing it ran";
    // Every peer had them: the server's log is pruned.
    EXPECT_EQ(server.events.size(), 0u);
}

TEST_F(two_peers, aClientsEventsReachTheServersChecksFromItsOwnSlot) {
    ASSERT_NO_FATAL_FAILURE(join());
    ASSERT_TRUE(client.submit(record(9, client.generation()).data(), 7));
    EXPECT_EQ(client.events.pending_size(), 7u);
    EXPECT_EQ(client.events.size(), 0u);
    clock.now += 66;
    frame();
    EXPECT_EQ(server_events.checked_from, std::vector<uint32_t>{1});
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0].queue_type, 7);

    // A spawn from a client is the server's own kind: dropped with a line, never checked.
    test_support::log_recorder log;
    ASSERT_TRUE(client.submit(record(5, client.generation()).data(), 12));
    clock.now += 66;
    frame();
    EXPECT_TRUE(log.contains("[net] event kind 5 from slot 1 is the server's own, dropped"));
    EXPECT_EQ(server_events.checked_from.size(), 1u);

    // Without a host a client's record goes nowhere.
    net_session alone;
    EXPECT_FALSE(alone.submit(record(9, 0).data(), 7));
    EXPECT_EQ(alone.events.pending_size(), 0u);
}

TEST_F(two_peers, sendsKeepTheirCadenceAndAClientSendsOnlyWhatItsPruningKeeps) {
    ASSERT_NO_FATAL_FAILURE(join());
    // The server: events wait for the next send time.
    clock.now += 66;
    frame();
    ASSERT_TRUE(server.submit(record(12, server.generation()).data(), 8));
    clock.now += 10;
    server.prepare_sends();
    EXPECT_EQ(server.outgoing_size(), 0u) << "66 ms have not passed";
    clock.now += 56;
    server.prepare_sends();
    EXPECT_EQ(server.outgoing_size(), 2u) << "the events and the update";
    const int flushes = st.flushes;
    server.send_job();
    EXPECT_EQ(st.flushes, flushes + 1) << "sent at once, not at the next poll";
    EXPECT_EQ(server.outgoing_size(), 0u);
    ASSERT_EQ(st.sent.size(), 2u);
    EXPECT_EQ(st.sent[0].type, net_msg::events);
    EXPECT_EQ(st.sent[1].type, net_msg::update);

    // The client: of two own-values messages the newer, of a slot message none.
    ct.sent.clear();
    const uint8_t older[] = {1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    const uint8_t newer[] = {1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
    u_vector32<uint8_t> a, b, c;
    a.assign(older, older + sizeof older);
    b.assign(newer, newer + sizeof newer);
    c.assign(newer, newer + 8);
    ASSERT_TRUE(client.queue(0, net_msg::own_values, a));
    ASSERT_TRUE(client.queue(0, net_msg::slot_value, c));
    ASSERT_TRUE(client.queue(0, net_msg::own_values, b));
    client.send_job();
    ASSERT_EQ(ct.sent.size(), 1u);
    EXPECT_EQ(ct.sent[0].type, net_msg::own_values);
    EXPECT_EQ(ct.sent[0].payload, std::vector<uint8_t>(newer, newer + sizeof newer));
    // Nothing is queued to a slot without a peer, nor without a host.
    EXPECT_FALSE(client.queue(5, net_msg::own_values, a));
    net_session alone;
    EXPECT_FALSE(alone.queue(0, net_msg::own_values, a));
}

TEST_F(two_peers, theClientsServerClockRunsAtMost2000msPastItsSample) {
    EXPECT_EQ(client.server_clock(), clock.now) << "no sample yet: its own clock";
    client.set_server_clock(10000, 20);
    struct {
        uint32_t after, clock;
    } const rows[] = {{0, 10020}, {1999, 12019}, {2000, 12020}, {50000, 12020}};
    const uint32_t sampled = clock.now;
    for (const auto& r : rows) {
        clock.now = sampled + r.after;
        EXPECT_EQ(client.server_clock(), r.clock) << r.after << " ms after";
    }
    EXPECT_EQ(server.server_clock(), clock.now) << "the server's is its own";
}

} // namespace

namespace {

// Entities of 20 state bytes each; what was applied is kept.
struct recording_states final : net_entity_states {
    std::vector<uint16_t> offered;
    int32_t player = -1;
    struct applied {
        uint16_t id;
        uint32_t size;
    };
    std::vector<applied> applies;
    void sync_list(u_vector<uint16_t>& out) override {
        out.clear();
        for (uint16_t id : offered)
            out.push_back(id);
    }
    bool write_record(uint16_t id, const vec3f&, net_msg::writer& w) override {
        w.u16(id);
        w.u8(1);
        w.u8(16);
        for (int i = 0; i < 16; ++i)
            w.u8(uint8_t(id));
        return true;
    }
    bool apply(uint16_t id, uint8_t, const uint8_t*, uint32_t n, const vec3f&, uint32_t) override {
        applies.push_back({id, n});
        return true;
    }
    int32_t local_player() override { return player; }
};

struct updates : two_peers {
    void SetUp() override {
        two_peers::SetUp();
        server.set_entity_states(&server_world);
        client.set_entity_states(&client_world);
        ASSERT_NO_FATAL_FAILURE(join());
    }
    // The next update the server sends its client that carries this slot's position.
    std::vector<uint8_t> update_for_slot(uint8_t slot) {
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> u = next_server_update();
            if (u.size() > 12 && (u[12] & 31) == slot) return u;
        }
        return {};
    }
    // The next update the server sends its client.
    std::vector<uint8_t> next_server_update() {
        st.sent.clear();
        clock.now += 66;
        server.prepare_sends();
        server.send_job();
        for (auto& m : st.sent)
            if (m.type == net_msg::update) return m.payload;
        return {};
    }
    recording_states server_world, client_world;
};

TEST_F(updates, aServerUpdateCarriesOneSlotInTurnAndIsCutAfter128Bytes) {
    for (uint16_t id = 100; id < 120; ++id)
        server_world.offered.push_back(id);
    server.bind_player(1, 105); // the client's own player is never sent to it
    // Slot 0's turn: its position record and the server's clock.
    const std::vector<uint8_t> first = update_for_slot(0);
    ASSERT_FALSE(first.empty());
    net_msg::reader r(first.data(), first.size());
    net_msg::update_head head;
    ASSERT_TRUE(head.read(r));
    EXPECT_EQ(head.slot, 0);
    EXPECT_EQ(head.generation, server.generation());
    net_msg::position_record p;
    ASSERT_TRUE(p.read(r, head.origin));
    EXPECT_EQ(r.u32(), clock.now) << "slot 0's turn brings the server's clock";
    std::vector<uint16_t> ids;
    while (r.left()) {
        net_entity_record rec;
        ASSERT_TRUE(rec.read(r));
        ids.push_back(rec.id);
    }
    // 29 bytes of head, then 20 a record until 128 are reached: five records.
    EXPECT_EQ(ids, (std::vector<uint16_t>{100, 101, 102, 103, 104}));
    EXPECT_GE(first.size(), 128u);
    EXPECT_LT(first.size(), 128u + 20u);
    // Then slot 1's turn: its record and no clock; the skipped player is not sent.
    server_world.offered = {105, 106};
    const std::vector<uint8_t> second = next_server_update();
    net_msg::reader r2(second.data(), second.size());
    ASSERT_TRUE(head.read(r2));
    EXPECT_EQ(head.slot, 1);
    ASSERT_TRUE(p.read(r2, head.origin));
    EXPECT_EQ(p.entity_id, 105);
    net_entity_record rec;
    ASSERT_TRUE(rec.read(r2));
    EXPECT_EQ(rec.id, 106);
    EXPECT_EQ(r2.left(), 0u);
}

TEST_F(updates, aClientTakesSlotsAndStatesButNeverForItsOwnPlayer) {
    server_world.offered = {40, 41};
    client_world.player = 41;
    server.bind_player(0, 10);
    ASSERT_FALSE(update_for_slot(0).empty());
    pump();
    EXPECT_EQ(client.slots()[0].entity_id, 10) << "the server's slot as the update has it";
    ASSERT_EQ(client_world.applies.size(), 1u);
    EXPECT_EQ(client_world.applies[0].id, 40);
    EXPECT_EQ(client_world.applies[0].size, 16u);
    EXPECT_EQ(client.slots()[0].state, net_session::slot_ready);
}

TEST_F(updates, theServerTakesOnlyTheSendersPlayerAndNothingOfAStaleUpdate) {
    server.bind_player(1, 40);
    client_world.player = 40;
    g_engine.view.position = {3, 4, 5};
    clock.now += 66;
    client.update_own_slot();
    client.prepare_sends();
    client.send_job();
    pump();
    ASSERT_EQ(server_world.applies.size(), 1u);
    EXPECT_EQ(server_world.applies[0].id, 40);
    EXPECT_EQ(server.slots()[1].position.z, 5.0f);

    // Records for another entity, and a whole update of another generation.
    struct row {
        const char* name;
        uint8_t generation;
        uint16_t id;
        float z;
    } const rows[] = {
        {"another entity", server.generation(), 41, 7},
        {"stale", uint8_t((server.generation() + 1) & 7), 40, 9},
    };
    for (const row& c : rows) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::update_head{{0, 0, c.z}, c.generation, 31}.write(w);
        client_world.write_record(c.id, {}, w);
        st.script = {in{3, st.peer(0), 1, 10, 0, 0, {net_msg::update}}};
        st.script[0].packet.insert(st.script[0].packet.end(), payload.begin(), payload.end());
        server.poll();
        server.process_events();
        EXPECT_EQ(server_world.applies.size(), 1u) << c.name;
    }
    EXPECT_EQ(server.slots()[1].position.z, 7.0f) << "the stale update moved nothing";
    g_engine.view.position = {0, 0, 0};
}

} // namespace

namespace {

struct state_listener final : net_state_listener {
    std::vector<std::string> heard;
    void on_connect() override { heard.push_back("connect"); }
    void on_map() override { heard.push_back("map"); }
    void on_qload() override { heard.push_back("qload"); }
    void on_ready() override { heard.push_back("ready"); }
    void on_play() override { heard.push_back("play"); }
    void on_disconnect(const weak_ref&) override { heard.push_back("disconnect"); }
};

TEST_F(two_peers, theJoinReportsEachStepAndTheSpawnMovesTheSlotToPlay) {
    state_listener l;
    server.add_slot_listener(&l);
    ASSERT_NO_FATAL_FAILURE(join());
    EXPECT_EQ(l.heard, (std::vector<std::string>{"map", "qload", "ready"}));
    EXPECT_EQ(client.slots()[1].state, net_session::slot_ready) << "its ready sent, it waits for its player";
    EXPECT_EQ(client.slots()[1].entity_id, -1);
    EXPECT_TRUE(client.traffic_summing()) << "a playing client's traffic is summed";
    ASSERT_TRUE(server.set_spawned(1, 44));
    EXPECT_EQ(server.slots()[1].state, 5);
    EXPECT_EQ(l.heard.back(), "play");
    pump();
    EXPECT_EQ(client.slots()[1].entity_id, 44);
    EXPECT_FALSE(client.set_spawned(1, 45)) << "only the server spawns";
    EXPECT_FALSE(server.set_spawned(7, 45));
    server.remove_slot_listener(&l);
}

TEST_F(two_peers, aMapChangeSendsConnectedClientsTheMapAndMovesTheGenerationOn) {
    ASSERT_NO_FATAL_FAILURE(join());
    const uint8_t before = server.generation();
    // A restart puts the client back to connected; the map change brings it through again.
    server.reset(1);
    EXPECT_EQ(server.slots()[1].state, net_session::slot_connected);
    st.sent.clear();
    ASSERT_TRUE(server.traffic_summing());
    server.change_map_all("demo\\shed");
    EXPECT_FALSE(server.traffic_summing()) << "no sums across a map change";
    EXPECT_EQ(server.generation(), (before + 1) % 7);
    EXPECT_EQ(server.map_name(), "demo\\shed");
    EXPECT_FALSE(server.level_runs());
    EXPECT_EQ(server.slots()[1].state, 2);
    ASSERT_EQ(st.sent.size(), 2u);
    EXPECT_EQ(st.sent[1].type, net_msg::map);
    EXPECT_STREQ(reinterpret_cast<const char*>(st.sent[1].payload.data()), "demo\\shed");
    // A slot already past state 1 and an empty name get nothing.
    st.sent.clear();
    server.change_map_all("demo\\yard");
    server.change_map_all("");
    EXPECT_TRUE(st.sent.empty());
    EXPECT_EQ(server.generation(), (before + 2) % 7);
}

} // namespace

namespace {

// Properties 0-3 persistent with default 5 and bounded to 100; 4 and up neither.
struct small_rules final : net_prop_rules {
    uint32_t check_value(uint32_t prop, uint32_t value) const override {
        return prop < 4 && value > 100 ? 100 : value;
    }
    bool persistent_default(uint32_t prop, uint32_t* value) const override {
        if (prop >= 4) return false;
        *value = 5;
        return true;
    }
    uint32_t prop_count() const override { return 6; }
};

struct watcher final : net_session::value_listener {
    explicit watcher(int32_t i) : index(i) {}
    int32_t index;
    std::vector<std::vector<uint32_t>> told;
    int32_t watched_index() const override { return index; }
    void on_value(uint32_t owner, uint32_t old_value, uint32_t new_value) override {
        told.push_back({owner, old_value, new_value});
    }
};

struct values : two_peers {
    void SetUp() override {
        two_peers::SetUp();
        server.set_prop_rules(&rules);
        client.set_prop_rules(&rules);
        ASSERT_NO_FATAL_FAILURE(join());
        st.sent.clear();
        ct.sent.clear();
        while (console::instance()->queued())
            console::instance()->run_queue();
    }
    small_rules rules;
};

TEST_F(values, aChangeIsCheckedReportedAndSentOnceAndTheSameValueNeither) {
    watcher w2(2), none(-1);
    EXPECT_TRUE(server.add_slot_value_listener(&w2));
    EXPECT_FALSE(server.add_slot_value_listener(&none)) << "watches nothing";
    EXPECT_TRUE(server.set_slot_value(1, 2, 500));
    EXPECT_EQ(server.slots()[1].props.value(2), 100u) << "through the rules";
    // The client's join brought its persistent values at their default.
    EXPECT_EQ(w2.told, (std::vector<std::vector<uint32_t>>{{1, 5, 100}}));
    ASSERT_EQ(st.sent.size(), 1u);
    EXPECT_EQ(st.sent[0].type, net_msg::slot_value);
    EXPECT_FALSE(server.set_slot_value(1, 2, 100)) << "the same value";
    EXPECT_EQ(w2.told.size(), 1u);
    EXPECT_EQ(st.sent.size(), 1u);
    server.remove_slot_value_listener(&w2);
    server.set_slot_value(1, 2, 7);
    EXPECT_EQ(w2.told.size(), 1u) << "removed";
}

TEST_F(values, aClientStoresItsOwnPersistentValuesAndSavesTheConfigurationOnceAFrame) {
    // Two of its own values and one of another slot's arrive in one frame.
    pump();
    server.set_slot_value(1, 1, 40);
    server.set_slot_value(1, 3, 41);
    server.set_slot_value(1, 4, 42); // not persistent
    server.set_slot_value(0, 1, 43);
    pump();
    EXPECT_EQ(client.slots()[1].props.value(3), 41u);
    EXPECT_EQ(client.slots()[0].props.value(1), 43u);
    const std::vector<std::pair<uint32_t, uint32_t>> stored = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const counter_pair& p : client.stored_own_values())
            v.emplace_back(p.key, uint32_t(p.value));
        return v;
    }();
    // Every persistent value of its own is stored, the ones it never got at their default.
    EXPECT_EQ(stored, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}, {1, 40}, {2, 5}, {3, 41}}));
    EXPECT_TRUE(client.config_save_pending());
    const uint32_t queued = console::instance()->queued();
    client.save_config_if_changed();
    client.save_config_if_changed();
    EXPECT_EQ(console::instance()->queued(), queued + 1) << "one \"config_save\" for the frame";
    // (The server opened before it had rules: it loaded nothing then.)
    ASSERT_EQ(server.stored_own_values().size(), 1u) << "the server stores only its own slot's";
    EXPECT_EQ(server.stored_own_values()[0].value, 43);

    // "new_game": every persistent value back at its default, the rest kept.
    server.reload_values();
    EXPECT_EQ(server.slots()[1].props.value(1), 5u);
    EXPECT_EQ(server.slots()[1].props.value(3), 5u);
    EXPECT_EQ(server.slots()[1].props.value(4), 42u);
    EXPECT_EQ(server.slots()[0].props.value(1), 5u);
    while (console::instance()->queued())
        console::instance()->run_queue();
}

TEST_F(values, theOwnValuesComeFromThePlatformStatesListAndGoToTheServerWhole) {
    // The list "xbox_net_data" saves is the one the session stores into.
    saved_state_lists lists;
    lists.net_counters.push_back(counter_pair{1, 70});
    lists.net_counters.push_back(counter_pair{2, 900}); // past its bound
    lists.net_counters.push_back(counter_pair{4, 3});   // not persistent: forgotten
    saved_state_lists* before = g_saved_state_lists;
    g_saved_state_lists = &lists;
    ct.sent.clear();
    client.load_own_values();
    std::vector<std::pair<uint32_t, int32_t>> stored;
    for (const counter_pair& p : lists.net_counters)
        stored.emplace_back(p.key, p.value);
    EXPECT_EQ(stored, (std::vector<std::pair<uint32_t, int32_t>>{{0, 5}, {1, 70}, {2, 100}, {3, 5}}));
    EXPECT_EQ(client.slots()[1].props.value(1), 70u);
    ASSERT_EQ(ct.sent.size(), 0u) << "queued for the send job";
    client.send_job();
    ASSERT_EQ(ct.sent.size(), 1u);
    EXPECT_EQ(ct.sent[0].type, net_msg::own_values);
    pump();
    EXPECT_EQ(server.slots()[1].props.value(1), 70u);
    EXPECT_EQ(server.slots()[1].props.value(2), 100u);

    // A new value of the own slot lands in the same list.
    pump();
    server.set_slot_value(1, 3, 9);
    pump();
    EXPECT_EQ(lists.net_counters[3].value, 9);
    g_saved_state_lists = before;
}

// A restart: every slot's values go, the own persistent ones come back from the stored list, and
// team 0 keeps only its persistent values (past its list at their default); the clients hear of it.
TEST_F(values, aRestartKeepsTheOwnAndTeamZerosPersistentValuesOnly) {
    server.load_own_values(); // the server opened before it had rules
    ASSERT_TRUE(server.set_slot_value(0, 1, 60));
    ASSERT_TRUE(server.set_slot_value(0, 4, 61)); // not persistent
    ASSERT_TRUE(server.set_slot_value(1, 2, 62));
    ASSERT_TRUE(server.set_team_value(0, 1, 50));
    ASSERT_TRUE(server.set_team_value(3, 1, 52));
    pump();
    st.sent.clear();
    server.reset(1);
    EXPECT_EQ(server.slots()[0].props.value(1), 60u) << "stored, so back";
    EXPECT_FALSE(server.slots()[0].props.has(4));
    EXPECT_FALSE(server.slots()[1].props.has(2)) << "the client's come again with its quick-save";
    EXPECT_EQ(server.team_props(0)->value(1), 50u);
    EXPECT_EQ(server.team_props(0)->value(0), 0u) << "inside its list: kept as it was";
    EXPECT_EQ(server.team_props(0)->value(3), 5u) << "past its list: the default";
    EXPECT_FALSE(server.team_props(3)->has(1));
    auto team_values = [&] {
        size_t n = 0;
        for (const auto& m : st.sent)
            n += m.type == net_msg::team_value && m.to == st.peer(0);
        return n;
    };
    EXPECT_EQ(team_values(), 3u) << "what changed of team 0, one message each";
    EXPECT_EQ(server.slots()[1].state, net_session::slot_connected) << "map and quick-save again";
    ASSERT_TRUE(server.set_team_value(0, 4, 51));
    server.reset(1);
    EXPECT_FALSE(server.team_props(0)->has(4)) << "not persistent";
    EXPECT_EQ(server.team_props(0)->value(1), 50u);

    // A client forgets every slot's values and keeps its own persistent ones.
    pump();
    ASSERT_TRUE(client.slots()[0].props.has(1));
    client.reset(1);
    EXPECT_FALSE(client.slots()[0].props.has(1));
    EXPECT_EQ(client.slots()[1].props.value(0), 5u);
}

struct team_counter final : net_session::team_count_listener {
    std::vector<std::vector<uint32_t>> told;
    void on_team_count(uint32_t team, uint32_t previous, uint32_t count) override {
        told.push_back({team, previous, count});
    }
};

TEST_F(values, teamCountListenersHearBothTeamsOfAChangeOnEveryPeer) {
    team_counter on_server, on_client;
    ASSERT_TRUE(server.add_team_count_listener(&on_server));
    ASSERT_TRUE(client.add_team_count_listener(&on_client));
    EXPECT_TRUE(server.add_team_count_listener(&on_server)) << "listed once";
    ASSERT_TRUE(client.request_team(2));
    EXPECT_TRUE(on_client.told.empty()) << "asked, not changed";
    client.send_job();
    pump();
    // Both slots started in team 0.
    EXPECT_EQ(on_server.told, (std::vector<std::vector<uint32_t>>{{0, 2, 1}, {2, 0, 1}}));
    EXPECT_EQ(server.team_members(2), 1u);
    pump();
    EXPECT_EQ(on_client.told, (std::vector<std::vector<uint32_t>>{{0, 2, 1}, {2, 0, 1}}));
    // The same team again changes no count.
    EXPECT_FALSE(server.set_slot_team(1, 2, false));
    EXPECT_EQ(on_server.told.size(), 2u);
    // A client that leaves leaves its team.
    st.script = {in{2, st.peer(0), 1, 10, 0, 0, {}}};
    server.poll();
    server.process_events();
    ASSERT_EQ(on_server.told.size(), 3u);
    EXPECT_EQ(on_server.told[2], (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(server.team_members(2), 0u);
    server.remove_team_count_listener(&on_server);
    server.set_slot_team(0, 1, false);
    EXPECT_EQ(on_server.told.size(), 3u) << "removed";
    client.remove_team_count_listener(&on_client);
}

TEST_F(values, trafficIsCountedPerSecondAndSummedWhileAClientPlays) {
    ct.peer_round_trip = 40;
    ct.peer_loss = 16384;
    client.update_traffic_stats(clock.now);
    const net_session::traffic_stats& t = client.traffic();
    const int32_t runs = t.runs;
    const double sum = t.received_bytes_sum;
    ct.traffic = {3000, 1500, 30, 15};
    client.update_traffic_stats(clock.now + 500); // half a second on
    EXPECT_EQ(t.received_bytes, 6000u);
    EXPECT_EQ(t.sent_bytes, 3000u);
    EXPECT_EQ(t.received_packets, 60u);
    EXPECT_EQ(t.sent_packets, 30u);
    EXPECT_EQ(t.round_trip_ms, 40u);
    EXPECT_FLOAT_EQ(t.loss, 0.25f);
    ASSERT_TRUE(client.traffic_summing());
    EXPECT_EQ(t.runs, runs + 1);
    EXPECT_DOUBLE_EQ(t.received_bytes_sum, sum + 6000.0);
    // The server reports no round trip of its own, and each take starts the counters again.
    st.peer_round_trip = 90;
    st.traffic = {100, 0, 1, 0};
    server.update_traffic_stats(clock.now + 1000);
    EXPECT_EQ(server.traffic().received_bytes, 100u);
    server.update_traffic_stats(clock.now + 1100);
    EXPECT_EQ(server.traffic().round_trip_ms, 0u);
    EXPECT_EQ(server.traffic().received_bytes, 0u);
}

TEST_F(values, aClientsTeamChangeIsAskedForAndConfirmed) {
    ASSERT_TRUE(client.request_team(2));
    EXPECT_EQ(client.slots()[1].team, 0) << "not before the server says so";
    client.send_job();
    pump();
    EXPECT_EQ(server.slots()[1].team, 2);
    pump();
    EXPECT_EQ(client.slots()[1].team, 2) << "confirmed";
    EXPECT_FALSE(client.request_team(4));
    ASSERT_TRUE(server.request_team(3));
    EXPECT_EQ(server.slots()[0].team, 3) << "the server's own goes straight in";
}

} // namespace

namespace {

// The send job runs on a worker while the main thread queues: every message goes out once, in the
// order it was queued.
struct two_peers_mt : two_peers {};

TEST_F(two_peers_mt, theSendJobTakesWhatTheMainThreadQueuesExactlyOnce) {
    ASSERT_NO_FATAL_FAILURE(join());
    st.sent.clear();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done.load())
            server.send_job();
        server.send_job();
    });
    constexpr uint32_t messages = 2000;
    for (uint32_t i = 0; i < messages; ++i) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::one_value_msg{1, 0, i}.write(w);
        ASSERT_TRUE(server.queue(1, net_msg::slot_value, payload));
    }
    done = true;
    worker.join();
    ASSERT_EQ(st.sent.size(), messages);
    for (uint32_t i = 0; i < messages; ++i) {
        net_msg::reader r(st.sent[i].payload.data(), st.sent[i].payload.size());
        net_msg::one_value_msg m;
        ASSERT_TRUE(m.read(r));
        ASSERT_EQ(m.value, i);
    }
}

} // namespace
