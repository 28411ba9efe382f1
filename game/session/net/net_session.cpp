/*
 * Runs one peer's side of a game session, as server, client or offline. A poll, often on a worker,
 * moves what the transport has into incoming_; update handles that queue, advances joining
 * clients, runs due events and fills outgoing_, which a queued job then sends. Slot 0 is the
 * server on every peer, and a joining client passes through the slot states connected, 2 (map
 * named), 3 (quick-save sent), ready and 5 (player spawned). enet_lock_ is held around the polls
 * and the handling of connections, while the spin lock queue_lock_ covers just the two queues and
 * is taken alone or inside enet_lock_.
 */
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
#include "engine/shell/loading/map_loader.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/level/igame_level.h"
#include "game/entity/uobject/uobject.h"
#include "core/archive/archive_stream.h"
#include "game/session/net/net_replication.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_block.h"
#include "platform/online/net.h"
#include "engine/commands/state_lines.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "core/strings/str_helpers.h"

// Port 1000 would need privilege here; every copy defaults to the same port so that peers meet.
CONSOLE_VAR(int32_t, net_port, 21000, 1, 65535, cmd_var_saved,
            "multiplayer: the UDP port hosts bind and joins use");

// Off: nothing but this machine reaches a session, and no name goes to a resolver.
CONSOLE_VAR(int32_t, net_lan, 0, 0, 1, cmd_var_saved,
            "multiplayer: 1 binds every address and resolves names, 0 this machine only");

net_session g_net_session;

namespace {

// In use while net_lan is 0; with 1 both create_host calls pass null instead.
constexpr const char* bind_address = "127.0.0.1";
// Hosts and connects ask for the same number of channels, so what net_msg::channel answers has to
// stay below 4.
constexpr size_t channel_limit = 4;
constexpr uint32_t transfer_unit = 1264;

// Addresses travel in network order; the log shows them as one number read the usual way
// (7F000001 for 127.0.0.1).
uint32_t host_order(uint32_t network) {
    uint8_t b[4];
    std::memcpy(b, &network, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t loopback_ipv4() {
    // Copied as bytes rather than built as a number, which leaves the address in network order on
    // any machine. join_address compares it with parsed addresses of that form.
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

// The transport a net_session starts with: thin wrappers over plat::net. It keeps no state of its
// own, so the one static instance from enet_transport can serve every caller.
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
            // The host exists by now and holds its port; it has to go before the failure is
            // returned, since the caller gets no pointer to destroy.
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
    // Fetches at most one event and does not wait (timeout 0). The bytes are copied into
    // out->packet, so the event can be released before returning. An error and an empty queue give
    // the same false, which ends the loop in take_events.
    bool service(plat::net::host* h, incoming* out) override {
        plat::net::event e;
        if (plat::net::host_service(h, 0, &e) <= 0) return false;
        out->type = uint8_t(e.type);
        out->peer = e.from;
        out->ipv4 = e.ipv4;
        out->port = e.port;
        out->round_trip_ms = e.round_trip_ms;
        out->data = e.data;
        // out is used again by the caller's loop: without this an event that carries no bytes
        // could keep those of an earlier one.
        out->packet.clear();
        if (e.type == plat::net::event_type::receive && e.bytes)
            out->packet.assign(e.bytes, e.bytes + e.size);
        plat::net::event_release(&e);
        return true;
    }
    void disconnect_now(plat::net::peer* p) override { plat::net::peer_disconnect_now(p, 0); }
    bool resolve(const char* name, uint32_t* ipv4) override { return plat::net::resolve_ipv4(name, ipv4); }
    void flush(plat::net::host* h) override { plat::net::host_flush(h); }
    plat::net::traffic_totals take_traffic(plat::net::host* h) override {
        return plat::net::host_take_traffic(h);
    }
    uint32_t round_trip_ms(plat::net::peer* p) override { return plat::net::peer_round_trip_ms(p); }
    uint32_t packet_loss(plat::net::peer* p) override { return plat::net::peer_packet_loss(p); }
    // The type is the buffer's first byte, where net_shared_message::make put it, and it picks the
    // channel. An empty buffer falls back to the channel of type 0.
    bool send_shared(plat::net::peer* p, net_shared_message* m) override {
        return plat::net::peer_send_shared(p, net_msg::channel(m->size() ? m->data()[0] : 0), m->data(),
                                           m->size(), m);
    }
    bool send(plat::net::peer* p, uint8_t type, const uint8_t* payload, size_t size) override {
        return plat::net::peer_send(p, net_msg::channel(type), type, payload, size,
                                    net_msg::packet_flags(type) != 0);
    }
};

} // namespace

// Builds one buffer that several packets can share: the type in byte 0, then the payload, so 3
// payload bytes take 4. The result stands for one reference, which join_step_locked gives back
// with release once it has handed out its own. Null means there was no memory.
net_shared_message* net_shared_message::make(uint8_t type, const u_vector32<uint8_t>& payload) {
    net_shared_message* m = game_new<net_shared_message>(alignof(net_shared_message));
    if (!m) return nullptr;
    if (!m->bytes_.resize(payload.size() + 1u)) {
        game_delete(m);
        return nullptr;
    }
    m->bytes_[0] = type;
    // An empty payload may have a null data pointer, and memcpy must not be given one even for a
    // length of 0.
    if (payload.size()) std::memcpy(m->bytes_.data() + 1, payload.data(), payload.size());
    return m;
}

// fetch_sub answers the count before the drop, so whoever sees 1 held the last reference and
// deletes the message. The acquire and release order makes the other holders' work visible to that
// thread first, as packets may be finished with on another thread than the one that made them.
void net_shared_message::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) game_delete(this);
}

net_transport& enet_transport() {
    static enet_transport_impl t;
    return t;
}

uint16_t net_port_setting() {
    // The narrowing loses nothing, as the console variable is bounded to 1-65535.
    return uint16_t(int32_t(net_port));
}

bool net_lan_setting() {
    return int32_t(net_lan) != 0;
}

// Gives a unique address that is neither null nor a real host, so host_ can tell an offline
// session from a closed one and from a networked one. Code that hands host_ to the transport has
// to rule this value out first.
plat::net::host* net_session::offline_host() {
    // Never dereferenced: stands for "a session without network".
    static char marker;
    return reinterpret_cast<plat::net::host*>(&marker);
}

// Goes along with each connect and is compared by take_events on the server, so peers with a
// different save version are turned away before they get a slot. Changing either text cuts this
// build off from peers that still use the old one.
uint32_t net_session::connection_check() {
    static const uint32_t value = crc32_text(save_version_text) ^ crc32_text("net 1");
    return value;
}

net_session::net_session() : transport_(&enet_transport()) {}

net_event_handler* net_session::event_handler() {
    // Made on first use: the game's session exists before the heap the handler comes from.
    if (!handler_chosen_) {
        // Kept apart from handler_, because the destructor gives back the handler made here and
        // not whatever handler_ points to at that time.
        made_handler_ = net_make_game_event_handler(*this);
        handler_ = made_handler_;
        handler_chosen_ = true;
    }
    return handler_;
}

// The order matters: the send job uses host_, so it is waited for first, then the host goes, and
// last the event handler. The acquire load pairs with the release store at the end of send_job.
net_session::~net_session() {
    // A send job still queued would run on a session that is gone.
    if (send_pool_) send_pool_->help_while([&] { return send_queued_.load(std::memory_order_acquire) != 0; });
    if (has_host()) transport_->destroy_host(host_);
    net_release_game_event_handler(made_handler_);
}

// Opens a session in one of three forms: a join when an address is given, an offline session when
// g_engine.network is 0, otherwise a server. In the last two this peer is slot 0 at once; after a
// join the slot stays no_slot until a slot_state message names it. The answer is also true when a
// session was open already.
bool net_session::open(const char* address) {
    // A join's address is read before the lock: a resolver may wait on the network, and the polls
    // must not wait with it. Only this thread changes the host, so reading it here is safe.
    const bool joining = address && *address;
    uint32_t ipv4 = no_address;
    std::string text;
    // With a session open the address is not looked at, so even an unusable one leads to the plain
    // true below.
    if (joining && !host_ && !join_address(address, &ipv4, &text)) return false;
    // The rest under the lock: a poll on a worker must never see the host without its own slot. A
    // running session keeps going, and so does a client still waiting for its slot (rather than a
    // second host beside the first).
    lock_guard<named_lock> hold(enet_lock_);
    if (host_) {
        // A running session only takes the own values again.
        if (own_slot_ != no_slot) load_own_values();
        return true;
    }
    if (joining) return join(ipv4, text.c_str());
    if (g_engine.network == 0) {
        host_ = offline_host();
    } else {
        std::string error;
        plat::net::host* h = transport_->create_host(net_lan_setting() ? nullptr : bind_address,
                                                     net_port_setting(), peer_count, &error);
        if (!h) {
            log_printf("cannot create host [%s] - [%s]", "SERVER", error.c_str());
            return false;
        }
        host_ = h;
        running_ = true;
    }
    slots_.clear();
    player_slot own;
    // Ready from the start, so first_waiting_slot can pick slot 0 for the host's own player; that
    // slot needs no peer for it.
    own.state = slot_ready;
    own.connection_generation = 0;
    // The server runs its own log from here on; every client it brings in starts where it stands.
    own.next_expected = events.next_sequence();
    if (!slots_.push_back(static_cast<player_slot&&>(own))) {
        // The host may exist already and host_ is set, so the whole teardown runs: a session
        // without slot 0 would have no place for its own player and values.
        end_locked();
        return false;
    }
    // Set before the next steps, because announce_own_name and load_own_values both find their
    // slot through it.
    own_slot_ = 0;
    announce_own_name();
    // Lies in 0-6. A joining client holds 7 until the quick-save brings the real number, so an
    // update that arrives earlier cannot match and is ignored.
    generation_ = uint8_t(engine_random_step() % 7);
    load_own_values();
    return true;
}

void net_session::set_difficulty(int32_t d) {
    lock_guard<named_lock> hold(enet_lock_);
    if (d == difficulty_) return;
    difficulty_ = d;
    resend_slot_states();
}

void net_session::set_survival_mode(bool survival) {
    lock_guard<named_lock> hold(enet_lock_);
    if (survival == survival_) return;
    survival_ = survival;
    resend_slot_states();
}

// Tells the connected clients the difficulty and the game type by repeating each one's own slot
// state. A client that knows its slot takes those two from it, and beyond them at most a spawn it
// has not noted yet. Both are cut to 4 bits: 17 would arrive as 1.
void net_session::resend_slot_states() {
    if (own_slot_ != 0 || !has_host()) return;
    for (uint32_t i = 1; i < slots_.size(); ++i) {
        const player_slot& s = slots_[i];
        if (!s.peer || s.state == slot_disconnected) continue;
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::slot_state_msg{uint16_t(i),
                                s.entity_id,
                                s.state,
                                s.team,
                                uint8_t(difficulty_ & 15),
                                uint8_t(g_engine.network & 15)}
            .write(w);
        if (w.ok()) send_to(i, net_msg::slot_state, payload);
    }
}

// A null name counts as empty. The text is kept in player_name_ even without a slot, so it can be
// announced when open or the server's slot_state provides one.
void net_session::set_player_name(const char* name) {
    lock_guard<named_lock> hold(enet_lock_);
    player_name_ = name ? name : "";
    announce_own_name();
}

