// Contact impacts: judged as the step's reports arrive, merged and delivered once a game update.
#include <cmath>

#include "core/compression/half.h"
#include "core/containers/sort.h"
#include "core/threading/lock_guard.h"
#include "physics/world/physics_world.h"

namespace {

// Limits ending in 2 are compared with squared lengths, which saves a root: 0.35 is a speed of
// about 0.59, 625 a distance of 25 and 25 a speed of 5. tiny2 marks vectors too short to
// normalise.
constexpr float min_speed2 = 0.35f;
constexpr float min_energy = 20.25f;
constexpr float camera_reach2 = 625.0f;
constexpr float tiny2 = 1e-7f;
constexpr float heavy_mass = 350.0f;
constexpr float push_min2 = 25.0f;
constexpr float push_max = 20.0f;

vec3f of_px(const px::vec3& v) {
    return {v.x, v.y, v.z};
}

px::rigid_dynamic* dynamic_of(physics_element* e) {
    px::rigid_actor* a = e ? e->actor() : nullptr;
    return a ? a->as_dynamic() : nullptr;
}

bool is_kinematic(px::rigid_dynamic* d) {
    return d && (d->body_flags() & px::body_kinematic);
}

// The body's velocity at a world point (its centre of mass is its origin); the caller holds the
// scene's read lock.
vec3f point_velocity(px::rigid_actor* a, const vec3f& p) {
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    if (!d) return {0, 0, 0};
    const vec3f v = of_px(d->linear_velocity()), w = of_px(d->angular_velocity());
    const vec3f r = p - of_px(a->global_pose().p);
    return v + vec3f{w.y * r.z - w.z * r.y, w.z * r.x - w.x * r.z, w.x * r.y - w.y * r.x};
}

vec3f unpack(uint16_t n) {
    const normal16_vec v = normal16_unpack(n);
    return {v.x, v.y, v.z};
}

bool same(const weak_ref& a, const weak_ref& b) {
    return a.target() == b.target();
}

// The collision group is the low five bits of the first filter word, so 0 to 31; a null shape
// gives 0.
uint32_t group_of(const px::shape* s) {
    return s ? s->simulation_filter().word0 & 0x1F : 0;
}

} // namespace

void cnx_world::contact_pair(const px::contact_pair_header& header, const px::contact_pair& pair) {
    // A shape that left the scene may be gone already.
    if (pair.flags & (px::contact_removed_shape_0 | px::contact_removed_shape_1)) return;
    px::shape* s0 = pair.shapes[0];
    px::shape* s1 = pair.shapes[1];
    if (!s0 || !s1 || !s0->user_data || !s1->user_data) return;
    px::rigid_actor* a0 = header.actors[0];
    px::rigid_actor* a1 = header.actors[1];
    px::rigid_dynamic* d0 = a0 ? a0->as_dynamic() : nullptr;
    px::rigid_dynamic* d1 = a1 ? a1->as_dynamic() : nullptr;
    // Two kinematic bodies are handled from their own motion, not from contact points, so this
    // comes before the check for points.
    if (is_kinematic(d0) && is_kinematic(d1)) {
        kinematic_push(a0, a1);
        return;
    }
    if (!pair.point_count || !pair.points) return;
    auto* first = static_cast<physics_element*>(s0->user_data);
    auto* second = static_cast<physics_element*>(s1->user_data);
    for (uint32_t i = 0; i < pair.point_count; ++i) {
        const px::contact_point& cp = pair.points[i];
        const vec3f point = of_px(cp.position), normal = of_px(cp.normal);
        vec3f v0{0, 0, 0}, v1{0, 0, 0};
        {
            px::scene_read_lock g(a0 ? a0->get_scene() : nullptr);
            v0 = point_velocity(a0, point);
            v1 = point_velocity(a1, point);
        }
        contact_point(first, second, v0, v1, point, normal, true);
    }
}

