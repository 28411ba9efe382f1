/*
 * Puts a plane under a level, runs particle systems in the physics scene and keeps size-limited
 * queues of hits. The plane and the particle systems go the same way: under the scene's write lock
 * they are handed to its release list, stamped four steps ahead, or are released at once when it
 * has none. A particle system creates and reads back particles only between a successful
 * create_actor and queue_release; outside that span those calls return early. The hit functions
 * wrap a file-local template and a sort by key.
 */
#include "physics/world_objects/world_objects.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/console/cmd_base.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "physics/world/scene_releases.h"

// ---- the bottom plane -------------------------------------------------------------------------

cnx_bottom_plane::cnx_bottom_plane(px::physics& sdk, px::scene& scene, px::material& material, float lowest_y)
    : scene_(scene), height_(lowest_y - 5.0f) {
    px::material* m = &material;
    px::shape* s = sdk.create_shape(px::geometry::make_plane(), &m, 1, true,
                                    px::shape_simulation | px::shape_scene_query);
    px::rigid_static* a = s ? sdk.create_rigid_static({}) : nullptr;
    if (!a) {
        // Without an actor the shape has no owner, so it is released here; actor_ stays null and
        // the destructor then has nothing to undo.
        if (s) s->release();
        log_printf("!P cnx_bottom_plane::cnx_bottom_plane: the plane could not be made");
        return;
    }
    // The layer's plane faces +x; a quarter turn about z points it up.
    s->set_local_pose({{0, 0, 0.70710677f, 0.70710677f}, {0, height_, 0}});
    const px::filter_data group0{0, 0, 0xFFFFFFFFu, 0};
    s->set_simulation_filter(group0);
    s->set_query_filter(group0);
    a->attach_shape(*s);
    a->set_name("cnx_bottom_plane::cnx_bottom_plane");
    element_ = ref_ptr<physics_element>(new (std::nothrow) physics_element(a, nullptr));
    // Both back pointers are set before the actor enters the scene, so whatever finds it there can
    // reach the element.
    s->user_data = element_.get();
    a->user_data = element_.get();
    {
        px::scene_write_lock lock(&scene_);
        scene_.add_actor(*a);
    }
    actor_ = a;
    shape_ = s;
}

cnx_bottom_plane::~cnx_bottom_plane() {
    if (!actor_) return;
    // The actor can outlive this object by four steps while element_ goes with it, so the back
    // pointers are cleared first.
    shape_->user_data = nullptr;
    actor_->user_data = nullptr;
    px::scene_write_lock lock(&scene_);
    if (scene_release_list* r = releases_of(&scene_)) {
        scene_.remove_actor(*actor_);
        r->queue_actor(actor_, scene_.timestamp() + 4);
    } else {
        actor_->release();
    }
}

// ---- particle systems -------------------------------------------------------------------------

cnx_particle_system::cnx_particle_system(const particle_desc& params)
    : params_(params), max_(uint16_t(std::min<uint32_t>(params.max_particles, 0xFFFF))) {
    // A count of zero allocates nothing, and counts above 65535 were cut to that, so 70000 makes
    // 65535 records.
    if (max_) {
        records_ = static_cast<particle_point*>(mem_alloc(sizeof(particle_point) * max_));
        if (records_) std::fill(records_, records_ + max_, particle_point{{0, 0, 0}, {0, 0, 0}, 0});
    }
}

cnx_particle_system::~cnx_particle_system() {
    if (state_ != released) {
        if (state_ == alive) state_ = releasing;
        queue_release();
    }
    mem_free(records_);
}

float cnx_particle_system::max_motion_distance(const particle_desc& d) {
    // With a numerator of 2.49 the cap of 1/12 applies up to size 29.88; at size 30 the quotient,
    // 0.083, is used. The size must not be zero.
    return std::fmin(d.motion_numerator / d.size, 1.0f / 12.0f);
}

bool cnx_particle_system::create_actor(px::physics& sdk, px::scene& scene, const particle_desc& d) {
    px::particle_system* p = sdk.create_particle_system(d.max_particles, d.kind == 1);
    if (!p) return false;
    p->set_base_flag(px::particle_collision_twoway, false);
    p->set_base_flag(px::particle_collision_with_dynamic, false);
    p->set_base_flag(px::particle_enabled, true);
    p->set_base_flag(px::particle_project_to_plane, false);
    p->set_read_flag(px::particle_read_position, true);
    p->set_read_flag(px::particle_read_velocity, true);
    p->set_read_flag(px::particle_read_rest_offset, false);
    p->set_read_flag(px::particle_read_flags, false);
    p->set_read_flag(px::particle_read_collision_normal, false);
    px::particle_settings s = p->settings();
    s.max_motion_distance = max_motion_distance(d);
    s.grid_size = std::cbrt(5.6953125f);
    s.contact_offset = s.rest_offset = d.offset_numerator / d.size;
    s.restitution = (d.restitution[0] + d.restitution[1]) * 0.5f;
    s.dynamic_friction = (d.dynamic_friction[0] + d.dynamic_friction[1]) * 0.5f;
    s.static_friction = (d.static_friction[0] + d.static_friction[1]) * 0.5f;
    s.external_acceleration = {d.external_acceleration.x, d.external_acceleration.y,
                               d.external_acceleration.z};
    // Mass falls with the cube of the size: numerator 8 at size 2 gives 1.
    s.particle_mass = d.mass_numerator / (d.size * d.size * d.size);
    if (d.kind == 1) s.stiffness = d.stiffness, s.viscosity = d.viscosity;
    s.damping = d.damping;
    p->set_settings(s);
    p->set_simulation_filter(d.filter);
    p->set_base_flag(px::particle_gpu, (d.flags & particle_on_gpu) != 0);
    p->set_actor_flag(px::actor_disable_gravity, (d.flags & particle_no_gravity) != 0);
    {
        // Added last, once the settings are in place, so no step runs on a half-configured system;
        // only this part needs the scene's lock.
        px::scene_write_lock lock(&scene);
        scene.add_particle_system(*p);
    }
    actor_ = p;
    scene_ = &scene;
    state_ = alive;
    return true;
}

