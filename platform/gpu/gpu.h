// platform/gpu: a Direct3D-11-shaped GPU layer over OpenGL 4.5 core (EGL; Mesa's llvmpipe without
// a GPU).
//
// Shape: a factory finds the adapter (one: the GL renderer) and its outputs (SDL's displays; none
// without a window), makes a device with its immediate context at the best feature level offered,
// and swap chains for a window. The device makes buffers, textures, views, shaders, input layouts,
// state objects and queries; the context binds them, draws, clears, copies, maps and reads back.
//
// Orientation and depth: every context runs with glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE), so
// clip-space depth is 0..1, memory row 0 of a texture is the top of the picture, viewports count
// rows from the top, and a triangle in the upper-left of clip space lands in the upper-left rows.
// The swap chain's buffer is an ordinary texture; present blits it to the window upside down (the
// window's row 0 is its bottom) and swaps.
//
// Contexts and threads: the immediate context is one GL context that moves between threads:
// make_current() binds it on the calling thread (the device's user does that when it takes its
// device lock) and done_current() releases it. Creation calls run on any thread: a thread without
// the immediate context gets its own context in the same share group (surfaceless), and a fence
// waited on before the call returns makes the new object complete for every context. Vertex-array,
// framebuffer and pipeline objects are not shared in GL: they exist only in the immediate context.
//
// Hosts: without a window, an EGL surfaceless display (tests; frames stay in their textures for
// read-back, and the factory has no output, so no display modes). With a window, SDL's EGL context
// on it (SDL_HINT_VIDEO_X11_FORCE_EGL is set by platform/window). Vertical sync is whatever
// SDL_GL_SetSwapInterval gets; when it fails the layer says so and reports no sync.
//
// Shaders enter as GLSL 450, one program per stage, with a binding table that says which register
// each resource of the source takes: texture/sampler pairs (t and s registers), constant blocks
// (b0 to b13), unordered-access blocks (u registers) and vertex inputs (semantic name and index).
// The layer sets the GL bindings from the table: stage s, register r lands on unit s * 16 + pair,
// block binding s * 14 + b, storage binding s * 8 + u. Below feature level 11_0 hull, domain and
// compute shaders and unordered-access views are refused.
//
// Not as Direct3D: staging resources are CPU memory (copies to and from them are GL uploads and
// read-backs); a shader view samples its texture's own storage (no reinterpreted formats);
// sampling a depth texture that is attached read-only to the bound framebuffer is undefined in GL
// even with depth writes masked (Mesa allows it); no multisampling; gamma ramps go to the X server's CRTC
// through XRandR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu_types.h"

