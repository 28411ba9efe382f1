/*
 * Answers movement questions for convex 2-D shapes on Detour navigation meshes: whether a spot or
 * line is free, where the nearest free place is, and what path leads to a goal. Loaders take
 * checksummed blocks from a stream, check the tile data and give Detour a copy. Walls come from a
 * mesh kept per shape, agents from exact integer geometry, and line_hits joins both with the cells
 * of the base mesh. A shape's collision block must be loaded before its path data or an obstacle
 * set's data for it. The allocation hook and the error handler are shared by the whole process.
 */
#include "platform/pathkit/pathkit.h"

#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourCommon.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <cstring>
#include <mutex>

#include <zlib.h>

namespace plat::pathkit {

namespace {

std::atomic<error_handler> g_handler{nullptr};
std::atomic<realloc_hook> g_hook{nullptr};
std::atomic<bool> g_initialised{false};
// Starts at 1 because serial 0 marks a query slot that holds nothing usable.
std::atomic<uint64_t> g_mesh_serial{1};

// Outlives shutdown, which clears g_hook: a block made through the hook may be freed much later
// and must still go back the same way. Only the latest hook is kept, so a hook set in its place
// must be able to free the blocks of the one before.
std::atomic<realloc_hook> g_last_hook{nullptr};
// Only the first byte of the head is used. The full 16 bytes keep the pointer handed out on the
// same 16-byte alignment as the block itself.
constexpr size_t alloc_head = 16;

void* detour_alloc(size_t size, dtAllocHint) {
    return kit_alloc(size);
}

// Every Detour block carries its origin from the program's start on, also those made before the
// kit runs (the content tool's meshes).
struct detour_allocator_install {
    detour_allocator_install() { dtAllocSetCustom(&detour_alloc, &kit_free); }
} g_detour_allocator_install;

} // namespace

// Before initialise and after shutdown the hook is ignored and malloc serves the request. The hook
// is called like realloc: a null pointer with a size allocates, and kit_free passes a block with
// size 0 to release it.
void* kit_alloc(size_t size) {
    realloc_hook h = g_initialised.load() ? g_hook.load() : nullptr;
    uint8_t* p =
        static_cast<uint8_t*>(h ? h(nullptr, size + alloc_head, 16) : std::malloc(size + alloc_head));
    if (!p) return nullptr;
    // The origin is written into the block itself, so kit_free picks the matching release even
    // when the hook has been set or cleared in between.
    p[0] = h ? 1 : 0;
    return p + alloc_head;
}

void kit_free(void* q) {
    if (!q) return;
    uint8_t* p = static_cast<uint8_t*>(q) - alloc_head;
    if (p[0]) {
        if (realloc_hook h = g_last_hook.load()) h(p, 0, 16);
    } else {
        std::free(p);
    }
}

namespace {

// Positions are whole millimetres and Detour works in metres. A position's y is Detour's z, since
// Detour's own y points up, so (x, y) here becomes (x, height, y) there.
constexpr float mm = 0.001f;
// Sizes arrays on the stack in the ray and path methods. In find_path the corridor takes 1024
// references and the corners 1024 * 3 floats, so raising it costs stack in each of those calls.
constexpr int max_path_polys = 1024;

// One Detour query object per thread and mesh, kept for the meshes a thread used last.
struct query_slot {
    uint64_t serial = 0;
    dtNavMeshQuery* query = nullptr;
};
// Slots are refilled in turn, so a ninth mesh used on a thread pushes out the query that was made
// first there, however recently it was used. The thread's end frees what is left.
struct query_cache {
    query_slot slots[8];
    uint32_t next = 0;
    ~query_cache() {
        for (query_slot& s : slots)
            dtFreeNavMeshQuery(s.query);
    }
};

// Looks the mesh up by serial and not by address, because a new mesh may be allocated where a
// freed one stood and must not get the old query. Each thread gets its own object since a Detour
// query keeps its search nodes inside itself. The pointer stays good only until later misses on
// the same thread reuse its slot, so callers fetch it per call and don't store it.
dtNavMeshQuery* query_for(uint64_t serial, const dtNavMesh* m) {
    thread_local query_cache cache;
    for (query_slot& s : cache.slots)
        if (s.serial == serial && s.query) return s.query;
    query_slot& s = cache.slots[cache.next++ % 8];
    dtFreeNavMeshQuery(s.query);
    s.query = dtAllocNavMeshQuery();
    // The slot stays marked as empty until init succeeds. Otherwise a query whose init failed
    // would be found by the next lookup and returned as ready.
    s.serial = 0;
    if (!s.query || dtStatusFailed(s.query->init(m, 4096))) return nullptr;
    s.serial = serial;
    return s.query;
}

// Detour's default filter, made once: its constructor fills a table of area costs per call.
const dtQueryFilter& default_filter() {
    static const dtQueryFilter f;
    return f;
}

// One Detour mesh holding a single tile, with the lookup grid built over it. load must succeed
// before the lookups are of use; until then tile is null and poly_count gives 0. Both the base
// mesh and the mesh of each shape are of this type.
struct detour_tile {
    dtNavMesh* nav = nullptr;
    uint64_t serial = 0;
    dtPolyRef base_ref = 0;
    const dtMeshTile* tile = nullptr;
    // A uniform grid over the tile: which ground polygons' boxes (grown by the point search's
    // reach) cover each cell. Point lookups are most of the map's queries; Detour's box search
    // walks its tree and asks every hit for its height, where one candidate usually remains here.
    float grid_origin[2] = {0.0f, 0.0f};
    float grid_cell = 1.0f;
    int32_t grid_w = 0, grid_h = 0;
    // The polygons of cell c are grid_polys[grid_start[c]] up to, but not including,
    // grid_polys[grid_start[c + 1]]. That is why it holds one entry more than there are cells.
    std::vector<uint32_t> grid_start;
    std::vector<int32_t> grid_polys;
    std::vector<float> bounds; // min x, y, z, max x, y, z per polygon
    static constexpr float grid_reach = 0.01f;
    ~detour_tile() { dtFreeNavMesh(nav); }

    // Works in two passes: polygons are first collected per cell, then flattened into grid_start
    // and grid_polys. A tile of 100 by 100 m gets cells of sqrt(10000 / 2048), about 2.21 m, and
    // so 46 by 46 of them. One of 1000 by 2 m gets cells of 1000 / 255, about 3.92 m, in a grid of
    // 256 by 1.
    void build_grid() {
        const int32_t n = poly_count();
        bounds.assign(size_t(n) * 6, 0.0f);
        const dtMeshHeader* hd = tile->header;
        const float w = hd->bmax[0] - hd->bmin[0], d = hd->bmax[2] - hd->bmin[2];
        grid_origin[0] = hd->bmin[0] - grid_reach, grid_origin[1] = hd->bmin[2] - grid_reach;
        // About 2048 cells of at least half a metre, and at most 256 along a side (a long, thin
        // level gets longer cells, never a larger grid).
        grid_cell = std::max({0.5f, std::sqrt(w * d / 2048.0f), w / 255.0f, d / 255.0f});
        grid_w = std::clamp(int32_t((w + 2.0f * grid_reach) / grid_cell) + 1, 1, 257);
        grid_h = std::clamp(int32_t((d + 2.0f * grid_reach) / grid_cell) + 1, 1, 257);
        std::vector<std::vector<int32_t>> cells(size_t(grid_w) * size_t(grid_h));
        for (int32_t i = 0; i < n; ++i) {
            const dtPoly& p = tile->polys[i];
            float* b = &bounds[size_t(i) * 6];
            // Starts as an inside-out box, so the first vertex sets all six bounds. Detail
            // vertices are added to ground polygons as well, because the detailed surface can rise
            // above or dip below the outline, and poly_at rejects by these heights.
            b[0] = b[1] = b[2] = FLT_MAX;
            b[3] = b[4] = b[5] = -FLT_MAX;
            auto grow = [b](const float* v) {
                for (int k = 0; k < 3; ++k)
                    b[k] = std::min(b[k], v[k]), b[k + 3] = std::max(b[k + 3], v[k]);
            };
            for (int k = 0; k < p.vertCount; ++k)
                grow(&tile->verts[p.verts[k] * 3]);
            if (tile->detailMeshes && p.getType() == DT_POLYTYPE_GROUND) {
                const dtPolyDetail& dm = tile->detailMeshes[i];
                for (uint32_t k = 0; k < dm.vertCount; ++k)
                    grow(&tile->detailVerts[(dm.vertBase + k) * 3]);
            }
            // Only ground polygons the default filter passes are found by a point.
            if (p.getType() != DT_POLYTYPE_GROUND || !(p.flags & 0xffff) || p.vertCount < 3) continue;
            // The box is widened by the same reach that poly_at allows, so a point slightly
            // outside the outline still finds the polygon from the neighbouring cell. poly_at
            // reads a single cell, hence a polygon listed in several cells is never met twice in
            // one lookup.
            const int32_t x0 = grid_x(b[0] - grid_reach), x1 = grid_x(b[3] + grid_reach);
            const int32_t z0 = grid_z(b[2] - grid_reach), z1 = grid_z(b[5] + grid_reach);
            for (int32_t z = z0; z <= z1; ++z)
                for (int32_t x = x0; x <= x1; ++x)
                    cells[size_t(z) * size_t(grid_w) + size_t(x)].push_back(i);
        }
        // Polygons were added in index order, and the flattening keeps that order within a cell.
        // poly_at depends on it when two candidates are equally near.
        grid_start.assign(cells.size() + 1, 0);
        grid_polys.clear();
        for (size_t c = 0; c < cells.size(); ++c) {
            grid_start[c] = uint32_t(grid_polys.size());
            grid_polys.insert(grid_polys.end(), cells[c].begin(), cells[c].end());
        }
        grid_start[cells.size()] = uint32_t(grid_polys.size());
    }
    // Clamped, so a point on the far border falls into the last cell and not one past it. Points
    // far outside are clamped too, which is why poly_at tests the tile's box before it asks for a
    // cell.
    int32_t grid_x(float x) const {
        return std::clamp(int32_t(std::floor((x - grid_origin[0]) / grid_cell)), 0, grid_w - 1);
    }
    int32_t grid_z(float z) const {
        return std::clamp(int32_t(std::floor((z - grid_origin[1]) / grid_cell)), 0, grid_h - 1);
    }

