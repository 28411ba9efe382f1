/*
 * Runs a pose program: a list of coded steps over a small stack of poses, ending in one local pose
 * that is then turned into model matrices. Poses on the stack are packed, one slot per set bit of
 * their mask in ascending bone order, and live in pooled buffers that pass from entry to entry.
 * evaluate_pose_program compiles the recorded steps, runs them, spreads the packed result out by
 * bone, and then computes the matrices with parents before children. The mask current must travel
 * with the result, since without it a slot can't be matched to its bone.
 */
#include "animation/pose/pose_eval.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "animation/data/motion.h"
#include "animation/pose/ik_chain_solve.h"
#include "animation/skeleton/skeleton.h"

// Relinks all the buffers into the free list in array order and forgets who held them, so no
// pointer from take may still be in use when this runs.
void pose_buffer_pool::reset() {
    for (uint32_t i = 0; i < size; ++i) {
        buffers[i].count = 0;
        buffers[i].references = 0;
        buffers[i].next = i + 1 < size ? &buffers[i + 1] : nullptr;
    }
    head = &buffers[0];
    taken = 0;
}

// Pops the head of the free list with one reference, which the caller owes back through release.
// Null means that every buffer is out.
pose_buffer* pose_buffer_pool::take() {
    pose_buffer* b = head;
    if (!b) return nullptr;
    head = b->next;
    b->next = nullptr;
    b->references = 1;
    ++taken;
    return b;
}

// Null is accepted. The buffer returns to the free list only when its last reference goes, and
// goes to the head, so the next take hands out the buffer used most recently.
void pose_buffer_pool::release(pose_buffer* b) {
    if (!b || --b->references > 0) return;
    b->next = head;
    head = b;
    --taken;
}

