// The compiled-effect and shader-code formats (internal to the effect runtime). Little-endian;
// strings are u16 length + bytes; every count and length is checked against the bytes left.
//
// Effect: "OFX1", u32 declared-name count and names; u32 shader count, each u32 length + shader
// code; blend, depth-stencil and rasterizer state counts, each state a fixed list of u32 fields;
// u32 technique count, each: name, u32 annotation count (name, u8 is-bool, u32 value), u32 pass
// count, each: name, i32 shader per stage (gpu::stage order; -1 none), i32 blend, i32 depth,
// u32 stencil reference, i32 rasterizer.
//
// Shader code: "OSH1", u32 stage, u32 GLSL length + text, u32 binding count (u8 kind, name, u32 reg,
// u32 sampler, u32 location), u32 resource count (name, u8 kind, u32 bind point).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/fx.h"

namespace plat::gpu::fxf {

constexpr uint32_t effect_magic = 0x3158464f; // "OFX1"
constexpr uint32_t shader_magic = 0x3148534f; // "OSH1"
constexpr uint32_t max_string = 1024;
constexpr uint32_t max_count = 4096;

struct writer {
    std::vector<uint8_t> out;
    void u8(uint32_t v) { out.push_back(uint8_t(v)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    void str(const std::string& s) {
        const uint32_t n = s.size() < max_string ? uint32_t(s.size()) : max_string;
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.insert(out.end(), s.begin(), s.begin() + n);
    }
    void bytes(const void* p, size_t n) {
        u32(uint32_t(n));
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
};

struct reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;
    reader(const uint8_t* data, size_t n) : p(data), left(data ? n : 0), ok(data != nullptr) {}
    bool need(size_t n) {
        if (!ok || left < n) ok = false;
        return ok;
    }
    uint32_t u8() {
        if (!need(1)) return 0;
        --left;
        return *p++;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint32_t count() {
        const uint32_t n = u32();
        if (n > max_count) ok = false;
        return ok ? n : 0;
    }
    std::string str() {
        if (!need(2)) return {};
        const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        p += 2;
        left -= 2;
        if (n > max_string || !need(n)) return {};
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    // A length-prefixed block: its start, or null.
    const uint8_t* block(uint32_t* n) {
        *n = u32();
        if (!need(*n)) return nullptr;
        const uint8_t* b = p;
        p += *n;
        left -= *n;
        return b;
    }
};

// The decoded shader code.
struct shader_code {
    stage st = stage::vertex;
    std::string glsl;
    struct binding {
        binding_kind kind;
        std::string name;
        uint32_t reg, sampler, location;
    };
    std::vector<binding> bindings;
    struct resource {
        std::string name;
        fx_resource_kind kind;
        uint32_t bind_point;
    };
    std::vector<resource> resources;
};

void write_shader(const shader_code& c, writer* w);
bool read_shader(const uint8_t* code, uint32_t bytes, shader_code* out);

void write_blend(const blend_desc& d, writer* w);
void write_depth(const depth_stencil_desc& d, writer* w);
void write_raster(const rasterizer_desc& d, writer* w);
// False for a field out of range.
bool read_blend(reader* r, blend_desc* d);
bool read_depth(reader* r, depth_stencil_desc* d);
bool read_raster(reader* r, rasterizer_desc* d);

} // namespace plat::gpu::fxf
