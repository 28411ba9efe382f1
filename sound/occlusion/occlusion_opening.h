// A sound opening: a convex polygon between two sectors (a door, a window) through which sound
// passes with a throughput scripts fade (0 closed, 1 open). Its edges, plane and local frame are
// computed once when it is built from its vertices; the path geometry works in them.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct occlusion_edge {
    vec4f midpoint{0.0f, 0.0f, 0.0f, 0.0f};
    vec3f direction{0.0f, 0.0f, 0.0f}; // unit, first vertex to second; zero for a zero-length edge
    float half_length = 0.0f;
};

struct occlusion_opening {
    static constexpr uint32_t max_vertices = 7;

    occlusion_edge edges[max_vertices];
    vec3f normal{0.0f, 0.0f, 0.0f};
    float d = 0.0f; // normal . x + d = 0 on the plane
    float to_local[3][4] = {};
    float to_world[3][4] = {};
    str_shared name;
    float target = 1.0f; // "value"
    float speed = 0.0f;  // throughput per second while it fades
    float smooth = 1.0f; // the throughput now
    uint8_t flags = 0;   // bit 0 closed, bits 1 to 3 the vertex count
    uint32_t geom_culling = 1;

    bool closed() const { return flags & 1; }
    uint32_t vertex_count() const { return (flags >> 1) & 7; }
    // Edges from each vertex to the next (the last to the first), the plane through the first three
    // edges' midpoints and the inverse frame. Past seven vertices the rest are ignored; under three
    // the plane stays zero (nothing divides by it).
    void build(const str_shared& opening_name, const vec3f* vertices, uint32_t count, const float world[3][4],
               bool is_closed);
    // The throughput towards its target by dt seconds; true when it moved.
    bool step(float dt);
    // How far point is from the opening, when below limit (then stored in limit): the distance to
    // the plane when it projects inside the outline, else to the nearest rim point.
    bool distance_to(const vec3f& point, float& limit) const;
    // Where sound going between p and q passes the opening: on the line when it meets the plane
    // inside the outline, else the rim point nearest to the segment.
    vec3f crossing_point(const vec3f& p, const vec3f& q) const;
};
