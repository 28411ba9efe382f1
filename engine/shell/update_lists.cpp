/*
 * Decides which world entities are updated in a frame and spreads those updates, and the posted
 * visual changes, over the task pool. Other code adds links and visual records to lock-guarded
 * lists; end_frame takes over the seen and requested links and starts the visual batches,
 * wait_visual_batches helps to finish them, and run then empties the visual lists and updates
 * requested, next-run and due periodic entities, directly or in batches. The queued and scheduled
 * flags in an entity's state keep repeated requests from adding it again. The visual batches read
 * their lists without locks, so run may start only after the wait has returned.
 */
#include "engine/shell/update_lists.h"
#include "core/seams/seam.h"

#include <atomic>

#include <cmath>

#include "core/console/console_var.h"
#include "core/containers/sort.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"

namespace {
world_entities no_entities;
ORVEL_SEAM(world_entities, installed_entities, "world_entities");
} // namespace

// Stores the pointer only, and null goes back to the fallback object. The release store pairs with
// the acquire loads below, so a thread that sees the pointer also sees what was written to the
// object before.
void world_entities_install(world_entities* e) {
    installed_entities.store(e, std::memory_order_release);
}

// Never null: with nothing installed the calls go to no_entities, so callers here need no check.
// world_entities_present tells the two cases apart.
world_entities& world_entities_installed() {
    world_entities* e = installed_entities.load(std::memory_order_acquire);
    return e ? *e : no_entities;
}

bool world_entities_present() {
    return installed_entities.load(std::memory_order_acquire) != nullptr;
}

namespace {

// Used as a divisor in run and run_scheduled, which the lower bound of 45 keeps away from zero.
// With a view of 25.3125 degrees against the default 50.625 the ratio is 0.5, so run_scheduled
// treats an entity 500 units away like one at 250.
CONSOLE_VAR(float, r_base_fov, 50.625f, 45.0f, 90.0f, cmd_var_saved,
            "vertical field of view (degrees) at which distances count as measured");

} // namespace

float view_base_fov() {
    return float(r_base_fov);
}

namespace {

ref_counted* live(const weak_ref& link) {
    return link.get<ref_counted>();
}
// Passes null through, so state_of(live(link)) can be written for a link whose entity is gone; the
// callers test the result.
world_update_state* state_of(ref_counted* e) {
    return e ? world_entities_installed().state(e) : nullptr;
}

bool link_less(const weak_ref& a, const weak_ref& b) {
    return a.sort_key() < b.sort_key();
}

// Sorted by link, each link once; the dropped duplicates are released.
void sort_unique(u_vector<weak_ref>& v) {
    if (v.size() < 2) return;
    shell_sort(v.begin(), v.end(), link_less);
    weak_ref* end = unique_weak_refs(v.begin(), v.end());
    while (v.end() != end)
        v.pop_back();
}

// Every ancestor, and the entity itself, is of update class 6 or 7 without forced updates.
bool far_skippable(ref_counted* e) {
    world_entities& ents = world_entities_installed();
    for (uint32_t depth = 0; e && depth < 64; ++depth) {
        const uint16_t f = ents.object_flags(e);
        const uint32_t cls = f >> 13;
        if ((cls != 6 && cls != 7) || (f & 0x40)) return false;
        e = ents.parent(e);
    }
    return true;
}

// The entity must not be null. The limit of 64 steps ends the walk even if the parent links formed
// a ring.
ref_counted* root_of(ref_counted* e) {
    world_entities& ents = world_entities_installed();
    for (uint32_t depth = 0; depth < 64; ++depth) {
        ref_counted* p = ents.parent(e);
        if (!p) break;
        e = p;
    }
    return e;
}

float squared_view_distance(ref_counted* e) {
    const vec3f p = world_entities_installed().position(e);
    const vec3f& v = g_engine.view.position;
    const float dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
    return dx * dx + dy * dy + dz * dz;
}

// Work waits never idle: queued tasks, urgent first, then low-priority ones, else a yield.
void help_or_yield() {
    if (g_engine.tasks.run_one()) return;
    if (g_engine.tasks.run_low_one()) return;
    thread_yield(0);
}

// Keeps what owner_lock_take returned and hands it back on release, so each hold undoes only what
// it did itself. run_scheduled calls entity updates while it has such a hold.
struct owner_hold {
    std::atomic<uint32_t>& word;
    bool taken;
    explicit owner_hold(std::atomic<uint32_t>& w) : word(w), taken(owner_lock_take(w)) {}
    ~owner_hold() { owner_lock_release(word, taken); }
};

} // namespace

