// The network session over ENet on this machine's loopback address (free ports only), and over a
// recording transport where the exact calls matter.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/math/engine_random.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/tests/command_stand_in.h"
#include "game/game_module.h"
#include "game/session/net/net_messages.h"
#include "game/session/loading/game_loading_host.h"
#include "game/session/net/net_session.h"
#include "game/tests/recording_transport.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "platform/online/net.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"

#include "engine/tests/module_scopes.h"

#include <gtest/gtest.h>
#include <memory>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns the address in the numeric form that last_server_address() and host_connect() use. A
// failed parse is recorded with EXPECT and leaves 0, because gtest's ASSERT macros cannot be used
// in a function that returns a value.
uint32_t loopback() {
    uint32_t v = 0;
    EXPECT_TRUE(plat::net::parse_ipv4("127.0.0.1", &v));
    return v;
}

// Executes the line at once, past the console's queue, so a test can check the command's effect on
// the next statement. What a command itself puts in the queue, as "reconnect" does, waits for
// run_queue().
void run(const std::string& line) {
    console::instance()->execute_line(line.c_str());
}

// Both ends live in one process here. The commands act on g_net_session, which plays the client in
// the join tests, while the server is a net_session local to the test. Both read the one
// g_engine.network, so a test sets that field for the side about to act.
class net_session_fixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One initialisation serves the whole suite. It has to be undone at the suite's end, since
        // the compression test further down asserts that the transport is not up and then
        // initialises it with an allocator of its own.
        ASSERT_TRUE(plat::net::initialise(&std::malloc, &std::free, [] {}));
    }
    static void TearDownTestSuite() { plat::net::deinitialise(); }
    void SetUp() override {
        game_module_register();
        g_engine.network = 0;
        // Read before use_port() can change the setting, so that TearDown can put the user's port
        // back.
        saved_port = net_port_setting();
        // The process-wide session outlives every test: each starts from a run without a join.
        g_net_session.reset(0);
        g_net_session.forget_last_server();
    }
    void TearDown() override {
        // The command comes first, while the game module is still installed, and ends a running
        // level together with its session. The reset below also covers a test that left a session
        // without entities.
        if (g_engine.entities) run("disconnect");
        g_net_session.reset(0);
        g_net_session.forget_last_server();
        g_net_session.set_transport(nullptr);
        // A command still in the queue would otherwise run in a later test and open or close a
        // session there.
        while (console::instance()->queued())
            console::instance()->run_queue();
        g_engine.network = 0;
        // Other tests depend on the default: one looks for port 21000 in the saved settings and
        // the recording transport's tests expect "connect :21000".
        run("net_port " + std::to_string(saved_port));
        // Off again, because the tests after this one expect hosts bound to loopback and joins by
        // name refused.
        run("net_lan 0");
        modules_install_game(nullptr);
    }
    // The port is kept twice: in the setting, which the session reads when it opens, and in the
    // member, for a test that connects a bare host to the server itself.
    void use_port(uint16_t p) {
        port = p;
        run("net_port " + std::to_string(p));
    }
    // A port the system called free a moment ago may be taken by another program by the time the
    // server binds it: another one is tried then.
    bool open_server(net_session& s) {
        // The caller sets g_engine.network to a nonzero value first. With 0, open(nullptr) also
        // returns true, but for an offline session without a host, and no client could connect to
        // it.
        for (int attempt = 0; attempt < 8; ++attempt) {
            int err = 0;
            // Port 0 lets the system choose a free port, which host_port() then reports. The probe
            // has to be destroyed before the session opens, or the session would find its own test
            // holding the port.
            plat::net::host* probe = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
            // Without a probe there is no port to try, so further attempts are given up at once.
            if (!probe) return false;
            use_port(plat::net::host_port(probe));
            plat::net::host_destroy(probe);
            if (s.open(nullptr)) return true;
        }
        return false;
    }
    // Serves both sides as the frame step does until done() holds; false after two seconds.
    template <class F> static bool serve_until(net_session& server, F done) {
        for (int i = 0; i < 2000; ++i) {
            // Client and server take turns on this one thread. A connection needs packets from
            // both sides, so serving one alone would never finish the handshake.
            for (net_session* s : {&g_net_session, &server}) {
                s->queue_poll(g_engine.tasks);
                // The time of the last poll reads 0 from queue_poll() until update() and is
                // nonzero afterwards, so each round also proves that the queued poll has run by
                // the time update() returns.
                EXPECT_EQ(s->last_poll_ms(), 0u);
                s->update(g_engine.tasks);
                EXPECT_NE(s->last_poll_ms(), 0u);
            }
            // Asked after both sides were served, so at least one full round takes place even if
            // the condition held beforehand.
            if (done()) return true;
            // Gives the sockets a moment between rounds. With 2000 rounds of at least one
            // millisecond the loop lasts two seconds or a little more.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    uint16_t port = 0, saved_port = 0;
};

// A network level's loading screen makes the game a network one only while a session has a host:
// a level whose host could not open is played alone, its placed player the level's.
TEST_F(net_session_fixture, theLoadingScreenMakesANetworkGameOnlyWithASessionsHost) {
    game_loading_host host(nullptr);
    g_engine.network = 0;
    ASSERT_FALSE(g_net_session.has_host());
    host.set_network_type(1);
    EXPECT_EQ(g_engine.network, 0) << "no session: the level is played alone";
    net_session server;
    // Nonzero just long enough for the server to open with a host, then 0 again, so that the
    // client's "connect" starts from a game played alone.
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    g_engine.network = 0;
    run("connect 127.0.0.1");
    ASSERT_TRUE(g_net_session.has_host());
    // Type 0 clears the engine's field although the session still has its host. The next call
    // proves that: type 1 takes hold again without a new join.
    host.set_network_type(0);
    EXPECT_EQ(g_engine.network, 0) << "a level of no network type";
    host.set_network_type(1);
    EXPECT_EQ(g_engine.network, 1) << "joined: the level's network type holds";
    run("disconnect");
    server.reset(0);
}

TEST_F(net_session_fixture, connectJoinsTheServerAndDisconnectEndsTheSession) {
    test_support::log_recorder log;
    net_session server;
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    ASSERT_TRUE(server.has_host());
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.own_slot(), 0u);
    // A server's generation lies between 0 and 6. The value 7 is outside that range and stands for
    // "not known", as the client shows further down until the server has told it.
    EXPECT_LT(server.generation(), 7);
    g_engine.network = 0;
    // Nothing joined yet in this run: nothing to go back to.
    uint32_t before = console::instance()->queued();
    // Checked through the queue's length as well as the log: with no earlier server the command
    // must not queue a "disconnect" that would end the current game for nothing.
    run("reconnect");
    EXPECT_TRUE(log.has_line("no recent connection"));
    EXPECT_EQ(console::instance()->queued(), before);

    run("connect 127.0.0.1");
    EXPECT_EQ(g_engine.network, 1) << "a join makes a network game";
    ASSERT_TRUE(g_net_session.has_host());
    EXPECT_TRUE(g_net_session.running());
    EXPECT_EQ(g_net_session.generation(), 7) << "the server's generation is not known yet";
    EXPECT_NE(g_engine.entities, nullptr);
    EXPECT_EQ(g_net_session.own_slot(), net_session::no_slot) << "the server tells the slot";
    EXPECT_EQ(g_net_session.last_server_address(), loopback());
    // Slot 0 is the server's own, so the first client makes the list two long and sits in slot 1.
    // The size is tested first, which keeps slots()[1] from being read before it exists.
    ASSERT_TRUE(serve_until(server, [&] {
        return server.slots().size() == 2 && server.slots()[1].state == net_session::slot_connected;
    }));
    // Only the start of the line is compared, as the port after the colon is one the system picked
    // for the client.
    EXPECT_TRUE(log.contains("[net] incoming connection to 7F000001:"));

    // The command ends g_net_session and clears the g_engine.network that both sessions share,
    // while the server object stays open and still has to notice that its client left.
    run("disconnect");
    EXPECT_FALSE(g_net_session.is_open());
    EXPECT_FALSE(g_net_session.running());
    EXPECT_EQ(g_engine.entities, nullptr);
    EXPECT_EQ(g_engine.network, 0);
    g_engine.network = 1; // the server's own game goes on
    ASSERT_TRUE(
        serve_until(server, [&] { return server.slots()[1].state == net_session::slot_disconnected; }));
    EXPECT_TRUE(log.contains("[net] disconnect 7F000001:"));

    // The same machine again, and the freed slot takes the new connection.
    while (console::instance()->queued())
        console::instance()->run_queue();
    std::vector<std::string> lines;
    {
        const stand_in disconnect("disconnect", lines), connect("connect", lines);
        run("reconnect");
        console::instance()->run_queue();
    }
    // Each entry is the command's name, a space and its arguments, so "disconnect " ends in a
    // space. The order matters: the old session has to end before the new one opens.
    EXPECT_EQ(lines, (std::vector<std::string>{"disconnect ", "connect 127.0.0.1"}));
    for (const std::string& line : lines)
        run(line);
    ASSERT_TRUE(g_net_session.has_host());
    EXPECT_EQ(g_net_session.last_server_address(), loopback());
    // No size check is needed this time, since a slot stays in the list after its client goes. The
    // size afterwards shows that slot 1 was used again instead of a third one being added.
    ASSERT_TRUE(serve_until(server, [&] { return server.slots()[1].state == net_session::slot_connected; }));
    EXPECT_EQ(server.slots().size(), 2u);
    server.reset(0);
}

// On the local network the server listens on every address and a join's name goes to the
// system's resolver; this machine's own name only, so nothing waits on the network.
TEST_F(net_session_fixture, onTheLocalNetworkAJoinByNameReachesAServerOnEveryAddress) {
    test_support::log_recorder log;
    // Has to come before the server opens, because the address a host binds is chosen at that
    // moment. open_server() still probes on loopback alone, so a port may pass the probe and fail
    // here; its retry covers that case.
    run("net_lan 1");
    net_session server;
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    g_engine.network = 0;
    run("connect localhost");
    ASSERT_TRUE(g_net_session.has_host());
    EXPECT_EQ(g_net_session.last_server_address(), loopback());
    EXPECT_TRUE(serve_until(server, [&] {
        return server.slots().size() == 2 && server.slots()[1].state == net_session::slot_connected;
    }));
    // The joins above could only have worked by name. This makes sure that the session did not log
    // a refusal on the way either.
    EXPECT_FALSE(log.contains("join refused"));
    run("disconnect");
    server.reset(0);
}

