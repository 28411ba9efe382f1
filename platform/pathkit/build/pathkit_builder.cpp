/*
 * Recast meshes become serialized blocks here, with build_meshes driving build_one once at radius
 * 0 and once for each entry of in.radii. Each run leaves its working objects in a recast_mesh and
 * its Detour tile bytes in a vector. The tile is written out at once, while the polygon mesh is
 * read again by flood_regions and obstacle_links, so the recast_mesh has to outlive them.
 * Per-radius outputs are appended in the order of in.radii, so one index means the same radius in
 * each of those lists. The allocator hooks are process-wide state, set by a static object before
 * any build runs from main.
 */
#include "platform/pathkit/build/pathkit_builder.h"

#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/Recast.h>
#include <recastnavigation/RecastAlloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/pathkit/pathkit.h"

namespace plat::pathkit {

namespace {

void* recast_alloc(size_t size, rcAllocHint) {
    return kit_alloc(size);
}

// Recast's working sets (heightfields, contours, the polygon mesh) go where Detour's blocks go.
struct recast_allocator_install {
    // Recast releases through kit_free what recast_alloc returned, so the two are installed as a
    // pair. Changing them while Recast objects are alive would hand blocks to the wrong free
    // function.
    recast_allocator_install() { rcAllocSetCustom(&recast_alloc, &kit_free); }
} g_recast_allocator_install;

// Differs from both RC_NULL_AREA and RC_WALKABLE_AREA, so marked ground stays part of the mesh but
// Recast does not merge it with the ground around it.
constexpr unsigned char area_obstacle = 2;
// Detour accepts at most 6 vertices per polygon, so a larger value would make dtCreateNavMeshData
// fail.
constexpr int verts_per_poly = 6;

// Owns the results of one build_one run. The pointers start null and Recast's free functions
// accept null, so a run that stops halfway releases just what it made.
struct recast_mesh {
    rcHeightfield* solid = nullptr;
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* contours = nullptr;
    rcPolyMesh* poly = nullptr;
    rcPolyMeshDetail* detail = nullptr;
    ~recast_mesh() {
        rcFreeHeightField(solid);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(contours);
        rcFreePolyMesh(poly);
        rcFreePolyMeshDetail(detail);
    }
};

// An empty vector may give a null pointer, so memcpy is skipped when n is 0.
void put_bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_bytes(out, &v, 4);
}

// Connected parts of the polygon mesh, numbered in polygon order; with `by_area` a link between
// polygons of different areas does not join them.
std::vector<int16_t> flood_regions(const rcPolyMesh& m, bool by_area, uint32_t& count) {
    // -1 means not reached yet. Starts are tried in rising order, so a region takes its number
    // from its lowest polygon: with links 0-3 and 1-2 and polygon 4 alone, the result is 0, 1, 1,
    // 0, 2 and count is 3.
    std::vector<int16_t> region(size_t(m.npolys), -1);
    std::vector<int> stack;
    count = 0;
    for (int start = 0; start < m.npolys; ++start) {
        if (region[size_t(start)] >= 0) continue;
        // The id stops at 0x7FFF while count goes on. A wrapped id would be negative and look
        // unvisited, and the caller can still reject the mesh by the true count.
        const int16_t id = int16_t(count < 0x7FFF ? count : 0x7FFF);
        ++count;
        region[size_t(start)] = id;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            // A polygon takes 2 * nvp entries: its vertex indices, then the neighbour across each
            // edge. With nvp 6, polygon 3 starts at entry 36 and its neighbours at 42.
            const unsigned short* poly = &m.polys[size_t(p) * size_t(m.nvp) * 2];
            for (int k = 0; k < m.nvp; ++k) {
                // Unused vertex slots are at the end, so the first null index closes the polygon.
                if (poly[k] == RC_MESH_NULL_IDX) break;
                const unsigned short n = poly[m.nvp + k];
                // An edge without a neighbour holds 0xFFFF, which has this bit set as well and is
                // skipped here too.
                if (n & 0x8000) continue; // a border edge
                if (n >= m.npolys || region[n] >= 0) continue;
                if (by_area && m.areas[n] != m.areas[p]) continue;
                // Marked when pushed, not when popped, so a polygon enters the stack only once.
                region[n] = id;
                stack.push_back(n);
            }
        }
    }
    return region;
}

