// Shader packages come from disk: any bytes give a table whose every lookup stays inside the file,
// and every effect unpacked from it is refused or read into techniques and passes whose shader code
// decodes, without a device.
#include "platform/gpu/fx.h"
#include "urender/shaders/ushader_cache.h"

#include <cstdint>

namespace {

// Makes nothing: the reader's checks are what is fuzzed, not the GL layer.
struct no_objects final : plat::gpu::fx_object_factory {
    uint32_t blend(const plat::gpu::blend_desc&, plat::gpu::blend_state** out) override {
        *out = nullptr;
        return 1;
    }
    uint32_t depth_stencil(const plat::gpu::depth_stencil_desc&,
                           plat::gpu::depth_stencil_state** out) override {
        *out = nullptr;
        return 2;
    }
    uint32_t rasterizer(const plat::gpu::rasterizer_desc&, plat::gpu::rasterizer_state** out) override {
        *out = nullptr;
        return 4;
    }
    uint32_t sampler(const plat::gpu::sampler_desc&, plat::gpu::sampler_state** out) override {
        *out = nullptr;
        return 8;
    }
    uint32_t shader_code(plat::gpu::stage, const uint8_t* code, uint32_t bytes,
                         plat::gpu::shader** out) override {
        *out = nullptr;
        plat::gpu::fx_resource r[4];
        if (plat::gpu::fx_reflect(code, bytes, r, 4) < 0) __builtin_trap(); // the effect checked its code
        return bytes;
    }
};

void read_effect(const uint8_t* bytes, size_t n) {
    no_objects f;
    plat::gpu::fx_effect* e = plat::gpu::fx_create_effect(bytes, n, &f);
    if (!e) return;
    for (uint32_t t = 0; t < e->technique_count(); ++t) {
        plat::gpu::fx_technique* tech = e->technique_by_index(t);
        for (uint32_t p = 0; tech && p < tech->pass_count(); ++p) {
            plat::gpu::fx_pass_state s;
            tech->pass(p)->capture(&s);
            for (uint32_t st = 0; st < 6; ++st) {
                uint32_t len = 0;
                const uint8_t* code = tech->pass(p)->shader_code(plat::gpu::stage(st), &len);
                if (code && plat::gpu::fx_reflect(code, len, nullptr, 0) < 0) __builtin_trap();
            }
        }
        tech->annotation_bool("wmark");
    }
    e->has_variable("t_base");
    e->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input as a package, and as one compiled effect.
    ushader_cache cache;
    cache.load_bytes(data, uint32_t(size < 0xFFFFFFFFu ? size : 0));
    for (uint32_t i = 0; i < cache.size(); ++i) {
        u_vector<uint8_t> out;
        if (cache.lookup_crc(cache.key_at(i), "fuzz", out)) read_effect(out.data(), out.size());
    }
    read_effect(data, size);
    return 0;
}
