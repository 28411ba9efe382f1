/*
 * Turns one animation parameter into two neighbouring sources and a share between them, while the
 * row of sources runs along so that a neighbour can blend in without being started first.
 * select_blend_pair yields indices and a fraction, compute_blend stores them in the instance, and
 * sync_pair points first and second at the matching child records. In a step, advance moves the
 * sources and then recomputes the pair; update relies on that pair and its masks. The static
 * queries have no instance and derive a pair from the parameter's present value. Description and
 * instance state each use one routine for reading and writing, so the field order is shared.
 */
#include "animation/graph/blenders/blender_node.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "animation/graph/node_container.h"
#include "animation/graph/root_blend.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

// With fewer than two keys the default pair 0 and 1 comes back and k is not read. A loop below
// 1e-7 switches wrapping off, which also keeps it out of the division.
blend_pair select_blend_pair(float x, const float* k, uint32_t n, float b, float e, float loop) {
    blend_pair p;
    if (n < 2) return p;
    // Wraps x into a window one loop long, centred between b and e. With b = -180, e = 180 and
    // loop = 360, o is 180; x = 270 gives c = 1.25, cut to 0.25, and so x = -90. A negative c
    // keeps its sign through trunc, hence the added 1.
    if (loop >= 1e-7f) {
        const float o = loop - (e + b + loop) * 0.5f;
        float c = (o + x) / loop;
        if (c < 0.0f || c > 1.0f) {
            c = c - std::trunc(c);
            x = (c >= 0.0f ? c : c + 1.0f) * loop - o;
        }
        // The keys may cover another turn than the window: with keys from 0 to 360, x = -90
        // becomes 270. The shift is made only if it does not overshoot the far end of the keys; in
        // a gap between the turns x stays and is clamped below.
        if (x < k[0] && !(x + loop > k[n - 1]))
            x += loop;
        else if (x > k[n - 1] && !(x - loop < k[0]))
            x -= loop;
    }
    // The first key not less than x.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (k[mid] < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    // At or below the first key the lower source gets the full share; there is no extrapolation. A
    // NaN x also ends here, since no key compares less than it.
    if (lo == 0) {
        p.lower = 0;
        p.upper = 1;
        p.fraction = 0.0f;
    } else if (lo == n) {
        // Above the last key the final pair is used with the full share on the upper, so both
        // indices stay in range.
        p.lower = n - 2;
        p.upper = n - 1;
        p.fraction = 1.0f;
    } else {
        p.lower = lo - 1;
        p.upper = lo;
        // Here k[lo - 1] < x <= k[lo], so the divisor is above zero even when keys repeat. Keys 0,
        // 1, 3 with x = 1.5 give lower 1, upper 2 and fraction 0.25.
        p.fraction = (x - k[lo - 1]) / (k[lo] - k[lo - 1]);
    }
    return p;
}

blender_node::~blender_node() = default;

// ---- description ------------------------------------------------------------------------------------

const char* blender_node::record_fault() const {
    if (part_.count() < 2) return "blends fewer than two sources";
    if (keys_.size() != part_.count()) return "has not one key per source";
    // Equal neighbours pass. The negated comparison also refuses a NaN key, which a plain "greater
    // than" test would let through.
    for (uint32_t i = 1; i < keys_.size(); ++i)
        if (!(keys_[i - 1] <= keys_[i])) return "has keys out of ascending order";
    return nullptr;
}

