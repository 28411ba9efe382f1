#include "core/refs/object_links.h"

#include <atomic>

namespace {

// Set once by the owners at start-up, read by any thread.
std::atomic<entity_by_id_fn> entity_by_id{nullptr};
std::atomic<entity_id_fn> entity_id_of{nullptr};
std::atomic<cover_cell_fn> cover_cell_of{nullptr};

uint16_t id_of(const ref_counted* entity) {
    entity_id_fn f = entity_id_of.load(std::memory_order_acquire);
    return entity && f ? f(entity) : link_no_id;
}

} // namespace

void object_links_set_entity_services(entity_by_id_fn by_id, entity_id_fn id) {
    entity_by_id.store(by_id, std::memory_order_release);
    entity_id_of.store(id, std::memory_order_release);
}

void object_links_set_cover_services(cover_cell_fn cell_of) {
    cover_cell_of.store(cell_of, std::memory_order_release);
}

// ---- entity links --------------------------------------------------------------------------------

void uobject_link::set(ref_counted* entity) {
    id = id_of(entity);
    link.set_object(entity);
    valid = id != link_no_id;
}

bool uobject_link::resolve() {
    if (link.is_alive()) return true;
    if (!valid) return false;
    entity_by_id_fn f = entity_by_id.load(std::memory_order_acquire);
    link = f && id != link_no_id ? f(id) : weak_ref();
    valid = link.is_alive();
    if (valid) {
        // The entity may die on another thread right now: read its id through a strong reference.
        ref_ptr<ref_counted> e = link.lock();
        if (e) id = id_of(e.get());
    }
    return valid;
}

bool uobject_link::get(weak_ref* out_link, uint16_t* out_id, uint8_t* out_valid) const {
    if (out_link) *out_link = link;
    if (out_id) *out_id = id;
    if (out_valid) *out_valid = valid;
    return valid;
}

void uobject_link::reset() {
    id = link_no_id;
    link.reset();
    valid = 0;
}

bool uobject_link::is(const ref_counted* entity) const {
    weak_link** target = link.target();
    if (!target) return entity == nullptr;
    return entity && ref_counted::from_link_field(target) == entity;
}

void uobject_link::load_id(uint16_t loaded) {
    link.reset();
    id = loaded;
    valid = loaded != link_no_id;
}

uint16_t uobject_link::saved_id() {
    return resolve() ? id : link_no_id;
}

// ---- cover links ---------------------------------------------------------------------------------

bool ucover_link::resolve() {
    if (link.is_alive()) return true;
    if (!valid) return false;
    if (id == link_no_id) {
        link.reset();
        valid = 0;
        return false;
    }
    cover_cell_fn f = cover_cell_of.load(std::memory_order_acquire);
    uint16_t record_id = id;
    weak_link* cell = f ? f(id, &record_id) : nullptr;
    link.assign(cell);
    valid = link.is_alive();
    if (valid) id = record_id;
    return valid;
}

void ucover_link::reset() {
    id = link_no_id;
    link.reset();
    valid = 0;
}

void ucover_link::load_id(uint16_t loaded) {
    link.reset();
    id = loaded;
    valid = loaded != link_no_id;
}

uint16_t ucover_link::saved_id() {
    return resolve() ? id : link_no_id;
}
