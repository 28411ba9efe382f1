// Recording and executing command words.
//
// record: 100,000 draws of (set_streams, set_world, draw_indexed) into the command list against a
// recorder that writes the same words (pads and the kept world x view product included) with one
// std::vector<uint32_t>::push_back per word.
// execute: the executor's table against a switch over the same opcodes, on the same buffer and the
// same device (a device whose operations only add their arguments up).
#include "urender/device/backend_api.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// The device both executors drive, in a file of its own so that neither sees its operations.
backend_api* bench_summing_device();
// The running total behind the device. Each execute benchmark reads it after a full pass over the
// buffers, which gives the device calls a result that is used.
uint64_t bench_device_sum();

namespace {

// Also the item count of each iteration, so the reported rate is draws per second, one item being
// three commands.
constexpr int draws = 100000;

// Row i of a times the columns of b, the order for row vectors (world first, then view). The
// product is built in r and copied out at the end, so out may be the same object as a or b.
void multiply(matrix& out, const matrix& a, const matrix& b) {
    matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] =
                a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    out = r;
}

matrix world_of(int i) {
    matrix m = matrix::identity();
    // The translation sits in row 3. x differs for each draw and y cycles through 0 to 7, so no
    // two draws carry the same matrix: i = 10 gives x = 10, y = 2.
    m.m[3][0] = float(i);
    m.m[3][1] = float(i & 7);
    return m;
}

// Object transforms live in memory, as they do in the scene.
const std::vector<matrix>& worlds() {
    // Built on the first call and kept. Both record benchmarks call this before their timed loop,
    // so filling the 100,000 matrices is not measured.
    static const std::vector<matrix> w = [] {
        std::vector<matrix> v;
        for (int i = 0; i < draws; ++i)
            v.push_back(world_of(i));
        return v;
    }();
    return w;
}

// The same words, one push_back each.
struct vector_recorder {
    // Keeps its capacity across clear(), so in record_baseline the reallocations fall in the first
    // iteration of a run and later ones write into memory already held.
    std::vector<uint32_t> words;
    matrix world = matrix::identity(), view = matrix::identity(), world_view = matrix::identity();

    // Six words: the opcode, the layout, then two 64-bit handles, each with its low half first.
    // Switch_execute reads them back at p[0], p + 1 and p + 3.
    void set_streams(uint32_t layout, uint64_t a, uint64_t b) {
        words.push_back(rcmd_word(rcmd_set_streams));
        words.push_back(layout);
        words.push_back(uint32_t(a));
        words.push_back(uint32_t(a >> 32));
        words.push_back(uint32_t(b));
        words.push_back(uint32_t(b >> 32));
    }
    void set_world(const matrix& m) {
        world = m;
        multiply(world_view, world, view);
        // The twelve floats must start at a multiple of four words, so the opcode has to land on
        // the last word before one. With 6 words present the target is 8: one pad goes to index 6,
        // the opcode to 7 and the floats to 8..19. With 7 present no pad is needed, with 8 present
        // three are.
        const size_t target = (words.size() + 4) & ~size_t(3);
        while (words.size() + 1 < target)
            words.push_back(rcmd_pad_word);
        words.push_back(rcmd_word(rcmd_set_world));
        // Written transposed, as three rows of four with the matrix's fourth column left out. The
        // translation in m[3][0..2] becomes the last float of each row: x = 10 gives a first row
        // of 1, 0, 0, 10.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                words.push_back(rcmd_float_bits(m.m[c][r]));
    }
    void draw_indexed(uint32_t type, uint32_t base, uint32_t count, uint32_t first, uint32_t prims) {
        // Type and primitive count share one word, so a draw takes five words, opcode included.
        // With these three calls a draw is 25 words at the start of a buffer (one pad) and 24
        // after that, because the lengths then fall on the alignment by themselves.
        words.push_back(rcmd_word(rcmd_draw_indexed));
        words.push_back(rcmd_pack_draw(type, prims));
        words.push_back(base);
        words.push_back(count);
        words.push_back(first);
    }
};

