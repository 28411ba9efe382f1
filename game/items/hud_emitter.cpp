/*
 * Keeps one particle effect on a moving transform, letting start and follow share a last-move
 * clock value so that repeated poses within one clock value move it once.
 */
#include "game/items/hud_emitter.h"

#include "urender/particles/particle_effect.h"

hud_emitter::~hud_emitter() = default;

void hud_emitter::set_effect(ref_ptr<particle_effect> e) {
    // Setting the same effect again does not interrupt it.
    if (effect_ && effect_.get() != e.get()) effect_->stop(0);
    effect_ = static_cast<ref_ptr<particle_effect>&&>(e);
    moved_ = false;
}

void hud_emitter::start(const matrix& at, uint32_t now) {
    if (!effect_) return;
    effect_->start(at, vec3f{0.0f, 0.0f, 0.0f}, false);
    last_move_ = now;
    moved_ = true;
}

bool hud_emitter::follow(const matrix& at, uint32_t now) {
    if (!effect_ || !effect_->is_alive()) return false;
    // The flag is needed because last_move_ starts at 0, itself a possible clock value.
    if (moved_ && now == last_move_) return false;
    effect_->set_emitter(at, vec3f{1.0f, 1.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f}, true);
    last_move_ = now;
    moved_ = true;
    ++moves_;
    return true;
}

void hud_emitter::stop() {
    if (effect_) effect_->stop(0);
}
