/*
 * Records render commands as 32-bit words in a buffer taken from an rbackend, and gathers vertex
 * data beside them in a staging buffer that mirrors one open byte range of the device's dynamic
 * buffer. Callers reserve data, fill it, commit it, then record draws that name the returned first
 * element. submit() queues the open data range ahead of the words, so the data is written before
 * the draws that read it. When the dynamic buffer is used up, wrap() drains the backend and starts
 * again at data_first_. Callers reach the current list through render_commands(), which a scope
 * can redirect for its own thread.
 */
#include "urender/device/render_cmd_list.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "urender/device/rbackend.h"
#include "urender/shaders/dynamic_vertex_buffer.h"
#include "urender/shaders/shader_instance.h"

#include <cstring>

namespace {

// Gives an element index, not a byte offset: the first whole element at or after byte v. With v =
// 100 and stride 12 it is 111 / 12 = 9, which is byte 108. The sum is 64-bit so it cannot
// overflow; stride must not be zero.
uint32_t round_up(uint32_t v, uint32_t stride) {
    return uint32_t((uint64_t(v) + stride - 1) / stride);
}

// Thread-local, so a scope opened on one thread leaves the list other threads record into
// unchanged.
thread_local render_cmd_list* t_scoped_list = nullptr;

} // namespace

render_cmd_list& render_commands() {
    if (render_cmd_list* scoped = t_scoped_list) return *scoped;
    // render_backend() finishes building its static before this list is built, so the list is
    // destroyed first and can still hand its buffers back.
    static render_cmd_list list(render_backend());
    return list;
}

render_commands_scope::render_commands_scope(render_cmd_list& list) : previous_(t_scoped_list) {
    t_scoped_list = &list;
}

// Restoring the previous list lets scopes nest; they must end in reverse order, on the thread that
// opened them.
render_commands_scope::~render_commands_scope() {
    t_scoped_list = previous_;
}

render_cmd_list::render_cmd_list(rbackend& backend, uint32_t data_first)
    : backend_(backend), range_start_(data_first), range_end_(data_first), data_first_(data_first) {
    buffer_ = backend_.get_buffer();
    // Staging comes from the same pool as the command buffers because submit_range swaps it
    // through the same free list.
    staging_ = reinterpret_cast<uint8_t*>(backend_.get_buffer());
    world_ = view_ = projection_ = world_view_ = view_projection_ = matrix::identity();
}

// Words and data not yet submitted are dropped here. The backend must outlive the list, since both
// buffers return to it.
render_cmd_list::~render_cmd_list() {
    if (mapped_) {
        if (dynamic_vertex_buffer* d = dynamic()) d->unmap();
        mapped_ = false;
    }
    backend_.return_buffer(buffer_);
    backend_.return_buffer(reinterpret_cast<uint32_t*>(staging_));
}

dynamic_vertex_buffer* render_cmd_list::dynamic() const {
    return g_backend ? g_backend->dynamic_vb : nullptr;
}

device_object* const* render_cmd_list::quad_index_buffer() const {
    // Yields the address of the device's field rather than the handle in it, so a reader sees the
    // handle current at the time of reading.
    return g_backend ? &g_backend->quad_index_buffer : nullptr;
}

uint32_t render_cmd_list::device_value() const {
    return g_backend ? g_backend->device_value : 0;
}

device_object* const* render_cmd_list::dynamic_buffer_handle() const {
    dynamic_vertex_buffer* d = dynamic();
    return d ? d->handle() : nullptr;
}

float render_cmd_list::float_property() const {
    return g_backend ? g_backend->float_property() : 0.0f;
}

uint32_t render_cmd_list::is_initialised() const {
    return g_backend ? g_backend->is_initialised() : 0;
}

float render_cmd_list::display_modes(u_vector<display_mode>& out) const {
    if (g_backend) return g_backend->display_modes(out);
    out.clear();
    return 0.0f;
}

void render_cmd_list::submit() {
    if (position_ == 0) return;
    // The data must enter the queue before the words: the backend runs items in order, and these
    // words may draw from that range.
    close_data_range();
    buffer_[position_] = rcmd_end_word;
    position_ = 0;
    backend_.submit_buffer(&buffer_);
    // In queued mode submit_buffer swaps in a free buffer, or null when none is left; in serial
    // mode the same buffer stays and is reused.
    if (!buffer_) buffer_ = backend_.get_buffer();
}

