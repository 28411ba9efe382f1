#include "vs/blocks/actions/console_camera_actions.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "vs/blocks/engine_actions.h"
#include "vs/u_vs_core/vs_script_target.h"

void action_console_echo::on_activate() {
    action_console_command::on_activate();
    finish_once();
}

void action_console_echo::issue(const char* line) {
    log_printf("%s", line);
}

void action_light_scale::on_activate() {
    base_action::on_activate();
    activated = 1;
    console::instance()->queue("%s %.2f", console_variable, double(multiplier));
    finish_once();
}

void action_light_scale::on_deactivate() {
    base_action::on_deactivate();
    activated = 0;
    console::instance()->queue("%s 1", console_variable);
}

// Quietly: the blocks its "finish" leads to may be gone already.
action_light_scale::~action_light_scale() {
    if (!activated) return;
    activated = 0;
    console::instance()->queue("%s 1", console_variable);
}

void action_light_scale::unlink() {
    if (activated) on_deactivate();
}

void action_light_scale::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    fields_io_props(ar, version, *this);
}
void action_light_scale::save_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}
void action_light_scale::load_state(archive_stream& ar) {
    base_action::io_state(ar);
    fields_io_state(ar, *this);
    // The level this state came with starts at the game's own scale (the one it replaced gave its
    // scale back as it went): a block saved active applies its scale again once its script starts,
    // or now when the script runs already.
    restored_ = false;
    if (!activated || ar.failed()) return;
    const vs_container* c = owner_container();
    if (c && c->is_active())
        console::instance()->queue("%s %.2f", console_variable, double(multiplier));
    else
        restored_ = true;
}

void action_light_scale::stop() {
    // The stop pass of the script's start keeps a restored scale.
    if (!restored_) unlink();
}

void action_light_scale::start() {
    base_action::start();
    if (!restored_) return;
    restored_ = false;
    if (activated) console::instance()->queue("%s %.2f", console_variable, double(multiplier));
}
void action_light_scale::save_state(archive_stream& ar) {
    base_action::io_state(ar);
    fields_io_state(ar, *this);
}
void action_light_scale::copy_from(const action_light_scale& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

namespace {
bool lives(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    return ents ? ents->is_alive_entity(entity) : entity.is_alive();
}
} // namespace

void action_view_entity::activate_target(const weak_ref& entity) {
    vs_engine_ops* ops = vs_get_engine_ops();
    if (!ops || !lives(entity) || !ops->set_view_entity(entity)) return;
    finish_once();
}

namespace {
float heading_of(const matrix& m) {
    const float* r0 = m.m[0];
    const float* r1 = m.m[1];
    const float* r2 = m.m[2];
    // Looking straight up or down the forward row has no heading left: the right row's has.
    return std::sqrt(r1[1] * r1[1] + r0[1] * r0[1]) > 1.9073486e-6f ? std::atan2(r2[0], r2[2])
                                                                    : std::atan2(-r0[2], r0[0]);
}
} // namespace

matrix move_to_camera_pose(const matrix& camera, const matrix* pose, const vec3f* eye) {
    matrix out = camera;
    if (pose && eye) {
        const float h = heading_of(camera);
        matrix::set_euler(out, 0.0f, h, 0.0f);
        // The feet from the eye, turned with the body from its old heading to the new one.
        const float x = pose->m[3][0] - eye->x, y = pose->m[3][1] - eye->y, z = pose->m[3][2] - eye->z;
        const float d = h - heading_of(*pose), c = std::cos(d), s = std::sin(d);
        out.m[3][0] = camera.m[3][0] + x * c + z * s;
        out.m[3][1] = camera.m[3][1] + y;
        out.m[3][2] = camera.m[3][2] - x * s + z * c;
    }
    for (int i = 0; i < 3; ++i)
        out.m[i][3] = 0.0f;
    out.m[3][3] = 1.0f;
    return out;
}

void action_move_to_camera::activate_target(const weak_ref& entity) {
    vs_engine_ops* ops = vs_get_engine_ops();
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && lives(entity) ? ents->script_target(entity) : nullptr;
    matrix camera, pose;
    if (!ops || !t || !ops->camera_pose(camera)) return;
    vec3f eye;
    const bool creature = ops->creature_eye(entity, eye) && t->vs_world_pose(pose);
    t->vs_place(move_to_camera_pose(camera, creature ? &pose : nullptr, creature ? &eye : nullptr),
                vec3f{0, 0, 0}, 0);
    finish_once();
}