TEST_F(net_session_fixture, aTakenPortIsLoggedWithTheSocketErrorAndMakesNoSession) {
    int err = 0;
    // This bare host keeps the port bound for the first "server" command below, which makes the
    // failure certain instead of depending on another program.
    plat::net::host* holder = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
    ASSERT_NE(holder, nullptr) << err;
    use_port(plat::net::host_port(holder));
    test_support::log_recorder log;
    g_engine.network = 1;
    run("server");
    // The reason is built with strerror() here as well, so the comparison does not depend on how
    // the system words the error.
    EXPECT_TRUE(
        log.has_line(std::string("cannot create host [SERVER] - [") + std::strerror(EADDRINUSE) + "]"));
    EXPECT_FALSE(g_net_session.is_open());
    // A failed open leaves no half-made game behind: neither a session nor a level's entities.
    EXPECT_EQ(g_engine.entities, nullptr);
    plat::net::host_destroy(holder);
    // Free again: the server comes up.
    run("server");
    // The same command works once the holder is gone, so the failed attempt left nothing in the
    // session that blocks a later one. TearDown ends this game, as its entities exist by then.
    EXPECT_TRUE(g_net_session.has_host());
    EXPECT_NE(g_engine.entities, nullptr);
}

TEST_F(net_session_fixture, aConnectWithAnotherCheckWordIsRefusedBeforeAnySlot) {
    test_support::log_recorder log;
    net_session server;
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    int err = 0;
    // A bare ENet host instead of a net_session, because a session sends the right check word by
    // itself and could not be made to send a wrong one.
    plat::net::host* stranger = plat::net::host_create_at("127.0.0.1", 0, 1, 4, 0, &err);
    ASSERT_NE(stranger, nullptr);
    // The session's hosts compress; a peer that does not would drop every answer.
    plat::net::host_compress_range_coder(stranger);
    ASSERT_NE(plat::net::host_connect(stranger, loopback(), port, 4, net_session::connection_check() + 1),
              nullptr);
    // The stranger is served inside the condition, between the server's rounds: its half of the
    // handshake moves only when host_service() is called for it. Received events are released,
    // since a packet belongs to whoever took the event.
    const bool refused = serve_until(server, [&] {
        plat::net::event e;
        while (plat::net::host_service(stranger, 0, &e) > 0)
            plat::net::event_release(&e);
        return log.contains("[net] invalid CRC for incoming connection 7F000001:");
    });
    EXPECT_TRUE(refused);
    // One slot means the server's own. The refusal came before any slot was made, so a peer with
    // the wrong word cannot use up room in the list.
    EXPECT_EQ(server.slots().size(), 1u);
    plat::net::host_destroy(stranger);
    server.reset(0);
}

TEST(net_session_commands, reconnectAndThePortSettingAreRegistered) {
    cmd_base* reconnect = console::instance()->find("reconnect");
    ASSERT_NE(reconnect, nullptr);
    // Compared whole, so a flag that is added or lost fails here. "reconnect" is typed without
    // arguments, which is what cmd_empty_args has to allow.
    EXPECT_EQ(reconnect->flags, cmd_enabled | cmd_lower_case | cmd_empty_args);
    cmd_base* port = console::instance()->find("net_port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->flags, cmd_var_saved);
    // Every copy meets on the same port unless its user changed it.
    EXPECT_NE(console::instance()->save_text().find("net_port 21000\r\n"), std::string::npos);
}

// ---- the recording transport ---------------------------------------------------------------------

struct join_case {
    std::string address;
    bool joins;
    std::string refusal;           // the one line a refused join logs
    std::string create_error = {}; // the transport's answer to the host, when it fails
};

// No name is handed to a resolver: only dotted text and "localhost" are read at all.
TEST(net_session_join, theAddressIsOneWordOfAtMost259CharactersOfThisMachine) {
    // 9 characters and 300 more make 309. The refusal below repeats just the first 259, so the
    // address is cut to that length before it is judged and logged.
    const std::string long_address = "127.0.0.1" + std::string(300, '9');
    const std::string refused = "[net] join refused: [";
    // The address ends at the first space or tab, and "localhost" is matched in any case but only
    // as the whole word: "localhost.example" is refused, and so is a loopback address other than
    // the usual one.
    const join_case cases[] = {
        {"127.0.0.1", true, ""},
        {"127.0.0.1 and more words", true, ""},
        {"127.0.0.1\tx", true, ""},
        {"localhost", true, ""},
        {"LocalHost", true, ""},
        {"10.0.0.7", false, refused + "10.0.0.7] is not a local address"},
        {"127.0.0.2", false, refused + "127.0.0.2] is not a local address"},
        {"some.host", false, refused + "some.host] is not a local address"},
        {"localhost.example", false, refused + "localhost.example] is not a local address"},
        {long_address, false, refused + long_address.substr(0, 259) + "] is not a local address"},
        {"localhost to", false, "cannot create host [localhost] - [no sockets left]", "no sockets left"},
    };
    for (const join_case& c : cases) {
        // A fresh transport and session for each case, so the recorded calls and the log belong to
        // that address alone.
        test_support::recording_transport t;
        t.create_error = c.create_error;
        net_session s;
        s.set_transport(&t);
        g_engine.network = 0;
        test_support::log_recorder log;
        EXPECT_EQ(s.open(c.address.c_str()), c.joins) << c.address;
        // A client's open() makes the game a network one by itself, going from 0 to 1. A refused
        // join has to leave the 0 as it was, or the game would go on as a network game without a
        // session.
        EXPECT_EQ(g_engine.network, c.joins ? 1 : 0) << c.address;
        EXPECT_EQ(t.live_hosts, c.joins ? 1 : 0) << c.address;
        EXPECT_EQ(s.running(), c.joins) << c.address;
        if (c.joins) {
            // The client binds port 0, leaving the choice to the system, and connects to the port
            // of its own net_port setting. The expected 21000 therefore holds only while that
            // setting has its default.
            EXPECT_EQ(t.calls, (std::vector<std::string>{"create 127.0.0.1:0", "connect :21000"}));
            EXPECT_EQ(t.last_check, net_session::connection_check());
            s.reset(0);
            // Closing destroys the host as its last act, after whatever it still had to do with
            // the connection.
            EXPECT_EQ(t.calls.back(), "destroy");
            EXPECT_EQ(g_engine.network, 0);
            EXPECT_FALSE(s.running());
        } else {
            // Only a well-formed address gets as far as its host.
            EXPECT_EQ(t.calls, c.create_error.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"create 127.0.0.1:0"})
                << c.address;
            // The whole log is compared, so a refusal writes exactly one line. For a failed host
            // that line names the first word of the address alone and carries the transport's own
            // error text.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.refusal}) << c.address;
            EXPECT_FALSE(s.is_open()) << c.address;
        }
    }
}

// "net_lan 1" opens sessions to other machines: every address bound, dotted addresses taken as they
// stand and names asked of the resolver; a name without an address is refused before any host.
TEST(net_session_join, onTheLocalNetworkHostsBindEveryAddressAndJoinsResolveNames) {
    EXPECT_NE(console::instance()->save_text().find("net_lan 0\r\n"), std::string::npos)
        << "saved, and off unless the user turns it on";
    // The setting is global to the process and read by each session as it opens. It is turned off
    // again at the end of the test, since later tests expect loopback hosts.
    run("net_lan 1");
    ASSERT_TRUE(net_lan_setting());
    auto ip = [](const char* text) {
        uint32_t v = 0;
        EXPECT_TRUE(plat::net::parse_ipv4(text, &v)) << text;
        return v;
    };
    // The calls prove the order: a name is resolved first and the host made afterwards, so a name
    // without an address costs no host. A full dotted address skips the resolver.
    struct lan_case {
        const char* address;
        std::vector<std::string> calls; // up to the connect
        uint32_t connected;             // 0: refused
        const char* refusal = "";
    } const cases[] = {
        {"10.0.0.7", {"create any:0", "connect :21000"}, ip("10.0.0.7")},
        {"127.0.0.1", {"create any:0", "connect :21000"}, ip("127.0.0.1")},
        {"arena-host", {"resolve arena-host", "create any:0", "connect :21000"}, ip("10.0.0.9")},
        {"localhost more", {"resolve localhost", "create any:0", "connect :21000"}, ip("127.0.0.1")},
        {"nowhere", {"resolve nowhere"}, 0, "[net] join refused: [nowhere] has no address"},
        {"10.0.0", {"resolve 10.0.0"}, 0, "[net] join refused: [10.0.0] has no address"},
    };
    for (const lan_case& c : cases) {
        test_support::recording_transport t;
        // The resolver's whole table. "nowhere" is missing from it, and so is "10.0.0", which is
        // not a full dotted address and is therefore asked for as a name, words after the first
        // left out.
        t.names = {{"arena-host", ip("10.0.0.9")}, {"localhost", ip("127.0.0.1")}};
        net_session s;
        s.set_transport(&t);
        g_engine.network = 0;
        test_support::log_recorder log;
        EXPECT_EQ(s.open(c.address), c.connected != 0) << c.address;
        EXPECT_EQ(t.calls, c.calls) << c.address;
        if (c.connected) {
            EXPECT_EQ(t.connected, std::vector<uint32_t>{c.connected}) << c.address;
            // Remembered as a number and not as text, so "arena-host" is kept as the address the
            // resolver gave for it.
            EXPECT_EQ(s.last_server_address(), c.connected) << c.address;
            s.reset(0);
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.refusal}) << c.address;
            EXPECT_FALSE(s.is_open()) << c.address;
            EXPECT_EQ(g_engine.network, 0) << c.address;
        }
    }
    test_support::recording_transport t;
    net_session server;
    server.set_transport(&t);
    g_engine.network = 1;
    ASSERT_TRUE(server.open(nullptr));
    // A server makes one host on the port of the setting and connects to nobody. Its address
    // follows net_lan just as a client's does.
    EXPECT_EQ(t.calls, std::vector<std::string>{"create any:21000"});
    server.reset(0);
    run("net_lan 0");
    EXPECT_FALSE(net_lan_setting());
}

