// The static combat task: when it holds control, which script it runs next, how long its reload
// lasts and how it goes back to its anchor.
#include "ai/tasks/human/static_combat_task.h"

#include <cmath>

#include "ai/scripts/ai_ids.h"

namespace {
namespace S = ai_script_ids;
namespace P = ai_precond_ids;

// The id's upper bits pick a 32-bit word and its low five bits the bit in it: id 37 reads bit 5 of
// word 1. The set must have a word for the id, since nothing here checks the range.
bool static_holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}

// Motions play at thirty frames a second.
constexpr double motion_frame_time = 1.0 / 30.0;
} // namespace

// The tests run from strongest to weakest. The obligatory precondition wins over everything but
// death and a missing brain or host; all later grounds also need the plain static combat
// precondition.
bool static_combat_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    task_brain* b = brain();
    if (dead || !b || !host) return false;
    const uint32_t* pc = b->task_preconds();
    if (static_holds(pc, P::precond_combat_static_obligatory)) return true;
    if (!static_holds(pc, P::precond_combat_static)) return false;
    // A return gives the NPC a movement goal, which the last test below would refuse, so a running
    // script of these kinds keeps control before that test is reached.
    if (script() && (cur_scr_id == S::scr_static_return || cur_scr_id == S::scr_static_turn ||
                     cur_scr_id == S::scr_move_away))
        return true;
    if (static_holds(pc, P::precond_combat_need_return)) return true;
    if (!host->static_enemy_known() && !host->static_no_enemy_allowed()) return false;
    return !host->static_has_movement_goal();
}

// The order is the priority: the first condition that holds picks the script, so an empty weapon
// is reloaded before the NPC steps aside, returns or turns.
uint8_t static_combat_task::default_script_id() {
    task_brain* b = brain();
    if (!b || !host) return S::scr_static_idle;
    const uint32_t* pc = b->task_preconds();
    const bool no_ammo = static_holds(pc, P::precond_no_ammo);
    // With reloading disabled an empty weapon falls through to the later choices, and with the
    // enemy in sight ends at the no-ammo idle instead of the attack.
    if (no_ammo && !host->static_reload_disabled())
        return reload_time ? S::scr_static_reload_delta : S::scr_static_reload;
    if (static_holds(pc, P::precond_player_pushing)) return S::scr_move_away;
    if (static_holds(pc, P::precond_combat_need_return)) return S::scr_static_return;
    if (static_holds(pc, P::precond_combat_need_turn)) return S::scr_static_turn;
    if (static_holds(pc, P::precond_enemy_dead)) return S::scr_static_idle;
    if (static_holds(pc, P::precond_have_enemy_los))
        return no_ammo ? S::scr_static_idle_noammo : S::scr_static_attack;
    if (static_holds(pc, P::precond_not_facing_attack) && host->static_turn_allowed() &&
        host->static_enemy_live())
        return S::scr_combat_face;
    return S::scr_static_idle;
}

void static_combat_task::set_motions(const std::string& idle, const std::string& attack,
                                     const std::string& reload) {
    // An empty name leaves the stored motion alone, so a caller can replace one motion without
    // knowing the others, but cannot clear one this way.
    if (!idle.empty()) idle_motion = idle;
    if (!attack.empty()) attack_motion = attack;
    if (!reload.empty()) reload_motion = reload;
    apply_motions();
}

// Gives milliseconds, or 0 when the motion is missing or has no frame data; callers take 0 as "no
// timed reload".
uint32_t static_combat_task::reload_time_of(const static_motion_info& m) {
    if (!m.found || !m.has_frames) return 0;
    uint32_t frames = m.frames;
    // A motion that doesn't loop has one interval fewer than frames: 31 frames last 30 intervals,
    // 1000 ms, as do 30 looping frames. The guard keeps a count of 0 from wrapping and gives at
    // least one interval, 33 ms.
    if (!m.looping) frames = frames > 1 ? frames - 1 : 1;
    // The small bias keeps whole seconds whole despite the frame time's rounding.
    return uint32_t(double(frames) * motion_frame_time * 1000.0 + 1e-6);
}

// Must run again whenever the reload motion or the host's model changes, because reload_time
// steers both the script choice and the way the reload part plays.
void static_combat_task::apply_motions() {
    if (!host) return;
    host->static_play_motions(idle_motion, attack_motion, reload_motion);
    reload_time = reload_motion.empty() ? 0 : reload_time_of(host->static_motion(reload_motion));
}

// Yaw 0 looks along +z and grows toward +x: direction (1, 0, 0) gives a quarter turn, pi/2. The
// vertical component is ignored.
float static_combat_task::anchor_yaw() const {
    if (anchor.dir[0] == 0.0f && anchor.dir[2] == 0.0f) return 0.0f;
    return std::atan2(anchor.dir[0], anchor.dir[2]);
}

void static_combat_task::on_activate(brain_task* previous) {
    scripted_task::on_activate(previous);
    if (!host) return;
    ai_part stop;
    stop.part = ai_part_ids::part_stop_moving;
    stop.data[0].set_u32(0);
    scripted_task::start_part(stop);
    apply_motions();
    host->static_read_anchor(anchor);
    // A refused return clears point_valid and writes that back, so a later activation that reads
    // it while holding position adopts the spot where the NPC then stands.
    if (anchor.hold_position && !anchor.point_valid) {
        host->static_stand_point(anchor.pos, anchor.dir, anchor.node);
        anchor.point_valid = true;
        host->static_write_anchor(anchor);
    }
}

