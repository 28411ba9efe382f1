// The cover combat task: when it holds control and whether it runs or walks to its cover.
#include "ai/tasks/human/cover_combat_task.h"

#include "ai/scripts/ai_ids.h"

// Decides when the NPC is to be brought to a cover, which script does it, and when that walk is
// given up. Activation is refused while the host reports that the cover task wants control. The
// motor hold is state shared between the methods: choosing a script may set it, and a changed
// cover or deactivation lifts it.
bool cover_combat_task::can_activate(bool restricted, bool dead) {
    task_brain* b = brain();
    if (restricted || dead || !b || !host) return false;
    if (host->cc_cover_task_wants_control(restricted, dead)) return false;
    const uint32_t id = ai_precond_ids::precond_combat_cover;
    return (b->task_preconds()[id >> 5] >> (id & 31)) & 1u;
}

void cover_combat_task::on_activate(brain_task* previous) {
    scripted_task::on_activate(previous);
    if (host && host->cc_mental_state() == 50) host->cc_go_to_combat();
}

void cover_combat_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    if (!host) return;
    host->cc_leave_combat();
    host->cc_hold_motors(false);
}

bool cover_combat_task::update_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_wait_for_movement || !host) return scripted_task::update_part(p);
    host->cc_touch_approach_timer();
    const uint16_t held = host->cc_held_cover(), goal = host->cc_goal_cover();
    // Both ids must be real, as 0xFFFF on either side leaves nothing to compare. While path links
    // are still planned, the wait goes on.
    if (held != 0xFFFF && goal != 0xFFFF && held != goal && !host->cc_path_planned()) {
        host->cc_hold_motors(false);
        fail_scr_id = ai_script_ids::scr_combat_change_cover_ex;
        part_failed(this, "cover has changed");
        return true;
    }
    return scripted_task::update_part(p);
}

uint8_t cover_combat_task::default_script_id() {
    namespace S = ai_script_ids;
    task_brain* b = brain();
    if (!b || !host || host->cc_enemy_live() || !host->cc_threat_valid()) return S::scr_combat_goto_cover;
    const uint32_t now = b->task_now();
    // A threat gone quiet for five seconds is walked to.
    if (int32_t(now - host->cc_threat_level_time()) > 5000) return S::scr_combat_walkto_cover;
    if (host->cc_forced_cover_live() || !host->cc_hold_before_run()) return S::scr_combat_goto_cover;
    if (host->cc_threat_obj_alive() != 1) {
        const int32_t since_first = int32_t(now - host->cc_threat_first_time());
        // A threat first perceived 1200 ms ago goes on to the motor hold. One perceived 6000 ms
        // ago, or at this very moment, is run from without it.
        if (since_first <= 0 || since_first >= 5000) return S::scr_combat_goto_cover;
    }
    host->cc_hold_motors(true);
    return S::scr_combat_goto_cover;
}