namespace plat::gpu {

// The DXGI numbering of the formats the renderer uses.
enum class format : uint32_t {
    unknown = 0,
    r32g32b32a32_float = 2,
    r32g32b32_float = 6,
    r16g16b16a16_float = 10,
    r16g16b16a16_unorm = 11,
    r16g16b16a16_sint = 14,
    r32g32_float = 16,
    r32g8x24_typeless = 19,
    d32_float_s8x24_uint = 20,
    r32_float_x8x24_typeless = 21,
    r8g8b8a8_typeless = 27,
    r8g8b8a8_unorm = 28,
    r8g8b8a8_unorm_srgb = 29,
    r8g8b8a8_uint = 30,
    r8g8b8a8_snorm = 31,
    r16g16_float = 34,
    r16g16_unorm = 35,
    r16g16_uint = 36,
    r16g16_sint = 38,
    r32_typeless = 39,
    d32_float = 40,
    r32_float = 41,
    r32_uint = 42,
    r24g8_typeless = 44,
    d24_unorm_s8_uint = 45,
    r24_unorm_x8_typeless = 46,
    r8g8_unorm = 49,
    r16_uint = 57,
    r8_unorm = 61,
    a8_unorm = 65,
    bc1_unorm = 71,
    bc1_unorm_srgb = 72,
    bc3_unorm = 77,
    bc3_unorm_srgb = 78,
    b8g8r8a8_unorm = 87,
};
// Bytes per texel (per 4 x 4 block for the BC formats); 0 for unknown.
uint32_t format_bytes(format f);
bool format_is_block(format f);
bool format_is_depth(format f); // a texture of this format is made for depth-stencil

enum class feature_level : uint32_t { level_10_0 = 0xa000, level_10_1 = 0xa100, level_11_0 = 0xb000 };

enum bind_flags : uint32_t {
    bind_vertex = 0x1,
    bind_index = 0x2,
    bind_constant = 0x4,
    bind_shader_resource = 0x8,
    bind_render_target = 0x20,
    bind_depth_stencil = 0x40,
    bind_unordered_access = 0x80,
};
enum class usage : uint32_t { default_ = 0, immutable = 1, dynamic = 2, staging = 3 };
enum cpu_access : uint32_t { cpu_write = 0x10000, cpu_read = 0x20000 };
enum misc_flags : uint32_t { misc_cube = 0x4, misc_structured = 0x40 };

struct buffer_desc {
    uint32_t bytes = 0;
    usage use = usage::default_;
    uint32_t bind = 0;
    uint32_t cpu = 0;
    uint32_t misc = 0;
    uint32_t stride = 0; // structured buffers
};

enum class dimension : uint32_t { buffer, texture1d, texture2d, texture3d };

struct texture_desc {
    dimension dim = dimension::texture2d;
    uint32_t width = 1, height = 1, depth = 1; // depth: 3D textures only
    uint32_t levels = 1;                       // 0: the full chain
    uint32_t slices = 1;                       // array slices (6 for a cube)
    format fmt = format::unknown;
    usage use = usage::default_;
    uint32_t bind = 0;
    uint32_t cpu = 0;
    uint32_t misc = 0;
};

// Initial data of one subresource.
struct subresource_data {
    const void* data = nullptr;
    uint32_t row_pitch = 0;
    uint32_t slice_pitch = 0;
};

struct box {
    uint32_t left, top, front, right, bottom, back;
};

enum class resource_kind : uint32_t { buffer, texture };

class resource : public device_child {
  public:
    resource_kind kind;

  protected:
    explicit resource(resource_kind k) : kind(k) {}
};

class buffer final : public resource {
  public:
    buffer() : resource(resource_kind::buffer) {}
    buffer_desc desc;
    uint32_t gl_name = 0;
    uint8_t* cpu = nullptr; // staging buffers live in CPU memory
    // Dynamic constant buffers written whole: where the context's uniform ring holds the contents
    // (~0u: in gl_name), and the ring pass the buffer was last listed in.
    uint32_t ring_offset = ~0u;
    uint32_t ring_mark = 0;

  private:
    ~buffer() override;
};

class texture final : public resource {
  public:
    texture() : resource(resource_kind::texture) {}
    texture_desc desc;
    uint32_t gl_name = 0;
    uint32_t gl_target = 0;
    // Staging textures: each subresource in CPU memory, tightly packed rows.
    uint8_t* cpu = nullptr;
    uint32_t subresource_count() const {
        return desc.levels * (desc.dim == dimension::texture3d ? 1 : desc.slices);
    }
    uint32_t level_width(uint32_t level) const;
    uint32_t level_height(uint32_t level) const;
    uint32_t level_depth(uint32_t level) const;
    uint32_t row_pitch(uint32_t level) const;   // tightly packed (blocks: a row of blocks)
    uint32_t level_bytes(uint32_t level) const; // one slice of the level
    size_t cpu_offset(uint32_t subresource) const;

  private:
    ~texture() override;
};

enum class view_kind : uint32_t { shader, target, depth, unordered };

struct view_desc {
    format fmt = format::unknown; // unknown: the resource's own
    uint32_t first_level = 0;     // target and depth views: the level written
    uint32_t first_slice = 0;
    uint32_t slices = 1; // target views of arrays: slices bound (all: 0xFFFFFFFF)
    bool read_only_depth = false;
    bool read_only_stencil = false;
    uint32_t first_element = 0, elements = 0; // buffer views
};

class view final : public device_child {
  public:
    view_kind kind = view_kind::shader;
    view_desc desc;
    resource* res = nullptr; // holds a reference
    uint64_t serial = 0;     // never reused: framebuffers cached in the context are keyed by it
    texture* tex() const {
        return res && res->kind == resource_kind::texture ? static_cast<texture*>(res) : nullptr;
    }

