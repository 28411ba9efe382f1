// ai_map_object: how an entity stands on the AI map, and the registry of every such object.
//
// An entity that takes part in the AI map (a door that closes a passage, a prop the AI walks
// around, a character's brain) asks an AI-map owner to make its map object at a vertex with the
// owner's own data; the entity then takes two entries from the registry and registers the object
// in them, and on leaving unregisters it, releases the entries and releases the object. The
// registry is what the map's searches walk to find the objects on it.
//
// Threads: the registry is made on first use and guarded by its own spin lock, so entities may
// register from their update tasks.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

class ai_map_object {
  public:
    virtual ~ai_map_object() = default;
    // The object's answer to the map's question about it (0: nothing to say).
    virtual uint32_t query() const { return 0; }
    // Gives the object back once its entity leaves the map (its maker may pool it instead).
    virtual void release() { delete this; }

    void* entity = nullptr; // the entity it stands for
    int32_t vertex = -1;    // the AI-map vertex it was made at, -1 none
};

// Makes map objects for entities (the navigation layer, the cover database, brains).
class ai_map_owner {
  public:
    // A new object at the vertex (-1: off the vertices) with the owner's data; null when refused.
    virtual ai_map_object* create_map_object(int32_t vertex, void* data) = 0;

  protected:
    ~ai_map_owner() = default;
};

// One registry slot; the object it lists, null while the slot is free of one.
struct ai_map_entry {
    ai_map_object* object = nullptr;
};

class ai_map_registry {
  public:
    // The process-wide registry, made on first use.
    static ai_map_registry& instance();

    ai_map_registry() = default;
    ~ai_map_registry();
    ai_map_registry(const ai_map_registry&) = delete;
    ai_map_registry& operator=(const ai_map_registry&) = delete;

    // A free entry; null when out of memory.
    ai_map_entry* take_entry();
    // Returns the entry (null is ignored); an object still listed in it is dropped from it.
    void release_entry(ai_map_entry* e);
    // Lists the object in both entries (either may be null); false when it has no entry at all.
    bool register_object(ai_map_object* o, ai_map_entry* a, ai_map_entry* b);
    // Drops the object from every entry that lists it.
    void unregister_object(ai_map_object* o);

    // Registered objects (each counted once) and entries taken.
    uint32_t object_count();
    uint32_t entry_count();
    // Calls f(object) for every registered object, under the registry's lock (f must not register).
    template <class F> void for_each(F&& f) {
        lock_guard<spin_lock> g(lock_);
        for (ai_map_object* o : objects_)
            f(o);
    }

  private:
    spin_lock lock_;
    u_vector<ai_map_entry*> entries_;
    u_vector<ai_map_object*> objects_;
};
