#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "physics/forces/cnx_force_field.h"
#include "physics/forces/force_field.h"
#include "physics/world/queries/group_filter.h"
#include "testing/px_callbacks.h"

namespace {

constexpr float dt = 1.0f / 60.0f;

// A scene without gravity, the world's group filter, and one field of constant (0, 10, 0) over a
// sphere of radius 5 at the origin.
class force_field_scene : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0);
        px::scene_desc d(sdk->tolerances());
        d.shader = &collision_filter_shader;
        d.filter_block = collision_group_table;
        d.filter_block_size = sizeof collision_group_table;
        scene = sdk->create_scene(d);
        kernel.params.constant = {0, 10, 0};
    }
    void TearDown() override {
        delete field;
        for (px::particle_system* p : systems)
            p->release();
        sdk->release();
        found->release();
    }
    NxForceField* make_field(force_field_desc d = {}) {
        force_field_shape_desc sphere;
        sphere.radius = 5;
        d.shapes = &sphere;
        d.shape_count = 1;
        d.kernel = &kernel;
        d.filter_data = {0xF1, 0, 0xFFFFFFFFu, 0};
        d.shader = &collision_filter_shader;
        field = NxForceField::create(scene, d);
        return field;
    }
    px::rigid_dynamic* body_at(const px::vec3& p, float mass, bool kinematic = false) {
        px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, p});
        px::shape* s = sdk->create_shape(px::geometry::make_box({0.25f, 0.25f, 0.25f}), &mat, 1, true, 3);
        s->set_simulation_filter({3, 0, 0, 0});
        s->set_query_filter({3, 0, 0, 0});
        b->attach_shape(*s);
        b->set_mass(mass);
        b->set_actor_flag(px::actor_disable_gravity, true);
        if (kinematic) b->set_body_flag(px::body_kinematic, true);
        scene->add_actor(*b);
        return b;
    }
    // Slot i holds particle i unless slots are given.
    px::particle_system* particles_at(const std::vector<px::vec3>& at, std::vector<uint32_t> slots = {}) {
        uint32_t capacity = uint32_t(at.size()) + 8;
        for (uint32_t s : slots)
            capacity = std::max(capacity, s + 8);
        px::particle_system* p = sdk->create_particle_system(capacity, false);
        px::particle_settings s = p->settings();
        s.particle_mass = 1;
        p->set_settings(s);
        p->set_actor_flag(px::actor_disable_gravity, true);
        p->set_read_flag(px::particle_read_velocity, true);
        p->set_simulation_filter({16, 0, 0, 0});
        if (slots.empty()) {
            slots.resize(at.size());
            for (uint32_t i = 0; i < slots.size(); ++i)
                slots[i] = i;
        }
        p->create_particles(uint32_t(at.size()), slots.data(), 4, at.data(), sizeof(px::vec3), nullptr, 0);
        scene->add_particle_system(*p);
        systems.push_back(p);
        return p;
    }
    void step() {
        field->update(0.5f);
        scene->simulate(dt);
        scene->fetch_results(true);
    }

    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    force_field_kernel kernel;
    NxForceField* field = nullptr;
    std::vector<px::particle_system*> systems;
};

TEST_F(force_field_scene, rigidInteractionDecidesWhatABodyReceives) {
    struct {
        const char* name;
        uint32_t interaction, flags;
        float mass;
        float expected_dv; // velocity gained in one step
    } cases[] = {
        {"interaction 4 pushes nothing", ff_interaction_off, 0, 2, 0},
        {"interaction 3 is a force", ff_interaction_on, 0, 2, 10.0f / 2 * dt},
        {"interaction 3 with 0x100: half the force as an acceleration", ff_interaction_on, ff_divide_by_mass,
         2, 10.0f / 2 * dt},
        {"any other value is an acceleration", 0, 0, 2, 10.0f * dt},
    };
    for (const auto& c : cases) {
        force_field_desc d;
        d.rigid_interaction = c.interaction;
        d.flags = c.flags;
        make_field(d);
        px::rigid_dynamic* b = body_at({1, 0, 0}, c.mass);
        px::rigid_dynamic* outside = body_at({8, 0, 0}, c.mass);
        step();
        EXPECT_NEAR(b->linear_velocity().y, c.expected_dv, 1e-4f) << c.name;
        EXPECT_EQ(outside->linear_velocity().y, 0.0f) << c.name;
        delete field;
        field = nullptr;
        b->release();
        outside->release();
    }
}

