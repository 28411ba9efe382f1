/*
 * Turns signals arriving at a block's inputs into signals on its outputs, in two families. A
 * counter input steps or resets a number, and the virtual touch decides which comparison outputs
 * fire. A chooser's on_activate asks the virtual choose for an index, then fires that output or
 * runs failed; target_query uses the same choose to pass an entity query on. Derived classes add
 * their pins and stored fields mostly after calling the base's version, so the order of those
 * calls is the order of pins and of stored data.
 */
#include "vs/blocks/logic/logic_blocks.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "vs/blocks/logic/logic_choice.h"
#include "vs/registry/block_registry.h"

namespace {

// Indexed by output number. Raising max_outputs without adding a name would leave a null pointer
// at the end of each of these tables.
const char* const out_names[logic_pick_base::max_outputs] = {"out-0", "out-1", "out-2", "out-3", "out-4"};
const char* const on_names[logic_pick_base::max_outputs] = {"on-0", "on-1", "on-2", "on-3", "on-4"};
const char* const off_names[logic_pick_base::max_outputs] = {"off-0", "off-1", "off-2", "off-3", "off-4"};
const char* const sel_names[logic_pick_base::max_outputs] = {"sel-0", "sel-1", "sel-2", "sel-3", "sel-4"};

// The stored form keeps one u8 for a count; a damaged file may still claim more entries than the
// block has, and those are read and dropped.
constexpr uint32_t max_stored_entries = 255;

} // namespace

// ---- counters -----------------------------------------------------------------------------------

logic_counter::logic_counter()
    : touch_input(this, member_function<&logic_counter::on_deactivate>()),
      increment_input(this, member_function<&logic_counter::increment>()),
      decrement_input(this, member_function<&logic_counter::decrement>()),
      reset_input(this, member_function<&logic_counter::reset>()) {}

logic_counter::~logic_counter() {
    zero_out.reset();
}

void logic_counter::touch() {
    // value() falls back to the initial value, so a counter whose initial value is 0 fires on its
    // first touch without ever being stepped.
    if (value() == 0) zero_out.signal();
}

// delta is unsigned because signed overflow is undefined in C++. With initial 1 and current unset,
// "-" computes 1 + 0xFFFFFFFF = 0, so the touch fires "? == 0".
void logic_counter::step(uint32_t delta) {
    if (current == counter_unset) current = initial;
    // Counting wraps at 32 bits, as the stored form does.
    current = int32_t(uint32_t(current) + delta);
    // The new value is stored before anything fires, so a link that leads back to this counter
    // counts on from it.
    if (touch_on_change_) touch();
}

void logic_counter::increment() {
    step(1u);
}

void logic_counter::decrement() {
    step(0xFFFFFFFFu);
}

void logic_counter::reset() {
    // Storing the marker instead of a copy of the initial value keeps value() following initial if
    // that changes later.
    current = counter_unset;
}

void logic_counter::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &touch_input, "touch");
    visit(user, &increment_input, "+");
    visit(user, &decrement_input, "-");
    visit(user, &reset_input, "reset");
}

void logic_counter::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &zero_out, "? == 0");
}

// One function serves reading and writing, so keys and order cannot drift apart between the two.
void logic_counter::io_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}

// The format version is dropped: fields_io_props gets 0 in both directions.
void logic_counter::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void logic_counter::save_props(archive_stream& ar) {
    io_props(ar);
}

void logic_counter::io_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_counter::load_state(archive_stream& ar) {
    io_state(ar);
}

void logic_counter::save_state(archive_stream& ar) {
    io_state(ar);
}

void logic_counter::copy_from(const logic_counter& o) {
    set_class_id(o.class_id());
    // fields is a template and not virtual, so this call covers logic_counter's own list only. A
    // derived class has to copy its additions itself.
    fields_copy(*this, o);
}

logic_counter_ref::logic_counter_ref() = default;

logic_counter_ref::~logic_counter_ref() {
    greater_out.reset();
    equal_out.reset();
    less_out.reset();
}

// Separate tests, not an else chain. With reference 5 and value 4, a "? <  ref" link into "+"
// makes the value 5: the nested touch fires "? == ref", and this call then fires it again.
void logic_counter_ref::touch() {
    logic_counter::touch();
    if (value() < reference) less_out.signal();
    if (value() == reference) equal_out.signal();
    if (value() > reference) greater_out.signal();
}