// The outline is a flat list of x, z pairs in millimetres, scaled to metres to match the point. An
// empty outline contains nothing.
bool inside_polygon(const std::vector<int32_t>& poly, float x, float z) {
    // Crossing test in millimetres.
    bool in = false;
    const size_t n = poly.size() / 2;
    // j trails i and starts at the last corner, so the closing edge is tested too.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = float(poly[i * 2]) * 0.001f, zi = float(poly[i * 2 + 1]) * 0.001f;
        const float xj = float(poly[j * 2]) * 0.001f, zj = float(poly[j * 2 + 1]) * 0.001f;
        // Only edges whose ends lie on different sides of z count, so zj - zi is never zero in the
        // division. For a 1 m square and the point (0.5, 0.5), only the edge at x = 1 lies to the
        // right: one flip, inside.
        if ((zi > z) != (zj > z) && x < (xj - xi) * (z - zi) / (zj - zi) + xi) in = !in;
    }
    return in;
}

// Expects regions flooded with by_area set; otherwise the ground on both sides of an obstacle edge
// would carry the same id and the links would lead from a region to itself.
std::vector<region_link> obstacle_links(const rcPolyMesh& m, const std::vector<int16_t>& region,
                                        const std::vector<std::vector<int32_t>>& obstacles) {
    std::vector<region_link> links;
    for (int p = 0; p < m.npolys; ++p) {
        if (m.areas[p] != area_obstacle) continue;
        const unsigned short* poly = &m.polys[size_t(p) * size_t(m.nvp) * 2];
        float cx = 0.0f, cz = 0.0f;
        int nv = 0;
        for (int k = 0; k < m.nvp && poly[k] != RC_MESH_NULL_IDX; ++k, ++nv) {
            // Mesh vertices are whole cell steps from bmin: at a cell size of 0.05, a stored 20 is
            // 1 m from the origin.
            cx += m.bmin[0] + float(m.verts[poly[k] * 3]) * m.cs;
            cz += m.bmin[2] + float(m.verts[poly[k] * 3 + 2]) * m.cs;
        }
        if (!nv) continue;
        cx /= float(nv), cz /= float(nv);
        int32_t which = -1;
        // The polygon's centre decides which obstacle it belongs to; where obstacles overlap, the
        // lowest index wins.
        for (size_t o = 0; o < obstacles.size() && which < 0; ++o)
            if (inside_polygon(obstacles[o], cx, cz)) which = int32_t(o);
        if (which < 0) continue;
        for (int k = 0; k < nv; ++k) {
            const unsigned short q = poly[m.nvp + k];
            // Only edges leading out of obstacle ground make links, so two obstacles that touch
            // are not linked to each other.
            if ((q & 0x8000) || q >= m.npolys || m.areas[q] == area_obstacle) continue;
            for (const region_link& l : {region_link{region[q], region[size_t(p)], which},
                                         region_link{region[size_t(p)], region[q], which}})
                if (std::find(links.begin(), links.end(), l) == links.end()) links.push_back(l);
        }
    }
    // The links are unique and all three fields are compared, so the order is fully determined by
    // their values.
    std::sort(links.begin(), links.end(), [](const region_link& a, const region_link& b) {
        return a.from != b.from ? a.from < b.from : a.to != b.to ? a.to < b.to : a.polygon < b.polygon;
    });
    return links;
}

// A 32-bit count, then two bytes per polygon: three polygons give 10 bytes.
std::vector<uint8_t> region_payload(const std::vector<int16_t>& r) {
    std::vector<uint8_t> out;
    put_u32(out, uint32_t(r.size()));
    put_bytes(out, r.data(), r.size() * 2);
    return out;
}

