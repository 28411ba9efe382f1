/*
 * Makes two nodes answer as one: a call goes to both inputs or to the dominating one, and the
 * answers are merged by the weights in the instance record. set_weights is the source of that
 * shared state, writing weights, delta flags and dominance masks together; the queries below read
 * them as stored, so a derived class has to refresh them when its blend moves or an input changes.
 * Poses, root motion and path points treat a delta input as an addition to a full one instead of
 * averaging the two. The static variants do the same without a record, from the wired inputs and a
 * fixed second weight.
 */
#include "animation/graph/two_input_node.h"

#include <cmath>

#include "animation/graph/move_ideal.h"
#include "animation/graph/root_blend.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_program.h"

namespace {

// Which inputs a query listens to. After set_weights at least one mask is set, and both are set
// only for inputs of the same kind that each weigh 0.001 or more.
enum dominance { only_first, only_second, both_inputs };

dominance dominance_of(const two_input_instance& t) {
    // The second mask is tested first, so a record with both masks clear counts as first only.
    if (!t.second_mask) return only_first;
    if (!t.first_mask) return only_second;
    return both_inputs;
}

// The combined due time of two answers, kept at the incoming deadline when it adds nothing.
bool combine_due(uint32_t now, uint32_t incoming, uint32_t due1, uint32_t due2, float w1, float w2, bool ok1,
                 bool ok2, uint32_t& due) {
    // Works on delays from now, which are unsigned: a due time before now would wrap to a huge
    // delay, so neither may be earlier.
    uint32_t d;
    if (ok1 && ok2) {
        const float sum = w1 + w2;
        const float mix = (float(due1 - now) * 0.001f * w1 + float(due2 - now) * 0.001f * w2) / sum;
        // Rounds down to a millisecond and adds one so the time is not reported too early. With
        // now 1000, due times 1250 and 1750 and equal weights, the mean delay is 500 and the
        // result 1501.
        d = now + uint32_t(std::floor(mix * 1000.0f)) + 1u;
        // Undoes that extra millisecond when both inputs merely returned the deadline: with 1500
        // in and 1500 from both, the mean gives 1501, which would wrongly count as past the
        // deadline.
        if (d == incoming + 1u) d = incoming;
    } else if (ok1) {
        d = due1;
    } else if (ok2) {
        d = due2;
    } else {
        return false;
    }
    due = d;
    // True only if the combined time falls within the deadline; due is written in either case.
    return incoming >= d;
}

// If just one input produced something and it is a delta, the silent one is treated as a delta
// too. Otherwise the result would be taken for a delta on top of a full pose that does not exist.
void resolve_kinds(bool produced1, bool produced2, bool& k1, bool& k2) {
    if (produced1 && !produced2 && k1)
        k2 = k1;
    else if (produced2 && !produced1 && k2)
        k1 = k2;
}

} // namespace

two_input_node::~two_input_node() = default;

// Copies the wiring, not the nodes: both objects point at the same inputs afterwards.
void two_input_node::copy_two_input(const two_input_node& o) {
    first_ = o.first_;
    second_ = o.second_;
    events_.assign(o.events_.begin(), o.events_.end());
    synch_type_ = o.synch_type_;
    add_mode_ = o.add_mode_;
}

void two_input_node::set_weights(two_input_instance& i, float second_weight, const anim_context& ctx) {
    const float w2 = second_weight, w1 = 1.0f - second_weight;
    // A missing node, or one that leaves the flag alone, counts as a delta, so a full pose on the
    // other side takes over.
    bool d1 = true, d2 = true;
    if (anim_node* n = first_node(&i)) n->is_delta(i.first, ctx, d1);
    if (anim_node* n = second_node(&i)) n->is_delta(i.second, ctx, d2);
    bool dom1, dom2;
    // Inputs of the same kind dominate by weight: 0.75 and 0.25 set both masks, 1 and 0 set the
    // first alone. The w1 test in the second line makes sure one of them dominates even when both
    // weights are tiny.
    if (d1 == d2) {
        dom1 = w1 >= 0.001f;
        dom2 = w1 < 0.001f || w2 >= 0.001f;
    } else {
        // With one full and one delta input the full one dominates whatever the weights, because a
        // delta has no duration or position of its own to stand on.
        dom1 = !d1;
        dom2 = !d2;
    }
    i.first_weight = w1;
    i.second_weight = w2;
    i.first_delta = d1 ? 1u : 0u;
    i.second_delta = d2 ? 1u : 0u;
    i.first_mask = dom1 ? ~0u : 0u;
    i.second_mask = dom2 ? ~0u : 0u;
    i.valid = 1;
}

