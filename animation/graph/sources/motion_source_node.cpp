/*
 * Plays one motion named in the node. The node holds the authored settings, while each playing
 * instance has a motion_source_state with its clock, speed and motion pointer. init_instance or
 * load_instance_state prepares the record, advance previews a step, update commits it, and
 * evaluate_pose, extract_root_motion and collect_pose_entries then read the record to produce the
 * pose, the movement and the attached locators. The queries at the end answer from the record when
 * there is one, and the static ones from the node's motion. Times inside a motion are motion
 * seconds; dividing by a speed turns them into playing time.
 */
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/sources/motion_ik_rules.h"

#include <cmath>
#include <cstring>
#include <new>

#include "animation/data/motion.h"
#include "animation/graph/move_ideal.h"
#include "animation/pose/pose_program.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"

// ---- root movement ----------------------------------------------------------------------------------

void motion_root_between(const motion& m, float a, float b, pose_triple& out) {
    // The two root tracks found once for both times.
    const motion_track* rr = m.root_track(0);
    const motion_track* rt = m.root_track(1);
    const quatf unit{0.0f, 0.0f, 0.0f, 1.0f};
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    const quatf qa = sample_rotation_track(rr, a, unit), qb = sample_rotation_track(rr, b, unit);
    vec4f pa = sample_vector_track(rt, a, zero), pb = sample_vector_track(rt, b, zero);
    // The fourth component is cleared so that whatever the track holds there stays out of the
    // relative transform.
    pa.w = pb.w = 0.0f;
    qt_relative(out.rotation, out.translation, out.third, qa, pa, zero, qb, pb, zero);
}