// Recast rasterises surfaces: a closed box is hollow to it, and a box taller than an agent would
// hold a walkable floor inside. Each column is filled from every face seen from below (entering
// the solid) to the next face seen from above (leaving it), taken at the column's centre.
void fill_solids(rcContext* ctx, const build_input& in, const rcConfig& cfg, rcHeightfield& hf) {
    struct hit {
        float y;
        bool up;
        bool walkable;
    };
    std::vector<std::vector<hit>> columns(size_t(cfg.width) * size_t(cfg.height));
    // A face is walkable when the y part of its unit normal exceeds this. At a 45 degree limit
    // that is about 0.707, so a 30 degree ramp (0.866) passes and a 60 degree one (0.5) does not.
    const float walk_cos = std::cos(cfg.walkableSlopeAngle / 180.0f * float(M_PI));
    const float* v = in.vertices.data();
    for (size_t t = 0; t + 2 < in.triangles.size(); t += 3) {
        const float* a = v + in.triangles[t] * 3;
        const float* b = v + in.triangles[t + 1] * 3;
        const float* c = v + in.triangles[t + 2] * 3;
        const float e0[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                      e0[0] * e1[1] - e0[1] * e1[0]};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Degenerate and nearly vertical triangles have almost no area seen from above, and d
        // below would be close to zero as a divisor.
        if (len <= 0.0f || std::fabs(n[1]) < 1e-6f * len) continue;
        const float minx = std::min({a[0], b[0], c[0]}), maxx = std::max({a[0], b[0], c[0]});
        const float minz = std::min({a[2], b[2], c[2]}), maxz = std::max({a[2], b[2], c[2]});
        const int x0 = std::max(0, int(std::floor((minx - cfg.bmin[0]) / cfg.cs)));
        const int x1 = std::min(cfg.width - 1, int(std::floor((maxx - cfg.bmin[0]) / cfg.cs)));
        const int z0 = std::max(0, int(std::floor((minz - cfg.bmin[2]) / cfg.cs)));
        const int z1 = std::min(cfg.height - 1, int(std::floor((maxz - cfg.bmin[2]) / cfg.cs)));
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) {
                const float px = cfg.bmin[0] + (float(x) + 0.5f) * cfg.cs;
                const float pz = cfg.bmin[2] + (float(z) + 0.5f) * cfg.cs;
                // Barycentric test in x/z.
                const float d = (b[2] - c[2]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[2] - c[2]);
                const float l0 = ((b[2] - c[2]) * (px - c[0]) + (c[0] - b[0]) * (pz - c[2])) / d;
                const float l1 = ((c[2] - a[2]) * (px - c[0]) + (a[0] - c[0]) * (pz - c[2])) / d;
                const float l2 = 1.0f - l0 - l1;
                // A centre exactly on an edge shared by two triangles counts as a hit in both; the
                // pairing below copes with such doubles.
                if (l0 < 0.0f || l1 < 0.0f || l2 < 0.0f) continue;
                const float y = l0 * a[1] + l1 * b[1] + l2 * c[1];
                columns[size_t(z) * size_t(cfg.width) + size_t(x)].push_back(
                    {y, n[1] > 0.0f, n[1] / len > walk_cos});
            }
    }
    for (int z = 0; z < cfg.height; ++z)
        for (int x = 0; x < cfg.width; ++x) {
            std::vector<hit>& col = columns[size_t(z) * size_t(cfg.width) + size_t(x)];
            if (col.size() < 2) continue;
            std::sort(col.begin(), col.end(), [](const hit& p, const hit& q) { return p.y < q.y; });
            // Only a down-facing hit directly followed by an up-facing one encloses solid. With
            // doubled hits, down, down, up, up, only the middle pair qualifies, so the column is
            // still filled once.
            for (size_t i = 0; i + 1 < col.size(); ++i) {
                if (col[i].up || !col[i + 1].up) continue;
                const float lo = (col[i].y - cfg.bmin[1]) / cfg.ch,
                            hi = (col[i + 1].y - cfg.bmin[1]) / cfg.ch;
                // Rounds outwards to whole height steps and clamps to what a span can store: with
                // a step of 0.5 and bmin at 0, a solid from 0 to 1.2 gives 0 to 3.
                const int smin = std::max(0, int(std::floor(lo))),
                          smax = std::min(RC_SPAN_MAX_HEIGHT, int(std::ceil(hi)));
                if (smax <= smin) continue;
                // The upper face decides the area because that is where an agent would stand.
                // rcAddSpan merges the fill with the surface spans already in the column.
                rcAddSpan(ctx, hf, x, z, (unsigned short)smin, (unsigned short)smax,
                          col[i + 1].walkable ? RC_WALKABLE_AREA : RC_NULL_AREA, cfg.walkableClimb);
            }
        }
}

