/*
 * Holds the current render size and supplies small view helpers. set_render_size and
 * record_clip_planes write raw words into the command list, so the number of words reserved must
 * match what is filled in; the other helpers are pure arithmetic, except that reflection_matrix
 * also rewrites its plane.
 */
#include "urender/settings/render_size.h"

#include "urender/device/render_cmd_list.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace {
uint32_t g_width = 0, g_height = 0;
}

uint32_t render_width() {
    return g_width;
}
uint32_t render_height() {
    return g_height;
}

void set_render_size(render_cmd_list& list, uint32_t w, uint32_t h) {
    g_width = w;
    g_height = h;
    list.set_viewport(0, 0, w, h, 0.0f, 1.0f); // stores the viewport record too
    const float p = 0.0f;                      // the device's pixel-centre offset
    // A zero size counts as 1 here, which avoids a division by zero; g_width and g_height still
    // keep the 0.
    const float fw = w ? float(w) : 1.0f, fh = h ? float(h) : 1.0f;
    const float v[4] = {1.0f / fw, 1.0f / fh, p / fw, p / fh};
    // Six words: the command, the constant's number (14 is rtdim in the shared constant table) and
    // four floats.
    uint32_t* words = list.reserve_words(6);
    words[0] = rcmd_word(rcmd_set_constant_vector);
    words[1] = 14;
    std::memcpy(words + 2, v, 16);
}

void record_clip_planes(render_cmd_list& list, uint32_t n, const vec4f* planes) {
    if (n == 0 || !planes) {
        list.reserve_words(1)[0] = rcmd_word(rcmd_clear_clip_planes);
        return;
    }
    // Two header words and four floats a plane: 3 planes take 14 words.
    uint32_t* w = list.reserve_words(2 + 4 * n);
    w[0] = rcmd_word(rcmd_set_clip_planes);
    w[1] = n;
    std::memcpy(w + 2, planes, size_t(n) * 16);
}

// The normal must not be zero. Plane (0, 2, 0, -6) becomes (0, 1, 0, -3), and a point at y = 1
// lands at -1 + 6 = 5, mirrored across y = 3.
matrix reflection_matrix(vec4f& pl) {
    const float q = pl.x * pl.x + pl.y * pl.y + pl.z * pl.z;
    float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(q)));
    y = 0.5f * y * (3.0f - q * y * y);
    pl = {pl.x * y, pl.y * y, pl.z * y, pl.w * y};
    const float a = pl.x, b = pl.y, c = pl.z, d = pl.w;
    matrix m;
    const float rows[16] = {1 - 2 * a * a, -2 * a * b, -2 * a * c, 0,          -2 * a * b,    1 - 2 * b * b,
                            -2 * b * c,    0,          -2 * a * c, -2 * b * c, 1 - 2 * c * c, 0,
                            -2 * a * d,    -2 * b * d, -2 * c * d, 1};
    std::memcpy(&m, rows, sizeof rows);
    return m;
}

// A quarter turn about +z takes (1, 0, 0) to (0, 1, 0).
matrix rotation_about_axis(const vec3f& ax, float t) {
    const float co = std::cos(t), si = std::sin(t), k = 1.0f - co;
    const float x = ax.x, y = ax.y, z = ax.z;
    matrix m;
    const float rows[16] = {x * x + (1 - x * x) * co,
                            x * y * k + z * si,
                            x * z * k - y * si,
                            0,
                            x * y * k - z * si,
                            y * y + (1 - y * y) * co,
                            y * z * k + x * si,
                            0,
                            x * z * k + y * si,
                            y * z * k - x * si,
                            z * z + (1 - z * z) * co,
                            0,
                            0,
                            0,
                            0,
                            1};
    std::memcpy(&m, rows, sizeof rows);
    return m;
}

// The bounds may come in either order. With 10, 20 and x = 12.5, mode 1 has u = 0.75 and returns
// 0.84375; a rising mode has u = 0.25 and returns 0.15625.
float smooth_fade(float a, float b, float x, uint32_t mode) {
    if (mode == 0) return 1.0f;
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    x = x < lo ? lo : (x > hi ? hi : x);
    float u;
    if (hi == lo)
        u = mode == 1 ? 1.0f : 0.0f;
    else
        u = mode == 1 ? (x - hi) / (lo - hi) : (x - lo) / (hi - lo);
    return u * u * (3.0f - 2.0f * u);
}
