// Scripted moves of an object's packed position, one axis at a time: glide to a target over a
// time, follow a colour curve as a path, or jump at once; each axis tells its delegate when done.
// The mover that advances the channels each frame reads the record kept here.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"

struct color_anim;
class delayed_call_queue;

struct position_anim_request {
    // Component i of its value drives axis i; null for none.
    const color_anim* curve = nullptr;
    vec3f target{0, 0, 0};
    uint32_t time[3] = {0, 0, 0};
    uint8_t looped = 0;
    uint8_t enabled[3] = {0, 0, 0};
};

struct position_anim {
    struct channel {
        uint32_t active = 0;
        uint32_t start_time = 0, end_time = 0;
        float target = 0;
        const color_anim* curve = nullptr;
        uint8_t looped = 1;
        delegate done;
    };
    channel axes[3];
    bool any_active() const { return axes[0].active || axes[1].active || axes[2].active; }
};

// Starts or changes the move of the enabled axes from the position in the word, which it rewrites.
// A restarted axis first drops its queued delegate and starts from where it is now; an axis of time
// 0 jumps and calls the delegate at once. q may be null (no delayed calls are queued then).
void animate_position(position_anim& anim, uint64_t& packed_position, const position_anim_request& request,
                      const delegate& done, uint32_t now, delayed_call_queue* q);
