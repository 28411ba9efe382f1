/*
 * Moves cloth models between streams and memory, measures them, and gives the physics layer typed
 * reads over a stream or a memory block. One header routine serves reading and writing, so both
 * keep the same field order; the arrays are handled apart because their stored vertex size depends
 * on the version. Loading runs in a strict order on one stream position: model, measurement, spare
 * word, then the remaining bytes as cooked data through desc_input_adapter.
 */
#include "physics/descriptions/cloth_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/desc_io.h"

namespace {

// Empties both arrays but leaves the scalar fields as read so far. The constant false lets callers
// refuse and return in one statement.
bool refuse(cloth_model& m, desc_reader& s, const char* what) {
    s.refuse(what);
    m.indices.resize(0);
    m.vertices.resize(0);
    return false;
}

// The scalar fields and the array counts, in stream order, for both directions; the version read
// decides which optional fields follow.
void cloth_model_header(desc_io& io, cloth_model& m, uint32_t& index_count, uint32_t& vertex_count) {
    io.u32(m.version, "version");
    io.u32(m.aux_value, "auxValue");
    // A field whose version test fails is not touched, so on reading it keeps the value the
    // caller's model had. A version 2 file, for example, sets the capacity fields and three
    // creation values but none of the options.
    if (m.version > 0) {
        io.boolean(m.capacity_scale_on, "capacityScaleOn");
        io.f32(m.capacity_scale, "capacityScale");
        io.f32(m.creation_value_1, "creationValue1");
        io.f32(m.creation_value_2, "creationValue2");
    }
    if (m.version >= 2) io.f32(m.creation_value_3, "creationValue3");
    if (m.version >= 3) {
        io.boolean(m.option_on, "optionOn");
        io.f32(m.option_value, "optionValue");
        io.boolean(m.option2_on, "option2On");
        io.f32(m.option2_value, "option2Value");
    }
    io.u32(index_count, "numIndices");
    io.u32(vertex_count, "numVertices");
    io.fixed_u32(0, "numSpare");
}

} // namespace

bool cloth_model_read(desc_reader& s, cloth_model& m) {
    uint32_t index_count = 0, vertex_count = 0;
    desc_io io(s);
    cloth_model_header(io, m, index_count, vertex_count);
    if (s.failed()) return refuse(m, s, "cloth model header");
    const uint32_t stride = cloth_vertex_bytes(m.version);
    // The 0xFFFF caps come first and keep the later 32-bit byte counts from wrapping: 65535 * 36
    // is 2359260. The sum is taken in 64 bits against the bytes left; at version 4, 300 indices
    // and 100 vertices need 600 + 3600 = 4200.
    if (index_count > 0xFFFF || vertex_count > 0xFFFF ||
        uint64_t(index_count) * 2 + uint64_t(vertex_count) * stride > s.remaining())
        return refuse(m, s, "cloth model counts");
    if (!m.indices.resize(index_count) || !m.vertices.resize(vertex_count))
        return refuse(m, s, "cloth model arrays");
    s.read_bytes(m.indices.data(), index_count * 2, "indices");
    // A 32-byte stored vertex has the size of cloth_vertex, so the array is filled in place; the
    // 36-byte form has to pass through a temporary buffer.
    if (stride == 32) {
        s.read_bytes(m.vertices.data(), vertex_count * 32, "vertices");
    } else if (vertex_count) {
        auto* raw = static_cast<uint8_t*>(mem_alloc(size_t(vertex_count) * 36, "cloth vertices"));
        if (!raw) return refuse(m, s, "cloth model arrays");
        s.read_bytes(raw, vertex_count * 36, "vertices");
        for (uint32_t i = 0; i < vertex_count; ++i) {
            auto* out = reinterpret_cast<uint8_t*>(&m.vertices[i]);
            // The four bytes after w belong to no field.
            std::memcpy(out, raw + i * 36, 16);
            // Stored bytes 20 to 35 land at 16 to 31, which hold second and the two tags.
            std::memcpy(out + 16, raw + i * 36 + 20, 16);
        }
        // Freed before the failure test below, so a short read does not leak the buffer.
        mem_free(raw);
    }
    if (s.failed()) return refuse(m, s, "cloth model arrays");
    // Runs last, once both arrays are filled. With no vertices, any index at all is refused.
    for (uint32_t i = 0; i < index_count; ++i)
        if (m.indices[i] >= vertex_count) return refuse(m, s, "cloth model index past the vertices");
    return true;
}

