/*
 * Runs a particle pool against a real physics scene and follows a slot through its life. Adding a
 * particle writes a slot number into its handle and queues a creation; a flush carries the queued
 * creations and releases to the simulation layer. The fixture makes an SDK and an empty scene for
 * each test and counts particles through the layer's own actor, so the pool's bookkeeping can be
 * held against what the layer has. The last test builds the whole set of pools with no SDK or
 * scene.
 */
#include <gtest/gtest.h>

#include <vector>

#include "physics/world_objects/particle_pools.h"
#include "testing/px_callbacks.h"

namespace {

class particle_pool_scene : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        scene = sdk->create_scene(d);
    }
    void TearDown() override {
        pool.reset(); // its system goes before the layer does
        sdk->release();
        found->release();
    }
    // A live pool of the given size.
    ph_particle_pool* make_pool(uint16_t max, bool self_collided = false) {
        particle_type_preset preset;
        preset.self_collided = self_collided;
        ph_particle_pool_desc d = particle_pool_desc(particle_light_gases, preset);
        d.max_particles = max;
        // The new pool is built before reset destroys the earlier one, so a pointer from a
        // previous make_pool call is dead afterwards.
        pool.reset(new ph_particle_pool(d));
        // EXPECT, since ASSERT needs a void function: a failure here is recorded but the test goes
        // on.
        EXPECT_TRUE(pool->create_system(*sdk, *scene, false));
        return pool.get();
    }
    uint32_t layer_particles() {
        px::particle_system* a = const_cast<cnx_particle_system*>(pool->system())->actor();
        // The count is copied out while the read lock is held; the lock must be given back before
        // the next step or flush.
        const uint32_t n = a->lock_read_data().valid_count;
        a->unlock_read_data();
        return n;
    }
    static pool_particle at(float x) {
        pool_particle p;
        p.position = {x, 0, 0};
        return p;
    }
    // The foundation is given references to these two, so they must outlive it: members go only
    // after TearDown has released it.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::scene* scene = nullptr;
    std::unique_ptr<ph_particle_pool> pool;
};

// Slots are handed out from 0, so a pool of three gives 0, 1 and 2 and refuses the fourth. Nothing
// is flushed here, so all three remain pending while already counting as live.
TEST_F(particle_pool_scene, aFullPoolLeavesTheHandleAsItWas) {
    make_pool(3);
    std::vector<pool_particle> ps(3, at(1));
    for (pool_particle& p : ps)
        pool->add_particle(p);
    EXPECT_EQ(ps[2].handle & pool_no_slot, 2);
    pool_particle extra = at(2);
    extra.handle = 0xC000 | pool_no_slot; // the effect's own top bits stay too
    pool->add_particle(extra);
    EXPECT_EQ(extra.handle, 0xC000 | pool_no_slot);
    EXPECT_EQ(pool->live(), 3u);
    EXPECT_EQ(pool->pending_creations(), 3u);
    pool->release_particle(extra);
    EXPECT_EQ(pool->live(), 3u) << "a particle without a slot releases nothing";
}

// The slots are 0, 1 and 2; releasing b takes slot 1 out of the queue, which keeps the order 0, 2,
// and moves the free hint back to 1. No release has to reach the layer for it.
TEST_F(particle_pool_scene, aReleaseBeforeTheStepRemovesThePendingCreation) {
    make_pool(16);
    pool_particle a = at(0), b = at(1), c = at(2);
    pool->add_particle(a), pool->add_particle(b), pool->add_particle(c);
    // A bit outside the slot mask, to show that the release resets only the slot part of the
    // handle.
    b.handle |= 0x4000;
    pool->release_particle(b);
    EXPECT_EQ(b.handle, 0x4000 | pool_no_slot);
    ASSERT_EQ(pool->pending_creations(), 2u);
    EXPECT_EQ(pool->pending_creation_slot(0), 0u);
    EXPECT_EQ(pool->pending_creation_slot(1), 2u);
    EXPECT_EQ(pool->free_hint(), 1u);
    pool->flush();
    EXPECT_EQ(layer_particles(), 2u) << "the layer never sees the released one";
    EXPECT_TRUE(pool->created(0));
    EXPECT_FALSE(pool->created(1));
    pool_particle d = at(3);
    pool->add_particle(d);
    EXPECT_EQ(d.handle & pool_no_slot, 1u) << "its slot is free at once";
}

// Once the layer holds a particle, its release is queued too: live drops at once, but slot 0 may
// not be given out until a flush has told the layer. Otherwise a creation could meet the old
// particle still in that slot.
TEST_F(particle_pool_scene, aCreatedSlotIsReusedOnlyAfterAFlush) {
    make_pool(16);
    pool_particle a = at(0);
    pool->add_particle(a);
    pool->flush();
    pool->release_particle(a);
    pool->release_particle(a); // a second release of a stale handle changes nothing
    EXPECT_EQ(pool->live(), 0u);
    EXPECT_EQ(pool->pending_releases(), 1u);
    pool_particle b = at(1);
    pool->add_particle(b);
    EXPECT_EQ(b.handle & pool_no_slot, 1u) << "slot 0 waits for the layer";
    pool->flush();
    EXPECT_EQ(layer_particles(), 1u);
    EXPECT_EQ(pool->slots()[0].flags, 0u);
    pool_particle c = at(2);
    pool->add_particle(c);
    EXPECT_EQ(c.handle & pool_no_slot, 0u);
}