void logic_counter_ref::caption(char (&out)[16]) const {
    // The longest text, "-2147483648", needs 12 bytes with its terminator, so 16 hold any
    // reference.
    std::snprintf(out, sizeof out, "%d", reference);
}

void logic_counter_ref::enumerate_outputs(pin_visitor visit, void* user) {
    logic_counter::enumerate_outputs(visit, user);
    visit(user, &less_out, "? <  ref");
    visit(user, &equal_out, "? == ref");
    visit(user, &greater_out, "? >  ref");
}

// The base's load_props and save_props get here through the virtual call, so this class needs no
// overrides of those two.
void logic_counter_ref::io_props(archive_stream& ar) {
    logic_counter::io_props(ar);
    fields_io_props(ar, 0, *this);
}

void logic_counter_ref::copy_from(const logic_counter_ref& o) {
    logic_counter::copy_from(o);
    fields_copy(*this, o);
}

namespace {
// "? == 0".."? == 254", made once: pin visitors keep the name pointers.
const char* equal_name(uint32_t i) {
    static const struct names {
        char text[logic_counter_sel::max_equal_pins][12];
        names() {
            for (uint32_t k = 0; k < logic_counter_sel::max_equal_pins; ++k)
                std::snprintf(text[k], sizeof text[k], "? == %u", k);
        }
    } n;
    // i must stay below 255. The pin list is sized by 2, by a stored byte or from another such
    // counter, so its highest index is 254.
    return n.text[i];
}
} // namespace

logic_counter_sel::logic_counter_sel() {
    equal_pins.resize(2);
}

logic_counter_sel::~logic_counter_sel() {
    at_or_above_out.reset();
    below_out.reset();
}

// The value is read once and exactly one output fires. Negative values must be taken out first,
// since -1 cast to unsigned would land in "? >= Qnt". With two equal pins, 0 and 1 have their own
// pin and 2 goes to "? >= Qnt".
void logic_counter_sel::touch() {
    const int32_t v = value();
    if (v < 0)
        below_out.signal();
    else if (uint32_t(v) < equal_pins.size())
        equal_pins[uint32_t(v)].pin.signal();
    else
        at_or_above_out.signal();
}

// The base's list is left out on purpose of naming: "? == 0" here is the first equal pin, and
// touch above never fires zero_out.
void logic_counter_sel::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &below_out, "? <  0");
    visit(user, &at_or_above_out, "? >= Qnt");
    for (uint32_t i = 0; i < equal_pins.size(); ++i)
        visit(user, &equal_pins[i].pin, equal_name(i));
}

void logic_counter_sel::io_props(archive_stream& ar) {
    logic_counter::io_props(ar);
    uint8_t quant = uint8_t(equal_pins.size());
    io(ar, "quant", quant);
    // Only reading resizes; when writing, quant already holds the present size.
    if (!ar.is_writer()) equal_pins.resize(quant);
}

void logic_counter_sel::copy_from(const logic_counter_sel& o) {
    logic_counter::copy_from(o);
    fields_copy(*this, o);
    // Stops before a list would be assigned from its own range, and before pins are indexed that a
    // failed resize did not make.
    if (&o == this || !equal_pins.resize(o.equal_pins.size())) return;
    for (uint32_t i = 0; i < equal_pins.size(); ++i)
        equal_pins[i].pin.assign(o.equal_pins[i].pin.begin(), o.equal_pins[i].pin.end());
}

// ---- pick base ----------------------------------------------------------------------------------

logic_pick_base::logic_pick_base(uint32_t n)
    : activate_input(this, member_function<&logic_pick_base::on_activate>()),
      n_(n < 1             ? 1
         : n > max_outputs ? max_outputs
                           : n) {}

logic_pick_base::~logic_pick_base() {
    // Goes over all five pins, since the array has the same size whatever n_ is.
    for (pin_output& p : out)
        p.reset();
}

void logic_pick_base::on_activate() {
    uint32_t i = 0;
    // The choice is complete before the output fires, so a link leading back to "activate" makes a
    // fresh choice. The range test keeps a chooser's index inside the outputs this class has.
    if (choose(i, false) && i < n_)
        out[i].signal();
    else
        failed();
}

