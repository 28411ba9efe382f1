// Motions an NPC is asked to play go through its brain: the request is checked, the motion and
// its layer resolved on the model, and a short script of its own handed to the brain's scripted
// task, which stops the NPC, steers it, plays the motion and calls back.
#include <cmath>

#include "animation/data/motion.h"
#include "animation/playback/graph_animator.h"
#include "animation/skeleton/skeleton.h"
#include "ai/covers/cover_manager.h"
#include "ai/scripts/ai_ids.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "core/strings/name_tables.h"
#include "core/threading/spin_lock.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"

namespace {

member_callback_registration gamestart_reg("base_npc:on_gamestart",
                                           member_function<&base_npc::on_gamestart>(), callback_kind::entity);

namespace part = ai_part_ids;

// Turns a null string into an empty one, so the result can go straight to a %s in the log lines
// below.
const char* motion_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Appends a part and marks whether it acts on entering the script, on leaving it, or neither.
// add_part may give null, which is passed on, so callers test the pointer before filling in data.
ai_part* add(ai_script& s, uint8_t id, bool enter, bool exit) {
    ai_part* p = s.add_part(id);
    if (p) {
        p->on_enter = enter;
        p->on_exit = exit;
    }
    return p;
}

// Stores the signed number by its bit pattern in the unsigned slot, so -1 goes in as 0xFFFFFFFF.
void set_int(vs_value& v, int32_t i) {
    v.set_u32(uint32_t(i));
}

} // namespace

// Packs the start and end of a motion's phase into one number, in thousandths: start times 1000
// plus end. A looped motion of 4 frames with markers 1 and 3 gives 0.25 and 0.75, so 250 * 1000 +
// 750 = 250750. With no markers the result is 1000, the whole motion.
uint32_t base_npc::packed_phase(uint32_t frames, bool looped, uint16_t start_marker, uint16_t end_marker) {
    // A motion that plays once reaches 1.0 on its last frame, frames - 1, while a looped one
    // divides by the full count. The fallbacks to 1 keep an empty or one-frame motion from
    // dividing by zero.
    const float f = looped ? 1.0f / float(frames ? frames : 1) : 1.0f / float(frames > 2 ? frames - 1 : 1);
    // A marker of 0 means not set: the start falls back to 0 and the end to 1. Markers past the
    // last frame are clamped to 1.
    const float start = start_marker ? clamp01(float(start_marker) * f) : 0.0f;
    const float end = end_marker ? clamp01(float(end_marker) * f) : 1.0f;
    return uint32_t(std::trunc(std::trunc(start * 1000.0f) * 1000.0f + end * 1000.0f));
}

// Cuts the path in place to the given length and returns how many points remain. The walk takes
// each segment off what is left; the segment where it runs out has its end point moved. For points
// at 0, 3 and 6 on a line and length 4, the first segment leaves 1, so the third point moves to 4
// and 3 is returned. A path shorter than the length comes back whole.
uint32_t base_npc::trim_root_path_points(vec3f* p, uint32_t count, float length) {
    if (count > 4) count = 4;
    if (count < 2) return count;
    float left = length;
    for (uint32_t i = 1; i < count; ++i) {
        const vec3f d{p[i].x - p[i - 1].x, p[i].y - p[i - 1].y, p[i].z - p[i - 1].z};
        const float e = std::sqrt(dot(d, d));
        // Points that coincide add no length and would make a useless divisor below, so they stay
        // in the path and the walk goes on.
        if (e < 1e-7f) continue;
        // A length ending almost exactly on a point keeps that point. Otherwise a tiny remainder
        // would carry into the next segment and add a near duplicate.
        if (std::fabs(e - left) < 1e-5f) return i + 1;
        if (left < e) {
            const float k = left / e;
            p[i] = {p[i - 1].x + d.x * k, p[i - 1].y + d.y * k, p[i - 1].z + d.z * k};
            return i + 1;
        }
        left -= e;
    }
    return count;
}

bool base_npc::trim_root_path(const vec3f* points, uint32_t count, uint32_t test_argument, float length) {
    // Trimming moves points, so it works on a copy; play_motion still logs the end of the full
    // path afterwards. Four points is also the cap inside trim_root_path_points.
    vec3f copy[4];
    const uint32_t n = count > 4 ? 4 : count;
    for (uint32_t i = 0; i < n; ++i)
        copy[i] = points[i];
    return ai_path_test(copy, trim_root_path_points(copy, n, length), test_argument);
}

void base_npc::wake_brain(const char* caller) {
    if (brain) brain_force_heavy_update();
    mark_for_update(caller);
}

