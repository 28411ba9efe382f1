// The console and camera actions beside the console command: "actions/console echo" writes its
// line to the log, "actions/light scale" holds the game's light scale at "_multiplier" while it
// is active (through the console), and the two camera actions, which carry no members: the view
// put on an entity, and an entity put at the camera.
#pragma once

#include <cstdint>

#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// The console command's lines written to the log instead; then "finish".
class action_console_echo final : public action_console_command {
  public:
    void copy_from(const action_console_echo& o) { action_console_command::copy_from(o); }
    void on_activate() override;

  protected:
    void issue(const char* line) override;
};

class action_light_scale final : public base_action {
  public:
    action_light_scale() : base_action(true) {}
    // A block still active when it goes gives the scale back.
    ~action_light_scale() override;
    void on_activate() override;
    void on_deactivate() override;
    void stop() override;
    void start() override;
    void unlink();
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "finish_sig", then "_activated"; a scale read active is applied again.
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const action_light_scale& o);
    template <class F> void fields(F& f) {
        f.prop("_multiplier", multiplier);
        f.state("_activated", activated, io_bool32);
    }
    // The console variable the scale goes through.
    static constexpr const char* console_variable = "r_game_light_scale";

    float multiplier = 1.0f;
    int32_t activated = 0;

  private:
    // Read active from a saved state, the script not started since.
    bool restored_ = false;
};

// Per live target, with a level: the view follows it, then "finish".
class action_view_entity final : public action {
  public:
    action_view_entity() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void copy_from(const action_view_entity& o) { base_action::copy_from(o); }
};

// Per live target, with a camera: the target is moved to the camera at once, a creature with its
// eye there, upright and facing the camera's heading; anything else takes the camera's pose.
class action_move_to_camera final : public action {
  public:
    action_move_to_camera() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void copy_from(const action_move_to_camera& o) { base_action::copy_from(o); }
};

// The pose move to camera gives: the camera's own, or for a creature (its world pose and eye
// point) the turn about the vertical to the camera's heading, placed so that the eye, turned
// with the body, lands on the camera. A heading is that of the forward row, or of the right row
// when the pose looks straight up or down.
matrix move_to_camera_pose(const matrix& camera, const matrix* pose, const vec3f* eye);
