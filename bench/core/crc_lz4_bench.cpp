// CRC-32 against zlib's crc32, and the LZ4 block wrapper against the raw safe decoder, on the same
// data in the same run.
#include "core/compression/lz4_wrappers.h"
#include "core/crc/crc32.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

const std::vector<uint8_t>& crc_input() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(64u << 20);
        std::mt19937_64 rng(1);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t r = rng();
            std::memcpy(v.data() + i, &r, 8);
        }
        return v;
    }();
    return data;
}

void crc32_64mb_ours(benchmark::State& state) {
    const auto& d = crc_input();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(d.data(), d.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void crc32_64mb_baseline(benchmark::State& state) {
    const auto& d = crc_input();
    for (auto _ : state) {
        // zlib takes at most 4 GB per call in uInt; 64 MB fits.
        benchmark::DoNotOptimize(::crc32(0, d.data(), uInt(d.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

BENCHMARK(crc32_64mb_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(crc32_64mb_baseline)->Unit(benchmark::kMillisecond);

// Short names are hashed far more often than files: class ids, keys, shared strings.
void crc32_short_ours(benchmark::State& state) {
    const auto& d = crc_input();
    size_t n = size_t(state.range(0));
    size_t off = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(d.data() + off, n));
        off = (off + 4099) & 0xFFFFF;
    }
}

void crc32_short_baseline(benchmark::State& state) {
    const auto& d = crc_input();
    size_t n = size_t(state.range(0));
    size_t off = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::crc32(0, d.data() + off, uInt(n)));
        off = (off + 4099) & 0xFFFFF;
    }
}

BENCHMARK(crc32_short_ours)->Arg(12)->Arg(40)->Arg(200);
BENCHMARK(crc32_short_baseline)->Arg(12)->Arg(40)->Arg(200);

// One framed block of the largest size a file sequence holds, from text-like data.
struct packed_block {
    std::vector<uint8_t> data, framed;
    packed_block() {
        std::mt19937 rng(2);
        static const char* words[] = {"content\\scripts\\", "weapon", "npc_human",
                                      "0.250000",           "visual", "\r\n"};
        while (data.size() < lz4_max_block) {
            if (rng() % 4 == 0) {
                data.push_back(uint8_t(rng()));
            } else {
                for (const char* w = words[rng() % 6]; *w && data.size() < lz4_max_block; ++w)
                    data.push_back(uint8_t(*w));
            }
        }
        framed.resize(lz4_max_framed_block);
        framed.resize(lz4_block_compress(data.data(), uint32_t(data.size()), framed.data()));
    }
};

const packed_block& block() {
    static const packed_block b;
    return b;
}

// One output buffer for both sides, so that neither gains from where its buffer happens to lie.
std::vector<uint8_t>& decode_output() {
    static std::vector<uint8_t> out(lz4_max_block);
    return out;
}

void lz4_block_decode_ours(benchmark::State& state) {
    const auto& b = block();
    std::vector<uint8_t>& out = decode_output();
    for (auto _ : state) {
        uint32_t r = lz4_block_decompress(b.framed.data(), b.framed.size(), out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void lz4_block_decode_baseline(benchmark::State& state) {
    const auto& b = block();
    std::vector<uint8_t>& out = decode_output();
    for (auto _ : state) {
        int r = LZ4_decompress_safe(reinterpret_cast<const char*>(b.framed.data()) + 8,
                                    reinterpret_cast<char*>(out.data()), int(b.framed.size() - 8),
                                    int(out.size()));
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

BENCHMARK(lz4_block_decode_ours);
BENCHMARK(lz4_block_decode_baseline);

} // namespace