// Brings both inputs to a common cycle duration (type 1) or a common event (type 2), unless the
// flags say an enclosing blend has done it. The result goes on to the inputs, so nested blends do
// not override the outer choice.
uint32_t two_input_node::synchronise(two_input_instance& i, uint32_t flags, const anim_context& ctx) {
    if (synch_type_ == 1) {
        float d = 0.0f;
        if (!(flags & 1u) && get_cycle_duration(&i, ctx, d)) {
            // Passes down through nested blends, since setting a duration forwards to both inputs;
            // setting the flag keeps them from computing their own.
            set_cycle_duration(&i, ctx, d);
            flags = 1;
        }
    } else if (synch_type_ == 2) {
        float t = 0.0f;
        str_shared name;
        if (!(flags & 2u) && find_synch_event(&i, ctx, events_, t, name)) {
            seek_to_event(&i, ctx, t, name);
            flags = 2;
        }
    }
    return flags;
}

// ---- requests -----------------------------------------------------------------------------------

bool two_input_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                    float value, const delegate& begin0, const delegate& begin1,
                                    const delegate& end, uint8_t looped, uint8_t direct) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    // Refreshed here because the order of asking depends on which input weighs more at this
    // moment.
    compute_weights(*t, ctx);
    anim_node* n1 = first_node(t);
    anim_node* n2 = second_node(t);
    // The heavier input is offered the request first, with ties going to the first input. The
    // other is tried only if that one declines, so a request is taken at most once.
    const bool second_first = t->second_weight > t->first_weight;
    anim_node* a = second_first ? n2 : n1;
    anim_node* b = second_first ? n1 : n2;
    void* ai = second_first ? t->second : t->first;
    void* bi = second_first ? t->first : t->second;
    if (a && a->handle_request(ai, ctx, name, value, begin0, begin1, end, looped, direct)) return true;
    return b && b->handle_request(bi, ctx, name, value, begin0, begin1, end, looped, direct);
}

bool two_input_node::query_request(void* instance, const anim_context& ctx, const str_shared& name) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    anim_node* n1 = first_node(t);
    anim_node* n2 = second_node(t);
    // Same order as handle_request but on the stored weights, so a query changes nothing in the
    // record.
    const bool second_first = t->second_weight > t->first_weight;
    anim_node* a = second_first ? n2 : n1;
    anim_node* b = second_first ? n1 : n2;
    void* ai = second_first ? t->second : t->first;
    void* bi = second_first ? t->first : t->second;
    if (a && a->query_request(ai, ctx, name)) return true;
    return b && b->query_request(bi, ctx, name);
}

// ---- evaluation ---------------------------------------------------------------------------------

two_input_results two_input_node::evaluate_inputs(two_input_instance& t, const anim_bone_mask& mask1,
                                                  const anim_bone_mask& mask2, const anim_context& ctx,
                                                  pose_program& program) {
    two_input_results r;
    anim_node* n1 = first_node(&t);
    anim_node* n2 = second_node(&t);
    u_vector<ik_request>* ik = ctx.ik_targets;
    // List sizes before, between and after the two evaluations mark which targets came from which
    // input: sizes 0, 2 and 5 mean the first added two and the second three.
    const uint32_t m0 = ik ? ik->size() : 0u;
    r.produced1 = n1 && n1->evaluate_pose(t.first, mask1, ctx, program);
    const uint32_t m1 = ik ? ik->size() : 0u;
    r.produced2 = n2 && n2->evaluate_pose(t.second, mask2, ctx, program);
    const uint32_t m2 = ik ? ik->size() : 0u;
    r.delta1 = (t.first_delta & 1u) != 0;
    r.delta2 = (t.second_delta & 1u) != 0;
    // Has to come after both evaluations, since it depends on which inputs produced a pose.
    resolve_kinds(r.produced1, r.produced2, r.delta1, r.delta2);
    if (ik) {
        // A delta over a full pose moves no target: the full input's targets stand as they are.
        const bool same = r.delta1 == r.delta2;
        // Two inputs of the same kind share their targets by weight; otherwise the full input
        // keeps 1 and the delta gets 0.
        const float f1 = same ? t.first_weight : r.delta1 ? 0.0f : 1.0f;
        const float f2 = same ? t.second_weight : r.delta2 ? 0.0f : 1.0f;
        if (r.produced1)
            for (uint32_t k = m0; k < m1; ++k)
                (*ik)[k].weight *= f1;
        if (r.produced2)
            for (uint32_t k = m1; k < m2; ++k)
                (*ik)[k].weight *= f2;
    }
    return r;
}