void render_cmd_list::set_view_matrix(const matrix& m) {
    view_ = m;
    world_view_ = matrix_mul(world_, view_);
    view_projection_ = matrix_mul(view_, projection_);
    uint32_t* w = aligned_block(rcmd_word(rcmd_set_view), 0, 16);
    std::memcpy(w + 1, &m, sizeof m);
}

void render_cmd_list::set_projection_matrix(const matrix& m) {
    projection_ = m;
    // world_view_ does not depend on the projection, so only this product is renewed.
    view_projection_ = matrix_mul(view_, projection_);
    uint32_t* w = aligned_block(rcmd_word(rcmd_set_projection), 0, 16);
    std::memcpy(w + 1, &m, sizeof m);
}

void render_cmd_list::store_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    viewport_[0] = left;
    viewport_[1] = top;
    viewport_[2] = width;
    viewport_[3] = height;
}

void render_cmd_list::clear_color(const float (&c)[4]) {
    uint32_t* w = reserve_words(5);
    w[0] = rcmd_word(rcmd_clear_color);
    std::memcpy(w + 1, c, 16);
}

void render_cmd_list::set_viewport(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                   float min_depth, float max_depth) {
    store_viewport(left, top, width, height);
    uint32_t* w = reserve_words(7);
    w[0] = rcmd_word(rcmd_set_viewport);
    w[1] = left;
    w[2] = top;
    w[3] = width;
    w[4] = height;
    w[5] = rcmd_float_bits(min_depth);
    w[6] = rcmd_float_bits(max_depth);
}

void render_cmd_list::screen_projection(matrix& out, uint32_t w, uint32_t h) {
    // A zero-sized screen has no projection: one pixel stands in, so nothing divides by zero.
    const float fw = float(w ? w : 1), fh = float(h ? h : 1);
    // Maps pixels to clip space with y pointing down: at 1280 x 720, pixel (0, 0) goes to (-1, 1)
    // and (1280, 720) to (1, -1).
    out = matrix{{{2.0f / fw, 0, 0, 0}, {0, -2.0f / fh, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}}};
}

void render_cmd_list::set_constant_matrix(const matrix* m) {
    matrix screen;
    if (!m) {
        // Null selects a projection for the viewport last stored in this list, so set_viewport has
        // to come first.
        screen_projection(screen, viewport_[2], viewport_[3]);
        m = &screen;
    }
    set_constant_matrix_at(13, *m);
}

void render_cmd_list::set_constant_matrix_at(uint32_t number, const matrix& m) {
    uint32_t* w = aligned_block(rcmd_word(rcmd_set_constant_matrix), 1, 16);
    w[1] = number;
    std::memcpy(w + 2, &m, sizeof(matrix));
}

void render_cmd_list::set_vector20(const vec4f& v) {
    uint32_t* w = reserve_words(6);
    w[0] = rcmd_word(rcmd_set_constant_vector);
    w[1] = 20;
    std::memcpy(w + 2, &v, 16);
}

void render_cmd_list::set_effect(const shader_instance* effect, const char* technique) {
    uint32_t index = 0;
    // A null name selects technique 0; a name without an effect counts as not found.
    if (technique) index = effect ? effect->technique_by_name(technique) : shader_instance::no_technique;
    // The index travels sign-extended: "not found" is 0xFFFFFFFF.
    const uint32_t word = uint32_t(int32_t(int8_t(uint8_t(index))));
    uint32_t* w = reserve_words(4);
    w[0] = rcmd_word(rcmd_set_effect);
    rcmd_put_handle(w + 1, effect);
    w[3] = word;
    if (!effect || index == shader_instance::no_technique || index >= effect->techniques.size()) return;
    set_pass_data(effect->techniques[index].binding_set, 20.0f);
}

void render_cmd_list::set_pass_data(const texture_binding_set* pass, float priority) {
    if (!pass) return;
    uint32_t* p = reserve_words(4);
    p[0] = rcmd_word(rcmd_set_pass_data);
    rcmd_put_handle(p + 1, pass);
    p[3] = rcmd_float_bits(priority);
}

void render_cmd_list::begin_cycle() {
    if (!restart_range()) return; // the frame's list owns the buffer's cycle
    if (dynamic_vertex_buffer* d = dynamic()) d->discard();
}