// Runs the Recast steps in their required order and stops at the first failure with a reason in
// error. tile is replaced only on success.
bool build_one(const build_input& in, float radius, recast_mesh& rm, std::vector<uint8_t>& tile,
               std::string& error) {
    rcContext ctx(false);
    rcConfig cfg{};
    cfg.cs = in.cell_size;
    cfg.ch = in.cell_height;
    cfg.walkableSlopeAngle = in.max_slope;
    // Rounding goes to the strict side: height and radius up, climb down. At 0.05 m steps a radius
    // of 0.32 becomes 7 cells and a climb of 0.32 becomes 6 steps.
    cfg.walkableHeight = int(std::ceil(in.agent_height / cfg.ch));
    cfg.walkableClimb = int(std::floor(in.agent_climb / cfg.ch));
    cfg.walkableRadius = int(std::ceil(radius / cfg.cs));
    cfg.maxEdgeLen = int(12.0f / cfg.cs);
    cfg.maxSimplificationError = 1.3f;
    // Region areas are counted in cells: at a cell size of 0.05 m, 16 cells are 0.04 square metres
    // and 400 are 1 square metre.
    cfg.minRegionArea = 4 * 4;
    cfg.mergeRegionArea = 20 * 20;
    cfg.maxVertsPerPoly = verts_per_poly;
    cfg.detailSampleDist = cfg.cs * 6.0f;
    cfg.detailSampleMaxError = cfg.ch;
    const int nv = int(in.vertices.size() / 3), nt = int(in.triangles.size() / 3);
    if (nv < 3 || nt < 1) {
        error = "no triangles";
        return false;
    }
    rcCalcBounds(in.vertices.data(), nv, cfg.bmin, cfg.bmax);
    // One spare cell on each side keeps faces at the outermost x and z inside the grid, whose size
    // is rounded to whole cells.
    cfg.bmin[0] -= cfg.cs, cfg.bmin[2] -= cfg.cs, cfg.bmax[0] += cfg.cs, cfg.bmax[2] += cfg.cs;
    cfg.bmax[1] += in.agent_height;
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    rm.solid = rcAllocHeightfield();
    if (!rm.solid ||
        !rcCreateHeightfield(&ctx, *rm.solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
        error = "no heightfield";
        return false;
    }
    // Zero is RC_NULL_AREA; rcMarkWalkableTriangles writes only the triangles that are flat
    // enough.
    std::vector<unsigned char> areas(size_t(nt), 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, in.vertices.data(), nv, in.triangles.data(), nt,
                            areas.data());
    if (!rcRasterizeTriangles(&ctx, in.vertices.data(), nv, in.triangles.data(), areas.data(), nt, *rm.solid,
                              cfg.walkableClimb)) {
        error = "rasterisation failed";
        return false;
    }
    // Must come before the filters and the compact heightfield, which would otherwise treat the
    // inside of a box as open space with a floor.
    fill_solids(&ctx, in, cfg, *rm.solid);
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *rm.solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rm.solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *rm.solid);
    rm.chf = rcAllocCompactHeightfield();
    if (!rm.chf ||
        !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rm.solid, *rm.chf)) {
        error = "no compact heightfield";
        return false;
    }
    // The base mesh has radius 0 and skips this, keeping its full walkable ground.
    if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *rm.chf)) {
        error = "erosion failed";
        return false;
    }
    // Marking leaves unwalkable spans alone, so ground removed by erosion does not come back as
    // obstacle area. The outlines are used as given, not widened by the radius.
    for (const std::vector<int32_t>& o : in.obstacles) {
        std::vector<float> v;
        for (size_t k = 0; k + 1 < o.size(); k += 2) {
            v.push_back(float(o[k]) * 0.001f);
            // Only a filler: the height range comes from the two bounds passed to
            // rcMarkConvexPolyArea, which here span the whole grid.
            v.push_back(cfg.bmin[1]);
            v.push_back(float(o[k + 1]) * 0.001f);
        }
        rcMarkConvexPolyArea(&ctx, v.data(), int(v.size() / 3), cfg.bmin[1], cfg.bmax[1], area_obstacle,
                             *rm.chf);
    }
    // The region builder works from the distance field, so that comes first. Regions do not cross
    // area borders, which is what makes polygon edges follow the obstacle outlines.
    if (!rcBuildDistanceField(&ctx, *rm.chf) ||
        !rcBuildRegions(&ctx, *rm.chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) {
        error = "regions failed";
        return false;
    }
    rm.contours = rcAllocContourSet();
    if (!rm.contours ||
        !rcBuildContours(&ctx, *rm.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *rm.contours)) {
        error = "contours failed";
        return false;
    }
    rm.poly = rcAllocPolyMesh();
    // An empty mesh counts as failure, for example when the radius erodes all the ground away.
    if (!rm.poly || !rcBuildPolyMesh(&ctx, *rm.contours, cfg.maxVertsPerPoly, *rm.poly) ||
        rm.poly->npolys < 1) {
        error = "no polygons";
        return false;
    }
    rm.detail = rcAllocPolyMeshDetail();
    if (!rm.detail || !rcBuildPolyMeshDetail(&ctx, *rm.poly, *rm.chf, cfg.detailSampleDist,
                                             cfg.detailSampleMaxError, *rm.detail)) {
        error = "no detail mesh";
        return false;
    }
    // Detour's standard query filter passes only polygons that share a flag bit with it, so
    // polygons left at 0 would never be found.
    for (int i = 0; i < rm.poly->npolys; ++i)
        rm.poly->flags[i] = 1;
    dtNavMeshCreateParams p{};
    p.verts = rm.poly->verts;
    p.vertCount = rm.poly->nverts;
    p.polys = rm.poly->polys;
    p.polyAreas = rm.poly->areas;
    p.polyFlags = rm.poly->flags;
    p.polyCount = rm.poly->npolys;
    p.nvp = rm.poly->nvp;
    p.detailMeshes = rm.detail->meshes;
    p.detailVerts = rm.detail->verts;
    p.detailVertsCount = rm.detail->nverts;
    p.detailTris = rm.detail->tris;
    p.detailTriCount = rm.detail->ntris;
    // Detour takes these three in metres, unlike the cell counts in cfg.
    p.walkableHeight = in.agent_height;
    p.walkableRadius = radius;
    p.walkableClimb = in.agent_climb;
    std::memcpy(p.bmin, rm.poly->bmin, sizeof p.bmin);
    std::memcpy(p.bmax, rm.poly->bmax, sizeof p.bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&p, &data, &size)) {
        error = "Detour refused the mesh";
        return false;
    }
    // Detour allocated the data, so it is copied out and then released with dtFree.
    tile.assign(data, data + size);
    dtFree(data);
    return true;
}

} // namespace

