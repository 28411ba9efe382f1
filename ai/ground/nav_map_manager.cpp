/*
 * Finds, reads and writes the ground navigation data of a level and owns the single graph built
 * from it. File names come from the host's level folder, nav_map_files::read gathers the raw
 * contents, and create_graph builds a ground::graph that becomes the current one. The queue and
 * lookup calls then act on that graph and do nothing, or give null, while there is none. Teardown
 * has two steps: retire_graph moves the graph aside, then destroy_retired_graph frees it. Path kit
 * start-up and the cache of octagon shapes are shared state too, but only the cache is kept under
 * a lock.
 */
#include "ai/ground/nav_map_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/bytes/endian_swap.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

namespace pk = plat::pathkit;

// The host supplies the level folder, the file contents and the shape radii. It may be null, so
// each use loads it once and tests that copy.
ORVEL_SEAM(nav_map_host, g_nav_map_host, "nav_map_host");

// ---- kit glue ------------------------------------------------------------------------------------------

namespace {

// Bounded append; the buffer always ends in NUL.
void append(char* out, size_t size, size_t& len, const char* text, size_t n) {
    // The test on len + 1 keeps one byte free for the NUL, so size must be at least 1. Text that
    // does not fit is cut without notice. Callers pass size_t(-1) as n to mean "up to the NUL".
    while (n-- && *text && len + 1 < size)
        out[len++] = *text++;
    out[len] = 0;
}

} // namespace

