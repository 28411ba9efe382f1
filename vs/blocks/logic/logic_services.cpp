/*
 * Keeps the installed services pointer; the release store pairs with the acquire load, so readers
 * see a fully built object.
 */
#include "vs/blocks/logic/logic_services.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {
ORVEL_SEAM(vs_logic_services, g_services, "vs_logic_services");
} // namespace

void vs_set_logic_services(vs_logic_services* s) {
    g_services.store(s, std::memory_order_release);
}

vs_logic_services* vs_get_logic_services() {
    return g_services.load(std::memory_order_acquire);
}
