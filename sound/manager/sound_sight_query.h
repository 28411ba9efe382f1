// sound_sight_query: whether anything solid stands between the listener and a sound, which the
// channels ask for their line of sight. The game implements it over the physics world's ray
// queries and installs it on the sound manager (sound_manager::set_sight_query); without one
// every sound is in sight.
//
// Threads: asked on the sound update's thread (a pool worker) while the game runs; the queries
// keep nothing between calls.
#pragma once

#include "core/math/vec_types.h"

class sound_sight_query {
  public:
    // True when the level's static forms block the straight line from `from` towards `to`.
    virtual bool blocked(const vec3f& from, const vec3f& to) const = 0;

  protected:
    ~sound_sight_query() = default;
};