// Builds a lower-case file name in out. A bare suffix gets the level folder and "nav_map" in
// front: ".bin" with folder "Levels/A/" gives "levels/a/nav_map.bin". No separator is added, so
// the folder has to bring its own trailing one. A null suffix gives an empty string.
char* nav_map_file_name(const char* suffix, char* out, size_t size, const char* level_folder) {
    if (!out || !size) return out;
    out[0] = 0;
    if (!suffix) return out;
    // The standard split: drive, folder (up to the last separator), file name and extension.
    const char* name = suffix;
    const bool drive = suffix[0] && suffix[1] == ':';
    for (const char* p = suffix; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    // In a path such as "c:foo" no separator moves name past the drive. Without this step the
    // folder range below would start after its end.
    if (drive && name < suffix + 2) name = suffix + 2;
    const std::string folder(drive ? suffix + 2 : suffix, name);
    const char* dot = std::strrchr(name, '.');
    // A dot that opens the name does not start an extension, so ".bin" counts as a whole file
    // name.
    const std::string file(name, dot && dot != name ? dot : name + std::strlen(name));
    size_t len = 0;
    if (!drive && folder.empty()) {
        if (level_folder) append(out, size, len, level_folder, size_t(-1));
        append(out, size, len, "nav_map", size_t(-1));
    } else if (!drive && (folder == ".\\" || folder == "./")) {
        append(out, size, len, file.c_str(), file.size());
    } else {
        append(out, size, len, "nav_map", size_t(-1));
    }
    append(out, size, len, suffix, size_t(-1));
    // Only A to Z are folded, so the result does not depend on the locale and other bytes pass
    // through unchanged.
    for (char* p = out; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    return out;
}

char* nav_map_file_name(const char* suffix, char* out, size_t size) {
    nav_map_host* h = g_nav_map_host.load();
    const std::string folder = h ? h->level_folder() : std::string();
    return nav_map_file_name(suffix, out, size, folder.c_str());
}

int pathkit_error_sink(const char* type, const char* description, const char* const* attributes) {
    char joined[4096];
    size_t len = 0;
    joined[0] = 0;
    // Attributes come as name and value pairs, and a null or empty name ends the list. The pairs
    // {"a", "1", "b", null} are joined as "a=1;b=;".
    for (const char* const* a = attributes; a && a[0] && a[0][0]; a += 2) {
        append(joined, sizeof joined, len, a[0], size_t(-1));
        append(joined, sizeof joined, len, "=", 1);
        append(joined, sizeof joined, len, a[1] ? a[1] : "", size_t(-1));
        append(joined, sizeof joined, len, ";", 1);
    }
    log_printf("![PE] [%s] [%s] [%s]", type ? type : "", description ? description : "", joined);
    return 0;
}

void* pathkit_realloc(void* pointer, size_t size, size_t alignment) {
    return global_heap::instance()->realloc(pointer, size, alignment, "pathkit");
}

namespace {
std::atomic<bool> g_kit_started{false};
} // namespace

// Gives null when memory runs out. The object is built in memory from mem_alloc, so it has to be
// released through destroy(), which runs the destructor by hand and then calls mem_free.
pathkit_holder* pathkit_holder::create() {
    void* mem = mem_alloc(sizeof(pathkit_holder), "pathkit");
    if (!mem) return nullptr;
    pathkit_holder* h = new (mem) pathkit_holder;
    h->errors = &pathkit_error_sink;
    h->allocator = &pathkit_realloc;
    h->reserved = 0;
    // The kit's global start-up takes the allocator and must come before the first pk::root is
    // made. The flag keeps a second holder from running it again.
    if (!g_kit_started.load()) {
        pk::root::initialise(h->allocator);
        g_kit_started.store(true);
    }
    h->kit.reset(new pk::root(h->errors));
    return h;
}

void pathkit_holder::destroy(pathkit_holder* h) {
    if (g_kit_started.load()) {
        pk::root::shutdown();
        // With the flag cleared, a later create() initialises the kit afresh.
        g_kit_started.store(false);
    }
    if (!h) return;
    h->~pathkit_holder();
    mem_free(h);
}

// ---- shapes ---------------------------------------------------------------------------------------------

namespace {

// Truncated toward zero, within the kit's range; a value that is not finite gives none.
bool kit_coordinate(float v, int32_t& out) {
    // This test has to come before the clamp: fmin and fmax ignore a NaN operand, so a NaN would
    // otherwise come out as the valid-looking 8191.
    if (!std::isfinite(v)) return false;
    // Clamping before the cast keeps the value inside int32_t. For example 70.71 becomes 70,
    // -70.71 becomes -70 and 9000 becomes 8191.
    out = int32_t(std::fmax(-8191.0f, std::fmin(8191.0f, v)));
    return true;
}

// v holds n points as x, y pairs. One coordinate that is not finite rejects the whole shape.
std::unique_ptr<pk::shape> shape_of(const float* v, int32_t n) {
    std::vector<int32_t> xy(size_t(n) * 2);
    for (int32_t i = 0; i < n * 2; ++i)
        if (!kit_coordinate(v[i], xy[size_t(i)])) return nullptr;
    return pk::make_shape(n, xy.data());
}

} // namespace

// Corners start at (r, 0) and step by minus 45 degrees, the same turning direction as the circle
// and box below. A radius of 100 gives (100, 0), (70, -70), (0, -100) and so on, so truncation
// pulls the diagonal corners slightly inwards.
std::unique_ptr<pk::shape> pathkit_octagon_shape(float radius_mm) {
    static const float s = std::sin(0.7853982f), c = std::cos(0.7853982f);
    const float r = radius_mm;
    const float v[16] = {r,  0, r * s,  -r * c, 0, -r, -r * s, -r * c,
                         -r, 0, -r * s, r * c,  0, r,  r * s,  r * c};
    return shape_of(v, 8);
}

std::unique_ptr<pk::shape> pathkit_circle_shape(float radius_mm, int32_t points) {
    // Fewer than three points enclose no area, and 64 points of two floats each fill the 128
    // entries of v exactly.
    if (points < 3 || points > 64) return nullptr;
    float v[128];
    for (int32_t i = 0; i < points; ++i) {
        const double a = -2.0 * M_PI * double(i) / double(points);
        v[i * 2] = float(double(radius_mm) * std::cos(a));
        v[i * 2 + 1] = float(double(radius_mm) * std::sin(a));
    }
    return shape_of(v, points);
}

// x and z are half extents: 50 and 20 give a box 100 by 40 centred on the origin.
std::unique_ptr<pk::shape> pathkit_box_shape(float x, float z) {
    const float v[8] = {-x, -z, -x, z, x, z, x, -z};
    return shape_of(v, 4);
}

namespace {

// One octagon per radius, with the number of acquire_shape calls not yet matched by release_shape.
struct cached_shape {
    std::unique_ptr<pk::shape> shape;
    float radius = 0.0f;
    int32_t references = 0;
};

spin_lock g_shapes_lock;
std::vector<cached_shape>& shape_cache() {
    static std::vector<cached_shape> cache;
    return cache;
}

// At most one current and one retired graph exist here. A graph lives in g_current from
// create_graph until retire_graph, then in g_retired until it is destroyed.
ground::graph* g_current = nullptr;
ground::graph* g_retired = nullptr;
pathkit_holder* g_holder = nullptr;

} // namespace

// ---- the navigation files ---------------------------------------------------------------------------

std::string nav_map_files::mesh_file_name() const {
    char buf[1024];
    return nav_map_file_name(".bin", buf, sizeof buf);
}
std::string nav_map_files::obstacle_file_name() const {
    char buf[260];
    return nav_map_file_name(".obstacles.pc", buf, sizeof buf);
}
std::string nav_map_files::connection_file_name() const {
    char buf[260];
    return nav_map_file_name(".connections.pc", buf, sizeof buf);
}

// Each file has its own flag, so a missing one does not stop the others from being read. With no
// host the result stays as default-constructed.
nav_map_sources nav_map_files::read() const {
    nav_map_sources s;
    nav_map_host* h = g_nav_map_host.load();
    if (!h) return s;
    s.has_obstacles = h->read_file(obstacle_file_name(), s.obstacles);
    s.has_mesh = h->read_file(mesh_file_name(), s.mesh);
    s.has_connections = h->read_file(connection_file_name(), s.connections);
    s.shape_radii = h->inner_shape_radii();
    return s;
}

// ---- the manager --------------------------------------------------------------------------------------

nav_map_manager* nav_map_manager::instance() {
    static nav_map_manager manager;
    return &manager;
}

// A development hook of the console's vision switches: nothing of the map depends on it.
void nav_map_manager::set_debug_value(uint32_t, uint32_t) {}

// Replaces g_current, with null if the allocation fails. An earlier graph has to be retired first,
// since this pointer is what retire_graph works from.
ground::graph* nav_map_manager::create_graph() {
    const nav_map_sources sources = nav_map_files().read();
    void* mem = mem_alloc(sizeof(ground::graph), "ground::graph");
    ground::graph* g = mem ? new (mem) ground::graph(sources) : nullptr;
    g_current = g;
    if (g) {
        ++made_;
        nav_map_host* h = g_nav_map_host.load();
        // The temporary folder string lives until the end of this full expression, so its c_str()
        // stays valid throughout the call.
        log_nav_map(*g, h ? h->level_folder().c_str() : "");
    }
    return g;
}

ground::graph* nav_map_manager::current_graph() {
    return g_current;
}

// Null means no graph, an index out of range, or a record that has no shape.
const pk::shape* nav_map_manager::shape_for_type(int32_t inner_index) {
    if (inner_index < 0 || !g_current) return nullptr;
    const std::vector<ground::shape_record>& t = g_current->shapes();
    return size_t(inner_index) < t.size() ? t[size_t(inner_index)].shape : nullptr;
}

// The current graph takes no queued changes yet: its changes arrive with the dynamic obstacles.
void nav_map_manager::queue_touched(pk::agent* a) {
    if (g_current) g_current->queue_touched(a);
}
void nav_map_manager::queue_add_to_set(pk::agent* a, pk::obstacle_set* s) {
    if (g_current) g_current->queue_add_to_set(a, s);
}
void nav_map_manager::queue_remove_from_set(pk::agent* a, pk::obstacle_set* s) {
    if (g_current) g_current->queue_remove_from_set(a, s);
}
void nav_map_manager::queue_set_in_context(pk::obstacle_set* s, pk::context* c) {
    if (g_current) g_current->queue_set_in_context(s, c);
}
void nav_map_manager::queue_destroy_agent(pk::agent* a) {
    if (g_current) g_current->queue_destroy(a, nullptr, nullptr);
}
void nav_map_manager::queue_destroy_set(pk::obstacle_set* s) {
    if (g_current) g_current->queue_destroy(nullptr, s, nullptr);
}

// Drops the entity from the graph's own records first, then from the agents in its four sets. Call
// it before the entity's memory is reused, because the match is by address alone.
void nav_map_manager::forget_entity(const void* entity) {
    if (!g_current || !entity) return;
    g_current->forget_entity(entity);
    // Agents of the graph's sets stop naming the entity.
    for (int i = 0; i < 4; ++i)
        if (pk::obstacle_set* s = g_current->set(i))
            for (int32_t k = 0; k < s->count(); ++k)
                if (s->at(k)->user_data == entity) s->at(k)->user_data = nullptr;
}

// Afterwards the lookups and queue calls find no graph, while the old one stays alive for
// destroy_retired_graph. There is one retired slot, so an earlier retired graph must be destroyed
// before this is called.
void nav_map_manager::retire_graph() {
    if (!g_current) return;
    g_retired = g_current;
    g_current = nullptr;
}

void nav_map_manager::destroy_retired_graph() {
    if (!g_retired) return;
    // The graph was built by placement new in mem_alloc memory, so the destructor is called by
    // hand and the block goes back through mem_free.
    g_retired->~graph();
    mem_free(g_retired);
    g_retired = nullptr;
}

// Creates the holder on first use. If that fails g_holder stays null, and the next call tries
// again.
pk::root* nav_map_manager::path_kit() {
    if (!g_holder) g_holder = pathkit_holder::create();
    return g_holder ? g_holder->kit.get() : nullptr;
}

void nav_map_manager::release_path_kit() {
    if (!g_holder) return;
    pathkit_holder* h = g_holder;
    g_holder = nullptr;
    pathkit_holder::destroy(h);
}

pk::obstacle_set* nav_map_manager::new_obstacle_set() {
    return g_current ? g_current->new_obstacle_set() : nullptr;
}

namespace {

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void put_swapped_u32(std::vector<uint8_t>& out, uint32_t v) {
    swap_u32_array(&v, 1);
    put(out, &v, 4);
}

} // namespace

// Reads only the shape radii from a mesh file and steps over the payloads. The order is chunk tag
// and size, kit block, shape count, then per shape a radius, tag, length and payload. Integers are
// taken in host byte order. When a record is cut short the result is false, yet out may already
// hold the radii before it, so test the result first.
bool nav_mesh_file_radii(const uint8_t* bytes, size_t size, std::vector<float>& out) {
    out.clear();
    size_t at = 0;
    auto u32 = [&](uint32_t& v) {
        // Testing at > size first keeps the unsigned size - at from wrapping round.
        if (!bytes || at > size || size - at < 4) return false;
        std::memcpy(&v, bytes + at, 4);
        at += 4;
        return true;
    };
    auto skip = [&](uint64_t n) {
        // Comparing with the bytes left, rather than adding n to at, cannot overflow even for a
        // huge length taken from the file.
        if (n > size - at) return false;
        at += size_t(n);
        return true;
    };
    uint32_t chunk = 0, chunk_size = 0, tag = 0, version = 0, payload = 0, crc = 0, shapes = 0;
    if (!u32(chunk) || chunk != crc32_text("ground_ver0001") || !u32(chunk_size)) return false;
    // The base mesh's kit block: tag, version, payload size, checksum.
    if (!u32(tag) || !u32(version) || !u32(payload) || !u32(crc) || !skip(payload) || !u32(shapes))
        return false;
    // At most 64 radii are read, whatever count the file gives.
    for (uint32_t i = 0; i < shapes && i < 64; ++i) {
        uint32_t radius = 0, id = 0, len = 0;
        if (!u32(radius) || !u32(id) || !u32(len) || !skip(len)) return false;
        float r = 0.0f;
        std::memcpy(&r, &radius, 4);
        out.push_back(r);
    }
    return !out.empty();
}

// Writes the layout nav_mesh_file_radii reads, so base must already hold the complete kit block
// with its four header words. collision and path need an entry for each radius.
std::vector<uint8_t> write_nav_mesh_file(const nav_mesh_blocks& b, bool with_obstacle_sets) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) { put(out, &v, 4); };
    auto chunk = [&](const char* name, size_t size) {
        u32(crc32_text(name));
        u32(uint32_t(size));
    };
    // The body size goes into the header ahead of the data, so it is added up first and must match
    // the writes below. The 12 is radius, tag and size. A base of 100 bytes and one shape with 20
    // + 30 bytes give 104 + 62 = 166, and 174 with the header.
    size_t body = b.base.size() + 4;
    for (size_t i = 0; i < b.radii.size(); ++i)
        body += 12 + b.collision[i].size() + b.path[i].size();
    // set may be shorter than radii; only indices present in both are written, each with the
    // radius of the same index.
    const size_t sets = std::min(b.radii.size(), b.set.size());
    if (with_obstacle_sets) {
        body += 4;
        for (size_t i = 0; i < sets; ++i)
            body += 12 + b.set[i].size();
    }
    chunk("ground_ver0001", body);
    put(out, b.base.data(), b.base.size());
    u32(uint32_t(b.radii.size()));
    for (size_t i = 0; i < b.radii.size(); ++i) {
        put(out, &b.radii[i], 4);
        chunk("mesh_preprocess", b.collision[i].size() + b.path[i].size());
        put(out, b.collision[i].data(), b.collision[i].size());
        put(out, b.path[i].data(), b.path[i].size());
    }
    if (with_obstacle_sets) {
        u32(uint32_t(sets));
        for (size_t i = 0; i < sets; ++i) {
            put(out, &b.radii[i], 4);
            chunk("os_preprocess", b.set[i].size());
            put(out, b.set[i].data(), b.set[i].size());
        }
    }
    return out;
}

