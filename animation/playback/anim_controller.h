// anim_controller: what a skeleton instance drives its bones through, whichever kind animates it:
// the simple skeleton (motions played by name) or the graph animator (the model's animation graph).
// The instance holds one and asks which kind it is through as_simple_skeleton / as_graph_animator.
//
// Called under the owner's lock: update_tracks on the thread of the owner's update, update_pose
// there or on a task-pool worker when the bones are posed deferred.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class archive_stream;
class graph_animator;
class simple_skeleton;

class anim_controller {
  public:
    virtual ~anim_controller() = default;
    virtual bool is_active() const = 0;
    // Something moves: the pose is worth computing.
    virtual bool has_animation() const = 0;
    virtual bool active_flag() const = 0;
    // Advances to now; true when the bones are to be posed from the tracks.
    virtual bool update_tracks(uint32_t now_ms) = 0;
    virtual void prepare_pose() {}
    // The owner's bone matrices from the current state.
    virtual void update_pose() = 0;
    // Every locator whose index (id - bone count) has its bit: out[index]; model: the bones'
    // matrices by id to place them by (count of them), else the owner's.
    virtual void evaluate_mask(const uint32_t (&mask)[4], const matrix* model, uint32_t count,
                               matrix* out) = 0;
    // False for an unknown locator.
    virtual bool evaluate_locator(uint16_t locator, matrix& out) = 0;
    virtual simple_skeleton* as_simple_skeleton() { return nullptr; }
    virtual graph_animator* as_graph_animator() { return nullptr; }
    // The saved state inside the owner's, through the checked reader; false when refused.
    virtual bool load_state(archive_stream& ar, uint16_t version) = 0;
    virtual void save_state(archive_stream& ar) = 0;
    // An advance from start to end (the controller may lower end); false: no such advance.
    virtual bool update_tracks_to(uint32_t, uint32_t&) { return false; }
    // Takes up time again from now minus the last frame's length.
    virtual void restart_clock() = 0;
    virtual void reset() = 0;
};
