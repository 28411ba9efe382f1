/*
 * Fades from one playing node to another and also serves as an edge between states. A start stamps
 * last_update, sets the amount to 0 and starts the to end; a step is then advance, which moves the
 * ends and turns the amount into weights, followed by update, which grows the amount. A
 * last_update of 0xFFFFFFFF means the blend is not running and gives the to end the full weight.
 * Stopping relies on this: the mark is set first, so the from end is stopped under the to end's
 * timing. Loading reads the outer from node first, because the ends are resolved through it.
 */
#include "animation/graph/transitions/transition_node.h"

#include <cmath>
#include <new>

#include "animation/graph/state_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {
// Fits records of both classes here, since transition_node_instance derives from
// transition_instance.
transition_instance* blend_of(void* p) {
    return static_cast<transition_instance*>(p);
}
// Valid only for records built by transition_node::create_instance; a plain transition_instance
// has no outer_from to read.
transition_node_instance* edge_of(void* p) {
    return static_cast<transition_node_instance*>(p);
}
} // namespace

// ---- transition_base_node -----------------------------------------------------------------------

bool transition_base_node::io_base_config(archive_stream& ar) {
    if (!io_common(ar)) return false;
    io(ar, "synch_type", synch_type_);
    io(ar, "events", io_str_array16(events_));
    // The editor's placement of the blend's handle: no use here, written as the origin.
    uint16_t x = 0, y = 0;
    io(ar, "postox", x);
    io(ar, "postoy", y);
    return !ar.failed();
}

bool transition_base_node::load_config(state_node*, archive_stream& ar, const anim_context&) {
    return io_base_config(ar);
}

// Reading and writing share one routine so that keys and order cannot drift apart. That routine is
// non-const, hence the cast.
void transition_base_node::save_config(state_node*, archive_stream& ar) const {
    const_cast<transition_base_node*>(this)->io_base_config(ar);
}

void transition_base_node::enum_input_pins(anim_pin_visitor& v) {
    v.pin(&first_, "from");
    v.pin(&second_, "to");
}

// On failed allocation *out becomes null, which callers must test. The size comes from the virtual
// instance_size, and destroy_instance frees with the same call, so a class with a larger record
// has to override the size together with this method.
void transition_base_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) transition_instance() : nullptr;
}

void transition_base_node::destroy_instance(void** slot, const anim_context& ctx) {
    if (!slot || !*slot) return;
    // Ends that are still held go with the record (a request path's hop loaded from a saved game
    // may carry them; a stopped blend has let them go already).
    transition_instance* t = blend_of(*slot);
    if (t->from_node && t->first) t->from_node->stop_instance(&t->first, 0, ctx, true);
    if (t->to_node && t->second) t->to_node->stop_instance(&t->second, 0, ctx, true);
    free_instance(slot, instance_size(), ctx);
}

// With a record, the answer is the node stored when the blend started, which may differ from the
// wired input; without one (the static queries) it is the wired input. The inherited two-input
// queries reach their ends through this pair.
anim_node* transition_base_node::first_node(const two_input_instance* i) const {
    return i ? static_cast<const transition_instance*>(i)->from_node : first_;
}

anim_node* transition_base_node::second_node(const two_input_instance* i) const {
    return i ? static_cast<const transition_instance*>(i)->to_node : second_;
}

void transition_base_node::compute_weights(two_input_instance& i, const anim_context& ctx) {
    const transition_instance& t = static_cast<const transition_instance&>(i);
    // A blend that is not running counts as fully arrived at the to end. While it runs, the amount
    // is the to end's weight: 0.25 gives 0.75 to from and 0.25 to to.
    set_weights(i, t.last_update == 0xFFFFFFFFu ? 1.0f : t.amount, ctx);
}

// A target behind a forwarding node counts as well, so the edge matches whether the caller names
// the forwarding node or one of its inputs.
bool transition_base_node::leads_to_node(anim_node* n) const {
    if (!n || !second_) return false;
    if (n == second_) return true;
    anim_node* f = second_->as_forwarding();
    return f && f->has_input(n);
}

