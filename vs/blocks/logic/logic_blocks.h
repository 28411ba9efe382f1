// The logic blocks level scripts count, choose and sequence their signals with: counters, the
// random choosers, switches and selects. They act inside the signalling call and never attach to
// anything; everything runs on the game thread.
//
// The choosers exist once per output count (2 to 5) as separate classes ("logic/random-3"); a class
// differs from its siblings only in that count, given to the shared base by a small template.
#pragma once

#include <cstdint>

#include "vs/blocks/logic/logic_choice.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

class block_registry;

// ---- counters -------------------------------------------------------------------------------------

// A signed counter that fires "? == 0" when touched at zero. The current value stays unset (and
// the counter follows its initial value) until "+" or "-" first changes it; the arithmetic wraps
// at 32 bits, and the one value 0x80000001 reads back as unset.
class logic_counter : public vs_block {
  public:
    static constexpr int32_t counter_unset = int32_t(0x80000001u);

    logic_counter();
    ~logic_counter() override;

    // The current value, or the initial one while unset.
    int32_t value() const { return current == counter_unset ? initial : current; }

    // Fires "? == 0" at value 0. A counter's activation is its touch, and its deactivation touches
    // too.
    virtual void touch();
    void on_activate() { touch(); }
    void on_deactivate() { touch(); }
    // "+" and "-": count from the initial value when unset, then touch (unless the class says not).
    virtual void increment();
    virtual void decrement();
    // "reset": back to unset; nothing fires.
    virtual void reset();

    // "touch", "+", "-", "reset".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "? == 0".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "value" (s32).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "current_value", "initial_value".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_counter& o);

    template <class F> void fields(F& f) {
        f.input(touch_input);
        f.input(increment_input);
        f.input(decrement_input);
        f.input(reset_input);
        f.pin(zero_out);
        f.state("current_value", current);
        f.prop("value", initial);
        f.state("initial_value", initial);
    }

    int32_t current = counter_unset;
    int32_t initial = 1;
    delegate touch_input, increment_input, decrement_input, reset_input;
    pin_output zero_out;

  protected:
    virtual void io_props(archive_stream& ar);
    void io_state(archive_stream& ar);
    // Whether "+" and "-" touch.
    bool touch_on_change_ = true;

  private:
    void step(uint32_t delta);
};

// A counter that also compares with a reference: "? <  ref", "? == ref", "? >  ref", each tested
// on the value as it is at that moment, so a link that changes the counter from an earlier output
// decides the later ones.
class logic_counter_ref : public logic_counter {
  public:
    logic_counter_ref();
    ~logic_counter_ref() override;
    void touch() override;
    // The reference as "%d", for the editor's caption.
    void caption(char (&out)[16]) const;
    // "? == 0", "? <  ref", "? == ref", "? >  ref".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const logic_counter_ref& o);

    template <class F> void fields(F& f) {
        f.prop("reference", reference);
        f.pin(less_out);
        f.pin(equal_out);
        f.pin(greater_out);
    }

    int32_t reference = 0;
    pin_output less_out, equal_out, greater_out;

  protected:
    // "value", then "reference" (s32).
    void io_props(archive_stream& ar) override;
};

// "logic/adv/counter ref no touch": "+" and "-" count silently; only "touch" fires.
class logic_counter_ref_no_touch : public logic_counter_ref {
  public:
    logic_counter_ref_no_touch() { touch_on_change_ = false; }
};

// ---- choosers -------------------------------------------------------------------------------------

// N outputs "out-0".. and an "activate" input that fires the output choose gives, or runs failed.
// Entity queries routed through the block follow the chosen output (choose with the query's peek
// flag) to the block behind its first link.
class logic_pick_base : public vs_block {
  public:
    static constexpr uint32_t max_outputs = 5;
    explicit logic_pick_base(uint32_t n);
    ~logic_pick_base() override;

    uint32_t outputs() const { return n_; }
    // "activate".
    void on_activate();
    // Writes the output index; false when nothing can be chosen. A peek does not advance state.
    virtual bool choose(uint32_t& index, bool peek) = 0;
    // Run when choose fails; empty unless the class says otherwise.
    virtual void failed() {}
    // The choosers' deactivation is their failure.
    void on_deactivate() { failed(); }

    bool target_query(weak_ref& out, bool peek) override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "quant" (u8): read and ignored, written as the output count.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const logic_pick_base& o);

    template <class F> void fields(F& f) {
        f.input(activate_input);
        f.pin(out);
    }

    delegate activate_input;
    pin_output out[max_outputs];

  protected:
    virtual void io_props(archive_stream& ar, uint16_t version);
    uint32_t n_;

  private:
    bool routing_ = false;
};

// Uniform without repetition: an output comes again only after all others, never twice running.
class logic_random : public logic_pick_base {
  public:
    explicit logic_random(uint32_t n);
    bool choose(uint32_t& index, bool peek) override;
    void copy_from(const logic_random& o);

