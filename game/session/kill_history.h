// The multiplayer kill history: who killed whom over the last window of game time, and a count per
// (killer, victim) pair over the level, handed with every new kill to the triggers that react to
// kill patterns. Players are told apart by their session slot and its connection generation, so a
// new connection in the same slot is a new player.
//
// Threads: the game update only (kills are recorded there; triggers register there). No lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/kill_listener.h"

// Where a player is in the session: its slot index, the slot's connection generation and its name.
class kill_slots {
  public:
    virtual bool slot_of(const weak_ref& player, uint32_t* slot, uint8_t* generation, str_shared* name) = 0;

  protected:
    ~kill_slots() = default;
};

class net_session;

// Players by their slot in a session: the slot whose player entity the link names, its connection
// generation and its name.
class session_kill_slots final : public kill_slots {
  public:
    explicit session_kill_slots(const net_session& session) : session_(session) {}
    bool slot_of(const weak_ref& player, uint32_t* slot, uint8_t* generation, str_shared* name) override;

  private:
    const net_session& session_;
};

class kill_history {
  public:
    // The player id: the slot index in the low byte, its connection generation in the high one.
    static uint16_t player_id(uint32_t slot, uint8_t generation) {
        return uint16_t((slot & 0xFF) | (uint32_t(generation) << 8));
    }

    void add_listener(kill_listener* l, uint32_t now_ms);
    void remove_listener(kill_listener* l, uint32_t now_ms);
    // The window becomes the longest any listener asks for (0 with none); then the history is pruned.
    void update_window(uint32_t now_ms);
    // Drops the events older than the window.
    void prune(uint32_t now_ms);
    // A kill between two players with slots (not a suicide): an event while the window is open, the
    // pair counted, then every listener told in registration order.
    void record(const weak_ref& killer, const weak_ref& victim, const void* extra, kill_slots& slots,
                uint32_t now_ms);
    // The level unloads: window 0, no events, no pairs.
    void reset();

    uint32_t window() const { return window_; }
    const u_vector<kill_event>& events() const { return events_; }
    const u_vector<kill_pair>& pairs() const { return pairs_; }
    const u_vector<kill_listener*>& listeners() const { return listeners_; }

  private:
    u_vector<kill_listener*> listeners_;
    uint32_t window_ = 0;
    u_vector<kill_event> events_;
    u_vector<kill_pair> pairs_;
};
