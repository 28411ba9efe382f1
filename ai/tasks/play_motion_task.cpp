/*
 * Carries a script's request for one motion from enabling to its end. enable() sets the flag that
 * can_activate() tests, and the howl-end part reaches finish(), which clears that flag, resets the
 * animation state and calls the stored delegate.
 */
#include "ai/tasks/play_motion_task.h"

#include "ai/brain/ai_brain_unit.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/strings/name_tables.h"

void play_motion_task::enable(bool on) {
    enabled = on;
    if (!unit) return;
    // Only bit 0 changes, so other look flags keep their values: 6 becomes 7 when on and 6 again
    // when off.
    unit->look.flags = uint8_t(on ? unit->look.flags | 1u : unit->look.flags & ~1u);
}

void play_motion_task::finish() {
    if (!enabled) return;
    enable(false);
    ++finishes;
    if (unit) unit->set_anim_state((*anim_state_names())[1]);
    if (action) {
        // The delegate is copied and both fields are emptied before the call, so a callee that
        // registers a new action here does not have it wiped afterwards.
        const delegate d = on_finish;
        action = nullptr;
        on_finish.clear();
        if (!d.empty()) d.invoke();
    }
}

bool play_motion_task::can_activate(bool restricted, bool dead) {
    return !restricted && !dead && enabled;
}

void play_motion_task::on_deactivate(brain_task* next) {
    (void)next;
    if (enabled) set_script(nullptr);
}

bool play_motion_task::start_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_howl_end) return scripted_task::start_part(p);
    finish();
    part_done(this, false);
    return true;
}

bool play_motion_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    bool held = false;
    io(ar, "_action_play_motion_int", held);
    io(ar, "_enabled", enabled);
    // A loaded game's level script starts its actions anew; none waits on this one.
    action = nullptr;
    on_finish.clear();
    return !ar.failed();
}

void play_motion_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    bool held = action != nullptr;
    bool on = enabled;
    io(ar, "_action_play_motion_int", held);
    io(ar, "_enabled", on);
}