int two_input_node::combine(const two_input_instance& t, const two_input_results& r,
                            pose_program& program) const {
    return add_mode_ ? combine_inputs_add_mode(t.first_weight, r.produced1, r.delta1, t.second_weight,
                                               r.produced2, r.delta2, program)
                     : combine_inputs(t.first_weight, r.produced1, r.delta1, t.second_weight, r.produced2,
                                      r.delta2, program);
}

bool two_input_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                   pose_program& program) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    const two_input_results r = evaluate_inputs(*t, mask, mask, ctx, program);
    // combine is skipped if neither input added a pose. One alone still goes through it, so that
    // its weight is applied.
    if (!r.produced1 && !r.produced2) return false;
    return combine(*t, r, program) != 0;
}

bool two_input_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                         pose_triple& out, move_ideal* record, bool& absolute,
                                         pose_triple& accumulated, float& cycle_length) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    anim_node* n1 = first_node(t);
    anim_node* n2 = second_node(t);
    bool v1 = false, v2 = false, a1 = false, a2 = false;
    pose_triple d1, d2, m1, m2;
    move_ideal r1, r2;
    float c1 = 0.0f, c2 = 0.0f;
    // Both inputs are asked even if one has no weight, and their flags start out false, so a
    // missing node counts as giving no motion.
    if (n1) n1->extract_root_motion(t->first, ctx, v1, d1, &r1, a1, m1, c1);
    if (n2) n2->extract_root_motion(t->second, ctx, v2, d2, &r2, a2, m2, c2);
    const float w1 = t->first_weight, w2 = t->second_weight;
    const dominance dom = dominance_of(*t);
    // Follows the dominating input. With both, the mean is divided by the weight sum, and a sum of
    // 0 leaves the caller's value as it was.
    if (dom == only_first)
        cycle_length = c1;
    else if (dom == only_second)
        cycle_length = c2;
    else if (w1 + w2 > 0.0f)
        cycle_length = (w2 * c2 + w1 * c1) / (w2 + w1);
    bool k1 = t->first_delta != 0, k2 = t->second_delta != 0;
    resolve_kinds(v1, v2, k1, k2);
    absolute = false;
    // An absolute result is passed on as such only at practically full weight, and the other input
    // is then dropped, since a position in the world cannot be averaged with a movement.
    if (v1 && a1 && std::fabs(w1 - 1.0f) < 0.001f) {
        absolute = true;
        v2 = false;
    } else if (v2 && a2 && std::fabs(w2 - 1.0f) < 0.001f) {
        absolute = true;
        v1 = false;
    } else if ((v1 && a1) || (v2 && a2)) {
        // An absolute result counts as relative to where the owner stands now.
        quatf q{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f p{0.0f, 0.0f, 0.0f, 0.0f};
        // Without an owner matrix the identity is used, so the absolute pose is measured from the
        // origin.
        if (ctx.owner_world) {
            quat_from_scaled_matrix(q, ctx.owner_world, 0.1f);
            p = {ctx.owner_world[3][0], ctx.owner_world[3][1], ctx.owner_world[3][2], 0.0f};
        }
        const vec4f zero{0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 2; ++k) {
            const bool abs_k = k == 0 ? (v1 && a1) : (v2 && a2);
            if (!abs_k) continue;
            pose_triple& d = k == 0 ? d1 : d2;
            pose_triple r;
            // Written to a temporary first because the input pose d is also the destination.
            qt_relative(r.rotation, r.translation, r.third, q, p, zero, d.rotation, d.translation, d.third);
            d = r;
        }
    }
    // Adding needs add mode and two deltas; everything else goes through the common blend, which
    // also fills the record.
    if (!add_mode_ || !k1 || !k2) {
        valid = blend_root_motion(d1, &r1, w1, v1, k1, d2, &r2, w2, v2, k2, out, record);
    } else {
        if (!v1 && !v2) {
            valid = false;
        } else {
            if (v1 && v2) {
                // The first delta counts in full whatever its weight, and the second is added
                // scaled by w2. With translations 2 and 4 and w2 of 0.5 the sum is 4.
                const quatf r = quat_mul(d1.rotation, scale_rotation(d2.rotation, w2));
                out.translation = d1.translation + d2.translation * w2;
                out.rotation = r;
            } else {
                const pose_triple& d = v1 ? d1 : d2;
                // A lone delta is scaled by its own weight. The exact ends are handled apart: 1
                // passes the pose unchanged, 0 gives a default pose.
                const float w = v1 ? w1 : w2;
                if (std::fabs(w - 1.0f) < 0.001f)
                    out = d;
                else if (std::fabs(w) < 0.001f)
                    out = pose_triple{};
                else
                    scale_root_pose(out, d, w);
            }
            valid = true;
        }
    }
    // Taken afresh from the record instead of from k1 and k2: those were adjusted for an input
    // without motion, while both accumulated poses are passed as present here.
    const bool md1 = t->first_delta != 0, md2 = t->second_delta != 0;
    if (add_mode_)
        blend_root_pose_add_mode(accumulated, m1, w1, true, md1, m2, w2, true, md2);
    else
        blend_root_pose(accumulated, m1, w1, true, md1, m2, w2, true, md2);
    // A record held by the instance replaces what the blend above wrote. If it is not marked
    // valid, the flags are cleared so the caller does not use stale contents.
    if (t->pose_record && record) {
        if (t->pose_record->flags & move_flag_valid)
            *record = *t->pose_record;
        else
            record->flags = 0;
    }
    return true;
}