bool static_combat_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    // The status is kept from before the call so that an outcome is told only when this call
    // brought it about.
    const uint8_t before = status();
    const bool own = p.part == part_face_ideal || p.part == part_static_idle ||
                     p.part == part_static_attack || p.part == part_static_reload ||
                     p.part == part_static_find_return_path;
    if (own && host) host->static_part_told(p.part, "starts");
    const bool taken = start_own_part(p);
    if (own && host && status() != before) tell_outcome(p.part);
    return taken;
}

// Needs a host; both callers make sure of one first.
void static_combat_task::tell_outcome(uint8_t part) {
    if (status() == done) host->static_part_told(part, "completes");
    if (status() == failed) host->static_part_told(part, "fails");
}

bool static_combat_task::start_own_part(const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_face_ideal:
        // Runs until an interrupt of its script ends it.
        if (host) host->static_turn_to(anchor_yaw(), "static_combat_task / part_face_ideal");
        return true;
    case part_static_idle:
        return true;
    case part_static_attack:
        if (host) {
            host->static_aim_upper_body("ai::part_static_attack");
            // The attack lasts at least a second unless the enemy is lost or dies.
            wait_end = host->static_now() + 1000;
        }
        return true;
    case part_static_reload: {
        if (!host) return false;
        // Remembered for the update, which must follow the same path as the start: the timer for a
        // gesture, the script task's action otherwise.
        reload_gesture = reload_time && host->static_play_gesture(reload_motion);
        if (reload_gesture) {
            wait_end = host->static_now() + reload_time;
            return true;
        }
        // Without a timed reload motion the state plays out by itself.
        ai_part act;
        act.part = part_set_action;
        act.data[0].set_string(str_shared("static_reload"));
        act.data[1].set_u32(0);
        return scripted_task::start_part(act);
    }
    case part_weapon_idle:
        if (host && std::string(host->static_requested_state()) == "static_attack")
            host->static_request_state("static_idle");
        return scripted_task::start_part(p);
    case part_static_find_return_path: {
        // The search finishes within the start, so the part is already done or failed on return;
        // true only says that it was taken.
        const char* reason = find_return_path();
        if (*reason)
            part_failed(this, reason);
        else
            part_done(this, false);
        return true;
    }
    default:
        return scripted_task::start_part(p);
    }
}

bool static_combat_task::update_part(const ai_part& p) {
    using namespace ai_part_ids;
    if (!host) return scripted_task::update_part(p);
    const uint8_t before = status();
    const bool taken = update_own_part(p);
    const bool own = p.part == part_static_attack || p.part == part_static_reload;
    if (own && status() != before) tell_outcome(p.part);
    return taken;
}

bool static_combat_task::update_own_part(const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_face_ideal:
        if (!host->static_turn_unfinished())
            host->static_keep_turning("static_combat_task / part_face_ideal");
        return true;
    case part_static_attack: {
        // The signed difference survives the clock's wrap: started at 0xFFFFFF00, the wait ends at
        // 0x2E8, and the difference still begins at -1000.
        const bool waited = int32_t(host->static_now() - wait_end) >= 0;
        if (!host->static_enemy_live() || !host->static_enemy_alive()) {
            host->static_stop_fire();
            part_done(this, false);
            return true;
        }
        const bool fired = host->static_fire_update();
        task_brain* b = brain();
        const bool facing_off =
            b && static_holds(b->task_preconds(), ai_precond_ids::precond_not_facing_attack);
        // Asking for a turn comes before ending the part, so an attack that has waited its second
        // goes on while the NPC still has to start turning.
        if (facing_off && host->static_turn_allowed() && !host->static_turn_unfinished()) {
            host->static_turn_to_enemy("ai::part_static_attack");
        } else if (!fired && waited) {
            // A shot in this update also prolongs the part; it ends on the first update past the
            // second without one.
            part_done(this, false);
            return true;
        }
        if (!host->static_turning_or_planned())
            host->static_request_state(host->static_weapon_ready() ? "static_attack" : "static_idle");
        return true;
    }
    case part_static_idle:
        if (host->static_enemy_live() && host->static_enemy_alive() && host->static_turn_allowed() &&
            !host->static_turn_unfinished())
            host->static_turn_to_enemy("ai::part_static_idle");
        return true;
    case part_static_reload:
        if (reload_gesture) {
            if (int32_t(host->static_now() - wait_end) >= 0) part_done(this, false);
            return true;
        }
        {
            // The part passed in is the reload, which isn't what the script task was started with,
            // so the same action is built again for it to follow.
            ai_part act;
            act.part = part_set_action;
            act.data[0].set_string(str_shared("static_reload"));
            act.data[1].set_u32(0);
            return scripted_task::update_part(act);
        }
    default:
        return scripted_task::update_part(p);
    }
}

// A live anchor object makes a valid point unnecessary. A refused goal invalidates the point even
// when the goal was the object.
const char* static_combat_task::find_return_path() {
    const bool object = host && host->static_anchor_object_live();
    if (!object && !anchor.point_valid) return "anchor point isn't valid";
    if (!host || !host->static_set_return_goal(object, anchor.pos, anchor.node)) {
        anchor.point_valid = false;
        if (host) host->static_write_anchor(anchor);
        return "anchor point isn't accessible";
    }
    // Back at an anchor object with nobody to fight, the object's own facing holds.
    if (!object || host->static_enemy_live()) host->static_face_goal(anchor.dir);
    return "";
}
