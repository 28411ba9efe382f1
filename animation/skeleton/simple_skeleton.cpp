/*
 * Plays motions on one skeleton instance and turns them into bone matrices, locator poses and root
 * movement. start_motion puts a pooled record in playing_, update_tracks advances the records by
 * the clock, and the pose and root functions read their times and weights. Bone poses go through
 * descriptors that must be built, sorted and evaluated in that order. Root movement is measured
 * against a reference kept in each record, so blending root samples changes the records. io_state
 * saves the list and rebuilds it through start_motion.
 */
#include "animation/skeleton/simple_skeleton.h"

#include "animation/skeleton/bone_matrices.h"
#include "animation/skeleton/root_mover_value.h"
#include "animation/skeleton/target_pose.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "animation/pose/pose_triple.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "core/callbacks/callback_ref.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"
#include "core/values/vs_value.h"

namespace {

// Used in two ways: as the time of an event that will not come, which no playing time reaches, and
// as the rate of a locked motion, where anything from 1000 up counts as instant.
constexpr float largest = 3.4028235e38f;

// Records come from the resource manager's pool: no heap call per start after warm-up.
playing_motion_pool& pool() {
    return anim_resource_manager::process().motion_pool();
}

// The rotation blend of pose triples: b's hemisphere flipped onto a's, normalised.
quatf nlerp(const quatf& a, const quatf& b, float t) {
    pose_triple x, y, out;
    x.rotation = a;
    y.rotation = b;
    pose_lerp(out, x, y, t);
    return out.rotation;
}

// The motion's root motion since the record's previous step; the sample becomes the reference.
void root_step(root_sample& smp, quatf& q, vec4f& t) {
    playing_motion& r = *smp.record;
    // The record keeps its last sample inverted, so conjugating the rotation and negating the
    // position gives that sample back.
    const quatf prev = quat_conj(r.mov_quat_inv);
    const vec4f prev_t{-r.mov_pos_inv.x, -r.mov_pos_inv.y, -r.mov_pos_inv.z, 0.0f};
    const vec4f e{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f unused;
    // A first step has no reference in an old loop: its sample is its movement.
    const bool seam = smp.seam && (r.flags & pm_root_ref);
    // Across a loop seam the movement is measured to the sample moved on by whole loops, while the
    // plain sample is what gets stored as the next reference. For a loop that travels 2 units
    // straight, going from 1.9 to 0.1 gives 2.1 - 1.9 = 0.2 and not -1.8.
    qt_relative(q, t, unused, prev, prev_t, e, seam ? smp.step_rotation : smp.rotation,
                seam ? smp.step_translation : smp.translation, e);
    // The wraps counted since the last step are used up here. Left in place, they would add the
    // same loop's travel again at the next step.
    r.root_loops = 0;
    r.mov_quat_inv = quat_conj(smp.rotation);
    r.mov_pos_inv = {-smp.translation.x, -smp.translation.y, -smp.translation.z, -smp.translation.w};
    r.flags |= pm_root_ref;
}

inline float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Collects and blends one set of root motions, and returns false with no movement when none of
// them drives the root. Blending moves the reference of each sampled record, so a second call
// before the next update finds nothing left to report for the same motions.
bool blend_own_roots(simple_skeleton& sk, root_set which, quatf& q, vec3f& t) {
    root_sample_list list;
    sk.collect_root_samples(list, which);
    vec4f t4;
    blend_root_samples(list, q, t4);
    t = {t4.x, t4.y, t4.z};
    return list.count != 0;
}

} // namespace

// A looped motion of n frames lasts n / 30 seconds, because the step from the last frame back to
// the first takes time too. One played to its end stops on its last frame, after (n - 1) / 30. So
// 31 frames last 31/30 s looped and 1 s otherwise; one and two frames both give 1/30, which keeps
// the length above 0 for any motion that has frames.
float motion_length(uint32_t frames, bool looped) {
    // A motion of no frames has nowhere to play to; its time stays 0.
    if (frames == 0) return 0.0f;
    if (looped) return float(frames) / 30.0f;
    return frames > 2 ? float(frames - 1) / 30.0f : 1.0f / 30.0f;
}

float motion_sample_time(float time, bool looped, bool backwards, const motion& m) {
    const uint32_t n = m.frame_count;
    if (n == 0) return 0.0f;
    const float span = float(n) / 30.0f;
    // Backwards play mirrors the time about the span, and a negative result is lifted by whole
    // pairs of spans. With 30 frames (a span of 1 s) and a time of 2.5, 1 - 2.5 = -1.5, and one
    // pair of spans brings it to 0.5.
    if (backwards) {
        time = span - time;
        if (time < 0.0f) time += 2.0f * span * std::ceil(-time / (2.0f * span));
    }
    // The comparison is negated so that NaN fails it as well; such times read the start of the
    // motion.
    if (!(time >= 0.0f) || !std::isfinite(time)) time = 0.0f;
    // Three ways to treat a time past the end. With 30 frames and a time of 1.2, looped play wraps
    // to 0.2, a looped motion played once goes to frame 0, and any other motion holds its last
    // frame at 29/30.
    if (looped) {
        time = std::fmod(time, span);
    } else if (m.looped()) {
        if (time >= span) time = 0.0f;
    } else {
        const float last = float(n - 1) / 30.0f;
        if (time > last) time = last;
    }
    return time;
}

namespace {

// The key time of a root sample in whole frames and a fraction, so that the ends land on frames.
float root_key_time(float time, bool looped, bool backwards, const motion& m) {
    // Both callers return early for a motion without frames, which this relies on: the loop case
    // takes a remainder by n and the last case uses n - 1.
    const uint32_t n = m.frame_count;
    if (backwards) {
        time = float(n) / 30.0f - time;
        // A time this far out would take longer to walk back than it is worth: it is one period.
        if (time < 0.0f) time += 2.0f * float(n) / 30.0f * std::ceil(-time / (2.0f * float(n) / 30.0f));
    }
    // The limit 4294967040 used below is the largest float under 2^32, so the cast to a 32-bit
    // frame number cannot overflow.
    const float f = 30.0f * time;
    // Negative and non-finite times hold the first frame.
    const uint32_t i0 = f >= 0.0f && f < 4294967040.0f ? uint32_t(f) : 0u;
    uint32_t i = i0;
    float fraction = f >= 0.0f && f < 4294967040.0f ? f - float(i0) : 0.0f;
    if (looped) {
        i %= n;
    } else if (m.looped()) {
        if (i >= n) i = 0, fraction = 0.0f;
    } else if (i >= n || i + 1 >= n) {
        i = n - 1;
        fraction = 0.0f;
    }
    return (float(i) + fraction) / 30.0f;
}

} // namespace

// The outputs are set to no movement first, so a motion without frames or without a root group can
// be sampled like any other and adds nothing.
void sample_motion_root(quatf& q, vec4f& t, float time, bool looped, bool backwards, const motion& m) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    if (m.frame_count == 0 || !m.has_root_group()) return;
    motion_root_at(m, root_key_time(time, looped, backwards, m), q, t);
}

// Reads the movement from one bone's own rotation and translation tracks instead of the root
// group, under the same time rules. A bone beyond the motion's count gives no movement.
void sample_motion_root(quatf& q, vec4f& t, float time, bool looped, bool backwards, const motion& m,
                        uint16_t bone) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    if (m.frame_count == 0 || bone >= m.bone_count) return;
    const float at = root_key_time(time, looped, backwards, m);
    // Identity tracks give the defaults, constant ones their value: the samplers' own rule.
    q = sample_rotation_track(m.bone_track(bone, 0), at, q);
    t = sample_vector_track(m.bone_track(bone, 1), at, t);
    t.w = 0.0f;
}

// Samples one frame past the last one, which is where the whole loop has been travelled. For 30
// frames the key is 1.0 s, while the last frame lies at 29/30.
void motion_loop_root(quatf& q, vec4f& t, const motion& m) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    if (m.frame_count == 0 || !m.has_root_group()) return;
    motion_root_at(m, float(m.frame_count) / 30.0f, q, t);
}

namespace {

// The plain sample moved by whole loops: compose(loop^k, sample), k < 0 through the inverse loop.
// A looped motion's time wraps before each step, so more than a few loops mean a long stall; the
// count is capped there.
void shift_by_loops(root_sample& smp, const motion& m, int32_t loops) {
    quatf cq;
    vec4f ct;
    motion_loop_root(cq, ct, m);
    // The inverse of a turn followed by a move is the conjugate turn with the negated move turned
    // by it. With the loop inverted, a count of -2 becomes two steps of the inverse loop.
    if (loops < 0) {
        const quatf inv = quat_conj(cq);
        const vec4f it = quat_rotate(inv, {-ct.x, -ct.y, -ct.z, 0.0f});
        cq = inv, ct = it;
        loops = -loops;
    }
    if (loops > 4) loops = 4;
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f t{0.0f, 0.0f, 0.0f, 0.0f}, e{0.0f, 0.0f, 0.0f, 0.0f}, unused;
    for (int32_t i = 0; i < loops; ++i)
        qt_combine(q, t, unused, q, t, e, cq, ct, e);
    // The loops go first and the sample second, because the sample's travel carries on from where
    // the loops ended and is turned by their rotation.
    qt_combine(smp.step_rotation, smp.step_translation, unused, q, t, e, smp.rotation, smp.translation, e);
    smp.step_translation.w = 0.0f;
}

} // namespace

// Fills out with one sample for each record whose motion carries the root flag, passing over null
// records and unknown motions. It only reads the records. Their references move later, in
// blend_root_samples, so collecting alone can be repeated without losing movement.
void collect_root_samples(const skeleton& s, playing_motion* const* records, uint32_t n,
                          root_sample_list& out) {
    out.count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        playing_motion* r = records[i];
        const skeleton::motion* m = r ? s.get_motion(r->m_id) : nullptr;
        if (!m || !(m->flags & motion_flag_root)) continue;
        // Once the list is full, further records are written over the last slot, and count stays
        // at the capacity.
        root_sample& slot =
            out.slot[out.count < root_sample_list::capacity ? out.count : root_sample_list::capacity - 1];
        if (out.count < root_sample_list::capacity) ++out.count;
        slot.record = r;
        slot.delta = (m->flags & motion_flag_delta) != 0;
        sample_motion_root(slot.rotation, slot.translation, r->time_current, false,
                           (r->flags & pm_backwards) != 0, *m);
        // A loop's travel counts only when both the record and the motion are looped; the record
        // alone may ask for a loop that the motion was not made for.
        const bool looped = (r->flags & pm_looped) && m->looped();
        // Backwards from time 0 a looped motion reads the end of its loop, not its first frame:
        // the time that follows comes from just before that end.
        if (looped && (r->flags & pm_backwards) && !(r->time_current > 0.0f))
            motion_loop_root(slot.rotation, slot.translation, *m);
        // update_tracks counts the wraps in root_loops and root_step clears them, so a seam means
        // the record has wrapped since its root was last stepped.
        slot.seam = r->root_loops != 0 && looped;
        if (slot.seam) {
            // Played backwards, a wrap forward in time is a loop back along the root.
            const int32_t k = (r->flags & pm_backwards) ? -int32_t(r->root_loops) : int32_t(r->root_loops);
            shift_by_loops(slot, *m, k);
        }
    }
}