// Writes the name into the own slot and passes it on: the server tells its clients, a client tells
// the server, which forwards it under that client's slot. While the own slot is not in the list
// yet nothing happens; the slot_state handler calls again once the number is known.
void net_session::announce_own_name() {
    if (own_slot_ >= slots_.size()) return;
    slots_[own_slot_].props.player_name = str_shared(player_name_.c_str());
    if (!has_host()) return;
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    net_msg::slot_name_msg{player_name_.c_str(), own_slot_}.write(w);
    if (!w.ok()) return;
    if (own_slot_ == 0)
        send_to_clients(net_msg::slot_name, payload, no_slot);
    else
        send_to(0, net_msg::slot_name, payload);
}

// Called by open, before the lock.
bool net_session::join_address(const char* address, uint32_t* ipv4, std::string* text) {
    // One word of at most 259 characters.
    size_t n = 0;
    while (n < max_address && address[n] && address[n] != ' ' && address[n] != '\t')
        ++n;
    // What follows the first blank is left out: "localhost 2" joins localhost. An address that
    // starts with a blank gives an empty word.
    text->assign(address, n);
    const char* word = text->c_str();
    if (net_lan_setting()) {
        // Dotted text is read as it stands; anything else is a name for the resolver.
        if (plat::net::parse_ipv4(word, ipv4) || transport_->resolve(word, ipv4)) return true;
        log_printf("[net] join refused: [%s] has no address", word);
        return false;
    }
    // Hosts listen on the loopback address only; any other address cannot be this machine's game.
    // No name but "localhost" is taken, and none reaches a resolver.
    *ipv4 = loopback_ipv4();
    if (!str_iequal(word, "localhost") && (!plat::net::parse_ipv4(word, ipv4) || *ipv4 != loopback_ipv4())) {
        log_printf("[net] join refused: [%s] is not a local address", word);
        return false;
    }
    return true;
}

// Called by open, under the lock.
bool net_session::join(uint32_t ipv4, const char* text) {
    // The game type changes before the host is made and is put back on each failure, so a failed
    // join leaves it as it was. The 1 holds until a slot_state message brings the server's own
    // type.
    const uint8_t previous_type = g_engine.network;
    g_engine.network = 1;
    std::string error;
    // The client's host takes any free port: the server's port may be taken by the server itself
    // on this machine, and the peers learn each other's ports from the server.
    plat::net::host* h =
        transport_->create_host(net_lan_setting() ? nullptr : bind_address, 0, peer_count, &error);
    if (!h) {
        log_printf("cannot create host [%s] - [%s]", text, error.c_str());
        g_engine.network = previous_type;
        return false;
    }
    // The server takes slot 0 before anything has arrived: receive_locked knows a sender by its
    // peer, and without this entry the server's first message would count as an unknown sender's.
    player_slot server;
    // This only starts the handshake. Success shows later as an event of type 1, so a true from
    // this method does not yet mean that the server answered.
    server.peer = transport_->connect(h, ipv4, net_port_setting(), connection_check());
    server.state = slot_connected;
    slots_.clear();
    if (!server.peer || !slots_.push_back(static_cast<player_slot&&>(server))) {
        log_printf("[net] cannot connect to [%s]", text);
        // host_ is not set yet, so end_locked could not reach this host; it has to be destroyed
        // here.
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

// Tears the session down with enet_lock_ held. The peers go first, while their host still exists,
// then the host, then what refers to either: queued packets hold peer pointers that would dangle
// once the host is gone. It also serves open when the first slot cannot be added.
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
    announced_.clear();
    for (net_prop_store& t : teams_)
        t = net_prop_store{};
    spin_lock_take(queue_lock_);
    incoming_.clear();
    outgoing_.clear();
    spin_lock_release(queue_lock_);
    // Events that will never run give back the ids their spawns reserved.
    events.clear(g_entity_manager);
    synch.clear_synch_entities();
    // 0xFFFFFFFF means that no sample was taken, so server_clock falls back to the local clock
    // until a new server tells its time.
    server_clock_sample_ = 0xFFFFFFFFu;
    // A new session should not wait for the deadline the old one left behind.
    next_send_ms_ = 0;
}

// With keep 0 the session ends; any other value keeps the connections and begins a new match on
// them.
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
    // map and quick-save again, every slot starts without values and the teams afresh, team 0
    // keeping its persistent ones.
    net_prop_store team0 = static_cast<net_prop_store&&>(teams_[0]);
    for (net_prop_store& t : teams_)
        t = net_prop_store{};
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        player_slot& s = slots_[i];
        // The name is the client's own, not the match's.
        const str_shared name = s.props.player_name;
        s.props = net_prop_store{};
        s.props.player_name = name;
        // A client just empties the values. States, entity ids and event numbers in its list
        // follow the server's messages, so it must not reset them on its own.
        if (own_slot_ != 0) continue;
        if (i == 0) {
            s.entity_id = -1;
            s.state = slot_ready;
        } else if (s.peer && s.state >= 2 && s.state <= 5) {
            // As a new connection: nothing of the last match's player is kept.
            s.state = slot_connected;
            s.entity_id = -1;
            s.previous_ids[0] = s.previous_ids[1] = -1;
            s.spawn_flag = false;
            // Its events start again with the next quick-save.
            s.next_expected = net_rec::no_sequence;
        }
    }
    // Comes after the loop, which has just emptied the own slot's store; the persistent values are
    // put back from the saved list.
    load_own_values();
    if (!rules_) return;
    const uint32_t last = rules_->prop_count();
    for (uint32_t i = 0; i < last && i < net_prop_store::max_props; ++i) {
        uint32_t value = 0;
        if (!rules_->persistent_default(i, &value)) continue;
        // A value team 0 already had wins over the rules' default; a number its store had no slot
        // for takes the default. Either one then passes the rules' check.
        if (team0.has(i)) value = team0.value(i);
        set_team_value(0, i, rules_->check_value(i, value));
    }
}

// Takes what the transport has into the queue and stamps the time it finished. update waits for
// that stamp, and message_age reckons from it how long a message has lain in the queue.
void net_session::poll() {
    lock_guard<named_lock> hold(enet_lock_);
    take_events();
    // 0 means "queued": a poll that finished at the clock's 0 still counts as finished.
    const uint32_t now = plat::milliseconds();
    last_poll_ms_.store(now ? now : 1, std::memory_order_release);
}

void net_session::queue_poll(taskpool& pool) {
    // The 0 is stored before the task is pushed. The other way round a quick poll could write its
    // time first and have it overwritten, and update would then wait for a poll that was already
    // done.
    last_poll_ms_.store(0, std::memory_order_release);
    pool.push_low_priority(task{[](void* s) { static_cast<net_session*>(s)->poll(); }, this});
}

// The order within a frame matters: messages first, so that joining clients and events see the
// newest state, and sends last, so that they carry what this frame's steps produced. An offline
// session has nothing to poll or send and just runs its due events.
void net_session::update(taskpool& pool) {
    if (g_engine.network == 0) {
        run_due_events();
        return;
    }
    pool.help_while([&] { return last_poll_ms() == 0; }, true);
    process_events();
    // Asked a second time, because code run by process_events, such as a listener or a menu, may
    // have ended the network game meanwhile.
    if (g_engine.network == 0) return;
    update_own_slot();
    join_step();
    run_due_events();
    save_config_if_changed();
    prepare_sends();
    queue_send_job(pool);
}

void net_session::join_step() {
    {
        lock_guard<named_lock> hold(enet_lock_);
        // While this is set report_slot_state just collects. The listeners are told by
        // flush_slot_reports below, after the lock is released, so game code does not run inside
        // it.
        reports_held_ = true;
        join_step_locked();
        reports_held_ = false;
    }
    flush_slot_reports();
}

// Moves joining clients along, on the server only and at most one step a frame for each: connected
// becomes 2 once a map is known, 2 becomes 3 once the level runs and a quick-save could be sent.
// The later steps come from elsewhere, ready from the client's own message and 5 from set_spawned.
void net_session::join_step_locked() {
    if (!has_host() || own_slot_ != 0) return;
    // One quick-save a frame, made only when a client waits for it: every client given one in the
    // same frame gets the same bytes.
    u_vector32<uint8_t> qsave;
    bool qsave_made = false;
    net_shared_message* shared = nullptr;
    for (uint32_t i = 1; i < slots_.size(); ++i) {
        player_slot& s = slots_[i];
        if (!s.peer) continue;
        if (s.state == slot_connected && !map_name_.empty()) {
            change_map_locked(i);
        } else if (s.state == 2 && level_runs_ && join_game_) {
            if (!qsave_made) {
                // Set before the attempt, so that a failed build is not repeated for the next
                // client in the same frame. The buffer is empty then, and the waiting clients are
                // passed over until the next frame tries again.
                qsave_made = true;
                if (!build_qsave(qsave)) qsave.clear();
            }
            if (qsave.empty()) continue;
            // One buffer for every client of this frame, one reference per packet.
            if (!shared && !(shared = net_shared_message::make(net_msg::qsave, qsave))) continue;
            // The count rises before the hand-over: a packet that is finished with early must not
            // find itself holding the last reference while the loop still needs the buffer.
            shared->add_ref();
            if (!transport_->send_shared(s.peer, shared)) continue;
            // Exactly the events logged after the snapshot reach this client.
            s.next_expected = slots_[0].next_expected;
            // From here on prepare_sends includes this client, as next_expected now holds a number
            // instead of no_sequence.
            s.state = 3;
            report_slot_state(i, 3);
        }
    }
    // The packets keep what they still need.
    if (shared) shared->release();
}

// Both messages are written before either is sent, so a failed write leaves the client in its old
// state and join_step_locked can try again next frame. The slot state goes first, because it gives
// a new client its slot number.
bool net_session::change_map_locked(uint32_t i) {
    player_slot& s = slots_[i];
    u_vector32<uint8_t> state, map;
    net_msg::writer ws(state), wm(map);
    net_msg::slot_state_msg{
        uint16_t(i), s.entity_id, 2, s.team, uint8_t(difficulty_ & 15), uint8_t(g_engine.network & 15)}
        .write(ws);
    net_msg::map_msg{map_name_.c_str()}.write(wm);
    if (!ws.ok() || !wm.ok()) return false;
    send_to(i, net_msg::slot_state, state);
    send_to(i, net_msg::map, map);
    s.state = 2;
    // The sums stand still while a client loads; its ready message starts them afresh.
    traffic_summing_ = false;
    report_slot_state(i, 2);
    return true;
}

// Only clients in the connected state are told of the map here. Those that were already playing
// are put back to that state by a reset with a non-zero keep.
void net_session::change_map_all(const char* map) {
    {
        lock_guard<named_lock> hold(enet_lock_);
        if (!has_host() || own_slot_ != 0 || !map || !*map) return;
        reports_held_ = true;
        map_load_started(map);
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].peer && slots_[i].state == slot_connected) change_map_locked(i);
        // Sent now instead of at the next poll or send job.
        transport_->flush(host_);
        // What is still under way for the old map is dropped by every peer.
        generation_ = uint8_t((generation_ + 1) % 7);
        reports_held_ = false;
    }
    flush_slot_reports();
}