    // The bytes are checked first because Detour reads the sections at offsets taken from the
    // header counts. They are then copied: Detour links the polygons inside the tile data and
    // keeps using it, so it needs a writable buffer of its own for as long as the mesh lives. A
    // false return can leave nav set; the destructor frees it.
    bool load(const uint8_t* bytes, size_t size) {
        if (!tile_data_fits(bytes, size)) return false;
        unsigned char* data = static_cast<unsigned char*>(dtAlloc(size, DT_ALLOC_PERM));
        if (!data) return false;
        std::memcpy(data, bytes, size);
        const dtMeshHeader* h = reinterpret_cast<const dtMeshHeader*>(data);
        dtNavMeshParams params{};
        dtVcopy(params.orig, h->bmin);
        params.tileWidth = h->bmax[0] - h->bmin[0];
        params.tileHeight = h->bmax[2] - h->bmin[2];
        params.maxTiles = 1;
        params.maxPolys = h->polyCount > 0 ? h->polyCount : 1;
        nav = dtAllocNavMesh();
        // Until addTile succeeds the buffer belongs to this method, so both failure paths free it.
        // After that DT_TILE_FREE_DATA makes the mesh its owner, and freeing it here would release
        // it twice.
        if (!nav || dtStatusFailed(nav->init(&params))) {
            dtFree(data);
            return false;
        }
        dtTileRef ref = 0;
        if (dtStatusFailed(nav->addTile(data, int(size), DT_TILE_FREE_DATA, 0, &ref))) {
            dtFree(data);
            return false;
        }
        tile = nav->getTileByRef(ref);
        if (!tile) return false;
        base_ref = nav->getPolyRefBase(tile);
        // A fresh serial is drawn only once the tile is in place, and query_for uses it to tell
        // this mesh from any other.
        serial = g_mesh_serial.fetch_add(1);
        build_grid();
        return true;
    }
    dtNavMeshQuery* query() const { return query_for(serial, nav); }
    int32_t poly_count() const { return tile ? tile->header->polyCount : 0; }
    // A Detour reference carries the polygon's index in its lowest bits, so subtracting the tile's
    // base leaves the index. A null reference, or one that does not belong to this tile, falls
    // outside the range and gives -1.
    int32_t index_of(dtPolyRef r) const {
        if (!r) return -1;
        const int32_t i = int32_t(r - base_ref);
        return i >= 0 && i < poly_count() ? i : -1;
    }
    // An index out of range gives 0, which Detour takes as no polygon, so its calls fail with a
    // status that the callers test.
    dtPolyRef ref_of(int32_t i) const { return i >= 0 && i < poly_count() ? base_ref | dtPolyRef(i) : 0; }
    // The polygon's 2-D outline holds (x, z) within the tolerance.
    bool poly_holds(int32_t i, float x, float z, float tol) const {
        // Each edge is tested as an endless line, so at a sharp corner a point can pass although
        // it is farther from the corner than the tolerance. Height plays no part: polygons stacked
        // above each other can all hold the same point.
        const dtPoly& p = tile->polys[i];
        const int n = p.vertCount;
        bool any = false;
        for (int k = 0; k < n; ++k) {
            const float* a = &tile->verts[p.verts[k] * 3];
            const float* b = &tile->verts[p.verts[(k + 1) % n] * 3];
            // Squares avoid a root per edge. With a 10 m edge and a point 1 mm outside, cross is
            // 0.01 and its square 0.0001; a tolerance of 2 mm gives 0.000004 * 100 = 0.0004, so
            // the point is held. At 3 mm outside the square is 0.0009 and the point is refused.
            const float cross = (b[0] - a[0]) * (z - a[2]) - (b[2] - a[2]) * (x - a[0]);
            // Detour's polygons wind clockwise seen from above in x/z: the inside is cross <= 0,
            // and cross / length is the distance outside (compared squared).
            if (cross > 0.0f &&
                cross * cross > tol * tol * ((b[0] - a[0]) * (b[0] - a[0]) + (b[2] - a[2]) * (b[2] - a[2])))
                return false;
            any = true;
        }
        return any;
    }
    // A ray's start on polygon i: the point itself when inside, else moved onto the polygon and a
    // millimetre toward its centre (positions on an outline may lie a millimetre outside it).
    void inside_start(int32_t i, float p[3]) const {
        // A point already inside is left exactly as it is. When no query can be had or Detour
        // fails, p also stays unchanged, and p[1] is never written, so the caller's height
        // survives.
        if (poly_holds(i, p[0], p[2], 0.0f)) return;
        dtNavMeshQuery* q = query();
        float cl[3];
        bool over = false;
        if (!q || dtStatusFailed(q->closestPointOnPoly(ref_of(i), p, cl, &over))) return;
        const dtPoly& poly = tile->polys[i];
        float cx = 0.0f, cz = 0.0f;
        for (int k = 0; k < poly.vertCount; ++k)
            cx += tile->verts[poly.verts[k] * 3], cz += tile->verts[poly.verts[k] * 3 + 2];
        cx /= float(poly.vertCount), cz /= float(poly.vertCount);
        const float len = std::sqrt((cx - cl[0]) * (cx - cl[0]) + (cz - cl[2]) * (cz - cl[2]));
        // Skipped when the centre is a millimetre away or less, since the step would then reach or
        // pass it.
        if (len > 0.001f) cl[0] += (cx - cl[0]) / len * 0.001f, cl[2] += (cz - cl[2]) / len * 0.001f;
        p[0] = cl[0], p[2] = cl[2];
    }
    // The polygon under (x, h, z) nearest in height, -1 none.
    int32_t poly_at(float x, float h, float z, float vertical) const {
        if (!tile || grid_start.empty()) return -1;
        // Written as negated comparisons so that NaN is refused too: a comparison with NaN is
        // false, and a NaN turned into a cell index would be undefined.
        if (!(std::fabs(x) < 1e9f) || !(std::fabs(z) < 1e9f) || !(std::fabs(h) < 1e9f)) return -1;
        const dtMeshHeader* hd = tile->header;
        if (x < hd->bmin[0] - grid_reach || x > hd->bmax[0] + grid_reach || z < hd->bmin[2] - grid_reach ||
            z > hd->bmax[2] + grid_reach)
            return -1;
        const size_t cell = size_t(grid_z(z)) * size_t(grid_w) + size_t(grid_x(x));
        int32_t held[32];
        int n = 0;
        for (uint32_t k = grid_start[cell]; k < grid_start[cell + 1] && n < 32; ++k) {
            const int32_t i = grid_polys[k];
            const float* b = &bounds[size_t(i) * 6];
            // The vertical limit is compared with the polygon's whole height range and not with
            // its surface at this point. On a sloped polygon the surface may therefore be farther
            // from h than the limit and still be accepted.
            if (x + grid_reach < b[0] || x - grid_reach > b[3] || z + grid_reach < b[2] ||
                z - grid_reach > b[5] || h + vertical < b[1] || h - vertical > b[4])
                continue;
            if (poly_holds(i, x, z, 0.002f)) held[n++] = i;
        }
        // The common case ends here without a Detour query. Heights are asked for only when
        // several polygons hold the point, such as a bridge above a floor or two neighbours along
        // a shared edge.
        if (n == 1) return held[0];
        dtNavMeshQuery* q = n > 1 ? query() : nullptr;
        if (!q) return -1;
        const float c[3] = {x, h, z};
        int32_t best = -1;
        float best_d = 1e30f;
        for (int k = 0; k < n; ++k) {
            const int32_t i = held[k];
            float ph = h;
            const dtPolyRef ref = ref_of(i);
            // getPolyHeight refuses a point outside the outline, and poly_holds lets through
            // points up to 2 mm outside. For those the height of the closest point on the polygon
            // stands in.
            if (dtStatusFailed(q->getPolyHeight(ref, c, &ph))) {
                float cl[3];
                bool over = false;
                q->closestPointOnPoly(ref, c, cl, &over);
                ph = cl[1];
            }
            const float d = std::fabs(ph - h);
            // Strictly less, so on equal heights the polygon with the lower index wins and
            // repeated lookups agree.
            if (d < best_d) best_d = d, best = i;
        }
        return best;
    }
};

// The position moves past the tile even when load refuses it, but stays behind the size word when
// the size does not fit in what is left.
bool read_detour(stream& st, detour_tile& out) {
    uint32_t size = 0;
    if (!st.read_u32(size) || size > st.left()) return false;
    const bool ok = out.load(st.data + st.pos, size);
    st.pos += size;
    return ok;
}

// Takes one region number per polygon, so the count must equal the polygon count of the mesh it
// belongs to. A count too large for int32_t turns negative and cannot match. -1 stands for no
// region and anything lower is refused. After a failure out may already hold values, so the
// callers clear it.
bool read_regions(stream& st, std::vector<int16_t>& out, int32_t expected) {
    uint32_t n = 0;
    if (!st.read_u32(n) || int32_t(n) != expected || size_t(n) * 2 > st.left()) return false;
    out.resize(n);
    if (n) st.read(out.data(), size_t(n) * 2);
    for (int16_t r : out)
        if (r < -1) return false;
    return true;
}

// ---- exact agent geometry ---------------------------------------------------------------------------

using i128 = __int128;

struct pt {
    int64_t x, y;
};

// Twice the signed area of the triangle o, a, b: positive when b lies left of the line from o to
// a. The product of two 64-bit differences may not fit in 64 bits, so it is taken in 128, and the
// sign is exact.
i128 cross(const pt& o, const pt& a, const pt& b) {
    return i128(a.x - o.x) * (b.y - o.y) - i128(a.y - o.y) * (b.x - o.x);
}

// The counter-clockwise convex hull of the points (collinear points dropped).
std::vector<pt> hull(std::vector<pt> p) {
    std::sort(p.begin(), p.end(),
              [](const pt& a, const pt& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(
        std::unique(p.begin(), p.end(), [](const pt& a, const pt& b) { return a.x == b.x && a.y == b.y; }),
        p.end());
    // Fewer than three distinct points are returned as they are, and points all on one line end as
    // two. strictly_inside and clip treat such a result as an empty area.
    if (p.size() < 3) return p;
    std::vector<pt> h(p.size() * 2);
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The first loop built the lower chain from left to right; this one returns along the upper
    // side. t keeps the popping from reaching into the lower chain, whose last point is also the
    // first of the upper one.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    // The return loop ends on the starting point and so stores it a second time; the last entry is
    // dropped.
    h.resize(k - 1);
    return h;
}

// Where an agent stops the query shape's reference point: the Minkowski sum of the agent's
// polygon and the mirrored query shape.
// Relative to the agent's position.
std::vector<pt> relative_blocked_area(const shape& s, const shape& q) {
    // Every agent vertex minus every query vertex, then the hull of these. An agent square
    // reaching 100 each way and a query square reaching 50 give 16 differences whose hull is a
    // square reaching 150. The query shape overlaps the agent exactly when its reference point is
    // strictly inside that hull; on the border they only touch.
    std::vector<pt> sums;
    sums.reserve(size_t(s.vertex_count()) * size_t(q.vertex_count()));
    for (int32_t i = 0; i < s.vertex_count(); ++i) {
        int32_t ax, ay;
        s.vertex(i, ax, ay);
        for (int32_t j = 0; j < q.vertex_count(); ++j) {
            int32_t qx, qy;
            q.vertex(j, qx, qy);
            sums.push_back({int64_t(ax) - qx, int64_t(ay) - qy});
        }
    }
    return hull(std::move(sums));
}

std::vector<pt> blocked_area(const agent& a, const shape& q) {
    const int64_t ox = a.pos().x, oy = a.pos().y;
    std::vector<pt> h;
    // Prepared areas are stored as x, y pairs relative to the agent, so they stay right when the
    // agent moves and only the position has to be added. Without one the hull is worked out anew
    // on each call.
    if (const std::vector<int64_t>* kept = a.prepared_area(&q)) {
        h.resize(kept->size() / 2);
        for (size_t i = 0; i < h.size(); ++i)
            h[i] = {(*kept)[i * 2] + ox, (*kept)[i * 2 + 1] + oy};
        return h;
    }
    h = relative_blocked_area(*a.agent_shape(), q);
    for (pt& p : h)
        p.x += ox, p.y += oy;
    return h;
}

// The box of the agent's blocked area for the query shape: min x, min y, max x, max y.
void blocked_box(const agent& a, const shape& q, int64_t box[4]) {
    const int32_t* s = a.agent_shape()->box();
    const int32_t* m = q.box();
    // Subtracting the query shape swaps its ends, so the lower bound takes the query's maximum. An
    // agent at x = 1000 reaching from -100 to 100 and a query shape from -50 to 50 give 1000 - 100
    // - 50 = 850 and 1000 + 100 + 50 = 1150.
    box[0] = int64_t(a.pos().x) + s[0] - m[2];
    box[1] = int64_t(a.pos().y) + s[1] - m[3];
    box[2] = int64_t(a.pos().x) + s[2] - m[0];
    box[3] = int64_t(a.pos().y) + s[3] - m[1];
}

// Cheap rejections before the exact area is made: a point strictly inside the area is strictly
// inside its box, a segment that enters it meets the box.
bool box_may_hold(const agent& a, const shape& q, int64_t x, int64_t y) {
    int64_t b[4];
    blocked_box(a, q, b);
    return x > b[0] && x < b[2] && y > b[1] && y < b[3];
}
bool box_may_cross(const agent& a, const shape& q, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t b[4];
    blocked_box(a, q, b);
    return std::max(x0, x1) > b[0] && std::min(x0, x1) < b[2] && std::max(y0, y1) > b[1] &&
           std::min(y0, y1) < b[3];
}

// Needs the counter-clockwise order that hull gives; with the other order no point would count as
// inside. A point on the border is outside, so shapes may touch without blocking each other.
bool strictly_inside(const std::vector<pt>& h, int64_t x, int64_t y) {
    if (h.size() < 3) return false;
    const pt p{x, y};
    for (size_t i = 0; i < h.size(); ++i)
        if (cross(h[i], h[(i + 1) % h.size()], p) <= 0) return false;
    return true;
}

// The part of the segment inside the open polygon (Cyrus-Beck); false when none. t0 gets the entry
// and edge the edge it enters through (-1 when the segment starts inside).
bool clip(const std::vector<pt>& h, int64_t x0, int64_t y0, int64_t x1, int64_t y1, double& t0, int& edge) {
    if (h.size() < 3) return false;
    double lo = 0.0, hi = 1.0;
    edge = -1;
    for (size_t i = 0; i < h.size(); ++i) {
        const pt& a = h[i];
        const pt& b = h[(i + 1) % h.size()];
        // Inside: cross(a, b, p) > 0; along the segment, f(t) = c0 + t * dc.
        const double c0 = double(cross(a, b, {x0, y0}));
        const double c1 = double(cross(a, b, {x1, y1}));
        const double dc = c1 - c0;
        // The segment runs along this edge. On the line or outside it no part can be in the open
        // polygon; inside it the edge sets no limit. A segment of zero length takes this branch
        // for each edge and so becomes a point test.
        if (dc == 0.0) {
            if (c0 <= 0.0) return false;
            continue;
        }
        // dc > 0 means the segment comes in across this edge, otherwise it goes out. For a square
        // reaching 150 and a segment from (-300, 0) to (300, 0), the left edge has c0 = -45000 and
        // dc = 180000, so it enters at t = 0.25; the right edge gives 0.75 as the way out.
        const double t = -c0 / dc;
        if (dc > 0.0) {
            if (t > lo) lo = t, edge = int(i);
        } else if (t < hi) {
            hi = t;
        }
        if (lo >= hi) return false;
    }
    t0 = lo;
    // A segment that only grazes a corner leaves a span of almost nothing, and rounding must not
    // turn that into a hit.
    return hi - lo > 1e-12;
}

} // namespace

// ---- stream and blocks --------------------------------------------------------------------------------

bool stream::read(void* out, size_t n) {
    if (n > left()) {
        // A short read moves to the end and leaves out untouched, so later reads of any length
        // fail as well and a reader can't go on from the middle of a value.
        pos = size;
        return false;
    }
    std::memcpy(out, data + pos, n);
    pos += n;
    return true;
}

// Appends four 32-bit words (tag, version, payload size, CRC-32 of the payload) and then the
// payload. The words are copied in the machine's own byte order, and read_block reads them back
// the same way.
void write_block(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload) {
    const uint32_t head[4] = {tag, block_version, uint32_t(payload.size()),
                              uint32_t(crc32(0L, payload.data(), uInt(payload.size())))};
    const size_t at = out.size();
    out.resize(at + sizeof head + payload.size());
    std::memcpy(out.data() + at, head, sizeof head);
    if (!payload.empty()) std::memcpy(out.data() + at + sizeof head, payload.data(), payload.size());
}

// On success the stream stands at the start of the payload, and the caller must move it on by
// payload_size. On failure payload_size is not written.
bool read_block(stream& s, uint32_t tag, size_t& payload_size) {
    uint32_t head[4];
    if (!s.read(head, sizeof head)) {
        report_error("NonFatal", "kit block is cut short", nullptr);
        return false;
    }
    // Detour trusts its tiles' geometry (its detail triangles must cover their polygons): a block
    // whose bytes changed since the tool wrote them is refused by its checksum.
    const bool fits = head[0] == tag && head[1] == block_version && head[2] <= s.left();
    if (!fits || uint32_t(crc32(0L, s.data + s.pos, uInt(head[2]))) != head[3]) {
        const char* attrs[] = {"block",
                               head[0] != tag             ? "tag"
                               : head[1] != block_version ? "version"
                               : !fits                    ? "size"
                                                          : "checksum",
                               nullptr};
        report_error("NonFatal", "kit block is damaged", attrs);
        return false;
    }
    payload_size = head[2];
    return true;
}

// Checks the header, then that the sections add up to the size, then each index and coordinate
// that Detour or this code follows later. The order matters: the loops further down read at
// offsets that are only known to lie within the data once the sum has matched.
bool tile_data_fits(const uint8_t* data, size_t size) {
    if (!data || size < sizeof(dtMeshHeader)) return false;
    // Copied out, here and in the loops below, because the bytes may start at any address and need
    // not be aligned for these structs.
    dtMeshHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION) return false;
    const int counts[] = {h.vertCount,       h.polyCount,      h.maxLinkCount, h.detailMeshCount,
                          h.detailVertCount, h.detailTriCount, h.bvNodeCount,  h.offMeshConCount};
    // The limit of about a million per count also keeps the section sizes below from overflowing
    // when they are multiplied and added.
    for (int c : counts)
        if (c < 0 || c > 1 << 20) return false;
    // One detail mesh per polygon is required because build_grid, cell_level and cell_slope index
    // detailMeshes by polygon. Polygons from offMeshBase onward must be exactly the off-mesh
    // connections, which the loop below checks one by one.
    if (h.polyCount < 1 || h.offMeshBase < 0 || h.offMeshBase > h.polyCount ||
        h.polyCount - h.offMeshBase != h.offMeshConCount || h.detailMeshCount != h.polyCount)
        return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(h.bmin[k]) || !std::isfinite(h.bmax[k]) || h.bmin[k] > h.bmax[k]) return false;
    if (!(h.bvQuantFactor > 0.0f) || !std::isfinite(h.bvQuantFactor)) return false;
    const size_t header = dtAlign4(sizeof(dtMeshHeader));
    const size_t verts = dtAlign4(sizeof(float) * 3 * size_t(h.vertCount));
    const size_t polys = dtAlign4(sizeof(dtPoly) * size_t(h.polyCount));
    const size_t links = dtAlign4(sizeof(dtLink) * size_t(h.maxLinkCount));
    const size_t dmeshes = dtAlign4(sizeof(dtPolyDetail) * size_t(h.detailMeshCount));
    const size_t dverts = dtAlign4(sizeof(float) * 3 * size_t(h.detailVertCount));
    const size_t dtris = dtAlign4(sizeof(unsigned char) * 4 * size_t(h.detailTriCount));
    const size_t bv = dtAlign4(sizeof(dtBVNode) * size_t(h.bvNodeCount));
    const size_t off = dtAlign4(sizeof(dtOffMeshConnection) * size_t(h.offMeshConCount));
    // The sections follow each other in Detour's fixed order, each rounded up to four bytes. The
    // sum must match exactly, so data that is too long is refused like data that is too short.
    if (header + verts + polys + links + dmeshes + dverts + dtris + bv + off != size) return false;
    const uint8_t* p = data + header + verts;
    for (int i = 0; i < h.polyCount; ++i) {
        dtPoly poly;
        std::memcpy(&poly, p + sizeof(dtPoly) * size_t(i), sizeof poly);
        const bool link = poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION;
        if (link != (i >= h.offMeshBase)) return false;
        if (poly.vertCount < (link ? 2 : 3) || poly.vertCount > DT_VERTS_PER_POLYGON) return false;
        for (int k = 0; k < poly.vertCount; ++k) {
            if (poly.verts[k] >= h.vertCount) return false;
            // Neighbours are stored as index plus one, with 0 for a border, so a value equal to
            // polyCount is the last polygon and still valid. With DT_EXT_LINK set the value names
            // a tile side and not a polygon.
            const unsigned short n = poly.neis[k];
            if (n && !(n & DT_EXT_LINK) && n > h.polyCount) return false;
        }
    }
    for (size_t i = 0; i < size_t(h.vertCount) * 3; ++i) {
        float v;
        std::memcpy(&v, data + header + i * 4, 4);
        if (!std::isfinite(v)) return false;
    }
    const uint8_t* d = data + header + verts + polys + links;
    const uint8_t* tris = d + dmeshes + dverts;
    for (int i = 0; i < h.detailMeshCount; ++i) {
        dtPolyDetail pd;
        std::memcpy(&pd, d + sizeof(dtPolyDetail) * size_t(i), sizeof pd);
        if (size_t(pd.vertBase) + pd.vertCount > size_t(h.detailVertCount) ||
            size_t(pd.triBase) + pd.triCount > size_t(h.detailTriCount))
            return false;
        // A corner below the polygon's count is one of its own, the rest are its detail vertices.
        dtPoly poly;
        std::memcpy(&poly, p + sizeof(dtPoly) * size_t(i), sizeof poly);
        for (size_t t = pd.triBase; t < size_t(pd.triBase) + pd.triCount; ++t)
            for (int k = 0; k < 3; ++k) {
                // With a polygon of 5 corners and 3 detail vertices, the values 0 to 4 are corners
                // and 5 to 7 detail vertices; 8 gives 8 - 5 = 3 and is refused. cell_slope
                // resolves corners by the same rule.
                const unsigned char c = tris[t * 4 + size_t(k)];
                if (c >= poly.vertCount && size_t(c - poly.vertCount) >= pd.vertCount) return false;
            }
    }
    for (size_t i = 0; i < size_t(h.detailVertCount) * 3; ++i) {
        float v;
        std::memcpy(&v, d + dmeshes + i * 4, 4);
        if (!std::isfinite(v)) return false;
    }
    const uint8_t* nodes = tris + dtris;
    for (int i = 0; i < h.bvNodeCount; ++i) {
        dtBVNode n;
        std::memcpy(&n, nodes + sizeof(dtBVNode) * size_t(i), sizeof n);
        // A node with i of 0 or more is a leaf that names a polygon. A negative i tells how many
        // nodes to skip when the box is missed.
        if (n.i >= 0 ? n.i >= h.polyCount : -n.i > h.bvNodeCount) return false;
    }
    const uint8_t* cons = nodes + bv;
    for (int i = 0; i < h.offMeshConCount; ++i) {
        dtOffMeshConnection c;
        std::memcpy(&c, cons + sizeof(dtOffMeshConnection) * size_t(i), sizeof c);
        if (c.poly >= h.polyCount) return false;
    }
    return true;
}

// Goes to the handler of the root made last, or nowhere when that is null. root::report uses the
// handler of its own root instead, so the two can differ when several roots exist.
void report_error(const char* type, const char* description, const char* const* attributes) {
    if (error_handler h = g_handler.load()) h(type, description, attributes);
}

// ---- root ---------------------------------------------------------------------------------------------

bool root::initialise(realloc_hook hook) {
    // The hook is stored before the flag, so a thread in kit_alloc that sees the kit initialised
    // also sees the hook. A null hook is allowed and leaves malloc in use.
    g_hook.store(hook);
    if (hook) g_last_hook.store(hook);
    g_initialised.store(true);
    return true;
}

void root::shutdown() {
    // Blocks made through the hook are still freed through it.
    g_initialised.store(false);
    g_hook.store(nullptr);
}

bool root::initialised() {
    return g_initialised.load();
}

root::root(error_handler handler) : handler_(handler) {
    g_handler.store(handler);
}

void root::report(const char* type, const char* description, const char* const* attributes) const {
    if (handler_) handler_(type, description, attributes);
}

std::unique_ptr<shape> root::new_shape(int32_t n, const int32_t* xy) const {
    return make_shape(n, xy);
}

// Accepts either winding and keeps the vertices as given. Fewer than three points, a coordinate
// outside -8191 to 8191, an outline that turns both ways or one without area gives null.
std::unique_ptr<shape> make_shape(int32_t n, const int32_t* xy) {
    if (n < 3 || !xy) return nullptr;
    for (int32_t i = 0; i < n * 2; ++i)
        if (xy[i] < -8191 || xy[i] > 8191) return nullptr;
    // Convex: every turn the same way, none straight back, and an area.
    int sign = 0;
    int64_t area = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t ax = xy[i * 2], ay = xy[i * 2 + 1];
        const int64_t bx = xy[((i + 1) % n) * 2], by = xy[((i + 1) % n) * 2 + 1];
        const int64_t cx = xy[((i + 2) % n) * 2], cy = xy[((i + 2) % n) * 2 + 1];
        const int64_t c = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
        area += ax * by - bx * ay;
        // Vertices along a straight edge are allowed and don't decide the direction of turn.
        if (c == 0) continue;
        const int s = c > 0 ? 1 : -1;
        if (sign && s != sign) return nullptr;
        sign = s;
    }
    if (!sign || area == 0 || (area > 0) != (sign > 0)) return nullptr;
    // A star polygon turns one way throughout but winds more than once.
    double turned = 0.0;
    // Sums the signed angle at each corner. A square makes four quarter turns, which is 2 pi, and
    // passes; a five-pointed star turns 144 degrees five times, 720 in all or 4 pi, and is
    // refused.
    for (int32_t i = 0; i < n; ++i) {
        const double ax = xy[i * 2], ay = xy[i * 2 + 1];
        const double bx = xy[((i + 1) % n) * 2], by = xy[((i + 1) % n) * 2 + 1];
        const double cx = xy[((i + 2) % n) * 2], cy = xy[((i + 2) % n) * 2 + 1];
        turned += std::atan2((bx - ax) * (cy - by) - (by - ay) * (cx - bx),
                             (bx - ax) * (cx - bx) + (by - ay) * (cy - by));
    }
    if (std::fabs(std::fabs(turned) - 2.0 * M_PI) > 1e-3) return nullptr;
    std::unique_ptr<shape> s(new shape);
    s->xy_.assign(xy, xy + n * 2);
    s->box_[0] = s->box_[2] = xy[0];
    s->box_[1] = s->box_[3] = xy[1];
    for (int32_t i = 1; i < n; ++i) {
        s->box_[0] = std::min(s->box_[0], xy[i * 2]), s->box_[2] = std::max(s->box_[2], xy[i * 2]);
        s->box_[1] = std::min(s->box_[1], xy[i * 2 + 1]), s->box_[3] = std::max(s->box_[3], xy[i * 2 + 1]);
    }
    return s;
}