namespace {

const float frame = 1.0f / 30.0f;

// The order matters: a null set enables everything, and 0xFFFF, meaning no parent part, has to be
// caught before it is used as a bit index.
bool part_enabled(const uint32_t* enabled, uint16_t part) {
    return !enabled || part == 0xFFFF || bone_mask::test(enabled, part);
}

// Only the first of the four values is the parent. A missing track or a failed read gives 0xFFFF,
// the same as having no parent.
uint16_t parent_at(const motion_track* track, float t) {
    uint16_t v[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    return track && sample_value_track(track, t, v, 4) ? v[0] : uint16_t(0xFFFF);
}

void add_entry(pose_entry_list& list, const quatf& q, const vec4f& p, float w, uint16_t parent,
               const void* src, uint32_t& added) {
    pose_entry e;
    e.rotation = q;
    e.translation = p;
    e.weight = w;
    e.parent_id = parent;
    e.source = src;
    // Only entries the list accepts are counted, so the callers' totals tell what was really
    // added.
    if (list.push_back(e)) ++added;
}

// Frames a motion's length counts: all of them when it loops, one fewer (at least 1) otherwise.
uint32_t length_frames(const motion& m) {
    if (m.looped()) return m.frame_count;
    // The floor of 1 keeps a still motion of one frame from having length 0, which the mark
    // fractions divide by.
    return m.frame_count > 1 ? m.frame_count - 1 : 1u;
}

// A null instance stays null, and the queries below use that to tell a playing instance from none.
// The cast goes through void, so a derived record such as motion_player_state must keep
// motion_source_state as its first base.
motion_source_state* track_of(void* instance) {
    return static_cast<motion_source_state*>(instance);
}

// The root pose of the record's motion at motion time t, read backwards when reversed.
void root_at(const motion_source_state& t, float at, pose_triple& out) {
    float x = at;
    // Backwards, 0.5 seconds into a 2 second motion reads the root at 1.5.
    if (t.flags & track_reversed) x = t.total_time_f - at;
    motion_root_at(*t.mo, x, out.rotation, out.translation);
    out.third = {0.0f, 0.0f, 0.0f, 0.0f};
}

void chain(pose_triple& out, const pose_triple& a, const pose_triple& b) {
    // Built in a local, so out may be the same object as a or b.
    pose_triple r;
    qt_combine(r.rotation, r.translation, r.third, a.rotation, a.translation, a.third, b.rotation,
               b.translation, b.third);
    out = r;
}

// Movement from a to b of a track's motion, across the seam when looped and b lies before a.
void displacement(const motion& m, float length, bool looped, bool reversed, float a, float b,
                  pose_triple& out) {
    auto at = [&](float t) { return reversed ? length - t : t; };
    // Both times must already lie within one cycle, since a single seam crossing is all this can
    // see. With length 2, a = 1.8 and b = 0.3, the movement is 1.8 to 2 followed by 0 to 0.3;
    // reversed, it is 0.2 to 0 followed by 2 to 1.7.
    if (looped && b < a) {
        pose_triple first, second;
        motion_root_between(m, at(a), at(length), first);
        motion_root_between(m, at(0.0f), at(b), second);
        chain(out, first, second);
        return;
    }
    motion_root_between(m, at(a), at(b), out);
}

bool any_named(const u_vector<str_shared>& names, const str_shared& n) {
    for (const str_shared& s : names)
        if (s == n) return true;
    return false;
}

} // namespace

// Adds the pose of one attached locator and returns how many entries went in. There are three
// cases: a locator the motion animates is sampled from its tracks, one the motion knows but does
// not animate adds nothing, and one the motion does not know adds its bind pose. The bind pose is
// left out for a delta motion, since it is a full pose and not a difference.
uint32_t sample_attached_locator(const attached_locator_sample& s, pose_entry_list& base,
                                 pose_entry_list& additive) {
    if (!s.mo) return 0;
    const motion& m = *s.mo;
    uint32_t added = 0;
    bool animated = false;
    const uint16_t group = m.find_locator(s.name, animated);
    if (group != 0xFFFF && !animated) return 0;
    if (group == 0xFFFF || group >= m.locator_group_count()) {
        if (!s.delta && part_enabled(s.enabled, s.part))
            add_entry(base, s.bind_rotation, s.bind_position, s.weight, s.part, s.source, added);
        return added;
    }
    const uint32_t n = m.frame_count;
    // The frame arithmetic below takes remainders by n and uses n - 1.
    if (!n) return 0;
    float t = s.time;
    if (s.reversed) {
        t = float(n) * frame - t;
        const float span = 2.0f * float(n) * frame;
        // A time played past the start is lifted by whole multiples of twice the length. With 30
        // frames and time 2.5, t is 1 - 2.5 = -1.5, the span is 2, and the result is 0.5.
        if (t < 0.0f && std::isfinite(t)) t += std::ceil(-t / span) * span;
    }
    // Written as a negated test so that NaN lands on 0 too; negative infinity, which the lift
    // above leaves alone, also ends here.
    if (!(t >= 0.0f)) t = 0.0f;
    const float x = t * 30.0f;
    // Frame numbers saturate: a time past any motion reads its last frame.
    uint32_t d = x < 4294967040.0f ? uint32_t(x) : 0xFFFFFFFFu;
    float fraction = x < 4294967040.0f ? x - float(d) : 0.0f;
    // At the saturated value, adding 1 would wrap round to frame 0, so both numbers stay at the
    // top and are brought into range below.
    uint32_t e = d == 0xFFFFFFFFu ? d : d + 1u;
    if (s.looped) {
        // With 30 frames, position 29.5 uses frames 29 and 0, so the loop's seam is treated like
        // any other step.
        d %= n;
        e %= n;
    } else if (m.looped()) {
        if (d >= n) {
            // A looping motion that is played once ends on its first frame, the pose its loop
            // closes on.
            d = e = 0;
            fraction = 0.0f;
        } else if (e >= n) {
            e = 0;
        }
    } else if (d >= n || e >= n) {
        // A motion that does not loop has no frame after its last, so both numbers hold the last
        // one.
        d = e = n - 1;
        fraction = 0.0f;
    }
    const motion_track* rr = m.locator_track(group, 0);
    const motion_track* rt = m.locator_track(group, 1);
    const motion_track* rp = m.locator_track(group, 3);
    // Parents are read at the whole frames on either side, because an id cannot be blended between
    // two values.
    const uint16_t pd = parent_at(rp, float(d) * frame), pe = parent_at(rp, float(e) * frame);
    const uint16_t p0 = s.delta ? parent_at(rp, 0.0f) : uint16_t(0xFFFF);
    const quatf unit{0.0f, 0.0f, 0.0f, 1.0f};
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    auto put = [&](float at, uint16_t parent) {
        const quatf q = sample_rotation_track(rr, at, unit);
        vec4f p = sample_vector_track(rt, at, zero);
        p.w = 0.0f;
        // An entry goes to the additive list only while the locator hangs from the same parent as
        // at the motion's start. Once it has moved to another parent, it goes to the base list.
        add_entry(s.delta && parent == p0 ? additive : base, q, p, s.weight, parent, s.source, added);
    };
    if (pd == pe) {
        // With one parent throughout the step, a single sample between the two frames is enough.
        if (part_enabled(s.enabled, pd)) put((float(d) + fraction) * frame, pd);
        return added;
    }
    // When the parent changes within the step, the two poses are in different spaces and cannot be
    // interpolated as one. Each whole frame is therefore entered under its own parent, and if
    // either part is disabled neither goes in.
    if (!part_enabled(s.enabled, pd) || !part_enabled(s.enabled, pe)) return added;
    put(float(d) * frame, pd);
    put(float(e) * frame, pe);
    return added;
}

// ---- the interface ----------------------------------------------------------------------------------

void motion_source_interface::set_motion_id(uint16_t id, uintptr_t, uintptr_t) {
    // Records that already hold a motion pointer keep playing it, since the passes read that
    // pointer first; the new id counts for later starts and for the static queries.
    owner_->motion_id_ = id;
    owner_->notify_children();
}
uint16_t motion_source_interface::motion_id() const {
    return owner_->motion_id_;
}
float motion_source_interface::forced_speed() const {
    return half_to_float(owner_->forced_speed_);
}
anim_node* motion_source_interface::node() const {
    return owner_;
}
bool motion_source_interface::root_displacement(void* instance, const anim_context& ctx, pose_triple& out,
                                                float from, float to) {
    const motion_source_state* t = track_of(instance);
    // Without a playing record the node's own motion answers, so the movement can be asked for
    // before anything plays.
    const motion* m = t && t->mo ? t->mo : owner_->node_motion(ctx);
    if (!m || !m->has_root_group()) return false;
    const float length = m->length();
    const bool looped = t ? t->looped() : (owner_->flags_ & source_looped) != 0;
    displacement(*m, length, looped, (owner_->flags_ & source_reversed) != 0, from, to, out);
    return true;
}
// Collects the root positions at the motion's path frames from a given time on. With path frames
// 10, 20, 20, 40 and time 0.5, which is frame 15, frame 10 is passed over, 20 and 40 give the
// first two points, and the remaining two repeat the point of 40.
bool motion_source_interface::root_path_points_from(void* instance, const anim_context& ctx, vec4f* points,
                                                    float time) {
    const motion_source_state* t = track_of(instance);
    const motion* m = t && t->mo ? t->mo : owner_->node_motion(ctx);
    if (!m || !points || !m->has_root_group()) return false;
    uint32_t n = 0;
    uint16_t previous = 0;
    for (uint16_t f : m->root_path_frames) {
        // A frame below the start is passed over without becoming the previous one; a repeat adds
        // no point.
        if (!f || float(f) < time * 30.0f || (n && f == previous)) continue;
        previous = f;
        quatf q;
        vec4f p;
        motion_root_at(*m, float(f) * frame, q, p);
        points[n++] = p;
    }
    // Callers read all four points: the ones past the path's last frame repeat its end, so a
    // trace along them stays where the path stops instead of reading what the caller left there.
    for (uint32_t k = n; n && k < 4; ++k)
        points[k] = points[n - 1];
    return n != 0;
}
bool motion_source_interface::is_looped() const {
    return (owner_->flags_ & source_looped) != 0;
}
bool motion_source_interface::is_reversed() const {
    return (owner_->flags_ & source_reversed) != 0;
}

// ---- description ------------------------------------------------------------------------------------

bool motion_source_node::io_own_config(archive_stream& ar, const skeleton* s) {
    const bool w = ar.is_writer();
    str_shared name = !w                                             ? str_shared()
                      : motion_id_ == 0xFFFF && motion_name_.empty() ? str_shared("")
                                                                     : motion_name_;
    io(ar, "animation", io_tagged(archive_string_kind::animation_str, name));
    if (!w) {
        motion_name_ = name;
        // The id is always derived again from the name. If the skeleton lacks the motion, the id
        // becomes 0xFFFF but the name stays, so saving the node writes it back unchanged.
        motion_id_ = 0xFFFF;
        if (s && !name.empty()) motion_id_ = s->find_motion(name);
        if (motion_id_ >= 0xFFFF) motion_id_ = 0xFFFF;
        notify_children();
    }
    uint8_t force_looped = w ? uint8_t((flags_ >> 2) & 3u) : 0;
    io(ar, "force_looped", force_looped);
    float forced = w ? half_to_float(forced_speed_) : -1.0f;
    io(ar, "force_speed", forced);
    // The speed is kept in half precision, so a value read, stored and saved again may come back
    // slightly rounded.
    if (!w) forced_speed_ = float_to_half(forced);
    io(ar, "force_first_frame", first_frame_);
    io(ar, "force_last_frame", last_frame_);
    io(ar, "cached_speed", cached_speed_);
    // A speed of -1 sends playing_speed to the motion's own speed; a NaN or infinity in the
    // archive is treated the same way.
    if (!w && !std::isfinite(cached_speed_)) cached_speed_ = -1.0f;
    static const char* const names[8] = {"flags", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};
    // Bits 0 to 5 of the flags byte in this order, then the second byte's first bit.
    static constexpr uint8_t bits[6] = {source_reversed, source_cover_bit,   source_looped,
                                        source_delta,    source_root_wanted, source_absolute_root};
    bool b[8] = {};
    for (int k = 0; k < 6; ++k)
        b[k] = w && (flags_ & bits[k]) != 0;
    b[6] = w && (flags2_ & 1u) != 0;
    if (w) {
        ar.write_bool8(0, names, b);
        return true;
    }
    bool* const outs[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
    ar.read_bool8(0, names, outs);
    // The two bits from force_looped go in first and the named bits are then added to them, so a
    // bit set by either key ends up set.
    uint8_t f = uint8_t((force_looped & 3u) << 2);
    for (int k = 0; k < 6; ++k)
        if (b[k]) f |= bits[k];
    flags_ = f;
    flags2_ = b[6] ? 1 : 0;
    return !ar.failed();
}

bool motion_source_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!anim_node::load_config(owner, ar, ctx)) return false;
    return io_own_config(ar, ctx.skeleton_desc);
}

