/*
 * Turns a cloth's triangles into a list of particle pairs with their rest lengths, one for each
 * distinct edge, and checks such bytes when they are read back. Both functions share one layout:
 * 16 header bytes (magic, version, particle count, constraint count), then 8 bytes per constraint.
 * The parsed view points into the caller's bytes, so those must outlive it.
 */
#include <algorithm>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/physics_sdk/px_bytes.h"
#include "platform/physics_sdk/px_sdk.h"

namespace px {

namespace {

constexpr size_t cloth_header = 16;
constexpr size_t constraint_bytes = 8;

} // namespace

// With a null out it returns the size needed, so callers ask first and then cook. Two triangles
// sharing an edge have 5 distinct edges: 16 + 5 * 8 = 56 bytes. Zero means refused input or too
// little capacity; a cloth without triangles still gives 16.
size_t cook_cloth(const vec3* particles, uint32_t particle_count, const uint16_t* indices,
                  uint32_t triangle_count, uint8_t* out, size_t capacity) {
    if (particle_count > 65535 || (particle_count && !particles) || (triangle_count && !indices)) return 0;
    std::vector<uint32_t> edges; // a << 16 | b with a < b
    edges.reserve(size_t(triangle_count) * 3);
    for (uint32_t t = 0; t < triangle_count; ++t) {
        const uint16_t* c = indices + size_t(t) * 3;
        if (c[0] >= particle_count || c[1] >= particle_count || c[2] >= particle_count) return 0;
        // A repeated corner would make an edge from a particle to itself.
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return 0;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = c[e], b = c[(e + 1) % 3];
            // Ordering the ends gives a shared edge one key whichever way each triangle runs: 3-7
            // and 7-3 both become 3 * 65536 + 7 = 196615.
            edges.push_back(std::min(a, b) << 16 | std::max(a, b));
        }
    }
    // unique drops only equal neighbours, so the sort must come first.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const size_t size = cloth_header + edges.size() * constraint_bytes;
    if (!out) return size;
    if (capacity < size) return 0;
    put_u32(out, cooked_cloth_magic);
    put_u32(out + 4, cooked_cloth_version);
    put_u32(out + 8, particle_count);
    put_u32(out + 12, uint32_t(edges.size()));
    uint8_t* p = out + cloth_header;
    for (uint32_t e : edges) {
        const uint32_t a = e >> 16, b = e & 0xFFFF;
        const vec3 d{particles[b].x - particles[a].x, particles[b].y - particles[a].y,
                     particles[b].z - particles[a].z};
        const float rest = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        uint32_t bits;
        std::memcpy(&bits, &rest, 4);
        // The file keeps the smaller index in the low half, the reverse of the sort key.
        put_u32(p, a | b << 16);
        put_u32(p + 4, bits);
        p += constraint_bytes;
    }
    return size;
}

bool parse_cooked_cloth(const uint8_t* data, size_t size, cooked_cloth_view* out, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    if (!data || size < cloth_header) {
        *why = "cooked cloth: shorter than its header";
        return false;
    }
    if (get_u32(data) != cooked_cloth_magic) {
        *why = "cooked cloth: bad magic";
        return false;
    }
    if (get_u32(data + 4) != cooked_cloth_version) {
        *why = "cooked cloth: unknown version";
        return false;
    }
    const uint32_t particles = get_u32(data + 8);
    const uint32_t constraints = get_u32(data + 12);
    if (particles > 65535) {
        *why = "cooked cloth: too many particles";
        return false;
    }
    // An exact match, so trailing bytes are refused as well; the 64-bit product cannot wrap.
    if (uint64_t(constraints) * constraint_bytes != size - cloth_header) {
        *why = "cooked cloth: constraint count does not match its bytes";
        return false;
    }
    const uint8_t* c = data + cloth_header;
    for (uint32_t i = 0; i < constraints; ++i, c += constraint_bytes) {
        const uint32_t pair = get_u32(c);
        if ((pair & 0xFFFF) >= particles || (pair >> 16) >= particles) {
            *why = "cooked cloth: constraint past the particles";
            return false;
        }
    }
    // Filled only after every check, so a failure leaves the caller's view untouched.
    if (out) {
        out->particle_count = particles;
        out->constraint_count = constraints;
        out->constraints = data + cloth_header;
    }
    return true;
}

} // namespace px