// Connects and disconnects as the poll would take them: the first free slot, a disconnected one
// without a player again, and a full session refuses the peer.
TEST(net_session_server, connectingPeersTakeTheFirstFreeSlotUntilThePeersRunOut) {
    test_support::recording_transport t;
    net_session s;
    s.set_transport(&t);
    g_engine.network = 2;
    // The generation is the engine's next random draw, modulo 7.
    const uint32_t saved_random = engine_random_state();
    for (uint32_t seed : {1u, 2u, 77u, 123456789u}) {
        engine_random_seed(seed);
        uint32_t state = engine_random_state();
        // The engine's random step written out by hand. For a state of 1: 214013 + 2531011 =
        // 2745024, shifted right by 16 gives 41, and 41 modulo 7 is generation 6.
        const uint32_t expected = ((state * 214013u + 2531011u) >> 16 & 0x7FFFu) % 7u;
        (void)engine_random_step(state);
        ASSERT_TRUE(s.open(nullptr));
        EXPECT_EQ(s.generation(), expected) << seed;
        // The local copy was stepped once above. Equal states mean that open() drew exactly one
        // number; a second draw would shift the sequence for everything after it.
        EXPECT_EQ(engine_random_state(), state) << "one draw";
        ASSERT_EQ(s.slots().size(), 1u);
        EXPECT_EQ(s.slots()[0].state, net_session::slot_ready);
        EXPECT_EQ(s.own_slot(), 0u);
        s.reset(0);
        // reset(0) also clears g_engine.network. Without this line the next round would open an
        // offline session.
        g_engine.network = 2;
    }
    engine_random_seed(saved_random);
    t.calls.clear();
    ASSERT_TRUE(s.open(nullptr));
    EXPECT_EQ(t.calls, std::vector<std::string>{"create 127.0.0.1:21000"});
    EXPECT_TRUE(s.running());
    const uint32_t check = net_session::connection_check();
    using in = net_transport::incoming;
    // In these events 1 is a connect and 2 a disconnect. Peers 0 and 1 take slots 1 and 2, peer 2
    // brings the wrong check word, and peer 6 comes and goes before the events are worked through,
    // which leaves three slots with the server's own.
    t.script = {in{1, t.peer(0), 1, 10, 0, check, {}}, in{1, t.peer(1), 1, 11, 0, check, {}},
                in{1, t.peer(2), 1, 12, 0, check + 1, {}}, in{1, t.peer(6), 1, 16, 0, check, {}},
                in{2, t.peer(6), 1, 16, 0, 0, {}}};
    s.poll();
    s.process_events();
    ASSERT_EQ(s.slots().size(), 3u) << "a peer gone within one poll leaves nothing behind";
    t.script = {in{2, t.peer(0), 1, 10, 0, 0, {}}};
    s.poll();
    s.process_events();
    ASSERT_EQ(s.slots().size(), 3u);
    // The slot stays in the list with its peer cleared instead of being removed. Removing it would
    // move slot 2 down and give its client another number in the middle of a game.
    EXPECT_EQ(s.slots()[1].state, net_session::slot_disconnected);
    EXPECT_EQ(s.slots()[1].peer, nullptr);
    EXPECT_EQ(s.slots()[2].peer, t.peer(1));
    // This is still the call made for peer 2 in the first poll. Peer 0 left by itself, so the
    // session had nothing to drop and made no further call.
    EXPECT_EQ(t.calls.back(), "drop") << "the wrong check word";

    t.script = {in{1, t.peer(3), 1, 13, 0, check, {}}};
    s.poll();
    s.process_events();
    EXPECT_EQ(s.slots()[1].peer, t.peer(3)) << "the disconnected slot is taken again";
    EXPECT_EQ(s.slots().size(), 3u);
    // Each connection of a slot is a new player there; the server's own slot is generation 0.
    EXPECT_EQ(s.slots()[0].connection_generation, 0);
    // Peer 0 was the first connection of slot 1 and peer 3 is the second. The number lets the two
    // be told apart although they share the slot.
    EXPECT_EQ(s.slots()[1].connection_generation, 2);
    EXPECT_EQ(s.slots()[2].connection_generation, 1);

    // Nothing is polled while the script is built, so size() stays 3 and this adds peer_count - 3
    // connects. They may share peer 4, as each connect event takes a slot of its own.
    for (size_t i = s.slots().size(); i < net_session::peer_count; ++i)
        t.script.push_back(in{1, t.peer(4), 1, 14, 0, check, {}});
    // One more than fits. It alone is dropped, and the list stays at peer_count.
    t.script.push_back(in{1, t.peer(5), 1, 15, 0, check, {}});
    t.calls.clear();
    test_support::log_recorder log;
    s.poll();
    s.process_events();
    EXPECT_EQ(s.slots().size(), net_session::peer_count);
    EXPECT_EQ(t.calls, std::vector<std::string>{"drop"});
    // The event's address is the number 1, which the log prints in hex with its bytes in the
    // opposite order: 01000000, shown without the leading zero. The port 15 singles out the last
    // peer.
    EXPECT_TRUE(log.contains("[net] no free slot for 1000000:15"));

    // A new match keeps every connection.
    s.reset(1);
    // reset(1) begins a new match within the session, while reset(0) ends it: the host is
    // destroyed, the own slot and the generation go back to their "none" values and the game is no
    // network game any more.
    EXPECT_TRUE(s.has_host());
    EXPECT_EQ(s.slots()[1].state, net_session::slot_connected);
    s.reset(0);
    EXPECT_EQ(t.live_hosts, 0);
    EXPECT_EQ(s.own_slot(), net_session::no_slot);
    EXPECT_EQ(g_engine.network, 0);
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.generation(), 7);

    // Outside a network game the session has no host and is no multiplayer session.
    ASSERT_TRUE(s.open(nullptr));
    EXPECT_TRUE(s.is_offline());
    EXPECT_FALSE(s.running());
    s.reset(0);
}

} // namespace

namespace {

// Shared between the test and the methods of its local ui module, which cannot reach the test's
// own variables. The test clears it before its second half.
std::vector<std::string> g_menu_calls;

// A client whose server goes away sees the disconnect menu and keeps its session until
// "disconnect"; another peer going away changes nothing.
TEST(net_session_client, theServerGoingAwayOpensTheDisconnectMenu) {
    struct menus : ui_module {
        void close_menus() override { g_menu_calls.push_back("close"); }
        void open_menu(const char* name) override { g_menu_calls.push_back(name); }
    } ui;
    // Held by pointer so that the module can be taken out again by hand, after the session's last
    // reset and before the test returns.
    auto ui_scope = std::make_unique<ui_module_scope>(&ui);
    test_support::recording_transport t;
    net_session s;
    s.set_transport(&t);
    ASSERT_TRUE(s.open("127.0.0.1"));
    using in = net_transport::incoming;
    // Peer 0 is not the connection this client opened, so its going must not be mistaken for the
    // loss of the server.
    t.script = {in{2, t.peer(0), 1, 10, 0, 0, {}}};
    s.poll();
    s.process_events();
    EXPECT_TRUE(g_menu_calls.empty());
    t.script = {in{2, t.server_peer(), 1, 21000, 0, 0, {}}};
    s.poll();
    s.process_events();
    // Open menus are closed first and the disconnect menu comes up afterwards; the other way round
    // it would be closed with the rest.
    EXPECT_EQ(g_menu_calls, (std::vector<std::string>{"close", "mp_game_disconnect"}));
    EXPECT_TRUE(s.has_host());
    t.calls.clear();
    s.reset(0);
    EXPECT_EQ(t.calls, std::vector<std::string>{"destroy"}) << "the lost server is not dropped again";

    // Lost while the session ends: "disconnect" has closed the menus, and none opens again.
    g_menu_calls.clear();
    ASSERT_TRUE(s.open("127.0.0.1"));
    // Here the loss is taken in by poll(), but the session is reset before process_events() could
    // act on it. The reset has to throw the waiting event away, or a menu would open over a game
    // that has already ended.
    t.script = {in{2, t.server_peer(), 1, 21000, 0, 0, {}}};
    s.poll();
    s.reset(0);
    EXPECT_TRUE(g_menu_calls.empty());
    EXPECT_FALSE(s.is_open());
    ui_scope.reset();
    g_engine.network = 0;
}

} // namespace

namespace {

// Every allocation the size of a range coder fails; the host itself still gets its memory.
void* without_coder_memory(size_t n) {
    return n >= 65536 ? nullptr : std::malloc(n);
}

TEST(net_session_host, aHostThatCannotCompressIsDestroyedAndOpensNoSession) {
    // The allocator is handed over at initialisation, so the failing one can take effect only if
    // nobody has initialised the transport before. The ENet suite takes it down again for this
    // reason.
    ASSERT_FALSE(plat::net::initialised()) << "another suite left the transport up";
    ASSERT_TRUE(plat::net::initialise(&without_coder_memory, &std::free, [] {}));
    const uint16_t saved_port = net_port_setting();
    int err = 0;
    net_session s;
    g_engine.network = 1;
    uint16_t port = 0;
    // The free port may be taken by another program before the server binds it: another is tried.
    const std::string in_use =
        std::string("cannot create host [SERVER] - [") + std::strerror(EADDRINUSE) + "]";
    // taken starts as true so that the loop is entered, and afterwards says whether the last
    // attempt failed over the port. Any other outcome ends the loop, and coder_refused then tells
    // whether it was the expected one.
    bool taken = true, coder_refused = false;
    for (int attempt = 0; attempt < 8 && taken; ++attempt) {
        // The probe never asks for compression, so it comes up even with this allocator.
        plat::net::host* probe = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
        ASSERT_NE(probe, nullptr);
        port = plat::net::host_port(probe);
        plat::net::host_destroy(probe);
        console::instance()->execute("net_port %d", int(port));
        // A new recorder for each attempt, so that a line about a taken port from an earlier one
        // cannot decide this one.
        test_support::log_recorder log;
        EXPECT_FALSE(s.open(nullptr));
        taken = log.has_line(in_use);
        coder_refused = log.has_line("cannot create host [SERVER] - [the range coder could not be set up]");
    }
    EXPECT_TRUE(coder_refused);
    // The host did exist for a moment before the coder failed. The session must not keep it, since
    // a host without compression could not talk to the compressing ones.
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.running());
    // The host went: its port binds again.
    plat::net::host* again = plat::net::host_create_at("127.0.0.1", port, 1, 1, 0, &err);
    EXPECT_NE(again, nullptr) << err;
    plat::net::host_destroy(again);
    g_engine.network = 0;
    console::instance()->execute("net_port %d", int(saved_port));
    plat::net::deinitialise();
}

} // namespace

