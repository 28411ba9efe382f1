/*
 * Keeps points on the objects an NPC may see and finds out with rays which are visible. gather
 * collects candidates from the view volume, refresh matches them with the known points, and
 * schedule_rays hands up to four points to ray_task, through the task pool or directly. The tasks
 * write working_, while readers work on published_ under lock_; the last task of a pass merges the
 * sensor's changes and publishes. A new pass is skipped while the tasks of the last one run. Look
 * requests and saving use the published points only.
 */
#include "ai/perception/vision_points.h"

#include <cmath>
#include <utility>

#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/perception/vision_world.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/spin_lock.h"

namespace {

// The jobs hold the points lock as owners (re-entrant on their thread); everybody else spins.
struct points_owner {
    // Only the guard that really took the word stores 0 at its end. A nested guard on the same
    // thread leaves that to the outer one, or the lock would open too early.
    explicit points_owner(std::atomic<uint32_t>& w) : word(w), taken(owner_lock_take(w)) {}
    ~points_owner() {
        if (taken) word.store(0, std::memory_order_release);
    }
    std::atomic<uint32_t>& word;
    bool taken;
};

// The saved bytes of one point at least: three vectors, an id, two times and the flags.
constexpr uint32_t min_point_bytes = 3 * 12 + 2 + 3 * 4;

bool alive(const vision_pass& p, const weak_ref& o) {
    // With a memory world at hand both it and the link must say alive; without one the link alone
    // decides.
    return p.memory ? p.memory->object_alive(o) && o.is_alive() : o.is_alive();
}

void copy_points(u_vector<vision_point>& to, const u_vector<vision_point>& from) {
    to.assign(from.begin(), from.end());
}

} // namespace

// The Möller-Trumbore test; dir must have unit length, since t is compared with length as a
// distance. For the triangle (0,0,0), (1,0,0), (0,1,0), a ray from (0.25,0.25,-1) along z gives u
// = v = 0.25 and t = 1: it blocks at length 2 and not at 0.5. Each row's fourth float is ignored.
bool vision_triangle_blocks(const float (&tri)[3][4], const vec3f& from, const vec3f& dir, float length) {
    const vec3f a{tri[0][0], tri[0][1], tri[0][2]}, b{tri[1][0], tri[1][1], tri[1][2]},
        c{tri[2][0], tri[2][1], tri[2][2]};
    const vec3f e1 = b - a, e2 = c - a;
    const vec3f pv = cross(dir, e2);
    const float det = dot(e1, pv);
    // A degenerate (or never written) triangle blocks nothing.
    if (std::fabs(det) < 1e-12f) return false;
    const float inv = 1.0f / det;
    const vec3f tv = from - a;
    const float u = dot(tv, pv) * inv;
    // The sign of det is not tested, so the triangle blocks from both faces.
    if (u < 0.0f || u > 1.0f) return false;
    const vec3f qv = cross(tv, e1);
    const float v = dot(dir, qv) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    const float t = dot(e2, qv) * inv;
    return t >= 0.0f && t <= length;
}

vision_points::vision_points() = default;

vision_points::~vision_points() {
    // Tasks hold a plain pointer to this object, so queued ones are cancelled and running ones
    // waited for before the members go.
    finish_tasks(pool_.load(std::memory_order_acquire), true);
}

// Returns false for a range near zero. The candidates are already cleared by then, so a refresh
// after that would drop every point.
bool vision_points::gather(const vision_pass& p, float range, float bwd_range, float fov) {
    // Kept warm: a crowded view would grow it again from the inline entries every pass.
    candidates_.clear();
    if (std::fabs(range) < 0.001f) return false;
    struct ctx {
        vision_points* self;
        const weak_ref* npc;
        bool whole; // every candidate is in the index
    } c{this, nullptr, true};
    const weak_ref self = p.npc->ai_self();
    // The context points at the local reference, which must live until view_volume returns.
    c.npc = &self;
    // An object the volume offers twice is one candidate; in a crowded view walking the list for
    // each one offered made the gather grow as the square of the crowd.
    c.whole = index_.reset(candidates_.capacity());
    p.world->view_volume(
        *p.npc, p.eye, p.direction, range, bwd_range, fov,
        [](void* context, const weak_ref& o) {
            auto* x = static_cast<ctx*>(context);
            // Empty references and the NPC itself are never candidates.
            if (!o.cell() || o.cell() == x->npc->cell()) return;
            vision_points& v = *x->self;
            if (x->whole) {
                // The stored value is the position the object gets when it is pushed below.
                const pointer_index::added a = v.index_.insert(o.cell(), v.candidates_.size());
                if (a == pointer_index::added::present) return;
                // Once the index is full it no longer knows every candidate, so this object and
                // all later ones are looked for in the list itself.
                if (a == pointer_index::added::full) x->whole = false;
            }
            if (!x->whole)
                for (const weak_ref& r : v.candidates_)
                    if (r.cell() == o.cell()) return;
            v.candidates_.push_back(o);
        },
        &c);
    return true;
}

