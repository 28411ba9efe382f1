/*
 * Runs up to eight overlapping gestures as player records in the slots of one instance and joins
 * them into one pose. A request only marks the instance; the next update pass compares the
 * parameter's motion with cur_motion, fades what plays if it changed, then starts the marked
 * gesture. The advance pass makes neither change and holds time at its start until update has run.
 * gesture_list fixes the joining order for both evaluate_pose and collect_pose_entries. Starts,
 * fades and emptied slots refresh the all_delta flag, from which is_delta answers.
 */
#include "animation/graph/sources/gesture_motion_node.h"

#include <new>

#include "animation/data/motion.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/node_container.h"
#include "animation/graph/transitions/param_transition_node.h"
#include "animation/playback/param_values.h"
#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "animation/model/model_resource.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/values/vs_value.h"

// A test aid: each gesture tells when it starts and when its slot is free again.
CONSOLE_VAR(int32_t, anim_log_gestures, 0, 0, 1, cmd_var,
            "gesture sources: log the gestures they start and end (1)");

namespace {

void tell(const char* what, uint16_t id, uint32_t k, const anim_context& ctx) {
    if (!anim_log_gestures.get()) return;
    const skeleton* s = ctx.skeleton_desc;
    const str_shared name = s && id != 0xFFFF ? s->motion_name(id) : str_shared();
    const model_resource* m = ctx.skeleton_res;
    log_printf("* [anim] gesture [%s] of %s %s slot %u", name.c_str() ? name.c_str() : "?",
               m && m->name.c_str() ? m->name.c_str() : "?", what, k);
}

gesture_instance* gesture_of(void* p) {
    return static_cast<gesture_instance*>(p);
}

motion_player_state* gesture_record_of(void* p) {
    return static_cast<motion_player_state*>(p);
}

// A record without a motion counts as delta, so it cannot alone make the joined result count as
// full.
bool record_delta(const motion_player_state* r) {
    return !r->mo || (r->mo->flags & motion_flag_delta) != 0;
}

const char* const flag_names[8] = {"flags", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};

// Scales the tail of entries of owner in list, drops those under 0.001 and claims the rest.
void rescale_tail(pose_entry_list& list, const void* owner, const void* claimer, float factor) {
    // Only the unbroken run at the end is handled, so the walk goes backwards and stops at the
    // first foreign entry; erasing at j then shifts only entries already done. With factor 0.5, a
    // weight of 0.6 becomes 0.3 and is claimed, while 0.001 becomes 0.0005 and is dropped.
    uint32_t j = list.size();
    while (j > 0 && list[j - 1].source == owner) {
        --j;
        const float w = list[j].weight * factor;
        if (w < 0.001f) {
            list.erase(j);
        } else {
            list[j].weight = w;
            list[j].source = claimer;
        }
    }
}

} // namespace

motion_player_node& gesture_motion_node::player() {
    static motion_player_node p;
    return p;
}

// ---- description ------------------------------------------------------------------------------------

bool gesture_motion_node::load_config(state_node*, archive_stream& ar, const anim_context& ctx) {
    if (!load_common(ar)) return false;
    if (!io_config(ar, ctx.skeleton_desc)) return anim_load_fail(ctx, "a gesture source's record is damaged");
    // Without a skeleton the index cannot be checked, so the name alone is accepted; with one, a
    // name that found no index fails the load.
    if (ctx.skeleton_desc && !param_name_.empty() && param_ == 0xFFFF)
        return anim_load_fail(ctx, "a gesture source names the parameter \"%s\" its skeleton lacks",
                              param_name_.c_str());
    return true;
}

void gesture_motion_node::save_config(state_node*, archive_stream& ar) const {
    save_common(ar);
    const_cast<gesture_motion_node*>(this)->io_config(ar, nullptr);
}

bool gesture_motion_node::io_config(archive_stream& ar, const skeleton* s) {
    io_param_name(ar, s, "param", param_, param_name_);
    io(ar, "request", request_);
    return !ar.failed();
}

// ---- instances --------------------------------------------------------------------------------------

void gesture_motion_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) gesture_instance() : nullptr;
}

