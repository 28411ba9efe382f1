/*
 * Checks the value conversions, hit record lists, console command and scene objects of the physics
 * world. The first tests need no SDK: they call static functions or work on plain lists. The
 * fixture tests then build an SDK and an empty scene, add a bottom plane or a particle system,
 * step the simulation at 60 Hz and compare the outcome with values worked out from the inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/console/console.h"
#include "physics/world_objects/world_objects.h"
#include "testing/log_recorder.h"
#include "testing/px_callbacks.h"

namespace {

TEST(particle_system_values, packVelocityClampsAndSpreadsOverSixteenBits) {
    struct {
        float in;
        uint16_t out;
    } cases[] = {{-16, 0}, {0, 32767}, {16, 65534}, {400, 65534}, {-17, 0}, {8, 49151}, {-8, 16384}};
    for (const auto& c : cases) {
        uint16_t out[3];
        cnx_particle_system::pack_velocity({c.in, 0, c.in}, out);
        EXPECT_EQ(out[0], c.out) << c.in;
        EXPECT_EQ(out[1], 32767) << c.in;
        EXPECT_EQ(out[2], c.out) << c.in;
    }
}

// The distance is the numerator over the size, capped: 0.5 / 1 exceeds 1/12 and is cut to it,
// while 0.5 / 10 = 0.05 passes unchanged.
TEST(particle_system_values, maximumMotionIsCappedAtATwelfth) {
    particle_desc d;
    d.size = 1, d.motion_numerator = 0.5f;
    EXPECT_FLOAT_EQ(cnx_particle_system::max_motion_distance(d), 1.0f / 12);
    d.size = 10;
    EXPECT_FLOAT_EQ(cnx_particle_system::max_motion_distance(d), 0.05f);
}

TEST(world_hit_records, sortByKeyAndRefuseBeyondTheLimit) {
    u_vector<world_hit_record> q;
    for (uint16_t k : {5, 1, 3}) {
        world_hit_record r;
        r.key = k;
        r.value = float(k) * 10;
        ASSERT_TRUE(world_hit_append(q, r));
    }
    world_hit_sort(q);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].key, 1);
    EXPECT_EQ(q[1].key, 3);
    EXPECT_EQ(q[2].key, 5);
    EXPECT_EQ(q[2].value, 50.0f) << "records move whole";
    u_vector<world_hit_queued> full;
    world_hit_queued r;
    // Room is made first so the fill need not grow the list step by step. ASSERT in the loop also
    // ends the test if an append fails early, where the loop would otherwise never finish.
    ASSERT_TRUE(full.reserve(65535));
    while (full.size() < 65535)
        ASSERT_TRUE(world_hit_append(full, r));
    EXPECT_FALSE(world_hit_append(full, r));
    EXPECT_EQ(full.size(), 65535u);
}

// The command is run without and with a name, and both runs are expected to log the same line.
// Whole lines are compared, so the leading "! " counts.
TEST(world_hit_records, buoyancyParamsCommandAsksForAnEntityName) {
    test_support::log_recorder log;
    console::instance()->execute("ph_buoyancy_params");
    console::instance()->execute("ph_buoyancy_params yard_crate");
    size_t n = 0;
    for (const std::string& l : log.lines())
        n += l == "! Need entity name as argument!";
    EXPECT_EQ(n, 2u);
}

class world_objects_scene : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        scene = sdk->create_scene(d);
    }
    void TearDown() override {
        sdk->release();
        found->release();
    }
    // Waits for the results of each step, so the state can be read as soon as it returns.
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
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
};

// The plane lies 5 below the height it is given: -20 becomes -25. The box, half a unit from centre
// to face, therefore rests at -24.5. Its fall of 2.5 takes about 0.7 seconds, and 120 steps are
// two seconds, which leaves time to settle.
TEST_F(world_objects_scene, aBodyFallingOffTheLevelRestsOnTheBottomPlane) {
    ref_ptr<cnx_bottom_plane> plane(new cnx_bottom_plane(*sdk, *scene, *mat, -20));
    ASSERT_NE(plane->actor(), nullptr);
    EXPECT_EQ(plane->height(), -25.0f);
    EXPECT_EQ(plane->shape()->user_data, plane->element());
    px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, {0, -22, 0}});
    px::shape* s = sdk->create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &mat, 1, true, 3);
    b->attach_shape(*s);
    b->set_mass(5);
    scene->add_actor(*b);
    step(120);
    EXPECT_NEAR(b->global_pose().p.y, -24.5f, 0.05f);
    // Dropping the last reference removes the plane's actor at once; the one actor left is the
    // box.
    plane = {};
    EXPECT_EQ(scene->actor_count(), 1u) << "the plane leaves its scene";
}

TEST_F(world_objects_scene, particleSystemIsMadeFromItsDescriptionAndReadBack) {
    particle_desc d;
    d.max_particles = 16;
    d.size = 2;
    d.motion_numerator = 0.5f;
    d.offset_numerator = 0.2f;
    d.mass_numerator = 8;
    d.restitution[0] = 0.2f, d.restitution[1] = 0.4f;
    d.flags = particle_no_gravity;
    d.filter = {16, 0, 0, 0};
    cnx_particle_system p(d);
    EXPECT_EQ(p.max_particles(), 16);
    ASSERT_TRUE(p.create_actor(*sdk, *scene, d));
    const px::particle_settings& s = p.actor()->settings();
    // Both branches agree with the cap: 0.5 / 2 = 0.25 is above 1/12, so 1/12 is expected. The
    // rest offset is 0.2 / 2, and the restitution is the mean of 0.2 and 0.4.
    EXPECT_FLOAT_EQ(s.max_motion_distance, 0.25f / 2 > 1.0f / 12 ? 1.0f / 12 : 0.125f);
    EXPECT_FLOAT_EQ(s.rest_offset, 0.1f);
    EXPECT_FLOAT_EQ(s.particle_mass, 1.0f);
    EXPECT_FLOAT_EQ(s.restitution, 0.3f);
    EXPECT_EQ(p.actor()->simulation_filter().word0, 16u);
    // The last value of each point is its slot. Records are looked up by that slot, not by order
    // of creation, so the second point is read at 7 and the unused record 0 stays at zero.
    particle_point r[2] = {{{1, 2, 3}, {0, 1, 0}, 3}, {{4, 5, 6}, {0, 0, 0}, 7}};
    EXPECT_EQ(p.create_particles(r, 2), 2u);
    EXPECT_EQ(p.create_particles(r, 1), 0u) << "a slot in use";
    step(1);
    p.read_back(true);
    EXPECT_EQ(p.records()[7].position.x, 4.0f);
    EXPECT_GT(p.records()[3].position.y, 2.0f) << "it moved up, without gravity";
    EXPECT_EQ(p.records()[0].position.x, 0.0f);
    EXPECT_EQ(p.live(), 2u);
    // The release takes effect within this call: no further step is needed before the scene has
    // lost the system.
    p.queue_release();
    EXPECT_EQ(p.state(), uint32_t(cnx_particle_system::released));
    EXPECT_EQ(scene->particle_system_count(), 0u);
}

} // namespace
