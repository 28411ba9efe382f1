// A force field over a particle system of 4096 particles lying inside its include group: pushed
// with the whole-box test and the reused push buffer, against the same field made to test every
// particle (an extra include group forces it).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/forces/force_field.h"
#include "physics/world/queries/group_filter.h"
#include "testing/px_callbacks.h"

namespace {

// Builds one particle scene with one force field per benchmark and times NxForceField::update
// alone. Each benchmark constructs its own field_scene from the same seed, so both work on the
// same starting positions and the same field settings. The baseline adds one more shape group
// before its loop and takes it off afterwards. Neither loop steps the scene.
constexpr uint32_t particle_count = 4096;

struct field_scene {
    field_scene() {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        px::scene_desc d(sdk->tolerances());
        d.shader = &collision_filter_shader;
        d.filter_block = collision_group_table;
        d.filter_block_size = sizeof collision_group_table;
        scene = sdk->create_scene(d);
        particles = sdk->create_particle_system(particle_count, false);
        particles->set_read_flag(px::particle_read_velocity, true);
        particles->set_simulation_filter({16, 0, 0, 0});
        bench_rng rng{7};
        std::vector<px::vec3> at(particle_count);
        std::vector<uint32_t> slots(particle_count);
        for (uint32_t i = 0; i < particle_count; ++i) {
            at[i] = {rng.in(-1.5f, 1.5f), rng.in(-3.0f, 3.0f), rng.in(-1.5f, 1.5f)};
            slots[i] = i;
        }
        // Slot numbers are read 4 bytes apart, matching uint32_t. The null pointer with stride 0
        // means that no starting velocities are supplied.
        particles->create_particles(particle_count, slots.data(), 4, at.data(), sizeof(px::vec3), nullptr, 0);
        scene->add_particle_system(*particles);
        kernel.params.constant = {0, 10, 0};
        kernel.params.velocity_multiplier[0][0] = kernel.params.velocity_multiplier[1][1] = 1;
        kernel.params.velocity_target = {0, 2, 0};
        // An upright capsule holding every particle.
        force_field_shape_desc capsule;
        capsule.type = ff_shape_capsule;
        // The corners of the spawn box lie sqrt(1.5² + 1.5²) ≈ 2.12 from the vertical axis, inside
        // the radius of 3, and y stays within ±3. Widening the spawn ranges means checking these
        // sizes again.
        capsule.radius = 3;
        capsule.height = 8;
        force_field_desc fd;
        // The descriptor points at a local, so it must not be used after this constructor returns.
        fd.shapes = &capsule;
        fd.shape_count = 1;
        fd.kernel = &kernel;
        fd.filter_data = {0xF1, 0, 0xFFFFFFFFu, 0};
        fd.shader = &collision_filter_shader;
        fd.coordinates = ff_cylindrical;
        field = NxForceField::create(scene, fd);
    }
    ~field_scene() {
        // The field goes first, while the scene and particles it works on still exist. The SDK has
        // to be released before the foundation it was created from.
        delete field;
        particles->release();
        sdk->release();
        found->release();
    }
    // The foundation is created with the allocator and the error callback. As members they outlive
    // the destructor body, so they are still there when found is released.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found;
    px::physics* sdk;
    px::scene* scene;
    px::particle_system* particles;
    force_field_kernel kernel;
    NxForceField* field;
};

void force_field_particles_ours(benchmark::State& state) {
    field_scene s;
    for (auto _ : state)
        s.field->update(1.0f);
    state.SetItemsProcessed(int64_t(state.iterations()) * particle_count);
}

void force_field_particles_baseline(benchmark::State& state) {
    field_scene s;
    force_field_group_desc none;
    // Declared after s, so it is destroyed before the field is. The remove_shape_group call after
    // the loop therefore has to stay, or the field would be left with a group that is gone.
    NxForceFieldShapeGroup extra(none, s.scene, nullptr);
    s.field->add_shape_group(&extra);
    for (auto _ : state)
        s.field->update(1.0f);
    state.SetItemsProcessed(int64_t(state.iterations()) * particle_count);
    s.field->remove_shape_group(&extra);
}

BENCHMARK(force_field_particles_ours);
BENCHMARK(force_field_particles_baseline);

} // namespace
