/*
 * Passes models through two lists: callers append to the locked one, and once a frame the whole
 * batch is swapped into a second list that the jobs read without a lock. That works because the
 * second list changes only after a wait for the running count to reach zero. The jobs share one
 * counter that hands out indices, so each entry goes to exactly one job.
 */
#include "urender/models/skinned_bounds.h"

#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "urender/models/visual.h"

bool skinned_bounds_list::queue(visual* model) {
    if (!model) return false;
    // A dying model gives no reference and stays unqueued.
    ref_ptr<visual> hold(model);
    if (!hold) return false;
    lock_guard<named_lock> g(lock_);
    return pending_.push_back(static_cast<ref_ptr<visual>&&>(hold)) != nullptr;
}

uint32_t skinned_bounds_list::begin_frame() {
    wait();
    processing_.clear();
    {
        lock_guard<named_lock> g(lock_);
        processing_.swap(pending_);
        // Room for as many as this frame took, so that queueing rarely grows the list.
        pending_.reserve(processing_.size());
    }
    return processing_.size();
}

void skinned_bounds_list::clear() {
    wait();
    processing_.clear();
    // The references go with this local, after the lock is released, so no model is destroyed
    // under it.
    u_vector<ref_ptr<visual>> waiting;
    {
        lock_guard<named_lock> g(lock_);
        waiting.swap(pending_);
    }
}

uint32_t skinned_bounds_list::queued() {
    lock_guard<named_lock> g(lock_);
    return pending_.size();
}

uint32_t skinned_bounds_list::start(uint32_t jobs, taskpool* pool) {
    wait();
    if (processing_.empty() || jobs == 0) return 0;
    pool_ = pool;
    next_.store(-1, std::memory_order_relaxed);
    // Set to the full count before the first push: a job that finishes early must not bring it to
    // zero while others are still to be queued.
    running_.store(jobs, std::memory_order_release);
    for (uint32_t i = 0; i < jobs; ++i) {
        if (pool)
            pool->push(task{&job, this});
        else
            run_job();
    }
    return jobs;
}

void skinned_bounds_list::wait() const {
    help_tasks_while(pool_, [&] { return running_.load(std::memory_order_acquire) != 0; });
}

void skinned_bounds_list::job(void* self) {
    static_cast<skinned_bounds_list*>(self)->run_job();
}

void skinned_bounds_list::run_job() {
    const uint64_t start = plat::counter();
    const uint64_t freq = plat::counter_frequency();
    for (;;) {
        // Checked before an index is taken, so a job that leaves drops no model. It stays counted
        // in running_, since the pushed task carries on its turn.
        if (pool_ && freq && (plat::counter() - start) * 1000000u / freq > slice_us) {
            pool_->push(task{&job, this});
            return;
        }
        const int32_t i = next_.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (i >= int32_t(processing_.size())) {
            running_.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        processing_[uint32_t(i)]->refresh_bounds();
    }
}
