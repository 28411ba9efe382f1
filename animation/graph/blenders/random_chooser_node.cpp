#include "animation/graph/blenders/random_chooser_node.h"

#include <cmath>
#include <cstdio>

#include "animation/graph/blenders/lock_movement_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "animation/graph/sources/multi_source.h"
#include "animation/graph/node_container.h"
#include "animation/graph/root_blend.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/containers/u_small_vector.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

// ---- the choice -----------------------------------------------------------------------------------

void random_choice::fit_lists() {
    const uint32_t n = sources.size();
    const uint32_t had = probs.size();
    probs.resize(n);
    for (uint32_t i = had; i < n; ++i)
        probs[i] = 0.1f;
    picks_.reset(n ? new std::atomic<uint32_t>[n] : nullptr);
    picks_count_ = n;
    for (uint32_t i = 0; i < n; ++i)
        picks_[i].store(0, std::memory_order_relaxed);
}

namespace {

// Two switches stored as the first bits of an eight-bit set.
template <class T> void io_two_bits(archive_stream& ar, T& first, T& second) {
    static const char* const names[8] = {"flags0", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};
    bool b[8] = {ar.is_writer() && first != 0, ar.is_writer() && second != 0};
    if (ar.is_writer()) {
        ar.write_bool8(0, names, b);
        return;
    }
    bool* const outs[8] = {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]};
    ar.read_bool8(0, names, outs);
    first = b[0] ? 1 : 0;
    second = b[1] ? 1 : 0;
}

} // namespace

bool random_choice::io_keys(archive_stream& ar) {
    const bool w = ar.is_writer();
    uint32_t count = sources.size();
    io(ar, "source_cnt", count);
    if (!w) {
        if (ar.failed() || count > ar.bytes_left(0) || count > 0xFFFFu) return false;
        if (!sources.resize(count)) return false;
        for (anim_node*& s : sources)
            s = nullptr;
    }
    io_two_bits(ar, place_on_map, map_option);
    // One chance a source (the writer gives a missing one 0.1).
    uint32_t n = sources.size();
    io(ar, "source_cnt_pre", n);
    if (!w) {
        if (ar.failed() || n > ar.bytes_left(0)) return false;
        probs.free();
        if (!probs.resize(n)) return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "prob%u", i);
        float p = i < probs.size() ? probs[i] : 0.1f;
        io(ar, key, p);
        if (!w) probs[i] = p;
    }
    if (!w) {
        // As long as the sources: missing ones 0.1, extra ones dropped.
        if (probs.size() > count) probs.resize(count);
        fit_lists();
    }
    io_two_bits(ar, once, random);
    io(ar, "fade", fade);
    return !ar.failed();
}

bool random_choice::load(archive_stream& ar) {
    return io_keys(ar);
}

void random_choice::save(archive_stream& ar) const {
    const_cast<random_choice*>(this)->io_keys(ar);
}

void random_choice::copy_from(const random_choice& o) {
    sources.assign(o.sources.begin(), o.sources.end());
    probs.assign(o.probs.begin(), o.probs.end());
    place_on_map = o.place_on_map;
    map_option = o.map_option;
    once = o.once;
    random = o.random;
    fade = o.fade;
    fit_lists();
}

