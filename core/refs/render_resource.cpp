/*
 * Passes a claimed render resource to the installed destroyer, or destroys it at once when none is
 * set, and manages the references of the three-slot list.
 */
#include "core/refs/render_resource.h"

#include "core/seams/seam.h"

namespace {
ORVEL_SEAM(render_resource_destroyer, g_destroyer, "render_resource_destroyer");
}

void render_resource_set_destroyer(render_resource_destroyer* destroyer) {
    g_destroyer.store(destroyer);
}

void render_resource::dispose(int) {
    if (render_resource_destroyer* d = g_destroyer.load())
        d->destroy_resource(this);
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
    // Visits all three slots whatever count says, nulling each before its release so the list
    // never names a resource it gave up.
    for (render_resource*& r : resources) {
        render_resource* old = r;
        r = nullptr;
        if (old) old->release();
    }
    count = 0;
}