void motion_source_node::save_config(state_node* owner, archive_stream& ar) const {
    anim_node::save_config(owner, ar);
    // The writing branch only reads the members, and the skeleton is needed only for looking a
    // name up when reading, so null will do.
    const_cast<motion_source_node*>(this)->io_own_config(ar, nullptr);
}

void motion_source_node::copy_from(const motion_source_node& o) {
    cached_speed_ = o.cached_speed_;
    forced_speed_ = o.forced_speed_;
    first_frame_ = o.first_frame_;
    last_frame_ = o.last_frame_;
    // The id is copied rather than looked up from the name, so it holds only for the skeleton the
    // source node was resolved against.
    motion_id_ = o.motion_id_;
    flags_ = o.flags_;
    flags2_ = o.flags2_;
    motion_name_ = o.motion_name_;
}

void motion_source_node::prefetch(const anim_context& ctx) {
    if (motion_id_ != 0xFFFF && ctx.manager && ctx.skeleton_desc)
        ctx.manager->request_motion(ctx.skeleton_desc, motion_id_);
}

void motion_source_node::add_data_size(const anim_context& ctx, uint32_t& bytes) {
    if (motion_id_ == 0xFFFF) return;
    if (const motion* m = node_motion(ctx)) bytes += (m->data_size + 15u) & ~15u;
}

