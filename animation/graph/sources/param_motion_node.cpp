/*
 * Plays the motion a parameter names and cross-fades whenever that parameter names another. The
 * instance holds two player records: second is the motion coming in, first the one going out, both
 * driven by player nodes that all instances share. advance reads the parameter and shortens the
 * step so that it ends at a change or at the completion of a fade; update must follow, as it makes
 * the switch and moves the fade. While a fade runs last_update holds its latest time, and
 * 0xFFFFFFFF there means that none is running.
 */
#include "animation/graph/sources/param_motion_node.h"

#include <cmath>
#include <cstring>
#include <new>

#include "animation/data/motion.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/graph/transitions/param_transition_node.h"
#include "animation/model/model_resource.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/values/vs_value.h"

// A test aid: each parameter source tells the motion it changes to and when it has faded in.
CONSOLE_VAR(int32_t, anim_log_param_motions, 0, 0, 1, cmd_var,
            "parameter motion sources: log their change-overs (1)");

namespace {

param_motion_instance* record_of(void* instance) {
    return static_cast<param_motion_instance*>(instance);
}

motion_player_state* player_record(void* instance) {
    return static_cast<motion_player_state*>(instance);
}

// An index of 0xFFFF, a missing list or an index past its end all give null, which the readers
// below treat as no request.
const vs_value* value_at(const anim_context& ctx, uint16_t i) {
    return i != 0xFFFF && ctx.params && i < ctx.params->size() ? &(*ctx.params)[i] : nullptr;
}

// The context the fading-out end steps with: its events go nowhere.
anim_context quiet(const anim_context& ctx) {
    anim_context q = ctx;
    q.event_sink = nullptr;
    q.callbacks = nullptr;
    q.timed_events = nullptr;
    q.fired_names = nullptr;
    q.step_ms = 0;
    return q;
}

// The tolerance counts a fade at 0.9995 as complete, so rounding does not cost another tiny step.
bool near_one_or_above(float x) {
    return std::fabs(x - 1.0f) < 0.001f || x > 1.0f;
}

// The change-over fields of a value, read at the packed kind's positions whatever the id kind
// (always inside the payload).
struct change_fields {
    // These defaults are what a value of another type yields: no frames, no code, and a speed of
    // -1 for not given.
    uint16_t frame = 0;
    uint8_t code = 0, flag = 0;
    float speed = -1.0f;
};

change_fields fields_of(const vs_value* v) {
    change_fields f;
    if (!v || (v->type != 10 && v->type != 12 && v->type != 13)) return f;
    // Copied bytewise, as the payload need not be aligned for these types.
    std::memcpy(&f.frame, v->payload + 2, 2);
    f.code = v->payload[4];
    f.flag = v->payload[5];
    std::memcpy(&f.speed, v->payload + 8, 4);
    if (!std::isfinite(f.speed)) f.speed = -1.0f;
    return f;
}

// Turns a code into a fade rate per second. Code 4 is missing because switch_motion handles it
// itself, and -1 means the code gives no rate. The rate for 5 is far above the 1000 from which a
// fade counts as instant.
float code_speed(uint8_t code) {
    switch (code) {
    case 1:
        return 2.0f;
    case 2:
        return 5.0f;
    case 3:
        return 10.0f;
    case 5:
        return 1.7014117e38f;
    default:
        return -1.0f;
    }
}

uint16_t motion_by_name(const anim_context& ctx, const str_shared& name) {
    if (!ctx.skeleton_desc || name.empty()) return 0xFFFF;
    const uint16_t id = ctx.skeleton_desc->find_motion(name);
    return id >= 0xFFFF ? uint16_t(0xFFFF) : id;
}

str_shared motion_name(const anim_context& ctx, uint16_t id) {
    if (!ctx.skeleton_desc || id >= ctx.skeleton_desc->motion_count()) return str_shared("");
    return ctx.skeleton_desc->motion_name(id);
}

void tell(const char* what, uint16_t id, const anim_context& ctx) {
    if (!anim_log_param_motions.get()) return;
    const str_shared name =
        ctx.skeleton_desc && id != 0xFFFF ? ctx.skeleton_desc->motion_name(id) : str_shared();
    const model_resource* m = ctx.skeleton_res;
    log_printf("* [anim] parameter source of %s %s [%s]", m && m->name.c_str() ? m->name.c_str() : "?", what,
               name.c_str() ? name.c_str() : "none");
}

} // namespace