// Adds the forwarding node itself ahead of its inputs. The list is appended to, not cleared.
void transition_base_node::collect_targets(u_vector<anim_node*>& list) const {
    if (!second_) return;
    list.push_back(second_);
    if (anim_node* f = second_->as_forwarding()) f->collect_inputs(list);
}

bool transition_base_node::start_to_end(transition_instance& i, anim_node* to, void** to_slot, uint32_t time,
                                        const anim_context& ctx, const str_shared& start_request) {
    // A record already in the slot is initialised again in place; an empty slot gets a new one
    // from start_instance.
    if (*to_slot)
        to->init_instance(*to_slot, time, ctx, start_request);
    else
        to->start_instance(to_slot, time, ctx, start_request);
    // Has to follow the start, because the weights depend on whether the to end's instance is a
    // delta, and that is asked of the instance in the slot.
    compute_weights(i, ctx);
    if (synch_type_ != 2) return true;
    float before = 0.0f, after = 0.0f;
    str_shared before_name, after_name;
    // With the amount still 0 and both ends of the same kind, the from end alone answers here. The
    // to end is then placed between the same two named events, so it enters at the matching point
    // of the movement.
    if (!events_around(&i, ctx, events_, before, before_name, after, after_name)) return false;
    return to->seek_between_events(*to_slot, ctx, before_name, after_name);
}

bool transition_base_node::stop_from_end(transition_instance& i, anim_node* from, void** from_slot,
                                         uint32_t time, const anim_context& ctx, bool silent) {
    // deinit_instance has already marked the blend as not running, so this shifts the full weight
    // to the to end. The durations and events found below then follow that weighting.
    compute_weights(i, ctx);
    bool result = true;
    if (synch_type_ == 1 || synch_type_ == 2) {
        bool found = false;
        if (synch_type_ == 2) {
            float t = 0.0f;
            str_shared name;
            if (find_synch_event(&i, ctx, events_, t, name)) {
                found = true;
                result = seek_to_event(&i, ctx, t, name);
            }
        }
        // Event matching falls back to cycle duration when no event is found; type 1 comes
        // straight here. The shared duration is written to both ends.
        if (!found) {
            float d = 0.0f;
            result = get_cycle_duration(&i, ctx, d) && set_cycle_duration(&i, ctx, d);
        }
    }
    // Comes last because the synchronisation above still calls into the from end's instance.
    from->stop_instance(from_slot, time, ctx, silent);
    return result;
}

// The return value tells whether the to end has an instance; a failed event seek inside
// start_to_end does not make the start fail. The from end is never started here: whoever wants it
// to play puts its instance into the record beforehand.
bool transition_base_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                         const str_shared& start_request) {
    transition_instance* t = blend_of(instance);
    if (!t) return false;
    // Resolved through virtual calls and then kept in the record, so later steps and the stop use
    // the same nodes even if the lookup would answer differently by then.
    t->from_node = from_node_of(instance);
    t->to_node = to_node_of(instance);
    t->valid = (t->from_node || t->to_node) ? 1u : 0u;
    if (!t->valid) return false;
    // Stamped before start_to_end, whose compute_weights would otherwise see the not-running mark
    // and give the to end full weight at the very start.
    t->last_update = time;
    t->amount = 0.0f;
    if (!t->to_node) return false;
    start_to_end(*t, t->to_node, &t->second, time, ctx, start_request);
    return t->second != nullptr;
}

void transition_base_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx,
                                           bool silent) {
    transition_instance* t = blend_of(instance);
    if (!t) return;
    // Set before stop_from_end so that the weights computed there favour the to end.
    t->last_update = 0xFFFFFFFFu;
    t->amount = 0.0f;
    if (t->from_node) stop_from_end(*t, t->from_node, &t->first, time, ctx, silent);
    // A blend stopped before its owner took the target over stops the target too.
    if (t->to_node && t->second) t->to_node->stop_instance(&t->second, time, ctx, true);
}