// Turns one touch into an impact of first on second and, when both is set, a second one with the
// roles and the relative velocity reversed. The momentum is the first body's mass times its speed
// at the point: 10 at speed 3 gives 30. Without a dynamic body it stays 0.
void cnx_world::contact_point(physics_element* first, physics_element* second, const vec3f& velocity_first,
                              const vec3f& velocity_second, const vec3f& point, const vec3f& normal,
                              bool both) {
    if (!first || !second) return;
    float momentum = 0.0f;
    if (px::rigid_dynamic* d = dynamic_of(first)) {
        float mass;
        {
            px::scene_read_lock g(d->get_scene());
            mass = d->mass();
        }
        momentum = length(velocity_first * mass);
    }
    impact_from_contact({first, second, normal, point, momentum, velocity_first - velocity_second});
    if (both) impact_from_contact({second, first, normal, point, momentum, velocity_second - velocity_first});
}

// Builds the hit that e.first deals to e.second and queues it for dispatch_impacts. Nothing is
// delivered here; a touch whose struck side has no owner is dropped, as there is nobody to take
// the hit.
void cnx_world::impact_from_contact(const contact_event& e) {
    const weak_ref first_owner = e.first->owner_entity();
    const weak_ref second_owner = e.second->owner_entity();
    if (second_owner.empty()) return;
    float speed = 0.0f;
    // An entity that asks for impacts from this source skips impact_test altogether, so its impact
    // is queued with speed 0 and without the speed, energy and distance limits.
    const bool go = impact_entities_->accepts_impact_from(second_owner, first_owner) ||
                    impact_test(e.first, e.second, e.relative_velocity, speed);
    // The relative velocity is divided by its length below, so a vanishing one must stop here even
    // when the entity asked for the impact.
    if (!go || dot(e.relative_velocity, e.relative_velocity) < tiny2) return;

    pending_impact p;
    hit_desc& h = p.hit;
    h.initiator = first_owner;
    h.impulse = e.momentum;
    h.point[0] = e.position.x, h.point[1] = e.position.y, h.point[2] = e.position.z;
    const float rl = length(e.relative_velocity);
    h.direction =
        normal16_pack(e.relative_velocity.x / rl, e.relative_velocity.y / rl, e.relative_velocity.z / rl);
    h.bone = e.second->is_shell_body() ? e.second->body_bone() : uint16_t(0xFFFF);
    h.direction2 = normal16_pack(e.normal.x, e.normal.y, e.normal.z);
    h.type = 2;
    if (e.first->is_shell_body()) {
        // A shell's body striking an object proxy is the case where the shell's owner may change
        // the strength and a weak hit is dropped.
        if (e.second->is_object_proxy() && !first_owner.empty()) {
            px::rigid_dynamic* d = dynamic_of(e.first);
            float mass = 0.0f;
            bool kinematic = false;
            if (d) {
                px::scene_read_lock g(d->get_scene());
                mass = d->mass();
                kinematic = is_kinematic(d);
            }
            // Maps momentum 0 to 1600 onto power 0 to 1: 800 gives 0.5, and anything above 1600
            // stays at 1.
            if (kinematic) h.power = std::fmin(std::fmax(e.momentum, 0.0f), 1600.0f) * 0.000625f;
            h.type = d && mass >= heavy_mass ? 1 : e.first->body_hit_type();
            impact_entities_->adjust_impact(first_owner, e.first->body_bone(), h.power, h.impulse);
            // Both must be small for the hit to be dropped. Unless adjusted, a kinematic body with
            // momentum 40 has power 0.025 but impulse 40, and is kept.
            if (h.power < 0.05f && h.impulse < 20.0f) return;
        } else if (!e.second->is_shell_body()) {
            h.type = e.first->body_hit_type();
        }
    }
    p.material_first = e.first->body_material();
    p.material_second = e.second->body_material();
    p.speed = speed;
    p.other = second_owner;
    // Taken only for the append, after all calls into the entities and the scene are done.
    lock_guard<spin_lock> g(impact_lock_);
    pending_impacts_.push_back(static_cast<pending_impact&&>(p));
}