// Both directions run through the same io calls in the same order. ctx is null for the writer, so
// each anim_load_fail(*ctx) must stay on a path only the reader takes.
bool blender_node::io_config(archive_stream& ar, const anim_context* ctx) {
    // The reader has the context its faults are told to; the writer has none.
    const bool w = ar.is_writer();
    if (!io_common(ar) || !part_.io_keys(ar)) return false;
    io_param_name(ar, ctx ? ctx->skeleton_desc : nullptr, "param", param_, param_name_);
    uint32_t n = part_.count();
    io(ar, "blend_cnt_pre", n);
    if (!w) {
        if (ar.failed()) return false;
        // Every key takes bytes: a larger count runs past the record.
        if (n > ar.bytes_left(0) || n > 0xFFFFu)
            return anim_load_fail(*ctx, "a blender counts %u sources", n);
        if (!part_.sources.resize(n) || !keys_.resize(n))
            return anim_load_fail(*ctx, "no memory for a blender");
    }
    // The reader sizes both arrays first and clears each source pointer, so a key is stored beside
    // an empty link. The writer puts 0 for a key it does not have.
    for (uint32_t i = 0; i < n; ++i) {
        if (!w) part_.sources[i] = nullptr;
        char key[24];
        std::snprintf(key, sizeof key, "param_key%u", i);
        float v = w && i < keys_.size() ? keys_[i] : 0.0f;
        io(ar, key, v);
        if (!w) keys_[i] = v;
    }
    // The count is stored a second time after the keys; the reader requires both to agree before
    // it checks the record as a whole.
    uint32_t m = n;
    bool fix = w && fix_param_ != 0;
    io(ar, "blend_cnt", m);
    io(ar, "fix_param", fix);
    if (w) return true;
    fix_param_ = fix ? 1 : 0;
    if (ar.failed()) return false;
    if (m != n) return anim_load_fail(*ctx, "a blender counts %u keys for %u sources", n, m);
    if (const char* why = record_fault()) return anim_load_fail(*ctx, "a blender %s", why);
    return true;
}

bool blender_node::load_config(state_node*, archive_stream& ar, const anim_context& ctx) {
    return io_config(ar, &ctx);
}

void blender_node::save_config(state_node*, archive_stream& ar) const {
    // The cast is needed because the reader shares io_config. With a writer, its assignments to
    // the sources, the keys and fix_param_ are skipped.
    const_cast<blender_node*>(this)->io_config(ar, nullptr);
}

// Clears the links but keeps the array's length, so the sources still match the keys in number.
// The nodes themselves are not deleted.
void blender_node::release_links() {
    for (anim_node*& s : part_.sources)
        s = nullptr;
}

void blender_node::copy_from(const blender_node& o) {
    copy_two_input(o);
    part_.copy_from(o.part_);
    keys_.assign(o.keys_.begin(), o.keys_.end());
    param_ = o.param_;
    param_name_ = o.param_name_;
    fix_param_ = o.fix_param_;
}

// A mismatch in number leaves the node as it was. Key order and the minimum of two are not tested
// here; record_fault reports them.
bool blender_node::set_sources(const u_vector<anim_node*>& sources, const u_vector<float>& keys) {
    if (sources.size() != keys.size()) return false;
    part_.sources.assign(sources.begin(), sources.end());
    keys_.assign(keys.begin(), keys.end());
    return true;
}

bool blender_node::has_input(const anim_node* n) const {
    // Empty entries are skipped, so asking for null answers false.
    for (anim_node* s : part_.sources)
        if (s && s == n) return true;
    return false;
}

void blender_node::collect_inputs(u_vector<anim_node*>& list) const {
    for (anim_node* s : part_.sources)
        if (s) list.push_back(s);
}

// ---- the pair -----------------------------------------------------------------------------------------

blend_pair blender_node::pair_for(float x, const skeleton* s) const {
    // Without a skeleton, or with an index past its parameters, loop stays 0 and the value is used
    // unwrapped.
    float b = 0.0f, e = 0.0f, loop = 0.0f;
    if (s && param_ < s->params().size()) {
        const skeleton::param& p = s->params()[param_];
        b = p.b;
        e = p.e;
        loop = p.loop;
    }
    return select_blend_pair(x, keys_.data(), keys_.size(), b, e, loop);
}

