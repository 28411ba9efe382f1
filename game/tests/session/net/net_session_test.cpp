// The network session over ENet on this machine's loopback address (free ports only), and over a
// recording transport where the exact calls matter.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/tests/command_stand_in.h"
#include "game/game_module.h"
#include "game/session/net/net_session.h"
#include "game/tests/recording_transport.h"
#include "platform/online/net.h"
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

uint32_t loopback() {
    uint32_t v = 0;
    EXPECT_TRUE(plat::net::parse_ipv4("127.0.0.1", &v));
    return v;
}

void run(const std::string& line) {
    console::instance()->execute_line(line.c_str());
}

class net_session_fixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(plat::net::initialise(&std::malloc, &std::free, [] {}));
    }
    static void TearDownTestSuite() { plat::net::deinitialise(); }
    void SetUp() override {
        game_module_register();
        g_engine.network = 0;
        saved_port = net_port_setting();
    }
    void TearDown() override {
        if (g_engine.entities) run("disconnect");
        g_net_session.reset(0);
        g_net_session.set_transport(nullptr);
        while (console::instance()->queued())
            console::instance()->run_queue();
        g_engine.network = 0;
        run("net_port " + std::to_string(saved_port));
        modules_install_game(nullptr);
    }
    void use_port(uint16_t p) {
        port = p;
        run("net_port " + std::to_string(p));
    }
    // A port the system called free a moment ago may be taken by another program by the time the
    // server binds it: another one is tried then.
    bool open_server(net_session& s) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            int err = 0;
            plat::net::host* probe = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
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
            for (net_session* s : {&g_net_session, &server}) {
                s->queue_poll(g_engine.tasks);
                EXPECT_EQ(s->last_poll_ms(), 0u);
                s->update(g_engine.tasks);
                EXPECT_NE(s->last_poll_ms(), 0u);
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    uint16_t port = 0, saved_port = 0;
};

TEST_F(net_session_fixture, connectJoinsTheServerAndDisconnectEndsTheSession) {
    test_support::log_recorder log;
    net_session server;
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    ASSERT_TRUE(server.has_host());
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.own_slot(), 0u);
    EXPECT_LT(server.generation(), 7);
    g_engine.network = 0;
    // The session remembers its last server for the whole run: nothing to go back to yet.
    uint32_t before = console::instance()->queued();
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
    ASSERT_TRUE(serve_until(server, [&] {
        return server.slots().size() == 2 && server.slots()[1].state == net_session::slot_connected;
    }));
    EXPECT_TRUE(log.contains("[net] incoming connection to 100007F:"));

    run("disconnect");
    EXPECT_FALSE(g_net_session.is_open());
    EXPECT_FALSE(g_net_session.running());
    EXPECT_EQ(g_engine.entities, nullptr);
    EXPECT_EQ(g_engine.network, 0);
    g_engine.network = 1; // the server's own game goes on
    ASSERT_TRUE(
        serve_until(server, [&] { return server.slots()[1].state == net_session::slot_disconnected; }));
    EXPECT_TRUE(log.contains("[net] disconnect 100007F:"));

    // The same machine again, and the freed slot takes the new connection.
    while (console::instance()->queued())
        console::instance()->run_queue();
    std::vector<std::string> lines;
    {
        const stand_in disconnect("disconnect", lines), connect("connect", lines);
        run("reconnect");
        console::instance()->run_queue();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"disconnect ", "connect 127.0.0.1"}));
    for (const std::string& line : lines)
        run(line);
    ASSERT_TRUE(g_net_session.has_host());
    EXPECT_EQ(g_net_session.last_server_address(), loopback());
    ASSERT_TRUE(serve_until(server, [&] { return server.slots()[1].state == net_session::slot_connected; }));
    EXPECT_EQ(server.slots().size(), 2u);
    server.reset(0);
}