// Record layout: a valid flag, then for both ends a presence flag with the end's own state, then
// time and amount. A record saved as not valid consists of the flag alone and loads successfully,
// leaving the blend idle.
bool transition_base_node::io_blend_state(transition_instance& t, state_node* owner, archive_stream& ar,
                                          uint16_t tag, const anim_context& ctx) {
    const bool w = ar.is_writer();
    bool valid = w && t.valid && (t.from_node || t.to_node);
    io(ar, "valid", valid);
    if (ar.failed()) return false;
    if (!valid) return true;
    // Node pointers are not saved. A reader derives them from the configuration and, for a
    // transition_node, from outer_from, which therefore has to be in the record before this runs.
    if (!w) {
        t.from_node = from_node_of(&t);
        t.to_node = to_node_of(&t);
    }
    // Each end's own record, when it has one.
    struct end_record {
        const char* key;
        anim_node* node;
        void** slot;
    };
    const end_record ends[2] = {{"valid0", t.from_node, &t.first}, {"valid1", t.to_node, &t.second}};
    for (const end_record& e : ends) {
        // A reader starts with false, so a missing key means no state for that end.
        bool has = w && *e.slot && e.node;
        io(ar, e.key, has);
        if (ar.failed()) return false;
        if (!has) continue;
        if (w)
            e.node->save_instance_state(*e.slot, owner, ar, ctx);
        else if (!e.node || !e.node->load_instance_state(e.slot, owner, ar, tag, ctx))
            return false;
    }
    io(ar, "last_update", io_time_age(t.last_update, ctx.now_ms));
    io(ar, "amount", t.amount);
    if (w) return true;
    if (ar.failed()) return false;
    t.valid = 1;
    // Weights are not saved but rebuilt, and only after both ends are loaded, since the ends are
    // asked whether they are deltas. A writer has returned earlier, so saving leaves the weights
    // untouched.
    compute_weights(t, ctx);
    return true;
}

bool transition_base_node::load_blend_state(transition_instance& t, state_node* owner, archive_stream& ar,
                                            uint16_t tag, const anim_context& ctx) {
    return io_blend_state(t, owner, ar, tag, ctx);
}

void transition_base_node::save_blend_state(transition_instance& t, state_node* owner, archive_stream& ar,
                                            const anim_context& ctx) {
    // The tag matters only to loading the ends, so a writer passes 0.
    io_blend_state(t, owner, ar, 0, ctx);
}

bool transition_base_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                               uint16_t tag, const anim_context& ctx) {
    if (!load_instance_common(slot, ar, ctx)) return false;
    return load_blend_state(*blend_of(*slot), owner, ar, tag, ctx);
}

void transition_base_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                               const anim_context& ctx) {
    save_instance_common(instance, ar, ctx);
    save_blend_state(*blend_of(instance), owner, ar, ctx);
}

bool transition_base_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode,
                                   uint32_t* finished, const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // Takes the slot itself and may change what it holds, so the record pointer is fetched
    // afterwards.
    relocate(slot, ctx);
    transition_instance* t = blend_of(*slot);
    // Runs on the weights of the previous step. The returned flags tell nested blends which kind
    // of synchronisation is already done, so they do not repeat it.
    const uint32_t flags = synchronise(*t, mode, ctx);
    uint32_t f1 = 0, f2 = 0;
    // Both ends share the reference to the step's end time: if the from end shortens it, the to
    // end gets the shorter step.
    if (t->from_node) t->from_node->advance(&t->first, from, to, flags, &f1, ctx);
    if (t->to_node) t->to_node->advance(&t->second, from, to, flags, &f2, ctx);
    compute_weights(*t, ctx);
    // The masks are all ones or all zeros, so a finish reported by an end that does not dominate
    // is dropped.
    if (finished) *finished |= (t->first_mask & f1) | (t->second_mask & f2);
    return true;
}

