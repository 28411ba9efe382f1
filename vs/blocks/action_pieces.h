// Pieces of action blocks that several classes share or that the block base keeps: the pad
// vibration block's force-feedback steps, the lightning block's plane test, and the saved earlier
// results of blocks that remember what they chose.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

class block_registry;

// The user interface's pad vibration, installed by the UI manager; without it nothing vibrates.
class vs_pad_vibration {
  public:
    // Both forces in 0 .. 1.
    virtual void set_pad_vibration(float ff0, float ff1) = 0;

  protected:
    ~vs_pad_vibration() = default;
};
void vs_set_pad_vibration(vs_pad_vibration* v);
vs_pad_vibration* vs_get_pad_vibration();

// "actions/play vibration": activation (at once, not on the next frame) hands the pad
// "force_feedback_0" and "force_feedback_1" as stored, deactivation stops both motors; "FF0 +",
// "FF0 -", "FF1 +", "FF1 -" step force feedback 0 or 1 by its step, clamp both to 0 .. 1 and hand
// them to the pad. Nothing ends. Its "target" and "finish" exist but are not listed, so nothing
// links them.
class action_play_vibration : public action {
  public:
    action_play_vibration();
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void on_deactivate() override;
    void step(uint32_t which, bool up);
    template <uint32_t Which, bool Up> void on_step() { step(Which, Up); }
    // "activate", "deactivate", then the four steps.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor, void*) override {}
    // "posx", "posy", then "force_feedback_0", "force_feedback_1", "step_ff0", "step_ff1".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_vibration& o);
    template <class F> void fields(F& f) {
        f.prop("force_feedback_0", force[0]);
        f.prop("force_feedback_1", force[1]);
        f.prop("step_ff0", step_size[0]);
        f.prop("step_ff1", step_size[1]);
    }

    float force[2] = {0.0f, 0.0f};
    // "step_ff0", "step_ff1".
    float step_size[2] = {0.1f, 0.1f};
    delegate step_input[4];
};

// The lightning block's ray test against the horizontal plane at height (normal (0, -1, 0)): true,
// with best replaced, when the ray meets it at a distance that is positive (or within 1e-7 of 0) and
// not beyond best. A ray along the plane never meets it.
bool lightning_plane_hit(const vec3f& origin, const vec3f& direction, float height, float& best);

// The earlier results that some blocks remember, as entity ids (0xFFFF for none): "_old_result_size"
// (u32), then "_old_result_%d" as entity links. A stored count beyond the bytes left is refused.
bool io_old_results(archive_stream& ar, u_vector<uint16_t>& ids);
