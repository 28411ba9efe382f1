// The deferred-release list every scene carries as its user data: SDK objects the engine gave up,
// released once the scene's step count has passed their stamp (the step at release plus 4), so a
// step still using them never sees them go.
//
// Threads: touched only under its scene's write lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "platform/physics_sdk/px_sdk.h"

struct deferred_release {
    enum kind_t : uint8_t { shape, actor, triangle_mesh, joint, particle_system };
    void* object = nullptr;
    kind_t kind = shape;
    uint32_t stamp = 0;
};

struct scene_release_list {
    u_vector<deferred_release> entries;

    void queue_shape(px::shape* s, uint32_t timestamp) { add(s, deferred_release::shape, timestamp); }
    void queue_actor(px::rigid_actor* a, uint32_t timestamp) { add(a, deferred_release::actor, timestamp); }
    void queue_mesh(px::triangle_mesh* m, uint32_t timestamp) {
        add(m, deferred_release::triangle_mesh, timestamp);
    }
    void queue_joint(px::joint* j, uint32_t timestamp) { add(j, deferred_release::joint, timestamp); }
    void queue_particles(px::particle_system* p, uint32_t timestamp) {
        add(p, deferred_release::particle_system, timestamp);
    }
    // Releases every entry whose stamp lies below the timestamp, the rest keeping their order.
    uint32_t purge(uint32_t timestamp);
    void release_all();

  private:
    void add(void* p, deferred_release::kind_t k, uint32_t timestamp);
    static void release_one(const deferred_release& e);
};

inline scene_release_list* releases_of(px::scene* s) {
    return s ? static_cast<scene_release_list*>(s->user_data) : nullptr;
}
