// Floating bodies: per shell, the bodies that are in water; gravity is off for them and once a
// frame each floating shell lets the water push its bodies, the shells spread over the task pool.
#include <cmath>
#include <new>

#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_math.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/os/os_sync.h"

namespace {

px::vec3 abs_rotated(const px::quat& q, const px::vec3& half) {
    // The box's extent along each world axis: the absolute rotation matrix times the half sizes.
    const px::vec3 x = px::rotate(q, {1, 0, 0}), y = px::rotate(q, {0, 1, 0}), z = px::rotate(q, {0, 0, 1});
    // For example, half sizes (2, 1, 1) turned a quarter turn about z send local x to world y, so
    // the result is (1, 2, 1).
    return {std::fabs(x.x) * half.x + std::fabs(y.x) * half.y + std::fabs(z.x) * half.z,
            std::fabs(x.y) * half.x + std::fabs(y.y) * half.y + std::fabs(z.y) * half.z,
            std::fabs(x.z) * half.x + std::fabs(y.z) * half.y + std::fabs(z.z) * half.z};
}

// Half extents of the geometry's world box at the pose (planes and unknown kinds give none).
px::vec3 world_half_extents(const px::geometry& g, const px::transform& pose) {
    switch (g.type) {
    case px::geometry_type::sphere:
        return {g.radius, g.radius, g.radius};
    case px::geometry_type::box:
        return abs_rotated(pose.q, g.half_extents);
    case px::geometry_type::capsule: {
        // The capsule's segment runs along its local x. Standing upright with half height 1 and
        // radius 0.5, it gives (0.5, 1.5, 0.5).
        const px::vec3 axis = px::rotate(pose.q, {g.half_height, 0, 0});
        return {std::fabs(axis.x) + g.radius, std::fabs(axis.y) + g.radius, std::fabs(axis.z) + g.radius};
    }
    case px::geometry_type::convex_mesh:
    case px::geometry_type::triangle_mesh: {
        const px::vec3* v = nullptr;
        uint32_t n = 0;
        if (g.type == px::geometry_type::convex_mesh && g.convex) {
            v = g.convex->vertices();
            n = g.convex->vertex_count();
        } else if (g.type == px::geometry_type::triangle_mesh && g.mesh) {
            v = g.mesh->vertices();
            n = g.mesh->vertex_count();
        }
        if (!v || !n) return {0, 0, 0};
        px::vec3 lo{0, 0, 0}, hi{0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) {
            const px::vec3 s{v[i].x * g.scale.scale.x, v[i].y * g.scale.scale.y, v[i].z * g.scale.scale.z};
            const px::vec3 w = px::rotate(pose.q, s);
            // The first vertex seeds both corners, since starting from the origin would stretch
            // the box of a mesh that lies off to one side. The pose's translation is left out
            // because only the difference of the corners is used.
            lo = i ? px::vec3{std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)} : w;
            hi = i ? px::vec3{std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)} : w;
        }
        return {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
    }
    default:
        return {0, 0, 0};
    }
}

} // namespace

// Because of the damping, the result depends on shape order and count: one unit cube grows to
// 1.0303 and gives about 0.309, while a second one gives (0.309 + 1.0303) * 0.3, about 0.402. It
// is a tuning figure for the density test in enter_water, not a true volume.
float actor_volume_estimate(px::rigid_actor& actor) {
    px::scene_read_lock g(actor.get_scene());
    float estimate = 0.0f;
    px::shape* shapes[16];
    for (uint32_t start = 0;;) {
        const uint32_t n = actor.get_shapes(shapes, 16, start);
        for (uint32_t i = 0; i < n; ++i) {
            const px::vec3 h = world_half_extents(shapes[i]->get_geometry(), shape_world_pose(*shapes[i]));
            // The bounds grow by a hundredth, as the SDK's inflated bounds do.
            const float box = (2.0f * h.x * 1.01f) * (2.0f * h.y * 1.01f) * (2.0f * h.z * 1.01f);
            // The running sum is damped, not each box: many shapes overlap.
            estimate = (estimate + box) * 0.3f;
        }
        // A short batch is the last one. With exactly 16 shapes a second call returns none and
        // ends the loop.
        if (n < 16) break;
        start += n;
    }
    return estimate;
}