// Gives the blended root movement since the previous call. Whichever branch is taken, each listed
// record is stepped exactly once. Skipping one with a small weight would leave its old reference
// in place, and the movement would come out as a jump when its weight grew.
void blend_root_samples(root_sample_list& list, quatf& q, vec4f& t) {
    const uint32_t n = list.count;
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    if (n == 0) return;
    root_sample* smp = list.slot;
    auto weight = [](const root_sample& x) { return x.record->weight * x.record->amount; };
    // A motion that drives the root alone gives its whole movement whatever its weight, so at an
    // amount of 0.3 the root still travels at full pace.
    if (n == 1) {
        root_step(smp[0], q, t);
        return;
    }
    if (n == 2 && !smp[0].delta && !smp[1].delta) {
        const float w0 = weight(smp[0]), w1 = weight(smp[1]);
        // Weights of 0.75 and 0.25 give k = 0.25. When both have all but faded out, the division
        // is avoided and the first motion is taken alone.
        const float k = clamp01(w0 + w1 >= 0.001f ? w1 / (w0 + w1) : 0.0f);
        quatf aq, bq;
        vec4f at, bt;
        root_step(smp[0], aq, at);
        root_step(smp[1], bq, bt);
        q = nlerp(aq, bq, k);
        t = {at.x + k * (bt.x - at.x), at.y + k * (bt.y - at.y), at.z + k * (bt.z - at.z), 0.0f};
        return;
    }
    struct entry {
        root_sample* sample;
        float w;
        bool additive;
    };
    entry e[root_sample_list::capacity];
    for (uint32_t i = 0; i < n; ++i)
        e[i] = {&smp[i], weight(smp[i]), smp[i].delta};
    // Full motions before delta ones, heaviest first; equal weights never pass each other.
    shell_sort(e, n, [](const entry& a, const entry& b) {
        if (a.additive != b.additive) return !a.additive;
        return a.w > b.w;
    });
    // The first entry sets the starting movement unweighted. It is the heaviest full motion, or
    // the heaviest delta one when no full motion is playing.
    root_step(*e[0].sample, q, t);
    t.w = 0.0f;
    float total = e[0].w;
    for (uint32_t i = 1; i < n; ++i) {
        quatf dq;
        vec4f dt;
        root_step(*e[i].sample, dq, dt);
        const float w = e[i].w;
        // Dividing by the running total gives each full motion its share of the weight. For 0.5,
        // 0.3 and 0.2 the steps are 0.3 / 0.8 = 0.375 and 0.2 / 1.0 = 0.2, which leaves the first
        // with 1 x 0.625 x 0.8 = 0.5. Delta weights join the total too, but the sort puts them
        // after the full motions, so they take nothing from those shares.
        total += w;
        if (!e[i].additive) {
            // Weights that sum to 0 give 0/0: such a quotient adds nothing.
            const float quotient = w / total;
            const float h = std::isnan(quotient) ? 0.0f : clamp01(quotient);
            q = nlerp(q, dq, h);
            t = {t.x + h * (dt.x - t.x), t.y + h * (dt.y - t.y), t.z + h * (dt.z - t.z), 0.0f};
        } else {
            pose_triple base, delta, out;
            base.rotation = q;
            base.translation = t;
            delta.rotation = dq;
            delta.translation = {dt.x, dt.y, dt.z, 0.0f};
            pose_advance(out, base, delta, clamp01(w));
            q = out.rotation;
            t = out.translation;
        }
    }
}

void simple_skeleton::collect_root_samples(root_sample_list& out, root_set which) const {
    out.count = 0;
    const skeleton* s = get_skeleton();
    if (!s) return;
    playing_motion* picked[max_playing];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        // The double comparison keeps a record when the question "only the sequence's?" and the
        // record's own flag agree: sequence records for root_set::sequence, the others for
        // root_set::without_sequence.
        const bool own = (playing_[i]->flags & pm_sequence) != 0;
        if (which == root_set::all || (which == root_set::sequence) == own) picked[n++] = playing_[i];
    }
    ::collect_root_samples(*s, picked, n, out);
}

namespace {

// One motion's entry for a bone whose tracks (null: not animated) are known, at a sample time;
// false when a delta motion has nothing for the bone.
inline bool bone_entry(pose_entry& e, const motion_track* rt, const motion_track* tt, float at, float weight,
                       bool delta, const skeleton::bone& b, const void* source) {
    if (!rt && !tt && delta) return false;
    e.weight = weight;
    e.parent_id = b.parent_id;
    e.source = source;
    // A delta motion's missing track adds nothing; a full motion's keeps the bind.
    const quatf bind_q = delta ? quatf{0.0f, 0.0f, 0.0f, 1.0f} : quatf{b.q.x, b.q.y, b.q.z, b.q.w};
    const vec4f bind_t = delta ? vec4f{0.0f, 0.0f, 0.0f, 0.0f} : b.t;
    track_hint hint;
    e.rotation = rt ? sample_rotation_track(rt, at, bind_q, &hint) : bind_q;
    e.translation = tt ? sample_vector_track(tt, at, bind_t, &hint) : bind_t;
    e.translation.w = 0.0f;
    return true;
}

} // namespace

// Adds at most one entry for one bone, to additive for a delta motion and to base otherwise. When
// influence is given it must reach as far as this bone; a byte of 0 leaves the motion out and 128
// weighs it by about 0.5. A full motion with no track for the bone still adds an entry at the bind
// pose, so it takes its part in the blend.
void motion_entry_sampler(float time, bool looped, bool backwards, float weight, const motion& m,
                          const skeleton& s, uint16_t bone, pose_entry_list& base, pose_entry_list& additive,
                          const uint8_t* influence, const void* source) {
    const skeleton::bone* b = s.bone_at(bone);
    if (!b) return;
    if (influence) {
        if (influence[bone] == 0) return;
        weight *= float(influence[bone]) * (1.0f / 255.0f);
    }
    const bool delta = (m.flags & motion_flag_delta) != 0;
    const motion_track* rt = bone < m.bone_count ? m.bone_track(bone, 0) : nullptr;
    const motion_track* tt = bone < m.bone_count ? m.bone_track(bone, 1) : nullptr;
    pose_entry e;
    if (bone_entry(e, rt, tt, motion_sample_time(time, looped, backwards, m), weight, delta, *b, source))
        (delta ? additive : base).push_back(e);
}

// Follows the wrapping of motion_sample_time, but in doubles and with the whole frame split from
// its fraction, so that ends land exactly on a frame. For 30 looped frames and a time of 1.25, f
// is 37.5, which becomes frame 7 and a half, or 0.25 s.
float descriptor_time(float time_current, uint32_t n, bool looped, bool motion_looped, bool backwards) {
    if (n == 0) return 0.0f;
    const double span = double(n) / 30.0;
    double t = time_current;
    if (!std::isfinite(t)) t = 0.0;
    if (backwards) {
        t = span - t;
        if (t < 0.0) t += 2.0 * span * std::ceil(-t / (2.0 * span));
    }
    if (!(t >= 0.0)) t = 0.0;
    const double f = t * 30.0;
    // Times far past any motion's end are held, not wrapped through an overflowing frame number.
    uint64_t k = f < 1.8e19 ? uint64_t(f) : uint64_t(n) * 4;
    // For a time too large to count, k was set to four times n. That wraps to frame 0 when looped
    // and lies past the end otherwise, so the cases below need no extra branch.
    double r = f < 1.8e19 ? f - double(k) : 0.0;
    // Looped play keeps the fraction after the last frame. Played once, the last frame is held
    // with no fraction: with 30 frames, 29.4 becomes 29. A looped motion played once goes back to
    // frame 0 when k reaches n.
    if (looped) {
        k %= n;
    } else if (motion_looped && k >= n) {
        k = 0, r = 0.0;
    } else if (k + 1 >= n) {
        k = n - 1, r = 0.0;
    }
    return float((double(k) + r) / 30.0);
}

// Maps a weight to 1..65535, rounding down: 0.5 gives 32767 and anything from 1 up gives 65535.
// Tiny weights and NaN give 1 rather than 0, because evaluate_blend_descriptors divides by the sum
// of the weights and needs it above 0.
uint16_t quantise_blend_weight(float w) {
    const float q = std::floor(w * 65535.0f);
    if (!(q >= 1.0f)) return 1;
    return q >= 65535.0f ? uint16_t(65535) : uint16_t(q);
}

// Writes one descriptor for each record that can add to the pose, in record order, and returns how
// many. The array must have room for max_playing. Records are left out when their weight is
// negligible or not finite, or when their motion or bone part is not in the skeleton.
uint32_t build_blend_descriptors(const skeleton& s, playing_motion* const* records, uint32_t n,
                                 blend_descriptor* out) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n && count < simple_skeleton::max_playing; ++i) {
        const playing_motion* r = records[i];
        if (!r) continue;
        const float w = r->weight * r->amount;
        // A weight past the floats (a saved state may hold one) would turn every bone to NaN.
        if (!(w >= 1e-7f) || !std::isfinite(w)) continue;
        const skeleton::motion* m = s.get_motion(r->m_id);
        if (!m) continue;
        // count moves on only at the end of the pass, so a record refused below leaves its slot to
        // the next one.
        blend_descriptor& d = out[count];
        d = {};
        if (r->p_id != bone_none) {
            // Four bits hold the partition: a higher id is refused rather than masked into another.
            const skeleton::bone_part* part =
                r->p_id < simple_skeleton::max_bone_parts ? s.bone_part_at(r->p_id) : nullptr;
            if (!part) continue;
            // This points into the skeleton's part instead of copying it, as d.m does with the
            // motion, so a descriptor must not outlive them. The size goes along because a part
            // may cover fewer bones than the skeleton has.
            d.part = part->influence.data();
            d.part_size = part->influence.size();
            d.flags |= uint32_t(r->p_id & 15) << blend_desc_part_shift;
        }
        const bool looped = (r->flags & pm_looped) != 0, backwards = (r->flags & pm_backwards) != 0;
        if (looped) d.flags |= blend_desc_looped;
        if (backwards) d.flags |= blend_desc_backwards;
        if (m->flags & motion_flag_delta) d.flags |= blend_desc_additive;
        // A full motion holds every bone it does not animate at its bind, whatever the header's
        // mask says (the tools write only the animated bones there); an additive one reaches only
        // its own.
        if (d.flags & blend_desc_additive)
            std::memcpy(d.bones, m->bone_mask, sizeof d.bones);
        else
            d.bones[0] = d.bones[1] = d.bones[2] = d.bones[3] = 0xFFFFFFFFu;
        d.m = m;
        d.m_id = r->m_id;
        d.weight = quantise_blend_weight(w);
        d.time = descriptor_time(r->time_current, m->frame_count, looped, m->looped(), backwards);
        ++count;
    }
    return count;
}