void base_npc::hurry_brain(const char* caller) {
    if (brain) brain->schedule_heavy_update(0);
    mark_for_update(caller);
}

// Closes the current stage of the request. While a named request still has stages to run the brain
// is left alone; with no name, or once finished, the brain is scheduled to think at once.
void base_npc::on_request_end() {
    requests.stage_end(requests.name);
    if (!requests.name.is_null() && !requests.name.empty() && !requests.finished()) return;
    if (brain) brain->schedule_heavy_update(0);
    mark_for_update("base_npc::on_request_end");
}

// Checks the request first, and only then stops the running script and builds a new one, so a
// refusal leaves the brain's current script in place. The return value is 0 on every path, success
// included; callers that need the outcome look at task_script, as vs_play_motion does.
uint32_t base_npc::play_motion(const npc_motion_params& m, const npc_move_params& move) {
    if (!is_alive() && !is_dying()) {
        log_printf("!G dead NPC can't play motion [%s]", motion_text(name));
        return 0;
    }
    if (m.motion.is_null() || m.motion.empty() || !brain || !brain_has_scripted_task()) return 0;
    if (brain_jumping_or_climbing() && !brain_allows_motion_while_jumping()) {
        log_printf("#!G can't play animation on jumping or climbing NPC [%s][%s]", motion_text(m.motion),
                   motion_text(name));
        return 0;
    }
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk) return 0;
    // The layer only has to exist: the script action plays on the default one.
    if (m.layer.is_null() || m.layer.empty() || sk->find_param(m.layer) == 0xFFFF) {
        log_printf("~G invalid parameter name, trying default [%s][%s]", motion_text(m.layer),
                   motion_text(name));
        if (sk->find_param((*delta_body_part_names())[0]) == 0xFFFF) return 0;
    }
    // The exact name is tried first, and pick_motion gets the name only when no motion carries it.
    // 0xFFFF means not found in both.
    uint16_t id = sk->find_motion(m.motion);
    if (id == 0xFFFF) id = sk->pick_motion(m.motion);
    const ::motion* mo = id != 0xFFFF ? sk->get_motion(id) : nullptr;
    if (!mo) {
        log_printf("~G invalid animation name [%s][%s]", motion_text(m.motion), motion_text(name));
        return 0;
    }
    const uint32_t phase =
        packed_phase(mo->frame_count, mo->looped(), mo->phase_start_frame, mo->phase_end_frame);
    bool path_passed = false;
    // The root path is tested only for callers that gave a failure callback. Without one, or when
    // the motion has no path points, path_passed stays false and an untargeted motion plays
    // without being steered.
    if (!move.on_path_failed.empty()) {
        vec3f path[4];
        const uint32_t n = motion_root_path(id, path);
        if (n != 0) {
            // Only a point-to-point move with a real distance is tested on the trimmed path; the
            // others are tested over their full length.
            const bool ok = move.point_to_point && move.distance >= 1e-7f
                                ? trim_root_path(path, n, move.test_argument, move.distance)
                                : ai_path_test(path, n, move.test_argument);
            if (!ok) {
                if (script_motion_log_on())
                    log_printf(
                        "* [vs] %s: script motion [%s]'s root path leaves the AI map, its failure told",
                        motion_text(name), motion_text(m.motion));
                move.on_path_failed.call<void>();
                return 0;
            }
            path_passed = true;
            if (script_motion_log_on())
                log_printf("* [vs] %s: script motion [%s]'s root path of %u points passes the AI map, to "
                           "%.1f %.1f %.1f",
                           motion_text(name), motion_text(m.motion), n, double(path[n - 1].x),
                           double(path[n - 1].y), double(path[n - 1].z));
        }
    }
    // Loop mode 0 follows the motion itself, giving 2 if it is looped and 0 if not. Mode 1 forces
    // 1, and other modes give 0.
    int32_t looped = mo->looped() ? 2 : 0;
    if (m.loop_mode == 1)
        looped = 1;
    else if (m.loop_mode != 0)
        looped = 0;
    // Must come before the reset below: the task may still be running the script in this very
    // slot.
    brain_stop_script();

    ai_script& s = script_slots[motion_script_slot];
    // The script carries the motion's name, which vs_play_motion and on_motion_request_end compare
    // to tell whether this motion is the one running.
    s.reset(ai_script::own_id, m.motion.c_str());
    if (ai_part* p = add(s, part::part_stop_moving, true, false)) set_int(p->data[0], 2);
    if (m.set_inner_state)
        if (ai_part* p = add(s, part::part_set_inner_state, true, false)) set_int(p->data[0], 2);
    const bool targeted = move.target.type != 0;
    uint8_t finish = 0;
    // A target wins over the tested root path. The path branch steers relative to the NPC itself
    // with distance 0; with neither, any earlier move goal is cleared.
    if (targeted) {
        const bool p2p = move.point_to_point != 0;
        if (ai_part* p =
                add(s, p2p ? part::part_set_p2p_move_ideal : part::part_set_move_ideal, true, false)) {
            vs_value::copy(p->data[0], move.target);
            p->data[1].set_entity(ai_self());
            if (p2p) {
                set_int(p->data[2], int32_t(phase));
                p->data[3].set_fp32(move.distance);
            }
        }
        finish = p2p ? part::part_finish_p2p_move_ideal : part::part_finish_move_ideal;
    } else if (path_passed) {
        if (ai_part* p = add(s, part::part_set_p2p_move_ideal, true, false)) {
            p->data[0].set_entity(ai_self());
            set_int(p->data[2], int32_t(phase));
            p->data[3].set_fp32(0.0f);
        }
        finish = part::part_finish_p2p_move_ideal;
    } else {
        add(s, part::part_clear_move_ideal, true, false);
    }
    if (ai_part* p = add(s, part::part_script_action, true, false)) {
        p->data[0].set_small(&id, vs_value::type_small);
        set_int(p->data[1], looped);
        set_int(p->data[2], int32_t(m.motion.length()));
        p->data[3].set_fp32(m.weight);
    }
    // finish stays 0 when nothing steers the NPC. Otherwise this part gets the same target, phase
    // and distance as the part that set the move, so a change to one belongs in both.
    if (finish) {
        if (ai_part* p = add(s, finish, false, false)) {
            if (targeted) {
                vs_value::copy(p->data[0], move.target);
                p->data[1].set_entity(ai_self());
                if (finish == part::part_finish_p2p_move_ideal) {
                    set_int(p->data[2], int32_t(phase));
                    p->data[3].set_fp32(move.distance);
                }
            } else {
                p->data[0].set_entity(ai_self());
                set_int(p->data[2], int32_t(phase));
                p->data[3].set_fp32(0.0f);
            }
        }
    }
    if (ai_part* p = add(s, part::part_call_callback, false, false)) p->data[0].assign_delegate(move.on_done);
    if (targeted || path_passed) add(s, part::part_clear_move_ideal, false, true);
    if (ai_part* p = add(s, part::part_clear_inner_state, false, true)) set_int(p->data[0], 2);
    // Handed over only after the last part is in, then the brain is forced to update so the script
    // is taken up without waiting for its usual turn.
    brain_set_script(&s);
    wake_brain("base_npc::play_motion");
    return 0;
}