// Appends the same data to up to three buffers: the first in host byte order, the other two
// byte-swapped. A null slot is skipped.
void nav_map_manager::save_obstacles(const obstacle_polygon_source* polygons, uint32_t count,
                                     const obstacle_item_name* names, uint32_t name_count,
                                     std::vector<uint8_t>* out[3]) {
    // Each record is 56 bytes: 12 for the root, 32 for corners, 4 for items, and a last 8 that
    // stay zero from this fill.
    std::vector<uint8_t> records(size_t(count) * 56, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = records.data() + size_t(i) * 56;
        const obstacle_polygon_source& p = polygons[i];
        std::memcpy(r, &p.root.x, 4);
        std::memcpy(r + 4, &p.root.y, 4);
        std::memcpy(r + 8, &p.root.cell, 4);
        std::memcpy(r + 12, p.corners, 32);
        std::memcpy(r + 44, p.items, 4);
    }
    const uint32_t version = 5;
    if (out[0]) {
        put(*out[0], &version, 4);
        put(*out[0], &count, 4);
        put(*out[0], records.data(), records.size());
        put(*out[0], &name_count, 4);
        for (uint32_t i = 0; i < name_count; ++i)
            put(*out[0], names[i].name, 32);
    }
    std::vector<uint8_t> swapped = records;
    // The format has to cover the record exactly: 3 and 8 four-byte values, 4 single bytes and 2
    // more four-byte values make 12 + 32 + 4 + 8 = 56. The item bytes keep their order, as do the
    // names written below.
    if (count) endian_swap(swapped.data(), "3i8i4c2i", count);
    for (int k = 1; k < 3; ++k) {
        if (!out[k]) continue;
        put_swapped_u32(*out[k], version);
        put_swapped_u32(*out[k], count);
        put(*out[k], swapped.data(), swapped.size());
        put_swapped_u32(*out[k], name_count);
        for (uint32_t i = 0; i < name_count; ++i)
            put(*out[k], names[i].name, 32);
    }
}

