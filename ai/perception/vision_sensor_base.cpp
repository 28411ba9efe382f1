/*
 * Runs an NPC's sight as two alternating background jobs and a visibility pass. schedule() starts
 * the jobs within per-frame limits shared by the sensors: one collects the objects in the view
 * volume, the other sends rays at them. update() copies the published points, raises or drains a
 * visibility value per object and writes what crosses the thresholds into the squad's two stores,
 * under this member's bit. The jobs, the copied view, the values and the look requests each have
 * their own lock. attach() must come first, and detach() and the destructor wait for jobs still
 * running.
 */
#include "ai/perception/vision_sensor_base.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/perception/vision_world.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"

namespace {

constexpr uint32_t never = 0xFFFFFFFFu; // not until the other job has run
constexpr uint32_t unset = 0xFFFFFFFEu; // no job yet
// The bytes load_state expects at least per entry: id 2, value 4, processed 1 and flag 1, so 8.
constexpr uint32_t min_entry_bytes = 2 + 4 + 1 + 1;

struct word_guard {
    explicit word_guard(std::atomic<int32_t>& w) : word(w) { spin_lock_take(w); }
    ~word_guard() { spin_lock_release(word); }
    std::atomic<int32_t>& word;
};

// Positions are compared axis by axis with a tolerance of a thousandth: 1.0005 matches 1.0, while
// 1.002 does not. NaN matches nothing.
bool same_axis(float a, float b) {
    return a - b <= 0.001f && b - a <= 0.001f;
}

} // namespace

float vision_acos(float x) {
    // A polynomial in place of the library call, for x from -1 to 1. At 0 it gives a quarter turn;
    // at 1 it comes out about 0.000005 below zero, which is why callers clamp the result to 0 and
    // up.
    const float x2 = x * x;
    return 1.5707964f - (((2.838933f * x2 - 3.853735f) * x2 + 1.693204f) * x2 + 0.892399f) * x;
}

// ---- the throttle --------------------------------------------------------------------------------

vision_throttle& vision_throttle::instance() {
    static vision_throttle t;
    return t;
}

void vision_throttle::reset() {
    lock_guard<spin_lock> hold(schedule_lock);
    // No ordinary frame has number -1, so the next sensor that asks gets the token at once.
    ray_token[0] = -1;
    ray_token[1] = -1;
    gather_token = -1;
    for (ring& r : rings)
        r = ring{};
}

bool vision_throttle::ring::contains(const vision_sensor_base* s) const {
    // Walks `count` slots from the read end and wraps at ring_slots. Slots that forget() blanked
    // are still part of the count.
    for (uint32_t i = 0, k = read; i < count; ++i, k = (k + 1) % ring_slots)
        if (entries[k] == s) return true;
    return false;
}

bool vision_throttle::ring::append(vision_sensor_base* s) {
    // A full ring turns the sensor away. Nothing is lost by that: it stays due and asks again at a
    // later schedule().
    if (count >= ring_slots) return false;
    entries[write] = s;
    write = (write + 1) % ring_slots;
    ++count;
    return true;
}

vision_sensor_base* vision_throttle::ring::pop() {
    if (!count) return nullptr;
    vision_sensor_base* s = entries[read];
    entries[read] = nullptr;
    read = (read + 1) % ring_slots;
    --count;
    return s;
}

void vision_throttle::forget(vision_sensor_base* s) {
    lock_guard<spin_lock> hold(schedule_lock);
    // The slot is blanked, not closed up, so the read and write positions and the count stay right
    // and the others keep their order.
    for (ring& r : rings)
        for (uint32_t i = 0, k = r.read; i < r.count; ++i, k = (k + 1) % ring_slots)
            if (r.entries[k] == s) r.entries[k] = nullptr;
}

uint32_t vision_throttle::waiting(bool gather) const {
    // Ring 1 holds the sensors waiting for a gather, ring 0 those waiting for rays.
    return rings[gather ? 1 : 0].count;
}

// ---- the sensor ----------------------------------------------------------------------------------

vision_sensor_base::vision_sensor_base() = default;

vision_sensor_base::~vision_sensor_base() {
    // Leaves the rings first, so that no other sensor can pick this one and start a job on it
    // while it goes away.
    vision_throttle::instance().forget(this);
    // Queued jobs go; one a thread already took still holds this sensor, so wait for it (running
    // queued tasks meanwhile: a pool without workers runs them only on threads that help).
    taskpool* pool = pool_.load(std::memory_order_acquire);
    if (pool) {
        const uint32_t n = pool->cancel_tasks(this);
        // A cancelled job never reaches the decrement at its own end, so it is taken off the count
        // here; otherwise the wait below would not finish.
        if (n) jobs_in_flight_.fetch_sub(n, std::memory_order_acq_rel);
        pool->help_while([this] { return jobs_in_flight_.load(std::memory_order_acquire) != 0; });
    }
    while (jobs_in_flight_.load(std::memory_order_acquire) != 0)
        spin_wait_while_held(jobs_in_flight_);
}

const ai_npc* vision_sensor_base::npc() const {
    return manager_ ? manager_->owner() : nullptr;
}

const vision_world* vision_sensor_base::world() const {
    // A world therefore implies an NPC and a manager, which the scheduling code relies on when it
    // dereferences npc() after testing only world().
    const ai_npc* n = npc();
    return n ? n->ai_vision_world() : nullptr;
}

uint32_t vision_sensor_base::now() const {
    return manager_ ? manager_->now() : 0u;
}

void vision_sensor_base::attach(base_memory_manager* m) {
    manager_ = m;
    enabled = 1;
    object_store_ = object_store_of_group();
    danger_store_ = danger_store_of_group();
    // `unset` is above any real time, so nothing is due yet, but unlike `never` it may be lowered
    // by refresh_due_times. With min_update 0 and a divisor of 4 its first call at time t sets the
    // gather to t + 200 and the rays to t + 250.
    due_gather = due_rays = unset;
    period_gather = period_rays = unset;
    last_schedule_frame = -1;
}