// Answers 0xFFFF when the parameter is unbound, the context has no values or the index is past
// their end; forced_looping is then 0, and is taken from the value only with a real motion.
uint16_t gesture_motion_node::requested(const anim_context& ctx, uint8_t& forced_looping) const {
    forced_looping = 0;
    if (param_ == 0xFFFF || !ctx.params || param_ >= ctx.params->size()) return 0xFFFF;
    const vs_value& v = (*ctx.params)[param_];
    const uint16_t id = param_transition_node::motion_of(v);
    if (id != 0xFFFF) forced_looping = v.payload[2];
    return id;
}

bool gesture_motion_node::init_instance(void* instance, uint32_t, const anim_context& ctx,
                                        const str_shared&) {
    gesture_instance* g = gesture_of(instance);
    if (!g) return false;
    for (void*& s : g->slots)
        s = nullptr;
    g->restart = 0;
    g->all_delta = 1;
    uint8_t b = 0;
    // The current motion is noted but not started, so an unchanged parameter plays nothing until a
    // request comes.
    g->cur_motion = requested(ctx, b);
    return true;
}

void gesture_motion_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool) {
    gesture_instance* g = gesture_of(instance);
    if (!g) return;
    g->restart = 0;
    for (void*& s : g->slots)
        if (s) player().stop_instance(&s, time, ctx, true);
}

void gesture_motion_node::refresh_all_delta(gesture_instance& g) const {
    // The flag is 1 for an empty set and falls to 0 at the first full gesture. It has to be
    // recomputed when a slot changes, as is_delta reads it without looking at the slots.
    g.all_delta = 1;
    for (void* s : g.slots)
        if (s && !record_delta(gesture_record_of(s))) {
            g.all_delta = 0;
            return;
        }
}

void gesture_motion_node::start_in_slot(gesture_instance& g, uint32_t time, const anim_context& ctx,
                                        uint16_t id, uint8_t forced_looping) const {
    uint32_t k = gesture_instance::slot_count;
    for (uint32_t i = 0; i < gesture_instance::slot_count && k == gesture_instance::slot_count; ++i)
        if (!g.slots[i]) k = i;
    if (k == gesture_instance::slot_count) {
        // All busy: the gesture nearest its end, by weight, gives way (the first among equals).
        float best = 0.0f;
        for (uint32_t i = 0; i < gesture_instance::slot_count; ++i) {
            const motion_player_state* r = gesture_record_of(g.slots[i]);
            // The score is the unplayed share times the weight. At phase 0.8 and weight 1.0 it is
            // 0.2, at phase 0.5 and weight 0.3 it is 0.15, so the second gives way though it has
            // more left to play.
            const float score = (1.0f - r->phase()) * r->amount;
            if (i == 0 || score < best) {
                best = score;
                k = i;
            }
        }
        player().stop_instance(&g.slots[k], time, ctx, true);
    }
    player().create_instance(&g.slots[k], ctx);
    if (motion_player_state* r = gesture_record_of(g.slots[k])) {
        // The choice of motion is put on the record before init_instance, which takes no motion
        // argument; if that fails, the record is destroyed rather than left half started.
        r->forced_speed = -1.0f;
        r->forced_last_frame = 0;
        r->play_motion = id;
        r->forced_looping = forced_looping;
        if (!player().init_instance(r, time, ctx, str_shared()))
            player().destroy_instance(&g.slots[k], ctx);
        else
            tell("starts in", id, k, ctx);
    }
    refresh_all_delta(g);
}

void gesture_motion_node::fade_out_all(gesture_instance& g, uint32_t time, const anim_context& ctx,
                                       float falloff) const {
    for (uint32_t k = 0; k < gesture_instance::slot_count; ++k) {
        void*& s = g.slots[k];
        if (!s) continue;
        // A rate of 1000 per second would take a full weight to nothing in one millisecond, so
        // from there on the gesture is stopped outright. Lower rates only set the fade on the
        // record and leave the slot in use until a later pass finds it empty.
        if (falloff >= 1000.0f) {
            const uint16_t playing = gesture_record_of(s)->play_motion;
            player().stop_instance(&s, time, ctx, false);
            tell("ends in", playing, k, ctx);
        } else {
            gesture_record_of(s)->falloff = falloff;
            gesture_record_of(s)->state = 3;
        }
    }
    refresh_all_delta(g);
}