void render_cmd_list::close_data_range() {
    const uint32_t n = range_end_ - range_start_;
    if (n == 0) return;
    uint32_t* staging = reinterpret_cast<uint32_t*>(staging_);
    backend_.submit_range(&staging, range_start_, n);
    if (!staging) staging = backend_.get_buffer();
    staging_ = reinterpret_cast<uint8_t*>(staging);
    // The next range starts on a 16-byte boundary, so an end of 100 becomes 112. Start and end are
    // equal again, which marks the range as empty.
    range_start_ = range_end_ = (range_end_ + 15) & ~15u;
}

void render_cmd_list::wrap() {
    submit();
    // Queued draws may still read the old contents, so everything must have run before offsets are
    // handed out again.
    backend_.flush_and_wait();
    range_start_ = range_end_ = data_first_;
    // A list whose data starts above zero shares the buffer with another list, and a discard here
    // would drop that list's data too.
    if (data_first_ != 0) return;
    if (dynamic_vertex_buffer* d = dynamic()) d->discard();
}

void* render_cmd_list::reserve_data(uint32_t count, uint32_t stride, uint32_t* first) {
    const uint64_t size64 = uint64_t(count) * stride;
    // Tests the best case, a range placed right at data_first_. Passing it guarantees that a
    // reservation fits after a wrap, so the loops below end.
    if (stride == 0 || uint64_t(round_up(data_first_, stride)) * stride + size64 >= dynamic_bytes) {
        // Such a range can never fit the dynamic buffer: the wrap would go on for ever.
        log_printf("! [render] reserve_data: %u x %u bytes do not fit the dynamic buffer", count, stride);
        return nullptr;
    }
    const uint32_t size = uint32_t(size64);
    // Leaves room for up to stride - 1 bytes of alignment, so an emptied range can take the
    // request after one close. The comparison is signed because stride may exceed staging_bytes.
    if (int64_t(size) < int64_t(staging_bytes) - int64_t(stride)) {
        for (;;) {
            const uint32_t c = round_up(range_end_, stride);
            const uint64_t aligned = uint64_t(c) * stride;
            const uint64_t new_end = aligned + size;
            if (new_end - range_start_ >= staging_bytes) {
                close_data_range();
            } else if (new_end >= dynamic_bytes) {
                wrap();
            } else {
                last_reservation_ = size;
                *first = c;
                range_end_ = uint32_t(new_end);
                // staging_ byte 0 stands for range_start_. With an empty range at 112, four
                // elements of 24 bytes get index 5, byte 120, end 216 and the pointer staging_ +
                // 8.
                return staging_ + (aligned - range_start_);
            }
        }
    }
    // Too large for the staging buffer: straight into the device's mapping.
    close_data_range();
    uint32_t c = round_up(range_end_, stride);
    while (uint64_t(c) * stride + size >= dynamic_bytes) {
        wrap();
        close_data_range();
        c = round_up(range_end_, stride);
    }
    dynamic_vertex_buffer* d = dynamic();
    uint8_t* p = d ? d->map(c * stride) : nullptr;
    fail_if_text(!p, nullptr, "! [render] reserve_data: no dynamic buffer to map");
    range_end_ = c * stride;
    *first = c;
    last_reservation_ = size;
    mapped_ = true;
    return p;
}

void render_cmd_list::commit_data(uint32_t count, uint32_t stride) {
    if (mapped_) {
        mapped_ = false;
        if (dynamic_vertex_buffer* d = dynamic()) d->unmap();
        last_reservation_ = 0;
        // Only a mapped reservation advances here, by the committed count: from 120, 3000 elements
        // of 12 bytes reach 36120, rounded to 36128. A staged one already advanced in reserve_data
        // by its full reserved size.
        range_end_ = uint32_t((uint64_t(range_end_) + uint64_t(count) * stride + 15) & ~uint64_t(15));
        range_start_ = range_end_;
        return;
    }
    last_reservation_ = 0;
}

void render_cmd_list::draw_fullscreen_triangle() {
    uint32_t first = 0;
    // Reserved before the draw is recorded, since a reservation can wrap and submit the current
    // words. The corners reach 3 so that one triangle covers the whole -1 to 1 square, its long
    // edge passing through (1, 1).
    if (float* v = static_cast<float*>(reserve_data(3, 12, &first))) {
        const float corners[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        std::memcpy(v, corners, sizeof corners);
        commit_data(3, 12);
    }
    set_streams(8, dynamic_buffer_handle(), nullptr);
    uint32_t* w = reserve_words(3);
    w[0] = rcmd_word(rcmd_draw);
    w[1] = rcmd_pack_draw(rcmd_triangle_list, 1);
    w[2] = first;
}
