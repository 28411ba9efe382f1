#include "core/delayed/delayed_call_queue.h"
#include "core/delegate/delegate.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/session/cgame.h"

namespace {
void queue_holder_change(device* d) {
    if (g_game) g_game->events.queue(d, make_member_delegate<&device::on_holder_changed>(d));
}
} // namespace

void device::before_detach(uobject* parent) {
    centity::before_detach(parent);
    queue_holder_change(this);
}

void device::after_attach(uobject* parent) {
    centity::after_attach(parent);
    queue_holder_change(this);
}

uint32_t filter::get_count() const {
    const float rounded = amount_left + 0.5f;
    if (!(rounded >= 1.0f)) return 0; // NaN and anything below a half
    if (rounded >= 4294967296.0f) return 0xFFFFFFFFu;
    return uint32_t(rounded);
}

void nightvision::request_switch(bool on) {
    requested_on = on;
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) {
        apply_switch(); // no game clock: nothing to wait for
        return;
    }
    const delegate call = make_member_delegate<&nightvision::apply_switch>(this);
    q->remove(call);
    q->add(call, g_engine.timer.game_ms + 1);
}