namespace {

using in = net_transport::incoming;
using sent = test_support::recording_transport::sent_message;

// A receive of one message built by its writer; malformed packets are given as raw bytes.
template <class M> in message(plat::net::peer* from, uint8_t type, const M& m) {
    // The packet is the type byte followed by what the message's own writer produces. The event
    // always carries address 1 and port 10, whoever the peer is, which is why log lines about the
    // server's messages also end in 1000000:10 in tests that use this helper.
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    m.write(w);
    in e{3, from, 1, 10, 0, 0, {type}};
    e.packet.insert(e.packet.end(), payload.data(), payload.data() + payload.size());
    return e;
}
in raw(plat::net::peer* from, std::vector<uint8_t> bytes) {
    // The first byte is the type, as in a written message, and the rest may be anything. This is
    // the way to send what no writer would produce.
    return in{3, from, 1, 10, 0, 0, std::move(bytes)};
}
// One frame's worth of network work. poll() takes the scripted events in and process_events()
// carries out what has to wait until after it, so the result is complete only when both have run.
// The old script is replaced, not added to.
void deliver(net_session& s, test_support::recording_transport& t, std::vector<in> script) {
    t.script = std::move(script);
    s.poll();
    s.process_events();
}
// The array belongs to the caller and has to live until message() has written it out. A count
// smaller than the array sends just its first pairs.
net_msg::own_values_msg own_values(const net_msg::value_pair* pairs, uint32_t n) {
    net_msg::own_values_msg m;
    m.pairs = pairs;
    m.count = n;
    return m;
}
// The messages of one type sent to a peer.
std::vector<sent> sent_to(const test_support::recording_transport& t, plat::net::peer* p, uint8_t type) {
    // Copies in the order of sending, so the result stays valid when the test clears t.sent.
    // Nothing is removed from the transport: a second call returns the earlier messages again.
    std::vector<sent> out;
    for (const sent& m : t.sent)
        if (m.to == p && m.type == type) out.push_back(m);
    return out;
}

// A server with two clients in slots 1 and 2 (peers 0 and 1).
struct server_with_two_clients : ::testing::Test {
    void SetUp() override {
        s.set_transport(&t);
        g_engine.network = 2;
        ASSERT_TRUE(s.open(nullptr));
        const uint32_t check = net_session::connection_check();
        // Both connects arrive in one delivery and are taken in order: peer 0 becomes slot 1 and
        // peer 1 slot 2. The introductions they cause are in t.sent when a test begins, so many
        // tests clear that first.
        deliver(s, t, {in{1, t.peer(0), 1, 10, 0, check, {}}, in{1, t.peer(1), 1, 11, 0, check, {}}});
        ASSERT_EQ(s.slots().size(), 3u);
    }
    void TearDown() override {
        s.reset(0);
        g_engine.network = 0;
    }
    // Declared before the session, so it is destroyed after it and is still there for whatever the
    // session calls while it goes.
    test_support::recording_transport t;
    net_session s;
};

TEST_F(server_with_two_clients, aNewClientIsAnnouncedToTheOthersAndAGoneOneDropped) {
    using rows = std::vector<std::vector<uint32_t>>;
    // Each row is slot, connect flag, address and port, read back with the message's own reader. A
    // connect flag of 0 tells the receiver to let that slot go.
    auto addresses = [&](plat::net::peer* to) {
        rows out;
        for (const sent& x : sent_to(t, to, net_msg::peer_address)) {
            net_msg::peer_address_msg m;
            net_msg::reader r(x.payload.data(), x.payload.size());
            EXPECT_TRUE(m.read(r));
            out.push_back({m.slot, m.connect, m.ipv4, m.port});
        }
        return out;
    };
    // Peer 1 (slot 2) came after peer 0 (slot 1): each learnt the other's address, and slot 1 that
    // slot 2's values start empty.
    EXPECT_EQ(addresses(t.peer(0)), (rows{{2, 1, 1, 11}}));
    EXPECT_EQ(addresses(t.peer(1)), (rows{{1, 1, 1, 10}}));
    const std::vector<sent> emptied = sent_to(t, t.peer(0), net_msg::slot_values);
    ASSERT_EQ(emptied.size(), 1u);
    // One byte for the slot, then four zero bytes for an empty list. It tells the older client to
    // forget what an earlier player of slot 2 may have left there.
    EXPECT_EQ(emptied[0].payload, (std::vector<uint8_t>{2, 0, 0, 0, 0}));
    EXPECT_TRUE(sent_to(t, t.peer(1), net_msg::slot_values).empty());

    t.sent.clear();
    deliver(s, t, {in{2, t.peer(0), 1, 10, 0, 0, {}}});
    // The address and port are 0 in a farewell: the slot alone tells the receiver which connection
    // to drop.
    EXPECT_EQ(addresses(t.peer(1)), (rows{{1, 0, 0, 0}}));
    EXPECT_EQ(t.sent.size(), 1u) << "nothing goes to the peer that left";

    // A newcomer in the freed slot is told of slot 2 only, and slot 2 of it.
    t.sent.clear();
    deliver(s, t, {in{1, t.peer(2), 1, 12, 0, net_session::connection_check(), {}}});
    ASSERT_EQ(s.slots()[1].peer, t.peer(2));
    EXPECT_EQ(addresses(t.peer(2)), (rows{{2, 1, 1, 11}}));
    EXPECT_EQ(addresses(t.peer(1)), (rows{{1, 1, 1, 12}}));
}

// The scripts' network-state triggers hear of every slot that connects or goes, after the
// transport's lock is released.
TEST_F(server_with_two_clients, slotListenersHearConnectsAndDisconnectsWhileListed) {
    // Writes down the calls in the order they come. For a disconnect it also notes whether the
    // slot still had a player, which a weak reference answers without keeping that player alive.
    struct listener final : net_state_listener {
        std::vector<std::string> heard;
        void on_connect() override { heard.push_back("connect"); }
        void on_map() override { heard.push_back("map"); }
        void on_qload() override { heard.push_back("qload"); }
        void on_ready() override { heard.push_back("ready"); }
        void on_play() override { heard.push_back("play"); }
        void on_disconnect(const weak_ref& player) override {
            heard.push_back(player.empty() ? "disconnect" : "disconnect player");
        }
    } l;
    s.add_slot_listener(&l);
    // Adding the same listener twice keeps one entry, so it hears each event once and a single
    // removal takes it out.
    s.add_slot_listener(&l);
    EXPECT_EQ(s.slot_listeners().size(), 1u);
    const uint32_t check = net_session::connection_check();
    // Peer 2 finds slots 1 and 2 in use and takes slot 3 before peer 0 leaves. No player was ever
    // spawned for slot 1, so the disconnect arrives with an empty reference.
    deliver(s, t, {in{1, t.peer(2), 1, 12, 0, check, {}}, in{2, t.peer(0), 1, 10, 0, 0, {}}});
    EXPECT_EQ(l.heard, (std::vector<std::string>{"connect", "disconnect"}));
    s.remove_slot_listener(&l);
    deliver(s, t, {in{2, t.peer(1), 1, 11, 0, 0, {}}});
    EXPECT_EQ(l.heard.size(), 2u);
    EXPECT_TRUE(s.slot_listeners().empty());
}

TEST_F(server_with_two_clients, theSendersSlotComesFromItsConnectionNeverFromTheMessage) {
    test_support::log_recorder log;
    t.sent.clear();
    // The last two messages come from slot 1 and name slot 2. The name is the exception: the
    // server ignores the slot written in it and uses the sender's, while ready and the team
    // request are refused when the two differ.
    deliver(s, t,
            {message(t.peer(0), net_msg::slot_name, net_msg::slot_name_msg{"alice", 2}),
             message(t.peer(0), net_msg::ready, net_msg::ready_msg{2, 0}),
             message(t.peer(0), net_msg::team_request, net_msg::team_request_msg{2, 1})});
    EXPECT_STREQ(s.slots()[1].props.player_name.c_str(), "alice");
    EXPECT_TRUE(s.slots()[2].props.player_name.empty()) << "slot 2 keeps its name";
    // The name goes on to the other client under the sender's slot.
    std::vector<sent> names = sent_to(t, t.peer(1), net_msg::slot_name);
    ASSERT_EQ(names.size(), 1u);
    net_msg::slot_name_msg n;
    net_msg::reader r(names[0].payload.data(), names[0].payload.size());
    ASSERT_TRUE(n.read(r));
    EXPECT_EQ(n.slot, 1u);
    // The name goes to the other client but not back to its sender, who already has it.
    EXPECT_TRUE(sent_to(t, t.peer(0), net_msg::slot_name).empty());
    // "ready" and the team request naming slot 2 change nothing.
    EXPECT_EQ(s.slots()[1].state, net_session::slot_connected);
    EXPECT_EQ(s.slots()[2].state, net_session::slot_connected);
    EXPECT_EQ(s.slots()[2].team, 0);
    EXPECT_TRUE(log.contains("[net] another slot's message ready from 1000000:10, dropped"));
    // Two and not three: the name with the wrong slot number was accepted under the right one and
    // does not count as dropped.
    EXPECT_EQ(s.dropped_messages(), 2u);

    // Naming its own slot, they act.
    deliver(s, t,
            {message(t.peer(0), net_msg::ready, net_msg::ready_msg{1, 0}),
             message(t.peer(0), net_msg::team_request, net_msg::team_request_msg{1, 3})});
    EXPECT_EQ(s.slots()[1].state, net_session::slot_ready);
    EXPECT_EQ(s.slots()[1].team, 3);
    std::vector<sent> teams = sent_to(t, t.peer(0), net_msg::your_team);
    // Unlike the name, a team is answered to the asker: the server decides on it, and the client
    // has to learn what was decided.
    ASSERT_EQ(teams.size(), 1u) << "the change is confirmed to the asker";
    EXPECT_EQ(teams[0].payload, std::vector<uint8_t>{3});
    // A ready with the team flag clears the team.
    deliver(s, t, {message(t.peer(0), net_msg::ready, net_msg::ready_msg{1, 1})});
    EXPECT_EQ(s.slots()[1].team, 0);
    // Once its player is spawned, another ready changes nothing: the player stays the slot's.
    ASSERT_TRUE(s.set_spawned(1, 77));
    deliver(s, t, {message(t.peer(0), net_msg::ready, net_msg::ready_msg{1, 0})});
    EXPECT_EQ(s.slots()[1].state, 5);
    EXPECT_EQ(s.slots()[1].entity_id, 77);
    EXPECT_TRUE(log.contains("[net] a spawned slot's message ready from 1000000:10, dropped"));
}

TEST_F(server_with_two_clients, aClientsValuesAreStoredAndPassedOnAsTheChecksKeptThem) {
    // Halving makes the rule's effect visible: 40 has to arrive as 20 and 8 as 4, which no
    // unchecked path would give.
    struct halving : net_prop_rules {
        uint32_t check_value(uint32_t, uint32_t v) const override { return v / 2; }
    } rules;
    s.set_prop_rules(&rules);
    t.sent.clear();
    const net_msg::value_pair pairs[] = {{3, 40}, {7, 8}};
    deliver(s, t, {message(t.peer(1), net_msg::own_values, own_values(pairs, 2))});
    EXPECT_EQ(s.slots()[2].props.value(3), 20u);
    EXPECT_EQ(s.slots()[2].props.value(7), 4u);
    std::vector<sent> out = sent_to(t, t.peer(0), net_msg::slot_values);
    ASSERT_EQ(out.size(), 1u);
    net_msg::slot_values_msg v;
    net_msg::reader r(out[0].payload.data(), out[0].payload.size());
    ASSERT_TRUE(v.read(r));
    EXPECT_EQ(v.slot, 2);
    ASSERT_EQ(v.count, 2u);
    // The other client receives the stored 20 and not the 40 that was sent, so both keep the same
    // value for slot 2.
    EXPECT_EQ(v.pair(0).value, 20u);
    EXPECT_EQ(v.pair(1).index, 7u);

    // The same values again change nothing and send nothing; an index past the stores refuses the
    // whole message.
    t.sent.clear();
    // Compared after the rule was applied: 40 is halved to 20, which is what slot 2 already holds.
    // A comparison with the raw 40 would see a change each time and send for nothing.
    deliver(s, t, {message(t.peer(1), net_msg::own_values, own_values(pairs, 2))});
    EXPECT_TRUE(t.sent.empty());
    // Index 5 is in range and max_props is the first one that is not. That slot 2 has no value 5
    // afterwards shows that the indices are checked before the first value is stored.
    const net_msg::value_pair too_far[] = {{5, 2}, {net_prop_store::max_props, 1}};
    deliver(s, t, {message(t.peer(1), net_msg::own_values, own_values(too_far, 2))});
    EXPECT_EQ(s.slots()[2].props.value(5), 0u);
    EXPECT_EQ(s.dropped_messages(), 1u);
}

TEST_F(server_with_two_clients, badUnexpectedAndUnknownMessagesAreDroppedWithALine) {
    // Each row is refused for another reason, and the wording of the line tells which: bad
    // content, a message clients may not send, a type without an entry, or a sender that holds no
    // slot.
    struct row {
        const char* name;
        in e;
        const char* line;
    } rows[] = {
        {"a name without its end", raw(t.peer(0), {net_msg::slot_name, 'a', 'b'}),
         "[net] bad message slot name from 1000000:10, dropped"},
        {"a team past the last", message(t.peer(0), net_msg::team_request, net_msg::team_request_msg{1, 4}),
         "[net] bad message team request from 1000000:10, dropped"},
        {"a slot state from a client",
         message(t.peer(0), net_msg::slot_state, net_msg::slot_state_msg{1, -1, 4, 0, 0, 1}),
         "[net] unexpected message slot state from 1000000:10, dropped"},
        {"a type past the table", raw(t.peer(0), {14, 0}),
         "[net] unknown message unknown from 1000000:10, dropped"},
        {"a peer without a slot", raw(t.peer(9), {net_msg::ready, 1}),
         "[net] unknown sender's message ready from 1000000:10, dropped"},
    };
    uint32_t dropped = 0;
    for (row& r : rows) {
        test_support::log_recorder log;
        deliver(s, t, {std::move(r.e)});
        EXPECT_TRUE(log.has_line(r.line)) << r.name;
        // Counting along with the rows shows that each message is counted exactly once, whatever
        // the reason for refusing it.
        EXPECT_EQ(s.dropped_messages(), ++dropped) << r.name;
    }
    EXPECT_EQ(s.slots()[1].team, 0);
    EXPECT_EQ(s.slots()[1].state, net_session::slot_connected);
}

// A client of slot 2: its server is slot 0's peer.
struct client_session : ::testing::Test {
    void SetUp() override {
        s.set_transport(&t);
        ASSERT_TRUE(s.open("127.0.0.1"));
        // The fields are slot 2, entity 40, state 2, team 1, difficulty 3 and game type 2. A
        // client has no slot of its own before this message, so the tests that use the fixture
        // could not start without it.
        deliver(s, t,
                {message(t.server_peer(), net_msg::slot_state, net_msg::slot_state_msg{2, 40, 2, 1, 3, 2})});
        ASSERT_EQ(s.own_slot(), 2u);
    }
    void TearDown() override {
        s.reset(0);
        g_engine.network = 0;
    }
    test_support::recording_transport t;
    net_session s;
};

TEST_F(client_session, theSlotStateGivesTheOwnSlotOnceAndThenOnlyDifficultyAndGameType) {
    EXPECT_EQ(s.slots()[2].state, 2);
    EXPECT_EQ(s.slots()[2].team, 1);
    EXPECT_EQ(s.slots()[2].entity_id, 40);
    EXPECT_EQ(s.difficulty(), 3);
    EXPECT_EQ(g_engine.network, 2);
    // Each field after the slot differs from the first message. Difficulty 5 and game type 1 are
    // taken; entity 41, state 4 and team 2 are not, because the client's standing has moved on by
    // itself since it joined.
    deliver(s, t,
            {message(t.server_peer(), net_msg::slot_state, net_msg::slot_state_msg{2, 41, 4, 2, 5, 1})});
    EXPECT_EQ(s.slots()[2].state, 2);
    EXPECT_EQ(s.slots()[2].team, 1);
    EXPECT_EQ(s.slots()[2].entity_id, 40);
    EXPECT_EQ(s.difficulty(), 5);
    EXPECT_EQ(g_engine.network, 1);
}

TEST_F(client_session, onlyTheServerSpeaksForTheSessionAndOnlyAnnouncedClientsConnect) {
    test_support::log_recorder log;
    // The server announces slot 1 at 1:31; a connection from there takes the slot, one from
    // anywhere else is dropped.
    t.next_connect = t.peer(5);
    // The own slot is already known here, so this client connects to the announced one itself. A
    // newcomer that hears of others before its own slot waits for their connections instead.
    deliver(s, t,
            {message(t.server_peer(), net_msg::peer_address, net_msg::peer_address_msg{1, true, 1, 31})});
    EXPECT_EQ(t.calls.back(), "connect :31");
    EXPECT_EQ(s.slots()[1].state, net_session::slot_connected);
    plat::net::peer* other = s.slots()[1].peer;
    ASSERT_EQ(other, t.peer(5));
    t.calls.clear();
    // The port differs by one from the announced 1:31, which is enough. A client takes connections
    // from addresses its server has told it about and drops the rest.
    deliver(s, t, {in{1, t.peer(4), 1, 32, 0, 0, {}}});
    EXPECT_EQ(t.calls, std::vector<std::string>{"drop"});
    EXPECT_TRUE(log.has_line("[net] unannounced connection from 1000000:32, disconnecting"));

    // Values, teams and slot states from another client are refused; its name only for its slot.
    const uint32_t dropped = s.dropped_messages();
    deliver(s, t,
            {message(other, net_msg::slot_value, net_msg::one_value_msg{2, 5, 9}),
             message(other, net_msg::your_team, net_msg::your_team_msg{3}),
             message(other, net_msg::slot_name, net_msg::slot_name_msg{"mallory", 2}),
             message(other, net_msg::slot_name, net_msg::slot_name_msg{"bob", 1})});
    // Two are counted, the value and the team. The name "mallory" for slot 2 is ignored without
    // being counted, and "bob" for the sender's own slot 1 is accepted.
    EXPECT_EQ(s.dropped_messages(), dropped + 2);
    EXPECT_FALSE(s.slots()[2].props.has(5));
    EXPECT_EQ(s.slots()[2].team, 1);
    EXPECT_TRUE(s.slots()[2].props.player_name.empty());
    EXPECT_STREQ(s.slots()[1].props.player_name.c_str(), "bob");

    // The same from the server act; a team past the four and a slot past the list are not taken.
    deliver(s, t,
            {message(t.server_peer(), net_msg::slot_value, net_msg::one_value_msg{2, 5, 9}),
             message(t.server_peer(), net_msg::team_value, net_msg::one_value_msg{3, 6, 12}),
             message(t.server_peer(), net_msg::team_value, net_msg::one_value_msg{4, 6, 12}),
             message(t.server_peer(), net_msg::your_team, net_msg::your_team_msg{3}),
             message(t.server_peer(), net_msg::peer_address, net_msg::peer_address_msg{40, true, 1, 33})});
    EXPECT_EQ(s.slots()[2].props.value(5), 9u);
    EXPECT_EQ(s.team_props(3)->value(6), 12u);
    // Teams run from 0 to 3. Team 4 has no store, so its value goes nowhere, and slot 40 does not
    // make the list grow.
    EXPECT_EQ(s.team_props(4), nullptr);
    EXPECT_EQ(s.slots()[2].team, 3);
    EXPECT_EQ(s.slots().size(), 3u);

    // The server drops slot 1: its connection goes.
    t.calls.clear();
    deliver(s, t,
            {message(t.server_peer(), net_msg::peer_address, net_msg::peer_address_msg{1, false, 0, 0})});
    EXPECT_EQ(t.calls, std::vector<std::string>{"drop"});
    EXPECT_EQ(s.slots()[1].peer, nullptr);
    EXPECT_EQ(s.slots()[1].state, net_session::slot_disconnected);
}

// The own name is the own slot's as soon as the slot is known, and the peers hear of it and of
// every change.
TEST(net_session_names, theOwnNameGoesToTheOwnSlotAndToThePeers) {
    // The two transports are not connected with each other. What one session sends stays in its
    // own list, and the test delivers to each side by hand.
    test_support::recording_transport st, ct;
    net_session server, client;
    server.set_transport(&st);
    client.set_transport(&ct);
    server.set_player_name("host");
    client.set_player_name("alice");
    g_engine.network = 2;
    ASSERT_TRUE(server.open(nullptr));
    EXPECT_STREQ(server.slots()[0].props.player_name.c_str(), "host");
    ASSERT_TRUE(client.open("127.0.0.1"));
    // The name was set before the join, but a name message carries a slot, so the client holds it
    // back until the server has told it which slot it has.
    EXPECT_TRUE(sent_to(ct, ct.server_peer(), net_msg::slot_name).empty()) << "no slot yet";
    deliver(client, ct,
            {message(ct.server_peer(), net_msg::slot_state, net_msg::slot_state_msg{2, -1, 1, 0, 1, 2})});
    EXPECT_STREQ(client.slots()[2].props.player_name.c_str(), "alice");
    auto name_in = [](const sent& m) {
        net_msg::slot_name_msg n;
        net_msg::reader r(m.payload.data(), m.payload.size());
        EXPECT_TRUE(n.read(r));
        return std::string(n.name) + "/" + std::to_string(n.slot);
    };
    std::vector<sent> told = sent_to(ct, ct.server_peer(), net_msg::slot_name);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(name_in(told[0]), "alice/2");
    client.set_player_name("alicia");
    told = sent_to(ct, ct.server_peer(), net_msg::slot_name);
    // The list was not cleared in between, so the first name is still counted and the new one is
    // the second entry.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(name_in(told[1]), "alicia/2");

    const uint32_t check = net_session::connection_check();
    deliver(server, st, {in{1, st.peer(0), 1, 10, 0, check, {}}});
    server.set_player_name("hostess");
    told = sent_to(st, st.peer(0), net_msg::slot_name);
    // One message, although a connect and a change of name have happened: the connect alone sends
    // no name message, only the change does.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(name_in(told[0]), "hostess/0");
    client.reset(0);
    server.reset(0);
    g_engine.network = 0;
}

// A newcomer is told of the clients already there before its own slot: it connects to none of
// them and takes their connections; a slot whose values the server empties loses them here too.
TEST(net_session_client, aNewcomerWaitsForTheOthersConnectionsAndAnEmptiedSlotLosesItsValues) {
    test_support::recording_transport t;
    net_session s;
    s.set_transport(&t);
    ASSERT_TRUE(s.open("127.0.0.1"));
    t.calls.clear();
    // The announcement of slot 1 comes before the client's own slot and marks it as one that was
    // there earlier. Only one of the two may connect, or each pair of clients would end up with
    // two connections.
    deliver(s, t,
            {message(t.server_peer(), net_msg::peer_address, net_msg::peer_address_msg{1, true, 1, 31}),
             message(t.server_peer(), net_msg::slot_state, net_msg::slot_state_msg{2, -1, 1, 0, 1, 2})});
    EXPECT_TRUE(t.calls.empty()) << "no connect of its own";
    EXPECT_EQ(s.slots()[1].peer, nullptr);
    deliver(s, t, {in{1, t.peer(3), 1, 31, 0, 0, {}}});
    EXPECT_EQ(s.slots()[1].peer, t.peer(3)) << "the announced client's connection is taken";
    EXPECT_TRUE(t.calls.empty());

    ASSERT_TRUE(s.set_slot_value(1, 3, 7));
    s.slot_props(1)->player_name = str_shared("bob");
    // No pairs are set, so the list is empty. For slot 1 that means clearing its values, not
    // leaving them alone; the name does not belong to them and stays.
    net_msg::slot_values_msg none;
    none.slot = 1;
    deliver(s, t, {message(t.server_peer(), net_msg::slot_values, none)});
    EXPECT_FALSE(s.slots()[1].props.has(3));
    EXPECT_STREQ(s.slots()[1].props.player_name.c_str(), "bob");
    s.reset(0);
    g_engine.network = 0;
}

// A new difficulty or mode on the server reaches every client with its slot state; the same
// value again sends nothing, and the client takes only the difficulty and the game type from it.
TEST_F(server_with_two_clients, aChangedDifficultyOrModeSendsEveryClientItsSlotStateAgain) {
    // Brings both settings to a known value whatever they were before. Any messages this causes
    // are cleared, so the count below starts at the change to 3.
    s.set_difficulty(1);
    s.set_survival_mode(false);
    t.sent.clear();
    s.set_difficulty(3);
    ASSERT_EQ(sent_to(t, t.peer(0), net_msg::slot_state).size(), 1u);
    ASSERT_EQ(sent_to(t, t.peer(1), net_msg::slot_state).size(), 1u);
    net_msg::slot_state_msg m;
    const std::vector<sent> to_second = sent_to(t, t.peer(1), net_msg::slot_state);
    net_msg::reader r(to_second[0].payload.data(), to_second[0].payload.size());
    ASSERT_TRUE(m.read(r));
    EXPECT_EQ(m.slot, 2u);
    EXPECT_EQ(m.difficulty, 3);
    EXPECT_EQ(m.state, net_session::slot_connected);
    EXPECT_EQ(m.game_type, 2);
    s.set_difficulty(3);
    s.set_survival_mode(true);
    // Two messages for difficulty 3, none for setting it again, and two for the new mode: one for
    // each client each time.
    EXPECT_EQ(t.sent.size(), 4u) << "the same difficulty sends nothing, a new mode all again";
    s.set_survival_mode(false);
    s.set_difficulty(1);
}

// Rules whose last property has the index given (0xFFFFFFFF: none).
struct last_index_rules final : net_prop_rules {
    explicit last_index_rules(uint32_t l) : last(l) {}
    uint32_t last;
    uint32_t last_index() const override { return last; }
};

// No peer writes a value past the game's last property: the message goes whole, with its line.
TEST_F(client_session, valuesPastTheLastPropertyAreRefusedWhole) {
    last_index_rules rules(5);
    s.set_prop_rules(&rules);
    test_support::log_recorder log;
    // 5 is the last property and 6 the first past it. The good pair stands in front, which would
    // let it slip in if values were stored while the list is still being read.
    const net_msg::value_pair last_and_past[] = {{5, 1}, {6, 2}};
    net_msg::slot_values_msg both;
    both.slot = 1;
    both.pairs = last_and_past;
    both.count = 2;
    const uint32_t dropped = s.dropped_messages();
    // The same limit holds for a list of values, for a single value and for a team's value. Each
    // refusal counts as one dropped message, whatever number of pairs it had.
    deliver(s, t,
            {message(t.server_peer(), net_msg::slot_values, both),
             message(t.server_peer(), net_msg::slot_value, net_msg::one_value_msg{2, 6, 9}),
             message(t.server_peer(), net_msg::team_value, net_msg::one_value_msg{1, 6, 9})});
    EXPECT_EQ(s.dropped_messages(), dropped + 3);
    EXPECT_FALSE(s.slots()[1].props.has(5)) << "nothing of a refused message is taken";
    EXPECT_FALSE(s.slots()[2].props.has(6));
    EXPECT_FALSE(s.team_props(1)->has(6));
    EXPECT_TRUE(log.has_line("[net] bad message slot value from 1000000:10, dropped"));
    deliver(s, t,
            {message(t.server_peer(), net_msg::slot_value, net_msg::one_value_msg{2, 5, 9}),
             message(t.server_peer(), net_msg::team_value, net_msg::one_value_msg{1, 5, 9})});
    EXPECT_EQ(s.slots()[2].props.value(5), 9u) << "the last one itself is a property";
    EXPECT_EQ(s.team_props(1)->value(5), 9u);
    EXPECT_EQ(s.dropped_messages(), dropped + 3);
    EXPECT_FALSE(s.set_slot_value(2, 6, 1)) << "nor does the game itself";

    // A game without properties takes none.
    last_index_rules none(0xFFFFFFFFu);
    s.set_prop_rules(&none);
    deliver(s, t, {message(t.server_peer(), net_msg::slot_value, net_msg::one_value_msg{2, 0, 9})});
    EXPECT_EQ(s.dropped_messages(), dropped + 4);
    // The rules are locals of this test, and TearDown still resets the session afterwards. They
    // are taken out before they go.
    s.set_prop_rules(nullptr);
}

TEST_F(server_with_two_clients, aClientsOwnValuesPastTheLastPropertyAreRefusedWhole) {
    last_index_rules rules(3);
    s.set_prop_rules(&rules);
    t.sent.clear();
    const net_msg::value_pair pairs[] = {{3, 40}, {4, 8}};
    deliver(s, t, {message(t.peer(1), net_msg::own_values, own_values(pairs, 2))});
    EXPECT_FALSE(s.slots()[2].props.has(3));
    EXPECT_EQ(s.dropped_messages(), 1u);
    EXPECT_TRUE(sent_to(t, t.peer(0), net_msg::slot_values).empty());
    // The same array with a count of 1 sends the pair for index 3 alone. It is now taken, so the
    // refusal above was due to the second pair and not to the first.
    deliver(s, t, {message(t.peer(1), net_msg::own_values, own_values(pairs, 1))});
    EXPECT_EQ(s.slots()[2].props.value(3), 40u);
    s.set_prop_rules(nullptr);
}

} // namespace

