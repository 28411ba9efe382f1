#include "game/session/net/net_session.h"

#include <cstring>

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/save/save_data.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/spin_lock.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "platform/online/net.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "core/strings/str_helpers.h"

// Port 1000 would need privilege here; every copy defaults to the same port so that peers meet.
CONSOLE_VAR(int32_t, net_port, 21000, 1, 65535, cmd_var_saved,
            "multiplayer: the UDP port hosts bind and joins use");

net_session g_net_session;

namespace {

constexpr const char* bind_address = "127.0.0.1";
constexpr size_t channel_limit = 4;
constexpr uint32_t transfer_unit = 1264;

uint32_t loopback_ipv4() {
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

class enet_transport_impl final : public net_transport {
  public:
    plat::net::host* create_host(const char* bind_ip, uint16_t port, size_t peers,
                                 std::string* error) override {
        int err = 0;
        plat::net::host* h =
            plat::net::host_create_at(bind_ip, port, peers, channel_limit, transfer_unit, &err);
        if (!h) {
            if (error) *error = plat::net::socket_error_text(err);
            return nullptr;
        }
        // The peers compress: a host that cannot would send what none of them reads.
        if (!plat::net::host_compress_range_coder(h)) {
            plat::net::host_destroy(h);
            if (error) *error = "the range coder could not be set up";
            return nullptr;
        }
        return h;
    }
    void destroy_host(plat::net::host* h) override {
        // A session still open at the process end outlives ENet and the heap it was given.
        if (plat::net::initialised()) plat::net::host_destroy(h);
    }
    plat::net::peer* connect(plat::net::host* h, uint32_t ipv4, uint16_t port, uint32_t check) override {
        return plat::net::host_connect(h, ipv4, port, channel_limit, check);
    }
    bool service(plat::net::host* h, incoming* out) override {
        plat::net::event e;
        if (plat::net::host_service(h, 0, &e) <= 0) return false;
        out->type = uint8_t(e.type);
        out->peer = e.from;
        out->ipv4 = e.ipv4;
        out->port = e.port;
        out->round_trip_ms = e.round_trip_ms;
        out->data = e.data;
        plat::net::event_release(&e);
        return true;
    }
    void disconnect_now(plat::net::peer* p) override { plat::net::peer_disconnect_now(p, 0); }
};

} // namespace

net_transport& enet_transport() {
    static enet_transport_impl t;
    return t;
}

uint16_t net_port_setting() {
    return uint16_t(int32_t(net_port));
}

plat::net::host* net_session::offline_host() {
    // Never dereferenced: stands for "a session without network".
    static char marker;
    return reinterpret_cast<plat::net::host*>(&marker);
}

uint32_t net_session::connection_check() {
    static const uint32_t value = crc32_text(save_version_text) ^ crc32_text("net 1");
    return value;
}

net_session::net_session() : transport_(&enet_transport()) {}

net_session::~net_session() {
    if (has_host()) transport_->destroy_host(host_);
}

bool net_session::open(const char* address) {
    // Whole under the lock: a poll on a worker must never see the host without its own slot. A
    // running session keeps going, and so does a client still waiting for its slot (rather than a
    // second host beside the first).
    lock_guard<named_lock> hold(enet_lock_);
    if (host_) return true;
    if (address && *address) return join(address);
    if (g_engine.network == 0) {
        host_ = offline_host();
    } else {
        std::string error;
        plat::net::host* h = transport_->create_host(bind_address, net_port_setting(), peer_count, &error);
        if (!h) {
            log_printf("cannot create host [%s] - [%s]", "SERVER", error.c_str());
            return false;
        }
        host_ = h;
        running_ = true;
    }
    slots_.clear();
    player_slot own;
    own.state = slot_ready;
    if (!slots_.push_back(static_cast<player_slot&&>(own))) {
        end_locked();
        return false;
    }
    own_slot_ = 0;
    generation_ = uint8_t(engine_random_step() % 7);
    return true;
}

// Called by open, under the lock.
bool net_session::join(const char* address) {
    // The address is one word of at most 259 characters.
    char text[max_address + 1];
    size_t n = 0;
    while (n < max_address && address[n] && address[n] != ' ' && address[n] != '\t')
        ++n;
    std::memcpy(text, address, n);
    text[n] = 0;
    // Hosts listen on the loopback address only; any other address cannot be this machine's game.
    // Only dotted text is read and no name but "localhost" is taken: a resolver could block the
    // main thread, with the lock held, for as long as it liked.
    uint32_t ipv4 = loopback_ipv4();
    if (!str_iequal(text, "localhost") && (!plat::net::parse_ipv4(text, &ipv4) || ipv4 != loopback_ipv4())) {
        log_printf("[net] join refused: [%s] is not a local address", text);
        return false;
    }
    const uint8_t previous_type = g_engine.network;
    g_engine.network = 1;
    std::string error;
    // The client's host takes any free port: the server's port may be taken by the server itself
    // on this machine, and the peers learn each other's ports from the server.
    plat::net::host* h = transport_->create_host(bind_address, 0, peer_count, &error);
    if (!h) {
        log_printf("cannot create host [%s] - [%s]", text, error.c_str());
        g_engine.network = previous_type;
        return false;
    }
    player_slot server;
    server.peer = transport_->connect(h, ipv4, net_port_setting(), connection_check());
    server.state = slot_connected;
    slots_.clear();
    if (!server.peer || !slots_.push_back(static_cast<player_slot&&>(server))) {
        log_printf("[net] cannot connect to [%s]", text);
        transport_->destroy_host(h);
        g_engine.network = previous_type;
        return false;
    }
    host_ = h;
    running_ = true;
    // None yet: the server's comes with its messages.
    generation_ = 7;
    last_server_ = ipv4;
    // The server tells the slot.
    own_slot_ = no_slot;
    return true;
}

void net_session::end_locked() {
    for (player_slot& s : slots_)
        if (s.peer) {
            transport_->disconnect_now(s.peer);
            s.peer = nullptr;
        }
    if (has_host()) transport_->destroy_host(host_);
    host_ = nullptr;
    running_ = false;
    own_slot_ = no_slot;
    generation_ = 7;
    slots_.clear();
    spin_lock_take(queue_lock_);
    incoming_.clear();
    spin_lock_release(queue_lock_);
}

void net_session::reset(uint32_t keep) {
    lock_guard<named_lock> hold(enet_lock_);
    if (keep == 0) {
        g_engine.network = 0;
        // What arrived before the end is handled (a peer's disconnect frees its slot) and then
        // the connections go. A server lost now opens no menu: the session is ending anyway, and
        // "disconnect" has just closed the menus.
        process_events_locked();
        end_locked();
        return;
    }
    // A new match on the same connections: every client that had got at least the map goes through
    // map and quick-save again.
    if (own_slot_ != 0) return;
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        player_slot& s = slots_[i];
        if (i == 0) {
            s.entity_id = -1;
            s.state = slot_ready;
        } else if (s.peer && s.state >= 2 && s.state <= 5) {
            s.state = slot_connected;
            s.entity_id = -1;
        }
    }
}