  private:
    ~view() override;
};

enum class stage : uint32_t { pixel, vertex, hull, domain, geometry, compute, count };

enum class binding_kind : uint32_t { texture_sampler, block, storage, input };
// One line of a shader's binding table. name is the GLSL name of the sampler, block or storage
// block; for inputs it is the semantic ("POSITION"). reg: t, b or u register, or semantic index;
// sampler: s register of a texture pair; location: the input's layout location.
struct shader_binding {
    binding_kind kind;
    const char* name;
    uint32_t reg;
    uint32_t sampler;
    uint32_t location;
};
struct shader_source {
    const char* glsl = nullptr;
    const shader_binding* bindings = nullptr;
    uint32_t binding_count = 0;
};

constexpr uint32_t max_pairs = 16;
constexpr uint32_t max_inputs = 16;
class shader final : public device_child {
  public:
    stage st = stage::vertex;
    uint32_t gl_program = 0;
    struct pair {
        uint8_t texture_reg, sampler_reg;
    };
    pair pairs[max_pairs] = {};
    uint32_t pair_count = 0;
    // The constant-buffer registers the program reads (bit n: bn); the others need no binding.
    uint32_t block_mask = 0;
    struct input {
        char semantic[24];
        uint32_t index, location;
    };
    input inputs[max_inputs] = {};
    uint32_t input_count = 0;

  private:
    ~shader() override;
};

struct input_element {
    const char* semantic;
    uint32_t semantic_index;
    format fmt;
    uint32_t slot;
    uint32_t offset;
    bool per_instance;
    uint32_t step_rate;
};
class input_layout final : public device_child {
  public:
    struct attribute {
        uint32_t location, slot, offset, components, gl_type;
        bool normalized, integer, per_instance;
        uint32_t step_rate;
    };
    attribute attributes[max_inputs] = {};
    uint32_t count = 0;

  private:
    ~input_layout() override = default;
};

enum class blend : uint32_t {
    zero = 1,
    one = 2,
    src_color = 3,
    inv_src_color = 4,
    src_alpha = 5,
    inv_src_alpha = 6,
    dest_alpha = 7,
    inv_dest_alpha = 8,
    dest_color = 9,
    inv_dest_color = 10
};
enum class blend_op : uint32_t { add = 1, subtract = 2, rev_subtract = 3, min = 4, max = 5 };
struct blend_target {
    bool enable = false;
    blend src = blend::one, dest = blend::zero;
    blend_op op = blend_op::add;
    blend src_alpha = blend::one, dest_alpha = blend::zero;
    blend_op op_alpha = blend_op::add;
    uint8_t write_mask = 0xf;
};
struct blend_desc {
    bool independent = false;
    blend_target targets[8];
};
class blend_state final : public device_child {
  public:
    blend_desc desc;
};

enum class compare : uint32_t {
    never = 1,
    less,
    equal,
    less_equal,
    greater,
    not_equal,
    greater_equal,
    always
};
enum class stencil_op : uint32_t { keep = 1, zero, replace, incr_sat, decr_sat, invert, incr, decr };
struct stencil_face {
    stencil_op fail = stencil_op::keep, depth_fail = stencil_op::keep, pass = stencil_op::keep;
    compare func = compare::always;
};
struct depth_stencil_desc {
    bool depth_enable = true;
    bool depth_write = true;
    compare depth_func = compare::less;
    bool stencil_enable = false;
    uint8_t read_mask = 0xff, write_mask = 0xff;
    stencil_face front, back;
};
class depth_stencil_state final : public device_child {
  public:
    depth_stencil_desc desc;
};

enum class fill : uint32_t { wireframe = 2, solid = 3 };
enum class cull : uint32_t { none = 1, front = 2, back = 3 };
struct rasterizer_desc {
    fill fill_mode = fill::solid;
    cull cull_mode = cull::back;
    bool front_ccw = false;
    int32_t depth_bias = 0;
    float slope_bias = 0.0f;
    bool depth_clip = true;
    bool scissor = false;
};
class rasterizer_state final : public device_child {
  public:
    rasterizer_desc desc;
};

enum class filter : uint32_t { point, linear, anisotropic };
enum class address : uint32_t { wrap = 1, mirror = 2, clamp = 3, border = 4 };
struct sampler_desc {
    filter min = filter::linear, mag = filter::linear, mip = filter::linear;
    address u = address::wrap, v = address::wrap, w = address::wrap;
    float lod_bias = 0.0f;
    uint32_t max_anisotropy = 1;
    bool comparison = false;
    compare func = compare::less_equal;
    float border[4] = {0, 0, 0, 0};
    float min_lod = 0.0f, max_lod = 1000.0f;
};
class sampler_state final : public device_child {
  public:
    sampler_desc desc;
    uint32_t gl_name = 0;