void vision_sensor_base::detach() {
    // Read before manager_ is cleared, because world() is reached through the manager.
    const vision_world* w = world();
    taskpool* pool = w ? w->tasks() : nullptr;
    {
        // Clearing manager_ under the job lock means a running job finishes first, and one that
        // starts later finds no manager and does nothing.
        lock_guard<spin_lock> hold(job_lock_);
        manager_ = nullptr;
        release_object_store();
        release_danger_store();
        object_store_ = danger_store_ = nullptr;
        {
            // The watched objects count their watchers: each is told its request left.
            lock_guard<spin_lock> look(look_lock_);
            if (w)
                for (const look_request& r : look_requests)
                    if (r.object.is_alive()) w->on_watch_end(r.object);
            look_requests.clear();
        }
        if (pool) {
            const uint32_t n = pool->cancel_tasks(this);
            if (n) jobs_in_flight_.fetch_sub(n, std::memory_order_acq_rel);
        }
    }
    vision_throttle::instance().forget(this);
    // Done after the job lock is released: waiting here runs queued tasks, and a job of this
    // sensor among them takes that lock.
    points.finish_tasks(pool, true);
    if (pool) pool->help_while([this] { return jobs_in_flight_.load(std::memory_order_acquire) != 0; });
}

vision_pass vision_sensor_base::make_pass() const {
    vision_pass p;
    p.npc = npc();
    p.world = world();
    p.memory = manager_ ? &manager_->world() : nullptr;
    // Nearer than the NPC's own width an object is seen without a ray, whatever the view cone.
    p.near_radius = parameters.near_radius;
    if (p.world && p.npc) p.world->eye_pose(*p.npc, p.eye, p.direction, p.near_radius);
    // fov is the full opening angle, so the cone test uses the cosine of half of it: 120 degrees
    // gives 0.5.
    p.cone_cos = std::cos(parameters.fov * 0.5f);
    p.now = now();
    return p;
}

// ---- scheduling ------------------------------------------------------------------------------------

void vision_sensor_base::schedule() {
    if (!manager_ || !enabled || !sight_switched_on() || !world()) return;
    vision_throttle& t = vision_throttle::instance();
    lock_guard<spin_lock> hold(t.schedule_lock);
    // Rays are tried only if no gather was started for this sensor. When the gather turn went to a
    // waiting sensor, this one can still get a ray job in the same call.
    if (!try_gather()) try_rays();
}

bool vision_sensor_base::try_gather() {
    if (now() < due_gather) return false;
    const vision_world* w = world();
    // The level's player is served without a token and never waits in a ring.
    if (w->is_level_player(*npc())) return start_gather_job();
    vision_throttle& t = vision_throttle::instance();
    const int32_t frame = int32_t(w->frame_number());
    // exchange() both asks and claims: the first sensor of a frame reads an older number and goes
    // on, the later ones read the current frame and queue. This allows one throttled gather per
    // frame.
    if (t.gather_token.exchange(frame) == frame) {
        if (!t.rings[1].contains(this)) t.rings[1].append(this);
        return false;
    }
    vision_sensor_base* chosen = this;
    while (vision_sensor_base* s = t.rings[1].pop()) {
        // Waiting sensors may have been detached, switched off or died since they queued; those
        // are dropped. One that is not due any more is dropped too and queues again when it is.
        if (!s->manager_ || !s->sight_switched_on() || !s->npc() || !s->npc()->ai_npc_alive()) continue;
        if (s->now() >= s->due_gather) {
            chosen = s;
            break;
        }
    }
    chosen->start_gather_job();
    // This sensor gave its turn to a waiting one: it waits behind the others, else the first
    // sensors of each frame would never start while the later ones keep the ring filled.
    if (chosen != this && !t.rings[1].contains(this)) t.rings[1].append(this);
    return chosen == this;
}

bool vision_sensor_base::try_rays() {
    if (now() < due_rays) return false;
    const vision_world* w = world();
    if (w->is_level_player(*npc())) return start_ray_job();
    vision_throttle& t = vision_throttle::instance();
    const int32_t frame = int32_t(w->frame_number());
    // Two tokens allow two ray jobs a frame. The first sensor claims token 0, the second finds it
    // taken and claims token 1, and the third finds both taken and waits.
    if (t.ray_token[0].exchange(frame) == frame && t.ray_token[1].exchange(frame) == frame) {
        if (!t.rings[0].contains(this)) t.rings[0].append(this);
        return false;
    }
    vision_sensor_base* chosen = this;
    while (vision_sensor_base* s = t.rings[0].pop()) {
        if (!s->manager_ || !s->sight_switched_on() || !s->npc() || !s->npc()->ai_npc_alive()) continue;
        if (s->now() >= s->due_rays) {
            chosen = s;
            break;
        }
    }
    chosen->start_ray_job();
    // As with the gather, a sensor that gave its turn away goes to the back of the ring, but only
    // once.
    if (chosen != this && !t.rings[0].contains(this)) t.rings[0].append(this);
    return chosen == this;
}

bool vision_sensor_base::start_gather_job() {
    start_job(true);
    return true;
}

bool vision_sensor_base::start_ray_job() {
    start_job(false);
    return true;
}

void vision_sensor_base::start_job(bool gather) {
    const vision_world* w = world();
    if (!w) return;
    const int32_t frame = int32_t(w->frame_number());
    // A sensor can be reached twice in a frame, by its own schedule() and as another's choice from
    // the ring; only the first starts a job.
    if (last_schedule_frame == frame) return;
    // A job or a ray task of this sensor that has not finished yet: the next update tries again.
    if (jobs_in_flight_.load(std::memory_order_acquire) != 0 || points.busy()) return;
    // Set only after the tests above, so a refused start leaves the due times alone and the sensor
    // is still due.
    last_schedule_frame = frame;
    const uint32_t t = now();
    const uint32_t u = parameters.min_update;
    const uint32_t div = std::max<uint32_t>(parameters.schedule_divisor, 1u);
    uint32_t seed = uint32_t(rng_seed);
    // Up to 399 ms of scatter keeps sensors with equal settings from coming due together. The seed
    // is stored back so that the next draw differs.
    const uint32_t r = engine_random_step(seed) % 400u;
    rng_seed = int32_t(seed);
    if (gather) {
        // Raising the interval to 200 first keeps the unsigned subtraction from wrapping. With
        // min_update 1000 the period falls between 801 and 1200 ms, with 0 between 1 and 400.
        period_gather = std::max<uint32_t>(u, 200u) - 199u + r;
        // The two jobs alternate: starting one parks it at `never` and gives the other a time.
        // With min_update 0, divisor 4 and a period of 100 the rays are due after 100 / 4 + 200 =
        // 225 ms, or sooner if their own period is shorter.
        due_gather = never;
        const uint32_t b = std::min<uint32_t>(u + 200u, period_gather);
        due_rays = std::max<uint32_t>(t + std::min<uint32_t>(b / div + 200u, period_rays), t + 1u);
    } else {
        period_rays = std::max<uint32_t>(u / div, 200u) - 199u + r;
        due_rays = never;
        due_gather = std::max<uint32_t>(t + std::min<uint32_t>(u + 200u, period_gather), t + 1u);
    }
    // Counted before the push, because a worker may finish the job before push() returns and would
    // otherwise take the count below zero.
    jobs_in_flight_.fetch_add(1, std::memory_order_acq_rel);
    const uint32_t count = (gather ? gather_jobs : ray_jobs).fetch_add(1, std::memory_order_relaxed) + 1;
    if (const ai_npc* n = npc()) w->on_job_started(*n, gather, count);
    const task job{gather ? &vision_sensor_base::gather_job : &vision_sensor_base::ray_job, this};
    if (taskpool* pool = w->tasks()) {
        // Kept so that the destructor, which may run without a manager, can still cancel and wait
        // on the right pool.
        pool_.store(pool, std::memory_order_release);
        pool->push(job);
    } else
        job.fn(job.arg);
}

