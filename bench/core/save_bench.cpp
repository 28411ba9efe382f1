// Saved games: packing and unpacking against raw LZ4 on the same bytes, and the durable write
// (temporary file, fsync, rename, fsync of the folder) against a plain write of the same container.
#include "core/save/save_data.h"
#include "testing/temp_folder.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one repeatable set of synthetic object chunks and measures packing, unpacking and writing
// it to disk, each beside a simpler baseline. The save cases refill a save_data from the shared
// fixture; the LZ4 baselines work on the same chunks joined into one buffer. Packing has to come
// before unpacking or writing, so those cases do it once ahead of their timed loop. Throughput is
// counted in unpacked chunk bytes, which leaves the header out.
constexpr uint32_t chunk_count = 600;

// A level's worth of object chunks: property names and numbers with some noise, about 3 MB.
struct save_fixture {
    // Parallel lists: entry i of each belongs to the same chunk and they are handed to add_chunk
    // together.
    std::vector<storage_ref> dynamic, active;
    storage_ref header;
    std::vector<uint8_t> all; // dynamic then active, concatenated, for the baseline

    save_fixture() {
        // The fixed seed makes the data the same on each run. The generator is shared by the make
        // calls, so changing their order or sizes changes the content of the chunks that follow.
        std::mt19937 rng(7);
        auto make = [&](uint32_t n) {
            storage_ref b(memory_writer::create());
            static const char* words[] = {"_vs_flags", "health", "0.250000", "visual", "npc_human", "\r\n"};
            uint32_t written = 0;
            // Whole words are written, so a buffer can end up to 8 bytes past n: the longest word
            // has 9 characters.
            while (written < n) {
                // About one step in four emits a random byte, which breaks up the repeated words
                // and keeps the data from compressing unrealistically well.
                if (rng() % 4 == 0) {
                    const uint8_t c = uint8_t(rng());
                    b->wb.write(&c, 1);
                    ++written;
                } else {
                    const char* w = words[rng() % 6];
                    const uint32_t len = uint32_t(std::strlen(w));
                    b->wb.write(w, len);
                    written += len;
                }
            }
            return b;
        };
        header = make(2000);
        for (uint32_t i = 0; i < chunk_count; ++i) {
            // Sizes vary from chunk to chunk and wrap: i = 54 asks for 3000 + 1998 = 4998 bytes, i
            // = 55 for 3000 + 35 = 3035. The active parts do the same between 800 and 1299.
            dynamic.push_back(make(3000 + (i * 37) % 2000));
            active.push_back(make(800 + (i * 11) % 500));
        }
        // Copies the chunks only after both lists are complete, because the order is the whole
        // dynamic list first, not pair by pair.
        for (const auto* list : {&dynamic, &active})
            for (const storage_ref& b : *list)
                all.insert(all.end(), b->data, b->data + b->content_length());
    }

    // Starts from a cleared object, so it can be called repeatedly on the same save_data without
    // chunks of the previous round piling up.
    void fill(save_data& s) const {
        s.clear();
        s.header.data = header;
        s.state = save_state_filled;
        for (uint32_t i = 0; i < chunk_count; ++i)
            s.add_chunk(dynamic[i], active[i]);
    }
};

const save_fixture& fixture() {
    static const save_fixture f;
    return f;
}

void save_pack_ours(benchmark::State& state) {
    const save_fixture& f = fixture();
    save_data s;
    for (auto _ : state) {
        // Refilling is inside the timed loop, so clearing the object and adding 600 chunk pairs
        // counts towards the packing time.
        f.fill(s);
        if (!save_pack(s, 0)) state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.all.size()));
}

// Raw LZ4 over the same bytes in one call.
void save_pack_baseline(benchmark::State& state) {
    const save_fixture& f = fixture();
    // LZ4_compressBound gives the worst-case output size, so compression cannot fail for lack of
    // room even on incompressible input.
    std::vector<char> out(size_t(LZ4_compressBound(int(f.all.size()))));
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(f.all.data()), out.data(),
                                                      int(f.all.size()), int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.all.size()));
}

BENCHMARK(save_pack_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(save_pack_baseline)->Unit(benchmark::kMillisecond);

void save_unpack_ours(benchmark::State& state) {
    const save_fixture& f = fixture();
    save_data s;
    f.fill(s);
    save_pack(s, 0);
    for (auto _ : state) {
        // New references each iteration, so the previous results are let go within the timed loop
        // and nothing carries over.
        storage_ref h, d, a;
        if (!save_unpack(s, &h, &d, &a, false)) state.SkipWithError("unpack failed");
        benchmark::DoNotOptimize(d.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.all.size()));
}

void save_unpack_baseline(benchmark::State& state) {
    const save_fixture& f = fixture();
    std::vector<char> packed(size_t(LZ4_compressBound(int(f.all.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(f.all.data()), packed.data(),
                                       int(f.all.size()), int(packed.size()));
    for (auto _ : state) {
        // Allocating and zero-filling the output is deliberately inside the loop, and so part of
        // the baseline's time. n is the compressed length, which is smaller than the packed
        // buffer.
        std::vector<char> out(f.all.size());
        benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), n, int(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.all.size()));
}

BENCHMARK(save_unpack_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(save_unpack_baseline)->Unit(benchmark::kMillisecond);

// ---- writing the file --------------------------------------------------------------------------

void save_durable_write_ours(benchmark::State& state) {
    const save_fixture& f = fixture();
    save_data s;
    f.fill(s);
    save_pack(s, 0);
    const test_support::temp_folder dir("orvel-save-bench");
    // Iterations reuse one path, so from the second one on an existing file is being replaced.
    const std::string path = dir / "slot.player";
    for (auto _ : state)
        if (!save_write_file(s, path.c_str())) state.SkipWithError("write failed");
}

// The same container bytes written over the same file without temporary file or syncs.
void save_durable_write_baseline(benchmark::State& state) {
    const save_fixture& f = fixture();
    save_data s;
    f.fill(s);
    save_pack(s, 0);
    storage_ref bytes(memory_writer::create());
    // The container is serialised once here, leaving just open, write and close to be timed.
    save_write_memory(s, bytes.get());
    const test_support::temp_folder dir("orvel-save-bench");
    const std::string path = dir / "slot.player";
    for (auto _ : state) {
        FILE* fp = std::fopen(path.c_str(), "wb");
        // With an element size of 1, fwrite returns a byte count, so a short write shows up as a
        // mismatch. A failed open is caught first and never reaches fwrite.
        if (!fp || std::fwrite(bytes->data, 1, bytes->content_length(), fp) != bytes->content_length())
            state.SkipWithError("write failed");
        // Closing flushes the stdio buffer to the system, which does not wait for the disk.
        if (fp) std::fclose(fp);
    }
}

// Wall-clock time matters here: a thread waiting for a sync uses hardly any CPU time, so the
// default CPU timing would hide the cost.
BENCHMARK(save_durable_write_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(save_durable_write_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
