// Process-wide physics interfaces the shell drives: the physics world's per-frame step and the
// spatial database's life cycle. The physics world itself arrives with the physics subsystem; until
// then no world exists and the shell skips its step.
#pragma once

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"

#include <atomic>
#include <cstdint>

// What a ray query hit: the shape's owner (the entity the shape belongs to, as the world's user
// data), the distance along the ray and the point.
struct ray_hit {
    void* shape_owner = nullptr;
    float distance = 0.0f;
    vec3f point{0, 0, 0};
};

class cnx_world {
  public:
    virtual ~cnx_world() = default;
    virtual void step() = 0;        // once per game update, after the console tick
    virtual void level_setup() = 0; // after a map or saved-game load
    // Applies the scene changes queued since the last step (a level change asks before it goes).
    virtual void flush() {}
    // The nearest shape along the ray from start in direction (unit length) up to length, among the
    // collision groups the filter selects, of the query kind, never a shape of `ignore`'s. False
    // (out untouched) when nothing is hit; a world without scene objects hits nothing.
    virtual bool ray_query(const vec3f& start, const vec3f& direction, float length, uint32_t filter,
                           uint32_t kind, const void* ignore, ray_hit* out) {
        (void)start, (void)direction, (void)length, (void)filter, (void)kind, (void)ignore, (void)out;
        return false;
    }
    // "NX locker": held by the simulation for each whole step, and by every change of the
    // simulation from another thread (a character body's move), which thus waits for the step.
    named_lock& lock() { return lock_; }

  private:
    named_lock lock_{"NX locker"};
};

// A registration in the spatial database: the owner (an entity) and the bounding sphere it was
// registered with. Made by insert, freed by remove.
struct spatial_node {
    void* owner;
    float sphere[4]; // centre x, y, z and radius
};

// The spatial database: entities registered by bounds, queried by the game and AI. Registration may
// come from any thread; the count is exact once the callers are done.
class uSpatialDB {
  public:
    uSpatialDB() = default;
    virtual ~uSpatialDB() = default;
    // End of every game update: folds the frame's moves into the tree.
    virtual void update();
    // Registers an owner with its bounding sphere; null when out of memory.
    virtual spatial_node* insert(void* owner, const float (&sphere)[4]);
    // The owner's bounds changed.
    virtual void move(spatial_node* node, const float (&sphere)[4]);
    // Ends a registration (null is ignored); level_running tells whether the level still runs.
    virtual void remove(spatial_node* node, bool level_running);
    uint32_t node_count() const { return nodes_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint32_t> nodes_{0};
};

extern cnx_world* g_physics_world;

// The game's start-up makes the process-wide world (and initialises it); its shutdown closes and
// deletes it, after which g_physics_world reads null. Creating it twice keeps the first.
cnx_world* cnx_world_create();
void cnx_world_destroy();
extern uSpatialDB* g_spatial_db;

uSpatialDB* spatial_db_create();
void spatial_db_destroy();
