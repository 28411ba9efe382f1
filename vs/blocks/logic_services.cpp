/*
 * Keeps one atomic services pointer, null until a release store publishes it to the acquire loads.
 */
#include "vs/blocks/logic_services.h"

#include <atomic>

namespace {
std::atomic<vs_logic_services*> g_services{nullptr};
} // namespace

void vs_set_logic_services(vs_logic_services* s) {
    g_services.store(s, std::memory_order_release);
}

vs_logic_services* vs_get_logic_services() {
    return g_services.load(std::memory_order_acquire);
}
