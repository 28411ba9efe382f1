/*
 * Masking to 16 bits drops whole turns, and pending rises before the push so a waiter cannot see
 * zero early.
 */
#include "ai/ground/graph_tasks.h"

float angle_quantise(float a) {
    const uint32_t q = uint32_t(int32_t(a * 10430.378f)) & 0xFFFFu;
    float r = float(q) * 9.58738e-5f;
    if (r - 3.1415927f >= 0.0f) r -= 6.2831855f;
    return r;
}

void push_urgent_task(taskpool& pool, std::atomic<int32_t>& pending, task t) {
    pending.fetch_add(1, std::memory_order_acq_rel);
    pool.push(t, task_at_head);
}
