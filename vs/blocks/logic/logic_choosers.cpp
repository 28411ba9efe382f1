/*
 * Fires one of up to 255 numbered outputs, with the derived class deciding which through
 * choose_index. An activation and an entity query both ask for an index and check it against the
 * outputs; the first signals that pin, the second goes on to the block linked there. Loading runs
 * from the base down: the output count is read first, and the derived classes then size their
 * probabilities, states or inputs to it. The two-way selector at the end stands apart, with two
 * fixed pins and latches for its fallback.
 */
#include "vs/blocks/logic/logic_choosers.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "vs/blocks/logic/logic_choice.h"

namespace {

constexpr uint32_t chooser_max_n = output_chooser::max_outputs;

// "out-0".."out-254" and the like, made once: pin visitors keep the name pointers.
struct numbered_names {
    char text[chooser_max_n][8];
    explicit numbered_names(const char* prefix) {
        for (uint32_t i = 0; i < chooser_max_n; ++i)
            std::snprintf(text[i], sizeof text[i], "%s%u", prefix, i);
    }
    const char* operator[](uint32_t i) const { return text[i]; }
};
const numbered_names& chooser_out_names() {
    static const numbered_names n("out-");
    return n;
}
const numbered_names& chooser_on_names() {
    static const numbered_names n("on-");
    return n;
}
const numbered_names& chooser_off_names() {
    static const numbered_names n("off-");
    return n;
}
const numbered_names& chooser_sel_names() {
    static const numbered_names n("sel-");
    return n;
}

// The index is a template argument, so each input has a function of its own and entry i of the
// array switches state i.
template <uint32_t... I>
std::array<void*, sizeof...(I)> switch_fns(bool on, std::integer_sequence<uint32_t, I...>) {
    if (on) return {member_function<&chooser_randomex::switch_state<I, true>>()...};
    return {member_function<&chooser_randomex::switch_state<I, false>>()...};
}
template <uint32_t... I> std::array<void*, sizeof...(I)> select_fns(std::integer_sequence<uint32_t, I...>) {
    return {member_function<&chooser_select::select<I>>()...};
}

// Resizes a numbered input list and binds each entry to its index's function.
bool bind_numbered(u_vector<delegate>& list, uint32_t n, vs_block* b,
                   const std::array<void*, chooser_max_n>& fns) {
    // n must not exceed the size of fns; the callers see to it by calling set_output_count first,
    // which refuses more than 255.
    if (!list.resize(n)) return false;
    for (uint32_t i = 0; i < n; ++i)
        list[i] = delegate(b, fns[i]);
    return true;
}

} // namespace

// ---- base ---------------------------------------------------------------------------------------

output_chooser::output_chooser() : activate_input(this, member_function<&output_chooser::on_activate>()) {}

output_chooser::~output_chooser() {
    outputs.resize(0);
}

bool output_chooser::set_output_count(uint32_t n) {
    return n <= max_outputs && outputs.resize(n);
}

void output_chooser::on_activate() {
    uint32_t i = 0;
    // Any state the choice changes is changed before the signal, so an activation that comes back
    // round through the links gets the next choice.
    if (choose_index(i, false) && i < outputs.size())
        outputs[i].pin.signal();
    else
        on_no_choice();
}

bool output_chooser::target_query(weak_ref& result, bool peek) {
    // Choosers linked in a ring would route a query round for ever: a block met twice answers none.
    if (routing_) return false;
    uint32_t i = 0;
    // An unlinked pin ends the query here, so entry(0) below has a link to read; only the pin's
    // first link is followed.
    if (!choose_index(i, peek) || i >= outputs.size() || outputs[i].pin.empty()) return false;
    vs_block* next = vs_block::linked_block(outputs[i].pin.entry(0));
    routing_ = true;
    const bool found = next->target_query(result, peek);
    routing_ = false;
    return found;
}

void output_chooser::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void output_chooser::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < outputs.size(); ++i)
        visit(user, &outputs[i].pin, chooser_out_names()[i]);
}

void output_chooser::io_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    uint8_t quant = uint8_t(outputs.size());
    io(ar, "quant", quant);
    // Sized here, before the derived io_props go on, because they take their own sizes from
    // outputs.size().
    if (!ar.is_writer()) set_output_count(quant);
}

void output_chooser::load_props(archive_stream& ar, uint16_t version) {
    io_props(ar, version);
}

void output_chooser::save_props(archive_stream& ar) {
    // The highest version makes fields that depend on one be written, such as the weights of the
    // states.
    io_props(ar, 0xFFFF);
}

void output_chooser::copy_from(const output_chooser& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
    // The field list leaves the outputs out, so the pins are sized here and their links copied
    // output by output.
    if (&o == this || !set_output_count(o.outputs.size())) return;
    for (uint32_t i = 0; i < outputs.size(); ++i)
        outputs[i].pin.assign(o.outputs[i].pin.begin(), o.outputs[i].pin.end());
}