const motion* motion_source_node::node_motion(const anim_context& ctx) const {
    if (motion_id_ == 0xFFFF || !ctx.skeleton_desc) return nullptr;
    return ctx.skeleton_desc->get_motion(motion_id_);
}

// The result is at least 0.001 and finite, so the timing queries divide by it without a check. An
// unset cached speed of -1 at scale 1 fails the test and gives the motion's speed; if that is
// unusable too, the result is 1.
float motion_source_node::playing_speed(const anim_context& ctx, const motion* m) const {
    const float s = ctx.scale * cached_speed_;
    if (s >= 0.001f && std::isfinite(s)) return s;
    const float d = m ? m->speed : 1.0f;
    return d >= 0.001f && std::isfinite(d) ? d : 1.0f;
}

// ---- instances --------------------------------------------------------------------------------------

void motion_source_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) motion_source_state() : nullptr;
}

bool motion_source_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                       const str_shared&) {
    motion_source_state* t = track_of(instance);
    const motion* m = node_motion(ctx);
    if (!t || !m) return false;
    const uint32_t L = length_frames(*m);
    // Frame 0 in either field means not set, which leaves the whole motion. For a length of 30
    // frames without looping, a first frame of 6 starts at 0.2 seconds and a last frame of 40 is
    // cut to 30, ending at 1 second.
    float start = 0.0f, end = float(L) * frame;
    if (first_frame_)
        start = float(m->looped() ? first_frame_ : (first_frame_ < L ? first_frame_ : L)) * frame;
    if (last_frame_) end = float(m->looped() ? last_frame_ : (last_frame_ < L ? last_frame_ : L)) * frame;
    // These values stand when marker_range_static finds no marks to report.
    float mark_a = 0.0f, mark_b = 1.0f;
    marker_range_static(ctx, mark_a, mark_b);
    t->motion_id = motion_id_;
    t->start(m, (flags_ & source_root_wanted) != 0, (flags_ & source_absolute_root) != 0,
             (flags_ & source_looped) != 0, (flags_ & source_reversed) != 0, playing_speed(ctx, m), start,
             end, mark_a, mark_b, time);
    // Bit 0 of the second flags byte asks for the start to be recorded. The context carries the
    // sink untyped, so whatever is put there must be a motion_event_sink.
    if ((flags2_ & 1u) && ctx.event_sink)
        append_start_record(static_cast<motion_event_sink*>(ctx.event_sink), motion_name_, motion_id_);
    // Told once at the start and not in evaluate_pose, which would repeat the message with every
    // pose.
    if (ctx.skeleton_desc) report_ik_rule_locators(*m, *ctx.skeleton_desc, motion_name_.c_str());
    return true;
}