// One static node serves every parameter source and object, so nothing about a particular object
// may be kept in it; that belongs in the player records.
motion_player_node& param_motion_node::from_player() {
    static motion_player_node p;
    return p;
}

motion_player_node& param_motion_node::to_player() {
    static motion_player_node p;
    return p;
}

anim_node* param_motion_node::from_node_of(void*) const {
    return &from_player();
}

anim_node* param_motion_node::to_node_of(void*) const {
    return &to_player();
}

// ---- description ------------------------------------------------------------------------------------

bool param_motion_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    // The order of base, parameter and block has to match save_config.
    if (!transition_base_node::load_config(owner, ar, ctx)) return false;
    io_param_name(ar, ctx.skeleton_desc, "param", param_, param_name_);
    return block_.io_keys(ar, ctx.skeleton_desc);
}

void param_motion_node::save_config(state_node* owner, archive_stream& ar) const {
    transition_base_node::save_config(owner, ar);
    auto* self = const_cast<param_motion_node*>(this);
    self->io_param_name(ar, nullptr, "param", self->param_, self->param_name_);
    self->block_.io_keys(ar, nullptr);
}

void param_motion_node::copy_from(const param_motion_node& o) {
    copy_two_input(o);
    block_ = o.block_;
    param_ = o.param_;
    param_name_ = o.param_name_;
}

// Answers 0xFFFF, meaning no motion, when the parameter is not there.
uint16_t param_motion_node::requested_motion(const anim_context& ctx) const {
    const vs_value* v = value_at(ctx, param_);
    return v ? param_transition_node::motion_of(*v) : uint16_t(0xFFFF);
}

// Gives the fade's rate in weight per second: the rate set by the switch if there is one, else the
// incoming motion's accrue, else the outgoing one's falloff when nothing comes in. Both update and
// advance use it, so the step ends where update sees the fade complete.
float param_motion_node::blend_speed(void* instance, const anim_context&) const {
    const param_motion_instance* p = record_of(instance);
    if (!p) return 0.0f;
    if (p->trans_speed > 0.001f) return p->trans_speed;
    float rate = 0.0f;
    const motion_player_state* to = player_record(p->second);
    const motion_player_state* from = player_record(p->first);
    if (to && to->mo)
        rate = to->mo->accrue;
    else if (from && from->mo)
        rate = from->mo->falloff;
    return rate >= 1000.0f ? 3.4028235e37f : rate;
}

// ---- instances --------------------------------------------------------------------------------------

void param_motion_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    // Memory comes from the context and the record is constructed in place. A failed allocation
    // leaves the slot null.
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) param_motion_instance() : nullptr;
}

