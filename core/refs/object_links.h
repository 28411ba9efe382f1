// Links that survive saving and loading: a weak reference paired with the target's 16-bit id.
//
// `uobject_link` names an entity, `ucover_link` an AI cover. A link is empty (id 0xFFFF, valid 0),
// unbound (an id and valid 1 but no cell: how a loaded link starts), bound (a cell with a live
// target) or dead (the target died: the next resolve asks for the id once more and clears valid
// when nothing answers). Links are resolved lazily, by id only when their cell is dead or missing.
//
// The core knows neither entities nor covers: the game and the cover manager install their lookups
// when they start (until then every lookup answers "none"). A link is used by one
// thread at a time; the cells it holds are shared safely (weak_link.h).
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

constexpr uint16_t link_no_id = 0xFFFF;

// The entity manager's side, installed by the game's start-up: the cell of the live entity with an
// id (a count taken for the caller; empty for none and always for 0xFFFF), and the id of an entity.
// Called from any thread that resolves a link.
class entity_link_services {
  public:
    virtual weak_ref entity_by_id(uint16_t id) = 0;
    virtual uint16_t entity_id(const ref_counted* entity) = 0;

  protected:
    ~entity_link_services() = default;
};
// Null uninstalls. The links keep the pointer: the owner outlives every resolve.
void object_links_set_entity_services(entity_link_services* s);
entity_link_services* object_links_entity_services();

// The cover manager's side: the cell of the cover record with this id (created on the record when
// it has none), without a count for the caller, and the record's own id; null while no cover data
// is loaded or for an unknown id.
class cover_link_services {
  public:
    virtual weak_link* cover_cell(uint16_t id, uint16_t* record_id) = 0;

  protected:
    ~cover_link_services() = default;
};
void object_links_set_cover_services(cover_link_services* s);
cover_link_services* object_links_cover_services();

// One entry of the id map a load builds: the id an entity had when saved and the one it has now.
struct link_id_pair {
    uint16_t key; // the saved id
    uint16_t value;
};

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
    // After a load renumbered the entities: a link whose id the map (sorted by saved id) holds is
    // loaded again with the new id; one the map does not hold keeps its id.
    void remap_id(const link_id_pair* map, uint32_t count);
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