bool transition_base_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                  uint32_t* finished) {
    if (!slot || !*slot) return false;
    transition_instance* t = blend_of(*slot);
    if (!t->valid) return false;
    uint32_t f1 = 0, f2 = 0;
    if (t->from_node) t->from_node->update(&t->first, from, to, ctx, &f1);
    if (t->to_node) t->to_node->update(&t->second, from, to, ctx, &f2);
    // Refreshed after both ends have moved, so it reflects their new state.
    if (t->pose_record) refresh_pose_record(t, ctx);
    if (finished) *finished |= (t->first_mask & f1) | (t->second_mask & f2);
    return true;
}

// Without an instance a transition stands for its target, in line with a static second weight of
// 1.
bool transition_base_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                                   float& time, str_shared& name) {
    return second_ && second_->find_synch_event_static(ctx, names, time, name);
}

bool transition_base_node::weight(void* instance, const anim_context& ctx, float& fraction) {
    if (!instance) return false;
    transition_instance* t = blend_of(instance);
    float a = 0.0f, b = 0.0f;
    bool ok1 = false, ok2 = false;
    // An end that is not asked counts as answered with 0. With weights 0.3 and 0.7, the to end
    // alone dominating and answering 0.5, the result is 0.7 * 0.5 = 0.35.
    if (t->second_mask) {
        if (t->first_mask && t->from_node)
            ok1 = t->from_node->weight(t->first, ctx, a);
        else
            ok1 = true;
        ok2 = t->to_node && t->to_node->weight(t->second, ctx, b);
    } else {
        ok1 = t->from_node && t->from_node->weight(t->first, ctx, a);
        ok2 = true;
    }
    if (!ok1 && !ok2) return false;
    const float w1 = t->first_weight, w2 = t->second_weight;
    float v = ok1 && ok2 ? (w1 * a + w2 * b) / (w1 + w2) : ok1 ? a : b;
    fraction = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    return true;
}

// ---- transition_node ----------------------------------------------------------------------------

uint16_t transition_node::encode_speed(float speed) {
    const float x = speed < min_speed ? min_speed : speed > max_speed ? max_speed : speed;
    // The two factors multiply to 50 steps per unit, and 0.5 rounds to the nearest: 2.0 becomes
    // 100 and decodes to 2.0 again. The upper clamp of 1001 gives 50050, which fits 16 bits; the
    // lower clamp of 0.001 rounds to 0.
    return uint16_t(x * 0.00076295104f * 65535.0f + 0.5f);
}

float transition_node::decode_speed(uint16_t stored) {
    return float(double(stored) * 1310.7 * (1.0 / 65535.0));
}

void transition_node::set_speed(float speed) {
    // The round trip keeps the speed in memory equal to what the 16-bit form can hold: 0.03
    // becomes 2 steps, or 0.04.
    speed_ = decode_speed(encode_speed(speed));
}

bool transition_node::io_own_config(archive_stream& ar) {
    const bool writing = ar.is_writer();
    // A reader starts from the defaults: a key it lacks leaves them.
    float speed = writing ? speed_ : 2.0f;
    bool force = writing && force_ != 0;
    int32_t w = writing ? weight_ : 1;
    io(ar, "on_eval", on_eval_);
    io(ar, "on_start", on_start_);
    io(ar, "on_stop", on_stop_);
    io(ar, "transition_speed", speed);
    io(ar, "force_transition", force);
    io(ar, "weight", w);
    if (ar.failed()) return false;
    if (writing) return true;
    set_speed(speed);
    // Judged on the values as read, before rounding and truncation hide the problem. Speeds under
    // 0.01 round to 0 steps, and a blend at speed 0 never reaches 1.
    stored_fit_ = w >= -128 && w <= 127 && speed >= 0.01f ? 1 : 0;
    force_ = force ? 1 : 0;
    // Keeps the low byte and reads it as signed: 300 becomes 44, 200 becomes -56.
    weight_ = int8_t(uint8_t(uint32_t(w) & 0xFFu));
    return true;
}

// The order base, conditions, own keys must match save_config.
bool transition_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!transition_base_node::load_config(owner, ar, ctx)) return false;
    if (!conditions_.load(ar, ctx)) return false;
    return io_own_config(ar);
}

