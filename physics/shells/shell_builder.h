// The road by which an object gets its physics shell and gives it back: the shell class by kind,
// the owner, the fixed bones, the bodies (from the visual's box until a physics model is read),
// the group's creation serials, and the deferred destruction of shells that went live.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_factory.h"

class cnx_world_base;

class shell_builder final : public physics_shell_builder {
  public:
    // world: asked whether a simulation step is running when a state is saved; may be null.
    shell_builder(const shell_scene& where, const physics_services* services,
                  const cnx_world_base* world = nullptr)
        : where_(where), services_(services), step_pending_(world) {}
    ~shell_builder();
    shell_builder(const shell_builder&) = delete;
    shell_builder& operator=(const shell_builder&) = delete;

    cphysics_shell* create(const physics_shell_request& request) override;
    void release(cphysics_shell* shell) override;
    void save_state(cphysics_shell& shell, archive_stream& ar) override;
    bool is_breakable(const cphysics_shell& shell) const override;

    // Builds the shell again in place from its own settings; a shell that refuses rebuilds is
    // left alone.
    void rebuild(cphysics_shell& shell);

    // Shells handed back while live wait here for the world's safe point.
    void queue_shell_destroy(cphysics_shell* shell);
    uint32_t deferred_count() const { return uint32_t(deferred_.size()); }
    // Deletes the waiting shells; the number deleted.
    uint32_t drain_deferred();

    // The next serial of a filter group (the counter is not advanced).
    uint32_t group_counter(uint8_t group) const { return counters_[group & 31]; }

  private:
    // Builds into `shell` (new or existing); the shell, or null for a kind without a class.
    cphysics_shell* build(cphysics_shell* existing, const physics_shell_request& request);
    void setup(cphysics_shell& shell, const physics_shell_request& request, bool counted);

    shell_scene where_;
    const physics_services* services_;
    const cnx_world_base* step_pending_;
    uint32_t counters_[32] = {};
    u_vector<cphysics_shell*> deferred_;
};
