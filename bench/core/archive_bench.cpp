// Archive reads and writes of small values against a plain bounds-checked cursor over the same
// bytes, in the same run: the cost of keys, stream selection and the sticky failure checks.
#include "core/archive/archive_stream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times 4096 32-bit values per iteration through an archive stream and through a hand-written
// loop, once for reading and once for writing. Both read cases share the bytes that u32_archive
// builds, while each write case fills an output of its own. Items are counted per value, so the
// rates within a pair compare directly.
constexpr uint32_t value_count = 4096;

// Built on the first call and kept for the process. Both read cases fetch it before their timed
// loop, so building it is not measured.
const std::vector<uint8_t>& u32_archive() {
    static const std::vector<uint8_t> bytes = [] {
        storage_ref s(memory_writer::create());
        {
            // The inner scope drops this writer before the storage's bytes are copied out.
            ref_ptr<archive_stream> w = archive_writer_create(s.get(), 0x10);
            // The product wraps modulo 2^32, which scatters the values: i = 1 stores 2654435761
            // and i = 2 stores 1013904226.
            for (uint32_t i = 0; i < value_count; ++i)
                w->write_u32(0, "v", i * 2654435761u);
        }
        return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
    }();
    return bytes;
}

void archive_read_u32_ours(benchmark::State& state) {
    const auto& bytes = u32_archive();
    for (auto _ : state) {
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        uint32_t sum = 0, v = 0;
        for (uint32_t i = 0; i < value_count; ++i) {
            a->read_u32(0, "v", v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

void archive_read_u32_baseline(benchmark::State& state) {
    const auto& bytes = u32_archive();
    for (auto _ : state) {
        const uint8_t* data = bytes.data();
        uint32_t pos = 1, size = uint32_t(bytes.size()), sum = 0, v = 0;
        for (uint32_t i = 0; i < value_count; ++i) {
            // The compiler must assume the pointer changed here, so it cannot merge or vectorise
            // the reads.
            benchmark::DoNotOptimize(data);
            // The subtraction is unsigned and relies on pos not passing size; pos moves by 4 just
            // when 4 bytes remain.
            if (size - pos >= 4) {
                std::memcpy(&v, data + pos, 4);
                pos += 4;
            } else {
                v = 0;
            }
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

void archive_write_u32_ours(benchmark::State& state) {
    storage_ref s(memory_writer::create());
    for (auto _ : state) {
        s->wb.restart();
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), 0x10);
        for (uint32_t i = 0; i < value_count; ++i)
            w->write_u32(0, "v", i);
        benchmark::DoNotOptimize(s->bytes());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

void archive_write_u32_baseline(benchmark::State& state) {
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Capacity survives clear, so growth is paid in the first iteration and later ones reuse
        // the buffer.
        out.clear();
        out.push_back(0x10);
        for (uint32_t i = 0; i < value_count; ++i) {
            const size_t at = out.size();
            // Offsets run 1, 5, 9 and so on, ending at 1 + 4096 * 4 = 16385 bytes.
            out.resize(at + 4);
            std::memcpy(out.data() + at, &i, 4);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * value_count);
}

} // namespace

BENCHMARK(archive_read_u32_ours);
BENCHMARK(archive_read_u32_baseline);
BENCHMARK(archive_write_u32_ours);
BENCHMARK(archive_write_u32_baseline);