// ---- random -------------------------------------------------------------------------------------

chooser_random::chooser_random() : seed(engine_random_step()) {}

bool chooser_random::uniform_index(uint32_t& index) {
    const uint32_t n = outputs.size();
    // uniform takes a remainder by n, so a block without outputs must be caught before the call.
    if (n == 0) return false;
    index = logic_choice::uniform(seed, used_mask, n);
    return true;
}

bool chooser_random::choose_index(uint32_t& index, bool) {
    return uniform_index(index);
}

void chooser_random::copy_from(const chooser_random& o) {
    // Each class's field list names only its own fields, so every level calls its base's copy
    // before its own fields_copy.
    output_chooser::copy_from(o);
    fields_copy(*this, o);
}

bool chooser_random_prob::choose_index(uint32_t& index, bool) {
    const uint32_t n = outputs.size();
    const uint32_t count = n < probabilities.size() ? n : probabilities.size();
    // Probabilities that are missing or sum to zero fall back to the uniform pick, from the same
    // seed, which has by then moved one step per probability.
    return logic_choice::by_probability(probabilities.data(), count, n, seed, index) || uniform_index(index);
}

void chooser_random_prob::io_props(archive_stream& ar, uint16_t version) {
    chooser_random::io_props(ar, version);
    // Sized to the outputs before the stored count is read: with 3 outputs and a count of 5, prob3
    // and prob4 go into nothing.
    if (!ar.is_writer()) probabilities.resize(outputs.size());
    uint8_t count = uint8_t(probabilities.size());
    io(ar, "prob_count", count);
    for (uint32_t i = 0; i < count && !ar.failed(); ++i)
        logic_choice::io_probability(ar, i, i < probabilities.size() ? &probabilities[i] : nullptr);
}

void chooser_random_prob::copy_from(const chooser_random_prob& o) {
    chooser_random::copy_from(o);
    fields_copy(*this, o);
}

chooser_randomex::chooser_randomex() {
    set_state_count(2);
}

chooser_randomex::~chooser_randomex() {
    failed.reset();
}

bool chooser_randomex::set_state_count(uint32_t n) {
    static const auto ons = switch_fns(true, std::make_integer_sequence<uint32_t, chooser_max_n>());
    static const auto offs = switch_fns(false, std::make_integer_sequence<uint32_t, chooser_max_n>());
    // Outputs come first because their limit also keeps bind_numbered inside the 255-entry tables.
    // A failure returns at once, with the earlier lists already resized.
    if (!set_output_count(n) || !weight.resize(n) || !on.resize(n) ||
        !bind_numbered(on_inputs, n, this, ons) || !bind_numbered(off_inputs, n, this, offs))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        weight[i] = on[i] = 1;
    return true;
}

bool chooser_randomex::choose_index(uint32_t& index, bool) {
    // Steps the engine's sequence, not the block's seed. There is no uniform fallback: when no
    // state can win, on_activate reaches on_no_choice, which fires failed.
    return logic_choice::weighted(weight.data(), on.data(), on.size(), index);
}

void chooser_randomex::enumerate_inputs(pin_visitor visit, void* user) {
    output_chooser::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < on_inputs.size(); ++i) {
        visit(user, &on_inputs[i], chooser_on_names()[i]);
        visit(user, &off_inputs[i], chooser_off_names()[i]);
    }
}

void chooser_randomex::enumerate_outputs(pin_visitor visit, void* user) {
    output_chooser::enumerate_outputs(visit, user);
    visit(user, &failed, "failed");
}

void chooser_randomex::io_props(archive_stream& ar, uint16_t version) {
    chooser_random::io_props(ar, version);
    // Puts every state on with weight 1 before the stored ones are read, so with 4 outputs and a
    // count of 2 the states 2 and 3 keep that.
    if (!ar.is_writer()) set_state_count(outputs.size());
    uint8_t count = uint8_t(on.size());
    io(ar, "states_count", count);
    for (uint32_t i = 0; i < count && !ar.failed(); ++i) {
        const bool mine = i < on.size();
        logic_choice::io_state(ar, version, i, mine ? &on[i] : nullptr, mine ? &weight[i] : nullptr);
    }
}

void chooser_randomex::copy_from(const chooser_randomex& o) {
    chooser_random::copy_from(o);
    // Every state of the clone is its own, on with weight 1.
    if (&o != this) set_state_count(o.outputs.size());
    for (uint32_t i = 0; i < outputs.size() && i < o.outputs.size(); ++i)
        outputs[i].pin.assign(o.outputs[i].pin.begin(), o.outputs[i].pin.end());
    fields_copy(*this, o);
}

// ---- switch -------------------------------------------------------------------------------------

chooser_switch::chooser_switch() : reset_input(this, member_function<&chooser_switch::reset>()) {}