bool motion_source_node::load_instance_state(void** slot, state_node*, archive_stream& ar, uint16_t,
                                             const anim_context& ctx) {
    if (!load_instance_common(slot, ar, ctx)) return false;
    motion_source_state* t = track_of(*slot);
    if (!t->load(ar, ctx.now_ms)) return false;
    // The motion comes from the node and not from the saved state, so the marks are encoded again
    // to match it. If the skeleton lacks the motion, the load still succeeds and the passes look
    // for it again later.
    t->motion_id = motion_id_;
    t->mo = node_motion(ctx);
    if (t->mo) {
        float a = 0.0f, b = 1.0f;
        marker_range_static(ctx, a, b);
        t->mark_begin = encode_mark(a);
        t->mark_end = encode_mark(b);
    }
    return true;
}

void motion_source_node::save_instance_state(void* instance, state_node*, archive_stream& ar,
                                             const anim_context& ctx) {
    // The common part goes first and the record second, the order load_instance_state reads them
    // in.
    save_instance_common(instance, ar, ctx);
    if (const motion_source_state* t = track_of(instance)) t->save(ar, ctx.now_ms);
}

// ---- passes -----------------------------------------------------------------------------------------

bool motion_source_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t, uint32_t* finished,
                                 const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // relocate is given the slot itself, so the record pointer is taken only afterwards; one taken
    // earlier could be out of date.
    relocate(slot, ctx);
    motion_source_state* t = track_of(*slot);
    // The caller's end time is never left behind the record's clock. The signed difference keeps
    // the comparison right when the millisecond counter wraps: a clock of 5 against 0xFFFFFFFB is
    // 10 ahead.
    if (int32_t(t->cur_time - to) > 0) to = t->cur_time;
    t->peek(from, to, ctx, finished);
    return true;
}

bool motion_source_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                uint32_t* finished) {
    if (!slot || !*slot) return false;
    motion_source_state* t = track_of(*slot);
    if (!t->mo) t->mo = node_motion(ctx);
    if (!t->advance(from, to, ctx, finished)) {
        // After this call the record must not be touched, hence the return at once. The result is
        // still true: an instance that ends has been updated.
        stop_instance(slot, to, ctx, false);
        return true;
    }
    if (t->pose_record) refresh_pose_record(t, ctx);
    return true;
}

bool motion_source_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                       pose_program& program) {
    motion_source_state* t = track_of(instance);
    if (!t) return false;
    // A record may hold no pointer yet, as after a load without the motion, so each pass tries the
    // node's motion again.
    if (!t->mo) t->mo = node_motion(ctx);
    if (!t->mo) return false;
    uint32_t flags = 0;
    if (t->looped()) flags |= pose_sample_looped;
    // Asked through the virtual hook and not from flags_, since a player node answers for each
    // record's motion.
    if (track_delta(*t)) flags |= pose_sample_additive;
    if (t->flags & track_reversed) flags |= pose_sample_reversed;
    // A refused sample returns before the IK rules are read, so no target is requested for a pose
    // that is not in the program.
    if (!program.record_sample(mask, t->mo, t->current_time(), flags)) return false;
    if (ctx.ik_targets && ctx.skeleton_desc)
        append_ik_targets(*t->mo, t->current_time(), t->looped(), mask, *ctx.skeleton_desc, *ctx.ik_targets);
    return true;
}

bool motion_source_node::track_delta(const motion_source_state&) const {
    return (flags_ & source_delta) != 0;
}

bool motion_source_node::track_root_wanted(const motion_source_state&) const {
    return (flags_ & source_root_wanted) != 0;
}