// Puts full motions before additive ones and heavier before lighter. The evaluation depends on the
// first rule: an additive motion is laid on the pose gathered so far, and a full motion coming
// after it would blend part of it away.
void sort_blend_descriptors(blend_descriptor* d, uint32_t n) {
    auto first = [](const blend_descriptor& j, const blend_descriptor& i) {
        const bool ja = (j.flags & blend_desc_additive) != 0, ia = (i.flags & blend_desc_additive) != 0;
        if (ja != ia) return !ja;
        return j.weight > i.weight;
    };
    // At most 16: a plain exchange pass, in which equal descriptors never pass each other.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (first(d[j], d[i])) std::swap(d[i], d[j]);
}

// Scales a rotation by x, so that x = 0.5 gives half the turn. h is the sine of the half angle,
// and v is the series of sin(x * asin(h)) up to the fifth power of h. For h = 0.5 and x = 0.5,
// half of 30 degrees, v comes to 0.2587 where the exact sine of 15 degrees is 0.2588. For x = 1
// the higher terms cancel and v is h.
quatf quat_power(const quatf& q, float x) {
    const float h2 = q.x * q.x + q.y * q.y + q.z * q.z;
    const float h = std::sqrt(h2);
    const float h3 = h2 * h, h5 = h3 * h2;
    const float x3 = x * x * x, x5 = x3 * x * x;
    const float v =
        h * x + h3 * x / 6.0f + 3.0f * h5 * x / 40.0f - h3 * x3 / 6.0f - h5 * x3 / 12.0f + h5 * x5 / 120.0f;
    // The small term keeps the division finite for a rotation of nothing, where h and v are both
    // 0.
    const float k = v / (h + 1.1920929e-7f);
    // fabs keeps the root real if the series goes a little past 1. The result is only about unit
    // length, and evaluate_blend_descriptors normalises it after the product.
    const float w = std::sqrt(std::fabs(1.0f - v * v));
    return {q.x * k, q.y * k, q.z * k, q.w < 0.0f ? -w : w};
}

