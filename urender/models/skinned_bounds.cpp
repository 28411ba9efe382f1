#include "urender/models/skinned_bounds.h"

#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "urender/models/visual.h"

void skinned_bounds_list::lock_idle() {
    // Waiting happens outside the lock: a task run meanwhile may itself list a model.
    for (;;) {
        wait();
        change_.lock();
        if (running_.load(std::memory_order_acquire) == 0) return;
        change_.unlock();
    }
}

bool skinned_bounds_list::add(visual* model) {
    if (!model) return false;
    lock_idle();
    bool listed = false;
    for (visual* m : models_)
        listed = listed || m == model;
    const bool added = !listed && models_.push_back(model) != nullptr;
    change_.unlock();
    return added;
}

void skinned_bounds_list::remove(visual* model) {
    lock_idle();
    for (uint32_t i = 0; i < models_.size(); ++i)
        if (models_[i] == model) {
            models_[i] = models_[models_.size() - 1];
            models_.pop_back();
            break;
        }
    change_.unlock();
}

uint32_t skinned_bounds_list::start(uint32_t jobs, taskpool* pool) {
    lock_idle();
    if (models_.empty() || jobs == 0) {
        change_.unlock();
        return 0;
    }
    pool_ = pool;
    next_.store(-1, std::memory_order_relaxed);
    running_.store(jobs, std::memory_order_release);
    change_.unlock();
    for (uint32_t i = 0; i < jobs; ++i) {
        if (pool)
            pool->push(task{&job, this});
        else
            run_job();
    }
    return jobs;
}

void skinned_bounds_list::wait() const {
    while (running_.load(std::memory_order_acquire) != 0)
        if (!pool_ || !pool_->run_one()) plat::thread_offer_slice();
}

void skinned_bounds_list::job(void* self) {
    static_cast<skinned_bounds_list*>(self)->run_job();
}

void skinned_bounds_list::run_job() {
    const uint64_t start = plat::counter();
    const uint64_t freq = plat::counter_frequency();
    for (;;) {
        const int32_t i = next_.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (i >= int32_t(models_.size())) {
            running_.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        models_[uint32_t(i)]->update_bounds(nullptr);
        if (pool_ && freq && (plat::counter() - start) * 1000000u / freq > slice_us) {
            pool_->push(task{&job, this});
            return;
        }
    }
}
