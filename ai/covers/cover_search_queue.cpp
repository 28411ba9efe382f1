/*
 * Requests gather in pending_; when a pass starts, update swaps them into current_ and hands the
 * world one entry per call. cursor_ is the place in that list, or -1 between passes. The lock is
 * released before the world is called, so a cover choice may itself call add or contains.
 */
#include "ai/covers/cover_search_queue.h"

#include "core/math/engine_random.h"
#include "core/threading/lock_guard.h"

namespace {

bool holds(const u_vector<weak_ref>& l, const weak_ref& o) {
    for (const weak_ref& r : l)
        if (r.cell() == o.cell()) return true;
    return false;
}

} // namespace

bool cover_search_queue::add(const weak_ref& o) {
    lock_guard<spin_lock> hold(lock_);
    // Looking in current_ as well is what keeps an entity from queuing twice within one pass.
    if (!o.cell() || holds(pending_, o) || holds(current_, o)) return false;
    return pending_.push_back(o);
}

bool cover_search_queue::contains(const weak_ref& o) const {
    // The present pass is read under the lock too: the brains ask from their own threads.
    lock_guard<spin_lock> hold(lock_);
    return holds(pending_, o) || holds(current_, o);
}

void cover_search_queue::update(uint32_t now, cover_search_world& world) {
    if (now < next_pass_time_) return;
    if (cursor_ < 0) {
        {
            lock_guard<spin_lock> hold(lock_);
            // The last pass's list goes with its references and storage.
            current_.swap(pending_);
            pending_.free();
        }
        // An empty pass also sets the next time, so the lists are not checked again every frame.
        if (current_.empty()) {
            schedule_next(now);
            return;
        }
        cursor_ = 0;
    }
    const weak_ref o = current_[uint32_t(cursor_)];
    // A dead entity still uses up its turn.
    if (o.is_alive() && world.entity_alive(o)) world.run_cover_choice(o);
    if (uint32_t(++cursor_) >= current_.size()) {
        cursor_ = -1;
        schedule_next(now);
    }
}

void cover_search_queue::schedule_next(uint32_t now) {
    const uint32_t v = engine_random_step(seed_);
    // With now = 1000 and v = 250 the next pass starts at 1000 + 50 + 200 = 1250. From 0xFFFFFF38
    // on, adding 200 would no longer fit in 32 bits, so the time is capped.
    const uint64_t at = uint64_t(now) + v % 100u;
    next_pass_time_ = at >= 0xFFFFFF38ull ? 0xFFFFFFFFu : uint32_t(at + 200u);
}

void cover_search_queue::clear() {
    lock_guard<spin_lock> hold(lock_);
    pending_.clear();
    current_.clear();
    cursor_ = -1;
    next_pass_time_ = 0;
}
