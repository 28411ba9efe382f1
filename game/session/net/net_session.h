// net_session: the multiplayer session. One process-wide object holds the network state: the ENet
// host, the player slots (the server's own first) and the address of the last server joined. It
// also serves single-player games: there it holds slot 0 for the local player without a host, so
// that code asking for a player's slot works the same in every mode.
//
// Hosts bind the loopback address only, so that no other machine reaches a session, and a join is
// refused unless its address is this machine's (dotted 127.0.0.1 or "localhost"; no name is
// resolved). The saved setting "net_lan 1" opens sessions to other machines: hosts bind every
// address and a join takes any dotted address or resolves a name. Both sides meet on the port of
// the saved setting "net_port".
//
// Threads: open, reset, process_events and the console commands run on the main thread; poll may
// run on a worker. Every transport call is made under the "ENet locker" lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "game/session/net/net_events.h"
#include "game/session/net/net_join.h"
#include "game/session/net/net_messages.h"
#include "game/session/net/net_prop_store.h"
#include "game/session/net/net_synch_registry.h"
#include "game/session/net/net_update.h"

class taskpool;
class net_state_listener;
struct counter_pair;

#include "platform/online/net.h"

// A message's packet bytes (the type byte first) that several sends share without a copy: each
// packet holds one reference until the transport is done with it.
class net_shared_message final : public plat::net::shared_bytes {
  public:
    // One reference, the caller's; null without memory.
    static net_shared_message* make(uint8_t type, const u_vector32<uint8_t>& payload);
    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() override;
    const uint8_t* data() const { return bytes_.data(); }
    uint32_t size() const { return bytes_.size(); }
    uint32_t references() const { return refs_.load(std::memory_order_acquire); }

    net_shared_message() = default;

  private:
    std::atomic<uint32_t> refs_{1};
    u_vector32<uint8_t> bytes_;
};

// What the session asks of its transport: ENet in the game, a recording stand-in where no socket
// may be opened.
class net_transport {
  public:
    struct incoming {
        uint8_t type = 0; // 1 connect, 2 disconnect, 3 receive
        plat::net::peer* peer = nullptr;
        uint32_t ipv4 = 0; // network byte order
        uint16_t port = 0;
        uint16_t round_trip_ms = 0;
        uint32_t data = 0;           // the connect request's word
        std::vector<uint8_t> packet; // a receive's bytes, the message type first
    };
    virtual ~net_transport() = default;
    // Null on failure, with the system's text of the socket error in *error.
    virtual plat::net::host* create_host(const char* bind_ip, uint16_t port, size_t peers,
                                         std::string* error) = 0;
    virtual void destroy_host(plat::net::host* h) = 0;
    // The connect request carries the check word; null when no peer is free.
    virtual plat::net::peer* connect(plat::net::host* h, uint32_t ipv4, uint16_t port, uint32_t check) = 0;
    // One waiting event without blocking; false when none is left. A receive's bytes are copied
    // out and the packet is given back at once.
    virtual bool service(plat::net::host* h, incoming* out) = 0;
    virtual void disconnect_now(plat::net::peer* p) = 0;
    // A host name's IPv4 address (network order); false when it has none. May wait on the network.
    virtual bool resolve(const char* name, uint32_t* ipv4) = 0;
    // Sends what waits at once instead of at the next service.
    virtual void flush(plat::net::host* h) { (void)h; }
    // One message: its type byte, then the payload, with the type's flags and channel.
    virtual bool send(plat::net::peer* p, uint8_t type, const uint8_t* payload, size_t size) = 0;
    // The host's traffic since the last take (then counted from 0), and a peer's round trip and
    // loss (65536: everything lost). A transport without counters answers zeros.
    virtual plat::net::traffic_totals take_traffic(plat::net::host* h) {
        (void)h;
        return {};
    }
    virtual uint32_t round_trip_ms(plat::net::peer* p) {
        (void)p;
        return 0;
    }
    virtual uint32_t packet_loss(plat::net::peer* p) {
        (void)p;
        return 0;
    }
    // A shared message without a copy; takes one reference, given back when the packet goes. The
    // default copies the bytes and gives the reference back at once.
    virtual bool send_shared(plat::net::peer* p, net_shared_message* m) {
        const bool ok = m->size() > 0 && send(p, m->data()[0], m->data() + 1, m->size() - 1);
        m->release();
        return ok;
    }
};

