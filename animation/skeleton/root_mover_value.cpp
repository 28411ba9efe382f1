/*
 * Holds one process-wide maker function in an atomic; make_root_value gives null while it is unset
 * or for values of type 0.
 */
#include "animation/skeleton/root_mover_value.h"

#include <atomic>

#include "core/values/vs_value.h"

namespace {
std::atomic<root_value_maker> g_maker{nullptr};
}

void set_root_value_maker(root_value_maker make) {
    g_maker.store(make);
}

root_mover_value* make_root_value(const vs_value& v) {
    const root_value_maker make = g_maker.load();
    return make && v.type != 0 ? make(v) : nullptr;
}
