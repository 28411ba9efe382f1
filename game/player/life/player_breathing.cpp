// The player's breath under the gas mask: as the filter runs down the breathing strains, a third of
// the filter crossed sounds its border, and an empty filter chokes the view with the suffocation
// track. The mask tells the player each frame it is worn, and when it is put on or comes off.
#include <algorithm>

#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/player/player_classes.h"
#include "sound/manager/sound_manager.h"

namespace {

// The player's copies of the class record's sounds: heartbeat, the four breaths (empty, to a
// third, to two thirds, above), the two borders, the bullet fly-by.
constexpr uint32_t breath_first = 1, border_33_00 = 5, border_66_33 = 6;

} // namespace

uint32_t cplayer::breathing_level(float fraction) {
    if (fraction > 2.0f / 3.0f) return 3;
    if (fraction > 1.0f / 3.0f) return 2;
    return fraction > 0.0f ? 1u : 0u;
}

bool cplayer::play_own_sound(sound_ref& s) {
    if (!g_sound || s.name.empty()) return false;
    if (!s.sound) sound_find(s, s.name);
    sound_params p;
    sound_params_init(p, get_self_ref(), false, 0, 0);
    // Heard at the listener: the player's own breath.
    p.flags |= sound_params::flag_non_positional;
    if (g_sound->play(s, p, 0, get_self_ref())) return true;
    s.cancel();
    return false;
}

void cplayer::update_breathing(float before, float after) {
    const uint32_t level = breathing_level(after);
    sound_ref& breath = sounds[breath_first + level];
    breath.drop_finished();
    if (!breath.is_playing()) {
        play_own_sound(breath);
        if (level == 0 && player_params) start_camera_track(player_params->suffocation_track, 0, -1.0f);
    }
    breath.set_volume(std::max(1.0f - after, 0.33f));
    if (before > 2.0f / 3.0f && after < 2.0f / 3.0f)
        play_own_sound(sounds[border_66_33]);
    else if (before > 1.0f / 3.0f && after < 1.0f / 3.0f)
        play_own_sound(sounds[border_33_00]);
}

void cplayer::stop_breathing() {
    for (uint32_t i = breath_first; i <= border_66_33; ++i)
        sounds[i].cancel();
    if (is_level_player() && player_params) stop_camera_track(player_params->suffocation_track, -1.0f);
}

void cplayer::on_gasmask_removed() {
    if (!is_level_player()) return;
    stop_breathing();
    play_scheme("gmSndRemoved");
}

void cplayer::on_gasmask_taken_off() {
    if (!is_level_player()) return;
    stop_breathing();
    play_scheme("gmSndTakenOff");
}

void cplayer::begin_gasmask_replace(uint32_t interval_ms, const weak_ref& mask) {
    gasmask_replacing = mask;
    gasmask_replace_due = g_engine.timer.game_ms + interval_ms;
}

void cplayer::end_gasmask_replace() {
    gasmask_replacing.reset();
    gasmask_replace_due = 0;
}

void cplayer::update_gasmask_replace() {
    if (!gasmask_replacing.is_alive() && gasmask_replace_due == 0) return;
    uobject* mask = gasmask_replacing.get<uobject>();
    // The release of a held use on a lying item ends the use without its hold end: the key's
    // state tells whether the take goes on.
    if (!mask || !mask->is_alive() || !use_key_down) {
        end_gasmask_replace();
        return;
    }
    if (g_engine.timer.game_ms < gasmask_replace_due) return;
    // The mask's hold end: it ends the replace here and sends the take every peer runs.
    mask->use_hold_release(this);
    if (gasmask_replacing.get<uobject>() == mask) end_gasmask_replace();
}