namespace {

inline float dist2(const quatf& a, const quatf& b, float sign) {
    const float x = a.x - sign * b.x, y = a.y - sign * b.y, z = a.z - sign * b.z, w = a.w - sign * b.w;
    return x * x + y * y + z * z + w * w;
}

// q and -q are the same rotation, so the sign that lies closer to the gathered one is used; a
// linear blend then takes the short way round.
inline quatf nearer(const quatf& acc, const quatf& s) {
    return dist2(acc, s, 1.0f) > dist2(acc, s, -1.0f) ? quatf{-s.x, -s.y, -s.z, -s.w} : s;
}

inline quatf unit_quat(const quatf& q) {
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A length of 0 or NaN cannot be divided by, and the identity takes its place.
    if (!(l > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float k = 1.0f / l;
    return {q.x * k, q.y * k, q.z * k, q.w * k};
}

} // namespace

// Blends the sorted descriptors into one local pose per bone. out and status need an element for
// each bone of the skeleton. status ends as 0 for a bone no motion reached, 1 for one that full
// motions only held at its bind, and 2 for one that took a sampled or additive value; in the first
// two cases out holds the bind pose.
void evaluate_blend_descriptors(const skeleton& s, const blend_descriptor* d, uint32_t n,
                                bone_local_pose* out, uint8_t* status) {
    const uint16_t bones = s.bone_count();
    // Bones are posed from their bind until a blend reaches them.
    float weight_of[256];
    float* weight = bones <= 256 ? weight_of : static_cast<float*>(mem_alloc(sizeof(float) * bones));
    for (uint16_t b = 0; b < bones; ++b) {
        const skeleton::bone& bone = *s.bone_at(b);
        out[b] = {{bone.q.x, bone.q.y, bone.q.z, bone.q.w}, bone.t};
        status[b] = 0;
        weight[b] = 0.0f;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const blend_descriptor& bd = d[i];
        const motion& m = *bd.m;
        const bool additive = (bd.flags & blend_desc_additive) != 0;
        const float x_all = float(bd.weight) * (1.0f / 65535.0f);
        const uint32_t entries = m.entry_count();
        // Only the bones in the motion's track mask have tracks, packed in bone order with three
        // to a bone: rotation at 3 * entry and translation right after it. With bones 0, 2 and 5
        // tracked, bone 5 is entry 2 and reads tracks 6 and 7.
        uint32_t entry = 0;
        for (uint16_t b = 0; b < bones; ++b) {
            const skeleton::bone& bone = *s.bone_at(b);
            const bool tracked =
                b < m.bone_count && b < 128 && m.data && bone_mask::test(m.block()->track_mask, b);
            const motion_track* rt = tracked ? m.entry_track(3 * entry, entries) : nullptr;
            const motion_track* tt = tracked ? m.entry_track(3 * entry + 1, entries) : nullptr;
            // This has to be counted before the masks below skip the bone, or all later bones
            // would read the tracks of an earlier one.
            if (tracked) ++entry;
            if (b >= 128 || !bone_mask::test(bd.bones, b)) continue;
            if (bd.part && (b >= bd.part_size || bd.part[b] == 0)) continue;
            // A partition's byte weighs its bones: 255 takes the blend whole.
            const float x = bd.part ? x_all * float(bd.part[b]) * (1.0f / 255.0f) : x_all;
            const bone_local_pose bind{{bone.q.x, bone.q.y, bone.q.z, bone.q.w}, bone.t};
            // c tells what this motion has for the bone: 0 for nothing, 1 for the bind pose of a
            // full motion without tracks, 2 for a sampled value.
            uint8_t c = 0;
            bone_local_pose smp = bind;
            if (tracked) {
                const quatf base_q = additive ? quatf{0.0f, 0.0f, 0.0f, 1.0f} : bind.q;
                const vec4f base_t = additive ? vec4f{0.0f, 0.0f, 0.0f, 0.0f} : bind.t;
                track_hint hint;
                smp.q = rt ? sample_rotation_track(rt, bd.time, base_q, &hint) : base_q;
                smp.t = tt ? sample_vector_track(tt, bd.time, base_t, &hint) : base_t;
                smp.t.w = 0.0f;
                c = 2;
            } else if (!additive) {
                c = 1;
            }
            if (c == 0) continue;
            bone_local_pose& acc = out[b];
            if (additive) {
                // An additive value needs a pose to lie on; a bone that has none yet starts from
                // its bind.
                if (status[b] < 2) acc = bind, status[b] = 2;
                const quatf sq = nearer(acc.q, smp.q);
                // The weight goes into the angle of the delta rotation and not into a blend, so
                // additive motions stack up without weakening the pose below them.
                acc.q = unit_quat(quat_mul(quat_power(sq, x), acc.q));
                acc.t = {acc.t.x + x * smp.t.x, acc.t.y + x * smp.t.y, acc.t.z + x * smp.t.z, 0.0f};
                continue;
            }
            const uint8_t g = status[b];
            if (g == 0) {
                // The first full motion to reach a bone is taken whole, however light it is; its
                // weight only matters once another one arrives.
                status[b] = c, weight[b] = x, acc = smp;
                continue;
            }
            // Both sides are the bind pose, so there is nothing to blend, but the weight has to be
            // added or a sampled motion that follows would get too large a share.
            if (g == 1 && c == 1) {
                weight[b] += x;
                continue;
            }
            if (g == 1) status[b] = 2, acc = bind;
            const float total = weight[b] + x;
            weight[b] = total;
            // This is a running weighted mean: after 0.6, a motion of weight 0.2 is blended in by
            // 0.2 / 0.8 = 0.25. The total is above 0 because weights are at least 1/65535 and
            // bones with a part byte of 0 were skipped.
            const float f = x / total;
            const quatf sq = nearer(acc.q, smp.q);
            acc.q = unit_quat({acc.q.x + f * (sq.x - acc.q.x), acc.q.y + f * (sq.y - acc.q.y),
                               acc.q.z + f * (sq.z - acc.q.z), acc.q.w + f * (sq.w - acc.q.w)});
            acc.t = {acc.t.x + f * (smp.t.x - acc.t.x), acc.t.y + f * (smp.t.y - acc.t.y),
                     acc.t.z + f * (smp.t.z - acc.t.z), 0.0f};
        }
    }
    // The two pointers differ only when the skeleton has more than 256 bones and the array came
    // from the heap.
    if (weight != weight_of) mem_free(weight);
}

simple_skeleton::simple_skeleton(skeleton_instance* owner) : owner_(owner) {}

// The sequence was made with a pointer to this object, so it is destroyed while the motion list
// still stands. The parameters live in raw memory, which is why each is destroyed by hand before
// the block is freed.
simple_skeleton::~simple_skeleton() {
    release_root_mover();
    delete sequence_;
    sequence_ = nullptr;
    stop_all();
    for (uint16_t i = 0; i < param_count_; ++i)
        params_[i].~param_entry();
    mem_free(params_);
    params_ = nullptr;
}

const skeleton* simple_skeleton::get_skeleton() const {
    return owner_ ? owner_->get_skeleton() : nullptr;
}

bool simple_skeleton::accepts_motions() const {
    const skeleton* s = get_skeleton();
    return s && s->motion_count() > 0;
}

// Starts a motion with the speed and loop setting stored in it. A rate of about 0 means "use the
// motion's own", and a stored rate from 1000 up turns into the instant one. Rates are per second,
// so 4 fades in over a quarter of a second. Returns null when the motion is unknown or
// start_motion refuses it.
playing_motion* simple_skeleton::play(uint32_t channel, uint16_t p_id, uint16_t m_id,
                                      const delegate& callback, uint64_t callback_data,
                                      float callback_fraction, float accrue, float falloff) {
    const skeleton* s = get_skeleton();
    const skeleton::motion* m = s ? s->get_motion(m_id) : nullptr;
    if (!m) return nullptr;
    // Both bits have to be set. Such a motion ignores the caller's rates: it starts at its full
    // amount and removes what it replaces at once.
    const bool locked = (m->flags & 0x30u) == 0x30u;
    if (locked) {
        accrue = falloff = largest;
    } else {
        if (std::fabs(accrue) < 1e-7f) accrue = m->accrue >= 1000.0f ? anim_rate_instant : m->accrue;
        if (std::fabs(falloff) < 1e-7f) falloff = m->falloff >= 1000.0f ? anim_rate_instant : m->falloff;
    }
    return start_motion(channel, p_id, m_id, accrue, falloff, m->speed, (m->flags & motion_flag_looped) != 0,
                        locked, (m->flags & motion_flag_delta) != 0, callback, callback_data,
                        callback_fraction, false, false);
}

// The common way in for play and for loading. An unknown motion or a part number out of range is
// turned down before anything is faded, so the playing motions stay as they were. With restoring
// set, nothing is faded or advanced, because the saved records have to stand side by side as they
// were saved.
playing_motion* simple_skeleton::start_motion(uint32_t channel, uint16_t p_id, uint16_t m_id, float accrue,
                                              float falloff, float speed, bool looped, bool locked,
                                              bool delta, const delegate& callback, uint64_t callback_data,
                                              float callback_fraction, bool sequence, bool restoring) {
    const skeleton* s = get_skeleton();
    const skeleton::motion* m = s ? s->get_motion(m_id) : nullptr;
    if (!m) return nullptr;
    // The pose passes weigh by at most 16 bone parts: a larger id is refused, never folded onto
    // another part.
    if (p_id != 0xFFFF && p_id >= max_bone_parts) return nullptr;
    if (!restoring) {
        if (!sequence) {
            bool partial = false;
            if (p_id != 0xFFFF) {
                const skeleton::bone_part* part = s->bone_part_at(p_id);
                if (!part || part->influence.empty()) return nullptr;
                // A locked motion on a part without the root moves only some of the bones, so it
                // does not get to replace motions across all channels.
                partial = !s->part_has_root(p_id);
            }
            // Fading comes before the check for a full list because an instant falloff releases
            // its motions on the spot and frees their places.
            fade_out(channel, p_id, falloff, locked && !partial, delta);
        } else {
            fade_out(channel, p_id, falloff, false, false);
        }
        // Brings the older motions up to now before the new record joins. Otherwise the next
        // update would also advance the new one by the time that passed before it started.
        update_tracks(anim_clock());
    }
    // A full list refuses the start rather than keep a record nothing advances.
    if (count_ >= max_playing) return nullptr;
    void* storage = pool().take();
    if (!storage) return nullptr;
    playing_motion* r = ::new (storage) playing_motion();
    playing_[count_++] = r;
    r->channel = channel;
    r->state = pm_starting;
    // When old and new both switch at once, the motion starts at its full amount. When only the
    // old ones vanish, it starts with a hundredth of a second of its rise, so a rate of 5 gives
    // 0.05. Otherwise it starts at 1e-7, the least weight build_blend_descriptors accepts.
    if (falloff >= 1000.0f && accrue >= 1000.0f)
        r->amount = 1.0f;
    else if (falloff >= 1000.0f)
        r->amount = accrue * 0.01f < 0.0f ? 0.0f : (accrue * 0.01f > 1.0f ? 1.0f : accrue * 0.01f);
    else
        r->amount = 1e-7f;
    r->accrue = accrue;
    r->weight = 1.0f;
    // The falloff passed in was meant for the motions being replaced. Only a delta motion needs
    // one of its own from the start, because update_tracks lets it fade when it ends; the others
    // are given theirs by the fade_out that ends them.
    r->falloff = delta ? (m->falloff >= 1000.0f ? anim_rate_instant : m->falloff) : 0.0f;
    r->speed = speed < 0.0f ? 0.0f : speed;
    r->accel = 0.0f;
    r->time_current = 0.0f;
    r->m_id = m_id;
    r->p_id = p_id;
    // The length follows the motion's own loop flag and not the looped argument, so a looped
    // motion played once still lasts its full n / 30 seconds.
    r->length = motion_length(m->frame_count, (m->flags & motion_flag_looped) != 0);
    r->flags = uint8_t(pm_running | (looped ? pm_looped : 0) | (delta ? pm_delta : 0) |
                       (sequence ? pm_sequence : 0));
    r->callback = callback;
    r->callback_data = callback_data;
    r->callback_fraction = callback_fraction;
    r->e_id = 0;
    r->e_time_to_fire = m->events.empty() ? largest : m->events[0].time;
    if (owner_) anim_motion_started(owner_->owner);
    return r;
}

// Sets matching motions fading and returns how many. With locked, any replaceable motion on a part
// that has the root matches, whatever its channel. For the rest, group picks all delta motions;
// without it the channel and part must match, where 0xFFFFFFFF and 0xFFFF stand for any. The walk
// runs from the end because a release closes the gap in the list.
uint32_t simple_skeleton::fade_out(uint32_t channel, uint16_t p_id, float falloff, bool locked, bool group) {
    const skeleton* s = get_skeleton();
    uint32_t faded = 0;
    for (uint32_t i = count_; i-- > 0;) {
        if (i >= count_) continue; // a callback released more than one
        playing_motion* r = playing_[i];
        const skeleton::motion* m = s ? s->get_motion(r->m_id) : nullptr;
        const uint32_t mf = m ? m->flags : 0u;
        bool hit;
        if (locked && (mf & motion_flag_replaceable) && s && s->part_has_root(r->p_id))
            hit = true;
        else if (group)
            hit = (mf & motion_flag_delta) != 0;
        else
            hit = (p_id == 0xFFFF || p_id == r->p_id) && (channel == 0xFFFFFFFFu || channel == r->channel);
        if (!hit) continue;
        r->falloff = falloff;
        r->state = pm_fading;
        // A motion that is not looped freezes at its present frame while it fades, and a looped
        // one keeps moving.
        if (!(r->flags & pm_looped)) r->flags &= uint8_t(~pm_running);
        ++faded;
        if (falloff >= 1000.0f) release_motion(r, true);
    }
    return faded;
}

// Moves the later records down instead of swapping in the last one, since the order counts:
// find_motion_on_channel returns the first match.
void simple_skeleton::remove_at(uint32_t i) {
    for (uint32_t j = i + 1; j < count_; ++j)
        playing_[j - 1] = playing_[j];
    playing_[--count_] = nullptr;
}

void simple_skeleton::release_motion(playing_motion* r, bool call_delegates) {
    if (!r) return;
    // The stop callback is copied because the record is destroyed before the call. It runs last,
    // when the record is out of the list and its memory back in the pool, so the callback may
    // start or stop motions itself. The caller must not touch r after this method.
    const delegate stop = r->callback_on_stop;
    r->state = pm_released;
    for (uint32_t i = 0; i < count_; ++i)
        if (playing_[i] == r) {
            remove_at(i);
            break;
        }
    r->~playing_motion();
    pool().give(r);
    if (call_delegates && !stop.empty()) stop.invoke();
}

void simple_skeleton::restart_motion(playing_motion& r, const motion* m, bool keep_phase) {
    // Keeping the phase takes the same whole number of lengths off the time and the next event.
    // With a length of 2, a time of 5 becomes 1 and an event due at 5.5 becomes due at 1.5, so the
    // wait of half a second is unchanged.
    if (keep_phase) {
        if (r.length > 0.0f) {
            const float k = std::trunc(r.time_current / r.length) * r.length;
            r.time_current -= k;
            r.e_time_to_fire -= k;
        }
    } else {
        r.time_current = 0.0f;
        r.e_id = 0;
        r.e_time_to_fire = m && !m->events.empty() ? m->events[0].time : largest;
        // The negative zeros turn into plain zeros when root_step negates them, so the first step
        // after a restart is measured from the identity.
        r.mov_quat_inv = {-0.0f, -0.0f, -0.0f, 1.0f};
        r.mov_pos_inv = {-0.0f, -0.0f, -0.0f, -0.0f};
        r.root_loops = 0;
    }
    r.flags |= pm_running;
}

// Releases all records from the end of the list without calling their stop callbacks. The clock is
// unset too, so the next update_tracks only notes the time and moves nothing.
void simple_skeleton::stop_all() {
    while (count_) {
        playing_motion* r = playing_[count_ - 1];
        r->state = pm_fading;
        r->falloff = anim_rate_instant;
        if (!(r->flags & pm_looped)) r->flags &= uint8_t(~pm_running);
        release_motion(r, false);
    }
    last_time_ = 0xFFFFFFFFu;
}

// Returns the first motion in list order that is not a delta one. 0xFFFFFFFF stands for any
// channel, but the part must be equal: 0xFFFF finds only motions on the whole body here, not
// motions on any part as it does in fade_out.
playing_motion* simple_skeleton::find_motion_on_channel(uint32_t channel, uint16_t p_id) const {
    for (uint32_t i = 0; i < count_; ++i) {
        playing_motion* r = playing_[i];
        if ((channel == 0xFFFFFFFFu || r->channel == channel) && r->p_id == p_id && !(r->flags & pm_delta))
            return r;
    }
    return nullptr;
}

// A motion that has ended and holds its last frame still counts while its speed is above 0.001,
// because reaching the end clears the running flag and leaves the speed.
bool simple_skeleton::has_animation() const {
    for (uint32_t i = 0; i < count_; ++i) {
        const playing_motion* r = playing_[i];
        if ((r->flags & pm_running) || r->speed > 0.001f || r->accel > 0.001f) return true;
    }
    return false;
}

// Clears the delegate wherever a playing motion holds it, without calling it, so that no later
// update or release does.
void simple_skeleton::forget_delegates(const delegate& d) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (playing_[i]->callback == d) playing_[i]->callback.clear();
        if (playing_[i]->callback_on_stop == d) playing_[i]->callback_on_stop.clear();
    }
}

// True when some callback's word has its top bit set and its two lowest bits clear; an empty low
// pair alone is not enough.
bool simple_skeleton::active_flag() const {
    constexpr uintptr_t script_tag = uintptr_t(1) << 63;
    for (uint32_t i = 0; i < count_; ++i) {
        const playing_motion* r = playing_[i];
        for (const delegate* d : {&r->callback, &r->callback_on_stop})
            if ((d->word() & (script_tag | 3u)) == script_tag) return true;
    }
    return false;
}

void simple_skeleton::collect_pose_entries(uint16_t bone, pose_entry_list& base,
                                           pose_entry_list& additive) const {
    const skeleton* s = get_skeleton();
    if (!s) return;
    for (uint32_t i = 0; i < count_; ++i) {
        const playing_motion* r = playing_[i];
        const float w = r->weight * r->amount;
        if (!(w >= 0.001f) || !std::isfinite(w)) continue;
        // The limit is tested before each motion, and a motion adds at most one entry, so lists
        // that start under the limit do not grow past it.
        if (base.size() >= pose_blend_limit || additive.size() >= pose_blend_limit) {
            log_printf("~not enough memory for additional blends");
            return;
        }
        const skeleton::motion* m = s->get_motion(r->m_id);
        if (!m) continue;
        const skeleton::bone_part* part = r->p_id == bone_none ? nullptr : s->bone_part_at(r->p_id);
        // A partition shorter than the bones (or gone) cannot weigh this bone: the motion takes it.
        const uint8_t* infl = part && part->influence.size() > bone ? part->influence.data() : nullptr;
        motion_entry_sampler(r->time_current, (r->flags & pm_looped) != 0, (r->flags & pm_backwards) != 0, w,
                             *m, *s, bone, base, additive, infl, r);
    }
}