// Records the player the server made for a slot and tells that client, which takes the entity as
// its own player when it sees state 5. True for slot 0 or when the message could be written. A
// slot without a peer gives false although its entity and state have changed.
bool net_session::set_spawned(uint32_t slot, uint16_t entity_id) {
    bool sent = false;
    {
        lock_guard<named_lock> hold(enet_lock_);
        if (own_slot_ != 0 || slot >= slots_.size()) return false;
        player_slot& s = slots_[slot];
        s.entity_id = int16_t(entity_id);
        s.state = 5;
        reports_held_ = true;
        report_slot_state(slot, 5);
        reports_held_ = false;
        if (slot != 0 && s.peer) {
            u_vector32<uint8_t> payload;
            net_msg::writer w(payload);
            net_msg::slot_state_msg{uint16_t(slot),
                                    s.entity_id,
                                    5,
                                    s.team,
                                    uint8_t(difficulty_ & 15),
                                    uint8_t(g_engine.network & 15)}
                .write(w);
            if (w.ok()) send_to(slot, net_msg::slot_state, payload);
            sent = w.ok();
        }
    }
    flush_slot_reports();
    return sent || slot == 0;
}

// Writes the message in the order the receiving side reads it: a head with generation, clock and
// level image, then the slots, then the teams, each list behind its count. False, with no image or
// a failed write, makes join_step_locked pass over the waiting clients for this frame.
bool net_session::build_qsave(u_vector32<uint8_t>& out) {
    out.clear();
    u_vector32<uint8_t> image;
    if (!join_game_ || !join_game_->quick_save(image) || image.empty()) return false;
    net_msg::writer w(out);
    net_msg::write_qsave_head(w, generation_, now_ms(), image.data(), image.size());
    net_msg::write_qsave_count(w, slots_.size());
    for (const player_slot& s : slots_) {
        net_msg::qsave_slot r;
        r.position = s.position;
        r.name = s.props.player_name.c_str();
        r.entity_id = s.entity_id;
        // The state sits in bits 16-18 and the team in bits 19-20: state 5 with team 2 gives
        // 0x150000. apply_qsave takes them apart with the same shifts, so the two have to change
        // together.
        r.flags = uint32_t(s.state & 7) << 16 | uint32_t(s.team & 3) << 19;
        r.value_count = s.props.count();
        net_msg::write_qsave_slot(w, r, s.props.values());
    }
    net_msg::write_qsave_count(w, team_count);
    for (const net_prop_store& t : teams_)
        net_msg::write_qsave_team(w, t.player_name.c_str(), t.values(), t.count());
    return w.ok();
}

// Brings a client to the server's state: level image first, then generation, clock, slots and
// teams. False for a message that doesn't read, an empty image, a missing join_game_ or an image
// the game refuses, and take_qsave then gives up the connection.
bool net_session::apply_qsave(const uint8_t* bytes, size_t size, uint32_t age_ms) {
    // Read whole first: nothing of the slots or teams changes for a message that is not one.
    net_msg::qsave_msg msg;
    net_msg::qsave_msg* m = &msg;
    net_msg::reader r(bytes, size);
    const bool valid =
        m->read(r) && m->save_size > 0 && join_game_ && join_game_->apply_quick_save(m->save, m->save_size);
    if (!valid) return false;
    generation_ = m->generation & 7;
    set_server_clock(m->server_ms, age_ms);
    // When memory runs out the list stays shorter than the message's, and the loop below stops at
    // the slots that exist.
    while (slots_.size() < m->slot_count)
        if (!slots_.push_back(player_slot{})) break;
    for (uint32_t i = 0; i < m->slot_count && i < slots_.size(); ++i) {
        const net_msg::qsave_slot& q = m->slots[i];
        player_slot& s = slots_[i];
        s.position = q.position;
        // The own entry keeps its name, entity, state and team here. Its values are taken like any
        // other slot's, and load_own_values sets the persistent ones again at the end.
        if (i != own_slot_) {
            s.props.player_name = str_shared(q.name);
            s.entity_id = q.entity_id;
            s.state = uint8_t((q.flags >> 16) & 7);
            set_slot_team(i, uint8_t((q.flags >> 19) & 3), false);
        }
        // The values come as a dense list from index 0, so the first index that is not accepted
        // ends the loop; every later one would be past the table too.
        for (uint32_t v = 0; v < q.value_count && value_index_accepted(v); ++v)
            s.props.set(rules_, v, q.value(v));
    }
    for (uint32_t t = 0; t < m->team_count && t < team_count; ++t) {
        teams_[t].player_name = str_shared(m->teams[t].name);
        for (uint32_t v = 0; v < m->teams[t].value_count && value_index_accepted(v); ++v)
            teams_[t].set(rules_, v, m->teams[t].value(v));
    }
    if (own_slot_ < slots_.size()) slots_[own_slot_].state = 3;
    // On a client this also queues the persistent values for the server, which passes on those
    // that changed to the other clients.
    load_own_values();
    return true;
}

// Applies a quick-save and answers with ready, after which the client waits without a player until
// the server spawns one. A quick-save that cannot be used ends the connection, because the level
// state that later events build on is missing.
void net_session::take_qsave(const uint8_t* bytes, size_t n, uint32_t age_ms) {
    if (n == 0 || !bytes || !apply_qsave(bytes, n, age_ms)) {
        log_printf("invalid qsave, disconnecting!");
        ++dropped_;
        if (!slots_.empty() && slots_[0].peer) {
            transport_->disconnect_now(slots_[0].peer);
            slots_[0].peer = nullptr;
        }
        return;
    }
    // The level is in place but the server has not told this client its slot, so there is no
    // number to answer with.
    if (own_slot_ >= slots_.size()) return;
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    net_msg::ready_msg{uint8_t(own_slot_), 0}.write(w);
    if (!w.ok()) return;
    // Goes straight to the transport, so it is handed over before the own values, which
    // load_own_values left in the queue for the send job.
    send_to(0, net_msg::ready, payload);
    // Ready for the player the server spawns next.
    slots_[own_slot_].state = slot_ready;
    slots_[own_slot_].entity_id = -1;
    traffic_summing_ = true;
}

void net_session::take_held_qsave() {
    if (held_qsave_.empty() || !level_runs_) return;
    // Moved out of the member first, so the same quick-save is not taken a second time, whether
    // take_qsave accepts it or not.
    u_vector32<uint8_t> q = std::move(held_qsave_);
    const uint32_t now = plat::milliseconds();
    // The difference is read as signed, which keeps it right across a wrap of the clock: held at
    // 0xFFFFFFF0 and taken at 0x10 gives 32 ms. A clock that seems to run backwards counts as no
    // wait.
    const uint32_t waited = int32_t(now - held_qsave_at_ms_) > 0 ? now - held_qsave_at_ms_ : 0;
    take_qsave(q.data(), q.size(), held_qsave_age_ms_ + waited);
}

// Moves the transport's events into incoming_ and changes no slot itself, since poll may run it on
// a worker. The handling follows in process_events_locked.
void net_session::take_events() {
    if (!has_host()) return;
    const bool server = own_slot_ == 0;
    net_transport::incoming e;
    while (transport_->service(host_, &e)) {
        // Only a server compares the check, before the connection is queued or given a slot. A
        // client recognises its connections later, by the peer of slot 0 or by an announced
        // address.
        if (e.type == 1 && server && e.data != connection_check()) {
            log_printf("[net] invalid CRC for incoming connection %X:%d, disconnecting", host_order(e.ipv4),
                       int(e.port));
            transport_->disconnect_now(e.peer);
            continue;
        }
        // The numbers are ENet's event types: 1 a connection, 2 a disconnect, 3 a received packet.
        // Anything else has no handler.
        if (e.type != 1 && e.type != 2 && e.type != 3) continue;
        spin_lock_take(queue_lock_);
        // ENet can give the same peer object to a later connection. An old message left in the
        // queue would then be taken for one of the newcomer's.
        if (e.type == 2) {
            // What the peer sent before it went is dropped with it.
            for (uint32_t i = incoming_.size(); i-- > 0;)
                if (incoming_[i].peer == e.peer) incoming_.erase(i);
        }
        const bool queued = incoming_.push_back(static_cast<net_transport::incoming&&>(e)) != nullptr;
        spin_lock_release(queue_lock_);
        if (!queued) {
            log_printf("! [net] an event was lost: no memory");
            // A connection that nobody hears of would stay open without a slot, so it is cut.
            // Other lost events are just logged.
            if (e.type == 1) transport_->disconnect_now(e.peer);
        }
    }
}

void net_session::process_events() {
    bool server_lost = false;
    {
        lock_guard<named_lock> hold(enet_lock_);
        reports_held_ = true;
        server_lost = process_events_locked();
        reports_held_ = false;
    }
    flush_slot_reports();
    // The menus are the UI's: never called with the transport's lock held (a load's pump runs this).
    if (server_lost) {
        modules_ui().close_menus();
        modules_ui().open_menu("mp_game_disconnect");
    }
}