bool blender_node::current_pair(const anim_context& ctx, blend_pair& pair) const {
    // 0xFFFF means no parameter is set. An index past the object's values is not an error: it
    // reads as 0. A value latched in some instance plays no part here.
    if (param_ == 0xFFFF || !ctx.params || keys_.size() < 2) return false;
    const float x = param_ < ctx.params->size() ? (*ctx.params)[param_].as_fp32() : 0.0f;
    pair = pair_for(x, ctx.skeleton_desc);
    return true;
}

// first and second are copies of entries in children, so this must run again whenever the pair
// changes or a child's slot may have been rewritten. An index past the array gives null.
void blender_node::sync_pair(blender_instance& i) {
    const uint32_t n = i.children.size();
    i.first = i.lower < n ? i.children[i.lower] : nullptr;
    i.second = i.upper < n ? i.children[i.upper] : nullptr;
}

anim_node* blender_node::first_node(const two_input_instance* i) const {
    // Without an instance the answer is the first two sources, the same pair a new instance starts
    // with.
    const uint32_t k = i ? static_cast<const blender_instance*>(i)->lower : 0;
    return part_.at(k);
}

anim_node* blender_node::second_node(const two_input_instance* i) const {
    const uint32_t k = i ? static_cast<const blender_instance*>(i)->upper : 1;
    return part_.at(k);
}

// The early returns leave the instance's value, pair and weights as they were.
bool blender_node::compute_blend(blender_instance& i, const anim_context& ctx, bool keep) {
    if (param_ == 0xFFFF || keys_.size() < 2) return false;
    if (!keep) {
        if (!ctx.params) return false;
        // With fix_param_ the parameter is read once and the latched value serves from then on;
        // otherwise each call without keep reads it again.
        if (!fix_param_ || !i.latched) {
            i.value = param_ < ctx.params->size() ? (*ctx.params)[param_].as_fp32() : 0.0f;
            i.latched = 1;
        }
    }
    const blend_pair p = pair_for(i.value, ctx.skeleton_desc);
    i.lower = p.lower;
    i.upper = p.upper;
    // The record pointers are brought in line with the new indices before the weights are set from
    // the fraction, which is the second input's share.
    sync_pair(i);
    set_weights(i, p.fraction, ctx);
    return true;
}

void blender_node::compute_weights(two_input_instance& i, const anim_context& ctx) {
    compute_blend(static_cast<blender_instance&>(i), ctx, false);
}

// ---- instances ------------------------------------------------------------------------------------------

void blender_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) blender_instance() : nullptr;
    // valid stays 0 until a blend has been worked out; advance and update test it before they rely
    // on the pair.
    if (*out) static_cast<blender_instance*>(*out)->valid = 0;
}

void blender_node::destroy_instance(void** slot, const anim_context& ctx) {
    if (!slot || !*slot) return;
    // Frees the array before the block that holds it. The child records are not stopped here;
    // deinit_instance does that.
    static_cast<blender_instance*>(*slot)->children.free();
    free_instance(slot, instance_size(), ctx);
}

// Starts the whole row, not just the pair, each source with an empty request. The pointers are
// synced after the starts because those fill the slots. A blend that cannot be computed does not
// fail the start.
bool blender_node::init_instance(void* instance, uint32_t time, const anim_context& ctx, const str_shared&) {
    auto* b = static_cast<blender_instance*>(instance);
    if (!b || !b->children.resize(part_.count())) return false;
    for (uint32_t k = 0; k < part_.count(); ++k)
        if (anim_node* s = part_.sources[k]) s->start_instance(&b->children[k], time, ctx, str_shared());
    sync_pair(*b);
    compute_blend(*b, ctx, false);
    return true;
}

// Stops each source in the row, in or out of the pair, and then clears first and second, which
// would otherwise still point at the stopped records.
void blender_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    auto* b = static_cast<blender_instance*>(instance);
    if (!b || !b->children.resize(part_.count())) return;
    for (uint32_t k = 0; k < part_.count(); ++k)
        if (anim_node* s = part_.sources[k]) s->stop_instance(&b->children[k], time, ctx, silent);
    b->first = b->second = nullptr;
}

