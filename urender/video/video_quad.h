// The screen quad a video frame is drawn with: one set of texture values for all six corners,
// fitted to the window's aspect relative to 16:9, with the middle screen of three side by side
// taking the picture's centre. The noise offset and the random value feed the video effect's grain.
#pragma once

#include <cstdint>

struct video_quad_values {
    float s = 1.0f;  // aspect relative to 16:9
    float s3 = 0.0f; // one screen's, when three stand side by side (0 otherwise)
    float f = 1.0f;
    float e = 1.0f; // horizontal scale
    float g = 0.0f; // left edge
    float h = 1.0f; // right edge
    float noise = 0.0f;
    float random = 0.0f;
};

// aspect: the main window's width / height; r1, r2: two draws of the engine's random step (0..32767).
video_quad_values video_quad_for(float aspect, uint32_t r1, uint32_t r2);

struct video_vertex {
    float x, y, z;
    float noise, right, left, scale; // TEXCOORD 0
    float random;                    // TEXCOORD 1
};
static_assert(sizeof(video_vertex) == 32, "video vertices are 32 bytes");

// The six corners (two triangles covering the screen), all with the same texture values.
void video_quad_vertices(const video_quad_values& q, video_vertex out[6]);

// The overlay's viewport on three screens side by side: the middle third; false on one screen.
bool video_overlay_third(uint32_t width, uint32_t height, uint32_t& left, uint32_t& third_width);
