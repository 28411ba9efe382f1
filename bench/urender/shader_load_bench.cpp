// Loading the demo's effects (llvmpipe, surfaceless).
//
// shader_load: every key of the demo's shaders.pf made into a device effect. ours: from the shader
// package, unpacking each compiled effect; baseline: compiling each key's .fx text with the same
// defines, as a key missing from the package is. Both create the device effect the same way.
#include "tools/contentc/render/shader_package.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "urender/shaders/ushader_cache.h"
#include "testing/test_paths.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file unchanged, without newline translation. A file that cannot be opened gives
// an empty string, which folder_include::open takes as missing.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder-backed include, as the package builder reads the sources.
struct folder_include final : plat::gpu::fx_include {
    // Holds the texts handed out, as the caller gets only a pointer. The slots are used in turn,
    // so a text stays valid until the eighth open after its own, which takes the same slot.
    std::string texts[8];
    uint32_t next = 0;
    bool open(const char* name, const char** data, uint32_t* bytes) override {
        std::string& t = texts[next++ % 8];
        t = read(std::string(ORVEL_DEMO_SHADERS) + "/" + name);
        if (t.empty()) return false;
        *data = t.data();
        *bytes = uint32_t(t.size());
        return true;
    }
    // Nothing to free: a slot's text is replaced when its turn comes round again.
    void close(const char*) override {}
};

// Everything both benchmarks share, made once outside the timing. Each early return leaves ok
// false, and the benchmarks then skip instead of measuring a partial set.
struct loads {
    bool ok = false;
    std::vector<std::string> keys;
    std::vector<std::string> sources;
    ushader_cache cache;
    shader_package_key pk;

    loads() {
        dx11_backend& d = render_device();
        // The device may already be up, in which case its options are left alone. Otherwise the
        // size is set and applied before init.
        if (!d.is_initialised()) {
            g_render_options.width = 64;
            g_render_options.height = 64;
            render_front_end()->apply_options();
            shaders_install_device_start();
            if (!d.init()) return;
            g_backend = &d;
        }
        std::string error;
        std::vector<uint8_t> package;
        // The first call fills the keys that the second one packs, so they cannot be swapped.
        if (!content::shader_list_keys(read(std::string(ORVEL_DEMO_SHADERS) + "/shaders.pf"), &keys,
                                       &error) ||
            !content::shader_package_bytes(ORVEL_DEMO_SHADERS, keys, 3, 0, &package, &error))
            return;
        cache.load_bytes(package.data(), uint32_t(package.size()));
        pk.quality = 3;
        // sources[i] is the text for keys[i], and the baseline walks both with one index. Reading
        // them here keeps the main files' disk reads out of its time.
        for (const std::string& k : keys)
            sources.push_back(
                read(std::string(ORVEL_DEMO_SHADERS) + "/" + shader_defines(k.c_str(), pk).base() + ".fx"));
        // A package that yields fewer effects than there are keys does not count as loaded.
        ok = cache.size() == keys.size();
    }
};

loads& the_loads() {
    static loads l;
    return l;
}

void shader_load_ours(benchmark::State& state) {
    loads& l = the_loads();
    if (!l.ok) {
        state.SkipWithError("no device or package");
        return;
    }
    // One iteration loads the whole key list, so the time reported is for all keys together.
    for (auto _ : state)
        for (const std::string& k : l.keys) {
            u_vector<uint8_t> bytes;
            u_vector<shader_technique> list;
            if (!l.cache.lookup(str_shared(k.c_str()), bytes)) state.SkipWithError("lookup");
            effect* e = render_device().create_effect(bytes.data(), bytes.size(), list);
            if (e) e->release();
            // Done after each key in both loops, so reflections of released effects do not pile up
            // and the cost is shared alike.
            render_device().drop_dead_reflections(nullptr, 0);
        }
}

void shader_load_baseline(benchmark::State& state) {
    loads& l = the_loads();
    if (!l.ok) {
        state.SkipWithError("no device or package");
        return;
    }
    for (auto _ : state)
        for (size_t i = 0; i < l.keys.size(); ++i) {
            // A new include handler for each key, so included files are read from disk again every
            // time and that reading is part of the measured time.
            folder_include inc;
            const shader_defines defines(l.keys[i].c_str(), l.pk);
            u_vector<uint8_t> bytes;
            u_vector<shader_technique> list;
            if (!render_device().compile_effect(l.sources[i].data(), l.sources[i].size(), bytes,
                                                defines.list(), &inc))
                state.SkipWithError("compile");
            effect* e = render_device().create_effect(bytes.data(), bytes.size(), list);
            if (e) e->release();
            render_device().drop_dead_reflections(nullptr, 0);
        }
}

BENCHMARK(shader_load_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(shader_load_baseline)->Unit(benchmark::kMillisecond);

} // namespace