struct mesh::base_mesh {
    detour_tile detour;
};

// What the mesh knows about one shape: the ground on which its reference point may stand, and a
// region number per polygon once path data is loaded. owner serves as a key that shape_index
// compares by address, so lookups need the same shape object that was used for loading.
struct shape_mesh {
    const shape* owner = nullptr;
    detour_tile detour;
    std::vector<int16_t> regions;
    bool has_regions = false;
};

std::unique_ptr<mesh> root::load_mesh(stream& s) const {
    size_t size = 0;
    if (!read_block(s, block_mesh, size)) return nullptr;
    stream inner{s.data + s.pos, size, 0};
    // The outer stream moves past the payload before it is parsed, so the next block can be read
    // even when this one turns out damaged. inner ends at the block's end, so a wrong size inside
    // cannot reach into the following block.
    s.pos += size;
    std::unique_ptr<mesh> m(new mesh);
    m->base_.reset(new mesh::base_mesh);
    if (!read_detour(inner, m->base_->detour)) {
        const char* attrs[] = {"block", "mesh", nullptr};
        report("NonFatal", "navigation mesh data is damaged", attrs);
        return nullptr;
    }
    return m;
}

// ---- mesh ---------------------------------------------------------------------------------------------

mesh::~mesh() = default;

int32_t mesh::shape_index(const shape* s) const {
    for (size_t i = 0; i < shapes_.size(); ++i)
        if (shapes_[i]->owner == s) return int32_t(i);
    return -1;
}

