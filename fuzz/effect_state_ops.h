// What the effect state fuzz target and its seed writer share: an effect entity of its own class
// (the final layer's three operations filled in the simplest way), the delayed-call queue its life
// timer goes to, the sound manager its script sounds play through, and the game time both run at.
#pragma once

#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "sound/manager/sound_manager.h"

namespace effect_state_fuzz {

constexpr uint32_t now_ms = 250000;

struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct world {
    delayed_call_queue queue;
    sound_manager sounds;
    world() {
        delayed_call_queue::set_instance(&queue);
        g_sound = &sounds;
        g_engine.timer.game_ms = now_ms;
    }
};

} // namespace effect_state_fuzz
