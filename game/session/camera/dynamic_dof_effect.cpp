// The script's depth of field: the focus follows an entity's distance from the view entity.
#include "game/session/camera/dynamic_dof_effect.h"

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"

#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"

extern console_var<int32_t> g_log_player;

namespace {
// The effect that plays now; cleared by its destruction.
dynamic_dof_effect* playing_effect = nullptr;

vec3f world_position(const uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}
} // namespace

dynamic_dof_effect::dynamic_dof_effect(const weak_ref& f, float n, float far)
    : focus(f), near_off(n), far_off(far) {
    name = str_shared("cdofcam");
    playing_effect = this;
}

dynamic_dof_effect::~dynamic_dof_effect() {
    if (playing_effect == this) playing_effect = nullptr;
}

dynamic_dof_effect* dynamic_dof_effect::current() {
    return playing_effect;
}

void dynamic_dof_effect::planes_at(const vec3f& f, const vec3f& view, float n, float far, float (&out)[3]) {
    const float d = ::length(f - view);
    out[0] = d - n;
    out[1] = d;
    out[2] = d + far;
}

bool dynamic_dof_effect::focus_and_view(vec3f& at, vec3f& view) const {
    uobject* viewer = g_level ? g_level->view_entity() : nullptr;
    uobject* target = focus.get<uobject>();
    if (!viewer || !target) return false;
    at = world_position(*target);
    view = world_position(*viewer);
    return true;
}

bool dynamic_dof_effect::update(float frame_seconds) {
    (void)frame_seconds;
    vec3f at, view;
    // A stop by the camera manager (by name or owner) ends it as well.
    if (stop_requested || weight_target == 0.0f || !focus_and_view(at, view)) {
        stop_requested = true;
        state = (state | state_finished) & ~state_started;
        return false;
    }
    float p[3];
    planes_at(at, view, near_off, far_off, p);
    for (int i = 0; i < 3; ++i)
        channels[9 + i] = p[i];
    if (!planes_told && g_log_player.get()) {
        const uobject* f = focus.get<uobject>();
        log_printf("* [camera] cdofcam on %s: near %.2f, focus %.2f, far %.2f",
                   f && !f->name.is_null() ? f->name.c_str() : "", p[0], p[1], p[2]);
    }
    planes_told = true;
    return true;
}

bool dynamic_dof_effect::io_kind_state(archive_stream& ar) {
    entity_link_services* s = object_links_entity_services();
    uint16_t id = link_no_id;
    // A save from before the effect kept these has none: the effect then stops for want of a focus.
    if (!ar.is_writer() && !ar.next_key_is(0, "_focus")) return true;
    if (ar.is_writer()) {
        ref_counted* e = focus.get<ref_counted>();
        if (s && e) id = s->entity_id(e);
    }
    io(ar, "_focus", id);
    io(ar, "near_off", near_off);
    io(ar, "far_off", far_off);
    if (!ar.is_writer()) {
        focus = s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
        planes_told = false;
    }
    return !ar.failed();
}