update_lists::update_lists() {
    schedule_.reserve(100);
    request_.reserve(100);
}

void update_lists::add(const weak_ref& link) {
    lock_guard<spin_lock> g(lock_a_);
    next_run_.push_back(link);
}

void update_lists::add_spawned(const weak_ref& link) {
    lock_guard<spin_lock> g(lock_a_);
    spawned_.push_back(link);
}

// The flag is tested and set under lock_a_, so two threads that ask for the same entity at once
// add one link. update_object clears the flag when it takes the entity up, after which it can be
// requested again.
void update_lists::request_update(const weak_ref& link) {
    world_update_state* s = state_of(live(link));
    if (!s) return;
    lock_guard<spin_lock> g(lock_a_);
    if (s->queued.load(std::memory_order_relaxed)) return;
    s->queued.store(1, std::memory_order_relaxed);
    request_.push_back(link);
}

void update_lists::request_update_of(ref_counted* e) {
    if (!e) return;
    weak_ref link;
    link.set_object(e);
    request_update(link);
}

void update_lists::add_seen(const weak_ref& link) {
    lock_guard<spin_lock> g(lock_v_);
    seen_.push_back(link);
}

uint32_t update_lists::next_run_size() {
    lock_guard<spin_lock> g(lock_a_);
    return uint32_t(next_run_.size());
}

// ---- visual batches ---------------------------------------------------------------------------------

void update_lists::post_visual(const delegate& apply) {
    uint32_t l = 0;
    if (!visual_lock_[0].try_lock()) {
        l = 1;
        visual_lock_[1].lock();
    }
    if (visual_entry* e = visual_[l].emplace_back()) e->custom = apply;
    visual_lock_[l].unlock();
}

void update_lists::post_visual(const visual_record& r) {
    entity_visual_state* st = r.state;
    // Asked here, on the posting thread while the entity is at hand, so the batch need not ask.
    if (!st)
        if (ref_counted* e = live(r.entity)) st = world_entities_installed().visual(e);
    uint32_t l = 0;
    if (!visual_lock_[0].try_lock()) {
        l = 1;
        visual_lock_[1].lock();
    }
    if (visual_entry* e = visual_[l].emplace_back()) {
        for (uint32_t i = 0; i < r.list.count; ++i)
            e->record.list.push(r.list.keys[i], r.list.resources[i]);
        e->record.attachment = r.attachment;
        e->record.entity = r.entity;
        e->record.state = st;
    }
    visual_lock_[l].unlock();
}

// Treats the two lists as one row, a's entries before b's, and cuts out the k-th window. If a
// batch had 64 entries, with a = 100 and b = 50, batch 1 would cover 64 to 128: entries 64 to 99
// of a and 0 to 27 of b. A window past the end comes out empty, and the 64-bit product cannot
// overflow.
update_lists::visual_range update_lists::visual_batch_range(uint32_t k, uint32_t a, uint32_t b) {
    const uint64_t total = uint64_t(a) + b;
    uint64_t first = uint64_t(k) * visual_batch_entries;
    if (first > total) first = total;
    uint64_t end = first + visual_batch_entries;
    if (end > total) end = total;
    visual_range r;
    r.a_first = uint32_t(first < a ? first : a);
    r.a_end = uint32_t(end < a ? end : a);
    r.b_first = uint32_t(first > a ? first - a : 0);
    r.b_end = uint32_t(end > a ? end - a : 0);
    return r;
}