void simple_skeleton::collect_locator_entries(uint16_t locator, pose_entry_list& base,
                                              pose_entry_list& additive) const {
    const skeleton* s = get_skeleton();
    const skeleton::locator* l = s ? s->locator_at(locator) : nullptr;
    if (!l) return;
    // A locator on a locator takes the partition byte of the bone at the end of its chain.
    uint16_t bone = l->parent_id;
    // A locator may hang on another locator, so the walk goes up until it meets a bone. The count
    // of steps is limited to the number of locators, which ends the walk even if the chain runs in
    // a circle.
    for (uint32_t guard = 0; !s->is_bone(bone) && guard < s->locator_count(); ++guard) {
        const skeleton::locator* up = s->locator_at(bone);
        if (!up) break;
        bone = up->parent_id;
    }
    for (uint32_t i = 0; i < count_; ++i) {
        const playing_motion* r = playing_[i];
        float w = r->weight * r->amount;
        if (!(w >= 0.001f) || !std::isfinite(w)) continue;
        if (base.size() >= pose_blend_limit || additive.size() >= pose_blend_limit) {
            log_printf("~not enough memory for additional blends");
            return;
        }
        const skeleton::motion* m = s->get_motion(r->m_id);
        if (!m) continue;
        bool enabled = false;
        const uint16_t group = m->find_locator(l->name, enabled);
        // Unlike a bone, a locator gets nothing from a motion that does not animate it, not even
        // the bind pose from a full one.
        if (group == 0xFFFF || !enabled) continue;
        if (const skeleton::bone_part* part = r->p_id == bone_none ? nullptr : s->bone_part_at(r->p_id)) {
            // A part that does not reach the bone, or has a byte of 0 there, takes the motion out
            // of this locator's blend.
            if (!s->is_bone(bone) || bone >= part->influence.size() || part->influence[bone] == 0) continue;
            w *= float(part->influence[bone]) * (1.0f / 255.0f);
        }
        const bool delta = (m->flags & motion_flag_delta) != 0;
        const float at = motion_sample_time(r->time_current, (r->flags & pm_looped) != 0,
                                            (r->flags & pm_backwards) != 0, *m);
        pose_entry e;
        e.weight = w;
        e.source = r;
        const quatf bind_q = delta ? quatf{0.0f, 0.0f, 0.0f, 1.0f} : quatf{l->q.x, l->q.y, l->q.z, l->q.w};
        const vec4f bind_t = delta ? vec4f{0.0f, 0.0f, 0.0f, 0.0f} : l->t;
        e.rotation = sample_rotation_track(m->locator_track(group, 0), at, bind_q);
        e.translation = sample_vector_track(m->locator_track(group, 1), at, bind_t);
        e.translation.w = 0.0f;
        // Track 3 lets a motion hang the locator on a different parent while it plays. The
        // locator's own parent is used when the track gives no value or an id that is not allowed
        // here.
        uint16_t parent = l->parent_id;
        // Parents come before their locators: a track naming this locator or a later id would
        // hang it on itself.
        if (sample_value_track(m->locator_track(group, 3), at, &parent, 1) == 0 ||
            (parent >= locator && parent != bone_none))
            parent = l->parent_id;
        e.parent_id = parent;
        (delta ? additive : base).push_back(e);
    }
}

// base[k] and additive[k] receive the entries of locators[k], so both arrays need n lists. The
// bone mask is not read.
bool simple_skeleton::gather_pose_entries(const uint32_t (&)[4], const uint16_t* locators, uint32_t n,
                                          pose_entry_list* base, pose_entry_list* additive) {
    for (uint32_t k = 0; k < n; ++k)
        collect_locator_entries(locators[k], base[k], additive[k]);
    return true;
}

bool simple_skeleton::evaluate_locator(uint16_t locator, matrix& out) {
    // The leading :: picks the free function; without it the name would mean this member.
    return owner_ && ::evaluate_locator(*owner_, this, locator, out);
}

void simple_skeleton::evaluate_mask(const uint32_t (&mask)[4], const matrix* model, uint32_t count,
                                    matrix* out) {
    if (owner_) ::evaluate_mask(*owner_, this, mask, model, count, out);
}

// Unpacks the word stored by update_pose: the number of descriptors in the low byte, the fast path
// in bit 8 and the first descriptor's motion in the top half, 0xFFFF for none. Motion 5 leading
// two descriptors on the fast path is 0x00050102. Sharing one atomic word means these three come
// from the same pass; the pass counter is read separately.
simple_skeleton::pose_pass_report simple_skeleton::last_pose_pass() const {
    const uint32_t v = pass_summary_.load(std::memory_order_relaxed);
    return {v & 0xFFu, uint16_t(v >> 16), (v & 0x100u) != 0, passes_.load(std::memory_order_relaxed)};
}

void simple_skeleton::update_pose() {
    const skeleton* s = get_skeleton();
    if (!s) return;
    blend_descriptor d[max_playing];
    const uint32_t n_desc = build_blend_descriptors(*s, playing_, count_, d);
    sort_blend_descriptors(d, n_desc);
    const uint16_t n = s->bone_count();
    u_small_vector<bone_local_pose, 128> locals;
    u_small_vector<uint8_t, 128> status;
    locals.resize(n);
    status.resize(n);
    evaluate_blend_descriptors(*s, d, n_desc, locals.data(), status.data());
    // A pose source on the owner decides between the two paths below; without one, no bone can be
    // placed from outside.
    bone_pose_source* placer = owner_->pose_source();
    pass_summary_.store((uint32_t(n_desc ? d[0].m_id : 0xFFFF) << 16) | (placer ? 0u : 0x100u) | n_desc,
                        std::memory_order_relaxed);
    passes_.fetch_add(1, std::memory_order_relaxed);
    if (!placer) {
        // The fast path: each bone straight onto its parent's matrix, no per-bone hook.
        u_small_vector<uint16_t, 128> parents;
        u_small_vector<matrix, 128> model;
        parents.resize(n);
        model.resize(n);
        for (uint16_t b = 0; b < n; ++b)
            parents[b] = s->bone_at(b)->parent_id;
        bone_matrices_from_locals(parents.data(), locals.data(), n, model.data());
        for (uint16_t b = 0; b < n; ++b)
            owner_->set_bone_matrix(b, model[b]);
        return;
    }
    // The full path: bones that physics places take the placer's matrix where it has one.
    for (uint16_t b = 0; b < n; ++b) {
        const uint16_t parent = s->bone_at(b)->parent_id;
        // Bones are handled in id order, so only a parent with a lower id already has its matrix
        // of this pass. A bone with any other parent id is placed without one.
        const bool parented = parent < b;
        matrix model;
        bone_matrix_member(parented, false)(model, locals[b],
                                            parented ? &owner_->bone_matrix(parent) : nullptr, nullptr, b, 0);
        // The placed matrix is swapped in before it is stored, so the children handled later hang
        // on the placed bone and not on the animated one.
        if (owner_->is_physics_bone(b)) {
            matrix placed;
            if (placer->get_bone_pose(b, placed)) model = placed;
        }
        owner_->set_bone_matrix(b, model);
    }
}

// Queues the events that are due and moves e_id past them, so each is reported once in a cycle.
// The events have to be in time order, because the loop stops at the first one not yet due. With
// events at 0.2 and 0.5 and a time of 0.6, both go out and the next time becomes one that is not
// reached.
void simple_skeleton::fire_events(const motion* m, playing_motion* r, fired_list& out) {
    if (!m) return;
    while (r->e_id < m->events.size() && r->time_current >= r->e_time_to_fire) {
        const motion_event& e = m->events[r->e_id];
        out.push_back({e.value, r->m_id});
        ++r->e_id;
        r->e_time_to_fire = r->e_id < m->events.size() ? m->events[r->e_id].time : largest;
    }
}

