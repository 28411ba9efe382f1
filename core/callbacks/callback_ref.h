// callback_ref: the saved form of a delegate.
//
// The object is stored as what it is bound to (an entity by id, a script block by its container
// reference) and the function as the code of its registered "class:method" name, so a saved game
// never holds an address. The type byte is (tag bit 0) x 4 + (tag bit 1) x 2 + (tag bit 63):
// 0 none, 1 block-bound, 2 entity-bound; any other value is stored alone and never restored.
//
// The entity base and the script runtime sit above this layer; they install the sources through
// which entities and blocks are described on save and found again on load. A delegate whose
// object or function cannot be found again loads clear (and says so in the log): a call with no
// object or with an unknown function is never handed back.
#pragma once

#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"
#include <cstdint>

class archive_stream;

// Where a script block sits: its owner entity, that entity's container (by name and index in the
// entity's script list) and the block's index in the container.
struct block_ref_record {
    uint16_t entity = 0xFFFF;
    str_shared name;
    uint16_t idx = 0xFFFF;
    uint16_t block = 0xFFFF;
};

// The script runtime's part: describing a block on save, finding it again on load.
class callback_block_source {
  public:
    virtual ~callback_block_source() = default;
    virtual block_ref_record describe_block(const void* block) = 0;
    // Null when anything is missing.
    virtual void* resolve_block(const block_ref_record& r) = 0;
};

// The entity base's part.
class callback_entity_source {
  public:
    virtual ~callback_entity_source() = default;
    // False when the entity is not to be saved.
    virtual bool describe_entity(const void* entity, uint16_t& id, str_shared& name) = 0;
    // The live entity with that id, or null (also for ids the entity manager refuses).
    virtual void* find_entity(uint16_t id) = 0;
};

namespace callback_ref {

enum : uint8_t { type_none = 0, type_block = 1, type_entity = 2 };

// Installed once at start-up by the layers that own the objects.
void set_block_source(callback_block_source* s);
void set_entity_source(callback_entity_source* s);
callback_block_source* block_source();
callback_entity_source* entity_source();

uint8_t type_of(const delegate& d);

void save(archive_stream& ar, uint64_t key, const delegate& d);
// Reads one saved delegate; out is cleared first and stays clear unless both its object and its
// function are found. False when the archive failed.
bool load(archive_stream& ar, uint64_t key, delegate& out);
// One of the two by the archive's direction.
bool io(archive_stream& ar, uint64_t key, delegate& d);
// The rest of a saved delegate whose "type" byte was already read.
bool load_body(archive_stream& ar, uint64_t key, uint8_t type, delegate& out);

// The block reference values: "entity" u16, "name" stringz, "idx" u16, "block" u16.
// Both, by the archive's direction.
bool io_block_ref(archive_stream& ar, uint64_t key, block_ref_record& r);
void write_block_ref(archive_stream& ar, uint64_t key, const block_ref_record& r);
bool read_block_ref(archive_stream& ar, uint64_t key, block_ref_record& r);

} // namespace callback_ref