// Decides whether a touch is worth an impact, cheapest checks first, and gives the speed for the
// handler. The caller must not hold the impact lock, since bottom_plane_touch takes it.
bool cnx_world::impact_test(physics_element* first, physics_element* second, const vec3f& relative_velocity,
                            float& speed) {
    speed = 0.0f;
    // Comes before the speed and energy limits, so even a slow touch of the bottom plane is
    // recorded.
    if (bottom_plane_touch(first, second)) return false;
    const weak_ref first_owner = first->owner_entity();
    const weak_ref second_owner = second->owner_entity();
    if (same(first_owner, second_owner)) return false;
    const bool e1 = first->is_shell_body(), e2 = second->is_shell_body();
    const bool s1 = first->is_static_form(), s2 = second->is_static_form();
    const bool t1 = first->is_object_proxy(), t2 = second->is_object_proxy();
    // A shell body counts against another shell body, a static form or a proxy, in either order. A
    // proxy against a static form counts only with the proxy first and an owner on the static
    // side.
    const bool involved =
        (e1 && (e2 || s2 || t2)) || (e2 && (s1 || t1)) || (t1 && s2 && !second_owner.empty());
    if (!involved) return false;
    const float speed2 = dot(relative_velocity, relative_velocity);
    if (speed2 < min_speed2) return false;
    // The mass and position are taken from the first side, unless that is static and the second is
    // a shell body.
    physics_element* moving = s1 && e2 ? second : first;
    px::rigid_dynamic* d = dynamic_of(moving);
    float mass = 0.0f;
    vec3f at{0, 0, 0};
    if (d) {
        px::scene_read_lock g(d->get_scene());
        mass = d->mass();
        at = of_px(d->global_pose().p);
    } else if (px::rigid_actor* a = moving->actor()) {
        px::scene_read_lock g(a->get_scene());
        at = of_px(a->global_pose().p);
    }
    // The energy uses the relative speed: mass 10 at speed 2 gives 20 and fails, at 2.1 it gives
    // 22.05 and passes. A side without a dynamic body has mass 0 and fails.
    if (mass * speed2 * 0.5f < min_energy) return false;
    speed = std::sqrt(speed2);
    if (impact_entities_->impacts_at_any_distance(moving->owner_entity())) return true;
    vec3f camera;
    if (!impact_entities_->camera_position(camera)) return false;
    const vec3f d2 = at - camera;
    // Measured from the moving body's origin, not from the contact point.
    return dot(d2, d2) <= camera_reach2;
}

// True means the touch belongs to the bottom plane and must not become an impact. The shell body
// is noted once, however many points it touches with, until process_bottom_plane_touches takes the
// list. Other bodies on the plane get false and are judged as usual.
bool cnx_world::bottom_plane_touch(physics_element* first, physics_element* second) {
    const bool p1 = first->is_bottom_plane(), p2 = second->is_bottom_plane();
    if (!p1 && !p2) return false;
    physics_element* body = p1 ? second : first;
    if (!body->is_shell_body()) return false;
    weak_ref link;
    link.set_object(body);
    lock_guard<spin_lock> g(impact_lock_);
    for (const weak_ref& r : bottom_plane_touches_)
        if (same(r, link)) return true;
    bottom_plane_touches_.push_back(link);
    return true;
}