namespace {

inline float eval_dot4(const quatf& a, const quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

const bone_transform identity_transform{};

// The per-bone arithmetic inline: the same formulas as the shared helpers, without the calls.
inline float eval_rsqrt(float s) {
    // The hardware estimate is sharpened by one Newton step. For s = 4 an estimate of 0.49 becomes
    // 0.49 * (3 - 0.9604) * 0.5, about 0.4997. A zero s would give infinity times zero, so callers
    // must rule it out first.
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    return r * (3.0f - s * r * r) * 0.5f;
}

inline quatf eval_normalize(const quatf& q) {
    const float d = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as a negated test so that a NaN length falls to the identity along with a zero one.
    if (!(d > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float r = eval_rsqrt(d);
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// The Hamilton product a times b. It does not commute, so swapping the arguments changes the
// result of the additive steps below.
inline quatf eval_mul(const quatf& a, const quatf& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

} // namespace

// Takes the fraction x of a rotation without trigonometric calls: e is the sine of the half angle,
// and s the series of sin(x asin e) up to e^5. Halving a 60 degree turn, e = 0.5 and x = 0.5 give
// s of about 0.25867, where sin 15 degrees is 0.25882. At x = 1 the higher terms cancel and s = e.
// The small addend in the divisor keeps a zero rotation from dividing by zero, and w keeps the
// sign of q.w.
quatf pose_scaled_rotation(const quatf& q, float x) {
    const float e = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const float e3 = e * e * e, e5 = e3 * e * e;
    const float x3 = x * x * x, x5 = x3 * x * x;
    const float s = x * e + (x - x3) * e3 / 6.0f + (3.0f * x / 40.0f - x3 / 12.0f + x5 / 120.0f) * e5;
    const float f = s / (e + 1.1920929e-07f);
    float w = std::sqrt(std::fabs(1.0f - s * s));
    if (q.w < 0.0f) w = -w;
    return {q.x * f, q.y * f, q.z * f, w};
}

namespace {

// The mask is the key to the buffer: slot k belongs to the k-th set bit. Changing one without the
// other attaches transforms to the wrong bones.
struct stack_entry {
    anim_bone_mask mask;
    pose_buffer* buffer = nullptr;
};

// The stack owns a reference to the buffer of each entry below depth. Whoever pops an entry takes
// that reference over, and must either release it or hand it to push.
struct machine {
    static constexpr uint32_t max_entries = 12;
    pose_buffer_pool& pool;
    const bone_transform* reference;
    stack_entry stack[max_entries];
    uint32_t depth = 0;

    void release(stack_entry& e) {
        pool.release(e.buffer);
        e.buffer = nullptr;
    }
    // A new top over mask m with a buffer of its own (or the one handed on); null when full.
    pose_buffer* push(const anim_bone_mask& m, pose_buffer* handed = nullptr) {
        // Tested before the pool is touched, so a refused push takes no buffer, and one handed in
        // stays with the caller.
        if (depth >= max_entries) return nullptr;
        pose_buffer* b = handed ? handed : pool.take();
        if (!b) return nullptr;
        stack[depth].mask = m;
        stack[depth].buffer = b;
        ++depth;
        const uint32_t n = m.count();
        // Only a first count taken from the mask. Steps that hand on a buffer holding fewer slots
        // have to set the count again after the push.
        b->count = uint16_t(n <= 128 ? n : 128);
        return b;
    }
    bool pop(stack_entry& out) {
        if (depth == 0 || !stack[depth - 1].buffer) return false;
        out = stack[--depth];
        stack[depth].buffer = nullptr;
        return true;
    }
    // Gives back whatever a failed program, or one that leaves more than one pose, still holds.
    void clear() {
        while (depth)
            release(stack[--depth]);
    }
};

// The reference is indexed by bone and the buffer by slot: a mask of bones 1, 4 and 70 puts
// reference[1], [4] and [70] into slots 0, 1 and 2.
void fill_constant(pose_buffer& b, const anim_bone_mask& m, const bone_transform* reference) {
    uint32_t k = 0;
    for (uint32_t w = 0; w < 2; ++w) {
        uint64_t bits = m.bits[w];
        while (bits) {
            const uint32_t bone = w * 64 + uint32_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            b.bones[k++] = reference ? reference[bone] : identity_transform;
        }
    }
}

// A vector track's value; unanimated and constant vectors, the common ones, without a call.
inline vec4f vector_of(const motion_track* tr, float t, track_hint& hint) {
    const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
    if (!tr || tr->kind() == track_identity) return zero;
    if (tr->kind() == track_constant) {
        if (tr->key_count() == 0) return zero;
        // A constant track's floats begin four bytes into the track. Components it does not store,
        // and the fourth lane, come out as zero.
        const float* v = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(tr) + 4);
        // Each lane read straight from the track: gathering them through a small stack array made
        // the wide load after the narrow stores wait on them.
        const uint32_t c = tr->comps();
        if (c >= 3) return {v[0], v[1], v[2], 0.0f};
        return {c > 0 ? v[0] : 0.0f, c > 1 ? v[1] : 0.0f, 0.0f, 0.0f};
    }
    return sample_vector_track(tr, t, zero, &hint);
}

void sample_motion(pose_buffer& b, const anim_bone_mask& m, const anim_bone_mask& s, const pose_operand& o,
                   const bone_transform* reference) {
    const motion* mo = static_cast<const motion*>(o.ptr());
    // The top bit of the second word marks an additive motion, which changes what bones without
    // tracks receive further down.
    const bool additive = (o.w[1] & 0x80000000u) != 0;
    // The low half of the word is the whole part and the high half the fraction, in 65535ths.
    // 0x8000000F reads as about 15.5, and t is that over 30, about 0.517.
    const float t = (float(o.w[0] & 0xFFFFu) + float(o.w[0] >> 16) / 65535.0f) / 30.0f;
    const uint32_t entries = mo ? mo->entry_count() : 0;
    const uint32_t* tracks = mo && mo->data ? mo->block()->track_mask : nullptr;
    const quatf unit{0.0f, 0.0f, 0.0f, 1.0f};
    // The bones of one motion are mostly keyed at the same frames: what one bone's track found is
    // tried first for the next bone's track of the same kind.
    track_hint rotation_hint, vector_hint;
    // Each animated bone's place among the motion's tracks, by one walk over its track mask.
    uint8_t rank_of[128];
    // Entries for bones without a track stay uninitialised. They are never read, because the loop
    // below tests the same track mask before it looks up a rank.
    if (tracks) {
        uint32_t n = 0;
        for (uint32_t w = 0; w < 4; ++w)
            for (uint32_t bits = tracks[w]; bits; bits &= bits - 1)
                rank_of[w * 32 + uint32_t(__builtin_ctz(bits))] = uint8_t(n++);
    }
    uint32_t k = 0;
    for (uint32_t w = 0; w < 2; ++w) {
        uint64_t bits = m.bits[w];
        while (bits) {
            const uint32_t bone = w * 64 + uint32_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            // The slot advances for every bone of m, sampled or not, which keeps the buffer packed
            // by m.
            bone_transform& out = b.bones[k++];
            if (tracks && s.test(bone) && ::bone_mask::test(tracks, bone)) {
                // Each animated bone has three consecutive tracks: rotation, translation and third
                // vector. If the motion animates bones 0, 2 and 5, bone 5 has rank 2 and tracks 6,
                // 7 and 8.
                const uint32_t i = 3u * rank_of[bone];
                out.rotation = sample_rotation_track(mo->entry_track(i, entries), t, unit, &rotation_hint);
                const motion_track* tt = mo->entry_track(i + 1, entries);
                const motion_track* ts = mo->entry_track(i + 2, entries);
                out.translation = vector_of(tt, t, vector_hint);
                out.third = vector_of(ts, t, vector_hint);
            } else {
                // An additive motion must add nothing to a bone it does not animate, hence the
                // identity. A full pose falls back to the reference instead.
                out = additive || !reference ? identity_transform : reference[bone];
            }
        }
    }
}

// Per slot, a and b of the same mask; out may be a.
void pair_kernel(uint8_t code, bone_transform* out, const bone_transform* a, const bone_transform* b,
                 uint32_t n, float w0, float w1) {
    for (uint32_t k = 0; k < n; ++k) {
        // Copied, not referenced, because the result slot may be the slot of a and is written
        // field by field.
        const bone_transform A = a[k], B = b[k];
        bone_transform& r = out[k];
        switch (code) {
        // Here a is the difference and b the pose it lands on; the next case has the roles
        // reversed and uses the other weight. In both the scaled difference multiplies from the
        // left.
        case pose_add_to_upper:
            r.rotation = eval_normalize(eval_mul(pose_scaled_rotation(A.rotation, w0), B.rotation));
            r.translation = B.translation + A.translation * w0;
            r.third = B.third + A.third * w0;
            break;
        case pose_add_to_lower:
            r.rotation = eval_normalize(eval_mul(pose_scaled_rotation(B.rotation, w1), A.rotation));
            r.translation = A.translation + B.translation * w1;
            r.third = A.third + B.third * w1;
            break;
        // The difference multiplies from the right here, so it acts on the other side of the base
        // rotation than in the two cases above. The product is not normalised in this step.
        case pose_add_local:
            r.rotation = eval_mul(A.rotation, pose_scaled_rotation(B.rotation, w1));
            r.translation = A.translation + B.translation * w1;
            r.third = A.third + B.third * w1;
            break;
        default: { // blend, blend_plain: pose_lerp inline
            // q and -q are the same rotation, so a negative dot product flips b's share. Without
            // this, nearly opposite quaternions would cancel out or blend the long way round. Only
            // w1 counts here: 0.25 means three quarters a and one quarter b.
            const float sg = eval_dot4(A.rotation, B.rotation) >= 0.0f ? w1 : -w1;
            const float kk = 1.0f - w1;
            const quatf& p = A.rotation;
            const quatf& q = B.rotation;
            r.rotation = eval_normalize(
                {sg * q.x + kk * p.x, sg * q.y + kk * p.y, sg * q.z + kk * p.z, sg * q.w + kk * p.w});
            r.translation = (B.translation - A.translation) * w1 + A.translation;
            r.third = (B.third - A.third) * w1 + A.third;
            break;
        }
        }
    }
}

void blend_step(bone_transform& acc, const bone_transform& p, float t) {
    const float s = eval_dot4(acc.rotation, p.rotation) >= 0.0f ? t : -t;
    const float k = 1.0f - t;
    const quatf& a = acc.rotation;
    const quatf& q = p.rotation;
    acc.rotation =
        pose_normalize_fast({k * a.x + s * q.x, k * a.y + s * q.y, k * a.z + s * q.z, k * a.w + s * q.w});
    acc.translation = acc.translation + (p.translation - acc.translation) * t;
    acc.third = acc.third + (p.third - acc.third) * t;
}

// Heaviest first, equal weights in push order; the result goes into the first input's buffer.
void weighted_blend(stack_entry* in, const float* weights, uint32_t n) {
    uint32_t idx[4] = {0, 1, 2, 3};
    float w[4] = {weights[0], weights[1], weights[2], n > 3 ? weights[3] : 0.0f};
    // The pass limit also ends the sort when a weight is NaN: such a weight fails every
    // comparison, so swapping would never settle.
    for (uint32_t pass = 0; pass < n; ++pass) {
        bool swapped = false;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (!(w[i] >= w[i + 1])) {
                const float tw = w[i];
                w[i] = w[i + 1];
                w[i + 1] = tw;
                const uint32_t ti = idx[i];
                idx[i] = idx[i + 1];
                idx[i + 1] = ti;
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    pose_buffer* p[4] = {};
    for (uint32_t i = 0; i < n; ++i)
        p[i] = in[idx[i]].buffer;
    // The heaviest input may sit in another buffer. Overwriting the first is still fine, since
    // slot k of every input is read before slot k is written.
    pose_buffer* out = in[0].buffer;
    const uint32_t count = p[0]->count;
    float sum = w[0];
    float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Each step takes an input's share of the weight gathered so far. Weights 0.5, 0.3 and 0.2
    // give steps of 0.3 / 0.8 = 0.375 and 0.2 / 1.0 = 0.2, which leave the first with 0.625 * 0.8
    // = 0.5. With a zero sum the step is zero and the heaviest pose stands.
    for (uint32_t i = 1; i < n; ++i) {
        sum += w[i];
        t[i] = sum != 0.0f ? w[i] / sum : 0.0f;
    }
    // Slots are paired by index and the count comes from the heaviest input, so the inputs must be
    // packed by the same mask.
    for (uint32_t k = 0; k < count; ++k) {
        bone_transform acc = p[0]->bones[k];
        for (uint32_t i = 1; i < n; ++i) {
            bone_transform& pk = p[i]->bones[k];
            const quatf& a = p[0]->bones[k].rotation;
            const quatf& q = pk.rotation;
            const float d = (a.x - q.x) * (a.x - q.x) + (a.y - q.y) * (a.y - q.y) +
                            (a.z - q.z) * (a.z - q.z) + (a.w - q.w) * (a.w - q.w);
            const float s = (a.x + q.x) * (a.x + q.x) + (a.y + q.y) * (a.y + q.y) +
                            (a.z + q.z) * (a.z + q.z) + (a.w + q.w) * (a.w + q.w);
            // Every input is turned to the heaviest one's side, not to that of the running result.
            // The flip is written into the input buffer, which is scratch at this point.
            if (d > s) pk.rotation = {-q.x, -q.y, -q.z, -q.w};
        }
        for (uint32_t i = 1; i < n; ++i)
            blend_step(acc, p[i]->bones[k], t[i]);
        out->bones[k] = acc;
    }
    out->count = uint16_t(count);
}

} // namespace

// On success *result carries a reference that the caller must release to the same pool, and
// current is the mask it is packed by. On failure *result is left untouched and the stack's
// buffers have gone back to the pool. current also counts on entry: poses pushed before the first
// mask step use it as given.
bool run_pose_program(const pose_program& compiled, anim_bone_mask& current, pose_buffer_pool& pool,
                      pose_buffer** result, const bone_transform* reference, const pose_ik_inputs* ik) {
    machine vm{pool, reference};
    // The chain ends one capture remembers for the restore after its blend.
    ik_capture_list captures;
    anim_bone_mask sample_mask;
    bool ok = true;
    const uint32_t n = compiled.size();
    for (uint32_t k = 0; k < n && ok; ++k) {
        const uint8_t code = compiled.code(k);
        const pose_operand& o = compiled.operand(k);
        switch (code) {
        case pose_set_sample_mask:
            // This mask only decides which bones read their tracks. The layout of the buffers
            // follows current.
            sample_mask = o.mask();
            break;
        case pose_apply_mask:
            current = o.mask();
            break;
        case pose_sample_motion:
        case pose_sampled_reference:
        case pose_sampled_identity:
        case pose_reference_pose:
        case pose_identity_pose: {
            pose_buffer* b = vm.push(current);
            if (!b) {
                ok = false;
                break;
            }
            if (code == pose_sample_motion)
                sample_motion(*b, current, sample_mask, o, reference);
            else
                fill_constant(*b, current,
                              code == pose_sampled_reference || code == pose_reference_pose ? reference
                                                                                            : nullptr);
            break;
        }
        case pose_merge: {
            current = o.mask();
            stack_entry a, b;
            // The second operand is on top, so it comes off first. If the stack held just that
            // one, it is already out of clear's reach and has to be released here.
            if (!vm.pop(b) || !vm.pop(a)) {
                if (b.buffer) vm.release(b);
                ok = false;
                break;
            }
            // The output can't share a buffer with either input, so a merge needs a third one from
            // the pool while both are held.
            pose_buffer* out = vm.push(current);
            if (!out) {
                vm.release(a);
                vm.release(b);
                ok = false;
                break;
            }
            // Walks the bones in order and takes each from the input whose mask has it, a first.
            // With a over bones 0 and 2 and b over 1 and 3, the output slots are a0, b0, a1, b1.
            uint32_t ia = 0, ib = 0, k2 = 0;
            const anim_bone_mask both = a.mask | b.mask;
            for (uint32_t bone = 0; bone < 128; ++bone) {
                if (!both.test(bone)) continue;
                if (a.mask.test(bone)) {
                    if (ia < a.buffer->count) out->bones[k2++] = a.buffer->bones[ia];
                    ++ia;
                } else {
                    if (ib < b.buffer->count) out->bones[k2++] = b.buffer->bones[ib];
                    ++ib;
                }
            }
            const uint32_t total = uint32_t(a.buffer->count) + b.buffer->count;
            out->count = uint16_t(total < k2 ? total : k2);
            vm.release(a);
            vm.release(b);
            break;
        }
        case pose_add_to_upper:
        case pose_add_to_lower:
        case pose_blend:
        case pose_add_local:
        case pose_blend_plain: {
            stack_entry a, b;
            if (!vm.pop(b) || !vm.pop(a)) {
                if (b.buffer) vm.release(b);
                ok = false;
                break;
            }
            const uint32_t cnt = code == pose_add_to_upper ? b.buffer->count : a.buffer->count;
            const uint32_t other = code == pose_add_to_upper ? a.buffer->count : b.buffer->count;
            // The result is written over the lower input, slot by slot.
            pair_kernel(code, a.buffer->bones, a.buffer->bones, b.buffer->bones, cnt < other ? cnt : other,
                        o.f(0), o.f(1));
            vm.release(b);
            // Two entries have just come off and the buffer is handed on, so this push can't fail
            // and its result needs no test.
            pose_buffer* out = vm.push(current, a.buffer);
            out->count = uint16_t(cnt < other ? cnt : other);
            break;
        }
        case pose_scale: {
            stack_entry a;
            if (!vm.pop(a)) {
                ok = false;
                break;
            }
            // Scales the pose toward the identity: a weight of 0 leaves no rotation and zero
            // vectors, and 1 leaves the pose practically as it was.
            const float w = o.f(0);
            for (uint32_t s = 0; s < a.buffer->count; ++s) {
                bone_transform& t = a.buffer->bones[s];
                t.rotation = pose_scaled_rotation(t.rotation, w);
                t.translation = t.translation * w;
                t.third = t.third * w;
            }
            // Saved first, because push resets the count of this very buffer from the current
            // mask.
            const uint16_t cnt = a.buffer->count;
            pose_buffer* out = vm.push(current, a.buffer);
            out->count = cnt;
            break;
        }
        case pose_blend3:
        case pose_blend4: {
            const uint32_t inputs = code == pose_blend3 ? 3 : 4;
            // Checked before anything is popped, so that a short stack is left whole for clear.
            if (vm.depth < inputs) {
                ok = false;
                break;
            }
            stack_entry in[4];
            // Popped from the last input to the first, so in[0] is the one pushed earliest and
            // goes with the first weight.
            for (uint32_t i = inputs; i-- > 0;) {
                if (!vm.pop(in[i])) ok = false;
            }
            if (!ok) {
                for (uint32_t i = 0; i < inputs; ++i)
                    if (in[i].buffer) vm.release(in[i]);
                break;
            }
            const float w[4] = {o.f(0), o.f(1), o.f(2), o.f(3)};
            weighted_blend(in, w, inputs);
            const uint16_t cnt = in[0].buffer->count;
            for (uint32_t i = 1; i < inputs; ++i)
                vm.release(in[i]);
            pose_buffer* out = vm.push(current, in[0].buffer);
            out->count = cnt;
            break;
        }
        case pose_ik_capture:
        case pose_ik_restore: {
            const bool capture = code == pose_ik_capture;
            const uint32_t below = capture ? 2u : 1u;
            // Missing IK data or a short stack skips the step and does not fail the program. A
            // skipped capture empties the list, so that a later restore does not act on the ends
            // of an earlier capture.
            if (!ik || vm.depth < below) {
                if (capture) captures.group_count = 0;
                break;
            }
            // Capture reads the entry below the top, restore changes the top one. Both work in
            // place and leave the stack's depth alone.
            stack_entry& e = vm.stack[vm.depth - below];
            if (!e.buffer) break;
            const void* list;
            // The request list's address lies across the operand's leading words, and memcpy reads
            // it without alignment or aliasing trouble. Only the address is stored, so the list
            // must outlive the run.
            std::memcpy(&list, &o.w[0], sizeof list);
            // Count in the low byte, stride in the next: 0x1802 means 2 requests, 24 bytes apart.
            const uint32_t count = o.w[2] & 0xFFu, stride = (o.w[2] >> 8) & 0xFFu;
            const ik_chain_view chains{ik->chains, ik->chain_count};
            // The entry's own mask: its buffer is packed by it.
            if (capture)
                ik_capture(list, count, stride, e.buffer->bones, e.mask, ik->parents, ik->bone_count, chains,
                           captures);
            else
                ik_restore(list, count, stride, o.f(3), e.buffer->bones, e.mask, ik->parents, ik->bone_count,
                           chains, captures);
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    // The top entry is the result, and its reference passes to the caller. A program that leaves
    // nothing on the stack counts as failed.
    if (ok && vm.depth > 0) {
        stack_entry top;
        vm.pop(top);
        *result = top.buffer;
    } else {
        ok = false;
    }
    vm.clear();
    return ok;
}

namespace {

// Builds one bone's model matrix from its local pose and its parent's matrix, which must already
// be final. The rotation is normalised in the pose itself, so later readers of the pose see the
// unit quaternion.
void compose(const pose_eval_context& ctx, bone_transform* pose, uint32_t b, matrix& m) {
    bone_transform& t = pose[b];
    t.rotation = eval_normalize(t.rotation);
    // The bones' local form (bone_local_matrix): rotation rows, then the translation row.
    const float x = t.rotation.x, y = t.rotation.y, z = t.rotation.z, w = t.rotation.w;
    const float l[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const uint8_t parent = ctx.parents[b];
    // A parent index outside the skeleton is treated like the root marker, so the matrix array is
    // never read past bone_count.
    if (parent == 255 || parent >= ctx.bone_count) {
        for (int i = 0; i < 3; ++i) {
            m.m[i][0] = l[i][0];
            m.m[i][1] = l[i][1];
            m.m[i][2] = l[i][2];
            m.m[i][3] = 0.0f;
        }
        m.m[3][0] = t.translation.x;
        m.m[3][1] = t.translation.y;
        m.m[3][2] = t.translation.z;
        m.m[3][3] = 1.0f;
        return;
    }
    // Child times parent a row at a time, knowing the local form's last column is (0, 0, 0, 1).
    const matrix& p = ctx.bone_matrices[parent];
    const __m128 p0 = _mm_loadu_ps(p.m[0]), p1 = _mm_loadu_ps(p.m[1]), p2 = _mm_loadu_ps(p.m[2]),
                 p3 = _mm_loadu_ps(p.m[3]);
    for (int i = 0; i < 3; ++i) {
        const __m128 r =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(l[i][0]), p0), _mm_mul_ps(_mm_set1_ps(l[i][1]), p1)),
                       _mm_mul_ps(_mm_set1_ps(l[i][2]), p2));
        _mm_storeu_ps(m.m[i], r);
    }
    // The translation row has an implied 1 in its last column, hence the plain addition of the
    // parent's position. Under an unrotated parent at (0, 0, 10), a child offset of (1, 2, 3)
    // lands at (1, 2, 13).
    const __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.translation.x), p0),
                                           _mm_mul_ps(_mm_set1_ps(t.translation.y), p1)),
                                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.translation.z), p2), p3));
    _mm_storeu_ps(m.m[3], o);
}

} // namespace

