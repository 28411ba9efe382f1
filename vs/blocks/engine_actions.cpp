/*
 * Turns block activations into calls on one process-wide vs_engine_ops, installed from outside
 * through vs_set_engine_ops. An activation fetches the pointer afresh, and with none installed the
 * engine call is skipped. Blocks built directly on vs_block bind an "activate" delegate to
 * themselves, while those on base_action override on_activate and signal through finish_once.
 * Frame-rate measuring spans two events, started on activation and evaluated on deactivation, and
 * texture prestreaming goes through a queued call first.
 */
#include "vs/blocks/engine_actions.h"
#include "core/seams/seam.h"

#include <atomic>
#include <cmath>
#include <new>
#include <string>

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/registry/block_registry.h"

namespace {

ORVEL_SEAM(vs_engine_ops, g_engine_ops, "vs_engine_ops");

// ASCII only: names are content identifiers, never text.
str_shared lower_ascii_name(const str_shared& s) {
    // A null string goes back as it is, since std::string can't be built from a null pointer.
    if (!s.c_str()) return s;
    std::string t(s.c_str());
    bool changed = false;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
            changed = true;
        }
    // A name with no capitals returns the caller's own str_shared, so a new one is made only when
    // a letter changed.
    return changed ? str_shared(t.c_str()) : s;
}

} // namespace

// The lower-casing runs whether or not the read succeeded, so a value already in v is folded too;
// the result still reports the read alone.
bool lower_name_io::read(archive_stream& ar, uint64_t key, const char* name) {
    const bool ok = io(ar, key, name, v);
    v = lower_ascii_name(v);
    return ok;
}

void lower_name_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    io(ar, key, name, v);
}

// The release store pairs with the acquire load in vs_get_engine_ops: a thread that sees the
// pointer also sees the object as it was set up before installation.
void vs_set_engine_ops(vs_engine_ops* ops) {
    g_engine_ops.store(ops, std::memory_order_release);
}

vs_engine_ops* vs_get_engine_ops() {
    return g_engine_ops.load(std::memory_order_acquire);
}

// The delegate holds this block's address, so it belongs to this one object and must not be
// carried over to a copy.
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

// Copies the class id and the members listed in fields(); activate_input isn't listed there, so
// the copy's input keeps calling the copy.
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

void action_portal_throughput::portal_choices(u_vector<str_shared>& out) {
    vs_engine_ops* ops = vs_get_engine_ops();
    if (!ops) return;
    // The names are appended, so the check starts at the old size and ignores entries the caller
    // already had.
    const uint32_t first = out.size();
    ops->portal_names(out);
    static std::atomic<bool> told{false};
    for (uint32_t i = first; i < out.size(); ++i)
        if (!out[i].c_str() || !out[i].c_str()[0]) {
            // exchange returns the earlier value, so just one caller logs even if several threads
            // get here together. One empty name is enough to stop the scan, and the names stay in
            // the list.
            if (!told.exchange(true)) log_printf("#!Empty portal name. Reexport portals.");
            break;
        }
}

void action_portal_throughput::activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops())
        ops->set_portal_throughput(portal_name, throughput, transition_time, geom_culling);
}

// Each threshold reached adds one to -3: 28 fps passes 25 and 20 and gives -1, 22 fps gives -2,
// and exactly 33 gives 0.
int32_t action_measure_fps::quality_step(float fps) {
    return (fps >= 33.0f ? 1 : 0) + (fps >= 25.0f ? 1 : 0) + (fps >= 20.0f ? 1 : 0) - 3;
}

// Unlike the music blocks, this one doesn't call base_action::on_activate; adding that call would
// change when "finish" can fire.
void action_measure_fps::on_activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->start_fps_measure();
}

// Runs the evaluation in stages, and each early return leaves "finish" unsignalled. The measured
// rate is logged before the game and first-run checks, so later runs still report it.
void action_measure_fps::on_deactivate() {
    vs_engine_ops* ops = vs_get_engine_ops();
    if (!ops) return;
    float fps = 0.0f;
    int32_t current = 0;
    const bool game = ops->measure_fps(fps, current);
    log_printf("* auto-quality: fps: %3.1f", double(fps));
    if (!game || !ops->first_run()) return;
    const int32_t step = quality_step(fps);
    // The step is never positive, so the lower bound does the usual work: level 1 at 22 fps gives
    // -1, held at 0. The upper bound matters only if the reported level is above 3.
    int32_t suggested = current + step;
    if (suggested < 0) suggested = 0;
    if (suggested > 3) suggested = 3;
    log_printf("* auto-quality: suggested %d instead of %d", int(suggested), int(current));
    // The second test covers a level already at the bottom: 0 at 22 fps is held at 0, so nothing
    // is queued.
    if (step == 0 || suggested == current) return;
    // The supersampling that keeps the frame time of 33 fps: the square root of fps / 33.
    const double scale = std::sqrt(30.30303 / (1000.0 / double(fps)));
    console* c = console::instance();
    // At 22 fps the scale is the square root of 22 / 33, about 0.816, and both settings get the
    // same value.
    c->queue("r_ssaa_auto %2.3f", scale);
    c->queue("r_supersample %2.3f", scale);
    c->queue("r_quality_level %d", int(suggested));
    c->queue("r_af_level 0");
    c->queue("r_dx11_tess 0");
    c->queue("r_mega_update");
    finish_once();
}

// ---- music ---------------------------------------------------------------------------------------

void action_set_music_scheme::io_props(archive_stream& ar) {
    // One list of keys serves loading and saving, so a property added here is covered both ways;
    // copy_from names its field separately and must be extended too.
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

// The finish comes after the scheme is handed on, and it's signalled even when no engine ops are
// installed.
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

// The queued delegate holds this object's address, so it has to be withdrawn before the object
// goes, or the list would call into freed memory.
action_texture_prestream::~action_texture_prestream() {
    vs_cancel_call(vs_call_lists::link_list, queued_activation());
}

// Queueing and cancelling both build their delegate here, so the two stay identical and the cancel
// can match. Binding the base's virtual on_activate still reaches this class's override.
delegate action_texture_prestream::queued_activation() {
    return delegate(static_cast<base_action*>(this), member_function<&base_action::on_activate>())
        .tagged(delegate::tag_block);
}

void action_texture_prestream::queue_activate() {
    vs_queue_call(vs_call_lists::link_list, queued_activation());
}

// Runs when the link list makes the queued call, not inside queue_activate, so it uses the
// textures and engine ops as they are by then. An empty list just finishes.
void action_texture_prestream::on_activate() {
    base_action::on_activate();
    if (vs_engine_ops* ops = vs_get_engine_ops())
        for (const str_shared& name : textures)
            ops->prestream_texture(name);
    finish_once();
}

void action_texture_prestream::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_texture_prestream::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_texture_prestream::copy_from(const action_texture_prestream& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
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

// "finish" follows the stop request at once and doesn't wait for the fade_out time to pass.
void action_stop_music::on_activate() {
    base_action::on_activate();
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->stop_music(fade_out);
    finish_once();
}