void vision_sensor_base::gather_job(void* self) {
    auto* s = static_cast<vision_sensor_base*>(self);
    {
        lock_guard<spin_lock> hold(s->job_lock_);
        // The sensor may have been detached between the push and this moment, so this is tested
        // again under the job lock.
        if (s->manager_ && s->world()) {
            const vision_pass p = s->make_pass();
            // When the range is next to nothing the gather fails, and old points must not stay in
            // view, so they are cleared.
            if (s->points.gather(p, s->parameters.range, s->parameters.bwd_range, s->parameters.fov))
                s->points.refresh(p, s->parameters.rays);
            else
                s->points.clear();
        }
    }
    // This has to be the last touch of the sensor, after the lock's scope has ended: at zero the
    // destructor stops waiting and the memory may go.
    s->jobs_in_flight_.fetch_sub(1, std::memory_order_acq_rel);
}

void vision_sensor_base::ray_job(void* self) {
    auto* s = static_cast<vision_sensor_base*>(self);
    {
        lock_guard<spin_lock> hold(s->job_lock_);
        if (s->manager_ && s->world()) {
            const vision_pass p = s->make_pass();
            // The job only queues the ray tasks and does not wait for them. start_job asks
            // points.busy() so that no new job starts while they run.
            s->points.schedule_rays(p, s->parameters.rays, p.world->tasks());
        }
    }
    s->jobs_in_flight_.fetch_sub(1, std::memory_order_acq_rel);
}

void vision_sensor_base::refresh_due_times() {
    const uint32_t t = now();
    const uint32_t div = std::max<uint32_t>(parameters.schedule_divisor, 1u);
    // Due times are only ever brought closer here. At t = 5000 with min_update 100, divisor 4 and
    // no periods yet, a later gather moves to 5300 and later rays to 5275. A job parked at `never`
    // stays parked until the other one has started.
    const uint32_t b = std::min<uint32_t>(parameters.min_update + 200u, period_gather);
    if (due_gather != never && t + b < due_gather) due_gather = t + b;
    const uint32_t r = t + std::min<uint32_t>(b / div + 200u, period_rays);
    if (due_rays != never && r < due_rays) due_rays = r;
}

uint32_t vision_sensor_base::next_gather_time() const {
    // A forecast from the present settings, which leaves the stored due times alone.
    return now() + std::min<uint32_t>(parameters.min_update + 200u, period_gather);
}

uint32_t vision_sensor_base::next_ray_time() const {
    const uint32_t div = std::max<uint32_t>(parameters.schedule_divisor, 1u);
    const uint32_t b = std::min<uint32_t>(parameters.min_update + 200u, period_gather);
    return now() + std::min<uint32_t>(b / div + 200u, period_rays);
}

// ---- the visibility pass ---------------------------------------------------------------------------

uint32_t vision_sensor_base::update(uint32_t elapsed, u_vector<look_callback>* callbacks) {
    const ai_npc* n = npc();
    const vision_world* w = world();
    if (!n || !w) return 0;
    const uint32_t t = now();
    const memory_world& mw = manager_->world();
    w->eye_pose(*n, eye_position_, eye_direction_, eye_extent);
    vision_pass p = make_pass();
    p.eye = eye_position_;
    p.direction = eye_direction_;
    {
        lock_guard<spin_lock> hold(look_lock_);
        u_vector<look_callback> fired;
        points.process_look_requests(p, look_requests, fired, elapsed);
        // Fired callbacks are handed to the caller and not run here, because the look lock is
        // still held.
        if (callbacks)
            for (const look_callback& c : fired)
                callbacks->push_back(c);
    }
    // What this member stops seeing because its record expired; told only after the records are
    // written again, else an object still in view would be lost and seen again every pass.
    u_small_vector<weak_ref, 8> lost;
    if (memory_store<visual_memory_record>* s = object_store_of_group()) {
        {
            word_guard hold(s->lock);
            for (visual_memory_record& r : s->records) {
                // A gone object's record is marked by its level time only; for a living object
                // past its valid time just this member's bits go, and the rest of the squad keeps
                // its own.
                if (!r.obj.cell() || !r.obj.is_alive()) {
                    r.level_time = 1;
                } else if (t >= r.valid_time) {
                    if (r.visible_mask & member_bit) lost.push_back(r.obj);
                    r.owner_mask &= ~member_bit;
                    r.squad_mask &= ~member_bit;
                    r.los_mask &= ~member_bit;
                    r.visible_mask &= ~member_bit;
                    r.visible_strict_mask &= ~member_bit;
                }
            }
        }
    }
    {
        lock_guard<spin_lock> hold(pending_lock_);
        for (uint32_t i = 0; i < not_yet_visible.size();) {
            if (!not_yet_visible[i].object.is_alive()) {
                // The last entry takes the freed place, so the index stays put and that entry is
                // examined next. The lookup index is built after this loop because the swaps move
                // entries.
                if (i + 1 < not_yet_visible.size()) std::swap(not_yet_visible[i], not_yet_visible.back());
                not_yet_visible.pop_back();
                continue;
            }
            not_yet_visible[i].processed = 0;
            ++i;
        }
        // Every point in view looks its entry up below, several times: walking the list for each
        // grew a crowded view's pass as the square of the crowd.
        index_entries(true);
    }
    uint32_t changed = 0;
    {
        lock_guard<spin_lock> hold(visible_lock_);
        // The rest of the pass and the queries work on this copy, so the ray tasks may publish new
        // points meanwhile.
        points.copy_published(visible);
        for (vision_point& e : visible) {
            // A time of 0 means no ray has ever reached the object: being inside the view volume
            // alone builds up no visibility.
            if (!e.object.is_alive() || !mw.object_alive(e.object) || e.time == 0) continue;
            float before = 0.0f;
            visibility_value(e.object, before);
            float v = apply_visibility(elapsed, e, 0);
            // True only in the pass that crosses the full threshold, since `before` was read ahead
            // of the increment.
            if (before < parameters.full() && v >= parameters.full()) report_growth(e);
            vec3f point = e.wpoint;
            uint32_t held = 0;
            bool confirmed = true;
            uint32_t hold_ms = 0, strict_limit = 0, full_limit = 0;
            if (w->alt_check_params(e.object, hold_ms, strict_limit, full_limit))
                held = update_alt_check(elapsed, hold_ms, e, v);
            if (held) {
                // Still taken to be where the check looks for it: the seen point moves with it.
                const float f = held >= full_limit ? parameters.full() : 0.0f;
                v = std::max({parameters.lowest(), parameters.light_alert(), f}) + 0.001f;
                confirmed = held >= strict_limit;
                // Keeps the seen point's offset from the object: a point 1.5 above the object's
                // position ends up 1.5 above the alternative one.
                point = e.alt_pos + (e.wpoint - mw.object_position(e.object));
            }
            const bool full = v >= parameters.full();
            // The first store needs the full threshold to call an object visible, while the second
            // takes the lowest one. Strict visibility also needs the strict ray and, during a
            // check, enough time left.
            const bool strict = full && confirmed && (e.flags & vp_strict_visible);
            const bool seen = v >= parameters.lowest();
            const bool los = (e.flags & vp_los) != 0;
            const vec3f* real = held ? &e.alt_pos : nullptr;
            // The record lives two seconds past the last clear line of sight: one at 10000 holds
            // it until 12000, after which the loop above takes this member's bits away.
            if (update_object_record(e.object, point, real, e.time + 2000u, los, full, strict)) ++changed;
            if (update_danger_record(e.object, point, real, e.time + 2000u, los, seen)) ++changed;
        }
    }
    for (const weak_ref& o : lost)
        if (!visible_bits(o)) announce(o, false, true);
    {
        lock_guard<spin_lock> hold(pending_lock_);
        index_entries(false);
        for (visibility_entry_t& e : not_yet_visible) {
            // Entries that no point touched in this pass, for example because the object left the
            // view volume, drain as if it were hidden.
            if (e.processed) continue;
            float inc = 0.0f, cap = 0.0f;
            visibility_increment(e.object, e.flag, elapsed, false, mw.object_position(e.object), inc, cap);
            e.value += inc;
            if (e.value >= 0.0f)
                e.processed = 1;
            else
                e.value = 0.0f;
            e.value = std::max(0.0f, std::min(e.value, cap));
        }
    }
    return changed;
}

