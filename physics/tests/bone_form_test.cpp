/*
 * Tests ray and box queries against collision forms that stand on bones or on a shell. The bone
 * form tests run a real physics world over stub services: an in-memory model file supplies the
 * shapes, a three-bone skeleton places them, and each owner object can move itself or its head
 * between queries. The proxy form test needs no world, since a stub holder answers for the shell.
 * Sphere pretests are checked on their own with a table of rays. Expected distances follow from
 * the shape positions and radii set up here.
 */
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/tests/desc_test_support.h"
#include "physics/world/forms/bone_form.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_world.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

matrix at(float x, float y, float z) {
    matrix m = matrix::identity();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

struct sphere_case {
    const char* name;
    vec3f origin, dir;
    float range;
    bool passes;
};

class sphere_pretests : public ::testing::TestWithParam<sphere_case> {};

TEST_P(sphere_pretests, pass_only_rays_that_reach_the_sphere_within_their_range) {
    const sphere_case& c = GetParam();
    collision_ray r;
    r.origin = c.origin;
    r.dir = c.dir;
    r.range = c.range;
    // The sphere is always the unit sphere at the origin, so a case differs only in its ray.
    EXPECT_EQ(sphere_pretest(r, {0, 0, 0}, 1.0f), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    all, sphere_pretests,
    ::testing::Values(sphere_case{"away_both_roots_behind", {1.5f, 0, 0}, {1, 0, 0}, 10, false},
                      sphere_case{"towards_short_of_it", {1.5f, 0, 0}, {-1, 0, 0}, 0.4f, false},
                      sphere_case{"towards_reaching_it", {1.5f, 0, 0}, {-1, 0, 0}, 0.6f, true},
                      sphere_case{"from_inside", {0.2f, 0, 0}, {1, 0, 0}, 0.01f, true},
                      sphere_case{"passing_wide", {1.5f, 2, 0}, {-1, 0, 0}, 10, false}),
    [](const ::testing::TestParamInfo<sphere_case>& i) { return i.param.name; });

struct owner_object final : ref_object {
    matrix world = matrix::identity();
    matrix head_offset = matrix::identity(); // the head's move from its bind pose
};

// The owners show one visual: a spine and a head; their bones stand at their bind pose unless an
// owner moves its head.
struct visual_services final : quiet_physics_services {
    uint32_t logical_processors() const override { return 2; }
    bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const override {
        owner_object* o = owner.get<owner_object>();
        if (!o) return false;
        std::snprintf(model, sizeof model, "characters\\hunter");
        world = o->world;
        return true;
    }
    bool form_owner_visual(const weak_ref& owner, raycast_visual& v, vec4f& sphere) const override {
        if (!owner.get<owner_object>()) return false;
        v.name = str_shared("characters\\hunter");
        v.physics_name = str_shared(physics_name.c_str());
        v.bones = bones.get();
        // Centre (0, 1, 0) and radius 2: wide enough for the head at height 1.7, even moved a
        // metre aside, while a ray at height 30 stays outside.
        sphere = {0, 1, 0, 2};
        return true;
    }
    bool form_owner_bone(const weak_ref& owner, uint16_t bone, matrix& m) const override {
        owner_object* o = owner.get<owner_object>();
        const skeleton::bone* b = bones->bone_at(bone);
        if (!o || !b) return false;
        // The rest pose is handed out as it is, without the parent's, so the skeleton below gives
        // its bones in the model's space: the head stands at 1.6, not at 1 + 1.6.
        m = b->rest;
        if (b->name == str_shared("head")) m = matrix_mul(m, o->head_offset);
        return true;
    }
    ref_ptr<skeleton> bones;
    // The test without a physics model changes this before it makes its form.
    std::string physics_name = "characters\\hunter_ph";
};

struct model_files final : collision_form_files {
    std::map<std::string, desc_test::bytes> files;
    // Files are found by their exact path, so a name that was not registered behaves like a
    // missing file.
    bool read(const char* path, bool, u_vector32<uint8_t>& out) override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out.clear();
        for (uint8_t b : it->second)
            out.push_back(b);
        return true;
    }
};

desc_test::bytes hunter_model() {
    NX_SDK_DESC d;
    auto* c = new NX_COLLECTION_DESC;
    auto add = [&](const char* name, const matrix& pose, px::geometry g) {
        auto* a = new NX_ACTOR_DESC;
        a->name = str_shared(name);
        a->global_pose = pose;
        auto* s = new NX_SHAPE_DESC(g.type);
        s->geometry = g;
        a->shapes.add(s);
        c->actors.add(a);
    };
    // The order matters: the tests expect shapes 0 and 1 on the spine and shape 2 on the head. The
    // part of each name before the underscore is a bone name of the skeleton in SetUp, and the two
    // spine actors make the repeated bone.
    add("spine_00000000", at(0, 1, 0), px::geometry::make_box({0.1f, 0.2f, 0.1f}));
    add("spine_00000001", at(0, 1.3f, 0), px::geometry::make_sphere(0.1f));
    add("head_00000002", at(0, 1.7f, 0), px::geometry::make_sphere(0.15f));
    d.models.add(c);
    return desc_test::write_desc(d);
}

class bone_forms : public ::testing::Test {
  protected:
    void SetUp() override {
        services.bones = ref_ptr<skeleton>(new skeleton);
        ASSERT_TRUE(services.bones->add_bone(str_shared("root"), 0xFFFF, matrix::identity()));
        ASSERT_TRUE(services.bones->add_bone(str_shared("spine"), 0, at(0, 1, 0)));
        ASSERT_TRUE(services.bones->add_bone(str_shared("head"), 1, at(0, 1.6f, 0)));
        // The key holds physics_name between the folder and the extension; if the two drift apart,
        // the model is not found and the forms have nothing to hit.
        files.files["content\\meshes\\characters\\hunter_ph.pbi33x"] = hunter_model();
        world = std::make_unique<cnx_world>(services);
        ASSERT_TRUE(world->init());
        // The previous global world is kept so that TearDown can put it back; the test's world
        // takes its place before the scene is created.
        saved = g_physics_world;
        g_physics_world = world.get();
        ASSERT_TRUE(world->create_scene(false));
        world->models()->set_files(files);
    }
    void TearDown() override {
        world->release_level(true, true);
        world->shutdown();
        // Restored before the world is destroyed, so the global does not point at a dead object.
        g_physics_world = saved;
        world.reset();
    }
    // The form is made from a weak reference, so the test has to hold the owner for as long as it
    // expects hits.
    ref_ptr<cform> bone_form_of(owner_object& o) {
        weak_ref w;
        w.set_object(&o);
        return cform_factory::instance().create_bone_form(w);
    }
    // Casts 20 metres along -z, so an origin at z = 5 looks at the model from the front and only x
    // and y choose what is hit.
    static std::vector<ray_hit> hits(const cform& f, const vec3f& origin) {
        collision_ray r;
        r.origin = origin;
        r.dir = {0, 0, -1};
        r.range = 20;
        r.mode = ray_entry_only;
        std::vector<ray_hit> out;
        // The sink carries an untyped pointer and a function without captures; the cast inside
        // must name the very type of out, as nothing checks it.
        ray_hit_sink sink{
            &out, [](void* c, const ray_hit& h) { static_cast<std::vector<ray_hit>*>(c)->push_back(h); }};
        f.ray_test(r, sink);
        return out;
    }

    visual_services services;
    model_files files;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
};

TEST_F(bone_forms, name_their_shapes_bones_the_first_shape_of_a_repeated_bone_first) {
    ref_ptr<owner_object> o(new owner_object);
    ref_ptr<cform> f = bone_form_of(*o);
    ASSERT_TRUE(f && f->accepts_query());
    const uint16_t spine = services.bones->find_bone(str_shared("spine"));
    const uint16_t head = services.bones->find_bone(str_shared("head"));
    EXPECT_EQ(f->bone_shape_count(), 3);
    EXPECT_EQ(f->shape_of_bone(spine), 0) << "spine has two shapes";
    EXPECT_EQ(f->shape_of_bone(head), 2);
    // 255 stands for no shape and, below, 0xFFFF for no bone; shape 3 is one past the last.
    EXPECT_EQ(f->shape_of_bone(0), 255) << "the root has none";
    EXPECT_EQ(f->bone_of_shape(1), spine);
    EXPECT_EQ(f->bone_of_shape(3), 0xFFFF);
    EXPECT_TRUE(f->has_bone(head));
    EXPECT_FALSE(f->has_bone(0));
}

TEST_F(bone_forms, rays_hit_the_bones_where_the_pose_and_the_owner_put_them) {
    ref_ptr<owner_object> o(new owner_object);
    ref_ptr<cform> f = bone_form_of(*o);
    const uint16_t head = services.bones->find_bone(str_shared("head"));
    std::vector<ray_hit> h = hits(*f, {0, 1.7f, 5});
    ASSERT_EQ(h.size(), 1u);
    // The head's sphere has its centre at z = 0 and radius 0.15, so the ray from z = 5 enters
    // after 5 - 0.15 = 4.85. The spine's upper sphere ends at height 1.4, so it adds no second
    // hit.
    EXPECT_NEAR(h[0].distance, 4.85f, 1e-3f);
    EXPECT_EQ(h[0].index, head);
    // The head turned aside by a metre: the ray through its bind place misses, one beside hits.
    o->head_offset = at(1, 0, 0);
    // The form is not rebuilt between these queries, so the bone's pose has to be fetched anew for
    // each ray.
    EXPECT_TRUE(hits(*f, {0, 1.7f, 5}).empty());
    EXPECT_EQ(hits(*f, {1, 1.7f, 5}).size(), 1u);
    // The owner placed elsewhere takes its bones along.
    o->head_offset = matrix::identity();
    o->world = at(0, 0, -2);
    h = hits(*f, {0, 1.7f, 5});
    ASSERT_EQ(h.size(), 1u);
    // With the owner at z = -2 the way is 5 + 2 - 0.15 = 6.85.
    EXPECT_NEAR(h[0].distance, 6.85f, 1e-3f);
    // Far outside the visual's sphere nothing is tested.
    EXPECT_TRUE(hits(*f, {0, 30, 5}).empty());
}

TEST_F(bone_forms, two_owners_of_one_visual_share_an_actor_and_the_second_keeps_it) {
    ref_ptr<owner_object> a(new owner_object), b(new owner_object);
    ref_ptr<cform> fa = bone_form_of(*a), fb = bone_form_of(*b);
    // Two forms but one link, since both owners show the same visual. It has to outlive the first
    // release, so that the second owner is still hit, and go with the last.
    EXPECT_EQ(world->raycast()->link_count(), 1u);
    fa->release_form(true);
    EXPECT_FALSE(fa->accepts_query());
    EXPECT_EQ(hits(*fb, {0, 1.7f, 5}).size(), 1u);
    fb->release_form(true);
    EXPECT_EQ(world->raycast()->link_count(), 0u);
}

TEST_F(bone_forms, without_a_physics_model_or_an_owner_nothing_is_hit) {
    services.physics_name = "characters\\nobody";
    ref_ptr<owner_object> o(new owner_object);
    ref_ptr<cform> f = bone_form_of(*o);
    EXPECT_FALSE(f->accepts_query());
    EXPECT_TRUE(hits(*f, {0, 1.7f, 5}).empty());
    // An empty reference stands for an owner that is already gone; the factory must still return a
    // form that can be queried.
    ref_ptr<cform> orphan = cform_factory::instance().create_bone_form({});
    EXPECT_TRUE(hits(*orphan, {0, 1.7f, 5}).empty());
}

} // namespace

