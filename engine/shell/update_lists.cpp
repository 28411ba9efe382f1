#include "engine/shell/update_lists.h"

#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"

void update_lists::post_visual(const delegate& apply) {
    uint32_t l = 0;
    if (!visual_lock_[0].try_lock()) {
        l = 1;
        visual_lock_[1].lock();
    }
    visual_[l].push_back(apply);
    visual_lock_[l].unlock();
}

void update_lists::visual_batch_job(void* index) {
    update_lists& u = g_engine.world_lists;
    const uint64_t first = uint64_t(uintptr_t(index)) * visual_batch_entries;
    const uint64_t n1 = u.visual_[0].size(), n2 = u.visual_[1].size();
    for (uint64_t i = first; i < first + visual_batch_entries && i < n1 + n2; ++i) {
        const delegate& d = i < n1 ? u.visual_[0][i] : u.visual_[1][i - n1];
        if (!d.empty()) d.invoke();
    }
    u.outstanding.fetch_sub(1, std::memory_order_acq_rel);
}

void update_lists::end_frame() {
    uint64_t n = 0;
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        n += visual_[l].size();
    }
    const uint32_t batches = uint32_t((n + visual_batch_entries - 1) / visual_batch_entries);
    batches_.store(batches, std::memory_order_release);
    outstanding.store(int32_t(batches), std::memory_order_release);
    for (uint32_t i = 0; i < batches; ++i)
        g_engine.tasks.push(task{&visual_batch_job, reinterpret_cast<void*>(uintptr_t(i))},
                            task_urgent | task_at_head);
}

void update_lists::wait_visual_batches() {
    while (outstanding.load(std::memory_order_acquire) != 0) {
        if (g_engine.tasks.run_one()) continue;
        if (g_engine.tasks.run_low_one()) continue;
        thread_yield(0);
    }
}

void update_lists::reset_visual_lists() {
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        const uint64_t n = visual_[l].size();
        visual_[l].clear();
        visual_[l].reserve(n * 4 * 2 / 3 / 2);
    }
}

void update_lists::clear() {
    for (uint32_t l = 0; l < 2; ++l) {
        lock_guard<spin_lock> g(visual_lock_[l]);
        visual_[l].free();
    }
    batches_.store(0);
    outstanding.store(0);
}