void cloth_model_write(desc_writer& s, const cloth_model& m) {
    const uint32_t n = m.vertices.size();
    uint32_t index_count = m.indices.size(), vertex_count = n;
    desc_io io(s);
    // The writer's fields are read-only here: the io path takes them by reference for both ways.
    cloth_model_header(io, const_cast<cloth_model&>(m), index_count, vertex_count);
    // The text form writes 32 bytes per vertex whatever the version; only the binary path below
    // has the padded layout.
    if (s.kind() == desc_kind_text) {
        // Readable: the arrays as numbers rather than their raw bytes.
        s.write_u16_array(m.indices.data(), m.indices.size() * 2, "indices");
        s.write_float_array(reinterpret_cast<const float*>(m.vertices.data()), n * 32, "vertices");
        return;
    }
    s.write_bytes(m.indices.data(), m.indices.size() * 2, "indices");
    if (m.version > 4) {
        s.write_bytes(m.vertices.data(), n * 32, "vertices");
        return;
    }
    const uint8_t zero[4] = {};
    // Rebuilds the older layout as 16 + 4 + 16 = 36 bytes, the stride cloth_vertex_bytes gives the
    // reader for these versions.
    for (uint32_t i = 0; i < n; ++i) {
        const auto* v = reinterpret_cast<const uint8_t*>(&m.vertices[i]);
        s.write_bytes(v, 16, "vertex").write_bytes(zero, 4, "pad").write_bytes(v + 16, 16, "vertex");
    }
}

void cloth_model_measure(cloth_model& m) {
    // Starting from reversed extremes lets the first vertex set both corners. A model without
    // vertices keeps its minimum above its maximum.
    const float big = 3.4028235e38f;
    m.bounds_min = {big, big, big};
    m.bounds_max = {-big, -big, -big};
    for (const cloth_vertex& v : m.vertices) {
        m.bounds_min = {std::min(m.bounds_min.x, v.position.x), std::min(m.bounds_min.y, v.position.y),
                        std::min(m.bounds_min.z, v.position.z)};
        m.bounds_max = {std::max(m.bounds_max.x, v.position.x), std::max(m.bounds_max.y, v.position.y),
                        std::max(m.bounds_max.z, v.position.z)};
    }
    float shortest_sq = big;
    // Rounds down to whole triangles so that i + 2 stays in range: 8 indices give 6.
    const uint32_t n = m.indices.size() / 3 * 3;
    for (uint32_t i = 0; i < n; i += 3) {
        // A model built by hand may point past its vertices; the reader refuses such files.
        if (std::max({m.indices[i], m.indices[i + 1], m.indices[i + 2]}) >= m.vertices.size()) continue;
        // The modulo closes the triangle, pairing corners 0-1, 1-2 and 2-0. Squared lengths are
        // compared so that one root at the end is enough.
        for (uint32_t e = 0; e < 3; ++e) {
            const vec3f& a = m.vertices[m.indices[i + e]].position;
            const vec3f& b = m.vertices[m.indices[i + (e + 1) % 3]].position;
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            shortest_sq = std::min(shortest_sq, dx * dx + dy * dy + dz * dz);
        }
    }
    // An untouched start value is passed on as it is, because its root, about 1.8e19, would look
    // like a measured length.
    m.shortest_edge = shortest_sq == big ? big : std::sqrt(shortest_sq);
}

bool cloth_model_load(const char* path, cloth_model& model, u_vector32<uint8_t>& cooked) {
    binary_desc_stream s;
    if (!path || !s.open(path, false, nullptr)) {
        debug_msg("cannot read cloth file [%s]", path ? path : "");
        return false;
    }
    if (!cloth_model_read(s, model)) return false;
    cloth_model_measure(model);
    uint32_t spare = 0;
    // Must be read before remaining() is taken, or the cooked block would start four bytes early
    // and be four too long.
    s.read_u32(spare, "spare");
    const uint64_t left = s.remaining();
    if (s.failed() || !cooked.resize(left)) return false;
    desc_input_adapter in(s);
    // A length beyond 32 bits is cut by the cast and then differs from left, which gives false.
    // The model stays filled even when this last step fails.
    return in.read(cooked.data(), uint32_t(left)) == left;
}

uint32_t desc_input_adapter::read(void* destination, uint32_t count) {
    // Taken before the read moves the position. With 10 bytes left and 16 asked for, the result is
    // 10.
    const uint64_t left = s_.remaining();
    s_.read_bytes(destination, count, "cooked");
    return count < left ? count : uint32_t(left);
}

uint8_t desc_input_adapter::read_u8() {
    uint8_t v = 0;
    s_.read_u8(v, "u8");
    return v;
}

uint16_t desc_input_adapter::read_u16() {
    uint16_t v = 0;
    s_.read_u16(v, "u16");
    return v;
}

uint32_t desc_input_adapter::read_u32() {
    uint32_t v = 0;
    s_.read_u32(v, "u32");
    return v;
}

uint64_t desc_input_adapter::read_u64() {
    uint64_t v = 0;
    s_.read_bytes(&v, 8, "u64");
    return v;
}

float desc_input_adapter::read_float() {
    float v = 0;
    s_.read_float(v, "float");
    return v;
}

double desc_input_adapter::read_double() {
    double v = 0;
    s_.read_double(v, "double");
    return v;
}

uint32_t memory_input_adapter::read(void* destination, uint32_t count) {
    const uint32_t n = count < left_ ? count : left_;
    // Skips the copy when nothing is left, which includes an adapter built on null data, as its
    // size was set to 0.
    if (n) std::memcpy(destination, p_, n);
    // Zeroes the tail, so a typed read across the end mixes real and zero bytes: with 3 bytes
    // left, a u32 gets those 3 and one zero, and the call returns 3.
    if (count > n) std::memset(static_cast<uint8_t*>(destination) + n, 0, count - n);
    p_ += n;
    left_ -= n;
    return n;
}
