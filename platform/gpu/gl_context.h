// Inside platform/gpu: the immediate context's class (the swap chain blits through it).
#pragma once

#include "platform/gpu/gl_internal.h"

#include <vector>

namespace plat::gpu::detail {

class gl_context final : public context {
  public:
    static constexpr uint32_t stage_count = uint32_t(stage::count);
    static constexpr uint32_t slot_count = 16;
    static constexpr uint32_t block_count = 14;
    static constexpr uint32_t stream_count = 4;
    static constexpr uint32_t max_targets = 8;

    // Made with the host's immediate context bound on the calling thread; leaves it unbound.
    gl_context();
    ~gl_context() override;

    bool make_current() override;
    void done_current() override;
    bool is_current() const override;

    void set_blend_state(blend_state* s, const float* factor, uint32_t sample_mask) override;
    void set_depth_stencil_state(depth_stencil_state* s, uint32_t stencil_ref) override;
    void set_rasterizer_state(rasterizer_state* s) override;
    void set_shader(stage st, shader* s) override;
    void set_topology(uint32_t t) override;
    void set_shader_views(stage st, uint32_t first, uint32_t count, view* const* views) override;
    void set_samplers(stage st, uint32_t first, uint32_t count, sampler_state* const* samplers) override;
    void set_constant_buffers(stage st, uint32_t first, uint32_t count, buffer* const* buffers) override;
    void set_input_layout(input_layout* l) override;
    void set_vertex_buffers(uint32_t first, uint32_t count, buffer* const* buffers, const uint32_t* strides,
                            const uint32_t* offsets) override;
    void set_index_buffer(buffer* b, format f, uint32_t offset) override;
    void set_targets(uint32_t count, view* const* colour, view* depth) override;
    void set_targets_and_uav(uint32_t count, view* const* colour, view* depth, uint32_t slot,
                             view* uav) override;
    void set_compute_uav(uint32_t slot, view* uav) override;
    void set_viewport(const viewport& v) override;
    void clear_target(view* target, const float* rgba) override;
    void clear_depth_stencil(view* depth, uint32_t flags, float z, uint8_t stencil) override;
    void draw(uint32_t vertices, uint32_t first) override;
    void draw_indexed(uint32_t indices, uint32_t first, int32_t base_vertex) override;
    void draw_instanced(uint32_t vertices, uint32_t instances, uint32_t first) override;
    void draw_indexed_instanced(uint32_t indices, uint32_t instances, uint32_t first, int32_t base_vertex,
                                uint32_t first_instance) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
    bool map(resource* r, uint32_t subresource, map_type type, mapped* out) override;
    void unmap(resource* r, uint32_t subresource) override;
    void update_subresource(resource* r, uint32_t subresource, const box* b, const void* data,
                            uint32_t row_pitch, uint32_t depth_pitch) override;
    void copy_resource(resource* dst, resource* src) override;
    void copy_subresource_region(resource* dst, uint32_t dst_sub, uint32_t x, uint32_t y, uint32_t z,
                                 resource* src, uint32_t src_sub, const box* b) override;
    void begin(query* q) override;
    void end(query* q) override;
    bool get_data(query* q, uint64_t* out) override;
    void flush() override;
    void forget_applied() override;
    call_counters& counters() override { return counters_; }

    // The texture onto the window's framebuffer, upside down (the swap chain's present).
    void blit_to_window(texture* t, uint32_t window_w, uint32_t window_h);
    feature_level feature_level_ = feature_level::level_11_0;

  private:
    struct fbo_entry {
        uint64_t serials[max_targets + 1];
        GLuint fbo;
    };