// ENet: the transport of the game.
net_transport& enet_transport();

// The game's checks and handlers of replication records for the game's session; every session
// has its own (made on first use, given back with the session) unless told otherwise.
net_event_handler& net_game_event_handler();
class net_session;
class vs_container;
net_event_handler* net_make_game_event_handler(net_session& s);
void net_release_game_event_handler(net_event_handler* h);

// The port hosts bind and joins connect to ("net_port").
uint16_t net_port_setting();
// "net_lan": sessions open to other machines.
bool net_lan_setting();

class net_session {
  public:
    static constexpr uint32_t no_slot = 0xFFFFFFFFu;
    static constexpr uint32_t no_address = 0xFFFFFFFFu;
    static constexpr uint32_t max_address = 259;
    static constexpr size_t peer_count = 32;
    // Slot states.
    static constexpr uint8_t slot_free = 0, slot_connected = 1, slot_ready = 4, slot_disconnected = 6;

    static constexpr uint8_t team_count = 4;

    struct player_slot {
        plat::net::peer* peer = nullptr;
        // Where the server saw the client connect from: the address the other clients are given.
        uint32_t ipv4 = 0;
        uint16_t port = 0;
        uint8_t state = slot_free;
        uint8_t team = 0;
        int16_t entity_id = -1;
        // The first event sequence this slot has not had; none: it expects no events.
        uint16_t next_expected = net_rec::no_sequence;
        // The slot's view position, as it last reported it.
        vec3f position{0, 0, 0};
        // The slot whose position goes into this slot's next update.
        uint8_t update_cursor = 0;
        uint16_t round_trip_ms = 0;
        net_prop_store props;
        // The two players the slot had before, the later first (-1 none): hits they made still count
        // as the slot's.
        int16_t previous_ids[2] = {-1, -1};
        // A new player id: the current one moves back to the earlier ones unless it is already the
        // previous one.
        void set_entity(int16_t id) {
            if (entity_id != -1 && entity_id != previous_ids[0]) {
                previous_ids[1] = previous_ids[0];
                previous_ids[0] = entity_id;
            }
            entity_id = id;
        }
        // What the slot keeps of every slot (by slot index): a word and a byte each.
        u_vector<uint32_t> slot_words;
        u_vector<uint8_t> slot_bytes;
        // The flag a replicated player spawn gave the slot.
        bool spawn_flag = false;
        // Tells connections of one slot apart: on the server 0 for its own slot and one up with
        // every new connection of a slot (the first is 1); on clients 0xFF.
        uint8_t connection_generation = 0xFF;
    };

    // The clock events are timed by and sends keep their cadence with: the game clock unless a
    // test sets its own.
    class clock {
      public:
        virtual ~clock() = default;
        virtual uint32_t now_ms() = 0;
    };
    static constexpr uint32_t send_interval_ms = 66;
    // How far a client's idea of the server's clock runs on past its last sample.
    static constexpr uint32_t clock_drift_limit_ms = 2000;

    net_session();
    ~net_session();
    net_session(const net_session&) = delete;
    net_session& operator=(const net_session&) = delete;