// Walks back from end over the unbroken run of entries contributed by owner, scales them and signs
// them over to claimer. An enclosing blend then finds one run under a single source. The return
// value is the index where the run begins, which is where the other input's run ends.
uint32_t rescale_entry_run(pose_entry_list& list, uint32_t end, const void* owner, const void* claimer,
                           float factor) {
    uint32_t j = end;
    while (j > 0 && list[j - 1].source == owner) {
        --j;
        const float w = list[j].weight * factor;
        // Entries too light to matter are removed: with factor 0.5 a weight of 0.8 stays as 0.4,
        // while 0.001 drops to 0.0005 and goes. Walking backwards keeps the indices still to visit
        // valid.
        if (w < 0.001f) {
            list.erase(j);
        } else {
            list[j].weight = w;
            list[j].source = claimer;
        }
    }
    return j;
}

bool two_input_node::collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                                          void* base_lists, void* add_lists) {
    if (!instance || !base_lists || !add_lists) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    anim_node* n1 = first_node(t);
    anim_node* n2 = second_node(t);
    // The order matters: entries are appended, so the second input's run lies at the tail, behind
    // the first's.
    const bool p1 = n1 && n1->collect_pose_entries(t->first, ctx, mask, base_lists, add_lists);
    const bool p2 = n2 && n2->collect_pose_entries(t->second, ctx, mask, base_lists, add_lists);
    auto* mains = static_cast<pose_entry_list*>(base_lists);
    auto* seconds = static_cast<pose_entry_list*>(add_lists);
    const uint32_t channels = mask.count();
    const bool fd = t->first_delta != 0, sd = t->second_delta != 0;
    const float w1 = t->first_weight, w2 = t->second_weight;
    for (uint32_t c = 0; c < channels; ++c) {
        pose_entry_list& main = mains[c];
        for (int set = 0; set < 2; ++set) {
            pose_entry_list& list = set == 0 ? main : seconds[c];
            // Stays at the list's end if the second input gave nothing, so the first input's run
            // is then sought at the tail.
            uint32_t start = list.size();
            if (p2) {
                const bool main_ends_second = !main.empty() && main[main.size() - 1].source == t->second;
                float factor;
                if (transition_entry_rule())
                    factor = ((!sd || main_ends_second) && fd) ? 1.0f : w2;
                else
                    factor = (fd && (!sd || main_ends_second)) ? 1.0f : w2;
                // The second input's run is handled first because it is last in the list; its
                // start bounds the search for the first input's run.
                start = rescale_entry_run(list, list.size(), t->second, t, factor);
            }
            if (p1) {
                const bool before_is_first =
                    start > 0 && start <= main.size() && main[start - 1].source == t->first;
                float factor;
                if (transition_entry_rule()) {
                    // A full first input under a delta second keeps its weight, because the delta
                    // is added to it; otherwise it is scaled by w1.
                    factor = ((!fd || before_is_first) && sd) ? 1.0f : w1;
                } else {
                    const bool adjacent = !fd || before_is_first;
                    if (!add_mode_)
                        factor = adjacent && sd ? 1.0f : w1;
                    else if (adjacent)
                        factor = sd ? 1.0f : w1;
                    else
                        factor = !sd && p2 ? w1 : 1.0f;
                }
                rescale_entry_run(list, start, t->first, t, factor);
            }
        }
    }
    return p1 || p2;
}

