/*
 * Starts or replaces a move on each enabled axis of a packed position. The word is unpacked once,
 * the axes are handled independently and the result is packed at the end. A curve takes precedence
 * over a time, and an axis with neither jumps to its target. The channels only record the move,
 * while the queue, if given, holds the completion call until the end time.
 */
#include "game/entity/placement/position_anim.h"

#include "core/delayed/delayed_call_queue.h"
#include "core/math/color.h"
#include "game/entity/packed_settings.h"

namespace {

float component(const vec4f& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

} // namespace

void animate_position(position_anim& anim, uint64_t& packed_position, const position_anim_request& request,
                      const delegate& done, uint32_t now, delayed_call_queue* q) {
    vec3f p = unpack_position(packed_position);
    float* axis = &p.x;
    for (int i = 0; i < 3; ++i) {
        if (!request.enabled[i]) continue;
        position_anim::channel& c = anim.axes[i];
        // A delegate is called at most once a request: the restarted axis drops its queued call.
        if (!c.done.empty() && q) q->remove(c.done);
        if (request.curve) {
            const uint32_t period = request.curve->period();
            if (c.active && c.end_time > c.start_time) {
                const float frames =
                    float(now - c.start_time) * float(period - 1) / float(c.end_time - c.start_time);
                axis[i] = component(request.curve->evaluate(frames), i);
            }
            c.start_time = now;
            c.end_time = now + period;
            c.curve = request.curve;
            c.looped = request.looped;
            c.done = done;
            // A looped curve has no end to report, so its delegate is stored but not queued.
            if (!done.empty() && !request.looped && q) q->add(done, c.end_time);
            c.active = 1;
        } else if (request.time[i] != 0) {
            if (c.active && c.end_time > c.start_time) {
                // Finds how far the old glide has got, so the new one starts there: from 0 to 8
                // over 1000 ms, 250 ms in, x is 0.25 and the axis is at 2. The clamp keeps a glide
                // past its end time from overshooting its target. This must run before c.target
                // and the times are overwritten.
                float x = float(now - c.start_time) / float(c.end_time - c.start_time);
                x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
                axis[i] = (1.0f - x) * axis[i] + x * c.target;
            }
            c.target = component(vec4f{request.target.x, request.target.y, request.target.z, 0}, i);
            c.curve = nullptr;
            c.start_time = now;
            c.end_time = now + request.time[i];
            c.done = done;
            if (!done.empty() && q) q->add(done, c.end_time);
            c.active = 1;
        } else {
            c.active = 0;
            axis[i] = component(vec4f{request.target.x, request.target.y, request.target.z, 0}, i);
            // A jump is over at once, so the delegate is called directly and needs no queue.
            if (!done.empty()) done.invoke();
        }
    }
    packed_position = pack_position(packed_position, p);
}
