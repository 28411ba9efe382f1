// dx11_backend: the render device over the GPU layer (platform/gpu, Direct3D 11 in shape).
//
// One process-wide object (render_device()); the front end starts it with init() and points
// g_backend at it. Its context is bound to whichever thread holds "rbackend": the lock's hooks make
// it current on the outermost entry and release it on the outermost exit, so command execution,
// frame begin and end, resource updates, buffer locks and query reads all run inside the lock. Creating
// objects needs no lock: the GPU layer gives other threads shared contexts of their own.
//
// Camera and constant writes land in the shadow store of cbuffer_manager at the constant locations
// the main effects give (set_constant_locations); draws upload dirty buffers first.
//
// Pipeline state: the device keeps a shadow of what its pass state, texture slots and streams are
// and hands only changes to the GPU layer, lazily, before the next draw. A technique index past the
// shader object's table (0xFFFFFFFF for a missing name) selects no pass; a draw without a pass
// state is skipped.
//
// Frames: begin_frame sets the main window's rendering flag and end_frame clears it; end_frame also
// counts the engine's frames-after-load down and compacts memory (memory_compact) when it reaches
// 0. Both live with the engine and come through render_services.
//
// The parts of the start that belong to later subsystems (constant buffers and samplers, the shader
// package, "render_subst_all", textures::start, the main effects and layouts, the video player) are
// reached through device_start_services, which those subsystems install; textures::start is the
// device's own step.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "urender/device/backend_api.h"
#include "urender/shaders/device_object_cache.h"
#include "urender/shaders/dynamic_vertex_buffer.h"
#include "urender/shaders/query_pool.h"

namespace plat::gpu {
class factory;
class device;
class context;
class swap_chain;
class output;
class buffer;
class texture;
class view;
class input_layout;
class blend_state;
class depth_stencil_state;
class rasterizer_state;
class shader;
class sampler_state;
enum class format : uint32_t;
} // namespace plat::gpu
namespace plat::window {
class window;
}

class effect;
struct effect_pass;
struct shader_technique;
class shader_instance;

// One name of a texture slot-mask request and the mask found for it.
struct slot_value {
    const char* name;
    uint32_t value;
};

// Size record of create_texture: depth -6 is a cube map; full_mips: the whole chain without data.
struct texture_size {
    uint32_t width = 0, height = 0;
    int32_t depth = 1;
    uint32_t full_mips = 0;
};
// Size record of create_render_target: depth above 1 makes a volume target.
struct target_size {
    uint32_t width = 0, height = 0, depth = 1;
};

struct readback_lock {
    uint8_t* data = nullptr;
    uint32_t row_pitch = 0;
};

// The reader read_back_geometry hands the CPU copies of a staged mesh to (either may be null when
// its buffer has no staging copy).
using geometry_reader = void (*)(void* object, const void* vertices, const void* indices, uint64_t argument);

// The start's calls into the render subsystems built over the device: the constant tables, the
// shader manager and its package, the main effects and the video player. They implement it and
// install it (set_start_services) before the device starts; without it the device starts bare.
class device_start_services {
  public:
    virtual void constants() = 0;       // constant table, constant buffers and sampler states
    virtual void shader_manager() = 0;  // made on first use: loads the shader package
    virtual void substitutions() = 0;   // "render_subst_all" into the shader manager
    virtual void main_effects() = 0;    // the main effects, constant locations and input layouts
    virtual void release_effects() = 0; // releases the main effects
    virtual void video() = 0;           // the video player's start (legal notice)
    virtual void frame_constants() = 0; // the per-frame shared constants, at every frame begin

  protected:
    ~device_start_services() = default;
};

class rbackend;

class dx11_backend : public backend_api, private dynamic_vertex_buffer, private query_object {
  public:
    // Camera constant slots, in the order of their names.
    enum constant_slot : uint32_t {
        c_W,
        c_V,
        c_P,
        c_iW,
        c_iV,
        c_iP,
        c_WV,
        c_VP,
        c_WVP,
        c_surf_params,
        c_surf_color,
        c_iVP
    };
    static constexpr uint32_t stage_count = 6;
    static constexpr uint32_t slot_count = 16;
    static constexpr uint32_t dirty_pass = 1, dirty_slots = 2;

    dx11_backend();
    ~dx11_backend() override;