void vision_points::refresh(const vision_pass& p, uint32_t rays) {
    taskpool* pool = p.world ? p.world->tasks() : nullptr;
    // The previous pass's tasks still write the working set: this pass waits for nothing (a job
    // that waited for tasks another thread holds in its batch could wait for ever), it is skipped.
    if (busy()) return;
    {
        points_owner hold(lock_);
        // Each pass starts from the published points, so changes the setters made there since the
        // last pass come in.
        copy_points(working_, published_);
        u_small_vector<uint8_t, 32> marked;
        marked.resize(candidates_.size());
        // Rebuilt over the finished candidate list; from here the index gives a candidate's
        // position, used to mark it as matched.
        bool whole = index_.reset(candidates_.size());
        for (uint32_t k = 0; whole && k < candidates_.size(); ++k)
            whole = index_.insert(candidates_[k].cell(), k) != pointer_index::added::full;
        for (uint32_t i = 0; i < working_.size();) {
            int32_t found = -1;
            if (whole)
                found = index_.find(working_[i].object.cell());
            else
                for (uint32_t k = 0; k < candidates_.size(); ++k)
                    if (candidates_[k].cell() == working_[i].object.cell()) {
                        found = int32_t(k);
                        break;
                    }
            if (found < 0) {
                // The last point moves into the gap, so i stays put and the moved point is
                // examined next.
                if (i + 1 < working_.size()) std::swap(working_[i], working_.back());
                working_.pop_back();
                continue;
            }
            marked[uint32_t(found)] = 1;
            ++i;
        }
        // Candidates nobody matched get a new point, walked from the back. When the list cannot
        // grow, the rest wait for a later pass.
        for (uint32_t k = candidates_.size(); k-- > 0;) {
            if (marked[k]) continue;
            vision_point* n = working_.emplace_back();
            if (!n) break;
            n->object = candidates_[k];
            if (p.memory) n->wpoint = p.memory->object_position(candidates_[k]);
        }
    }
    vision_pass q = p;
    // Mode 0 makes test_point ask for rays with the normal flags, whatever the caller's pass says.
    q.ray_mode = 0;
    schedule_rays(q, rays, pool);
}

