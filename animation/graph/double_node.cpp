/*
 * Runs two inputs side by side in one record and derives the weight of the second from its
 * playback. Both inputs are started first and weighed afterwards, since the weight may depend on
 * the second input's phase. Each advance synchronises the inputs, moves them and recomputes the
 * weights; update then passes the same interval on and refreshes the pose record if there is one.
 * The masks in the record decide whose finishing counts as the node's own.
 */
#include "animation/graph/double_node.h"

#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {
two_input_instance* record_of(void* p) {
    return static_cast<two_input_instance*>(p);
}
} // namespace

bool double_node::io_config(archive_stream& ar) {
    const bool w = ar.is_writer();
    if (!io_common(ar)) return false;
    // The mode is kept as a number but stored as a bool, so it passes through a local; reading
    // turns it back into 0 or 1.
    bool add = w && add_mode_ != 0;
    io(ar, "synch_type", synch_type_);
    io(ar, "events", io_str_array16(events_));
    io(ar, "add_mode", add);
    io(ar, "weight_mode", weight_mode_);
    if (!w) add_mode_ = add ? 1 : 0;
    return !ar.failed();
}

bool double_node::load_config(state_node*, archive_stream& ar, const anim_context&) {
    return io_config(ar);
}

void double_node::save_config(state_node*, archive_stream& ar) const {
    const_cast<double_node*>(this)->io_config(ar);
}

void double_node::enum_input_pins(anim_pin_visitor& v) {
    v.pin(&first_, first_input());
    v.pin(&second_, second_input());
}

void double_node::copy_from(const double_node& o) {
    copy_two_input(o);
    weight_mode_ = o.weight_mode_;
}

void double_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    // A failed allocation leaves null in the slot, which advance and update answer with false.
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) two_input_instance() : nullptr;
}

void double_node::destroy_instance(void** slot, const anim_context& ctx) {
    if (!slot || !*slot) return;
    free_instance(slot, instance_size(), ctx);
}

float double_node::second_input_weight(const two_input_instance& i, const anim_context& ctx) const {
    if (weight_mode_ == 0) return 1.0f;
    if (!i.second || !second_) return 0.0f;
    if (weight_mode_ == 1) {
        bool looped = false;
        float p = 0.0f;
        if (!second_->is_looped(i.second, ctx, looped)) return 0.0f;
        if (!second_->phase(i.second, ctx, p)) return 0.0f;
        // The envelope rises and falls with a slope of 4: a phase of 0.1 gives 0.4, 0.5 gives 1,
        // and 0.9 gives 4 - 3.6 = 0.4.
        const float target = looped ? 1.0f : p <= 0.25f ? 4.0f * p : p <= 0.75f ? 1.0f : 4.0f - 4.0f * p;
        const float prev = i.second_weight;
        const float d = target - prev;
        if (std::fabs(d) < 1e-7f) return target;
        // The weight follows the target by a limited step, so a phase jump causes no pop. With a
        // step_ms of 16 the step is 0.032: from 0 towards 0.4 the result is 0.032, and once the
        // gap is smaller than the step the target itself is returned.
        const float step = float(ctx.step_ms) * 0.001f * 2.0f;
        if (step > std::fabs(d)) return target;
        return prev + (d > 0.0f ? step : -step);
    }
    float p = 0.0f, w = 0.0f;
    // The phase value is not used in this mode; an input that cannot tell its phase simply counts
    // as 0.
    if (!second_->phase(i.second, ctx, p)) return 0.0f;
    if (!second_->weight(i.second, ctx, w)) return 0.0f;
    return w;
}

void double_node::compute_weights(two_input_instance& i, const anim_context& ctx) {
    set_weights(i, second_input_weight(i, ctx), ctx);
}

bool double_node::init_instance(void* instance, uint32_t time, const anim_context& ctx, const str_shared&) {
    two_input_instance* t = record_of(instance);
    if (!t) return false;
    // update returns false while valid is zero, so a freshly started record is not updated until
    // it has been marked valid.
    t->valid = 0;
    // The inputs get an empty request; the start request given to this node is not passed down.
    if (first_) first_->start_instance(&t->first, time, ctx, str_shared());
    if (second_) second_->start_instance(&t->second, time, ctx, str_shared());
    compute_weights(*t, ctx);
    return true;
}

void double_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    two_input_instance* t = record_of(instance);
    if (!t) return;
    if (first_) first_->stop_instance(&t->first, time, ctx, silent);
    if (second_) second_->stop_instance(&t->second, time, ctx, silent);
}

bool double_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                    const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    two_input_instance* t = record_of(*slot);
    const auto input = [&](const char* key, anim_node* n, void** child) {
        // When writing, an input counts as present only with both a node and a record. When
        // reading, the stored flag replaces this value and decides whether a child state follows.
        bool has = t && *child && n;
        io(ar, key, has);
        if (ar.failed()) return false;
        return !has || io_child_state(n, child, owner, ar, tag, ctx);
    };
    void* none = nullptr;
    if (!input("valid0", first_, t ? &t->first : &none)) return false;
    if (!input("valid1", second_, t ? &t->second : &none)) return false;
    // Comes after both children are loaded, because every mode but 0 questions the second input's
    // record.
    if (!ar.is_writer()) compute_weights(*t, ctx);
    return true;
}

bool double_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                      const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void double_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                      const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}

bool double_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                          const anim_context& ctx) {
    if (!slot || !*slot) return false;
    relocate(slot, ctx);
    // Taken after relocate, which is given the slot itself; a pointer fetched earlier could refer
    // to the old place.
    two_input_instance* t = record_of(*slot);
    const uint32_t flags = synchronise(*t, mode, ctx);
    uint32_t f1 = 0, f2 = 0;
    // to is passed by reference, so the second input receives whatever end time the first one left
    // in it.
    if (first_) first_->advance(&t->first, from, to, flags, &f1, ctx);
    if (second_) second_->advance(&t->second, from, to, flags, &f2, ctx);
    compute_weights(*t, ctx);
    // An input whose mask is 0 never finishes the node: with masks 1 and 0, f1 = 0 and f2 = 1 add
    // nothing. The bits are ORed in, so what the caller already collected stays.
    if (finished) *finished |= (t->first_mask & f1) | (t->second_mask & f2);
    return true;
}

bool double_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                         uint32_t* finished) {
    if (!slot || !*slot) return false;
    two_input_instance* t = record_of(*slot);
    if (!t->valid) return false;
    uint32_t f1 = 0, f2 = 0;
    if (first_) first_->update(&t->first, from, to, ctx, &f1);
    if (second_) second_->update(&t->second, from, to, ctx, &f2);
    if (t->pose_record) refresh_pose_record(t, ctx);
    if (finished) *finished |= (t->first_mask & f1) | (t->second_mask & f2);
    return true;
}
