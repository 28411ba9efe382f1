// Scene traversal: for one view, every visual it draws, filed into the view's four render lists.
//
// A traversal starts in the view's sector and walks the portals (sectors), walks the static
// geometry of the sectors it reached, and asks the spatial database for the objects in the view
// frustum. The database delivers batches of at most 128 entries; they are stored in blocks of 4096
// (one per traversal, more as the query goes on, a few at most) and handed out to job slices of
// the task pool 128 at a time, so a slow query still feeds idle workers; the traversing thread
// takes its share through the same counter. Collectors append to the lists under each list's spin
// lock; at the end every list is sorted by size and repeated visuals are dropped.
//
// Several views traverse at once, each with its own context. Nothing here allocates per entry.
#pragma once

class light_server;

#include <atomic>
#include <cstdint>

#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "urender/scene/render_context.h"

class render_cmd_list;
class sectors;
class spatial_proxy;
class taskpool;
class uSpatialDB;
class visual;

// One part of an object as it is drawn: its transform and its visual.
struct renderable_part {
    matrix_43T transform;
    visual* v = nullptr;
};

// What the scene draws of an object: its parts, and the next renderable of a chain (an object's
// attachments).
class renderable {
  public:
    static constexpr uint64_t drawn_by_parts = uint64_t(1) << 49;

    renderable_part* parts = nullptr; // null: nothing to draw
    uint32_t part_count = 0;
    renderable* next = nullptr;
    // Bits 0 to 43: the ambient word (object_ambient.h). Atomic: the ambient tasks change it
    // while the drawing thread and the owner do.
    std::atomic<uint64_t> flags{0};
    uint64_t packed_position = 0; // the lighting position without an owner's own (object_ambient.h)
    // A renderable made for one frame stands for an owner that keeps its flag word from frame to
    // frame: the ambient code reads and writes that word (null: flags).
    std::atomic<uint64_t>* lasting_flags = nullptr;
    std::atomic<uint64_t>& flag_word() { return lasting_flags ? *lasting_flags : flags; }
    const std::atomic<uint64_t>& flag_word() const { return lasting_flags ? *lasting_flags : flags; }
};

// The objects behind the spatial database's entries, as the game knows them.
class render_object_source {
  public:
    virtual renderable* renderable_of(spatial_proxy& entry) = 0;
    // Where the entry's sector is looked up; its sphere centre by default.
    virtual vec3f sector_point(spatial_proxy& entry);
    // A camera view found the entry visible (in its frustum, large enough and not occluded), with
    // the renderable it draws; nothing by default. Any traversal thread.
    virtual void seen(spatial_proxy& entry, const renderable& r) { (void)entry, (void)r; }
    // Lights found by the light-gathering traversal; none by default.
    virtual void visible_light(spatial_proxy& entry) { (void)entry; }
    // The level's own visuals for the context, after the object query (none by default).
    virtual void add_level_visuals(render_context& c, const vec4f& camera) { (void)c, (void)camera; }
    // The level's own draws before the wall marks: a step from the camera position, then what it
    // draws near (with the depth range 0 to 0.04 recorded around it). None by default.
    virtual void level_pre_draw(const vec4f& camera) { (void)camera; }
    virtual void level_near_draw(const vec4f& camera, render_cmd_list& list) { (void)camera, (void)list; }
    // The entry's box in world space, for the occlusion test; false: the cube around its sphere.
    virtual bool world_box(spatial_proxy& entry, vec3f& lo, vec3f& hi) {
        (void)entry, (void)lo, (void)hi;
        return false;
    }
    // Once a frame before its views traverse: what renderable_of handed out for the last frame
    // is no longer read.
    virtual void begin_views() {}
    // Once a frame, the scene's frame data set, before the camera view traverses: the water
    // surfaces this frame draws (the frame waits for their adds before the reflections). None by
    // default.
    virtual void add_water_surfaces() {}
    // The entity whose view is rendered (the level's camera entity), with one reference in hold
    // that keeps it alive while the front end holds it; null (and hold empty) for none. None by
    // default.
    virtual spatial_proxy* camera_entity(ref_ptr<ref_counted>& hold) {
        hold.reset();
        return nullptr;
    }

  protected:
    ~render_object_source() = default;
};