// Clears each stored copy of the delegate, in the script slots and in brain_callbacks. The value
// is emptied rather than its part removed, so a script keeps its parts and their order.
void base_npc::remove_callback_target(const delegate& d) {
    vs_value key;
    // Script data holds delegates as values, so the one sought is wrapped the same way for
    // comparison.
    key.assign_delegate(d);
    for (ai_script& s : script_slots)
        for (ai_part& p : s.parts)
            for (vs_value& v : p.data)
                if (v.type == vs_value::type_words && vs_value::equals(v, key)) v.assign_delegate(delegate());
    for (delegate& c : brain_callbacks)
        if (c == d) c = delegate();
}

void npc_motion_request::to_params(npc_motion_params& m, npc_move_params& move) const {
    m.motion = motion;
    m.layer = state;
    // The low 7 bits span weights 0 to 10: 127 gives 10, and 64 gives about 5.04.
    m.weight = float(weight & 0x7Fu) * 10.0f / 127.0f;
    m.loop_mode = uint8_t(loop_mode & 3u);
    m.set_inner_state = set_inner_state ? 1 : 0;
    move.on_done = on_done;
    move.on_path_failed = on_path_failed;
    move.target = target;
    // Requests made this way are never point to point, so a root path is tested at full length and
    // a target uses the plain move parts.
    move.point_to_point = 0;
    move.distance = 0.0f;
    move.test_argument = 0;
}

