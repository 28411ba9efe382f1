// sound_placement: what a playing sound knows of the thing it follows. The game attaches one to a
// sound it starts at an entity; the sound manager asks it how long the sound may outlive a lost
// source and whether the sound belongs to the player (which decides how it is saved and mixed).
// Counted: the sound holds a reference for as long as it plays.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class sound_placement : public ref_counted {
  public:
    // Milliseconds the sound may go on once its source is gone.
    virtual uint32_t time_out() const = 0;
    virtual bool is_player_owned() const = 0;
    // The kind of sound the AI hears in it (15 bits; 0 when it carries none). While the sound plays
    // it is heard once at its start and again each time_out() milliseconds.
    virtual uint16_t hearing_kind() const { return 0; }
    // Who played the sound, as the caller named itself ("uobject_static_breakable::die"): what a
    // hearer's memory of the sound says of its source. A string of static storage; empty when the
    // caller gave none.
    virtual const char* caller_tag() const { return ""; }
    // Which kind of placement this is, for the game that made it (0: none of the game's kinds).
    virtual uint32_t placement_kind() const { return 0; }
};