namespace {

// The length of a root path: the distances between its consecutive points.
float path_length(const vec4f* p) {
    float len = 0.0f;
    for (int i = 1; i < 4; ++i) {
        const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y, dz = p[i].z - p[i - 1].z;
        len += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return len;
}

} // namespace

int32_t random_choice::choose(uint32_t& mask, anim_node*& source, pose_triple& root, uint32_t now,
                              const anim_context& ctx) const {
    const uint32_t n = sources.size();
    source = nullptr;
    root = pose_triple{};
    if (n == 0) return -1;
    const uint32_t all = (n % 32u) == 0 ? 0xFFFFFFFFu : (1u << (n % 32u)) - 1u;
    if ((mask & all) == all) mask &= ~all;
    // The work lists of one pick stay inline for a dozen candidates.
    u_small_vector<float, 12> score;
    u_small_vector<uint32_t, 12> order;
    score.resize(n);
    order.resize(n);
    // A source already picked in this cycle comes after every one that is not (it plays again only
    // when no other can), and a source picked less than fade ms ago, in an earlier cycle, is
    // softened: the pick walks the sources before it repeats one.
    for (uint32_t i = 0; i < n; ++i) {
        float w = i < probs.size() ? probs[i] : 0.1f;
        order[i] = i;
        if (!random) {
            score[i] = w;
            continue;
        }
        if (!(mask & (1u << (i % 32u)))) {
            const uint32_t last = last_pick(i);
            const uint32_t since = now - last;
            if (last != 0 && fade && since < fade) {
                const float t = float(since) / float(fade);
                float f = 3.0f * t * t - 2.0f * t * t * t;
                f = f < 0.00001f ? 0.00001f : f > 1.0f ? 1.0f : f;
                w *= f;
            }
        } else {
            w *= 0.00001f;
            if (w >= 0.001f) w = 0.001f;
        }
        score[i] = float(engine_random_step()) / 32767.0f * w;
    }
    const auto picked = [&](uint32_t i) { return random && (mask & (1u << (i % 32u))) != 0; };
    // Ahead of v: a source not yet picked in the cycle when v was, else a strictly higher score.
    const auto ahead = [&](uint32_t a, uint32_t v) {
        if (picked(a) != picked(v)) return !picked(a);
        return score[a] > score[v];
    };
    // Shell sort by descending score; under 9 sources gap 1 alone, so equal scores keep index order.
    uint32_t h = 1;
    if (n >= 9)
        while (h <= n / 9)
            h = 3 * h + 1;
    for (; h > 0; h /= 3)
        for (uint32_t i = h; i < n; ++i) {
            const uint32_t v = order[i];
            uint32_t j = i;
            while (j >= h && ahead(v, order[j - h])) {
                order[j] = order[j - h];
                j -= h;
            }
            order[j] = v;
        }
    const bool placed_in_world = place_on_map && ctx.owner_world;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = order[k];
        anim_node* s = sources[i];
        if (!s) continue;
        if (place_on_map) {
            pose_triple r;
            vec4f pts[4];
            const bool answers =
                s->root_transform_static(ctx, r, 1.0f) && s->root_path_points_static(ctx, pts);
            // No owner: every candidate passes. An owner in the world would walk the path on its AI
            // map, which only NPCs have: the test refuses and the shortest path is taken below.
            if (placed_in_world && answers) continue;
            root = answers ? r : pose_triple{};
        }
        source = s;
        mask |= 1u << (i % 32u);
        return int32_t(i);
    }
    // Nothing passed: the shortest root path plays, the mask left as it was.
    int32_t best = -1;
    float best_len = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        anim_node* s = sources[i];
        if (!s) continue;
        vec4f pts[4] = {};
        const float len = s->root_path_points_static(ctx, pts) ? path_length(pts) : 0.0f;
        if (best < 0 || len < best_len) {
            best = int32_t(i);
            best_len = len;
        }
    }
    if (best >= 0) {
        source = sources[uint32_t(best)];
        if (!source->root_transform_static(ctx, root, 1.0f)) root = pose_triple{};
    }
    return best;
}

void random_choice::begin_cycle_after(uint32_t& mask, int32_t played) const {
    const uint32_t n = sources.size();
    if (n < 2 || played < 0) return;
    const uint32_t all = (n % 32u) == 0 ? 0xFFFFFFFFu : (1u << (n % 32u)) - 1u;
    if ((mask & all) == all) mask = (mask & ~all) | (1u << (uint32_t(played) % 32u));
}

bool random_choice::choose_and_place(uint32_t& mask, anim_node*& source, pose_triple& placement, bool& placed,
                                     uint32_t now, const anim_context& ctx) {
    pose_triple root;
    placed = false;
    const int32_t i = choose(mask, source, root, now, ctx);
    if (i < 0) return false;
    set_last_pick(uint32_t(i), now);
    if (place_on_map) placed = owner_world_pose(ctx, root, placement);
    return true;
}

// A test aid: each chooser tells the motion it picks as it picks it.
CONSOLE_VAR(int32_t, anim_log_picks, 0, 0, 1, cmd_var, "random choosers: log the motion each pick plays (1)");

namespace {

void tell_pick(anim_node* pick, const anim_context& ctx) {
    if (!anim_log_picks.get()) return;
    const skeleton* s = ctx.skeleton_desc;
    auto* iface = static_cast<motion_source_interface*>(pick->as_motion_source2());
    const str_shared name = s && iface ? s->motion_name(iface->motion_id()) : str_shared();
    const model_resource* m = ctx.skeleton_res;
    log_printf("* [anim] chooser of %s picks [%s]", m && m->name.c_str() ? m->name.c_str() : "?",
               name.c_str() ? name.c_str() : "?");
}

} // namespace

// ---- the chooser ------------------------------------------------------------------------------------

bool random_chooser_node::load_config(state_node*, archive_stream& ar, const anim_context& ctx) {
    if (!load_common(ar)) return false;
    if (!choice_.load(ar)) return anim_load_fail(ctx, "a random chooser's record is damaged");
    return true;
}

void random_chooser_node::save_config(state_node*, archive_stream& ar) const {
    save_common(ar);
    choice_.save(ar);
}

void random_chooser_node::enum_input_pins(anim_pin_visitor& v) {
    for (uint32_t i = 0; i < choice_.sources.size(); ++i)
        v.pin(&choice_.sources[i], multi_source_part::pin_name(i));
}