void transition_node::save_config(state_node* owner, archive_stream& ar) const {
    transition_base_node::save_config(owner, ar);
    conditions_.save(ar);
    const_cast<transition_node*>(this)->io_own_config(ar);
}

void transition_node::copy_from(const transition_node& o) {
    copy_two_input(o);
    conditions_.request_cond = o.conditions_.request_cond;
    conditions_.events_cond.assign(o.conditions_.events_cond.begin(), o.conditions_.events_cond.end());
    // Emptied first and refilled only if the resize succeeds, so a failed allocation never leads
    // to writes past the end.
    conditions_.params.free();
    if (conditions_.params.resize(o.conditions_.params.size()))
        for (uint32_t i = 0; i < o.conditions_.params.size(); ++i)
            conditions_.params[i] = o.conditions_.params[i];
    conditions_.progress_cond = o.conditions_.progress_cond;
    conditions_.current_time_cond = o.conditions_.current_time_cond;
    conditions_.max_wait_time = o.conditions_.max_wait_time;
    conditions_.flags = o.conditions_.flags;
    on_eval_ = o.on_eval_;
    on_start_ = o.on_start_;
    on_stop_ = o.on_stop_;
    speed_ = o.speed_;
    force_ = o.force_;
    weight_ = o.weight_;
}

void transition_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) transition_node_instance() : nullptr;
}

// The outer node wins over the wired input, since the edge may be taken from a running node other
// than its own from input.
anim_node* transition_node::from_node_of(void* instance) const {
    transition_node_instance* t = instance ? edge_of(instance) : nullptr;
    return t && t->outer_from ? t->outer_from : first_;
}

anim_node* transition_node::outer_from(void* instance) const {
    return instance ? edge_of(instance)->outer_from : nullptr;
}

bool transition_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                    const str_shared& start_request) {
    const bool ok = transition_base_node::init_instance(instance, time, ctx, start_request);
    // Reported whether or not the base start succeeded, and only when the context collects names.
    if (ctx.fired_names && !on_start_.empty()) ctx.fired_names->push_back(on_start_);
    return ok;
}

void transition_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    transition_base_node::deinit_instance(instance, time, ctx, silent);
    // Cleared after the base has stopped the ends, so a reused record falls back to the wired
    // input until take_over sets it again.
    if (instance) edge_of(instance)->outer_from = nullptr;
    if (!silent && ctx.fired_names && !on_stop_.empty()) ctx.fired_names->push_back(on_stop_);
}

bool transition_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                          const anim_context& ctx) {
    if (!slot) return false;
    // The record is created ahead of the base loader because outer_from must be stored in it
    // before the ends are resolved.
    if (!*slot) create_instance(slot, ctx);
    if (!*slot) return false;
    uint32_t index = 0xFFFFFFFFu;
    ar.read_u32(0, "outer_from", index);
    if (ar.failed()) return false;
    edge_of(*slot)->outer_from = owner && index != 0xFFFFFFFFu ? owner->nodes().at(index) : nullptr;
    return transition_base_node::load_instance_state(slot, owner, ar, tag, ctx);
}

void transition_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                          const anim_context& ctx) {
    anim_node* o = instance ? edge_of(instance)->outer_from : nullptr;
    // Saved as an index into the owner's node list, with 0xFFFFFFFF for none or for no owner.
    ar.write_u32(0, "outer_from", o && owner ? owner->nodes().index_of(o) : 0xFFFFFFFFu);
    transition_base_node::save_instance_state(instance, owner, ar, ctx);
}

