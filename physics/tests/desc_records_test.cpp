/*
 * Writes physics description records into byte buffers and reads them back, comparing fields and,
 * where the layout matters, raw bytes at computed offsets. Records whose type the test knows go
 * through write_record and read_record; shapes and joints come back through read_shape and
 * read_joint, because the kind stored in the data decides what is built. References travel as list
 * indices, so a test that checks one must give the writer and the reader a context with the same
 * lists. Several tests append a second element and read it afterwards, which shows that the first
 * was consumed to its exact end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "physics/tests/desc_test_support.h"

using namespace desc_test;

namespace {

// A record written alone (after its context is set) and read back through the matching reader.
template <class T>
bytes write_record(T& record, const char* name, desc_context ctx = {}, bool swapped = false,
                   uint32_t features = desc_features_written) {
    return write(
        [&](binary_desc_stream& s) {
            // The stream keeps one context for reading and another for writing, so the side has to
            // be named. It must be set before the record is written, since references are turned
            // into indices during the write.
            s.desc_writer::context = ctx;
            record.write(s, name);
        },
        swapped, features);
}

// Reads the element header, then the record's fields.
template <class T>
uint32_t read_record(const bytes& b, T& record, desc_context ctx = {}, element_header* h = nullptr) {
    // Only the bytes are handed over. What the reader knows about byte order and optional fields
    // therefore has to come from the stream header that the writer put in front.
    reading r(b);
    r.s.desc_reader::context = ctx;
    element_header own;
    // A record's write emits its element header along with its fields, but its read expects the
    // header to be consumed already. Leaving this call out would make the record take header bytes
    // for its first fields. A caller that wants to look at the header passes its own h.
    r.s.read_element_header(h ? *h : own, "x");
    return record.read(r.s, (h ? *h : own).name);
}

// Unlike read_record, this does not read the element header first, as read_shape_record does that
// itself. The result is a new object that the calling test deletes, or null when the stored kind
// has no record.
NX_SHAPE_DESC* read_shape(const bytes& b, desc_context ctx = {}) {
    reading r(b);
    r.s.desc_reader::context = ctx;
    return read_shape_record(r.s, "Shape_0", nullptr);
}

// The joint counterpart of read_shape. The object returned may be of a derived type such as
// NX_D6_JOINT_DESC, depending on the stored kind, and the calling test deletes it.
NX_JOINT_DESC* read_joint(const bytes& b, desc_context ctx = {}) {
    reading r(b);
    r.s.desc_reader::context = ctx;
    return read_joint_record(r.s, "Joint_0", nullptr);
}

} // namespace

// ---- reference face -----------------------------------------------------------------------------

TEST(desc_reference, shouldResolveIndicesInsideTheirListsOnly) {
    NX_SDK_DESC d;
    NX_CONVEX_MESH_DESC* a = new NX_CONVEX_MESH_DESC;
    NX_CONVEX_MESH_DESC* b = new NX_CONVEX_MESH_DESC;
    d.convex_meshes.add(a);
    d.convex_meshes.add(b);
    NX_ACTOR_DESC* actor = new NX_ACTOR_DESC;
    d.template_collection.actors.add(actor);
    binary_desc_stream s;
    // The first context member serves the SDK-wide lists such as meshes, the second the lists of a
    // collection such as actors. Tests that need just one of them pass null for the other.
    s.desc_reader::context = {&d, &d.template_collection};
    s.desc_writer::context = {&d, &d.template_collection};

    // The list holds two meshes, so index 1 is the last valid one and 2 is the first past the end.
    // An index out of range gives null, just as desc_no_index does.
    EXPECT_EQ(s.object_at(desc_ref::convex_mesh, 1), b);
    EXPECT_EQ(s.object_at(desc_ref::convex_mesh, 2), nullptr);
    EXPECT_EQ(s.object_at(desc_ref::convex_mesh, desc_no_index), nullptr);
    EXPECT_EQ(s.object_at(desc_ref::actor, 0), actor);
    EXPECT_EQ(s.object_at(desc_ref::triangle_mesh, 0), nullptr);
    EXPECT_EQ(s.index_of(desc_ref::convex_mesh, b), 1u);
    EXPECT_EQ(s.index_of(desc_ref::convex_mesh, nullptr), desc_no_index);
    // Lookup goes by the object's address, so a mesh of the right type that was never added to the
    // list has no index.
    NX_CONVEX_MESH_DESC stranger;
    EXPECT_EQ(s.index_of(desc_ref::convex_mesh, &stranger), desc_no_index);
    // Another list is another list, even for an object of the right kind.
    EXPECT_EQ(s.index_of(desc_ref::actor, a), desc_no_index);
    // Without context records nothing resolves.
    binary_desc_stream bare;
    EXPECT_EQ(bare.object_at(desc_ref::convex_mesh, 0), nullptr);
    EXPECT_EQ(bare.index_of(desc_ref::convex_mesh, a), desc_no_index);
}

// ---- collection, scene, pair flags -----------------------------------------------------------

TEST(desc_collection, shouldStoreTheElementNameAsItsName) {
    // The collection's own name is set to something different from the element name, and the
    // target starts with a stale one. Only the name passed to write may turn up after reading.
    NX_COLLECTION_DESC c;
    c.set_name("something else");
    NX_COLLECTION_DESC back;
    back.set_name("stale");
    EXPECT_EQ(read_record(write_record(c, "Model_3"), back), uint32_t(desc_collection));
    EXPECT_STREQ(back.name, "Model_3");
}

TEST(desc_collection, shouldKeepActorNamesOfTenCharactersOrMore) {
    struct name_case {
        const char* name;
        const char* expected;
    };
    // The limit lies at exactly ten characters: "bone_a1234" has ten and survives, while "bone01"
    // has six and comes back empty.
    const name_case cases[] = {
        {"bone_a12345", "bone_a12345"}, {"bone01", ""}, {"bone_a1234", "bone_a1234"}, {"", ""}};
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        NX_COLLECTION_DESC col;
        NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
        a->name = c.name;
        col.actors.add(a);
        NX_COLLECTION_DESC back;
        ASSERT_EQ(read_record(write_record(col, "Model_0"), back), uint32_t(desc_collection));
        ASSERT_EQ(back.actors.size(), 1u);
        EXPECT_STREQ(back.actors[0]->name.c_str(), c.expected);
    }
}

TEST(desc_collection, shouldWriteCollisionGroupPairsAsElementsOfTheirOwn) {
    NX_COLLECTION_DESC c;
    // The two vectors run in parallel: entry i of a and entry i of b form one pair, so both must
    // grow together. The pair with 0xFFFFFFFF checks that this value passes through as an ordinary
    // number.
    c.collision_groups_a.push_back(3);
    c.collision_groups_b.push_back(4);
    c.collision_groups_a.push_back(0xFFFFFFFFu);
    c.collision_groups_b.push_back(7);
    const bytes b = write_record(c, "Model_0");
    // Collection header, its name field and nine counts, then the two pair elements.
    const size_t first = stream_header + element_header_bytes + text_field + 9 * 4;
    // A pair's payload is two 32-bit group numbers, which gives the 8 bytes after its element
    // header and also the announced size checked below.
    ASSERT_EQ(b.size(), first + 2 * (element_header_bytes + 8));
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = first + i * (element_header_bytes + 8);
        EXPECT_EQ(b[at], desc_collision_group);
        EXPECT_EQ(u32_at(b, at + 1), 8u);
        // The kind takes one byte and the size four, so the name begins at byte 5 of the element.
        // Building the string from a pointer stops at the terminating zero and ignores the rest of
        // the name field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 5])),
                  "CollisionGroup_" + std::to_string(i));
    }
    NX_COLLECTION_DESC back;
    ASSERT_EQ(read_record(b, back), uint32_t(desc_collection));
    ASSERT_EQ(back.collision_groups_a.size(), 2u);
    EXPECT_EQ(back.collision_groups_a[0], 3u);
    EXPECT_EQ(back.collision_groups_b[0], 4u);
    EXPECT_EQ(back.collision_groups_a[1], 0xFFFFFFFFu);
    EXPECT_EQ(back.collision_groups_b[1], 7u);
}

TEST(desc_pair_flag, shouldKeepShapeIndicesAndResolveActors) {
    NX_COLLECTION_DESC col;
    NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
    NX_ACTOR_DESC* b = new NX_ACTOR_DESC;
    col.actors.add(a);
    col.actors.add(b);
    NX_PAIR_FLAG_DESC p;
    p.flags = 5;
    p.actor[0] = b;
    NX_ACTOR_DESC stranger;
    // This actor is not in the collection, so it is written as desc_no_index and has to come back
    // as null. Actor 0 of the pair is b, the second in the list, so a reader that always took the
    // first would be noticed.
    p.actor[1] = &stranger;
    const bytes data = write_record(p, "PairFlag_0", {nullptr, &col});
    // Five 32-bit values make up the 20 bytes: the flags, two actor indices and two shape indices.
    EXPECT_EQ(u32_at(data, stream_header + 1), 20u);
    NX_PAIR_FLAG_DESC back;
    // The target starts with 1 in both places, so the 0xFFFFFFFF expected below must have come
    // from the stream and not from the constructor's default.
    back.shape_index[0] = back.shape_index[1] = 1;
    ASSERT_EQ(read_record(data, back, {nullptr, &col}), uint32_t(desc_pair_flag));
    EXPECT_EQ(back.flags, 5u);
    EXPECT_EQ(back.actor[0], b);
    EXPECT_EQ(back.actor[1], nullptr);
    EXPECT_EQ(back.shape_index[0], 0xFFFFFFFFu);
    EXPECT_EQ(back.shape_index[1], 0xFFFFFFFFu);
}

TEST(desc_scene, shouldNameItsContentsAfterTheSceneElement) {
    NX_SCENE_DESC scene;
    scene.desc.gravity = {0, -9.8f, 0};
    scene.limits.max_actors = 12;
    scene.bounds_max = {1, 2, 3};
    // The contents get no name here. The one expected after reading is the scene's element name
    // with "_contents" appended.
    scene.contents = new NX_COLLECTION_DESC;
    scene.contents->actors.add(new NX_ACTOR_DESC);
    NX_SCENE_DESC back;
    ASSERT_EQ(read_record(write_record(scene, "Scene_0"), back), uint32_t(desc_scene));
    ASSERT_NE(back.contents, nullptr);
    EXPECT_STREQ(back.contents->name, "Scene_0_contents");
    EXPECT_EQ(back.contents->actors.size(), 1u);
    EXPECT_EQ(back.desc.gravity.y, -9.8f);
    EXPECT_EQ(back.limits.max_actors, 12u);
    EXPECT_EQ(back.bounds_max.z, 3.0f);
}

TEST(desc_scene, shouldReadOldFilesWithoutSimulationTypeOrThreadFields) {
    NX_SCENE_DESC scene;
    scene.limits.max_bodies = 9;
    // Clearing the two feature bits makes the writer leave the matching fields out. The reader is
    // not told separately, so it must find the feature set in the stream and skip the same fields,
    // or it would read what follows 12 bytes too late.
    const uint32_t old = desc_features_written & ~uint32_t(desc_has_sim_type | desc_has_threads);
    const bytes full = write_record(scene, "Scene_0");
    const bytes lean = write_record(scene, "Scene_0", {}, false, old);
    // "simType" and the two thread fields are the difference.
    EXPECT_EQ(full.size() - lean.size(), 12u);
    NX_SCENE_DESC back;
    ASSERT_EQ(read_record(lean, back), uint32_t(desc_scene));
    EXPECT_EQ(back.limits.max_bodies, 9u);
    ASSERT_NE(back.contents, nullptr);
    EXPECT_STREQ(back.contents->name, "Scene_0_contents");
}

// ---- shapes and actors ------------------------------------------------------------------------

TEST(desc_shape, shouldMakeBoxHalfExtentsNonNegative) {
    NX_SHAPE_DESC box(px::geometry_type::box);
    // Negative extents are accepted on writing and come back with their sign removed: {-1, 2, -3}
    // is read as {1, 2, 3}.
    box.geometry.half_extents = {-1, 2, -3};
    NX_SHAPE_DESC* back = read_shape(write_record(box, "Shape_0"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->geometry.half_extents.x, 1.0f);
    EXPECT_EQ(back->geometry.half_extents.y, 2.0f);
    EXPECT_EQ(back->geometry.half_extents.z, 3.0f);
    delete back;

    // Negative zero is not below zero, so it keeps its sign. An absolute value function would
    // clear the sign bit and change the result. The check uses signbit because -0.0f and 0.0f
    // compare equal.
    box.geometry.half_extents = {-0.0f, 1, 1};
    back = read_shape(write_record(box, "Shape_0"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(std::signbit(back->geometry.half_extents.x));
    delete back;
}

TEST(desc_shape, shouldStoreTheCapsuleHeightAsTwiceItsHalfHeight) {
    NX_SHAPE_DESC capsule(px::geometry_type::capsule);
    capsule.geometry.radius = 0.5f;
    capsule.geometry.half_height = 1.0f;
    const bytes b = write_record(capsule, "Shape_0");
    // The capsule's fields close the element: radius, height, flags.
    EXPECT_EQ(f32_at(b, b.size() - 12), 0.5f);
    // The half height of 1.0 is stored as a full height of 2.0 and halved again on reading.
    // Changing only one of the two sides would double or halve capsules.
    EXPECT_EQ(f32_at(b, b.size() - 8), 2.0f);
    NX_SHAPE_DESC* back = read_shape(b);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->geometry.type, px::geometry_type::capsule);
    EXPECT_EQ(back->geometry.radius, 0.5f);
    EXPECT_EQ(back->geometry.half_height, 1.0f);
    delete back;
}

TEST(desc_shape, shouldLetAMassWinOverADensity) {
    struct mass_case {
        uint32_t features;
        float mass, density, expected_mass, expected_density;
    };
    // With both values set, the mass of 2 is kept and the density becomes 0. A mass of 0 counts as
    // not set, so the density of 5 stays. When the feature set has no shape mass, neither value
    // comes back, although both were set on the shape.
    const mass_case cases[] = {
        {desc_features_written, 2, 5, 2, 0},
        {desc_features_written, 0, 5, 0, 5},
        {desc_features_written & ~uint32_t(desc_has_shape_mass), 2, 5, 0, 0},
    };
    for (const mass_case& c : cases) {
        SCOPED_TRACE(c.features);
        NX_SHAPE_DESC sphere(px::geometry_type::sphere);
        sphere.geometry.radius = 0.25f;
        sphere.mass = c.mass;
        sphere.density = c.density;
        NX_SHAPE_DESC* back = read_shape(write_record(sphere, "Shape_0", {}, false, c.features));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->mass, c.expected_mass);
        EXPECT_EQ(back->density, c.expected_density);
        // The fields after the optional ones are still where they belong.
        EXPECT_EQ(back->geometry.radius, 0.25f);
        delete back;
    }
}

TEST(desc_shape, shouldDropDoubleSidedFromTriangleMeshGeometry) {
    NX_SDK_DESC d;
    NX_TRIANGLE_MESH_DESC* mesh = new NX_TRIANGLE_MESH_DESC;
    d.triangle_meshes.add(mesh);
    NX_SHAPE_DESC shape(px::geometry_type::triangle_mesh);
    shape.triangle_mesh = mesh;
    shape.mesh_flags = 3;
    // The mesh is stored as an index into d, so both directions need d in their context. Using the
    // same d for both lets the test compare the mesh pointer itself.
    NX_SHAPE_DESC* back = read_shape(write_record(shape, "Shape_0", {&d, nullptr}), {&d, nullptr});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->triangle_mesh, mesh);
    EXPECT_EQ(back->mesh_flags, 3u);
    // The flags 3 stay whole in the shape, but the geometry gets them without the second bit,
    // which leaves 1.
    EXPECT_EQ(back->geometry.mesh_flags, 1u);
    delete back;
}

TEST(desc_shape, shouldSkipKindsWithoutARecord) {
    NX_SHAPE_DESC sphere(px::geometry_type::sphere);
    bytes b = write_record(sphere, "Shape_0");
    NX_MATERIAL_DESC m;
    m.index = 4;
    // This material is placed behind the altered shape as a probe: it can be read correctly only
    // if the reader stopped exactly where the shape ends.
    const bytes after = write_record(m, "Material_0");
    // The shape's kind field follows its element header; kind 4 has no record.
    for (uint32_t kind : {4u, 7u, 42u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(kind);
        bytes data = b;
        std::memcpy(&data[stream_header + element_header_bytes], &kind, 4);
        // The writer announces 0 bytes for shapes: say how much the element holds.
        const uint32_t size = uint32_t(data.size() - stream_header - element_header_bytes);
        std::memcpy(&data[stream_header + 1], &size, 4);
        // The stream header of the second buffer is left out, because a stream has just one, at
        // its start. What is appended is the bare material element.
        data.insert(data.end(), after.begin() + stream_header, after.end());
        reading r(data);
        // For a kind it cannot read, the reader has only the announced size to find the end of the
        // element. It returns null and leaves the stream at the next element.
        EXPECT_EQ(read_shape_record(r.s, "Shape_0", nullptr), nullptr);
        element_header h;
        NX_MATERIAL_DESC next;
        r.s.read_element_header(h, "m");
        EXPECT_EQ(next.read(r.s, h.name), uint32_t(desc_material));
        EXPECT_EQ(next.index, 4u);
    }
}

TEST(desc_actor, shouldFitBodiesToWhatTheSdkSimulates) {
    struct body_case {
        const char* name;
        uint32_t has_body;
        float mass, density;
        bool triangle_shape;
        uint32_t expected_body;
        float expected_mass, expected_density;
    };
    // Mass beats density for a body, and a mass of 0 leaves the density in force. Without a body
    // the written mass of 3 is replaced by -1 while the density stays. A triangle mesh shape turns
    // has_body from 1 to 0, yet the mass of 3 has already been accepted and remains.
    const body_case cases[] = {
        {"mass_wins", 1, 3, 10, false, 1, 3, 0},
        {"zero_mass_keeps_density", 1, 0, 10, false, 1, 0, 10},
        {"static_has_no_mass", 0, 3, 10, false, 0, -1, 10},
        {"triangle_mesh_makes_static", 1, 3, 0, true, 0, 3, 0},
    };
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        NX_SDK_DESC d;
        NX_TRIANGLE_MESH_DESC* mesh = new NX_TRIANGLE_MESH_DESC;
        d.triangle_meshes.add(mesh);
        NX_ACTOR_DESC a;
        a.has_body = c.has_body;
        a.mass = c.mass;
        a.density = c.density;
        a.linear_velocity = {1, 2, 3};
        NX_SHAPE_DESC* s = new NX_SHAPE_DESC(c.triangle_shape ? px::geometry_type::triangle_mesh
                                                              : px::geometry_type::sphere);
        s->triangle_mesh = c.triangle_shape ? mesh : nullptr;
        a.shapes.add(s);
        NX_ACTOR_DESC back;
        int marker = 0;
        // The target starts with a pointer that is not null, so the check below shows that reading
        // clears user_data and does not just leave a default alone.
        back.user_data = &marker;
        ASSERT_EQ(read_record(write_record(a, "__templateActor_0", {&d, nullptr}), back, {&d, nullptr}),
                  uint32_t(desc_actor));
        EXPECT_EQ(back.has_body, c.expected_body);
        EXPECT_EQ(back.mass, c.expected_mass);
        EXPECT_EQ(back.density, c.expected_density);
        EXPECT_EQ(back.user_data, nullptr);
        ASSERT_EQ(back.shapes.size(), 1u);
        // The condition uses the has_body that was written, not the one read back. The triangle
        // mesh case is therefore checked too: its velocity is still read although the actor ends
        // up static.
        if (c.has_body) {
            EXPECT_EQ(back.linear_velocity.z, 3.0f);
        }
    }
}

TEST(desc_actor, shouldRefuseToWriteAShapeWithoutAKind) {
    NX_ACTOR_DESC a;
    a.shapes.add(new NX_SHAPE_DESC(px::geometry_type::height_field));
    uint32_t result = 0;
    // The bytes do not matter here, only the value returned by the actor's write. The failure of a
    // single shape has to reach the caller through the actor.
    write([&](binary_desc_stream& s) { result = a.write(s, "a"); });
    EXPECT_EQ(result, uint32_t(desc_failed));
}

// ---- meshes and materials ---------------------------------------------------------------------

TEST(desc_convex_mesh, shouldStoreIndicesByTheirWidth) {
    for (bool swapped : {false, true}) {
        for (uint16_t flags : {uint16_t(0), desc_mesh_16bit_indices}) {
            SCOPED_TRACE(testing::Message() << swapped << " " << flags);
            float points[6] = {1, 2, 3, 4, 5, 6};
            uint32_t wide[3] = {0x10203, 1, 2};
            uint16_t narrow[3] = {0x102, 1, 2};
            NX_CONVEX_MESH_DESC m;
            m.flags = flags;
            m.vertex_count = 2;
            m.point_stride = 12;
            m.points = points;
            m.triangle_count = 1;
            // One triangle has three indices, so the stride is 6 bytes at 16 bits and 12 bytes at
            // 32 bits.
            m.triangle_stride = flags ? 6 : 12;
            m.triangles = flags ? static_cast<void*>(narrow) : static_cast<void*>(wide);
            const bytes b = write_record(m, "ConvexMesh_0", {}, swapped);
            if (!swapped) {
                // The indices count with their real width: together with two points of 12 bytes,
                // the announced size is 54 for narrow indices and 60 for wide ones.
                EXPECT_EQ(u32_at(b, stream_header + 1), 24u + 24u + m.triangle_stride);
            }
            // flags, counts and strides, the points, then the indices.
            const size_t at = stream_header + element_header_bytes + 4 + 8 + 24 + 8;
            const bytes first_index(b.begin() + at, b.begin() + at + 4);
            if (swapped) {
                // Swapping must work in units of one index. The wide 0x10203 becomes 00 01 02 03,
                // while the narrow pair 0x102 and 1 becomes 01 02 00 01. Swapping the narrow
                // indices four bytes at a time would exchange neighbours and give 00 01 01 02.
                EXPECT_EQ(first_index,
                          flags ? (bytes{0x01, 0x02, 0x00, 0x01}) : (bytes{0x00, 0x01, 0x02, 0x03}));
            }
            NX_CONVEX_MESH_DESC back;
            ASSERT_EQ(read_record(b, back), uint32_t(desc_convex_mesh));
            EXPECT_EQ(back.flags, flags);
            ASSERT_NE(back.triangles, nullptr);
            EXPECT_EQ(std::memcmp(back.triangles, m.triangles, m.triangle_stride), 0);
            EXPECT_EQ(std::memcmp(back.points, points, sizeof(points)), 0);
            EXPECT_EQ(back.cooked_data, nullptr);
            // Both arrays live on the test's stack, so the pointers are cleared before m goes out
            // of scope and its destructor finds nothing to release.
            m.points = m.triangles = nullptr;
        }
    }
}

TEST(desc_triangle_mesh, shouldPickTheIndexWidthFromTheStride) {
    struct stride_case {
        uint32_t stride;
        uint8_t index[12];
        bytes swapped_first; // the first index as a swapped stream stores it
    };
    // The stride covers three indices, so 3, 6 and 12 mean widths of one, two and four bytes. A
    // stride of 5 matches no width, so its indices are not stored.
    const stride_case cases[] = {
        {3, {1, 2, 3}, {1}},
        {6, {1, 2, 3, 4, 5, 6}, {2, 1}},
        {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 3, 2, 1}},
        {5, {1, 2, 3, 4, 5}, {}},
    };
    for (const stride_case& c : cases) {
        SCOPED_TRACE(c.stride);
        uint8_t index[12];
        std::memcpy(index, c.index, sizeof(index));
        NX_TRIANGLE_MESH_DESC m;
        m.triangle_count = 1;
        m.triangle_stride = c.stride;
        m.triangles = index;
        const bytes b = write_record(m, "TriangleMesh_0", {}, true);
        // Bool, enum, two floats, flags, two u32 of vertices and two of triangles.
        const size_t at = stream_header + element_header_bytes + 1 + 4 + 4 + 4 + 4 + 8 + 8;
        // For the stride of 5 the expected bytes are empty and this comparison holds by itself.
        // That case is decided by the checks after reading, where the triangle pointer is null but
        // the count of 1 is kept.
        EXPECT_EQ(bytes(b.begin() + at, b.begin() + at + c.swapped_first.size()), c.swapped_first);
        NX_TRIANGLE_MESH_DESC back;
        ASSERT_EQ(read_record(b, back), uint32_t(desc_triangle_mesh));
        if (c.swapped_first.empty()) {
            EXPECT_EQ(back.triangles, nullptr);
            EXPECT_EQ(back.triangle_count, 1u);
        } else {
            ASSERT_NE(back.triangles, nullptr);
            EXPECT_EQ(std::memcmp(back.triangles, c.index, c.stride), 0);
        }
        EXPECT_EQ(back.cooked_data, nullptr);
        EXPECT_EQ(back.pmap_data, nullptr);
        m.triangles = nullptr;
    }
}

TEST(desc_triangle_mesh, shouldReadDoublePointsButWriteNone) {
    double points[3] = {1.5, -2.0, 3.25};
    NX_TRIANGLE_MESH_DESC m;
    m.vertex_count = 1;
    // Three doubles take 24 bytes, against 12 for three floats. The stride is what tells the two
    // point formats apart.
    m.point_stride = 24;
    m.points = points;
    const bytes written = write_record(m, "TriangleMesh_0");
    // The fixed fields only: no point data.
    EXPECT_EQ(written.size(), stream_header + element_header_bytes + 41u);
    m.points = nullptr;
    // A file of double points, as older writers made them.
    const bytes old = write([&](binary_desc_stream& s) {
        desc_begin(s, desc_triangle_mesh, 72, "TriangleMesh_0");
        // The fields are written by hand in the order the reader takes them. The second float is
        // the convex edge threshold, set to 0.5 so that it differs from the default of 0.001.
        s.write_bool(0, "").write_u32(255, "").write_float(0, "").write_float(0.5f, "").write_u32(0, "");
        // One point with a stride of 24 makes the reader take the next 24 bytes as doubles. The
        // point data must follow its count and stride directly, ahead of the triangle fields.
        s.write_u32(1, "").write_u32(24, "").write_double_array(points, 24, "points");
        s.write_u32(0, "").write_u32(12, "").write_u32(0, "").write_u32(0, "");
    });
    NX_TRIANGLE_MESH_DESC back;
    ASSERT_EQ(read_record(old, back), uint32_t(desc_triangle_mesh));
    EXPECT_EQ(back.convex_edge_threshold, 0.5f);
    ASSERT_NE(back.points, nullptr);
    EXPECT_EQ(std::memcmp(back.points, points, sizeof(points)), 0);
}

TEST(desc_material, shouldAnnounceItsSizeBySpring) {
    for (bool spring : {false, true}) {
        SCOPED_TRACE(spring);
        NX_MATERIAL_DESC m;
        m.index = 2;
        m.restitution = 0.5f;
        m.dir_of_anisotropy = {0, 1, 0};
        if (spring) m.spring = new NX_SPRING_DESC{1, 2, 3};
        const bytes b = write_record(m, "Material_0");
        // A spring adds three floats, 12 bytes, to both the announced size and the bytes held. The
        // two figures differ by two in this record, so they are checked separately.
        EXPECT_EQ(u32_at(b, stream_header + 1), spring ? 57u : 45u);
        EXPECT_EQ(b.size() - stream_header - element_header_bytes, spring ? 59u : 47u);
        NX_MATERIAL_DESC back;
        ASSERT_EQ(read_record(b, back), uint32_t(desc_material));
        EXPECT_EQ(back.index, 2u);
        EXPECT_EQ(back.restitution, 0.5f);
        EXPECT_EQ(back.dir_of_anisotropy.y, 1.0f);
        // The spring is optional, and its absence has to survive as well: a material written
        // without one must read back with a null pointer.
        ASSERT_EQ(back.spring != nullptr, spring);
        if (spring) {
            EXPECT_EQ(back.spring->target_value, 3.0f);
        }
    }
}

TEST(desc_records, shouldStartWithTheirDocumentedDefaults) {
    EXPECT_EQ(NX_MATERIAL_DESC().index, 0xFFFFu);
    EXPECT_EQ(NX_TRIANGLE_MESH_DESC().convex_edge_threshold, 0.001f);
    NX_D6_JOINT_DESC d6;
    // 3.4028235e38 is the largest finite float, so a drive that nobody configured has practically
    // no force limit.
    for (const NX_JOINT_DRIVE_DESC& d : d6.drive)
        EXPECT_EQ(d.force_limit, 3.4028235e38f);
    for (const NX_JOINT_LIMIT_SOFT_DESC* l :
         {&d6.linear_limit, &d6.swing1_limit, &d6.swing2_limit, &d6.twist_limit.low, &d6.twist_limit.high})
        EXPECT_EQ(l->contact_distance, 0.01f);
    EXPECT_EQ(NX_PAIR_FLAG_DESC().shape_index[1], 0xFFFFFFFFu);
}

// ---- joints -----------------------------------------------------------------------------------

TEST(desc_joint, shouldWriteLimitPlanesInOrder) {
    NX_JOINT_DESC j(joint_fixed);
    for (float k : {1.0f, 2.0f}) {
        NX_LIMIT_PLANE* p = new NX_LIMIT_PLANE;
        p->normal = {k, 0, 0};
        p->d = k * 10;
        p->world_limit_point = {0, 0, k};
        j.limit_planes.add(p);
    }
    const bytes b = write_record(j, "Joint_0");
    EXPECT_EQ(u32_at(b, stream_header + 1), 425u);
    // The announced size is what the element holds.
    EXPECT_EQ(b.size() - stream_header - element_header_bytes, 425u);
    // The planes close the element, so they are found by counting back from the end. One takes 28
    // bytes: the normal at 0, d at 12 and the limit point at 16. Offset 24 is therefore the z of
    // the limit point, which is 2 for the second plane.
    const size_t planes = b.size() - 2 * 28;
    EXPECT_EQ(f32_at(b, planes), 1.0f);
    EXPECT_EQ(f32_at(b, planes + 12), 10.0f);
    EXPECT_EQ(f32_at(b, planes + 28), 2.0f);
    EXPECT_EQ(f32_at(b, planes + 28 + 24), 2.0f);
    NX_JOINT_DESC* back = read_joint(b);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->limit_planes.size(), 2u);
    EXPECT_EQ(back->limit_planes[1]->d, 20.0f);
    delete back;
}

TEST(desc_joint, shouldKeepTheCommonFieldsOfADistanceJoint) {
    NX_COLLECTION_DESC col;
    NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
    NX_ACTOR_DESC* b = new NX_ACTOR_DESC;
    col.actors.add(a);
    col.actors.add(b);
    NX_JOINT_DESC j(joint_distance);
    // The reference actor is the second in the list and the attached actor the first, so
    // exchanging the two indices on either side would be noticed.
    j.ref_actor = b;
    j.attached_actor = a;
    j.local_anchor[1] = {1, 2, 3};
    j.local_axis[0] = {0, 0, 1};
    j.max_force = 100;
    j.max_torque = 50;
    j.joint_flags = 6;
    j.kind_flags = 3;
    // In the struct d comes last, after the limit point, whereas the stream stores it between the
    // normal and the point. The value 2 here is d.
    j.limit_planes.add(new NX_LIMIT_PLANE{{0, 1, 0}, {0, 0, 0}, 2});
    NX_JOINT_DESC* back = read_joint(write_record(j, "Joint_0", {nullptr, &col}), {nullptr, &col});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->kind(), uint32_t(joint_distance));
    EXPECT_EQ(back->engine_joint_tag(), engine_joint_distance);
    EXPECT_EQ(back->ref_actor, b);
    EXPECT_EQ(back->attached_actor, a);
    EXPECT_EQ(back->local_anchor[1].z, 3.0f);
    EXPECT_EQ(back->local_axis[0].z, 1.0f);
    EXPECT_EQ(back->max_force, 100.0f);
    EXPECT_EQ(back->max_torque, 50.0f);
    EXPECT_EQ(back->joint_flags, 6u);
    EXPECT_EQ(back->kind_flags, 3u);
    ASSERT_EQ(back->limit_planes.size(), 1u);
    EXPECT_EQ(back->limit_planes[0]->d, 2.0f);
    delete back;
}

TEST(desc_joint, shouldKeepD6FieldsButProjection) {
    NX_D6_JOINT_DESC j;
    j.motion[3] = 2;
    j.twist_limit.high.value = 0.75f;
    j.swing2_limit.damping = 4;
    j.drive[5].spring = 9;
    j.drive_orientation = {0, 0, 0, 1};
    // The projection mode is set but expected back as 0, while the projection distance beside it
    // is kept. The kind flags of 5 are likewise expected back as 0 for this kind of joint.
    j.projection_mode = 1;
    j.projection_distance = 0.1f;
    j.gear_ratio = 2;
    j.kind_flags = 5;
    NX_JOINT_DESC* back = read_joint(write_record(j, "Joint_0"));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->kind(), uint32_t(joint_d6));
    // The cast is valid because the kind was asserted to be joint_d6 just before, and that is the
    // kind for which the reader builds the derived type.
    const NX_D6_JOINT_DESC* d6 = static_cast<const NX_D6_JOINT_DESC*>(back);
    EXPECT_EQ(d6->motion[3], 2u);
    EXPECT_EQ(d6->twist_limit.high.value, 0.75f);
    EXPECT_EQ(d6->swing2_limit.damping, 4.0f);
    EXPECT_EQ(d6->drive[5].spring, 9.0f);
    // This drive was never touched, so its default limit has to pass through the stream unchanged.
    EXPECT_EQ(d6->drive[0].force_limit, 3.4028235e38f);
    EXPECT_EQ(d6->drive_orientation.w, 1.0f);
    EXPECT_EQ(d6->projection_distance, 0.1f);
    EXPECT_EQ(d6->gear_ratio, 2.0f);
    EXPECT_EQ(d6->projection_mode, 0u);
    EXPECT_EQ(d6->kind_flags, 0u);
    EXPECT_EQ(back->engine_joint_tag(), engine_joint_d6);
    delete back;
}

TEST(desc_joint, shouldReadEveryKindAndTagOnlyTheBuiltOnes) {
    for (uint32_t kind = 0; kind <= joint_d6; ++kind) {
        SCOPED_TRACE(kind);
        NX_JOINT_DESC plain(kind);
        NX_D6_JOINT_DESC d6;
        // Both operands are lvalues and one type derives from the other, so the reference binds to
        // the chosen object itself. Nothing is copied, and a D6 joint keeps its extra fields when
        // written through its base.
        NX_JOINT_DESC& j = kind == joint_d6 ? d6 : plain;
        j.kind_flags = 1;
        j.max_torque = 7;
        NX_MATERIAL_DESC m;
        m.index = 11;
        bytes b = write_record(j, "Joint_0");
        const bytes next = write_record(m, "Material_0");
        b.insert(b.end(), next.begin() + stream_header, next.end());
        reading r(b);
        NX_JOINT_DESC* back = read_joint_record(r.s, "Joint_0", nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->max_torque, 7.0f);
        // The kind flags survive for these four kinds only; for the others the 1 that was set
        // reads back as 0. The tag is narrower still: a distance or D6 joint gets one of its own,
        // and the remaining kinds report engine_joint_none.
        const bool keeps_flags = kind == joint_revolute || kind == joint_spherical ||
                                 kind == joint_distance || kind == joint_pulley;
        EXPECT_EQ(back->kind_flags, keeps_flags ? 1u : 0u);
        const uint32_t tag = kind == joint_distance ? engine_joint_distance
                             : kind == joint_d6     ? engine_joint_d6
                                                    : engine_joint_none;
        EXPECT_EQ(back->engine_joint_tag(), tag);
        // Every field of the kind was read: the next element starts where it should.
        element_header h;
        NX_MATERIAL_DESC after;
        r.s.read_element_header(h, "m");
        EXPECT_EQ(after.read(r.s, h.name), uint32_t(desc_material));
        EXPECT_EQ(after.index, 11u);
        delete back;
    }
}

TEST(desc_joint, shouldSkipAJointOfAnUnknownKind) {
    NX_COLLECTION_DESC col;
    col.joints.add(new NX_JOINT_DESC(joint_fixed));
    col.pair_flags.add(new NX_PAIR_FLAG_DESC);
    col.pair_flags[0]->flags = 9;
    bytes b = write_record(col, "Model_0");
    // The joint follows the collection's header, name and counts; its kind after its own header.
    const size_t kind_at = stream_header + element_header_bytes + text_field + 9 * 4 + element_header_bytes;
    // This confirms that the computed offset really points at the joint's kind before the bytes
    // there are overwritten. If the layout changes, the test stops here and does not alter some
    // other field.
    ASSERT_EQ(u32_at(b, kind_at), uint32_t(joint_fixed));
    const uint32_t twelve = 12;
    std::memcpy(&b[kind_at], &twelve, 4);
    NX_COLLECTION_DESC back;
    ASSERT_EQ(read_record(b, back), uint32_t(desc_collection));
    // The unknown joint leaves no entry at all, not even a null one. The pair flag stored behind
    // it still arrives with its value 9, so the reader skipped exactly the joint's element and
    // went on with the collection.
    EXPECT_EQ(back.joints.size(), 0u);
    ASSERT_EQ(back.pair_flags.size(), 1u);
    EXPECT_EQ(back.pair_flags[0]->flags, 9u);
}
