// The physics actions scripts hand to the physics world through physical entities: the attraction
// that pulls satellites toward a target, the force that pushes one shell or object for a while, and
// the wait for the next physics step. The world's action list steps and deletes them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "game/session/entities/entity_manager.h"
#include "physics/world/physics_actions.h"

class cphysics_shell;
class movement_controller;

// The attraction block's parameters.
struct attraction_params {
    float min_distance = 0.0f, max_distance = 0.0f;
    float min_power = 0.0f, max_power = 0.0f;
    float near_power = 0.0f, far_power = 0.0f;
    float start_time = 0.0f, finish_time = 0.0f;
    float start_modif = 0.0f, finish_modif = 0.0f;
    float early_modif = 0.0f, later_modif = 0.0f;
    str_shared satellite_bone;

    // The power at a distance, and the factor after so many seconds.
    float distance_power(float distance) const;
    float time_factor(float elapsed) const;
};

// The bodies an attraction pulls. assign replaces them by a copy of a range in storage of exactly
// its size; when that cannot be had the list stays empty.
class satellite_list {
  public:
    bool assign(const weak_ref* first, const weak_ref* last) { return entries_.assign(first, last); }
    uint32_t size() const { return entries_.size(); }
    const weak_ref& operator[](uint32_t i) const { return entries_[i]; }
    uint32_t capacity() const { return entries_.capacity(); }

  private:
    u_vector<weak_ref> entries_;
};

class attraction_action final : public physics_request {
  public:
    // block: the script block's parameters, held until its removal notice; target: the entity that
    // attracts; satellites: the entities pulled, each by its shell or else its character body.
    attraction_action(const attraction_params* block, const weak_ref& target,
                      const u_vector<weak_ref>& satellites);
    // A script's pull: the action keeps its own copy of the parameters, so the block that queued
    // it (source) may go before it; only that block's going ends it.
    attraction_action(const attraction_params& params, const weak_ref& target, const weak_ref* satellites,
                      uint32_t count, const void* source);
    bool is_finished() override { return block_ == nullptr; }
    uint32_t visit(physics_request_visitor& v) override { return v.on_request(v, *this); }
    void on_removed(const void* object) override;
    void update(float seconds) override;
    const void* source() const override { return source_; }
    const satellite_list& satellites() const { return satellites_; }

    // The force on a satellite at `at` toward the target at `to`.
    static vec3f pull(const attraction_params& p, float elapsed, const vec3f& at, const vec3f& to);
    float elapsed() const { return elapsed_; }

  private:
    attraction_params own_;
    const attraction_params* block_;
    bool owned_ = false;
    weak_ref target_;
    const void* source_;
    satellite_list satellites_;
    float elapsed_ = 0.0f;
};

// Pushes with a fixed force: a shell (at a bone, or all of it) or a movement controller's body, held
// until its removal notice, or an entity's shell for as long as the entity lives and moves. Ends at
// its due time (none: -1).
class force_action final : public physics_request {
  public:
    static constexpr uint32_t no_due = 0xFFFFFFFFu;
    force_action(cphysics_shell* shell, uint16_t bone, const vec3f& force, uint8_t flag_a, uint8_t flag_b,
                 int32_t duration_ms, const void* source);
    force_action(const weak_ref& object, const vec3f& force, uint8_t flag_a, uint8_t flag_b,
                 int32_t duration_ms, const void* source);
    // Pushes the body of an entity's movement controller, held until its removal notice.
    force_action(movement_controller* controller, const vec3f& force, uint8_t flag_a, uint8_t flag_b,
                 int32_t duration_ms, const void* source);
    bool is_finished() override;
    uint32_t visit(physics_request_visitor& v) override { return v.on_request(v, *this); }
    void on_removed(const void* object) override;
    void update(float seconds) override;
    const void* source() const override { return source_; }
    const void* target() const override {
        return shell_ ? static_cast<const void*>(shell_) : static_cast<const void*>(controller_);
    }
    uint32_t due() const { return due_; }

  private:
    uint32_t due_;
    weak_ref object_;
    cphysics_shell* shell_;
    movement_controller* controller_ = nullptr;
    vec3f force_;
    uint8_t flag_a_, flag_b_;
    uint16_t bone_;
    const void* source_;
};

// A script's list of entity pairs whose physics are to be tied together.
class link_pair_source {
  public:
    virtual uint32_t pair_count() const = 0;
    // The pair at i (i below the count).
    virtual void link_pair(uint32_t i, weak_ref& first, weak_ref& second) const = 0;

  protected:
    ~link_pair_source() = default;
};

// Ties a copy of the source's pairs at the next physics step, where shells may be linked: each pair
// whose two entities live links the first's shell to the second's shell or movement controller,
// first body to first body, at the distance they stand apart. Pairs that cannot be tied yet (no
// shell) are left. Finished after that step, or once the entity that queued it is gone.
class link_pairs_action final : public physics_request {
  public:
    // linker: who ties two entities (the entity manager's physics links).
    link_pairs_action(const weak_ref& entity, const link_pair_source& source,
                      entity_manager::physics_links& linker);
    bool is_finished() override { return done_ || !entity_.is_alive(); }
    void on_removed(const void* object) override;
    void update(float seconds) override;
    const void* source() const override { return source_; }
    uint32_t pair_count() const { return pairs_.size(); }

  private:
    struct pair {
        weak_ref first, second;
    };
    weak_ref entity_;
    const void* source_;
    entity_manager::physics_links& linker_;
    u_vector<pair> pairs_;
    bool done_ = false;
};

// Finished once the world has stepped past the step it was made in.
class step_wait_action final : public physics_request {
  public:
    explicit step_wait_action(const physics_action_list& list) : list_(list), step_(list.step_count()) {}
    bool is_finished() override { return list_.step_count() != step_; }
    void on_removed(const void*) override {}
    void update(float) override {}

  private:
    const physics_action_list& list_;
    uint32_t step_;
};

// Applies a force to the shell at a bone (0xFFFF: all of it); a bone with no body is logged with the
// owner's name and pushes nothing.
bool physics_force(cphysics_shell* shell, uint16_t bone, const vec3f& force, uint8_t flag_a, uint8_t flag_b,
                   const char* owner_name);

class uobject;

// The scripted force on an entity (the deferred force records call it): its shell's velocity
// changes by the force over the shell's mass, or without a shell the entity's own impulse takes the
// force; a local force is turned by the shell's, the model's or the bone's matrix first. Nothing
// while the engine is paused; a local force through a bone the model lacks is logged.
void entity_force_action(uobject* entity, uint16_t bone, const vec3f& force, bool local, uint8_t mode);
