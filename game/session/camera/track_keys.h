// The stepping shared by a playing track's key lists (sounds, particles, tags): from the
// remembered next key, every key whose due time the new time has passed is handed to the handler,
// in order, wrapping with a looping track. And the value approach its fades use.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/containers/u_vector.h"

namespace camera_track_keys {

// A key passed: (key, its due time, how long ago that was) -> the handler's answer.
template <class K> struct handler {
    void* user = nullptr;
    float (*fn)(void* user, const K& key, float due, float late) = nullptr;
    bool empty() const { return !user && !fn; }
};

// Keys carry their time in seconds as `time`. due and index are the cursor: the track time the
// next key falls due and its index; due becomes FLT_MAX once a track that does not loop has fired
// its last key. Answers the last handler call's result (0 when none ran).
template <class K>
float step(float now, float& due, uint32_t& index, const u_vector<K>& keys, bool looped, float length,
           const handler<K>& h) {
    const uint32_t n = keys.size();
    float result = 0.0f;
    if (due > now || n == 0) return result;
    do {
        if (!h.empty() && h.fn && index < n) result = h.fn(h.user, keys[index], due, now - due);
        const uint32_t previous = index < n ? index : n - 1;
        bool wrapped = false;
        if (++index >= n) {
            if (!looped) {
                due = FLT_MAX;
                return result;
            }
            index = 0;
            wrapped = true;
        }
        float gap = length;
        if (index != previous && (!wrapped || std::fabs(keys[0].time - keys[n - 1].time) >= 0.00001f)) {
            gap = keys[index].time - keys[previous].time;
            if (gap < 0.0f) gap = length - keys[previous].time + keys[index].time;
        }
        due += gap;
        // Keys of one time all fire in the frame that reaches it; only a loop of no length, which
        // would never pass the new time, stops here.
        if (!(gap > 0.0f) && (wrapped || !(length > 0.0f))) break;
    } while (due <= now);
    return result;
}

} // namespace camera_track_keys

// A stored value moving toward a target at a speed (units a second) that it drops once there.
struct value_approach {
    float value = 0.0f;

    // Answers the size of the step taken, or |speed| when there is no speed.
    float step(float target, float& speed, float dt) {
        if (std::fabs(speed) < 1e-7f) return std::fabs(speed);
        const float gap = target - value;
        float s = std::fabs(speed) * dt;
        if (s > std::fabs(gap)) s = std::fabs(gap);
        if (std::fabs(gap) >= 0.001f) {
            value += gap > 0.0f ? s : -s;
            return s;
        }
        value = target;
        speed = 0.0f;
        return 0.0f;
    }
};
