/*
 * Follows descriptions on their way to PhysX objects: shapes, actors and materials are described
 * by hand, created, and then read back through the objects' own getters. The sdk_fixture tests get
 * a fresh foundation, physics object, material and static actor each time, and release what they
 * add before these go. Scaling, kind numbers, transforms, bone names and triangle picking are
 * checked on plain data without an SDK. The last test writes mesh records byte by byte and checks
 * both what read_mesh_record builds from them and what it refuses.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/world/physics_element.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/forms/shape_desc.h"
#include "testing/log_recorder.h"
#include "testing/px_callbacks.h"

namespace {

// Swallows SDK errors instead of printing them and keeps only the latest message.
struct quiet_errors final : px::error_callback {
    void report_error(uint32_t, const char* m, const char*, int) override { last = m; }
    std::string last;
};

class sdk_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order is fixed: the foundation takes the allocator and error callback, physics takes
        // the foundation, and materials and actors come from physics. Both callbacks are members,
        // so they outlive the foundation released in TearDown.
        f = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.4f, 0.1f);
        actor = sdk->create_rigid_static({});
    }
    void TearDown() override {
        // Release runs against the order of creation, since the foundation must go after the
        // physics object built on it.
        actor->release();
        sdk->release();
        f->release();
    }
    test_support::px_heap_alloc alloc;
    quiet_errors errors;
    px::foundation* f = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::rigid_static* actor = nullptr;
};

TEST(shape_desc, scaled_copies) {
    shape_desc sphere(px::geometry_type::sphere), capsule(px::geometry_type::capsule),
        box(px::geometry_type::box);
    sphere.geometry.radius = 1.0f;
    capsule.geometry.radius = 1.0f;
    capsule.geometry.half_height = 2.0f;
    box.geometry.half_extents = {1, 1, 1};
    sphere.user_data = &sphere;
    shape_desc out;
    // The scale differs per axis, which shows how each kind uses it. Sphere and capsule radii take
    // the largest factor, 1 * 3 = 3; the capsule's half height stays 2; the box scales axis by
    // axis to 1, 3 and 2. The sphere's user_data is not carried into the copy.
    copy_shape_desc_scaled(sphere, out, {1, 3, 2});
    EXPECT_FLOAT_EQ(out.geometry.radius, 3.0f);
    EXPECT_EQ(out.user_data, nullptr);
    copy_shape_desc_scaled(capsule, out, {1, 3, 2});
    EXPECT_FLOAT_EQ(out.geometry.radius, 3.0f);
    EXPECT_FLOAT_EQ(out.geometry.half_height, 2.0f);
    copy_shape_desc_scaled(box, out, {1, 3, 2});
    EXPECT_FLOAT_EQ(out.geometry.half_extents.y, 3.0f);
    EXPECT_FLOAT_EQ(out.geometry.half_extents.z, 2.0f);
}

TEST(shape_desc, kinds_of_geometry) {
    struct row {
        px::geometry_type t;
        uint32_t kind;
    } rows[] = {{px::geometry_type::sphere, 1},
                {px::geometry_type::plane, 0},
                {px::geometry_type::capsule, 3},
                {px::geometry_type::box, 2},
                {px::geometry_type::convex_mesh, 5},
                {px::geometry_type::triangle_mesh, 6},
                {px::geometry_type::height_field, 0x7FFFFFFF}};
    // The numbers are the engine's own and do not follow the order of the rows. No row yields 4,
    // and a height field gives 0x7FFFFFFF, far outside the others.
    for (const row& r : rows)
        EXPECT_EQ(shape_desc_kind(r.t), r.kind) << int(r.t);
}

TEST_F(sdk_fixture, shapes_from_descriptions_and_back) {
    struct row {
        float contact, rest;
        bool set;
    } rows[] = {{0.005f, 0.0f, true}, {0.0f, 0.0f, false}, {0.01f, 0.02f, false}};
    // Offsets are taken only when contact is greater than rest: 0.005 over 0 passes, 0 over 0 and
    // 0.01 over 0.02 do not. In the refused rows the shape is still created, with offsets other
    // than the described pair.
    for (const row& r : rows) {
        shape_desc d(px::geometry_type::box);
        d.geometry.half_extents = {1, 2, 3};
        d.material = mat;
        d.contact_offset = r.contact;
        d.rest_offset = r.rest;
        d.simulation_filter.word0 = 7;
        // Set to a value unlike the simulation word, so that reading 7 back proves this one was
        // not used.
        d.query_filter.word0 = 99;
        px::shape* s = create_shape_from_desc(*sdk, *actor, d);
        ASSERT_NE(s, nullptr);
        const px::shape& fresh = *s;
        EXPECT_EQ(fresh.contact_offset() == r.contact && fresh.rest_offset() == r.rest, r.set) << r.contact;
        EXPECT_EQ(fresh.query_filter().word0, 7u) << "the query filter follows the simulation filter";
        shape_desc back;
        shape_desc_from_shape(*s, back);
        EXPECT_FLOAT_EQ(back.geometry.half_extents.z, 3.0f);
        EXPECT_EQ(back.material, mat);
        s->release();
    }
    // Releasing each shape also took it off the actor.
    EXPECT_EQ(actor->shape_count(), 0u);

    shape_desc d(px::geometry_type::sphere);
    d.geometry.radius = 1;
    px::shape* s = create_shape_from_desc(*sdk, *actor, d);
    ASSERT_NE(s, nullptr);
    // The group fills the low five bits of word0, so 37 wraps to 37 - 32 = 5.
    set_shape_group(*s, 37);
    EXPECT_EQ(s->simulation_filter().word0 & 0x1F, 5u);
    EXPECT_EQ(s->simulation_filter().word2, 0xFFFFFFFFu);
    set_shape_kind(*s, 4);
    // The kind sits just above the five group bits: 5 | 4 << 5 is 5 + 128 = 133. The group set
    // before must survive in the query filter.
    EXPECT_EQ(s->query_filter().word0, 5u | 4u << 5);
    // Holds because the fixture's material is the only one in this SDK.
    EXPECT_EQ(first_material(*sdk), mat);
}

TEST_F(sdk_fixture, actors_from_descriptions_join_their_scene_without_visualisation) {
    px::scene* scene = sdk->create_scene(px::scene_desc(sdk->tolerances()));
    shape_desc a(px::geometry_type::box), b(px::geometry_type::sphere);
    a.geometry.half_extents = {1, 1, 1};
    b.geometry.radius = 0.5f;
    b.local_pose.p = {0, 2, 0};
    shape_desc* list[2] = {&a, &b};
    actor_desc d;
    // Kind 1 yields a dynamic actor; the table in the next test shows kind 0 giving a static one.
    d.kind = 1;
    d.global_pose.p = {0, 10, 0};
    d.shapes = list;
    d.shape_count = 2;
    d.mass = 5.0f;
    px::rigid_actor* made = create_actor(*sdk, *scene, d, "crate");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_scene(), scene);
    EXPECT_STREQ(made->name(), "crate");
    ASSERT_EQ(made->shape_count(), 2u);
    px::shape* shapes[2];
    made->get_shapes(shapes, 2);
    for (px::shape* s : shapes)
        EXPECT_EQ(s->flags() & px::shape_visualization, 0);
    // Shapes come back in the order of the description's list, so entry 1 is the sphere with its
    // local offset of 2.
    EXPECT_FLOAT_EQ(shapes[1]->local_pose().p.y, 2.0f);
    ASSERT_NE(made->as_dynamic(), nullptr);
    EXPECT_FLOAT_EQ(made->as_dynamic()->mass(), 5.0f);
    scene->release();
}

TEST_F(sdk_fixture, actors_take_mass_sleep_and_body_from_the_creation_description) {
    px::scene_desc sd(sdk->tolerances());
    px::scene* scene = sdk->create_scene(sd);
    const struct {
        const char* what;
        uint32_t kind;
        float mass, density, wake;
        uint8_t body_flags;
        bool dynamic;
        float expected_mass;
        bool asleep;
    } rows[] = {
        {"mass wins over density", 1, 2.0f, 10.0f, 0.4f, 0, true, 2.0f, false},
        {"mass from density and shapes", 1, 0.0f, 10.0f, 0.4f, 0, true, 10.0f * 8.0f, false},
        {"zero wake counter sleeps", 1, 2.0f, 0.0f, 0.0f, 0, true, 2.0f, true},
        {"kinematic stays awake", 1, 2.0f, 0.0f, 0.0f, px::body_kinematic, true, 2.0f, false},
        {"static ignores the body", 0, 2.0f, 10.0f, 0.0f, px::body_kinematic, false, 0.0f, false},
    };
    // Its address serves as a unique user_data value; the number itself is not read.
    int tag = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Half extents of 1 make a box of 2 * 2 * 2 = 8 units of volume, so density 10 gives a
        // mass of 80 in the row where mass is 0.
        px::shape* box = sdk->create_shape(px::geometry::make_box({1, 1, 1}), &mat, 1, true, 3);
        px::shape* list[1] = {box};
        px_actor_desc d;
        d.kind = r.kind;
        d.pose.p = {0, 5, 0};
        d.mass = r.mass;
        d.density = r.density;
        d.wake_up_counter = r.wake;
        d.body_flags = r.body_flags;
        // The velocity is nonzero in every row, yet a dynamic, non-kinematic actor with a wake
        // counter of 0 must still end up asleep.
        d.linear_velocity = {0, 1, 0};
        d.actor_flags = px::actor_disable_gravity;
        d.user_data = &tag;
        d.shapes = list;
        d.shape_count = 1;
        px::rigid_actor* a = create_physx_actor(*scene, d, "body");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->get_scene(), scene);
        EXPECT_STREQ(a->name(), "body");
        EXPECT_EQ(a->user_data, &tag);
        EXPECT_EQ(a->shape_count(), 1u);
        EXPECT_NE(a->actor_flags() & px::actor_disable_gravity, 0);
        px::rigid_dynamic* dyn = a->as_dynamic();
        ASSERT_EQ(dyn != nullptr, r.dynamic);
        // The static row stops here, so its expected mass and sleep state are not compared.
        if (dyn) {
            EXPECT_NEAR(dyn->mass(), r.expected_mass, 1e-3f);
            EXPECT_EQ(dyn->is_sleeping(), r.asleep);
            EXPECT_EQ(dyn->body_flags() & px::body_kinematic, r.body_flags & px::body_kinematic);
        }
        a->release();
    }
    scene->release();
}

TEST_F(sdk_fixture, the_walk_defaults_make_actors_from_their_descriptions) {
    px::scene* scene = sdk->create_scene(px::scene_desc(sdk->tolerances()));
    world_instantiator_defaults defaults(*sdk, scene);
    NX_SCENE_DESC sd;
    // No new scene is made: the defaults hand back the one they were constructed with.
    EXPECT_EQ(defaults.createScene(nullptr, sd), scene);
    NX_ACTOR_DESC body;
    body.has_body = 1;
    body.density = 10.0f;
    body.global_pose = matrix::identity();
    body.global_pose[3][1] = 4.0f;
    NX_SHAPE_DESC* box = new NX_SHAPE_DESC(px::geometry_type::box);
    // A cube of side 1 has volume 1, so the mass equals the density of 10.
    box->geometry.half_extents = {0.5f, 0.5f, 0.5f};
    body.shapes.add(box);
    px::rigid_actor* a = defaults.createActor(*scene, body);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->as_dynamic(), nullptr);
    EXPECT_NEAR(a->as_dynamic()->mass(), 10.0f, 1e-4f);
    // The description's wake counter is 0: it starts asleep.
    EXPECT_TRUE(a->as_dynamic()->is_sleeping());
    EXPECT_FLOAT_EQ(a->global_pose().p.y, 4.0f);
    EXPECT_EQ(a->get_scene(), scene);
    // The same description now makes a static actor: has_body alone decides, and the density left
    // in place has no effect.
    body.has_body = 0;
    px::rigid_actor* s = defaults.createActor(*scene, body);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->as_dynamic(), nullptr);
    scene->release();
}

TEST_F(sdk_fixture, materials_take_every_member_of_their_description) {
    int owner = 0;
    const material_desc d{0.7f, 0.3f, 0.2f, 0x1, px::combine_mode::max, px::combine_mode::min, &owner};
    px::material* m = create_physx_material(*sdk, d);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(material_equals(*m, d));
    EXPECT_EQ(m->static_friction(), 0.7f);
    EXPECT_EQ(m->dynamic_friction(), 0.3f);
    EXPECT_EQ(m->user_data, &owner);
    // The fixture's material is in the same SDK but has other frictions, so the search must pass
    // over it.
    EXPECT_EQ(find_equal_material(*sdk, d), m);
    m->release();
}

TEST_F(sdk_fixture, sleep_switch_leaves_kinematic_actors_alone) {
    px::rigid_dynamic* k = sdk->create_rigid_dynamic({});
    k->set_body_flag(px::body_kinematic, true);
    // PhysX does not let a kinematic actor be put to sleep, so the helper has to leave it as it
    // is. Kinematic actors still count as dynamic below.
    set_actor_asleep(*k, true);
    EXPECT_FALSE(k->is_sleeping());
    EXPECT_TRUE(actor_is_dynamic(*k));
    EXPECT_FALSE(actor_is_dynamic(*actor));
    k->release();
}

TEST(shape_desc, transforms_round_trip) {
    // A turn of 45 degrees about y: the y and w parts are the sine and cosine of 22.5 degrees.
    const px::transform t{{0.0f, 0.38268343f, 0.0f, 0.92387953f}, {1, 2, 3}};
    const matrix m = pxtransform_to_matrix(t);
    const px::transform back = matrix_to_pxtransform(m);
    EXPECT_NEAR(back.q.y, t.q.y, 1e-5f);
    EXPECT_NEAR(back.q.w, t.q.w, 1e-5f);
    EXPECT_FLOAT_EQ(back.p.z, 3.0f);
    matrix zero{};
    const px::quat q = matrix_to_quat(zero);
    // A zero matrix holds no rotation to extract. Comparing the sum with 0 also fails on a NaN, so
    // a division by zero inside would show.
    EXPECT_EQ(q.x + q.y + q.z, 0.0f);
}

TEST_F(sdk_fixture, equal_materials_need_equal_combine_modes) {
    material_desc d{0.5f, 0.4f, 0.1f, 0, px::combine_mode::average, px::combine_mode::average, nullptr};
    EXPECT_EQ(find_equal_material(*sdk, d), mat);
    // Frictions and restitution still match the fixture's material; one differing combine mode is
    // enough to rule it out.
    d.restitution_combine = px::combine_mode::max;
    EXPECT_EQ(find_equal_material(*sdk, d), nullptr);
    d.restitution_combine = px::combine_mode::average;
    d.static_friction = NAN;
    EXPECT_TRUE(material_equals(*mat, d)) << "a comparison with a NaN counts as equal";
}

TEST(px_object_utils, actor_names_give_lower_case_bone_names) {
    test_support::log_recorder log;
    char out[256];
    // The bone name is what remains after the last nine characters are cut, in lower case. Nine
    // characters leave nothing, which is logged as an error; ten leave one.
    EXPECT_FALSE(actor_bone_name("123456789", "model", out));
    EXPECT_TRUE(
        log.contains("E1 PhysX: can't find bone for actor! Actor's name: [123456789], ph model: [model]"));
    ASSERT_TRUE(actor_bone_name("a123456789", "model", out));
    EXPECT_STREQ(out, "a");
    // Cutting "actor_001" keeps the underscore before it, so the bone must be named "bip01_spine_"
    // with its trailing underscore.
    ASSERT_TRUE(actor_bone_name("Bip01_Spine_actor_001", "m", out));
    EXPECT_STREQ(out, "bip01_spine_");
    log.clear();
    // An empty name fails as well, but silently, which is why the log is cleared first.
    EXPECT_FALSE(actor_bone_name("", "m", out));
    EXPECT_TRUE(log.lines().empty());

    ref_ptr<skeleton> sk(new skeleton);
    sk->add_bone("root", 0xFFFF, matrix::identity());
    sk->add_bone("bip01_spine_", 0, matrix::identity());
    // The result is the bone's index in the order added, here 1. A missing bone or a null name
    // gives 0xFFFF, the value that also stands for no parent.
    EXPECT_EQ(actor_bone(*sk, "Bip01_Spine_actor_001", "m"), 1);
    EXPECT_EQ(actor_bone(*sk, "Bip01_Hand_actor_001", "ph_model"), 0xFFFF);
    EXPECT_TRUE(log.contains(
        "E1 PhysX: can't find bone for actor! Required bone: [bip01_hand_], ph model: [ph_model]"));
    EXPECT_EQ(actor_bone(*sk, nullptr, "m"), 0xFFFF);
}

TEST(px_object_utils, picking_triangles_with_a_line) {
    const vec3f v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 1, 2};
    uint32_t first = 99;
    vec3f centre{};
    EXPECT_FALSE(pick_triangle({0.2f, 1, 0.2f}, {1, 0, 0}, 5, v, idx, 3, &first, &centre)) << "parallel";
    // The line drops from y = 1 onto the triangle in the plane y = 0. The centre is the mean of
    // the corners, so x is (0 + 1 + 0) / 3.
    EXPECT_TRUE(pick_triangle({0.2f, 1, 0.2f}, {0, -1, 0}, 5, v, idx, 3, &first, &centre));
    EXPECT_EQ(first, 0u);
    EXPECT_NEAR(centre.x, 1.0f / 3.0f, 1e-6f);
    EXPECT_TRUE(pick_triangle({0.2f, -1, 0.2f}, {0, 1, 0}, 5, v, idx, 3, &first, &centre)) << "back face";
    EXPECT_FALSE(pick_triangle({2, 1, 2}, {0, -1, 0}, 5, v, idx, 3, &first, &centre));
}

// Stands in for the engine's material table. Stored indices come back raised by 100 and named
// materials as 42, so a test can tell which way a part got its material.
struct materials_table final : engine_material_source {
    uint16_t remap(uint16_t stored) const override { return uint16_t(stored + 100); }
    uint16_t find_or_add(const char*, const char*, const char* m, uint16_t sector) override {
        last_name = m;
        last_sector = sector;
        return 42;
    }
    std::string last_name;
    uint16_t last_sector = 0;
};

// Builds a record the way the reader expects it: numbers with the low byte first, strings and
// meshes behind a 32-bit length. For example u32(1000) appends E8 03 00 00. Strings get no
// terminator.
struct record_bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void str(const std::string& s) {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void mesh(const std::vector<uint8_t>& cooked) {
        u32(uint32_t(cooked.size()));
        b.insert(b.end(), cooked.begin(), cooked.end());
    }
};

std::vector<uint8_t> one_triangle() {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 1, 2};
    // The first call has no buffer and only returns the size needed; the second fills a buffer of
    // that size. Both must get the same mesh.
    std::vector<uint8_t> out(px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, idx, 1, out.data(), out.size());
    return out;
}

TEST_F(sdk_fixture, mesh_records_read_and_refuse) {
    materials_table table;
    test_support::log_recorder log;
    {
        // A leading 1 means a stored material index followed by the mesh. Index 3 is remapped to
        // 103, and as the record names no group the part gets group 0.
        record_bytes r;
        r.u8(1);
        r.u16(3);
        r.mesh(one_triangle());
        mesh_record_stream s(r.b.data(), r.b.size());
        collision_mesh_part* part = read_mesh_record(*sdk, s, table, 4, true, true, true);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->material(), 103);
        EXPECT_EQ(part->group(), 0u);
        EXPECT_TRUE(part->ray_testable());
        release_mesh_record(*sdk, part);
    }
    {
        // A leading 0 means three strings, a sector, a group, one more byte and the mesh. The
        // third string is the material name passed to the table, group 37 is cut to its low five
        // bits, 5, and the last byte, 0 here, leaves the part out of ray tests.
        record_bytes r;
        r.u8(0);
        r.str("shader");
        r.str("tex");
        r.str("metal");
        r.u16(7);
        r.u16(37);
        r.u8(0);
        r.mesh(one_triangle());
        mesh_record_stream s(r.b.data(), r.b.size());
        collision_mesh_part* part = read_mesh_record(*sdk, s, table, 4, true, true, true);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->material(), 42);
        EXPECT_EQ(table.last_name, "metal");
        EXPECT_EQ(table.last_sector, 7);
        EXPECT_EQ(part->group(), 5u);
        EXPECT_FALSE(part->ray_testable());
        // Parts are given back through this call with the SDK that made them, before the fixture
        // releases it.
        release_mesh_record(*sdk, part);
    }
    {
        // An index past the table takes material 0, with a line, and the record is read whole.
        log.clear();
        record_bytes r;
        r.u8(1);
        r.u16(4);
        r.mesh(one_triangle());
        // One byte beyond the record. That exactly this byte remains shows the reader consumed the
        // whole mesh despite the bad index.
        r.u8(0xAB);
        mesh_record_stream s(r.b.data(), r.b.size());
        collision_mesh_part* part = read_mesh_record(*sdk, s, table, 4, false, false, false);
        ASSERT_NE(part, nullptr);
        // Valid indices run from 0 to 3, so 4 falls back to 0, which the table remaps to 100.
        EXPECT_EQ(part->material(), 100);
        EXPECT_EQ(s.remaining(), 1u) << "the stream stands at the next record";
        EXPECT_TRUE(log.has_line("! mesh record: material index 4 outside the 4 materials; material 0 used"));
        release_mesh_record(*sdk, part);
    }
    struct bad {
        const char* name;
        record_bytes bytes;
    };
    std::vector<bad> rows;
    {
        // The length prefix and all 260 bytes are present; the stream ends right after them.
        bad b{"a name of 260 bytes", {}};
        b.bytes.u8(0);
        b.bytes.str(std::string(260, 'x'));
        rows.push_back(b);
    }
    {
        bad b{"size past the stream", {}};
        b.bytes.u8(1);
        b.bytes.u16(0);
        // The size promises 1000 bytes of mesh, but none follow.
        b.bytes.u32(1000);
        rows.push_back(b);
    }
    {
        bad b{"bad mesh bytes", {}};
        b.bytes.u8(1);
        b.bytes.u16(0);
        // The size agrees with the stream, so the refusal has to come from the mesh data itself.
        b.bytes.mesh(std::vector<uint8_t>(20, 0));
        rows.push_back(b);
    }
    for (const bad& r : rows) {
        // Cleared for each row, so a line logged for an earlier record cannot satisfy the check.
        log.clear();
        mesh_record_stream s(r.bytes.b.data(), r.bytes.b.size());
        EXPECT_EQ(read_mesh_record(*sdk, s, table, 4, false, false, false), nullptr) << r.name;
        EXPECT_TRUE(log.contains("mesh record")) << r.name;
    }
}

} // namespace