// Lets a kinematic shell body push an object proxy by its own velocity. The result says whether
// the pair fits these roles, not whether a push was made: a pusher that is too slow still returns
// true, which keeps kinematic_push from trying the reverse.
bool cnx_world::try_push(px::shape* pusher, px::shape* pushed) {
    auto* from = static_cast<physics_element*>(pusher->user_data);
    auto* to = static_cast<physics_element*>(pushed->user_data);
    if (!from || !to || !from->is_shell_body() || !to->is_object_proxy()) return false;
    const uint32_t group = group_of(pusher);
    if (group == 8 || group == 4) return false;
    if (impact_entities_->same_root(from->owner_entity(), to->owner_entity())) return false;
    px::rigid_dynamic* d = dynamic_of(from);
    vec3f v{0, 0, 0}, at{0, 0, 0}, theirs{0, 0, 0};
    {
        px::scene_read_lock g(d ? d->get_scene() : nullptr);
        if (d) {
            v = of_px(d->linear_velocity());
            at = of_px(d->global_pose().p);
        }
        if (px::rigid_dynamic* o = dynamic_of(to)) theirs = of_px(o->linear_velocity());
    }
    const float v2 = dot(v, v);
    // Doors creeping along push nothing; fast ones no harder than 20.
    if (v2 < push_min2)
        v = {0, 0, 0};
    else if (v2 > push_max * push_max)
        v = v * (push_max / std::sqrt(v2));
    const float l2 = dot(v, v);
    // No contact point is used: the pusher's origin serves as the point and its direction of
    // motion as the normal. Only the pushed side is struck.
    if (l2 >= tiny2) contact_point(from, to, v, theirs, at, v * (1.0f / std::sqrt(l2)), false);
    return true;
}

// Takes the first shape of each actor to stand for the whole, and tries the pair in both roles,
// since the report does not say which one pushes.
void cnx_world::kinematic_push(px::rigid_actor* a0, px::rigid_actor* a1) {
    px::shape* s0 = nullptr;
    px::shape* s1 = nullptr;
    {
        px::scene_read_lock g(a0 ? a0->get_scene() : nullptr);
        if (a0) a0->get_shapes(&s0, 1);
        if (a1) a1->get_shapes(&s1, 1);
    }
    if (!s0 || !s1) return;
    if (!try_push(s0, s1)) try_push(s1, s0);
}

// Takes the queue under the lock and delivers it outside, so the entities and the handler may
// cause new contacts to be queued meanwhile; those wait for the next call. Expired quiet records
// are dropped first, which is what lets a pair be delivered again.
void cnx_world::dispatch_impacts() {
    const uint32_t now = services_.engine_ms();
    // The list taken last time comes back as the new pending list: a busy scene queues about as
    // many impacts every frame, and its storage is not given back and asked for again.
    u_vector<pending_impact> taken;
    {
        lock_guard<spin_lock> g(impact_lock_);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < recent_impacts_.size(); ++i)
            if (uint32_t(now - recent_impacts_[i].time) <= impact_quiet_ms) {
                // Survivors move down over the expired ones in order; the leftover tail is popped
                // below.
                if (kept != i) recent_impacts_[kept] = static_cast<recent_impact&&>(recent_impacts_[i]);
                ++kept;
            }
        while (recent_impacts_.size() > kept)
            recent_impacts_.pop_back();
        taken.swap(pending_impacts_);
        pending_impacts_.swap(impact_spare_);
        // Leaves a quarter of headroom: after 80 impacts there is room for 100.
        pending_impacts_.reserve(uint64_t(taken.size()) * 5 / 4);
    }
    // Without a handler the whole queue is dropped, the hits on entities included.
    if (impact_handler_ && !taken.empty()) merge_and_deliver(taken, now);
    // Must be emptied before it becomes the spare, or the next dispatch would put old impacts back
    // into the pending list.
    taken.clear();
    impact_spare_.swap(taken);
}

