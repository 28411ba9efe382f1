// What the skeleton state fuzz target and its seed writer share: a skeleton with a looped root
// motion, a plain one and a bone part, whose controller state is saved and loaded.
#pragma once

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"

namespace skeleton_state_fuzz {

inline ref_ptr<skeleton> make_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("arm", 0, matrix::identity());
    const uint8_t upper[2] = {0, 255};
    s->add_bone_part("upper", upper);
    skeleton::motion_keys walk;
    walk.name = "walk";
    walk.frames = 30;
    walk.flags = motion_flag_looped | motion_flag_root;
    for (uint32_t i = 0; i < 30; ++i) {
        walk.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        walk.root_t.push_back({0.0f, 0.0f, float(i) / 30.0f});
    }
    s->add_motion(walk);
    skeleton::motion_keys wave;
    wave.name = "wave";
    wave.frames = 12;
    s->add_motion(wave);
    return s;
}

} // namespace skeleton_state_fuzz
