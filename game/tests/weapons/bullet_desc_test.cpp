/*
 * Checks that bullet_desc holds its models by counted reference: a copy adds one, an assignment
 * trades the old for the new, and the last release destroys the model a single time. The cases
 * rest on counted_model, whose destroy() raises an int owned by the test, so that int must outlive
 * the model. The last case copies the wider ammo_params block and compares this thread's heap call
 * count before and after.
 */
#include "core/memory/global_heap.h"
#include "game/items/ammo_params.h"
#include "game/weapons/bullets/bullet_desc.h"

#include <gtest/gtest.h>

namespace {

// A model that counts its destructions; the render front end is absent, so the last release
// destroys it at once.
struct counted_model : render_model {
    explicit counted_model(int* d) : destroyed(d) {}
    int* destroyed;
    void destroy() override {
        // Counted before the delete, because the pointer is itself a member of the object that
        // goes away.
        ++*destroyed;
        delete this;
    }
};

// Members end in reverse order: d lets go of both models while destroyed is still there to be
// counted in. The raw pointers only observe; the count of 1 belongs to d.
struct described {
    int destroyed = 0;
    render_model* tracer = new counted_model(&destroyed);
    render_model* trail = new counted_model(&destroyed);
    bullet_desc d;
    described() {
        d.tracer_mesh = ref_ptr<render_model>(tracer);
        d.trail_mesh = ref_ptr<render_model>(trail);
        d.bullet_particles = str_shared("tracer_sparks");
        d.k_power = 0.5f;
        d.material = 7;
        d.bullet_flags = 1;
        d.blast_raycast_type = 3;
    }
};

TEST(bullet_desc, aCopySharesTheModelsAndItsEndReleasesThemWithoutDestroying) {
    described s;
    ASSERT_EQ(s.tracer->ref_count(), 1);
    {
        bullet_desc copy(s.d);
        EXPECT_EQ(s.tracer->ref_count(), 2);
        EXPECT_EQ(s.trail->ref_count(), 2);
        EXPECT_EQ(copy.tracer_mesh.get(), s.tracer);
        EXPECT_EQ(copy.bullet_particles, s.d.bullet_particles) << "the same pooled name";
        EXPECT_EQ(copy.k_power, 0.5f);
        EXPECT_EQ(copy.material, 7u);
        EXPECT_EQ(copy.bullet_flags, 1u);
        EXPECT_EQ(copy.blast_raycast_type, 3u);
        EXPECT_EQ(copy.tracer_mesh_hud.get(), nullptr) << "a null model stays null";
    }
    EXPECT_EQ(s.tracer->ref_count(), 1);
    EXPECT_EQ(s.destroyed, 0);
}

TEST(bullet_desc, assigningReleasesWhatTheTargetHeldAndSelfAssignmentChangesNoCount) {
    described s, other;
    bullet_desc target(other.d);
    EXPECT_EQ(other.tracer->ref_count(), 2);
    target = s.d;
    EXPECT_EQ(other.tracer->ref_count(), 1) << "the old model lost the target's reference";
    EXPECT_EQ(s.tracer->ref_count(), 2);
    // Assigning through a reference makes a self-assignment that compilers do not warn about.
    bullet_desc& same = target;
    target = same;
    EXPECT_EQ(s.tracer->ref_count(), 2);
    EXPECT_EQ(s.trail->ref_count(), 2);
    EXPECT_EQ(target.tracer_mesh.get(), s.tracer);
}

TEST(bullet_desc, theLastReleaseDestroysTheModelOnce) {
    int destroyed = 0;
    {
        bullet_desc a;
        a.tracer_mesh = ref_ptr<render_model>(new counted_model(&destroyed));
        bullet_desc b(a);
        a.destroy();
        EXPECT_EQ(destroyed, 0) << "the copy still holds it";
        a.destroy();
        EXPECT_EQ(destroyed, 0) << "releasing twice releases nothing more";
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(bullet_desc, copiesOfTheBlockAllocateNothing) {
    described s;
    ammo_params block;
    static_cast<bullet_desc&>(block) = s.d;
    block.buck_shot = 8;
    // Read after the setup, whose models and names may call the heap; only the two copies, their
    // checks and their ends lie between the readings.
    const uint64_t before = global_heap::calls_on_this_thread();
    {
        ammo_params shot(block);
        bullet_desc part(shot);
        EXPECT_EQ(shot.buck_shot, 8);
        EXPECT_EQ(part.tracer_mesh.get(), s.tracer);
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
}

} // namespace
