// The node registry: the table from class key (the CRC-32 of a class's key name, the "clsid" a
// graph file stores) to the factory of the class, kept sorted by unsigned key with one entry per
// key. The animation resource manager owns the process's and fills it at its construction with
// register_anim_node_classes, in the table's row order (a second call, the renderer's, changes
// nothing); its shutdown clears it. Tools and tests fill their own.
//
// Key names mostly write blanks as underscores, but "state/detached state", "state/locomotion state"
// and "process/replace with IKs" keep their blanks, and a few display names are keyed by another
// text ("process/double" by "process/add"): only the key name finds a class.
//
// Threads: filled on the start-up thread before any graph loads; read-only while graphs load.
#pragma once

#include <cstdint>

#include "animation/graph/anim_node.h"
#include "core/containers/u_vector.h"

class anim_node_factory {
  public:
    virtual ~anim_node_factory() = default;
    // A new node in its default description, its key record handed over; null without memory.
    virtual anim_node* create() = 0;
    // A node whose description is a copy of source's (children shared, no instance state).
    virtual anim_node* clone(const anim_node& source) = 0;

    const anim_class_key& key() const { return key_; }

  protected:
    anim_class_key key_;
};

class anim_node_registry {
  public:
    struct entry {
        uint32_t key = 0;
        anim_node_factory* factory = nullptr;
    };

    ~anim_node_registry() { clear(); }

    // Takes the factory; a key already present keeps its first factory (the new one is deleted).
    // False when it was not added.
    bool add(anim_node_factory* f);
    anim_node_factory* find(uint32_t key) const;
    // Every factory destroyed, the storage freed.
    void clear();
    uint32_t size() const { return entries_.size(); }
    const entry& at(uint32_t i) const { return entries_[i]; }

  private:
    u_vector<entry> entries_;
};

// Registers the classes the graph has, in table order; a second call changes nothing.
void register_anim_node_classes(anim_node_registry& r);