    // ---- start (run-time libraries, init, frames) ----
    // The libraries the layer opens, probed again (construction does it once); logs the first missing.
    void load_libraries();
    bool libraries_loaded() const { return libraries_; }
    // The main window the swap chain presents to (null: surfaceless, frames stay for read-back).
    void set_window(plat::window::window* w) { window_ = w; }
    // Null uninstalls; the owner outlives the device's use of it.
    void set_start_services(device_start_services* s) { start_services_ = s; }
    device_start_services* start_services() const { return start_services_; }

    uint32_t init() override;
    void destroy() override;
    void begin_frame() override;
    // begin_frame for a backend on its own thread: the frame's side here (the display check, the
    // rendering flag, the data range, the frame constants), the device's side (the dropped
    // bindings, the dynamic buffer's discard, the samplers) queued ahead of the frame's commands, so
    // the frame's thread never takes the device's context.
    void begin_frame_queued(rbackend& backend);
    uint32_t end_frame() override;
    // end_frame in its two halves, for a present that runs where the commands run: the engine's
    // side (the frames-after-load count and the rendering flag) on the frame's thread, then the
    // device's side (gamma, the dropped bindings, the present) inside "rbackend". present_frame
    // answers 1 when the frame was shown.
    void end_frame_engine();
    uint32_t present_frame(uint32_t sync);
    uint32_t vsync() const;
    void change_resolution(uint32_t recreate) override;
    void leave_fullscreen() override;
    uint32_t is_initialised() const override { return initialised_; }
    uint32_t gpu_identity() const override { return vendor_id_ ^ device_id_; }
    float float_property() const override { return 0.0f; }
    float display_modes(u_vector<display_mode>& out) override;

    // ---- camera and constants ----
    void set_world_matrix(const matrix& m) override;
    void set_world_matrix43(const float* rows) override;
    void set_view_matrix(const matrix& m) override;
    void set_projection_matrix(const matrix& m) override;
    void set_constant_matrix(uint32_t number, const matrix& m) override;
    void set_constant_vector(uint32_t number, const float* v) override;
    void set_constant_rows(uint32_t first, const float* rows, uint32_t count) override;
    void set_constant_int(uint32_t number, uint32_t value) override;
    void set_clip_planes(uint32_t count, const vec4f* planes) override;
    // The 12 camera-constant locations (cbuffer_manager locations; no_location: not written).
    void set_constant_locations(const uint32_t locations[12]);