bool logic_pick_base::target_query(weak_ref& result, bool peek) {
    // Choosers linked in a ring would route a query round for ever: a block met twice answers none.
    if (routing_) return false;
    uint32_t i = 0;
    if (!choose(i, peek) || i >= n_ || out[i].empty()) return false;
    // The query goes on with the block behind the chosen output's first link.
    vs_block* next = vs_block::linked_block(out[i].entry(0));
    // Set only around the onward call, so later queries pass again. In a ring A, B, A the second
    // visit to A returns false before choose runs, and that answer travels back through B.
    routing_ = true;
    const bool found = next->target_query(result, peek);
    routing_ = false;
    return found;
}

void logic_pick_base::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void logic_pick_base::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < n_; ++i)
        visit(user, &out[i], out_names[i]);
}

void logic_pick_base::io_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    // The editor's output count: the class already says it.
    uint8_t quant = uint8_t(n_);
    io(ar, "quant", quant);
}

void logic_pick_base::load_props(archive_stream& ar, uint16_t version) {
    io_props(ar, version);
}

void logic_pick_base::save_props(archive_stream& ar) {
    // The highest version number, so fields tied to a minimum version, such as the weights of
    // logic_randomex, count as present when writing.
    io_props(ar, 0xFFFF);
}

void logic_pick_base::copy_from(const logic_pick_base& o) {
    set_class_id(o.class_id());
    // n_ is not among the copied fields: the class's constructor fixes it.
    fields_copy(*this, o);
}

// ---- random -------------------------------------------------------------------------------------

logic_random::logic_random(uint32_t n) : logic_pick_base(n), random_state(engine_random_step()) {}

uint32_t logic_random::uniform_pick() {
    // random_state and used_mask belong to the block and carry the sequence from one pick to the
    // next.
    return logic_choice::uniform(random_state, used_mask, n_);
}

bool logic_random::choose(uint32_t& index, bool) {
    index = uniform_pick();
    return true;
}

// The clone draws from its own sequence, seeded as it was made.
void logic_random::copy_from(const logic_random& o) {
    // used_mask is not copied either, so a new clone begins with no output marked as used.
    logic_pick_base::copy_from(o);
}

bool logic_random_chooser::choose(uint32_t& index, bool) {
    // Without any weight the draw gives no index, and the pick falls back to the round without
    // repetition.
    if (logic_choice::by_probability(probability, n_, n_, random_state, index)) return true;
    index = uniform_pick();
    return true;
}

void logic_random_chooser::io_props(archive_stream& ar, uint16_t version) {
    logic_pick_base::io_props(ar, version);
    uint8_t count = uint8_t(n_);
    io(ar, "prob_count", count);
    // A three-output block reading five entries keeps prob0 to prob2 and passes null for the other
    // two, which still have to be read to get past them. With fewer entries than outputs, the
    // remaining probabilities keep their values.
    for (uint32_t i = 0; i < count && i < max_stored_entries && !ar.failed(); ++i)
        logic_choice::io_probability(ar, i, i < n_ ? &probability[i] : nullptr);
}

void logic_random_chooser::copy_from(const logic_random_chooser& o) {
    logic_random::copy_from(o);
    fields_copy(*this, o);
}

namespace {
// The input functions take no argument, so the state number and the on/off choice are built into
// one instantiation each.
template <uint32_t... I>
std::array<void*, sizeof...(I)> state_inputs(bool on, std::integer_sequence<uint32_t, I...>) {
    if (on) return {member_function<&logic_randomex::on_state<I, true>>()...};
    return {member_function<&logic_randomex::on_state<I, false>>()...};
}
} // namespace

logic_randomex::logic_randomex(uint32_t n) : logic_random(n) {
    // The tables hold no object, so all blocks share them; only the delegates carry this. All five
    // pairs are bound, though enumerate_inputs shows just the first n_.
    static const auto ons = state_inputs(true, std::make_integer_sequence<uint32_t, max_outputs>());
    static const auto offs = state_inputs(false, std::make_integer_sequence<uint32_t, max_outputs>());
    for (uint32_t i = 0; i < max_outputs; ++i) {
        on_input[i] = delegate(this, ons[i]);
        off_input[i] = delegate(this, offs[i]);
    }
}

logic_randomex::~logic_randomex() {
    failed_out.reset();
}

void logic_randomex::set_enabled(uint32_t i, bool on) {
    if (i < n_) enabled[i] = on ? 1 : 0;
}

bool logic_randomex::choose(uint32_t& index, bool) {
    // With no state enabled this returns false, and on_activate then reaches failed_out through
    // failed.
    return logic_choice::weighted(weight, enabled, n_, index);
}

