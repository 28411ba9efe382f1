#include "game/level/spatial_object.h"

#include <mutex>

#include "physics/world/physics_world.h"

spatial_object::spatial_object() : world(matrix::identity()), spatial_db_(g_spatial_db) {}

spatial_object::~spatial_object() {
    // Every weak reference reads empty from here on; a node still inserted goes with the object.
    remove(false);
    model.reset();
    delete visibility;
    visibility = nullptr;
}

void spatial_object::set_spatial_flags(uint16_t set, uint16_t clear) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    const uint16_t f = spatial_flags_.load(std::memory_order_relaxed);
    spatial_flags_.store(uint16_t((f & ~clear) | set), std::memory_order_relaxed);
}

void spatial_object::assign_spatial_flags(uint16_t mask, uint16_t value) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    const uint16_t f = spatial_flags_.load(std::memory_order_relaxed);
    spatial_flags_.store(uint16_t((f & ~mask) | (value & mask)), std::memory_order_relaxed);
}

void spatial_object::set_sector_id(uint16_t id) {
    std::lock_guard<spin_lock> hold(flags_lock_);
    sector_id_ = id;
}

void spatial_object::insert() {
    if (!spatial_db_) spatial_db_ = g_spatial_db;
    if (!spatial_db_) return;
    const float s[4] = {bounding_sphere.x, bounding_sphere.y, bounding_sphere.z, bounding_sphere.w};
    if (node_) {
        spatial_db_->move(node_, s);
        return;
    }
    node_ = spatial_db_->insert(this, s);
}

void spatial_object::remove(bool level_running) {
    if (!node_) return;
    if (spatial_db_) spatial_db_->remove(node_, level_running);
    node_ = nullptr;
}

void spatial_object::move() {
    if (!node_ || !spatial_db_) return;
    const float s[4] = {bounding_sphere.x, bounding_sphere.y, bounding_sphere.z, bounding_sphere.w};
    spatial_db_->move(node_, s);
}