TEST_F(net_session_fixture, aTakenPortIsLoggedWithTheSocketErrorAndMakesNoSession) {
    int err = 0;
    plat::net::host* holder = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
    ASSERT_NE(holder, nullptr) << err;
    use_port(plat::net::host_port(holder));
    test_support::log_recorder log;
    g_engine.network = 1;
    run("server");
    EXPECT_TRUE(
        log.has_line(std::string("cannot create host [SERVER] - [") + std::strerror(EADDRINUSE) + "]"));
    EXPECT_FALSE(g_net_session.is_open());
    EXPECT_EQ(g_engine.entities, nullptr);
    plat::net::host_destroy(holder);
    // Free again: the server comes up.
    run("server");
    EXPECT_TRUE(g_net_session.has_host());
    EXPECT_NE(g_engine.entities, nullptr);
}

TEST_F(net_session_fixture, aConnectWithAnotherCheckWordIsRefusedBeforeAnySlot) {
    test_support::log_recorder log;
    net_session server;
    g_engine.network = 1;
    ASSERT_TRUE(open_server(server));
    int err = 0;
    plat::net::host* stranger = plat::net::host_create_at("127.0.0.1", 0, 1, 4, 0, &err);
    ASSERT_NE(stranger, nullptr);
    // The session's hosts compress; a peer that does not would drop every answer.
    plat::net::host_compress_range_coder(stranger);
    ASSERT_NE(plat::net::host_connect(stranger, loopback(), port, 4, net_session::connection_check() + 1),
              nullptr);
    const bool refused = serve_until(server, [&] {
        plat::net::event e;
        while (plat::net::host_service(stranger, 0, &e) > 0)
            plat::net::event_release(&e);
        return log.contains("[net] invalid CRC for incoming connection 100007F:");
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(server.slots().size(), 1u);
    plat::net::host_destroy(stranger);
    server.reset(0);
}

TEST(net_session_commands, reconnectAndThePortSettingAreRegistered) {
    cmd_base* reconnect = console::instance()->find("reconnect");
    ASSERT_NE(reconnect, nullptr);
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
    const std::string long_address = "127.0.0.1" + std::string(300, '9');
    const std::string refused = "[net] join refused: [";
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
        test_support::recording_transport t;
        t.create_error = c.create_error;
        net_session s;
        s.set_transport(&t);
        g_engine.network = 0;
        test_support::log_recorder log;
        EXPECT_EQ(s.open(c.address.c_str()), c.joins) << c.address;
        EXPECT_EQ(g_engine.network, c.joins ? 1 : 0) << c.address;
        EXPECT_EQ(t.live_hosts, c.joins ? 1 : 0) << c.address;
        EXPECT_EQ(s.running(), c.joins) << c.address;
        if (c.joins) {
            EXPECT_EQ(t.calls, (std::vector<std::string>{"create 127.0.0.1:0", "connect :21000"}));
            EXPECT_EQ(t.last_check, net_session::connection_check());
            s.reset(0);
            EXPECT_EQ(t.calls.back(), "destroy");
            EXPECT_EQ(g_engine.network, 0);
            EXPECT_FALSE(s.running());
        } else {
            // Only a well-formed address gets as far as its host.
            EXPECT_EQ(t.calls, c.create_error.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"create 127.0.0.1:0"})
                << c.address;
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.refusal}) << c.address;
            EXPECT_FALSE(s.is_open()) << c.address;
        }
    }
}