// ---- queries ------------------------------------------------------------------------------------

#define TWO_INPUTS                                                                                           \
    if (!instance) return false;                                                                             \
    auto* t = static_cast<two_input_instance*>(instance);                                                    \
    anim_node* n1 = first_node(t);                                                                           \
    anim_node* n2 = second_node(t);                                                                          \
    const dominance dom = dominance_of(*t);                                                                  \
    const float w1 = t->first_weight, w2 = t->second_weight;                                                 \
    (void)dom;                                                                                               \
    (void)w1;                                                                                                \
    (void)w2

// The dominating input answers alone. With both, the weights act as shares of 1: 0.25 of 1 s and
// 0.75 of 2 s give 1.75 s. If only one can answer, its value is taken unscaled.
bool two_input_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    TWO_INPUTS;
    if (dom == only_first) return n1 && n1->get_cycle_duration(t->first, ctx, seconds);
    if (dom == only_second) return n2 && n2->get_cycle_duration(t->second, ctx, seconds);
    float a = 0.0f, b = 0.0f;
    const bool ok1 = n1 && n1->get_cycle_duration(t->first, ctx, a);
    const bool ok2 = n2 && n2->get_cycle_duration(t->second, ctx, b);
    if (!ok1 && !ok2) return false;
    seconds = ok1 && ok2 ? w1 * a + w2 * b : ok1 ? a : b;
    return true;
}

namespace {
// Both results are stored before they are combined, so the second input is called even after the
// first succeeds. A direct a || b on the calls would skip it and let the inputs drift apart. True
// means at least one accepted.
template <class F> bool both_called(anim_node* n1, void* i1, anim_node* n2, void* i2, F&& f) {
    const bool a = n1 && f(n1, i1);
    const bool b = n2 && f(n2, i2);
    return a || b;
}
} // namespace

// Goes to both inputs regardless of dominance, so one that is fading in or out already runs at the
// common duration.
bool two_input_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    TWO_INPUTS;
    return both_called(n1, t->first, n2, t->second,
                       [&](anim_node* n, void* i) { return n->set_cycle_duration(i, ctx, seconds); });
}

bool two_input_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                         const str_shared& b) {
    TWO_INPUTS;
    return both_called(n1, t->first, n2, t->second,
                       [&](anim_node* n, void* i) { return n->seek_between_events(i, ctx, a, b); });
}

bool two_input_node::seek_to_event(void* instance, const anim_context& ctx, float time,
                                   const str_shared& event) {
    TWO_INPUTS;
    return both_called(n1, t->first, n2, t->second,
                       [&](anim_node* n, void* i) { return n->seek_to_event(i, ctx, time, event); });
}

bool two_input_node::seek(void* instance, const anim_context& ctx, float time) {
    TWO_INPUTS;
    return both_called(n1, t->first, n2, t->second,
                       [&](anim_node* n, void* i) { return n->seek(i, ctx, time); });
}

bool two_input_node::can_restart(void* instance) {
    TWO_INPUTS;
    return both_called(n1, t->first, n2, t->second, [&](anim_node* n, void* i) { return n->can_restart(i); });
}

bool two_input_node::events_around(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                                   float& before, str_shared& before_name, float& after,
                                   str_shared& after_name) {
    TWO_INPUTS;
    if (dom == only_first)
        return n1 && n1->events_around(t->first, ctx, names, before, before_name, after, after_name);
    if (dom == only_second)
        return n2 && n2->events_around(t->second, ctx, names, before, before_name, after, after_name);
    float b1 = 0, a1 = 0, b2 = 0, a2 = 0;
    str_shared bn1, an1, bn2, an2;
    const bool ok1 = n1 && n1->events_around(t->first, ctx, names, b1, bn1, a1, an1);
    const bool ok2 = n2 && n2->events_around(t->second, ctx, names, b2, bn2, a2, an2);
    // Combines the events before and the events after separately. Times are averaged, but a name
    // cannot be, so the heavier input's is used, and the second's on a tie. An input with an empty
    // name is left out, and if neither has one the outputs stay untouched.
    auto pair = [&](float x1, const str_shared& s1, float x2, const str_shared& s2, float& out,
                    str_shared& name) {
        const bool c1 = ok1 && !s1.empty(), c2 = ok2 && !s2.empty();
        if (c1 && c2) {
            out = w2 * x2 + w1 * x1;
            name = w2 < w1 ? s1 : s2;
        } else if (c1) {
            out = x1;
            name = s1;
        } else if (c2) {
            out = x2;
            name = s2;
        }
    };
    pair(b1, bn1, b2, bn2, before, before_name);
    pair(a1, an1, a2, an2, after, after_name);
    // May be true with an output left untouched, if an input answered but gave no name.
    return ok1 || ok2;
}