void vision_sensor_base::in_view(u_vector<vision_point>& out) const {
    // Handing out a copy keeps the caller from reading the list while update() rewrites it.
    lock_guard<spin_lock> hold(visible_lock_);
    out.clear();
    for (const vision_point& p : visible)
        out.push_back(p);
}

void vision_sensor_base::report_growth(const vision_point& pt) {
    const ai_npc* n = npc();
    const vision_world* w = world();
    if (!n || !w) return;
    uint32_t since = 0, passes = 0;
    {
        lock_guard<spin_lock> hold(pending_lock_);
        visibility_entry_t* e = visibility_entry(pt.object, 0, false);
        // Told once per growth: `reported` is cleared again when a value starts to rise from zero.
        // What the report needs is copied out so that the world is called without the lock.
        if (!e || e->reported) return;
        e->reported = 1;
        since = e->since;
        passes = e->passes;
    }
    const uint32_t t = now();
    w->on_visibility_full(*n, pt.object, t >= since ? t - since : 0u, passes,
                          length(pt.wpoint - n->ai_npc_position()), w->light_level(pt.object, pt.wpoint, 0));
}

// Only what this member saw itself is told: the squad's sharing sets and clears its bits too.
void vision_sensor_base::announce(const weak_ref& o, bool became, bool lost) {
    const ai_npc* n = npc();
    const vision_world* w = world();
    if (!n || !w || (!became && !lost)) return;
    for (uint32_t i = 0; i < announced_.size(); ++i)
        if (announced_[i].cell() == o.cell()) {
            if (lost) {
                // The list remembers what was announced, so a loss is told only after an
                // appearance, and a second appearance in a row is ignored.
                announced_.erase(i);
                w->on_visible_change(*n, o, false);
            }
            return;
        }
    // If the list cannot take the object nothing is told either, which keeps appearances and
    // losses paired.
    if (became && announced_.push_back(o)) w->on_visible_change(*n, o, true);
}

// ---- visibility values -----------------------------------------------------------------------------

namespace {

// An entry's key in the index: its object's cell, one byte further for the alternative point
// (cells are aligned, so the two never meet); null for what the index does not keep.
const void* entry_key(const weak_link* cell, uint8_t flag) {
    return cell && flag <= 1 ? static_cast<const void*>(reinterpret_cast<const char*>(cell) + flag) : nullptr;
}

} // namespace

void vision_sensor_base::index_entries(bool on) {
    // Without memory for the index, or when it fills up, the flag stays false and lookups walk the
    // list instead: slower, with the same result.
    entries_indexed_ = on && entry_index_.reset(not_yet_visible.size());
    for (uint32_t i = 0; entries_indexed_ && i < not_yet_visible.size(); ++i) {
        const visibility_entry_t& e = not_yet_visible[i];
        if (const void* k = entry_key(e.object.cell(), e.flag))
            entries_indexed_ = entry_index_.insert(k, i) != pointer_index::added::full;
    }
}

visibility_entry_t* vision_sensor_base::visibility_entry(const weak_ref& o, uint8_t flag, bool create) {
    // Callers hold pending_lock_ for the call and for as long as they use the pointer.
    const void* key = entries_indexed_ ? entry_key(o.cell(), flag) : nullptr;
    if (key) {
        const int32_t i = entry_index_.find(key);
        // While the index is on, a key it lacks counts as absent from the list, with no second
        // search. Each entry added must therefore go into the index too, or the index must be
        // turned off.
        if (i >= 0) return &not_yet_visible[uint32_t(i)];
    } else {
        for (visibility_entry_t& e : not_yet_visible)
            if (e.object.cell() == o.cell() && e.flag == flag) return &e;
    }
    if (!create) return nullptr;
    visibility_entry_t* e = not_yet_visible.emplace_back();
    if (!e) return nullptr;
    e->object = o;
    e->flag = flag;
    if (key && entry_index_.insert(key, uint32_t(not_yet_visible.size()) - 1u) == pointer_index::added::full)
        entries_indexed_ = false;
    return e;
}

