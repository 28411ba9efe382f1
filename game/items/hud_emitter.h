// The free particles of a first-person effect (a lighter's flame, a burning fuse): started at the
// effect's transform, their emitter follows it at most once per game-clock value. The HUD poses its
// bones more often than the clock moves (each view and each re-pose), and every move of an emitter
// re-places the effect's source and steps its instance, so a frame's later poses leave it where the
// first one put it.
#pragma once

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

#include <cstdint>

class particle_effect;

class hud_emitter {
  public:
    hud_emitter() = default;
    ~hud_emitter();
    hud_emitter(const hud_emitter&) = delete;
    hud_emitter& operator=(const hud_emitter&) = delete;

    // The effect it moves (a previous one is stopped and let go); null leaves none.
    void set_effect(ref_ptr<particle_effect> e);
    particle_effect* effect() const { return effect_.get(); }
    // Starts the effect at the transform; the clock's value counts as a move, so the same value
    // moves it no further.
    void start(const matrix& at, uint32_t now);
    // Moves the emitter to the transform when the clock has moved since the last move (or none was
    // made since start or forget); true when it moved. Nothing without a living effect.
    bool follow(const matrix& at, uint32_t now);
    // Stops the effect at once.
    void stop();
    // The next follow moves, whatever the clock (a model made again has no last move).
    void forget() { moved_ = false; }
    bool has_moved() const { return moved_; }
    uint32_t last_move() const { return last_move_; }
    uint32_t moves() const { return moves_; }

  private:
    ref_ptr<particle_effect> effect_;
    uint32_t last_move_ = 0;
    uint32_t moves_ = 0;
    bool moved_ = false;
};
