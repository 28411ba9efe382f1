// camera_effects: the camera-effect parameters of a view record, 27 values of 32 bits that the
// camera manager blends its playing tracks into each frame and the renderer reads. What each value
// means is the blending's and the renderer's; here their order, width and defaults.
#pragma once

#include <cstdint>

struct camera_effects {
    static constexpr uint32_t count = 27;
    // What the merge reads: the depth-of-field distances (near, focus, far), the post-process
    // vector (three values) and the tint (four).
    static constexpr uint32_t dof_near = 0, dof_focus = 1, dof_far = 2;
    static constexpr uint32_t post_vector = 13;
    static constexpr uint32_t tint = 17;
    float values[count];

    camera_effects() { set_defaults(); }
    // Values 5, 23, 24 and 25 are 1, values 18 to 20 a third, the others 0.
    void set_defaults() {
        for (float& v : values)
            v = 0.0f;
        values[4] = 1.0f;
        values[17] = values[18] = values[19] = 1.0f / 3.0f;
        values[22] = values[23] = values[24] = 1.0f;
    }
};
static_assert(sizeof(camera_effects) == 27 * 4, "27 values of 32 bits");