bool simple_skeleton::update_tracks(uint32_t now_ms) {
    // The console's "pause" holds every controller where it is.
    if (console_services* cs = console::instance()->services(); cs && cs->paused_by_command()) return true;
    // The first update after a start or a stop_all, and one where the clock has gone back, only
    // notes the time. Taking the difference there would give a huge step.
    if (last_time_ == 0xFFFFFFFFu || now_ms < last_time_) {
        last_time_ = now_ms;
        return true;
    }
    const float dt = float(now_ms - last_time_) * 0.001f;
    last_time_ = now_ms;
    if (dt <= 0.0f) return true;
    const skeleton* s = get_skeleton();
    // Events and callbacks go out after the walk, so that what they start or stop does not disturb
    // it; a callback that finds the call list full is dropped uncalled.
    fired_list events;
    struct pending_call {
        delegate d;
        uint64_t data;
        bool with_data;
    };
    pending_call calls[max_calls];
    uint32_t call_count = 0;
    // Takes the delegate out of the record as it is queued, so it is called at most once even if
    // the condition that queued it holds again at the next update.
    auto hand = [&](delegate& d, const playing_motion* from = nullptr) {
        if (d.empty()) return;
        // A sequence's motion tells its sequence which corner ended.
        if (call_count < max_calls)
            calls[call_count++] = {d, from ? from->callback_data : 0u, from && (from->flags & pm_sequence)};
        d.clear();
    };
    // Callbacks may play or stop motions: walk a copy and skip records released meanwhile.
    playing_motion* list[max_playing];
    const uint32_t n = count_;
    std::memcpy(list, playing_, n * sizeof(playing_motion*));
    for (uint32_t k = 0; k < n; ++k) {
        playing_motion* r = list[k];
        // The copy may name records that a stop callback released earlier in this walk. The
        // pointer is compared with the live list before anything is read through it.
        bool listed = false;
        for (uint32_t i = 0; i < count_; ++i)
            listed = listed || playing_[i] == r;
        if (!listed) continue;
        // Amounts move before times. With a rise of 4 per second and a step of 0.05 s, each update
        // adds 0.2, so the motion counts as fully playing after about five.
        if (r->state == pm_starting) {
            r->amount = r->accrue >= 1000.0f ? 1.0f : r->amount + r->accrue * dt;
            if (r->amount >= 1.0f) r->amount = 1.0f, r->state = pm_playing;
        } else if (r->state == pm_fading) {
            r->amount = r->falloff >= 1000.0f ? 0.0f : r->amount - r->falloff * dt;
            if (r->amount <= 0.0f) {
                r->amount = 0.0f;
                // A sequence's motion is not released here when it has faded out. It stays in the
                // list at an amount of 0, where it adds nothing to the pose.
                if (!(r->flags & pm_sequence)) {
                    // The stop callback runs right here, inside the walk, unlike the queued ones.
                    // It may change the list, which is why the walk uses a copy.
                    release_motion(r, true);
                    continue;
                }
            }
        }
        // The sign of accel gives the direction, and the speed stops exactly at the target, which
        // clears accel. From a speed of 1 with accel -2 and a step of 0.1 s the speed becomes 0.8.
        // A target below 0 counts as 0, so time does not run backwards through this.
        if (r->accel != 0.0f) {
            const float a = std::fabs(r->accel);
            const float target = r->target_speed < 0.0f ? 0.0f : r->target_speed;
            if (std::signbit(r->accel)) {
                r->speed -= a * dt;
                if (r->speed <= target) r->speed = target, r->accel = 0.0f;
            } else {
                r->speed += a * dt;
                if (r->speed >= target) r->speed = target, r->accel = 0.0f;
            }
            // Slowing down to a standstill also counts as a stop, though the motion stays in the
            // list and holds its pose.
            if (r->speed < 1e-7f) hand(r->callback_on_stop);
        }
        // A motion that is not running has had its fade and its speed updated above, but its time
        // stands still.
        if (!(r->flags & pm_running)) continue;
        // A motion of no length has no position to move to.
        if (!(r->length > 0.0f)) {
            r->time_current = 0.0f;
            continue;
        }
        r->time_current += r->speed * dt;
        // Events are taken with the time not yet wrapped, so those near the end of a cycle are not
        // lost. With a length of 1 and a step from 0.9 to 1.1, what lies before the end goes out
        // here, and the wrap below then sends what lies up to 0.1.
        if (!(r->flags & pm_events_off)) {
            const skeleton::motion* m = s ? s->get_motion(r->m_id) : nullptr;
            fire_events(m, r, events);
        }
        if (r->time_current < 0.0f) {
            if (r->flags & pm_looped) {
                // floor gives the number of cycles to go back, as a negative number. For a time of
                // -0.3 and a length of 1 it is -1, which leaves a time of 0.7 and one loop back
                // for the root. The limit of 64 keeps the count within 16 bits after a long stall.
                const float loops = std::floor(r->time_current / r->length);
                r->root_loops = int16_t(std::max(-64.0f, float(r->root_loops) + loops));
                r->time_current -= loops * r->length;
                // A tiny negative time plus the length can round to the length itself, which is
                // outside the cycle.
                if (!(r->time_current < r->length)) r->time_current = 0.0f;
            } else {
                r->time_current = 0.0f;
            }
        }
        if (r->flags & pm_looped) {
            if (r->time_current >= r->length) {
                const float loops = std::floor(r->time_current / r->length);
                r->root_loops = int16_t(std::min(64.0f, float(r->root_loops) + loops));
                r->time_current = std::fmod(r->time_current, r->length);
                // The next cycle's events come again from its first.
                const skeleton::motion* m = s ? s->get_motion(r->m_id) : nullptr;
                r->e_id = 0;
                r->e_time_to_fire = m && !m->events.empty() ? m->events[0].time : largest;
                if (!(r->flags & pm_events_off)) fire_events(m, r, events);
            }
            // Looped motions are done here: the end callback and the stop at the last frame below
            // apply only to motions played once.
            continue;
        }
        // The callback may be due before the end: a fraction of 0.5 on a motion of 2 s calls it at
        // 1 s. A motion that is already fading does not call it.
        if (!r->callback.empty() && r->time_current >= r->callback_fraction * r->length &&
            (r->state == pm_playing || r->state == pm_starting)) {
            if (r->time_current >= r->length) r->time_current = r->length;
            hand(r->callback, r);
        }
        // A finished motion is not removed. It holds its last frame at its present amount until
        // something fades it, except that a delta motion begins to fade by its own falloff.
        if (r->time_current >= r->length) {
            r->time_current = r->length;
            r->flags &= uint8_t(~pm_running);
            if (r->flags & pm_delta) r->state = pm_fading;
        }
    }
    // Events go out before the queued callbacks. Both are sent from local lists, so a handler that
    // plays or stops a motion does not change what is still to be sent.
    if (listener_)
        for (const fired_event& e : events)
            listener_->on_motion_event(e.value, e.motion);
    for (uint32_t i = 0; i < call_count; ++i)
        if (calls[i].with_data)
            calls[i].d.call<void, uint64_t>(calls[i].data);
        else
            calls[i].d.invoke();
    return true;
}

