#include "vs/blocks/engine_actions.h"
#include "core/seams/seam.h"

#include <atomic>
#include <new>
#include <string>

#include "core/archive/archive_io.h"
#include "vs/registry/block_registry.h"

namespace {

ORVEL_SEAM(vs_engine_ops, g_engine_ops, "vs_engine_ops");

// ASCII only: names are content identifiers, never text.
str_shared lower_ascii_name(const str_shared& s) {
    if (!s.c_str()) return s;
    std::string t(s.c_str());
    bool changed = false;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
            changed = true;
        }
    return changed ? str_shared(t.c_str()) : s;
}

} // namespace

bool lower_name_io::read(archive_stream& ar, uint64_t key, const char* name) {
    const bool ok = io(ar, key, name, v);
    v = lower_ascii_name(v);
    return ok;
}

void lower_name_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    io(ar, key, name, v);
}

void vs_set_engine_ops(vs_engine_ops* ops) {
    g_engine_ops.store(ops, std::memory_order_release);
}

vs_engine_ops* vs_get_engine_ops() {
    return g_engine_ops.load(std::memory_order_acquire);
}

action_set_env_layer::action_set_env_layer()
    : activate_input(this, member_function<&action_set_env_layer::activate>()) {}

void action_set_env_layer::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_set_env_layer::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_set_env_layer::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_set_env_layer::copy_from(const action_set_env_layer& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_set_env_layer::activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->set_zone_layer(zone, layer);
}

action_view_distance::action_view_distance()
    : activate_input(this, member_function<&action_view_distance::activate>()) {}

void action_view_distance::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_view_distance::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_view_distance::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_view_distance::copy_from(const action_view_distance& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_view_distance::activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->set_view_distance(distance, time);
}

action_portal_throughput::action_portal_throughput()
    : activate_input(this, member_function<&action_portal_throughput::activate>()) {}

void action_portal_throughput::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void action_portal_throughput::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_portal_throughput::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_portal_throughput::copy_from(const action_portal_throughput& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_portal_throughput::activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops())
        ops->set_portal_throughput(portal_name, throughput, transition_time, geom_culling);
}

// ---- music ---------------------------------------------------------------------------------------

void action_set_music_scheme::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "scheme_name", io_tagged(archive_string_kind::choose, scheme_name));
}

void action_set_music_scheme::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_set_music_scheme::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_set_music_scheme::copy_from(const action_set_music_scheme& o) {
    base_action::copy_from(o);
    scheme_name = o.scheme_name;
}

void action_set_music_scheme::on_activate() {
    base_action::on_activate();
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->set_music_scheme(scheme_name);
    finish_once();
}

void action_play_music_theme::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "theme_name", io_tagged(archive_string_kind::choose, theme_name));
}

void action_play_music_theme::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_play_music_theme::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_play_music_theme::copy_from(const action_play_music_theme& o) {
    base_action::copy_from(o);
    theme_name = o.theme_name;
}

void action_play_music_theme::on_activate() {
    base_action::on_activate();
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->play_music_theme(theme_name);
    finish_once();
}

void action_stop_music::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "fade_out", fade_out);
}

void action_stop_music::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_stop_music::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_stop_music::copy_from(const action_stop_music& o) {
    base_action::copy_from(o);
    fade_out = o.fade_out;
}

void action_stop_music::on_activate() {
    base_action::on_activate();
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->stop_music(fade_out);
    finish_once();
}