// Ages every point, picks the four of highest priority and starts one task for each that the ray
// budget allows.
void vision_points::schedule_rays(const vision_pass& p, uint32_t rays, taskpool* pool) {
    if (busy()) return;
    for (pick& s : selected_)
        s = pick{};
    uint32_t urgent = 0;
    for (uint32_t i = 0; i < working_.size();) {
        vision_point& pt = working_[i];
        if (!alive(p, pt.object)) {
            // Points are only swapped in from behind i, so the indices already picked, all below
            // i, stay valid.
            if (i + 1 < working_.size()) std::swap(pt, working_.back());
            working_.pop_back();
            continue;
        }
        // The age sits in the low bits of flags and stops at 255. It grows with each pass a point
        // is left out, so long-waiting points rise in the choice.
        uint8_t age = uint8_t(std::min<uint32_t>(pt.age() + 1u, 255u));
        uint8_t priority;
        if (p.world && p.world->check_priority(*p.npc, pt.object, age)) {
            // One above the cap of 200 for ordinary points, so an urgent point beats the oldest of
            // them.
            priority = 201;
            ++urgent;
        } else {
            priority = uint8_t(std::min<uint32_t>(age, 200u));
        }
        pt.flags = (pt.flags & ~vp_age_mask) | priority;
        // An empty slot first, else the lowest one when this point beats it.
        uint32_t lowest = 0;
        // With slots at 5, 9, 3 and 7, a point of priority 6 replaces the 3. One of priority 3
        // changes nothing, since a tie keeps the earlier point.
        for (uint32_t s = 0; s < 4; ++s) {
            if (selected_[s].index < 0) {
                lowest = s;
                break;
            }
            if (selected_[s].priority < selected_[lowest].priority) lowest = s;
        }
        if (selected_[lowest].index < 0 || priority > selected_[lowest].priority)
            selected_[lowest] = pick{int32_t(i), priority};
        ++i;
    }
    uint32_t count = std::min<uint32_t>(4u, working_.size());
    // Urgent points widen the budget: with 10 points, 1 ray and 2 urgent ones, 3 are tested; 4 is
    // the limit.
    const uint32_t n = std::min<uint32_t>(count, rays + urgent);
    // Sorting, highest first, matters only when some picked points must be left out; otherwise all
    // are tested and the order is of no use.
    if (n > 0 && n < count && count > 1) {
        for (uint32_t a = 0; a + 1 < count; ++a)
            for (uint32_t b = 0; b + 1 < count - a; ++b)
                if (selected_[b + 1].priority > selected_[b].priority)
                    std::swap(selected_[b], selected_[b + 1]);
    }
    if (n <= 4) count = n;
    for (uint32_t s = 0; s < count; ++s)
        if (selected_[s].index < 0) {
            count = s;
            break;
        }
    for (uint32_t s = 0; s < count; ++s)
        working_[uint32_t(selected_[s].index)].flags &= ~vp_age_mask;
    selected_count_ = count;
    // The tasks read this copy, as the caller's pass may be gone when they run.
    pass_ = p;
    if (count == 0) return;
    // All counters are set before the first push, because a task may start at once and takes its
    // slot from them.
    next_task_.store(count, std::memory_order_relaxed);
    tasks_left_.store(count, std::memory_order_relaxed);
    in_flight_.fetch_add(count, std::memory_order_acq_rel);
    if (pool) pool_.store(pool, std::memory_order_release);
    // Without a pool the rays run here one by one, and the last publishes before this returns.
    for (uint32_t s = 0; s < count; ++s) {
        if (pool)
            pool->push(task{&vision_points::ray_task, this});
        else
            ray_task(this);
    }
}

void vision_points::clear() {
    points_owner hold(lock_);
    if (!published_.empty()) published_.clear();
}

void vision_points::copy_published(u_vector<vision_point>& out) const {
    // The reader gets its own list and can walk it without holding the lock.
    points_owner hold(lock_);
    copy_points(out, published_);
}

// An even spread over the unit sphere: z is drawn evenly from -1 to 1 and the angle from a full
// turn. With a = 0.5, z is 0 and r is 1, a point on the equator.
vec3f vision_points::draw_direction() {
    uint32_t s = uint32_t(seed_);
    const float a = float(engine_random_step(s)) / 32767.0f;
    const float b = float(engine_random_step(s)) / 32767.0f;
    // The advanced seed is kept, and saved with the points, so the sequence goes on after a load.
    seed_ = int32_t(s);
    const float z = 2.0f * a - 1.0f;
    const float angle = 6.2831853f * b;
    // Rounding can push 1 - z * z just below zero, where the root would give NaN.
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return vec3f{std::cos(angle) * r, std::sin(angle) * r, z};
}