#include "physics/world/ph_model_library.h"
#include "physics/world/queries/shape_ray.h"
#include "physics/world/forms/shell_proxy_form.h"

namespace {

// A holder whose shell is one unit sphere at x, bone 7; its box query reports when the box holds x.
struct sphere_holder final : physics_shell_holder, shell_ray_source {
    float x = 0;
    void on_model_ready(ph_model&) override {}
    const shell_ray_source* shell_rays() const override { return this; }
    bool shell_box_query(const collision_box& box, const ray_hit_sink&) const override {
        // Only the x extent is compared, and the sink is never called; the answer alone shows that
        // the query reached the holder.
        return box.min.x <= x && x <= box.max.x;
    }
    void lock_read() const override {}
    void unlock_read() const override {}
    uint32_t part_count() const override { return 1; }
    uint32_t element_count(uint32_t) const override { return 1; }
    bool element(uint32_t, uint32_t, shape_ray_record& out, uint16_t& bone) const override {
        out.geometry = px::geometry::make_sphere(1);
        // Only the position is set; the rotation stays as the record came, which makes no
        // difference to a sphere.
        out.pose.p = {x, 0, 0};
        bone = 7;
        return true;
    }
    bool bone_visible(uint16_t) const override { return true; }
    const bone_part* variant_parts(uint32_t& n) const override {
        n = 0;
        return nullptr;
    }
    const bone_part* default_parts(uint32_t& n) const override {
        n = 0;
        return nullptr;
    }
};

TEST(shell_proxy_form, answers_through_its_targets_shell_and_nothing_once_it_died) {
    ref_ptr<sphere_holder> holder(new sphere_holder);
    holder->x = 5;
    ref_ptr<cform> f = cform_factory::instance().create_proxy_form_for(holder.get(), {});
    ASSERT_TRUE(f && f->accepts_query());
    collision_ray r;
    r.origin = {0, 0, 0};
    r.dir = {1, 0, 0};
    r.range = 20;
    r.mode = ray_entry_only;
    std::vector<ray_hit> got;
    ray_hit_sink sink{&got,
                      [](void* c, const ray_hit& h) { static_cast<std::vector<ray_hit>*>(c)->push_back(h); }};
    ASSERT_TRUE(f->ray_test(r, sink));
    ASSERT_EQ(got.size(), 1u);
    // The unit sphere at x = 5 is entered at 5 - 1 = 4. The hit must carry the holder's bone, 7,
    // and name the proxy form itself.
    EXPECT_NEAR(got[0].distance, 4.0f, 1e-4f);
    EXPECT_EQ(got[0].index, 7);
    EXPECT_EQ(got[0].form, f.get());
    collision_box box;
    box.min = {4, -1, -1, 0};
    box.max = {6, 1, 1, 0};
    EXPECT_TRUE(f->box_query(box, {}));
    // This drops the test's only reference. The form must not keep its target alive, and from here
    // each query has to answer false instead of reaching the dead holder.
    holder = nullptr; // the target dies
    EXPECT_FALSE(f->accepts_query());
    EXPECT_FALSE(f->ray_test(r, sink));
    EXPECT_FALSE(f->box_query(box, {}));
}

} // namespace
