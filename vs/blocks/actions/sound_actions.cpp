/*
 * Starts and stops sounds on the entities that a block's "target" pin leads to, and parks or
 * resumes them from a separate control block. A play block owns one request; activation hands it
 * to each live target's script target with up to two delegates, through which the entity calls
 * back to fire "start" and end the action. Stopping and releasing pass the same request again, so
 * it must outlive the entities' use of it, and unlink has to run before the block is destroyed.
 * The control block owns no request: it notes the wanted mode, then walks its targets.
 */
#include "vs/blocks/actions/sound_actions.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "sound/manager/sound_manager.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

// Gives a text name to the same member function that start_delegate binds, so the two have to
// change together.
member_callback_registration reg_on_start("action_play_sound:on_start",
                                          member_function<&action_play_sound::on_sound_start>(),
                                          callback_kind::block);

// Null without an entity interface, for a dead reference or for an entity with no script target;
// callers test for it and skip such targets silently.
vs_script_target* sound_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}

// Playback option bits 0, 2 and 3 set, bit 1 (looped) clear.
constexpr uint8_t default_flags0 = 0x1 | 0x4 | 0x8;

} // namespace

action_play_sound::action_play_sound() : action(true) {
    request.flags0 = default_flags0;
    request.fade_seconds = stop_interval;
    // The request points back at its owner, which is why copy_from leaves this field alone.
    request.block = this;
}

// The container stops every block (unlink) before it destroys them; by then the entity blocks
// "target" leads to may be gone.
action_play_sound::~action_play_sound() {
    start.reset();
}

// Built anew for each play, so a link added to "start" later counts only for sounds started after
// it.
delegate action_play_sound::start_delegate() {
    if (start.empty()) return {};
    return delegate(this, member_function<&action_play_sound::on_sound_start>()).tagged(delegate::tag_block);
}

delegate action_play_sound::end_delegate() {
    if (finish.empty()) return {};
    // "action_play_sound:on_end" is a second name of the action's end; saved games hold the first.
    return delegate(this, member_function<&base_action::finish_once>()).tagged(delegate::tag_block);
}

// Nothing here limits repeats: three targets whose sounds start signal "start" three times.
void action_play_sound::on_sound_start() {
    start.signal();
}

void action_play_sound::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    if (!ents || !entity.is_alive()) return;
    // An empty name is logged and nothing is handed over, so this target never calls back to start
    // or finish the block.
    if (request.sound.name.empty()) {
        const str_shared name = ents->name_of(entity);
        log_printf("!G cannot play empty sound [%s]", name.c_str() ? name.c_str() : "");
        return;
    }
    if (vs_script_target* t = ents->script_target(entity))
        t->vs_play_sound(request, start_delegate(), end_delegate());
}

void action_play_sound::deactivate_target(const weak_ref& entity) {
    // activate_target starts nothing under an empty name, so there is nothing to stop.
    if (request.sound.name.empty()) return;
    if (vs_script_target* t = sound_target_of(entity)) t->vs_stop_sound(request);
}

void action_play_sound::forget_target(const weak_ref& entity) {
    if (vs_script_target* t = sound_target_of(entity)) t->vs_release_sound_request(request);
}

// Entities hold the request and delegates bound to this block, and must drop them while the block
// and its target links still exist. The destructor does not do this.
void action_play_sound::unlink() {
    for_each_target(target, delegate(this, member_function<&action_play_sound::forget_target>()), true);
}

void action_play_sound::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &start, "start");
    visit(user, &finish, "finish");
}

void action_play_sound::io_props(archive_stream& ar, bool reading) {
    // Loading and saving share this function, which keeps their keys in the same order. The name
    // goes through a local because sound_find fills request.sound from it further down.
    str_shared name = request.sound.name;
    io(ar, "sound", io_tagged(archive_string_kind::sound, name));
    io(ar, "volume", request.volume);
    io(ar, "sound_filter", request.filter);
    io(ar, "sound_bus", request.bus);
    io(ar, "flags0", io_bits8(request.flags0));
    uint32_t ai_type = uint32_t(request.ai_sound_type);
    io(ar, "ai_sound_type", ai_type);
    io(ar, "stop_interval", stop_interval);
    io(ar, "startus_intervalus", request.factor);
    io(ar, "play_as_music", play_as_music);
    // Saving ends here; the corrections below apply only to values just read.
    if (!reading) return;
    request.ai_sound_type = int32_t(ai_type);
    // The negated test also catches NaN, which fails every comparison: NaN and -1 both become 0,
    // and 3.5 is then cut to 2.
    if (!(request.volume >= 0.0f)) request.volume = 0.0f;
    if (request.volume > max_volume) request.volume = max_volume;
    request.fade_seconds = stop_interval;
    // Must come before the bus is chosen. With flags0 at its default 13, bit 3 is set, so the
    // option is cleared and the bus stays as read; with 5 it stays on and bus 1 replaces the one
    // read.
    if (play_as_music && (request.flags0 & vs_sound_request::flag_b_bit)) play_as_music = false;
    if (play_as_music) request.bus = music_bus;
    // Bound to the library's item now, so that the first play finds it; without a sound system
    // the name alone is kept.
    sound_find(request.sound, name);
    // Keeps an unresolved name, so that a later save still writes it and activation does not take
    // the sound for empty.
    if (request.sound.name.empty()) request.sound.name = name;
}