// Gives the root movement of the record's last step, together with the movement of a whole cycle
// and how long that cycle takes at the record's speed. The step is worked out once for each clock
// value and stored in the record, so asking again before the next update returns the same
// movement.
bool motion_source_node::extract_root_motion(void* instance, const anim_context&, bool& valid,
                                             pose_triple& out, move_ideal*, bool& absolute,
                                             pose_triple& accumulated, float& cycle_length) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo || !track_root_wanted(*t) || !t->mo->has_root_group()) return false;
    // A record that has stopped may still hand out its root if nobody has taken it; once taken, it
    // gives nothing more.
    if (!t->playing() && (t->flags & track_root_taken)) return false;
    const float L = t->total_time_f;
    pose_triple d;
    if (t->mov_time != t->cur_time) {
        float a = t->prev_time_f, b = t->cur_time_f;
        if (t->looped() && L > 0.0f) {
            // displacement needs both times within one cycle. With L = 2, a step from 3.8 to 4.3
            // becomes 1.8 to 0.3, and b lying before a is what marks the seam.
            a -= std::floor(a / L) * L;
            b -= std::floor(b / L) * L;
        }
        // An absolute root is measured from the motion's origin every time, never step by step.
        if (t->flags & track_absolute) a = 0.0f;
        displacement(*t->mo, L, t->looped(), (t->flags & track_reversed) != 0, a, b, d);
        t->mov_time = t->cur_time;
        t->mov_pos = {d.translation.x, d.translation.y, d.translation.z};
        t->mov_quat = {d.rotation.x, d.rotation.y, d.rotation.z, d.rotation.w};
        t->flags |= track_root_taken;
    } else {
        d.rotation = {t->mov_quat.x, t->mov_quat.y, t->mov_quat.z, t->mov_quat.w};
        d.translation = {t->mov_pos.x, t->mov_pos.y, t->mov_pos.z, 0.0f};
    }
    out = d;
    valid = true;
    absolute = (t->flags & track_absolute) != 0;
    // The whole cycle's movement depends only on the motion and its length, so it is kept until
    // the record holds a different motion.
    if (t->cycle_of != t->mo) {
        motion_root_between(*t->mo, 0.0f, L, t->cycle);
        t->cycle_of = t->mo;
    }
    accumulated = t->cycle;
    cycle_length = t->speed > 0.0f ? L / t->speed : 0.0f;
    return true;
}

bool motion_source_node::collect_pose_entries(void* instance, const anim_context& ctx,
                                              const anim_bone_mask& mask, void* base_lists, void* add_lists) {
    motion_source_state* t = track_of(instance);
    if (!t || !base_lists || !add_lists || !ctx.skeleton_desc) return false;
    if (!t->mo) t->mo = node_motion(ctx);
    if (!t->mo) return false;
    auto* base = static_cast<pose_entry_list*>(base_lists);
    auto* additive = static_cast<pose_entry_list*>(add_lists);
    const skeleton& sk = *ctx.skeleton_desc;
    // Attached locators are numbered after the bones, so bit i of the mask stands for locator
    // bone_count + i.
    const uint16_t first = sk.bone_count();
    attached_locator_sample s;
    s.mo = t->mo;
    s.time = t->current_time();
    s.looped = t->looped();
    s.reversed = (t->flags & track_reversed) != 0;
    s.delta = track_delta(*t);
    s.source = t;
    uint32_t added = 0, k = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        if (!mask.test(i)) continue;
        const skeleton::locator* l = sk.locator_at(uint16_t(first + i));
        // The lists are packed by set bits and not by bit number, and the slot is used up even
        // when the locator is missing. With bits 3, 7 and 9 set and no locator for 7, list 1 gets
        // nothing and bit 9 still writes to list 2.
        const uint32_t slot = k++;
        if (!l) continue;
        s.name = l->name;
        s.bind_rotation = {l->q.x, l->q.y, l->q.z, l->q.w};
        s.bind_position = {l->t.x, l->t.y, l->t.z, 0.0f};
        s.part = l->parent_id;
        added += sample_attached_locator(s, base[slot], additive[slot]);
    }
    return added != 0;
}

// ---- timing and event queries -----------------------------------------------------------------------

bool motion_source_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    if (const motion_source_state* t = track_of(instance)) {
        // Uses the normal playing speed and not the record's current one, so a speed fitted by
        // set_cycle_duration does not change the answer; get_duration is the one that follows it.
        seconds = t->total_time_f / playing_speed(ctx, t->mo);
        return true;
    }
    const motion* m = node_motion(ctx);
    if (!m) return false;
    seconds = m->length();
    return true;
}

