// What a play-sound script block hands an entity: the sound with how it plays, and how it competes
// with the entity's other script sounds (importance 255 takes no part: it always plays, never
// waits and never interrupts). The block owns the request; it tells the entity before it goes.
#pragma once

#include <cstdint>

#include "sound/manager/sound_ref.h"

struct vs_sound_request {
    static constexpr uint32_t no_importance = 255;
    // Arbitration flags.
    static constexpr uint32_t queue_when_blocked = 0x1; // wait in the queue instead of being dropped
    static constexpr uint32_t drop_equal_queued = 0x2;  // also drops queued requests of equal importance
    static constexpr uint32_t equal_blocks = 0x4;       // equal importance neither interrupts nor drops
    // flags0 bits, as the saved records keep them.
    static constexpr uint8_t by_model_bit = 0x1;
    static constexpr uint8_t looped_bit = 0x2;
    static constexpr uint8_t flag_a_bit = 0x4;
    static constexpr uint8_t flag_b_bit = 0x8;

    uint32_t falloff_ms = 0;
    uint32_t importance = no_importance;
    uint32_t flags = 0;
    uint32_t delay_ms = 0;

    sound_ref sound; // names the sound; a plain entity's play leaves the playing sound here
    float volume = 1.0f;
    float factor = 0.0f;       // handed to the sound system as it is
    float fade_seconds = 0.0f; // the fade of a script's stop
    int32_t ai_sound_type = 0;
    uint8_t flags0 = 0;
    uint8_t filter = 0;
    uint8_t bus = 255; // the sound's preset's bus
    // The block that owns the request and answers it as its sound request: saved games name the
    // block, and a loaded record takes the request of the block found again.
    vs_block* block = nullptr;

    bool prioritised() const { return importance != no_importance; }
    bool looped() const { return flags0 & looped_bit; }
    bool by_model() const { return flags0 & by_model_bit; }
    bool flag_a() const { return flags0 & flag_a_bit; }
    bool flag_b() const { return flags0 & flag_b_bit; }
};