// Handles the queued events in the order they arrived and answers whether a client has lost its
// server: process_events opens a menu for that, reset ignores it. The batch is swapped out first,
// so the spin lock is not held while the handlers run.
bool net_session::process_events_locked() {
    bool server_lost = false;
    u_vector<net_transport::incoming> batch;
    spin_lock_take(queue_lock_);
    batch.swap(incoming_);
    spin_lock_release(queue_lock_);
    const bool server = has_host() && own_slot_ == 0;
    for (const net_transport::incoming& e : batch) {
        if (e.type == 1 && server) {
            log_printf("[net] incoming connection to %X:%d", host_order(e.ipv4), int(e.port));
            // The first slot after the own one that is free, or disconnected with no player left.
            uint32_t slot = 1;
            // A disconnected slot whose player still stands is passed over: slot_of finds that
            // entity through the slot's id, and a newcomer would wipe it out.
            while (slot < slots_.size() && slots_[slot].state != slot_free &&
                   !(slots_[slot].state == slot_disconnected && slots_[slot].entity_id < 0))
                ++slot;
            const bool fresh = slot == slots_.size();
            // The list grows only when no earlier slot can be taken, and not beyond peer_count. A
            // newcomer that finds no place is cut off before anything is told of it.
            if (fresh && (slots_.size() >= peer_count || !slots_.push_back(player_slot{}))) {
                log_printf("[net] no free slot for %X:%d, disconnecting", host_order(e.ipv4), int(e.port));
                transport_->disconnect_now(e.peer);
                continue;
            }
            // A new connection in a slot is a new player there.
            const uint8_t generation = fresh ? 1 : uint8_t(slots_[slot].connection_generation + 1);
            // Starting over clears the last client's values, ids and cursors at once. The
            // connection count is the one thing carried on, which is why it was read before this
            // line.
            slots_[slot] = player_slot{};
            slots_[slot].connection_generation = generation;
            slots_[slot].peer = e.peer;
            slots_[slot].ipv4 = e.ipv4;
            slots_[slot].port = e.port;
            slots_[slot].state = slot_connected;
            // The newcomer's due starts from nothing for every entity already replicated.
            synch.add_synch_slot(slot);
            report_slot_state(slot, slot_connected);
            // The slot's values start empty for the others: nothing of a client before is kept.
            u_vector32<uint8_t> empty;
            net_msg::writer we(empty);
            // A slot_values message without pairs is the order to empty that slot's store;
            // client_message treats a count of 0 that way.
            net_msg::slot_values_msg none;
            none.slot = uint8_t(slot);
            none.write(we);
            if (we.ok()) send_to_clients(net_msg::slot_values, empty, slot);
            // The newcomer and the other clients learn each other's addresses: they take direct
            // connections only from those (the others connect, the newcomer waits for them).
            u_vector32<uint8_t> payload;
            net_msg::writer w(payload);
            net_msg::peer_address_msg{slot, true, e.ipv4, e.port}.write(w);
            if (w.ok()) send_to_clients(net_msg::peer_address, payload, slot);
            // Starts at 1, because the newcomer is already connected to slot 0, the server itself.
            for (uint32_t other = 1; other < slots_.size(); ++other) {
                const player_slot& o = slots_[other];
                if (other == slot || !o.peer || o.state == slot_disconnected) continue;
                u_vector32<uint8_t> known;
                net_msg::writer wk(known);
                net_msg::peer_address_msg{other, true, o.ipv4, o.port}.write(wk);
                if (wk.ok()) send_to(slot, net_msg::peer_address, known);
            }
        } else if (e.type == 1 && has_host()) {
            // A client: its server's connection, or another client the server announced.
            if (!slots_.empty() && slots_[0].peer == e.peer) continue;
            // The port has to match as well as the address, since two clients on one machine share
            // the address.
            uint32_t slot = 1;
            while (slot < announced_.size() &&
                   !(announced_[slot].ipv4 == e.ipv4 && announced_[slot].port == e.port && e.ipv4 != 0))
                ++slot;
            if (slot >= announced_.size() || slot >= slots_.size()) {
                log_printf("[net] unannounced connection from %X:%d, disconnecting", host_order(e.ipv4),
                           int(e.port));
                transport_->disconnect_now(e.peer);
                continue;
            }
            // Serves both directions. For a connection another client started, this is where the
            // slot gets its peer; for one this client started, the peer was already stored by the
            // peer_address handler.
            slots_[slot].peer = e.peer;
        } else if (e.type == 3) {
            receive_locked(e);
        } else if (e.type == 2 && server) {
            for (uint32_t i = 1; i < slots_.size(); ++i) {
                if (slots_[i].peer != e.peer) continue;
                log_printf("[net] disconnect %X:%d\n", host_order(e.ipv4), int(e.port));
                slots_[i].peer = nullptr;
                slots_[i].state = slot_disconnected;
                // No events are owed to an empty slot; the next client in it gets its number
                // together with its quick-save.
                slots_[i].next_expected = net_rec::no_sequence;
                // Its name and values went with the client; the player stays until the game
                // releases it.
                slots_[i].props = net_prop_store{};
                report_slot_state(i, slot_disconnected);
                // Gone from its team too: the slot no longer counts, and its team starts at 0 if
                // the slot is taken again.
                tell_team_count(slots_[i].team, team_members(slots_[i].team) + 1);
                // Only after the call above, which needs the old team. The slot's state already
                // leaves it out of team_members there: with three members before, 2 is counted and
                // 2 + 1 is passed as the previous count.
                slots_[i].team = 0;
                u_vector32<uint8_t> payload;
                net_msg::writer w(payload);
                net_msg::peer_address_msg{i, false, 0, 0}.write(w);
                if (w.ok()) send_to_clients(net_msg::peer_address, payload, i);
                break;
            }
        } else if (e.type == 2 && !slots_.empty() && slots_[0].peer == e.peer) {
            // The server went away: the session stays until "disconnect" ends it.
            slots_[0].peer = nullptr;
            server_lost = true;
        }
    }
    // A quick-save held back in an earlier round is tried again here, after the batch, and goes
    // through once the level it belongs to runs.
    if (!server) take_held_qsave();
    return server_lost;
}

// Goes back to the server of the last join. end_locked does not clear last_server_, so this works
// after a disconnect too. The two commands are queued in this order so that the old session ends
// before the new join starts; otherwise open would find a session and merely reload values.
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

// Grows slot_words and slot_bytes until both hold index, and leaves longer arrays as they are.
// False for an unknown slot, the number 0xFFFFFFFF or no memory. After a failure slot_words may be
// longer than slot_bytes, so neither length tells anything about the other.
bool net_session::ensure_slot_arrays(uint32_t slot, uint32_t index) {
    if (slot >= slots_.size() || index == 0xFFFFFFFFu) return false;
    player_slot& s = slots_[slot];
    if (s.slot_words.size() <= index && !s.slot_words.resize(uint64_t(index) + 1)) return false;
    return s.slot_bytes.size() > index || s.slot_bytes.resize(uint64_t(index) + 1);
}

void net_session::clear_slot_arrays(uint32_t slot) {
    if (slot >= slots_.size()) return;
    slots_[slot].slot_words.free();
    slots_[slot].slot_bytes.free();
}

// entity_id is signed and negative without a player. The sign is tested before the cast, otherwise
// an empty slot's -1 would match the id 0xFFFF.
uint32_t net_session::slot_of(uint16_t entity_id) const {
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].entity_id >= 0 && uint16_t(slots_[i].entity_id) == entity_id) return i;
    return no_slot;
}

// Finds the lowest slot that is ready for a player. Slot 0 counts without a peer, as the server
// has no connection to itself; any other slot needs one, or the player would be made for a client
// that has gone.
uint32_t net_session::first_waiting_slot() const {
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].state == slot_ready && (i == 0 || slots_[i].peer)) return i;
    return no_slot;
}

// Loads the model list that the level's tables hold for an item and moves the new entities to the
// player's place. A running session that is not the host makes none. Returns how many entities
// exist afterwards, and 0 when there is no level, no list or a damaged one.
uint32_t net_session::ui_clone(uint32_t mp_class, uint8_t subtype, uint32_t item, const weak_ref& player) {
    if (running() && !is_hosting()) return 0;
    igame_level* level = g_level;
    const u_vector32<uint8_t>* simple = nullptr;
    const u_vector32<uint8_t>* list = nullptr;
    if (!level || !g_entity_manager ||
        !level->tables.find_entity_list_entry(subtype, item, &simple, &list, nullptr) || !list ||
        list->empty()) {
        log_printf("! [net] class %u has no model for item %u of subtype %u", mp_class, item,
                   uint32_t(subtype));
        return 0;
    }
    ref_ptr<archive_stream> ar = archive_reader_create({}, list->begin(), list->size());
    u_vector<weak_ref> made;
    if (!ar || !g_entity_manager->load_entities_params(*ar, &made)) {
        log_printf("! [net] class %u: the model list of item %u of subtype %u is damaged", mp_class, item,
                   uint32_t(subtype));
        return 0;
    }
    const uobject* at = player.get<uobject>();
    uint32_t count = 0;
    for (const weak_ref& r : made) {
        uobject* e = r.get<uobject>();
        if (!e) continue;
        ++count;
        // Without a player entity the models stay where their list puts them, but they still
        // count.
        if (!at) continue;
        // The list's poses are about the player's place.
        matrix w = e->world;
        // Only the translation row is moved, the rotation stays: a model at (1, 0, 0) in the list
        // stands at (11, 5, 0) for a player at (10, 5, 0).
        w.m[3][0] += at->world.m[3][0], w.m[3][1] += at->world.m[3][1], w.m[3][2] += at->world.m[3][2];
        e->set_transform(w, 0);
    }
    const uobject* first = made.empty() ? nullptr : made[0].get<uobject>();
    log_printf("* [net] class %u model for item %u of subtype %u: %u entities, %s first", mp_class, item,
               uint32_t(subtype), count, first && first->name.c_str() ? first->name.c_str() : "none");
    return count;
}

// The server takes the player off a slot and keeps the client, whose slot goes back to ready, so
// first_waiting_slot can choose it for a new player. With clear_team it returns to team 0 as well.
void net_session::release_player(uint32_t slot, bool clear_team) {
    if (own_slot_ != 0 || !has_host() || slot >= slots_.size()) return;
    player_slot& s = slots_[slot];
    s.set_entity(-1);
    if (clear_team) set_slot_team(slot, 0, false);
    s.state = slot_ready;
    report_slot_state(slot, slot_ready);
}

// Notes the player that a spawn made for a slot. A client simply stores the id, while the server
// goes through set_spawned, which also tells the slot's client, and does so only for a slot in the
// ready state. The list grows as needed, since a client may hear of a slot here first.
void net_session::take_spawned_player(uint8_t slot, uint16_t entity_id, uint8_t team, bool spawn_flag) {
    if (slot >= peer_count) return;
    while (slots_.size() <= slot)
        if (!slots_.push_back(player_slot{})) return;
    player_slot& s = slots_[slot];
    if (s.entity_id != int16_t(entity_id)) {
        if (own_slot_ != 0)
            s.entity_id = int16_t(entity_id);
        else if (s.state == slot_ready)
            set_spawned(slot, entity_id);
    }
    // Team 0 in a spawn means that the slot keeps the team it has.
    if (team != 0 && team != s.team) set_slot_team(slot, team, false);
    // Indexed afresh instead of through s: the calls above run listeners, and one of them could
    // have moved the list.
    slots_[slot].spawn_flag = spawn_flag;
}

// Clears the player but leaves the state alone, so unlike after release_player the slot does not
// start waiting for a new one.
void net_session::forget_player(uint32_t slot) {
    if (own_slot_ != 0 || !has_host() || slot >= slots_.size()) return;
    slots_[slot].set_entity(-1);
}

// Sets the id and nothing else: no state change, no report to listeners and no message, in
// contrast to set_spawned.
bool net_session::bind_player(uint32_t slot, uint16_t entity_id) {
    if (slot >= slots_.size()) return false;
    slots_[slot].entity_id = int16_t(entity_id);
    return true;
}

// Null is refused first, because it would match the first slot without a connection, such as the
// server's own.
uint32_t net_session::slot_of_peer(const plat::net::peer* p) const {
    if (!p) return no_slot;
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].peer == p) return i;
    return no_slot;
}

// Goes straight to the transport, which is shared with the polls and the send job under
// enet_lock_; code that runs without the lock uses queue instead. A slot without a peer is passed
// over silently.
void net_session::send_to(uint32_t slot, uint8_t type, const u_vector32<uint8_t>& payload) {
    if (slot < slots_.size() && slots_[slot].peer)
        transport_->send(slots_[slot].peer, type, payload.data(), payload.size());
}

// Starts at 1, because slot 0 is the server that is sending. Passing no_slot as except leaves
// nobody out.
void net_session::send_to_clients(uint8_t type, const u_vector32<uint8_t>& payload, uint32_t except) {
    for (uint32_t i = 1; i < slots_.size(); ++i)
        if (i != except && slots_[i].peer && slots_[i].state != slot_disconnected) send_to(i, type, payload);
}

void net_session::drop_message(const char* why, uint8_t type, const net_transport::incoming& e) {
    ++dropped_;
    log_printf("[net] %s message %s from %X:%d, dropped", why, net_msg::type_name(type), host_order(e.ipv4),
               int(e.port));
}

// Splits a packet into its type byte and the payload and passes it on by this peer's role. A
// client that doesn't know its slot yet holds no_slot and so counts as a client here. Empty
// packets are ignored, while an unknown sender or type is counted and logged.
void net_session::receive_locked(const net_transport::incoming& e) {
    if (e.packet.empty()) return;
    const uint8_t type = e.packet[0];
    net_msg::reader r(e.packet.data() + 1, e.packet.size() - 1);
    // The sender is known by its connection only: a slot number inside a message is never trusted
    // to say who sent it.
    const uint32_t from = slot_of_peer(e.peer);
    if (from == no_slot || type >= net_msg::type_count) {
        drop_message(from == no_slot ? "unknown sender's" : "unknown", type, e);
        return;
    }
    // Kept with the slot, because the server's updates tell the clients half of it as that slot's
    // delay.
    slots_[from].round_trip_ms = e.round_trip_ms;
    if (own_slot_ == 0)
        server_message(from, type, r, e);
    else
        client_message(from, type, r, e);
}