void cnx_world::merge_and_deliver(u_vector<pending_impact>& taken, uint32_t now) {

    // Groups by struck entity in the order they first appear, each sorted by material; the
    // original order breaks ties, so a run delivers its earliest impact. Entities are numbered
    // through a table stamped per dispatch (never cleared), groups laid out by a counting sort.
    const uint32_t n = taken.size();
    // The size is a power of two, so the mask can replace a modulo, and at least twice n, so a
    // probe always finds a free slot: 100 impacts give 256.
    uint32_t cap = 64;
    while (cap < 2 * n)
        cap <<= 1;
    if (impact_slots_.size() < cap && !impact_slots_.resize(cap)) return;
    cap = impact_slots_.size();
    // Raising the stamp empties the whole table at once, as slots with another stamp count as
    // free. When the counter wraps to 0 the old stamps are wiped, so that none can match again.
    if (++impact_stamp_ == 0) {
        for (group_slot& g : impact_slots_)
            g.stamp = 0;
        impact_stamp_ = 1;
    }
    u_vector<uint16_t> group_of, order;
    u_vector<uint32_t> starts;
    if (!group_of.resize(n) || !order.resize(n)) return;
    uint32_t groups = 0;
    // A value no entity's address has, so the first impact always goes through the table.
    uint64_t last_key = ~uint64_t(0);
    uint16_t last_group = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(taken[i].other.target()));
        // The points of one pair arrive together.
        if (key == last_key) {
            group_of[i] = last_group;
            continue;
        }
        // The low address bits, which vary little, are shifted out; the multiplication spreads the
        // rest and its top 24 bits choose the slot.
        uint32_t h = uint32_t((key >> 4) * 0x9E3779B97F4A7C15ull >> 40) & (cap - 1);
        // Steps to the next slot on a clash until it meets this entity or a slot not used in this
        // dispatch, which then gets the next group number.
        for (;; h = (h + 1) & (cap - 1)) {
            group_slot& g = impact_slots_[h];
            if (g.stamp != impact_stamp_) {
                g = {key, impact_stamp_, groups++};
                break;
            }
            if (g.key == key) break;
        }
        group_of[i] = last_group = uint16_t(impact_slots_[h].group);
        last_key = key;
    }
    if (!starts.resize(groups + 1)) return;
    // Counts go in one place further up, so the running sum turns them into first positions:
    // groups of 3, 1 and 2 give 0, 3, 1, 2 and then 0, 3, 4, 6. Group g lies from starts[g] up to
    // starts[g + 1].
    for (uint32_t i = 0; i < n; ++i)
        ++starts[group_of[i] + 1];
    for (uint32_t g = 0; g < groups; ++g)
        starts[g + 1] += starts[g];
    {
        // The write positions advance as the groups fill, so they work on a copy; starts is still
        // needed as the groups' bounds.
        u_vector<uint32_t> fill;
        if (!fill.assign(starts.begin(), starts.end())) return;
        for (uint32_t i = 0; i < n; ++i)
            order[fill[group_of[i]]++] = uint16_t(i);
    }
    for (uint32_t g = 0; g < groups; ++g) {
        // A body's points mostly name one material: a group in order needs no sort.
        bool sorted = true;
        for (uint32_t i = starts[g] + 1; i < starts[g + 1] && sorted; ++i)
            sorted = taken[order[i - 1]].material_second <= taken[order[i]].material_second;
        if (sorted) continue;
        shell_sort(order.data() + starts[g], starts[g + 1] - starts[g], [&](uint16_t x, uint16_t y) {
            const uint16_t mx = taken[x].material_second, my = taken[y].material_second;
            return mx != my ? mx < my : x < y;
        });
    }
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t start = starts[g], end = starts[g + 1];
        // The empty source asks whether this entity wants each impact by itself; the answer holds
        // for the whole group.
        const bool accept_all = impact_entities_->accepts_impact_from(taken[order[start]].other, weak_ref());
        for (uint32_t r = start; r < end;) {
            // The first impact of a run is changed in place to stand for all of it. Its initiator,
            // impulse, direction and first material stay its own; only point, normal and speed are
            // merged.
            pending_impact& head = taken[order[r]];
            vec3f pos{head.hit.point[0], head.hit.point[1], head.hit.point[2]};
            vec3f normal = unpack(head.hit.direction2);
            float speed = head.speed;
            uint32_t count = 1, next = r + 1;
            // Relies on the sort above, since only neighbours with equal struck material are
            // joined. Points are averaged, but speeds are summed: 2, 3 and 4 deliver 9.
            if (!accept_all)
                for (; next < end && taken[order[next]].material_second == head.material_second;
                     ++next, ++count) {
                    const pending_impact& m = taken[order[next]];
                    pos = pos + vec3f{m.hit.point[0], m.hit.point[1], m.hit.point[2]};
                    normal = normal + unpack(m.hit.direction2);
                    speed += m.speed;
                }
            const float l2 = dot(normal, normal);
            // Normals that cancel out leave no direction to report, so the run is dropped.
            if (l2 >= tiny2) {
                const float inv = 1.0f / std::sqrt(l2);
                head.hit.direction2 = normal16_pack(normal.x * inv, normal.y * inv, normal.z * inv);
                pos = pos * (1.0f / float(count));
                head.hit.point[0] = pos.x, head.hit.point[1] = pos.y, head.hit.point[2] = pos.z;
                head.speed = speed;
                deliver(head, now, accept_all);
            }
            r = next;
        }
    }
}

