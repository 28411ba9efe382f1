#include "core/refs/render_resource.h"

#include <atomic>

namespace {
std::atomic<render_destroy_fn> destroyer{nullptr};
}

void render_resource_set_destroyer(render_destroy_fn fn) {
    destroyer.store(fn, std::memory_order_release);
}

void render_resource::dispose(int) {
    if (render_destroy_fn f = destroyer.load(std::memory_order_acquire))
        f(this);
    else
        destroy();
}

bool render_list3::push(uint64_t key, render_resource* resource) {
    if (count >= 3) return false;
    render_resource* held = resource && resource->add_ref() ? resource : nullptr;
    render_resource* old = resources[count];
    keys[count] = key;
    resources[count] = held;
    ++count;
    if (old) old->release();
    return true;
}

void render_list3::clear() {
    for (render_resource*& r : resources) {
        render_resource* old = r;
        r = nullptr;
        if (old) old->release();
    }
    count = 0;
}
