/*
 * Keeps one process-wide owner pointer that is only swapped atomically.
 */
#include "core/threading/serialised_action.h"

namespace {
std::atomic<serialised_action_owner*> g_owner{nullptr};
} // namespace

serialised_action_owner* serialised_action_install(serialised_action_owner* owner) {
    return g_owner.exchange(owner, std::memory_order_acq_rel);
}

serialised_action_owner* serialised_action_current() {
    return g_owner.load(std::memory_order_acquire);
}

void serialised_action_uninstall(serialised_action_owner* owner) {
    // Test and clear are one atomic step, so an owner installed in the meantime is not erased.
    serialised_action_owner* expected = owner;
    g_owner.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}
