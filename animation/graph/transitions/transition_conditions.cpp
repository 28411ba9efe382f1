/*
 * Decides whether a transition may be taken, and when, from events, playback progress, playback
 * time and graph parameters. check runs these tests in that order and stops at the first that
 * fails, while out_time gathers the moment at which the transition may start. One routine,
 * io_keys, both reads and writes the record, and parameters are stored by name and resolved to
 * skeleton indices on load. Evaluation changes nothing in the conditions; results leave through
 * out_time and the return value.
 */
#include "animation/graph/transitions/transition_conditions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "animation/graph/anim_node.h"
#include "animation/graph/sources/motion_source_state.h"
#include "animation/graph/node_container.h"
#include "animation/graph/param_value_io.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

bool is_id_kind(uint8_t k) {
    return k == 10 || k == 12 || k == 13;
}

// Takes the id from the first two payload bytes, whichever id kind it is. Callers check is_id_kind
// first.
uint16_t id_of(const vs_value& v) {
    uint16_t u = 0;
    std::memcpy(&u, v.payload, sizeof u);
    return u;
}

// Id kinds are interchangeable here, so a bound of kind 10 accepts a value of kind 12. Kinds 0, 4
// and 6 must match exactly.
bool fits(const vs_value& bound, const vs_value& v) {
    const uint8_t k = bound.type;
    if (k == 0 || k == 4 || k == 6) return v.type == k;
    return is_id_kind(v.type);
}

// The kinds a stored constant may hold.
bool fits_kind(uint8_t k) {
    return k == 0 || k == 4 || k == 6 || is_id_kind(k);
}

bool contains(const u_vector<str_shared>& list, const str_shared& name) {
    for (const str_shared& s : list)
        if (s == name) return true;
    return false;
}

// Returns the index of the first parameter with this name. 0xFFFF, for no skeleton, an empty name
// or no match, makes params_hold skip the condition.
uint16_t resolve(const skeleton* s, const str_shared& n) {
    if (!s || n.empty()) return 0xFFFF;
    const u_vector<skeleton::param>& list = s->params();
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i].name == n) return uint16_t(i);
    return 0xFFFF;
}

// The archive calls take eight names at a time; only the first two map to bits in flags.
const char* const flag_names[8] = {"flags", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};

} // namespace

bool param_condition_holds(const param_condition& c, const vs_value& v, float loop) {
    // Unset also covers a value whose kind differs from value0's: with value0 of kind 4, a value
    // of kind 6 counts as unset.
    if (c.op == param_condition::op_unset) return v.type == 0 || v.type != c.value0.type;
    if (c.op == param_condition::op_set) return v.type != 0;
    // Matching one bound's kind is enough; the other bound then leaves its side open in the
    // numeric tests below.
    if (!fits(c.value0, v) && !fits(c.value1, v)) return false;
    if (c.op != param_condition::op_in_range) return false;
    // Strings have no order, so the two bounds act as alternatives: the value must equal one of
    // them. An empty value holds if either bound is missing or empty.
    if (v.type == vs_value::type_string) {
        const str_shared* s = v.string();
        const str_shared* a = c.value0.string();
        const str_shared* b = c.value1.string();
        const bool a_empty = !a || a->empty(), b_empty = !b || b->empty();
        if (s && !s->empty()) return (a && *a == *s) || (b && *b == *s);
        return a_empty || b_empty;
    }
    if (v.type == vs_value::type_fp32) {
        const float f = v.as_fp32();
        const bool has_lo = c.value0.type == vs_value::type_fp32,
                   has_hi = c.value1.type == vs_value::type_fp32;
        const float lo = c.value0.as_fp32(), hi = c.value1.as_fp32();
        // The range includes lo but not hi, so equal bounds match no float.
        auto in = [&](float x) { return (!has_lo || x >= lo) && (!has_hi || x < hi); };
        // A looping parameter is also tried one period down and up, so a range may cross the seam.
        // With lo 350, hi 370 and loop 360, a value of 5 fails as 5 and as -355 but holds as 365.
        if (loop >= 1e-7f) return in(f) || in(f - loop) || in(f + loop);
        return in(f);
    }
    if (is_id_kind(v.type)) {
        const uint16_t u = id_of(v);
        // Unlike the float range, both ends are included, so bounds of 5 and 5 match exactly id 5.
        return (!is_id_kind(c.value0.type) || u >= id_of(c.value0)) &&
               (!is_id_kind(c.value1.type) || u <= id_of(c.value1));
    }
    return false;
}

