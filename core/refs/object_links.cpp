/*
 * Binds links to live targets through two lookup services, each held in an atomic pointer that is
 * published with release and read with acquire. Both link kinds follow one path: a loaded id marks
 * the link valid without a cell, the first resolve asks the service for the cell, and later
 * resolves return early while the target lives. A failed lookup clears valid, so the service is
 * not asked again until the link is set or loaded anew.
 */
#include "core/refs/object_links.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {

// Set once by the owners at start-up, read by any thread.
ORVEL_SEAM(entity_link_services, entity_services, "object_links.entity");
ORVEL_SEAM(cover_link_services, cover_services, "object_links.cover");

uint16_t id_of(const ref_counted* entity) {
    entity_link_services* s = entity_services.load(std::memory_order_acquire);
    return entity && s ? s->entity_id(entity) : link_no_id;
}

} // namespace

void object_links_set_entity_services(entity_link_services* s) {
    entity_services.store(s, std::memory_order_release);
}

entity_link_services* object_links_entity_services() {
    return entity_services.load(std::memory_order_acquire);
}

void object_links_set_cover_services(cover_link_services* s) {
    cover_services.store(s, std::memory_order_release);
}

cover_link_services* object_links_cover_services() {
    return cover_services.load(std::memory_order_acquire);
}

// ---- entity links --------------------------------------------------------------------------------

void uobject_link::set(ref_counted* entity) {
    id = id_of(entity);
    link.set_object(entity);
    // With no service installed the id is 0xFFFF and valid stays 0, yet resolve still succeeds
    // while the target lives, because it tests the cell first.
    valid = id != link_no_id;
}

bool uobject_link::resolve() {
    if (link.is_alive()) return true;
    if (!valid) return false;
    entity_link_services* s = entity_services.load(std::memory_order_acquire);
    link = s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
    valid = link.is_alive();
    if (valid) {
        // The entity may die on another thread right now: read its id through a strong reference.
        ref_ptr<ref_counted> e = link.lock();
        // If the lock fails the old id stays and resolve still returns true, so callers must take
        // their own strong reference before using the target.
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

void uobject_link::remap_id(const link_id_pair* map, uint32_t count) {
    // Lower-bound search: with keys 3, 7, 9 and id 7, hi drops to 1, then lo rises to 1, the
    // match. An empty map changes nothing.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (map[mid].key < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count && map[lo].key == id) load_id(map[lo].value);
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
    cover_link_services* s = cover_services.load(std::memory_order_acquire);
    // Starts as the current id, so a lookup that leaves it unwritten changes nothing; it is
    // adopted only when the cell is alive.
    uint16_t record_id = id;
    weak_link* cell = s ? s->cover_cell(id, &record_id) : nullptr;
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
