/*
 * Turns sound events into notices for the entities near enough to hear them. Events wait in a
 * locked queue until flush merges them with the sound system's own, and hear_event then works out
 * each event's hearers, on the task pool or in place. The notices collect in a second locked list
 * that the next flush delivers, so a hearer reacts one flush after the event was processed.
 * Running tasks read the current events without a lock, so that list may change only after
 * finish_tasks. The game_hearing_world methods connect all this to the level, the sound manager
 * and the spatial database.
 */
#include "game/level/events/level_sound_events.h"

#include <cmath>
#include <mutex>

#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "physics/world/queries/spatial_db.h"
#include "sound/manager/sound_manager.h"
#include "platform/os/os_sync.h"

namespace {

// Projects p onto the line and clamps the result to the segment. For a = (0,0,0), b = (10,0,0) and
// p = (12,3,0), t is 1.2, clamped to 1, and the answer is b. A segment of zero length returns a
// and avoids the division by zero.
vec3f closest_on_segment(const vec3f& a, const vec3f& b, const vec3f& p) {
    const vec3f ab{b.x - a.x, b.y - a.y, b.z - a.z};
    const float len2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    float t = 0.0f;
    if (len2 > 0.0f) {
        t = ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y + (p.z - a.z) * ab.z) / len2;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    return {a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t};
}

} // namespace

void hear_event(const sound_event& e, hearing_world& world, u_vector<hearing_notice>& out) {
    float r = world.hearing_distance(e.kind);
    r = r < 0.1f ? 0.1f : (r > hearing_distance_max ? hearing_distance_max : r);
    // A NaN range passes the clamp above because every comparison with it is false. It is caught
    // here, before r is used as a divisor.
    if (!(r == r)) r = 0.1f;
    // The small shift gives a point sound, where a equals b, a segment with some length.
    const vec3f b{e.b.x + 0.001f, e.b.y + 0.001f, e.b.z + 0.001f};
    const vec3f centre{(e.a.x + b.x) * 0.5f, (e.a.y + b.y) * 0.5f, (e.a.z + b.z) * 0.5f};
    // The box holds the segment widened by r on each axis. Its corners lie further away than r, so
    // the exact distance test in the loop is still needed.
    const vec3f half{std::fabs(b.x - e.a.x) * 0.5f + r, std::fabs(b.y - e.a.y) * 0.5f + r,
                     std::fabs(b.z - e.a.z) * 0.5f + r};
    u_vector<hearing_candidate> found;
    world.gather(centre, half, found);
    const uint16_t sound_sector = e.listener ? world.viewed_player_sector() : e.sector;
    uint32_t told = 0;
    for (const hearing_candidate& c : found) {
        // The limit counts notices made, not candidates looked at. Past it, the order in which
        // gather found the hearers decides who hears nothing.
        if (told >= hearing_notice_limit) break;
        const vec3f q = closest_on_segment(e.a, b, c.position);
        const float dx = q.x - c.position.x, dy = q.y - c.position.y, dz = q.z - c.position.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > r * r) continue;
        const float d = std::sqrt(d2);
        // Loudness falls linearly with distance: with r = 50 and d = 10 it is 0.8, and at d = 50
        // it is 0. The negated test below also drops a NaN.
        float loud = 1.0f - d / r;
        if (!(loud > 0.001f)) continue;
        if (sound_sector != 0xFFFF && c.sector != 0xFFFF) {
            const float t = world.occluded_length(c.sector, sound_sector, c.position, q, r + 0.001f);
            // A negative length means no answer, and the straight-line loudness stands. Otherwise
            // the path length replaces the distance: with r = 50, a path of 30 turns 0.8 into 0.4.
            if (t >= 0.0f) {
                loud = 1.0f - t / r;
                if (!(loud > 0.001f)) continue;
            }
        }
        const float s1 = world.suppression(q), s2 = world.suppression(c.position);
        // The lower of the factors at the sound and at the hearer applies, not their product: 0.5
        // and 0.8 halve the loudness.
        loud *= s1 < s2 ? s1 : s2;
        if (!(loud > 0.001f)) continue;
        hearing_notice n;
        n.hearer = c.hearer;
        n.event = e;
        n.loudness = loud;
        // This stays the straight-line distance even when the loudness came from the longer path.
        n.distance = d;
        if (!out.push_back(static_cast<hearing_notice&&>(n))) break;
        ++told;
    }
}