namespace {

// The name a writer gives a condition's parameter: the skeleton's while one names it, else the
// stored name when no skeleton is known.
str_shared condition_param_text(const param_condition& c, const skeleton* s) {
    const char* text = s || !c.param_name.c_str() ? "" : c.param_name.c_str();
    if (s && c.param != 0xFFFF && c.param < s->params().size() && s->params()[c.param].name.c_str())
        text = s->params()[c.param].name.c_str();
    return str_shared(text);
}

// One parameter condition's keys in its section, for the reader and the writer.
bool io_condition(archive_stream& ar, param_condition& c, const skeleton* s) {
    const bool w = ar.is_writer();
    str_shared name = w ? condition_param_text(c, s) : str_shared();
    io(ar, "param", name);
    if (!w) {
        c.param = resolve(s, name);
        c.param_name = name;
    }
    io_param_value(ar, "value0", c.value0);
    io_param_value(ar, "value1", c.value1);
    io(ar, "op", c.op);
    return !ar.failed();
}

} // namespace

bool transition_conditions::io_keys(archive_stream& ar, const anim_context* ctx) {
    const bool w = ar.is_writer();
    // ctx is null when writing, so it may be dereferenced only on reading paths. The skeleton is
    // kept because save has no context to take it from.
    if (!w) skeleton_ = ctx->skeleton_desc;
    io(ar, "request_cond", request_cond);
    io(ar, "events_cond", io_str_array16(events_cond));
    io(ar, "max_wait_time", max_wait_time);
    bool b[8] = {w && (flags & mode_next_event) != 0, w && (flags & mode_no_event_ahead) != 0};
    if (w) {
        ar.write_bool8(0, flag_names, b);
    } else {
        bool* const outs[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
        ar.read_bool8(0, flag_names, outs);
        flags = uint8_t((b[0] ? mode_next_event : 0) | (b[1] ? mode_no_event_ahead : 0));
    }
    io(ar, "progress_cond", progress_cond);
    io(ar, "current_time_cond", current_time_cond);
    // The count is stored twice: this one says how many records follow, and the one after them
    // sets the final size.
    uint32_t pre = params.size();
    io(ar, "param_cond_cnt_pre", pre);
    if (!w) {
        if (ar.failed()) return false;
        // Every record takes bytes: a larger count is damaged.
        if (pre > ar.bytes_left(0)) return anim_load_fail(*ctx, "%u parameter conditions do not fit", pre);
        // Emptied first, so conditions from an earlier load do not linger under the new records.
        params.free();
        if (!params.resize(pre)) return anim_load_fail(*ctx, "no memory for parameter conditions");
    }
    for (uint32_t i = 0; i < pre; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "param_cond%u", i);
        param_condition& c = params[i];
        if (w) {
            // The writer puts the keys into the same stream after opening the section, while the
            // reader gets a separate stream for each section.
            ar.write_section(0, key);
            io_condition(ar, c, skeleton_);
            continue;
        }
        ref_ptr<archive_stream> s = ar.open_section(0, key);
        if (!s) return anim_load_fail(*ctx, "\"%s\" is missing", key);
        if (!io_condition(*s, c, skeleton_)) return false;
        // Checked on load, since an unknown op would otherwise make param_condition_holds fail on
        // every evaluation.
        if (c.op > param_condition::op_in_range && c.op != param_condition::op_none)
            return anim_load_fail(*ctx, "a parameter condition has op %u", c.op);
        if (!fits_kind(c.value0.type) || !fits_kind(c.value1.type))
            return anim_load_fail(*ctx, "a parameter condition holds a value of kind %u",
                                  fits_kind(c.value0.type) ? c.value1.type : c.value0.type);
    }
    uint32_t count = params.size();
    io(ar, "param_cond_cnt", count);
    if (w) return true;
    if (ar.failed()) return false;
    if (count > pre + ar.bytes_left(0))
        return anim_load_fail(*ctx, "%u parameter conditions do not fit", count);
    // A smaller final count drops records from the end. A larger one adds default conditions,
    // whose op_none makes params_hold pass over them.
    if (!params.resize(count)) return anim_load_fail(*ctx, "no memory for parameter conditions");
    return true;
}

bool transition_conditions::load(archive_stream& ar, const anim_context& ctx) {
    return io_keys(ar, &ctx);
}

void transition_conditions::save(archive_stream& ar) const {
    const_cast<transition_conditions*>(this)->io_keys(ar, nullptr);
}

