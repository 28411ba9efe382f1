/*
 * Moves convex meshes, triangle meshes, materials and two empty placeholder records through a
 * description stream, in both directions. For the meshes and materials a single fields function
 * serves write and read, so the order of its io calls is the stream layout, and moving a line
 * there changes both sides at once. write computes the element's size, opens the element, runs
 * fields and closes it; read runs fields alone. Mesh arrays go through mesh_array, whose length
 * and element kind come from counts, strides and flags that earlier io calls have already moved,
 * so those calls must stay in front.
 */
#include "physics/descriptions/desc_mesh.h"

#include <new>

#include "core/memory/global_heap.h"
#include "physics/descriptions/desc_io.h"

namespace {

// A buffer of `bytes` for a read, null for 0 or when the data cannot hold that many (the stream is
// then refused, so nothing is allocated for a damaged length).
void* read_buffer(desc_reader& s, uint64_t bytes, const char* what) {
    if (!bytes || s.failed()) return nullptr;
    // The limit keeps the length within 32 bits, so the cast in mesh_array loses nothing. A
    // damaged 65536 vertices of stride 65536 gives 4294967296 bytes, which 32-bit arithmetic would
    // wrap to 0; here it is one over the limit and refused.
    if (!desc_count_fits(s, bytes, 1, 0xFFFFFFFFull, what)) return nullptr;
    return mem_alloc(size_t(bytes), "physics description");
}

// Picks the typed stream call by element width; none means the array does not travel at all.
enum class array_kind { none, u8, u16, u32, f32, f64 };

// One array field in either direction; reading allocates its buffer first.
void mesh_array(desc_io& io, void*& data, uint64_t bytes, array_kind kind, const char* name) {
    // Returns with both the pointer and the stream position untouched.
    if (kind == array_kind::none) return;
    if (io.reading()) {
        // The old pointer is overwritten without being freed, so a mesh record is meant to be read
        // once, right after it is made, as desc_read_appended does. An empty array ends up as
        // null.
        data = read_buffer(io.reader(), bytes, name);
        if (!data) return;
        desc_reader& r = io.reader();
        // The typed calls below take the length in bytes, not in elements: 10 triangles of stride
        // 6 pass 60, not 30.
        const uint32_t n = uint32_t(bytes);
        switch (kind) {
        case array_kind::u8:
            r.read_u8_array(static_cast<uint8_t*>(data), n, name);
            break;
        case array_kind::u16:
            r.read_u16_array(static_cast<uint16_t*>(data), n, name);
            break;
        case array_kind::u32:
            r.read_u32_array(static_cast<uint32_t*>(data), n, name);
            break;
        case array_kind::f32:
            r.read_float_array(static_cast<float*>(data), n, name);
            break;
        case array_kind::f64:
            r.read_double_array(static_cast<double*>(data), n, name);
            break;
        case array_kind::none:
            break;
        }
        return;
    }
    if (!data || !bytes) return;
    desc_writer& w = io.writer();
    const uint32_t n = uint32_t(bytes);
    switch (kind) {
    case array_kind::u8:
        w.write_u8_array(static_cast<const uint8_t*>(data), n, name);
        break;
    case array_kind::u16:
        w.write_u16_array(static_cast<const uint16_t*>(data), n, name);
        break;
    case array_kind::u32:
        w.write_u32_array(static_cast<const uint32_t*>(data), n, name);
        break;
    case array_kind::f32:
        w.write_float_array(static_cast<const float*>(data), n, name);
        break;
    case array_kind::f64:
        w.write_double_array(static_cast<const double*>(data), n, name);
        break;
    case array_kind::none:
        break;
    }
}

void mesh_array(desc_io& io, uint8_t*& data, uint64_t bytes, const char* name) {
    // A uint8_t* cannot bind to the void*& of the general version, so the pointer goes through a
    // local and is copied back, which matters when a read has replaced it.
    void* p = data;
    mesh_array(io, p, bytes, array_kind::u8, name);
    data = static_cast<uint8_t*>(p);
}

// Only the 16-bit index bit travels, as a flags word of 2 or 0.
void mesh_flags(desc_io& io, uint16_t& flags) {
    uint32_t word = (flags & desc_mesh_16bit_indices) ? 2u : 0u;
    io.flags(word, "flags");
    // Other bits of the word are dropped: a word of 7 leaves flags at 2. Writing leaves the member
    // as it was.
    if (io.reading()) flags = uint16_t(word & desc_mesh_16bit_indices);
}

// Triangle indices by the triangle stride: 3 bytes u8, 6 u16, 12 u32; any other stride has none
// (three indices of one width, or the buffer would not be what its users expect).
array_kind index_kind(uint32_t triangle_stride) {
    switch (triangle_stride) {
    case 3:
        return array_kind::u8;
    case 6:
        return array_kind::u16;
    case 12:
        return array_kind::u32;
    default:
        return array_kind::none;
    }
}

} // namespace

