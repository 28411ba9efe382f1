/*
 * Turns type presets into particle pools and moves particles between effects and the physics
 * layer. A preset and a table row become a pool description, which becomes the layer's description
 * when the pool's system is created. Adding and releasing work on the pool's slots and two pending
 * lists; flush passes the lists on and copies the simulated state into the slots, where read_back
 * finds it. A slot's flags word tracks its life: zero is free, then used, created and releasing. A
 * pool's own lock is taken before the scene's, an order new code must keep.
 */
#include "physics/world_objects/particle_pools.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/compression/half.h"
#include "core/memory/global_heap.h"
#include "core/seams/seam.h"
#include "core/threading/lock_guard.h"

namespace {

struct type_constants {
    const char* preset;
    uint32_t count;
    float a;
    uint8_t byte;
    float b;
};
// Indexed by particle_pool_type, so the rows must follow the enum's order; a type added without a
// row still compiles and gets a zeroed one.
constexpr type_constants type_table[particle_pool_type_count] = {
    {"Light Gases", 8, 2.0f, 0, 6.0f},        {"Rigid Bodies", 32, 2.49f, 1, 10.0f},
    {"Liquids", 32, 2.49f, 2, 10.0f},         {"Heavy Gases", 8, 2.0f, 3, 6.0f},
    {"Viscous Liquids", 32, 2.49f, 2, 10.0f}, {"Warm Smoke", 8, 2.0f, 0, 6.0f},
};

constexpr uint32_t group_self_colliding = 15, group_apart = 16, sub_group = 6;

ORVEL_SEAM(const particle_preset_source, g_preset_source, "particle_preset_source");

} // namespace

void particle_pools_set_preset_source(const particle_preset_source* s) {
    g_preset_source.store(s);
}

const particle_preset_source* particle_pools_preset_source() {
    return g_preset_source.load();
}

void particle_pools_presets(particle_type_preset (&out)[particle_pool_type_count]) {
    const particle_preset_source* s = g_preset_source.load();
    for (uint32_t t = 0; t < particle_pool_type_count; ++t)
        out[t] = s ? s->particle_preset(t) : particle_type_preset{};
}

const char* particle_pool_preset_name(uint32_t type) {
    return type < particle_pool_type_count ? type_table[type].preset : "";
}

ph_particle_pool_desc particle_pool_desc(uint32_t type, const particle_type_preset& p) {
    const type_constants& c = type_table[type < particle_pool_type_count ? type : 0];
    ph_particle_pool_desc d;
    d.group = uint16_t(p.self_collided ? group_self_colliding : group_apart);
    d.restitution = p.restitution, d.static_friction = p.friction_static;
    d.dynamic_friction = p.friction, d.damping = p.damping;
    d.gravity = p.apply_physx_gravity, d.self_collision = p.self_collided;
    d.count_constant = c.count, d.float_a = c.a, d.type_byte = c.byte, d.float_b = c.b;
    d.correct_moving = p.correct_moving;
    d.stiffness = p.stiffness, d.viscosity = p.viscosity, d.density = p.density;
    d.acceleration = p.acceleration;
    d.rbody_coll_distance = p.rbody_coll_distance, d.particle_size = p.particle_size;
    return d;
}

particle_desc particle_pool_system_desc(const ph_particle_pool_desc& d, bool gpu) {
    particle_desc s;
    s.max_particles = d.max_particles;
    s.motion_numerator = d.float_a;
    s.size = d.particle_size > 0 ? d.particle_size : 1.0f; // the layer takes numerators over the size
    s.offset_numerator = d.rbody_coll_distance;
    s.stiffness = d.stiffness, s.viscosity = d.viscosity;
    s.external_acceleration = d.acceleration;
    s.mass_numerator = d.density;
    // Kind 1 makes create_actor ask for a fluid and pass stiffness and viscosity on; with 4
    // neither value reaches the layer.
    s.kind = d.self_collision ? 1 : 4;
    s.damping = d.damping;
    s.restitution[0] = s.restitution[1] = d.restitution;
    s.dynamic_friction[0] = s.dynamic_friction[1] = d.dynamic_friction;
    s.static_friction[0] = s.static_friction[1] = d.static_friction;
    s.flags = 0x108u | 1u | (gpu ? uint32_t(particle_on_gpu) : 0u) |
              (d.gravity ? 0u : uint32_t(particle_no_gravity));
    // The group sits in the low five bits with the sub-group above it: group 15 gives 15 + 192 =
    // 207, group 16 gives 208.
    s.filter = {(d.group & 0x1Fu) | (sub_group << 5), 0, 0xFFFFFFFFu, 0};
    return s;
}

// ---- one pool ---------------------------------------------------------------------------------