// Handles what a client may send to the server. A ready or team request that names a slot other
// than the sender's is dropped; a name is filed under the sender's slot in any case.
void net_session::server_message(uint32_t slot, uint8_t type, net_msg::reader& r,
                                 const net_transport::incoming& e) {
    player_slot& s = slots_[slot];
    switch (type) {
    case net_msg::slot_name: {
        net_msg::slot_name_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        s.props.player_name = str_shared(m.name);
        // Passed on under the sender's own slot, whatever the message said.
        m.slot = slot;
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        m.write(w);
        if (w.ok()) send_to_clients(type, payload, slot);
        return;
    }
    case net_msg::own_values: {
        net_msg::own_values_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        // The indices are all checked before the first value is stored, so a message with one bad
        // pair changes nothing.
        for (uint32_t i = 0; i < m.count; ++i)
            if (!value_index_accepted(m.pair(i).index)) return drop_message("bad", type, e);
        // What changed goes on to the others as the values the checks kept.
        u_vector32<net_msg::value_pair> pairs;
        for (uint32_t i = 0; i < m.count; ++i) {
            const net_msg::value_pair v = m.pair(i);
            // set_slot_value answers false for a value that stays the same, which keeps that pair
            // out of the message to the others. Its from_network argument stops it from sending
            // each value on its own, as the combined message below does that. The value is read
            // back because the rules may have bounded it.
            if (set_slot_value(slot, v.index, v.value, true) &&
                !pairs.push_back({v.index, s.props.value(v.index)}))
                return;
        }
        if (pairs.empty()) return;
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::slot_values_msg out;
        out.slot = uint8_t(slot);
        out.pairs = pairs.data();
        out.count = pairs.size();
        out.write(w);
        if (w.ok()) send_to_clients(net_msg::slot_values, payload, slot);
        return;
    }
    case net_msg::ready: {
        net_msg::ready_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        if (m.slot != slot) return drop_message("another slot's", type, e);
        // A slot whose player is spawned keeps it: a second ready would orphan that player and
        // have the server spawn another.
        if (s.state == 5) return drop_message("a spawned slot's", type, e);
        s.state = slot_ready;
        s.entity_id = -1;
        if (m.flag) set_slot_team(slot, 0, false);
        // Starting over here keeps the traffic of the map and quick-save transfer out of the sums.
        restart_traffic_sums();
        traffic_summing_ = true;
        report_slot_state(slot, slot_ready);
        return;
    }
    case net_msg::team_request: {
        net_msg::team_request_msg m;
        if (!m.read(r) || m.team >= team_count) return drop_message("bad", type, e);
        if (m.slot != slot) return drop_message("another slot's", type, e);
        // The answer (message 9) goes with the change; a team already held is confirmed again.
        if (!set_slot_team(slot, uint8_t(m.team), false)) {
            u_vector32<uint8_t> payload;
            net_msg::writer w(payload);
            net_msg::your_team_msg{s.team}.write(w);
            if (w.ok()) send_to(slot, net_msg::your_team, payload);
        }
        return;
    }
    case net_msg::events:
        return receive_events(slot, r.bytes(r.left()), e.packet.size() - 1, message_age(e));
    case net_msg::update:
        return receive_update(slot, r, message_age(e));
    default:
        // Slot, map, quick-save and value messages are the server's own to send.
        return drop_message("unexpected", type, e);
    }
}

// Handles what a client receives, nearly all of it from the server. Another client may send names,
// and its updates pass the first test but are then ignored without counting as dropped.
void net_session::client_message(uint32_t from, uint8_t type, net_msg::reader& r,
                                 const net_transport::incoming& e) {
    const bool from_server = from == 0;
    if (!from_server && type != net_msg::update && type != net_msg::slot_name)
        return drop_message("another client's", type, e);
    switch (type) {
    case net_msg::slot_state: {
        net_msg::slot_state_msg m;
        if (!m.read(r) || m.slot >= peer_count) return drop_message("bad", type, e);
        difficulty_ = m.difficulty;
        // A game type of 0 would make update treat the session as offline, so it is taken as no
        // news.
        if (m.game_type != 0) g_engine.network = m.game_type;
        // The spawn of the own player; any other repeat changes only the difficulty and the game type.
        if (own_slot_ == m.slot) {
            if (m.state == 5 && m.entity_id >= 0 && own_slot_ < slots_.size() &&
                slots_[own_slot_].state != 5) {
                slots_[own_slot_].state = 5;
                slots_[own_slot_].entity_id = m.entity_id;
            }
            return;
        }
        // Slot numbers can arrive in any order, so the list is filled up with empty slots until
        // the one named exists. The peer_count test above bounds how far.
        while (slots_.size() <= m.slot)
            if (!slots_.push_back(player_slot{})) return;
        // The number is set before the calls below, because announce_own_name finds its slot
        // through it and sends the name to the server.
        own_slot_ = m.slot;
        slots_[m.slot].state = m.state;
        set_slot_team(m.slot, m.team, false);
        slots_[m.slot].entity_id = m.entity_id;
        announce_own_name();
        return;
    }
    case net_msg::peer_address: {
        net_msg::peer_address_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        // Slot 0 is the server, which is connected already, and the own slot needs no connection
        // to itself.
        if (m.slot == 0 || m.slot >= peer_count || m.slot == own_slot_) return;
        while (slots_.size() <= m.slot)
            if (!slots_.push_back(player_slot{})) return;
        while (announced_.size() <= m.slot)
            if (!announced_.push_back(address{})) return;
        // The reference is taken after both lists have grown, since adding an entry may move the
        // earlier ones.
        player_slot& s = slots_[m.slot];
        if (m.connect) {
            announced_[m.slot] = address{m.ipv4, m.port};
            s.state = slot_connected;
            // One connection a pair: the clients already playing connect to a newcomer, which is
            // told of them before its own slot and waits for their connections.
            if (!s.peer && own_slot_ != no_slot)
                s.peer = transport_->connect(host_, m.ipv4, m.port, connection_check());
        } else {
            announced_[m.slot] = address{};
            if (s.peer) transport_->disconnect_now(s.peer);
            s.peer = nullptr;
            s.state = slot_disconnected;
        }
        return;
    }
    case net_msg::slot_values: {
        net_msg::slot_values_msg m;
        if (!m.read(r) || m.slot >= peer_count) return drop_message("bad", type, e);
        for (uint32_t i = 0; i < m.count; ++i)
            if (!value_index_accepted(m.pair(i).index)) return drop_message("bad", type, e);
        while (slots_.size() <= m.slot)
            if (!slots_.push_back(player_slot{})) return;
        if (m.count == 0) {
            // A slot taken again: its values start empty, its name comes with its client.
            const str_shared name = slots_[m.slot].props.player_name;
            slots_[m.slot].props = net_prop_store{};
            slots_[m.slot].props.player_name = name;
            return;
        }
        for (uint32_t i = 0; i < m.count; ++i)
            set_slot_value(m.slot, m.pair(i).index, m.pair(i).value, true);
        return;
    }
    case net_msg::slot_value:
    case net_msg::team_value: {
        // Both kinds share this layout; the type alone says whether owner is a team or a slot, and
        // so which limit it is checked against.
        net_msg::one_value_msg m;
        if (!m.read(r) || !value_index_accepted(m.index)) return drop_message("bad", type, e);
        if (type == net_msg::team_value) {
            if (m.owner >= team_count) return drop_message("bad", type, e);
            set_team_value(m.owner, m.index, m.value);
            return;
        }
        if (m.owner >= peer_count) return drop_message("bad", type, e);
        while (slots_.size() <= m.owner)
            if (!slots_.push_back(player_slot{})) return;
        set_slot_value(m.owner, m.index, m.value);
        return;
    }
    case net_msg::your_team: {
        net_msg::your_team_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        // The last argument is false because the server has already decided: a request sent from
        // here would only ask for what was just granted.
        if (own_slot_ < slots_.size() && m.team < team_count) set_slot_team(own_slot_, m.team, false);
        return;
    }
    case net_msg::slot_name: {
        net_msg::slot_name_msg m;
        if (!m.read(r)) return drop_message("bad", type, e);
        // Past the list, or a client naming a slot other than its own: ignored.
        if (m.slot >= peer_count || (!from_server && m.slot != from)) return;
        while (slots_.size() <= m.slot)
            if (!slots_.push_back(player_slot{})) return;
        slots_[m.slot].props.player_name = str_shared(m.name);
        return;
    }
    case net_msg::map: {
        net_msg::map_msg m;
        // The name comes from the network: only a level the loader accepts is loaded, and never
        // through a console line.
        if (!m.read(r) || !level_name_acceptable(m.name)) return drop_message("bad", type, e);
        map_load_started(m.name);
        // A quick-save still held belongs to the map before and must not be applied to this one.
        held_qsave_.clear();
        if (join_game_) join_game_->start_map(m.name);
        return;
    }
    case net_msg::qsave: {
        const size_t n = r.left();
        const uint8_t* bytes = r.bytes(n);
        // The map named just before may still be loading (its load pumps these messages): the
        // quick-save waits for that level to run.
        if (n > 0 && bytes && !level_runs_) {
            held_qsave_.clear();
            if (held_qsave_.resize(uint32_t(n))) {
                std::memcpy(held_qsave_.data(), bytes, n);
                // The age on arrival and the time of arrival are kept side by side:
                // take_held_qsave adds the wait to the age, so the server time inside the message
                // still comes out right after a long load.
                held_qsave_age_ms_ = message_age(e);
                held_qsave_at_ms_ = plat::milliseconds();
                return;
            }
        }
        take_qsave(bytes, n, message_age(e));
        return;
    }
    case net_msg::events:
        return receive_events(from, r.bytes(r.left()), e.packet.size() - 1, message_age(e));
    case net_msg::own_values:
    case net_msg::ready:
    case net_msg::team_request:
        return drop_message("unexpected", type, e);
    case net_msg::update:
        if (from_server) receive_update(from, r, message_age(e));
        return;
    default:
        return;
    }
}

// Adding a listener that is already listed changes nothing, so it is told once per report and one
// removal is enough.
void net_session::add_slot_listener(net_state_listener* l) {
    for (net_state_listener* x : slot_listeners_)
        if (x == l) return;
    slot_listeners_.push_back(l);
}

void net_session::remove_slot_listener(net_state_listener* l) {
    for (uint32_t i = 0; i < slot_listeners_.size(); ++i)
        if (slot_listeners_[i] == l) {
            slot_listeners_.erase(i);
            return;
        }
}

// Stores the report and delivers it at once unless reports_held_ is set. The state is copied into
// the report, so a listener hears of this step even if the slot has moved on before the flush.
// Without memory the report is lost.
void net_session::report_slot_state(uint32_t slot, uint8_t state) {
    if (!pending_reports_.push_back(slot_report{slot, state})) return;
    if (!reports_held_) flush_slot_reports();
}