void random_chooser_node::release_links() {
    for (anim_node*& s : choice_.sources)
        s = nullptr;
    process_ = nullptr;
}

int32_t random_chooser_node::index_of(const anim_node* n) const {
    for (uint32_t i = 0; i < choice_.sources.size(); ++i)
        if (choice_.sources[i] == n) return int32_t(i);
    return -1;
}

bool random_chooser_node::has_input(const anim_node* n) const {
    for (anim_node* s : choice_.sources)
        if (s && s == n) return true;
    return false;
}

void random_chooser_node::collect_inputs(u_vector<anim_node*>& list) const {
    for (anim_node* s : choice_.sources)
        if (s) list.push_back(s);
}

bool random_chooser_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                        const str_shared& start_request) {
    auto* ci = static_cast<random_chooser_instance*>(instance);
    if (!ci || ci->source) return true;
    // Entered again (a fresh record), the chooser goes on with the object's round: the sources it
    // picked stay counted, and a completed round does not begin with the one that played last.
    if (ci->mask == 0 && ctx.picks && choice_.random)
        if (const anim_pick_memory_entry* e = ctx.picks->find(this)) {
            ci->mask = e->mask;
            choice_.begin_cycle_after(ci->mask, e->played);
        }
    anim_node* pick = nullptr;
    pose_triple placement;
    bool placed = false;
    if (!choice_.choose_and_place(ci->mask, pick, placement, placed, time, ctx)) return true;
    tell_pick(pick, ctx);
    void* rec = nullptr;
    pick->start_instance(&rec, time, ctx, start_request);
    if (placed && rec)
        pick->take_pose_record(rec, &static_cast<anim_instance*>(rec)->pose_record, placement, true, true,
                               false, time, ctx);
    ci->source = pick;
    ci->source_instance = rec;
    return true;
}

void random_chooser_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx,
                                          bool silent) {
    auto* ci = static_cast<random_chooser_instance*>(instance);
    if (!ci) return;
    if (ctx.picks && ci->source) ctx.picks->note(this, ci->mask, index_of(ci->source));
    if (ci->source && ci->source_instance) ci->source->stop_instance(&ci->source_instance, time, ctx, silent);
    ci->source = nullptr;
    ci->source_instance = nullptr;
}

bool random_chooser_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                 uint32_t* finished) {
    if (choice_.once) return forwarding_node::update(slot, from, to, ctx, finished);
    if (!slot || !*slot) return false;
    auto* ci = static_cast<random_chooser_instance*>(*slot);
    if (!ci->source) return false;
    uint32_t done = 0;
    const bool changed = ci->source->update(&ci->source_instance, from, to, ctx, &done);
    if (ci->pose_record) refresh_pose_record(ci, ctx);
    if (finished) *finished |= done;
    if (done) {
        // The source played out: another pick plays from the end of the step.
        const int32_t played = index_of(ci->source);
        deinit_instance(ci, to, ctx, false);
        choice_.begin_cycle_after(ci->mask, played);
        init_instance(ci, to, ctx, str_shared());
    }
    return changed;
}

bool random_chooser_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                         float value, const delegate& begin0, const delegate& begin1,
                                         const delegate& end, uint8_t looped, uint8_t direct) {
    auto* ci = static_cast<random_chooser_instance*>(instance);
    if (!ci || !ci->source) return false;
    // Whatever the pick, the request must hold: every other source has to take it too.
    for (anim_node* s : choice_.sources)
        if (s && s != ci->source &&
            !s->handle_request(nullptr, ctx, name, value, begin0, begin1, end, looped, direct))
            return false;
    return ci->source->handle_request(ci->source_instance, ctx, name, value, begin0, begin1, end, looped,
                                      direct);
}

bool random_chooser_node::find_synch_event(void* instance, const anim_context& ctx,
                                           const u_vector<str_shared>& names, float& time, str_shared& name) {
    auto* ci = static_cast<random_chooser_instance*>(instance);
    if (ci && ci->source) return ci->source->find_synch_event(ci->source_instance, ctx, names, time, name);
    return find_synch_event_static(ctx, names, time, name);
}

bool random_chooser_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                                  float& time, str_shared& name) {
    for (anim_node* s : choice_.sources)
        if (s && s->find_synch_event_static(ctx, names, time, name)) return true;
    return false;
}

bool random_chooser_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                              uint16_t tag, const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void random_chooser_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                              const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}

bool random_chooser_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                            const anim_context& ctx) {
    if (!io_forward_state(slot, owner, ar, tag, ctx)) return false;
    auto* ci = static_cast<random_chooser_instance*>(*slot);
    // A saved pick this chooser does not hold is not its state.
    if (!ar.is_writer() && ci->source && !has_input(ci->source)) return false;
    uint32_t mask = ci ? ci->mask : 0u;
    io(ar, "pick_mask", mask);
    if (ci) ci->mask = mask;
    return !ar.failed();
}