const shape_mesh* mesh::for_shape(const shape* s) const {
    const int32_t i = shape_index(s);
    return i < 0 ? nullptr : shapes_[size_t(i)].get();
}

// Builds the new data aside and puts it in only when it is whole, so a damaged block leaves the
// shape's earlier mesh in place. A shape loaded again keeps its index but loses its regions, and
// its path data has to be loaded after it.
bool mesh::load_collision(const shape* s, stream& st) {
    size_t size = 0;
    if (!s || !read_block(st, block_collision, size)) return false;
    stream inner{st.data + st.pos, size, 0};
    st.pos += size;
    std::unique_ptr<shape_mesh> sm(new shape_mesh);
    sm->owner = s;
    uint32_t radius = 0;
    // The radius is read only to step over it and is not kept.
    if (!inner.read_u32(radius) || !read_detour(inner, sm->detour)) {
        const char* attrs[] = {"block", "collision", nullptr};
        report_error("NonFatal", "shape collision data is damaged", attrs);
        return false;
    }
    const int32_t i = shape_index(s);
    if (i >= 0)
        shapes_[size_t(i)] = std::move(sm);
    else
        shapes_.push_back(std::move(sm));
    return true;
}

bool mesh::load_path_data(const shape* s, stream& st) {
    size_t size = 0;
    if (!read_block(st, block_path, size)) return false;
    stream inner{st.data + st.pos, size, 0};
    st.pos += size;
    // The regions are matched to the polygon count of the shape's mesh, so without loaded
    // collision data there is nothing to attach them to. The block has been consumed by then
    // either way.
    const int32_t i = shape_index(s);
    if (i < 0) return false;
    shape_mesh& sm = *shapes_[size_t(i)];
    if (!read_regions(inner, sm.regions, sm.detour.poly_count())) {
        const char* attrs[] = {"block", "path", nullptr};
        report_error("NonFatal", "shape path-finding data is damaged", attrs);
        sm.regions.clear();
        return false;
    }
    sm.has_regions = true;
    return true;
}

