#include "sound/manager/sound_manager.h"

#include "core/log/log.h"

sound_manager* g_sound = nullptr;

sound_manager* sound_manager_object() {
    static sound_manager object;
    return &object;
}

bool sound_manager::init(uint32_t voices, uint32_t streams, uint32_t events, float time_step) {
    limits_[0] = voices;
    limits_[1] = streams;
    limits_[2] = events;
    time_step_ = time_step;
    initialised_ = true;
    log_printf("* [sound] manager started: %u/%u/%u, step %.3f", voices, streams, events, double(time_step));
    return true;
}

bool sound_manager::load_data() {
    return initialised_;
}

void sound_manager::shutdown() {
    initialised_ = false;
    paused_ = false;
}

void sound_manager::pause(bool on) {
    paused_ = on;
}