TEST_F(force_field_scene, ownActorAndKinematicBodiesAreNeverPushed) {
    px::rigid_dynamic* carrier = body_at({0, 0, 0}, 1);
    px::rigid_dynamic* kinematic = body_at({2, 0, 0}, 1, true);
    px::rigid_dynamic* plain = body_at({-2, 0, 0}, 1);
    force_field_desc d;
    d.actor = carrier;
    make_field(d);
    step();
    EXPECT_EQ(carrier->linear_velocity().y, 0.0f);
    EXPECT_EQ(kinematic->linear_velocity().y, 0.0f);
    EXPECT_GT(plain->linear_velocity().y, 0.0f);
    // The field moves with its actor: a body left behind is outside once the actor is far away.
    carrier->set_global_pose({{}, {20, 0, 0}});
    const float before = plain->linear_velocity().y;
    step();
    EXPECT_EQ(plain->linear_velocity().y, before);
}

TEST_F(force_field_scene, activeExcludeGroupTakesBodiesAway) {
    make_field();
    force_field_shape_desc hole;
    hole.radius = 1;
    hole.pose[3][0] = 3;
    force_field_group_desc gd{ff_group_exclude, &hole, 1, nullptr};
    NxForceFieldShapeGroup exclude(gd, scene, nullptr);
    field->add_shape_group(&exclude);
    px::rigid_dynamic* held = body_at({3, 0, 0}, 1);
    step();
    EXPECT_GT(held->linear_velocity().y, 0.0f) << "an exclude group does nothing until it is active";
    exclude.group_active = 1;
    const float before = held->linear_velocity().y;
    step();
    EXPECT_EQ(held->linear_velocity().y, before);
    field->remove_shape_group(&exclude);
    EXPECT_TRUE(exclude.fields.empty());
}

TEST_F(force_field_scene, particlesInsideTheIncludeGroupTakeTheScaledKernel) {
    // Interaction 3 without 0x20: impulses of the kernel's force times the scale (0.5).
    make_field();
    px::particle_system* p = particles_at({{0, 0, 0}, {1, 1, 1}, {-2, 0, 1}, {1, -3, 0}});
    step();
    const px::particle_read_data& d = p->lock_read_data();
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(d.velocities[i].y, 5.0f, 1e-4f) << i;
    p->unlock_read_data();
    // A particle outside the sphere: the whole box fails, so each particle is tested.
    px::particle_system* q = particles_at({{0, 0, 0}, {0, 6, 0}});
    step();
    const px::particle_read_data& e = q->lock_read_data();
    EXPECT_NEAR(e.velocities[0].y, 5.0f, 1e-4f);
    EXPECT_EQ(e.velocities[1].y, 0.0f);
    q->unlock_read_data();
}

TEST_F(force_field_scene, aWholeSystemWithEmptySlotsIsPushedSlotBySlot) {
    // Runs longer than the kernel's chunk and holes between them: every particle once, in its slot.
    make_field();
    std::vector<px::vec3> at(300, px::vec3{0.1f, 0, 0});
    std::vector<uint32_t> slots(300);
    for (uint32_t i = 0; i < 300; ++i)
        slots[i] = i + (i >= 200 ? 3 : 0) + (i >= 250 ? 1 : 0);
    px::particle_system* p = particles_at(at, slots);
    step();
    const px::particle_read_data& d = p->lock_read_data();
    ASSERT_EQ(d.valid_count, 300u);
    for (uint32_t i = 0; i < d.valid_range; ++i) {
        const bool valid = (d.valid_bitmap[i >> 5] >> (i & 31)) & 1;
        if (valid) {
            EXPECT_NEAR(d.velocities[i].y, 5.0f, 1e-4f) << i;
        }
    }
    p->unlock_read_data();
}

