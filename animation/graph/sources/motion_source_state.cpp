/*
 * Keeps two clocks in step for one playing motion: a game-time step becomes motion time through
 * the speed, and the motion events passed on the way become records for the sink. start fills the
 * record; after that advance moves time first, then the event cursor, then the weight, while peek
 * runs the same arithmetic on local copies. The cursor is the pair e_id and e_time_to_fire, where
 * the fire time is unwrapped and therefore has to shift whenever the motion time is rebased. The
 * wrap helpers pull old times close to the new one, which bounds how many loops a long step
 * replays. The search functions at the end walk from that cursor without moving it.
 */
#include "animation/graph/sources/motion_source_state.h"

#include <cmath>

#include "animation/data/motion.h"
#include "animation/graph/move_ideal.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

// Stands for an instant fade: even one millisecond at this rate takes the weight far past 1.
constexpr float big_rate = 3.4028235e37f;

// Both comparisons fail for a NaN, which is handed back as it came.
float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Milliseconds of a non-negative float, saturating at the top of u32.
uint32_t saturate_ms(double ms) {
    // Written as a negation so that a NaN ends up here too, before the cast to an integer, which
    // would be undefined for it.
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(ms);
}

// The test is made on the difference, since a + b itself would already have wrapped.
uint32_t add_saturated(uint32_t a, uint32_t b) {
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}

// Turns the motion time an event fired at into a game-time offset. With base_time and from at
// 1000, speed 1, a previous motion time of 0.5 and fire at 0.75, the distance is 0.25 s, at
// becomes 1000 + 1 + 250 = 1251 and the offset 251.
void append_event(const motion_event_handler& h, const motion_event& e, uint16_t motion_id, float fire,
                  float now) {
    // fire_motion_events still moves its cursor when this returns early, so a step without a sink
    // consumes its events.
    if (!h.sink || !h.track) return;
    const motion_source_state& t = *h.track;
    const float s = t.speed;
    // An event lying before the previous motion time counts as passed at the start of the step,
    // hence the lower bound of 0.
    const float d = s > 0.0f ? std::fmax(0.0f, (fire - h.prev_motion_time) / s) : 0.0f;
    const uint32_t at =
        add_saturated(add_saturated(h.base_time, 1u), saturate_ms(std::floor(double(d) * 1000.0)));
    // Taking the later of the two times first keeps the unsigned subtraction from wrapping when
    // the event is timed before from.
    const uint32_t offset = (at > h.from ? at : h.from) - h.from;
    const float length = t.total_time_f;
    float wrapped = fire;
    // The phase has to be taken within one loop: a fire time of 2.5 in a motion of length 2 is
    // wrapped to 0.5. The record's fire_time stays unwrapped.
    if (t.looped() && length > 0.0f) wrapped = fire - std::trunc(fire / length) * length;
    motion_event_record r;
    r.event_time = e.time;
    r.name = e.name;
    r.parameter = e.value;
    r.phase = clamp01(wrapped * t.inv_end_time_f);
    r.offset = offset;
    r.fire_time = fire;
    r.lateness = now - fire;
    r.motion_id = motion_id;
    h.sink->append(r);
}

} // namespace

// The cast truncates, so 0.5 gives 32767.5 and then 32767. Values outside the range go to the
// nearer end, and a NaN fails v > 0 and gives 0.
uint16_t encode_mark(float f) {
    if (std::fabs(f) < 1e-5f) return 0;
    if (std::fabs(f - 1.0f) < 1e-5f) return 0xFFFF;
    const float v = f * 65535.0f;
    if (!(v > 0.0f)) return 0;
    return v >= 65535.0f ? uint16_t(0xFFFF) : uint16_t(v);
}