// ---- convex mesh ------------------------------------------------------------------------------

NX_CONVEX_MESH_DESC::~NX_CONVEX_MESH_DESC() {
    // The mesh pointer is not released here in either case.
    if (!owns_data) return;
    mem_free(points);
    mem_free(triangles);
    mem_free(cooked_data);
}

// Each array directly follows its count and stride, since a read needs both to know how much to
// allocate.
void NX_CONVEX_MESH_DESC::fields(desc_io& io) {
    mesh_flags(io, flags);
    io.u32(vertex_count, "numVertices");
    io.u32(point_stride, "pointStrideBytes");
    mesh_array(io, points, uint64_t(vertex_count) * point_stride, array_kind::f32, "points");
    io.u32(triangle_count, "numTriangles");
    io.u32(triangle_stride, "triangleStrideBytes");
    // The flag chooses the index width here, not the stride as in a triangle mesh. It was moved
    // first, so on a read it already holds the stream's value: with the flag set, 20 triangles of
    // stride 6 are 120 bytes of u16.
    mesh_array(io, triangles, uint64_t(triangle_count) * triangle_stride,
               (flags & desc_mesh_16bit_indices) ? array_kind::u16 : array_kind::u32, "triangles");
    io.u32(cooked_size, "mCookedDataSize");
    mesh_array(io, cooked_data, cooked_size, "mCookedData");
}

uint32_t NX_CONVEX_MESH_DESC::write(desc_writer& s, const char* name) {
    // Worked out up front because the element header goes out before the fields. With 8 vertices
    // of stride 12, 12 triangles of stride 12 and 200 cooked bytes it is 200 + 96 + 144 + 24 =
    // 464. The read below does not use it; it relies on the counts in the fields.
    const uint64_t size = uint64_t(cooked_size) + uint64_t(vertex_count) * point_stride +
                          uint64_t(triangle_count) * triangle_stride + 24;
    desc_begin(s, desc_convex_mesh, uint32_t(size), name);
    desc_io io(s);
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_convex_mesh);
}

uint32_t NX_CONVEX_MESH_DESC::read(desc_reader& s, const char*) {
    // Set before the first buffer is allocated, so a read that fails halfway still has its buffers
    // freed by the destructor.
    owns_data = true;
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_convex_mesh);
}

// ---- triangle mesh ----------------------------------------------------------------------------

NX_TRIANGLE_MESH_DESC::~NX_TRIANGLE_MESH_DESC() {
    // These two are freed before the ownership test, so a tool that sets them must hand over
    // memory from the global heap and must not free it itself.
    mem_free(cooked_data);
    mem_free(pmap_data);
    if (!owns_data) return;
    mem_free(points);
    mem_free(triangles);
}

void NX_TRIANGLE_MESH_DESC::fields(desc_io& io) {
    // No member stands behind these three; the calls hold their places in the stream, so they
    // cannot be dropped without shifting what follows.
    io.fixed_bool(0, "hasMaterialIndicies");
    io.fixed_enum(255, "heightFieldVerticalAxis");
    io.fixed_f32(0.0f, "heightFieldVerticalExtent");
    // The reader has always asked for the threshold under this spelling; binary streams match
    // values by position.
    io.f32(convex_edge_threshold, io.reading() ? "convexEdgeThrsehold" : "convexEdgeThreshold");
    mesh_flags(io, flags);
    io.u32(vertex_count, "numVertices");
    io.u32(point_stride, "pointStrideBytes");
    // Single-precision points travel; files of double-precision points stay readable.
    const array_kind point_kind = point_stride == 12                   ? array_kind::f32
                                  : point_stride == 24 && io.reading() ? array_kind::f64
                                                                       : array_kind::none;
    // Double-precision points are kept as read, not converted: 100 vertices of stride 24 make a
    // buffer of 2400 bytes of doubles. Users of points must therefore look at point_stride before
    // casting.
    mesh_array(io, points, uint64_t(vertex_count) * point_stride, point_kind, "points");
    io.u32(triangle_count, "numTriangles");
    io.u32(triangle_stride, "triangleStrideBytes");
    // The stride alone decides the width: 50 triangles of stride 6 are 300 bytes of u16, whatever
    // the flags say.
    mesh_array(io, triangles, uint64_t(triangle_count) * triangle_stride, index_kind(triangle_stride),
               "triangles");
    io.u32(cooked_size, "mCookedDataSize");
    mesh_array(io, cooked_data, cooked_size, "mCookedData");
    io.u32(pmap_size, "mPmapSize");
    mesh_array(io, pmap_data, pmap_size, "mPmap");
}

