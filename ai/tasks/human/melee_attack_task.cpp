// The melee attack task: when it takes control, which of its scripts it runs and what its motion
// requests carry.
#include "ai/tasks/human/melee_attack_task.h"

#include "ai/scripts/ai_ids.h"

namespace {
namespace S = ai_script_ids;
namespace P = ai_precond_ids;

// Conditions are packed 32 to a word: id 37 is bit 5 of word 1.
bool melee_holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}
} // namespace

// A path refuses the task even while an attack is in progress, since that test comes first. The
// last line keeps control until the attack or jump-back script has played out, although the
// condition that started it may be gone.
bool melee_attack_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    task_brain* b = brain();
    if (dead || !b || !host || b->task_moving_on_path()) return false;
    if (host->melee_in_progress() || melee_holds(b->task_preconds(), P::precond_can_melee_attack))
        return true;
    return script() && (cur_scr_id == S::scr_melee_attack || cur_scr_id == S::scr_melee_jump_back);
}

// The running attack is tested first, so an NPC in mid-attack waits for it and does not start a
// second one.
uint8_t melee_attack_task::default_script_id() {
    task_brain* b = brain();
    if (host && host->melee_in_progress()) return S::scr_melee_attack_wait;
    if (b && melee_holds(b->task_preconds(), P::precond_can_melee_attack)) return S::scr_melee_attack;
    if (b) b->task_schedule_heavy_update(0);
    return S::scr_idle_stand;
}

// Adds the interrupts only while the attack script runs and the attack does not count as in
// progress. The index is checked against the table before the entry's flag is read, as it is -1
// without an attack.
void melee_attack_task::adjust_interrupts(precond_mask& interrupts, precond_mask& negative) const {
    (void)negative;
    if (!host || cur_scr_id != S::scr_melee_attack || host->melee_in_progress()) return;
    const int32_t i = host->melee_running_index();
    if (i < 0 || uint32_t(i) >= host->melee_table_size() || !host->melee_entry_flagged(uint32_t(i))) return;
    interrupts.set(P::precond_need_jump_back);
    interrupts.set(P::precond_light_damage);
    interrupts.set(P::precond_heavy_damage);
}

// The script is stopped only when this task is the owner's current one, so a late call does not
// stop another task's script. The attack itself ends on a plain stop, 0, whichever task is
// current.
void melee_attack_task::stop(uint32_t how) {
    if (owner && owner->current() == this) owner->stop_current();
    if (how == 0 && host) host->melee_stop();
}

// Each field is masked to its width so that it can't spill into the next: sequence 33 goes out as
// 1. The part is left at 0 when no script or part is running.
uint32_t melee_attack_task::describe_request(uint8_t sequence) const {
    uint32_t w = uint32_t(cur_scr_id) << 5;
    if (script() && part_index() < script()->parts.size()) w |= uint32_t(current_part().part & 0xFFu) << 13;
    w |= uint32_t(sequence & 31u) << 21;
    uint32_t index = 63;
    if (host && cur_scr_id == S::scr_melee_attack) {
        const int32_t i = host->melee_running_index();
        // Six bits hold 0 to 63 and 63 is taken for none, so an attack at index 63 or beyond is
        // sent as none.
        if (i >= 0 && i < 63) index = uint32_t(i);
    }
    return w | index << 26;
}

// The host may consume the request first. Scripts without a case of their own go to the host's
// default handling at the end.
void melee_attack_task::play_request(uint32_t request) {
    if (!host || host->melee_client_consumes(request)) return;
    const uint8_t script_id = uint8_t((request >> 5) & 0xFFu);
    if (script_id == S::scr_idle_stand) {
        host->melee_play_target_action("idle", false);
        return;
    }
    // A changed sequence tells a new request for the same action from a repeat of the old one. Two
    // attacks in a row with one animation thus play twice, while a repeated request does not start
    // it over.
    const bool restart = host->melee_request_sequence() != ((request >> 21) & 31u);
    if (script_id == S::scr_melee_attack) {
        const uint32_t index = request >> 26;
        // 63 names no attack; an index past the table plays nothing either.
        if (index < host->melee_table_size())
            host->melee_play_target_action(host->melee_entry_action(index), restart);
        return;
    }
    if (script_id == S::scr_melee_jump_back) {
        host->melee_play_target_action("jumpback", restart);
        return;
    }
    host->melee_default_request(request);
}
