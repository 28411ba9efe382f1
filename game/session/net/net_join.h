// net_join: what the network session's join asks of the game object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"

// What a join asks of the game: the server's quick-save of the running level, and on a client the
// map load and the quick-save applied to it. The game object installs it (net_session::set_join).
class net_join_game {
  public:
    virtual ~net_join_game() = default;
    // The running level's state as saved-game bytes; false when none can be made now.
    virtual bool quick_save(u_vector32<uint8_t>& out) = 0;
    // Starts loading the level the server runs (a name the loader accepts).
    virtual bool start_map(const char* level) = 0;
    // False when the bytes are no saved game of the loaded level (nothing changed then).
    virtual bool apply_quick_save(const uint8_t* bytes, size_t size) = 0;
};
