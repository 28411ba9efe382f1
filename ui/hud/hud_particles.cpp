/*
 * Runs a queue of particle effects through three states. Starts append waiting entries to active_,
 * update makes and plays them and marks them finished, and prepare drops the finished ones and
 * copies the rest to render_list_. submit and query_view walk that copy without the lock, so
 * prepare must not run at the same time as either. Stops only set a flag on the entry, which a
 * later update passes on to the effect.
 */
#include "ui/hud/hud_particles.h"

#include "core/math/matrix.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "game/session/tables/game_table_records.h"
#include "urender/particles/particle_effect.h"

namespace {

// The axes and the position are rows here, while place writes them as columns; the two layouts are
// not interchangeable.
matrix view_matrix(const hud_particle_view& v) {
    matrix m = matrix::identity();
    const vec3f rows[4] = {v.right, v.up, v.forward, v.position};
    for (int r = 0; r < 4; ++r)
        m[r][0] = rows[r].x, m[r][1] = rows[r].y, m[r][2] = rows[r].z;
    return m;
}

void place(matrix_43T& t, const vec3f& right, const vec3f& up, const vec3f& fwd, const vec3f& at) {
    // Columns are the axes, the fourth the translation.
    const vec3f axes[3] = {right, up, fwd};
    for (int r = 0; r < 3; ++r) {
        t[r][0] = r == 0 ? axes[0].x : r == 1 ? axes[0].y : axes[0].z;
        t[r][1] = r == 0 ? axes[1].x : r == 1 ? axes[1].y : axes[1].z;
        t[r][2] = r == 0 ? axes[2].x : r == 1 ? axes[2].y : axes[2].z;
        t[r][3] = r == 0 ? at.x : r == 1 ? at.y : at.z;
    }
}

} // namespace

// The entry is built, source calls included, before the lock is taken, so other threads wait only
// for the append.
void hud_particles::start(const str_shared& name, uint8_t kind, uint8_t view_offset, uint8_t world_axes,
                          uint32_t delay_ms, const vec3f* world, const weak_ref& owner,
                          const hud_particle_view& view) {
    hud_particle_entry e;
    e.name = name;
    e.kind = source_ ? source_->particle_kind(kind) : nullptr;
    e.start_time = (source_ ? source_->particle_clock_ms() : 0u) + delay_ms;
    e.view_offset = view_offset;
    e.world_axes = world_axes;
    vec3f at{};
    // Following is decided once, here: an owner without a position at this moment is not stored,
    // and the entry then behaves as one without an owner.
    e.follow_owner = source_ && source_->owner_position(owner, at) ? 1 : 0;
    if (e.follow_owner) e.owner = owner;
    if (world) {
        const vec3f d = *world - view.position;
        const float len2 = dot(d, d);
        // The point is moved 0.34 further along the ray from the camera. With the camera at the
        // origin and world at (0, 0, 2), len2 is 4, k is 0.17 and p is (0, 0, 2.34). A point
        // exactly at the camera has no direction, so k is 0 and the offset comes out zero.
        const float k = len2 > 0.0f ? 0.34f * rsqrt_nr(len2) : 0.0f;
        const vec3f p{world->x + d.x * k, world->y + d.y * k, world->z + d.z * k};
        const vec3f rel = p - view.position;
        // Kept in the view's own axes, so the same offset can be laid out again from wherever the
        // camera is later.
        e.offset = vec3f{dot(rel, view.right), dot(rel, view.up), dot(rel, view.forward)};
    } else {
        e.offset = vec3f{0.0f, 0.0f, 0.34f};
    }
    lock_guard<spin_lock> g(lock_);
    active_.push_back(static_cast<hud_particle_entry&&>(e));
}

// Only the flag is written; update hands it to the effect, and only for a playing entry, so one
// that is still waiting keeps the flag until it has started. A later stop overwrites an earlier
// one.
void hud_particles::stop_owner(const weak_ref& owner, bool immediate) {
    lock_guard<spin_lock> g(lock_);
    for (hud_particle_entry& e : active_)
        if (!owner.empty() && e.owner.get() == owner.get()) e.stop = immediate ? 2 : 1;
}