bool two_input_node::find_synch_event(void* instance, const anim_context& ctx,
                                      const u_vector<str_shared>& names, float& time, str_shared& name) {
    TWO_INPUTS;
    if (dom == only_first) return n1 && n1->find_synch_event(t->first, ctx, names, time, name);
    if (dom == only_second) return n2 && n2->find_synch_event(t->second, ctx, names, time, name);
    float x1 = 0, x2 = 0;
    str_shared s1, s2;
    const bool ok1 = n1 && n1->find_synch_event(t->first, ctx, names, x1, s1);
    const bool ok2 = n2 && n2->find_synch_event(t->second, ctx, names, x2, s2);
    if (!ok1 && !ok2) return false;
    if (ok1 && ok2) {
        time = w2 * x2 + w1 * x1;
        name = w2 < w1 ? s1 : s2;
    } else {
        time = ok1 ? x1 : x2;
        name = ok1 ? s1 : s2;
    }
    return true;
}

bool two_input_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                             float& time, str_shared& name) {
    // The first input is asked only when the static second weight is practically 0; any real share
    // for the second makes it answer.
    anim_node* n = 1.0f - static_second_weight() > 0.99999f ? first_node(nullptr) : second_node(nullptr);
    return n && n->find_synch_event_static(ctx, names, time, name);
}

namespace {
// Weighted average by the dominance rule; clamp for phases.
template <class F>
bool averaged(dominance dom, anim_node* n1, void* i1, anim_node* n2, void* i2, float w1, float w2, float& out,
              bool clamp, F&& f) {
    if (dom == only_first) return n1 && f(n1, i1, out);
    if (dom == only_second) return n2 && f(n2, i2, out);
    float a = 0.0f, b = 0.0f;
    const bool ok1 = n1 && f(n1, i1, a);
    const bool ok2 = n2 && f(n2, i2, b);
    if (!ok1 && !ok2) return false;
    // Divides by the weight sum, so the result stays between the two answers even if the weights
    // do not add up to 1. An input that cannot answer is left out rather than counted as 0.
    float v = ok1 && ok2 ? (w1 * a + w2 * b) / (w1 + w2) : ok1 ? a : b;
    // Keeps rounding in the mean from pushing a fraction outside 0 to 1.
    if (clamp) v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    out = v;
    return true;
}
} // namespace

bool two_input_node::get_duration(void* instance, const anim_context& ctx, float& seconds) {
    TWO_INPUTS;
    return averaged(dom, n1, t->first, n2, t->second, w1, w2, seconds, false,
                    [&](anim_node* n, void* i, float& v) { return n->get_duration(i, ctx, v); });
}

bool two_input_node::current_time(void* instance, const anim_context& ctx, float& seconds) {
    TWO_INPUTS;
    return averaged(dom, n1, t->first, n2, t->second, w1, w2, seconds, false,
                    [&](anim_node* n, void* i, float& v) { return n->current_time(i, ctx, v); });
}

bool two_input_node::phase(void* instance, const anim_context& ctx, float& fraction) {
    TWO_INPUTS;
    return averaged(dom, n1, t->first, n2, t->second, w1, w2, fraction, true,
                    [&](anim_node* n, void* i, float& v) { return n->phase(i, ctx, v); });
}

bool two_input_node::time_to_phase(void* instance, float target, uint32_t now, uint32_t& due) {
    TWO_INPUTS;
    if (dom == only_first) return n1 && n1->time_to_phase(t->first, target, now, due);
    if (dom == only_second) return n2 && n2->time_to_phase(t->second, target, now, due);
    // Both copies start at the incoming deadline, so an input that finds no time stands in with
    // the deadline.
    uint32_t d1 = due, d2 = due;
    const bool ok1 = n1 && n1->time_to_phase(t->first, target, now, d1);
    const bool ok2 = n2 && n2->time_to_phase(t->second, target, now, d2);
    (void)ok1;
    (void)ok2;
    // Presence of the node decides whether it takes part, not its answer. An input without a time
    // therefore pulls the mean towards the deadline instead of dropping out.
    return combine_due(now, due, d1, d2, w1, w2, n1 != nullptr, n2 != nullptr, due);
}