void record_ours(benchmark::State& state) {
    rbackend backend; // serial, no device: a submit hands the buffer over and gets it back
    render_cmd_list list(backend);
    // The stream commands carry the address of this slot and not an object. It is static, so the
    // address stays valid however long recorded words are kept.
    static device_object* slot = nullptr;
    const std::vector<matrix>& w = worlds();
    for (auto _ : state) {
        for (int i = 0; i < draws; ++i) {
            list.set_streams(3, &slot, &slot);
            list.set_world(w[i]);
            list.draw_indexed(4, uint32_t(i), 24, 0, 12);
        }
        // Both results are marked as used before the submit, so the compiler cannot drop the
        // writes or the matrix product.
        benchmark::DoNotOptimize(list.buffer());
        benchmark::DoNotOptimize(list.world_view());
        // Inside the timed loop: the cost of handing over the buffer is shared by the 100,000
        // draws of one iteration.
        list.submit();
    }
    state.SetItemsProcessed(state.iterations() * draws);
}

void record_baseline(benchmark::State& state) {
    vector_recorder rec;
    static device_object* slot = nullptr;
    const std::vector<matrix>& w = worlds();
    for (auto _ : state) {
        // Drops the words but not the memory. Without it the vector would grow by another 100,000
        // draws in each iteration.
        rec.words.clear();
        for (int i = 0; i < draws; ++i) {
            rec.set_streams(3, uint64_t(uintptr_t(&slot)), uint64_t(uintptr_t(&slot)));
            rec.set_world(w[i]);
            rec.draw_indexed(4, uint32_t(i), 24, 0, 12);
        }
        benchmark::DoNotOptimize(rec.words.data());
        benchmark::DoNotOptimize(rec.world_view); // the product is kept, as the command list keeps it
    }
    state.SetItemsProcessed(state.iterations() * draws);
}

// The draws of record, in the buffers the command list would submit.
std::vector<std::vector<uint32_t>> recorded_buffers() {
    // Each entry is a complete buffer closed by an end word, so an executor can run it by itself.
    std::vector<std::vector<uint32_t>> out;
    std::vector<uint32_t> cur;
    vector_recorder rec;
    static device_object* vb = nullptr;
    for (int i = 0; i < draws; ++i) {
        // The 32 words cover the largest draw and the end word: 6 for the streams, up to 3 pads,
        // 13 for the world and 5 for the draw make 27, and the end word 28. A command added to the
        // loop below has to fit in what is left or the margin must grow.
        if (rec.words.size() + 32 >= rcmd_buffer_words) {
            rec.words.push_back(rcmd_end_word);
            out.push_back(rec.words);
            rec.words.clear();
        }
        // The first handle points at a slot that holds null and the second is itself null, so
        // execution passes through both null paths and hands the device two null streams.
        rec.set_streams(3, uint64_t(uintptr_t(&vb)), 0);
        rec.set_world(world_of(i));
        rec.draw_indexed(4, uint32_t(i), 24, 0, 12);
    }
    // The last buffer is usually only partly full and needs its end word too, since the executor's
    // loop has no length to stop at.
    rec.words.push_back(rcmd_end_word);
    out.push_back(rec.words);
    return out;
}

inline float f32(const uint32_t* p) {
    return rcmd_bits_float(*p);
}
// Joins the two words at p into a 64-bit handle and reads it as an address. The type is the
// caller's word for what was recorded; nothing checks it.
template <class T> inline T* ptr(const uint32_t* p) {
    return reinterpret_cast<T*>(uintptr_t(rcmd_handle(p)));
}

