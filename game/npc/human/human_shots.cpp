// A human's shots: the graph's "shoot" event that fires a scripted shot, and the shooting gesture
// each shot of an NPC plays over its body.
#include "ai/tasks/human/human_class_params.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/weapons/weapon_classes.h"

namespace {

member_callback_registration fire_trace_reg("human:on_fire_trace", member_function<&human::on_fire_trace>(),
                                            callback_kind::entity);

// Both the remove and the add take their delegate from here, so they name the same object, method
// and tag; human::destroy builds an equal one to cancel the call.
delegate fire_trace_call(human* h) {
    return make_member_delegate<&human::on_fire_trace>(h, delegate::tag_entity);
}

bool is_pistol(uint32_t c) {
    return c == class_id::weapon_ashot || c == class_id::weapon_revolver || c == class_id::weapon_padonag;
}

bool is_shotgun(uint32_t c) {
    namespace k = class_id;
    for (uint32_t s :
         {k::weapon_duplet, k::weapon_duplet_2b, k::weapon_duplet_3b, k::weapon_duplet_4b, k::weapon_abzac,
          k::weapon_uboynicheg, k::weapon_saiga, k::weapon_noob_shotgun, k::weapon_bigun})
        if (c == s) return true;
    return false;
}

} // namespace

// The result refers to a member of p, so it lives no longer than p. A class found in neither list
// gets the rifle motion.
const str_shared& human::fire_trace_motion(const human_class_params& p, uint32_t weapon_class) {
    if (is_pistol(weapon_class)) return p.shoot_motion_pistol;
    if (is_shotgun(weapon_class)) return p.shoot_motion_shotgun;
    return p.shoot_motion_rifle;
}

bool human::on_shoot_event() {
    if (!(human_flags & flag_scripted_fire)) return false;
    // The cast gives null for empty hands or another sort of weapon, and the event then reports
    // false.
    weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(active_weapon());
    return w && w->fire_now(false, 0);
}

void human::on_weapon_fired(const weapon* w, int how) {
    base_npc::on_weapon_fired(w, how);
    // The player's own hands show its shots; an NPC's shot plays its gesture as soon as it can.
    if (is_player()) return;
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        // Removing before adding keeps at most one call pending: two shots before the queue runs
        // give one gesture.
        q->remove(fire_trace_call(this));
        q->add(fire_trace_call(this), g_engine.timer.game_ms);
    }
}

void human::on_fire_trace() {
    const weapon* w = active_weapon();
    // The weapon is looked up again because this runs later, from the queue, when the hands may
    // have changed.
    if (fire_trace && w && human_block_params) {
        const str_shared& motion = fire_trace_motion(*human_block_params, w->class_id());
        const bool played = play_human_gesture(motion, false);
        if (log_fire_trace)
            log_printf("* [npc] %s: fire trace gesture [%s] %s", name.c_str() ? name.c_str() : "",
                       motion.c_str() ? motion.c_str() : "", played ? "played" : "refused");
        log_fire_trace = false;
    }
    // Clearing fire_trace skips just one gesture, since each run sets it again.
    fire_trace = true;
}