// The read-back depth test of the lighting code: may a box (in the occlusion transform's space)
// be visible? Without one everything is.
// What one thread's occlusion tests keep from one test to the next (the corners of the last
// triangle that hid a box; all zero: none).
struct occlusion_memory {
    float blocker[3][4] = {};
};

class occlusion_test {
  public:
    // Before a synchronous view's tests, with the view's eye.
    virtual void prepare(const vec3f& eye) { (void)eye; }
    // The box is axis-aligned: centre and half extents.
    virtual bool visible(const vec3f& centre, const vec3f& half) = 0;
    // The same test for a thread that tests many boxes in a row: what one test learnt (the
    // triangle that hid a box) is tried first by the next, since neighbours hide behind one wall.
    virtual bool visible_after(const vec3f& centre, const vec3f& half, occlusion_memory& memory) {
        (void)memory;
        return visible(centre, half);
    }

  protected:
    ~occlusion_test() = default;
};

// What a frame gives its traversals.
struct scene_setup {
    sectors* level_sectors = nullptr;
    uSpatialDB* objects = nullptr;
    render_object_source* source = nullptr;
    occlusion_test* occlusion = nullptr;
    taskpool* tasks = nullptr; // null: traversals run on the caller
    spatial_proxy* camera_entity = nullptr;
    uint32_t frame = 0;
    bool props = true; // "r_props"
    float discard_size = 0.0f, portal_query_size = 0.0f, portal_cutoff_size = 0.0f;
    float lod_switch_1 = 0.0f, lod_switch_2 = 0.0f, far_technique_distance = 1e30f;
    float far_distance = 1e30f;
    // The list sizes of the last synchronous traversal: the next one reserves from them.
    uint16_t* list_hints = nullptr; // four entries; null: none
    vec4f camera_position{0, 0, 0, 1};
    std::atomic<uint32_t>* random = nullptr; // the renderer's generator; null: retests are not spread
    // Where the light-gathering traversal hands the lights it meets; null: to the source.
    light_server* lights = nullptr;
};

// Items a job slice collects before it takes the lists' locks, a batch at a time.
struct item_buffer {
    static constexpr uint32_t capacity = 64;
    render_item items[render_context::list_count][capacity];
    uint32_t count[render_context::list_count] = {};
    occlusion_memory occlusion; // the buffer's thread's tests
    void add(render_context& c, uint32_t list, const render_item& it);
    void flush(render_context& c);
};

// The walk state of one thread.
struct visual_walk {
    item_buffer* buffer = nullptr; // null: items go to the lists one by one
    renderable* owner = nullptr;
    uint32_t draw_state = 0; // 0, 0xCDCDCDCD (parts one by one) or 0xAAAAAAAA (near objects)
    const matrix_43T* transform = nullptr;
    matrix world; // the transform with unit axes, w = 1
    const frustum* current = nullptr;
    int32_t culled = 0;
    void set_transform(const matrix_43T* t);
};

// The traversal task body (steps from set-up to completion).
void traverse_task(void* context);
// Runs a queued traversal as a backend call: leaves the "rbackend" lock for its length.
void traverse_from_backend(render_context& c);

void walk_visual(render_context& c, visual_walk& w, visual* v, uint32_t mask);
void walk_renderable(render_context& c, visual_walk& w, renderable* r);
void walk_through_sector(render_context& c, visual_walk& w, const vec4f& sphere, renderable* r,
                         uint32_t sector_id);
// The collector of the context's kind.
void collect(render_context& c, visual_walk& w, visual* v);
// Sorts by metric (largest first, as unsigned patterns) and drops an item whose visual equals the
// previous one's. Long lists share the work with the pool's workers when one is given.
void finish_list(u_vector<render_item>& list, taskpool* pool = nullptr);

// The axis-aligned box around a box (lo, hi) placed by a part transform (null: as it is) and then
// by m (the occlusion transform): its centre and half extents.
void occlusion_box(const vec3f& lo, const vec3f& hi, const matrix_43T* t, const matrix& m, vec3f& centre,
                   vec3f& half);

// The renderer's generator for occlusion retests (x = x * 214013 + 2531011): bits 16 to 30 of the
// next value; 0 without one.
uint32_t scene_random(const render_context& c);