    // Starts a session. Without an address: the server of a network game (the engine's network game
    // type non-zero), or outside one an offline session (no host, own slot 0). With an address:
    // joins that host as a client and makes the game a network game (type 1). A session already
    // running keeps going. False with a log line when the host cannot be made or the address is
    // refused; nothing of the session changes then.
    bool open(const char* address);
    // keep 0 ends the session (the network game type goes back to 0); otherwise the slots restart
    // for a new match on the same connections.
    void reset(uint32_t keep);
    // Takes the transport's waiting events into the incoming list (any thread), then notes the
    // time it finished.
    void poll();
    // Handles the incoming list (main thread): the server gives connecting peers a slot, a client
    // learns that its server went away.
    void process_events();
    // The frame's step (main thread): in a network game, waits for the poll queued at the end of
    // the previous frame (running tasks meanwhile) and handles what it took.
    void update(taskpool& pool);
    // The end of a network game's frame: the poll goes to the pool's low-priority ring.
    void queue_poll(taskpool& pool);
    // Milliseconds at which the last poll finished; 0 while one is queued.
    uint32_t last_poll_ms() const { return last_poll_ms_.load(std::memory_order_acquire); }

    bool is_open() const { return host_ != nullptr; }
    bool is_offline() const { return host_ == offline_host(); }
    // A real transport host (server or client).
    bool has_host() const { return host_ && host_ != offline_host(); }
    // This machine serves a network game.
    bool is_hosting() const { return has_host() && own_slot_ == 0; }
    // 0 on the server and offline; 0xFFFFFFFF without a session and while a client waits for its
    // slot.
    uint32_t own_slot() const { return own_slot_; }
    const u_vector<player_slot>& slots() const { return slots_; }
    // Both of the slot's per-slot arrays grow to hold index (new entries 0); false past the slots or
    // without memory.
    bool ensure_slot_arrays(uint32_t slot, uint32_t index);
    void clear_slot_arrays(uint32_t slot);
    // On the host only: fn runs for every synch entity with the slot marked as the one it runs for
    // (current_host_slot), which is no_slot again after. False elsewhere, nothing run.
    template <class F> bool for_each_as_host(F&& fn, uint32_t slot) {
        if (!is_hosting()) return false;
        u_vector<uint16_t> ids;
        synch.ids(ids);
        current_host_slot_ = slot;
        for (uint16_t id : ids)
            fn(id);
        current_host_slot_ = no_slot;
        return true;
    }
    uint32_t current_host_slot() const { return current_host_slot_; }
    // The player entry whose entity has this id; no_slot for none.
    uint32_t slot_of(uint16_t entity_id) const;
    // The net properties of a player entry; null past the entries.
    net_prop_store* slot_props(uint32_t slot) { return slot < slots_.size() ? &slots_[slot].props : nullptr; }
    // Binds a player entry to its player entity's id; false past the entries.
    bool bind_player(uint32_t slot, uint16_t entity_id);
    // ---- replicated players -------------------------------------------------------------------
    // The first slot waiting for a player (state 4): the own slot or a connected client's; no_slot.
    uint32_t first_waiting_slot() const;
    // The slot's player goes (kept among its earlier ones), with clear_team its team too; the slot
    // waits for a new one (state 4) and the slot listeners hear of it. Only on a hosting server.
    void release_player(uint32_t slot, bool clear_team);
    // The class model the menus show for a player: the entities of the spawn list of the item
    // subtype (0 primary, 1 secondary, 2 devices, 3 perks) whose record is item, made from the
    // record's entity list, each put at the player's place. Only on the host (or in a single-player
    // game); the number of entities made.
    uint32_t ui_clone(uint32_t mp_class, uint8_t subtype, uint32_t item, const weak_ref& player);
    // A replicated player spawn made or reached this peer: the slot table grows to hold the slot; a
    // client, or a server whose slot waits, binds the entity as its player; a team other than 0
    // becomes the slot's; the flag is kept.
    void take_spawned_player(uint8_t slot, uint16_t entity_id, uint8_t team, bool spawn_flag);
    // A hosting server forgets the player of a slot whose client left (kept among its earlier
    // ones, so that hits it made still count); the slot's state stays. Nothing elsewhere.
    void forget_player(uint32_t slot);
    // The last server joined, 0xFFFFFFFF for none. Kept past the session's end for "reconnect".
    uint32_t last_server_address() const { return last_server_; }
    // As at the process start: "reconnect" has no server to go back to.
    void forget_last_server() { last_server_ = no_address; }
    // 0 to 6, 7 before the first draw.
    uint8_t generation() const { return generation_; }
    // The word a joining client presents; the same in every copy of one build.
    static uint32_t connection_check();

