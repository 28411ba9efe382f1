/*
 * Checks the cloth shell twice over: its free rules on plain values (capacity, where a reset takes
 * its vertices from, pin weights), then whole shells in a real simulated scene. The fixture cooks
 * a small sheet for each test, and make() creates shells from it, raised five units. A test drives
 * a shell by hand, calling update() with a frame number and a recording mesh that keeps the
 * vertices and bounds it is given. The cloths belong to the fixture's physics object, so the
 * shells are destroyed before that object is released.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/compression/half.h"
#include "physics/cloth/cloth_shell.h"
#include "testing/px_callbacks.h"

namespace {

// The scale can raise the capacity but not lower it: 100 x 0.5 gives 50 and stays 100. The top is
// 65535, so 40000 x 2 is cut to it. A scale that is not a number falls back to the 10 vertices.
TEST(cloth_shell_rules, capacityNeverFallsBelowTheVertices) {
    struct {
        uint32_t on;
        float scale;
        uint32_t vertices, expected;
    } cases[] = {{0, 3.0f, 100, 100}, {1, 1.0000001f, 65535, 65535}, {1, 1.5f, 100, 150},
                 {1, 0.5f, 100, 100}, {1, 2.0f, 40000, 65535},       {1, NAN, 10, 10}};
    for (const auto& c : cases) {
        cloth_model m;
        m.capacity_scale_on = c.on;
        m.capacity_scale = c.scale;
        m.vertices.resize(c.vertices);
        EXPECT_EQ(cloth_capacity(m), c.expected) << c.scale << " x " << c.vertices;
    }
}

// Distances are passed squared, so 400 is 20 units.
TEST(cloth_shell_rules, resetSourceFollowsTheDistanceLimit) {
    // 20 units from the camera: past the thin limit (240.25 + 1.5), inside the other (625 + 1.5).
    EXPECT_TRUE(cloth_reset_from_model(cloth_setting_thin, 400, true));
    EXPECT_FALSE(cloth_reset_from_model(0, 400, true));
    // 626.5 is exactly 625 + 1.5: the limit itself already counts as too far.
    EXPECT_TRUE(cloth_reset_from_model(0, 626.5f, true));
    EXPECT_TRUE(cloth_reset_from_model(0, 1, false)) << "a mesh with nothing to offer";
}

TEST(cloth_shell_rules, unpinningFindsTheFreeWeight) {
    u_vector<uint16_t> pinned;
    pinned.push_back(0);
    pinned.push_back(2);
    pinned.push_back(9); // past the particles: passed over
    // With no free particle to copy a weight from, unpinning falls back to 1; in the second array
    // it takes the 0.5 of a particle that is still free.
    px::cloth_particle all_pinned[3] = {{{}, 0}, {{}, 0}, {{}, 0}};
    cloth_pin(all_pinned, 3, pinned, false);
    EXPECT_EQ(all_pinned[0].inv_weight, 1.0f);
    EXPECT_EQ(all_pinned[1].inv_weight, 0.0f) << "not listed";
    px::cloth_particle some[3] = {{{}, 0}, {{}, 0.5f}, {{}, 0.5f}};
    cloth_pin(some, 3, pinned, false);
    EXPECT_EQ(some[0].inv_weight, 0.5f);
    cloth_pin(some, 3, pinned, true);
    EXPECT_EQ(some[2].inv_weight, 0.0f);
}

struct recording_mesh final : cloth_soft_mesh {
    // An empty state answers null, which the shell takes as a mesh with no vertices to offer.
    const cloth_vertex* simulated() const override { return state.empty() ? nullptr : state.data(); }
    void reset() override { ++resets; }
    void take(const cloth_vertex* v, uint32_t n, const uint16_t*, uint32_t, const vec3f& lo,
              const vec3f& hi) override {
        ++takes;
        // Copied, so the tests can look at the vertices after the call has returned.
        last.assign(v, v + n);
        min = lo, max = hi;
    }
    std::vector<cloth_vertex> state, last;
    int takes = 0, resets = 0;
    vec3f min{0, 0, 0}, max{0, 0, 0};
};

// A 3 x 3 flat sheet with its first row pinned, in a scene with gravity.
class cloth_shell_scene : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        scene = sdk->create_scene(d);
        px::vec3 at[9];
        for (int i = 0; i < 9; ++i) {
            cloth_vertex v;
            // Particle i sits at column i % 3 and row i / 3: 0 to 2 form the pinned row at z = 0,
            // and 8 is the far corner at (2, 0, 2).
            v.position = {float(i % 3), 0, float(i / 3)};
            v.second = {0, 1, 0};
            model.vertices.push_back(v);
            at[i] = {v.position.x, v.position.y, v.position.z};
        }
        const uint16_t idx[24] = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4, 3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7};
        for (uint16_t i : idx)
            model.indices.push_back(i);
        cloth_model_measure(model);
        // Cooked twice: without a buffer the call returns the size needed, then it fills the
        // buffer of that size.
        fabric.resize(px::cook_cloth(at, 9, idx, 8, nullptr, 0));
        px::cook_cloth(at, 9, idx, 8, fabric.data(), fabric.size());
        for (uint16_t i : {0, 1, 2})
            pinned.push_back(i);
    }
    void TearDown() override {
        // The members outlive this method, so the shells must be dropped here, while the sdk that
        // made their cloths still exists.
        shells.clear();
        sdk->release();
        found->release();
    }
    cloth_shell& make(uint32_t settings, float parameter = 1.0f) {
        // Held by pointer, so a reference returned earlier stays good when a second shell makes
        // the vector grow.
        shells.push_back(std::make_unique<cloth_shell>(settings, parameter, 0.0f));
        cloth_shell& s = *shells.back();
        matrix at = matrix::identity();
        at[3][1] = 5;
        EXPECT_TRUE(s.create(*sdk, *scene, model, fabric.data(), fabric.size(), at, pinned));
        return s;
    }
    void step(int n) {
        for (int i = 0; i < n; ++i) {
            scene->simulate(1.0f / 60);
            scene->fetch_results(true);
        }
    }

    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::scene* scene = nullptr;
    cloth_model model;
    std::vector<uint8_t> fabric;
    u_vector<uint16_t> pinned;
    std::vector<std::unique_ptr<cloth_shell>> shells;
    recording_mesh mesh;
};

TEST_F(cloth_shell_scene, createPlacesTheModelAndPinsItsRowInTheScene) {
    cloth_shell& s = make(cloth_setting_pin);
    EXPECT_EQ(s.capacity(), 9u);
    EXPECT_EQ(s.render_data()[4].position.y, 5.0f) << "placed at the owner";
    s.update(1, mesh);
    EXPECT_EQ(mesh.takes, 1);
    // One second of simulation, enough for the free edge to drop more than half a unit.
    step(60);
    s.update(2, mesh);
    px::cloth_particle p[9];
    s.cloth()->get_particles(p);
    EXPECT_EQ(p[0].inv_weight, 0.0f) << "the model's pinned row";
    EXPECT_EQ(p[1].position.y, 5.0f);
    EXPECT_LT(p[8].position.y, 4.5f) << "the free edge hangs";
    ASSERT_EQ(mesh.last.size(), 9u);
    EXPECT_EQ(mesh.last[8].position.y, p[8].position.y);
    EXPECT_NEAR(length(mesh.last[4].second), 1.0f, 1e-4f) << "normals handed with the positions";
}

TEST_F(cloth_shell_scene, anImpulseLastsTwoFramesAndOnePastTheParticlesIsIgnored) {
    cloth_shell& s = make(0);
    hit_desc h;
    // For a cloth the bone of a hit is a particle index: 8 is the last of the nine, and 9 further
    // down is the first one outside.
    h.bone = 8;
    h.impulse = 30;
    h.direction = normal16_pack(0, 0, 1);
    s.hit(h);
    s.update(10, mesh);
    px::quat a[9];
    s.cloth()->get_accelerations(a);
    // The scene is not stepped in this test, so what is read back comes from update() alone.
    EXPECT_NEAR(a[8].z, 30.0f, 0.5f);
    EXPECT_EQ(s.pending_accelerations(), 1u);
    s.update(11, mesh);
    s.cloth()->get_accelerations(a);
    EXPECT_NE(a[8].z, 0.0f) << "still pushing at N + 1";
    s.update(12, mesh);
    s.cloth()->get_accelerations(a);
    EXPECT_EQ(a[8].z, 0.0f) << "zeroed at N + 2";
    EXPECT_EQ(s.pending_accelerations(), 0u);
    h.bone = 9;
    s.hit(h);
    s.update(13, mesh);
    EXPECT_EQ(s.pending_accelerations(), 0u);
}

TEST_F(cloth_shell_scene, aSleepingClothWhoseBoundsWereHandedOverRefreshesNothing) {
    cloth_shell& s = make(cloth_setting_pin);
    s.update(1, mesh);
    EXPECT_EQ(mesh.takes, 1);
    EXPECT_EQ(mesh.min.x, 0.0f) << "the model's bounds as they are, the first time";
    // Asleep and with its bounds already delivered, the cloth has nothing new for the mesh, so
    // update(2) must not call take().
    s.cloth()->put_to_sleep();
    s.update(2, mesh);
    EXPECT_EQ(mesh.takes, 1);
    s.cloth()->wake_up();
    s.update(3, mesh);
    EXPECT_EQ(mesh.takes, 2);
    // The sheet spans 0 to 2 in x; centred, that becomes -1 to 1.
    EXPECT_EQ(mesh.min.x, -1.0f) << "later frames centre them";
}

TEST_F(cloth_shell_scene, aParkedClothGoesBackToAnOwnerOfTheSameModelAndSettings) {
    cloth_shell_cache cache;
    cloth_shell& a = make(5, 1.0f);
    cloth_shell& thin = make(cloth_setting_thin | 3, 7.0f);
    cache.park(&a, &model);
    cache.park(&thin, &model);
    EXPECT_EQ(scene->cloth_count(), 0u) << "parked cloths leave the scene";
    cloth_model other;
    EXPECT_EQ(cache.take(&other, 5, 1.0f), nullptr);
    // The parameter may differ a little: 0.02 away is refused here, 0.005 away is accepted below.
    EXPECT_EQ(cache.take(&model, 5, 1.02f), nullptr);
    EXPECT_EQ(cache.take(&model, 6, 1.0f), nullptr);
    EXPECT_EQ(cache.take(&model, 5, 1.005f), &a);
    // Parked with further setting bits and parameter 7, yet found by the thin bit and parameter 0.
    EXPECT_EQ(cache.take(&model, cloth_setting_thin, 0.0f), &thin) << "thin matches any parameter";
    EXPECT_EQ(cache.size(), 0u);
    matrix far = matrix::identity();
    far[3][0] = 100;
    // 20 units lies inside the limit for a cloth that is not thin, so it is the mesh's null state
    // that sends this reset to the model.
    a.reset(far, 20 * 20, mesh);
    EXPECT_EQ(scene->cloth_count(), 1u);
    EXPECT_EQ(a.render_data()[0].position.x, 100.0f) << "no mesh state: reset from the model at the owner";
    EXPECT_FALSE(a.flags & cloth_suspended);
}

} // namespace