    // The block's own generator, seeded by one step of the engine's.
    uint32_t random_state;
    uint32_t used_mask = 0;

  protected:
    uint32_t uniform_pick();
};

// Weighted by fixed probabilities, one draw per output; without any weight it picks uniformly.
class logic_random_chooser : public logic_random {
  public:
    explicit logic_random_chooser(uint32_t n) : logic_random(n) {}
    bool choose(uint32_t& index, bool peek) override;
    void copy_from(const logic_random_chooser& o);

    template <class F> void fields(F& f) { f.value(probability); }

    float probability[max_outputs] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

  protected:
    // "quant", "prob_count", then "prob0".. (fp32): the first N kept, the rest read and dropped.
    void io_props(archive_stream& ar, uint16_t version) override;
};

// Weighted among states the script switches with "on-i" and "off-i"; "failed" when none is on.
class logic_randomex : public logic_random {
  public:
    explicit logic_randomex(uint32_t n);
    ~logic_randomex() override;
    bool choose(uint32_t& index, bool peek) override;
    void failed() override { failed_out.signal(); }
    void set_enabled(uint32_t i, bool on);
    template <uint32_t I, bool On> void on_state() { set_enabled(I, On); }
    // "activate", then "on-i" and "off-i" per state.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The outputs, then "failed".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const logic_randomex& o);

    template <class F> void fields(F& f) {
        f.value(weight);
        f.value(enabled);
        f.input(on_input);
        f.input(off_input);
        f.pin(failed_out);
    }

    uint8_t weight[max_outputs] = {1, 1, 1, 1, 1};
    uint8_t enabled[max_outputs] = {1, 1, 1, 1, 1};
    delegate on_input[max_outputs], off_input[max_outputs];
    pin_output failed_out;

  protected:
    // "quant", "states_count", then per state "on_i" (bool) and, from format version 2, "wgt_i"
    // (u8); older scripts weigh every state 1.
    void io_props(archive_stream& ar, uint16_t version) override;
};

// A sequencer: out-0, out-1, ... on successive activations; after the last, by "type": 0 stop
// until "reset", 1 start again, other values repeat the last.
class logic_switch : public logic_pick_base {
  public:
    static constexpr uint8_t exhausted = logic_choice::exhausted;
    explicit logic_switch(uint32_t n);
    bool choose(uint32_t& index, bool peek) override;
    // "reset": back to out-0; nothing fires.
    void reset() { current = 0; }
    // "activate", "reset".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "_current" (u8).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_switch& o);

    template <class F> void fields(F& f) {
        f.input(reset_input);
        f.state("_current", current);
        f.prop("type", type);
    }

    delegate reset_input;
    uint8_t current = 0;
    uint8_t type = 1;

  protected:
    // "quant", "type" (u8).
    void io_props(archive_stream& ar, uint16_t version) override;
};

// Remembers the output chosen by "sel-i" and fires it on "activate"; "selected" reports a change of
// selection (or every selection while "same_selected_allowed").
class logic_select : public logic_pick_base {
  public:
    explicit logic_select(uint32_t n);
    ~logic_select() override;
    bool choose(uint32_t& index, bool peek) override;
    void select(uint32_t i);
    template <uint32_t I> void on_select() { select(I); }
    // "activate", then "sel-0"..
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The outputs, then "selected".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_select& o);

    template <class F> void fields(F& f) {
        f.input(select_input);
        f.pin(selected_out);
        f.prop("same_selected_allowed", same_selected_allowed);
        f.state("_current", current);
        f.value(previous);
    }

    delegate select_input[max_outputs];
    pin_output selected_out;
    bool same_selected_allowed = false;
    uint8_t current = 0;
    uint8_t previous = 0;

  protected:
    // "quant", "same_selected_allowed" (bool); reading starts the selection at out-0 again.
    void io_props(archive_stream& ar, uint16_t version) override;
};

// "logic/counter sel": touched below zero it fires "? <  0", at a value below "quant" the equal
// pin of that value ("? == 2"), otherwise "? >= Qnt". It starts with two equal pins.
class logic_counter_sel final : public logic_counter {
  public:
    // The stored count is one byte.
    static constexpr uint32_t max_equal_pins = 255;
    logic_counter_sel();
    ~logic_counter_sel() override;
    void touch() override;
    // "? <  0", "? >= Qnt", then "? == 0"..
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const logic_counter_sel& o);

    // The equal pins are sized by "quant" and copied apart.
    template <class F> void fields(F& f) {
        f.pin(below_out);
        f.pin(at_or_above_out);
    }

    counted_pin_list equal_pins;
    pin_output below_out, at_or_above_out;

  protected:
    // "value", then "quant" (u8) sizing the equal pins.
    void io_props(archive_stream& ar) override;
};

// The classes for one output count.
template <class Base, uint32_t N> class logic_of final : public Base {
  public:
    static_assert(N >= 2 && N <= logic_pick_base::max_outputs);
    logic_of() : Base(N) {}
    void copy_from(const logic_of& o) { Base::copy_from(o); }
};
