// panning_table: speaker gains by horizontal direction for one speaker layout. 512 rows walk the
// square |x| + |z| = 1 clockwise from straight ahead (row 128 right, 256 behind, 384 left); each
// row pans at constant power between the two speakers around its true angle. `gains` turns a world
// position into per-output gains for a listener, lifting sounds above, below or very near the
// listener towards an even spread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct panning_listener {
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f right{1.0f, 0.0f, 0.0f};
    vec3f up{0.0f, 1.0f, 0.0f};
    vec3f forward{0.0f, 0.0f, 1.0f};
};

struct panning_table {
    static constexpr uint32_t rows = 512;

    panning_table() = default;
    ~panning_table();
    panning_table(const panning_table&) = delete;
    panning_table& operator=(const panning_table&) = delete;

    // The layout of 1, 2, 4, 6 or 8 outputs (3 builds as 2, 5 as 6, 7 as 8: a seven-output device
    // has no side speakers of its own); false when the heap refused the rows.
    bool build(uint32_t channels);
    // `channels` gains for the world position.
    void gains(const panning_listener& l, const vec3f& position, float* out) const;
    // The row of a direction in the listener's frame (x right, z ahead).
    static uint32_t row_of(float x, float z);
    // The true angle of a row (radians, 0 ahead, positive to the right).
    static double angle_of(uint32_t row);
    const float* row(uint32_t i) const { return gains_ + size_t(i % rows) * channels; }

    uint32_t channels = 0;

  private:
    float* gains_ = nullptr;
};