// Combined in the same way as time_to_phase, with the target as a position.
bool two_input_node::time_to_position(void* instance, float target, uint32_t now, uint32_t& due) {
    TWO_INPUTS;
    if (dom == only_first) return n1 && n1->time_to_position(t->first, target, now, due);
    if (dom == only_second) return n2 && n2->time_to_position(t->second, target, now, due);
    uint32_t d1 = due, d2 = due;
    if (n1) n1->time_to_position(t->first, target, now, d1);
    if (n2) n2->time_to_position(t->second, target, now, d2);
    return combine_due(now, due, d1, d2, w1, w2, n1 != nullptr, n2 != nullptr, due);
}

bool two_input_node::root_transform(void* instance, const anim_context& ctx, pose_triple& out, float amount) {
    TWO_INPUTS;
    pose_triple a, b;
    // Dominance plays no part: both poses are passed on as present, and a missing node contributes
    // a default pose.
    if (n1) n1->root_transform(t->first, ctx, a, amount);
    if (n2) n2->root_transform(t->second, ctx, b, amount);
    const bool d1 = t->first_delta != 0, d2 = t->second_delta != 0;
    return add_mode_ ? blend_root_pose_add_mode(out, a, w1, true, d1, b, w2, true, d2)
                     : blend_root_pose(out, a, w1, true, d1, b, w2, true, d2);
}

bool two_input_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    anim_node* n1 = first_node(nullptr);
    anim_node* n2 = second_node(nullptr);
    const float w2 = static_second_weight(), w1 = 1.0f - w2;
    // As in set_weights, an input that does not answer counts as a delta.
    bool d1 = true, d2 = true;
    pose_triple a, b;
    if (n1) {
        n1->is_delta_static(ctx, d1);
        n1->root_transform_static(ctx, a, amount);
    }
    if (n2) {
        n2->is_delta_static(ctx, d2);
        n2->root_transform_static(ctx, b, amount);
    }
    return add_mode_ ? blend_root_pose_add_mode(out, a, w1, true, d1, b, w2, true, d2)
                     : blend_root_pose(out, a, w1, true, d1, b, w2, true, d2);
}

namespace {
bool combine_points(const path_point_set& a, bool d1, float w1, const path_point_set& b, bool d2, float w2,
                    bool add, vec4f* points) {
    path_point_set out;
    // With one full and one delta set, the full points stay unscaled and the delta is added by its
    // weight: a point at 2 with a delta of 1 at weight 0.5 lands at 2.5.
    if (d1 != d2) {
        const path_point_set& abs_set = d1 ? b : a;
        const path_point_set& del_set = d1 ? a : b;
        const float w = d1 ? w1 : w2;
        for (uint32_t i = 0; i < 4; ++i)
            out.points[i] = abs_set.points[i] + del_set.points[i] * w;
        out.count = 4;
    } else if (d1 && add) {
        add_path_points(a, w1, true, b, w2, true, out);
    } else {
        blend_path_points(a, w1, true, b, w2, true, out);
    }
    for (uint32_t i = 0; i < 4; ++i)
        points[i] = out.points[i];
    return true;
}

// Asks for the points with or without an instance. combine_points reads four points without
// checking the count, so a missing node or a refusal has to be filled up here.
void ask_points(anim_node* n, bool with_instance, void* i, const anim_context& ctx, path_point_set& s) {
    s.count = 0;
    const bool ok = n && (with_instance ? n->root_path_points(i, ctx, s.points)
                                        : n->root_path_points_static(ctx, s.points));
    s.count = ok ? 4 : 0;
    if (!ok) s.fill_up();
}
} // namespace

bool two_input_node::root_path_points(void* instance, const anim_context& ctx, vec4f* points) {
    TWO_INPUTS;
    path_point_set a, b;
    ask_points(n1, true, t->first, ctx, a);
    ask_points(n2, true, t->second, ctx, b);
    return combine_points(a, t->first_delta != 0, w1, b, t->second_delta != 0, w2, add_mode_ != 0, points);
}

// The delta flags come from the nodes themselves, since there is no record that could hold them.
bool two_input_node::root_path_points_static(const anim_context& ctx, vec4f* points) {
    anim_node* n1 = first_node(nullptr);
    anim_node* n2 = second_node(nullptr);
    const float w2 = static_second_weight(), w1 = 1.0f - w2;
    bool d1 = true, d2 = true;
    if (n1) n1->is_delta_static(ctx, d1);
    if (n2) n2->is_delta_static(ctx, d2);
    path_point_set a, b;
    ask_points(n1, false, nullptr, ctx, a);
    ask_points(n2, false, nullptr, ctx, b);
    return combine_points(a, d1, w1, b, d2, w2, add_mode_ != 0, points);
}

