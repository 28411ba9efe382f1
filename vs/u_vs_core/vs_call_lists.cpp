/*
 * Keeps one shared pointer to the installed call lists; release store and acquire load publish the
 * object with its contents.
 */
#include "vs/u_vs_core/vs_call_lists.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {
ORVEL_SEAM(vs_call_lists, g_lists, "vs_call_lists");
}

void vs_set_call_lists(vs_call_lists* lists) {
    g_lists.store(lists, std::memory_order_release);
}

vs_call_lists* vs_get_call_lists() {
    return g_lists.load(std::memory_order_acquire);
}