float vision_sensor_base::add_visibility(const weak_ref& o, uint8_t flag, float increment, float cap) {
    lock_guard<spin_lock> hold(pending_lock_);
    // Only a positive increment creates an entry. Draining an unknown object returns 0 and leaves
    // no trace.
    visibility_entry_t* e = visibility_entry(o, flag, increment > 0.0f);
    if (!e) return 0.0f;
    if (increment > 0.0f) {
        // A rise from zero begins a new growth: its start time and pass count are what
        // report_growth later tells.
        if (e->value <= 0.0f) {
            e->since = now();
            e->passes = 0;
            e->reported = 0;
        }
        ++e->passes;
    }
    e->value += increment;
    if (e->value >= 0.0f)
        e->processed = 1;
    else
        e->value = 0.0f;
    // The cap bounds how long a value takes to drain after long exposure.
    e->value = std::max(0.0f, std::min(e->value, cap));
    return e->value;
}

bool vision_sensor_base::visibility_value(const weak_ref& o, float& out) {
    lock_guard<spin_lock> hold(pending_lock_);
    visibility_entry_t* e = visibility_entry(o, 0, false);
    if (!e) return false;
    // `out` is left alone when there is no entry, so the caller's initial value stands.
    out = e->value;
    return true;
}

float vision_sensor_base::apply_visibility(uint32_t elapsed, const vision_point& pt, uint8_t alternative) {
    float inc = 0.0f, cap = 0.0f;
    const bool vis = (pt.flags & (alternative ? vp_alt_visible : vp_visible)) != 0;
    visibility_increment(pt.object, alternative, elapsed, vis, pt.wpoint, inc, cap);
    return add_visibility(pt.object, alternative, inc, cap);
}

void vision_sensor_base::visibility_increment(const weak_ref& o, uint8_t kind, uint32_t elapsed, bool visible,
                                              const vec3f& p, float& increment, float& cap) const {
    const vision_parameters& q = parameters;
    const float div = float(std::max<uint32_t>(q.update_divisor, 1u));
    // Gains and losses scale with elapsed time: 100 ms with a divisor of 5 makes 20 units.
    const float l = float(elapsed) / div;
    const float h_near = q.range * q.near_range_factor;
    const float h_far = std::max(q.range * q.far_range_factor, 0.001f);
    const ai_npc* n = npc();
    const vec3f at = n ? n->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    const vec3f d = p - at;
    float g = length(d);
    float h = h_near;
    const float half = q.fov * 0.5f;
    if (g >= 1e-7f) {
        float c = dot(eye_direction_, d * (1.0f / g));
        c = std::max(-1.0f, std::min(1.0f, c));
        // The reach shrinks from the centre of view to its edge. With range 70 and factors 0.8 and
        // 1.0 it is 70 straight ahead, 63 halfway out and 56 at the edge; the clamp keeps anything
        // further out at 56.
        const float a = std::max(0.0f, std::min(vision_acos(c), half));
        if (half > 0.0f) h = h_near + (1.0f - a / half) * (h_far - h_near);
    } else {
        g = 0.001f;
    }
    const vision_world* w = world();
    // The alternative point is a place and not a moving body, so speed counts only for the object
    // itself.
    const float speed = kind == 0 && w ? w->entity_speed(o) : 0.0f;
    const float lum = w ? w->light_level(o, p, kind) : 1.0f;
    const float t = std::log(h), u = std::log(g), v = std::log(q.min_distance);
    float value;
    // At min_distance or nearer one pass gives the whole full threshold, whatever the elapsed
    // time.
    if (u <= v + 0.001f) {
        value = q.full();
    } else if (u >= t + 0.001f) {
        value = 0.0f;
    } else {
        const float base = g < q.lowest() ? 0.02f : 0.0f;
        const float lit = std::max(base, lum - q.min_lum_threshold);
        // Distance counts on a log scale. With reach 70 and min_distance 1, a distance of about
        // 8.4 gives half. For an object at rest in light 1.0, with luminocity_fac 0.25 and
        // min_threshold 0.1, that makes 0.25 * 0.5 - 0.1 = 0.025, or 0.5 for 20 units.
        value = (lit + q.luminocity_factor) * q.luminocity_fac * (speed * q.velocity_fac + 1.0f) * (t - u) /
                    std::max(t - v, 0.001f) -
                q.min_threshold;
        value = std::max(value, 0.0f) * l;
    }
    // No gain means a loss, not a standstill: hidden, out of reach or too dim, the value drains by
    // decrease_value per unit, here 0.1 * 20 = 2.
    increment = (!visible || g > h || value < 1e-7f) ? -(l * q.decrease_value) : value;
    // The room above the highest threshold equals 1500 ms of draining, so a well-seen object stays
    // over it for about a second and a half after it is hidden. With a threshold of 100, divisor 5
    // and decrease 0.1 the cap is 130.
    cap = std::max({q.lowest(), q.light_alert(), q.full()}) + 1500.0f / div * q.decrease_value;
}

void vision_sensor_base::start_alt_tracking(const weak_ref& o) {
    lock_guard<spin_lock> hold(pending_lock_);
    // The value is copied out before the next call, which may add an entry to the same list.
    const visibility_entry_t* primary = visibility_entry(o, 0, false);
    const float v = primary ? primary->value : 0.0f;
    if (visibility_entry_t* e = visibility_entry(o, 1, true)) {
        e->value = v;
        e->processed = 1;
    }
}

void vision_sensor_base::stop_alt_tracking(const weak_ref& o) {
    lock_guard<spin_lock> hold(pending_lock_);
    // The swap below moves another entry: the pass's index no longer tells where.
    entries_indexed_ = false;
    for (uint32_t i = 0; i < not_yet_visible.size(); ++i)
        if (not_yet_visible[i].object.cell() == o.cell() && not_yet_visible[i].flag == 1) {
            if (i + 1 < not_yet_visible.size()) std::swap(not_yet_visible[i], not_yet_visible.back());
            not_yet_visible.pop_back();
            return;
        }
}