// Same three-buffer scheme as save_obstacles, with records of six four-byte values, 24 bytes each.
// The swap works on a copy, so the caller's records stay unchanged.
void nav_map_manager::save_connections(const region_connection* records, uint32_t count,
                                       std::vector<uint8_t>* out[3]) {
    const uint32_t version = 4;
    if (out[0]) {
        put(*out[0], &version, 4);
        put(*out[0], &count, 4);
        put(*out[0], records, size_t(count) * 24);
    }
    std::vector<uint8_t> swapped(size_t(count) * 24);
    if (count) {
        std::memcpy(swapped.data(), records, swapped.size());
        endian_swap(swapped.data(), "6i", count);
    }
    for (int k = 1; k < 3; ++k) {
        if (!out[k]) continue;
        put_swapped_u32(*out[k], version);
        put_swapped_u32(*out[k], count);
        put(*out[k], swapped.data(), swapped.size());
    }
}

// Shares one octagon between callers whose radii differ by less than 0.00001. Each successful call
// needs one release_shape. The lock is held while the shape is built, so two threads cannot add
// the same radius twice.
const pk::shape* nav_map_manager::acquire_shape(float radius_mm) {
    std::lock_guard<spin_lock> hold(g_shapes_lock);
    std::vector<cached_shape>& cache = shape_cache();
    for (cached_shape& c : cache)
        if (std::fabs(c.radius - radius_mm) < 0.00001f) {
            ++c.references;
            return c.shape.get();
        }
    std::unique_ptr<pk::shape> s = pathkit_octagon_shape(radius_mm);
    if (!s) return nullptr;
    cache.push_back(cached_shape{std::move(s), radius_mm, 1});
    // The entry owns the shape through a pointer, so this address stays valid when the vector
    // grows or its entries move.
    return cache.back().shape.get();
}