// Makes next_motion current: works out the fade rate, stops what was still fading out, moves the
// playing motion to first and starts the new one in second. Nothing happens when the two ids
// agree, so update may call it in each step.
void param_motion_node::switch_motion(param_motion_instance& p, uint32_t time, const anim_context& ctx) {
    if (p.next_motion == p.cur_motion) return;
    const uint16_t c = p.next_motion;
    p.cur_motion = c;
    const change_fields v = fields_of(value_at(ctx, param_));
    uint16_t d = 0;
    uint8_t b = 0;
    // f becomes the rate of this fade and e the rate kept for the next change.
    float e = -1.0f, f = -1.0f;
    // A set flag applies the value's own rate to this fade and passes its low frame byte on as
    // forced_looping. Without it the fade uses the rate left by the previous change, and this
    // value's code is stored for the following one.
    if (v.flag) {
        b = uint8_t(v.frame & 0xFFu);
        if (v.code >= 1 && v.code <= 5)
            f = v.code == 4 ? ctx.scale : code_speed(v.code);
        else
            f = v.speed >= 0.001f ? v.speed : -1.0f;
    } else {
        d = v.frame;
        b = d == 0 ? 2 : 1;
        f = p.next_trans_speed;
        if (v.code == 4)
            e = d ? -2.0f : ctx.scale;
        else
            e = code_speed(v.code);
    }
    if (f < -1.001f) {
        // The fade lasts half of what is left of the incoming motion plus the frames asked for.
        f = 3.0f;
        // The swap comes later, so second is still the motion that has been playing until now. At
        // speed 1 with 6 frames asked for, length 2 and time 1.2, the fade takes (0.2 + 0.8) / 2 =
        // 0.5 s, a rate of 2. Without frames or a record the rate stays 3.
        const motion_player_state* in = player_record(p.second);
        if (d && in && in->mo) {
            const float s = motion_player_node::record_speed(*in, *in->mo) * ctx.scale;
            const float L = in->total_time_f;
            float t = in->current_time();
            if (in->looped() && L > 0.0f) t -= std::floor(t / L) * L;
            const float m = s > 0.0f ? (float(d) / 30.0f + (L / s - t)) * 0.5f : 0.0f;
            if (m > 0.001f) f = std::fmin(std::fmax(1.0f / m, 0.001f), 100.0f);
        }
    }
    p.trans_speed = f;
    p.next_trans_speed = e;
    p.trans_frame = d;
    p.last_update = 0xFFFFFFFFu;
    p.amount = 0.0f;
    // A change in the middle of a fade cuts off the older outgoing motion here, before the swap
    // needs its place, so no third motion is blended in.
    if (p.first) stop_from_end(p, &from_player(), &p.first, time, ctx, false);
    void* held = p.first;
    p.first = p.second;
    p.second = held;
    if (c != 0xFFFF) {
        to_player().create_instance(&p.second, ctx);
        if (motion_player_state* r = player_record(p.second)) {
            // The request is written between creating and initialising the record, because
            // init_instance is not given the motion in any other way.
            r->mo = nullptr;
            r->forced_speed = -1.0f;
            r->forced_last_frame = d;
            r->play_motion = c;
            r->forced_looping = b;
        }
    }
    p.from_node = &from_player();
    p.to_node = &to_player();
    p.valid = 1;
    // From here the fade counts as running, measured from the time of the switch.
    p.last_update = time;
    p.amount = 0.0f;
    if (p.second && !to_player().init_instance(p.second, time, ctx, str_shared())) {
        // If the new motion cannot start, its record is given up and the outgoing one fades toward
        // nothing.
        to_player().destroy_instance(&p.second, ctx);
    }
    if (p.second) move_ideal::begin(p.move, to_player(), p.second, time, ctx);
    compute_weights(p, ctx);
    tell("plays", p.second ? c : uint16_t(0xFFFF), ctx);
}

// Both ids start at 0xFFFF, so a requested motion counts as a change and goes through the normal
// switch. With both rates at -1, the first fade falls back to the motion's own accrue unless the
// value brings a rate.
bool param_motion_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                      const str_shared&) {
    param_motion_instance* p = record_of(instance);
    if (!p) return false;
    p->from_node = &from_player();
    p->to_node = &to_player();
    p->valid = 1;
    p->last_update = time;
    p->amount = 0.0f;
    p->cur_motion = p->next_motion = 0xFFFF;
    p->trans_frame = 0;
    p->trans_speed = p->next_trans_speed = -1.0f;
    p->next_motion = requested_motion(ctx);
    compute_weights(*p, ctx);
    switch_motion(*p, time, ctx);
    // With nothing to play there is no fade to run either, so it is marked idle and later steps do
    // not measure it.
    if (!p->second) {
        p->last_update = 0xFFFFFFFFu;
        p->amount = 0.0f;
        if (p->first) stop_from_end(*p, &from_player(), &p->first, time, ctx, false);
        compute_weights(*p, ctx);
    }
    return true;
}

// Ends the fade before stopping the two ends. The outgoing slot is tested again because
// stop_from_end can leave a record in it.
void param_motion_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    param_motion_instance* p = record_of(instance);
    if (!p) return;
    p->last_update = 0xFFFFFFFFu;
    p->amount = 0.0f;
    if (p->first) stop_from_end(*p, &from_player(), &p->first, time, ctx, silent);
    if (p->first) from_player().stop_instance(&p->first, time, ctx, true);
    if (p->second) to_player().stop_instance(&p->second, time, ctx, true);
}

