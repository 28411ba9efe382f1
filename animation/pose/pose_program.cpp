/*
 * Records pose operations in a bounded list and compiles that list into a shorter program in
 * postfix order. The compiler replays the recording on a stack of fragments: a sample pushes one,
 * a weight edits the top one, and a blend, add or merge joins the upper fragments onto the lowest
 * and puts its own step last. Peephole rewriting along the way drops steps that would not change
 * the result. A recording that pushed poses must end with one fragment, which is copied out; a
 * malformed one, or one that passes a bound, leaves the output empty and marked overflowed.
 */
#include "animation/pose/pose_program.h"

#include <cmath>

#include "animation/data/motion.h"

// The code is stored once its operand is in, so both arrays stay the same length. A failure also
// sets overflow_, which is how callers that ignore the result still leave a trace.
bool pose_program::append(uint8_t code, const pose_operand& o) {
    if (operands_.size() >= max_ops || !operands_.push_back(o)) {
        overflow_ = true;
        return false;
    }
    ops_[operands_.size() - 1] = code;
    return true;
}

bool pose_program::record_sample(const anim_bone_mask& m, const motion* mo, float t, uint32_t flags) {
    // Both halves or neither: a lone sample would take its arguments from whatever follows.
    if (uint32_t(operands_.size()) + 2u > max_ops) {
        overflow_ = true;
        return false;
    }
    pose_operand args;
    args.w[0] = flags;
    args.set_f(1, t);
    args.set_ptr(mo);
    return append(pose_sample, pose_operand::of_mask(m)) && append(pose_sample_args, args);
}

// Returns 0 when both inputs are deltas and neither produced a pose, otherwise 1. The first input
// is the lower fragment on the stack and the second the upper, so they must be recorded in that
// order.
int combine_inputs(float w1, bool produced1, bool delta1, float w2, bool produced2, bool delta2,
                   pose_program& program) {
    const bool both = produced1 && produced2;
    if (delta1 && delta2) {
        if (!produced1 && !produced2) return 0;
        // A lone delta still needs its weight: with w1 = 0.3 and no second input, a weight step of
        // 0.3 is recorded.
        if (both)
            program.record_pair(pose_blend_plain, w1, w2);
        else
            program.record_weight(produced1 ? w1 : w2);
        return 1;
    }
    // With just one input produced nothing is recorded here: its fragment already stands as the
    // result, and the weight plays no part.
    if (both)
        program.record_pair(delta1 ? pose_add_to_upper : delta2 ? pose_add_to_lower : pose_blend, w1, w2);
    return 1;
}

// Differs from combine_inputs when both inputs are deltas and both produced: they are joined by
// pose_add_local instead of pose_blend_plain.
int combine_inputs_add_mode(float w1, bool produced1, bool delta1, float w2, bool produced2, bool delta2,
                            pose_program& program) {
    if (!delta1 || !delta2) return combine_inputs(w1, produced1, delta1, w2, produced2, delta2, program);
    if (!produced1 && !produced2) return 0;
    if (produced1 && produced2)
        program.record_pair(pose_add_local, w1, w2);
    else
        program.record_weight(produced1 ? w1 : w2);
    return 1;
}

// The room is checked before the copy, so a failed append leaves a as it was. The mask of a is
// kept and that of b ignored; merge compares masks before it joins.
bool append_fragment(pose_fragment& a, const pose_fragment& b) {
    if (uint32_t(a.count) + b.count > pose_fragment::max_ops) return false;
    std::memcpy(a.ops + a.count, b.ops, b.count);
    std::memcpy(static_cast<void*>(a.operands + a.count), b.operands, b.count * sizeof(pose_operand));
    a.count = uint16_t(a.count + b.count);
    return true;
}

// Closes the gap and keeps the order of the rest. The operands are moved as raw bytes, so
// pose_operand has to stay trivially copyable.
void remove_operation(pose_fragment& f, uint32_t index) {
    if (index >= f.count) return;
    const uint32_t tail = f.count - index - 1;
    std::memmove(f.ops + index, f.ops + index + 1, tail);
    std::memmove(static_cast<void*>(f.operands + index), f.operands + index + 1, tail * sizeof(pose_operand));
    --f.count;
}

