// skinned_bounds: the skinned models whose bounds follow their pose, refreshed by jobs once a frame.
//
// A model asks to be refreshed from any thread (queue, under "mesh_server::group_update_vlock");
// the list keeps a reference until the frame after next. Each frame begins by taking what was
// queued since the last one (begin_frame), and its step 8 starts one job per logical processor
// over it: each job takes the next model by an atomic counter and refreshes its bounds until the
// list is done, then counts itself off. A job that has run past its slice queues itself again and
// returns, so other tasks are not starved.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/threading/named_lock.h"

class taskpool;
class visual;

class skinned_bounds_list {
  public:
    // A job's turn, in whole microseconds; longer turns queue the job again.
    static constexpr uint32_t slice_us = 332;

    ~skinned_bounds_list() { wait(); }

    // Any thread: the model is refreshed by the next frame's jobs (twice when queued twice). A
    // model already being destroyed is not taken; false then, or when the list cannot grow.
    bool queue(visual* model);
    // Once a frame before its jobs start: waits for the last frame's jobs, lets go of the models
    // they refreshed and takes the ones queued since. Answers how many it took.
    uint32_t begin_frame();
    // Waits for the jobs and lets go of every model, queued or refreshed.
    void clear();
    // The models the frame's jobs refresh, and those waiting for the next frame.
    uint32_t size() const { return processing_.size(); }
    uint32_t queued();

    // Queues `jobs` jobs on the pool's normal ring (null: they run here, one after another) and
    // answers how many; none for an empty list.
    uint32_t start(uint32_t jobs, taskpool* pool);
    uint32_t running() const { return running_.load(std::memory_order_acquire); }
    // Returns when every job has counted itself off, running queued tasks meanwhile.
    void wait() const;

    named_lock& lock() { return lock_; }

  private:
    static void job(void* self);
    void run_job();

    named_lock lock_{"mesh_server::group_update_vlock"};
    u_vector<ref_ptr<visual>> pending_;    // under lock_
    u_vector<ref_ptr<visual>> processing_; // read by the jobs; changed only between them
    taskpool* pool_ = nullptr;
    std::atomic<int32_t> next_{-1};
    std::atomic<uint32_t> running_{0};
};