ph_particle_pool::ph_particle_pool(const ph_particle_pool_desc& d) : desc_(d) {
    slots_ = static_cast<pool_slot*>(mem_alloc(sizeof(pool_slot) * desc_.max_particles));
    if (slots_)
        std::memset(static_cast<void*>(slots_), 0, sizeof(pool_slot) * desc_.max_particles);
    else
        desc_.max_particles = 0; // an empty pool takes nothing rather than writing nowhere
}

ph_particle_pool::~ph_particle_pool() {
    if (state_ != reset_state) reset();
    mem_free(slots_);
}

void ph_particle_pool::add_particle(pool_particle& p) {
    write_guard<shell_lock> g(lock_);
    const uint32_t max = desc_.max_particles;
    // live_ leaves out slots that wait for their release, so it can be below max while no slot is
    // free. The scan then runs to the end and parks the hint at max, and later adds return here
    // until a freed slot lowers it.
    if (live_ >= max || free_hint_ >= max) return;
    uint32_t i = free_hint_;
    // The whole word is tested: a slot being released has flags 7 and must not be taken while the
    // layer still holds its index.
    while (i < max && slots_[i].flags != 0)
        ++i;
    free_hint_ = i + 1 < max ? i + 1 : max;
    if (i >= max) return;
    particle_point r{p.position, p.velocity, i};
    if (!pending_create_.push_back(r)) return;
    // The top two bits survive: handle 0x7FFF with slot 5 becomes 0x4005. The old slot number is
    // not looked at, so a particle that still holds a slot must be released first.
    p.handle = uint16_t((p.handle & ~pool_no_slot) | i);
    slots_[i] = {p.position, p.velocity, pool_slot_used};
    if (++live_ == max) free_hint_ = max;
}

void ph_particle_pool::release_particle(pool_particle& p) {
    write_guard<shell_lock> g(lock_);
    const uint32_t i = p.handle & pool_no_slot;
    // Releasing the same slot twice fails this test the second time, so live_ drops once and the
    // index is queued once.
    if (i != pool_no_slot && i < desc_.max_particles &&
        (slots_[i].flags & (pool_slot_used | pool_slot_releasing)) == pool_slot_used) {
        pool_slot& s = slots_[i];
        s.flags |= pool_slot_releasing;
        --live_;
        if (s.flags & pool_slot_created) {
            pending_release_.push_back(i);
        } else {
            // The record must leave the queue, or a later flush would create a particle in a slot
            // already marked free.
            for (uint32_t k = 0; k < pending_create_.size(); ++k)
                if (pending_create_[k].flags == i) {
                    pending_create_.erase(k);
                    break;
                }
            s.flags = 0;
            free_hint_ = std::min(free_hint_, i);
        }
    }
    p.handle = uint16_t((p.handle & ~pool_no_slot) | pool_no_slot);
}

void ph_particle_pool::read_back(pool_particle* ps, uint32_t count) const {
    read_guard<shell_lock> g(lock_);
    for (uint32_t k = 0; k < count; ++k) {
        pool_particle& p = ps[k];
        const uint32_t i = p.handle & pool_no_slot;
        if (i == pool_no_slot || i >= desc_.max_particles) continue;
        const pool_slot& s = slots_[i];
        const vec3f back = p.position - s.position;
        const float c[3] = {back.x, back.y, back.z};
        for (int a = 0; a < 3; ++a)
            p.motion[a] = float_to_half(std::fmin(c[a], 16.0f));
        p.position = s.position;
        // Must come before p.velocity is overwritten. A velocity that reads 3, then 5, then 4 adds
        // 2 and then -1, so the sum is the net change of 1.
        p.velocity_change = p.velocity_change + (s.velocity - p.velocity);
        p.velocity = s.velocity;
    }
}

bool ph_particle_pool::create_system(px::physics& sdk, px::scene& scene, bool gpu) {
    write_guard<shell_lock> g(lock_);
    if (state_ != made) return false;
    const particle_desc d = particle_pool_system_desc(desc_, gpu);
    cnx_particle_system* s = new cnx_particle_system(d);
    if (!s->create_actor(sdk, scene, d)) {
        delete s;
        return false;
    }
    s->actor()->user_data = this;
    system_ = s;
    state_ = live_state;
    return true;
}