// Frees the shape when its last reference goes. A pointer the cache does not hold, null included,
// is ignored.
void nav_map_manager::release_shape(const pk::shape* s) {
    std::lock_guard<spin_lock> hold(g_shapes_lock);
    std::vector<cached_shape>& cache = shape_cache();
    for (size_t i = 0; i < cache.size(); ++i)
        if (cache[i].shape.get() == s) {
            if (--cache[i].references > 0) return;
            // The last entry fills the gap, which avoids shifting the rest; the order of the cache
            // carries no meaning.
            cache[i] = std::move(cache.back());
            cache.pop_back();
            return;
        }
}

ground::graph* nav_map_manager::retired_graph() {
    return g_retired;
}

uint32_t nav_map_manager::cached_shapes() {
    std::lock_guard<spin_lock> hold(g_shapes_lock);
    return uint32_t(shape_cache().size());
}

void log_nav_map(const ground::graph& g, const char* folder) {
    uint32_t shapes = 0;
    // Records without a shape are left out of the count, so it can be lower than the number of
    // records.
    for (const ground::shape_record& r : g.shapes())
        shapes += r.shape != nullptr;
    log_printf("* [ai] nav map %s: %u cells, %u shapes, %u obstacle polygons, %u connections",
               folder ? folder : "", g.mesh() ? uint32_t(g.mesh()->cell_count()) : 0u, shapes,
               uint32_t(g.polygons().size()), uint32_t(g.connections().size()));
}