bool motion_source_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    motion_source_state* t = track_of(instance);
    // Rejects zero, negative and NaN durations alike before a speed is fitted to them.
    if (!t || !(seconds >= 1e-7f)) return false;
    t->speed = fit_speed(t->total_time_f, seconds, ctx.scale);
    return true;
}

bool motion_source_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                             const str_shared& b) {
    return seek_between_events(instance, ctx, 0.0f, a, 0.0f, b);
}

// Moves the record to one of two events, the one nearer to where it is now. Each name stands for
// its first occurrence in the motion, and each offset places the target that many motion seconds
// before its event.
bool motion_source_node::seek_between_events(void* instance, const anim_context& ctx, float offset_a,
                                             const str_shared& a, float offset_b, const str_shared& b) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo) return false;
    const u_vector<motion_event>& ev = t->mo->events;
    int32_t ia = -1, ib = -1;
    for (uint32_t i = 0; i < ev.size(); ++i) {
        if (ia < 0 && !a.empty() && ev[i].name == a) ia = int32_t(i);
        if (ib < 0 && !b.empty() && ev[i].name == b) ib = int32_t(i);
    }
    if (ia < 0 && ib < 0) return false;
    float target;
    if (ia < 0 || ib < 0) {
        // With only one of the events present there is nothing to compare, and that one is the
        // target.
        target = ia >= 0 ? ev[uint32_t(ia)].time - offset_a : ev[uint32_t(ib)].time - offset_b;
    } else {
        const float L = t->total_time_f;
        float va = ev[uint32_t(ia)].time - offset_a, vb = ev[uint32_t(ib)].time - offset_b;
        const float ta = va, tb = vb;
        if (t->looped()) {
            if (va < 0.0f) va += L;
            if (vb < 0.0f) vb += L;
        }
        const float now = t->cur_time_f;
        // On equal distances the second event is chosen.
        target = std::fabs(va - now) < std::fabs(vb - now) ? ta : tb;
    }
    // Drops any speed fitted earlier, so that playing goes on from the new place at the normal
    // rate.
    t->speed = playing_speed(ctx, t->mo);
    t->shift_time(target - t->current_time(), this, ctx);
    return true;
}

bool motion_source_node::events_around(void* instance, const anim_context& ctx,
                                       const u_vector<str_shared>& names, float& before,
                                       str_shared& before_name, float& after, str_shared& after_name) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo || t->mo->events.empty()) return false;
    const float s = playing_speed(ctx, t->mo);
    float T = 0.0f;
    uint32_t i = 0;
    bool any = false;
    if (previous_named_event(*t, names, T, i)) {
        // Motion seconds become playing seconds: 0.6 at speed 1.5 is 0.4. A side without a
        // matching event leaves its outputs untouched, so the caller must set them beforehand to
        // tell which were found.
        before = time_since(*t, T) / s;
        before_name = t->mo->events[i].name;
        any = true;
    }
    if (next_named_event(*t, names, T, i)) {
        after = time_until(*t, T) / s;
        after_name = t->mo->events[i].name;
        any = true;
    }
    return any;
}

bool motion_source_node::seek_to_event(void* instance, const anim_context& ctx, float time,
                                       const str_shared& event) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo || t->mo->events.empty() || t->e_id >= t->mo->events.size()) return false;
    u_vector<str_shared> one;
    one.push_back(event);
    float T = 0.0f;
    uint32_t i = 0;
    if (!next_named_event(*t, one, T, i)) return false;
    // Only the speed changes and the position stays, so the event is reached by playing faster or
    // slower and not by a jump.
    t->speed = fit_speed(time_until(*t, T), time, ctx.scale);
    return true;
}

bool motion_source_node::find_synch_event(void* instance, const anim_context& ctx,
                                          const u_vector<str_shared>& names, float& time, str_shared& name) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo) return false;
    float T = 0.0f;
    uint32_t i = 0;
    if (!next_named_event(*t, names, T, i)) return false;
    time = time_until(*t, T) / playing_speed(ctx, t->mo);
    name = t->mo->events[i].name;
    return true;
}

bool motion_source_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                                 float& time, str_shared& name) {
    const motion* m = node_motion(ctx);
    if (!m || names.empty()) return false;
    // The order of the motion's events decides and not the order of the names: the first event
    // carrying any of them is returned.
    for (const motion_event& e : m->events)
        if (any_named(names, e.name)) {
            time = e.time;
            name = e.name;
            return true;
        }
    return false;
}