void ph_particle_pool::flush() {
    write_guard<shell_lock> g(lock_);
    // Before the system exists, additions gather in the pending list and wait for a flush after it
    // is made.
    if (state_ != live_state || !system_ || !system_->actor()) return;
    px::particle_system* actor = system_->actor();
    px::scene* scene = actor->get_scene();
    uint32_t room;
    {
        // Scoped so that the read lock is gone before create_particles takes the scene's write
        // lock.
        px::scene_read_lock rl(scene);
        room = actor->max_particles();
    }
    // live already counts the pending creations, so this is the pool's own cap.
    uint32_t n = std::min<uint32_t>(room, pending_create_.size());
    if (live_ + n > desc_.max_particles) n = live_ >= desc_.max_particles ? 0 : desc_.max_particles - live_;
    // The batch is taken whole or not at all; if it is refused, the records stay queued for the
    // next flush.
    if (n > 0 && system_->create_particles(pending_create_.data(), n) == n) {
        for (uint32_t k = 0; k < n; ++k)
            slots_[pending_create_[k].flags].flags |= pool_slot_created;
        const uint32_t rest = pending_create_.size() - n;
        // The ranges can overlap: with 10 pending and 4 sent, records 4 to 9 move down to 0 to 5.
        std::memmove(static_cast<void*>(pending_create_.data()), pending_create_.data() + n,
                     sizeof(particle_point) * rest);
        pending_create_.resize(rest);
    }
    if (!pending_release_.empty()) {
        {
            px::scene_write_lock wl(scene);
            actor->release_particles(pending_release_.size(), pending_release_.data(), sizeof(uint32_t));
        }
        for (uint32_t i : pending_release_) {
            slots_[i].flags = 0;
            free_hint_ = std::min(free_hint_, i);
        }
        pending_release_.clear();
    }
    px::scene_read_lock rl(scene);
    const px::particle_read_data& d = actor->lock_read_data();
    const uint32_t words = (std::min<uint32_t>(d.valid_range, desc_.max_particles) + 31) / 32;
    for (uint32_t w = 0; w < words; ++w) {
        // Clearing the lowest set bit visits the valid slots in rising order; in word 1, bits 1
        // and 3 are slots 33 and 35.
        for (uint32_t bits = d.valid_bitmap[w]; bits; bits &= bits - 1) {
            const uint32_t i = w * 32 + uint32_t(__builtin_ctz(bits));
            // The last word can reach past the pool: 16383 slots take 512 words, whose last bit
            // would be slot 16383, one too far.
            if (i >= desc_.max_particles) break;
            const px::vec3& p = *reinterpret_cast<const px::vec3*>(
                reinterpret_cast<const uint8_t*>(d.positions) + size_t(i) * d.position_stride);
            slots_[i].position = {p.x, p.y, p.z};
            if (d.velocities) {
                const px::vec3& v = *reinterpret_cast<const px::vec3*>(
                    reinterpret_cast<const uint8_t*>(d.velocities) + size_t(i) * d.velocity_stride);
                slots_[i].velocity = {v.x, v.y, v.z};
            }
        }
    }
    actor->unlock_read_data();
}

void ph_particle_pool::reset() {
    write_guard<shell_lock> g(lock_);
    pending_create_.free();
    pending_release_.free();
    if (system_) {
        // This sets the system's state to released, so its destructor does not queue a second
        // release.
        system_->queue_release();
        delete system_;
        system_ = nullptr;
    }
    if (slots_) std::memset(static_cast<void*>(slots_), 0, sizeof(pool_slot) * desc_.max_particles);
    live_ = 0;
    free_hint_ = 0;
    state_ = reset_state;
}

// ---- the world's six --------------------------------------------------------------------------

bool particle_pools::make(const particle_type_preset (&presets)[particle_pool_type_count]) {
    lock_guard<spin_lock> g(lock_);
    if (!pools_.empty()) return true;
    // Reserved first so that no push_back below has to grow the list and could lose a new pool.
    if (!pools_.reserve(particle_pool_type_count)) return false;
    for (uint32_t t = 0; t < particle_pool_type_count; ++t)
        pools_.push_back(new ph_particle_pool(particle_pool_desc(t, presets[t])));
    return true;
}

void particle_pools::create_systems(px::physics& sdk, px::scene& scene, bool gpu) {
    lock_guard<spin_lock> g(lock_);
    for (ph_particle_pool* p : pools_)
        if (p->state() == ph_particle_pool::made) p->create_system(sdk, scene, gpu);
}

void particle_pools::flush() {
    lock_guard<spin_lock> g(lock_);
    for (ph_particle_pool* p : pools_)
        p->flush();
}

void particle_pools::destroy() {
    lock_guard<spin_lock> g(lock_);
    for (ph_particle_pool* p : pools_)
        delete p; // the destructor resets a live pool first
    // An empty list lets make build a new set and turns a second destroy, such as the
    // destructor's, into a no-op.
    pools_.free();
}

ph_particle_pool* particle_pools::pool(uint32_t type) {
    lock_guard<spin_lock> g(lock_);
    return type < pools_.size() ? pools_[type] : nullptr;
}