// Reads both lists without their locks and takes their sizes anew for each batch, so the lists
// must not change between end_frame and the moment outstanding is back at 0.
void update_lists::apply_visual_batch(uint32_t k) {
    const visual_range r = visual_batch_range(k, uint32_t(visual_[0].size()), uint32_t(visual_[1].size()));
    // Read once a batch, not reloaded after every record's calls.
    world_entities& ents = world_entities_installed();
    auto run = [&ents](const visual_entry* e, uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; ++i) {
            const visual_entry& v = e[i];
            if (!v.custom.empty()) {
                v.custom.invoke();
                continue;
            }
            // The state came with the record; the link says whether its entity still lives.
            ref_counted* target = live(v.record.entity);
            // The state is null too when the entity was already gone at posting time; such records
            // are skipped.
            if (!target || !v.record.state) continue;
            v.record.apply(*v.record.state, ents.model_box(target));
        }
    };
    run(visual_[0].data(), r.a_first, r.a_end);
    run(visual_[1].data(), r.b_first, r.b_end);
}

void update_lists::apply_claimed_batches() {
    // Pairs with the release store in end_frame, which makes claimers_ and the reset next_batch_
    // visible along with the count.
    const uint32_t batches = batches_.load(std::memory_order_acquire);
    // Runs of batches, the longer the more are left (a share of what is left for each claimer,
    // halved): few claims move the counter's line between processors, and the last runs are
    // short, so the claimers end close together.
    const uint32_t share = 2 * claimers_;
    uint32_t first = next_batch_.load(std::memory_order_relaxed);
    while (first < batches) {
        const uint32_t left = batches - first;
        // With 8 claimers the share is 16: of 100 batches the first claim takes 6, the next 94 /
        // 16 = 5, and from 31 left downwards each claim takes one.
        const uint32_t n = left > share ? left / share : 1;
        // A failed exchange reloads first with the current counter, so the loop tests it against
        // the end again before the next try.
        if (!next_batch_.compare_exchange_weak(first, first + n, std::memory_order_relaxed)) continue;
        for (uint32_t k = first; k < first + n; ++k)
            apply_visual_batch(k);
        first = next_batch_.load(std::memory_order_relaxed);
    }
}

void update_lists::visual_batch_job(void* lists) {
    update_lists& u = *static_cast<update_lists*>(lists);
    u.apply_claimed_batches();
    // Must stay the last step: once the count is at 0 a waiter may return and run may clear the
    // lists this job was reading.
    u.outstanding.fetch_sub(1, std::memory_order_acq_rel);
}

// The previous frame's batches must be finished, because next_batch_ and the counts are set anew
// here. The swaps keep the locks short, and the reserve calls give the emptied lists room for as
// many entries as the last frame had.
void update_lists::end_frame() {
    visible_.clear();
    {
        lock_guard<spin_lock> g(lock_v_);
        visible_.swap(seen_);
        seen_.reserve(visible_.size());
    }
    {
        lock_guard<spin_lock> g(lock_a_);
        requested_.clear();
        requested_.swap(request_);
        request_.reserve(requested_.size());
    }
    uint64_t n = 0;
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        n += visual_[l].size();
    }
    // Rounds up so that a partly filled last batch counts. With nothing posted there are no
    // batches and no jobs, and outstanding stays 0, so the waiters return at once.
    const uint32_t batches = uint32_t((n + visual_batch_entries - 1) / visual_batch_entries);
    // The batches are claimed in order from one counter, so every thread that applies them walks
    // the records forwards, as the prefetchers like, and a batch costs no task of its own: a task
    // per batch overflowed the urgent ring on large frames, and the pusher then ran the overflow
    // last-first. The jobs only bring the threads in, one for each that may run them (the workers
    // and the two threads that wait), and apply batches until none is left; the waiting threads
    // claim batches themselves as well. outstanding counts the jobs and the claiming waiters, so
    // at 0 every batch has been applied and no job of the frame is left in the ring.
    const uint32_t threads = uint32_t(g_engine.tasks.workers()) + 2;
    const uint32_t jobs = batches < threads ? batches : threads;
    claimers_ = threads;
    next_batch_.store(0, std::memory_order_relaxed);
    batches_.store(batches, std::memory_order_release);
    // Set before the first push, since a job may run and count itself off before the loop ends.
    outstanding.store(int32_t(jobs), std::memory_order_release);
    for (uint32_t i = 0; i < jobs; ++i)
        g_engine.tasks.push(task{&visual_batch_job, this}, task_urgent | task_at_head);
}