    // ---- pipeline ----
    void set_targets(render_resource* const targets[4]) override;
    void set_targets4(render_resource* const targets[4]) override;
    void set_targets_uav(const uav_binding* binding) override;
    // The bound targets and viewport are kept aside while a pass draws into a target of its own
    // mid-frame, and bound again after it (one level: a second save replaces the first).
    void save_targets();
    void restore_targets();
    void set_effect(shader_instance* shader, uint32_t technique) override;
    void set_effect_by_name(shader_instance* shader, const char* technique) override;
    void set_pass_data(texture_binding_set* pass, float priority) override;
    void bind_texture(uint32_t bind_code, texture* tex) override;
    void set_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float min_depth,
                      float max_depth) override;
    void set_bind_mode(uint32_t mode, float) override { binding_mode = mode; }
    void set_streams(uint32_t layout, device_object* vertices, device_object* indices) override;
    void draw_instanced(uint32_t packed, uint32_t base_vertex, uint32_t unused, uint32_t first_index,
                        uint32_t instance_offset, uint32_t count_stride) override;
    void draw_indexed(uint32_t topology, uint32_t base_vertex, uint32_t vertex_count, uint32_t first_index,
                      uint32_t primitives) override;
    void draw(uint32_t topology, uint32_t first_vertex, uint32_t primitives) override;
    void draw_depth_triangle(float depth) override;
    void draw_vertices_instanced(uint32_t topology, uint32_t vertices, uint32_t instances) override;
    void clear_color(const float* rgba) override;
    void clear_depth(float depth, uint32_t stencil) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
    void copy_to_readback(device_object* target_view) override;
    void query_begin(gpu_query* q) override;
    void query_end(gpu_query* q) override;
    // On the thread that executes command buffers (its context current): true with the query's
    // sample count when the device has it already; never waits.
    bool poll_query(gpu_query* q, uint32_t& samples);
    void query_mark(uint32_t which, uint32_t value) override;
    // The input layout of a vertex format id (the layouts code fills the table); one reference held.
    void set_input_layout(uint32_t id, plat::gpu::input_layout* layout, uint32_t stride);
    // The layout of a vertex format id and its stride (null / 0 when it has none).
    plat::gpu::input_layout* layout_at(uint32_t id) const {
        return id < layouts_.size() ? layouts_[id].layout : nullptr;
    }
    uint32_t layout_stride(uint32_t id) const { return id < layouts_.size() ? layouts_[id].stride : 0; }
    // The depth target's view for later bindings: the writable one, or the read-only one where it
    // exists (API level 2); at level 1 the read-only switch keeps the writable view.
    void use_writable_depth();
    void use_read_only_depth();

    // ---- resources ----
    static plat::gpu::format dxgi_format(uint32_t code);
    uint32_t texel_size(uint32_t code) const;
    plat::gpu::buffer* create_vertex_buffer(uint32_t size);
    plat::gpu::buffer* create_vertex_buffer_staged(uint32_t size);
    plat::gpu::buffer* create_vertex_buffer_immutable(uint32_t size, const void* data);
    plat::gpu::buffer* create_index_buffer(uint32_t size);
    plat::gpu::buffer* create_index_buffer_staged(uint32_t size);
    plat::gpu::buffer* create_index_buffer_immutable(uint32_t size, const void* data);
    // Return holding "rbackend" (also on failure: null); the unlock releases it.
    void* lock_vertex_buffer(plat::gpu::buffer* b) { return lock_buffer(b); }
    void* lock_index_buffer(plat::gpu::buffer* b) { return lock_buffer(b); }
    void unlock_vertex_buffer(plat::gpu::buffer* b, uint32_t offset, uint32_t count) {
        unlock_buffer(b, offset, count);
    }
    void unlock_index_buffer(plat::gpu::buffer* b, uint32_t offset, uint32_t count) {
        unlock_buffer(b, offset, count);
    }
    void update_vertex_buffer(const void* data, plat::gpu::buffer* b, uint32_t size);
    void update_index_buffer(const void* data, plat::gpu::buffer* b, uint32_t size) {
        update_vertex_buffer(data, b, size);
    }
    // Calls read(object, vertices, indices, argument) with the staging copies of the two buffers,
    // inside "rbackend"; what read writes there is not copied back to the buffers.
    void read_back_geometry(void* object, geometry_reader read, uint64_t argument,
                            plat::gpu::buffer* vertices, plat::gpu::buffer* indices);
    // A shader view (one reference for the caller) viewing a new texture; null on failure.
    plat::gpu::view* create_texture(uint32_t code, const texture_size& size, const void* data);
    // Shader view (none for code 16) and target or depth view, one reference each.
    bool create_render_target(uint32_t code, const target_size& size, plat::gpu::view** shader_view,
                              plat::gpu::view** target_view);
    void update_texture_level(plat::gpu::view* v, uint32_t level, uint32_t face, const void* data);
    // Bytes taken (the length cut to the level; 0 for an offset past it).
    uint32_t upload_texture_part(plat::gpu::view* v, uint32_t face, uint32_t level, const void* data,
                                 uint32_t length, uint32_t offset);
    // Writes what the parts uploaded so far into the level though it is not full; the rest of
    // the level keeps what the upload copy held (the bytes of the level's last upload in parts).
    // False when no part was uploaded.
    bool commit_texture_part(plat::gpu::view* v, uint32_t face, uint32_t level);
    void copy_texture_level(plat::gpu::view* a, uint32_t level_a, plat::gpu::view* b, uint32_t level_b,
                            bool swap);
    // Returns holding "rbackend"; unlock_readback releases it.
    readback_lock lock_readback(plat::gpu::view* target_view);
    void unlock_readback(plat::gpu::view* target_view);
    // An unordered-access view (one reference for the caller) of a structured buffer of 4-byte
    // elements holding the 2D texture's level 0, rows tightly packed; null on failure.
    plat::gpu::view* create_structured_copy(plat::gpu::view* texture_view);

    // ---- effects (dx11_effects.cpp) ----
    // Every effect state and shader comes through this cache.
    device_object_cache& object_cache() { return cache_; }
    // The effect of compiled bytes, with one reference for the caller; list gets one entry per
    // technique (at most 18) and, when the effect has fewer, a closing entry without a technique.
    // Null for refused bytes, leaving nothing behind.
    effect* create_effect(const uint8_t* bytes, size_t length, u_vector<shader_technique>& list);
    // fx_5_0 text to compiled bytes; includes come from "content\shaders\". False, logged, on error.
    bool compile_effect(const char* text, size_t length, u_vector<uint8_t>& out,
                        const plat::gpu::fx_define* defines, plat::gpu::fx_include* include = nullptr);
    // The stage mask of every slot name the effect declares, ORed over the shaders of the technique
    // that read it as "s..." (the name with its "t" made "s"), "s..._local" or the name itself;
    // names the effect does not declare keep their value.
    void texture_slot_masks(effect* fx, uint32_t technique, slot_value* slots, uint32_t count);
    // The text of shader code (GLSL); false for damaged code.
    bool disassemble(const uint8_t* code, uint32_t bytes, u_vector<char>& out);
    // The main effects ("dx10_main", "_default", "dx10_layouts"), the constant locations the camera
    // and material writes use, and the input layouts.
    void load_main_effects();
    void release_main_effects();
    shader_instance* main_effect(uint32_t i) const { return i < 3 ? main_[i] : nullptr; }
    // Drops the reflection records of effects that none of the live effects is.
    void drop_dead_reflections(effect* const* live, uint32_t count);
    uint32_t reflection_count() const { return reflections_.size(); }

    // ---- full-screen video (dx11_video.cpp) ----
    // The texture, vertex buffer, layout and "video" effect for frames of width x height; null,
    // logged, when any of them cannot be made.
    struct video_context;
    using video_fill = void (*)(void* object, uint8_t* texels, uint32_t row_pitch);
    using video_overlay = void (*)(void* object);
    static constexpr uint32_t video_layout_id = 19; // after the start picture's
    video_context* create_video_context(uint32_t width, uint32_t height);
    void release_video_context(video_context* c);
    // One frame inside "rbackend": fill, the screen quad, the overlay (recorded through the command
    // list and run at once), present. 1 when presented; 0 for an occluded window or a failure.
    uint32_t present_video_frame(video_context* c, video_fill fill, void* fill_object, video_overlay overlay,
                                 void* overlay_object);
    uint32_t video_width(const video_context* c) const;
    uint32_t video_height(const video_context* c) const;

    // ---- for tests and the front end ----
    plat::gpu::device* gpu_device() const { return dev_; }
    plat::gpu::context* gpu_context() const { return ctx_; }
    plat::gpu::swap_chain* gpu_swap_chain() const { return swap_; }
    texture* base_color_target() const { return base_rtv_; }
    // The back buffer's size (0 x 0 before the start): the render size render targets scale by.
    void back_buffer_size(uint32_t* width, uint32_t* height) const;
    texture* base_depth_target() const { return base_dsv_; }
    uint32_t vendor() const { return vendor_id_; }
    const matrix& world() const { return w_; }
    const matrix& view() const { return v_; }
    const matrix& projection() const { return p_; }
    const matrix& view_projection() const { return vp_; }
    const matrix& inverse_view_projection() const { return ivp_; }
    plat::gpu::view* slot(uint32_t stage, uint32_t i) const {
        return slots_[stage % stage_count][i % slot_count];
    }
    uint32_t slot_count_of(uint32_t stage) const { return counts_[stage % stage_count]; }
    uint32_t applied_topology() const { return topology_; }
    uint32_t video_random = 0; // the video grain's random state
    const effect_pass* current_pass() const { return pass_; }
    uint32_t bound_count() const { return bound_count_; }
    // Draws skipped because no pass was selected.
    uint32_t skipped_draws = 0;
    uint32_t binding_mode = 0;
    float applied_gamma = 0.0f;
    // width / height of the largest display mode (0 without an output).
    float display_aspect = 0.0f;
    // The 8 sampler states of the selected set (the constant-buffer code sets it; null: none).
    plat::gpu::sampler_state* const* sampler_set = nullptr;

  private:
    // dynamic_vertex_buffer and query_object: the device is both objects (one each per process).
    uint8_t* map_buffer(bool discard) override;
    void unmap_buffer() override;
    gpu_query* create_query() override;
    uint32_t read_result(query_handle& h) override;

    void drop_output();
    void set_constant_vector_at(uint32_t location, const float* v);
    void write_slots(uint32_t code, plat::gpu::view* v);
    bool create_swap_chain();
    bool make_base_targets();
    void bind_base_targets();
    void release_base_targets();
    void release_bound_views();
    // What frame end forgets, after a video frame.
    void drop_video_state();
    bool apply_pending(uint32_t topology);
    void write_matrix(uint32_t location, const matrix& m);
    void write_camera(uint32_t mask);
    void* lock_buffer(plat::gpu::buffer* b);
    void unlock_buffer(plat::gpu::buffer* b, uint32_t offset, uint32_t count);
    plat::gpu::buffer* make_buffer(uint32_t size, uint32_t bind, bool staged, const void* data);
    void bind_targets(render_resource* const targets[4], uint32_t colour_slots, bool with_depth);
    static void lock_enter(void* self);
    static void lock_leave(void* self);

    struct effect_reflection;
    effect_reflection* find_reflection(effect* fx);

    device_object_cache cache_;
    u_vector<effect_reflection*> reflections_;
    shader_instance* main_[3] = {};

    bool libraries_ = false;
    uint32_t initialised_ = 0;
    device_start_services* start_services_ = nullptr;
    // The queued begin's discard: whether the frame's list owns the dynamic buffer's cycle.
    bool begin_discard_ = false;
    void begin_frame_front();
    void begin_frame_device(bool discard);
    static void begin_frame_call(void* self);
    plat::window::window* window_ = nullptr;
    plat::gpu::factory* factory_ = nullptr;
    plat::gpu::device* dev_ = nullptr;
    plat::gpu::context* ctx_ = nullptr;
    plat::gpu::swap_chain* swap_ = nullptr;
    plat::gpu::output* output_ = nullptr;
    uint32_t vendor_id_ = 0, device_id_ = 0;
    uint32_t api_level_ = 2;

    texture* base_rtv_ = nullptr;
    texture* base_dsv_ = nullptr;
    plat::gpu::texture* back_buffer_ = nullptr;
    plat::gpu::view* depth_view_ = nullptr;
    plat::gpu::view* depth_view_ro_ = nullptr;
    plat::gpu::texture* scratch_[2] = {};
    uint32_t client_w_ = 0, client_h_ = 0;

    alignas(16) matrix w_, v_, p_, iw_, iv_, ip_, wv_, vp_, wvp_, ivp_;
    uint32_t locations_[12];

    // Selection and bindings.
    effect* effect_ = nullptr;
    const effect_pass* pass_ = nullptr;
    uint32_t technique_ = 0;
    shader_instance* held_shader_ = nullptr;
    plat::gpu::view* bound_[4] = {};
    uint32_t bound_count_ = 0;
    plat::gpu::view* bound_depth_ = nullptr;
    plat::gpu::viewport viewport_ = {0, 0, 0, 0, 0, 1};
    plat::gpu::view* saved_[4] = {};
    uint32_t saved_count_ = 0;
    plat::gpu::view* saved_depth_ = nullptr;
    plat::gpu::viewport saved_viewport_ = {0, 0, 0, 0, 0, 1};
    bool targets_saved_ = false;
    struct layout_entry {
        plat::gpu::input_layout* layout;
        uint32_t stride;
    };
    u_vector<layout_entry> layouts_;
    plat::gpu::input_layout* cur_layout_ = nullptr;
    plat::gpu::buffer* cur_vb_ = nullptr;
    plat::gpu::buffer* cur_ib_ = nullptr;
    uint32_t cur_stride_ = 0;

    // The binding shadow.
    plat::gpu::view* slots_[stage_count][slot_count] = {};
    uint32_t counts_[stage_count] = {};
    plat::gpu::shader* shaders_[6] = {};
    plat::gpu::blend_state* blend_ = nullptr;
    plat::gpu::depth_stencil_state* depth_ = nullptr;
    plat::gpu::rasterizer_state* raster_ = nullptr;
    // The wireframe twin of each rasterizer state a depth-writing pass used while "r_wireframe" was
    // on (the key null for the default state); made once, dropped with the device.
    std::vector<std::pair<plat::gpu::rasterizer_state*, plat::gpu::rasterizer_state*>> wire_rasters_;
    plat::gpu::rasterizer_state* wireframe_of(plat::gpu::rasterizer_state* solid);
    uint32_t stencil_ref_ = 255;
    uint32_t topology_ = 0xFFFFFFFF;
    uint32_t dirty_ = 0xFFFFFFFF;

    plat::gpu::buffer* dynamic_gl_ = nullptr; // the dynamic buffer's object (also in buffer)
    plat::gpu::buffer* quad_ib_ = nullptr;
    // The screen-covering depth triangle's own vertices: written by the executing thread only, so
    // it never touches the recording thread's command list or its share of the dynamic buffer.
    plat::gpu::buffer* depth_triangle_ = nullptr;
    float depth_triangle_z_ = 0.0f;
    gpu_query* predicates_[64] = {};
};

// The process-wide device.
dx11_backend& render_device();
