// Links that survive saving and loading: a weak reference paired with the target's 16-bit id.
//
// `uobject_link` names an entity, `ucover_link` an AI cover. A link is empty (id 0xFFFF, valid 0),
// unbound (an id and valid 1 but no cell: how a loaded link starts), bound (a cell with a live
// target) or dead (the target died: the next resolve asks for the id once more and clears valid
// when nothing answers). Links are resolved lazily, by id only when their cell is dead or missing.
//
// The core knows neither entities nor covers: the entity manager and the cover manager hand in
// their lookups when they start (until then every lookup answers "none"). A link is used by one
// thread at a time; the cells it holds are shared safely (weak_link.h).
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

constexpr uint16_t link_no_id = 0xFFFF;

// The entity manager's side: the cell of the live entity with an id (a count taken for the caller;
// empty for none and always for 0xFFFF), and the id of an entity.
using entity_by_id_fn = weak_ref (*)(uint16_t id);
using entity_id_fn = uint16_t (*)(const ref_counted* entity);
void object_links_set_entity_services(entity_by_id_fn by_id, entity_id_fn id_of);

// The cover manager's side: the cell of the cover record with this id (created on the record when
// it has none), without a count for the caller, and the record's own id; null while no cover data
// is loaded or for an unknown id.
using cover_cell_fn = weak_link* (*)(uint16_t id, uint16_t* record_id);
void object_links_set_cover_services(cover_cell_fn cell_of);

class uobject_link {
  public:
    weak_ref link;
    uint16_t id = link_no_id;
    uint8_t valid = 0;

    // Names the entity (null: empty). The id comes from the entity manager.
    void set(ref_counted* entity);
    // True when the cell has a live target; otherwise, while valid, the entity with this id is
    // asked for, and the link follows it (valid when it lives, the id refreshed from it).
    bool resolve();
    // Copies out the reference, the id and the valid byte; returns valid.
    bool get(weak_ref* out_link, uint16_t* out_id, uint8_t* out_valid) const;
    void reset();
    // The link's live target is this entity; an empty or dead link equals only null.
    bool is(const ref_counted* entity) const;
    bool is_not(const ref_counted* entity) const { return !is(entity); }

    // A loaded link has no cell, its id, and valid when the id names something; the first resolve
    // binds it.
    void load_id(uint16_t loaded);
    // What a save writes: the id of the resolved target, 0xFFFF for none.
    uint16_t saved_id();
};

class ucover_link {
  public:
    weak_ref link;
    uint16_t id = link_no_id;
    uint8_t valid = 0;

    bool resolve();
    void reset();
    void load_id(uint16_t loaded);
    uint16_t saved_id();
};
