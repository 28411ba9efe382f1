// brain_escort_link: the lead and follow tasks' view of their brain: the NPC's places, sight and
// voice, the brain's enemy and movement type, and the movement controller's goal and motor.
#pragma once

#include "ai/brain/ai_brain_unit.h"
#include "ai/tasks/escort_tasks.h"

// A thin adapter with no state of its own beyond the brain reference, so nothing here can go stale
// between calls and there is nothing to reset when a task starts or ends.
class brain_escort_link final : public escort_host {
  public:
    // Only binds the reference and calls nothing on b, so b need not be fully constructed yet.
    explicit brain_escort_link(ai_brain_unit& b) : brain(b) {}
    // Returns the origin when the brain has no NPC, which a caller cannot tell from an NPC really
    // standing there.
    vec3f escort_npc_position() const override;
    bool escort_place(const weak_ref& o, vec3f& position, vec3f& forward) const override;
    bool escort_alive(const weak_ref& o) const override;
    bool escort_is_player(const weak_ref& o) const override;
    bool escort_velocity(const weak_ref& o, vec3f& out) const override;
    bool escort_sight(const weak_ref& o) const override;
    bool escort_has_enemy() const override;
    bool escort_motion_busy() const override;
    float escort_reach_tolerance(float x) const override;
    bool escort_set_goal(const weak_ref& o, const vec3f* fallback, uint32_t flags) override;
    // Writes out only when it returns true; the same holds for escort_path_point_near.
    bool escort_goal_position(vec3f& out) const override;
    bool escort_has_path() const override;
    bool escort_move_goal(const weak_ref& o) override;
    void escort_stop_movement(bool fast) override;
    void escort_clear_path() override;
    void escort_goal_moves() override;
    bool escort_face_along_path() override;
    bool escort_set_face_target(const vec3f& p) override;
    bool escort_is_facing_target() const override;
    // Records the target and leaves the turning to later frames, whereas escort_turn_to also makes
    // the motor take one step of the turn during the call.
    void escort_face_point(const vec3f& p, const char* tag) override;
    void escort_set_target_yaw(float yaw, const char* tag) override;
    bool escort_facing(const vec3f& p, float cos_limit) const override;
    void escort_turn_to(const vec3f& p, const char* tag) override;
    void escort_faced(const vec3f& p, const char* tag) override;
    void escort_set_movement_type(uint8_t type) override;
    void escort_force_reselect() override;
    bool escort_speaking() const override;
    void escort_set_final_direction(const vec3f& d) override;
    bool escort_saved_target(vec3f& out) const override;
    void escort_direction_to_saved_target() override;
    bool escort_path_point_near(const vec3f& p, vec3f& out) const override;
    void escort_log(const char* what) override;

  private:
    // "* [ai] script: <npc> <part> <what> x y z" under "ai_log_scripts".
    void log_facing(const vec3f& p, const char* tag, const char* what) const;
    // Not owned: the brain must outlive this link.
    ai_brain_unit& brain;
};
