// The boolean gates: two or three bits that signals set and clear, and an "activate" that fires
// "then" when the class's condition holds on them and "else" otherwise.
//
// "activate" never evaluates inside the signal that reaches it: it queues the evaluation on the
// engine's delayed-call queue at the current game time, so every bit set by the same signal's
// other links counts. A gate with auto_touch set evaluates at once after each bit change instead.
// Game thread only.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

enum class gate_kind : uint8_t { and_all, or_any, xor_odd, and_then_clear };

// The bits and pins the 2- and 3-input gates share; B is 2 or 3.
template <uint32_t B> class bool_gate : public vs_block {
  public:
    static_assert(B == 2 || B == 3);
    bool_gate(gate_kind kind, uint8_t auto_touch_default);
    // Withdraws a queued evaluation, also when the block goes without a release.
    ~bool_gate() override;

    // "activate": the evaluation queued for now.
    void on_activate();
    // "then" or "else" by the class's condition.
    void evaluate();
    // "*-", "1+".."3+", "1-".."3-".
    void clear_all();
    template <uint32_t I, bool Set> void set_bit() {
        bits[I] = Set ? 1 : 0;
        if (auto_touch) evaluate();
    }
    // Withdraws the queued evaluation.
    void before_delete() override;

    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "then", "else".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "auto_touch" (bool) after the position.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "flags0" (bool8): bit i is bit i + 1 ("b1".."b3").
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const bool_gate& o);

    bool condition() const;

    // The bits' saved form packs them into one byte ("flags0"), written apart.
    template <class F> void fields(F& f) {
        f.input(activate_input);
        f.input(clear_input);
        f.input(set_input);
        f.input(clear_bit_input);
        f.pin(then_out);
        f.pin(else_out);
        f.value(bits);
        f.prop("auto_touch", auto_touch, io_bool_byte);
    }

    delegate activate_input, clear_input;
    delegate set_input[B], clear_bit_input[B];
    pin_output then_out, else_out;
    uint8_t bits[B] = {};
    uint8_t auto_touch;
    const gate_kind kind;

  private:
    delegate evaluate_call() const;
    void io_props(archive_stream& ar);
    void io_state(archive_stream& ar);
};

// One class per table row: the condition and the auto_touch default are the class's.
template <uint32_t B, gate_kind K> class logic_gate final : public bool_gate<B> {
  public:
    logic_gate() : bool_gate<B>(K, K == gate_kind::and_then_clear ? 1 : 0) {}
    void copy_from(const logic_gate& o) { bool_gate<B>::copy_from(o); }
};

using logic_and2 = logic_gate<2, gate_kind::and_all>;
using logic_or2 = logic_gate<2, gate_kind::or_any>;
using logic_xor2 = logic_gate<2, gate_kind::xor_odd>;
using logic_and2_ext = logic_gate<2, gate_kind::and_then_clear>;
using logic_and3 = logic_gate<3, gate_kind::and_all>;
using logic_or3 = logic_gate<3, gate_kind::or_any>;
using logic_xor3 = logic_gate<3, gate_kind::xor_odd>;

extern template class bool_gate<2>;
extern template class bool_gate<3>;
