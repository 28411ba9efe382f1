// What an NPC's physics skeleton asks of the NPC, answered from the NPC base, and the NPC as its
// character physics knows it.
#pragma once

#include "game/npc/body/npc_ph_skeleton.h"
#include "physics/world/physics_services.h"

class base_npc;

// An NPC of the default group, named by its link.
class npc_physics_owner final : public physics_owner {
  public:
    explicit npc_physics_owner(base_npc& npc) : npc_(npc) {}
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    weak_ref owner_link() const override;

  private:
    base_npc& npc_;
};

class npc_skeleton_link final : public ph_skeleton_owner {
  public:
    explicit npc_skeleton_link(base_npc& npc) : npc_(npc) {}
    physics_owner* physics_self() override;
    const char* name() const override;
    const char* model_name() const override;
    float health() const override;
    bool reports_alive() const override;
    bool reports_dying() const override;
    uint32_t dying_mask() const override;
    uint16_t dying_word() const override { return 0; }
    vec3f position() const override;
    // The NPC's motion moves it: its character follows.
    bool has_motion_controller() const override;
    bool has_parent() const override;
    // No physics-bone list is kept for NPCs yet.
    int32_t physics_bone_positions(vec3f*, uint32_t) const override { return -1; }
    bool has_shell() const override;
    bool shell_drives_bones() const override;
    bool create_shell(const vec3f& at) override;
    void release_shell() override;
    void shell_set_element_velocity(uint32_t, const vec3f&) override {}
    void shell_set_linear_velocity(const vec3f& v) override;
    void shell_hit(const hit_desc& hit) override;
    void start_death_animation(uint32_t mask) override;
    // A body that strikes something on its own (no one struck it) sounds its fall.
    void on_fall(float power) override;
    uint16_t entity_id(const physics_owner* e) const override;
    physics_owner* entity_by_id(uint16_t id) const override;
    void queue_platform_reattach() override;
    void attach_to_platform(physics_owner* platform) override;
    uint32_t platform_parts(physics_owner* platform, physics_owner** out, uint32_t capacity) override;
    void on_platform_left() override;

  private:
    base_npc& npc_;
};