// Tries the events already recorded in the sink first, then one of three ways of looking ahead,
// chosen by flags. mode_next_event wins if both bits are set. An undecided result lets check apply
// max_wait_time, whereas 0 refuses outright.
int transition_conditions::events_state(uint32_t now, uint32_t& out_time, anim_node* from,
                                        void* from_instance, anim_node* to,
                                        const u_vector<str_shared>& synch_events,
                                        const anim_context& ctx) const {
    if (events_cond.empty()) return 1;
    if (const auto* sink = static_cast<const motion_event_sink*>(ctx.event_sink)) {
        for (const str_shared& name : events_cond)
            for (const motion_event_record& r : sink->records)
                if (r.name == name && r.event_time >= 0.0f) {
                    // The record's offset places the event within the step: now 1000 and offset 20
                    // give 1020. The search follows the order of events_cond, so the first match
                    // counts, not necessarily the earliest.
                    if (now + r.offset < out_time) out_time = now + r.offset;
                    return 1;
                }
    }
    float t1 = 0.0f;
    str_shared e1;
    if (flags & mode_next_event) {
        // The next synch event of any name decides: none ahead is undecided, and one that is not
        // in events_cond fails.
        if (!from || !from->find_synch_event(from_instance, ctx, synch_events, t1, e1)) return -1;
        if (!contains(events_cond, e1)) return 0;
        out_time = now;
        return 1;
    }
    if (flags & mode_no_event_ahead) {
        // Here finding a listed event means waiting, and the condition holds once none is ahead.
        if (from && from->find_synch_event(from_instance, ctx, events_cond, t1, e1)) return -1;
        out_time = now;
        return 1;
    }
    if (!to || synch_events.empty()) return 0;
    // Without a mode bit, both ends must agree on their next event, looking only at names found in
    // both events_cond and synch_events.
    u_vector<str_shared> common;
    for (const str_shared& n : events_cond)
        if (contains(synch_events, n)) common.push_back(n);
    if (common.empty()) return -1;
    float t2 = 0.0f;
    str_shared e2;
    if (!from || !from->find_synch_event(from_instance, ctx, common, t1, e1)) return -1;
    if (!to->find_synch_event_static(ctx, common, t2, e2)) return -1;
    if (e1 != e2) return 0;
    // The event in the state being left may come at most just under 0.001 later than in the
    // target. Times of 0.25 against 0.30 hold, 0.30 against 0.25 fail.
    if (t1 > t2 && t1 - t2 >= 0.001f) return 0;
    out_time = now;
    return 1;
}

bool transition_conditions::params_hold(const anim_context& ctx) const {
    for (const param_condition& c : params) {
        // A condition with an unresolved parameter or no op is skipped, so it never blocks the
        // transition.
        if (c.param == 0xFFFF || c.op == param_condition::op_none) continue;
        vs_value empty;
        // A parameter beyond the context's table, or a context without one, is tested as a
        // default-made value instead of being skipped.
        const vs_value& v = ctx.params && c.param < ctx.params->size() ? (*ctx.params)[c.param] : empty;
        float loop = 0.0f;
        if (ctx.skeleton_desc && c.param < ctx.skeleton_desc->params().size())
            loop = ctx.skeleton_desc->params()[c.param].loop;
        if (!param_condition_holds(c, v, loop)) return false;
    }
    return true;
}

// out_time starts at 0xFFFFFFFF, meaning no moment found yet, and the tests narrow or replace it.
// request_cond takes no part here, so a caller has to match requests itself.
bool transition_conditions::check(bool planning, uint32_t now, uint32_t deadline, uint32_t& out_time,
                                  const uint32_t* ended, anim_node* from, void* from_instance, anim_node* to,
                                  const u_vector<str_shared>& synch_events, const anim_context& ctx) const {
    out_time = 0xFFFFFFFFu;
    const int ev = events_state(now, out_time, from, from_instance, to, synch_events, ctx);
    if (ev == 0) return false;
    if (ev < 0) {
        // An undecided event refuses the transition only at the wait_for_events setting; any other
        // max_wait_time lets the remaining tests run, with now as the moment.
        if (max_wait_time == wait_for_events) return false;
        out_time = now;
    }
    if (progress_cond >= 0.0f) {
        if (planning) {
            // Caps the search at the step's end but keeps an earlier event time: with a deadline
            // of 1033, an event at 1020 stays 1020.
            if (deadline < out_time) out_time = deadline;
            // The added 0.001 aims slightly past the limit, so rounding is less likely to make the
            // later checking pass fall short of it.
            if (!from || !from->time_to_phase(from_instance, progress_cond + 0.001f, now, out_time))
                return false;
        } else {
            float p = 0.0f;
            if (from && from->phase(from_instance, ctx, p)) {
                // A finished source counts as one full cycle further on: a phase of 0.1 becomes
                // 1.1 and meets a limit of 0.95.
                if (ended && *ended) p += 1.0f;
                // Written as a negated comparison so that a NaN phase fails. A source that reports
                // no phase skips this test, whereas planning refuses without a source.
                if (!(p >= progress_cond)) return false;
            }
        }
    }
    if (current_time_cond >= 0.0f) {
        if (planning) {
            if (deadline < out_time) out_time = deadline;
            if (!from || !from->time_to_position(from_instance, current_time_cond + 0.001f, now, out_time))
                return false;
        } else {
            float t = 0.0f;
            if (from && from->current_time(from_instance, ctx, t) && !(t >= current_time_cond)) return false;
        }
    }
    if (!params_hold(ctx)) return false;
    // No test named a moment, so the transition may start at once.
    if (out_time == 0xFFFFFFFFu) out_time = now;
    return true;
}