// Gives one merged impact first to the struck entity and then to the handler. Unless the entity
// takes everything, an impact with the same initiator, struck entity and struck material as a
// recent one is dropped.
void cnx_world::deliver(pending_impact& impact, uint32_t now, bool accept_all) {
    if (!accept_all) {
        lock_guard<spin_lock> g(impact_lock_);
        // A dropped repeat does not renew the record's time, so a lasting contact is heard again
        // once the first record has expired.
        for (const recent_impact& r : recent_impacts_)
            if (same(r.hit.initiator, impact.hit.initiator) && r.material_second == impact.material_second &&
                same(r.other, impact.other))
                return;
        recent_impact r;
        static_cast<pending_impact&>(r) = impact;
        r.time = now;
        // Recorded before the entity is asked, so an impact it refuses still starts the quiet
        // time.
        recent_impacts_.push_back(static_cast<recent_impact&&>(r));
    }
    // The entity may have died while the impact was queued, and an entity's own hits or its
    // parent's are not reported to it.
    if (impact.other.is_alive() && !impact_entities_->is_self_or_parent(impact.other, impact.hit.initiator) &&
        impact_entities_->accepts_hits(impact.other))
        impact_entities_->notify_manager(impact.other, impact);
    // An unknown material silences only the handler; the entity has had its hit by now.
    if (impact.material_first == 0xFFFF || impact.material_second == 0xFFFF) return;
    const vec3f normal = unpack(impact.hit.direction2);
    if (dot(normal, normal) < tiny2) return;
    const vec3f pos{impact.hit.point[0], impact.hit.point[1], impact.hit.point[2]};
    if (impact_handler_)
        impact_handler_->on_impact(impact.speed, impact.material_second, impact.material_first, pos, normal);
}

void cnx_world::process_bottom_plane_touches() {
    u_vector<weak_ref> taken;
    {
        lock_guard<spin_lock> g(impact_lock_);
        // The list is taken over under the lock and walked outside it, so leave_shell does not run
        // with the impact lock held.
        taken.swap(bottom_plane_touches_);
    }
    for (const weak_ref& r : taken)
        if (ref_ptr<physics_element> e = r.lock<physics_element>()) e->leave_shell();
}

// Also forgets the quiet records, so a pair that has just struck may be delivered again at once.
// Unlike a dispatch, this gives the storage back.
void cnx_world::clear_impacts() {
    lock_guard<spin_lock> g(impact_lock_);
    pending_impacts_.free();
    impact_spare_.free();
    recent_impacts_.free();
    bottom_plane_touches_.free();
}

// Counts what has been queued since the last dispatch took the list.
uint32_t cnx_world::pending_impact_count() {
    lock_guard<spin_lock> g(impact_lock_);
    return pending_impacts_.size();
}

uint32_t cnx_world::recent_impact_count() {
    lock_guard<spin_lock> g(impact_lock_);
    return recent_impacts_.size();
}

uint32_t cnx_world::bottom_plane_touch_count() {
    lock_guard<spin_lock> g(impact_lock_);
    return bottom_plane_touches_.size();
}