    void release_bindings();
    void purge_dead_views();
    GLuint framebuffer(view* const* colour, uint32_t count, view* depth);
    void attach(GLuint fbo, GLenum where, view* v);
    bool bind_held_targets_with(const view* v);
    void bind_framebuffer(GLuint fbo);
    void bind_storage(uint32_t binding, view* v);
    void apply_targets();
    void apply_viewport();
    void apply_blend();
    void apply_depth();
    void apply_raster();
    void apply_shaders(bool compute);
    void apply_topology(GLenum* mode);
    void apply_inputs();
    void apply_resources(bool compute);
    bool prepare_draw(GLenum* mode);
    void upload(texture* t, uint32_t sub, const box& b, const void* data, uint32_t row_pitch);
    void read(texture* t, uint32_t sub, const box& b, uint8_t* out, uint32_t bytes);
    void copy_buffer(buffer* d, uint32_t doff, buffer* s, uint32_t soff, uint32_t n);
    static view* new_view(texture* t);
    // The ring's room for a whole write of b (null when b does not go through the ring).
    uint8_t* ring_take(buffer* b);
    // Brings the contents of a ring-backed buffer back into its own storage (before a partial
    // write or a copy reads or writes it there).
    void ring_release(buffer* b);
    void ring_enter(uint32_t segment);
    void ring_destroy();

    call_counters counters_;
    GLuint vao_ = 0, pipeline_ = 0;

    // Dynamic constant buffers are rewritten whole before most draws; a discarding map makes the
    // driver allocate new storage each time (and, threaded, hand the old to its thread to free).
    // Instead their writes go to successive places of one persistently mapped buffer, bound by
    // range. The ring is four segments: entering one waits for a fence placed once every buffer
    // still backed there had been moved back to its own storage, so no issued draw reads what is
    // written next.
    struct uniform_ring {
        static constexpr uint32_t segments = 4;
        static constexpr uint32_t segment_bytes = 2u << 20;
        GLuint name = 0;
        uint8_t* base = nullptr;
        uint32_t align = 256, head = 0, segment = 0;
        // Counts the segments entered; a buffer's mark tells whether it is listed in this pass.
        uint32_t pass = 0;
        GLsync guards[segments] = {};
        // The buffers written into each segment in its current pass (a reference each).
        std::vector<buffer*> written[segments];
        bool tried = false;
    };
    uniform_ring ring_;

    // What is bound (references held).
    blend_state* blend_ = nullptr;
    float blend_factor_[4] = {1, 1, 1, 1};
    bool blend_factor_dirty_ = true;
    depth_stencil_state* depth_ = nullptr;
    uint32_t stencil_ref_ = 0;
    rasterizer_state* raster_ = nullptr;
    shader* shaders_[stage_count] = {};
    uint32_t topology_ = 0;
    view* views_[stage_count][slot_count] = {};
    sampler_state* samplers_[stage_count][slot_count] = {};
    buffer* cbuffers_[stage_count][block_count] = {};
    input_layout* layout_ = nullptr;
    buffer* vbs_[stream_count] = {};
    uint32_t strides_[stream_count] = {}, offsets_[stream_count] = {};
    buffer* ib_ = nullptr;
    uint32_t ib_offset_ = 0;
    view* colour_[max_targets] = {};
    view* depth_view_ = nullptr;
    view* uav_ = nullptr;
    uint32_t uav_slot_ = 0;
    view* cs_uav_ = nullptr;
    uint32_t cs_uav_slot_ = 0;
    viewport viewport_{0, 0, 0, 0, 0, 1};
    view* present_view_ = nullptr;

    // What GL has (uids; 0 none, 1 the default state object).
    uint64_t applied_blend_ = 0, applied_depth_ = 0, applied_raster_ = 0;
    uint32_t applied_ref_ = ~0u;
    bool depth_read_only_ = false;
    uint64_t applied_programs_[stage_count] = {};
    uint32_t applied_topology_ = ~0u;
    uint64_t applied_units_[stage_count * slot_count] = {};
    uint64_t applied_samplers_[stage_count * slot_count] = {};
    uint64_t applied_blocks_[stage_count * block_count] = {};
    uint32_t applied_block_offsets_[stage_count * block_count] = {};
    uint64_t applied_layout_ = ~0ull;
    uint32_t enabled_attributes_ = 0;
    uint64_t applied_vbs_[stream_count] = {};
    uint32_t applied_strides_[stream_count] = {}, applied_offsets_[stream_count] = {};
    uint64_t applied_ib_ = 0;
    uint64_t applied_targets_[max_targets + 1] = {};
    GLuint applied_fbo_ = 0;
    uint64_t applied_uav_ = 0;
    viewport applied_viewport_{-1, -1, -1, -1, -1, -1};
    std::vector<fbo_entry> fbos_;
};

} // namespace plat::gpu::detail
