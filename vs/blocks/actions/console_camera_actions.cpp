#include "vs/blocks/actions/console_camera_actions.h"

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"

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