    // The server's listeners of slot state changes (the scripts' network-state triggers). A
    // listener is listed once; removing an unlisted one does nothing.
    void add_slot_listener(net_state_listener* l);
    void remove_slot_listener(net_state_listener* l);
    // Tells every slot listener that the slot reached state: connected, ready or disconnected (the
    // last with the slot's player). Reports made while the transport's lock is held wait for its
    // release, so that a listener may call the session.
    void report_slot_state(uint32_t slot, uint8_t state);
    const u_vector<net_state_listener*>& slot_listeners() const { return slot_listeners_; }
    // The scripts' current player: the slot whose state the listeners are being told of, else the
    // own slot.
    uint32_t current_player_slot() const { return reporting_slot_ != no_slot ? reporting_slot_ : own_slot_; }

    void set_transport(net_transport* t) { transport_ = t ? t : &enet_transport(); }
    // The game's side of a join; none: clients wait for their map and quick-save.
    void set_join(net_join_game* g) { join_game_ = g; }
    net_join_game* join_game() const { return join_game_; }
    // The server's join step, once a frame: a connected client gets its slot state and the map;
    // once the level runs, every client still waiting for it gets the same quick-save bytes.
    void join_step();
    // The server sends every connected client (state 1) the map and moves the generation on, so
    // that updates and events of the old map are dropped everywhere.
    void change_map_all(const char* map);
    // The game spawned the slot's player: state 5, and the client is told. False when nothing was
    // sent (not the server, past the slots).
    bool set_spawned(uint32_t slot, uint16_t entity_id);
    // ---- slot and team values ---------------------------------------------------------------
    // A watcher of one value index of every slot, or of every team.
    class value_listener {
      public:
        virtual ~value_listener() = default;
        // The index watched; -1 for none (such a listener is never added).
        virtual int32_t watched_index() const = 0;
        virtual void on_value(uint32_t owner, uint32_t old_value, uint32_t new_value) = 0;
    };
    bool add_slot_value_listener(value_listener* l) { return add_value_listener(slot_value_listeners_, l); }
    void remove_slot_value_listener(value_listener* l) { remove_value_listener(slot_value_listeners_, l); }
    bool add_team_value_listener(value_listener* l) { return add_value_listener(team_value_listeners_, l); }
    void remove_team_value_listener(value_listener* l) { remove_value_listener(team_value_listeners_, l); }
    // Writes a slot's value through the rules. A change is reported to the index's listeners,
    // mirrored into the own stored values when it is the own slot's, and sent to every client by
    // the server unless it came from the network (from_network). False when nothing changed.
    bool set_slot_value(uint32_t slot, uint32_t index, uint32_t value, bool from_network = false);
    bool set_team_value(uint32_t team, uint32_t index, uint32_t value);
    // The scripts' team changes: the delta added, or bit idx (taken modulo 32) set or cleared.
    // Nothing for no property (0xFFFFFFFF), on a client and outside a network game.
    bool team_prop_add(uint32_t team, uint32_t prop, int32_t delta);
    bool team_prop_bit(uint32_t team, uint32_t prop, uint32_t idx, bool set);
    // The own persistent values as the game keeps them between sessions, ascending by index: the
    // platform state's list that "xbox_net_data" saves while one exists, else the session's own.
    u_vector<counter_pair>& stored_own_values();
    // "new_game": the stored own values are forgotten and every slot's persistent values go back to
    // their defaults.
    void reload_values();
    // The own slot takes its persistent values from the stored ones (defaults where none is kept)
    // and keeps them stored; a client then sends them all to the server (message 11).
    void load_own_values();
    // A client's own changes of (index, value) pairs go to the server as one own-values message.
    // False on the server, without a host or when the message could not be made.
    bool send_own_values(const uint32_t* indices, const uint32_t* values, uint32_t count);
    // The own slot's values go (its name stays), only on the server outside a network game: a saved
    // game loaded into the running level brings them again.
    void clear_own_values();
    // ---- team membership --------------------------------------------------------------------
    // Told the member count of a team when it changes.
    class team_count_listener {
      public:
        virtual ~team_count_listener() = default;
        virtual void on_team_count(uint32_t team, uint32_t previous, uint32_t count) = 0;
    };
    bool add_team_count_listener(team_count_listener* l);
    void remove_team_count_listener(team_count_listener* l);
    // Moves a slot into a team; every team count listener hears of both teams. A client's own
    // change asks the server (message 13) when send_request; the server confirms a client's with
    // message 9. False when the slot already is in that team (or past the slots and teams).
    bool set_slot_team(uint32_t slot, uint8_t team, bool send_request);
    // The slots in a team.
    uint32_t team_members(uint8_t team) const;