// The caller holds buoyancy_lock_ for as long as it uses the returned record or index. On a miss
// index is left untouched.
cnx_world::floating_shell* cnx_world::find_floating(const void* shell, uint32_t* index) {
    for (uint32_t i = 0; i < floating_.size(); ++i)
        if (floating_[i]->shell == shell) {
            if (index) *index = i;
            return floating_[i];
        }
    return nullptr;
}

void cnx_world::free_floating(uint32_t index) {
    floating_shell* f = floating_[index];
    floating_.erase(index);
    delete f;
}

bool cnx_world::register_in_water(physics_element* element, float water_value) {
    return enter_water(element, water_value, nullptr);
}

// True means the water took effect, either by slowing a dense body or by floating it; floated
// tells the two apart. False covers a null element, a body that isn't dynamic, one already listed
// and a failed allocation.
bool cnx_world::enter_water(physics_element* element, float water_value, bool* floated) {
    if (floated) *floated = false;
    if (!element) return false;
    px::rigid_actor* a = element->actor();
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    if (!d) return false;
    lock_guard<spin_lock> g(buoyancy_lock_);
    float mass;
    {
        // The read lock ends with this block, so the write locks below are not requested while
        // this thread still holds it.
        px::scene_read_lock r(d->get_scene());
        mass = d->mass();
    }
    // With the single unit cube's estimate of 0.309, a mass of 300 gives a density near 971 and
    // floats, while 320 gives about 1035 and takes the dense branch.
    const float volume = actor_volume_estimate(*d);
    // No volume reads as infinitely dense.
    if (!(volume > 0.0f) || mass / volume > 1000.0f) {
        // A dense body is cut to a tenth of its speed and not listed, so it keeps its gravity.
        // Nothing records the visit: another call slows it again.
        px::scene_write_lock w(d->get_scene());
        const px::vec3 v = d->linear_velocity();
        d->set_linear_velocity({v.x * 0.1f, v.y * 0.1f, v.z * 0.1f});
        return true;
    }
    const void* shell = element->shell_identity();
    floating_shell* f = find_floating(shell, nullptr);
    if (!f) {
        f = new (std::nothrow) floating_shell;
        if (!f) return false;
        f->shell = shell;
        // The value is set by the body that creates the record; bodies of the same shell that join
        // later leave it unchanged.
        f->water_value = water_value;
        if (!floating_.push_back(f)) {
            delete f;
            return false;
        }
    }
    for (const weak_ref& r : f->elements)
        if (r.get<physics_element>() == element) return false;
    weak_ref link;
    link.set_object(element);
    // Gravity is still on if this fails. A record just created then stays without bodies until
    // buoyancy_jobs drops it on its next pass.
    if (!f->elements.push_back(link)) return false;
    element->set_in_water(true);
    if (floated) *floated = true;
    px::scene_write_lock w(d->get_scene());
    d->set_actor_flag(px::actor_disable_gravity, true);
    return true;
}

// False only says that the body was not listed; gravity and the in-water flag have been reset by
// then, unless the element was null.
bool cnx_world::unregister_from_water(physics_element* element) {
    if (!element) return false;
    lock_guard<spin_lock> g(buoyancy_lock_);
    // Gravity comes back whether or not the body floated.
    if (px::rigid_actor* a = element->actor()) {
        px::scene_write_lock w(a->get_scene());
        a->set_actor_flag(px::actor_disable_gravity, false);
    }
    element->set_in_water(false);
    uint32_t index = 0;
    floating_shell* f = find_floating(element->shell_identity(), &index);
    if (!f) return false;
    for (uint32_t i = 0; i < f->elements.size(); ++i)
        if (f->elements[i].get<physics_element>() == element) {
            f->elements.erase(i);
            if (f->elements.empty()) free_floating(index);
            return true;
        }
    return false;
}

