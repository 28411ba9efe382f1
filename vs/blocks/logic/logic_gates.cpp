/*
 * Turns signals on a gate's input pins into "then" or "else" on its output pins. The constructor
 * ties each input delegate to a method. Set and clear signals change the bits, "activate" queues
 * one evaluation, and evaluate() weighs the bits by the gate's kind. Properties and bits each pass
 * through one shared routine for loading and saving, which keeps both directions in the same
 * order.
 */
#include "vs/blocks/logic/logic_gates.h"

#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/logic/logic_services.h"

namespace {

// set_bit takes its index as a template argument, so a run-time loop could not name the methods;
// the pack expands to one assignment per bit. With two bits, set[0] calls set_bit<0, true> and
// clear[1] calls set_bit<1, false>.
template <class G, uint32_t... I>
void bind_bits(G* g, delegate (&set)[sizeof...(I)], delegate (&clear)[sizeof...(I)],
               std::integer_sequence<uint32_t, I...>) {
    ((set[I] = delegate(g, member_function<&G::template set_bit<I, true>>())), ...);
    ((clear[I] = delegate(g, member_function<&G::template set_bit<I, false>>())), ...);
}

// Pin names count from 1 while the bits count from 0: bits[0] answers to "1+" and "1-". A
// two-input gate stops before the third name.
const char* const set_names[3] = {"1+", "2+", "3+"};
const char* const clear_names[3] = {"1-", "2-", "3-"};

} // namespace

template <uint32_t B>
bool_gate<B>::bool_gate(gate_kind k, uint8_t auto_touch_default)
    : activate_input(this, member_function<&bool_gate::on_activate>()),
      clear_input(this, member_function<&bool_gate::clear_all>()), auto_touch(auto_touch_default), kind(k) {
    bind_bits(this, set_input, clear_bit_input, std::make_integer_sequence<uint32_t, B>());
}

template <uint32_t B> bool_gate<B>::~bool_gate() {
    // Comes first so that no queued evaluation can reach a gate whose outputs are already reset.
    bool_gate::before_delete();
    else_out.reset();
    then_out.reset();
}

// Untagged: the queue's next run is within the frame, so saved games never keep an evaluation
// (the saved-call vocabulary has no name for it).
template <uint32_t B> delegate bool_gate<B>::evaluate_call() const {
    // Adding and removing both build the delegate here, so before_delete() asks for exactly the
    // object and method that on_activate() queued.
    return delegate(const_cast<bool_gate*>(this), member_function<&bool_gate::evaluate>());
}

template <uint32_t B> void bool_gate<B>::on_activate() {
    // Without a queue the activation is dropped, not evaluated on the spot.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(evaluate_call(), vs_game_time());
}

template <uint32_t B> void bool_gate<B>::before_delete() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(evaluate_call());
}

template <uint32_t B> bool bool_gate<B>::condition() const {
    uint32_t set = 0;
    for (uint8_t b : bits)
        set += b != 0;
    // The count of set bits decides. With three inputs and bits 1, 1, 0 it is 2: "and" fails, "or"
    // holds, and "xor" fails because 2 is even. Three set bits satisfy "xor" as well, since it
    // tests for an odd count, not for exactly one.
    switch (kind) {
    case gate_kind::and_all:
    case gate_kind::and_then_clear:
        return set == B;
    case gate_kind::or_any:
        return set != 0;
    case gate_kind::xor_odd:
        return (set & 1) != 0;
    }
    return false;
}

template <uint32_t B> void bool_gate<B>::evaluate() {
    if (!condition()) {
        else_out.signal();
        return;
    }
    // The extended gate is ready for the next pair before it passes; with its auto_touch the
    // clearing itself reports "else" first.
    if (kind == gate_kind::and_then_clear) clear_all();
    then_out.signal();
}

// Under auto_touch this calls evaluate(), which itself calls clear_all() for and_then_clear. The
// recursion ends there: with every bit at 0 the condition fails, so the nested evaluation signals
// "else" and returns.
template <uint32_t B> void bool_gate<B>::clear_all() {
    for (uint8_t& b : bits)
        b = 0;
    if (auto_touch) evaluate();
}

template <uint32_t B> void bool_gate<B>::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &clear_input, "*-");
    for (uint32_t i = 0; i < B; ++i)
        visit(user, &set_input[i], set_names[i]);
    for (uint32_t i = 0; i < B; ++i)
        visit(user, &clear_bit_input[i], clear_names[i]);
}

template <uint32_t B> void bool_gate<B>::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &then_out, "then");
    visit(user, &else_out, "else");
}

// The position precedes the fields in the archive; changing that order would misread existing
// data.
template <uint32_t B> void bool_gate<B>::io_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}

template <uint32_t B> void bool_gate<B>::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

template <uint32_t B> void bool_gate<B>::save_props(archive_stream& ar) {
    io_props(ar);
}

// Bits 1, 0, 1 pack to 1 + 4 = 5, and reading 5 shifts them back out as 1, 0, 1. Loading writes
// the bits directly, so it fires no output even with auto_touch set.
template <uint32_t B> void bool_gate<B>::io_state(archive_stream& ar) {
    uint8_t packed = 0;
    for (uint32_t i = 0; i < B; ++i)
        packed = uint8_t(packed | (bits[i] ? 1u << i : 0u));
    io(ar, "flags0", io_bits8(packed));
    if (!ar.is_writer())
        for (uint32_t i = 0; i < B; ++i)
            bits[i] = (packed >> i) & 1;
}

template <uint32_t B> void bool_gate<B>::load_state(archive_stream& ar) {
    io_state(ar);
}

template <uint32_t B> void bool_gate<B>::save_state(archive_stream& ar) {
    io_state(ar);
}

// kind is const and stays as constructed, so source and target must be gates of the same kind for
// the copy to behave like its source.
template <uint32_t B> void bool_gate<B>::copy_from(const bool_gate& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// These match the header's extern declarations; the template bodies are only in this file, so
// another width would need its own line here.
template class bool_gate<2>;
template class bool_gate<3>;
