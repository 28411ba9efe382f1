// render_cmd_list: the recording side of the renderer.
//
// One process-wide object into which every draw of a frame is written as command words
// (render_words.h). It owns the command buffer being filled (never null between operations), the
// camera matrices whose products it keeps in step, and the dynamic-data area: vertices made during
// the frame are written into a staging buffer that travels to the device's 1 MiB dynamic vertex
// buffer as one range, or, for reservations too large for staging, straight into the device's
// mapping. Full buffers and closed ranges go to the backend (rbackend.h).
//
// Recording never allocates and a command never spans two buffers: each operation checks that its
// words and the end word fit, and submits first when they do not. 16-float payloads start on a
// 16-byte boundary (pad words before the command word). One thread records at a time, without a
// lock; locks are taken only when handing over to the backend.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "urender/device/backend_api.h"
#include "urender/device/render_words.h"

#include <cstring>

class rbackend;
class shader_instance;
class texture_binding_set;

class render_cmd_list {
  public:
    static constexpr uint32_t staging_bytes = 0x8000;
    static constexpr uint32_t dynamic_bytes = 0x100000;

    // Takes its command and staging buffers from the backend. Its dynamic data starts at byte
    // data_first of the device's buffer: a list other than the frame's keeps to a window of its own
    // there and never discards the buffer, so the frame's data stays intact.
    explicit render_cmd_list(rbackend& backend, uint32_t data_first = 0);
    // Gives both buffers back (whatever was recorded and not submitted is dropped).
    ~render_cmd_list();
    render_cmd_list(const render_cmd_list&) = delete;
    render_cmd_list& operator=(const render_cmd_list&) = delete;

    // ---- the recording table ----
    // The device's quad index buffer slot, for the index buffer of quad stream commands.
    device_object* const* quad_index_buffer() const;
    uint32_t device_value() const;
    // Reserves count elements of stride bytes in the dynamic data; first receives the index (in
    // strides from the start of the dynamic buffer) of the first element. A reservation past the end
    // of the buffer from the list's first byte (or of stride 0) can never fit: it is refused with a message
    // (null, nothing recorded). Null also when a direct reservation finds no device to map.
    void* reserve_data(uint32_t count, uint32_t stride, uint32_t* first);
    void commit_data(uint32_t count, uint32_t stride);
    // The dynamic buffer's slot for stream commands (null without a device).
    device_object* const* dynamic_buffer_handle() const;
    void set_streams(uint32_t layout, device_object* const* vertices, device_object* const* indices) {
        set_streams(layout, uint64_t(uintptr_t(vertices)), uint64_t(uintptr_t(indices)));
    }
    void set_streams(uint32_t layout, uint64_t vertices, uint64_t indices) {
        uint32_t* w = reserve_words(6);
        w[0] = rcmd_word(rcmd_set_streams);
        w[1] = layout;
        rcmd_put_handle(w + 2, vertices);
        rcmd_put_handle(w + 4, indices);
    }
    void draw_indexed(uint32_t type, uint32_t base_vertex, uint32_t vertex_count, uint32_t first_index,
                      uint32_t primitives) {
        uint32_t* w = reserve_words(5);
        w[0] = rcmd_word(rcmd_draw_indexed);
        w[1] = rcmd_pack_draw(type, primitives);
        w[2] = base_vertex;
        w[3] = vertex_count;
        w[4] = first_index;
    }
    // Begins or ends the query held in *slot (read when the buffer runs; an empty slot is ignored).
    void query_begin(gpu_query* const* slot) {
        uint32_t* w = reserve_words(3);
        w[0] = rcmd_word(rcmd_query_begin);
        rcmd_put_handle(w + 1, slot);
    }
    void query_end(gpu_query* const* slot) {
        uint32_t* w = reserve_words(3);
        w[0] = rcmd_word(rcmd_query_end);
        rcmd_put_handle(w + 1, slot);
    }
    // fn(argument) on the thread that executes the buffer, at this point of it.
    void call(void (*fn)(uint64_t), uint64_t argument) {
        uint32_t* w = reserve_words(5);
        w[0] = rcmd_word(rcmd_call);
        rcmd_put_handle(w + 1, argument);
        rcmd_put_handle(w + 3, uint64_t(uintptr_t(fn)));
    }
    // Instance data at a byte offset of the dynamic buffer; count in bits 0-15, stride in 16-31.
    void draw_instanced(uint32_t type, uint32_t primitives, uint32_t base_vertex, uint32_t unused,
                        uint32_t first_index, uint32_t byte_offset, uint32_t count_and_stride) {
        uint32_t* w = reserve_words(7);
        w[0] = rcmd_word(rcmd_draw_instanced);
        w[1] = rcmd_pack_draw(type, primitives);
        w[2] = base_vertex;
        w[3] = unused;
        w[4] = first_index;
        w[5] = byte_offset;
        w[6] = count_and_stride;
    }
    void draw(uint32_t type, uint32_t first_vertex, uint32_t primitives) {
        uint32_t* w = reserve_words(3);
        w[0] = rcmd_word(rcmd_draw);
        w[1] = rcmd_pack_draw(type, primitives);
        w[2] = first_vertex;
    }
    float float_property() const;
    // Shared constant vector number 20.
    void set_vector20(const vec4f& v);
    // The technique found by name (0 without a name, 0xFFFFFFFF when the effect lacks it) and, when
    // it has pass data, that pass data with priority 20.
    void set_effect(const shader_instance* effect, const char* technique);
    // A technique's texture binding set with its priority; nothing for none.
    void set_pass_data(const texture_binding_set* pass, float priority);
    uint32_t is_initialised() const;
    float display_modes(u_vector<display_mode>& out) const;