// Connects and disconnects as the poll would take them: the first free slot, a disconnected one
// without a player again, and a full session refuses the peer.
TEST(net_session_server, connectingPeersTakeTheFirstFreeSlotUntilThePeersRunOut) {
    test_support::recording_transport t;
    net_session s;
    s.set_transport(&t);
    g_engine.network = 2;
    ASSERT_TRUE(s.open(nullptr));
    EXPECT_EQ(t.calls, std::vector<std::string>{"create 127.0.0.1:21000"});
    EXPECT_TRUE(s.running());
    const uint32_t check = net_session::connection_check();
    using in = net_transport::incoming;
    t.script = {in{1, t.peer(0), 1, 10, 0, check}, in{1, t.peer(1), 1, 11, 0, check},
                in{1, t.peer(2), 1, 12, 0, check + 1}, in{1, t.peer(6), 1, 16, 0, check},
                in{2, t.peer(6), 1, 16, 0, 0}};
    s.poll();
    s.process_events();
    ASSERT_EQ(s.slots().size(), 3u) << "a peer gone within one poll leaves nothing behind";
    t.script = {in{2, t.peer(0), 1, 10, 0, 0}};
    s.poll();
    s.process_events();
    ASSERT_EQ(s.slots().size(), 3u);
    EXPECT_EQ(s.slots()[1].state, net_session::slot_disconnected);
    EXPECT_EQ(s.slots()[1].peer, nullptr);
    EXPECT_EQ(s.slots()[2].peer, t.peer(1));
    EXPECT_EQ(t.calls.back(), "drop") << "the wrong check word";

    t.script = {in{1, t.peer(3), 1, 13, 0, check}};
    s.poll();
    s.process_events();
    EXPECT_EQ(s.slots()[1].peer, t.peer(3)) << "the disconnected slot is taken again";
    EXPECT_EQ(s.slots().size(), 3u);

    for (size_t i = s.slots().size(); i < net_session::peer_count; ++i)
        t.script.push_back(in{1, t.peer(4), 1, 14, 0, check});
    t.script.push_back(in{1, t.peer(5), 1, 15, 0, check});
    t.calls.clear();
    test_support::log_recorder log;
    s.poll();
    s.process_events();
    EXPECT_EQ(s.slots().size(), net_session::peer_count);
    EXPECT_EQ(t.calls, std::vector<std::string>{"drop"});
    EXPECT_TRUE(log.contains("[net] no free slot for 1:15"));

    // A new match keeps every connection.
    s.reset(1);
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

std::vector<std::string> g_menu_calls;

// A client whose server goes away sees the disconnect menu and keeps its session until
// "disconnect"; another peer going away changes nothing.
TEST(net_session_client, theServerGoingAwayOpensTheDisconnectMenu) {
    struct menus : ui_module {
        void close_menus() override { g_menu_calls.push_back("close"); }
        void open_menu(const char* name) override { g_menu_calls.push_back(name); }
    } ui;
    auto ui_scope = std::make_unique<ui_module_scope>(&ui);
    test_support::recording_transport t;
    net_session s;
    s.set_transport(&t);
    ASSERT_TRUE(s.open("127.0.0.1"));
    using in = net_transport::incoming;
    t.script = {in{2, t.peer(0), 1, 10, 0, 0}};
    s.poll();
    s.process_events();
    EXPECT_TRUE(g_menu_calls.empty());
    t.script = {in{2, t.server_peer(), 1, 21000, 0, 0}};
    s.poll();
    s.process_events();
    EXPECT_EQ(g_menu_calls, (std::vector<std::string>{"close", "mp_game_disconnect"}));
    EXPECT_TRUE(s.has_host());
    t.calls.clear();
    s.reset(0);
    EXPECT_EQ(t.calls, std::vector<std::string>{"destroy"}) << "the lost server is not dropped again";

    // Lost while the session ends: "disconnect" has closed the menus, and none opens again.
    g_menu_calls.clear();
    ASSERT_TRUE(s.open("127.0.0.1"));
    t.script = {in{2, t.server_peer(), 1, 21000, 0, 0}};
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
    bool taken = true, coder_refused = false;
    for (int attempt = 0; attempt < 8 && taken; ++attempt) {
        plat::net::host* probe = plat::net::host_create_at("127.0.0.1", 0, 1, 1, 0, &err);
        ASSERT_NE(probe, nullptr);
        port = plat::net::host_port(probe);
        plat::net::host_destroy(probe);
        console::instance()->execute("net_port %d", int(port));
        test_support::log_recorder log;
        EXPECT_FALSE(s.open(nullptr));
        taken = log.has_line(in_use);
        coder_refused = log.has_line("cannot create host [SERVER] - [the range coder could not be set up]");
    }
    EXPECT_TRUE(coder_refused);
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