bool vision_sensor_base::update_object_record(const weak_ref& o, const vec3f& perceived, const vec3f* real,
                                              uint32_t valid, bool los, bool visible, bool strict) {
    const ai_npc* n = npc();
    const vision_world* w = world();
    memory_store<visual_memory_record>* s = object_store_of_group();
    if (!n || !w || !s) return false;
    // A gone object skips these tests, so its record can still be written.
    if (o.is_alive() && (!w->can_be_seen(o, *n) || !w->is_perceivable(o))) return false;
    const uint32_t t = now();
    bool became = false, lost = false, owned = false;
    visual_memory_record seen;
    {
        word_guard hold(s->lock);
        visual_memory_record* r = record_of_object(*s, o);
        if (!r) {
            r = &take_free_slot(*s, t);
            r->obj.reset();
        }
        // Both bits are read before r->update() writes the new ones; afterwards the change could
        // not be told.
        const bool before = (r->visible_mask & member_bit) != 0;
        owned = (r->owner_mask & member_bit) != 0;
        r->update(o, perceived, real, valid, member_bit, los, visible, strict, t);
        became = visible && !before;
        lost = before && !visible;
        if (visible) seen = *r;
    }
    announce(o, became, lost);
    // Every sighting is reported (outside the store's lock: the report reads other stores); it
    // counts as noticed when taken and new to this member.
    return visible && interesting_object(seen) && !owned;
}

bool vision_sensor_base::update_danger_record(const weak_ref& o, const vec3f& perceived, const vec3f* real,
                                              uint32_t valid, bool los, bool visible) {
    const ai_npc* n = npc();
    const vision_world* w = world();
    memory_store<visual_memory_record>* s = danger_store_of_group();
    if (!n || !w || !s) return false;
    const memory_world& mw = manager_->world();
    if (o.is_alive() && (!w->can_be_seen(o, *n) || !mw.perceivable_by(o, *n))) return false;
    const uint32_t t = now();
    // A known object is looked for at its present position, so that a record holding only a place
    // can be matched to it.
    const vec3f at = o.cell() ? mw.object_position(o) : perceived;
    auto same = [](const vec3f& a, const vec3f& b) {
        return same_axis(a.x, b.x) && same_axis(a.y, b.y) && same_axis(a.z, b.z);
    };
    bool owned = false;
    visual_memory_record seen;
    {
        word_guard hold(s->lock);
        visual_memory_record* r = nullptr;
        for (visual_memory_record& x : s->records) {
            // A record matches by object, or by place when it has no object. A place remembered
            // without an owner is thus taken over by the object found there and not stored twice.
            const bool match =
                o.cell() ? (x.obj.cell() == o.cell() || (!x.obj.cell() && x.level_time && same(x.real, at)))
                         : (!x.obj.cell() && x.level_time && same(x.real, perceived));
            if (match) {
                r = &x;
                break;
            }
        }
        if (!r) {
            r = &take_free_slot(*s, t);
            r->obj.reset();
        }
        owned = (r->owner_mask & member_bit) != 0;
        if (visible) {
            r->valid_time = valid;
            r->level_time = std::min(t, valid);
            // When the refresh reports true, the bits of the whole squad are dropped and only this
            // member's are set again below.
            if (refresh_record(*r, mw, t, o, real, perceived, 0))
                r->owner_mask = r->squad_mask = r->los_mask = r->visible_mask = r->visible_strict_mask = 0;
            r->visual_info = true;
            r->owner_mask |= member_bit;
            r->squad_mask |= member_bit;
        }
        // Only this member's bit changes, whether set or cleared; the store is shared with the
        // squad.
        r->los_mask = los ? (r->los_mask | member_bit) : (r->los_mask & ~member_bit);
        r->visible_mask = visible ? (r->visible_mask | member_bit) : (r->visible_mask & ~member_bit);
        // This store keeps no strict sightings from this path, so the bit is cleared whatever the
        // caller saw.
        r->visible_strict_mask &= ~member_bit;
        if (visible) seen = *r;
    }
    return visible && interesting_danger(seen) && !owned;
}

// ---- queries ---------------------------------------------------------------------------------------

uint8_t vision_sensor_base::visibility_level(const weak_ref& o, const uint32_t* masks) const {
    if (!o.cell()) return 0;
    {
        lock_guard<spin_lock> hold(pending_lock_);
        for (const visibility_entry_t& e : not_yet_visible)
            if (e.object.cell() == o.cell() && e.flag == 0) {
                // Tested from the highest threshold down, so the first hit is the strongest level.
                // An entry below the lowest gives 0 without a look at the masks, which count only
                // when there is no entry.
                if (e.value >= parameters.full()) return 4;
                if (e.value >= parameters.light_alert()) return 2;
                if (e.value >= parameters.lowest()) return 1;
                return 0;
            }
    }
    if (masks) return (masks[1] & member_bit) ? 1 : 0;
    return 0;
}

uint32_t vision_sensor_base::los_bits(const weak_ref& o) const {
    memory_store<visual_memory_record>* s = object_store_of_group();
    if (!s) return 0;
    word_guard hold(s->lock);
    const visual_memory_record* r = record_of_object(*s, o);
    // Line of sight is answered for any record of the object, while the visible and strict queries
    // below also ask for this member's squad bit.
    return r ? r->los_mask & member_bit : 0u;
}

uint32_t vision_sensor_base::visible_bits(const weak_ref& o) const {
    memory_store<visual_memory_record>* s = object_store_of_group();
    if (!s) return 0;
    word_guard hold(s->lock);
    const visual_memory_record* r = record_of_object(*s, o);
    return r && (r->squad_mask & member_bit) ? r->visible_mask & member_bit : 0u;
}

uint32_t vision_sensor_base::visible_strict_bits(const weak_ref& o) const {
    memory_store<visual_memory_record>* s = object_store_of_group();
    if (!s) return 0;
    word_guard hold(s->lock);
    const visual_memory_record* r = record_of_object(*s, o);
    return r && (r->squad_mask & member_bit) ? r->visible_strict_mask & member_bit : 0u;
}

bool vision_sensor_base::visual_bits(const weak_ref& o, uint32_t& los, uint32_t& vis,
                                     uint32_t& strict) const {
    // Cleared first, so a caller that ignores a false result reads zeros and not leftovers.
    los = vis = strict = 0;
    memory_store<visual_memory_record>* s = object_store_of_group();
    if (!s) return false;
    word_guard hold(s->lock);
    const visual_memory_record* r = record_of_object(*s, o);
    if (!r || !(r->squad_mask & member_bit)) return false;
    los = r->los_mask & member_bit;
    vis = r->visible_mask & member_bit;
    strict = r->visible_strict_mask & member_bit;
    return true;
}

const vec3f* vision_sensor_base::visible_point(const weak_ref& o) const {
    lock_guard<spin_lock> hold(visible_lock_);
    // Null also when the object is in view but no alternative check is running for it.
    for (const vision_point& e : visible)
        if (e.object.cell() == o.cell()) return (e.flags & vp_alt_check) ? &e.alt_pos : nullptr;
    return nullptr;
}