// A motion of 2 s to be played in 4 s gets speed 0.5. One to be played in 0.1 s would need 20,
// which a factor of 1 cuts to 4.
float fit_speed(float length, float duration, float factor) {
    float s;
    if (std::fabs(length - duration) < 1e-5f)
        s = 1.0f;
    else if (duration != 0.0f)
        s = length / duration;
    else
        s = 4.0f * factor;
    if (s > 4.0f * factor) s = 4.0f * factor;
    // The lower bound comes after the cap and wins over it when the factor is below 0.00025. The
    // negated test also replaces a NaN or a negative ratio, so callers may divide by the result.
    if (!(s >= 0.001f)) s = 0.001f;
    return s;
}

// Adds whole lengths to p until it lies at most one length behind t. With length 2 and t = 7.5, p
// = 1 is 6.5 behind, so three lengths are added and 7 is returned. A p ahead of t comes back
// unchanged, which keeps an event that is not yet due where it is.
float wrap_prev_time(float t, float p, float length) {
    if (t - p <= length) return p;
    if (t - p <= 2.0f * length) return p + length;
    // A length of 0 or less leaves p alone, as the division below needs a positive one.
    if (!(length > 0.0f)) return p;
    // The quotient is formed in double to keep it accurate for large times. Narrowing to float can
    // still leave the result slightly more than a length behind, which the last test corrects.
    double q = double(p) + std::trunc((double(t) - double(p)) / double(length)) * double(length);
    float r = float(q);
    if (t - r > length) r += length;
    return r;
}

float wrap_fire_time(float t, float f, float length) {
    // A step that lands exactly on a due event keeps its fire time: moving it back a length there
    // fired the event twice in that step.
    return wrap_prev_time(t, f, length);
}

// Appends one record per passed event and leaves index and fire_time at the first event still
// ahead. An event due exactly at now fires in this step. The gaps between neighbours are added to
// fire_time, so it keeps growing across loops just as the motion time does.
void fire_motion_events(float now, float& fire_time, uint16_t& index, const motion& m, bool looped,
                        float length, const motion_event_handler& h) {
    const uint32_t n = m.events.size();
    if (fire_time > now || n == 0) return;
    // An index past the end, as a finished motion leaves it, restarts at the first event once its
    // fire time has been set again.
    uint32_t i = index < n ? index : 0;
    const uint16_t id = h.track ? h.track->motion_id : uint16_t(0xFFFF);
    // One length may hold every event once; a step covers a few lengths at most (the replay is
    // bounded), so this bound is never what stops a well-formed track.
    for (uint32_t guard = 0; guard < 64u * n + 64u; ++guard) {
        append_event(h, m.events[i], id, fire_time, now);
        const uint32_t old = i;
        ++i;
        bool wrapped = false;
        if (i >= n) {
            if (!looped) {
                // The cursor stays past the last event: searches from it fail.
                fire_time = track_no_event;
                index = uint16_t(n);
                return;
            }
            i = 0;
            wrapped = true;
        }
        // With a single event, or with first and last at the same time, the difference across the
        // loop end would be 0 and the fire time would stand still, so a full length is used.
        // Otherwise, events at 0.2 and 1.8 in a length of 2 give 0.2 - 1.8 + 2 = 0.4 across the
        // loop end.
        float gap;
        if (old == i)
            gap = length;
        else if (wrapped && std::fabs(m.events[n - 1].time - m.events[0].time) < 1e-5f)
            gap = length;
        else {
            gap = m.events[i].time - m.events[old].time;
            if (gap < 0.0f) gap += length;
        }
        fire_time += gap;
        if (!(fire_time <= now)) break;
    }
    index = uint16_t(i);
}

// Offset, phase and fire time keep their defaults of 0, which places the record at the step's from
// time.
void append_start_record(motion_event_sink* sink, const str_shared& motion_name, uint16_t motion_id) {
    if (!sink) return;
    motion_event_record r;
    r.event_time = -1.0f;
    r.name = motion_name;
    r.motion_id = motion_id;
    sink->append(r);
}