// Moves one point, or its alternative position, through its phases. Without a clear line a new
// direction is drawn; with a line but outside the cone the same one is tried again; once visible,
// further random points are tested as the strict phase, and a strict miss goes back to the stored
// direction.
void vision_points::test_point(vision_point& pt, bool alternative, const vision_pass& p) {
    const uint32_t los = alternative ? vp_alt_los : vp_los;
    const uint32_t vis = alternative ? vp_alt_visible : vp_visible;
    const uint32_t strict_vis = alternative ? vp_alt_strict_visible : vp_strict_visible;
    const uint32_t strict = alternative ? vp_alt_strict_phase : vp_strict_phase;
    // The point to test: the stored direction until it is seen, then a second random point.
    vec3f local;
    bool strict_point = false;
    if (!(pt.flags & los)) {
        pt.spoint = draw_direction();
        pt.flags &= ~(vis | strict_vis | strict);
        local = pt.spoint;
    } else if (!(pt.flags & vis)) {
        pt.flags &= ~(strict_vis | strict);
        local = pt.spoint;
    } else if (!(pt.flags & strict)) {
        local = draw_direction();
        strict_point = true;
        pt.flags |= strict;
    } else if (pt.flags & strict_vis) {
        local = draw_direction();
        strict_point = true;
    } else {
        // The last strict point was not seen, so the stored direction must prove itself again
        // before another strict one is drawn.
        pt.flags &= ~strict;
        local = pt.spoint;
    }
    vec3f w;
    const vec3f* origin = alternative ? &pt.alt_pos : nullptr;
    // When no world position can be had, time and wpoint stay, but the phase flags changed above
    // are kept.
    if (!p.world->pose_point(pt.object, local, strict_point, origin, w)) return;
    const vec3f v = w - p.eye;
    const float dist = length(v);
    const bool in_strict = (pt.flags & strict) != 0;
    bool visible;
    // Within the near radius a point is seen with no ray and no look at the view cone.
    if (dist < p.near_radius) {
        visible = true;
    } else {
        if (dist >= 1e-7f) {
            const vec3f dir = v * (1.0f / dist);
            // The triangle that blocked last time is tried first; if it still lies in the way, the
            // physics query is spared.
            bool blocked = vision_triangle_blocks(pt.blocker, p.eye, dir, dist);
            if (!blocked) {
                physics_queries.fetch_add(1, std::memory_order_relaxed);
                float tri[3][4] = {};
                blocked = p.world->ray_blocked(
                    *p.npc, pt.object, p.eye, dir, dist,
                    p.ray_mode == 0 ? vision_ray_flags_normal : vision_ray_flags_other, tri);
                // Only a blocking hit replaces the remembered triangle; a clear ray keeps it for the
                // next time the object hides behind it.
                if (blocked)
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 4; ++c)
                            pt.blocker[r][c] = tri[r][c];
            }
            if (blocked) {
                // A blocked strict point costs only the strict flag. A blocked first-phase point
                // loses its line too, so the next test draws a new direction; time is not updated
                // in either case.
                if (in_strict)
                    pt.flags &= ~strict_vis;
                else
                    pt.flags &= ~(los | vis);
                if (!alternative) pt.wpoint = w;
                return;
            }
            // Both vectors are unit length, so the dot is the cosine of the angle between them:
            // with cone_cos 0.5, a half angle of 60 degrees, 0.6 is inside and 0.4 outside.
            visible = dot(dir, p.direction) >= p.cone_cos;
        } else {
            // At the eye itself: nothing lies between.
            visible = true;
        }
    }
    if (in_strict) {
        pt.flags = visible ? (pt.flags | strict_vis) : (pt.flags & ~strict_vis);
    } else {
        pt.flags = visible ? (pt.flags | vis) : (pt.flags & ~vis);
        // The line was clear even if the point lies outside the cone, so the next pass keeps this
        // direction.
        pt.flags |= los;
    }
    pt.time = p.now;
    if (!alternative) pt.wpoint = w;
}

void vision_points::ray_task(void* self) {
    auto* s = static_cast<vision_points*>(self);
    // Each task takes its own slot, counting down: three tasks get 2, 1 and 0. The slots hold
    // different points, so no two tasks write the same one.
    const uint32_t k = s->next_task_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    const int32_t index = k < 4 ? s->selected_[k].index : -1;
    if (index >= 0 && uint32_t(index) < s->working_.size()) {
        vision_point& pt = s->working_[uint32_t(index)];
        // The object may have died between scheduling and this run.
        if (alive(s->pass_, pt.object)) {
            s->test_point(pt, false, s->pass_);
            if (pt.flags & vp_alt_check) s->test_point(pt, true, s->pass_);
        }
    }
    // The pass publishes before its count in in_flight_ drops, so whoever waits for zero finds the
    // results in place. That last decrement must stay the final use of s, as the destructor may be
    // waiting for it.
    if (s->tasks_left_.fetch_sub(1, std::memory_order_acq_rel) == 1) s->publish();
    s->in_flight_.fetch_sub(1, std::memory_order_acq_rel);
}

