// A level's render files come from the content (and from mods): the portal file, the level file's
// static models and sectors, the geometry file and the model list must be refused or read without
// reading outside their bytes, and never give more portals, sectors or polygon vertices than the
// walk's fixed sets hold. The first byte picks the reader: 0 the portal file, 1 the level file,
// 2 the geometry file with a model list (the next byte its length) in front, 3 the level file's
// surface list, 4 the decals file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/files/memory_reader.h"
#include "physics/world/engine_material_source.h"
#include "physics/world/forms/trimesh.h"
#include "urender/level/level_models.h"
#include "urender/level/level_surfaces.h"
#include "urender/models/mesh_server.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

namespace {

// Hands out indices in order, as a table without duplicates would.
struct counting_materials final : engine_material_source {
    uint16_t remap(uint16_t stored) const override { return stored; }
    uint16_t find_or_add(const char* shader, const char* textures, const char* material, uint16_t) override {
        // The names must be terminated texts inside their records' room.
        if (std::strlen(shader) >= 260 || std::strlen(textures) >= 268 || std::strlen(material) >= 260)
            __builtin_trap();
        return n++;
    }
    uint16_t n = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    memory_reader r(bytes.data(), int32_t(bytes.size()));
    switch (data[0] % 5) {
    case 0: {
        sectors s;
        u_vector<ref_ptr<visual>> none;
        s.load(nullptr, &r, none, nullptr);
        if (s.portal_count() > sectors::max_portals) __builtin_trap();
        for (uint32_t i = 0; i < s.portal_count(); ++i) {
            const portal* p = s.portal_at(i);
            if (p->vertex_count > portal::max_vertices || p->vertex_count == 1 || p->vertex_count == 2)
                __builtin_trap();
        }
        s.update(sector_camera{}, 0);
        trimesh_query q;
        s.sector_at(q, vec3f{0, 1, 0});
        return 0;
    }
    case 1: {
        mesh_server server;
        level_models models(server);
        models.load(&r, nullptr, nullptr, nullptr);
        sectors s;
        s.load(&r, nullptr, server.level_models(), nullptr);
        if (s.sector_count() > sectors::max_sectors) __builtin_trap();
        s.unload();
        models.unload();
        server.destroy_pending();
        return 0;
    }
    case 3: {
        counting_materials materials;
        level_surfaces surfaces;
        surfaces.start(&r, &materials, nullptr, nullptr);
        if (surfaces.material_indices().size() != materials.n) __builtin_trap();
        return 0;
    }
    case 4: {
        mesh_server server;
        level_decals::load(r, server, nullptr);
        server.destroy_pending();
        return 0;
    }
    case 2: {
        const uint32_t list = bytes.empty() ? 0 : bytes[0];
        if (bytes.size() < 1 + size_t(list)) return 0;
        std::vector<uint8_t> text(bytes.begin() + 1, bytes.begin() + 1 + list);
        std::vector<uint8_t> geom(bytes.begin() + 1 + list, bytes.end());
        memory_reader lines(text.data(), int32_t(text.size()));
        level_geometry_ranges ranges;
        char line[level_models::max_line + 1];
        if (lines.remaining() > 0) {
            lines.read_line(line, sizeof line);
            level_models::parse_ranges(line, ranges);
        }
        const level_geometry_records rec = level_models::parse_geometry(geom.data(), uint32_t(geom.size()));
        const uint8_t* end = geom.data() + geom.size();
        if (rec.vertices && rec.vertices + uint64_t(rec.vertex_count) * 32 > end) __builtin_trap();
        if (rec.indices && rec.indices + uint64_t(rec.triangle_count) * 6 > end) __builtin_trap();
        if (level_models::ranges_fit(ranges, geom.size(), 1000, 1000) &&
            (uint64_t(ranges.vertex_offset) + uint32_t(ranges.vertex_size) > geom.size() ||
             uint32_t(ranges.vertex_size) / 32 > 1000))
            __builtin_trap();
        return 0;
    }
    default:
        return 0;
    }
}
