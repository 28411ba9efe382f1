/*
 * Runs one skip prompt through whichever services env() yields; without any, each method returns
 * early. start() clears the state and pushes the receiver, then on_input() and update() each take
 * it off the stack on their own conditions, sharing the deadline held by the services.
 */
#include "ui/menus/video_skip.h"

#include "core/seams/seam.h"

namespace {
ORVEL_SEAM(video_skip::services, installed_services, "video_skip.services");
} // namespace

video_skip::services* video_skip::install_services(services* s) {
    services* was = installed_services.load();
    installed_services.store(s);
    return was;
}

video_skip::services* video_skip::env() const {
    return own_ ? own_ : installed_services.load();
}

void video_skip::start() {
    services* s = env();
    if (!s) return;
    seen_ = false;
    waited_ = 0;
    s->set_deadline(0);
    s->push(this);
}

void video_skip::update() {
    services* s = env();
    if (!s) return;
    if (s->video_playing()) {
        seen_ = true;
        return;
    }
    // Once a video was seen, the first update without one ends the mode; otherwise the ninth empty
    // update does.
    if (seen_ || ++waited_ > start_updates) s->remove_if_top(this);
}

void video_skip::stop() {
    if (services* s = env()) s->remove_if_top(this);
}

void video_skip::on_input(uint32_t action, uint32_t key) {
    services* s = env();
    if (!s) return;
    if (!s->video_playing()) {
        s->remove_if_top(this);
        return;
    }
    const bool skip = key == key_pad_a || (action == action_use && !s->pad_active());
    const uint32_t now = s->now_ms();
    // Zero means no window is armed. A key at 1000 arms 6000; a skip at 5999 counts, at 6000 it
    // arms 11000.
    const uint32_t until = s->deadline();
    // The deadline wraps with the engine clock: compared by difference.
    if (skip && until != 0 && int32_t(until - now) > 0) {
        s->skip_video();
        s->remove_if_top(this);
        return;
    }
    s->set_deadline(now + window_ms);
}
