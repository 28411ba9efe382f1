// A frame of 200 shells of 16 kinematic bodies following their animation, where a few bones move
// each frame: the shell's update (one locked pass a shell, bodies whose bone moved under 0.001
// left alone) against a naive loop that sets every body's target and pose and reads every bone back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

// Compares two ways of carrying bone poses over to kinematic bodies. world builds the skeletons,
// shells and actors once, and both benchmarks share it through the_world(). Each iteration first
// lets animate write a few bone matrices, then either calls update on each shell or walks the
// elements by hand, computing and setting each body's pose. The call to animate is inside the
// timed loop on both sides.
constexpr int shell_count = 200;
constexpr int bones_per_shell = 16;
constexpr int moving_bones = 2;

struct plain_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        // aligned_alloc expects a size that is a multiple of the alignment, so it is rounded up to
        // the next 16: 20 becomes 32, and 32 stays 32.
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override { std::free(p); }
};
struct no_errors final : px::error_callback {
    void report_error(uint32_t, const char*, const char*, int) override {}
};

// Stands in for the game object behind a shell: it supplies a fixed transform and the skeleton
// instance, and ignores activity reports.
struct bench_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return true; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "bench"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    matrix xform = matrix::identity();
    skeleton_instance* inst = nullptr;
};

struct world {
    world() {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, px::tolerances_scale{}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        scene = sdk->create_scene(d);
        skel = ref_ptr<skeleton>(new skeleton);
        for (int b = 0; b < bones_per_shell; ++b) {
            matrix m = matrix::identity();
            // Translation sits in the fourth row. Bones stand 0.3 apart in a column, so bone 4 is
            // at 1.2.
            m.m[3][1] = float(b) * 0.3f;
            char name[8];
            std::snprintf(name, sizeof name, "b%d", b);
            // Each bone hangs from the one before it and bone 0 has no parent, so parents are
            // added ahead of their children.
            skel->add_bone(str_shared(name), b ? uint16_t(b - 1) : bone_none, m);
        }
        // Sized once, before the loop, because each shell is given the address of its owner.
        // Growing the vector later would move the owners and leave those pointers dangling.
        owners.resize(shell_count);
        for (int s = 0; s < shell_count; ++s) {
            auto* inst = new skeleton_instance(skel.get());
            auto* shell = new cphysics_shell(nullptr);
            owners[s].inst = inst;
            owners[s].xform.m[3][0] = float(s) * 3.0f;
            shell->bind_owner(&owners[s]);
            for (uint16_t b = 0; b < bones_per_shell; ++b) {
                // Bone first, owner second: the translation is in the last row, so this order
                // takes the bone's pose through the owner's transform into the world. The baseline
                // has to multiply in the same order.
                const matrix bw = matrix_mul(inst->bone_matrix(b), owners[s].xform);
                px::rigid_dynamic* a = sdk->create_rigid_dynamic(matrix_to_transform(bw));
                a->attach_shape(
                    *sdk->create_shape(px::geometry::make_box({0.1f, 0.1f, 0.1f}), &mat, 1, true, 3));
                a->set_body_flag(px::body_kinematic, true);
                scene->add_actor(*a);
                auto* e = new shell_element;
                shell->add_element(e);
                // The element is bound with the bone's own matrix, while the actor was created at
                // the world pose computed from it.
                e->bind(a, b, inst->bone_matrix(b));
            }
            shell->set_mode(true);
            instances.push_back(inst);
            shells.push_back(shell);
        }
    }
    ~world() {
        // Shells go first, as their elements are bound to actors and their owners point at the
        // skeleton instances. The instances follow, then the SDK, and last the foundation.
        for (cphysics_shell* s : shells) {
            s->clear();
            delete s;
        }
        for (skeleton_instance* i : instances)
            delete i;
        sdk->release();
        found->release();
    }
    // The animation moves a couple of bones a frame.
    void animate(int frame) {
        for (skeleton_instance* inst : instances)
            for (int k = 0; k < moving_bones; ++k) {
                // The pair of bones advances with the frame: frame 0 writes bones 0 and 1, frame 1
                // writes 2 and 3, and frame 8 starts again at 0.
                const uint16_t b = uint16_t((frame * moving_bones + k) % bones_per_shell);
                matrix m = inst->bone_matrix(b);
                m.m[3][2] = (frame & 1) ? 0.05f : 0.0f;
                inst->set_bone_matrix(b, m);
            }
    }
    plain_alloc alloc;
    no_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    ref_ptr<skeleton> skel;
    std::vector<bench_owner> owners;
    std::vector<skeleton_instance*> instances;
    std::vector<cphysics_shell*> shells;
};

world& the_world() {
    // Built on the first call, outside the timed loops, and destroyed at exit. The second
    // benchmark to run finds the bones and bodies as the first one left them, although its frame
    // count starts at 0.
    static world w;
    return w;
}

void shell_update_ours(benchmark::State& state) {
    world& w = the_world();
    int frame = 0;
    for (auto _ : state) {
        w.animate(frame++);
        // Adding up the results and passing the sum to DoNotOptimize keeps the compiler from
        // treating them as unused.
        uint32_t n = 0;
        for (int s = 0; s < shell_count; ++s)
            n += w.shells[s]->update(w.owners[s].xform);
        benchmark::DoNotOptimize(n);
    }
}

void shell_update_baseline(benchmark::State& state) {
    world& w = the_world();
    int frame = 0;
    for (auto _ : state) {
        w.animate(frame++);
        float sum = 0.0f;
        for (int s = 0; s < shell_count; ++s) {
            cphysics_shell* shell = w.shells[s];
            // owners, instances and shells were filled in the same order, so one index picks
            // matching entries from all three.
            skeleton_instance* inst = w.instances[s];
            for (uint32_t i = 0; i < shell->element_count(); ++i) {
                shell_element* e = shell->element(i);
                const matrix bw = matrix_mul(inst->bone_matrix(e->bone_id()), w.owners[s].xform);
                const px::transform t = matrix_to_transform(unit_rows(bw));
                px::rigid_dynamic* d = e->actor()->as_dynamic();
                d->set_kinematic_target(t);
                d->set_global_pose(t, false);
                // Stands for reading the pose back. The sum is used after the loop so that these
                // reads are not optimised away.
                sum += inst->bone_matrix(e->bone_id()).m[3][1];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(shell_update_ours);
BENCHMARK(shell_update_baseline);

} // namespace
