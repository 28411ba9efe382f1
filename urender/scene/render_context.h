// render_context: one view's traversal state for one frame.
//
// The portal walk fills the visited-portal bits, the portal frustums and the sector buckets (each
// sector reached is filed with the frustum it is seen through) and the list of weakly visible
// portals; the object walk then reads them. The limits are fixed so that a traversal never
// allocates: 32 portal frustums, 16 buckets of 24 pairs, 40 portal query entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "core/threading/spin_lock.h"

class portal;
class renderable;
class sector;
class sectors;
class spatial_proxy;
class visual;
struct render_context;
struct scene_setup;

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

// One thing a view draws: a visual with the technique its collector chose.
struct render_item {
    visual* v = nullptr;
    renderable* owner = nullptr;
    const matrix_43T* transform = nullptr; // none: world space
    uint16_t removed = 0;                  // drawn with a group already
    uint16_t type = 0;
    uint32_t batch_key = 0;   // pass-state id ^ draw-state word
    uint32_t binding_key = 0; // the texture binding set's key
    float metric = 0.0f;      // screen size, or squared distance for lists 2 and 3
    uint16_t technique = 0;
    uint16_t draw_state = 0;
};

// The views a context can be, each with its collector.
enum render_view_kind : uint32_t {
    view_camera = 0,
    view_reflection = 1,
    view_shadow = 2,
    view_rsm = 3,
    view_none = 0xFFFFFFFF,
};

// Called once the lists are finished; false: not yet, asked again (at most four times in all).
class render_completion {
  public:
    virtual bool complete(render_context& c, uint32_t a, uint32_t b) = 0;

  protected:
    ~render_completion() = default;
};

struct alignas(64) render_context {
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

    // ---- traversal ----
    static constexpr uint32_t list_count = 4;
    static constexpr uint32_t max_list_items = 65535;

    uint32_t kind = view_none;
    uint16_t* out_count = nullptr;          // where the size of list 0 goes for the next frame
    spatial_proxy* camera_object = nullptr; // its cached sector gives the start sector
    render_completion* completion = nullptr;
    uint32_t completion_tries = 0;
    matrix occlusion_transform;
    const sectors* level_sectors = nullptr;
    const scene_setup* scene = nullptr;
    // Written by every thread that files items: kept off the lines the visits read (the frustum,
    // the setup pointer), which would otherwise move between processors at every flush.
    alignas(64) u_vector<render_item> lists[list_count];
    alignas(64) spin_lock list_locks[list_count];
    alignas(64) std::atomic<uint32_t> done{1}; // a context never set up has nothing to wait for
    bool queued = false;

    // Clears the walk state and the lists and sets up the view; the view frustum is f.
    void init(uint16_t* count, uint32_t view_kind, const sector* start, const frustum& f, const matrix& vp,
              const vec4f& eye_sphere, uint32_t flags, uint32_t kind_mask, render_completion* done_call,
              const scene_setup& setup);
    // The same with the frustum of the matrix (four sides and the near plane) and the start sector
    // taken from the camera object when the traversal runs.
    void init_from_camera(uint16_t* count, uint32_t view_kind, spatial_proxy* camera, const matrix& vp,
                          const vec4f& eye_sphere, uint32_t flags, uint32_t kind_mask,
                          render_completion* done_call, const scene_setup& setup);
    // Nothing unless the flags ask for static geometry or objects; else copies the frame's values and
    // queues the traversal (not for a synchronous context, whose caller runs traverse_task itself).
    void setup(const frustum& f, const scene_setup& scene_inputs);
    // Waits for the traversal, frees the lists and clears the per-traversal counts.
    void reset();
    // Returns once the traversal and its completion are over, running queued tasks meanwhile.
    void wait();
    // After the completion gave up (four tries), calls it once more with a and b.
    bool refire_completion(uint32_t a, uint32_t b);
    // Appends under the list's lock; dropped when the list is full.
    void append(uint32_t list, const render_item& item);

    bool portal_visited(uint16_t id) const { return (visited_portals[(id >> 6) & 3] >> (id & 63)) & 1; }
    void visit_portal(uint16_t id) { visited_portals[(id >> 6) & 3] |= uint64_t(1) << (id & 63); }
    bool sector_visible(uint32_t id) const {
        return id < 128 && ((visible_sectors[id >> 6] >> (id & 63)) & 1);
    }
    void mark_sector_visible(uint32_t id) {
        if (id < 128) visible_sectors[id >> 6] |= uint64_t(1) << (id & 63);
    }
};