void update_lists::wait_visual_batches() {
    // Joins the claimers only while the frame's batches are not done: a count back at 0 stays
    // there until the next frame's end, so a late waiter never claims from a finished frame.
    int32_t o = outstanding.load(std::memory_order_acquire);
    // A failed exchange reloads o. The loop ends either with o at 0, when there is nothing to
    // join, or with this thread counted in, when o still holds the old non-zero value.
    while (o != 0 && !outstanding.compare_exchange_weak(o, o + 1, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
    }
    if (o != 0) {
        apply_claimed_batches();
        outstanding.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Left: batches other threads are applying, and jobs still queued (they find nothing to claim).
    while (outstanding.load(std::memory_order_acquire) != 0)
        help_or_yield();
}

void update_lists::reset_visual_lists() {
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        const uint64_t n = visual_[l].size();
        visual_[l].clear();
        // Room for about a third more than the last frame posted: 300 entries give 300 * 4 * 2 / 3
        // / 2 = 400.
        visual_[l].reserve(n * 4 * 2 / 3 / 2);
    }
}

// ---- the run ------------------------------------------------------------------------------------------

void update_lists::entity_batch_job(void* first) {
    world_entities& ents = world_entities_installed();
    if (ents.update_batch(first)) return;
    batch_entry* b = static_cast<batch_entry*>(first);
    for (uint32_t i = 0; i < batch_entries; ++i)
        if (ref_counted* e = live(b[i].link)) ents.world_update(e, b[i].elapsed);
    if (isession_entities* m = g_engine.entities) m->task_end();
}

void update_lists::queue_batch(uint32_t first) {
    // Announced before the push, so that the matching task_end cannot come first.
    if (isession_entities* m = g_engine.entities) m->task_begin();
    ++queued_batches_;
    // The job gets a pointer into batch_, so its entries must stay untouched until it has run; the
    // next run resets them.
    g_engine.tasks.push(task{&entity_batch_job, &batch_[first]});
}

// Without force only periodic entities are updated. The times are stamped and queued is cleared
// before the update, so a request made during it is accepted for a later run.
void update_lists::update_object(const weak_ref& link, uint32_t now, bool first, bool force) {
    ref_counted* e = live(link);
    world_update_state* s = state_of(e);
    if (!s || (!force && !s->periodic.load(std::memory_order_relaxed))) return;
    // The unsigned difference survives a wrap of the clock: now = 5 and a last update at
    // 0xFFFFFFFB give 10.
    const int32_t elapsed = int32_t(now - s->last_update.load(std::memory_order_relaxed));
    s->last_update.store(now, std::memory_order_relaxed);
    s->queued.store(0, std::memory_order_relaxed);
    // An entity reached a second time in the same run, say as requested and again from
    // current_run_, has 0 elapsed and is not updated twice, though it is still counted below.
    if (elapsed != 0) {
        // Entities not marked parallel, and those that find the batch array full, are updated at
        // once on this thread.
        if (!s->parallel.load(std::memory_order_relaxed) || batch_count_ >= batch_capacity) {
            world_entities_installed().world_update(e, elapsed);
        } else {
            ++counters_[2];
            const uint32_t at = batch_count_++;
            batch_[at].link = link;
            batch_[at].elapsed = elapsed;
            const uint32_t start = at - at % batch_entries;
            // Such an entity closes its batch early: the rest is filled with empty entries and the
            // batch queued at once. The filling runs to the next multiple of batch_entries, so
            // batch_capacity has to be such a multiple.
            if (world_entities_installed().starts_batch(e)) {
                while (batch_count_ % batch_entries != 0) {
                    batch_[batch_count_].link.reset();
                    batch_[batch_count_++].elapsed = 0;
                }
                queue_batch(start);
            } else if (batch_count_ % batch_entries == 0) {
                queue_batch(start);
            }
        }
    }
    ++counters_[first ? 0 : 1];
}

void update_lists::run(uint32_t now, bool paused, uint32_t level_state) {
    for (uint32_t i = 0; i < batch_count_; ++i)
        batch_[i].link.reset();
    batch_count_ = 0;
    queued_batches_ = 0;
    reset_visual_lists();

    if (paused) {
        lock_guard<spin_lock> g(lock_a_);
        // Nothing is taken from these lists while paused, so duplicates are removed to keep
        // repeated adds from piling up.
        sort_unique(next_run_);
        sort_unique(spawned_);
    } else {
        lock_guard<spin_lock> g(lock_a_);
        current_run_.clear();
        current_run_.swap(next_run_);
        // Spawned entities wait for the run after this one.
        if (!spawned_.empty()) spawned_.swap(next_run_);
        next_run_.reserve(current_run_.size());
    }

    // An entity may have been reported seen several times; after this its visible_frame delegate
    // is called once a run.
    sort_unique(visible_);
    const float scale = std::sqrt(g_engine.view.vertical_fov / float(r_base_fov));
    for (const weak_ref& link : visible_) {
        ref_counted* e = live(link);
        if (!e) continue;
        const delegate d = world_entities_installed().visible_frame(e);
        if (!d.empty()) d.invoke();
        ref_counted* root = root_of(e);
        world_update_state* s = state_of(root);
        if (!s || !s->periodic.load(std::memory_order_relaxed) || s->queued.load(std::memory_order_relaxed))
            continue;
        const float d2 = squared_view_distance(root) * scale;
        // Within near_d2 a periodic root is always requested; between near_d2 and far_d2 only if
        // far_skippable does not rule it out; beyond that it waits for its scheduled time. A
        // narrower view lowers the scaled distance and so brings more roots in.
        if (d2 < near_d2 || (d2 < far_d2 && !far_skippable(root))) {
            s->queued.store(1, std::memory_order_relaxed);
            weak_ref r;
            r.set_object(root);
            requested_.push_back(static_cast<weak_ref&&>(r));
        }
    }

    // The dropped requests must have their queued flags cleared, or request_update would go on
    // refusing these entities.
    if (paused && level_state >= 1) {
        for (const weak_ref& link : requested_)
            if (world_update_state* s = state_of(live(link))) s->queued.store(0, std::memory_order_relaxed);
        requested_.clear();
        return;
    }

    counters_[0] = counters_[1] = counters_[2] = 0;
    for (const weak_ref& link : requested_)
        update_object(link, now, true, false);
    for (const weak_ref& link : current_run_) {
        ref_counted* e = live(link);
        // Children are updated by their roots.
        if (!e || world_entities_installed().parent(e)) continue;
        update_object(link, now, true, true);
    }
    run_scheduled(now);

    // Comes after run_scheduled, which can add entries as well. The last, partly filled batch is
    // padded and queued here, or its entities would miss the update already stamped on them.
    if (batch_count_ % batch_entries != 0) {
        const uint32_t start = batch_count_ - batch_count_ % batch_entries;
        while (batch_count_ % batch_entries != 0) {
            batch_[batch_count_].link.reset();
            batch_[batch_count_++].elapsed = 0;
        }
        queue_batch(start);
    }
}

// ---- periodic updates ---------------------------------------------------------------------------------

void update_lists::insert_scheduled(const weak_ref& link, uint32_t due) {
    // Descending due times, the earliest last; a new entry goes after those due at the same time.
    uint32_t lo = 0, hi = uint32_t(schedule_.size());
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (schedule_[mid].due >= due)
            lo = mid + 1;
        else
            hi = mid;
    }
    scheduled_entry entry;
    entry.link = link;
    entry.due = due;
    schedule_.insert(lo, entry);
}