// ---- passes -----------------------------------------------------------------------------------------

bool gesture_motion_node::frame_pass(gesture_instance& g, bool advancing, uint32_t from, uint32_t& to,
                                     uint32_t* finished, const anim_context& ctx) const {
    uint8_t b = 0;
    const uint16_t id = requested(ctx, b);
    const skeleton* sk = ctx.skeleton_desc;
    // A change of parameter is handled before a waiting request, so when both arrive together the
    // old gestures fade first and the new motion starts in the same pass without being faded
    // itself.
    if (id != g.cur_motion) {
        if (advancing) {
            // Time is held at from because the change is made in the update pass; advancing
            // further would play the old gestures past it.
            to = from;
        } else {
            if (g.cur_motion != 0xFFFF) {
                // The new motion sets the fade rate, and the old one does when the parameter now
                // names nothing; with no motion found, 1000 stops everything at once.
                const motion* m = sk ? sk->get_motion(id != 0xFFFF ? id : g.cur_motion) : nullptr;
                fade_out_all(g, to, ctx, m ? m->falloff : 1000.0f);
            }
            g.cur_motion = id;
        }
    }
    if (g.restart) {
        if (advancing) {
            to = from;
        } else {
            g.restart = 0;
            // The request is used up even when the parameter names no motion. b fits here, because
            // cur_motion equals the id it was read with.
            if (g.cur_motion != 0xFFFF) start_in_slot(g, to, ctx, g.cur_motion, b);
        }
    }
    bool any = false, freed = false;
    for (uint32_t k = 0; k < gesture_instance::slot_count; ++k) {
        void*& s = g.slots[k];
        if (!s) continue;
        const uint16_t playing = gesture_record_of(s)->play_motion;
        uint32_t ended = 0;
        const bool ok = advancing ? player().advance(&s, from, to, 0, &ended, ctx)
                                  : player().update(&s, from, to, ctx, &ended);
        any = any || ok;
        // A slot found empty here was released by the player during this pass; playing was saved
        // above for the log.
        if (!s) {
            tell("ends in", playing, k, ctx);
            freed = true;
            continue;
        }
        if (ok && !advancing && ended) {
            bool looped = false;
            // Only a gesture that isn't looped goes on to fade at its end; one whose looping can't
            // be told counts as not looped. Without a motion the rate is 1000, so it stops now.
            if (!player().is_looped(s, ctx, looped) || !looped) {
                motion_player_state* r = gesture_record_of(s);
                const float falloff = r->mo ? r->mo->falloff : 1000.0f;
                if (falloff >= 1000.0f) {
                    player().stop_instance(&s, to, ctx, false);
                    tell("ends in", playing, k, ctx);
                    freed = true;
                } else {
                    r->falloff = falloff;
                    r->state = 3;
                }
            }
        }
        if (finished && ended) *finished |= 1u;
    }
    if (freed) refresh_all_delta(g);
    return any;
}

bool gesture_motion_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t, uint32_t* finished,
                                  const anim_context& ctx) {
    if (!slot || !*slot) return false;
    relocate(slot, ctx);
    return frame_pass(*gesture_of(*slot), true, from, to, finished, ctx);
}

bool gesture_motion_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                 uint32_t* finished) {
    if (!slot || !*slot) return false;
    gesture_instance* g = gesture_of(*slot);
    uint32_t end = to;
    const bool r = frame_pass(*g, false, from, end, finished, ctx);
    if (g->pose_record) refresh_pose_record(g, ctx);
    return r;
}

bool gesture_motion_node::query_request(void* instance, const anim_context&, const str_shared& name) {
    if (!instance || request_.empty() || name != request_) return false;
    // Several requests before the next update leave one mark and so start one gesture.
    gesture_of(instance)->restart = 1;
    return true;
}

bool gesture_motion_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                         float, const delegate&, const delegate&, const delegate&, uint8_t,
                                         uint8_t) {
    return query_request(instance, ctx, name);
}

