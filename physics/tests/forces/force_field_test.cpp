#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/forces/force_field.h"
#include "physics/world/group_filter.h"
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
    px::particle_system* particles_at(const std::vector<px::vec3>& at) {
        px::particle_system* p = sdk->create_particle_system(uint32_t(at.size()) + 8, false);
        px::particle_settings s = p->settings();
        s.particle_mass = 1;
        p->set_settings(s);
        p->set_actor_flag(px::actor_disable_gravity, true);
        p->set_read_flag(px::particle_read_velocity, true);
        p->set_simulation_filter({16, 0, 0, 0});
        std::vector<uint32_t> slots(at.size());
        for (uint32_t i = 0; i < slots.size(); ++i)
            slots[i] = i;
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

} // namespace