void logic_randomex::enumerate_inputs(pin_visitor visit, void* user) {
    logic_pick_base::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < n_; ++i) {
        visit(user, &on_input[i], on_names[i]);
        visit(user, &off_input[i], off_names[i]);
    }
}

void logic_randomex::enumerate_outputs(pin_visitor visit, void* user) {
    logic_pick_base::enumerate_outputs(visit, user);
    visit(user, &failed_out, "failed");
}

void logic_randomex::io_props(archive_stream& ar, uint16_t version) {
    logic_pick_base::io_props(ar, version);
    uint8_t count = uint8_t(n_);
    io(ar, "states_count", count);
    for (uint32_t i = 0; i < count && i < max_stored_entries && !ar.failed(); ++i) {
        const bool mine = i < n_;
        // Entries past n_ get null for both the switch and the weight, so they are read and
        // dropped.
        logic_choice::io_state(ar, version, i, mine ? &enabled[i] : nullptr, mine ? &weight[i] : nullptr);
    }
}

void logic_randomex::copy_from(const logic_randomex& o) {
    logic_random::copy_from(o);
    fields_copy(*this, o);
}

// ---- switch -------------------------------------------------------------------------------------

logic_switch::logic_switch(uint32_t n)
    : logic_pick_base(n), reset_input(this, member_function<&logic_switch::reset>()) {}

bool logic_switch::choose(uint32_t& index, bool peek) {
    // peek is handed on so that a query can see the next output without using it up. With three
    // outputs and type 1, activations give 0, 1, 2, 0.
    return logic_choice::in_turn(current, n_, type, index, peek);
}

void logic_switch::enumerate_inputs(pin_visitor visit, void* user) {
    logic_pick_base::enumerate_inputs(visit, user);
    visit(user, &reset_input, "reset");
}

void logic_switch::io_props(archive_stream& ar, uint16_t version) {
    logic_pick_base::io_props(ar, version);
    fields_io_props(ar, version, *this);
}

void logic_switch::load_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_switch::save_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_switch::copy_from(const logic_switch& o) {
    logic_pick_base::copy_from(o);
    fields_copy(*this, o);
}

// ---- select -------------------------------------------------------------------------------------

namespace {
template <uint32_t... I>
std::array<void*, sizeof...(I)> select_inputs(std::integer_sequence<uint32_t, I...>) {
    return {member_function<&logic_select::on_select<I>>()...};
}
} // namespace

logic_select::logic_select(uint32_t n) : logic_pick_base(n) {
    static const auto fns = select_inputs(std::make_integer_sequence<uint32_t, max_outputs>());
    for (uint32_t i = 0; i < max_outputs; ++i)
        select_input[i] = delegate(this, fns[i]);
}

logic_select::~logic_select() {
    selected_out.reset();
}

bool logic_select::choose(uint32_t& index, bool) {
    index = current;
    // select and load_state do not check current against n_, so this does: a 4 in a three-output
    // block makes the choice fail.
    return current < n_;
}

void logic_select::select(uint32_t i) {
    // Both fields are set before "selected" fires, so a link from it to "activate" already uses
    // the new output. From the starting selection 0, "sel-0" is silent unless
    // same_selected_allowed is set, while "sel-2" fires.
    previous = current;
    current = uint8_t(i);
    if (i != previous || same_selected_allowed) selected_out.signal();
}

void logic_select::enumerate_inputs(pin_visitor visit, void* user) {
    logic_pick_base::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < n_; ++i)
        visit(user, &select_input[i], sel_names[i]);
}

void logic_select::enumerate_outputs(pin_visitor visit, void* user) {
    logic_pick_base::enumerate_outputs(visit, user);
    visit(user, &selected_out, "selected");
}

void logic_select::io_props(archive_stream& ar, uint16_t version) {
    logic_pick_base::io_props(ar, version);
    fields_io_props(ar, version, *this);
    // A saved selection survives only if load_state runs after the properties are read.
    if (!ar.is_writer()) current = 0;
}

void logic_select::load_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_select::save_state(archive_stream& ar) {
    // previous needs no place in the saved state, because select overwrites it before reading it.
    fields_io_state(ar, *this);
}

void logic_select::copy_from(const logic_select& o) {
    logic_pick_base::copy_from(o);
    fields_copy(*this, o);
}
