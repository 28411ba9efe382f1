// What the skeleton state fuzz target and its seed writer share: a skeleton with a looped root
// motion, a plain one, a motion file with bone tracks and events, and a bone part, whose
// controller state is saved and loaded; the root mover's values as plain script values.
#pragma once

#include <cmath>

#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/root_mover_value.h"
#include "animation/skeleton/skeleton.h"
#include "core/values/vs_value.h"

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
    // "steps": the arm keyed over 10 looped frames, events at 0.1 s and 0.2 s.
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 10;
    d.flags = motion_flag_looped;
    motion_bone_desc arm;
    arm.bone = 1;
    arm.rotation.kind = track_rotation;
    for (uint32_t f = 0; f <= 10; f += 5) {
        const float a = 0.1f * float(f);
        arm.rotation.times.push_back(float(f));
        for (float v : {std::sin(a) * 0.5f, 0.0f, 0.0f, std::sqrt(1.0f - 0.25f * std::sin(a) * std::sin(a))})
            arm.rotation.values.push_back(v);
    }
    d.bones.push_back(static_cast<motion_bone_desc&&>(arm));
    for (float t : {0.1f, 0.2f}) {
        motion_event e;
        e.time = t;
        e.name = str_shared("step");
        e.value = uint32_t(t * 10.0f);
        d.events.push_back(static_cast<motion_event&&>(e));
    }
    u_vector32<uint8_t> file;
    if (motion_write(d, file))
        s->add_motion(str_shared("steps"), motion::load(file.data(), file.size(), "steps"));
    return s;
}

// A saved root mover value as the mover keeps it: the script value itself.
struct plain_value final : root_mover_value {
    vs_value v;
    explicit plain_value(const vs_value& x) : v(x) {}
    uint8_t type() const override { return v.type; }
    bool has_payload() const override { return v.type != 0; }
    bool same_as(const root_mover_value& o) const override {
        return vs_value::equals(v, static_cast<const plain_value&>(o).v);
    }
    root_mover_value* clone() const override { return new plain_value(v); }
    const vs_value* as_value() const override { return &v; }
};

inline root_mover_value* make_plain_value(const vs_value& v) {
    return new plain_value(v);
}

} // namespace skeleton_state_fuzz