void vision_points::publish() {
    points_owner hold(lock_);
    // The sensor moves, starts and ends the alternative checks on the published points while the
    // rays test the working ones: a check it changed meanwhile is carried over, else the copy back
    // would undo it.
    constexpr uint32_t owned = vp_alt_check | vp_alt_set;
    constexpr uint32_t alt_bits =
        owned | vp_alt_los | vp_alt_visible | vp_alt_strict_visible | vp_alt_strict_phase;
    // Matched by the object's cell: walking the published list for each working point grew as the
    // square of a crowded view.
    bool whole = published_index_.reset(published_.size());
    for (uint32_t k = 0; whole && k < published_.size(); ++k)
        whole = published_index_.insert(published_[k].object.cell(), k) != pointer_index::added::full;
    for (vision_point& w : working_) {
        const vision_point* p = nullptr;
        if (whole) {
            const int32_t k = published_index_.find(w.object.cell());
            if (k >= 0) p = &published_[uint32_t(k)];
        } else {
            for (const vision_point& q : published_)
                if (q.object.cell() == w.object.cell()) {
                    p = &q;
                    break;
                }
        }
        // A point new in this pass has no published twin and goes out as it is.
        if (!p) continue;
        const bool moved = p->alt_time != w.alt_time || p->alt_pos.x != w.alt_pos.x ||
                           p->alt_pos.y != w.alt_pos.y || p->alt_pos.z != w.alt_pos.z ||
                           (p->flags & owned) != (w.flags & owned);
        if (moved) {
            w.alt_pos = p->alt_pos;
            w.alt_time = p->alt_time;
            // All alternative bits are taken over together, as ray results found for the old
            // alternative position say nothing about the new one.
            w.flags = (w.flags & ~alt_bits) | (p->flags & alt_bits);
        }
    }
    // The whole list is replaced, so published points that the pass dropped disappear here.
    copy_points(published_, working_);
}

void vision_points::finish_tasks(taskpool* pool, bool cancel) {
    if (cancel && pool) {
        const uint32_t n = pool->cancel_task(this, &vision_points::ray_task);
        if (n) {
            // Cancelled tasks never reach their own decrement, so it is made up for here, or the
            // wait below would never end.
            in_flight_.fetch_sub(n, std::memory_order_acq_rel);
            // From zero, no task still running can see the 1 that triggers publish, so a
            // half-tested pass is not published.
            tasks_left_.store(0, std::memory_order_relaxed);
        }
    }
    if (in_flight_.load(std::memory_order_acquire) == 0) return;
    if (pool)
        pool->help_while([this] { return in_flight_.load(std::memory_order_acquire) != 0; });
    else
        while (in_flight_.load(std::memory_order_acquire) != 0)
            spin_wait_while_held(in_flight_);
}

// Gives an object's point an alternative position with an end time and preset results. Returns
// false when the object has no published point and create is off, or when the list cannot grow.
bool vision_points::set_alt_point(const weak_ref& o, const vec3f& position, bool los, bool visible,
                                  bool strict_visible, bool strict_phase, uint32_t duration, bool create,
                                  bool published_only, uint32_t now) {
    points_owner hold(lock_);
    auto apply = [&](u_vector<vision_point>& set) {
        vision_point* pt = nullptr;
        for (vision_point& x : set)
            if (x.object.cell() == o.cell()) pt = &x;
        if (!pt) {
            if (!create) return false;
            pt = set.emplace_back();
            if (!pt) return false;
            pt->object = o;
            pt->wpoint = position;
        }
        pt->alt_pos = position;
        pt->alt_time = now + duration;
        // The check flag is cleared along with the results; it is only raised again by
        // enable_alt_check.
        pt->flags &=
            ~(vp_alt_los | vp_alt_visible | vp_alt_strict_visible | vp_alt_strict_phase | vp_alt_check);
        if (los) pt->flags |= vp_alt_los;
        if (visible) pt->flags |= vp_alt_visible;
        if (strict_visible) pt->flags |= vp_alt_strict_visible;
        if (strict_phase) pt->flags |= vp_alt_strict_phase;
        pt->flags |= vp_alt_set;
        return true;
    };
    if (!apply(published_)) return false;
    // The working set gets the same values, so publish finds no difference and keeps results the
    // rays add. With published_only, publish carries the change over instead.
    if (!published_only) apply(working_);
    return true;
}

void vision_points::enable_alt_check(const weak_ref& o) {
    points_owner hold(lock_);
    for (vision_point& x : published_)
        if (x.object.cell() == o.cell()) x.flags |= vp_alt_check;
}

void vision_points::clear_alt_point(const weak_ref& o) {
    points_owner hold(lock_);
    for (vision_point& x : published_)
        if (x.object.cell() == o.cell()) {
            // Dropping these bits differs from the working point's if the check was on, so publish
            // passes the clearing on rather than undoing it.
            x.flags &= ~(vp_alt_check | vp_alt_set);
            x.alt_pos = vec3f{FLT_MAX, FLT_MAX, FLT_MAX};
        }
}

uint32_t vision_points::alt_time_left(const weak_ref& o, uint32_t now) const {
    points_owner hold(lock_);
    for (const vision_point& x : published_)
        if (x.object.cell() == o.cell()) return x.alt_time > now ? x.alt_time - now : 0u;
    return 0;
}