namespace {

bool append_op(pose_fragment& f, uint8_t code, const pose_operand& o) {
    if (f.count >= pose_fragment::max_ops) return false;
    f.ops[f.count] = code;
    f.operands[f.count] = o;
    ++f.count;
    return true;
}

bool insert_front(pose_fragment& f, uint8_t code, const pose_operand& o) {
    if (f.count >= pose_fragment::max_ops) return false;
    std::memmove(f.ops + 1, f.ops, f.count);
    std::memmove(static_cast<void*>(f.operands + 1), f.operands, f.count * sizeof(pose_operand));
    f.ops[0] = code;
    f.operands[0] = o;
    ++f.count;
    return true;
}

void copy_fragment(pose_fragment& dst, const pose_fragment& src) {
    std::memcpy(dst.ops, src.ops, src.count);
    std::memcpy(static_cast<void*>(dst.operands), src.operands, src.count * sizeof(pose_operand));
    dst.count = src.count;
    dst.mask = src.mask;
}

// True strictly between about 0.999 and 1.001; weights in that band are treated as full.
bool near_one(float w) {
    return std::fabs(w - 1.0f) < 0.001f;
}

} // namespace

// The new fragment takes the mask current at this moment. A later mask step leaves it alone, which
// lets merge find out which fragments were made under another mask.
bool push_fragment(pose_program_builder& b, uint8_t code, const pose_operand& o) {
    const uint32_t n = b.fragments.size();
    if (n >= pose_program_builder::max_fragments || !b.fragments.resize(n + 1)) return false;
    pose_fragment& f = b.fragments[n];
    f.count = 0;
    f.mask = b.current;
    return append_op(f, code, o);
}

// Scans with a window of five codes and rewrites patterns with a known outcome. Each rewrite
// removes at least one operation, so the loop ends.
void peephole_optimize(pose_fragment& f) {
    uint32_t p = 0;
    while (p < f.count) {
        // Positions past the end read as 0 instead of leftover codes, as removal lowers the count
        // without clearing the array.
        auto c = [&](uint32_t i) -> uint8_t { return p + i < f.count ? f.ops[p + i] : 0; };
        const uint8_t c0 = c(0), c1 = c(1), c2 = c(2), c3 = c(3), c4 = c(4);
        bool done = false;
        if (c0 == pose_apply_mask && c1 == pose_apply_mask) {
            // Of two masks in a row the later one wins, so the first goes.
            remove_operation(f, p);
            done = true;
        } else if (c0 == pose_identity_pose && c1 == pose_scale) {
            remove_operation(f, p + 1);
            done = true;
        } else if (c0 == pose_identity_pose && c1 == pose_identity_pose &&
                   (c2 == pose_add_local || c2 == pose_blend_plain)) {
            remove_operation(f, p + 2);
            remove_operation(f, p + 1);
            done = true;
        } else if (c0 == pose_reference_pose && c1 == pose_reference_pose) {
            if (c2 == pose_blend) {
                remove_operation(f, p + 2);
                remove_operation(f, p + 1);
                done = true;
            }
            if (!done) {
                ++p;
                continue;
            }
        }
        // Adding an identity delta to whatever lies below changes nothing, so c0 may be any code.
        // The higher index is removed first, because removing the lower one would shift it.
        if (!done && c1 == pose_identity_pose && c2 == pose_add_to_lower) {
            remove_operation(f, p + 2);
            remove_operation(f, p + 1);
            done = true;
        } else if (!done && c0 == pose_identity_pose && c1 == pose_reference_pose &&
                   c2 == pose_add_to_upper) {
            remove_operation(f, p + 2);
            remove_operation(f, p);
            done = true;
        } else if (!done && c1 == pose_identity_pose && c2 == pose_ik_capture && c3 == pose_add_to_lower &&
                   c4 == pose_ik_restore) {
            // Capture and restore go along with the add: with an identity delta between them there
            // is no change to correct.
            for (uint32_t k = 4; k >= 1; --k)
                remove_operation(f, p + k);
            done = true;
        }
        // Starts over after a rewrite, since a removal can complete a pattern that begins before
        // p.
        p = done ? 0 : p + 1;
    }
}

namespace {

// Working state of one compilation. ok never returns to true once cleared, and the main loop stops
// on it. References from top() must not be used for a fragment that pop() has removed.
struct compiler {
    pose_program_builder& b;
    bool ok = true;

    uint32_t depth() const { return b.fragments.size(); }
    pose_fragment& top(uint32_t down = 0) { return b.fragments[depth() - 1 - down]; }
    void pop() { b.fragments.resize(depth() - 1); }
    bool need(uint32_t n) {
        if (depth() < n) ok = false;
        return ok;
    }
    void add(pose_fragment& f, uint8_t code, const pose_operand& o) {
        if (!append_op(f, code, o)) ok = false;
    }
    void join(pose_fragment& a, const pose_fragment& c) {
        if (!append_fragment(a, c)) ok = false;
    }