// Overwrites the playback fields for a new run. A null motion gives no fade rates, one frame of
// length and no events. motion_id is not touched here, so whoever wants it in the event records
// sets it separately.
void motion_source_state::start(const motion* m, bool root_wanted, bool absolute, bool loop, bool reversed,
                                float spd, float start_time, float end_time, float begin_fraction,
                                float end_fraction, uint32_t now) {
    if (absolute) {
        // With both rates at the top of the float range, the weight chosen below is 1 from the
        // first moment.
        accrue = falloff = 3.4028235e38f;
    } else {
        accrue = m ? m->accrue : 0.0f;
        falloff = m ? m->falloff : 0.0f;
        if (accrue >= 1000.0f) accrue = big_rate;
        if (falloff >= 1000.0f) falloff = big_rate;
    }
    state = 2;
    cur_time = prev_time = now;
    // A motion that leaves at once starts at full weight if it also enters at once, otherwise at
    // what 10 ms of fading in would give: an accrue of 5 starts it at 0.05. The others start just
    // above 0.
    if (falloff > 1000.0f)
        amount = accrue > 1000.0f ? 1.0f : accrue * 0.01f;
    else
        amount = 1e-7f;
    cur_time_f = prev_time_f = start_time;
    speed = spd;
    total_time_f = m ? m->length() : motion::frame_time;
    end_time_f = end_time;
    // An end time of 0 or less gives an inverse of 0, so the phase reads 0 and the loop test in
    // advance finds no crossing.
    inv_end_time_f = end_time > 0.0f ? 1.0f / end_time : 0.0f;
    // The plain assignment drops every bit of an earlier run, so it has to come before reset_root,
    // which adds to these flags.
    flags = track_playing;
    if (loop) flags |= track_looped;
    if (reversed) flags |= track_reversed;
    if (root_wanted) flags |= track_root_wanted;
    if (absolute) flags |= track_absolute;
    e_id = 0;
    // The cursor begins at the first event whatever start_time is. seek_events places it for a
    // start further in.
    e_time_to_fire = m && !m->events.empty() ? m->events[0].time : track_no_event;
    reset_root(start_time > 1e-7f);
    mo = m;
    mark_begin = encode_mark(begin_fraction);
    mark_end = encode_mark(end_fraction);
}

// Sets the accumulated root movement and its inverse to identity and stamps it with cur_time,
// which must therefore be set before the call. The playing, looped and wanted bits survive. A late
// start asks for a resample, as the root is then not at the motion's first frame.
void motion_source_state::reset_root(bool started_late) {
    mov_pos = {0.0f, 0.0f, 0.0f};
    mov_quat = {0.0f, 0.0f, 0.0f, 1.0f};
    mov_pos_inv = {-0.0f, -0.0f, -0.0f};
    mov_quat_inv = {-0.0f, -0.0f, -0.0f, 1.0f};
    mov_time = cur_time;
    flags = uint8_t(flags & ~(track_root_seam | track_root_resample | track_root_taken));
    if (started_late) flags |= track_root_resample;
}