void net_session::flush_slot_reports() {
    u_vector<slot_report> reports;
    // Works on a list that was swapped out, so a report made by a listener does not change the one
    // being walked.
    reports.swap(pending_reports_);
    for (const slot_report& r : reports) {
        weak_ref player;
        // A disconnect leaves entity_id in the slot, so the listener can be handed the player that
        // is still standing. With no such entity the reference stays empty.
        if (r.state == slot_disconnected && r.slot < slots_.size() && slots_[r.slot].entity_id >= 0 &&
            g_entity_manager)
            player = g_entity_manager->get_by_id(uint16_t(slots_[r.slot].entity_id));
        // A listener may leave the list while it is told.
        u_vector<net_state_listener*> told;
        for (net_state_listener* l : slot_listeners_)
            told.push_back(l);
        // The callbacks take no slot argument; reporting_slot_ holds the number for as long as
        // they run.
        reporting_slot_ = r.slot;
        for (net_state_listener* l : told) {
            // told may contain a listener that an earlier one has removed, and it may not exist
            // any more. It is looked for in the live list before it is called.
            bool listed = false;
            for (net_state_listener* x : slot_listeners_)
                listed = listed || x == l;
            if (!listed) continue;
            if (r.state == slot_connected)
                l->on_connect();
            else if (r.state == 2)
                l->on_map();
            else if (r.state == 3)
                l->on_qload();
            else if (r.state == slot_ready)
                l->on_ready();
            else if (r.state == 5)
                l->on_play();
            else if (r.state == slot_disconnected)
                l->on_disconnect(player);
        }
        reporting_slot_ = no_slot;
    }
}

// ---- replication events -------------------------------------------------------------------------

uint32_t net_session::message_age(const net_transport::incoming& e) const {
    // Estimates how old a message is: half the round trip for its journey, and the time since the
    // last finished poll for its wait here. A round trip of 80 ms and a poll 12 ms ago give 52.
    // While a poll is queued (0) no wait is added.
    const uint32_t polled = last_poll_ms();
    const uint32_t now = plat::milliseconds();
    const uint32_t waited = polled && int32_t(now - polled) > 0 ? now - polled : 0;
    return e.round_trip_ms / 2u + waited;
}

// Passes a message of records to the event log with what is needed to judge them: this peer's
// role, the sending slot, the local time and the message's age. A decode that fails counts as a
// dropped message.
void net_session::receive_events(uint32_t slot, const uint8_t* bytes, size_t size, uint32_t age_ms) {
    net_decode_context c;
    c.client = own_slot_ != 0;
    c.from_slot = slot;
    c.now = now_ms();
    c.transit_ms = age_ms;
    c.handler = event_handler();
    if (!events.decode(bytes, bytes ? size : 0, c)) ++dropped_;
}

// Takes the records made on this peer. A server, or an offline session, decodes its own record as
// if it came from slot 0 and reads success from whether the log has grown. A client with a host
// puts it among the pending ones, which prepare_sends collects into one message.
bool net_session::submit(const uint8_t* record, uint32_t size) {
    if (!record || size < 2) return false;
    if (own_slot_ == 0) {
        net_decode_context c;
        c.client = false;
        c.from_slot = 0;
        c.now = now_ms();
        c.handler = event_handler();
        const uint32_t before = events.size();
        events.decode(record, size, c);
        return events.size() != before;
    }
    if (!has_host()) return false;
    return events.add_pending(record, size);
}

// The server's way to send a signal; a client is refused. The signal travels as its crc and the
// name is not sent. Without an origin the entity is 0xFFFF, which stands for none, and the index
// is 0.
bool net_session::send_signal(const str_shared& name, uint32_t crc, const vs_container* origin,
                              bool relatives) {
    (void)name;
    if (own_slot_ != 0) return false;
    uint16_t entity = 0xFFFF;
    uint16_t index = 0;
    if (origin) {
        str_shared owner_name;
        int16_t at = -1;
        origin->get_owner_ref(entity, owner_name, at);
        // A negative place becomes 0 and bit 15 is cut off, so the index lies in 0-32767.
        index = uint16_t(at < 0 ? 0 : at) & 0x7FFF;
    }
    return net_script_signal(entity, index, crc, relatives);
}

// Nothing runs before the level does, so events that arrive during a load wait in the log. The own
// next_expected is passed by pointer so that running events can move it on. A server then prunes
// the log; a client stops before that.
void net_session::run_due_events() {
    if (!level_runs_ || events.size() == 0) return;
    uint16_t* own = own_slot_ < slots_.size() ? &slots_[own_slot_].next_expected : nullptr;
    events.run_due(now_ms(), generation_, own, event_handler());
    if (own_slot_ != 0) return;
    // Slots without a peer are left out, apart from slot 0: the number of a client that has gone
    // no longer moves and would hold its events in the log.
    u_vector<uint16_t> expected;
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (i == 0 || slots_[i].peer) expected.push_back(slots_[i].next_expected);
    events.prune(expected.data(), expected.size());
}

// ---- sending ----------------------------------------------------------------------------------

bool net_session::queue(uint32_t slot, uint8_t type, const u_vector32<uint8_t>& payload) {
    // Copies the payload into outgoing_, so the caller's buffer is free again on return and no
    // enet_lock_ is needed here. True means queued, not sent. An empty payload or a slot without a
    // connection is refused.
    if (!has_host() || slot >= slots_.size() || !slots_[slot].peer || payload.empty()) return false;
    outgoing o;
    o.peer = slots_[slot].peer;
    o.type = type;
    if (!o.bytes.assign(payload.data(), payload.data() + payload.size())) return false;
    spin_lock_take(queue_lock_);
    const bool ok = outgoing_.push_back(static_cast<outgoing&&>(o)) != nullptr;
    spin_lock_release(queue_lock_);
    return ok;
}

uint32_t net_session::outgoing_size() {
    spin_lock_take(queue_lock_);
    const uint32_t n = outgoing_.size();
    spin_lock_release(queue_lock_);
    return n;
}

// Builds the outgoing messages at most once per send interval and only queues them; the send job
// does the sending. A client that does not know its slot yet sends nothing.
void net_session::prepare_sends() {
    if (!has_host() || own_slot_ == no_slot) return;
    const uint32_t now = now_ms();
    // The difference is read as signed: a time of 100 against a deadline of 133 gives -33, so it
    // is not due yet.
    if (int32_t(now - next_send_ms_) < 0) return;
    // The deadline is capped at 0xFFFFFFFF rather than left to wrap round to a small number.
    next_send_ms_ = now > 0xFFFFFFFFu - send_interval_ms ? 0xFFFFFFFFu : now + send_interval_ms;
    {
        // Once a send period, on the main thread (it reads the slots); the counters are ENet's.
        lock_guard<named_lock> hold(enet_lock_);
        update_traffic_stats(now);
    }
    if (own_slot_ != 0) {
        // A client's records go to the server in one message.
        u_vector32<uint8_t> payload;
        if (events.take_pending(payload)) queue(0, net_msg::events, payload);
        prepare_updates();
        return;
    }
    // Every client gets, in one message, all that it has not had yet.
    for (uint32_t i = 1; i < slots_.size(); ++i) {
        player_slot& s = slots_[i];
        // no_sequence marks a client that has not been sent a quick-save: events from before it
        // would act on a level the client does not have.
        if (!s.peer || s.next_expected == net_rec::no_sequence) continue;
        // This is a position in the log, not a sequence number; one at the end means that the
        // client has been sent everything.
        const uint32_t first = events.first_undelivered(s.next_expected);
        if (first >= events.size()) continue;
        u_vector32<uint8_t> payload;
        if (!events.append_records(first, payload) || payload.empty()) continue;
        // The number moves on only when the message was queued, so after a failure the same
        // records are collected again at the next send.
        if (queue(i, net_msg::events, payload))
            s.next_expected = net_msg::next_sequence(events[events.size() - 1].sequence);
    }
    // Collected again because the numbers have just moved on: what the clients have been sent no
    // longer needs its place in the log, as far as slot 0 has got past it too.
    u_vector<uint16_t> expected;
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (i == 0 || slots_[i].peer) expected.push_back(slots_[i].next_expected);
    events.prune(expected.data(), expected.size());
    prepare_updates();
}

// The slot's position is where the view is, not where the player entity stands. The updates take
// it as the origin by which entities are ranked and their records written.
void net_session::update_own_slot() {
    if (own_slot_ < slots_.size()) slots_[own_slot_].position = g_engine.view.position;
}

// Builds the state updates. The server gives each connected client a ranked selection of entities
// up to net_update_budget, while a client sends just its own player's state. If states_ is set it
// takes the place of the game's entities.
void net_session::prepare_updates() {
    net_entity_states& world = states_ ? *states_ : net_game_entity_states();
    if (own_slot_ != 0) {
        // The client: where it looks from, and its own player's state.
        const int32_t player = world.local_player();
        if (player < 0 || own_slot_ >= slots_.size()) return;
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        // Slot 31 says that no position record follows the head; receive_update tests for that
        // number.
        net_msg::update_head{slots_[own_slot_].position, generation_, 31}.write(w);
        world.write_record(uint16_t(player), slots_[own_slot_].position, w);
        if (w.ok()) queue(0, net_msg::update, payload);
        return;
    }
    u_vector<uint16_t> offered, carried;
    for (uint32_t i = 1; i < slots_.size(); ++i) {
        player_slot& s = slots_[i];
        if (!s.peer) continue;
        const vec3f origin = s.position;
        // What matters most to this slot goes first; what the budget leaves out gains meanwhile.
        world.ranked_list(i, origin, s.entity_id, offered);
        carried.clear();
        // Each update carries one slot's position, in turn.
        const uint32_t f = s.update_cursor < slots_.size() ? s.update_cursor : 0;
        // The cursor may step one past the end and is brought back to 0 at its next use: with 3
        // slots the updates carry slots 0, 1, 2 and then 0 again.
        s.update_cursor = uint8_t(f + 1);
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        // Five bits are left for the slot and 31 already means none, so slot numbers have to stay
        // below 31.
        net_msg::update_head{origin, generation_, uint8_t(f & 31)}.write(w);
        const player_slot& of = slots_[f];
        // Bits 0-7 hold half the round trip, capped at 255: 80 ms gives 40 and 600 ms gives 255.
        // Bits 16-18 hold the state and bits 19-20 the team, as in the quick-save's slots.
        const uint32_t flags = uint32_t(of.round_trip_ms / 2u > 255 ? 255 : of.round_trip_ms / 2u) |
                               uint32_t(of.state & 7) << 16 | uint32_t(of.team & 3) << 19;
        net_msg::position_record{of.position, of.entity_id, flags}.write(w, origin);
        // The record of slot 0 brings the server's clock with it, so a client gets a new sample
        // once in every round of the cursor.
        if (f == 0) w.u32(now_ms());
        for (uint16_t id : offered) {
            // The size is tested before a record is written, so the last one may take the update
            // past the budget.
            if (w.size() >= net_update_budget) break;
            // The client's own player is left out, since receive_update there would skip the
            // record and its bytes would be wasted.
            if (s.entity_id >= 0 && id == uint16_t(s.entity_id)) continue;
            if (world.write_record(id, origin, w)) carried.push_back(id);
        }
        // A failed write also skips the call to sent below, so none of these entities counts as
        // delivered and they stay due for a later update.
        if (!w.ok()) continue;
        queue(i, net_msg::update, payload);
        world.sent(i, carried.begin(), carried.size());
    }
}

