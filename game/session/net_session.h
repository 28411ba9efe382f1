// net_session: the multiplayer session as the rest of the game sees it. Until the session itself
// exists it only keeps what the console hands it (difficulty, game mode, the local player's name)
// and says whether a multiplayer game runs.
#pragma once

#include <cstdint>
#include <string>

#include "game/session/net_events.h"

class net_session {
  public:
    // Starts a session. Without an address: the host of a network game, or outside one an offline
    // session (no network, own slot 0). With an address: joins that host. Only offline sessions
    // exist in this build: the others are refused with "cannot create host [%s] - [%s]". A session
    // already running keeps going.
    bool open(const char* address);
    // keep 0 ends the session (own slot 0xFFFFFFFF); otherwise the session stays for a new match.
    void reset(uint32_t keep);
    bool is_open() const { return host_ != host_none; }
    bool is_offline() const { return host_ == host_offline; }
    // 0 on the server and offline; 0xFFFFFFFF without a session.
    uint32_t own_slot() const { return own_slot_; }
    // The network game type: 0 outside network games.
    uint8_t game_type = 0;

    // A multiplayer session runs (host or client).
    bool running() const { return running_; }
    void set_running(bool on) { running_ = on; }

    // Kept and passed on to the connected peers once there are any.
    void set_difficulty(int32_t d) { difficulty_ = d; }
    int32_t difficulty() const { return difficulty_; }
    // The survival mode flag.
    void set_mode(bool survival) { survival_ = survival; }
    bool mode() const { return survival_; }
    void set_player_name(const char* name) { player_name_ = name ? name : ""; }
    const std::string& player_name() const { return player_name_; }

    // Received replication events waiting for their due time.
    net_event_queue events;

  private:
    enum host_kind : uint8_t { host_none, host_offline };
    host_kind host_ = host_none;
    uint32_t own_slot_ = 0xFFFFFFFFu;
    bool running_ = false;
    int32_t difficulty_ = 1;
    bool survival_ = false;
    std::string player_name_;
};

extern net_session g_net_session;
