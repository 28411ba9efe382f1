// The world's per-frame update lists. The main thread closes each frame's lists (end_frame: the
// visual data entities posted goes to urgent jobs of 32 entries each); the render task and the
// secondary thread's game update wait for those jobs (wait_visual_batches) before they read what
// the jobs wrote. Entities post from any thread. Cleared at shutdown.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/threading/spin_lock.h"
#include <atomic>
#include <cstdint>

class update_lists {
  public:
    static constexpr uint32_t visual_batch_entries = 32;

    // Posts one visual update: applied by a batch job after the frame's end. Tries the first list
    // and, when its lock is taken, waits for the second, so two producers rarely wait on each other.
    void post_visual(const delegate& apply);
    // Main thread, end of the frame step: counts the visual batches, (n1 + n2 + 31) / 32, and
    // queues them at the head of the urgent ring.
    void end_frame();
    // Waits until every visual batch of the frame has finished, running queued tasks meanwhile.
    void wait_visual_batches();
    // The next frame's lists start empty, reserving about 4/3 of this frame's size.
    void reset_visual_lists();
    void clear();

    uint32_t visual_batches() const { return batches_.load(std::memory_order_acquire); }
    std::atomic<int32_t> outstanding{0};

  private:
    static void visual_batch_job(void* index);
    u_vector<delegate> visual_[2];
    spin_lock visual_lock_[2];
    std::atomic<uint32_t> batches_{0};
};