void action_play_sound::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    io_props(ar, true);
}

void action_play_sound::save_props(archive_stream& ar) {
    io_pos(ar);
    io_props(ar, false);
}

void action_play_sound::copy_from(const action_play_sound& o) {
    base_action::copy_from(o);
    // The clone names the same sound but shares nothing that plays.
    request.sound.release();
    // Copied field by field, not by assigning the whole request, since request.block must go on
    // pointing at this clone.
    request.sound.name = o.request.sound.name;
    request.sound.id = o.request.sound.id;
    request.sound.item = o.request.sound.item;
    request.sound.selection = o.request.sound.selection;
    request.volume = o.request.volume;
    request.filter = o.request.filter;
    request.bus = o.request.bus;
    request.flags0 = o.request.flags0;
    request.ai_sound_type = o.request.ai_sound_type;
    request.factor = o.request.factor;
    request.fade_seconds = o.request.fade_seconds;
    stop_interval = o.stop_interval;
    play_as_music = o.play_as_music;
}

action_play_sound_ex::action_play_sound_ex() {
    request.importance = 100;
    request.delay_ms = 100;
}

void action_play_sound_ex::load_props(archive_stream& ar, uint16_t version) {
    action_play_sound::load_props(ar, version);
    uint8_t importance = uint8_t(request.importance);
    io(ar, "importance", importance);
    request.importance = importance;
    io(ar, "falloff", request.falloff_ms);
    uint8_t flags = uint8_t(request.flags);
    // The key depends on the version: a 2 under "queueing" in version 16 becomes 3, while a 2
    // under "flags" in version 17 stays 2. Saving writes only "flags".
    if (version <= last_queueing_version) {
        io(ar, "queueing", flags);
        if (flags > 1) flags = 3;
    } else {
        io(ar, "flags", flags);
    }
    request.flags = flags;
    io(ar, "delay", request.delay_ms);
}

void action_play_sound_ex::save_props(archive_stream& ar) {
    action_play_sound::save_props(ar);
    // Stored as one byte, so importance must stay within 0 to 255; 300 would be saved as 44.
    uint8_t importance = uint8_t(request.importance);
    io(ar, "importance", importance);
    io(ar, "falloff", request.falloff_ms);
    uint8_t flags = uint8_t(request.flags);
    io(ar, "flags", flags);
    io(ar, "delay", request.delay_ms);
}

void action_play_sound_ex::copy_from(const action_play_sound_ex& o) {
    action_play_sound::copy_from(o);
    request.importance = o.request.importance;
    request.falloff_ms = o.request.falloff_ms;
    request.flags = o.request.flags;
    request.delay_ms = o.request.delay_ms;
}

namespace {
using sound_control = action_play_sound_ex_control;
} // namespace

action_play_sound_ex_control::action_play_sound_ex_control()
    : interrupt_restart_input(this, member_function<&sound_control::interrupt_restart>()),
      play_finish_input(this, member_function<&sound_control::play_finish>()),
      resume_input(this, member_function<&sound_control::resume>()),
      interrupt_finish_input(this, member_function<&sound_control::interrupt_finish>()),
      play_restart_input(this, member_function<&sound_control::play_restart>()) {}

// The entity blocks "target" leads to may be gone by now.
action_play_sound_ex_control::~action_play_sound_ex_control() {
    target.reset();
}

void action_play_sound_ex_control::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &interrupt_restart_input, "interrupt -> restart");
    visit(user, &play_finish_input, "play -> finish");
    visit(user, &resume_input, "resume");
    visit(user, &interrupt_finish_input, "interrupt -> finish");
    visit(user, &play_restart_input, "play -> restart");
}

void action_play_sound_ex_control::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
}

void action_play_sound_ex_control::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    // Load and save must spell this key identically, or stored settings no longer match.
    io(ar, "interrupt_ovewrite", overwrite);
}

void action_play_sound_ex_control::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "interrupt_ovewrite", overwrite);
}

// The input delegates are not copied: the constructor bound them to this block, and copies would
// drive the source block instead. stop_ and restart_ are set before each use.
void action_play_sound_ex_control::copy_from(const action_play_sound_ex_control& o) {
    set_class_id(o.class_id());
    target.assign(o.target.begin(), o.target.end());
    overwrite = o.overwrite;
}

// The per-target delegate receives only the entity, so the mode travels in members that must be
// set before the walk; "interrupt -> finish", for one, sets stop_ true and restart_ false.
void action_play_sound_ex_control::interrupt(bool stop, bool restart) {
    stop_ = stop;
    restart_ = restart;
    for_each_target(target, delegate(this, member_function<&sound_control::interrupt_target>()), false);
}

void action_play_sound_ex_control::interrupt_target(const weak_ref& entity) {
    if (vs_script_target* t = sound_target_of(entity)) t->vs_interrupt_sound(stop_, restart_, overwrite);
}

void action_play_sound_ex_control::resume() {
    for_each_target(target, delegate(this, member_function<&sound_control::resume_target>()), false);
}

// No mode is passed, because the restart value given at the interrupt already settled whether the
// sound replays or completes.
void action_play_sound_ex_control::resume_target(const weak_ref& entity) {
    if (vs_script_target* t = sound_target_of(entity)) t->vs_resume_sound();
}
