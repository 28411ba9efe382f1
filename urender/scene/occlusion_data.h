// occlusion_data: a CPU copy of the frame's depth buffer, read back from the device once a frame,
// and the visibility tests against it: how much of a square around a projected point is not in
// front of the point (lens flares). Depths are the device's 0..1 (0 at the near plane); row 0 is
// the top of the picture.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

class dx11_backend;

class occlusion_data {
  public:
    // A copy of width x height depths (row after row from the top); false when they cannot be kept.
    bool set(uint32_t width, uint32_t height, const float* depths);
    // Reads the device's depth target back (holding "rbackend"); false, keeping the last copy, when
    // there is none to read.
    bool refresh(dx11_backend& device);
    // The fraction (0 to 1) of the copy's texels in the square of half-size area texels around the
    // point's projection by view_projection (row vectors) that do not lie in front of the point.
    // A point at or behind the eye plane, or every one when no copy exists, answers 1; a square
    // wholly outside the copy answers 0.
    float depth_visibility_test(const matrix& view_projection, const vec3f& point, float area) const;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    float depth_at(uint32_t x, uint32_t y) const { return depths_[size_t(y) * width_ + x]; }

  private:
    u_vector<float> depths_;
    uint32_t width_ = 0, height_ = 0;
};