// ---- the joined pose --------------------------------------------------------------------------------

uint32_t gesture_motion_node::gesture_list(gesture_instance& g, uint32_t* order, float* weights,
                                           bool* deltas) const {
    uint32_t n = 0;
    float sum = 0.0f;
    for (uint32_t i = 0; i < gesture_instance::slot_count; ++i) {
        const motion_player_state* r = gesture_record_of(g.slots[i]);
        if (!r) continue;
        const float w = r->amount;
        const bool d = record_delta(r);
        // Full before delta, heavier first, slot order among equals: an insertion that moves an
        // entry back only past those that belong after it.
        uint32_t at = n;
        // With a full gesture at 0.4 in slot 0, a delta at 0.9 in slot 1 and a full one at 0.7 in
        // slot 2, the last moves ahead of both and the order is 2, 0, 1.
        while (at > 0 && ((deltas[at - 1] && !d) || (deltas[at - 1] == d && weights[at - 1] < w))) {
            order[at] = order[at - 1];
            weights[at] = weights[at - 1];
            deltas[at] = deltas[at - 1];
            --at;
        }
        order[at] = i;
        weights[at] = w;
        deltas[at] = d;
        ++n;
        sum += w;
    }
    return sum < 1e-7f ? 0u : n;
}

bool gesture_motion_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                        pose_program& program) {
    gesture_instance* g = gesture_of(instance);
    if (!g) return false;
    uint32_t order[gesture_instance::slot_count];
    float weights[gesture_instance::slot_count];
    bool deltas[gesture_instance::slot_count];
    const uint32_t n = gesture_list(*g, order, weights, deltas);
    if (!n) return false;
    const bool p0 = player().evaluate_pose(g->slots[order[0]], mask, ctx, program);
    // Full gestures sort first, so a delta base means every gesture in the list is delta.
    const bool d0 = deltas[0];
    for (uint32_t k = 1; k < n; ++k) {
        const float x = weights[k];
        const bool p = player().evaluate_pose(g->slots[order[k]], mask, ctx, program);
        // A gesture that gives no pose takes the base's kind, so its missing input does not change
        // how the pair is joined.
        const bool d = p ? deltas[k] : d0;
        if (d0 && d && (p0 || p))
            combine_inputs_add_mode(1.0f, p0, true, x, p, true, program);
        else
            combine_inputs(1.0f, p0, d0, x, p, d, program);
    }
    return p0;
}

bool gesture_motion_node::collect_pose_entries(void* instance, const anim_context& ctx,
                                               const anim_bone_mask& mask, void* base_lists,
                                               void* add_lists) {
    gesture_instance* g = gesture_of(instance);
    if (!g || !base_lists || !add_lists) return false;
    uint32_t order[gesture_instance::slot_count];
    float weights[gesture_instance::slot_count];
    bool deltas[gesture_instance::slot_count];
    const uint32_t n = gesture_list(*g, order, weights, deltas);
    auto* mains = static_cast<pose_entry_list*>(base_lists);
    auto* seconds = static_cast<pose_entry_list*>(add_lists);
    const uint32_t channels = mask.count();
    bool any = false;
    for (uint32_t k = 0; k < n; ++k) {
        void* rec = g->slots[order[k]];
        any = player().collect_pose_entries(rec, ctx, mask, base_lists, add_lists) || any;
        for (uint32_t c = 0; c < channels; ++c) {
            pose_entry_list& main = mains[c];
            // Must be read before rescale_tail, which renames this gesture's entries from rec to
            // g.
            const bool main_ends_g = !main.empty() && main[main.size() - 1].source == rec;
            // The base keeps its weights; a later gesture over a delta before it stands whole.
            const float factor = k == 0 || (deltas[k - 1] && (!deltas[k] || main_ends_g)) ? 1.0f : weights[k];
            // With full gestures weighing 0.8 and 0.5, the first's entries keep their weights and
            // the second's are halved. Both end up under g, so a caller can find them as one tail.
            rescale_tail(main, rec, g, factor);
            rescale_tail(seconds[c], rec, g, factor);
        }
    }
    return any;
}

