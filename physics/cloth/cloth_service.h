// The cloth models every soft owner shares (one per model name, loaded on first request, kept
// until the level ends), the cloths that are active, and the once-a-frame pass over both: models
// loaded ahead for owners that asked, the soft meshes readied for them, every active cloth
// stepped into its mesh.
//
// Threads: the model cache holds its lock for a whole load, so a second request for the same name
// waits and then finds the model. Registration may come from any thread; the pass runs on the
// game thread under the world's lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "physics/descriptions/cloth_model.h"

class cloth_shell;
class cloth_soft_mesh;

// A model as the cloths share it: centred on its bounds, its top edge pinned, its cooked fabric.
struct shared_cloth_model {
    str_shared name;
    cloth_model model;
    u_vector32<uint8_t> fabric;
    u_vector<uint16_t> pinned; // in particle order
};

// Widens the measured bounds by 0.001, moves the particles and bounds so the bounds' centre is the
// origin, and pins every particle within 0.15 of the top.
void cloth_model_prepare(shared_cloth_model& m);

class cloth_model_cache {
  public:
    ~cloth_model_cache() { clear(); }
    // The model of the name; a missing or damaged file gives an empty model, quietly (a level
    // lists cloths it may not ship). Null for an empty name or one too long for a content path.
    shared_cloth_model* get(const str_shared& name);
    // The model's index and particle counts; false when get answers null.
    bool counts(const str_shared& name, uint16_t& index_count, uint16_t& particle_count);
    void clear();
    uint32_t size() const { return models_.size(); }

  private:
    spin_lock lock_;
    u_vector<shared_cloth_model*> models_;
};

// What a soft owner's visual does for a prefetch: readies its soft-mesh buffers for the counts.
class cloth_prefetch_target {
  public:
    virtual str_shared soft_model_name() const = 0;
    virtual bool soft_mesh_ready(uint16_t index_count, uint16_t particle_count) = 0;
    virtual void soft_mesh_prepare(uint16_t index_count, uint16_t particle_count) = 0;

  protected:
    ~cloth_prefetch_target() = default;
};

// Finds an owner's visual (the game's answer; null for an owner that is gone or has none).
class cloth_prefetch_source {
  public:
    virtual cloth_prefetch_target* prefetch_target(const weak_ref& owner) const = 0;

  protected:
    ~cloth_prefetch_source() = default;
};

class cloth_registry {
  public:
    // Once per cloth; false when the list cannot grow.
    bool register_cloth(cloth_shell* cloth, cloth_soft_mesh* mesh);
    // The last one takes its place; a cloth not listed changes nothing.
    void unregister_cloth(cloth_shell* cloth);
    void update(uint32_t frame);
    uint32_t size() const { return entries_.size(); }

  private:
    struct entry {
        cloth_shell* cloth;
        cloth_soft_mesh* mesh;
    };
    spin_lock lock_;
    u_vector<entry> entries_;
};

// The prefetch half of the world's cloth pass: each queued owner still alive gets its model loaded
// and its soft mesh readied, asked at most ten times.
void cloth_prefetch(cloth_model_cache& models, const u_vector<weak_ref>& requests,
                    const cloth_prefetch_source& source);
