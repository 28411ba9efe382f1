// ai_map_object: how an entity stands on the AI map, and the registry of every such object.
//
// A map object binds its owner (an ai_entity) to the current ground::graph: it keeps the owner's
// place on the map in step with its world position (skipping moves under a millimetre and
// throttling failed projections by a random delay under a second), owns the owner's kit agent and
// personal obstacles through the owner's kit slots, and answers reachability for the owner's shape
// types. Every kit change goes through the graph's queues, so updates may run on any worker. Brains
// derive from it and supply the group sets, contexts and query callback; the defaults here close
// no polygon and project against the hard dynamic obstacles.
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

#include <cfloat>

#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_entity.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/spin_lock.h"

// Steps the one seed of every map object's retry delays and returns its new value; any thread, each
// step taken once however many workers draw at a time.
uint32_t ai_map_retry_seed_step();

class ai_map_object {
  public:
    ai_map_object() = default;
    // Gives the owner's kit agent and personal sets back to the map.
    virtual ~ai_map_object();
    ai_map_object(const ai_map_object&) = delete;
    ai_map_object& operator=(const ai_map_object&) = delete;

    // ---- standing on the map ------------------------------------------------------------------------
    // The previous owner's kit agent goes first; with a graph the owner's position is projected.
    // bind(null, null) detaches.
    bool bind(ai_entity* owner, ground::graph* g);
    void update_position(const vec3f& point, float tolerance, float range_factor, bool forced,
                         bool skip_validation);
    bool project_position(const vec3f& point, float tolerance, float range_factor, bool forced,
                          bool skip_validation);
    void update_from_owner();
    map_position current_map_position();
    // World axes; (0, 1, 0) off the map.
    vec3f ground_normal();
    bool is_on_map() const { return graph_ && graph_->mesh(); }
    ground::graph* graph() const { return graph_; }
    ai_entity* owner() const { return owner_; }
    void reset_position();
    // The owner's kit agent, made at m with its personal obstacles when it has none.
    plat::pathkit::agent* ensure_agent(const map_position& m);
    // The personal sets follow the owner half a second ahead.
    void update_personal_obstacles();
    bool is_reachable(const map_position& from, const map_position& to, bool ignore_group_sets,
                      bool use_first_type, const ground::connection_handler* handler);
    bool is_region_reachable(int32_t region, const map_position& to, bool ignore_group_sets,
                             bool use_first_type, const ground::connection_handler* handler);
    bool regions_linked(int32_t a, int32_t b, bool ignore_group_sets, bool use_first_type,
                        const ground::connection_handler* handler);

    const vec4f& position() const { return position_; }
    const map_position& map_pos() const { return map_position_; }
    int32_t region() const { return region_; }
    uint32_t retry_time() const { return retry_; }

    // ---- what brains supply ---------------------------------------------------------------------------
    virtual float height_tolerance() const { return 1.0f; }
    virtual float forced_tolerance_factor() const { return 0.1f; }
    virtual float search_range_factor() const { return 1.0f; }
    // 256 bits, bit i: obstacle polygon i closed for the owner's group.
    virtual const uint32_t* group_obstacle_set() const { return open_polygons; }
    virtual const uint32_t* group_allow_set() const { return nullptr; }
    virtual const uint32_t* group_forbid_set() const { return nullptr; }
    virtual plat::pathkit::context* region_context() const { return nullptr; }
    // The owner's second agent shape (its second shape type's), null when it has none: a move the
    // first shape finds blocked by the map's soft obstacles is tried again with it against the hard
    // ones.
    const plat::pathkit::shape* second_shape() const { return shape_of(false); }
    // The owner's first agent shape and its shape type (-1 when it has none).
    const plat::pathkit::shape* first_shape() const { return shape_of(true); }
    int32_t first_shape_type() const { return raw_type(true); }
    virtual plat::pathkit::context* projection_context() const {
        return graph_ ? graph_->context(1) : nullptr;
    }
    // The owner's own kit objects are not obstacles to it.
    virtual ground::kit_callback query_callback();

    static constexpr uint32_t open_polygons[8] = {};

    // The object's answer to the map's question about it (0: nothing to say).
    virtual uint32_t query() const { return 0; }
    // Gives the object back once its entity leaves the map (its maker may pool it instead).
    virtual void release() { delete this; }

    void* entity = nullptr; // the entity it stands for
    int32_t vertex = -1;    // the AI-map vertex it was made at, -1 none

  private:
    void release_agent();
    void accept(const vec4f& at, const map_position& m);
    const plat::pathkit::shape* shape_of(bool first) const;
    int32_t raw_type(bool first) const;

    ai_entity* owner_ = nullptr;
    ground::graph* graph_ = nullptr;
    int32_t region_ = -1;
    vec4f position_{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    map_position map_position_;
    uint32_t retry_ = 0;
    ground::ignoring_query_callback ignore_;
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