// Moves the motion time, fires events, then moves the weight. A repeated call for the same time
// changes nothing and answers true, even while fading out.
bool motion_source_state::advance(uint32_t from, uint32_t now, const anim_context& ctx,
                                  uint32_t* end_reached) {
    if (now == cur_time) return true;
    const uint32_t old_time = cur_time;
    prev_time = cur_time;
    cur_time = now;
    // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms. For the same reason a now before cur_time would read as a step of weeks.
    const float dt = float(uint32_t(now - old_time)) * 0.001f;
    if (playing()) {
        const float old = cur_time_f;
        const float nw = old + dt * speed;
        if (end_reached) {
            // For a loop, an end is a change in the whole number of end times played: with an end
            // time of 2, going from 1.9 to 2.1 takes the quotient from 0.95 to 1.05.
            const bool ended = looped() ? std::trunc(nw * inv_end_time_f) > std::trunc(old * inv_end_time_f)
                                        : nw >= end_time_f;
            if (ended) *end_reached = 1;
        }
        cur_time_f = nw;
        // The previous and fire times are brought near the new time before the events are walked,
        // so a step over many loops reports about the last one and not each loop it skipped.
        prev_time_f = wrap_prev_time(nw, old, total_time_f);
        e_time_to_fire = wrap_fire_time(nw, e_time_to_fire, total_time_f);
        if (mo && nw >= e_time_to_fire && !mo->events.empty()) {
            motion_event_handler h;
            h.sink = static_cast<motion_event_sink*>(ctx.event_sink);
            h.track = this;
            h.base_time = prev_time;
            h.from = from;
            h.prev_motion_time = prev_time_f;
            fire_motion_events(nw, e_time_to_fire, e_id, *mo, looped(), total_time_f, h);
        }
        // Comes after the events, because they are timed from the motion times as they stood
        // before the loops are dropped.
        if (looped() && nw > 4.0f * total_time_f) drop_loops();
    } else if (end_reached) {
        *end_reached = 1;
    }
    if (state == 1) {
        amount += dt * accrue;
        if (amount > 1.0f) amount = 1.0f;
        // A finished motion is held at its length and marked as not playing. Later steps skip the
        // time and event part and report the end through the else branch above.
        if (!looped() && total_time_f < cur_time_f) {
            cur_time_f = prev_time_f = total_time_f;
            flags = uint8_t(flags & ~track_playing);
        }
    } else if (state == 2) {
        amount += dt * accrue;
        // Reaching the end while still fading in moves the record to state 1, where the weight
        // goes on rising by the same rate.
        if (!looped() && total_time_f < cur_time_f) {
            cur_time_f = prev_time_f = total_time_f;
            flags = uint8_t(flags & ~track_playing);
            state = 1;
        }
        if (amount >= 1.0f) {
            amount = 1.0f;
            state = 1;
        }
    } else {
        amount -= dt * falloff;
        // The negated test makes a NaN weight end the record as well.
        if (!(amount > 0.0f)) return false;
    }
    return true;
}

// Works on copies of the fire time and index, so the advance that follows finds the same events
// again. Times are measured from cur_time, which that advance will make its prev_time, and both
// therefore compute their offsets from the same base.
void motion_source_state::peek(uint32_t from, uint32_t target, const anim_context& ctx,
                               uint32_t* end_reached) const {
    if (target == cur_time) return;
    if (!playing()) {
        if (end_reached) *end_reached = 1;
        return;
    }
    const float old = cur_time_f;
    const float nw = old + speed * float(uint32_t(target - cur_time)) * 0.001f;
    if (end_reached) {
        const bool ended =
            looped() ? std::trunc(nw * inv_end_time_f) > std::trunc(old * inv_end_time_f) : nw >= end_time_f;
        if (ended) *end_reached = 1;
    }
    // Without a sink there is nothing left to do here, whereas advance has to move its cursor even
    // then.
    if (!mo || mo->events.empty() || !ctx.event_sink) return;
    float fire = wrap_fire_time(nw, e_time_to_fire, total_time_f);
    uint16_t index = e_id;
    if (nw < fire) return;
    motion_event_handler h;
    h.sink = static_cast<motion_event_sink*>(ctx.event_sink);
    h.track = this;
    h.base_time = cur_time;
    h.from = from;
    h.prev_motion_time = wrap_prev_time(nw, cur_time_f, total_time_f);
    fire_motion_events(nw, fire, index, *mo, looped(), total_time_f, h);
}

// A looped time of 5 in a length of 2 gives 1.
float motion_source_state::current_time() const {
    float t = cur_time_f;
    if (looped() && total_time_f > 0.0f) t -= std::trunc(t / total_time_f) * total_time_f;
    return t;
}

float motion_source_state::phase() const {
    // The clamp also covers a non-looped time that has run past the end time while fading out.
    return clamp01(current_time() * inv_end_time_f);
}