// Translates a script block into a request, for both starting and stopping. Stopping passes an
// empty delegate, since the end of a request looks at the owner, motion, state, flags and mode,
// not at callbacks.
npc_motion_request base_npc::block_request(vs_motion_block& block, const delegate& on_end) {
    vs_block_motion bm;
    block.block_motion(bm);
    npc_motion_request r;
    r.owner = block.motion_script();
    r.motion = bm.motion;
    r.state = bm.bone_part;
    if (bm.overlay) r.flags |= npc_motion_request::brain_playback;
    r.weight = bm.blend_bits;
    r.loop_mode = bm.force_looped;
    r.on_done = on_end;
    motion_target approach;
    block.get_motion_target(approach);
    // An object to walk to takes precedence over a cover. An index of 0xFFFF means no cover, and a
    // cover that is no longer alive sets no target, so the motion plays in place.
    if (approach.object.type == vs_value::type_entity) {
        vs_value::copy(r.target, approach.object);
    } else if (approach.cover != 0xFFFF && g_level) {
        weak_ref cover;
        if (cover_record* c = g_level->covers.record(approach.cover)) cover.assign(c->get_weak_link());
        if (cover.is_alive()) r.target.assign_link(cover, vs_value::type_entity_other);
    }
    bool fail_flag = false;
    delegate fail;
    // Set only when the block supplies a failure signal; this is also what turns on the root path
    // test in play_motion.
    if (block.get_move_fail_signal(fail, fail_flag)) r.on_path_failed = fail;
    return r;
}

bool base_npc::vs_play_motion(vs_motion_block& block, const delegate& on_end) {
    const npc_motion_request r = block_request(block, on_end);
    const ai_script& s = script_slots[motion_script_slot];
    const uint32_t answer = on_motion_request_begin(r, 0);
    // The road through the play-motion script shows success as the script the task now runs.
    const bool started = (r.flags & npc_motion_request::brain_playback)
                             ? answer != 0
                             : task_script == &s && !r.motion.is_null() && s.name == r.motion;
    if (script_motion_log_on())
        log_printf("* [vs] %s: script motion [%s] %s, %s", motion_text(name), motion_text(r.motion),
                   started ? "requested" : "refused",
                   r.target.type == vs_value::type_entity         ? "walking to an object first"
                   : r.target.type == vs_value::type_entity_other ? "walking to a cover first"
                                                                  : "where it stands");
    return started;
}

void base_npc::vs_stop_motion(vs_motion_block& block) {
    on_motion_request_end(block_request(block, delegate()));
}

// The base class drops its own callbacks first, before the lock is taken. The lock then covers the
// script slots and brain callbacks.
void base_npc::remove_block_callbacks(const delegate& d) {
    if (d.empty()) return;
    centity::remove_block_callbacks(d);
    owner_lock_scope lock(owner_thread);
    remove_callback_target(d);
}

uint32_t base_npc::on_motion_request_begin(const npc_motion_request& r, uint32_t argument) {
    (void)argument;
    owner_lock_scope lock(owner_thread);
    // While lock_vs_ is set, only requests from that owner are accepted; on_motion_request_end
    // applies the same rule.
    if (lock_vs_ && r.owner != lock_vs_) return 0;
    if (is_fully_dead()) return 0;
    // A dying body moves only while something it carries hangs on it.
    if (!is_alive() && !(dying_mask & dying_dependants_bit)) return 0;
    if (r.flags & npc_motion_request::brain_playback)
        return brain_play_motion(r.motion, r.state, true, r.mode(), 1, false) ? 1u : 0u;
    if (!motion_request_allowed(r.owner)) return 0;
    npc_motion_params m;
    npc_move_params move;
    r.to_params(m, move);
    // Remembered before play_motion makes its own checks, so on_gamestart can ask again even for a
    // request turned down there.
    pending_request = r;
    request_pending = true;
    return play_motion(m, move);
}

namespace {

// The "default" body layer's value when it holds a motion request the graph has not taken yet.
vs_value* fresh_body_request(base_npc& npc) {
    const uint16_t i = npc.anim_param_index((*delta_body_part_names())[0]);
    vs_value* v = i < npc.anim_params.size() ? &npc.anim_params[i] : nullptr;
    // The request counts as fresh while the value is packed, names a motion other than 0xFFFF and
    // has a nonzero v8_ext. finish_body_request writes 0 there to mark it taken.
    if (!v || v->type != vs_value::type_packed || v->packed_v16() == 0xFFFF || v->packed_v8_ext() == 0)
        return nullptr;
    return v;
}

const str_shared& act_request() {
    static const str_shared s("act");
    return s;
}

} // namespace