// The flag has the opposite sense to the other stops: true asks for the normal stop, false for the
// one at once.
void hud_particles::stop_name(const str_shared& name, bool deferred) {
    lock_guard<spin_lock> g(lock_);
    for (hud_particle_entry& e : active_)
        if (!name.empty() && e.name == name) e.stop = deferred ? 1 : 2;
}

// Entries whose kind was not found match kind_all alone. 253 has no branch of its own and is
// compared as an ordinary id. The result is the length of the whole queue, not the number of
// entries hit.
uint32_t hud_particles::stop_kind(uint8_t kind, bool immediate) {
    lock_guard<spin_lock> g(lock_);
    for (hud_particle_entry& e : active_) {
        const bool hit = kind == kind_all          ? true
                         : kind == kind_controlled ? e.kind && e.kind->controlled
                                                   : e.kind && e.kind->id == kind;
        if (hit) e.stop = immediate ? 2 : 1;
    }
    return active_.size();
}

// The stop only flags entries, so controlled ones are still in state 1 below and their wipes are
// collected too.
void hud_particles::rewipe(const hud_particle_view& view) {
    stop_kind(kind_controlled, false);
    u_vector<str_shared> wipes;
    {
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = active_.size(); i-- > 0;) {
            const hud_particle_entry& e = active_[i];
            if (e.state != 1 || !e.kind || e.kind->wipe_particles.empty()) continue;
            bool seen = false;
            // Two playing entries that name the same wipe start it once.
            for (const str_shared& w : wipes)
                seen = seen || w == e.kind->wipe_particles;
            if (!seen) wipes.push_back(e.kind->wipe_particles);
        }
    }
    // start takes the lock itself, so the collection must have released it by now.
    for (const str_shared& w : wipes)
        start(w, kind_wipe, 1, 0, 0, nullptr, weak_ref(), view);
}

void hud_particles::update(const hud_particle_view& view) {
    const uint32_t now = source_ ? source_->particle_clock_ms() : 0u;
    lock_guard<spin_lock> g(lock_);
    for (hud_particle_entry& e : active_) {
        if (e.state == 0) {
            // The signed difference survives the clock's wrap: start 0xFFFFFFF0 and now 0x10 give
            // 32, which is due, while start 1000 and now 900 give -100, which waits. Delays must
            // stay below 2^31 ms for this.
            if (int32_t(now - e.start_time) < 0) continue;
            e.effect = source_ ? source_->create_particles(e.name) : ref_ptr<particle_effect>();
            if (!e.effect) {
                debug_msg("!G cannot create particles [%s]", e.name.empty() ? "" : e.name.c_str());
                e.state = 2;
                continue;
            }
            // An effect with a view offset starts at identity because its placing comes with each
            // submit; the others start at the camera.
            e.effect->start(e.view_offset ? matrix::identity() : view_matrix(view), vec3f{0, 0, 0},
                            e.view_offset != 0);
            e.state = 1;
            continue;
        }
        if (e.state != 1) continue;
        bool owner_gone = false;
        if (e.follow_owner) {
            vec3f at{};
            // The offset is laid out on a basis whose forward axis points from the camera to the
            // owner, so an offset of (0, 0, 0.34) puts the effect 0.34 from the camera towards the
            // owner.
            if (source_ && source_->owner_position(e.owner, at)) {
                vec4f d{at.x - view.position.x, at.y - view.position.y, at.z - view.position.z, 0.0f};
                const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
                const float k = len2 > 0.0f ? rsqrt_nr(len2) : 0.0f;
                d = vec4f{d.x * k, d.y * k, d.z * k, 0.0f};
                vec4f up{}, side{};
                make_basis_from_dir(d, up, side);
                const vec3f r{side.x, side.y, side.z}, u{up.x, up.y, up.z}, f{d.x, d.y, d.z};
                const vec3f p{view.position.x + e.offset.x * r.x + e.offset.y * u.x + e.offset.z * f.x,
                              view.position.y + e.offset.x * r.y + e.offset.y * u.y + e.offset.z * f.y,
                              view.position.z + e.offset.x * r.z + e.offset.y * u.z + e.offset.z * f.z};
                place(e.transform, r, u, f, p);
            } else {
                owner_gone = true;
            }
        }
        // The request is repeated on each update until the effect is no longer alive; only then is
        // the entry finished.
        if (e.effect->is_alive()) {
            // A gone owner stops its effect the normal way, never at once.
            if (e.stop == 2)
                e.effect->stop(0);
            else if (e.stop == 1 || owner_gone)
                e.effect->stop(1);
        } else {
            e.state = 2;
        }
    }
}