uint32_t NX_TRIANGLE_MESH_DESC::write(desc_writer& s, const char* name) {
    const uint64_t size = uint64_t(cooked_size) + 48 + uint64_t(vertex_count) * point_stride +
                          uint64_t(triangle_count) * triangle_stride + pmap_size;
    desc_begin(s, desc_triangle_mesh, uint32_t(size), name);
    desc_io io(s);
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_triangle_mesh);
}

uint32_t NX_TRIANGLE_MESH_DESC::read(desc_reader& s, const char*) {
    // As with the convex mesh, ownership comes first so that a partial read is cleaned up too.
    owns_data = true;
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_triangle_mesh);
}

// ---- placeholders -----------------------------------------------------------------------------

// An element without fields, which is what the readers expect of these.
uint32_t NX_HEIGHTFIELD_DESC::write(desc_writer& s, const char* name) {
    // The element is opened and closed even though it is empty, because the file's header counts
    // it and the reader looks for one header per counted entry.
    desc_begin(s, desc_heightfield, 0, name);
    s.end_element();
    return desc_result(s.failed(), desc_heightfield);
}

uint32_t NX_HEIGHTFIELD_DESC::read(desc_reader& s, const char*) {
    // Nothing is consumed: the caller has already taken the header, and no fields follow it.
    return desc_result(s.failed(), desc_heightfield);
}

uint32_t NX_CCD_SKELETON_DESC::write(desc_writer& s, const char* name) {
    desc_begin(s, desc_ccd_skeleton, 0, name);
    s.end_element();
    return desc_result(s.failed(), desc_ccd_skeleton);
}

uint32_t NX_CCD_SKELETON_DESC::read(desc_reader& s, const char*) {
    return desc_result(s.failed(), desc_ccd_skeleton);
}

// ---- material ---------------------------------------------------------------------------------

NX_MATERIAL_DESC::~NX_MATERIAL_DESC() {
    delete spring;
}

void NX_MATERIAL_DESC::fields(desc_io& io) {
    io.u16(index, "index");
    io.f32(dynamic_friction, "dynamicFriction");
    io.f32(static_friction, "staticFriction");
    io.f32(restitution, "restitution");
    io.f32(dynamic_friction_v, "dynamicFrictionV");
    io.f32(static_friction_v, "staticFrictionV");
    io.enumeration(friction_combine_mode, "frictionCombineMode");
    io.enumeration(restitution_combine_mode, "restitutionCombineMode");
    io.vec3(dir_of_anisotropy, "dirOfAnisotropy");
    io.flags(flags, "flags");
    // Derived from the pointer for a write and replaced by the stream's value on a read; the
    // record keeps no flag of its own.
    uint32_t has_spring = spring != nullptr;
    io.boolean(has_spring, "hasSpring");
    if (io.reading()) {
        // Frees an earlier spring first, so reading into a used material does not leak, and a
        // stream without a spring leaves null.
        delete spring;
        spring = has_spring ? new (std::nothrow) NX_SPRING_DESC : nullptr;
        // Without the refusal the three spring values would stay unread and be taken for the start
        // of the next element.
        if (has_spring && !spring) io.reader().refuse("out of memory for a material's spring");
    }
    // Ends both directions for a material without a spring, so its element stops after the flag.
    if (!spring) return;
    io.f32(spring->spring, "spring.spring.spring");
    io.f32(spring->damper, "spring.spring.damper");
    io.f32(spring->target_value, "spring.spring.targetValue");
}

uint32_t NX_MATERIAL_DESC::write(desc_writer& s, const char* name) {
    // The size must be known before the fields go out; the 12 bytes a spring adds are its three
    // floats.
    desc_begin(s, desc_material, announced_size(), name);
    desc_io io(s);
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_material);
}

uint32_t NX_MATERIAL_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_material);
}
