// sound_entity_frames: how a sound that follows an entity learns where the entity stands. The game
// implements it over its objects and installs it on the sound manager
// (sound_manager::set_entity_frames); without one, sounds stay where they were played.
//
// Threads: asked on the thread that hands the frame's listener over (the game's), never on the
// sound update's.
#pragma once

#include "core/math/vec_types.h"

class ref_counted;

class sound_entity_frames {
  public:
    // The entity's world matrix (rows right, up, forward, position); false when it has none.
    virtual bool entity_frame(const ref_counted& entity, matrix& out) const = 0;

  protected:
    ~sound_entity_frames() = default;
};