// The same opcodes and device calls as the executor, dispatched by a switch.
void switch_execute(backend_api& d, const uint32_t* p) {
    // Runs until an end word. Each case moves p past exactly its own operands; a wrong step would
    // make the next operand be read as an opcode.
    for (;;) {
        // The subtraction is unsigned, so a word below rcmd_base wraps to a large number and ends
        // in the default case. p now points at the first operand.
        const uint32_t op = *p++ - rcmd_base;
        // Fetches 64 words, or 256 bytes, ahead of the operands. Near the end of a buffer that
        // address lies beyond it, which a prefetch tolerates without a fault.
        __builtin_prefetch(p + 64);
        switch (op) {
        case rcmd_end:
            return;
        case rcmd_pad:
        case rcmd_nop:
        case rcmd_nop_b:
            break;
        case rcmd_clear_color:
            d.clear_color(reinterpret_cast<const float*>(p));
            p += 4;
            break;
        case rcmd_clear_depth:
            d.clear_depth(f32(p), p[1] & 0xff);
            p += 2;
            break;
        case rcmd_set_targets: {
            render_resource* t[4] = {ptr<render_resource>(p), ptr<render_resource>(p + 2),
                                     ptr<render_resource>(p + 4), ptr<render_resource>(p + 6)};
            d.set_targets(t);
            p += 8;
            break;
        }
        case rcmd_set_effect:
            d.set_effect(ptr<shader_instance>(p), p[2]);
            p += 3;
            break;
        case rcmd_set_pass_data:
            d.set_pass_data(ptr<texture_binding_set>(p), f32(p + 2));
            p += 3;
            break;
        // Four operand words are consumed but p[1] is not read; the texture's handle starts at p +
        // 2.
        case rcmd_bind_texture:
            d.bind_texture(p[0], ptr<texture>(p + 2));
            p += 4;
            break;
        // At most six planes are copied, the size of the local array, while p advances by the
        // recorded count so that the stream stays in step. A count of 8 copies 96 bytes and still
        // skips 1 + 32 words.
        case rcmd_set_clip_planes: {
            vec4f planes[6];
            const uint32_t n = p[0] < 6 ? p[0] : 6;
            std::memcpy(planes, p + 1, n * 16);
            d.set_clip_planes(n, planes);
            p += 1 + 4 * p[0];
            break;
        }
        case rcmd_clear_clip_planes:
            d.set_clip_planes(0, nullptr);
            break;
        case rcmd_set_viewport:
            d.set_viewport(p[0], p[1], p[2], p[3], f32(p + 4), f32(p + 5));
            p += 6;
            break;
        case rcmd_set_bind_mode:
            d.set_bind_mode(p[0], f32(p + 1));
            p += 2;
            break;
        case rcmd_effect_word:
            d.effect_word(p[0]);
            p += 1;
            break;
        // The handles are addresses of slots, so the object used is the one in the slot at
        // execution time and not the one at recording time. A null handle and an empty slot both
        // give a null stream.
        case rcmd_set_streams: {
            device_object* const* vs = ptr<device_object* const>(p + 1);
            device_object* const* is = ptr<device_object* const>(p + 3);
            device_object* vb = vs ? *vs : nullptr;
            device_object* ib = is ? *is : nullptr;
            // The references keep both objects alive for the length of the call, and are given
            // back in the reverse order.
            if (vb) vb->add_ref();
            if (ib) ib->add_ref();
            d.set_streams(p[0], vb, ib);
            if (ib) ib->release();
            if (vb) vb->release();
            p += 5;
            break;
        }
        case rcmd_draw_instanced:
            d.draw_instanced(p[0], p[1], p[2], p[3], p[4], p[5]);
            p += 6;
            break;
        case rcmd_draw_indexed:
            d.draw_indexed(rcmd_draw_topology(p[0]), p[1], p[2], p[3], rcmd_draw_count(p[0]));
            p += 4;
            break;
        case rcmd_draw:
            d.draw(rcmd_draw_topology(p[0]), p[1], rcmd_draw_count(p[0]));
            p += 2;
            break;
        case rcmd_draw_depth_triangle:
            d.draw_depth_triangle(f32(p));
            p += 1;
            break;
        // The one command that stores into the device directly instead of calling an operation.
        case rcmd_set_phase:
            d.render_phase = p[0];
            p += 1;
            break;
        // The device gets a pointer into the buffer itself, with no copy. This is where the
        // recorder's padding matters: the floats start at a multiple of four words from the start
        // of the buffer.
        case rcmd_set_world:
            d.set_world_matrix43(reinterpret_cast<const float*>(p));
            p += 12;
            break;
        case rcmd_set_view:
            d.set_view_matrix(*reinterpret_cast<const matrix*>(p));
            p += 16;
            break;
        case rcmd_set_projection:
            d.set_projection_matrix(*reinterpret_cast<const matrix*>(p));
            p += 16;
            break;
        case rcmd_set_constant_matrix:
            d.set_constant_matrix(p[0] & 0xff, *reinterpret_cast<const matrix*>(p + 1));
            p += 17;
            break;
        case rcmd_set_constant_vector:
            d.set_constant_vector(p[0] & 0xff, reinterpret_cast<const float*>(p + 1));
            p += 5;
            break;
        // Variable length: p[0] is the first row, p[1] the row count, then four floats for each
        // row. Three rows take 2 + 12 = 14 operand words.
        case rcmd_set_constant_rows:
            d.set_constant_rows(p[0] & 0xff, reinterpret_cast<const float*>(p + 2), p[1]);
            p += 2 + 4 * p[1];
            break;
        case rcmd_set_constant_int:
            d.set_constant_int(p[0] & 0xff, p[1]);
            p += 2;
            break;
        // The words hold the address of a query slot. If the address or the slot is null the call
        // is left out, but its two words are consumed all the same.
        case rcmd_query_begin:
            if (gpu_query* const* s = ptr<gpu_query* const>(p); s && *s) d.query_begin(*s);
            p += 2;
            break;
        case rcmd_query_end:
            if (gpu_query* const* s = ptr<gpu_query* const>(p); s && *s) d.query_end(*s);
            p += 2;
            break;
        case rcmd_query_mark_a:
        case rcmd_query_mark_b:
        case rcmd_query_mark_c:
            // Turns the opcode into the mark's number, 0 to 2, which relies on the a, b and c
            // opcodes being consecutive. Mark d passes 3 itself and has no operand word.
            d.query_mark(op - rcmd_query_mark_a, p[0]);
            p += 1;
            break;
        case rcmd_query_mark_d:
            d.query_mark(3, 0);
            break;
        case rcmd_dispatch:
            d.dispatch(p[0], p[1], p[2]);
            p += 3;
            break;
        case rcmd_set_targets_uav:
            d.set_targets_uav(ptr<const uav_binding>(p));
            p += 2;
            break;
        // Takes four operand words, of which the first two form the handle and the others are
        // skipped.
        case rcmd_copy_to_readback:
            d.copy_to_readback(ptr<device_object>(p));
            p += 4;
            break;
        // The function's handle is in the third and fourth words and its argument in the first
        // two. A null function is passed over, with all four words still consumed.
        case rcmd_call:
            if (auto fn = ptr<void>(p + 2)) reinterpret_cast<rcmd_call_fn>(fn)(rcmd_handle(p));
            p += 4;
            break;
        case rcmd_skip:
            p += 2;
            break;
        case rcmd_device_flag:
            d.device_flag(p[0] != 0);
            p += 1;
            break;
        case rcmd_device_pair:
            d.device_pair(f32(p), f32(p + 1));
            p += 2;
            break;
        // An unknown opcode uses up its own word and nothing more, so the next word is taken as an
        // opcode.
        default:
            break;
        }
    }
}

void execute_ours(benchmark::State& state) {
    // Recorded once before the timed loop, so only execution is measured. Execute_baseline replays
    // the same sequence into the same device, which leaves the way of dispatching as the
    // difference between the two.
    const auto buffers = recorded_buffers();
    backend_api* d = bench_summing_device();
    for (auto _ : state) {
        for (const auto& b : buffers)
            d->execute(b.data());
        benchmark::DoNotOptimize(bench_device_sum());
    }
    state.SetItemsProcessed(state.iterations() * draws);
}

void execute_baseline(benchmark::State& state) {
    const auto buffers = recorded_buffers();
    backend_api* d = bench_summing_device();
    for (auto _ : state) {
        for (const auto& b : buffers)
            switch_execute(*d, b.data());
        benchmark::DoNotOptimize(bench_device_sum());
    }
    state.SetItemsProcessed(state.iterations() * draws);
}

BENCHMARK(record_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(record_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(execute_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(execute_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