// periodic is set even if an entry already exists: an entity unscheduled and scheduled again
// before that entry came up keeps its old due time. The scheduled flag is tested again under the
// lock, as another thread may have inserted the entity meanwhile.
void update_lists::schedule(const weak_ref& link, uint32_t now) {
    world_update_state* s = state_of(live(link));
    if (!s) return;
    s->periodic.store(1, std::memory_order_relaxed);
    if (s->scheduled.load(std::memory_order_relaxed)) return;
    owner_hold hold(owner_s_);
    if (s->scheduled.load(std::memory_order_relaxed)) return;
    uint32_t last = s->last_update.load(std::memory_order_relaxed);
    // Moves last_update up to now - 1 but never back, so a long idle time does not count as
    // elapsed. With a last update at 100 and now = 5000 it becomes 4999.
    while (int32_t(last - (now - 1)) < 0 &&
           !s->last_update.compare_exchange_weak(last, now - 1, std::memory_order_relaxed)) {
    }
    s->scheduled.store(1, std::memory_order_relaxed);
    insert_scheduled(link, now + 1);
}

// Only the flags change; the entry stays in schedule_ until it is due, and run_scheduled then
// drops it.
void update_lists::unschedule(const weak_ref& link) {
    if (world_update_state* s = state_of(live(link))) {
        s->periodic.store(0, std::memory_order_relaxed);
        s->queued.store(0, std::memory_order_relaxed);
    }
}