// Returns the number of blends dropped, plus one if the shell was floating.
uint32_t cnx_world::shell_cleared(const cphysics_shell* shell) {
    if (!shell) return 0;
    const uint32_t blends = drop_limit_blends(shell);
    lock_guard<spin_lock> g(buoyancy_lock_);
    uint32_t index = 0;
    // The bodies are gone with their actors: nothing is left to give gravity back to.
    if (!find_floating(static_cast<const void*>(shell), &index)) return blends;
    free_floating(index);
    return blends + 1;
}

uint32_t cnx_world::floating_count() {
    lock_guard<spin_lock> g(buoyancy_lock_);
    return floating_.size();
}

// Run by several workers at once. Each claims the next entry through the shared index, so no entry
// is handled twice, and the list must not change until all have finished.
void cnx_world::buoyancy_job(void* self) {
    auto* w = static_cast<cnx_world*>(self);
    const uint32_t count = w->buoyancy_list_.size();
    for (uint32_t i = uint32_t(w->buoyancy_index_.fetch_add(1) + 1); i < count;
         i = uint32_t(w->buoyancy_index_.fetch_add(1) + 1)) {
        const buoyancy_entry& e = w->buoyancy_list_[i];
        // The strong reference keeps the body alive through the call; a body that died since the
        // list was built is skipped.
        if (ref_ptr<physics_element> body = e.body.lock<physics_element>()) body->apply_water(e.water_value);
    }
    // This comes last, as buoyancy_jobs may clear the list once the count reaches zero.
    w->buoyancy_running_.fetch_sub(1);
}

void cnx_world::buoyancy_jobs() {
    buoyancy_list_.reserve(floating_.size());
    const int32_t n = int32_t(services_.logical_processors() ? services_.logical_processors() : 1);
    {
        lock_guard<spin_lock> g(buoyancy_lock_);
        // Workers add one to the old value, so starting at -1 makes the first claim entry 0.
        buoyancy_index_.store(-1);
        // The full count is set before any worker starts; counting up as tasks are pushed could
        // let it touch zero early.
        buoyancy_running_.store(n);
        for (uint32_t i = 0; i < floating_.size();) {
            floating_shell* f = floating_[i];
            uint32_t kept = 0;
            for (uint32_t k = 0; k < f->elements.size(); ++k) {
                physics_element* e = f->elements[k].get<physics_element>();
                if (e && e->body_alive()) {
                    // Living links slide down in order: with the first of three dead, the others
                    // move to slots 0 and 1 and the tail is trimmed to two.
                    if (kept != k) f->elements[kept] = f->elements[k];
                    ++kept;
                }
            }
            while (f->elements.size() > kept)
                f->elements.pop_back();
            // A shell whose bodies are all gone is gone itself.
            if (f->elements.empty()) {
                // The index stays put, because another shell may now occupy this slot.
                free_floating(i);
                continue;
            }
            // One entry per shell, carried by its first living body.
            buoyancy_list_.push_back(buoyancy_entry{f->elements[0], f->water_value});
            ++i;
        }
    }
    taskpool* pool = services_.tasks();
    // This thread is the n-th worker. Without a pool the first inline run drains the list and the
    // later ones only lower the count, which still reaches zero.
    for (int32_t i = 1; i < n; ++i) {
        if (pool)
            pool->push(task{&cnx_world::buoyancy_job, this});
        else
            buoyancy_job(this);
    }
    buoyancy_job(this);
    help_tasks_while(
        pool, [&] { return buoyancy_running_.load() != 0; }, true);
    buoyancy_list_.clear();
}
