// The colour-grading volume "$grd": every frame a task blends the previous and the current grade
// tables (16 x 16 x 16 texels of four offset bytes) by the grade blend factor, applies the camera's
// colour adjustment (luminance weights and desaturation, a colour scale, an additive colour) and
// uploads the result. A table byte b encodes the offset b x 2/255 - 1 from the texel's own
// coordinate; the build writes offset x 127 + 127, so with neutral values 255 comes back as 254.
#pragma once

#include <atomic>
#include <cstdint>

class textures;

namespace colorgrade {

struct inputs {
    float blend = 1.0f;                                // 0 the previous table, 1 the current one
    float additive[3] = {0.0f, 0.0f, 0.0f};            // o
    float weights[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3}; // w
    float desaturation = 0.0f;                         // d
    float scale[3] = {1.0f, 1.0f, 1.0f};               // s
    bool stereo = false;                               // multiplies the scale by 1.25
    bool operator==(const inputs&) const = default;
};

constexpr uint32_t table_bytes = 16 * 16 * 16 * 4;

// The build's arithmetic into `out`, four bytes of a texel at once and four texels a step.
void build_table(const uint8_t* previous, const uint8_t* current, const inputs& in, uint8_t* out);
// The same one byte at a time (the reference the four-wide build must match).
void build_table_scalar(const uint8_t* previous, const uint8_t* current, const inputs& in, uint8_t* out);

// What a frame's scheduling sees.
struct schedule {
    uint32_t frame = 0;
    // A start-up or cut-scene video plays or waits (and neither benchmark mode nor the video
    // suppression lets the build run regardless): the volume keeps its contents.
    bool video_holds = false;
};

// At most one build per frame number: the environment coefficients are updated, then the build is
// queued on the render pool (run at once without one) unless a video holds it. Answers whether a
// build was queued or run.
bool schedule_build(textures& tx, const schedule& s, const inputs& in);
// The task body: skipped while another build still runs, as builds share the staging table.
void build_volume(void* texture_manager);

} // namespace colorgrade