bool blender_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                     const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    auto* b = static_cast<blender_instance*>(*slot);
    uint32_t c = part_.count();
    io(ar, "sources", c);
    if (ar.failed()) return false;
    // A count past the node's names no source: the state is not this graph's.
    if (c > part_.count()) return false;
    // The reader makes room for the node's full row even if the state names fewer sources; only
    // the first c are then read.
    if (!writing && !b->children.resize(part_.count())) return false;
    for (uint32_t k = 0; k < c; ++k) {
        void** child = b && k < b->children.size() ? &b->children[k] : nullptr;
        // When writing, the flag says whether a child record follows; when reading, the stored
        // flag replaces this value and decides whether one is read.
        bool has = child && *child && part_.sources[k];
        io(ar, "valid", has);
        if (ar.failed()) return false;
        if (has && !io_child_state(part_.sources[k], child, owner, ar, tag, ctx)) return false;
    }
    // This "valid" belongs to the blend itself, unlike the one per child above. The pair's indices
    // are not stored, since they follow from the value.
    bool valid = b && b->valid, latched = b && b->latched;
    float value = b ? b->value : 0.0f;
    io(ar, "valid", valid);
    io(ar, "param_value", value);
    io(ar, "param_updated", latched);
    if (ar.failed()) return false;
    if (writing) return true;
    b->value = value;
    b->latched = latched ? 1u : 0u;
    // Weights are rebuilt only if the saved blend had them. keep is true so that they come from
    // the restored value, not from whatever the parameter holds at load time.
    b->valid = 0;
    sync_pair(*b);
    if (valid) compute_blend(*b, ctx, true);
    return true;
}

bool blender_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                       const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void blender_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                       const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}

// ---- passes -----------------------------------------------------------------------------------------------

bool blender_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                           const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // This may move the record, so b must be taken from the slot afterwards.
    relocate(slot, ctx);
    auto* b = static_cast<blender_instance*>(*slot);
    // Synchronising needs weights from an earlier blend; until there are some, the sources step
    // with the caller's mode unchanged.
    const uint32_t flags = b->valid ? synchronise(*b, mode, ctx) : mode;
    uint32_t f[stepped_sources] = {};
    const uint32_t n = part_.count() < stepped_sources ? part_.count() : stepped_sources;
    // to goes to each source by reference, so a source that changes it changes it for those after
    // it and for the caller.
    for (uint32_t k = 0; k < n && k < b->children.size(); ++k)
        if (anim_node* s = part_.sources[k]) s->advance(&b->children[k], from, to, flags, &f[k], ctx);
    // The sources had their slots by address and may have replaced the records, so the pointers
    // are renewed even if compute_blend then returns early.
    sync_pair(*b);
    if (!compute_blend(*b, ctx, false)) return false;
    if (finished) {
        // f has nine entries, so the index test guards the read: with twelve sources a lower of 9
        // reports nothing. Sources outside the pair, or with a zero mask, do not report their end.
        if (b->lower < n && b->first_mask) *finished |= f[b->lower];
        if (b->upper < n && b->second_mask) *finished |= f[b->upper];
    }
    return true;
}