// Shifts the motion time, the previous time and the fire time together. A loop whose previous time
// would turn negative is raised by whole lengths, keeping the gap between the two. With length 2,
// current 8.5, previous 7.9 and delta -8, the previous time becomes -0.1, is raised to 1.9, and
// the current one becomes 2.5; the fire time moves by -6.
void motion_source_state::rebase(float delta) {
    const float gap = cur_time_f - prev_time_f;
    float applied = delta;
    float nc = cur_time_f + delta, np = prev_time_f + delta;
    if (!looped()) {
        if (nc < 0.0f) nc = 0.0f;
        if (np < 0.0f) np = 0.0f;
    } else if (np < 0.0f) {
        const float L = total_time_f;
        // Lengths under a millisecond are not divided by. The previous time goes to 0 and the gap
        // alone is kept.
        if (L >= 0.001f) {
            float raised = std::trunc(-np / L) * L;
            if (np + raised < 0.0f) raised += L;
            np += raised;
            nc = np + gap;
            applied += raised;
        } else {
            applied -= np;
            np = 0.0f;
            nc = gap;
        }
    }
    cur_time_f = nc;
    prev_time_f = np;
    // A motion that had stopped at its end plays again after a shift, and its root has to be
    // sampled afresh at the new time.
    flags |= track_playing | track_root_resample;
    // The no-event value is compared for equality elsewhere, so it must not be shifted.
    if (e_time_to_fire != track_no_event) e_time_to_fire += applied;
}

// Rebases, then searches the events again, since a jump may pass over some that must not fire. The
// pose record is told of progress when the phase has grown by at least 0.01, so a jump backwards
// leaves it alone.
void motion_source_state::shift_time(float delta, const anim_node* node, const anim_context& ctx) {
    const float before = phase();
    rebase(delta);
    seek_events(cur_time_f);
    if (pose_record && node && phase() >= before + 0.01f)
        move_ideal::update_progress(*node, this, &pose_record, ctx);
}

// At 8.5 in a length of 2, four loops are complete and 8 is taken off.
void motion_source_state::drop_loops() {
    if (!(total_time_f > 0.0f)) return;
    rebase(-std::floor(cur_time_f / total_time_f) * total_time_f);
}

// Places the cursor at the first event not before t, by a binary search that needs the events
// sorted by time. With events at 0.5 and 1.5 and length 2, t = 2.6 gives index 1 and fire time
// 3.5, and t = 3.8 gives index 0 and 4.5 in the next loop.
void motion_source_state::seek_events(float t) {
    e_id = 0;
    if (!mo || mo->events.empty()) {
        e_time_to_fire = track_no_event;
        return;
    }
    const float L = total_time_f > 0.0f ? total_time_f : motion::frame_time;
    const float base = std::floor(t / L) * L;
    // The millisecond of slack keeps an event that t lands on, give or take rounding, as still to
    // fire.
    const float key = t - base - 0.001f;
    uint32_t lo = 0, hi = mo->events.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (mo->events[mid].time < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < mo->events.size()) {
        e_id = uint16_t(lo);
        e_time_to_fire = base + mo->events[lo].time;
    } else {
        e_time_to_fire = base + mo->events[0].time + L;
    }
}

// Returns the cursor to the first event in the first loop without moving the motion time.
void motion_source_state::rewind_events() {
    e_id = 0;
    e_time_to_fire = mo && !mo->events.empty() ? mo->events[0].time : track_no_event;
}

// out is read before it is written: the caller puts its limit there, and the answer says whether
// the phase is reached by then. From phase 0.25 to 0.75 in a length of 2 at speed 1 takes 1000 ms,
// so out becomes now + 1001. The extra millisecond makes up for rounding down.
bool motion_source_state::time_at_phase(float p, uint32_t now, uint32_t& out) const {
    const float ph = phase();
    if (p <= ph) {
        out = now;
        return true;
    }
    const double ms = speed > 0.0f ? std::floor(double(p - ph) * total_time_f / speed * 1000.0) : 0.0;
    const uint32_t target = add_saturated(add_saturated(now, saturate_ms(ms)), 1u);
    const bool r = out >= target;
    out = target;
    return r;
}

