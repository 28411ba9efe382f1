// A transport that opens no socket: it records what the session asks of it and answers from a small
// script (hosts succeed unless told to fail).
#pragma once

#include "game/session/net/net_session.h"
#include "platform/online/net.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class recording_transport final : public net_transport {
  public:
    plat::net::host* create_host(const char* bind_ip, uint16_t port, size_t, std::string* error) override {
        calls.push_back("create " + std::string(bind_ip ? bind_ip : "any") + ":" + std::to_string(port));
        if (!create_error.empty()) {
            *error = create_error;
            return nullptr;
        }
        ++live_hosts;
        return reinterpret_cast<plat::net::host*>(&tokens[0]);
    }
    void destroy_host(plat::net::host*) override {
        calls.push_back("destroy");
        --live_hosts;
    }
    plat::net::peer* connect(plat::net::host*, uint32_t ipv4, uint16_t port, uint32_t check) override {
        calls.push_back("connect :" + std::to_string(port));
        connected.push_back(ipv4);
        connected_lan.push_back(net_lan_setting());
        last_check = check;
        return next_connect ? next_connect : server_peer();
    }
    bool service(plat::net::host*, incoming* out) override {
        if (script.empty()) return false;
        *out = script.front();
        script.erase(script.begin());
        return true;
    }
    void disconnect_now(plat::net::peer*) override { calls.push_back("drop"); }
    // Answers from names; every question is recorded.
    bool resolve(const char* name, uint32_t* ipv4) override {
        calls.push_back("resolve " + std::string(name));
        for (const auto& n : names)
            if (n.first == name) {
                *ipv4 = n.second;
                return true;
            }
        return false;
    }
    std::vector<std::pair<std::string, uint32_t>> names;
    void flush(plat::net::host*) override { ++flushes; }
    int flushes = 0;
    // The counters a test sets; a take hands them out and starts again from 0, as ENet's do.
    plat::net::traffic_totals take_traffic(plat::net::host*) override {
        const plat::net::traffic_totals t = traffic;
        traffic = {};
        return t;
    }
    uint32_t round_trip_ms(plat::net::peer*) override { return peer_round_trip; }
    uint32_t packet_loss(plat::net::peer*) override { return peer_loss; }
    plat::net::traffic_totals traffic;
    uint32_t peer_round_trip = 0, peer_loss = 0;
    // Kept as ENet keeps a packet until it is acknowledged: the reference goes with release_shared.
    bool send_shared(plat::net::peer* p, net_shared_message* m) override {
        sent.push_back(
            sent_message{p, m->data()[0], std::vector<uint8_t>(m->data() + 1, m->data() + m->size())});
        held.push_back(m);
        return true;
    }
    void release_shared() {
        for (net_shared_message* m : held)
            m->release();
        held.clear();
    }
    ~recording_transport() override { release_shared(); }
    bool send(plat::net::peer* p, uint8_t type, const uint8_t* payload, size_t size) override {
        sent.push_back(sent_message{p, type, std::vector<uint8_t>(payload, payload + size)});
        return true;
    }
    // The peer connect answers with.
    plat::net::peer* server_peer() { return reinterpret_cast<plat::net::peer*>(&tokens[1]); }
    // A peer handle of the script (index 2 onwards), distinct from the server's peer.
    plat::net::peer* peer(size_t i) { return reinterpret_cast<plat::net::peer*>(&tokens[2 + i % 14]); }

    struct sent_message {
        plat::net::peer* to;
        uint8_t type;
        std::vector<uint8_t> payload;
    };
    std::vector<net_shared_message*> held; // shared messages whose packets are still out
    std::vector<std::string> calls;
    std::vector<sent_message> sent;
    std::vector<uint32_t> connected; // the addresses of the connects, in order
    std::vector<bool> connected_lan; // whether "net_lan" let each of them leave this machine
    std::vector<incoming> script;
    std::string create_error;
    // What connect answers once set (the server's peer until then).
    plat::net::peer* next_connect = nullptr;
    uint32_t last_check = 0;
    int live_hosts = 0;

  private:
    char tokens[16] = {};
};

} // namespace test_support
