// A real Bullet scene, a five-bone skeleton and an owner for the shell tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/physics_services.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/px_callbacks.h"

namespace shell_test {

// Fixed answers for what the shell asks of the engine. Only ms and frame can be changed, and
// nothing advances them on its own: stepping the scene leaves both alone, so a test that depends
// on time adds to ms itself.
struct clock_services final : physics_services {
    bool paused() const override { return false; }
    float frame_seconds() const override { return 1.0f / 60.0f; }
    uint32_t engine_ms() const override { return ms; }
    uint32_t frame_counter() const override { return frame; }
    float time_scale() const override { return 1.0f; }
    const char* command_line() const override { return ""; }
    uint32_t logical_processors() const override { return 1; }
    taskpool* tasks() const override { return nullptr; }
    const physics_owner* level_player() const override { return nullptr; }
    uint32_t ms = 10000;
    uint32_t frame = 1;
};

// Stands in for the object that owns a shell and counts the calls it receives. Tests change its
// public fields in mid-run, and the getters read them afresh on each call, so setting inst to
// null, for example, takes the visual away at once.
struct test_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return inst != nullptr; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "crate"; }
    bool attached_to_parent() const override { return parent; }
    // The returned value is the call count plus 1000, so the first call returns 1001 while
    // refreshes reads 1. Tests compare the plain counter.
    uint32_t refresh_physics() override { return ++refreshes + 1000; }
    void on_physics_activity() override { ++activity; }
    physics_owner* physics_self() override { return named; }
    matrix xform = matrix::identity();
    skeleton_instance* inst = nullptr;
    physics_owner* named = nullptr; // the bodies take part in the world's reports when set
    bool parent = false;
    uint32_t refreshes = 0;
    int activity = 0;
};

// The offset goes into row 3, the row the tests read positions from.
inline matrix translation(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The scene's reports of bodies that woke.
struct wake_recorder final : px::simulation_event_callback {
    // Batches are appended and nothing here clears the list, so it holds the wakes of the whole
    // test. The pointers are not owned.
    void on_wake(px::rigid_actor* const* actors, uint32_t count) override {
        woken.insert(woken.end(), actors, actors + count);
    }
    void on_sleep(px::rigid_actor* const*, uint32_t) override {}
    void on_contact(const px::contact_pair_header&, const px::contact_pair*, uint32_t) override {}
    void on_trigger(const px::trigger_pair*, uint32_t) override {}
    std::vector<px::rigid_actor*> woken;
};

class shell_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        ASSERT_NE(found, nullptr);
        sdk = px::create_physics(px::sdk_version, *found, px::tolerances_scale{}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        // Without gravity a body at rest stays put, so tests can compare exact positions; a test
        // that needs gravity switches it on itself.
        d.gravity = {0, 0, 0};
        d.flags = px::scene_enable_active_transforms;
        d.event_callback = &wakes;
        scene = sdk->create_scene(d);
        ASSERT_NE(scene, nullptr);
        skel = ref_ptr<skeleton>(new skeleton);
        // root, pelvis, spine, head, arm: each a metre above its parent.
        const char* names[5] = {"root", "pelvis", "spine", "head", "arm"};
        const uint16_t parents[5] = {bone_none, 0, 1, 2, 2};
        // The height passed is the bone's index, and bone i rests at y = i. That holds for the arm
        // too: it rests at 4 although its parent, the spine, is at 2.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(skel->add_bone(names[i], parents[i], translation(0, float(i), 0)));
        inst = new skeleton_instance(skel.get());
        owner.inst = inst;
        shell = new cphysics_shell(&services);
        shell->bind_owner(&owner);
    }
    void TearDown() override {
        // The teardown runs against the order of creation. The shell gives up its bodies while the
        // scene and its skeleton instance still exist, and the scene goes before the SDK objects
        // it was made from.
        shell->clear();
        delete shell;
        delete inst;
        scene->release();
        sdk->release();
        found->release();
    }
    // A box of the given mass at the bone's rest position, simulated unless kinematic.
    shell_element* add_box(uint16_t bone, float mass = 1.0f, bool kinematic = false) {
        // Only the translation of the rest matrix is used, so the body starts without rotation, at
        // (0, bone, 0).
        const matrix& b = inst->bone_matrix(bone);
        px::rigid_dynamic* a = sdk->create_rigid_dynamic({{}, {b.m[3][0], b.m[3][1], b.m[3][2]}});
        px::shape* s = sdk->create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &mat, 1, true, 3);
        a->attach_shape(*s);
        a->set_mass(mass);
        // The flag is set before bind, so the element meets a body that is already kinematic.
        if (kinematic) a->set_body_flag(px::body_kinematic, true);
        scene->add_actor(*a);
        shell_element* e = new shell_element;
        // The shell holds the element from here on; tests use the returned pointer but do not
        // delete it.
        shell->add_element(e);
        e->bind(a, bone, b);
        return e;
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            scene->simulate(1.0f / 60.0f);
            // Passing true waits for the step to finish, so poses and velocities can be read as
            // soon as step returns.
            scene->fetch_results(true);
        }
    }

    // The foundation is created with these two, and the scene keeps a pointer to wakes. As members
    // they outlive TearDown, where all of those are released.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    wake_recorder wakes;
    ref_ptr<skeleton> skel;
    skeleton_instance* inst = nullptr;
    clock_services services;
    test_owner owner;
    cphysics_shell* shell = nullptr;
};

} // namespace shell_test