// Uses out as both limit and result, like time_at_phase. x is a time within one length; a
// difference under a millisecond counts as being there already.
bool motion_source_state::time_at_motion_time(float x, uint32_t now, uint32_t& out) const {
    const float cur = current_time();
    float d = cur - x;
    if (std::fabs(d) < 0.001f) {
        out = now;
        return true;
    }
    const float L = total_time_f;
    if (looped()) {
        // Across the loop end the shorter way round decides: at 1.9995 in a length of 2, x = 0 is
        // half a millisecond away, which counts as reached.
        if (d > L * 0.5f)
            d -= L;
        else if (d < -L * 0.5f)
            d += L;
        if (std::fabs(d) < 0.001f) {
            out = now;
            return true;
        }
    }
    if (!(speed > 0.0f)) {
        out = now;
        return true;
    }
    // A target behind the current time is met in the next loop: from 1.5 to 0.5 in a length of 2
    // at speed 1 gives -1 + 2 = 1 s. The test on step keeps the loop from running forever.
    double g = double(x - cur) / speed;
    const double step = double(L) / speed;
    if (step > 0.0)
        while (g < 0.0)
            g += step;
    const uint32_t ms = saturate_ms(std::floor(g * 1000.0));
    if (ms == 0) {
        out = now;
        return true;
    }
    const uint32_t target = add_saturated(now, ms);
    const bool r = out >= target;
    out = target;
    return r;
}

// The stored fields, once for the save and the load.
bool motion_source_state::io(archive_stream& ar, uint32_t now) {
    ::io(ar, "cur_time", io_time_age(cur_time, now));
    ::io(ar, "prev_time", io_time_age(prev_time, now));
    ::io(ar, "cur_time_f", cur_time_f);
    ::io(ar, "prev_time_f", prev_time_f);
    ::io(ar, "total_time_f", total_time_f);
    ::io(ar, "end_time_f", end_time_f);
    ::io(ar, "inv_end_time_f", inv_end_time_f);
    ::io(ar, "amount", amount);
    ::io(ar, "accrue", accrue);
    ::io(ar, "falloff", falloff);
    ::io(ar, "speed", speed);
    ::io(ar, "state", state);
    ::io(ar, "flags", io_flags(flags));
    ::io(ar, "e_id", e_id);
    ::io(ar, "e_time_to_fire", e_time_to_fire);
    ::io(ar, "mov_time", io_time_age(mov_time, now));
    ::io(ar, "mov_quat", mov_quat);
    ::io(ar, "mov_pos", mov_pos);
    ::io(ar, "mov_quat_inv", mov_quat_inv);
    ::io(ar, "mov_pos_inv", mov_pos_inv);
    return !ar.failed();
}

// The motion pointer, its id and the two marks are not among the stored fields and keep their
// values, so the owner has to supply them.
bool motion_source_state::load(archive_stream& ar, uint32_t now) {
    if (!io(ar, now)) return false;
    // What later divides or multiplies by these stays finite and positive.
    if (!(total_time_f > 0.0f) || !std::isfinite(total_time_f)) total_time_f = motion::frame_time;
    if (!std::isfinite(cur_time_f)) cur_time_f = 0.0f;
    // Must follow the check of cur_time_f, whose repaired value it takes over.
    if (!std::isfinite(prev_time_f)) prev_time_f = cur_time_f;
    if (!std::isfinite(inv_end_time_f) || inv_end_time_f < 0.0f) inv_end_time_f = 0.0f;
    if (!(speed > 0.0f) || !std::isfinite(speed)) speed = 1.0f;
    return true;
}

void motion_source_state::save(archive_stream& ar, uint32_t now) const {
    // io takes its fields by non-const reference to serve both directions, so the const record is
    // written from a copy.
    motion_source_state out = *this;
    out.io(ar, now);
}