// Reads what prepare_updates wrote, and in the same order: the head, a position record unless the
// slot is 31, the server's clock if the slot is 0, then entity records to the end. A change to one
// method needs the same change in the other.
void net_session::receive_update(uint32_t slot, net_msg::reader& r, uint32_t age_ms) {
    net_msg::update_head head;
    // An update of another generation is a map gone: nothing of it counts.
    if (!head.read(r) || head.generation != generation_) return;
    net_entity_states& world = states_ ? *states_ : net_game_entity_states();
    if (own_slot_ == 0) {
        player_slot& s = slots_[slot];
        // Gives the server the place from which it ranks and writes entities for this client.
        s.position = head.origin;
        while (r.left() > 0) {
            net_entity_record rec;
            // A record that cannot be read ends the message, as the start of the next one is
            // unknown. Those before it stay applied.
            if (!rec.read(r)) return;
            // A client speaks only for its own player.
            if (s.entity_id >= 0 && rec.id == uint16_t(s.entity_id))
                world.apply(rec.id, rec.kind, rec.bytes, rec.size, head.origin, age_ms);
        }
        return;
    }
    if (head.slot != 31) {
        net_msg::position_record p;
        if (!p.read(r, head.origin) || head.slot >= peer_count) return;
        uint32_t server_ms = 0;
        if (head.slot == 0) {
            // Has to be read whenever the slot is 0, because the server writes it then; left in
            // place it would be taken for the start of an entity record.
            server_ms = r.u32();
            if (!r.ok()) return;
        }
        while (slots_.size() <= head.slot)
            if (!slots_.push_back(player_slot{})) return;
        player_slot& s = slots_[head.slot];
        s.position = p.position;
        // The own entry takes only the position from here. Its entity, state and team come with
        // the slot_state and your_team messages, and an update already under way could carry older
        // ones.
        if (head.slot != own_slot_) {
            s.entity_id = p.entity_id;
            s.state = uint8_t((p.flags >> 16) & 7);
            set_slot_team(head.slot, uint8_t((p.flags >> 19) & 3), false);
        }
        if (head.slot == 0) set_server_clock(server_ms, age_ms);
    }
    const int32_t own_player = world.local_player();
    while (r.left() > 0) {
        net_entity_record rec;
        if (!rec.read(r)) return;
        // This peer's own player is never moved from outside.
        if (own_player >= 0 && rec.id == uint16_t(own_player)) continue;
        world.apply(rec.id, rec.kind, rec.bytes, rec.size, head.origin, age_ms);
    }
}

// The job that queue_send_job hands to the pool. The flag is cleared outside the lock's scope, so
// enet_lock_ is already free when the destructor, which waits for that flag, goes on to take the
// session apart.
void net_session::send_job() {
    {
        lock_guard<named_lock> hold(enet_lock_);
        send_locked();
    }
    // Last: a session being destroyed waits for this.
    send_queued_.store(false, std::memory_order_release);
}

void net_session::send_locked() {
    if (!has_host()) return;
    u_vector<outgoing> batch;
    spin_lock_take(queue_lock_);
    batch.swap(outgoing_);
    spin_lock_release(queue_lock_);
    if (batch.empty()) return;
    u_vector<uint8_t> types;
    u_vector<bool> keep;
    const bool client = own_slot_ != 0;
    // A client's batch can hold several messages of one kind when a send job ran late.
    // prune_client_batch is given the types of the whole batch side by side and marks in keep
    // those that still go out; the server sends all of its batch.
    if (client) {
        if (!types.resize(batch.size()) || !keep.resize(batch.size())) return;
        for (uint32_t i = 0; i < batch.size(); ++i)
            types[i] = batch[i].type;
        net_msg::prune_client_batch(types.data(), batch.size(), keep.data());
    }
    for (uint32_t i = 0; i < batch.size(); ++i) {
        const outgoing& o = batch[i];
        if (client && !keep[i]) continue;
        if (!o.peer || o.bytes.empty()) continue;
        transport_->send(o.peer, o.type, o.bytes.data(), o.bytes.size());
    }
    // Out now rather than a frame later, at the next poll.
    transport_->flush(host_);
}

// Clears the run count and the sums; the figures of the last period stay as they are.
void net_session::restart_traffic_sums() {
    traffic_.runs = 0;
    traffic_.round_trip_sum = traffic_.loss_sum = 0;
    traffic_.received_bytes_sum = traffic_.sent_bytes_sum = 0;
    traffic_.received_packets_sum = traffic_.sent_packets_sum = 0;
}

// Turns the transport's counters into rates per second and, while traffic_summing_ is set, adds
// them to the sums. prepare_sends calls it once per send period with enet_lock_ held.
void net_session::update_traffic_stats(uint32_t now) {
    if (!has_host()) return;
    bool connected = false;
    // A server counts as connected with any one client; a client looks at slot 0 alone, so its
    // links to other clients do not matter here.
    for (uint32_t i = own_slot_ == 0 ? 1u : 0u; i < slots_.size() && !connected; ++i)
        connected = slots_[i].peer != nullptr && (own_slot_ == 0 || i == 0);
    if (!connected) return;
    // At least 1 ms, which keeps the divisor below from being 0 on the first call or when the
    // clock has not moved.
    const uint32_t elapsed =
        traffic_last_ms_ == 0 || int32_t(now - traffic_last_ms_) <= 0 ? 1u : now - traffic_last_ms_;
    traffic_last_ms_ = now;
    traffic_stats& t = traffic_;
    if (own_slot_ != 0) {
        t.round_trip_ms = transport_->round_trip_ms(slots_[0].peer);
        // ENet gives the loss as a fraction of 65536, so 3277 stands for about 5 percent.
        t.loss = float(transport_->packet_loss(slots_[0].peer)) / 65536.0f;
    } else {
        // A server may have several clients and shows no single round trip or loss.
        t.round_trip_ms = 0;
        t.loss = 0;
    }
    const plat::net::traffic_totals c = transport_->take_traffic(host_);
    const double seconds = elapsed * 0.001;
    // 500 bytes counted over 40 ms are shown as 12500 a second.
    t.received_bytes = uint32_t(c.received_bytes / seconds);
    t.sent_bytes = uint32_t(c.sent_bytes / seconds);
    t.received_packets = uint32_t(c.received_packets / seconds);
    t.sent_packets = uint32_t(c.sent_packets / seconds);
    if (!traffic_summing_) return;
    // -1 and 0 both lead to 1, so the first period added counts as one run either way.
    t.runs = t.runs == -1 ? 1 : t.runs + 1;
    t.round_trip_sum += t.round_trip_ms;
    t.loss_sum += t.loss;
    t.received_bytes_sum += t.received_bytes;
    t.sent_bytes_sum += t.sent_bytes;
    t.received_packets_sum += t.received_packets;
    t.sent_packets_sum += t.sent_packets;
}

void net_session::queue_send_job(taskpool& pool) {
    // exchange answers the earlier value: true means that a job is still queued or running, and no
    // second one is added. What lies in outgoing_ waits for that job or for the one a later frame
    // queues.
    if (send_queued_.exchange(true, std::memory_order_acq_rel)) return;
    // Remembered for the destructor, which has to wait on the same pool that holds the job.
    send_pool_ = &pool;
    pool.push(task{[](void* s) { static_cast<net_session*>(s)->send_job(); }, this});
}

// ---- clocks ---------------------------------------------------------------------------------------

uint32_t net_session::now_ms() const {
    // Game time, unlike the plat::milliseconds that polls and held quick-saves are stamped with;
    // times of the two kinds must not be subtracted from each other.
    return clock_ ? clock_->now_ms() : g_engine.timer.game_ms;
}

// Estimates the server's time on a client: the last sample plus the local time since then, up to
// clock_drift_limit_ms. If no new sample comes the estimate stops there instead of running on. A
// server, and a client without a sample, use their own clock.
uint32_t net_session::server_clock() const {
    const uint32_t now = now_ms();
    if (own_slot_ == 0 || server_clock_sample_ == 0xFFFFFFFFu) return now;
    const uint32_t since = now - server_clock_sample_;
    return server_clock_base_ + (since < clock_drift_limit_ms ? since : clock_drift_limit_ms);
}

// A message that says 10000 and is 45 ms old sets the base to 10045 as of now.
void net_session::set_server_clock(uint32_t server_ms, uint32_t age_ms) {
    server_clock_base_ = server_ms + age_ms;
    server_clock_sample_ = now_ms();
}

// ---- slot and team values -----------------------------------------------------------------------

bool net_session::add_value_listener(u_vector<u_vector<value_listener*>>& lists, value_listener* l) {
    // The lists are indexed by property number, and remove_value_listener asks the listener for it
    // again. The number has to stay the same in between, or the listener would be looked for in
    // the wrong list.
    const int32_t index = l ? l->watched_index() : -1;
    if (index < 0) return false;
    // A list per index up to the one watched: an index outside the table would grow them for
    // nothing that can ever change.
    if (!value_index_accepted(uint32_t(index))) {
        log_printf("!NET PROP listener of property [%d] refused: outside the table", index);
        return false;
    }
    while (lists.size() <= uint32_t(index))
        if (!lists.emplace_back()) return false;
    // There is no test for duplicates: a listener added twice is told twice, and one removal takes
    // out both entries.
    return lists[uint32_t(index)].push_back(l) != nullptr;
}

void net_session::remove_value_listener(u_vector<u_vector<value_listener*>>& lists, value_listener* l) {
    const int32_t index = l ? l->watched_index() : -1;
    if (index < 0 || uint32_t(index) >= lists.size()) return;
    u_vector<value_listener*>& list = lists[uint32_t(index)];
    // The last entry fills the gap, so the order of the list is not kept. Walking from the back
    // means that the entry moved in has already been compared.
    for (uint32_t i = list.size(); i-- > 0;)
        if (list[i] == l) {
            list[i] = list[list.size() - 1];
            list.pop_back();
        }
}

void net_session::tell_value_listeners(u_vector<u_vector<value_listener*>>& lists, uint32_t index,
                                       uint32_t owner, uint32_t old_value, uint32_t new_value) {
    if (index >= lists.size()) return;
    // A listener may leave its list while it is told.
    u_vector<value_listener*> told;
    for (value_listener* l : lists[index])
        told.push_back(l);
    for (value_listener* l : told)
        l->on_value(owner, old_value, new_value);
}

// A last index of 0xFFFFFFFF means an empty table and refuses every number; a last index of 9 lets
// 0 to 9 pass. It must agree with net_prop_in_table, which guards changes made by scripts.
bool net_session::value_index_accepted(uint32_t index) const {
    if (index >= net_prop_store::max_props) return false;
    if (!rules_) return true;
    const uint32_t last = rules_->last_index();
    return last != 0xFFFFFFFFu && index <= last;
}