uint32_t update_lists::schedule_size() {
    owner_hold hold(owner_s_);
    return uint32_t(schedule_.size());
}

// Returns 0 for a link not in schedule_, which includes one waiting in reschedule_ for the job to
// put it back.
uint32_t update_lists::due_of(const weak_ref& link) {
    owner_hold hold(owner_s_);
    for (const scheduled_entry& e : schedule_)
        if (e.link.cell() == link.cell()) return e.due;
    return 0;
}

void update_lists::run_scheduled(uint32_t now) {
    {
        owner_hold hold(owner_s_);
        reschedule_.reserve(schedule_.size() / 2);
        const float f = g_engine.view.vertical_fov / float(r_base_fov);
        // An entry runs only once its due time has passed, not at it. An entity scheduled during
        // this loop is due at now + 1, so the loop does not pick it up again.
        while (!schedule_.empty() && int32_t(schedule_.back().due - now) < 0) {
            scheduled_entry entry = static_cast<scheduled_entry&&>(schedule_[schedule_.size() - 1]);
            schedule_.pop_back();
            ref_counted* e = live(entry.link);
            world_update_state* s = state_of(e);
            if (!s) continue;
            // Cleared before the update, so that the update may call schedule itself.
            // reschedule_job then finds the flag set and drops the entry made here, leaving one.
            s->scheduled.store(0, std::memory_order_relaxed);
            if (!s->periodic.load(std::memory_order_relaxed)) continue;
            update_object(entry.link, now, false, false);
            float t = std::sqrt(squared_view_distance(e)) * f * 0.002f;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            // From 20 close by to 1000 at distance 500 and beyond, with the view at the base
            // angle; distance 250 gives 20 + 490 = 510. The random spread adds up to a tenth, here
            // 0 to 51, so entities that ran together drift apart.
            const uint32_t interval = 20 + uint32_t(980.0f * t);
            const uint32_t spread = engine_random_step() % (interval * 10 / 100 + 1);
            entry.due = now + interval + spread;
            reschedule_.push_back(static_cast<scheduled_entry&&>(entry));
        }
    }
    // Pushed after the hold has ended, because the job takes the same lock. It puts the entries
    // back with one sort instead of a search and an insertion for each.
    g_engine.tasks.push(task{&reschedule_job, this});
}

void update_lists::reschedule_job(void* lists) {
    update_lists& u = *static_cast<update_lists*>(lists);
    owner_hold hold(u.owner_s_);
    while (!u.reschedule_.empty()) {
        scheduled_entry& entry = u.reschedule_[u.reschedule_.size() - 1];
        world_update_state* s = state_of(live(entry.link));
        if (s && !s->scheduled.load(std::memory_order_relaxed)) {
            s->scheduled.store(1, std::memory_order_relaxed);
            u.schedule_.push_back(entry);
        }
        u.reschedule_.pop_back();
    }
    // Restores the descending order that insert_scheduled's search and the taking from the back
    // rely on.
    shell_sort(u.schedule_.begin(), u.schedule_.end(),
               [](const scheduled_entry& a, const scheduled_entry& b) { return a.due > b.due; });
}

// No visual job or waiter may still be active: outstanding is set to 0, and a later count-off
// would take it below that.
void update_lists::clear() {
    {
        owner_hold hold(owner_s_);
        schedule_.free();
        reschedule_.free();
    }
    {
        lock_guard<spin_lock> g(lock_a_);
        request_.free();
        requested_.free();
        spawned_.free();
        next_run_.free();
        current_run_.free();
    }
    {
        lock_guard<spin_lock> g(lock_v_);
        seen_.free();
        visible_.free();
    }
    for (uint32_t i = 0; i < batch_count_; ++i)
        batch_[i].link.reset();
    batch_count_ = 0;
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        visual_[l].free();
    }
    batches_.store(0);
    outstanding.store(0);
}