  private:
    ~sampler_state() override;
};

// The Direct3D topology numbers.
enum topology : uint32_t {
    topology_none = 0,
    topology_points = 1,
    topology_lines = 2,
    topology_line_strip = 3,
    topology_triangles = 4,
    topology_triangle_strip = 5,
    topology_patches_1 = 33, // 33 + n - 1: patch list of n control points
};

struct viewport {
    float x, y, width, height, min_depth, max_depth;
};

enum class map_type : uint32_t {
    read = 1,
    write = 2,
    read_write = 3,
    write_discard = 4,
    write_no_overwrite = 5
};
struct mapped {
    uint8_t* data = nullptr;
    uint32_t row_pitch = 0;
    uint32_t depth_pitch = 0;
};

enum clear_flags : uint32_t { clear_depth = 1, clear_stencil = 2 };

// What the context sent to GL: every GL call it made, and the share of state-setting calls and
// draws. Tests and benchmarks compare them; the counts only grow (reset_counters zeroes them).
struct call_counters {
    uint64_t calls = 0;    // every GL call of the context
    uint64_t state = 0;    // blend, depth-stencil, rasterizer, shader stages, topology
    uint64_t textures = 0; // texture-unit and sampler binds
    uint64_t buffers = 0;  // vertex, index and constant buffer binds and input layouts
    uint64_t targets = 0;  // framebuffer binds
    uint64_t draws = 0;    // draws and dispatches
    uint64_t clears = 0;
    uint64_t presents = 0;    // buffers swapped to a window
    uint64_t ring_writes = 0; // whole constant-buffer writes placed in the context's ring
};

class device;
class swap_chain;

class context {
  public:
    virtual ~context() = default;

    // Binds the immediate context on the calling thread / releases it. Nesting is the caller's.
    virtual bool make_current() = 0;
    virtual void done_current() = 0;
    // True when this context is bound on the calling thread.
    virtual bool is_current() const = 0;

    virtual void set_blend_state(blend_state* s, const float* factor, uint32_t sample_mask) = 0;
    virtual void set_depth_stencil_state(depth_stencil_state* s, uint32_t stencil_ref) = 0;
    virtual void set_rasterizer_state(rasterizer_state* s) = 0;
    virtual void set_shader(stage st, shader* s) = 0;
    virtual void set_topology(uint32_t t) = 0;
    virtual void set_shader_views(stage st, uint32_t first, uint32_t count, view* const* views) = 0;
    virtual void set_samplers(stage st, uint32_t first, uint32_t count, sampler_state* const* samplers) = 0;
    virtual void set_constant_buffers(stage st, uint32_t first, uint32_t count, buffer* const* buffers) = 0;
    virtual void set_input_layout(input_layout* l) = 0;
    virtual void set_vertex_buffers(uint32_t first, uint32_t count, buffer* const* buffers,
                                    const uint32_t* strides, const uint32_t* offsets) = 0;
    virtual void set_index_buffer(buffer* b, format f, uint32_t offset) = 0;
    // Up to 8 colour views and a depth view; null entries bind nothing there.
    virtual void set_targets(uint32_t count, view* const* colour, view* depth) = 0;
    // The targets and one unordered-access view at slot (pixel stage).
    virtual void set_targets_and_uav(uint32_t count, view* const* colour, view* depth, uint32_t slot,
                                     view* uav) = 0;
    virtual void set_compute_uav(uint32_t slot, view* uav) = 0;
    virtual void set_viewport(const viewport& v) = 0;