bool level_sound_events::add(const sound_event& e) {
    lock_guard<spin_lock> hold(incoming_lock_);
    return incoming_.push_back(e);
}

bool level_sound_events::add_fly_by(const sound_event& e, int32_t now_ms) {
    sound_event f = e;
    // At 5000 ms the event gets the window 5200 to 6200, and flush holds it back until the start.
    // Sector 0xFFFF makes hear_event skip the occlusion test, unless the event is marked as the
    // listener's.
    f.start_time = now_ms + 200;
    f.end_time = now_ms + 1200;
    f.sector = 0xFFFF;
    return add(f);
}

void level_sound_events::append_notices(u_vector<hearing_notice>& heard) {
    if (heard.empty()) return;
    lock_guard<named_lock> hold(notices_lock_);
    for (hearing_notice& n : heard)
        pending_.push_back(static_cast<hearing_notice&&>(n));
}

void level_sound_events::hearing_task(void* p) {
    const hearing_job& job = *static_cast<const hearing_job*>(p);
    level_sound_events& self = *job.owner;
    u_vector<hearing_notice> heard;
    hear_event(self.current_[job.index], *job.world, heard);
    self.append_notices(heard);
    // This must stay the last step: once the count reaches 0, finish_tasks may clear the jobs and
    // flush may replace the events that this task was reading.
    self.running_.fetch_sub(1, std::memory_order_acq_rel);
}

void level_sound_events::finish_tasks(bool cancel) {
    if (!pool_) return;
    if (cancel)
        for (hearing_job& j : jobs_)
            if (const uint32_t n = pool_->cancel_tasks(&j)) running_.fetch_sub(n, std::memory_order_acq_rel);
    // Run queued work meanwhile: on a pool without workers nobody else would.
    while (running_.load(std::memory_order_acquire) != 0)
        if (!pool_->run_one()) plat::cpu_relax();
    jobs_.clear();
}

void level_sound_events::flush(int32_t now_ms, hearing_world& world, taskpool* pool) {
    // The last flush's hearings read current_: they end before it changes.
    finish_tasks(false);
    // The notices of the last flush, delivered outside the lock.
    u_vector<hearing_notice> notices;
    {
        lock_guard<named_lock> hold(notices_lock_);
        notices.swap(pending_);
        // Room for as many notices as last time is reserved up front, so that tasks allocate less
        // while they hold the lock.
        pending_.reserve(notices.size());
    }
    for (const hearing_notice& n : notices)
        world.deliver(n);
    notices.free();

    // The sound system's events since the last flush replace the last flush's, whose hearings have
    // all run.
    world.exchange(current_, callbacks_);
    {
        lock_guard<spin_lock> hold(incoming_lock_);
        for (sound_event& e : incoming_)
            current_.push_back(static_cast<sound_event&&>(e));
        incoming_.clear();
        // Not due yet: back to incoming; due without a source: nobody can tell what it was.
        uint32_t kept = 0;
        // Due events are packed to the front in order. With A due, B in the future and C due, B
        // returns to incoming, C moves to place 1 and the list shrinks to two.
        for (uint32_t i = 0; i < current_.size(); ++i) {
            sound_event& e = current_[i];
            if (e.start_time > now_ms) {
                incoming_.push_back(static_cast<sound_event&&>(e));
            } else if (e.source) {
                if (kept != i) current_[kept] = static_cast<sound_event&&>(e);
                ++kept;
            }
        }
        current_.resize(kept);
    }
    hear_current(world, pool);
    // Pool hearings may still be reading current_ at this point, so neither the callbacks nor
    // hand_listener may change that list.
    for (const delegate& d : callbacks_)
        if (!d.empty()) d.invoke();
    callbacks_.clear();
    world.hand_listener();
}

void level_sound_events::hear_current(hearing_world& world, taskpool* pool) {
    // Every job is in place before the first is queued: the list does not move under a task.
    pool_ = pool;
    // The reservation keeps the pushes below from moving the list, since queued tasks hold
    // pointers into it. With no pool, or if the reservation fails, the events are heard in place.
    if (pool && jobs_.reserve(current_.size())) {
        for (uint32_t i = 0; i < current_.size(); ++i)
            jobs_.push_back(hearing_job{this, &world, i});
        // The full count is set before the first push. Otherwise a quick task could decrement it
        // too early, and finish_tasks would see 0 while others still run.
        running_.store(jobs_.size(), std::memory_order_release);
        for (hearing_job& j : jobs_)
            pool->push(task{&hearing_task, &j});
        return;
    }
    u_vector<hearing_notice> heard;
    for (const sound_event& e : current_) {
        heard.clear();
        hear_event(e, world, heard);
        append_notices(heard);
    }
}

