/*
 * Checks the cloth model file: models are written to memory in either byte order, read back, and
 * compared field by field for the versions that differ in layout. Other tests damage or shorten a
 * good file and expect the read to fail with empty arrays. The rest cover the input adapters, the
 * measuring of edges and bounds, and the message for a file that cannot be read. Sizes and offsets
 * are worked out by hand here, so a change of the file layout has to be followed in those sums.
 */
#include "physics/descriptions/cloth_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/global_heap.h"
#include "physics/tests/desc_test_support.h"
#include "testing/debug_msg_hook.h"

using namespace desc_test;

namespace {

// A triangle of three particles, every optional field away from its default.
cloth_model sample(uint32_t version) {
    // The values differ from one another and from the defaults, so a field that is skipped or read
    // in another's place shows up in the comparison.
    cloth_model m;
    m.version = version;
    m.aux_value = 77;
    m.capacity_scale_on = 1;
    m.capacity_scale = 1.5f;
    m.creation_value_1 = 2;
    m.creation_value_2 = 3;
    m.creation_value_3 = 4;
    m.option_on = 1;
    m.option_value = 5;
    m.option2_on = 1;
    m.option2_value = 6;
    for (uint16_t i : {0, 1, 2})
        m.indices.push_back(i);
    for (int i = 0; i < 3; ++i) {
        cloth_vertex v;
        v.position = {float(i), 1, 2};
        v.w = 0.5f;
        // The particle's number goes into several fields, so vertices read in the wrong order or
        // at the wrong stride are noticed.
        v.second = {7, 8, float(i)};
        v.tag_a = uint16_t(10 + i);
        v.tag_b = uint16_t(20 + i);
        m.vertices.push_back(v);
    }
    return m;
}

bytes file_of(const cloth_model& m, bool swapped = false) {
    return write([&](binary_desc_stream& s) { cloth_model_write(s, m); }, swapped);
}

// What a version adds to the file: the later header fields come in stages, and version 5 shortens
// the vertex from 36 bytes to 32.
struct version_case {
    uint32_t version;
    uint32_t vertex_bytes;
    bool header_fields, value_3, options;
};

TEST(cloth_model, shouldReadTheFieldsItsVersionCarries) {
    const version_case cases[] = {
        {0, 36, false, false, false}, {1, 36, true, false, false}, {2, 36, true, true, false},
        {4, 36, true, true, true},    {5, 32, true, true, true},
    };
    for (const version_case& c : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << c.version << (swapped ? " swapped" : ""));
            const bytes b = file_of(sample(c.version), swapped);
            // Version and aux value take 8 bytes, the capacity switch and three floats 13, the
            // third creation value 4, and two switches with their floats 10. Version 5 has them
            // all: 35 bytes.
            const size_t header =
                4 * 2 + (c.header_fields ? 1 + 12 : 0) + (c.value_3 ? 4 : 0) + (c.options ? 10 : 0);
            // After the header come three 4-byte counts, the 2-byte indices and the vertices. For
            // version 5 that is 35 + 12 + 6 + 96 = 149 bytes behind the stream header.
            EXPECT_EQ(b.size(), stream_header + header + 12 + 3 * 2 + 3 * c.vertex_bytes);
            reading r(b);
            ASSERT_EQ(r.opened, 1);
            cloth_model m; // the constructed defaults stay where the version has no field
            ASSERT_TRUE(cloth_model_read(r.s, m));
            EXPECT_EQ(m.version, c.version);
            EXPECT_EQ(m.aux_value, 77u);
            EXPECT_EQ(m.capacity_scale, c.header_fields ? 1.5f : 1.0f);
            EXPECT_EQ(m.creation_value_2, c.header_fields ? 3.0f : 0.0f);
            EXPECT_EQ(m.creation_value_3, c.value_3 ? 4.0f : 0.0f);
            EXPECT_EQ(m.option_on, c.options ? 1u : 0u);
            EXPECT_EQ(m.option2_value, c.options ? 6.0f : 0.0f);
            ASSERT_EQ(m.vertices.size(), 3u);
            ASSERT_EQ(m.indices.size(), 3u);
            EXPECT_EQ(m.indices[2], 2);
            EXPECT_EQ(m.vertices[2].position.x, 2.0f);
            EXPECT_EQ(m.vertices[2].second.z, 2.0f);
            EXPECT_EQ(m.vertices[2].tag_b, 22);
        }
    }
}

TEST(cloth_model, shouldDropTheFourBytesAfterWInOldVertices) {
    uint8_t vertex[36];
    // Each byte holds its own offset, except 16 to 19, which hold a marker that must not survive
    // the read.
    for (int i = 0; i < 36; ++i)
        vertex[i] = uint8_t(i < 16 || i >= 20 ? i : 0xEE);
    // Written field by field rather than through cloth_model_write, so the test controls the four
    // bytes that the model has no place for.
    const bytes b = write([&](binary_desc_stream& s) {
        s.write_u32(4, "version").write_u32(0, "aux").write_bool(0, "").write_float(1, "");
        s.write_float(0, "").write_float(0, "").write_float(0, "").write_bool(0, "").write_float(0, "");
        s.write_bool(0, "").write_float(0, "");
        s.write_u32(0, "indices").write_u32(1, "vertices").write_u32(0, "spare");
        s.write_bytes(vertex, 36, "vertex");
    });
    reading r(b);
    cloth_model m;
    ASSERT_TRUE(cloth_model_read(r.s, m));
    ASSERT_EQ(m.vertices.size(), 1u);
    const auto* got = reinterpret_cast<const uint8_t*>(&m.vertices[0]);
    // The first 16 bytes stay where they were; from there on the file is four bytes ahead, so byte
    // 16 in memory must hold 20.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(got[i], i < 16 ? i : i + 4) << i;
}