// One path for reading and writing keeps the keys in the same order. An absent record is a valid
// result when writing but a failure when reading.
bool param_motion_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                          const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    param_motion_instance* p = record_of(*slot);
    if (!p) return writing && !ar.failed();
    if (!io_blend_state(*p, owner, ar, tag, ctx) && !writing) return false;
    // Motions are stored by name and looked up again on loading, so the ids may differ in the
    // skeleton that reads them.
    str_shared cur = writing ? motion_name(ctx, p->cur_motion) : str_shared();
    str_shared next = writing ? motion_name(ctx, p->next_motion) : str_shared();
    io(ar, "cur_motion", io_tagged(archive_string_kind::animation_str, cur));
    io(ar, "next_motion", io_tagged(archive_string_kind::animation_str, next));
    io(ar, "trans_frame", p->trans_frame);
    io(ar, "trans_speed", p->trans_speed);
    io(ar, "next_trans_speed", p->next_trans_speed);
    if (writing) {
        move_ideal::write(ar, p->move, ctx.now_ms);
        return !ar.failed();
    }
    p->cur_motion = motion_by_name(ctx, cur);
    p->next_motion = motion_by_name(ctx, next);
    if (!std::isfinite(p->trans_speed)) p->trans_speed = -1.0f;
    if (!std::isfinite(p->next_trans_speed)) p->next_trans_speed = -1.0f;
    if (!move_ideal::read(ar, p->move, ctx.now_ms)) return false;
    // The end nodes are shared statics whose addresses mean nothing in an archive, so they are set
    // afresh.
    p->from_node = &from_player();
    p->to_node = &to_player();
    return !ar.failed();
}

bool param_motion_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                            const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void param_motion_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                            const anim_context& ctx) {
    // The address of the local pointer serves as the slot the common path expects.
    io_instance_state(&instance, owner, ar, 0, ctx);
}

// ---- passes -----------------------------------------------------------------------------------------

bool param_motion_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t, uint32_t* finished,
                                const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // The record is fetched from the slot after relocate, which receives the slot itself and may
    // change it.
    relocate(slot, ctx);
    param_motion_instance* p = record_of(*slot);
    p->next_motion = requested_motion(ctx);
    compute_weights(*p, ctx);
    // A change happens at the start of the step.
    if (p->next_motion != p->cur_motion) to = from;
    if (p->last_update != 0xFFFFFFFFu) {
        const float v = blend_speed(p, ctx);
        // Predicts the weight at the end of the step. A rate of 1000 or more is replaced by a
        // figure that surely counts as complete.
        const float reached =
            v >= 1000.0f ? 1000.0f : float(int32_t(to - p->last_update)) * 0.001f * v + p->amount;
        if (near_one_or_above(reached)) {
            // A fade that is already full or instant gets a step of no length, so update can
            // finish it before time moves on.
            if (p->amount >= 1.0f || v >= 1000.0f) {
                to = from;
            } else if (!(std::fabs(reached - 1.0f) < 0.001f) && v > 0.0f) {
                // The step ends where the fade completes.
                const double ms = std::trunc(double(1.0f - p->amount) / double(v) * 1000.0) + 1.0;
                const uint32_t due = from + (ms < 4294967295.0 ? uint32_t(ms) : 0xFFFFFFFFu);
                // The signed difference compares the times correctly across a wrap of the clock.
                if (int32_t(due - to) < 0) to = due;
            }
        }
    }
    bool any = false;
    const anim_context q = quiet(ctx);
    // The outgoing motion gets the quiet context and no finished pointer, so its events and its
    // end are not reported as those of the source.
    if (p->first) any |= from_player().advance(&p->first, from, to, 0, nullptr, q);
    if (p->second) any |= to_player().advance(&p->second, from, to, 0, finished, ctx);
    return any;
}

