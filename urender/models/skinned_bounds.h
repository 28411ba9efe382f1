// skinned_bounds: the skinned models whose bounds follow their pose, refreshed by jobs once a frame.
//
// The frame starts one job per logical processor; each takes the next model by an atomic counter
// and refreshes its bounds until the list is done, then counts itself off. A job that has run past
// its slice queues itself again and returns, so other tasks are not starved.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

class taskpool;
class visual;

class skinned_bounds_list {
  public:
    // A job's turn, in whole microseconds; longer turns queue the job again.
    static constexpr uint32_t slice_us = 332;

    // The list changes only between frames: these wait until no job runs.
    ~skinned_bounds_list() { wait(); }

    // Once per model: false (not listed) when already listed or without memory. Any thread; both
    // wait for running jobs first (running queued tasks meanwhile).
    bool add(visual* model);
    void remove(visual* model);
    uint32_t size() const { return models_.size(); }

    // Queues `jobs` jobs on the pool's normal ring (null: they run here, one after another) and
    // answers how many; none for an empty list.
    uint32_t start(uint32_t jobs, taskpool* pool);
    uint32_t running() const { return running_.load(std::memory_order_acquire); }
    // Returns when every job has counted itself off, running queued tasks meanwhile.
    void wait() const;

  private:
    // Takes the change lock once no job runs.
    void lock_idle();
    static void job(void* self);
    void run_job();

    // Guards the list's changes against each other; the jobs only read it between them.
    spin_lock change_;
    u_vector<visual*> models_;
    taskpool* pool_ = nullptr;
    std::atomic<int32_t> next_{-1};
    std::atomic<uint32_t> running_{0};
};