// Stores a slot's value and does what follows from a real change: an own persistent value goes to
// the saved list, a server tells its clients, and the listeners are called. Everyone gets the
// value the rules kept, so 150 under a bound of 100 reaches the clients as 100. False when nothing
// changed.
bool net_session::set_slot_value(uint32_t slot, uint32_t index, uint32_t value, bool from_network) {
    if (slot >= slots_.size() || !value_index_accepted(index)) return false;
    net_prop_store& p = slots_[slot].props;
    const uint32_t old = p.value(index);
    if (!p.set(rules_, index, value)) return false;
    const uint32_t now = p.value(index);
    if (slot == own_slot_) apply_own_value(index, now);
    if (own_slot_ == 0 && has_host() && !from_network) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::one_value_msg{uint16_t(slot), uint16_t(index), now}.write(w);
        if (w.ok()) {
            // open and reset arrive here through load_own_values with this lock already held, so
            // the lock has to let its owner take it again.
            lock_guard<named_lock> hold(enet_lock_);
            send_to_clients(net_msg::slot_value, payload, no_slot);
        }
    }
    tell_value_listeners(slot_value_listeners_, index, slot, old, now);
    return true;
}

// Refused on a client, which hears team values from the server in team_value messages. The sum is
// unsigned and wraps, so a negative delta subtracts: 2 with delta -1 gives 1.
bool net_session::team_prop_add(uint32_t team, uint32_t prop, int32_t delta) {
    if (prop == 0xFFFFFFFFu || !running() || (has_host() && own_slot_ != 0) || team >= team_count)
        return false;
    return set_team_value(team, prop, teams_[team].value(prop) + uint32_t(delta));
}

bool net_session::team_prop_bit(uint32_t team, uint32_t prop, uint32_t idx, bool set) {
    if (prop == 0xFFFFFFFFu || !running() || (has_host() && own_slot_ != 0) || team >= team_count)
        return false;
    // Bit numbers go round at 32, so 33 means bit 1, where net_prop_store::set_bit would refuse
    // it.
    const uint32_t bit = 1u << (idx % 32u);
    const uint32_t old = teams_[team].value(prop);
    return set_team_value(team, prop, set ? old | bit : old & ~bit);
}

// The team's counterpart of set_slot_value. It needs no from_network argument: a client that
// stores a received value fails the slot test below and sends nothing.
bool net_session::set_team_value(uint32_t team, uint32_t index, uint32_t value) {
    if (team >= team_count || !value_index_accepted(index)) return false;
    const uint32_t old = teams_[team].value(index);
    if (!teams_[team].set(rules_, index, value)) return false;
    const uint32_t now = teams_[team].value(index);
    if (own_slot_ == 0 && has_host()) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::one_value_msg{uint16_t(team), uint16_t(index), now}.write(w);
        if (w.ok()) {
            lock_guard<named_lock> hold(enet_lock_);
            send_to_clients(net_msg::team_value, payload, no_slot);
        }
    }
    tell_value_listeners(team_value_listeners_, index, team, old, now);
    return true;
}

// Answers the saved state's list if there is one, otherwise a list of the session's own, so the
// values have a place in both cases. The choice is made on each call, so callers fetch the list
// anew instead of keeping the reference.
u_vector<counter_pair>& net_session::stored_own_values() {
    return g_saved_state_lists ? g_saved_state_lists->net_counters : own_stored_;
}

namespace {
// The place of index in a list ascending by key: its entry, or where it goes.
uint32_t stored_place(const u_vector<counter_pair>& list, uint32_t index) {
    // With the keys 2, 5 and 9, index 5 gives 1 and index 6 gives 2. The result alone does not say
    // whether the key is there: callers compare it, after testing for the end of the list.
    uint32_t at = 0;
    while (at < list.size() && list[at].key < index)
        ++at;
    return at;
}
} // namespace

// Keeps the saved list in step with the own slot, in ascending order of index. Properties that the
// rules do not call persistent are left out.
void net_session::apply_own_value(uint32_t index, uint32_t value) {
    uint32_t unused = 0;
    if (!rules_ || !rules_->persistent_default(index, &unused)) return;
    u_vector<counter_pair>& stored = stored_own_values();
    const uint32_t at = stored_place(stored, index);
    const uint32_t checked = rules_->check_value(index, value);
    if (at < stored.size() && stored[at].key == index)
        stored[at].value = int32_t(checked);
    else if (!stored.insert(at, counter_pair{index, int32_t(checked)}))
        return;
    // Values filled in while no level runs ask for no save; save_config_if_changed acts on the
    // flag later in the frame.
    if (level_runs_) config_save_pending_ = true;
}

// Sets the own slot's persistent values from the saved list, or from the rules' defaults where the
// list has none, each after the rules' check. The list is rebuilt on the way, and a client then
// queues the whole set for the server. Nothing happens without rules or before the own slot is
// known.
void net_session::load_own_values() {
    if (!rules_ || own_slot_ >= slots_.size()) return;
    u_vector<counter_pair>& stored = stored_own_values();
    u_vector<counter_pair> kept;
    // The swap leaves the saved list empty, so entries whose property is no longer persistent fall
    // away; apply_own_value fills it again from the loop.
    kept.swap(stored);
    const uint32_t last =
        rules_->prop_count() < net_prop_store::max_props ? rules_->prop_count() : net_prop_store::max_props;
    for (uint32_t i = 0; i < last; ++i) {
        uint32_t value = 0;
        if (!rules_->persistent_default(i, &value)) continue;
        const uint32_t at = stored_place(kept, i);
        if (at < kept.size() && kept[at].key == i) value = uint32_t(kept[at].value);
        value = rules_->check_value(i, value);
        // Written whether or not it changes the slot, so that the list holds every persistent one.
        set_slot_value(own_slot_, i, value);
        apply_own_value(i, value);
    }
    // A server has already told its clients through set_slot_value, and an offline session has
    // nobody to tell.
    if (own_slot_ == 0 || !has_host() || stored.empty()) return;
    u_vector32<net_msg::value_pair> pairs;
    for (const counter_pair& p : stored)
        if (!pairs.push_back({p.key, uint32_t(p.value)})) return;
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    net_msg::own_values_msg m;
    m.pairs = pairs.data();
    m.count = pairs.size();
    m.write(w);
    if (w.ok()) queue(0, net_msg::own_values, payload);
}

// Sends chosen values of a client to the server and stores nothing here. indices and values are
// read in parallel, so both need count entries. A server, an offline session or a client without a
// slot gets false.
bool net_session::send_own_values(const uint32_t* indices, const uint32_t* values, uint32_t count) {
    if (own_slot_ == 0 || own_slot_ == no_slot || !has_host() || count == 0) return false;
    u_vector32<net_msg::value_pair> pairs;
    for (uint32_t i = 0; i < count; ++i)
        if (!pairs.push_back({indices[i], values[i]})) return false;
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    net_msg::own_values_msg m;
    m.pairs = pairs.data();
    m.count = pairs.size();
    m.write(w);
    return w.ok() && queue(0, net_msg::own_values, payload);
}

// However many values changed in a frame, one save is queued for all of them.
void net_session::save_config_if_changed() {
    if (!config_save_pending_) return;
    config_save_pending_ = false;
    console::instance()->queue("config_save");
}

// Works offline only, as in a network game other peers hold these values too. The name lives in
// the same store and is put back after the reset; the saved list is not touched.
void net_session::clear_own_values() {
    if (own_slot_ != 0 || g_engine.network != 0 || slots_.empty()) return;
    net_prop_store& own = slots_[0].props;
    const str_shared name = own.player_name;
    own = net_prop_store{};
    own.player_name = name;
}

// Returns the persistent values of the slots to the rules' defaults, after emptying the saved
// list. Each slot is walked as far as its store has grown, since numbers past that have no stored
// value to replace.
void net_session::reload_values() {
    stored_own_values().clear();
    if (!rules_) return;
    for (uint32_t slot = 0; slot < slots_.size(); ++slot)
        for (uint32_t i = 0; i < slots_[slot].props.count(); ++i) {
            uint32_t d = 0;
            if (rules_->persistent_default(i, &d)) set_slot_value(slot, i, d);
        }
}

// On the server true means that it is in the team afterwards, even if it was there before. On a
// client true means just that the request was queued; the team changes when the server's answer
// arrives.
bool net_session::request_team(uint8_t team) {
    if (team >= team_count || own_slot_ >= slots_.size()) return false;
    // The server's own goes straight in; a client's waits for the server's word (message 9).
    if (own_slot_ == 0) return set_slot_team(0, team, false) || slots_[0].team == team;
    u_vector32<uint8_t> payload;
    net_msg::writer w(payload);
    net_msg::team_request_msg{uint16_t(own_slot_), team}.write(w);
    return w.ok() && queue(0, net_msg::team_request, payload);
}

// A listener that is already listed gives true without a second entry, so callers need not keep
// track.
bool net_session::add_team_count_listener(team_count_listener* l) {
    if (!l) return false;
    for (team_count_listener* x : team_count_listeners_)
        if (x == l) return true;
    return team_count_listeners_.push_back(l) != nullptr;
}

void net_session::remove_team_count_listener(team_count_listener* l) {
    for (uint32_t i = team_count_listeners_.size(); i-- > 0;)
        if (team_count_listeners_[i] == l) {
            team_count_listeners_[i] = team_count_listeners_[team_count_listeners_.size() - 1];
            team_count_listeners_.pop_back();
        }
}

// Free and disconnected slots are left out even while their team number is still set. The
// disconnect handling relies on that when it works out the previous count.
uint32_t net_session::team_members(uint8_t team) const {
    uint32_t n = 0;
    for (const player_slot& s : slots_)
        if (s.state != slot_free && s.state != slot_disconnected && s.team == team) ++n;
    return n;
}

// Compares the present count with the one the caller remembers, so it has to be called after the
// change took effect. Equal counts tell nobody.
void net_session::tell_team_count(uint8_t team, uint32_t previous) {
    const uint32_t count = team_members(team);
    if (count == previous) return;
    // A listener may leave the list while it is told.
    u_vector<team_count_listener*> told;
    for (team_count_listener* l : team_count_listeners_)
        told.push_back(l);
    for (team_count_listener* l : told)
        l->on_team_count(team, previous, count);
}

// Moves a slot to another team and tells the listeners about both teams; a server also tells the
// slot's client. False for a team the slot already has, which server_message uses to confirm a
// repeated request.
bool net_session::set_slot_team(uint32_t slot, uint8_t team, bool send_request) {
    if (slot >= slots_.size() || team >= team_count || slots_[slot].team == team) return false;
    const uint8_t old = slots_[slot].team;
    // The request goes out, but the team is still changed here at once, while request_team leaves
    // the change to the server's answer.
    if (send_request && own_slot_ != 0 && slot == own_slot_) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::team_request_msg{uint16_t(slot), team}.write(w);
        if (w.ok()) queue(0, net_msg::team_request, payload);
    }
    slots_[slot].team = team;
    // Counted after the move, so the earlier counts are worked back from these: the team left had
    // one more, the one joined one fewer. From 3 and 2 members the listeners hear 3 to 2 and 2 to
    // 3.
    const uint32_t old_count = team_members(old), new_count = team_members(team);
    // A listener may leave the list while it is told.
    u_vector<team_count_listener*> told;
    for (team_count_listener* l : team_count_listeners_)
        told.push_back(l);
    for (team_count_listener* l : told) {
        l->on_team_count(old, old_count + 1, old_count);
        l->on_team_count(team, new_count - 1, new_count);
    }
    // Slot 0 is the server's own and needs no message; without a peer there is nobody to tell.
    if (own_slot_ == 0 && slot != 0 && slots_[slot].peer) {
        u_vector32<uint8_t> payload;
        net_msg::writer w(payload);
        net_msg::your_team_msg{team}.write(w);
        if (w.ok()) send_to(slot, net_msg::your_team, payload);
    }
    return true;
}