    // ---- traffic statistics -----------------------------------------------------------------
    struct traffic_stats {
        uint32_t round_trip_ms = 0;
        float loss = 0;
        // Per second since the previous update.
        uint32_t received_bytes = 0, sent_bytes = 0, received_packets = 0, sent_packets = 0;
        // Sums for averages, kept while summing is on; runs counts them (wrapping past -1 to 1).
        int32_t runs = 0;
        double round_trip_sum = 0, loss_sum = 0;
        double received_bytes_sum = 0, sent_bytes_sum = 0, received_packets_sum = 0, sent_packets_sum = 0;
    };
    const traffic_stats& traffic() const { return traffic_; }
    // On while a client plays (its ready sent, or on the server a client's taken); a map change
    // turns it off.
    bool traffic_summing() const { return traffic_summing_; }
    // Turns the host's counters into rates (on a client while the server's peer is there, on a
    // server while a client's is), at the time now; the send preparation runs it once a period.
    void update_traffic_stats(uint32_t now_ms);
    // A client asks the server for a team (message 13); the server sets it and tells the slot
    // (message 9).
    bool request_team(uint8_t team);
    // Set once a stored own value changed while the level runs; the frame saves the configuration
    // once ("config_save") and clears it.
    bool config_save_pending() const { return config_save_pending_; }
    void save_config_if_changed();

    // The game object's checks on received values (none: kept as sent).
    void set_prop_rules(const net_prop_rules* r) { rules_ = r; }
    const net_prop_rules* prop_rules() const { return rules_; }
    // A team's values (0 to 3); null past the teams.
    net_prop_store* team_props(uint32_t team) { return team < team_count ? &teams_[team] : nullptr; }
    // Received messages dropped (malformed, unexpected or from the wrong sender), each with a line.
    uint32_t dropped_messages() const { return dropped_; }

    // A multiplayer session runs (host or client): set once open made the server's host or a join
    // its client's, cleared when the session ends. Tests set it without a host.
    bool running() const { return running_; }
    // The replicated entities and every slot's priorities for them.
    net_synch_registry synch;

  private:
    uint32_t current_host_slot_ = no_slot;

  public:
    void set_running(bool on) { running_ = on; }

    // Kept and passed on to the connected peers: a server whose value changes sends every client
    // its slot state again (message 2, which carries the difficulty).
    void set_difficulty(int32_t d);
    int32_t difficulty() const { return difficulty_; }
    // The survival mode flag.
    void set_survival_mode(bool survival);
    bool survival_mode() const { return survival_; }
    // The own name ("name"): the own slot's, and told to the peers once the slot is known.
    void set_player_name(const char* name);
    const std::string& player_name() const { return player_name_; }

    // The map loader's word on the level: its name when a load starts (the level then does not run
    // until told), and that it runs once the load is done. Peers learn the map from it.
    void map_load_started(const char* name) {
        map_name_ = name ? name : "";
        level_runs_ = false;
    }
    void level_running() { level_runs_ = true; }
    const std::string& map_name() const { return map_name_; }
    bool level_runs() const { return level_runs_; }