uint32_t level_sound_events::incoming_count() {
    lock_guard<spin_lock> hold(incoming_lock_);
    return incoming_.size();
}

uint32_t level_sound_events::pending_count() {
    lock_guard<named_lock> hold(notices_lock_);
    return pending_.size();
}

void level_sound_events::clear() {
    // Queued hearings are cancelled and running ones are waited for, so current_ can then be freed
    // without a lock. Notices not yet delivered are lost.
    finish_tasks(true);
    {
        lock_guard<spin_lock> hold(incoming_lock_);
        incoming_.free();
    }
    current_.free();
    callbacks_.free();
    lock_guard<named_lock> hold(notices_lock_);
    pending_.free();
}

namespace {

void add_hearers(uobject* o, u_vector<hearing_candidate>& out) {
    if (!o) return;
    // Children are visited whether or not the parent can hear, so a hearer attached to a deaf
    // object is still found. They may lie outside the queried box; hear_event tests each position
    // itself.
    for (const weak_ref& c : o->children)
        add_hearers(c.get<uobject>(), out);
    sound_hearer* ears = o->hearing_interface();
    if (!ears || !ears->can_hear()) return;
    hearing_candidate h;
    h.hearer = o->get_self_ref();
    h.position = {o->world.m[3][0], o->world.m[3][1], o->world.m[3][2]};
    h.sector = o->sector_id();
    out.push_back(static_cast<hearing_candidate&&>(h));
}

bool gather_one(void* user, spatial_proxy* p) {
    // The casts are unchecked: every proxy the query reports has to be a uobject, and user has to
    // be the vector that gather passes.
    add_hearers(static_cast<uobject*>(static_cast<spatial_object*>(p)),
                *static_cast<u_vector<hearing_candidate>*>(user));
    return false;
}

} // namespace

float game_hearing_world::hearing_distance(uint16_t kind) const {
    // The game's sound types give each kind its range; without a game object (tools, bare tests)
    // every kind carries as far as a shot.
    if (!g_game) return 50.0f;
    return g_game->tables.sound_type_range(kind);
}

float game_hearing_world::occluded_length(uint16_t hearer_sector, uint16_t sound_sector, const vec3f& hearer,
                                          const vec3f& sound, float max_length) {
    // The negative result tells hear_event to keep the straight-line loudness.
    if (!g_sound) return -1.0f;
    return g_sound->occlusion_distance(hearer_sector, sound_sector, hearer, sound, max_length, 0.3f, false);
}

float game_hearing_world::suppression(const vec3f& at) {
    // Starting at 1 leaves loudness unchanged when no level is loaded.
    float factor = 1.0f;
    if (g_level) g_level->environment.suppression_at(at, factor);
    return factor;
}

void game_hearing_world::gather(const vec3f& centre, const vec3f& half_extents,
                                u_vector<hearing_candidate>& out) {
    if (!g_spatial_db) return;
    spatial_callback cb;
    cb.user = &out;
    cb.fn = &gather_one;
    g_spatial_db->box_query(cb, 0, 1024, centre, half_extents);
}

void game_hearing_world::exchange(u_vector<sound_event>& current, u_vector<delegate>& callbacks) {
    if (g_sound) {
        g_sound->update(&current, &callbacks);
        return;
    }
    // Without a sound manager the lists are emptied here, or flush would hear the last flush's
    // events again.
    current.clear();
    callbacks.clear();
}

void game_hearing_world::hand_listener() {
    if (g_sound) g_sound->set_listener(g_engine.view.position, g_engine.view.direction, g_engine.view.normal);
}

void game_hearing_world::deliver(const hearing_notice& n) {
    // The hearer may have gone since the notice was made in an earlier flush, so the weak
    // reference is resolved again and a lost hearer is skipped.
    uobject* o = n.hearer.get<uobject>();
    sound_hearer* ears = o ? o->hearing_interface() : nullptr;
    if (ears) ears->hear(n.event, n.loudness, n.distance);
}