// Switches first, so a change requested in advance starts its fade at t, then moves the fade and
// finally updates both ends. The weights are computed again last, after the records have moved.
bool param_motion_node::update(void** slot, uint32_t from, uint32_t t, const anim_context& ctx,
                               uint32_t* finished) {
    if (!slot || !*slot) return false;
    param_motion_instance* p = record_of(*slot);
    switch_motion(*p, t, ctx);
    if (p->last_update != 0xFFFFFFFFu) {
        const float v = blend_speed(p, ctx);
        const float reached =
            v >= 1000.0f ? 1000.0f : float(int32_t(t - p->last_update)) * 0.001f * v + p->amount;
        p->last_update = t;
        if (near_one_or_above(reached)) {
            // A complete fade drops the outgoing motion and goes idle, and the incoming one plays
            // on alone.
            p->last_update = 0xFFFFFFFFu;
            p->amount = 0.0f;
            if (p->first) stop_from_end(*p, &from_player(), &p->first, t, ctx, false);
            compute_weights(*p, ctx);
            tell("has faded into", p->cur_motion, ctx);
        } else {
            p->amount = reached;
        }
    }
    bool any = false;
    const anim_context q = quiet(ctx);
    if (p->first) any |= from_player().update(&p->first, from, t, q, nullptr);
    if (p->second) any |= to_player().update(&p->second, from, t, ctx, finished);
    compute_weights(*p, ctx);
    // Bit 0x40 is carried over the refill, while the other bits are cleared so that old ones do
    // not outlive their step. Without an incoming motion all of them stay 0.
    const uint32_t frozen = p->move.flags & 0x40u;
    p->move.flags = 0;
    if (p->second) {
        p->move.flags = frozen;
        fill_move_record(block_, p->move, to_player(), p->second, ctx);
    }
    if (p->pose_record) refresh_pose_record(p, ctx);
    return any;
}

// Keeps the base's root movement and result but replaces its move record with the instance's own.
// A pose record, when present, has the last word; an invalid one clears the flags.
bool param_motion_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                            pose_triple& out, move_ideal* record, bool& absolute,
                                            pose_triple& accumulated, float& cycle_length) {
    const bool r = transition_base_node::extract_root_motion(instance, ctx, valid, out, record, absolute,
                                                             accumulated, cycle_length);
    param_motion_instance* p = record_of(instance);
    if (p && record) {
        if (p->move.flags & move_flag_valid)
            *record = p->move;
        else
            record->flags = 0;
        if (p->pose_record) {
            if (p->pose_record->flags & move_flag_valid)
                *record = *p->pose_record;
            else
                record->flags = 0;
        }
    }
    return r;
}

// After a successful seek, notes the place it landed on, so the move record knows which part of
// the motion was jumped to. Failing to find the phase or the root still answers true, as the seek
// itself has happened.
bool param_motion_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                            const str_shared& b) {
    param_motion_instance* p = record_of(instance);
    float before = 0.0f;
    const bool had = phase(instance, ctx, before);
    if (!transition_base_node::seek_between_events(instance, ctx, a, b)) return false;
    float now = 0.0f;
    if (!p || !phase(instance, ctx, now) || (had && std::fabs(now - before) < 1e-5f)) return true;
    pose_triple root;
    if (!root_transform(instance, ctx, root, now)) return true;
    // The jump marks move forward and not back. Landing on 0.6 with marks at 0.2 and 0.4 sets them
    // to 0.6 and 0.601, both with the root at that phase; the limits 0.999 and 1 keep the first
    // below the second.
    if (now > p->move.jump_from) {
        p->move.jump_from = std::fmin(now, 0.999f);
        p->move.at_from = root;
    }
    if (now >= p->move.jump_to) {
        p->move.jump_to = std::fmin(now + 0.001f, 1.0f);
        p->move.at_to = root;
    }
    return true;
}

// The incoming motion alone speaks for the source; without one there is no phase.
bool param_motion_node::phase(void* instance, const anim_context& ctx, float& fraction) {
    param_motion_instance* p = record_of(instance);
    return p && p->second && to_player().phase(p->second, ctx, fraction);
}

bool param_motion_node::time_to_phase(void* instance, float ph, uint32_t now, uint32_t& due) {
    param_motion_instance* p = record_of(instance);
    // With nothing playing there is nothing to wait for, so the time is due at once.
    if (!p || !p->second) {
        due = now;
        return true;
    }
    return to_player().time_to_phase(p->second, ph, now, due);
}

bool param_motion_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    param_motion_instance* p = record_of(instance);
    return p && p->second && to_player().is_looped(p->second, ctx, looped);
}

// Refuses while a real motion is still fading out; an outgoing record without a motion does not
// count.
bool param_motion_node::can_restart(void* instance) {
    param_motion_instance* p = record_of(instance);
    if (!p || !p->first) return true;
    return player_record(p->first)->play_motion == 0xFFFF;
}
