// Uploading the demo's block-compressed textures (llvmpipe, surfaceless).
//
// dds_upload: every BC ".dds" and streamed 512 chain the demo's texture sources compile to, made
// into device textures level by level. ours: the blocks as they are, compressed on the device;
// baseline: each level decoded to RGBA8 by libsquish first and uploaded as such.
#include "tools/contentc/render/texture_source.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"
#include "urender/textures/texture_files.h"
#include "testing/test_paths.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One texture's compressed levels without offsets: a reader finds level n by adding up the sizes
// of the levels before it, halving width and height as it goes.
struct chain {
    uint32_t format = texture_format_bc1, width = 0, height = 0, mips = 0;
    std::vector<uint8_t> levels; // back to back, largest first
};

// Loads and compiles the textures once for both cases. Failing to start the device, compile the
// sources or decode a streamed chain returns early with ok still false, so the cases skip.
struct uploads {
    bool ok = false;
    std::vector<chain> chains;

    uploads() {
        dx11_backend& d = render_device();
        // Another benchmark in the same program may have started the device already, and then it
        // is used as it stands.
        if (!d.is_initialised()) {
            g_render_options.width = 64;
            g_render_options.height = 64;
            render_front_end()->apply_options();
            if (!d.init()) return;
            g_backend = &d;
        }
        std::ifstream f(std::string(ORVEL_DEMO_TEXTURES) + "/demo_textures.txt", std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        std::vector<content::texture_output> files;
        content::error err;
        if (!content::compile_textures({s.str()}, {std::string(ORVEL_DEMO_TEXTURES) + "/demo_textures.txt"},
                                       files, err))
            return;
        for (const content::texture_output& o : files) {
            chain c;
            const std::vector<uint8_t>& b = o.bytes;
            if (o.path.ends_with(".dds")) {
                dds_info h;
                // The size test tells a cube from a flat image. A full BC1 chain at 512 by 512
                // takes 174,776 bytes, about a third more than its 131,072-byte top level, while
                // six faces need at least 786,432. The limit of four top levels, 524,288, lies
                // between them.
                if (!dds_read_header(b.data(), uint32_t(b.size()), &h) || h.format == texture_format_rgba8 ||
                    b.size() > dds_header_bytes + 4u * texture_level_bytes(h.format, h.width, h.height))
                    continue; // cubes and RGBA files are not what is compared
                c = {h.format, h.width, h.height, h.mips,
                     std::vector<uint8_t>(b.begin() + dds_header_bytes, b.end())};
            } else if (o.path.ends_with(".512c")) {
                u_vector32<uint8_t> out;
                if (!crunched_decode(b.data(), uint32_t(b.size()), &out)) return;
                // The decoded size reveals the format, since BC1 uses 8 bytes a block and BC3 uses
                // 16. Halving 512 down to 1 gives the ten levels set below.
                const bool bc1 = out.size() == crunched_output_bytes(512, true);
                c = {bc1 ? texture_format_bc1 : texture_format_bc3, 512, 512, 10,
                     std::vector<uint8_t>(out.begin(), out.end())};
            } else {
                continue;
            }
            chains.push_back(std::move(c));
        }
        ok = !chains.empty();
        // A refused format would measure nothing: both sides must make their textures.
        for (uint32_t format : {texture_format_bc1, texture_format_bc3, texture_format_rgba8}) {
            // A small trial texture for each format, released at once. A single refusal clears ok
            // for both cases, including the RGBA8 format that only the baseline needs.
            plat::gpu::view* v = d.create_texture(format, texture_size{64, 64, 1, 0}, nullptr);
            ok = ok && v;
            if (v) v->release();
        }
    }
};

uploads& the_uploads() {
    static uploads u;
    return u;
}

// Adds up the compressed sizes, not the larger RGBA8 ones the baseline uploads.
uint64_t level_bytes(const uploads& u) {
    uint64_t n = 0;
    for (const chain& c : u.chains)
        n += c.levels.size();
    return n;
}

void dds_upload_ours(benchmark::State& state) {
    uploads& u = the_uploads();
    if (!u.ok) {
        state.SkipWithError("no device or textures");
        return;
    }
    dx11_backend& d = render_device();
    for (auto _ : state)
        for (const chain& c : u.chains) {
            // The last size field is 1 only when the chain has more than one level. Creating and
            // releasing the texture are both part of the timed work.
            plat::gpu::view* v =
                d.create_texture(c.format, texture_size{c.width, c.height, 1, c.mips > 1 ? 1u : 0u}, nullptr);
            uint32_t at = 0, w = c.width, h = c.height;
            for (uint32_t i = 0; i < c.mips; ++i) {
                d.update_texture_level(v, i, 0, c.levels.data() + at);
                // Must use the current width and height, so it comes before they are halved. Each
                // side stops at 1: 512 by 4 goes to 256 by 2, 128 by 1, then 64 by 1.
                at += texture_level_bytes(c.format, w, h);
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            if (v) v->release();
        }
    state.counters["chains"] = double(u.chains.size());
    state.counters["bytes"] = double(level_bytes(u));
}

void dds_upload_baseline(benchmark::State& state) {
    uploads& u = the_uploads();
    if (!u.ok) {
        state.SkipWithError("no device or textures");
        return;
    }
    dx11_backend& d = render_device();
    // Kept across levels and iterations, so its memory is allocated anew only when a level needs
    // more than any before it.
    std::vector<uint8_t> rgba;
    for (auto _ : state)
        for (const chain& c : u.chains) {
            plat::gpu::view* v = d.create_texture(
                texture_format_rgba8, texture_size{c.width, c.height, 1, c.mips > 1 ? 1u : 0u}, nullptr);
            uint32_t at = 0, w = c.width, h = c.height;
            for (uint32_t i = 0; i < c.mips; ++i) {
                // Keeps room for at least one whole 4 by 4 block, so a 2 by 1 level still gets 64
                // bytes.
                rgba.resize(size_t(std::max(w, 4u)) * std::max(h, 4u) * 4);
                squish::DecompressImage(rgba.data(), int(w), int(h), c.levels.data() + at,
                                        c.format == texture_format_bc3 ? squish::kDxt5 : squish::kDxt1);
                d.update_texture_level(v, i, 0, rgba.data());
                // Steps through the compressed source, so it counts block bytes in the chain's own
                // format and not the decoded size.
                at += texture_level_bytes(c.format, w, h);
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            if (v) v->release();
        }
}

BENCHMARK(dds_upload_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(dds_upload_baseline)->Unit(benchmark::kMillisecond);

} // namespace
