// 10,000 live particles in a pool, 1,000 released and 1,000 added a frame, then the flush into the
// layer: the pool's free hint against a pool that looks for a free slot from slot 0 every time
// (same layer calls, same batches).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/physics/bench_rng.h"
#include "physics/world_objects/particle_pools.h"
#include "testing/px_callbacks.h"

namespace {

// Keeps a large set of particles alive while a batch of them is replaced every frame. Each
// iteration releases the picked particles, flushes, adds back the ones left without a slot and
// flushes again. particle_pool_ours does this through ph_particle_pool, the baseline through
// scan_pool, and both read the same list of picks. In scan_pool a released slot becomes free only
// in the flush, so the flush between the two halves is what lets the adds reuse the slots.
constexpr uint32_t live_count = 10000, churn = 1000, capacity = 0x3FFF;

struct pool_scene {
    pool_scene() {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        px::scene_desc d(sdk->tolerances());
        scene = sdk->create_scene(d);
    }
    ~pool_scene() {
        // The SDK goes before the foundation it was created from. The allocator and error callback
        // are members, so they outlast both.
        sdk->release();
        found->release();
    }
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found;
    px::physics* sdk;
    px::scene* scene;
};

// Which live particles a frame lets go of: the same picks on both sides.
std::vector<uint32_t> release_picks(uint32_t frames) {
    bench_rng rng{11};
    // Holds 64 frames of 1,000 picks in one array. Picks are drawn independently, so one frame can
    // name the same particle twice.
    std::vector<uint32_t> picks(size_t(frames) * churn);
    for (uint32_t& p : picks)
        p = uint32_t(rng.next() * live_count);
    return picks;
}

constexpr uint32_t pick_frames = 64;

void particle_pool_ours(benchmark::State& state) {
    pool_scene s;
    ph_particle_pool pool(particle_pool_desc(particle_light_gases, {}));
    pool.create_system(*s.sdk, *s.scene, false);
    std::vector<pool_particle> ps(live_count);
    for (uint32_t i = 0; i < live_count; ++i) {
        ps[i].position = {float(i % 100), 0, float(i / 100)};
        pool.add_particle(ps[i]);
        if (i % 1000 == 999) pool.flush();
    }
    pool.flush();
    const std::vector<uint32_t> picks = release_picks(pick_frames);
    uint32_t frame = 0;
    for (auto _ : state) {
        // The picks repeat after 64 frames: frame 65 uses row 1, which is entries 1,000 to 1,999.
        const uint32_t* pick = &picks[size_t(frame++ % pick_frames) * churn];
        for (uint32_t k = 0; k < churn; ++k)
            pool.release_particle(ps[pick[k]]);
        pool.flush();
        for (uint32_t k = 0; k < churn; ++k)
            if ((ps[pick[k]].handle & pool_no_slot) == pool_no_slot) pool.add_particle(ps[pick[k]]);
        pool.flush();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * churn);
}

// The same slots, batches and layer calls; only the search for a free slot differs.
struct scan_pool {
    explicit scan_pool(px::particle_system* s) : system(s), slots(capacity) {}
    void add(pool_particle& p) {
        // Takes the lowest slot with no flags, so with the first 10,000 slots in use an add walks
        // past all of them. If no slot is free, the particle is left as it was.
        for (uint32_t i = 0; i < capacity; ++i)
            if (slots[i].flags == 0) {
                // Marked as used at once, before the layer hears of it, so that the next add in
                // the same batch moves on to another slot.
                slots[i] = {p.position, p.velocity, pool_slot_used};
                creations.push_back({p.position, p.velocity, i});
                p.handle = uint16_t(i);
                return;
            }
    }
    void release(pool_particle& p) {
        const uint32_t i = p.handle & pool_no_slot;
        // A particle without a slot is ignored, so a repeated pick does not queue the same slot
        // twice.
        if (i == pool_no_slot) return;
        // The flag is added to the others, so the slot stays non-zero and add cannot hand it out
        // before flush has released it in the layer.
        slots[i].flags |= pool_slot_releasing;
        releases.push_back(i);
        p.handle = pool_no_slot;
    }
    void flush() {
        if (!creations.empty()) {
            // One array supplies all three inputs, each read with the stride of a whole
            // particle_point. The slot number travels in the field called flags, where add put it.
            system->create_particles(
                uint32_t(creations.size()), &creations[0].flags, sizeof(particle_point),
                reinterpret_cast<const px::vec3*>(&creations[0].position), sizeof(particle_point),
                reinterpret_cast<const px::vec3*>(&creations[0].velocity), sizeof(particle_point));
            creations.clear();
        }
        // Creations go first because a particle may be added and released before the same flush,
        // and the layer must know a slot before it can release it.
        if (!releases.empty()) {
            system->release_particles(uint32_t(releases.size()), releases.data(), sizeof(uint32_t));
            for (uint32_t i : releases)
                slots[i].flags = 0;
            releases.clear();
        }
        const px::particle_read_data& d = system->lock_read_data();
        // The range is rounded up to whole 32-bit words, so 33 slots take two. The inner loop
        // clears the lowest set bit each time and thus visits only valid particles: word 2, bit 5
        // is slot 69.
        for (uint32_t w = 0; w < (d.valid_range + 31) / 32; ++w)
            for (uint32_t bits = d.valid_bitmap[w]; bits; bits &= bits - 1) {
                const uint32_t i = w * 32 + uint32_t(__builtin_ctz(bits));
                const px::vec3& p = d.positions[i];
                slots[i].position = {p.x, p.y, p.z};
                // Velocities may be absent from the read data. The baseline asks for them with
                // particle_read_velocity when it creates the system.
                if (d.velocities)
                    slots[i].velocity = {d.velocities[i].x, d.velocities[i].y, d.velocities[i].z};
            }
        system->unlock_read_data();
    }
    px::particle_system* system;
    std::vector<pool_slot> slots;
    std::vector<particle_point> creations;
    std::vector<uint32_t> releases;
};

void particle_pool_baseline(benchmark::State& state) {
    pool_scene s;
    px::particle_system* system = s.sdk->create_particle_system(capacity, false);
    system->set_read_flag(px::particle_read_velocity, true);
    s.scene->add_particle_system(*system);
    scan_pool pool(system);
    std::vector<pool_particle> ps(live_count);
    for (uint32_t i = 0; i < live_count; ++i) {
        ps[i].position = {float(i % 100), 0, float(i / 100)};
        pool.add(ps[i]);
    }
    pool.flush();
    const std::vector<uint32_t> picks = release_picks(pick_frames);
    uint32_t frame = 0;
    for (auto _ : state) {
        const uint32_t* pick = &picks[size_t(frame++ % pick_frames) * churn];
        for (uint32_t k = 0; k < churn; ++k)
            pool.release(ps[pick[k]]);
        pool.flush();
        for (uint32_t k = 0; k < churn; ++k)
            if ((ps[pick[k]].handle & pool_no_slot) == pool_no_slot) pool.add(ps[pick[k]]);
        pool.flush();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * churn);
    // scan_pool only borrows the system, so it is released here, before s takes down the SDK.
    system->release();
}

} // namespace

BENCHMARK(particle_pool_ours);
BENCHMARK(particle_pool_baseline);
