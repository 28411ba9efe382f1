// Motions for the pose program tests: constant tracks per bone, so every sample is exact, held by a
// list that releases them.
#pragma once

#include <cmath>
#include <initializer_list>
#include <vector>

#include "animation/data/motion_writer.h"
#include "core/math/quaternion.h"

#include <gtest/gtest.h>

namespace pose_fixture {

struct bone_pose {
    uint16_t bone;
    quatf rotation;
    vec4f translation{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
};

// A rotation of degrees about a unit axis.
inline quatf about(float degrees, float x, float y, float z) {
    const float h = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(h);
    return {x * s, y * s, z * s, std::cos(h)};
}

// The angle of a unit rotation in degrees.
inline float angle_of(const quatf& q) {
    const float w = std::fabs(q.w) > 1.0f ? 1.0f : std::fabs(q.w);
    return 2.0f * std::acos(w) * 180.0f / 3.14159265f;
}

class motions {
  public:
    ~motions() {
        for (motion* m : list_)
            motion::release(m);
    }
    // bone_count bones; each listed bone gets constant rotation, translation and third tracks.
    const motion* make(uint16_t bone_count, uint32_t frames, uint16_t flags,
                       const std::vector<bone_pose>& bones) {
        motion_desc d;
        d.bone_count = bone_count;
        d.frame_count = frames;
        d.flags = flags;
        for (const bone_pose& b : bones) {
            motion_bone_desc mb;
            mb.bone = b.bone;
            put(mb.rotation, {b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w}, 4);
            put(mb.translation, b.translation, 3);
            put(mb.third, b.third, 3);
            d.bones.push_back(static_cast<motion_bone_desc&&>(mb));
        }
        u_vector32<uint8_t> bytes;
        const char* why = nullptr;
        EXPECT_TRUE(motion_write(d, bytes, &why)) << (why ? why : "");
        motion* m = motion::load(bytes.data(), bytes.size(), "test motion");
        EXPECT_NE(m, nullptr);
        list_.push_back(m);
        return m;
    }

  private:
    static void put(motion_track_desc& t, const vec4f& v, uint8_t comps) {
        t.kind = track_constant;
        t.comps = comps;
        const float f[4] = {v.x, v.y, v.z, v.w};
        for (uint8_t i = 0; i < comps; ++i)
            t.values.push_back(f[i]);
    }
    std::vector<motion*> list_;
};

} // namespace pose_fixture