// The set keeps a pointer back to this mesh and follows it in load_shape_data and region_of, so
// the mesh must outlive it.
obstacle_set* mesh::new_obstacle_set(bool mark_for_preprocessing, bool connected_regions) {
    obstacle_set* s = new obstacle_set;
    s->mesh_ = this;
    s->mark_for_preprocessing = mark_for_preprocessing;
    s->connected_region_queries = connected_regions;
    return s;
}

context* mesh::new_context() {
    return new context;
}

agent* mesh::place_agent(const shape* s, const position& p) {
    return s ? new agent(s, p) : nullptr;
}

agent* mesh::place_large_static_obstacle(const int32_t corners[8], const position& r) {
    // The corners relative to the root; the agent owns its shape.
    struct owned_agent : agent {
        std::unique_ptr<shape> own;
        // The base agent is built before the member own, so s.get() is read while s still holds
        // the shape, and the move happens after that.
        owned_agent(std::unique_ptr<shape> s, const position& p) : agent(s.get(), p), own(std::move(s)) {}
    };
    int32_t rel[8];
    for (int k = 0; k < 4; ++k) {
        // Taken in 64 bits because the difference of two 32-bit coordinates can overflow. The
        // limit applies to the offset from the root and not to the map coordinate: a corner at
        // 10000 with a root at 5000 becomes 5000 and is accepted.
        const int64_t dx = int64_t(corners[k * 2]) - r.x, dy = int64_t(corners[k * 2 + 1]) - r.y;
        if (dx < -8191 || dx > 8191 || dy < -8191 || dy > 8191) return nullptr;
        rel[k * 2] = int32_t(dx);
        rel[k * 2 + 1] = int32_t(dy);
    }
    std::unique_ptr<shape> s = make_shape(4, rel);
    if (!s) return nullptr;
    return new owned_agent(std::move(s), r);
}

int32_t mesh::cell_count() const {
    return base_ ? base_->detour.poly_count() : 0;
}

// Checks that the cell exists and that its outline holds the point to within 2 mm, the slack that
// whole millimetres need along an outline. Most queries start here, and valid_height relies on it.
bool mesh::position_valid(const position& p) const {
    if (!base_ || p.cell < 0 || p.cell >= cell_count()) return false;
    return base_->detour.poly_holds(p.cell, float(p.x) * mm, float(p.y) * mm, 0.002f);
}

// Follows a straight ray over the base mesh and gives the cell where it ends, or -1 when a wall or
// border comes first. Agents and shape meshes are not asked.
int32_t mesh::cell_at_line_end(const position& start, int32_t x, int32_t y) const {
    if (!position_valid(start)) return -1;
    const detour_tile& d = base_->detour;
    dtNavMeshQuery* q = d.query();
    if (!q) return -1;
    const float h = valid_height(start) * mm;
    float a[3] = {float(start.x) * mm, h, float(start.y) * mm};
    d.inside_start(start.cell, a);
    const float b[3] = {float(x) * mm, h, float(y) * mm};
    dtRaycastHit hit{};
    dtPolyRef path[max_path_polys];
    hit.path = path;
    hit.maxPath = max_path_polys;
    const dtQueryFilter& f = default_filter();
    // Detour reports a ray that got through with a very large t, so a value below 1 is a wall. The
    // last polygon must then also hold the end, since a ray can finish just off an outline.
    if (dtStatusFailed(q->raycast(d.ref_of(start.cell), a, b, &f, 0, &hit)) || hit.t < 1.0f ||
        hit.pathCount < 1)
        return -1;
    const int32_t end = d.index_of(path[hit.pathCount - 1]);
    return end >= 0 && d.poly_holds(end, b[0], b[2], 0.002f) ? end : -1;
}

// An invalid position gives 0, which is also a real height, so a caller that must tell them apart
// checks position_valid first.
float mesh::height(const position& p) const {
    if (!position_valid(p)) return 0.0f;
    return valid_height(p);
}

// The position must already have passed position_valid: base_ is used without a test. The result
// is in millimetres, and callers multiply by mm before handing it back to Detour.
float mesh::valid_height(const position& p) const {
    const detour_tile& d = base_->detour;
    dtNavMeshQuery* q = d.query();
    const float c[3] = {float(p.x) * mm, 0.0f, float(p.y) * mm};
    float h = 0.0f;
    if (q && dtStatusSucceed(q->getPolyHeight(d.ref_of(p.cell), c, &h))) return h * 1000.0f;
    // On the outline: the polygon's closest point.
    float cl[3];
    bool over = false;
    if (q && dtStatusSucceed(q->closestPointOnPoly(d.ref_of(p.cell), c, cl, &over))) return cl[1] * 1000.0f;
    return 0.0f;
}

void mesh::normal(const position& p, float out[3]) const {
    // Straight up is the answer for an invalid position and for an outline without area. The slope
    // comes from the outline alone and not from the detail triangles.
    out[0] = 0.0f, out[1] = 1.0f, out[2] = 0.0f;
    if (!position_valid(p)) return;
    const dtMeshTile* t = base_->detour.tile;
    const dtPoly& poly = t->polys[p.cell];
    // Newell's normal of the outline, turned to face up.
    float n[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < poly.vertCount; ++k) {
        const float* a = &t->verts[poly.verts[k] * 3];
        const float* b = &t->verts[poly.verts[(k + 1) % poly.vertCount] * 3];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len <= 0.0f) return;
    const float s = (n[1] < 0.0f ? -1.0f : 1.0f) / len;
    for (int k = 0; k < 3; ++k)
        out[k] = n[k] * s;
}