    virtual void clear_target(view* target, const float* rgba) = 0;
    virtual void clear_depth_stencil(view* depth, uint32_t flags, float z, uint8_t stencil) = 0;

    virtual void draw(uint32_t vertices, uint32_t first) = 0;
    virtual void draw_indexed(uint32_t indices, uint32_t first, int32_t base_vertex) = 0;
    virtual void draw_indexed_instanced(uint32_t indices, uint32_t instances, uint32_t first,
                                        int32_t base_vertex, uint32_t first_instance) = 0;
    // Non-indexed vertices in instances, with no vertex buffer needed: the vertex stage builds its
    // corners from the vertex and instance ids. A device without it draws nothing.
    virtual void draw_instanced(uint32_t /*vertices*/, uint32_t /*instances*/, uint32_t /*first*/) {}
    virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;

    // Staging resources map their CPU memory; dynamic buffers map with discard or no-overwrite.
    virtual bool map(resource* r, uint32_t subresource, map_type type, mapped* out) = 0;
    virtual void unmap(resource* r, uint32_t subresource) = 0;
    // box null: the whole subresource. Buffers: box left/right are bytes.
    virtual void update_subresource(resource* r, uint32_t subresource, const box* b, const void* data,
                                    uint32_t row_pitch, uint32_t depth_pitch) = 0;
    virtual void copy_resource(resource* dst, resource* src) = 0;
    virtual void copy_subresource_region(resource* dst, uint32_t dst_sub, uint32_t x, uint32_t y, uint32_t z,
                                         resource* src, uint32_t src_sub, const box* b) = 0;

    virtual void begin(query* q) = 0;
    virtual void end(query* q) = 0;
    // False while the result is not there.
    virtual bool get_data(query* q, uint64_t* out) = 0;
    // Makes everything issued so far reach the GPU.
    virtual void flush() = 0;
    // Forgets what GL was given, so the next draw sends every binding again (benchmarks compare
    // the filtered path with this).
    virtual void forget_applied() = 0;

    virtual call_counters& counters() = 0;
    void reset_counters() { counters() = call_counters{}; }
};

class device {
  public:
    virtual ~device() = default;
    virtual feature_level level() const = 0;

