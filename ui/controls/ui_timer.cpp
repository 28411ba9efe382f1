/*
 * Counts down to a menu's handler and holds a menu's sound. The timer's update() sets a due time
 * from the real-time clock, and tick() compares the clock with it, then moves it on or stops it
 * before calling the handler. The sound is looked up once at load; play() starts it or fades it
 * out, and the closing of the menu drops or cancels it.
 */
#include "ui/controls/ui_timer.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

namespace {

// The period in whole milliseconds, kept inside the clock's signed range.
int32_t timer_period_ms(float seconds) {
    const double ms = double(seconds) * 1000.0;
    // Written as a negated test so that a NaN gives 0 as well.
    if (!(ms > 0.0)) return 0;
    // The cap is about 11.5 days and keeps the conversion to int32_t in range.
    return ms < 1.0e9 ? int32_t(ms) : 1000000000;
}

} // namespace

bool ui_timer::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "time", time) && ok;
    ok = io(ar, "on_timer_handler", handler) && ok;
    bool b = looped != 0;
    ok = io(ar, "looped", b) && ok;
    looped = b ? 1 : 0;
    return ok && !ar.failed();
}

void ui_timer::save(archive_stream& ar) const {
    ui_control::save(ar);
    str_shared h = handler;
    io(ar, "time", time);
    io(ar, "on_timer_handler", h);
    io(ar, "looped", looped != 0);
}

bool ui_timer::update() {
    if (!ui_control::update()) return false;
    ui_control_env& env = ui_control_env_current();
    const int32_t now = int32_t(env.real_ms());
    const int32_t d = timer_period_ms(time);
    // Added as unsigned, since signed overflow is undefined. With a time of 0 or less the timer is
    // due at once, and a looped one then fires at each tick.
    due_ms = int32_t(uint32_t(now) + uint32_t(d));
    env.set_countdown_due(uint32_t(due_ms));
    return true;
}

void ui_timer::tick() {
    // Hiding the timer does not move its due time: if that passes meanwhile, the handler runs at
    // the first tick after it is shown again.
    if (!visible || due_ms == -1) return;
    ui_control_env& env = ui_control_env_current();
    const int32_t now = int32_t(env.real_ms());
    if (now < due_ms) return;
    // Counted from the tick that fired: late ticks do not pile up.
    due_ms = looped ? int32_t(uint32_t(now) + uint32_t(timer_period_ms(time))) : -1;
    // Called last, so a due time set by the handler itself is not overwritten here.
    if (!handler.empty()) env.call_handler(handler, this, str_shared(""));
}

bool ui_sound::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    str_shared name = sound.name;
    ok = io(ar, "sound", io_tagged(archive_string_kind::sound, name)) && ok;
    sound.release();
    if (!name.empty()) sound_find(sound, name);
    ok = io(ar, "sound_volume", volume) && ok;
    bool b = looped != 0;
    ok = io(ar, "looped", b) && ok;
    looped = b ? 1 : 0;
    ok = io(ar, "accrue", accrue) && ok;
    ok = io(ar, "falloff", falloff) && ok;
    return ok && !ar.failed();
}

void ui_sound::save(archive_stream& ar) const {
    ui_control::save(ar);
    str_shared name = sound.name;
    io(ar, "sound", io_tagged(archive_string_kind::sound, name));
    io(ar, "sound_volume", volume);
    io(ar, "looped", looped != 0);
    io(ar, "accrue", accrue);
    io(ar, "falloff", falloff);
}

void ui_sound::play(bool on) {
    if (sound.name.empty() && !sound.sound) return;
    if (!on) {
        if (sound.is_playing()) sound.stop_fade(falloff);
        return;
    }
    if (sound.is_playing()) return;
    sound_params p;
    p.flags = looped ? play_flags_looped : play_flags;
    p.fade_in = accrue;
    p.volume = 1.0f;
    p.index = -1;
    p.tag = 255;
    // The start parameters carry full volume; the control's own volume goes onto the sound once it
    // has started.
    if (ui_control_env_current().play_sound(sound, &p)) sound.set_volume(volume);
}

void ui_sound::on_menu_deactivate() {
    if (!sound.sound) return;
    // A finished sound only needs its references dropped; one still running has to be cancelled.
    if (sound.sound->finished()) {
        sound.sound.reset();
        sound.owner.reset();
    } else {
        sound.cancel();
    }
}
