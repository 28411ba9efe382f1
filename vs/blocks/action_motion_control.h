// The motion-control blocks ("actions/play motion control", its second name "actions/gateway",
// and "actions/play motion control ch"): a forward and a backward motion on one bone part of every
// target entity, driven like a tape deck (doors, gates, levers). The inputs "fwd", "pause", "bwd"
// and "stop" never act inside the signalling call: each queues its named do_ call on the
// delayed-call queue for the current game time. "acc" and "decc" change the speed factor at once
// (clamped to 0.01 .. 10); a motion already playing keeps its speed. The block never ends; it fires
// "fwd_end", "bwd_end" and "pause_end" when the entity reports those ends.
//
// Entities live above this module: the entity layer installs what the blocks call on them.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/vs_block.h"

struct playing_motion;
class block_registry;

// The entity operations the block asks of the game, each under the entity's owner-thread lock. The
// game implements them and installs them when it starts; until then the block moves nothing and
// queues its calls at time 0.
class vs_motion_control_ops {
  public:
    virtual playing_motion* play(const weak_ref& entity, const str_shared& motion, const str_shared& other,
                                 const str_shared& bone_part, const delegate& on_end, float accel,
                                 float speed, bool looped, bool backwards) = 0;
    virtual playing_motion* pause(const weak_ref& entity, const str_shared& bone_part, const delegate& on_end,
                                  float decel) = 0;
    // Drops the entity's callbacks equal to d.
    virtual void remove_callbacks(const weak_ref& entity, const delegate& d) = 0;
    // The game clock in ms, the due time of the queued calls.
    virtual uint32_t game_time() = 0;

  protected:
    ~vs_motion_control_ops() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_motion_control_ops(vs_motion_control_ops* ops);
vs_motion_control_ops* vs_get_motion_control_ops();

class action_motion_control : public vs_block {
  public:
    action_motion_control();
    // Pending do_ calls go with the block (vs_block), and the pins are reset.
    ~action_motion_control() override;

    // "fwd", "pause", "bwd", "stop", "acc", "decc".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "fwd_end", "bwd_end", "pause_end".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // Both, by the archive's direction.
    void io_props(archive_stream& ar);
    // The names, rates, factors and flags, and the four pins' links.
    void copy_from(const action_motion_control& o);
    // The members in declaration order (block_fields.h).
    template <class F> void fields(F& f);

    // The queued and the at-once inputs.
    void queue_fwd();
    void queue_pause();
    void queue_bwd();
    void queue_stop();
    void on_acc();
    void on_decc();
    // "action_motion_control:do_fwd" ... "do_stop": the step for every target.
    void do_fwd();
    void do_pause();
    void do_bwd();
    void do_stop();
    // "action_motion_control:on_fwd_end" ... "on_pause_end".
    void on_fwd_end() { fwd_end.signal(); }
    void on_bwd_end() { bwd_end.signal(); }
    void on_pause_end() { pause_end.signal(); }
    // Withdraws the queued calls and the entities' callbacks to the block.
    void unlink();
    // The graph's last call while every block still exists: unlink, so no entity calls a block
    // that is gone once its motion ends.
    void before_delete() override { unlink(); }

    delegate fwd_input, pause_input, bwd_input, stop_input, acc_input, decc_input;
    pin_output target, fwd_end, bwd_end, pause_end;
    str_shared anim_fwd, anim_bwd, bone_part;
    float accel_fwd = 0.0f, accel_bwd = 0.0f, accel_pause = 0.0f;
    float spd_coef = 1.0f, spd_coef_acc = 1.0f, spd_coef_decc = 1.0f;
    // Force looping, forward reversed, backward reversed.
    bool flags[3] = {false, false, false};

  protected:
    void fwd_target(const weak_ref& e);
    void bwd_target(const weak_ref& e);
    void pause_target(const weak_ref& e);
    void stop_target(const weak_ref& e);
    void forget_target(const weak_ref& e);
    delegate bound(void* function) const;
};

// "actions/play motion control ch": "set fwd frame" holds the forward motion at "fwd_frame".
class action_motion_control_ch : public action_motion_control {
  public:
    action_motion_control_ch();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void io_props(archive_stream& ar);
    void copy_from(const action_motion_control_ch& o);
    template <class F> void fields(F& f);
    void set_fwd_frame();

    delegate set_fwd_frame_input;
    uint32_t fwd_frame = 0;

  private:
    void frame_target(const weak_ref& e);
};