TEST_F(force_field_scene, particleInteractionFourOrAFilteredSystemIsLeftAlone) {
    force_field_desc d;
    d.particle_interaction = ff_interaction_off;
    make_field(d);
    px::particle_system* p = particles_at({{0, 0, 0}});
    step();
    EXPECT_EQ(p->lock_read_data().velocities[0].y, 0.0f);
    p->unlock_read_data();
    field->set_particle_interaction(ff_interaction_on);
    p->set_simulation_filter({2, 0, 0, 0}); // group 2 and the field's group 17 never meet
    step();
    EXPECT_EQ(p->lock_read_data().velocities[0].y, 0.0f);
    p->unlock_read_data();
}

TEST(force_field_groups, includeGroupsSortAheadOfExcludeGroups) {
    force_field_desc d;
    NxForceField* f = NxForceField::create(nullptr, d);
    ASSERT_NE(f, nullptr);
    force_field_group_desc include{0, nullptr, 0, nullptr}, exclude{ff_group_exclude, nullptr, 0, nullptr};
    NxForceFieldShapeGroup a(exclude, nullptr, nullptr), b(exclude, nullptr, nullptr),
        c(include, nullptr, nullptr);
    f->add_shape_group(&a);
    f->add_shape_group(&b);
    f->add_shape_group(&c);
    f->sort_groups();
    const u_vector<NxForceFieldShapeGroup*>& g = f->groups();
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], &f->get_include_group());
    EXPECT_EQ(g[1], &c);
    EXPECT_EQ(g[2], &b);
    EXPECT_EQ(g[3], &a);
    EXPECT_EQ(f->shape_group_count(), 3u);
    f->reset_group_iterator();
    EXPECT_EQ(f->next_group(), &c) << "the iterator skips the field's own group";
    delete f;
    EXPECT_TRUE(a.fields.empty()) << "a field leaves the groups it used";
}

force_field_volume sphere_volume(float r, vec3f at = {0, 0, 0}) {
    force_field_volume v;
    v.type = volume_sphere, v.radius = r, v.v = at;
    v.pose[3][0] = at.x, v.pose[3][1] = at.y, v.pose[3][2] = at.z;
    return v;
}

force_field_description description(uint8_t kind, uint32_t bits,
                                    std::initializer_list<force_field_volume> vols) {
    force_field_description d;
    d.params.flags = kind | bits;
    for (const force_field_volume& v : vols)
        d.volumes.push_back(v);
    return d;
}

TEST(force_field_object, kernelParametersByKind) {
    force_field_volume capsule;
    capsule.type = volume_capsule, capsule.radius = 2, capsule.height = 5;
    force_field_description d = description(0, 0, {capsule});
    const float p[9] = {3, 0.01f, 4, 6, 7, 0, 0, 0, 0};
    std::copy(p, p + 9, d.params.params);
    force_field_kernel_desc k;
    EXPECT_EQ(force_field_kernel_params(d, k), 0);
    EXPECT_EQ(k.position_multiplier[0][0], 0.0f) << "0.01 squared is not above 0.001";
    EXPECT_FLOAT_EQ(k.position_target.x, 0.6f);
    EXPECT_EQ(k.velocity_target.y, 7.0f);
    EXPECT_EQ(k.velocity_target.z, 6.0f);
    EXPECT_EQ(k.velocity_multiplier[1][1], 4.0f);
    EXPECT_EQ(k.velocity_multiplier[2][2], 3.0f);
    EXPECT_EQ(k.noise.y, 1.0f) << "0.4 x 5 capped at 1";
    EXPECT_FLOAT_EQ(k.noise.z, 0.3f);
    EXPECT_EQ(k.torus_radius, 1.0f);
    EXPECT_EQ(k.word, 7u);
    d.params.params[1] = 0.1f;
    force_field_kernel_params(d, k);
    EXPECT_FLOAT_EQ(k.position_multiplier[0][0], 0.1f);
    // A velocity multiplier too small to matter stays zero.
    force_field_description tiny = description(1, 0, {});
    tiny.params.params[0] = 0.03f;
    tiny.params.params[1] = 2;
    force_field_kernel_params(tiny, k);
    EXPECT_EQ(k.velocity_multiplier[0][0], 0.0f);
    EXPECT_EQ(k.velocity_target.x, 2.0f);
}

