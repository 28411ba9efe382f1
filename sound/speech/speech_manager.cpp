#include "sound/speech/speech_manager.h"

#include "core/threading/serialised_action.h"

void speech_manager::on_frame() {
    serialised_action_scope hold(frame_holder);
    step_lines();
    ++frames_;
}

speech_manager* speech_manager_object() {
    static speech_manager manager;
    return &manager;
}