    // Pushes one fragment. If the motion has bones to offer it holds two steps, the sample mask
    // and then the sampling step; otherwise it is a single identity or reference pose.
    void sample(const pose_operand& want, const pose_operand& args) {
        const anim_bone_mask asked = want.mask();
        const uint32_t flags = args.w[0];
        const bool additive = (flags & pose_sample_additive) != 0;
        const motion* m = static_cast<const motion*>(args.ptr());
        const uint32_t n = m ? m->frame_count : 0;
        anim_bone_mask tracks, bones;
        if (m && m->data) {
            tracks = anim_bone_mask::from_words(m->track_mask);
            bones = anim_bone_mask::from_words(m->bone_mask);
        }
        // Nothing of the motion lies in the bones asked for (or there is no motion to sample).
        if (n == 0 || (tracks & bones & asked).empty()) {
            if (!push_fragment(b, additive ? pose_identity_pose : pose_reference_pose, pose_operand{}))
                ok = false;
            return;
        }
        float t = args.f(1);
        if (!std::isfinite(t)) t = 0.0f;
        if (flags & pose_sample_reversed) {
            const float len = float(n) / 30.0f;
            t = len - t;
            // Shifts a negative time into 0 to 2 len, a whole number of loops. For 30 frames (len
            // = 1) and t = 1.25, len - t is -0.25 and becomes 1.75, so f = 52.5; looped, that is
            // frame 22 and a fraction of 0.5, the same as 0.75 seconds.
            if (t < 0.0f) t = std::fmod(t, 2.0f * len) + 2.0f * len;
        }
        const float f = t > 0.0f ? t * 30.0f : 0.0f;
        // 4294967040 is the largest float below 2^32; converting anything from 2^32 up to uint32_t
        // would be undefined.
        const uint32_t i = f < 4294967040.0f ? uint32_t(f) : 0xFFFFFF00u;
        uint32_t frame = 0;
        float fraction = 0.0f;
        if (flags & pose_sample_looped) {
            frame = i % n;
            fraction = f - float(i);
        } else if (m->flags & motion_flag_looped) {
            if (i < n) {
                frame = i;
                fraction = f - float(i);
            }
        } else if (i >= n || i + 1 >= n) {
            frame = n - 1; // the last frame is never interpolated past
        } else {
            frame = i;
            fraction = f - float(i);
        }
        // The motion's data opens with mask words of its own; they are narrowed to the motion's
        // bones. If none of those bones is asked for, a sampled identity or reference step
        // replaces the real sampling.
        const anim_bone_mask s =
            anim_bone_mask::from_words(reinterpret_cast<const uint32_t*>(m->data)) & bones;
        const uint8_t code = !(s & asked).empty()
                                 ? pose_sample_motion
                                 : (additive ? pose_sampled_identity : pose_sampled_reference);
        if (!push_fragment(b, pose_set_sample_mask, pose_operand::of_mask(s))) {
            ok = false;
            return;
        }
        pose_operand o;
        // A time past the frame counter's range leaves a "fraction" beyond the frame, whose
        // conversion would overflow: such a sample takes its frame whole.
        const float part = fraction > 0.0f && fraction < 1.0f ? fraction : 0.0f;
        const uint32_t q = uint32_t(part * 65535.0f);
        // Frame in the low 16 bits, fraction in the high 16. At t = 0.25, f = 7.5 gives frame 7
        // and q = 32767.
        o.w[0] = (frame & 0xFFFFu) | (q > 0xFFFFu ? 0xFFFFu : q) << 16;
        o.w[1] = additive ? 0x80000000u : 0u;
        o.set_ptr(m);
        add(top(), code, o);
    }

    // A weight near 1 adds nothing, and one of at least 0.001 in size adds a scale step. Anything
    // smaller throws away the fragment's work and leaves an identity pose, keeping a leading mask
    // step so that the bones still match.
    void weight(float w) {
        if (!need(1)) return;
        if (near_one(w)) return;
        pose_fragment& f = top();
        if (std::fabs(w) >= 0.001f) {
            add(f, pose_scale, pose_operand::of_floats(w));
            return;
        }
        const bool masked = f.count > 0 && f.ops[0] == pose_apply_mask;
        f.count = 0;
        if (masked) add(f, pose_apply_mask, pose_operand::of_mask(f.mask));
        add(f, pose_identity_pose, pose_operand{});
    }

    // The fragment below the top becomes the top one; the top goes.
    void keep_upper() {
        copy_fragment(top(1), top());
        pop();
        peephole_optimize(top());
    }
    void keep_lower() {
        pop();
        peephole_optimize(top());
    }

