// A level's "nav_map.bin" comes from the content (and from mods): any bytes must leave the graph
// without a mesh or with one whose answers stay on it, its shape table no longer than the game's
// shape types. The seeds are the arena's file as contentc navmesh writes it.
#include <cstdint>
#include <string>
#include <vector>

#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"

namespace {

int quiet(const char*, const char*, const char* const*) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nav_map_sources s;
    s.mesh.assign(data, data + size);
    s.has_mesh = true;
    s.shape_radii = {0.3f, 0.5f, 1.2f};
    nav_map_manager* m = nav_map_manager::instance();
    m->path_kit();
    {
        plat::pathkit::root reporter(&quiet);
        ground::graph g(s);
        if (g.shapes().size() > s.shape_radii.size()) __builtin_trap();
        if (plat::pathkit::mesh* mesh = g.mesh()) {
            const int32_t cells = mesh->cell_count();
            if (cells <= 0) __builtin_trap();
            // A grid of points over 40 x 40 m: every answer names a cell of the mesh or none.
            const plat::pathkit::shape* body = g.shapes().empty() ? nullptr : g.shapes()[0].shape;
            map_position first{0, 0, -1};
            for (int32_t x = -20000; x <= 20000; x += 5000)
                for (int32_t y = -20000; y <= 20000; y += 5000) {
                    const map_position p = map_position::of(mesh->nearest(x, y, 0, 3000, 5000));
                    if (p.cell >= cells || p.cell < -1) __builtin_trap();
                    if (p.cell < 0 || !body) continue;
                    int32_t region = -1;
                    g.region_of(region, p, nullptr, body, nullptr, false);
                    if (first.cell < 0) first = p;
                    for (const map_position& q : g.find_path(body, nullptr, first, p, 0, 0, nullptr))
                        if (q.cell >= cells) __builtin_trap();
                }
        }
    }
    m->release_path_kit();
    return 0;
}
