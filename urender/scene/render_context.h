// render_context: one view's traversal state for one frame.
//
// The portal walk fills the visited-portal bits, the portal frustums and the sector buckets (each
// sector reached is filed with the frustum it is seen through) and the list of weakly visible
// portals; the object walk then reads them. The limits are fixed so that a traversal never
// allocates: 32 portal frustums, 16 buckets of 24 pairs, 40 portal query entries.
#pragma once

#include <cstdint>

#include "core/math/frustum.h"
#include "core/math/vec_types.h"

class portal;
class sector;

// Bits of render_context::flags.
enum : uint32_t {
    rctx_portal_queries = 0x2,  // record weakly visible portals
    rctx_static_geometry = 0x4, // walk the visible sectors' geometry
    rctx_objects = 0x8,         // query the spatial database
    rctx_camera_entity = 0x10,  // also visit the entity whose view is rendered
    rctx_all_sectors = 0x20,    // static geometry of every sector, through the view frustum
    rctx_synchronous = 0x40,    // the caller runs the traversal itself
};

struct portal_query_entry {
    uint16_t portal;
    uint16_t factor; // 0..65535
};

struct sector_bucket {
    static constexpr uint32_t capacity = 24;
    struct pair {
        uint8_t sector;
        uint8_t frustum;
    } pairs[capacity];
    uint16_t count = 0;
};

struct alignas(16) render_context {
    static constexpr uint32_t max_portal_frustums = 32;
    static constexpr uint32_t bucket_count = 16;
    static constexpr uint32_t max_portal_queries = 40;

    matrix view_proj;
    vec4f eye{0, 0, 0, 0};             // x, y, z, radius
    vec4f camera_position{0, 0, 0, 1}; // distances and screen sizes are measured from here
    frustum view;
    const sector* start_sector = nullptr;
    uint32_t flags = 0;
    uint32_t kind_mask = 0;
    float lod_scale = 1.0f;
    float discard_size = 0.0f;
    float portal_query_size = 0.0f;
    float portal_cutoff_size = 0.0f;
    float lod_switch_1 = 0.0f;
    float lod_switch_2 = 0.0f;
    float far_technique_distance = 0.0f;

    uint64_t visited_portals[4] = {};
    uint64_t visible_sectors[2] = {};

    portal* portals = nullptr; // the level's portal array, indexed by portal id
    uint32_t portal_count = 0;

    frustum portal_frustums[max_portal_frustums];
    uint32_t portal_frustum_count = 0;
    sector_bucket buckets[bucket_count];
    portal_query_entry portal_queries[max_portal_queries];
    uint16_t portal_query_count = 0;

    // Files the sector with a copy of the frustum; dropped (the sector stays unseen through it) when
    // the 32 frustums or the sector's bucket are full.
    void register_sector(const sector& s, const frustum& f);
    // Clears the visited and visible bits, the frustums, buckets and portal queries.
    void clear_walk();

    bool portal_visited(uint16_t id) const { return (visited_portals[(id >> 6) & 3] >> (id & 63)) & 1; }
    void visit_portal(uint16_t id) { visited_portals[(id >> 6) & 3] |= uint64_t(1) << (id & 63); }
    bool sector_visible(uint32_t id) const {
        return id < 128 && ((visible_sectors[id >> 6] >> (id & 63)) & 1);
    }
    void mark_sector_visible(uint32_t id) {
        if (id < 128) visible_sectors[id >> 6] |= uint64_t(1) << (id & 63);
    }
};