namespace {

using in = net_transport::incoming;
using sent = test_support::recording_transport::sent_message;

// Stands in for the game during a join: it hands out a prepared image, remembers which maps it was
// told to start and what it was given to apply. The session's part can so be tested without
// loading a level.
struct recording_join final : net_join_game {
    bool quick_save(u_vector32<uint8_t>& out) override {
        ++saves;
        for (uint8_t b : bytes)
            out.push_back(b);
        // With no bytes prepared it reports failure, as a game does that cannot save at the
        // moment.
        return !bytes.empty();
    }
    bool start_map(const char* level) override {
        maps.emplace_back(level);
        return true;
    }
    bool apply_quick_save(const uint8_t* b, size_t n) override {
        // Recorded before the answer is given, so an image that the game refuses is in the list as
        // well. The bytes are copied, because the message they come from does not outlive the
        // call.
        applied.emplace_back(b, b + n);
        return accept;
    }
    std::vector<uint8_t> bytes;
    int saves = 0;
    std::vector<std::string> maps;
    std::vector<std::vector<uint8_t>> applied;
    bool accept = true;
};

std::vector<sent> of_type(const test_support::recording_transport& t, plat::net::peer* p, uint8_t type) {
    std::vector<sent> out;
    for (const sent& m : t.sent)
        if (m.to == p && m.type == type) out.push_back(m);
    return out;
}

// A restart takes every client that had the map back to state 1, for map and quick-save again; a
// slot whose client went keeps its player, and is not given to a newcomer while it does.
TEST(net_session_server, aRestartSendsJoinedClientsBackAndAGoneClientsPlayerKeepsItsSlot) {
    test_support::recording_transport t;
    net_session s;
    recording_join game;
    game.bytes = {'D', 'E', 'Z', 'P'};
    s.set_transport(&t);
    s.set_join(&game);
    g_engine.network = 2;
    ASSERT_TRUE(s.open(nullptr));
    const uint32_t check = net_session::connection_check();
    auto connect = [&](size_t peer, uint16_t port) {
        deliver(s, t, {in{1, t.peer(peer), 1, port, 0, check, {}}});
    };
    auto states = [&] {
        std::vector<int> v;
        for (const net_session::player_slot& slot : s.slots())
            v.push_back(slot.state);
        return v;
    };
    // Peers 0 to 3 become slots 1 to 4, so in this test a slot's number is its peer's plus one.
    for (size_t i = 0; i < 4; ++i)
        connect(i, uint16_t(10 + i));
    s.map_load_started("demo\\arena");
    s.level_running();
    // A join step moves a waiting slot on by one stage. The first sends the map and takes 1 to 2;
    // the second sends the quick-save and takes 2 to 3, which needs the running level.
    s.join_step(); // the map
    s.join_step(); // the quick-save
    deliver(s, t, {message(t.peer(1), net_msg::ready, net_msg::ready_msg{2, 0})});
    ASSERT_TRUE(s.set_spawned(3, 40));
    s.release_player(3, false); // its player died: 40 still counts as the slot's
    ASSERT_TRUE(s.set_spawned(3, 42));
    // Slot 3 had entity 40 and now has 42. The old number is kept for the rest of the match, so
    // that something still under way from 40 is counted for the slot.
    ASSERT_EQ(s.slots()[3].previous_ids[0], 40);
    deliver(s, t, {in{2, t.peer(3), 1, 13, 0, 0, {}}});
    // One slot in each stage: the server ready in 4, slot 1 with its quick-save in 3, slot 2 ready
    // in 4, slot 3 spawned in 5 and slot 4 gone in 6. The restart has to treat them differently.
    ASSERT_EQ(states(), (std::vector<int>{4, 3, 4, 5, 6}));

    // Values for a slot and a team as well as a name are set just before the restart, to show
    // which of them belong to the match and which to the client.
    ASSERT_TRUE(s.set_slot_value(3, 1, 9));
    ASSERT_TRUE(s.set_team_value(2, 1, 8));
    s.slot_props(3)->player_name = str_shared("carol");
    s.reset(1);
    EXPECT_EQ(states(), (std::vector<int>{4, 1, 1, 1, 6})) << "the gone one stays gone";
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(s.slots()[i].entity_id, -1) << i;
    EXPECT_EQ(s.slots()[3].previous_ids[0], -1) << "no hit of the last match counts";
    EXPECT_TRUE(s.slots()[3].peer) << "the same connections";
    EXPECT_FALSE(s.slots()[3].props.has(1)) << "the match's values start again";
    EXPECT_STREQ(s.slots()[3].props.player_name.c_str(), "carol") << "the client's name stays";
    EXPECT_FALSE(s.team_props(2)->has(1));
    t.sent.clear();
    // No map_load_started() comes in between: the session still knows the map's name after the
    // restart and sends it again at the next step.
    s.join_step();
    EXPECT_EQ(states(), (std::vector<int>{4, 2, 2, 2, 6}));
    EXPECT_EQ(of_type(t, t.peer(2), net_msg::map).size(), 1u) << "the map again";

    // Slot 3's client goes while its player stays; a newcomer takes the slot without a player, the
    // next one a new slot.
    ASSERT_TRUE(s.set_spawned(3, 41));
    ASSERT_TRUE(s.set_slot_value(3, 1, 9));
    // Slot 3 loses its client while entity 41 is still its own. Its values and name are cleared at
    // once, but the slot is not free as long as the player is there.
    deliver(s, t, {in{2, t.peer(2), 1, 12, 0, 0, {}}});
    EXPECT_FALSE(s.slots()[3].props.has(1));
    connect(4, 14);
    connect(5, 15);
    ASSERT_EQ(s.slots().size(), 6u);
    // Slot 4 comes after slot 3 in the list and is still taken first, because it has no player.
    // With no other free slot left, peer 5 gets the new slot 5.
    EXPECT_EQ(s.slots()[4].peer, t.peer(4));
    EXPECT_EQ(s.slots()[5].peer, t.peer(5));
    EXPECT_EQ(s.slots()[3].state, net_session::slot_disconnected);
    EXPECT_EQ(s.slots()[3].entity_id, 41);
    EXPECT_TRUE(s.slots()[3].props.player_name.empty()) << "its name and values went with it";
    s.reset(0);
    g_engine.network = 0;
}

TEST(net_session_join, clientsGetTheirSlotAndMapThenTheSameQuickSaveOnceTheLevelRuns) {
    test_support::recording_transport t;
    net_session s;
    recording_join game;
    s.set_transport(&t);
    s.set_join(&game);
    g_engine.network = 2;
    ASSERT_TRUE(s.open(nullptr));
    const uint32_t check = net_session::connection_check();
    t.script = {in{1, t.peer(0), 1, 10, 0, check, {}}, in{1, t.peer(1), 1, 11, 0, check, {}}};
    s.poll();
    s.process_events();
    s.join_step();
    EXPECT_EQ(t.sent.size(), 3u) << "no map yet: only the two introductions and the emptied values";
    EXPECT_TRUE(of_type(t, t.peer(0), net_msg::map).empty());
    EXPECT_TRUE(of_type(t, t.peer(1), net_msg::map).empty());

    s.map_load_started("demo\\yard");
    s.join_step();
    for (uint32_t slot : {1u, 2u}) {
        plat::net::peer* p = t.peer(slot - 1);
        const std::vector<sent> states = of_type(t, p, net_msg::slot_state);
        ASSERT_EQ(states.size(), 1u) << slot;
        net_msg::slot_state_msg m;
        net_msg::reader r(states[0].payload.data(), states[0].payload.size());
        ASSERT_TRUE(m.read(r));
        EXPECT_EQ(m.slot, slot);
        // The message already carries state 2, the one the slot enters by being sent the map, so
        // client and server agree on it from the start.
        EXPECT_EQ(m.state, 2);
        EXPECT_EQ(m.game_type, 2);
        const std::vector<sent> maps = of_type(t, p, net_msg::map);
        ASSERT_EQ(maps.size(), 1u);
        // The payload is the map's name with its closing zero and nothing else, so it can be read
        // as text directly.
        EXPECT_STREQ(reinterpret_cast<const char*>(maps[0].payload.data()), "demo\\yard");
        EXPECT_EQ(s.slots()[slot].state, 2);
    }
    // While the level loads the clients wait in state 2.
    game.bytes = {'D', 'E', 'Z', 'P', 1, 2, 3};
    s.join_step();
    // Loading has started, but level_running() has not been called yet. A save made now would be
    // one of an unfinished level.
    EXPECT_EQ(game.saves, 0);
    s.level_running();
    s.join_step();
    EXPECT_EQ(game.saves, 1) << "one quick-save for both";
    const std::vector<sent> a = of_type(t, t.peer(0), net_msg::qsave),
                            b = of_type(t, t.peer(1), net_msg::qsave);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    net_msg::qsave_msg q;
    net_msg::reader qr(a[0].payload.data(), a[0].payload.size());
    ASSERT_TRUE(q.read(qr));
    EXPECT_EQ(std::vector<uint8_t>(q.save, q.save + q.save_size), game.bytes) << "the game's image whole";
    EXPECT_EQ(q.generation, s.generation());
    EXPECT_EQ(q.slot_count, 3u);
    // Bits 16 to 18 of the flags hold the state. It is still 2 in the message although the slots
    // go on to 3 in the same step, because the image is made first and sent afterwards.
    EXPECT_EQ((q.slots[1].flags >> 16) & 7, 2u) << "the slots as they stood when it was made";
    EXPECT_EQ(q.team_count, uint32_t(net_session::team_count));
    EXPECT_EQ(b[0].payload, a[0].payload);
    ASSERT_EQ(t.held.size(), 2u);
    EXPECT_EQ(t.held[0], t.held[1]) << "one buffer for both, not a copy each";
    // Each of the two packets holds one reference to the shared buffer, so it lives until the last
    // packet has gone. A third reference here would mean that the session never let go of it.
    EXPECT_EQ(t.held[0]->references(), 2u) << "one reference per packet, the session's own gone";
    EXPECT_EQ(s.slots()[1].state, 3);
    s.join_step();
    EXPECT_EQ(game.saves, 1) << "nobody waits any more";
    s.reset(0);
    g_engine.network = 0;
}

TEST(net_session_join, aClientLoadsOnlyAcceptableMapsAndRefusesAnEmptyQuickSave) {
    const test_support::content_root_scope demo;
    test_support::recording_transport t;
    net_session s;
    recording_join game;
    s.set_transport(&t);
    s.set_join(&game);
    ASSERT_TRUE(s.open("127.0.0.1"));
    // Takes raw payloads, and unlike message() it gives the server's port 21000, so the log lines
    // of this test end in 1000000:21000.
    auto from_server = [&](uint8_t type, std::vector<uint8_t> payload) {
        in e{3, t.server_peer(), 1, 21000, 0, 0, {type}};
        e.packet.insert(e.packet.end(), payload.begin(), payload.end());
        t.script = {std::move(e)};
        s.poll();
        s.process_events();
    };
    auto text = [](const char* s) {
        // One byte more than strlen() counts, because the closing zero is part of the message and
        // a name without it is refused.
        std::vector<uint8_t> v(s, s + std::strlen(s) + 1);
        return v;
    };
    from_server(net_msg::slot_state, {2, 0, 0xFF, 0xFF, 2, 0, 0, 0});
    ASSERT_EQ(s.own_slot(), 2u);
    test_support::log_recorder log;
    from_server(net_msg::map, text("..\\..\\etc"));
    EXPECT_TRUE(game.maps.empty()) << "a name the loader refuses";
    EXPECT_TRUE(log.contains("[net] bad message map from 1000000:21000, dropped"));
    from_server(net_msg::map, text("demo\\yard"));
    EXPECT_EQ(game.maps, std::vector<std::string>{"demo\\yard"});
    EXPECT_EQ(s.map_name(), "demo\\yard");
    s.level_running(); // the named map has loaded

    // The server's slots 0 to 2 and one team named, with values.
    auto qsave = [](uint8_t generation, std::vector<uint8_t> image, uint32_t slots, bool cut) {
        u_vector32<uint8_t> out;
        net_msg::writer w(out);
        net_msg::write_qsave_head(w, generation, 90000, image.data(), uint32_t(image.size()));
        net_msg::write_qsave_count(w, slots);
        const uint32_t values[2] = {7, 9};
        for (uint32_t i = 0; i < slots; ++i) {
            net_msg::qsave_slot r;
            r.position = {float(i), 0, 0};
            r.name = i == 0 ? "host" : "guest";
            r.entity_id = int16_t(i == 0 ? 10 : -1);
            // The state is in bits 16 to 18 and the team starts at bit 19. For slot 0 that is 5 <<
            // 16 plus 1 << 19, or 0xD0000: state 5, team 1. The other slots have state 2 and the
            // same team.
            r.flags = uint32_t(i == 0 ? 5 : 2) << 16 | 1u << 19;
            r.value_count = 2;
            net_msg::write_qsave_slot(w, r, values);
        }
        net_msg::write_qsave_count(w, 1);
        net_msg::write_qsave_team(w, "red", values, 2);
        std::vector<uint8_t> v(out.begin(), out.end());
        // Without its last byte the message ends inside the team's values, after the whole image
        // and every slot were readable. It has to be refused even so, which means it is checked to
        // its end before anything is used.
        if (cut) v.pop_back();
        return v;
    };
    // A message cut by one byte, a slot count past the peers, an empty image and a container the
    // game refuses: nothing read, the connection dropped each time.
    struct bad_case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accept;
    } const bad[] = {
        {"cut", qsave(3, {'D', 'E', 'Z', 'P'}, 3, true), true},
        {"too many slots", qsave(3, {'D', 'E', 'Z', 'P'}, 33, false), true},
        {"empty section", qsave(3, {}, 3, false), true},
        {"bad container", qsave(3, {'X'}, 3, false), false},
    };
    for (const bad_case& c : bad) {
        log.clear();
        game.accept = c.accept;
        t.calls.clear();
        from_server(net_msg::qsave, c.bytes);
        EXPECT_TRUE(log.has_line("invalid qsave, disconnecting!")) << c.name;
        EXPECT_EQ(t.calls, std::vector<std::string>{"drop"}) << c.name;
        // Still the three slots from the slot state, also for the message that announced 33, and
        // the generation stays at 7: a refused quick-save leaves no trace in the session.
        EXPECT_EQ(s.slots().size(), 3u) << c.name;
        EXPECT_EQ(s.generation(), 7) << c.name;
        // The session was dropped by the last one: join again for the next.
        s.reset(0);
        ASSERT_TRUE(s.open("127.0.0.1"));
        from_server(net_msg::slot_state, {2, 0, 0xFF, 0xFF, 2, 0, 0, 0});
    }
    game.applied.clear();
    game.accept = true;
    log.clear();
    // No map has been named since the last rejoin, so no load is under way and the quick-save is
    // applied at once. The case of a load still running follows below.
    from_server(net_msg::qsave, qsave(3, {'D', 'E', 'Z', 'P'}, 3, false));
    EXPECT_FALSE(log.has_line("invalid qsave, disconnecting!"));
    ASSERT_EQ(game.applied.size(), 1u);
    EXPECT_EQ(game.applied[0], (std::vector<uint8_t>{'D', 'E', 'Z', 'P'}));
    EXPECT_EQ(s.generation(), 3);
    EXPECT_GE(s.server_clock(), 90000u) << "a clock sample at the server's time and the message's age";
    EXPECT_LT(s.server_clock(), 90000u + 1000u);
    EXPECT_EQ(s.slots()[0].entity_id, 10);
    EXPECT_EQ(s.slots()[0].state, 5);
    EXPECT_EQ(s.slots()[1].team, 1);
    // The message says state 2 for slot 2 as it does for slot 1. The client does not take that for
    // itself, since it has just applied the save and moved on to ready.
    EXPECT_EQ(s.slots()[2].state, net_session::slot_ready)
        << "the own slot's standing is its own: ready sent";
    EXPECT_EQ(s.slots()[2].entity_id, -1);
    EXPECT_EQ(s.slots()[2].props.value(1), 9u) << "values for every slot";
    EXPECT_EQ(s.slots()[1].props.player_name, str_shared("guest"));
    const std::vector<sent> ready = of_type(t, t.server_peer(), net_msg::ready);
    ASSERT_EQ(ready.size(), 1u);
    // The one byte holds the slot with the team flag clear, so the server leaves the team it had
    // given this client.
    EXPECT_EQ(ready[0].payload, std::vector<uint8_t>{2}) << "its own slot, the team kept";