// Each first coordinate must be the smaller one; swapped ones would turn faces inward and upset
// the up and down hits in fill_solids.
void add_box(build_input& in, float x0, float y0, float z0, float x1, float y1, float z1) {
    // Existing vertices shift the new indices: after one box, base is 8 and the face 4, 7, 6
    // becomes 12, 15, 14.
    const int32_t base = int32_t(in.vertices.size() / 3);
    const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},
                           {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
    for (const auto& v : c)
        in.vertices.insert(in.vertices.end(), v, v + 3);
    // Counter-clockwise seen from outside (Recast's walkable test wants the top facing up).
    const int32_t f[12][3] = {{4, 7, 6}, {4, 6, 5}, {0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 5, 1},
                              {1, 5, 6}, {1, 6, 2}, {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}};
    for (const auto& t : f)
        for (int k = 0; k < 3; ++k)
            in.triangles.push_back(base + t[k]);
}

// out is cleared first and filled as the radii succeed, so after a false return it may hold only
// some of them.
bool build_meshes(const build_input& in, build_output& out, std::string& error) {
    out = build_output{};
    recast_mesh base;
    std::vector<uint8_t> tile;
    if (!build_one(in, 0.0f, base, tile, error)) return false;
    std::vector<uint8_t> payload;
    put_u32(payload, uint32_t(tile.size()));
    put_bytes(payload, tile.data(), tile.size());
    write_block(out.base, block_mesh, payload);
    out.cells = uint32_t(base.poly->npolys);
    for (float r : in.radii) {
        recast_mesh rm;
        if (!build_one(in, r, rm, tile, error)) {
            error += " (radius " + std::to_string(r) + ")";
            return false;
        }
        payload.clear();
        // Stored as whole millimetres, rounded so that a product just under a whole number does
        // not lose one: 0.35 m gives 350.
        put_u32(payload, uint32_t(std::lround(r * 1000.0f)));
        put_u32(payload, uint32_t(tile.size()));
        put_bytes(payload, tile.data(), tile.size());
        out.collision.emplace_back();
        write_block(out.collision.back(), block_collision, payload);
        uint32_t joined = 0, cut = 0;
        // Flooded twice over the same polygons. An obstacle strip right across a single room gives
        // one region here and three in the second pass: one on each side and the strip itself.
        const std::vector<int16_t> mesh_regions = flood_regions(*rm.poly, false, joined);
        const std::vector<int16_t> set_regions = flood_regions(*rm.poly, true, cut);
        // Checked before the ids are written, so the path and set blocks hold ids of at most 510.
        if (joined >= 512 || cut >= 512) {
            error = "more than 511 regions (radius " + std::to_string(r) + ")";
            return false;
        }
        out.path.emplace_back();
        write_block(out.path.back(), block_path, region_payload(mesh_regions));
        out.set.emplace_back();
        write_block(out.set.back(), block_set, region_payload(set_regions));
        out.regions.push_back(cut);
        out.links.push_back(obstacle_links(*rm.poly, set_regions, in.obstacles));
    }
    return true;
}

} // namespace plat::pathkit
