// Being overpowered: when the task holds control, its scripts, the stage the motion reached and the
// reaction it plays by it.
#include "ai/tasks/human/overpower_task.h"

#include <cstring>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"

namespace overpower_detail {
// The id's upper bits pick the word and its low five bits the bit: id 70 is bit 6 of word 2.
bool holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}
// Clears the bit in the set it is given. The callers pass the brain's own set, so the condition is
// gone for every other reader too.
void lower(uint32_t* set, uint32_t id) {
    set[id >> 5] &= ~(1u << (id & 31));
}
} // namespace overpower_detail
namespace od = overpower_detail;

// Indexed through stage_action, which caps the stage at 2, so the order must stay from short to
// long.
const char* const overpower_task::stage_actions[3] = {"overpower_short", "overpower_medium",
                                                      "overpower_long"};

// Either condition is enough. Being too close in melee counts only when the host reports no path;
// the overpower condition needs no host at all.
bool overpower_task::can_activate(bool restricted, bool dead) {
    task_brain* b = brain();
    if (restricted || dead || !b) return false;
    const uint32_t* pc = b->task_preconds();
    if (od::holds(pc, ai_precond_ids::precond_too_close_in_melee) && host && host->op_no_path()) return true;
    return od::holds(pc, ai_precond_ids::precond_overpower);
}

// Being too close is tested before the clamp, so it wins when both hold. The call also changes the
// brain: the interrupt condition is lowered first, so one left from earlier is not standing when
// the chosen script starts.
uint8_t overpower_task::default_script_id() {
    task_brain* b = brain();
    if (!b) return ai_script_ids::scr_overpower;
    uint32_t* pc = b->task_preconds();
    od::lower(pc, ai_precond_ids::precond_overpower_interrupt);
    if (od::holds(pc, ai_precond_ids::precond_too_close_in_melee))
        return ai_script_ids::scr_too_close_in_melee;
    if (od::holds(pc, ai_precond_ids::precond_overpower_clamp)) return ai_script_ids::scr_overpower_clamp;
    return ai_script_ids::scr_overpower;
}

// Lowers the overpower condition as control goes; left raised, it would let can_activate take
// control straight back. The stage and the clamp start over for the next reaction.
void overpower_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    stage = 0;
    clamping = false;
    if (task_brain* b = brain()) od::lower(b->task_preconds(), ai_precond_ids::precond_overpower);
}

void overpower_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    if (!host || !host->op_alive() || !is_current()) return;
    // Taking the request also clears it, so the checks above must come first: a request made while
    // the task is not current stays pending.
    if (host->op_take_wounded_request()) host->op_set_wounded();
}

// Builds the ordinary set-action part that stands in for the overpower part, with the action of
// the stage reached so far. At stage 0 that is "overpower_short", at stage 1 "overpower_medium".
ai_part overpower_task::stage_part() const {
    ai_part p;
    p.part = ai_part_ids::part_set_action;
    p.data[0].set_string(str_shared(stage_action()));
    return p;
}

// The overpower part has two uses. A datum of 1 lowers the conditions and finishes at once; with
// another datum the stage's reaction is played through the base task.
bool overpower_task::start_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_overpower_action) return scripted_task::start_part(p);
    const vs_value& d = p.data[0];
    // Scripts write the datum signed or unsigned: either 1 ends the reaction.
    if ((d.type == vs_value::type_u32 && d.as_u32() == 1) ||
        (d.type == vs_value::type_s32 && d.as_s32() == 1)) {
        if (task_brain* b = brain()) {
            od::lower(b->task_preconds(), ai_precond_ids::precond_overpower);
            od::lower(b->task_preconds(), ai_precond_ids::precond_overpower_clamp);
        }
        part_done(this, false);
        return true;
    }
    return scripted_task::start_part(stage_part());
}

bool overpower_task::update_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_overpower_action) return scripted_task::update_part(p);
    return scripted_task::update_part(stage_part());
}

// The names carry no order: the last event heard sets the stage, up or down. While clamped, the
// stage reached is frozen.
void overpower_task::on_animation_event(const char* name) {
    if (clamping || !name) return;
    if (std::strcmp(name, "shoot_stage_1") == 0) stage = 1;
    if (std::strcmp(name, "shoot_stage_2") == 0) stage = 2;
    if (std::strcmp(name, "shoot_stage_3") == 0) stage = 3;
}

// Unlike the animation events, these are heard while clamped too, so "jump_crit_stop" can still
// put the stage back to 0.
void overpower_task::on_movement_event(const char* name) {
    if (!name) return;
    if (std::strcmp(name, "overpower_fallen") == 0) {
        if (host) host->op_say(54);
    } else if (std::strcmp(name, "overpower_rise") == 0) {
        if (host) host->op_say(host->op_wounded() ? 26 : 55);
    } else if (std::strcmp(name, "jump_crit_stop") == 0) {
        stage = 0;
    }
}

void overpower_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    uint8_t s = stage;
    io(ar, "_stage", s);
    // The flag goes through a 32-bit value because io_bool32 works on one; load_state reads it
    // back the same way.
    int32_t c = clamping ? 1 : 0;
    io(ar, "_ai_map_clamping", io_bool32(c));
}

bool overpower_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    uint8_t s = 0;
    int32_t c = 0;
    io(ar, "_stage", s);
    io(ar, "_ai_map_clamping", io_bool32(c));
    // The values are read into locals, so a failed archive leaves the stage and the clamp as they
    // were.
    if (ar.failed()) return false;
    // A stage past the last shooting stage is the last one.
    stage = s > 3 ? uint8_t(3) : s;
    clamping = c != 0;
    return true;
}
