/*
 * Implements the light records' range and box rules and the two lifetimes behind them. A
 * render_light whose last reference goes is queued and deleted later by destroy_all, while a
 * light_instance is deleted by the release that brings its count to 0 and wins the claim. The list
 * helpers take a reference before storing a pointer and give it back when storing fails.
 */
#include "urender/scene/light_desc.h"

#include "core/log/log.h"
#include "urender/device/backend_api.h"
#include "urender/shaders/query_pool.h"

#include <cmath>
#include <new>

namespace {

// As a signed value this is -1073741827, so add_ref sees a negative old count and reports the
// light as dying, even after other failed adds have raised it a little.
constexpr int32_t claimed = int32_t(0xBFFFFFFDu);

bool is_shadowed(uint32_t type) {
    return type == light_omni_shadowed || type == light_spot_shadowed || type == light_quad_shadowed ||
           type == light_directional_shadowed;
}

} // namespace

void light_desc::set_range(float r) {
    // The limit uses the type and inner size of this moment, so both have to be set before the
    // range. An inner size of 0.05 lifts a shadowed light's range to at least 0.055.
    if (is_shadowed(type()) && r < inner_size * 1.1f) r = inner_size * 1.1f;
    range = r;
}

void light_extents(const light_desc& d, vec3f& size, vec3f& offset) {
    const float r = d.range;
    offset = {0.0f, 0.0f, 0.0f};
    switch (d.type()) {
    case light_omni_normal:
    case light_omni_ambient:
    case light_halfomni_normal:
    case light_halfomni_ambient:
        size = {r, r, r};
        break;
    case light_elliptic_normal:
    case light_elliptic_ambient:
        size = {r * d.ellipse_scales.x, r * d.ellipse_scales.y, r * d.ellipse_scales.z};
        break;
    case light_omni_shadowed:
        size = {2 * r, 2 * r, 2 * r};
        break;
    case light_spot_normal:
    case light_spot_shadowed:
    case light_spot_ambient: {
        // The width of the cone at its far end: an opening of pi / 3 and a range of 8 give tan(pi
        // / 6) * 16, about 9.24.
        const float w = std::tan(d.cone_angle * 0.5f) * 2 * r;
        size = {w, w, r};
        break;
    }
    case light_quad_normal:
    case light_quad_shadowed:
    case light_quad_ambient: {
        const float w = std::tan(d.cone_angle * 0.5f) * 2 * r;
        size = {w, w, 2 * r};
        break;
    }
    case light_directional_normal:
    case light_directional_shadowed:
        size = {d.box_size.x, d.box_size.y, r};
        // The box starts at the light and extends along its direction, so its centre lies half the
        // range ahead: 4 units for a range of 8.
        offset = d.direction * (r * 0.5f);
        break;
    default: // type 0 is no light: it covers nothing
        size = {0.0f, 0.0f, 0.0f};
        break;
    }
}

render_light* render_light::create() {
    render_light* l = new (std::nothrow) render_light;
    if (!l) return nullptr;
    l->add_ref();
    return l;
}

void render_light::dispose(int) {
    light_deferred_releases().append(this);
}

light_release_list& light_deferred_releases() {
    static light_release_list list;
    return list;
}

void light_release_list::append(render_light* l) {
    {
        // The lock covers the push alone; logging and deleting happen after it is released.
        lock_guard<spin_lock> g(lock_);
        if (lights_.push_back(l)) return;
    }
    // No room to wait: the light goes now rather than being lost.
    log_printf("! [render] light release list full: light deleted at once");
    delete l;
}

uint32_t light_release_list::destroy_all() {
    u_vector<render_light*> batch;
    {
        lock_guard<spin_lock> g(lock_);
        // The waiting lights are moved out under the lock and deleted outside it, so other threads
        // can keep appending meanwhile.
        batch = static_cast<u_vector<render_light*>&&>(lights_);
    }
    for (render_light* l : batch)
        delete l;
    return batch.size();
}

uint32_t light_release_list::size() {
    lock_guard<spin_lock> g(lock_);
    return lights_.size();
}

// The count starts at 0, unlike render_light::create, so the caller has to take the first
// reference itself.
light_instance* light_instance::create() {
    return new (std::nothrow) light_instance;
}

bool light_instance::release() {
    return refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && light_try_destroy(this);
}

bool light_try_destroy(light_instance* l) {
    int32_t expected = 0;
    if (!l->refs.compare_exchange_strong(expected, claimed, std::memory_order_acq_rel)) return false;
    delete l;
    return true;
}

void light_ref_assign(light_instance*& slot, light_instance* l) {
    // The new reference is taken before the old one is released. Assigning a slot its own light
    // would otherwise destroy it when the slot holds the last reference.
    light_instance* taken = (l && l->add_ref()) ? l : nullptr;
    light_instance* old = slot;
    slot = taken;
    if (old) old->release();
}

void light_release_range(light_instance** first, light_instance** last) {
    for (light_instance** p = first; p != last; ++p)
        if (*p && (*p)->release()) *p = nullptr;
}

bool light_list_append(light_list& list, light_instance* l) {
    if (!l || !l->add_ref()) return false;
    bool ok;
    {
        lock_guard<spin_lock> g(list.lock);
        ok = list.entries.push_back(l) != nullptr;
    }
    // The reference is returned outside the lock, since this release may delete the light.
    if (!ok) l->release();
    return ok;
}

void light_list_remove(u_vector<light_instance*>& list, light_instance* l) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] != l) list[out++] = list[i];
    while (list.size() > out)
        list.pop_back();
}

bool light_ptr_list::append_counted(light_instance* l) {
    if (!l || !l->add_ref()) return false;
    if (push_back(l)) return true;
    l->release();
    return false;
}

// The destructor releases every pointer still in the list, so uncounted contents have to be
// dropped with clear_plain first.
bool light_ptr_list::assign_range(light_instance* const* first, light_instance* const* last) {
    return assign(first, last);
}

void light_ptr_list::clear_release() {
    light_release_range(begin(), end());
    reset();
}

void query_list_release(query_object* pool, u_vector<gpu_query*>& list) {
    for (gpu_query* q : list) {
        if (!q) continue;
        if (pool) {
            query_handle h;
            h.query = q;
            pool->give_back(h); // the list's reference passes to the pool
        } else {
            q->release();
        }
    }
    list.free();
}