uint32_t cnx_particle_system::create_particles(const particle_point* r, uint32_t count) {
    if (!actor_ || !count) return 0;
    px::scene_write_lock lock(scene_);
    // The layer walks the records in place: index, position and velocity are three arrays that
    // each step by 28 bytes, so vec3f must have the layout of px::vec3.
    const bool ok = actor_->create_particles(count, &r[0].flags, stride,
                                             reinterpret_cast<const px::vec3*>(&r[0].position), stride,
                                             reinterpret_cast<const px::vec3*>(&r[0].velocity), stride);
    if (!ok) return 0;
    live_ += count;
    return count;
}

void cnx_particle_system::read_back(bool wanted) {
    if (!wanted || !actor_ || !records_) return;
    px::scene_read_lock lock(scene_);
    const px::particle_read_data& d = actor_->lock_read_data();
    // The scene's lock comes first, then the records' writer side, which keeps a reader holding
    // lock_read from seeing a half-written record.
    write_guard<shell_lock> g(lock_);
    const uint32_t words = (d.valid_range + 31) / 32;
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t bits = d.valid_bitmap[w]; bits; bits &= bits - 1) {
            const uint32_t i = w * 32 + uint32_t(__builtin_ctz(bits));
            // max_ can be below the layer's own count, which create_actor takes uncapped. Bits
            // rise within a word, so the rest of this one is out of range too.
            if (i >= max_) break;
            const px::vec3& p = *reinterpret_cast<const px::vec3*>(
                reinterpret_cast<const uint8_t*>(d.positions) + size_t(i) * d.position_stride);
            records_[i].position = {p.x, p.y, p.z};
            if (d.velocities) {
                const px::vec3& v = *reinterpret_cast<const px::vec3*>(
                    reinterpret_cast<const uint8_t*>(d.velocities) + size_t(i) * d.velocity_stride);
                records_[i].velocity = {v.x, v.y, v.z};
            }
        }
    }
    actor_->unlock_read_data();
}

void cnx_particle_system::queue_release() {
    pending_create_.free();
    pending_update_.free();
    if (actor_) {
        px::scene* s = scene_;
        px::scene_write_lock lock(s);
        if (s) s->remove_particle_system(*actor_);
        // Out of the scene already, but freed later: at timestamp 100 the actor is queued for 104.
        if (scene_release_list* r = releases_of(s))
            r->queue_particles(actor_, s->timestamp() + 4);
        else
            actor_->release();
        actor_ = nullptr;
    }
    state_ = released;
}

void cnx_particle_system::pack_velocity(const vec3f& v, uint16_t (&out)[3]) {
    const float c[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) {
        const float x = std::fmax(-16.0f, std::fmin(16.0f, c[i]));
        // Maps -16..16 onto 0..65534. The even top makes rest exact: 0 gives 32767, -16 gives 0,
        // 16 gives 65534 and 1 gives 34815.
        out[i] = uint16_t((x + 16.0f) / 32.0f * 65534.0f + 0.5f);
    }
}

// ---- hits drawn from contacts -----------------------------------------------------------------

namespace {

constexpr uint32_t hit_queue_limit = 65535;

// R is deduced from queue and record alike, so the two types must match and a queued record cannot
// be sliced to its base.
template <class R> bool append(u_vector<R>& q, const R& r) {
    if (q.size() >= hit_queue_limit) return false;
    return q.push_back(r) != nullptr;
}

// Whatever its argument, the buoyancy parameters are an entity's and are asked of it by name.
class ph_buoyancy_params_cmd final : public cmd_base {
  public:
    ph_buoyancy_params_cmd() : cmd_base("ph_buoyancy_params", cmd_enabled | cmd_empty_args) {}
    void execute(const char*) override { log_printf("! Need entity name as argument!"); }
};
ph_buoyancy_params_cmd buoyancy_params_cmd;

} // namespace

bool world_hit_append(u_vector<world_hit_record>& q, const world_hit_record& r) {
    return append(q, r);
}

bool world_hit_append(u_vector<world_hit_queued>& q, const world_hit_queued& r) {
    return append(q, r);
}

void world_hit_sort(u_vector<world_hit_record>& q) {
    // A shell sort is not stable, so records with equal keys may change places; the default key
    // 0xFFFF goes last.
    shell_sort(q.data(), q.size(),
               [](const world_hit_record& a, const world_hit_record& b) { return a.key < b.key; });
}