bool motion_source_node::get_duration(void* instance, const anim_context&, float& seconds) {
    const motion_source_state* t = track_of(instance);
    // The record's own speed may be zero or NaN, unlike the result of playing_speed, so it is
    // tested before the division.
    if (!t || !(t->speed > 0.0f)) return false;
    seconds = t->total_time_f / t->speed;
    return true;
}

bool motion_source_node::get_duration_static(const anim_context& ctx, float& seconds) {
    const motion* m = node_motion(ctx);
    if (!m) return false;
    seconds = m->length() / playing_speed(ctx, m);
    return true;
}

bool motion_source_node::root_transform(void* instance, const anim_context&, pose_triple& out, float amount) {
    const motion_source_state* t = track_of(instance);
    if (!t || !t->mo || !t->mo->has_root_group()) return false;
    // The amount is a fraction of the record's end time, which a forced last frame can shorten:
    // with an end at 1.2 seconds, 0.5 reads the root at 0.6. The static version below measures
    // against the motion's full length.
    root_at(*t, t->end_time_f * amount, out);
    return true;
}

bool motion_source_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    const motion* m = node_motion(ctx);
    if (!m || !m->has_root_group()) return false;
    motion_root_at(*m, m->length() * amount, out.rotation, out.translation);
    out.third = {0.0f, 0.0f, 0.0f, 0.0f};
    return true;
}

bool motion_source_node::marker_range(void* instance, const anim_context& ctx, float& start, float& end) {
    if (const motion_source_state* t = track_of(instance)) {
        // The record keeps its marks as 16 bit fractions, with 65535 standing for 1.
        start = float(t->mark_begin) / 65535.0f;
        end = float(t->mark_end) / 65535.0f;
        return true;
    }
    return marker_range_static(ctx, start, end);
}

bool motion_source_node::marker_range_static(const anim_context& ctx, float& start, float& end) {
    const motion* m = node_motion(ctx);
    if (!m) return false;
    const uint32_t L = length_frames(*m);
    // A looping motion counts its frames as they are, so one without frames has length 0 and no
    // fractions to give.
    if (!L) return false;
    auto fraction = [&](uint16_t mark) {
        const float f = float(mark) / float(L);
        return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    };
    // Frame 0 means the mark is not set. An end mark at frame 45 of 60 gives 0.75, and a mark past
    // the length is held at 1.
    start = m->phase_start_frame ? fraction(m->phase_start_frame) : 0.0f;
    end = m->phase_end_frame ? fraction(m->phase_end_frame) : 1.0f;
    return true;
}

bool motion_source_node::phase(void* instance, const anim_context&, float& fraction) {
    const motion_source_state* t = track_of(instance);
    if (!t) return false;
    fraction = t->phase();
    return true;
}

bool motion_source_node::time_to_phase(void* instance, float p, uint32_t now, uint32_t& due) {
    const motion_source_state* t = track_of(instance);
    if (!t) {
        // With nothing playing there is nothing to wait for, so the phase counts as due at once.
        due = now;
        return true;
    }
    return t->time_at_phase(p, now, due);
}

bool motion_source_node::current_time(void* instance, const anim_context&, float& seconds) {
    const motion_source_state* t = track_of(instance);
    if (!t) return false;
    seconds = t->current_time();
    return true;
}

bool motion_source_node::seek(void* instance, const anim_context& ctx, float time) {
    motion_source_state* t = track_of(instance);
    if (!t || !t->mo) return false;
    t->shift_time(time - t->current_time(), this, ctx);
    // The shift may not land where it was asked to, so the position is read back and compared;
    // false means the record moved but stands somewhere else.
    return std::fabs(t->current_time() - time) < 1e-5f;
}

bool motion_source_node::time_to_position(void* instance, float time, uint32_t now, uint32_t& due) {
    const motion_source_state* t = track_of(instance);
    if (!t) return false;
    return t->time_at_motion_time(time, now, due);
}

bool motion_source_node::is_looped(void*, const anim_context&, bool& looped) {
    // The node's authored flag answers, with or without an instance. motion_player_node overrides
    // this, since there looping belongs to the record.
    looped = (flags_ & source_looped) != 0;
    return true;
}

bool motion_source_node::is_delta(void*, const anim_context&, bool& delta) {
    delta = (flags_ & source_delta) != 0;
    return true;
}

bool motion_source_node::is_delta_static(const anim_context&, bool& delta) {
    delta = (flags_ & source_delta) != 0;
    return true;
}