bool chooser_switch::choose_index(uint32_t& index, bool peek) {
    // in_turn moves current on unless this is a peek. The exhausted mark of 255 is never below the
    // output count, so nothing fires until reset sets 0.
    return logic_choice::in_turn(current, outputs.size(), type, index, peek);
}

void chooser_switch::enumerate_inputs(pin_visitor visit, void* user) {
    output_chooser::enumerate_inputs(visit, user);
    visit(user, &reset_input, "reset");
}

void chooser_switch::io_props(archive_stream& ar, uint16_t version) {
    output_chooser::io_props(ar, version);
    fields_io_props(ar, version, *this);
}

void chooser_switch::load_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void chooser_switch::save_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void chooser_switch::copy_from(const chooser_switch& o) {
    output_chooser::copy_from(o);
    fields_copy(*this, o);
}

// ---- select -------------------------------------------------------------------------------------

chooser_select::chooser_select() {
    set_selector_count(2);
}

chooser_select::~chooser_select() {
    selected.reset();
}

bool chooser_select::set_selector_count(uint32_t n) {
    static const auto fns = select_fns(std::make_integer_sequence<uint32_t, chooser_max_n>());
    return set_output_count(n) && bind_numbered(sel_inputs, n, this, fns);
}

bool chooser_select::choose_index(uint32_t& index, bool) {
    index = current;
    return current < outputs.size();
}

void chooser_select::select_index(uint32_t i) {
    previous = current;
    // Set before the signal, so a link from selected back to activate fires the new output.
    // Selecting 1 while 1 is current signals only with same_selected_allowed.
    current = uint8_t(i);
    if (current != previous || same_selected_allowed) selected.signal();
}

void chooser_select::enumerate_inputs(pin_visitor visit, void* user) {
    output_chooser::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < sel_inputs.size(); ++i)
        visit(user, &sel_inputs[i], chooser_sel_names()[i]);
}

void chooser_select::enumerate_outputs(pin_visitor visit, void* user) {
    output_chooser::enumerate_outputs(visit, user);
    visit(user, &selected, "selected");
}

void chooser_select::io_props(archive_stream& ar, uint16_t version) {
    output_chooser::io_props(ar, version);
    if (!ar.is_writer()) {
        set_selector_count(outputs.size());
        current = 0;
    }
    fields_io_props(ar, version, *this);
}

void chooser_select::load_state(archive_stream& ar) {
    // Loading writes the index directly and so does not fire selected. previous is not stored, as
    // select_index sets it before reading it.
    io(ar, "_current", current);
}

void chooser_select::save_state(archive_stream& ar) {
    io(ar, "_current", current);
}

void chooser_select::copy_from(const chooser_select& o) {
    output_chooser::copy_from(o);
    if (&o == this) return;
    // Binds the inputs to this block; the source's delegates point at the source.
    set_selector_count(o.outputs.size());
    fields_copy(*this, o);
}

// ---- two-way selector ---------------------------------------------------------------------------

random_selector_2::random_selector_2()
    : in_input(this, member_function<&random_selector_2::on_in>()),
      failed_1_input(this, member_function<&random_selector_2::on_failed_1>()),
      failed_2_input(this, member_function<&random_selector_2::on_failed_2>()) {}

random_selector_2::~random_selector_2() {
    out_2.reset();
    out_1.reset();
}

void random_selector_2::on_in() {
    // Both latches are set before the signal, because a linked block may report its failure while
    // the signal still runs.
    me_called = 1;
    other_called = 0;
    const float r = float(engine_random_step()) / 32767.0f;
    // With probability 0.5 the steps up to 16383 go to out_1 and the rest to out_2; with 0 none
    // goes to out_1.
    if (r < probability)
        out_1.signal();
    else
        out_2.signal();
}

void random_selector_2::on_failed_1() {
    if (me_called != 1 || other_called != 0) return;
    // Taken before the signal: if out_2 fails as well, on_failed_2 finds the fallback used and the
    // two sides do not call each other without end.
    other_called = 1;
    out_2.signal();
}

void random_selector_2::on_failed_2() {
    if (me_called != 1 || other_called != 0) return;
    other_called = 1;
    out_1.signal();
}

void random_selector_2::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &in_input, "in");
    visit(user, &failed_1_input, "failed_1");
    visit(user, &failed_2_input, "failed_2");
}

void random_selector_2::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &out_1, "out_1");
    visit(user, &out_2, "out_2");
}

void random_selector_2::io_props(archive_stream& ar) {
    io_pos(ar);
    // The latches are stored with the probability, so a failure that arrives after loading is
    // still judged by the in before it.
    fields_io_props(ar, 0, *this);
}

void random_selector_2::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void random_selector_2::save_props(archive_stream& ar) {
    io_props(ar);
}

void random_selector_2::copy_from(const random_selector_2& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
