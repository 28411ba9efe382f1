// net_session: the multiplayer session as the rest of the game sees it. Until the session itself
// exists it only keeps what the console hands it (difficulty, game mode, the local player's name)
// and says whether a multiplayer game runs.
#pragma once

#include <cstdint>
#include <string>

#include "game/session/net_events.h"

class net_session {
  public:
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
    bool running_ = false;
    int32_t difficulty_ = 1;
    bool survival_ = false;
    std::string player_name_;
};

extern net_session g_net_session;