// An empty list takes every event.
static bool event_named(const motion& m, uint32_t k, const u_vector<str_shared>& names) {
    if (names.empty()) return true;
    for (const str_shared& s : names)
        if (s == m.events[k].name) return true;
    return false;
}

// Walks forward from the cursor, looking at each event at most once, and leaves both outputs alone
// on failure. With events at 0.5 and 1.5, length 2 and the cursor on the second at 1.5, the first
// is found at 1.5 + 2 - 1.5 + 0.5 = 2.5.
bool next_named_event(const motion_source_state& t, const u_vector<str_shared>& names, float& out_time,
                      uint32_t& out_index) {
    const motion* m = t.mo;
    if (!m || m->events.empty()) return false;
    const uint32_t n = m->events.size();
    uint32_t i = t.e_id;
    if (i >= n) {
        if (!t.looped()) return false;
        i = 0;
    }
    float T = t.e_time_to_fire;
    auto wanted = [&](uint32_t k) { return event_named(*m, k, names); };
    for (uint32_t step = 0; step < n; ++step) {
        if (wanted(i)) {
            out_time = T;
            out_index = i;
            return true;
        }
        if (i + 1 < n) {
            T += m->events[i + 1].time - m->events[i].time;
            ++i;
        } else if (t.looped()) {
            T += t.total_time_f - m->events[n - 1].time + m->events[0].time;
            i = 0;
        } else {
            return false;
        }
    }
    return false;
}

// Mirrors next_named_event, starting one event before the cursor. Stepping back over the loop
// start from an event at 2.5 to one at 1.5, in a length of 2, gives 2.5 + 1.5 - 2 - 0.5 = 1.5.
bool previous_named_event(const motion_source_state& t, const u_vector<str_shared>& names, float& out_time,
                          uint32_t& out_index) {
    const motion* m = t.mo;
    if (!m || m->events.empty()) return false;
    const uint32_t n = m->events.size();
    const float L = t.total_time_f > 0.0f ? t.total_time_f : motion::frame_time;
    uint32_t i;
    float T;
    const float base = std::floor(t.cur_time_f / L) * L;
    // An index of 0 means no event has been passed in this loop. An index equal to the count is
    // valid here: it is what a finished motion holds, and leads to the last event.
    if (t.e_id == 0 || t.e_id > n) {
        if (!t.looped()) return false;
        // The time measured from it is brought behind the current time by whole lengths.
        i = n - 1;
        T = base + m->events[i].time;
    } else {
        i = t.e_id - 1u;
        T = base + m->events[i].time;
    }
    auto wanted = [&](uint32_t k) { return event_named(*m, k, names); };
    for (uint32_t step = 0; step < n; ++step) {
        if (wanted(i)) {
            out_time = T;
            out_index = i;
            return true;
        }
        if (i > 0) {
            T += m->events[i - 1].time - m->events[i].time;
            --i;
        } else if (t.looped()) {
            T += m->events[n - 1].time - L - m->events[0].time;
            i = n - 1;
        } else {
            return false;
        }
    }
    return false;
}

// With length 2 and motion time 1.5, a T of 0.5 is 1 s ahead, in the next loop. The cap of 64 ends
// the loops even for a T so large that taking off a length no longer changes it.
float time_until(const motion_source_state& t, float T) {
    const float L = t.total_time_f;
    float d = T - t.cur_time_f;
    if (!(L > 0.0f)) return d;
    for (int k = 0; d > L && k < 64; ++k)
        d -= L;
    for (int k = 0; d < 0.0f && k < 64; ++k)
        d += L;
    return d;
}

// Counts backwards: with length 2, a T lying 1.5 ahead gives -0.5, half a second ago in the loop
// before.
float time_since(const motion_source_state& t, float T) {
    const float L = t.total_time_f;
    float d = T - t.cur_time_f;
    if (!(L > 0.0f)) return d > 0.0f ? 0.0f : d;
    for (int k = 0; d > 0.0f && k < 64; ++k)
        d -= L;
    return d;
}