TEST_F(force_field_scene, objectCoordinatesFollowKindAndVolumes) {
    force_field_volume box;
    box.type = volume_box, box.v = {1, 1, 1};
    struct {
        force_field_description d;
        uint32_t coordinates;
    } cases[] = {
        {description(2, 0, {sphere_volume(1)}), ff_spherical},
        {description(2, 0, {sphere_volume(1), box}), ff_cartesian},
        {description(0, 0, {sphere_volume(1)}), ff_cylindrical},
        {description(3, 0, {sphere_volume(1)}), ff_cylindrical},
        {description(1, 0, {box}), ff_spherical},
        {description(10, 0, {sphere_volume(1)}), ff_cartesian},
    };
    for (const auto& c : cases) {
        cnx_force_field o(scene, c.d);
        ASSERT_TRUE(o.has_force_field());
        EXPECT_EQ(o.primary()->get_coordinates(), c.coordinates) << int(c.d.params.kind());
        EXPECT_EQ(o.primary()->get_include_group().shapes.size(), c.d.volumes.size());
        EXPECT_EQ(o.secondary(), nullptr);
    }
}

TEST_F(force_field_scene, objectKindsPushAsTheirKernelsSay) {
    struct {
        const char* name;
        uint8_t kind;
        vec3f at;
        vec3f expected_dv;
    } cases[] = {
        {"kind 9 exerts nothing", 9, {1, 0, 0}, {0, 0, 0}},
        {"kind 5 drives towards the target velocity", 5, {1, 0, 0}, {0, 6 * dt, 0}},
        {"kind 10 pushes along the radius", 10, {2, 0, 0}, {5 * dt, 0, 0}},
        {"kind 10 gives nothing straight above the centre", 10, {0, 2, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        force_field_description d = description(c.kind, ff_active | ff_rigid, {sphere_volume(4)});
        d.params.params[0] = 1;
        d.params.params[1] = 5;
        cnx_force_field o(scene, d);
        o.target_velocity = {0, 3, 0};
        o.gain = 2;
        px::rigid_dynamic* b = body_at({c.at.x, c.at.y, c.at.z}, 1);
        o.update(1);
        scene->simulate(dt);
        scene->fetch_results(true);
        const px::vec3 v = b->linear_velocity();
        EXPECT_NEAR(v.x, c.expected_dv.x, 1e-4f) << c.name;
        EXPECT_NEAR(v.y, c.expected_dv.y, 1e-4f) << c.name;
        EXPECT_NEAR(v.z, c.expected_dv.z, 1e-4f) << c.name;
        b->release();
    }
}

TEST_F(force_field_scene, interactionStartsFromActiveAndARefreshSwitchesItOn) {
    cnx_force_field idle(scene, description(1, ff_rigid | ff_particles, {sphere_volume(1)}));
    EXPECT_FALSE(idle.is_active_locked()) << "not active: every kind starts at 4";
    idle.refresh();
    EXPECT_TRUE(idle.is_active_locked());
    EXPECT_EQ(idle.primary()->get_rigid_interaction(), ff_interaction_on);
    EXPECT_EQ(idle.primary()->get_interaction_2(), ff_interaction_off);
    EXPECT_EQ(idle.primary()->get_particle_interaction(), ff_interaction_on);
    EXPECT_EQ(idle.primary()->get_interaction_3(), ff_interaction_off);
    idle.set_interaction(false);
    EXPECT_FALSE(idle.is_active());
    // An own description takes a new power; the linear kernel sees it.
    idle.set_power(2, 7);
    EXPECT_EQ(static_cast<force_field_kernel*>(idle.primary()->get_kernel())->params.velocity_target.x, 7.0f);
    cnx_force_field none(scene, description(1, ff_active, {sphere_volume(1)}));
    EXPECT_FALSE(none.is_active()) << "active, but no kind enabled";
}

TEST_F(force_field_scene, worldBoundsFollowTheVolumesAndThePose) {
    force_field_volume capsule;
    capsule.type = volume_capsule, capsule.radius = 1, capsule.height = 4;
    cnx_force_field o(scene, description(1, 0, {capsule}));
    vec3f lo, hi;
    o.world_bounds(lo, hi);
    EXPECT_EQ(lo.x, -1.0f);
    EXPECT_EQ(lo.y, -3.0f);
    EXPECT_EQ(hi.y, 3.0f);
    EXPECT_EQ(hi.z, 1.0f);
    EXPECT_TRUE(o.overlaps({1, 3, 1, 0}, {5, 5, 5, 0})) << "touching counts";
    EXPECT_FALSE(o.overlaps({1.1f, 0, 0, 0}, {5, 5, 5, 0}));
    // A scaled pose only moves the field: its axes are normalised.
    matrix m = matrix::identity();
    m[0][0] = m[1][1] = m[2][2] = 3;
    m[3][0] = 10;
    o.set_pose(m);
    o.world_bounds(lo, hi);
    EXPECT_FLOAT_EQ(lo.x, 9.0f);
    EXPECT_FLOAT_EQ(hi.y, 3.0f);
    cnx_force_field empty(scene, description(1, 0, {}));
    empty.world_bounds(lo, hi);
    EXPECT_GT(lo.x, hi.x);
    EXPECT_FALSE(empty.overlaps({-1e30f, -1e30f, -1e30f, 0}, {1e30f, 1e30f, 1e30f, 0}));
}

struct owner_source final : force_field_source {
    const force_field_description* force_field_of(const weak_ref&) const override {
        return alive ? &d : nullptr;
    }
    bool owner_transform(const weak_ref&, matrix& out) const override {
        out = world;
        return alive;
    }
    force_field_description d;
    matrix world = matrix::identity();
    bool alive = true;
};

TEST_F(force_field_scene, ownerScaleSizesTheShapesAndTheRotationPartTurnsBodies) {
    owner_source src;
    src.d = description(9, ff_active | ff_rigid | ff_rotation, {sphere_volume(1)});
    src.d.params.rotation_power = {0, 4, 0};
    src.world[0][0] = 2, src.world[1][1] = 2, src.world[2][2] = 2;
    src.world[3][1] = 1;
    cnx_force_field o(scene, &src, weak_ref());
    ASSERT_NE(o.secondary(), nullptr);
    const auto* s = static_cast<const ff_sphere_shape*>(o.primary()->get_include_group().shapes[0]);
    EXPECT_EQ(s->radius, 2.0f) << "the owner's scale sizes the volume";
    EXPECT_EQ(o.primary()->get_pose()[0][0], 1.0f) << "the pose is not scaled";
    EXPECT_EQ(o.primary()->get_pose()[3][1], 1.0f);
    px::rigid_dynamic* b = body_at({1.5f, 1, 0}, 1);
    o.update(1);
    scene->simulate(dt);
    scene->fetch_results(true);
    EXPECT_EQ(b->linear_velocity().y, 0.0f);
    EXPECT_GT(b->angular_velocity().y, 0.0f);
    src.alive = false;
    o.follow_owner();
    EXPECT_EQ(o.primary()->get_pose()[3][1], 0.0f) << "a gone owner places the field at the identity";
}

} // namespace