    // Null on failure (a message in last_error()). Data: one entry per subresource, or null.
    virtual buffer* create_buffer(const buffer_desc& d, const void* data) = 0;
    virtual texture* create_texture(const texture_desc& d, const subresource_data* data) = 0;
    virtual view* create_view(view_kind k, resource* r, const view_desc* d) = 0;
    virtual shader* create_shader(stage st, const shader_source& src) = 0;
    virtual input_layout* create_input_layout(const input_element* e, uint32_t count, shader* vs) = 0;
    virtual blend_state* create_blend_state(const blend_desc& d) = 0;
    virtual depth_stencil_state* create_depth_stencil_state(const depth_stencil_desc& d) = 0;
    virtual rasterizer_state* create_rasterizer_state(const rasterizer_desc& d) = 0;
    virtual sampler_state* create_sampler_state(const sampler_desc& d) = 0;
    virtual query* create_query(bool predicate) = 0;
};

struct mode {
    uint32_t width, height;
    uint32_t refresh_num, refresh_den;
    format fmt;
};

struct gamma_caps {
    uint32_t control_points = 0;
};

// A display of the window system (SDL's).
class output {
  public:
    virtual ~output() = default;
    // Modes of the display in format f (only R8G8B8A8_UNORM), at most capacity; the count.
    virtual uint32_t modes(format f, mode* out, uint32_t capacity) = 0;
    // The mode nearest in size; false when there is none.
    virtual bool closest_mode(const mode& want, mode* out) = 0;
    virtual bool gamma_capabilities(gamma_caps* out) = 0;
    // One curve for red, green and blue: n (the capabilities' control points) values in [0, 1]; the
    // X server's CRTC ramp (XRandR). Kept until the swap chain leaves full screen or goes, which
    // put back the ramp the display had.
    virtual bool set_gamma(const float* curve, uint32_t n) = 0;
    // The red curve the X server holds for the display, n values, once this process gave it one (a
    // set or the put-back ramp); false before that.
    virtual bool gamma(float* curve, uint32_t n) = 0;
};

struct adapter_info {
    uint32_t vendor_id = 0; // GL has none: 0
    uint32_t device_id = 0;
    char description[128] = {};
};

struct swap_chain_desc {
    uint32_t width = 0, height = 0; // 0: the window's client size
    format fmt = format::r8g8b8a8_unorm;
    uint32_t buffers = 3;
    bool windowed = true;
    uint32_t refresh_num = 0, refresh_den = 1;
};

enum present_result : uint32_t { present_ok = 0, present_occluded = 1, present_failed = 2 };
enum present_flags : uint32_t { present_test = 1 };

class swap_chain {
  public:
    virtual ~swap_chain() = default;
    // The buffer (a 2D render-target texture) with a reference for the caller.
    virtual texture* buffer() = 0;
    // interval: 0 or 1 (sync to vertical blank when the host could set it). present_test only
    // reports whether a present could show (occluded: the window is hidden or minimised).
    // Called with the immediate context current.
    virtual present_result present(uint32_t interval, uint32_t flags) = 0;
    // New buffers of that size (0: the window's client size); the old buffer must be released.
    virtual bool resize_buffers(uint32_t width, uint32_t height) = 0;
    virtual bool fullscreen() const = 0;
    virtual bool set_fullscreen(bool on) = 0;
    virtual void size(uint32_t* w, uint32_t* h) const = 0;
    // The output the window is on (null without one), with a reference for the caller.
    virtual output* containing_output() = 0;
    // False after a failed SDL_GL_SetSwapInterval: presents never wait for the vertical blank.
    virtual bool vsync_works() const = 0;
};

// What the layer starts from. window: an SDL_Window made with window_desc::opengl (null: surfaceless).
class factory {
  public:
    virtual ~factory() = default;
    // One adapter (index 0); false past it.
    virtual bool adapter(uint32_t index, adapter_info* out) = 0;
    // Outputs 0 .. n - 1 (SDL's displays; none without a window); null past the last.
    virtual output* enum_output(uint32_t index) = 0;
    // The levels tried in order; the first the context reaches is taken. With a window the immediate
    // context is made on it (SDL), else surfaceless. Null, with the reason in last_error(), when no
    // GL 4.5 core context can be had.
    virtual bool create_device(const feature_level* levels, uint32_t count, device** out_device,
                               context** out_context, feature_level* out_level) = 0;
    // The best level a device of this factory would reach, without making one; false when no GL 4.5
    // core context can be had (the reason in last_error()).
    virtual bool highest_level(feature_level* out) = 0;
    // With the device of this factory.
    virtual swap_chain* create_swap_chain(device* d, const swap_chain_desc& desc) = 0;
};

// The libraries the layer opens (dlopen), in order.
uint32_t library_count();
const char* library_name(uint32_t index);
// True when the library can be opened (or was opened already).
bool probe_library(const char* name);
// Tests: this library counts as missing (null: none).
void set_missing_library(const char* name);
// Tests: device creation reaches no level above this one (null: no cap).
void set_level_cap(const feature_level* cap);
// Tests: the GL version asked of context creation (0, 0: 4.5).
void set_context_version(uint32_t major, uint32_t minor);

// window: an SDL_Window* or null.
factory* create_factory(void* window);
// The reason of the last failure on the calling thread ("" when none).
const char* last_error();

// Counters of every context made since start (the immediate one's are in context::counters).
uint32_t worker_contexts();
// Gamma ramps the outputs accepted since start.
uint32_t gamma_ramps_set();

} // namespace plat::gpu