// Uses the pair and masks the last compute_blend left and does not read the parameter again.
bool blender_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                          uint32_t* finished) {
    if (!slot || !*slot) return false;
    auto* b = static_cast<blender_instance*>(*slot);
    if (!b->valid) return false;
    const anim_context quiet = silent_context(ctx);
    uint32_t f[stepped_sources] = {};
    const uint32_t n = part_.count() < stepped_sources ? part_.count() : stepped_sources;
    for (uint32_t k = 0; k < n && k < b->children.size(); ++k) {
        anim_node* s = part_.sources[k];
        if (!s) continue;
        // Only a source of the pair with its mask set gets the real context. The others cover the
        // same interval with the one from silent_context, so they keep pace.
        const bool counts = (k == b->lower && b->first_mask) || (k == b->upper && b->second_mask);
        s->update(&b->children[k], from, to, counts ? ctx : quiet, &f[k]);
    }
    if (b->pose_record) refresh_pose_record(b, ctx);
    if (finished) {
        if (b->lower < n && b->first_mask) *finished |= f[b->lower];
        if (b->upper < n && b->second_mask) *finished |= f[b->upper];
    }
    return true;
}

// ---- queries ----------------------------------------------------------------------------------------------

bool blender_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                  float value, const delegate& begin0, const delegate& begin1,
                                  const delegate& end, uint8_t looped, uint8_t direct) {
    if (!instance) return false;
    auto* b = static_cast<blender_instance*>(instance);
    // The pair is refreshed first so that the order below follows the present weights.
    if (!compute_blend(*b, ctx, false)) return false;
    anim_node* lo = part_.at(b->lower);
    anim_node* up = part_.at(b->upper);
    // The heavier source is asked first, and the other only if it declines: weights 0.3 and 0.7
    // ask the upper first. A tie goes to the lower.
    const bool upper_first = b->second_weight > b->first_weight;
    anim_node* first = upper_first ? up : lo;
    anim_node* other = upper_first ? lo : up;
    void* fi = upper_first ? b->second : b->first;
    void* oi = upper_first ? b->first : b->second;
    if (first && first->handle_request(fi, ctx, name, value, begin0, begin1, end, looped, direct))
        return true;
    return other && other->handle_request(oi, ctx, name, value, begin0, begin1, end, looped, direct);
}

bool blender_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    if (!instance) return false;
    auto* b = static_cast<blender_instance*>(instance);
    bool any = false;
    for (uint32_t k = 0; k < part_.count() && k < stepped_sources && k < b->children.size(); ++k)
        if (anim_node* s = part_.sources[k])
            if (s->set_cycle_duration(b->children[k], ctx, seconds)) any = true;
    return any;
}

namespace {
struct blend_static_pair {
    anim_node* lower = nullptr;
    anim_node* upper = nullptr;
    float w1 = 1.0f, w2 = 0.0f;
    // A source that is absent counts as delta, so that the other one alone decides the kind of the
    // result.
    bool d1 = true, d2 = true;
    bool ok1 = false, ok2 = false;
};
} // namespace

// Declares p and sp in the calling method and returns false from it when there is no pair, so it
// fits only methods that return bool and have a ctx, once per scope.
#define STATIC_PAIR                                                                                          \
    blend_pair p;                                                                                            \
    if (!current_pair(ctx, p)) return false;                                                                 \
    blend_static_pair sp;                                                                                    \
    sp.lower = part_.at(p.lower);                                                                            \
    sp.upper = part_.at(p.upper);                                                                            \
    sp.w2 = p.fraction;                                                                                      \
    sp.w1 = 1.0f - p.fraction;                                                                               \
    if (sp.lower) sp.ok1 = sp.lower->is_delta_static(ctx, sp.d1);                                            \
    if (sp.upper) sp.ok2 = sp.upper->is_delta_static(ctx, sp.d2)