void net_session::poll() {
    lock_guard<named_lock> hold(enet_lock_);
    take_events();
    // 0 means "queued": a poll that finished at the clock's 0 still counts as finished.
    const uint32_t now = plat::milliseconds();
    last_poll_ms_.store(now ? now : 1, std::memory_order_release);
}

void net_session::queue_poll(taskpool& pool) {
    last_poll_ms_.store(0, std::memory_order_release);
    pool.push_low_priority(task{[](void* s) { static_cast<net_session*>(s)->poll(); }, this});
}

void net_session::update(taskpool& pool) {
    if (g_engine.network == 0) return;
    while (last_poll_ms() == 0)
        if (!pool.run_low_one() && !pool.run_one()) plat::thread_yield(0);
    process_events();
}

void net_session::take_events() {
    if (!has_host()) return;
    const bool server = own_slot_ == 0;
    net_transport::incoming e;
    while (transport_->service(host_, &e)) {
        if (e.type == 1 && server && e.data != connection_check()) {
            log_printf("[net] invalid CRC for incoming connection %X:%d, disconnecting", e.ipv4, int(e.port));
            transport_->disconnect_now(e.peer);
            continue;
        }
        // Receives carry messages without handlers in this build.
        if (e.type != 1 && e.type != 2) continue;
        spin_lock_take(queue_lock_);
        if (e.type == 2) {
            // What the peer sent before it went is dropped with it.
            for (uint32_t i = incoming_.size(); i-- > 0;)
                if (incoming_[i].peer == e.peer) incoming_.erase(i);
        }
        const bool queued = incoming_.push_back(e) != nullptr;
        spin_lock_release(queue_lock_);
        if (!queued) {
            log_printf("! [net] an event was lost: no memory");
            if (e.type == 1) transport_->disconnect_now(e.peer);
        }
    }
}