uint32_t vision_sensor_base::alt_time_left(const weak_ref& o) const {
    const uint32_t t = now();
    lock_guard<spin_lock> hold(visible_lock_);
    for (const vision_point& e : visible)
        if (e.object.cell() == o.cell())
            return (e.flags & vp_alt_check) && e.alt_time > t ? e.alt_time - t : 0u;
    return 0;
}

bool vision_sensor_base::visible_within(const weak_ref& o, uint32_t ms) const {
    const uint32_t t = now();
    lock_guard<spin_lock> hold(visible_lock_);
    for (const vision_point& e : visible)
        if (e.object.cell() == o.cell()) return (e.flags & vp_visible) || uint64_t(e.time) + ms >= t;
    return false;
}

bool vision_sensor_base::marked_within(const weak_ref& o, uint32_t ms) const {
    const uint32_t t = now();
    lock_guard<spin_lock> hold(visible_lock_);
    for (const vision_point& e : visible)
        if (e.object.cell() == o.cell()) return (e.flags & vp_los) || uint64_t(e.time) + ms >= t;
    return false;
}

void vision_sensor_base::notify_visible() {
    const ai_npc* n = npc();
    const vision_world* w = world();
    if (!n || !w) return;
    u_vector<vision_point> seen;
    {
        lock_guard<spin_lock> hold(visible_lock_);
        // The list is copied and the lock released before the world is told.
        seen.assign(visible.begin(), visible.end());
    }
    for (const vision_point& e : seen) {
        if (!e.object.is_alive() || e.time == 0) continue;
        // An increment of 0 creates no entry and leaves the value as it is, so this reads it, with
        // 0 for an object that has none.
        const float v = add_visibility(e.object, 0, 0.0f, FLT_MAX);
        w->on_object_seen(*n, e.object, v >= parameters.lowest(), v >= parameters.full());
    }
}

bool vision_sensor_base::best_target(const vec3f& eye, const vec3f& direction, float limit, weak_ref& out,
                                     vec3f& point, float& score, uint8_t kind) {
    out.reset();
    const ai_npc* n = npc();
    const vision_world* w = world();
    if (!n || !w) return false;
    const memory_world& mw = manager_->world();
    const float half = parameters.fov * 0.5f;
    float best = limit;
    bool found = false;
    lock_guard<spin_lock> hold(visible_lock_);
    for (const vision_point& e : visible) {
        if (!(e.flags & vp_visible) || !e.object.is_alive() || !mw.object_alive(e.object)) continue;
        if (kind == 1 && !mw.is_enemy(*n, e.object)) continue;
        if (kind == 2 && !w->is_friend(*n, e.object)) continue;
        vec3f origin;
        if (!w->pose_point(e.object, vec3f{0.0f, 0.0f, 0.0f}, (e.flags & vp_strict_visible) != 0, nullptr,
                           origin))
            continue;
        const vec3f ref = w->visual_reference_point(e.object);
        // Aims seven tenths of the way from the object's origin to its visual reference point.
        const vec3f aim = origin + (ref - origin) * 0.7f;
        const vec3f v = aim - eye;
        const float d = length(v);
        float a = 0.0f;
        if (d >= 1e-7f) {
            const float c = std::max(-1.0f, std::min(1.0f, dot(v * (1.0f / d), direction)));
            a = std::max(0.0f, std::min(vision_acos(c), half));
        }
        // Lower is better, and the angle weighs far more than the distance: 0.1 radians off at 50
        // scores about 0.50 and loses to 0.2 radians off at 10 with about 0.39. Straight ahead
        // scores 0 at any distance.
        const float s = std::sin(a) * std::sin(a) * d;
        // The strict comparison means a target scoring exactly `limit` is refused, and the first
        // of equals wins. `point` and `score` are written only with a find.
        if (s < best) {
            best = s;
            out = e.object;
            point = aim;
            score = s;
            found = true;
        }
    }
    return found;
}

// ---- look requests ---------------------------------------------------------------------------------