void matrix_pass(const pose_eval_context& ctx, bone_transform* pose) {
    for (uint32_t i = 0; i < ctx.bone_count; ++i) {
        // ctx.order must list parents before their children, since compose reads the parent's
        // matrix straight from the array.
        const uint32_t b = ctx.order[i];
        compose(ctx, pose, b, ctx.bone_matrices[b]);
    }
}

void matrix_pass_callback(const pose_eval_context& ctx, bone_transform* pose, pose_bone_callback* callback,
                          const anim_bone_mask& callback_mask) {
    for (uint32_t i = 0; i < ctx.bone_count; ++i) {
        const uint32_t b = ctx.order[i];
        matrix& m = ctx.bone_matrices[b];
        compose(ctx, pose, b, m);
        // Called when the bone's own matrix is done and its children's are not, so any change made
        // to m at this point carries down to them.
        if (callback && callback_mask.test(b)) callback->on_bone(m, uint16_t(b), callback_mask.rank(b));
    }
}

// The third vector is a scale less one: 0.5 stretches an axis to 1.5 times its length, and zero
// leaves it alone. Only the three axis rows are scaled, not the position. This has to follow the
// matrix pass, which would otherwise overwrite the scale and pass it on to the children.
void scale_pass(const pose_eval_context& ctx, const bone_transform* pose) {
    for (uint32_t i = 0; i < ctx.bone_count; ++i) {
        const uint32_t b = ctx.order[i];
        const vec4f s = pose[b].third;
        if (std::fabs(s.x) < 0.001f && std::fabs(s.y) < 0.001f && std::fabs(s.z) < 0.001f) continue;
        matrix& m = ctx.bone_matrices[b];
        const float f[3] = {s.x + 1.0f, s.y + 1.0f, s.z + 1.0f};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] *= f[r];
    }
}