bool gesture_motion_node::extract_root_motion(void* instance, const anim_context&, bool& valid, pose_triple&,
                                              move_ideal* record, bool&, pose_triple&, float&) {
    // Gestures report no root motion of their own: valid and the result are both false, and only a
    // valid pose record held by this instance is passed on.
    valid = false;
    gesture_instance* g = gesture_of(instance);
    if (record) {
        if (g && g->pose_record && (g->pose_record->flags & move_flag_valid))
            *record = *g->pose_record;
        else
            record->flags = 0;
    }
    return false;
}

bool gesture_motion_node::phase(void* instance, const anim_context&, float& fraction) {
    gesture_instance* g = gesture_of(instance);
    if (!g) return false;
    // The first occupied slot answers for all, which need not be the heaviest or newest gesture;
    // with none playing, fraction is left as it was.
    for (void* s : g->slots) {
        if (!s) continue;
        const float p = gesture_record_of(s)->phase();
        fraction = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
        return true;
    }
    return false;
}

bool gesture_motion_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    looped = false;
    gesture_instance* g = gesture_of(instance);
    for (uint32_t i = 0; g && i < gesture_instance::slot_count; ++i) {
        const motion_player_state* r = gesture_record_of(g->slots[i]);
        if (!r) continue;
        // forced_looping 1 means looped, 0 leaves it to the motion, and other values mean not
        // looped. One looped gesture makes the whole node looped.
        const bool l = r->forced_looping == 1 || (r->forced_looping == 0 && r->mo && r->mo->looped());
        looped = looped || l;
    }
    (void)ctx;
    return true;
}

bool gesture_motion_node::is_delta(void* instance, const anim_context&, bool& delta) {
    gesture_instance* g = gesture_of(instance);
    if (!g) return false;
    delta = g->all_delta != 0;
    return true;
}

// ---- saved games ------------------------------------------------------------------------------------

bool gesture_motion_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                            const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    gesture_instance* g = gesture_of(*slot);
    if (!g) return false;
    // Reading replaces the playing set, so old records are stopped before the slots are filled
    // again.
    if (!writing)
        for (void*& s : g->slots)
            if (s) player().stop_instance(&s, ctx.now_ms, ctx, true);
    const skeleton* sk = ctx.skeleton_desc;
    // The motion is stored by name and looked up again on load, so the save doesn't depend on its
    // index.
    str_shared name =
        writing && sk && g->cur_motion != 0xFFFF ? sk->motion_name(g->cur_motion) : str_shared();
    io(ar, "cur_motion", io_tagged(archive_string_kind::animation_str, name));
    if (!writing) g->cur_motion = sk && !name.empty() ? sk->find_motion(name) : uint16_t(0xFFFF);
    // Comparing with 1 saves the constructor's 0xFF as no request, while the same 0xFF in
    // all_delta is saved as true.
    bool b[8] = {writing && g->restart == 1, writing && g->all_delta != 0};
    io_bool8(ar, 0, flag_names, b);
    if (!writing) {
        g->restart = b[0] ? 1 : 0;
        g->all_delta = b[1] ? 1 : 0;
    }
    uint32_t count = gesture_instance::slot_count;
    io(ar, "count", count);
    if (ar.failed()) return false;
    if (!count) return true;
    uint32_t n = gesture_instance::slot_count;
    io(ar, "datas", n);
    if (ar.failed()) return false;
    // More gestures than slots is another graph's state: the eight slots are all it may fill.
    if (n > gesture_instance::slot_count) return false;
    for (uint32_t i = 0; i < n; ++i) {
        bool valid = g->slots[i] != nullptr;
        io(ar, "valid", valid);
        if (ar.failed()) return false;
        if (valid && !io_child_state(&player(), &g->slots[i], owner, ar, tag, ctx)) return false;
    }
    // The loaded slots decide the flag, not the saved bit; that bit stands only when the count was
    // 0 and reading ended early.
    if (!writing) refresh_all_delta(*g);
    return true;
}

bool gesture_motion_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                              uint16_t tag, const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void gesture_motion_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                              const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}