namespace {
// A range is chosen, not averaged. Deltas have no say beside a full input, two deltas give the
// whole 0 to 1, and of two full inputs the heavier one wins, the second on a tie.
void pick_range(float s1, float e1, bool d1, float w1, float s2, float e2, bool d2, float w2, float& start,
                float& end) {
    if (d1 && d2) {
        start = 0.0f;
        end = 1.0f;
    } else if (d1) {
        start = s2;
        end = e2;
    } else if (d2 || w1 > w2) {
        start = s1;
        end = e1;
    } else {
        start = s2;
        end = e2;
    }
}
} // namespace

bool two_input_node::marker_range(void* instance, const anim_context& ctx, float& start, float& end) {
    TWO_INPUTS;
    float s1 = 0.0f, e1 = 1.0f, s2 = 0.0f, e2 = 1.0f;
    // Set back to 0 and 1 after a refusal, in case the node wrote to its outputs before returning
    // false.
    if (!(n1 && n1->marker_range(t->first, ctx, s1, e1))) s1 = 0.0f, e1 = 1.0f;
    if (!(n2 && n2->marker_range(t->second, ctx, s2, e2))) s2 = 0.0f, e2 = 1.0f;
    pick_range(s1, e1, t->first_delta != 0, w1, s2, e2, t->second_delta != 0, w2, start, end);
    return true;
}

bool two_input_node::marker_range_static(const anim_context& ctx, float& start, float& end) {
    anim_node* n1 = first_node(nullptr);
    anim_node* n2 = second_node(nullptr);
    const float w2 = static_second_weight(), w1 = 1.0f - w2;
    bool d1 = true, d2 = true;
    if (n1) n1->is_delta_static(ctx, d1);
    if (n2) n2->is_delta_static(ctx, d2);
    float s1 = 0.0f, e1 = 1.0f, s2 = 0.0f, e2 = 1.0f;
    if (!(n1 && n1->marker_range_static(ctx, s1, e1))) s1 = 0.0f, e1 = 1.0f;
    if (!(n2 && n2->marker_range_static(ctx, s2, e2))) s2 = 0.0f, e2 = 1.0f;
    // With a static second weight of 1, as transitions have, two full inputs yield the second
    // one's range.
    pick_range(s1, e1, d1, w1, s2, e2, d2, w2, start, end);
    return true;
}

// One looping input is enough, whatever its weight.
bool two_input_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    TWO_INPUTS;
    bool a = false, b = false;
    const bool ok1 = n1 && n1->is_looped(t->first, ctx, a);
    const bool ok2 = n2 && n2->is_looped(t->second, ctx, b);
    if (!ok1 && !ok2) return false;
    looped = a || b;
    return true;
}

bool two_input_node::is_delta(void* instance, const anim_context&, bool& delta) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    // The mix is a delta only if both inputs are, since a single full input gives it a pose to
    // stand on. Uses the flags from the last set_weights without asking the inputs again.
    delta = t->first_delta && t->second_delta;
    return true;
}

bool two_input_node::is_delta_static(const anim_context& ctx, bool& delta) {
    anim_node* n1 = first_node(nullptr);
    anim_node* n2 = second_node(nullptr);
    // A missing input counts as a delta and so leaves the answer to the other one; if neither
    // answers, the call fails and delta is not written.
    bool a = true, b = true;
    const bool ok1 = n1 && n1->is_delta_static(ctx, a);
    const bool ok2 = n2 && n2->is_delta_static(ctx, b);
    if (!ok1 && !ok2) return false;
    delta = a && b;
    return true;
}

// Node and instance must both match. Otherwise the search descends into both inputs with their own
// instances, so an instance nested at any depth below is found.
bool two_input_node::owns_instance(void* instance, const anim_node* other, const void* other_instance) {
    if (!instance) return false;
    if (instance == other_instance && other == this) return true;
    auto* t = static_cast<two_input_instance*>(instance);
    anim_node* n1 = first_node(t);
    anim_node* n2 = second_node(t);
    return (n1 && n1->owns_instance(t->first, other, other_instance)) ||
           (n2 && n2->owns_instance(t->second, other, other_instance));
}
