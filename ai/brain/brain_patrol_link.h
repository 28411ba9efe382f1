// brain_patrol_link: a patrol walk's view of its brain, shared by every brain that walks a
// script's patrol: the NPC's patrol points and places, the brain's movement controller and turn.
#pragma once

#include "ai/brain/ai_brain_unit.h"
#include "ai/tasks/patrol_path_task.h"

class brain_patrol_link final : public patrol_host {
  public:
    explicit brain_patrol_link(ai_brain_unit& b) : brain(b) {}
    bool patrol_point_at(const weak_ref& o, ai_patrol_point_info& out) const override;
    bool patrol_object_position(const weak_ref& o, vec3f& out) const override;
    vec3f patrol_npc_position() const override;
    bool patrol_set_goal(const weak_ref& target, float tolerance, bool follow) override;
    bool patrol_walk_goes_on() const override;
    void patrol_clear_path() override;
    void patrol_set_turn_on_place(float v) override;
    bool patrol_turn_done() const override;
    bool patrol_enemy(vec3f& at) const override;
    void patrol_save_target(const weak_ref& o) override;
    void patrol_clear_face_target() override;
    bool patrol_face_enemy(move_step& r, float range, float dt, const char* tag) override;

  private:
    ai_brain_unit& brain;
};
