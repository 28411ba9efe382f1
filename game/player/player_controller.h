// The player's controller object: what sits in the player's brain slot in place of an AI brain.
// The player's post-construct step makes it; the player owns it like any NPC its brain. The
// controls arrive with the player subsystem.
//
// The player listeners: a process-wide list to which every player appends its listener interface
// in its post-construct step and from which it removes it when it goes. Main thread only.
#pragma once

#include <cstdint>

#include "ai/brain/player_brain_unit.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "game/level/events/gameplay_sound_schemes.h"

class cplayer;

class player_controller : public player_brain_unit {
  public:
    explicit player_controller(cplayer* owning_player) : player(owning_player) {}
    cplayer* player;
    uint32_t input_word = 0;
    // Who dealt the player's death (empty while alive, or when nothing was named).
    weak_ref killer;
    // The player's gameplay sounds (slow motion, death, the mask, the health bands): the sound
    // library's "player" set, taken once a sound manager is there.
    gameplay_sound_schemes sound_schemes{nullptr};
    bool sound_set_chosen = false;
    // The player class record's sight values, in the sensor's terms.
    bool player_vision(vision_parameters& out) const override;
};

// The player's camera-track listener: told of the player's events (one operation).
class player_track_listener {
  public:
    virtual void on_player_event(uint32_t event) = 0;

  protected:
    ~player_track_listener() = default;
};

u_vector<player_track_listener*>& player_track_listeners();
// Appends once; false when the list cannot grow.
bool player_track_listeners_add(player_track_listener* l);
void player_track_listeners_remove(player_track_listener* l);
