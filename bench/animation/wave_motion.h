// The animation benchmarks' motion: every bone turning and sliding on a looped wave, keyed every
// third frame, so both sides of a pair decode the same tracks.
#pragma once

#include <cmath>
#include <cstdint>

#include "animation/data/motion_writer.h"
#include "animation/skeleton/skeleton.h"

// Describes the motion in memory, writes it to a buffer, loads it back from there and adds it to
// the skeleton under the given name; phase shifts the wave so that motions differ.
inline void add_wave_motion(skeleton& s, const char* name, float phase, uint16_t bones, uint32_t frames) {
    motion_desc d;
    d.bone_count = bones;
    d.frame_count = frames;
    d.flags = motion_flag_looped;
    for (uint16_t b = 0; b < bones; ++b) {
        motion_bone_desc bd;
        bd.bone = b;
        bd.rotation.kind = track_rotation;
        bd.rotation.hemisphere = true;
        bd.translation.kind = track_quantised;
        for (uint32_t f = 0; f <= frames; f += 3) {
            const float a = 0.05f * float(f) + 0.3f * float(b) + phase;
            const float x = std::sin(a) * 0.5f, y = std::cos(a * 0.7f) * 0.4f, z = 0.3f;
            // x, y and z have squares adding up to at most 0.5, so w completes a unit quaternion
            // without reaching the clamp.
            const float w = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y - z * z));
            bd.rotation.times.push_back(float(f));
            for (float v : {x, y, z, w})
                bd.rotation.values.push_back(v);
            bd.translation.times.push_back(float(f));
            for (float v : {0.1f + 0.01f * std::sin(a), 0.02f * std::cos(a), 0.0f})
                bd.translation.values.push_back(v);
        }
        d.bones.push_back(static_cast<motion_bone_desc&&>(bd));
    }
    u_vector32<uint8_t> file;
    // A failed write adds nothing and reports nothing, so callers notice only when they look up or
    // play the motion.
    if (!motion_write(d, file)) return;
    s.add_motion(str_shared(name), motion::load(file.data(), file.size(), name));
}