    // A weight below 0.001, negative ones included, drops that input's whole fragment, so its
    // samples are never run. A blend with w1 = 0.9995 likewise keeps just the upper fragment.
    void pair(uint8_t code, const pose_operand& o) {
        if (!need(2)) return;
        const float w0 = o.f(0), w1 = o.f(1);
        if (code == pose_add_to_upper && w0 < 0.001f) return keep_upper();
        if (code == pose_add_to_lower && w1 < 0.001f) return keep_lower();
        if (code == pose_blend && w1 < 0.001f) return keep_lower();
        if (code == pose_blend && near_one(w1)) return keep_upper();
        peephole_optimize(top());
        peephole_optimize(top(1));
        join(top(1), top());
        pop();
        add(top(), code, o);
    }

    void blend_n(uint8_t code, const pose_operand& o, uint32_t n) {
        if (!need(n)) return;
        for (uint32_t k = 0; k < n; ++k)
            peephole_optimize(top(k));
        pose_fragment& first = top(n - 1);
        // Joins from the deepest fragment upwards to keep the order of recording: for n = 4 that
        // is top(2), top(1), top(0). The pops wait until all are copied.
        for (uint32_t k = n - 1; k-- > 0;)
            join(first, top(k));
        for (uint32_t k = 1; k < n; ++k)
            pop();
        add(top(), code, o);
    }

    // Joins two poses that may cover different bones. A fragment whose mask differs from the
    // merged one gets a mask step before its operations, and the result carries the merged mask.
    void merge(const pose_operand& o) {
        if (!need(2)) return;
        const anim_bone_mask m = o.mask();
        b.current = m;
        pose_fragment& a = top(1);
        pose_fragment& c = top();
        if (a.mask != m) {
            if (a.count == 0)
                add(a, pose_apply_mask, pose_operand::of_mask(a.mask));
            else if (!insert_front(a, pose_apply_mask, pose_operand::of_mask(a.mask)))
                ok = false;
        }
        // Goes at the end of a because the operations of c follow right there after the join.
        if (c.mask != m) add(a, pose_apply_mask, pose_operand::of_mask(c.mask));
        a.mask = m;
        peephole_optimize(c);
        peephole_optimize(a);
        join(a, c);
        add(a, pose_merge, o);
        pop();
    }
};

} // namespace

// The builder's fragments are not cleared here, so it must arrive empty: leftovers would count
// towards the single fragment expected at the end.
uint32_t compile_pose_program(const pose_program& recorded, pose_program_builder& builder,
                              pose_program& out) {
    out.clear();
    compiler c{builder};
    const uint32_t n = recorded.size();
    for (uint32_t k = 0; k < n && c.ok; ++k) {
        const pose_operand& o = recorded.operand(k);
        switch (recorded.code(k)) {
        case pose_set_mask:
            builder.current = o.mask();
            break;
        case pose_sample:
            if (k + 1 >= n || recorded.code(k + 1) != pose_sample_args) {
                c.ok = false;
                break;
            }
            c.sample(o, recorded.operand(k + 1));
            // Skips the arguments just consumed.
            ++k;
            break;
        case pose_weight:
            c.weight(o.f(0));
            break;
        case pose_merge:
            c.merge(o);
            break;
        case pose_add_to_upper:
        case pose_add_to_lower:
        case pose_blend:
        case pose_add_local:
        case pose_blend_plain:
            c.pair(recorded.code(k), o);
            break;
        case pose_blend3:
            c.blend_n(pose_blend3, o, 3);
            break;
        case pose_blend4:
            c.blend_n(pose_blend4, o, 4);
            break;
        case pose_ik_capture:
        case pose_ik_restore:
            if (c.need(1)) c.add(c.top(), recorded.code(k), o);
            break;
        case pose_sample_args:
            break;
        default:
            c.ok = false;
            break;
        }
    }
    // Nothing pushed a pose: nothing to evaluate, and nothing wrong.
    if (c.ok && builder.fragments.empty()) return 0;
    if (!c.ok || builder.fragments.size() != 1) {
        // A bound passed or a malformed recording: nothing to evaluate.
        out.clear();
        out.mark_overflowed();
        return 0;
    }
    pose_fragment& f = builder.fragments[0];
    peephole_optimize(f);
    // The output has to open with a mask step. If the fragment has none, the first recorded
    // operand is used, so a recording must begin with a step whose operand is a mask.
    if (f.count > 0 && f.ops[0] != pose_apply_mask && !out.append(pose_apply_mask, recorded.operand(0))) {
        out.clear();
        out.mark_overflowed();
        return 0;
    }
    for (uint32_t k = 0; k < f.count; ++k) {
        if (!out.append(f.ops[k], f.operands[k])) {
            out.clear();
            out.mark_overflowed();
            return 0;
        }
    }
    // Counts the fragment's operations. A mask step put in front above is not included, so out may
    // hold one more.
    return f.count;
}
