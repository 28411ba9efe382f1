#include "game/level/spatial_object.h"

#include <cmath>
#include <mutex>

#include "urender/front/crender.h"

spatial_object::spatial_object() : world(matrix::identity()) {}

spatial_object::~spatial_object() {
    // Every weak reference reads empty from here on; the proxy leaves the tree with the object.
    model.reset();
    release_visibility_record();
}

void spatial_object::create_visibility_record() {
    if (visibility || !g_render) return;
    visibility = g_render->create_visibility_record();
}

void spatial_object::release_visibility_record() {
    visibility_record* r = visibility;
    visibility = nullptr;
    if (!r) return;
    // A record outliving the renderer is the heap's like any other.
    if (g_render)
        g_render->release_visibility_record(r);
    else
        delete r;
}

void spatial_object::set_spatial_flags(uint16_t set, uint16_t clear) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    const uint16_t f = flags.load(std::memory_order_relaxed);
    flags.store(uint16_t((f & ~clear) | set), std::memory_order_relaxed);
}

void spatial_object::watch_begin() {
    std::lock_guard<spin_lock> hold(flags_lock_);
    if (watch_count_ == 0xFFFF) return;
    if (++watch_count_ == 1) flags.store(uint16_t(flags.load(std::memory_order_relaxed) | 0x200u));
}

void spatial_object::watch_end() {
    std::lock_guard<spin_lock> hold(flags_lock_);
    // An end without its begin (a request of a loaded game) never wraps the count.
    if (watch_count_ == 0) return;
    if (--watch_count_ == 0) flags.store(uint16_t(flags.load(std::memory_order_relaxed) & ~0x200u));
}

void spatial_object::assign_spatial_flags(uint16_t mask, uint16_t value) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    const uint16_t f = flags.load(std::memory_order_relaxed);
    flags.store(uint16_t((f & ~mask) | (value & mask)), std::memory_order_relaxed);
}

void spatial_object::set_sector_id(uint16_t id) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    sector = id;
}

void spatial_object::insert() {
    spatial_proxy::insert();
}

void spatial_object::remove(bool level_running) {
    spatial_proxy::remove(level_running ? 1 : 0);
}

void spatial_object::move() {
    spatial_proxy::update_if_moved();
}

int32_t spatial_object::query_hold() {
    if (ref_count() == 0) return 0;
    return add_ref() ? 1 : -1; // dying: its destructor is about to take it out of the tree
}

void spatial_object::query_drop() {
    release();
}

namespace {

constexpr uint64_t aux_field_mask = (1ull << 21) - 1;
// The largest field value but one: 1024 encodes to it and rounds back to 1024.
constexpr float aux_field_max = 2097150.0f;

uint64_t aux_encode(float v) {
    // A value that is not a number would make the conversion undefined: it stands for the middle.
    if (std::isnan(v)) v = 0.0f;
    v = v < -1024.0f ? -1024.0f : (v > 1024.0f ? 1024.0f : v);
    return uint64_t((v + 1024.0f) / 2048.0f * aux_field_max + 0.5f) & aux_field_mask;
}

float aux_decode(uint64_t field) {
    return float(field & aux_field_mask) * 2048.0f / aux_field_max - 1024.0f;
}

} // namespace

uint64_t spatial_object::aux_channels(const vec3f& c) {
    return aux_encode(c.x) | (aux_encode(c.y) << 21) | (aux_encode(c.z) << 42);
}

vec3f spatial_object::aux_colour(uint64_t word) {
    return {aux_decode(word), aux_decode(word >> 21), aux_decode(word >> 42)};
}
