// camera_param_accumulator: the camera-effect parameters of one blend. Each playing track adds its
// weighted channels into it; the camera manager normalises it and publishes it as the view's
// camera_effects, whose 27 values are these fields in this order (the group bits as raw bits).
#pragma once

#include <cstdint>
#include <cstring>

#include "urender/front/camera_effects.h"

struct camera_param_accumulator {
    enum group : uint32_t {
        group_dof = 0x1,
        group_fx12 = 0x2,
        group_fx15 = 0x4,
        group_fx18 = 0x8,
        group_fx21 = 0x10,
        group_fov = 0x20,
        group_fx28 = 0x40,
        group_fx37 = 0x80,
    };

    float dof[3] = {0.0f, 0.0f, 0.0f}; // near, focus, far
    float fx37 = 0.0f;
    float fov_factor = 1.0f;
    float fx28 = 0.0f;
    float fx28_total = 0.0f;
    float dof_total[3] = {0.0f, 0.0f, 0.0f};
    float fx37_total = 0.0f;
    float fx12 = 0.0f;
    float fx12_total = 0.0f;
    float fx18[3] = {0.0f, 0.0f, 0.0f};
    float fx18_total = 0.0f;
    float fx21[4] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 0.0f};
    float fx21_total = 0.0f;
    float fx15[3] = {1.0f, 1.0f, 1.0f};
    float fx15_total = 0.0f;
    uint32_t groups = 0;

    // Sums become averages for the groups present; absent depth of field and channel 37 take their
    // neutral values (-3000, 10, 3000 and 0.1), channel 28 with no weight behind it 1.
    void normalize();
    // Into the view's record, value for value.
    void publish(camera_effects& out) const {
        static_assert(sizeof(camera_param_accumulator) == sizeof(camera_effects::values));
        std::memcpy(out.values, this, sizeof(out.values));
    }
};
