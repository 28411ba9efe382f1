// How far sound travels from a source to the listener through the level's openings: where it
// crosses each opening of a route, how much it bends there, how much the openings let through, and
// the places the listener hears it from. Pure functions of the query: any thread, no locks (the
// tables change only while a level loads).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "sound/occlusion/occlusion_opening.h"

// A precomputed way between two sectors: its openings are route_portals[first, first + count),
// listed from the source's side to the listener's.
struct occlusion_route {
    float length = 0.0f; // between the first and the last opening
    float bend = 0.0f;   // radians turned between them
    uint16_t first = 0;
    uint16_t count = 0;
};

// Where the listener hears a sound from along one route, and how much that way counts.
struct virtual_source {
    float length = 0.0f; // effective distance
    float weight = 0.0f;
    vec3f position{0.0f, 0.0f, 0.0f};
};

struct occlusion_query {
    static constexpr uint32_t max_sources = 4;

    vec3f listener{0.0f, 0.0f, 0.0f};
    vec3f source{0.0f, 0.0f, 0.0f};
    float max_distance = 3.4028235e38f;
    uint32_t first_route = 0;
    uint32_t route_count = 0;
    const occlusion_opening* openings = nullptr;
    uint32_t opening_count = 0;
    const uint16_t* route_portals = nullptr;
    uint32_t route_portal_count = 0;
    const occlusion_route* routes = nullptr;
    uint32_t all_routes = 0;
    bool skip_closed = false;
    bool found = false;
    virtual_source sources[max_sources];
    uint16_t source_count = 0;
};

// The shortest effective length over the query's routes; the largest float when none is below
// max_distance. A route whose openings multiply below 1e-5 never counts.
float occlusion_best_length(const occlusion_query& q);
// Fills the query's sources with the (at most four) shortest routes below max_distance, sorted by
// weight, most first; found tells whether any was.
void occlusion_virtual_sources(occlusion_query& q);
// By decreasing weight (Shell's gaps 1, 4, 13, ...).
void sort_virtual_sources(virtual_source* s, uint32_t n);

// The throughput-weighted cost of the cheapest route between a listener at a and a source at b,
// each route's precomputed length and bend counted between its end openings; the largest float
// when no route qualifies.
float occlusion_route_cost(const occlusion_query& q);

// Which ways a sound reaches the listener through the level's openings (main first, at most
// four); false when it does not. The manager answers from the per-frame step's thread.
class mixer_path_finder {
  public:
    virtual bool channel_paths(virtual_source* out, uint32_t& count, uint16_t sector,
                               const vec3f& position) = 0;

  protected:
    ~mixer_path_finder() = default;
};
