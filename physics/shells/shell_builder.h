// The road by which an object gets its physics shell and gives it back: the shell class by kind,
// the owner, the fixed bones, the bodies (from the world's physics model of the name, else the
// visual's box), the group's creation serials, and the deferred destruction of shells that went
// live.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_factory.h"

class cnx_world_base;
class NX_SDK_DESC;

class shell_builder final : public physics_shell_builder {
  public:
    // Bodies go to `where`.
    shell_builder(const shell_scene& where, const physics_services* services)
        : where_(where), services_(services) {}
    // Bodies go to the world's main scene of the moment, and the shells live in that world; it is
    // also asked whether a simulation step is running when a state is saved.
    shell_builder(cnx_world_base* world, const physics_services* services)
        : services_(services), world_(world) {}
    ~shell_builder();
    shell_builder(const shell_builder&) = delete;
    shell_builder& operator=(const shell_builder&) = delete;

    cphysics_shell* create(const physics_shell_request& request) override;
    void release(cphysics_shell* shell) override;
    void save_state(cphysics_shell& shell, archive_stream& ar) override;
    bool is_breakable(const cphysics_shell& shell) const override;
    // Cloth shells only: out of the scene and parked in the world's cache.
    bool park(cphysics_shell* shell) override;

    // Builds the shell again in place from its own settings; a shell that refuses rebuilds is
    // left alone.
    void rebuild(cphysics_shell& shell);

    // After a step, at the world's safe point: the live shells' bodies hand their poses over.
    uint32_t take_simulated_poses();
    uint32_t live_count() {
        lock_guard<spin_lock> g(live_lock_);
        return uint32_t(live_.size());
    }

    // The level's scenes are about to go with every body in them: each live shell lets its bodies
    // go now, while their scene still exists, and stays an empty shell that its owner releases
    // later. The number of shells emptied.
    uint32_t clear_live_shells();

    // Shells handed back while live wait here for the world's safe point.
    void queue_shell_destroy(cphysics_shell* shell);
    uint32_t deferred_count() {
        lock_guard<spin_lock> g(deferred_lock_);
        return uint32_t(deferred_.size());
    }
    // Deletes the waiting shells; the number deleted.
    uint32_t drain_deferred();

    // The next serial of a filter group (the counter is not advanced).
    uint32_t group_counter(uint8_t group) const { return counters_[group & 31]; }

  private:
    shell_scene scene_now() const;
    // The world's physics model of that name, read at once when not loaded and not being read;
    // null without one. A shell that asks while the model's file is read waits for it: it is
    // built again from the model once the world has it.
    const NX_SDK_DESC* physics_model(const str_shared& name, cphysics_shell* waiting = nullptr);
    class model_wait;
    void model_ready(model_wait* w);
    void forget_waits(const cphysics_shell* shell);
    // Builds into `shell` (new or existing); the shell, or null for a kind without a class.
    cphysics_shell* build(cphysics_shell* existing, const physics_shell_request& request);
    void setup(cphysics_shell& shell, const physics_shell_request& request, bool counted);
    // A parked cloth shell of the model and parameters, else one built from the shared model.
    cphysics_shell* build_cloth(const physics_shell_request& request);

    shell_scene where_;
    const physics_services* services_;
    cnx_world_base* world_ = nullptr;
    spin_lock deferred_lock_;
    spin_lock live_lock_;
    u_vector<cphysics_shell*> live_;
    uint32_t counters_[32] = {};
    u_vector<cphysics_shell*> deferred_;
    u_vector<model_wait*> waits_; // counted references
    // The shape records of the breakable shells built here (they must go before the builder).
    shape_user_data_pool records_;
};
