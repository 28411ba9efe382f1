/*
 * Keeps one pointer to the installed hooks and answers with a neutral object without state while
 * it is null, so callers of render_get_hooks need no null check.
 */
#include "urender/settings/render_hooks.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {

class neutral_hooks final : public render_hooks {};

neutral_hooks g_neutral;
ORVEL_SEAM(render_hooks, g_hooks, "render_hooks");

} // namespace

void render_set_hooks(render_hooks* h) {
    g_hooks.store(h, std::memory_order_release);
}

render_hooks& render_get_hooks() {
    render_hooks* h = g_hooks.load(std::memory_order_acquire);
    return h ? *h : g_neutral;
}

bool render_hooks_installed() {
    return g_hooks.load(std::memory_order_acquire) != nullptr;
}
