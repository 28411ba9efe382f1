#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/delegate/delegate.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/npc/inventory.h"
#include "game/session/cgame.h"
#include "game/weapons/weapon_classes.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"

#include <cmath>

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

bool lighter::item_activate() {
    if (is_active()) return true;
    fsm.switch_state(1, 1);
    fsm.switch_state(3, 1);
    fsm.switch_state(4, 1);
    return true;
}

bool lighter::item_deactivate() {
    const uint8_t s = fsm.state;
    if (s != 0 && s != item_fsm::state_none) {
        fsm.switch_state(2, 1);
        fsm.switch_state(0, 1);
    }
    // Already off (a loaded game keeps no lit lighter), it is in its place all the same.
    if (holder)
        if (weapon* w = holder->active_weapon()) w->left_hand_item_stowed(this);
    return false;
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

// ---- lamp ----------------------------------------------------------------------------------------

bool lamp_params_valid(const lamp_params& p, const char** why) {
    const char* w = nullptr;
    if (p.type < 1 || p.type > 15)
        w = "light type not 1 to 15";
    else if (!std::isfinite(p.range) || p.range <= 0.0f || p.range > 1000.0f)
        w = "range not above 0 and at most 1000";
    else if (!std::isfinite(p.cone) || p.cone <= 0.0f || p.cone >= 3.1f)
        w = "cone angle not above 0 and below 3.1";
    else if (!std::isfinite(p.color.x) || !std::isfinite(p.color.y) || !std::isfinite(p.color.z) ||
             !std::isfinite(p.color.w) || p.color.x < 0.0f || p.color.y < 0.0f || p.color.z < 0.0f)
        w = "colour not finite and at least 0";
    else if (p.faces > 0x3f)
        w = "face mask past six faces";
    if (why) *why = w;
    return !w;
}

bool lamp_params::load(archive_stream& ar, const char* owner) {
    io(ar, "light_type", type);
    io(ar, "light_range", range);
    io(ar, "light_cone", cone);
    io(ar, "light_color", io_color(color));
    io(ar, "light_texture", texture);
    io(ar, "light_faces", faces);
    io(ar, "light_sliced", sliced);
    if (ar.failed()) return false;
    const char* why = nullptr;
    if (!lamp_params_valid(*this, &why)) {
        log_printf("! lamp '%s': %s: it stays dark", owner, why);
        return false;
    }
    return true;
}

void lamp_params::save(archive_stream& ar) const {
    lamp_params c = *this;
    io(ar, "light_type", c.type);
    io(ar, "light_range", c.range);
    io(ar, "light_cone", c.cone);
    io(ar, "light_color", io_color(c.color));
    io(ar, "light_texture", c.texture);
    io(ar, "light_faces", c.faces);
    io(ar, "light_sliced", c.sliced);
}

bool lamp::load_config(archive_stream& ar, uint16_t version) {
    if (!centity::load_config(ar, version)) return false;
    // A torch's flame carries no lamp record.
    if (is_flame()) return true;
    light_ok = light_config.load(ar, name.is_null() ? "" : name.c_str());
    // A refused light leaves the lamp in the level, dark.
    if (ar.failed()) return false;
    if (light_ok) create_light();
    return true;
}

void lamp::save_config(archive_stream& ar) {
    centity::save_config(ar);
    if (!is_flame()) light_config.save(ar);
}

void lamp::create_light() {
    if (!light) {
        light = g_render ? g_render->create_light() : render_light::create();
        if (!light) return;
        light_hold = ref_ptr<ref_counted>::adopt(light);
    }
    matrix m;
    get_xform(m);
    light_params& d = light->params;
    light->begin_edit();
    d.flags = (d.flags & ~(light_flag_type_mask | light_flag_face_mask | light_flag_sliced)) |
              (uint32_t(light_config.type) & light_flag_type_mask) |
              (uint32_t(light_config.faces) << light_flag_face_shift) |
              (light_config.sliced ? light_flag_sliced : 0u);
    d.position = {m.m[3][0], m.m[3][1], m.m[3][2]};
    // The light looks along the pose's third axis, turned about it by the first.
    d.direction = {m.m[2][0], m.m[2][1], m.m[2][2]};
    d.second_axis = {m.m[0][0], m.m[0][1], m.m[0][2]};
    d.cone_angle = light_config.cone;
    d.colour = light_config.color;
    d.texture = light_config.texture;
    d.box_size = {light_config.range, light_config.range};
    d.set_range(light_config.range);
    light->set_enabled(true);
}