// Shortens the step so that it stops where the blend completes, then lets the base move the ends.
// The ends' finish bits are not passed on; completion is reported by update.
bool transition_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t*,
                              const anim_context& ctx) {
    if (!slot || !*slot) return false;
    relocate(slot, ctx);
    transition_instance* t = blend_of(*slot);
    const float v = speed_for(*slot, ctx);
    if (t->last_update == 0xFFFFFFFFu) return false;
    // Milliseconds become seconds, times the speed, plus the amount so far. From 1000 the blend
    // counts as instant, and 1000 stands in for any value past the end.
    const float p = v >= 1000.0f ? 1000.0f : float(to - t->last_update) * 0.001f * v + t->amount;
    if (std::fabs(p - 1.0f) < 0.001f || p > 1.0f) {
        // A blend that is already complete or instant consumes no time: the step shrinks to
        // nothing, and the following update reports it finished.
        if (t->amount >= 1.0f || v >= 1000.0f) {
            to = from;
        } else if (p > 1.0f && std::fabs(p - 1.0f) >= 0.001f) {
            // Time left until the amount reaches 1. With from and last_update 1000, to 1400,
            // amount 0.5 and speed 2, p is 1.3 and the step ends at 1000 + 250 + 1 = 1251. The
            // extra millisecond makes up for truncation: update then computes 1.002 and finishes
            // instead of stopping just short.
            const uint32_t f = from + uint32_t((1.0f - t->amount) / v * 1000.0f) + 1u;
            if (f < to) to = f;
        }
    }
    return transition_base_node::advance(slot, from, to, mode, nullptr, ctx);
}

bool transition_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                             uint32_t* finished) {
    if (!slot || !*slot) return false;
    transition_instance* t = blend_of(*slot);
    const float v = speed_for(*slot, ctx);
    if (t->last_update == 0xFFFFFFFFu) return false;
    const float p = v >= 1000.0f ? 1000.0f : float(to - t->last_update) * 0.001f * v + t->amount;
    // Moved only after p is computed, since p measures from the old stamp. The next step counts
    // from here, so elapsed time is added once.
    t->last_update = to;
    if (std::fabs(p - 1.0f) < 0.001f || p > 1.0f) {
        // Values within 0.001 of 1 snap to exactly 1, so float error cannot cost another step.
        t->amount = 1.0f;
        if (finished) *finished |= 1u;
    } else {
        t->amount = p;
    }
    // Does not recompute weights; the new amount takes effect in the next advance.
    transition_base_node::update(slot, from, to, ctx, nullptr);
    return true;
}

// An edge without a from input can leave from any node, even null. Otherwise the node must be that
// input or a forwarding node that has it as an input.
bool transition_node::leaves_from(anim_node* n) {
    if (!first_ || n == first_) return true;
    anim_node* f = n ? n->as_forwarding() : nullptr;
    return f && f->has_input(first_);
}

anim_node* transition_node::to_node(void* instance) {
    return instance ? blend_of(instance)->to_node : second_;
}

void* transition_node::to_instance(void* instance) {
    return instance ? blend_of(instance)->second : nullptr;
}

bool transition_node::holds_ends(void* instance) {
    const transition_instance* t = instance ? blend_of(instance) : nullptr;
    return t && (t->first || t->second);
}

// Hands the to end's instance to the caller and empties the slot, so that stopping or destroying
// the blend later does not stop it. The caller now has to stop it.
void* transition_node::take_to_instance(void* instance) {
    if (!instance) return nullptr;
    transition_instance* t = blend_of(instance);
    void* r = t->second;
    t->second = nullptr;
    return r;
}

bool transition_node::check_conditions(void**, bool planning, uint32_t now, uint32_t deadline,
                                       uint32_t& out_time, const uint32_t* ended, anim_node* from,
                                       void* from_instance, anim_node* to, const anim_context& ctx) {
    return conditions_.check(planning, now, deadline, out_time, ended, from, from_instance, to, events_, ctx);
}

// Adopts the running node's instance without restarting it; from here on the blend stops it. A
// from instance already in the record would be overwritten without being stopped, so the record
// must not hold one.
bool transition_node::take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                                const anim_context& ctx) {
    if (!slot) return false;
    if (!*slot) create_instance(slot, ctx);
    if (!*slot) return false;
    transition_node_instance* t = edge_of(*slot);
    // Stored only when it differs from the wired input, so null means the usual case. Has to
    // precede init_instance, which resolves the from node through it.
    t->outer_from = first_ && first_ == from ? nullptr : from;
    t->first = from_instance;
    return init_instance(*slot, time, ctx, str_shared());
}