bool blender_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                           float& time, str_shared& name) {
    STATIC_PAIR;
    // Above 0.99999 one source answers alone, and its failure is final even if the other has a
    // matching event.
    if (sp.w1 > 0.99999f) return sp.lower && sp.lower->find_synch_event_static(ctx, names, time, name);
    if (sp.w2 > 0.99999f) return sp.upper && sp.upper->find_synch_event_static(ctx, names, time, name);
    float t1 = 0.0f, t2 = 0.0f;
    str_shared n1, n2;
    const bool a = sp.lower && sp.lower->find_synch_event_static(ctx, names, t1, n1);
    const bool b = sp.upper && sp.upper->find_synch_event_static(ctx, names, t2, n2);
    if (!a && !b) return false;
    if (a && b) {
        // Times mix by weight: 0.75 of 0.2 and 0.25 of 0.6 give 0.3. A name cannot be mixed, so
        // the heavier source gives it, the second on a tie. If only one source has an event, its
        // time is taken unscaled.
        time = sp.w1 * t1 + sp.w2 * t2;
        name = sp.w2 < sp.w1 ? n1 : n2;
    } else {
        time = a ? t1 : t2;
        name = a ? n1 : n2;
    }
    return true;
}

bool blender_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    STATIC_PAIR;
    pose_triple a, b;
    // Resets the pose after a failed call, which may have written part of it. The source's weight
    // is not redistributed.
    if (sp.lower && !sp.lower->root_transform_static(ctx, a, amount)) a = pose_triple{};
    if (sp.upper && !sp.upper->root_transform_static(ctx, b, amount)) b = pose_triple{};
    return blend_root_pose(out, a, sp.w1, true, sp.d1, b, sp.w2, true, sp.d2);
}

bool blender_node::root_path_points_static(const anim_context& ctx, vec4f* points) {
    STATIC_PAIR;
    path_point_set a, b, r;
    if (!(sp.lower && sp.lower->root_path_points_static(ctx, a.points)))
        a.count = 0;
    else
        a.count = 4;
    if (!(sp.upper && sp.upper->root_path_points_static(ctx, b.points)))
        b.count = 0;
    else
        b.count = 4;
    if (!a.count) a.fill_up();
    if (!b.count) b.fill_up();
    // When just one is delta, the other's points count in full and the delta is added by its own
    // weight: 2 plus 1 at weight 0.25 gives 2.25. Two of a kind go through the ordinary blend.
    if (sp.d1 != sp.d2) {
        const path_point_set& abs_set = sp.d1 ? b : a;
        const path_point_set& del_set = sp.d1 ? a : b;
        const float w = sp.d1 ? sp.w1 : sp.w2;
        for (uint32_t i = 0; i < 4; ++i)
            r.points[i] = abs_set.points[i] + del_set.points[i] * w;
    } else {
        blend_path_points(a, sp.w1, true, b, sp.w2, true, r);
    }
    // The caller's array must have room for four points; it is written only here, at the end.
    for (uint32_t i = 0; i < 4; ++i)
        points[i] = r.points[i];
    return true;
}

bool blender_node::marker_range_static(const anim_context& ctx, float& start, float& end) {
    STATIC_PAIR;
    float s1 = 0.0f, e1 = 1.0f, s2 = 0.0f, e2 = 1.0f;
    if (!(sp.lower && sp.lower->marker_range_static(ctx, s1, e1))) s1 = 0.0f, e1 = 1.0f;
    if (!(sp.upper && sp.upper->marker_range_static(ctx, s2, e2))) s2 = 0.0f, e2 = 1.0f;
    // A range is chosen, not mixed. Two deltas give 0 to 1, a single non-delta source gives its
    // own range whatever its weight, and between two non-deltas the heavier wins, the upper on a
    // tie.
    if (sp.d1 && sp.d2) {
        start = 0.0f;
        end = 1.0f;
    } else if (sp.d1) {
        start = s2;
        end = e2;
    } else if (sp.d2 || sp.w1 > sp.w2) {
        start = s1;
        end = e1;
    } else {
        start = s2;
        end = e2;
    }
    return true;
}

bool blender_node::is_delta_static(const anim_context& ctx, bool& delta) {
    STATIC_PAIR;
    // One source that can answer is enough; the blend is delta only if neither side is known to be
    // otherwise.
    if (!sp.ok1 && !sp.ok2) return false;
    delta = sp.d1 && sp.d2;
    return true;
}