    // ---- replication events ----------------------------------------------------------------
    // The event log: on the server every accepted event until every client had it, on a client
    // the events received and not yet run.
    net_event_log events;
    // The entity manager's checks and handlers of the records (none: nothing checked passes and
    // nothing runs).
    void set_event_handler(net_event_handler* h) {
        handler_ = h;
        handler_chosen_ = true;
    }
    // A record this peer made: the server checks and logs it (its own kinds at once), a client
    // with a host keeps it for the next send, a client without one drops it. False when dropped.
    bool submit(const uint8_t* record, uint32_t size);
    // Runs the events due by the session clock (while the level runs) and prunes what every peer
    // has had.
    void run_due_events();
    // A script's net signal: on the server (or offline) a signal record (kind 0: the name's CRC,
    // the origin script's entity id, 0xFFFF for none, and its index with the relatives flag in
    // bit 15) is logged, so that every machine, this one too, raises it one event delay later.
    // False on a joined client or without a session.
    bool send_signal(const str_shared& name, uint32_t crc, const vs_container* origin, bool relatives);
    // The session's clock in milliseconds (game time unless a test set its own).
    uint32_t time() { return now_ms(); }
    // A received events message, with its age (half the round trip plus the wait here).
    void receive_events(uint32_t slot, const uint8_t* bytes, size_t size, uint32_t age_ms);

    // ---- sending ----------------------------------------------------------------------------
    // Queues a message for the next send job (none without a real host or to a slot without a
    // peer).
    bool queue(uint32_t slot, uint8_t type, const u_vector32<uint8_t>& payload);
    // Once every send interval (main thread): the events each client has not had, a client's
    // pending records and the unreliable updates go on the outgoing list, taken as they are now.
    void prepare_sends();
    // The send job (any thread): sends the outgoing list, on a client only what its pruning keeps.
    void send_job();
    // Queues the send job unless the last one has not run yet.
    void queue_send_job(taskpool& pool);
    uint32_t outgoing_size();

    // The entity world the unreliable update reads and writes (the game's unless a test sets one).
    void set_entity_states(net_entity_states* s) { states_ = s; }
    // The main thread's part of the frame: the own slot stands where the engine's view does.
    void update_own_slot();

    // ---- clocks -----------------------------------------------------------------------------
    void set_clock(clock* c) { clock_ = c; }
    uint32_t now_ms() const;
    // The server's game clock: this clock on the server and on a client without a sample, else
    // the sample carried on by at most 2000 ms.
    uint32_t server_clock() const;
    void set_server_clock(uint32_t server_ms, uint32_t age_ms);

  private:
    static plat::net::host* offline_host();
    // A join's address as one word of at most 259 characters, and the IPv4 address it names; false
    // with a log line when it names none this session may join.
    bool join_address(const char* address, uint32_t* ipv4, std::string* text);
    bool join(uint32_t ipv4, const char* text);
    void end_locked();
    // Under the lock; true when the server went away (the caller opens the menu).
    bool process_events_locked();
    void take_events();
    // A received message, under the lock: the server acts on the sender's slot only, a client
    // takes the server's messages from the server's peer only.
    void receive_locked(const net_transport::incoming& e);
    void server_message(uint32_t slot, uint8_t type, net_msg::reader& r, const net_transport::incoming& e);
    void client_message(uint32_t from_slot, uint8_t type, net_msg::reader& r,
                        const net_transport::incoming& e);
    // The quick-save message of the running game; false when the game gives no image now.
    bool build_qsave(u_vector32<uint8_t>& out);
    // A client's side of it: false (nothing changed) for bytes that are no quick-save.
    bool apply_qsave(const uint8_t* bytes, size_t size, uint32_t age_ms);
    // Applies a quick-save and answers "ready", or refuses it and leaves the server.
    void take_qsave(const uint8_t* bytes, size_t size, uint32_t age_ms);
    // A quick-save that came while its map still loaded, taken once the level runs.
    void take_held_qsave();
    uint32_t message_age(const net_transport::incoming& e) const;
    void drop_message(const char* why, uint8_t type, const net_transport::incoming& e);
    // Sends to every connected client but one (no_slot: all).
    void send_to_clients(uint8_t type, const u_vector32<uint8_t>& payload, uint32_t except);
    void send_to(uint32_t slot, uint8_t type, const u_vector32<uint8_t>& payload);
    uint32_t slot_of_peer(const plat::net::peer* p) const;
    // The own slot takes the own name and the peers hear it (message 10): a server tells its
    // clients, a client its server, which passes it on.
    void announce_own_name();
    // The server sends every client its slot state again.
    void resend_slot_states();