void vision_points::process_look_requests(const vision_pass& p, u_vector<look_request>& requests,
                                          u_vector<look_callback>& out, uint32_t elapsed) {
    // Milliseconds to seconds: an elapsed 16 adds 0.016 to a request.
    const float d = float(elapsed) * 0.001f;
    points_owner hold(lock_);
    for (uint32_t i = 0; i < requests.size();) {
        look_request& r = requests[i];
        // Erased in place: the list stays in its object order.
        if (!alive(p, r.object)) {
            requests.erase(i);
            continue;
        }
        bool seen = false;
        // The published clear line stands in for a ray to the bone: only the distance and the
        // request's own cone are tested for that point.
        for (const vision_point& x : published_)
            if (x.object.cell() == r.object.cell() && (x.flags & vp_los)) {
                vec3f at;
                if (p.world->watched_point(r.object, r.bone, at)) {
                    const vec3f v = at - p.eye;
                    const float dist = length(v);
                    // At the eye itself there is no direction to divide out, so the cone test is
                    // skipped.
                    seen = dist <= r.max_distance &&
                           (dist < 1e-7f || dot(v * (1.0f / dist), p.direction) >= r.min_cos);
                }
                break;
            }
        if (seen) {
            r.accumulated += d;
            if (r.accumulated >= r.required) {
                // Callbacks are only collected, since the points lock is still held here. A
                // repeating request keeps its accumulated time, so it is collected again on every
                // later pass that sees the object.
                out.push_back(r.callback);
                if (!r.repeat) {
                    // Done: the object no longer counts this watcher.
                    if (p.world) p.world->on_watch_end(r.object);
                    requests.erase(i);
                    continue;
                }
            }
        } else {
            // Losing sight either starts over or runs the time down as fast as it grew: 0.5
            // becomes 0.484 after 16 milliseconds, never below zero.
            r.accumulated = r.reset_when_lost ? 0.0f : std::max(0.0f, r.accumulated - d);
        }
        ++i;
    }
}

bool vision_points::load_state(archive_stream& ar, uint32_t now) {
    points_owner hold(lock_);
    io(ar, "random", seed_);
    uint32_t count = 0;
    if (!io(ar, "_outer", count)) return false;
    // The count is checked against the bytes left before any memory is asked for, so a damaged
    // count cannot cause a huge allocation: 500 bytes have room for 10 points of 50.
    const uint32_t room = ar.bytes_left(0) / min_point_bytes;
    if (count > room) {
        log_printf("! load: %u vision points in bytes for %u", count, room);
        ar.fail("vision points count");
        published_.clear();
        return false;
    }
    published_.clear();
    if (!published_.resize(count)) {
        ar.fail("vision points memory");
        return false;
    }
    entity_link_services* links = object_links_entity_services();
    for (vision_point& pt : published_) {
        io(ar, "spoint", pt.spoint);
        io(ar, "wpoint", pt.wpoint);
        io(ar, "alt_pos", pt.alt_pos);
        uint16_t id = 0xFFFF;
        io(ar, "object", id);
        // 0xFFFF means no object. Such a point, or one whose entity is not found, is dropped by a
        // later refresh, as no candidate is empty.
        pt.object = links && id != 0xFFFF ? links->entity_by_id(id) : weak_ref();
        io(ar, "time", io_time_age(pt.time, now));
        io(ar, "alt_time", io_time_age(pt.alt_time, now));
        io(ar, "flags", pt.flags);
    }
    // Neither list is saved; the next gather and refresh build them again from the world and the
    // loaded points.
    working_.clear();
    candidates_.free();
    return !ar.failed();
}

// Writes the fields in the order load_state reads them; a change to one must be made in both, and
// min_point_bytes must follow.
void vision_points::save_state(archive_stream& ar, uint32_t now) {
    points_owner hold(lock_);
    io(ar, "random", seed_);
    uint32_t count = published_.size();
    io(ar, "_outer", count);
    entity_link_services* links = object_links_entity_services();
    for (vision_point& pt : published_) {
        io(ar, "spoint", pt.spoint);
        io(ar, "wpoint", pt.wpoint);
        io(ar, "alt_pos", pt.alt_pos);
        const ref_counted* e = pt.object.get<ref_counted>();
        uint16_t id = links && e ? links->entity_id(e) : uint16_t(0xFFFF);
        io(ar, "object", id);
        io(ar, "time", io_time_age(pt.time, now));
        io(ar, "alt_time", io_time_age(pt.alt_time, now));
        io(ar, "flags", pt.flags);
    }
}
