#include "vs/u_vs_core/vs_call_lists.h"

#include <atomic>

namespace {
std::atomic<vs_call_lists*> g_lists{nullptr};
}

void vs_set_call_lists(vs_call_lists* lists) {
    g_lists.store(lists, std::memory_order_release);
}

vs_call_lists* vs_get_call_lists() {
    return g_lists.load(std::memory_order_acquire);
}