    // ---- direct recording ----
    // Stores the world matrix (the world x view product follows) and records its first three columns
    // as three rows of four: the transposed 3 x 4 form.
    void set_world(const matrix& m) {
        world_ = m;
        world_view_ = matrix_mul(world_, view_);
        uint32_t* w = aligned_block(rcmd_word(rcmd_set_world), 0, 12) + 1;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(w + r * 4 + c, &world_.m[c][r], 4);
    }
    void set_view_matrix(const matrix& m);
    void set_projection_matrix(const matrix& m);
    void set_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float min_depth,
                      float max_depth);
    // Clears the bound colour targets to c (red, green, blue, alpha).
    void clear_color(const float (&c)[4]);
    // Constant matrix number 13: the given matrix, or the screen projection of the viewport size.
    void set_constant_matrix(const matrix* m);
    // Constant matrix number (as the shaders number their constants) = m.
    void set_constant_matrix_at(uint32_t number, const matrix& m);
    void draw_fullscreen_triangle();
    // Closes the data range, ends the buffer and hands it over (an empty buffer is not submitted).
    void submit();
    void close_data_range();

    // Room for n words at the position (submitting first when they and the end word do not fit);
    // the caller writes them. For the recorders that write their commands inline.
    uint32_t* reserve_words(uint32_t n) {
        if (position_ + n + 1 >= rcmd_buffer_words) submit();
        uint32_t* w = buffer_ + position_;
        position_ += n;
        return w;
    }

    // The screen projection of a w x h screen: pixel (0, 0) to the top-left of clip space.
    static void screen_projection(matrix& out, uint32_t w, uint32_t h);

    const uint32_t* buffer() const { return buffer_; }
    uint32_t position() const { return position_; }
    uint32_t range_start() const { return range_start_; }
    uint32_t range_end() const { return range_end_; }
    const matrix& world() const { return world_; }
    const matrix& view() const { return view_; }
    const matrix& projection() const { return projection_; }
    const matrix& world_view() const { return world_view_; }
    const matrix& view_projection() const { return view_projection_; }
    const uint32_t* viewport() const { return viewport_; }
    // The render-size setter writes the viewport too.
    void store_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
    // The device's begin-frame starts a cycle of the dynamic buffer.
    void begin_cycle();
    // begin_cycle's own half: the data range starts again at the list's first byte. True when the
    // list owns the dynamic buffer's cycle (then the device discards it where its commands run).
    bool restart_range() {
        range_start_ = range_end_ = data_first_;
        return data_first_ == 0;
    }

  private:
    // Writes pads and the opcode so that a block of `words` floats after the opcode and `lead_u32s`
    // further words starts on a multiple of 4; returns the opcode's place.
    uint32_t* aligned_block(uint32_t opcode_word, uint32_t lead_u32s, uint32_t words) {
        // The block starts at the first multiple of 4 after the opcode and its u32s.
        uint32_t target = (position_ + 4 + lead_u32s) & ~3u;
        if (target + words + 1 >= rcmd_buffer_words) {
            submit();
            target = (position_ + 4 + lead_u32s) & ~3u;
        }
        const uint32_t opcode_at = target - 1 - lead_u32s;
        uint32_t* b = buffer_;
        for (uint32_t i = position_; i < opcode_at; ++i)
            b[i] = rcmd_pad_word;
        b[opcode_at] = opcode_word;
        position_ = target + words;
        return b + opcode_at;
    }
    void wrap();
    dynamic_vertex_buffer* dynamic() const;

    rbackend& backend_;
    uint32_t* buffer_;
    uint32_t position_ = 0;
    alignas(16) matrix world_;
    alignas(16) matrix view_;
    alignas(16) matrix projection_;
    alignas(16) matrix world_view_;
    alignas(16) matrix view_projection_;
    uint32_t viewport_[4] = {0, 0, 0, 0};
    uint8_t* staging_;
    uint32_t range_start_ = 0;
    uint32_t range_end_ = 0;
    uint32_t last_reservation_ = 0;
    uint32_t data_first_ = 0;
    // A direct reservation holds the device mapping (and "rbackend") until its commit.
    bool mapped_ = false;
};

// The process-wide command list on the process-wide backend, made on first use; on a thread inside
// a render_commands_scope, that scope's list instead.
render_cmd_list& render_commands();

// While it lives, render_commands() on this thread is the given list: a thread that draws beside
// the frame (the video player's overlay) records into a list of its own, never into the one the
// frame's thread is filling without a lock. Scopes nest.
class render_commands_scope {
  public:
    explicit render_commands_scope(render_cmd_list& list);
    ~render_commands_scope();
    render_commands_scope(const render_commands_scope&) = delete;
    render_commands_scope& operator=(const render_commands_scope&) = delete;

  private:
    render_cmd_list* previous_;
};