// A flush creates at most the maximum minus live. With 16000 live and 1000 of them pending, the
// room is 16383 - 16000 = 383, so the layer goes from 15000 to 15383 and 617 stay queued, starting
// at slot 15383.
TEST_F(particle_pool_scene, aFlushCreatesOnlyWhatFitsAndKeepsTheRestInOrder) {
    make_pool(0x3FFF);
    std::vector<pool_particle> ps(17000, at(0));
    // live counts the pending creations already, so a batch goes whole only while twice it fits
    for (uint32_t i = 0; i < 15000; ++i) {
        pool->add_particle(ps[i]);
        // The last of these batches still fits: 15000 live leaves room for 1383, more than the
        // 1000 pending.
        if (i % 1000 == 999) pool->flush();
    }
    ASSERT_EQ(pool->pending_creations(), 0u);
    for (uint32_t i = 15000; i < 16000; ++i)
        pool->add_particle(ps[i]);
    ASSERT_EQ(pool->live(), 16000u);
    pool->flush();
    EXPECT_EQ(layer_particles(), 15383u);
    ASSERT_EQ(pool->pending_creations(), 617u);
    for (uint32_t k = 0; k < 617; ++k)
        ASSERT_EQ(pool->pending_creation_slot(k), 15383u + k);
    // These 383 fill the pool to 16383 live and bring the queue to 617 + 383 = 1000; the room is
    // now 0.
    for (uint32_t i = 16000; i < 16383; ++i)
        pool->add_particle(ps[i]);
    ASSERT_EQ(pool->live(), 16383u);
    const uint32_t pending = pool->pending_creations();
    pool->flush();
    EXPECT_EQ(pool->pending_creations(), pending) << "a full pool creates none of its pending particles";
    pool->add_particle(ps[16999]);
    EXPECT_EQ(ps[16999].handle, pool_no_slot);
}

TEST_F(particle_pool_scene, selfCollisionChoosesTheGroupAndAFluid) {
    struct {
        bool self;
        uint16_t group;
        bool fluid;
    } cases[] = {{false, 16, false}, {true, 15, true}};
    for (const auto& c : cases) {
        make_pool(8, c.self);
        EXPECT_EQ(pool->desc().group, c.group);
        px::particle_system* a = const_cast<cnx_particle_system*>(pool->system())->actor();
        EXPECT_EQ(a->is_fluid(), c.fluid);
        // The group lies in the low five bits and the 6 above them: 16 | 192 = 208 and 15 | 192 =
        // 207.
        EXPECT_EQ(a->simulation_filter().word0, c.group | (6u << 5));
        EXPECT_EQ(a->simulation_filter().word2, 0xFFFFFFFFu);
        EXPECT_EQ(a->user_data, pool.get());
        EXPECT_FALSE(pool->create_system(*sdk, *scene, false)) << "a live pool makes no second system";
        pool.reset();
    }
}

// The effect's copy keeps its starting values until read_back, which is why its old velocity of
// zero makes the change equal the new velocity.
TEST_F(particle_pool_scene, readBackHandsTheSimulatedMotionToTheEffect) {
    make_pool(4);
    pool_particle p = at(0);
    pool->add_particle(p);
    pool->flush();
    for (int i = 0; i < 10; ++i) {
        scene->simulate(1.0f / 60);
        scene->fetch_results(true);
    }
    pool->flush();
    pool->read_back(&p, 1);
    EXPECT_LT(p.position.y, 0.0f) << "gravity moved it";
    EXPECT_LT(p.velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(p.velocity_change.y, p.velocity.y) << "it started at rest";
    EXPECT_GT(p.motion[1], 0u) << "the move back up is positive";
}

TEST(particle_pools, makeBuildsSixPoolsByTypeAndDestroyEmptiesThem) {
    particle_type_preset presets[particle_pool_type_count];
    // Only the liquids differ from the default preset, so their group of 15 shows that each preset
    // reaches the pool of its own type.
    presets[particle_liquids].self_collided = true;
    particle_pools pools;
    ASSERT_TRUE(pools.make(presets));
    ASSERT_EQ(pools.size(), 6u);
    EXPECT_EQ(pools.pool(particle_liquids)->desc().group, 15);
    EXPECT_EQ(pools.pool(particle_rigid_bodies)->desc().count_constant, 32u);
    EXPECT_EQ(pools.pool(particle_warm_smoke)->desc().float_b, 6.0f);
    EXPECT_EQ(pools.pool(particle_warm_smoke)->max_particles(), 0x3FFFu);
    // The valid types are 0 to 5; one past the end answers null.
    EXPECT_EQ(pools.pool(6), nullptr);
    EXPECT_STREQ(particle_pool_preset_name(particle_viscous_liquids), "Viscous Liquids");
    pools.destroy();
    EXPECT_EQ(pools.size(), 0u);
}

} // namespace
