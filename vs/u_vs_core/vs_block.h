// The parts of the script runtime that saved callbacks rely on: blocks know their container,
// containers know their owner entity and their blocks, and a block is named in saved data by
// (owner entity id, container name, container index in the owner's script list, block index).
//
// Entities live above this module; they take part through the vs_owner interface, and the entity
// layer installs the lookup of owners by entity id.
#pragma once

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include <cstdint>

class archive_stream;
class vs_container;

// What the script runtime needs of an entity that owns script containers.
class vs_owner {
  public:
    virtual uint16_t vs_owner_id() const = 0;
    virtual str_shared vs_owner_name() const = 0;
    // The entity's script list.
    virtual uint32_t vs_container_count() const = 0;
    virtual vs_container* vs_container_at(uint32_t index) const = 0;

  protected:
    ~vs_owner() = default;
};

// The live owner with that entity id, or null (also for ids the entity manager refuses).
using vs_owner_lookup = vs_owner* (*)(uint16_t entity_id);
void vs_set_owner_lookup(vs_owner_lookup lookup);
vs_owner* vs_find_owner(uint16_t entity_id);

class vs_block {
  public:
    // A block that dies takes its pending delayed calls along, as entities do.
    virtual ~vs_block();
    // The container that owns the block; null while it is in none.
    virtual vs_container* owner_container() const { return container_; }

  private:
    friend class vs_container;
    vs_container* container_ = nullptr;
};

class vs_container {
  public:
    explicit vs_container(vs_owner* owner) : owner_(owner) {}
    // Destroys its blocks.
    ~vs_container();
    vs_container(const vs_container&) = delete;
    vs_container& operator=(const vs_container&) = delete;

    // Takes ownership of the block. False when the list cannot grow (the block is not taken).
    bool add_block(vs_block* b);
    // The block's position in this container, 0xFFFF when it is not here.
    uint16_t block_index(const vs_block* b) const;
    vs_block* block_at(uint32_t index) const { return index < blocks_.size() ? blocks_[index] : nullptr; }
    uint32_t block_count() const { return blocks_.size(); }
    // The container's position in its owner's script list, 0xFFFF when not found.
    uint16_t owner_index() const;

    vs_owner* owner() const { return owner_; }
    str_shared name;
    int32_t index = -1;

  private:
    vs_owner* owner_;
    u_vector<vs_block*> blocks_;
};

// The entity's container at idx. The name serves only the messages; quiet suppresses them.
vs_container* find_vs_container(uint16_t entity_id, const str_shared& name, uint16_t idx, bool quiet);

// "entity" u16, "name" stringz, "idx" u16, "block" u16.
void save_block_ref(archive_stream& ar, uint64_t key, const vs_block* block);
// Null when anything is missing.
vs_block* load_block_ref(archive_stream& ar, uint64_t key, bool quiet = false);
