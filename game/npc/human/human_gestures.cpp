// A human's gestures: motions its brain plays over the body on the graph's "gesture" layer while
// the body goes on with its own state.
#include "ai/tasks/human/human_class_params.h"
#include "core/strings/name_tables.h"
#include "game/npc/npc_classes.h"

namespace {

const str_shared& gesture_layer() {
    return (*anim_state_names())[62];
}

} // namespace

bool human::play_human_gesture(const str_shared& motion, bool soft) {
    if (!is_alive()) return false;
    return play_gesture(motion, gesture_layer(), gesture_layer(), soft ? 1 : 2);
}

bool human::play_reload_gesture() {
    if (!is_alive()) return false;
    start_activity(reload_activity, false, 0);
    return human_block_params && play_human_gesture(human_block_params->reload_motion, false);
}

bool human::play_crouch_gesture() {
    return human_block_params && play_human_gesture(human_block_params->cc_crouch_motion, true);
}