void hud_particles::prepare() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < active_.size();) {
        // After an erase another entry may stand at i, so the index stays and that slot is tested
        // next.
        if (active_[i].state == 2)
            active_.erase(i);
        else
            ++i;
    }
    render_list_.free();
    render_list_.reserve_exact(active_.size());
    // Waiting entries are copied too, which is why the readers test the state. A copy shares its
    // effect with the queue through the ref_ptr, so the effect lives at least until the list is
    // rebuilt.
    for (const hud_particle_entry& e : active_)
        render_list_.push_back(e);
}

void hud_particles::submit(uint32_t pass, const hud_particle_view& view, hud_particle_sink& sink) {
    static const vec3f wx{1, 0, 0}, wy{0, 1, 0}, wz{0, 0, 1};
    for (hud_particle_entry& e : render_list_) {
        if (e.state != 1 || !e.effect) continue;
        const vec3f& r = e.world_axes ? wx : view.right;
        const vec3f& u = e.world_axes ? wy : view.up;
        const vec3f& f = e.world_axes ? wz : view.forward;
        // Without a view offset the effect's own transform is set to the camera.
        if (!e.view_offset) {
            matrix_43T at = matrix_43T::identity();
            place(at, r, u, f, view.position);
            sink.set_effect_transform(*e.effect, at);
        } else if (!e.follow_owner) {
            // Recomputed from the camera given here, not the one update saw; an entry following an
            // owner keeps the transform from update. Only the render copy is written.
            const vec3f p{view.position.x + e.offset.x * r.x + e.offset.y * u.x + e.offset.z * f.x,
                          view.position.y + e.offset.x * r.y + e.offset.y * u.y + e.offset.z * f.y,
                          view.position.z + e.offset.x * r.z + e.offset.y * u.z + e.offset.z * f.z};
            place(e.transform, r, u, f, p);
        }
        sink.submit(*e.effect, pass, e.transform);
    }
}

bool hud_particles::query_view(const hud_particle_view& view, hud_particle_sink& sink, uint32_t& count) {
    bool all = true;
    count = render_list_.size();
    for (hud_particle_entry& e : render_list_) {
        if (e.state != 1 || !e.effect) continue;
        matrix_43T at = matrix_43T::identity();
        const vec3f p{view.position.x + e.offset.x * view.right.x + e.offset.y * view.up.x +
                          e.offset.z * view.forward.x,
                      view.position.y + e.offset.x * view.right.y + e.offset.y * view.up.y +
                          e.offset.z * view.forward.y,
                      view.position.z + e.offset.x * view.right.z + e.offset.y * view.up.z +
                          e.offset.z * view.forward.z};
        place(at, view.right, view.up, view.forward, p);
        // visible stands first so that the sink is asked about every playing effect, even after
        // one was not visible. With nothing playing the result is true.
        all = sink.visible(*e.effect, at) && all;
    }
    return all;
}

// The render copy is left alone, so its entries can still be submitted until the next prepare.
void hud_particles::clear() {
    lock_guard<spin_lock> g(lock_);
    active_.free();
}

uint32_t hud_particles::count() const {
    lock_guard<spin_lock> g(lock_);
    return active_.size();
}

// The copy is made under the lock, so the caller can read it while the queue changes; past the
// end, out is untouched.
bool hud_particles::entry(uint32_t i, hud_particle_entry& out) const {
    lock_guard<spin_lock> g(lock_);
    if (i >= active_.size()) return false;
    out = active_[i];
    return true;
}
