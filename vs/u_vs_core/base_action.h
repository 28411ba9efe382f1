// base_action and action: the bases of the action blocks.
//
// Inputs "activate" and "deactivate" never act inside the signalling call: each queues the block's
// on_activate or on_deactivate (the block tagged as a block) on the game object's frame list, so
// two activations in one frame run on_activate twice at the start of the next, in order. A block
// that dies withdraws both queued calls, also one the list's current run has not reached yet.
// "finish" fires at most once per activation (finish_once). action adds the output "target": the
// entity blocks it works on, visited once each per activation and deactivation.
#pragma once

#include "vs/u_vs_core/vs_block.h"

class base_action : public vs_block {
  public:
    // deactivate_input 0 hides "deactivate" from the enumeration (the input then has no index).
    explicit base_action(bool deactivate_input = true);
    ~base_action() override;

    // "base_action:on_activate": clears the finish flag.
    virtual void on_activate();
    // "base_action:on_deactivate".
    virtual void on_deactivate() {}
    // "action:on_end": when the finish flag is clear, sets it and signals "finish".
    virtual void finish_once();
    virtual void queue_activate();
    virtual void queue_deactivate();

    // "activate", then "deactivate" when the switch is set.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "finish_sig" (bool).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Both, by the archive's direction.
    void io_state(archive_stream& ar);

    bool finished() const { return finish_flag_ != 0; }
    // A block with a deactivate input lasts until it is deactivated; one without is a one-shot.
    bool continuous() const { return deactivate_switch_ != 0; }
    // Copies the base fields of a clone's source: class id, switch and finish flag (not the links).
    void copy_from(const base_action& o);

    delegate activate_input;
    delegate deactivate_input;
    pin_output finish;

  protected:
    uint8_t deactivate_switch_;
    uint8_t finish_flag_ = 0;
};

class action : public base_action {
  public:
    explicit action(bool deactivate_input = true) : base_action(deactivate_input) {}
    ~action() override { target.reset(); }

    // Clears the finish flag, then activate_target for every target entity.
    void on_activate() override;
    // deactivate_target for every target entity.
    void on_deactivate() override;
    virtual void activate_target(const weak_ref& entity) { (void)entity; }
    virtual void deactivate_target(const weak_ref& entity) { (void)entity; }

    // "target", then "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    action* as_action() override { return this; }

    pin_output target;
};
