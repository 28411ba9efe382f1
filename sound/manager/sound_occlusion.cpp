// The level's occlusion chunk and the queries that walk it: how far sound travels between two
// points through the openings between sectors, and where the listener hears it from.
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "sound/manager/sound_manager.h"
#include "sound/mixer/mixer_channel.h"

namespace {

// Reads a level's chunk into four linked tables and answers sound queries from them. A sector pair
// picks a range in the route matrix, each route picks a range of opening indices, and those
// indices pick openings. Loading checks every link before it marks the tables loaded, so the
// queries follow them without checking again. The queries settle simple cases with a straight line
// and otherwise fill an occlusion_query for the solver functions. They share the tables, the
// sector count and the listener's position and sector.
constexpr uint32_t occlusion_version = 5;
constexpr uint32_t max_sectors = 255;
constexpr float largest = 3.4028235e38f;

// A bounded reader over the chunk: every read checks the bytes left.
struct chunk_cursor {
    const uint8_t* p;
    uint32_t left;

    // A refused read consumes nothing and leaves the output as it was. The copy goes through
    // memcpy because names of any length precede the numbers, so a number may start at an
    // unaligned address.
    bool take(void* out, uint32_t n) {
        if (n > left) return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool u32(uint32_t& v) { return take(&v, 4); }
    bool u16(uint16_t& v) { return take(&v, 2); }
    bool f32(float& v) { return take(&v, 4); }
};

float straight(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

bool sound_manager::load_level_occlusion(const uint8_t* data, uint32_t size) {
    // The update may run on a pool worker meanwhile: the openings change under its lock.
    lock_guard<named_lock> g(update_lock_);
    // Another level's tables go first: a refused chunk leaves none.
    openings_.clear();
    route_matrix_.clear();
    routes_.clear();
    route_portals_.clear();
    occlusion_loaded_ = false;
    sector_count_ = 0;
    // A level without a chunk still counts as loaded, with one sector and no openings, so
    // find_paths answers with straight lines even though this returns false. After a refused
    // chunk, find_paths gives no path at all.
    if (!data || size == 0) {
        log_printf("!A Level without sound occlusion");
        occlusion_loaded_ = true;
        sector_count_ = 1;
        return false;
    }
    chunk_cursor c{data, size};
    uint32_t version = 0, stamp = 0, n = 0;
    if (!c.u32(version) || version != occlusion_version) {
        log_printf("!A Invalid version of sound occlusion");
        return false;
    }
    if (!c.u32(stamp) || stamp != level_stamp_) {
        log_printf("!A Sound occlusion version is not belongs to this level");
        return false;
    }
    // Clears whatever was filled before the failed check and returns false, so each check can
    // leave in one statement. The loaded flag needs no reset, as it is still false at every call.
    const auto refuse = [this](const char* why) {
        log_printf("!A Damaged sound occlusion: %s", why);
        openings_.clear();
        route_matrix_.clear();
        routes_.clear();
        route_portals_.clear();
        sector_count_ = 0;
        return false;
    };
    if (!c.u32(n)) return refuse("no sector count");
    // Zero sectors is a valid chunk that carries no routes: the count comes from the sector query,
    // or is 1 without one, and the empty openings make every path straight.
    if (n == 0) {
        sound_sector_query* q = sector_query();
        sector_count_ = q ? q->sector_count() : 1;
        occlusion_loaded_ = true;
        return true;
    }
    if (n > max_sectors) return refuse("more than 255 sectors");
    if (uint64_t(n) * n * 4 > c.left) return refuse("the route table runs past the chunk");
    if (!route_matrix_.resize(n * n)) return refuse("out of memory");
    // The results of these reads can be ignored because the size check above covers the whole
    // table.
    for (uint32_t i = 0; i < n * n; ++i)
        c.u32(route_matrix_[i]);
    uint32_t p = 0;
    if (!c.u32(p)) return refuse("no opening count");
    // Each opening takes at least its name's end, flags, vertex count and frame.
    if (p > 0xFFFF || uint64_t(p) * (1 + 4 + 2 + 48) > c.left)
        return refuse("the openings run past the chunk");
    if (!openings_.reserve(p)) return refuse("out of memory");
    sound_sector_query* q = sector_query();
    for (uint32_t i = 0; i < p; ++i) {
        // The terminator must lie within the bytes left before the name is read as a C string. For
        // "door" the length is 4 and the cursor moves 5 bytes, past the terminator.
        const void* end = std::memchr(c.p, 0, c.left);
        if (!end) return refuse("an opening's name runs past the chunk");
        const uint32_t name_len = uint32_t(static_cast<const uint8_t*>(end) - c.p);
        const str_shared name(reinterpret_cast<const char*>(c.p));
        c.p += name_len + 1;
        c.left -= name_len + 1;
        uint32_t flags = 0;
        uint16_t vc = 0;
        if (!c.u32(flags) || !c.u16(vc)) return refuse("an opening is cut short");
        const uint32_t v = vc & 7u;
        vec3f vertices[occlusion_opening::max_vertices];
        float frame[3][4];
        // A vertex takes 12 bytes and the frame 48, so 4 vertices need 96 bytes. The unchecked
        // reads below rely on this.
        if (uint64_t(v) * 12 + 48 > c.left) return refuse("an opening is cut short");
        for (uint32_t k = 0; k < v; ++k) {
            c.f32(vertices[k].x);
            c.f32(vertices[k].y);
            c.f32(vertices[k].z);
        }
        for (auto& row : frame)
            for (float& f : row)
                c.f32(f);
        occlusion_opening* o = openings_.emplace_back();
        if (!o) return refuse("out of memory");
        o->build(name, vertices, v, frame, (flags & 1u) != 0);
        if (q) q->portal_value(uint16_t(i), o->smooth);
    }
    uint32_t m = 0;
    if (!c.u32(m)) return refuse("no route count");
    // Each route takes 12 bytes: two floats and two 16-bit numbers.
    if (m > 0xFFFF || uint64_t(m) * 12 > c.left) return refuse("the routes run past the chunk");
    if (!routes_.resize(m)) return refuse("out of memory");
    for (occlusion_route& r : routes_) {
        c.f32(r.length);
        c.f32(r.bend);
        c.u16(r.first);
        c.u16(r.count);
    }
    uint32_t k = 0;
    if (!c.u32(k)) return refuse("no opening index count");
    if (uint64_t(k) * 2 > c.left) return refuse("the opening indices run past the chunk");
    if (!route_portals_.resize(k)) return refuse("out of memory");
    for (uint16_t& i : route_portals_) {
        c.u16(i);
        if (i >= p) return refuse("a route names an opening past the openings");
    }
    // The sum is made in 32 bits: 65535 + 2 would wrap to 1 in 16 bits and pass.
    for (const occlusion_route& r : routes_)
        if (uint32_t(r.first) + r.count > k) return refuse("a route runs past the opening indices");
    // The low half is the first route and the high half the count: 0x00020003 names routes 3 and
    // 4, so at least 5 routes must exist.
    for (uint32_t v : route_matrix_)
        if ((v & 0xFFFFu) + (v >> 16) > m) return refuse("a sector pair names routes past the routes");
    sector_count_ = n;
    occlusion_loaded_ = true;
    // The channels' line-of-sight tests start over in the new level.
    for (uint32_t i = 0; i < channel_count_; ++i)
        if (channels_[i]) channels_[i]->ray_wait = channels_[i]->ray_settled = 0;
    return true;
}

// Fills out with the places the sound seems to come from and count with their number. The caller's
// array must hold every source the solver may yield; occluded_direction sizes its own by
// max_sources.
bool sound_manager::find_paths(virtual_source* out, uint32_t& count, uint16_t sector, const vec3f& position,
                               bool direct) {
    count = 0;
    if (!occlusion_loaded_ || !out) return false;
    const vec3f& l = listener_pos_;
    // One path from the true position. The floor on the length keeps it above zero when the source
    // sits on the listener.
    const auto straight_path = [&] {
        float d = straight(l, position);
        if (d < 0.00001f) d = 0.00001f;
        out[0] = {d, d, position};
        count = 1;
    };
    // Beyond the 10000 limit this returns false, yet the path and a count of 1 are still written.
    if (direct || openings_.empty()) {
        straight_path();
        return out[0].length < 10000.0f;
    }
    const uint16_t ls = listener_sector_;
    if (ls == no_sector || sector == no_sector || ls >= sector_count_ || sector >= sector_count_)
        return false;
    const bool moved = std::fabs(l.x - position.x) > 0.001f || std::fabs(l.y - position.y) > 0.001f ||
                       std::fabs(l.z - position.z) > 0.001f;
    // Within one sector, or at nearly the same point, no opening lies between, and no distance
    // limit applies here.
    if (ls == sector || !moved || route_matrix_.empty()) {
        straight_path();
        return true;
    }
    // Rows go by the source's sector and columns by the listener's: with 4 sectors, source 2 and
    // listener 1 read entry 9. A value below 0x10000 has a zero count, so no route joins the pair.
    const uint32_t v = route_matrix_[sector_count_ * sector + ls];
    if (v < 0x10000u) return false;
    occlusion_query q;
    q.listener = l;
    q.source = position;
    q.max_distance = 10000.0f;
    q.first_route = v & 0xFFFFu;
    q.route_count = v >> 16;
    q.openings = openings_.data();
    q.opening_count = openings_.size();
    q.route_portals = route_portals_.data();
    q.route_portal_count = route_portals_.size();
    q.routes = routes_.data();
    q.all_routes = routes_.size();
    occlusion_virtual_sources(q);
    for (uint32_t i = 0; i < q.source_count; ++i)
        out[i] = q.sources[i];
    count = q.source_count;
    return q.found;
}

// Gives a unit vector from the listener toward the first path's position, or toward the point
// itself when paused or when no path is found. The result tells which of the two it was; a zero
// vector means the target is at the listener.
bool sound_manager::occluded_direction(vec3f* out, uint16_t sector, const vec3f& point) {
    if (!out) return false;
    virtual_source paths[occlusion_query::max_sources];
    uint32_t n = 0;
    vec3f toward = point;
    bool routed = false;
    if (!paused() && find_paths(paths, n, sector, point, false) && n) {
        toward = paths[0].position;
        routed = true;
    }
    const float dx = toward.x - listener_pos_.x, dy = toward.y - listener_pos_.y,
                dz = toward.z - listener_pos_.z;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    *out = len > 0.0f ? vec3f{dx / len, dy / len, dz / len} : vec3f{0.0f, 0.0f, 0.0f};
    return routed;
}

// Decides whether a distance needs routing and, if so, fills q for the solver. On false the caller
// uses its straight length. The range test is written negated so that a NaN length also fails it.
bool sound_manager::route_query(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float max_distance, float min_distance, bool direct, float straight_length,
                                occlusion_query& q) const {
    if (direct || !occlusion_loaded_ || openings_.empty() || sector_a == no_sector || sector_b == no_sector ||
        sector_a == sector_b || sector_a >= sector_count_ || sector_b >= sector_count_ ||
        route_matrix_.empty() || !(min_distance <= straight_length && straight_length < max_distance))
        return false;
    const uint32_t v = route_matrix_[sector_count_ * sector_b + sector_a];
    q.listener = a;
    q.source = b;
    q.max_distance = max_distance;
    // No route: an empty range, which answers the largest float.
    q.first_route = v & 0xFFFFu;
    q.route_count = v < 0x10000u ? 0 : v >> 16;
    q.openings = openings_.data();
    q.opening_count = openings_.size();
    q.route_portals = route_portals_.data();
    q.route_portal_count = route_portals_.size();
    q.routes = routes_.data();
    q.all_routes = routes_.size();
    return true;
}

// The added 0.001 counts both in the range test and in the straight result. At distance 10 with a
// maximum of 10.0005, 10.001 is out of range and is returned as it is.
float sound_manager::occlusion_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                        float max_distance, float min_distance, bool direct) {
    const float x = straight(a, b) + 0.001f;
    occlusion_query q;
    if (!route_query(sector_a, sector_b, a, b, max_distance, min_distance, direct, x, q)) return x;
    return occlusion_best_length(q);
}

// Tests the range with the same 0.001 added, but returns the plain straight length when no routing
// applies.
float sound_manager::path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                   float max_distance, float min_distance, bool direct) {
    const float s = straight(a, b);
    occlusion_query q;
    if (!route_query(sector_a, sector_b, a, b, max_distance, min_distance, direct, s + 0.001f, q)) return s;
    return occlusion_best_length(q);
}

// Tests the range with the plain length, so distance 10 under a maximum of 10.0005 is still routed
// here, unlike in the two functions above. Its routed answer is the solver's cost instead of the
// best length.
float sound_manager::route_cost(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float max_distance, float min_distance, bool direct) {
    const float s = straight(a, b);
    occlusion_query q;
    if (!route_query(sector_a, sector_b, a, b, max_distance, min_distance, direct, s, q)) return s;
    return occlusion_route_cost(q);
}
