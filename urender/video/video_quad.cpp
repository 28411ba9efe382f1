/*
 * Turns the window's aspect and two random draws into one set of texture values, copies them to
 * six corners, and finds the middle third of a triple-wide window.
 */
#include "urender/video/video_quad.h"

video_quad_values video_quad_for(float aspect, uint32_t r1, uint32_t r2) {
    video_quad_values q;
    const float d = 1.0f + float(int32_t(float(r1) * 1024.0f / 32767.0f));
    q.s = aspect * 0.5625f;
    // Three 16:9 screens: aspect 5.333 gives s = 3 and s3 = 1, hence g = 0, h = 1, e = 1 and f =
    // 3.
    if (q.s > 2.0f) {
        q.s3 = aspect / 3.0f * 0.5625f;
        q.g = (1.0f - q.s3) * 0.25f * 1.005f;
        q.e = 1.0f / ((q.s3 + 1.0f) * 0.5f);
        q.f = q.e * q.s;
    } else {
        q.g = 0.0f;
        q.f = (q.s + 1.0f) * 0.5f;
        q.e = 1.0f / q.f;
    }
    q.h = 1.0f - q.g;
    q.noise = q.f * 0.1f + d;
    q.random = float(r2) / 32767.0f;
    return q;
}

void video_quad_vertices(const video_quad_values& q, video_vertex out[6]) {
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int i = 0; i < 6; ++i)
        out[i] = video_vertex{corners[i][0], corners[i][1], 1.0f, q.noise, q.h, q.g, q.e, q.random};
}

bool video_overlay_third(uint32_t width, uint32_t height, uint32_t& left, uint32_t& third_width) {
    if (height == 0 || width < 3u * height) return false;
    third_width = width / 3;
    left = width / 3;
    return true;
}