void net_session::process_events() {
    bool server_lost = false;
    {
        lock_guard<named_lock> hold(enet_lock_);
        server_lost = process_events_locked();
    }
    // The menus are the UI's: never called with the transport's lock held (a load's pump runs this).
    if (server_lost) {
        modules_ui().close_menus();
        modules_ui().open_menu("mp_game_disconnect");
    }
}

bool net_session::process_events_locked() {
    bool server_lost = false;
    u_vector<net_transport::incoming> batch;
    spin_lock_take(queue_lock_);
    batch.swap(incoming_);
    spin_lock_release(queue_lock_);
    const bool server = has_host() && own_slot_ == 0;
    for (const net_transport::incoming& e : batch) {
        if (e.type == 1 && server) {
            log_printf("[net] incoming connection to %X:%d", e.ipv4, int(e.port));
            // The first slot after the own one that is free, or disconnected with no player left.
            uint32_t slot = 1;
            while (slot < slots_.size() && slots_[slot].state != slot_free &&
                   !(slots_[slot].state == slot_disconnected && slots_[slot].entity_id < 0))
                ++slot;
            if (slot == slots_.size() && (slots_.size() >= peer_count || !slots_.push_back(player_slot{}))) {
                log_printf("[net] no free slot for %X:%d, disconnecting", e.ipv4, int(e.port));
                transport_->disconnect_now(e.peer);
                continue;
            }
            slots_[slot] = player_slot{};
            slots_[slot].peer = e.peer;
            slots_[slot].state = slot_connected;
        } else if (e.type == 2 && server) {
            for (uint32_t i = 1; i < slots_.size(); ++i) {
                if (slots_[i].peer != e.peer) continue;
                log_printf("[net] disconnect %X:%d\n", e.ipv4, int(e.port));
                slots_[i].peer = nullptr;
                slots_[i].state = slot_disconnected;
                break;
            }
        } else if (e.type == 2 && !slots_.empty() && slots_[0].peer == e.peer) {
            // The server went away: the session stays until "disconnect" ends it.
            slots_[0].peer = nullptr;
            server_lost = true;
        }
    }
    return server_lost;
}

void net_reconnect() {
    const uint32_t address = g_net_session.last_server_address();
    if (address == net_session::no_address) {
        log_printf("no recent connection");
        return;
    }
    char text[16];
    if (!plat::net::ipv4_text(address, text, sizeof text)) {
        log_printf("unable to obtain host address");
        return;
    }
    console* c = console::instance();
    c->queue("disconnect");
    c->queue("connect %s", text);
}

namespace {
cmd_func reconnect_cmd(
    "reconnect", [](const char*) { net_reconnect(); }, cmd_enabled | cmd_lower_case | cmd_empty_args);
} // namespace

uint32_t net_session::slot_of(uint16_t entity_id) const {
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].entity_id >= 0 && uint16_t(slots_[i].entity_id) == entity_id) return i;
    return no_slot;
}

bool net_session::bind_player(uint32_t slot, uint16_t entity_id) {
    if (slot >= slots_.size()) return false;
    slots_[slot].entity_id = int16_t(entity_id);
    return true;
}