// True when all of the cell's vertices, detail ones included, lie within 1 mm of each other in
// height. For an existing cell height gets the lowest point in millimetres even when the result is
// false; for a cell out of range it is left untouched.
bool mesh::cell_level(int32_t cell, float& height) const {
    if (!base_ || cell < 0 || cell >= cell_count()) return false;
    const dtMeshTile* t = base_->detour.tile;
    const dtPoly& poly = t->polys[cell];
    float lo = 1e30f, hi = -1e30f;
    for (int k = 0; k < poly.vertCount; ++k) {
        const float y = t->verts[poly.verts[k] * 3 + 1];
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    if (t->detailMeshes && poly.getType() == DT_POLYTYPE_GROUND) {
        const dtPolyDetail& dm = t->detailMeshes[cell];
        for (int k = 0; k < dm.vertCount; ++k) {
            const float y = t->detailVerts[(dm.vertBase + k) * 3 + 1];
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    }
    height = lo * 1000.0f;
    return hi - lo <= 0.001f;
}

// The steepest face as rise over run, so 0 is level and infinity is a vertical face or a cell that
// does not exist.
float mesh::cell_slope(int32_t cell) const {
    constexpr float wall = std::numeric_limits<float>::infinity();
    if (!base_ || cell < 0 || cell >= cell_count()) return wall;
    const dtMeshTile* t = base_->detour.tile;
    const dtPoly& poly = t->polys[cell];
    float steepest = 0.0f;
    auto face = [&](const float* a, const float* b, const float* c) {
        const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // The sideways length of the face normal over its upright part is the slope. For the
        // corners (0,0,0), (2,1,0), (0,0,1) the normal is (1, -2, 0), so the slope is 1 / 2 = 0.5:
        // one metre up for two along.
        const float across = std::sqrt(nx * nx + nz * nz);
        if (across == 0.0f) return; // level, or no area to stand on
        steepest = std::max(steepest, std::fabs(ny) > 0.0f ? across / std::fabs(ny) : wall);
    };
    if (t->detailMeshes && poly.getType() == DT_POLYTYPE_GROUND) {
        const dtPolyDetail& dm = t->detailMeshes[cell];
        auto vertex = [&](uint8_t i) {
            return i < poly.vertCount ? &t->verts[poly.verts[i] * 3]
                                      : &t->detailVerts[(dm.vertBase + (i - poly.vertCount)) * 3];
        };
        for (uint32_t k = 0; k < dm.triCount; ++k) {
            const uint8_t* tri = &t->detailTris[(dm.triBase + k) * 4];
            face(vertex(tri[0]), vertex(tri[1]), vertex(tri[2]));
        }
        return steepest;
    }
    // Without detail triangles the outline is cut into a fan around its first vertex.
    for (int k = 2; k < poly.vertCount; ++k)
        face(&t->verts[poly.verts[0] * 3], &t->verts[poly.verts[k - 1] * 3], &t->verts[poly.verts[k] * 3]);
    return steepest;
}

// Looks for the closest ground in a box around the point, whether or not it can be walked to from
// anywhere; nearest_from is the one that stays connected to a start. Cell -1 in the result means
// nothing was found, and x and y are then not a usable place.
position mesh::nearest(int32_t x, int32_t y, int32_t h, int32_t horizontal, int32_t vertical) const {
    position out{x, y, -1};
    if (!base_) return out;
    const detour_tile& d = base_->detour;
    dtNavMeshQuery* q = d.query();
    if (!q) return out;
    const float c[3] = {float(x) * mm, float(h) * mm, float(y) * mm};
    // At least 1 mm each way, so that a limit of 0 or less still gives a search box with some
    // extent.
    const float ext[3] = {std::max(horizontal, 1) * mm, std::max(vertical, 1) * mm,
                          std::max(horizontal, 1) * mm};
    const dtQueryFilter& f = default_filter();
    dtPolyRef ref = 0;
    float pt3[3];
    if (dtStatusFailed(q->findNearestPoly(c, ext, &f, &ref, pt3)) || !ref) return out;
    const float dx = pt3[0] - c[0], dz = pt3[2] - c[2];
    // The search box reaches farther at its corners than along its sides, so the horizontal limit
    // is applied again as a circle.
    if (dx * dx + dz * dz > ext[0] * ext[0] || std::fabs(pt3[1] - c[1]) > ext[1]) return out;
    // The cast drops the fraction, so 1.2349 m becomes 1234 mm. On an outline this can fall
    // outside the tolerance, and the 2 mm step below makes up for it.
    position r{int32_t(pt3[0] * 1000.0f), int32_t(pt3[2] * 1000.0f), d.index_of(ref)};
    if (!position_valid(r)) {
        // Truncation can leave the outline by a millimetre: step toward the polygon's centre.
        const dtPoly& poly = d.tile->polys[r.cell];
        float cx = 0.0f, cz = 0.0f;
        for (int k = 0; k < poly.vertCount; ++k)
            cx += d.tile->verts[poly.verts[k] * 3], cz += d.tile->verts[poly.verts[k] * 3 + 2];
        cx /= float(poly.vertCount), cz /= float(poly.vertCount);
        const float len = std::sqrt((cx - pt3[0]) * (cx - pt3[0]) + (cz - pt3[2]) * (cz - pt3[2]));
        if (len > 0.0f) {
            r.x = int32_t((pt3[0] + (cx - pt3[0]) / len * 0.002f) * 1000.0f);
            r.y = int32_t((pt3[2] + (cz - pt3[2]) / len * 0.002f) * 1000.0f);
        }
        if (!position_valid(r)) r.cell = -1;
    }
    return r;
}

position mesh::nearest_from(const position& start, int32_t x, int32_t y, int32_t h, int32_t horizontal,
                            int32_t vertical) const {
    position out{x, y, -1};
    if (!position_valid(start)) return out;
    const detour_tile& d = base_->detour;
    dtNavMeshQuery* q = d.query();
    if (!q) return out;
    const float a[3] = {float(start.x) * mm, height(start) * mm, float(start.y) * mm};
    const float b[3] = {float(x) * mm, float(h) * mm, float(y) * mm};
    float res[3];
    dtPolyRef visited[64];
    int n = 0;
    const dtQueryFilter& f = default_filter();
    // Detour slides from the start toward the target and along walls, so the result is joined to
    // the start by ground. It stops where it can get no closer, and the check below refuses that
    // when it is more than horizontal away from the target.
    if (dtStatusFailed(q->moveAlongSurface(d.ref_of(start.cell), a, b, &f, res, visited, &n, 64)) || n < 1)
        return out;
    const float dx = res[0] - b[0], dz = res[2] - b[2];
    const float hr = float(horizontal) * mm;
    if (dx * dx + dz * dz > hr * hr) return out;
    position r{int32_t(res[0] * 1000.0f), int32_t(res[2] * 1000.0f), d.index_of(visited[n - 1])};
    if (!position_valid(r)) return out;
    // moveAlongSurface works in the plane, so it may end on ground well above or below the wanted
    // height; this is where the vertical limit applies.
    if (std::fabs(height(r) - float(h)) > float(vertical)) return out;
    return r;
}

// Two positions with the same region number lie in one connected part of the shape's mesh
// according to the loaded path data. -1 covers an unknown shape, no path data, an invalid position
// and a place where the shape cannot stand.
int32_t mesh::connected_region(const shape* s, const position& p) const {
    const shape_mesh* sm = for_shape(s);
    if (!sm || !sm->has_regions || !position_valid(p)) return -1;
    const int32_t i = sm->detour.poly_at(float(p.x) * mm, height(p) * mm, float(p.y) * mm, 0.5f);
    return i < 0 || size_t(i) >= sm->regions.size() ? -1 : sm->regions[size_t(i)];
}

// Tests run from cheap to costly: the box, then the callback, then the exact area. The callback is
// therefore asked only about agents whose box holds the point and must not count on seeing each
// agent. s must not be null.
bool mesh::agents_hit_point(const shape* s, const context* c, int64_t x, int64_t y,
                            const query_callback* cb) const {
    if (!c) return false;
    for (const obstacle_set* set : c->sets())
        for (const agent* a : set->agents_)
            if (box_may_hold(*a, *s, x, y) && (!cb || cb->accepts(a)) &&
                strictly_inside(blocked_area(*a, *s), x, y))
                return true;
    return false;
}

// Works in two ways. With a null entry it returns at the first agent met, which is enough for yes
// or no. With entry it goes through all agents and keeps the earliest hit. Without a context it
// returns before entry is written, so the caller sets that beforehand.
bool mesh::agents_hit_segment(const shape* s, const context* c, int64_t x0, int64_t y0, int64_t x1,
                              int64_t y1, const query_callback* cb, double* entry,
                              collision_info* info) const {
    if (!c) return false;
    bool hit = false;
    // Any hit has t of at most 1, so 2 lets the first one win and also tells the caller that
    // nothing was met.
    double best = 2.0;
    for (const obstacle_set* set : c->sets())
        for (const agent* a : set->agents_) {
            if (!box_may_cross(*a, *s, x0, y0, x1, y1)) continue;
            if (cb && !cb->accepts(a)) continue;
            const std::vector<pt> h = blocked_area(*a, *s);
            double t = 0.0;
            int edge = -1;
            if (!clip(h, x0, y0, x1, y1, t, edge)) continue;
            hit = true;
            if (!entry) return true;
            if (t < best) {
                best = t;
                if (info) {
                    // A segment that starts inside an area enters through no edge; the area's
                    // first edge is then reported, with the agent still named in with.
                    const pt& e0 = edge >= 0 ? h[size_t(edge)] : h[0];
                    const pt& e1 = edge >= 0 ? h[(size_t(edge) + 1) % h.size()] : h[1];
                    info->line[0] = e0.x, info->line[1] = e0.y, info->line[2] = e1.x, info->line[3] = e1.y;
                    info->with = a;
                }
            }
        }
    if (entry) *entry = best;
    return hit;
}

namespace {

// The outline edge of polygon i nearest (px, pz); false for a polygon without vertices.
bool nearest_edge(const detour_tile& d, int32_t i, float px, float pz, const float*& w0, const float*& w1) {
    const float p3[3] = {px, 0.0f, pz};
    const dtPoly& poly = d.tile->polys[i];
    float best = 1e30f;
    w0 = w1 = nullptr;
    for (int k = 0; k < poly.vertCount; ++k) {
        const float* v0 = &d.tile->verts[poly.verts[k] * 3];
        const float* v1 = &d.tile->verts[poly.verts[(k + 1) % poly.vertCount] * 3];
        float t = 0.0f;
        const float dist = dtDistancePtSegSqr2D(p3, v0, v1, t);
        if (dist < best) best = dist, w0 = v0, w1 = v1;
    }
    return w0 != nullptr;
}

// The shape's mesh's wall test along a line: t of the hit (>= 1 when free); edge, when given, gets
// the wall.
float wall_hit(const detour_tile& d, float h, float ax, float az, float bx, float bz, float edge[4], bool& on,
               float* end_height) {
    // Returns 0 when the shape can't stand at the start or Detour fails, a fraction below 1 for a
    // wall on the way, and 2 when the line is free. on tells a start off the mesh from a wall met
    // at once.
    on = false;
    dtNavMeshQuery* q = d.query();
    if (!q) return 0.0f;
    const int32_t start = d.poly_at(ax, h, az, 0.6f);
    if (start < 0) return 0.0f;
    on = true;
    float a[3] = {ax, h, az};
    d.inside_start(start, a);
    float b[3] = {bx, h, bz};
    dtRaycastHit hit{};
    dtPolyRef path[max_path_polys];
    hit.path = path;
    hit.maxPath = max_path_polys;
    const dtQueryFilter& f = default_filter();
    if (dtStatusFailed(q->raycast(d.ref_of(start), a, b, &f, 0, &hit))) return 0.0f;
    // The wall met: the nearest edge of the last polygon to the hit point, found once per cast.
    const float *w0 = nullptr, *w1 = nullptr;
    // Needed for edge and also for the test below, so it runs on the first cast even when the
    // caller wants no edge. Detour's hit gives only the fraction and the polygons passed; the wall
    // itself has to be looked up in the last of them.
    auto wall_met = [&]() {
        if (hit.pathCount < 1) return false;
        const int32_t last = d.index_of(path[hit.pathCount - 1]);
        return last >= 0 && nearest_edge(d, last, ax + (bx - ax) * hit.t, az + (bz - az) * hit.t, w0, w1);
    };
    if (hit.t < 1.0f && wall_met()) {
        // A ray that meets a wall whose line passes within 2 mm of the end: the end lies on that
        // outline (a path's corner), perhaps a millimetre outside it.
        const float ex = w1[0] - w0[0], ez = w1[2] - w0[2];
        const float len = std::sqrt(ex * ex + ez * ez);
        if (len > 0.0f && std::fabs(ex * (bz - w0[2]) - ez * (bx - w0[0])) / len <= 0.002f) {
            // The ray is cast again to the end taken a millimetre inside.
            const int32_t end_poly = d.poly_at(bx, h, bz, 0.6f);
            if (end_poly >= 0) {
                // The length turns the missing fraction into metres. On a 10 m line a hit at t =
                // 0.9998 is 0.0002 * 10 = 2 mm short, within the 3 mm, and counts as free; at t =
                // 0.999 it is 10 mm short and stays a wall.
                const float seg = std::sqrt((bx - ax) * (bx - ax) + (bz - az) * (bz - az));
                d.inside_start(end_poly, b);
                hit = dtRaycastHit{};
                hit.path = path;
                hit.maxPath = max_path_polys;
                if (dtStatusFailed(q->raycast(d.ref_of(start), a, b, &f, 0, &hit))) return 0.0f;
                // Millimetre positions lie up to a millimetre off the outlines they were taken on: a
                // wall met within 3 mm of an end that stands on the mesh does not count.
                if (hit.t < 1.0f && (1.0f - hit.t) * seg <= 0.003f) hit.t = FLT_MAX;
                // The edge found by the first cast belongs to a ray with a different end, so it is
                // dropped and looked up again only if a wall remains and the caller wants it.
                w0 = w1 = nullptr;
                if (hit.t < 1.0f && edge) wall_met();
            }
        }
    }
    if (hit.t >= 1.0f) {
        // The end must lie on the polygon the ray reached (Detour ends rays off the outline too).
        const int32_t end = hit.pathCount > 0 ? d.index_of(path[hit.pathCount - 1]) : -1;
        // Just under 1, so line_hits takes it as a wall at the very end, while an agent met
        // earlier on the line still comes first.
        if (end < 0 || !d.poly_holds(end, b[0], b[2], 0.002f)) return 0.999f;
        if (end_height) {
            float eh = h;
            if (dtStatusSucceed(q->getPolyHeight(d.ref_of(end), b, &eh))) *end_height = eh;
        }
        return 2.0f;
    }
    if (edge && w0) edge[0] = w0[0], edge[1] = w0[2], edge[2] = w1[0], edge[3] = w1[2];
    return hit.t;
}

} // namespace

// Answers true for blocked. A null shape or an invalid position also counts as blocked, so a
// caller never gets a free answer for a place that does not exist. A shape without a loaded mesh
// is tested against agents only.
bool mesh::test_point(const shape* s, const context* c, const position& p, const query_callback* cb) const {
    if (!s || !position_valid(p)) return true;
    const shape_mesh* sm = for_shape(s);
    if (sm && sm->detour.poly_at(float(p.x) * mm, height(p) * mm, float(p.y) * mm, 0.6f) < 0) return true;
    return agents_hit_point(s, c, p.x, p.y, cb);
}

bool mesh::test_line(const shape* s, const context* c, const position& from, const position& to,
                     const query_callback* cb) const {
    int32_t end = -1;
    if (test_xy_line(s, c, from, to.x, to.y, end, cb)) return true;
    // A point on the border of two cells may be reached through either; another layer may not.
    if (end == to.cell) return false;
    // end is a real cell here, because test_xy_line returns true when there is none. Cells at
    // heights 1000 and 1200 over the same point count as one layer; 1000 and 4000 differ by more
    // than 300 mm, so the line ended on another floor.
    return !position_valid(to) || std::fabs(valid_height({to.x, to.y, end}) - valid_height(to)) > 300.0f;
}

bool mesh::test_xy_line(const shape* s, const context* c, const position& from, int32_t x, int32_t y,
                        int32_t& end_cell, const query_callback* cb) const {
    return line_hits(s, c, from, x, y, end_cell, cb, nullptr) || end_cell < 0;
}

// Null means the line is free, and end_cell is then a valid cell. With a collision returned
// end_cell is -1.
std::unique_ptr<collision_info> mesh::first_collision(const shape* s, const context* c, const position& from,
                                                      int32_t x, int32_t y, int32_t& end_cell,
                                                      const query_callback* cb) const {
    collision_info info;
    if (!line_hits(s, c, from, x, y, end_cell, cb, &info)) return nullptr;
    return std::make_unique<collision_info>(info);
}

// The shared core of the line tests. It finds how far along the line the first agent and the first
// wall are, reports the nearer one, and for a free line works out the base cell at its end.
bool mesh::line_hits(const shape* s, const context* c, const position& from, int32_t x, int32_t y,
                     int32_t& end_cell, const query_callback* cb, collision_info* info) const {
    // Stays -1 on each path that returns true, and a false return comes only with a cell of 0 or
    // more.
    end_cell = -1;
    if (!s || !position_valid(from)) return true;
    double t_agent = 2.0;
    collision_info agent_info;
    if (c) {
        // A plain test stops at the first agent met, before any wall is cast.
        if (!info) {
            if (agents_hit_segment(s, c, from.x, from.y, x, y, cb, nullptr, nullptr)) return true;
        } else {
            agents_hit_segment(s, c, from.x, from.y, x, y, cb, &t_agent, &agent_info);
        }
    }
    float t_wall = 2.0f;
    float edge[4] = {0, 0, 0, 0};
    float end_height = FLT_MAX;
    // Without a mesh for the shape t_wall stays 2, and only agents and the base mesh can stop the
    // line.
    if (const shape_mesh* sm = for_shape(s)) {
        bool on = false;
        t_wall = wall_hit(sm->detour, valid_height(from) * mm, float(from.x) * mm, float(from.y) * mm,
                          float(x) * mm, float(y) * mm, info ? edge : nullptr, on, &end_height);
        if (!on) t_wall = 0.0f;
    }
    if (t_agent >= 1.0 && t_wall >= 1.0f) {
        // The base cell under the end, on the layer the shape's mesh reached (the search holds only
        // cells whose outline holds the end, as position_valid asks); else the base mesh's own line.
        if (end_height != FLT_MAX)
            end_cell = base_->detour.poly_at(float(x) * mm, end_height, float(y) * mm, 0.6f);
        // Reached when the shape has no mesh, when its mesh gave no height at the end, or when no
        // base cell lies near that height.
        if (end_cell < 0) end_cell = cell_at_line_end(from, x, y);
        if (end_cell >= 0) return false;
        // The base mesh ends before the shape's mesh does: a wall at the end.
        if (info)
            *info = collision_info{}, info->line[0] = info->line[2] = x, info->line[1] = info->line[3] = y;
        return true;
    }
    if (!info) return true;
    // At equal distance the agent is reported and not the wall, so with is filled in whenever an
    // agent is among the first things met.
    if (t_agent <= double(t_wall)) {
        *info = agent_info;
    } else {
        *info = collision_info{};
        for (int k = 0; k < 4; ++k)
            info->line[k] = int64_t(std::lround(edge[k] * 1000.0f));
    }
    return true;
}

position mesh::closest_unobstructed(const shape* s, const context* c, const obstacle_set* set,
                                    const position& p, int32_t distance, const query_callback* cb) const {
    context only;
    // A given set replaces the context entirely: only its agents count then, both when the
    // position is tested and when candidates are.
    if (set) only.add_set(const_cast<obstacle_set*>(set));
    const context* use = set ? &only : c;
    if (!s || !position_valid(p)) return position{p.x, p.y, -1};
    // A position that is already free comes back unchanged, cell included.
    if (!test_point(s, use, p, cb)) return p;
    // Candidates: pushed out of each blocking agent across each edge, and onto the shape's mesh;
    // the nearest free one within the distance wins.
    std::vector<pt> candidates;
    if (use)
        for (const obstacle_set* os : use->sets())
            for (const agent* a : os->agents_) {
                if (!box_may_hold(*a, *s, p.x, p.y)) continue;
                if (cb && !cb->accepts(a)) continue;
                const std::vector<pt> h = blocked_area(*a, *s);
                if (!strictly_inside(h, p.x, p.y)) continue;
                for (size_t i = 0; i < h.size(); ++i) {
                    const pt& e0 = h[i];
                    const pt& e1 = h[(i + 1) % h.size()];
                    const double ex = double(e1.x - e0.x), ey = double(e1.y - e0.y);
                    const double len2 = ex * ex + ey * ey;
                    if (len2 <= 0.0) continue;
                    double t = (double(p.x - e0.x) * ex + double(p.y - e0.y) * ey) / len2;
                    t = std::clamp(t, 0.0, 1.0);
                    // For the edge from (0, 0) to (100, 0) and a point at (40, 10), t is 0.4 and
                    // the outward direction (0, -1), so the candidate is (40, -2). The 2 mm keep
                    // it clear of the border after rounding, and floor with 0.5 added rounds
                    // negative coordinates the same way as positive ones.
                    const double len = std::sqrt(len2);
                    // Outward of a counter-clockwise edge is to its right.
                    const double ox = ey / len, oy = -ex / len;
                    candidates.push_back({int64_t(std::floor(double(e0.x) + ex * t + ox * 2.0 + 0.5)),
                                          int64_t(std::floor(double(e0.y) + ey * t + oy * 2.0 + 0.5))});
                }
            }
    if (const shape_mesh* sm = for_shape(s)) {
        dtNavMeshQuery* q = sm->detour.query();
        const float cpos[3] = {float(p.x) * mm, height(p) * mm, float(p.y) * mm};
        const float ext[3] = {float(distance) * mm, 0.6f, float(distance) * mm};
        const dtQueryFilter& f = default_filter();
        dtPolyRef ref = 0;
        float np[3];
        if (q && dtStatusSucceed(q->findNearestPoly(cpos, ext, &f, &ref, np)) && ref) {
            // A little inside the eroded mesh, toward its polygon's centre.
            const int32_t i = sm->detour.index_of(ref);
            const dtPoly& poly = sm->detour.tile->polys[i];
            float cx = 0.0f, cz = 0.0f;
            for (int k = 0; k < poly.vertCount; ++k)
                cx += sm->detour.tile->verts[poly.verts[k] * 3],
                    cz += sm->detour.tile->verts[poly.verts[k] * 3 + 2];
            cx /= float(poly.vertCount), cz /= float(poly.vertCount);
            const float len = std::sqrt((cx - np[0]) * (cx - np[0]) + (cz - np[2]) * (cz - np[2]));
            // Moves 3 mm along the way to the centre, or not at all when the centre is 4 mm away
            // or nearer, so the step can't overshoot it.
            const float step = len > 0.004f ? 0.003f / len : 0.0f;
            candidates.push_back({int64_t((np[0] + (cx - np[0]) * step) * 1000.0f),
                                  int64_t((np[2] + (cz - np[2]) * step) * 1000.0f)});
        }
    }
    // Cell -1 in the result means that none of these candidates was free within the distance. It
    // does not prove that no free place exists there.
    position best{p.x, p.y, -1};
    double best_d = double(distance) * double(distance);
    for (const pt& cnd : candidates) {
        const double dx = double(cnd.x - p.x), dy = double(cnd.y - p.y);
        const double d2 = dx * dx + dy * dy;
        if (d2 > best_d) continue;
        // Each candidate is put on the base mesh within 3 mm and then tested in full, since a
        // point pushed out of one agent may land in another or behind a wall. The distance is that
        // of the candidate before it is put on the mesh.
        position r = nearest(int32_t(cnd.x), int32_t(cnd.y), int32_t(height(p)), 3, 600);
        if (r.cell < 0 || test_point(s, use, r, cb)) continue;
        best = r;
        best_d = d2;
    }
    return best;
}

// Searches the shape's own mesh, which knows walls but no agents. Agents are tested on the
// finished path, and a hit on any leg gives an empty result and no search for a way around. The
// result holds base mesh positions from start to goal, and empty means no path.
std::vector<position> mesh::find_path(const shape* s, const context* c, const position& start,
                                      const position& goal, const query_callback* cb) const {
    std::vector<position> out;
    const shape_mesh* sm = for_shape(s);
    if (!sm || !position_valid(start) || !position_valid(goal)) return out;
    const detour_tile& d = sm->detour;
    dtNavMeshQuery* q = d.query();
    if (!q) return out;
    const float a[3] = {float(start.x) * mm, valid_height(start) * mm, float(start.y) * mm};
    const float b[3] = {float(goal.x) * mm, valid_height(goal) * mm, float(goal.y) * mm};
    const int32_t sa = d.poly_at(a[0], a[1], a[2], 0.6f), sb = d.poly_at(b[0], b[1], b[2], 0.6f);
    if (sa < 0 || sb < 0) return out;
    const dtQueryFilter& f = default_filter();
    dtPolyRef polys[max_path_polys];
    int n = 0;
    // When the goal can't be reached Detour still succeeds, with a corridor to the nearest polygon
    // it got to. Comparing the last polygon with the goal's turns such a partial path into none.
    if (dtStatusFailed(q->findPath(d.ref_of(sa), d.ref_of(sb), a, b, &f, polys, &n, max_path_polys)) ||
        n < 1 || polys[n - 1] != d.ref_of(sb))
        return out;
    float corners[max_path_polys * 3];
    int count = 0;
    if (dtStatusFailed(
            q->findStraightPath(a, b, polys, n, corners, nullptr, nullptr, &count, max_path_polys)) ||
        count < 1)
        return out;
    out.push_back(start);
    // Detour's first and last corners are the start and the goal themselves. They are left out
    // here, and the caller's exact positions are used in their place.
    for (int k = 1; k + 1 < count; ++k) {
        const float* p = &corners[k * 3];
        // A corner of the eroded mesh lies inside the base mesh: the cell that holds it, else the
        // nearest one a few millimetres off.
        const position at{int32_t(p[0] * 1000.0f), int32_t(p[2] * 1000.0f), -1};
        position r{at.x, at.y, base_->detour.poly_at(p[0], p[1], p[2], 0.6f)};
        if (r.cell < 0 || !position_valid(r)) r = nearest(at.x, at.y, int32_t(p[1] * 1000.0f), 5, 600);
        // A corner that has no place on the base mesh makes the whole path unusable, since
        // skipping it would join its neighbours by a line that was never checked for walls.
        if (r.cell < 0) return {};
        out.push_back(r);
    }
    // A path with a single corner has start and goal in one place; the goal is added only if it
    // differs from the start, so the result doesn't repeat a position.
    if (count > 1 || out.back().cell != goal.cell || out.back().x != goal.x || out.back().y != goal.y)
        out.push_back(goal);
    if (c)
        for (size_t k = 0; k + 1 < out.size(); ++k)
            if (agents_hit_segment(s, c, out[k].x, out[k].y, out[k + 1].x, out[k + 1].y, cb, nullptr,
                                   nullptr))
                return {};
    return out;
}

std::vector<position> mesh::find_path_away(const shape* s, const context* c, const position& start,
                                           const position& away, int32_t distance,
                                           const query_callback* cb) const {
    if (!position_valid(start)) return {};
    // Goals straight away from the point first, then turned by growing angles.
    double dx = double(start.x) - away.x, dy = double(start.y) - away.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Start and point coincide, so there is no direction to flee in and dividing by the length
    // would fail; the x axis is used.
    if (len < 1.0)
        dx = 1.0, dy = 0.0;
    else
        dx /= len, dy /= len;
    // Radians, alternating to both sides and ending with straight back. Each angle is tried at two
    // lengths, so at most 20 goals are looked at, and the first that has a path wins, not the
    // shortest.
    const double turns[] = {0.0, 0.5, -0.5, 1.0, -1.0, 1.6, -1.6, 2.4, -2.4, M_PI};
    for (double r : turns) {
        const double cx = dx * std::cos(r) - dy * std::sin(r), cy = dx * std::sin(r) + dy * std::cos(r);
        for (double scale : {1.0, 1.5}) {
            const double want = double(distance) * scale;
            const int32_t gx = int32_t(double(start.x) + cx * want),
                          gy = int32_t(double(start.y) + cy * want);
            position g = nearest(gx, gy, int32_t(height(start)), distance / 2 + 1, 3000);
            if (g.cell < 0) continue;
            const double ax = double(g.x) - away.x, ay = double(g.y) - away.y;
            // Being far from the start is not enough: the goal must be at least distance from the
            // point fled. Starting at (1000, 0) from a point at (0, 0) with distance 2000, the
            // first goal is (3000, 0), which is 3000 away and passes.
            if (std::sqrt(ax * ax + ay * ay) < double(distance)) continue;
            std::vector<position> p = find_path(s, c, start, g, cb);
            if (!p.empty()) return p;
        }
    }
    return {};
}

void mesh::walk_line(const position& start, int32_t x, int32_t y, std::vector<int32_t>& cells) const {
    cells.clear();
    if (!position_valid(start)) return;
    const detour_tile& d = base_->detour;
    dtNavMeshQuery* q = d.query();
    if (!q) return;
    const float h = valid_height(start) * mm;
    float a[3] = {float(start.x) * mm, h, float(start.y) * mm};
    d.inside_start(start.cell, a);
    const float b[3] = {float(x) * mm, h, float(y) * mm};
    dtRaycastHit hit{};
    dtPolyRef path[max_path_polys];
    hit.path = path;
    hit.maxPath = max_path_polys;
    const dtQueryFilter& f = default_filter();
    if (dtStatusFailed(q->raycast(d.ref_of(start.cell), a, b, &f, 0, &hit))) return;
    // Cells come in the order in which the line passes them, beginning with the start's. At a wall
    // the list simply ends, so its last cell need not hold the line's end.
    for (int k = 0; k < hit.pathCount; ++k)
        cells.push_back(d.index_of(path[k]));
}

int32_t mesh::off_mesh_connection_count() const {
    return base_ && base_->detour.tile ? base_->detour.tile->header->offMeshConCount : 0;
}

// The mesh keeps ownership, and loading the collision block for the same shape again frees what
// this points to.
const void* mesh::detour_mesh(const shape* s) const {
    const shape_mesh* sm = for_shape(s);
    return sm ? sm->detour.nav : nullptr;
}

const void* mesh::detour_base() const {
    return base_ ? base_->detour.nav : nullptr;
}

// ---- obstacle sets ------------------------------------------------------------------------------------

bool obstacle_set::add(agent* a) {
    // An agent is in a set at most once. Without this check a single remove would leave a second
    // entry behind.
    if (!a || includes(a)) return false;
    agents_.push_back(a);
    return true;
}

bool obstacle_set::remove(agent* a) {
    auto it = std::find(agents_.begin(), agents_.end(), a);
    if (it == agents_.end()) return false;
    agents_.erase(it);
    return true;
}

bool obstacle_set::includes(const agent* a) const {
    return std::find(agents_.begin(), agents_.end(), a) != agents_.end();
}

bool obstacle_set::move_all(const position& p) {
    // Every agent gets the same position, so a set of several agents keeps its layout only through
    // their shapes, as with large static obstacles whose corners are stored relative to a shared
    // root. The result is true when at least one agent really moved.
    bool moved = false;
    for (agent* a : agents_)
        if (a->pos().x != p.x || a->pos().y != p.y || a->pos().cell != p.cell) {
            a->set_position(p);
            moved = true;
        }
    return moved;
}

void agent::prepare_for(const shape* q) {
    // Counts calls and not areas made, so it rises even when the area exists already or there is
    // no shape to work with.
    ++preparations;
    if (!q || !shape_ || prepared_for(q)) return;
    // Kept relative to the agent, so it survives moves, and found again by the address of the
    // query shape. blocked_area then skips the vertex differences and the hull for this pair.
    const std::vector<pt> h = relative_blocked_area(*shape_, *q);
    std::vector<int64_t> xy;
    xy.reserve(h.size() * 2);
    for (const pt& p : h)
        xy.push_back(p.x), xy.push_back(p.y);
    areas_.emplace_back(q, std::move(xy));
}

void obstacle_set::prepare_for(const shape* s) {
    ++preparations;
    if (!prepared_for(s)) prepared_.push_back(s);
}

bool obstacle_set::prepared_for(const shape* s) const {
    return std::find(prepared_.begin(), prepared_.end(), s) != prepared_.end();
}

bool obstacle_set::load_shape_data(int32_t shape_index, stream& st) {
    size_t size = 0;
    // The index follows the order in which the shapes' collision data was first loaded into the
    // mesh. A bad index is refused before the stream is touched; read_block comes last in the
    // condition for that reason.
    if (shape_index < 0 || !mesh_ || shape_index >= mesh_->shape_count() || !read_block(st, block_set, size))
        return false;
    stream inner{st.data + st.pos, size, 0};
    st.pos += size;
    if (regions_.size() <= size_t(shape_index)) regions_.resize(size_t(shape_index) + 1);
    if (!read_regions(inner, regions_[size_t(shape_index)],
                      mesh_->shapes_[size_t(shape_index)]->detour.poly_count())) {
        const char* attrs[] = {"block", "obstacle set", nullptr};
        report_error("NonFatal", "obstacle set data is damaged", attrs);
        // Cleared because read_regions may have filled it before it found a bad value; region_of
        // takes an empty list as nothing loaded.
        regions_[size_t(shape_index)].clear();
        return false;
    }
    return true;
}

// Like mesh::connected_region, but with the regions loaded for this set, so the set's own agents
// count as obstacles. A position inside one of their blocked areas has no region and gives -1.
int32_t obstacle_set::region_of(int32_t shape_index, const shape* s, const position& p) const {
    if (!mesh_ || shape_index < 0 || size_t(shape_index) >= regions_.size() ||
        regions_[size_t(shape_index)].empty())
        return -1;
    if (!mesh_->position_valid(p)) return -1;
    // A temporary context with just this set in it, so agents of other sets don't affect the
    // answer.
    context self;
    self.add_set(const_cast<obstacle_set*>(this));
    if (mesh_->agents_hit_point(s, &self, p.x, p.y, nullptr)) return -1;
    const shape_mesh& sm = *mesh_->shapes_[size_t(shape_index)];
    const int32_t i = sm.detour.poly_at(float(p.x) * mm, mesh_->height(p) * mm, float(p.y) * mm, 0.5f);
    const std::vector<int16_t>& r = regions_[size_t(shape_index)];
    return i < 0 || size_t(i) >= r.size() ? -1 : r[size_t(i)];
}

} // namespace plat::pathkit
