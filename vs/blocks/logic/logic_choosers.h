// The output choosers of any size: "quant" gives their number of outputs (out-0 .. out-N, up to
// 255), and "activate" fires the one the class chooses: at random without repeating until every
// output had its turn, by probability, by weight among the outputs switched on, in turn, or the one
// last selected. The two-way random selector with a fallback lives here too.
//
// Each numbered input ("on-3", "sel-7") is a delegate of the block bound to one function per index,
// so links reach the block itself as every other input does. The vectors are sized only while the
// properties load or a clone is made, before any link reaches them. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "vs/blocks/logic/logic_choice.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

class output_chooser : public vs_block {
  public:
    // The stored count is one byte.
    static constexpr uint32_t max_outputs = 255;

    output_chooser();
    ~output_chooser() override;

    uint32_t output_count() const { return outputs.size(); }
    pin_output& output(uint32_t i) { return outputs[i].pin; }
    // Resizes the pins: new ones empty, those that fall away reset. False when the heap refuses.
    bool set_output_count(uint32_t n);

    // "activate": the chosen output, or on_no_choice.
    void on_activate();
    // Writes the index; false when none can be chosen. A peek answers the current choice without
    // advancing.
    virtual bool choose_index(uint32_t& index, bool peek) = 0;
    virtual void on_no_choice() {}

    // Entity queries go on through the output a peek chooses.
    bool target_query(weak_ref& out, bool peek) override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "quant" (u8) sizes the outputs.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const output_chooser& o);

    // The outputs are sized by "quant" and copied apart.
    template <class F> void fields(F& f) { f.input(activate_input); }

    counted_pin_list outputs;
    delegate activate_input;

  protected:
    virtual void io_props(archive_stream& ar, uint16_t version);

  private:
    bool routing_ = false;
};

// "logic/random": uniform, each output once per cycle, and never the previous cycle's last output
// first. From 32 outputs on (past the cycle mask) a uniform pick that only avoids the last output.
class chooser_random : public output_chooser {
  public:
    chooser_random();
    bool choose_index(uint32_t& index, bool peek) override;
    void copy_from(const chooser_random& o);

    // The clone keeps its own seed.
    template <class F> void fields(F& f) { f.value(used_mask); }

    // The block's own sequence, seeded by one step of the engine's.
    uint32_t seed;
    uint32_t used_mask = 0;

  protected:
    bool uniform_index(uint32_t& index);
};

// "logic/random-chooser": one draw per output against its probability; with no weight at all the
// uniform pick.
class chooser_random_prob final : public chooser_random {
  public:
    bool choose_index(uint32_t& index, bool peek) override;
    void copy_from(const chooser_random_prob& o);

    template <class F> void fields(F& f) { f.value(probabilities); }

    u_vector<float> probabilities;

  protected:
    // "quant", "prob_count", "prob0".. (fp32); entries past the outputs are read and dropped.
    void io_props(archive_stream& ar, uint16_t version) override;
};

// "logic/adv/randomex": weighted among the outputs switched on by "on-N" and off by "off-N";
// "failed" when none is on.
class chooser_randomex final : public chooser_random {
  public:
    chooser_randomex();
    ~chooser_randomex() override;
    bool choose_index(uint32_t& index, bool peek) override;
    void on_no_choice() override { failed.signal(); }
    // n outputs and states, every state on with weight 1.
    bool set_state_count(uint32_t n);
    template <uint32_t I, bool On> void switch_state() {
        if (I < on.size()) on[I] = On ? 1 : 0;
    }
    // "activate", then "on-N", "off-N" per state.
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The outputs, then "failed".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const chooser_randomex& o);

    // The states and their inputs are sized with the outputs; a clone's start on with weight 1.
    template <class F> void fields(F& f) { f.pin(failed); }

    u_vector<uint8_t> weight, on;
    u_vector<delegate> on_inputs, off_inputs;
    pin_output failed;

  protected:
    // "quant", "states_count", then per state "on_N" (bool) and, past format version 1, "wgt_N" (u8).
    void io_props(archive_stream& ar, uint16_t version) override;
};

// "logic/switch_param": the outputs in turn; after the last by "type": 0 nothing until "reset",
// 1 from the first again, any other the last again.
class chooser_switch final : public output_chooser {
  public:
    static constexpr uint8_t exhausted = logic_choice::exhausted;
    chooser_switch();
    bool choose_index(uint32_t& index, bool peek) override;
    void reset() { current = 0; }
    // "activate", "reset".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "_current" (u8).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const chooser_switch& o);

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

// "logic/select_param": "sel-N" selects output N, "activate" fires it; "selected" reports a new
// selection (every one while same_selected_allowed).
class chooser_select final : public output_chooser {
  public:
    chooser_select();
    ~chooser_select() override;
    bool choose_index(uint32_t& index, bool peek) override;
    bool set_selector_count(uint32_t n);
    void select_index(uint32_t i);
    template <uint32_t I> void select() { select_index(I); }
    // "activate", then "sel-N".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The outputs, then "selected".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const chooser_select& o);

    // The selector inputs are sized with the outputs; a clone starts its selection at out-0.
    template <class F> void fields(F& f) {
        f.prop("same_selected_allowed", same_selected_allowed, io_bool_byte);
        f.pin(selected);
    }

    u_vector<delegate> sel_inputs;
    uint8_t same_selected_allowed = 0;
    uint8_t current = 0;
    uint8_t previous = 0;
    pin_output selected;

  protected:
    // "quant", "same_selected_allowed" (bool); the selection starts at out-0 again.
    void io_props(archive_stream& ar, uint16_t version) override;
};

// "logic/adv/random_selector_2": "in" fires "out_1" with "probability", else "out_2"; the failure
// of the chosen side ("failed_1", "failed_2") falls back to the other one, once per "in".
class random_selector_2 final : public vs_block {
  public:
    random_selector_2();
    ~random_selector_2() override;
    void on_in();
    void on_failed_1();
    void on_failed_2();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "probability" (fp32), "me_called", "other_called" (bool).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const random_selector_2& o);

    template <class F> void fields(F& f) {
        f.input(in_input);
        f.input(failed_1_input);
        f.input(failed_2_input);
        f.pin(out_1);
        f.pin(out_2);
        f.prop("probability", probability);
        f.prop("me_called", me_called, io_bool_byte);
        f.prop("other_called", other_called, io_bool_byte);
    }

    delegate in_input, failed_1_input, failed_2_input;
    pin_output out_1, out_2;
    float probability = 0.5f;
    uint8_t me_called = 0;
    uint8_t other_called = 0;

  private:
    void io_props(archive_stream& ar);
};