TEST(cloth_model, damagedFilesGiveNoCloth) {
    const bytes good = file_of(sample(5));
    // Found by stepping back from the end over 96 bytes of vertices, 6 of indices and 12 of
    // counts. The index count is at this offset, the vertex count 4 further and the first index 12
    // further.
    const size_t counts_at = good.size() - 3 * 32 - 3 * 2 - 12;
    struct damage {
        const char* what;
        size_t at;
        uint32_t value;
        size_t width;
    } cases[] = {
        {"index count past the data", counts_at, 4, 4},
        {"vertex count past the data", counts_at + 4, 4, 4},
        {"huge vertex count", counts_at + 4, 0xFFFFFFFFu, 4},
        {"index at the vertex count", counts_at + 12 + 2, 3, 2},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        bytes b = good;
        // Copies the low bytes of the value for the 2-byte case, which relies on a little-endian
        // host.
        std::memcpy(b.data() + d.at, &d.value, d.width);
        reading r(b);
        cloth_model m;
        EXPECT_FALSE(cloth_model_read(r.s, m));
        // A failed read must leave no half-filled model: both arrays are empty, even when the
        // fault lies in an index that is read after the counts were accepted.
        EXPECT_EQ(m.vertices.size(), 0u);
        EXPECT_EQ(m.indices.size(), 0u);
        EXPECT_TRUE(r.s.failed());
    }
    // Every cut of the file fails whole; the reads stay within the copy (exact size).
    for (size_t n = stream_header; n < good.size(); ++n) {
        reading r(bytes(good.begin(), good.begin() + n));
        cloth_model m;
        EXPECT_FALSE(cloth_model_read(r.s, m)) << n;
        EXPECT_EQ(m.vertices.size(), 0u);
    }
}

TEST(cloth_model, adaptersReturnTheBytesThereWere) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    memory_input_adapter mem(data, sizeof(data));
    // Two bytes are used up here, so the request for eight below finds four left.
    EXPECT_EQ(mem.read_u16(), 0x0201);
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(mem.read(out, 8), 4u);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(out[4], 0); // the rest is zeroed, not left
    EXPECT_EQ(mem.remaining(), 0u);
    EXPECT_EQ(mem.read_u32(), 0u);

    const bytes b =
        write([](binary_desc_stream& s) { s.write_u32(0x11223344u, "v").write_u8(9, "b"); }, true);
    reading r(b);
    desc_input_adapter in(r.s);
    EXPECT_EQ(in.read_u32(), 0x11223344u); // the stream's byte order
    // Four bytes are asked for and one is left: the count returned tells the caller how much is
    // real.
    EXPECT_EQ(in.read(out, 4), 1u);
    EXPECT_EQ(out[0], 9);
}

// The loader measures what the cloth's thickness and its render model's bounds come from: the
// shortest edge of any triangle (not the shortest distance between particles) and the particles'
// bounds.
TEST(cloth_model, measuresItsShortestTriangleEdgeAndItsBounds) {
    struct row {
        const char* what;
        std::vector<vec3f> positions;
        std::vector<uint16_t> indices;
        float shortest;
        vec3f lo, hi;
    } rows[] = {
        {"a 3-4-5 triangle", {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, {0, 1, 2}, 3, {0, 0, 0}, {3, 4, 0}},
        // Particles 0 and 3 lie 0.1 apart but share no triangle.
        {"two triangles",
         {{0, 0, 0}, {2, 0, 0}, {0, 2, -1}, {0.1f, 0, 0}, {2, 0.5f, 0}},
         {0, 1, 2, 3, 4, 1},
         0.5f,
         {0, 0, -1},
         {2, 2, 0}},
        {"no triangles", {{-1, 2, 3}, {4, -5, 6}}, {}, 3.4028235e38f, {-1, -5, 3}, {4, 2, 6}},
    };
    for (const row& r : rows) {
        cloth_model m;
        for (const vec3f& p : r.positions) {
            cloth_vertex v;
            v.position = p;
            m.vertices.push_back(v);
        }
        for (uint16_t i : r.indices)
            m.indices.push_back(i);
        cloth_model_measure(m);
        EXPECT_FLOAT_EQ(m.shortest_edge, r.shortest) << r.what;
        EXPECT_EQ((std::vector<float>{m.bounds_min.x, m.bounds_min.y, m.bounds_min.z, m.bounds_max.x,
                                      m.bounds_max.y, m.bounds_max.z}),
                  (std::vector<float>{r.lo.x, r.lo.y, r.lo.z, r.hi.x, r.hi.y, r.hi.z}))
            << r.what;
    }
    // Before it is measured a model's bounds are empty and its edge unknown.
    const cloth_model fresh;
    // -1 marks a model not yet measured, as distinct from the largest float of a measured one
    // without triangles.
    EXPECT_EQ(fresh.shortest_edge, -1.0f);
    // The minimum starts above the maximum, so the first particle measured sets both.
    EXPECT_GT(fresh.bounds_min.x, fresh.bounds_max.x);
}

// At namespace scope because the hook is a plain function, which cannot capture a test's local
// variable.
std::string last_debug;
void watch(const char* text) {
    last_debug = text;
}

TEST(cloth_model, aMissingFileIsReportedToTheDebugSink) {
    debug_msg_set_hook(&watch);
    cloth_model m;
    u_vector32<uint8_t> cooked;
    EXPECT_FALSE(cloth_model_load("content\\meshes\\no_such_flag.sftmdl331", m, cooked));
    // Taken off before the check, so messages from later tests do not reach watch().
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(last_debug, "cannot read cloth file [content\\meshes\\no_such_flag.sftmdl331]");
}

} // namespace
