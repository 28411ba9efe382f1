// Description stream reads against a plain bounds-checked cursor over the same bytes, in the same
// run: the cost of the faces' virtual calls, the status and element bookkeeping and the byte order.
#include "physics/descriptions/binary_desc_stream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Writes 65,536 floats into a stream once per byte order, then reads them back either one at a
// time or as a single array. Each benchmark through the stream has a twin that reads the same
// bytes with the plain cursor. Both start at byte 5 in every iteration, so they cover the same
// 262,144 bytes.
constexpr uint32_t value_count = 1 << 16;

// Keeps one stream per byte order, with `swapped` as the index: false picks 0, true picks 1. Each
// is written on first use, and since the cache is static the returned reference stays valid.
const std::vector<uint8_t>& floats_stream(bool swapped) {
    static std::vector<uint8_t> cache[2];
    std::vector<uint8_t>& bytes = cache[swapped];
    if (bytes.empty()) {
        std::vector<float> values(value_count);
        for (uint32_t i = 0; i < value_count; ++i)
            values[i] = float(i) * 0.25f;
        binary_desc_stream w;
        ref_ptr<desc_memory_target> target(desc_memory_target::create());
        w.begin_write(ref_ptr<file_writer>(target.get()), swapped);
        // The length is in bytes, not values: 65,536 x 4 = 262,144.
        w.write_float_array(values.data(), value_count * 4, "v");
        bytes.assign(target->bytes(), target->bytes() + target->length());
    }
    return bytes;
}

// The plain cursor: one bounds check and copy per value, as a hand-written loader would do.
struct cursor {
    const uint8_t* data;
    size_t size, pos;
    // Compares with the bytes left instead of adding to `pos`, so a huge n cannot overflow the
    // sum. With size 10 and pos 8, asking for 4 fails since only 2 remain, and neither `out` nor
    // `pos` changes. It relies on pos never exceeding size, which the starting position must
    // respect too.
    bool read(void* out, size_t n) {
        if (n > size - pos) return false;
        std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
};

void open(binary_desc_stream& s, const std::vector<uint8_t>& bytes) {
    desc_memory_block block{bytes.data(), uint32_t(bytes.size())};
    s.open(nullptr, false, &block);
}

void float_values_ours(benchmark::State& state) {
    const auto& bytes = floats_stream(false);
    binary_desc_stream s;
    open(s, bytes);
    for (auto _ : state) {
        // Goes back to the first value; the stream is opened once outside the loop, so opening it
        // is not measured.
        s.seek(5);
        float sum = 0, v = 0;
        for (uint32_t i = 0; i < value_count; ++i) {
            s.read_float(v, "v");
            sum += v;
        }
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

void float_values_baseline(benchmark::State& state) {
    const auto& bytes = floats_stream(false);
    for (auto _ : state) {
        cursor c{bytes.data(), bytes.size(), 5};
        float sum = 0, v = 0;
        for (uint32_t i = 0; i < value_count; ++i) {
            c.read(&v, 4);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

void float_array_ours(benchmark::State& state) {
    // The benchmark argument picks the stream: 0 for the one written without swapping, 1 for the
    // swapped one.
    const bool swapped = state.range(0) != 0;
    const auto& bytes = floats_stream(swapped);
    std::vector<float> out(value_count);
    binary_desc_stream s;
    open(s, bytes);
    for (auto _ : state) {
        s.seek(5);
        s.read_float_array(out.data(), value_count * 4, "v");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * value_count * 4);
}

void float_array_baseline(benchmark::State& state) {
    const bool swapped = state.range(0) != 0;
    const auto& bytes = floats_stream(swapped);
    std::vector<float> out(value_count);
    for (auto _ : state) {
        cursor c{bytes.data(), bytes.size(), 5};
        c.read(out.data(), value_count * 4);
        // The cursor copies bytes as they stand, so the swapped stream needs a second pass over
        // the output. For example 0.25, which is 0x3E800000, arrives as 0x0000803E and is turned
        // back in place.
        if (swapped) {
            uint32_t* w = reinterpret_cast<uint32_t*>(out.data());
            for (uint32_t i = 0; i < value_count; ++i)
                w[i] = __builtin_bswap32(w[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * value_count * 4);
}

} // namespace

BENCHMARK(float_values_ours);
BENCHMARK(float_values_baseline);
// Each side runs with both byte orders, so the cost of swapping shows as the difference between
// its two rows.
BENCHMARK(float_array_ours)->Arg(0)->Arg(1);
BENCHMARK(float_array_baseline)->Arg(0)->Arg(1);