    net_transport* transport_;
    plat::net::host* host_ = nullptr;
    uint32_t own_slot_ = no_slot;
    u_vector<player_slot> slots_;
    uint32_t last_server_ = no_address;
    uint8_t generation_ = 7;
    named_lock enet_lock_{"ENet locker"};
    std::atomic<int32_t> queue_lock_{0};
    std::atomic<uint32_t> last_poll_ms_{1};
    u_vector<net_transport::incoming> incoming_;
    bool running_ = false;
    int32_t difficulty_ = 1;
    bool survival_ = false;
    std::string player_name_;
    std::string map_name_;
    bool level_runs_ = false;
    u_vector32<uint8_t> held_qsave_;
    uint32_t held_qsave_age_ms_ = 0;
    uint32_t held_qsave_at_ms_ = 0;
    const net_prop_rules* rules_ = nullptr;
    net_join_game* join_game_ = nullptr;
    net_prop_store teams_[team_count];
    // The addresses the server announced for other clients' slots: the only direct connections a
    // client takes.
    struct address {
        uint32_t ipv4 = 0;
        uint16_t port = 0;
    };
    u_vector<address> announced_;
    u_vector<net_state_listener*> slot_listeners_;
    struct slot_report {
        uint32_t slot;
        uint8_t state;
    };
    u_vector<slot_report> pending_reports_;
    bool reports_held_ = false;
    uint32_t reporting_slot_ = no_slot;
    void flush_slot_reports();
    uint32_t dropped_ = 0;
    u_vector<u_vector<value_listener*>> slot_value_listeners_, team_value_listeners_;
    u_vector<counter_pair> own_stored_;
    u_vector<team_count_listener*> team_count_listeners_;
    traffic_stats traffic_;
    bool traffic_summing_ = false;
    uint32_t traffic_last_ms_ = 0;
    void restart_traffic_sums();
    // Tells the team count listeners of a team whose count was previous, when it is no longer.
    void tell_team_count(uint8_t team, uint32_t previous);
    bool config_save_pending_ = false;
    bool add_value_listener(u_vector<u_vector<value_listener*>>& lists, value_listener* l);
    static void remove_value_listener(u_vector<u_vector<value_listener*>>& lists, value_listener* l);
    static void tell_value_listeners(u_vector<u_vector<value_listener*>>& lists, uint32_t index,
                                     uint32_t owner, uint32_t old_value, uint32_t new_value);
    void apply_own_value(uint32_t index, uint32_t value);
    // An index a property may have: none past the rules' last (or the stores' limit).
    bool value_index_accepted(uint32_t index) const;

    struct outgoing {
        plat::net::peer* peer = nullptr;
        uint8_t type = 0;
        u_vector32<uint8_t> bytes;
    };
    u_vector<outgoing> outgoing_;
    std::atomic<bool> send_queued_{false};
    taskpool* send_pool_ = nullptr;
    net_event_handler* handler_ = nullptr;
    net_event_handler* made_handler_ = nullptr;
    bool handler_chosen_ = false;
    net_event_handler* event_handler();
    net_entity_states* states_ = nullptr;
    clock* clock_ = nullptr;
    void prepare_updates();
    void send_locked();
    bool change_map_locked(uint32_t slot);
    void join_step_locked();
    void receive_update(uint32_t slot, net_msg::reader& r, uint32_t age_ms);
    uint32_t next_send_ms_ = 0;
    uint32_t server_clock_base_ = 0;
    uint32_t server_clock_sample_ = 0xFFFFFFFFu;
};

extern net_session g_net_session;

// "reconnect": joins the last server again.
void net_reconnect();
