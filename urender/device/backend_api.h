// backend_api: the render device as the renderer sees it, neutral to the graphics API.
//
// There is one device, reached through g_backend (null until a device exists). Most draw work
// arrives as command words (render_words.h): execute() reads a buffer and calls the operations
// below in the order of the words, on the thread that runs the buffer (the backend thread, or the
// recording thread in serial mode), always inside the "rbackend" lock. Resource work from other
// threads takes the same lock, so it never interleaves with a command.
//
// The executor checks nothing but the command words: payload handles are trusted. It keeps one
// extra reference on each render target of a target binding for the duration of the call (a
// dying one is bound as none) and holds device objects of stream and read-back commands likewise.
// Stream commands carry buffer slots (the address of a variable holding the buffer), read-back
// commands the objects themselves.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "platform/gpu/gpu_types.h"

class render_resource;
class shader_instance;
class texture_binding_set;
class texture;
class query_object;
class dynamic_vertex_buffer;

// A device object with its own count (a buffer, a view, a query of the GPU layer).
using device_object = plat::gpu::object;
// An occlusion query of the GPU layer.
using gpu_query = plat::gpu::query;

// What a target binding with an unordered-access view names: the view and its slot.
struct uav_binding {
    uint64_t view;
    uint32_t slot;
};

struct display_mode {
    uint32_t width;
    uint32_t height;
};

// The function of a call command: runs on the thread that executes the buffer.
using rcmd_call_fn = void (*)(uint64_t argument);

class backend_api {
  public:
    virtual ~backend_api() = default;

    // Camera matrices and shared constants. Constant numbers are passed as their low 8 bits.
    virtual void set_world_matrix(const matrix&) {}
    virtual void set_world_matrix43(const float* rows) = 0; // three rows of four floats
    virtual void set_view_matrix(const matrix& m) = 0;
    virtual void set_projection_matrix(const matrix& m) = 0;
    virtual void set_constant_matrix(uint32_t number, const matrix& m) = 0;
    virtual void set_constant_vector(uint32_t number, const float* v) = 0; // four floats
    virtual void set_constant_rows(uint32_t first, const float* rows, uint32_t count) = 0;
    virtual void set_constant_int(uint32_t number, uint32_t value) = 0;
    // Writes count planes to the shared constants from number 18 on; count 0 changes nothing.
    virtual void set_clip_planes(uint32_t count, const vec4f* planes) = 0;

    // Pipeline state and draws.
    // Colour targets 0 to 2 and the depth target; null binds nothing in that slot.
    virtual void set_targets(render_resource* const targets[4]) = 0;
    virtual void set_targets_uav(const uav_binding* binding) = 0;
    virtual void set_effect(shader_instance* shader, uint32_t technique) = 0;
    virtual void set_pass_data(texture_binding_set* pass, float priority) = 0;
    virtual void bind_texture(uint32_t bind_code, texture* tex) = 0;
    virtual void set_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float min_depth,
                              float max_depth) = 0;
    virtual void set_bind_mode(uint32_t mode, float unused) = 0;
    // Nothing in the renderer attaches a receiver for this word; the base takes it and does nothing.
    virtual void effect_word(uint32_t) {}
    virtual void set_streams(uint32_t layout, device_object* vertices, device_object* indices) = 0;
    // count_stride: instance count in bits 0-15, instance stride in bytes in bits 16-31.
    virtual void draw_instanced(uint32_t packed, uint32_t base_vertex, uint32_t unused, uint32_t first_index,
                                uint32_t instance_offset, uint32_t count_stride) = 0;
    virtual void draw_indexed(uint32_t topology, uint32_t base_vertex, uint32_t vertex_count,
                              uint32_t first_index, uint32_t primitives) = 0;
    virtual void draw(uint32_t topology, uint32_t first_vertex, uint32_t primitives) = 0;
    virtual void draw_depth_triangle(float depth) = 0;
    // vertices in instances from no buffer (the volume passes draw one triangle a slice).
    virtual void draw_vertices_instanced(uint32_t /*topology*/, uint32_t /*vertices*/,
                                         uint32_t /*instances*/) {}
    virtual void clear_color(const float* rgba) = 0;
    virtual void clear_depth(float depth, uint32_t stencil) = 0;
    virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
    virtual void copy_to_readback(device_object* target_view) = 0;

    // Queries: begin and end a query; the four marks only pass through the device lock.
    virtual void query_begin(gpu_query* q) = 0;
    virtual void query_end(gpu_query* q) = 0;
    virtual void query_mark(uint32_t which, uint32_t value) = 0; // which 0 to 3 for opcodes 28 to 31

    // Two operations this device leaves empty.
    virtual void device_flag(bool) {}
    virtual void device_pair(float, float) {}

    // Device facts that the recorder forwards.
    virtual float float_property() const { return 0.5f; }
    virtual uint32_t is_initialised() const { return 0; }
    // The display modes (width, height) in the device's order; the height of the largest as a float.
    virtual float display_modes(u_vector<display_mode>& out) {
        out.clear();
        return 0.0f;
    }

    // Start, frames and teardown (the device of the graphics layer overrides them).
    // 1 on success.
    virtual uint32_t init() { return 0; }
    virtual void destroy() {}
    virtual void begin_frame() {}
    // 1 when the frame was presented.
    virtual uint32_t end_frame() { return 0; }
    virtual void change_resolution(uint32_t /*recreate*/) {}
    virtual void leave_fullscreen() {}
    // GPU vendor id XOR device id.
    virtual uint32_t gpu_identity() const { return 0; }
    // 1 for the render format whose targets have no shader view but a readable copy.
    virtual uint32_t is_readback_format(uint32_t code) const { return code == 16 ? 1u : 0u; }
    // Four colour targets and no depth.
    virtual void set_targets4(render_resource* const[4]) {}
    // The technique by name (none: 0), then its pass data with priority 20.
    virtual void set_effect_by_name(shader_instance*, const char*) {}
    virtual bool supports_top_quality() const { return true; }

    // Runs the commands from buffer[0] to the end word. The caller holds "rbackend".
    void execute(const uint32_t* buffer);

    uint32_t device_value = 0;
    query_object* queries = nullptr;
    dynamic_vertex_buffer* dynamic_vb = nullptr;
    device_object* quad_index_buffer = nullptr;
    // The last phase word (opcode 18); nothing reads it for drawing.
    uint32_t render_phase = 0;
};

// The process-wide device; null until one exists.
extern backend_api* g_backend;