// Offers the waiting body request to the graph until it is accepted. body_request_sent then blocks
// a second send while the motion plays, and it falls back to false once the request is no longer
// fresh.
void base_npc::take_body_request() {
    if (!fresh_body_request(*this)) {
        body_request_sent = false;
        return;
    }
    if (body_request_sent) return;
    graph_animator* g = animator();
    // No graph to play it: the request counts as taken, so the brain never waits on it forever.
    if (!g) {
        finish_body_request(false);
        return;
    }
    // Refused now (the graph is elsewhere, say moving): asked again next frame.
    body_request_sent = g->run_request(act_request(), 1.0f, delegate(), delegate(), delegate(), 1, 0) != 0;
}

// Marks the body request as taken and lets the brain think at once. With cut the motion is being
// stopped early: request_pending is left to the caller and the graph is told to leave the motion.
void base_npc::finish_body_request(bool cut) {
    body_request_sent = false;
    if (vs_value* v = fresh_body_request(*this)) {
        // Only the freshness field changes; the rest of the value is written back as it was.
        v->set_packed(v->packed_v16(), v->packed_v8(), v->packed_v16_ext(), 0, v->packed_fp32());
        // The motion has played: a later load does not play it again.
        if (request_pending && !cut) request_pending = false;
        if (brain) brain->schedule_heavy_update(0);
        mark_for_update("base_npc::finish_body_request");
    }
    // Sent even when no fresh request was found, because the graph may still be playing a motion
    // whose request was already taken.
    if (cut)
        if (graph_animator* g = animator())
            (void)g->run_request(str_shared("act_stop"), 1.0f, delegate(), delegate(), delegate(), 0, 0);
}

void base_npc::on_body_request_event(const str_shared& event) {
    static const str_shared done("act_done");
    if (event != done) return;
    // A looped motion plays until its request ends: its cycle's end takes it into the graph again.
    const vs_value* v = fresh_body_request(*this);
    if (v && v->packed_v8() == 1) {
        body_request_sent = false;
        return;
    }
    finish_body_request(false);
}

void base_npc::on_motion_request_end(const npc_motion_request& r) {
    owner_lock_scope lock(owner_thread);
    if (lock_vs_ && r.owner != lock_vs_) return;
    if (r.flags & npc_motion_request::brain_playback) {
        // An empty motion on the state stops what the brain plays there.
        brain_play_motion(str_shared(), r.state, true, r.mode(), 1, false);
        return;
    }
    // Dropped before the script is looked at, so a request whose script has ended or never started
    // is not played again by on_gamestart.
    if (request_pending && pending_request.motion == r.motion) request_pending = false;
    const ai_script& s = script_slots[motion_script_slot];
    // A script running for a different motion is left alone; only the one named after this request
    // is stopped.
    if (task_script == &s && !r.motion.is_null() && s.name == r.motion) {
        brain_stop_script();
        // The motion the script asked for stops with it.
        finish_body_request(true);
    }
}

bool base_npc::subscribe_gamestart() {
    if (!g_game) return false;
    const delegate d = make_member_delegate<&base_npc::on_gamestart>(this);
    // List 4 is used while a game is loading and list 3 otherwise.
    callback_list& list = g_game->callbacks(g_game->loading_game() ? 4 : 3);
    // Queued once: a second load before the list ran keeps the one entry.
    if (list.contains(d)) return true;
    return list.add(d);
}

// Which list was joined is not remembered, so the delegate is removed from both.
void base_npc::leave_gamestart_lists() {
    if (!g_game) return;
    const delegate d = make_member_delegate<&base_npc::on_gamestart>(this);
    g_game->callbacks(3).remove(d);
    g_game->callbacks(4).remove(d);
}

void base_npc::on_gamestart() {
    skeleton_instance* k = get_kinematics();
    if (!k || !k->get_skeleton()) return;
    // Worked out before the reset below, which could change the name and the finished state it
    // reads.
    const bool own_request = !requests.name.is_null() && !requests.name.empty() && !requests.finished();
    // Only what is played again lets go of the model: a placement's own root motion stays.
    if (own_request || request_pending) {
        // The name is held across the reset and put back, because requests.start needs it further
        // down.
        const str_shared held = requests.name;
        if (requests.controller()) requests.reset();
        requests.name = held;
        release_motion_control();
    }
    if (!is_alive() && !is_dying()) return;
    // on_motion_request_begin takes this lock again from inside, so the lock has to allow nesting
    // on one thread.
    owner_lock_scope lock(owner_thread);
    if (own_request) requests.start(requests.name, 0);
    // Skipped when the task is already running the motion script, which would otherwise be stopped
    // and begun anew.
    if (request_pending && task_script != &script_slots[motion_script_slot]) {
        // Passed as a copy because on_motion_request_begin assigns its argument to
        // pending_request.
        const npc_motion_request r = pending_request;
        on_motion_request_begin(r, 0);
    }
}
