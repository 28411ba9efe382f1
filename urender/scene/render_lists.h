// Render list drawing: a view's items become command words.
//
// The camera's main list goes through the grouping drawer, which records a technique once for all
// items of one batch key and a binding set once for each binding key among them, without sorting;
// every other list keeps its size order (the ordered drawer). Both leave the draw state at 0. The
// drawer is the frame's: one thread records with it at a time.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "urender/scene/render_context.h"

class object_ambient;
class particle_system_visual;

namespace plat::gpu {
class object;
}
using device_object = plat::gpu::object;
class render_cmd_list;
class shader_instance;

struct draw_statistics {
    uint32_t draws[2] = {};
    uint64_t vertices[2] = {};
    // Of the draws, those that drew copies from the instance stream, and the copies they drew.
    uint32_t instanced_draws = 0;
    uint64_t copies = 0;
};

class list_drawer {
  public:
    static constexpr uint32_t grouped_limit = 5120;
    static constexpr uint32_t particle_run = 4096;
    static constexpr uint32_t chunk_items = 512;
    static constexpr uint16_t state_near = 0xAAAA;
    static constexpr uint16_t state_parts = 0xCDCD;

    explicit list_drawer(render_cmd_list& cmd) : cmd_(cmd) {}

    // Draws list 0 of a camera context, then frees it. Items past the first 5120 are not drawn.
    void draw_list_grouped(u_vector<render_item>& list);
    void draw_list_ordered(render_item* items, uint32_t count);
    // Decal lists: drawn in order and freed; nothing for an empty list.
    void draw_list_with_ambient(u_vector<render_item>& list);
    // One item at once; without a shader instance the visual's own.
    void draw_item(const render_item& item, shader_instance* s);
    void set_draw_state(uint16_t state);

    uint16_t draw_state() const { return state_; }
    // The front end's render mode: below 2 full shading; 2 and 3 draw alternative index ranges; 4
    // the depth pre-pass.
    uint32_t render_mode = 0;
    matrix normal_projection = matrix::identity();
    matrix near_projection = matrix::identity();
    vec3f camera{0, 0, 0};
    // The shared vertex and index buffers every mesh draws from.
    device_object* const* shared_vertices = nullptr;
    device_object* const* shared_indices = nullptr;
    // The particle quad's buffers (null: particles are not drawn).
    device_object* const* particle_vertices = nullptr;
    device_object* const* particle_indices = nullptr;
    draw_statistics stats;
    // The light server's ambient part: drawn renderables update their factor through it; null:
    // their factor is read as stored.
    object_ambient* ambient = nullptr;

    // Instanced batches: items of one geometry group drawn with one instanced draw each batch,
    // every instance's transform (and its light) in a 64-byte record of the dynamic data. Draws
    // and empties the instance list.
    static constexpr uint32_t instance_batch_limit = 256;
    void draw_instances();
    // n items (at most 256) of one geometry group.
    void draw_instance_batch(render_item* const* items, uint32_t n);
    // The 64-byte record of one instance by the render mode: its transform as three rows (below
    // mode 2 times the view; one bone's parts times the bone), then its light (mode 0 and 1).
    void instance_record(const render_item& it, float* out);
    u_vector<render_item*> instances;

  private:
    vec4f object_light(const render_item& it);
    bool instanced(const render_item& it, const shader_instance* s) const;
    static bool same_geometry(const render_item& a, const render_item& b);
    void record_instance_layout(const render_item& it);
    void record_technique(const render_item& it, const shader_instance* s);
    void record_pass_data(const render_item& it, const shader_instance* s, float metric);
    void record_world(const render_item& it);
    void record_constant(uint32_t number, const vec4f& v);
    void record_layout(const render_item& it);
    void draw_geometry(const render_item& it, uint32_t slot);
    // A system's live particles, in runs that each fit one instanced draw.
    void draw_particles(const particle_system_visual& s, uint32_t slot);
    float screen_size(const render_item& it) const;
    void per_item(const render_item& it, const shader_instance* s, bool draw_state_first);

    render_cmd_list& cmd_;
    uint16_t state_ = 0;
    uint32_t layout_ = 0xFFFFFFFF;
};