namespace {

// The look list is sorted by the address of the object's link: a bisection finds an object's run.
uint32_t look_lower_bound(const u_vector<look_request>& list, const void* cell) {
    uint32_t lo = 0, hi = list.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        // std::less gives a total order even for pointers into unrelated objects, which the plain
        // operator does not promise.
        if (std::less<const void*>()(list[mid].object.cell(), cell))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

void vision_sensor_base::add_look_request(const weak_ref& o, uint16_t bone, float max_distance, float angle,
                                          float required, uint8_t reset_when_lost, uint8_t repeat,
                                          look_callback callback, uint64_t requester) {
    if (!o.cell()) return;
    // A requester has at most one request per object: a new one replaces the old and starts again
    // from zero seconds. This call takes the look lock itself, so it must come before the lock
    // below.
    remove_look_request(o, requester);
    const vision_world* w = world();
    look_request r;
    r.object = o;
    r.bone = w && w->has_skeleton(o) ? bone : uint16_t(0xFFFF);
    r.max_distance = max_distance;
    // Stored as a cosine, so that a view test can compare it with a dot product and needs no
    // angle.
    r.min_cos = std::cos(angle);
    r.required = required;
    r.accumulated = 0.0f;
    r.callback = callback;
    r.requester = requester;
    r.reset_when_lost = reset_when_lost;
    r.repeat = repeat;
    if (w) w->on_watch_begin(o);
    lock_guard<spin_lock> hold(look_lock_);
    // Inserting at the lower bound keeps the list sorted, which the bisection depends on.
    if (!look_requests.insert(look_lower_bound(look_requests, o.cell()), r)) {
        // Nothing is watched after all: the object's count goes back.
        log_printf("! vision: no memory for a look request");
        if (w) w->on_watch_end(o);
    }
}

void vision_sensor_base::remove_look_request(const weak_ref& o, uint64_t requester) {
    const vision_world* w = world();
    lock_guard<spin_lock> hold(look_lock_);
    // A null object asks for the requester's requests whose objects are gone. They cannot be
    // looked up by object, so the whole list is walked, and there is nobody left to tell that
    // watching ended.
    if (!o.cell()) {
        for (uint32_t i = 0; i < look_requests.size();) {
            if (!look_requests[i].object.is_alive() && look_requests[i].requester == requester) {
                look_requests.erase(i);
                continue;
            }
            ++i;
        }
        return;
    }
    // Requests for one object lie side by side, so the walk ends at the first other object. After
    // an erase the next request has moved into place i.
    for (uint32_t i = look_lower_bound(look_requests, o.cell());
         i < look_requests.size() && look_requests[i].object.cell() == o.cell();) {
        if (look_requests[i].requester == requester) {
            look_requests.erase(i);
            if (w && o.is_alive()) w->on_watch_end(o);
            continue;
        }
        ++i;
    }
}

bool vision_sensor_base::is_watched(const weak_ref& o) const {
    if (!o.cell()) return false;
    lock_guard<spin_lock> hold(look_lock_);
    // The bound is where the object would be inserted, so the entry there still has to be
    // compared.
    const uint32_t i = look_lower_bound(look_requests, o.cell());
    return i < look_requests.size() && look_requests[i].object.cell() == o.cell();
}

// ---- alternative check points ----------------------------------------------------------------------

void vision_sensor_base::check_heard_position(const weak_ref& o, const vec3f& position, uint8_t hold,
                                              uint32_t strict_limit, uint32_t full_limit, uint32_t until) {
    const vision_world* w = world();
    const ai_npc* n = npc();
    const uint32_t t = now();
    if (!w || !n || until == t) return;
    uint32_t hold_ms = hold;
    if (!w->alt_check_params(o, hold_ms, strict_limit, full_limit)) return;
    // Unsigned on purpose: no limit (0xFFFFFFFF) leaves the hold time.
    const uint32_t duration = std::min({hold_ms, until - t, until - t - w->frame_elapsed()});
    if (points.set_alt_point(o, position, true, true, true, false, duration, true, false, t)) {
        start_alt_tracking(o);
        w->on_checked_position(*n, o, vec3f{FLT_MAX, FLT_MAX, FLT_MAX});
    }
}

uint32_t vision_sensor_base::update_alt_check(uint32_t elapsed, uint32_t hold, const vision_point& pt,
                                              float value) {
    const uint32_t f = pt.flags;
    // While the object is plainly seen, the alternative position just follows it, so it is ready
    // with the last seen place when sight is lost.
    if ((f & vp_visible) && value >= parameters.full()) {
        const vec3f at = manager_ ? manager_->world().object_position(pt.object) : pt.wpoint;
        set_alt_check(pt.object, at, (f & vp_los) != 0, (f & vp_visible) != 0, (f & vp_strict_visible) != 0,
                      (f & vp_strict_phase) != 0, hold, false, true);
        return 0;
    }
    if (!(f & vp_alt_set)) return 0;
    if (!(f & vp_alt_check)) {
        // Sight was lost with a position set: the check starts now, but holds nothing up in this
        // pass.
        begin_alt_check(pt.object, pt.alt_pos);
        return 0;
    }
    // Asked of the points themselves, because pt is a copy made when the pass began.
    const uint32_t left = points.alt_time_left(pt.object, now());
    if (left == 0) {
        end_alt_check(pt.object);
        return 0;
    }
    // The check's own value has reached the full threshold, so the assumption is given up before
    // its time runs out.
    if (apply_visibility(elapsed, pt, 1) >= parameters.full()) {
        end_alt_check(pt.object);
        return 0;
    }
    return left;
}

void vision_sensor_base::set_alt_check(const weak_ref& o, const vec3f& position, bool los, bool visible,
                                       bool strict_visible, bool strict_phase, uint32_t duration, bool create,
                                       bool published_only) {
    // If no point took the position, neither the tracking entry nor the report to the world may
    // follow.
    if (!points.set_alt_point(o, position, los, visible, strict_visible, strict_phase, duration, create,
                              published_only, now()))
        return;
    start_alt_tracking(o);
    const vision_world* w = world();
    if (w && npc()) w->on_checked_position(*npc(), o, vec3f{FLT_MAX, FLT_MAX, FLT_MAX});
}

void vision_sensor_base::begin_alt_check(const weak_ref& o, const vec3f& position) {
    points.enable_alt_check(o);
    // Drives the value far below zero, where it is clamped to 0. The copy of the primary's value
    // made by start_alt_tracking is gone, and the check has to build up from nothing.
    add_visibility(o, 1, -FLT_MAX, FLT_MAX);
    const vision_world* w = world();
    if (w && npc()) w->on_checked_position(*npc(), o, position);
}

void vision_sensor_base::end_alt_check(const weak_ref& o) {
    // The point and its tracking entry go together. The FLT_MAX position then reports that no
    // place is being checked any more.
    points.clear_alt_point(o);
    stop_alt_tracking(o);
    const vision_world* w = world();
    if (w && npc()) w->on_checked_position(*npc(), o, vec3f{FLT_MAX, FLT_MAX, FLT_MAX});
}

// ---- state -----------------------------------------------------------------------------------------

bool vision_sensor_base::load_state(archive_stream& ar) {
    const uint32_t t = now();
    if (!points.load_state(ar, t)) return false;
    uint32_t count = 0;
    if (!io(ar, "_not_yet_visible_objects", count)) return false;
    // The count is checked against the bytes left before memory is asked for: 40 bytes hold at
    // most 5 entries, so a count of 10 fails the archive.
    const uint32_t room = ar.bytes_left(0) / min_entry_bytes;
    if (count > room) {
        log_printf("! load: %u visibility values in bytes for %u", count, room);
        ar.fail("visibility values count");
        return false;
    }
    lock_guard<spin_lock> hold(pending_lock_);
    if (!not_yet_visible.resize(count)) {
        ar.fail("visibility values memory");
        return false;
    }
    entity_link_services* links = object_links_entity_services();
    for (visibility_entry_t& e : not_yet_visible) {
        uint16_t id = 0xFFFF;
        io(ar, "object", id);
        // The id 0xFFFF stands for no object. Such an entry keeps its place here and is dropped by
        // the next update().
        e.object = links && id != 0xFFFF ? links->entity_by_id(id) : weak_ref();
        io(ar, "value", e.value);
        io(ar, "processed", e.processed);
        io(ar, "flag", e.flag);
    }
    return !ar.failed();
}

void vision_sensor_base::save_state(archive_stream& ar) {
    const uint32_t t = now();
    // Names and order must match load_state: first the points, then the count, then each entry's
    // object, value, processed and flag.
    points.save_state(ar, t);
    lock_guard<spin_lock> hold(pending_lock_);
    uint32_t count = not_yet_visible.size();
    io(ar, "_not_yet_visible_objects", count);
    entity_link_services* links = object_links_entity_services();
    for (visibility_entry_t& e : not_yet_visible) {
        const ref_counted* r = e.object.get<ref_counted>();
        // An object that is gone has no id to save, so its entry is written with 0xFFFF and the
        // count stays true.
        uint16_t id = links && r ? links->entity_id(r) : uint16_t(0xFFFF);
        io(ar, "object", id);
        io(ar, "value", e.value);
        io(ar, "processed", e.processed);
        io(ar, "flag", e.flag);
    }
}
