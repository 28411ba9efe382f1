// Giving entities their script: 1000 containers of one 200-block script with 400 links, cloned from
// the cached prototype against reading and parsing the script file for every container. Both link
// the container at once and destroy it afterwards.
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/storage/storage_data.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t blocks = 200, links = 400, containers = 1000;

struct bench_block final : vs_block {
    pin_output out[2];
    delegate in[2];
    uint32_t value = 0;
    // The inputs name their own block but no function: links get a real pin to point at, with
    // nothing to call.
    bench_block() { in[0] = in[1] = delegate(this, nullptr); }
    // The pins are left out on purpose. The constructor has already bound the inputs to the new
    // block, and copied ones would still name the source block.
    void copy_from(const bench_block& s) {
        set_class_id(s.class_id());
        value = s.value;
    }
    // Links choose a pin by number, so the order of these visits is part of the script's meaning.
    void enumerate_inputs(pin_visitor visit, void* user) override {
        visit(user, &in[0], "in-0");
        visit(user, &in[1], "in-1");
    }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &out[0], "out-0");
        visit(user, &out[1], "out-1");
    }
    void load_props(archive_stream& ar, uint16_t version) override {
        vs_block::load_props(ar, version);
        ar.read_u32(0, "value", value);
    }
    void save_props(archive_stream& ar) override {
        vs_block::save_props(ar);
        ar.write_u32(0, "value", value);
    }
};

std::vector<uint8_t> g_file;

// The name is ignored: any script asked for gets the bytes in g_file.
ref_ptr<memory_reader> lookup(const char*) {
    return ref_ptr<memory_reader>(memory_reader::create_view(g_file.data(), int32_t(g_file.size())));
}

// The script file, written by the engine's own graph writer, and the lookup that finds it.
void install_script() {
    // The static initializer runs once per process, so the second benchmark's call neither
    // registers the class again nor rewrites g_file.
    static const bool done = [] {
        block_registry& r = block_registry::instance();
        r.register_class("bench/block", nullptr, new block_factory_of<bench_block>);
        block_factory* f = r.find(int32_t(make_clsid("bench/block")));
        vs_container g(nullptr);
        for (uint32_t i = 0; i < blocks; ++i) {
            auto* b = static_cast<bench_block*>(f->create());
            b->value = i;
            g.add_block(b);
        }
        // A fixed seed gives the same graph on every run. The first step wraps to x = 3554416254,
        // which links output 1 of block 38 to input 1 of block 15.
        uint32_t x = 12345;
        for (uint32_t i = 0; i < links; ++i) {
            x = x * 1103515245u + 12345u;
            g.add_pending_link(vs_link{int16_t((x >> 8) % blocks), int16_t((x >> 20) % 2),
                                       int16_t((x >> 4) % blocks), int16_t((x >> 24) % 2)});
        }
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        w->write_section(0, "script");
        g.save(*w);
        w->finish();
        // The bytes are copied out because storage ends with this lambda, and only after finish
        // has completed the archive.
        g_file.assign(storage->bytes(), storage->bytes() + storage->content_length());
        static_data_set_lookup(&lookup);
        return true;
    }();
    (void)done;
}

void instantiate_ours(benchmark::State& state) {
    install_script();
    const str_shared name("bench_door");
    // Preparing the prototype before the loop keeps the one parse of the script out of the timing.
    vs_container::ensure_prototype(name);
    for (auto _ : state) {
        for (uint32_t i = 0; i < containers; ++i) {
            vs_container c(nullptr);
            if (!c.load_from_script(name, true, false)) state.SkipWithError("script not loaded");
            benchmark::DoNotOptimize(c.block_count());
        }
    }
    // The prototype cache is emptied so that it does not carry over into whatever runs next.
    vs_container::clear_prototypes();
}

void instantiate_baseline(benchmark::State& state) {
    install_script();
    for (auto _ : state) {
        for (uint32_t i = 0; i < containers; ++i) {
            vs_container c(nullptr);
            // The flags match those of the cached load, so the two timings differ only in where
            // the blocks come from.
            if (!c.load_script_file("bench_door", true, false)) state.SkipWithError("script not loaded");
            benchmark::DoNotOptimize(c.block_count());
        }
    }
}

} // namespace

// One iteration makes all 1000 containers, so a result of 5 ms means 5 microseconds for each.
BENCHMARK(instantiate_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(instantiate_baseline)->Unit(benchmark::kMillisecond);
