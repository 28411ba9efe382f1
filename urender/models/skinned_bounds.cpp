#include "urender/models/skinned_bounds.h"

#include "core/taskpool/taskpool.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "urender/models/visual.h"

void skinned_bounds_list::add(visual* model) {
    wait();
    if (model) models_.push_back(model);
}

void skinned_bounds_list::remove(visual* model) {
    wait();
    for (uint32_t i = 0; i < models_.size(); ++i)
        if (models_[i] == model) {
            models_[i] = models_[models_.size() - 1];
            models_.pop_back();
            return;
        }
}

uint32_t skinned_bounds_list::start(uint32_t jobs, taskpool* pool) {
    wait();
    if (models_.empty() || jobs == 0) return 0;
    pool_ = pool;
    next_.store(-1, std::memory_order_relaxed);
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