bool evaluate_pose_program(pose_eval_context& ctx, const pose_program& recorded, pose_bone_callback* callback,
                           const anim_bone_mask& callback_mask, bool* overflow) {
    // overflow is only ever set to true here, so the caller has to clear it beforehand.
    if (recorded.overflowed()) {
        if (overflow) *overflow = true;
        return false;
    }
    pose_program compiled;
    bool ok = false;
    if (!recorded.empty()) {
        pose_program_builder builder;
        compile_pose_program(recorded, builder, compiled);
        builder.clear();
        if (compiled.overflowed() && overflow) *overflow = true;
    }
    if (compiled.empty()) return false;
    pose_buffer_pool pool;
    pose_buffer* result = nullptr;
    anim_bone_mask current;
    const pose_ik_inputs ik{ctx.parents, ctx.bone_count, ctx.ik_chains, ctx.ik_chain_count};
    if (run_pose_program(compiled, current, pool, &result, ctx.reference, &ik) && result &&
        result->count > 0 && ctx.output && ctx.output_count) {
        // The result is packed over its mask; the passes read the pose by bone.
        const uint32_t n = ctx.bone_count < 128 ? ctx.bone_count : 128;
        // Unpacks by walking bones and slots together. With current holding bones 1 and 3 of four,
        // slots 0 and 1 go to output[1] and output[3], while bones 0 and 2 take the reference
        // pose.
        uint32_t slot = 0;
        for (uint32_t b = 0; b < n; ++b) {
            if (current.test(b) && slot < result->count)
                ctx.output[b] = result->bones[slot++];
            else
                ctx.output[b] = ctx.reference ? ctx.reference[b] : identity_transform;
        }
        *ctx.output_count = result->count;
        // Runs between unpacking and the matrix pass, so changes it makes to the output pose show
        // up in the matrices.
        if ((ctx.flags & pose_pass_ik) && ctx.ik_pass) ctx.ik_pass(ctx.ik_user, ctx);
        if (ctx.flags & pose_pass_callback) {
            matrix_pass_callback(ctx, ctx.output, callback, callback_mask);
            // Cleared in the caller's own context, so evaluating again with it skips the callback
            // unless the flag is set anew.
            ctx.flags &= ~pose_pass_callback;
        } else {
            matrix_pass(ctx, ctx.output);
        }
        ok = true;
    }
    // result is still null after a failed run, which release accepts. The pose has been copied out
    // by now, so nothing refers to the local pool any more.
    pool.release(result);
    compiled.free();
    return ok;
}
