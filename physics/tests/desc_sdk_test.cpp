/*
 * Checks that a whole physics description survives being written to a binary stream and read back,
 * in machine and in reversed byte order. Descriptions are filled by hand, turned into a byte
 * vector and read into a second description, whose lists, cross references and bytes are compared.
 * Files of one object, of an empty description and of other feature sets are covered as well. The
 * last tests cut, patch or hand-write streams that must be refused without allocating by a forged
 * count. The result code carries the outcome: 0 unless the file holds one object without a header,
 * which gives its type, or the read fails, which gives desc_failed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory/global_heap.h"
#include "physics/descriptions/cloth_model.h"
#include "physics/descriptions/memory_desc_stream.h"
#include "physics/tests/desc_test_support.h"
#include "testing/log_recorder.h"

using namespace desc_test;

namespace {

// Four corners of three floats, 48 bytes at a stride of 12. These arrays are both the input and
// the expected values of several tests, so no test may write to them.
float hull_points[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
// Four triangles of three 16-bit indices, 6 bytes each. The hull sets desc_mesh_16bit_indices to
// match, while floor_triangles holds 32-bit indices at a stride of 12.
uint16_t hull_triangles[12] = {0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3};
uint8_t hull_cooked[5] = {9, 8, 7, 6, 5};
float floor_points[9] = {0, 0, 0, 4, 0, 0, 0, 0, 4};
uint32_t floor_triangles[3] = {0, 1, 2};

// The shape comes from new and is handed straight to a list's add; no test deletes one itself.
NX_SHAPE_DESC* sphere(float r) {
    NX_SHAPE_DESC* s = new NX_SHAPE_DESC(px::geometry_type::sphere);
    s->geometry.radius = r;
    return s;
}

NX_ACTOR_DESC* bone_actor(const char* name, float mass) {
    NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
    a->name = name;
    a->has_body = 1;
    a->mass = mass;
    // Row 3 of the pose holds the translation, so this moves the actor by 1.5 along y. The box
    // adds a further 0.25 through its own local pose.
    a->global_pose.m[3][1] = 1.5f;
    NX_SHAPE_DESC* box = new NX_SHAPE_DESC(px::geometry_type::box);
    box->geometry.half_extents = {0.1f, 0.2f, 0.3f};
    box->local_pose.p = {0, 0.25f, 0};
    box->material_index = 1;
    a->shapes.add(box);
    return a;
}

// One of every record kind, with the references between them, as a model file would hold them.
void fill_everything(NX_SDK_DESC& d) {
    d.params.add(new desc_param{3, 0.5f});

    // Both meshes are built first because shapes further down keep pointers to them. The stride
    // and count fields must agree with the arrays: 4 points of 12 bytes, 4 triangles of 6 bytes.
    NX_CONVEX_MESH_DESC* hull = new NX_CONVEX_MESH_DESC;
    hull->flags = desc_mesh_16bit_indices;
    hull->vertex_count = 4;
    hull->point_stride = 12;
    hull->points = hull_points;
    hull->triangle_count = 4;
    hull->triangle_stride = 6;
    hull->triangles = hull_triangles;
    hull->cooked_size = sizeof(hull_cooked);
    hull->cooked_data = hull_cooked;
    d.convex_meshes.add(hull);

    NX_TRIANGLE_MESH_DESC* floor = new NX_TRIANGLE_MESH_DESC;
    floor->vertex_count = 3;
    floor->point_stride = 12;
    floor->points = floor_points;
    floor->triangle_count = 1;
    floor->triangle_stride = 12;
    floor->triangles = floor_triangles;
    floor->cooked_size = 3;
    // The cooked and pmap bytes are heap blocks from mem_alloc. Only the letters are copied,
    // without a terminating zero, so the sizes 3 and 2 count exactly what is stored.
    floor->cooked_data = static_cast<uint8_t*>(mem_alloc(3));
    std::memcpy(floor->cooked_data, "abc", 3);
    floor->pmap_size = 2;
    floor->pmap_data = static_cast<uint8_t*>(mem_alloc(2));
    std::memcpy(floor->pmap_data, "pm", 2);
    d.triangle_meshes.add(floor);

    d.heightfields.add(new NX_HEIGHTFIELD_DESC);
    d.ccd_skeletons.add(new NX_CCD_SKELETON_DESC);

    NX_SHAPE_DESC* plane = new NX_SHAPE_DESC(px::geometry_type::plane);
    d.template_actor.shapes.add(plane);
    NX_SHAPE_DESC* capsule = new NX_SHAPE_DESC(px::geometry_type::capsule);
    capsule->geometry.radius = 0.25f;
    capsule->geometry.half_height = 0.5f;
    // The skeleton has to be in its list before this line, as the capsule takes its pointer from
    // there.
    capsule->ccd_skeleton = d.ccd_skeletons[0];
    d.template_actor.shapes.add(capsule);

    NX_COLLECTION_DESC& t = d.template_collection;
    NX_MATERIAL_DESC* mat = new NX_MATERIAL_DESC;
    mat->index = 1;
    mat->static_friction = 0.8f;
    mat->spring = new NX_SPRING_DESC{1, 2, 3};
    t.materials.add(mat);
    NX_ACTOR_DESC* hull_actor = new NX_ACTOR_DESC;
    hull_actor->has_body = 1;
    hull_actor->density = 4;
    NX_SHAPE_DESC* convex = new NX_SHAPE_DESC(px::geometry_type::convex_mesh);
    convex->convex_mesh = hull;
    hull_actor->shapes.add(convex);
    t.actors.add(hull_actor);
    NX_ACTOR_DESC* ground = new NX_ACTOR_DESC;
    NX_SHAPE_DESC* mesh = new NX_SHAPE_DESC(px::geometry_type::triangle_mesh);
    mesh->triangle_mesh = floor;
    mesh->mesh_flags = 1;
    ground->shapes.add(mesh);
    ground->shapes.add(sphere(2));
    t.actors.add(ground);
    NX_D6_JOINT_DESC* hinge = new NX_D6_JOINT_DESC;
    // Joints and pairs name actors by pointer, and both actors are already in this collection's
    // list, where a reader has to find them again.
    hinge->ref_actor = hull_actor;
    hinge->attached_actor = ground;
    hinge->motion[5] = 1;
    t.joints.add(hinge);
    NX_PAIR_FLAG_DESC* pair = new NX_PAIR_FLAG_DESC;
    // The pair names the actors against their list order: ground is actors[1] and hull_actor is
    // actors[0]. Mixed-up positions therefore show when the pair is checked.
    pair->actor[0] = ground;
    pair->actor[1] = hull_actor;
    pair->flags = 1;
    t.pair_flags.add(pair);
    t.effectors.add(new NX_EFFECTOR_DESC);
    t.cloths.add(new NX_CLOTH_DESC);

    NX_COLLECTION_DESC* model = new NX_COLLECTION_DESC;
    model->materials.add(new NX_MATERIAL_DESC);
    NX_ACTOR_DESC* pelvis = bone_actor("pelvis_000000000", 8);
    NX_ACTOR_DESC* spine = bone_actor("spine1_000000001", 5);
    model->actors.add(pelvis);
    model->actors.add(spine);
    NX_D6_JOINT_DESC* back = new NX_D6_JOINT_DESC;
    // These references stay inside the model. The template collection has two actors of its own,
    // so resolving them against the wrong collection gives a different pointer.
    back->ref_actor = pelvis;
    back->attached_actor = spine;
    back->swing1_limit.value = 0.5f;
    back->limit_planes.add(new NX_LIMIT_PLANE{{0, 1, 0}, {0, 0, 0}, 1});
    model->joints.add(back);
    NX_PAIR_FLAG_DESC* no_touch = new NX_PAIR_FLAG_DESC;
    no_touch->actor[0] = pelvis;
    no_touch->actor[1] = spine;
    model->pair_flags.add(no_touch);
    model->collision_groups_a.push_back(1);
    model->collision_groups_b.push_back(2);
    d.models.add(model);
    NX_COLLECTION_DESC* placed = new NX_COLLECTION_DESC;
    NX_MODEL_DESC* instance = new NX_MODEL_DESC;
    // The instance points at the model that was added before it, so a reader going through the
    // models in order has already met the target.
    instance->model = model;
    instance->pose.m[3][0] = 10;
    placed->models.add(instance);
    d.models.add(placed);

    NX_SCENE_DESC* scene = new NX_SCENE_DESC;
    scene->desc.gravity = {0, -9.81f, 0};
    scene->limits.max_dynamic_shapes = 64;
    scene->contents = new NX_COLLECTION_DESC;
    // The scene's actor lives in a collection of its own, a third place for actors beside the
    // template collection and the models.
    scene->contents->actors.add(bone_actor("scene_actor_0000", 1));
    d.scenes.add(scene);
}

struct order_case {
    const char* name;
    bool swapped;
};

class desc_round_trip : public testing::TestWithParam<order_case> {};

// Writes, reads and writes again. The single checks tell which record went wrong; the byte
// comparison at the end also covers the fields they leave out.
TEST_P(desc_round_trip, shouldRewriteEveryRecordKindByteForByte) {
    NX_SDK_DESC d;
    fill_everything(d);
    // Starts at 1 because 0 is the expected outcome, so a call that left it alone would be
    // noticed.
    uint32_t result = 1;
    const bytes first = write_desc(d, GetParam().swapped, desc_features_written, &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(first[0], GetParam().swapped ? 0 : 1);

    desc_memory_block block{first.data(), uint32_t(first.size())};
    // The same kind is asked for in both runs. The first byte of the stream, 1 for machine order
    // and 0 for reversed, decides whether values are turned.
    desc_reader* r = open_desc_file_stream(desc_kind_binary_swapped, "model", &block);
    ASSERT_NE(r, nullptr);
    NX_SDK_HOLDER holder;
    ASSERT_EQ(holder.read(*r), 0u);
    EXPECT_FALSE(r->failed());
    // The reader goes before the checks, so nothing they look at may still depend on the stream.
    delete r;
    // This refers into the holder, which therefore has to live until the second write is done.
    NX_SDK_DESC& back = *holder.desc();

    ASSERT_EQ(back.params.size(), 1u);
    EXPECT_EQ(back.params[0]->value, 0.5f);
    ASSERT_EQ(back.convex_meshes.size(), 1u);
    EXPECT_EQ(std::memcmp(back.convex_meshes[0]->triangles, hull_triangles, sizeof(hull_triangles)), 0);
    EXPECT_EQ(std::memcmp(back.convex_meshes[0]->cooked_data, hull_cooked, sizeof(hull_cooked)), 0);
    ASSERT_EQ(back.triangle_meshes.size(), 1u);
    EXPECT_EQ(std::memcmp(back.triangle_meshes[0]->pmap_data, "pm", 2), 0);
    EXPECT_EQ(back.heightfields.size(), 1u);
    EXPECT_EQ(back.ccd_skeletons.size(), 1u);
    ASSERT_EQ(back.template_actor.shapes.size(), 2u);
    EXPECT_EQ(back.template_actor.shapes[0]->geometry.type, px::geometry_type::plane);
    // Comparing pointers shows that the reference leads to the very record in the list and not to
    // an equal copy.
    EXPECT_EQ(back.template_actor.shapes[1]->ccd_skeleton, back.ccd_skeletons[0]);
    const NX_COLLECTION_DESC& t = back.template_collection;
    ASSERT_EQ(t.actors.size(), 2u);
    EXPECT_EQ(t.actors[0]->shapes[0]->convex_mesh, back.convex_meshes[0]);
    EXPECT_EQ(t.actors[1]->shapes[0]->triangle_mesh, back.triangle_meshes[0]);
    ASSERT_EQ(t.joints.size(), 1u);
    EXPECT_EQ(t.joints[0]->ref_actor, t.actors[0]);
    EXPECT_EQ(t.joints[0]->attached_actor, t.actors[1]);
    ASSERT_EQ(t.pair_flags.size(), 1u);
    EXPECT_EQ(t.pair_flags[0]->actor[0], t.actors[1]);
    EXPECT_EQ(t.effectors.size(), 1u);
    EXPECT_EQ(t.cloths.size(), 1u);
    ASSERT_EQ(back.models.size(), 2u);
    const NX_COLLECTION_DESC& model = *back.models[0];
    // fill_everything gives the collections no names, so this one and the scene contents' name
    // come from writing and reading: the kind of record and its index.
    EXPECT_STREQ(model.name, "Model_0");
    ASSERT_EQ(model.actors.size(), 2u);
    EXPECT_STREQ(model.actors[1]->name.c_str(), "spine1_000000001");
    EXPECT_EQ(model.actors[1]->mass, 5.0f);
    ASSERT_EQ(model.joints.size(), 1u);
    // Joints inside a model point at that model's actors.
    EXPECT_EQ(model.joints[0]->attached_actor, model.actors[1]);
    EXPECT_EQ(model.pair_flags[0]->actor[0], model.actors[0]);
    ASSERT_EQ(back.models[1]->models.size(), 1u);
    EXPECT_EQ(back.models[1]->models[0]->model, back.models[0]);
    ASSERT_EQ(back.scenes.size(), 1u);
    ASSERT_NE(back.scenes[0]->contents, nullptr);
    EXPECT_STREQ(back.scenes[0]->contents->name, "Scene_0_contents");

    uint32_t again = 1;
    const bytes second = write_desc(back, GetParam().swapped, desc_features_written, &again);
    EXPECT_EQ(again, 0u);
    // Equality also needs the GUID and time fields to be the same in both writes; a value that
    // changed from call to call would break it here.
    EXPECT_EQ(second, first);
}

INSTANTIATE_TEST_SUITE_P(both_orders, desc_round_trip,
                         testing::Values(order_case{"machine_order", false}, order_case{"reversed", true}),
                         [](const testing::TestParamInfo<order_case>& i) {
                             // The returned text becomes part of the test's name, where GoogleTest
                             // accepts only letters, digits and underscores and no duplicates.
                             return std::string(i.param.name);
                         });

// ---- the file form --------------------------------------------------------------------------------

TEST(desc_sdk, shouldWriteOneObjectWithoutAHeader) {
    // One mesh and nothing else is written as a bare element. The result is then the element's
    // type instead of 0, on writing and on reading alike.
    NX_SDK_DESC d;
    NX_CONVEX_MESH_DESC* hull = new NX_CONVEX_MESH_DESC;
    hull->vertex_count = 4;
    hull->point_stride = 12;
    hull->points = hull_points;
    d.convex_meshes.add(hull);
    uint32_t result = 0;
    const bytes b = write_desc(d, false, desc_features_written, &result);
    EXPECT_EQ(result, uint32_t(desc_convex_mesh));
    // The first element after the six GUID and time fields is the mesh itself.
    EXPECT_EQ(b[stream_header + guid_fields], desc_convex_mesh);
    NX_SDK_DESC back;
    // The file ends with the mesh's last byte: a whole file is not a failed one.
    EXPECT_EQ(read_desc(b, back), uint32_t(desc_convex_mesh));
    ASSERT_EQ(back.convex_meshes.size(), 1u);
    EXPECT_EQ(std::memcmp(back.convex_meshes[0]->points, hull_points, 48), 0);
}

TEST(desc_sdk, shouldReadOneObjectFilesOfEveryKind) {
    struct one_case {
        const char* name;
        std::function<void(NX_SDK_DESC&)> fill;
        uint32_t type;
        std::function<uint32_t(const NX_SDK_DESC&)> count;
    };
    // Each entry pairs a way to fill a description with the list the object must come back in: a
    // lone shape belongs to the template actor, a lone joint to the template collection.
    const one_case cases[] = {
        {"shape", [](NX_SDK_DESC& d) { d.template_actor.shapes.add(sphere(1)); }, desc_shape,
         [](const NX_SDK_DESC& d) { return d.template_actor.shapes.size(); }},
        {"joint", [](NX_SDK_DESC& d) { d.template_collection.joints.add(new NX_D6_JOINT_DESC); }, desc_joint,
         [](const NX_SDK_DESC& d) { return d.template_collection.joints.size(); }},
        {"model", [](NX_SDK_DESC& d) { d.models.add(new NX_COLLECTION_DESC); }, desc_collection,
         [](const NX_SDK_DESC& d) { return d.models.size(); }},
        {"heightfield", [](NX_SDK_DESC& d) { d.heightfields.add(new NX_HEIGHTFIELD_DESC); }, desc_heightfield,
         [](const NX_SDK_DESC& d) { return d.heightfields.size(); }},
    };
    for (const one_case& c : cases) {
        SCOPED_TRACE(c.name);
        NX_SDK_DESC d;
        c.fill(d);
        uint32_t result = 0;
        // Written in reversed order, whereas the single mesh above is in machine order.
        const bytes b = write_desc(d, true, desc_features_written, &result);
        EXPECT_EQ(result, c.type);
        NX_SDK_DESC back;
        EXPECT_EQ(read_desc(b, back), c.type);
        EXPECT_EQ(c.count(back), 1u);
    }
}

TEST(desc_sdk, shouldWriteNothingForAnEmptyDescription) {
    NX_SDK_DESC d;
    // Starts at 1 so that the expected 0 has to come from the call.
    uint32_t result = 1;
    const bytes b = write_desc(d, false, desc_features_written, &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(b.size(), stream_header + guid_fields);
}

TEST(desc_sdk, shouldWriteAHeaderForOneParameter) {
    NX_SDK_DESC d;
    // A parameter has no bare form like a mesh: even a single one brings the header, and the
    // result is 0.
    d.params.add(new desc_param{7, 2.5f});
    uint32_t result = 1;
    const bytes b = write_desc(d, false, desc_features_written, &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(b[stream_header + guid_fields], desc_header);
    // An element header is a type byte, a four-byte size and then the name, so the name starts 5
    // bytes in.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[stream_header + guid_fields + 5])), "PhysX_SDK");
    NX_SDK_DESC back;
    EXPECT_EQ(read_desc(b, back), 0u);
    ASSERT_EQ(back.params.size(), 1u);
    EXPECT_EQ(back.params[0]->kind, 7u);
    EXPECT_EQ(back.params[0]->value, 2.5f);
}

TEST(desc_sdk, shouldLeaveOutHeightfieldsWithoutTheirFeature) {
    const auto fill = [](NX_SDK_DESC& d) {
        d.heightfields.add(new NX_HEIGHTFIELD_DESC);
        d.template_collection.materials.add(new NX_MATERIAL_DESC);
        d.template_collection.materials.add(new NX_MATERIAL_DESC);
    };
    // Two descriptions with the same contents, so the size difference can come only from the
    // features they are written with. The two materials give the old file something to read back.
    NX_SDK_DESC full_desc, old_desc;
    fill(full_desc);
    fill(old_desc);
    const bytes full = write_desc(full_desc);
    // The count takes 4 bytes and the element only its header, so a default heightfield has no
    // payload of its own.
    const bytes old = write_desc(old_desc, false, desc_features_written & ~uint32_t(desc_has_heightfields));
    // No "numHeightFields" count and no heightfield element.
    EXPECT_EQ(full.size() - old.size(), 4 + element_header_bytes);
    NX_SDK_DESC back;
    EXPECT_EQ(read_desc(old, back), 0u);
    EXPECT_EQ(back.heightfields.size(), 0u);
    EXPECT_EQ(back.template_collection.materials.size(), 2u);
}

TEST(desc_sdk, shouldSkipFluidsOfOldFiles) {
    // The fluids flag is added by hand because it is not among the features written by default. It
    // tells the reader to expect one more count in the header.
    const uint32_t features = desc_features_written | desc_has_fluids;
    const bytes b = write(
        [](binary_desc_stream& s) {
            for (int i = 0; i < 6; ++i)
                s.write_u32(0, "guid");
            desc_begin(s, desc_header, 0, "PhysX_SDK");
            // numParams .. numEffectors with one material, then numFluids 1, numCloths, models, scenes.
            const uint32_t counts[] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
            for (uint32_t c : counts)
                s.write_u32(c, "count");
            NX_MATERIAL_DESC m;
            m.index = 3;
            m.write(s, "__templateMaterial_0");
            // The announced size of 8 covers exactly the two words that follow. The reader has to
            // pass over them by that size, which ends at the last byte of the data, and still
            // return 0.
            desc_begin(s, desc_fluid, 8, "Fluid_0");
            s.write_u32(0xDEAD, "payload").write_u32(0xBEEF, "payload");
        },
        false, features);
    NX_SDK_DESC back;
    EXPECT_EQ(read_desc(b, back), 0u);
    ASSERT_EQ(back.template_collection.materials.size(), 1u);
    EXPECT_EQ(back.template_collection.materials[0]->index, 3u);
}

TEST(desc_sdk, shouldReadThroughTheMemoryStreamToo) {
    NX_SDK_DESC d;
    fill_everything(d);
    const bytes b = write_desc(d);
    desc_memory_block block{b.data(), uint32_t(b.size())};
    // The memory stream does not turn bytes, so the data has to be in machine order for this read.
    desc_reader* r = open_desc_stream(desc_kind_memory, "model", &block);
    ASSERT_NE(r, nullptr);
    NX_SDK_DESC back;
    EXPECT_EQ(back.read(*r, nullptr), 0u);
    EXPECT_EQ(back.models.size(), 2u);
    delete r;
}

// ---- damaged files --------------------------------------------------------------------------------

TEST(desc_sdk_damaged, shouldFailEveryTruncationAndKeepWhatWasRead) {
    NX_SDK_DESC d;
    fill_everything(d);
    const bytes whole = write_desc(d, true);
    test_support::log_recorder quiet;
    // Begins at the stream header, as shorter data does not even open. The length stream_header +
    // guid_fields, which is all an empty description writes, must read as failed here too.
    for (size_t n = stream_header; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        NX_SDK_DESC back;
        ASSERT_EQ(read_desc(bytes(whole.begin(), whole.begin() + n), back), uint32_t(desc_failed));
    }
    // Records read before the failure stay in their lists, to be destroyed with the description.
    NX_SDK_DESC half;
    // The middle of the data has to fall after both meshes and before the scene, which is stored
    // last. A large record added to fill_everything could move it.
    EXPECT_EQ(read_desc(bytes(whole.begin(), whole.begin() + whole.size() / 2), half), uint32_t(desc_failed));
    EXPECT_EQ(half.params.size(), 1u);
    EXPECT_EQ(half.convex_meshes.size(), 1u);
    EXPECT_EQ(half.triangle_meshes.size(), 1u);
    EXPECT_EQ(half.scenes.size(), 0u);
}

TEST(desc_sdk_damaged, shouldRefuseCountsTheDataCannotHold) {
    struct count_case {
        const char* name;
        size_t count_index; // among the header's u32 counts
        uint32_t count;
    };
    // The first three counts are far beyond any data of this size. Two scenes is a harmless
    // number, but only the material element follows the counts, so a fixed upper limit alone would
    // let it through.
    const count_case cases[] = {
        {"params", 0, 4000000000u},
        {"convex_meshes", 1, 4000000000u},
        {"template_shapes", 5, 0x7FFFFFFFu},
        {"actors_past_list_limit", 7, 70000},
        {"scenes", 13, 2},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes b = write([&](binary_desc_stream& s) {
            for (int i = 0; i < 6; ++i)
                s.write_u32(0, "guid");
            desc_begin(s, desc_header, 0, "PhysX_SDK");
            // Fourteen counts here against fifteen in the fluid test, because these features have
            // no fluid count; the indexes of the cases rely on that.
            for (size_t i = 0; i < 14; ++i)
                s.write_u32(i == c.count_index ? c.count : 0, "count");
            NX_MATERIAL_DESC m;
            m.write(s, "__templateMaterial_0");
        });
        test_support::log_recorder log;
        // Measured before the description exists and compared while it is still alive, so memory
        // held by its lists is included. The margin is 1 MiB.
        const uint64_t before = global_heap::instance()->used_bytes();
        NX_SDK_DESC back;
        EXPECT_EQ(read_desc(b, back), uint32_t(desc_failed));
        // Nothing in proportion to the count was allocated.
        EXPECT_LT(global_heap::instance()->used_bytes(), before + (1u << 20));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_NE(log.lines()[0].find("refused"), std::string::npos);
    }
}

TEST(desc_sdk_damaged, shouldRefuseArrayLengthsPastTheData) {
    NX_CONVEX_MESH_DESC hull;
    hull.vertex_count = 4;
    hull.point_stride = 12;
    hull.points = hull_points;
    bytes b = write([&](binary_desc_stream& s) { hull.write(s, "ConvexMesh_0"); });
    // The pointer to the static array is dropped once the bytes are written, before the mesh goes
    // out of scope.
    hull.points = nullptr;
    // numVertices follows the element header and the flags word.
    const uint32_t huge = 0x40000000u;
    std::memcpy(&b[stream_header + element_header_bytes + 4], &huge, 4);
    test_support::log_recorder log;
    reading r(b);
    element_header h;
    // The element header has to be taken first: the mesh reads only its own fields and receives
    // the name from here.
    r.s.read_element_header(h, "h");
    NX_CONVEX_MESH_DESC back;
    EXPECT_EQ(back.read(r.s, h.name), uint32_t(desc_failed));
    // The refused array leaves no pointer behind, so the mesh holds nothing of a size it never
    // received.
    EXPECT_EQ(back.points, nullptr);
}

} // namespace

// A cloth model file is of the same stream and reads as an empty header: refused, with its line.
TEST(desc_sdk_damaged, shouldRefuseAClothModelFile) {
    // The smallest model, one triangle, is enough, since the refusal depends on the first element
    // and not on the amount of data.
    cloth_model m;
    m.vertices.resize(3);
    m.indices.resize(3);
    for (int i = 0; i < 3; ++i)
        m.indices[i] = uint16_t(i);
    for (bool swapped : {false, true}) {
        const bytes b = write([&](binary_desc_stream& s) { cloth_model_write(s, m); }, swapped);
        test_support::log_recorder log;
        NX_SDK_DESC back;
        EXPECT_EQ(read_desc(b, back), uint32_t(desc_failed)) << swapped;
        EXPECT_TRUE(log.contains("the first element is no \"PhysX_SDK\" header")) << swapped;
    }
}
