/*
 * Builds a table of speaker gains for 512 directions around the listener and looks up one row for
 * each positioned sound. `build` takes the speaker angles from `layout` and each row's true angle
 * from `angle_of`, then writes a constant-power pair into the row. `gains` turns a world position
 * into a row through `row_of`, which has to number directions exactly as `angle_of` does. Without
 * a successful `build` there are no rows, and `gains` returns with its output untouched.
 */
#include "sound/mixer/panning_table.h"

#include <cmath>
#include <cstring>

#include "core/memory/global_heap.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct speaker {
    double degrees;
    uint32_t output;
};

// Speakers in ascending angle with their outputs of the device's speaker map.
uint32_t layout(uint32_t channels, speaker* out) {
    switch (channels) {
    case 2:
        out[0] = {-90, 0};
        out[1] = {90, 1};
        return 2;
    case 4:
        out[0] = {-135, 2};
        out[1] = {-45, 0};
        out[2] = {45, 1};
        out[3] = {135, 3};
        return 4;
    case 6:
        // Five speakers over six outputs: no angle leads to output 3, so its entries keep the zero
        // that `build` clears them to.
        out[0] = {-110, 4};
        out[1] = {-30, 0};
        out[2] = {0, 2};
        out[3] = {30, 1};
        out[4] = {110, 5};
        return 5;
    case 8:
        out[0] = {-150, 4};
        out[1] = {-90, 6};
        out[2] = {-30, 0};
        out[3] = {0, 2};
        out[4] = {30, 1};
        out[5] = {90, 7};
        out[6] = {150, 5};
        return 7;
    default:
        return 0;
    }
}

} // namespace

panning_table::~panning_table() {
    mem_free(gains_);
}

double panning_table::angle_of(uint32_t i) {
    i %= rows;
    // Row i lies at x = i / 128, z = (128 - i) / 128, so row 64 is 45 degrees. Row 256 comes out
    // as -pi, which keeps results in [-pi, pi).
    if (i < 128) return std::atan(double(i) / double(128 - i));
    if (i < 256) return std::atan(double(i - 128) / double(256 - i)) + pi / 2;
    if (i < 384) return std::atan(double(i - 256) / double(384 - i)) - pi;
    return std::atan(double(i - 384) / double(512 - i)) - pi / 2;
}

bool panning_table::build(uint32_t n) {
    if (n == 3) n = 2;
    if (n == 5) n = 6;
    if (n == 7) n = 8;
    if (n != 1 && n != 2 && n != 4 && n != 6 && n != 8) n = 2;
    mem_free(gains_);
    gains_ = static_cast<float*>(mem_alloc(sizeof(float) * rows * n, "panning_table"));
    // Holds the rounded layout, not the request, and is the number of floats `gains` writes.
    channels = gains_ ? n : 0;
    if (!gains_) return false;
    std::memset(gains_, 0, sizeof(float) * rows * n);
    speaker sp[8] = {};
    const uint32_t count = layout(n, sp);
    for (uint32_t r = 0; r < rows; ++r) {
        float* g = gains_ + size_t(r) * n;
        if (count == 0) {
            g[0] = 1.0f;
            continue;
        }
        const double t = angle_of(r);
        double s[8];
        for (uint32_t k = 0; k < count; ++k)
            s[k] = sp[k].degrees * pi / 180.0;
        bool placed = false;
        for (uint32_t j = 0; j + 1 < count && !placed; ++j) {
            if (s[j] <= t && t < s[j + 1]) {
                const double p = (t - s[j]) * (pi / 2) / (s[j + 1] - s[j]);
                g[sp[j].output] = float(std::cos(p));
                g[sp[j + 1].output] = float(std::sin(p));
                placed = true;
            }
        }
        if (!placed) {
            // Between the last speaker and the first, through the back.
            const double tt = t < s[0] ? t + 2 * pi : t;
            // Stereo, row 256: -180 degrees becomes 180, and (180 - 90) x 90 / 180 = 45, so both
            // speakers get 0.707.
            const double p = (tt - s[count - 1]) * (pi / 2) / (s[0] + 2 * pi - s[count - 1]);
            g[sp[count - 1].output] = float(std::cos(p));
            g[sp[0].output] = float(std::sin(p));
        }
    }
    return true;
}

uint32_t panning_table::row_of(float x, float z) {
    const float ax = std::fabs(x), az = std::fabs(z);
    uint32_t k = ax + az > 0.0f ? uint32_t(std::floor(ax * 128.0f / (ax + az) + 0.5f)) : 0;
    // The z fold must come before the x mirror: x = z = -1 goes 64, 192, 320. Slightly left of
    // ahead gives 512, which wraps to row 0.
    if (z < 0.0f) k = 256 - k;
    if (x < 0.0f) k = 512 - k;
    return k % rows;
}

void panning_table::gains(const panning_listener& l, const vec3f& p, float* out) const {
    if (!gains_) return;
    const vec3f d{p.x - l.position.x, p.y - l.position.y, p.z - l.position.z};
    const float lx = d.x * l.right.x + d.y * l.right.y + d.z * l.right.z;
    const float ly = d.x * l.up.x + d.y * l.up.y + d.z * l.up.z;
    const float lz = d.x * l.forward.x + d.y * l.forward.y + d.z * l.forward.z;
    float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    // Closer than 0.3 the vector stays shorter than 1: at 0.15 straight ahead h is 0.5. This also
    // prevents a division by 0.
    if (len < 0.3f) len = 0.3f;
    const float x = lx / len, z = lz / len;
    const float* r = row(row_of(x, z));
    const float h = std::sqrt(x * x + z * z);
    const float g = (1.0f - h) / std::sqrt(float(channels));
    for (uint32_t c = 0; c < channels; ++c) {
        const float v = h * r[c] + g;
        // With h = 1 the squares of a row sum to 1; with h = 0 every output gets 1 / channels.
        out[c] = v * v;
    }
}