// Gives the blended place of the root within the motions, not its movement since the last call.
// The records' references are left alone, so it can be called as often as needed without taking
// movement from root_delta or update_root_mover.
bool simple_skeleton::root_transform(quatf& q, vec3f& t) {
    root_sample_list list;
    collect_root_samples(list, root_set::without_sequence);
    // With nothing driving the root the key stays where the last motion left it: an object placed
    // by its root would otherwise jump back to where its motion began.
    if (!list.count) {
        q = key_q_;
        t = key_t_;
        return false;
    }
    quatf oq{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f ot{0.0f, 0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        const root_sample& x = list.slot[i];
        const float w = x.record->weight * x.record->amount;
        total += w;
        // The same running mean as in blend_root_samples; while the weights sum to 0 the first
        // sample stands alone.
        const float h = i == 0 ? 1.0f : (total > 0.0f ? w / total : 0.0f);
        oq = i == 0 ? x.rotation : nlerp(oq, x.rotation, h);
        ot = {ot.x + h * (x.translation.x - ot.x), ot.y + h * (x.translation.y - ot.y),
              ot.z + h * (x.translation.z - ot.z), 0.0f};
    }
    key_q_ = q = oq;
    key_t_ = t = {ot.x, ot.y, ot.z};
    return true;
}

simple_skeleton::root_mover_record::root_mover_record() {
    ideal.entry = pose_triple{};
    ideal.entry.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    ideal.entry.translation = ideal.entry.third = {0.0f, 0.0f, 0.0f, 0.0f};
}

simple_skeleton::root_mover_record::~root_mover_record() {
    // The record owns its three values, so dropping the record also drops the clones made by
    // set_root_values.
    for (root_mover_value*& v : values) {
        delete v;
        v = nullptr;
    }
}

void simple_skeleton::release_root_mover() {
    root_samples_ = false;
    delete mover_;
    mover_ = nullptr;
}

// Picks the heaviest record that is not fading, so the warp follows the motion that is coming in
// and not the one going out. Equal weights go to the earlier one. If all are fading the first is
// taken, and null is returned only for an empty list.
playing_motion* dominant_root_record(const root_sample_list& list) {
    if (list.count == 0) return nullptr;
    playing_motion* best = nullptr;
    float heaviest = -1.0f;
    for (uint32_t i = 0; i < list.count; ++i) {
        playing_motion* r = list.slot[i].record;
        const float w = r->weight * r->amount;
        if (r->state != pm_fading && w > heaviest) best = r, heaviest = w;
    }
    return best ? best : list.slot[0].record;
}

float record_phase(const playing_motion& r) {
    if (!(r.length > 0.0f)) return 0.0f;
    const float t = r.time_current;
    // A time before the start (a looped one wraps from below) or past the end of a motion that
    // no longer runs (a loaded one may hold either) is still a phase of the cycle.
    const float p =
        (r.flags & pm_looped) ? (t - std::floor(t / r.length) * r.length) / r.length : t / r.length;
    return p >= 0.0f ? (p <= 1.0f ? p : 1.0f) : 0.0f;
}

void motion_root_at_phase(quatf& q, vec4f& t, const motion& m, float p, bool looped, bool backwards) {
    // Phase 1 has to lie where motion_length ends the motion: after all frames for a looped one,
    // on the last frame otherwise. At a phase of 0.5, 31 frames that are not looped give 0.5 s.
    const uint32_t frames = m.looped() ? m.frame_count : (m.frame_count > 1 ? m.frame_count - 1 : 1u);
    if (looped && m.looped() && std::fabs(p - 1.0f) < 1e-5f) {
        // The end of a loop is the next loop's start: the whole loop's travel, not frame 0's.
        motion_loop_root(q, t, m);
        return;
    }
    sample_motion_root(q, t, float(frames) / 30.0f * p, false, !looped && backwards, m);
}

namespace {

// Entities answer through the skeleton services; covers belong to the AI and have none here.
class service_frames final : public target_frames {
  public:
    explicit service_frames(skeleton_services* sv) : sv_(sv) {}
    bool frame(const vs_value& v, matrix& out) override {
        // Only a value of type 8 is answered here; for anything else, or without services, the
        // caller is told that there is no frame.
        const weak_ref* r = v.entity();
        return sv_ && r && v.type == 8 && sv_->owner_world(*r, out);
    }

  private:
    skeleton_services* sv_;
};

void relative_pose(pose_triple& out, const pose_triple& a, const quatf& q, const vec4f& t) {
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    qt_relative(out.rotation, out.translation, out.third, a.rotation, a.translation, a.third, q, t, zero);
}

const vs_value* value_of(const root_mover_value* v) {
    return v ? v->as_value() : nullptr;
}

} // namespace

// Makes the mover record when it is first needed and reports lack of memory as false; the methods
// that use mover_ directly rely on this having succeeded.
bool simple_skeleton::make_mover() {
    return mover_ || (mover_ = new (std::nothrow) root_mover_record) != nullptr;
}

// Refreshes the target and the progress of the move for this update. mover_ must exist, and the
// list must come from the same update, since the progress is taken from the record that leads it.
void simple_skeleton::target_step(const root_sample_list& list) {
    move_ideal& d = mover_->ideal;
    uint16_t b = 0;
    const bool options = target_attach_word(value_of(mover_->values[2]), b);
    skeleton_services* sv = owner_ ? owner_->services() : anim_skeleton_services();
    service_frames frames(sv);
    matrix m = matrix::identity();
    bool has_pos = false, has_rot = false;
    if (target_pose_from_params(value_of(mover_->values[0]), value_of(mover_->values[1]),
                                value_of(mover_->values[2]), m, has_pos, has_rot, false, frames)) {
        // The fourth row of the matrix is the position. Bits 0 and 1 of the flags tell whether the
        // position and the rotation were found; when the values yield no target at all, the stored
        // one is left as it was.
        d.pos_target = {m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
        d.rot_target = {0.0f, 0.0f, 0.0f, 1.0f};
        if (has_rot) quat_from_scaled_matrix(d.rot_target, m.m, 0.1f);
        d.flags = (d.flags & ~3u) | (has_pos ? 1u : 0u) | (has_rot ? 2u : 0u);
    }
    const playing_motion* r = dominant_root_record(list);
    const skeleton* s = get_skeleton();
    const skeleton::motion* mo = r && s ? s->get_motion(r->m_id) : nullptr;
    d.progress = r ? record_phase(*r) : 0.0f;
    d.flags |= move_flag_progress;
    if (mo) {
        quatf q;
        vec4f t;
        motion_root_at_phase(q, t, *mo, d.progress, (r->flags & pm_looped) != 0,
                             (r->flags & pm_backwards) != 0);
        // The root at the present phase is kept relative to entry, the root's place when the move
        // started, so that it measures the travel made since then.
        relative_pose(d.at_progress, d.entry, q, t);
    } else {
        d.at_progress = d.entry;
    }
    d.flags = (d.flags & ~uint32_t(move_flag_fresh)) | move_flag_first | move_flag_second;
    // With no option word both parts stay on. With one, bit 0 keeps the first and bit 1 the
    // second, so a word of 1 leaves the second off and a word of 0 turns off both.
    if (options) {
        if (!(b & 1)) d.flags &= ~uint32_t(move_flag_first | move_flag_fresh);
        d.flags = (d.flags & ~uint32_t(move_flag_second)) | ((b & 2) ? uint32_t(move_flag_second) : 0u);
    }
}

// Records what the warp starts from: where the owner stands, the span of phases to warp over, and
// the root's place at the start and end of that span and at the end of the motion. The places are
// relative to the root at the present phase.
void simple_skeleton::start_move(const root_sample_list& list) {
    move_ideal& d = mover_->ideal;
    skeleton_services* sv = owner_ ? owner_->services() : anim_skeleton_services();
    matrix w = matrix::identity();
    // The matrix is set to the identity again on failure, whatever the call may have left in it.
    if (!(owner_ && sv && sv->owner_world(owner_->owner, w))) w = matrix::identity();
    d.start_pose.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(d.start_pose.rotation, w.m, 0.1f);
    d.start_pose.translation = {w.m[3][0], w.m[3][1], w.m[3][2], 0.0f};
    d.start_pose.third = {0.0f, 0.0f, 0.0f, 0.0f};
    const playing_motion* r = dominant_root_record(list);
    const skeleton* s = get_skeleton();
    const skeleton::motion* mo = r && s ? s->get_motion(r->m_id) : nullptr;
    const uint32_t n = mo ? mo->frame_count : 0u;
    // Turns a frame mark into a phase: frame 15 of 60 gives 0.25. Frame 0 means that no mark was
    // set and gives the default, as does a motion without frames.
    auto mark = [&](uint16_t f, float none) {
        return f == 0 || n == 0 ? none : std::fmin(std::fmax(float(f) / float(n), 0.0f), 1.0f);
    };
    float from = mo ? mark(mo->phase_start_frame, 0.0f) : 0.0f;
    float to = mo ? mark(mo->phase_end_frame, 1.0f) : 1.0f;
    // The span cannot begin before the present phase. With marks at 0.25 and 0.75 and a motion
    // already at 0.4, it runs from 0.4 to 0.75. At a phase of 1 it runs from 0.999 to 1, so its
    // width does not become 0.
    const float a = r ? record_phase(*r) : 0.0f;
    // The warp never starts at the very end and always spans a little.
    from = std::fmin(std::fmax(from, a), 0.999f);
    to = std::fmin(std::fmax(std::fmax(to, a), from + 0.001f), 1.0f);
    d.jump_from = from;
    d.jump_to = to;
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    d.entry = pose_triple{};
    d.entry.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    d.entry.translation = d.entry.third = zero;
    if (mo) {
        const bool looped = (r->flags & pm_looped) != 0, back = (r->flags & pm_backwards) != 0;
        // entry has to be sampled first, because the three poses after it are measured from it.
        motion_root_at_phase(d.entry.rotation, d.entry.translation, *mo, a, looped, back);
        quatf q;
        vec4f t;
        motion_root_at_phase(q, t, *mo, 1.0f, looped, back);
        relative_pose(d.at_end, d.entry, q, t);
        motion_root_at_phase(q, t, *mo, from, looped, back);
        relative_pose(d.at_from, d.entry, q, t);
        motion_root_at_phase(q, t, *mo, to, looped, back);
        relative_pose(d.at_to, d.entry, q, t);
    } else {
        d.at_end = d.at_from = d.at_to = d.entry;
    }
    d.at_progress = pose_triple{};
    d.at_progress.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    d.at_progress.translation = d.at_progress.third = zero;
    d.start_time = sv ? sv->clock_ms() : anim_clock();
}

// Stores clones of the three values and leaves the caller's own alone; null clears a slot. Returns
// false only when there is no memory for the mover record.
bool simple_skeleton::set_root_values(const root_mover_value* a, const root_mover_value* b,
                                      const root_mover_value* c) {
    if (!make_mover()) return false;
    const root_mover_value* given[3] = {a, b, c};
    // The comparison has to come before the loop below deletes the old value. same_as is reached
    // only when both are present, because the first test has already caught the case where just
    // one of them is.
    const root_mover_value* old = mover_->values[0];
    const bool changed = (old == nullptr) != (a == nullptr) || (a && !a->same_as(*old));
    for (uint32_t i = 0; i < 3; ++i) {
        root_mover_value* copy = given[i] ? given[i]->clone() : nullptr;
        delete mover_->values[i];
        mover_->values[i] = copy;
    }
    // A new move starts only when the first value changes to a living entity. Setting the same
    // target again each update therefore leaves a running warp in place. Without root samples
    // there is nothing to warp, and the values are only stored.
    if (changed && a && (a->type() == 8 || a->type() == 9) && a->has_payload()) {
        root_sample_list samples;
        collect_root_samples(samples);
        mover_->sampled = samples.count;
        if (samples.count) start_move(samples);
    }
    return true;
}

// The key goes back to the origin when the mode is turned off as well as on, so an old place does
// not carry over.
void simple_skeleton::set_root_mode(bool on) {
    root_mode_ = on ? 1 : 0;
    key_q_ = {0.0f, 0.0f, 0.0f, 1.0f};
    key_t_ = {0.0f, 0.0f, 0.0f};
}

void simple_skeleton::get_root_key(quatf& q, vec3f& t) {
    // The owner is updated before the key is copied; the other order would return the key from
    // before the update.
    if (owner_) owner_->update_now("rmove_update");
    q = key_q_;
    t = key_t_;
}

bool simple_skeleton::update_root_mover(quatf& q, vec4f& t) {
    if (owner_) owner_->update_now("movement_update");
    root_sample_list list;
    collect_root_samples(list, root_set::all);
    // This steps the records' references, so the movement in q and t has to be applied by the
    // caller: the next call will not report it again. It is also valid when the mover record below
    // cannot be made.
    blend_root_samples(list, q, t);
    root_samples_ = list.count != 0;
    if (!make_mover()) return root_samples_;
    // The flags start from nothing at each update, so without root samples the move record shows
    // none set.
    mover_->ideal.flags = 0;
    if (!root_samples_) return false;
    mover_->ideal.flags |= move_flags_refresh;
    target_step(list);
    return true;
}

bool simple_skeleton::root_delta(quatf& q, vec3f& t, uint32_t& flags) {
    flags = 0;
    return blend_own_roots(*this, root_set::without_sequence, q, t);
}

bool simple_skeleton::root_delta_of(root_set which, quatf& q, vec3f& t) {
    return blend_own_roots(*this, which, q, t);
}

namespace {

// Two values are reserved in the saved time: one for a clock that was never started and one for a
// difference of 0.
constexpr uint32_t time_unknown = 0xFFFFFFFFu;
constexpr uint32_t time_now = 0xFFFFFFFEu;

// The time is saved as an age, since the clock may stand elsewhere on loading. Last 900 and now
// 1000 save 100, and loading at 5000 gives 4900. A last time later than now counts as no age.
uint32_t relative_time(uint32_t last, uint32_t now) {
    if (last == time_unknown) return time_unknown;
    const uint32_t d = now >= last ? now - last : 0u;
    return d == 0 ? time_now : d;
}

uint32_t absolute_time(uint32_t saved, uint32_t now) {
    if (saved == time_unknown) return time_unknown;
    if (saved == time_now) return now;
    // An age larger than the present clock would wrap below 0, so it is held at 0.
    return saved <= now ? now - saved : 0u;
}

// A saved root reference the next root step can compose with: a rotation of about unit size (a
// sampled one may be stored unnormalised, never by orders of magnitude) and a travel no motion
// comes near, so that the step's products stay finite.
bool sane_root_reference(const playing_motion& r) {
    if (!(r.flags & pm_root_ref)) return true;
    const quatf& q = r.mov_quat_inv;
    const vec4f& t = r.mov_pos_inv;
    // This is the squared length, so rotations of length 0.001 to 4 pass. NaN fails each of the
    // comparisons and is refused with the rest.
    const float l2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    constexpr float far = 1e7f;
    return l2 > 1e-6f && l2 < 16.0f && std::fabs(t.x) < far && std::fabs(t.y) < far && std::fabs(t.z) < far;
}

bool finite_record(const playing_motion& r) {
    // Weights and speeds multiply in the blends and the root steps: a saved one far past any a
    // caller sets would overflow them. A fade amount lies in 0..1.
    constexpr float large = 1e6f;
    return std::isfinite(r.amount) && std::isfinite(r.time_current) && std::isfinite(r.speed) &&
           std::isfinite(r.accel) && std::isfinite(r.target_speed) && std::isfinite(r.weight) &&
           std::isfinite(r.accrue) && std::isfinite(r.falloff) && r.amount >= 0.0f && r.amount <= 1.0f &&
           std::fabs(r.weight) <= large && std::fabs(r.speed) <= large && std::fabs(r.accel) <= large &&
           std::fabs(r.target_speed) <= large && std::fabs(r.time_current) <= 1e7f && sane_root_reference(r);
}

} // namespace

namespace {

// One playing motion: the motion by its name, the state as a u32, the root reference's inverse
// only when its flag is set.
void io_motion_record(archive_stream& ar, playing_motion& r, str_shared& motion, uint32_t& state,
                      bool delegates) {
    io(ar, "channel", r.channel);
    io(ar, "amount", r.amount);
    io(ar, "time_current", r.time_current);
    io(ar, "m_id", motion);
    io(ar, "p_id", r.p_id);
    io(ar, "accrue", r.accrue);
    io(ar, "falloff", r.falloff);
    io(ar, "speed", r.speed);
    io(ar, "accel", r.accel);
    io(ar, "target_speed", r.target_speed);
    io(ar, "weight", r.weight);
    if (delegates) {
        callback_ref::io(ar, 0, r.callback);
        callback_ref::io(ar, 0, r.callback_on_stop);
    }
    io(ar, "e_time_to_fire", r.e_time_to_fire);
    io(ar, "e_id", r.e_id);
    io(ar, "state", state);
    io(ar, "flags", io_flags(r.flags));
    // The flags have to be read before this point, because they tell whether a root reference
    // follows in the archive. Moving either of them would make old states unreadable.
    if (r.flags & pm_root_ref) {
        vec4f q{r.mov_quat_inv.x, r.mov_quat_inv.y, r.mov_quat_inv.z, r.mov_quat_inv.w};
        vec3f t{r.mov_pos_inv.x, r.mov_pos_inv.y, r.mov_pos_inv.z};
        io(ar, "mov_quat_inv", q);
        io(ar, "mov_pos_inv", t);
        if (!ar.is_writer()) {
            r.mov_quat_inv = {q.x, q.y, q.z, q.w};
            r.mov_pos_inv = {t.x, t.y, t.z, 0.0f};
        }
    }
}

} // namespace

// Saves or loads the whole player through one set of calls, so both directions keep the same order
// of fields. Loading first stops what is playing. It then starts each saved motion by way of
// start_motion and lays the saved values over it.
bool simple_skeleton::io_state(archive_stream& ar, uint32_t now_ms, bool delegates) {
    const bool writing = ar.is_writer();
    if (!writing) stop_all();
    const skeleton* s = get_skeleton();
    uint32_t saved_time = writing ? relative_time(last_time_, now_ms) : time_unknown;
    // Works as a mark for an empty list: when it is 0 the state ends here, with no root key and no
    // move record after it.
    uint8_t any = uint8_t(count_);
    io(ar, "_update_tracks_last_time", saved_time);
    io(ar, "playing_motions", any);
    if (ar.failed()) return false;
    if (!writing) last_time_ = absolute_time(saved_time, now_ms);
    if (!any) return true;
    uint32_t n = count_;
    io(ar, "blends", n);
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        if (writing) {
            playing_motion& r = *playing_[i];
            const skeleton::motion* m = s ? s->get_motion(r.m_id) : nullptr;
            str_shared name = m ? s->motion_name(r.m_id) : str_shared("");
            uint32_t state = r.state;
            io_motion_record(ar, r, name, state, delegates);
            continue;
        }
        // The record is read into a local one first. Even a motion that will be dropped has to be
        // read to its end, or the next one would begin in the middle of it.
        playing_motion v;
        str_shared name;
        uint32_t state = 0;
        io_motion_record(ar, v, name, state, delegates);
        const uint16_t m_id = s && !name.is_null() ? s->find_motion(name) : uint16_t(0xFFFF);
        const skeleton::motion* m = s ? s->get_motion(m_id) : nullptr;
        // A motion that is gone, or values no update could use, are read and dropped; so is one on
        // a bone part this skeleton does not have (never played on another part instead).
        if (ar.failed() || !m || !finite_record(v)) continue;
        if (v.p_id != 0xFFFF) {
            const skeleton::bone_part* part = s->bone_part_at(v.p_id);
            if (!part || part->influence.empty()) continue;
        }
        // The arguments only have to get a record made; the copy below replaces them. Restoring is
        // set so that the motions loaded so far are neither faded nor advanced.
        playing_motion* r = start_motion(v.channel, v.p_id, m_id, m->accrue, m->falloff, m->speed,
                                         (m->flags & motion_flag_looped) != 0, false, false, delegate(), 0,
                                         1.0f, false, true);
        if (!r) continue;
        // The saved record knows neither its length nor its motion's id in this skeleton. Both
        // have to be put back after the copy or the motion would play by default values.
        const float length = r->length;
        *r = v;
        r->m_id = m_id;
        r->length = length;
        // A state that is none of the three live ones would be handled by no branch of
        // update_tracks, so it becomes plain playing.
        const uint8_t st = uint8_t(state);
        r->state = st == pm_playing || st == pm_starting || st == pm_fading ? st : uint8_t(pm_playing);
    }
    vec4f q = writing ? vec4f{key_q_.x, key_q_.y, key_q_.z, key_q_.w} : vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    io(ar, "key_Q", q);
    io(ar, "key_T", key_t_);
    if (!io_move_record(ar, now_ms) && !ar.failed()) ar.fail("move_record");
    if (writing) return !ar.failed();
    key_q_ = {q.x, q.y, q.z, q.w};
    if (!ar.failed()) return true;
    // A load that fails part way leaves nothing playing, no mover and the key at its origin,
    // rather than a mixture of old and loaded state.
    release_root_mover();
    stop_all();
    key_q_ = {0.0f, 0.0f, 0.0f, 1.0f};
    key_t_ = {0.0f, 0.0f, 0.0f};
    return false;
}

// Saves or loads the root mover's record after a byte that tells whether there is one. Loading a
// state without one removes the present mover, while a keyed state that lacks the entry leaves it.
bool simple_skeleton::io_move_record(archive_stream& ar, uint32_t now_ms) {
    const bool writing = ar.is_writer();
    // States saved before the record was kept end at the root key.
    if (!writing && (ar.flags() & archive_stream::flag_keyed) && !ar.next_key_is(0, "move_record"))
        return true;
    uint8_t has = writing && mover_ ? 1 : 0;
    io(ar, "move_record", has);
    if (ar.failed()) return false;
    if (!has) {
        if (!writing) release_root_mover();
        return true;
    }
    if (writing) {
        move_ideal::write(ar, mover_->ideal, now_ms);
        for (const root_mover_value* v : mover_->values) {
            const vs_value* sv = v ? v->as_value() : nullptr;
            if (sv) {
                sv->save(ar);
            } else {
                // A slot without a value is written as an empty one, because the reader loads
                // three values with no count before them.
                vs_value none;
                none.save(ar);
            }
        }
        return !ar.failed();
    }
    // Everything is read into a new record, and mover_ is replaced only after all checks have
    // passed. A failure deletes the new record together with the values it has so far.
    root_mover_record* in = new (std::nothrow) root_mover_record;
    if (!in) return false;
    bool ok = move_ideal::read(ar, in->ideal, now_ms);
    for (root_mover_value*& v : in->values) {
        vs_value sv;
        ok = ok && sv.load(ar);
        if (ok) v = make_root_value(sv);
    }
    // Only finite poses and a phase in 0..1 can be stepped on from.
    const move_ideal& d = in->ideal;
    // Adding the parts up lets one test cover a whole pose, because a NaN or an infinity in any of
    // them makes the sum non-finite.
    const pose_triple* poses[6] = {&d.start_pose, &d.entry, &d.at_from, &d.at_progress, &d.at_to, &d.at_end};
    for (const pose_triple* p : poses)
        ok = ok && std::isfinite(p->rotation.x + p->rotation.y + p->rotation.z + p->rotation.w) &&
             std::isfinite(p->translation.x + p->translation.y + p->translation.z);
    ok = ok && std::isfinite(d.pos_target.x + d.pos_target.y + d.pos_target.z) &&
         std::isfinite(d.rot_target.x + d.rot_target.y + d.rot_target.z + d.rot_target.w) &&
         d.progress >= 0.0f && d.progress <= 1.0f && d.jump_from >= 0.0f && d.jump_from <= 1.0f &&
         d.jump_to >= 0.0f && d.jump_to <= 1.0f;
    if (!ok) {
        delete in;
        return false;
    }
    delete mover_;
    mover_ = in;
    return true;
}

void simple_skeleton::save_state(archive_stream& ar, uint32_t now_ms, bool delegates) const {
    // A writer only reads the fields it is given.
    const_cast<simple_skeleton*>(this)->io_state(ar, now_ms, delegates);
}

bool simple_skeleton::load_state(archive_stream& ar, uint32_t now_ms, bool delegates) {
    return io_state(ar, now_ms, delegates);
}

// The 16-bit argument is not read; the state is loaded at the present clock, with its callbacks.
bool simple_skeleton::load_state(archive_stream& ar, uint16_t) {
    return io_state(ar, anim_clock(), true);
}

void simple_skeleton::save_state(archive_stream& ar) {
    io_state(ar, anim_clock(), true);
}

// Puts the last update one frame into the past, so the next one advances by about a frame. After
// stop_all alone, the next update would only note the time. Without services the frame counts as
// 0.
void simple_skeleton::restart_clock() {
    skeleton_services* sv = owner_ ? owner_->services() : anim_skeleton_services();
    last_time_ = anim_clock() - (sv ? sv->frame_ms() : 0u);
}

void simple_skeleton::reset() {
    stop_all();
    if (sequence_) sequence_->stop_all();
}

// Makes the sequence player on first use and keeps it until the destructor. A failure returns null
// and is not remembered, so the next call tries again.
skeleton_sequence* simple_skeleton::sequence() {
    if (sequence_) return sequence_;
    const skeleton* s = get_skeleton();
    model_resource* model = owner_ ? owner_->model() : nullptr;
    ref_ptr<sequence_set> set;
    if (model) {
        // The set is named by the model's extra name, else by the model's own.
        const str_shared& name = !model->extra_name.empty() ? model->extra_name : model->name;
        if (anim_resource_manager* m = anim_manager()) set = m->get_sequence_set(name, model);
        if (!set) {
            log_printf("Can't create sequence: %s", model->name.c_str() ? model->name.c_str() : "");
            return nullptr;
        }
    } else if (s) {
        // An instance made without a model plays its skeleton's motions as implicit sequences.
        set = ref_ptr<sequence_set>(new (std::nothrow) sequence_set);
        if (set) {
            set->name = s->name();
            set->load(nullptr, *s);
        }
    }
    if (!set) {
        log_printf("Can't create sequence: %s", "");
        return nullptr;
    }
    sequence_ = new (std::nothrow) skeleton_sequence(this, set.get());
    return sequence_;
}

bool simple_skeleton::set_param(const str_shared& name, uint16_t value, const str_shared& second) {
    if (name.is_null()) return false;
    for (uint16_t i = 0; i < param_count_; ++i)
        if (params_[i].name == name) {
            params_[i].value = value;
            params_[i].second = second;
            return true;
        }
    // The count is 16 bits wide, and one more entry would wrap it to 0.
    if (param_count_ == 0xFFFF) return false;
    // The array grows by one entry per new name. The old block is left alone until the new one is
    // there, so running out of memory loses no parameter.
    void* grown = mem_alloc(sizeof(param_entry) * (param_count_ + 1u), "anim_params");
    if (!grown) return false;
    param_entry* p = static_cast<param_entry*>(grown);
    // Each entry is built in the new block by its copy constructor and then destroyed in the old
    // one, because it holds strings that must not be moved as plain bytes.
    for (uint16_t i = 0; i < param_count_; ++i) {
        ::new (&p[i]) param_entry(params_[i]);
        params_[i].~param_entry();
    }
    ::new (&p[param_count_]) param_entry{name, second, value};
    mem_free(params_);
    params_ = p;
    ++param_count_;
    return true;
}

// An unknown name gives 0, which cannot be told from a parameter that was set to 0.
uint16_t simple_skeleton::param(const str_shared& name) const {
    for (uint16_t i = 0; i < param_count_; ++i)
        if (params_[i].name == name) return params_[i].value;
    return 0;
}