    t.calls.clear();
    from_server(net_msg::qsave, {});
    EXPECT_TRUE(log.has_line("invalid qsave, disconnecting!"));
    EXPECT_EQ(t.calls, std::vector<std::string>{"drop"});
    EXPECT_EQ(game.applied.size(), 1u) << "nothing applied";

    // A quick-save that comes while its map still loads (the load pumps the messages) waits for
    // the level to run; a newer map drops one still waiting.
    s.reset(0);
    ASSERT_TRUE(s.open("127.0.0.1"));
    from_server(net_msg::slot_state, {2, 0, 0xFF, 0xFF, 2, 0, 0, 0});
    from_server(net_msg::map, text("demo\\yard"));
    // The map named just before is still loading, so this one is held back. The newer map then
    // makes it useless, as it describes a level that will not be running.
    from_server(net_msg::qsave, qsave(4, {'O', 'L', 'D'}, 3, false));
    from_server(net_msg::map, text("demo\\shed"));
    log.clear();
    t.calls.clear();
    t.sent.clear();
    from_server(net_msg::qsave, qsave(5, {'N', 'E', 'W'}, 3, false));
    EXPECT_FALSE(log.has_line("invalid qsave, disconnecting!")) << "held, not refused";
    EXPECT_EQ(game.applied.size(), 1u) << "nothing applied while the map loads";
    // No ready yet either: the server would take it to mean that the client has its quick-save
    // applied and may be given a player.
    EXPECT_TRUE(of_type(t, t.server_peer(), net_msg::ready).empty());
    s.level_running();
    // Sent only to have another frame's events worked through after the level runs, which is when
    // the held quick-save is applied. Its payload is empty, so it brings no value with it.
    from_server(net_msg::slot_value, {}); // the next frame's messages
    // One earlier image and "NEW" make two. "OLD" never reached the game, and the generation is 5
    // from the kept message, not 4.
    ASSERT_EQ(game.applied.size(), 2u);
    EXPECT_EQ(game.applied[1], (std::vector<uint8_t>{'N', 'E', 'W'}));
    EXPECT_EQ(s.generation(), 5);
    EXPECT_EQ(of_type(t, t.server_peer(), net_msg::ready).size(), 1u);
    s.reset(0);
    g_engine.network = 0;
}

TEST(net_class_model, withoutALevelOrAnItemsEntityListNothingIsMadeAndTheLogSaysWhich) {
    test_support::log_recorder log;
    net_session s;
    // The arguments are class 2, subtype 1 and item 5, while the log names the item before the
    // subtype. The result 0 means that nothing was made, and the caller gets no other sign of it.
    EXPECT_EQ(s.ui_clone(2, 1, 5, weak_ref()), 0u);
    EXPECT_TRUE(log.has_line("! [net] class 2 has no model for item 5 of subtype 1"));
}

} // namespace
