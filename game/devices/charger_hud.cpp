/*
 * Runs the needle and the camera track of a charger's first-person model. Making the visual starts
 * the needle's sequence on one channel and a splash is laid over it on a second; both channel
 * members use -1 for none. Sequence starts and splashes share the same stop-then-play pair, which
 * finds the running track by one fixed name instead of keeping a pointer to it. Track names come
 * from the record behind keys(), so without a record no track starts.
 */
#include "game/devices/charger_hud.h"

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "game/devices/device_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

charger* charger_of(const weak_ref& link) {
    inventory_item* item = uobject_cast<inventory_item>(link.get<uobject>());
    return item ? item->item_charger() : nullptr;
}

const char* owner_name(const weak_ref& link) {
    const charger* c = charger_of(link);
    return c && !c->name.is_null() ? c->name.c_str() : "";
}

camera_manager* game_cameras() {
    return g_game ? g_game->records.cameras : nullptr;
}

} // namespace

const str_shared& charger_hud_item::track_name() {
    static const str_shared name("charger_track");
    return name;
}

bool charger_hud_item::create_visual() {
    if (!chud_item::create_visual()) return false;
    const int32_t seq = find_sequence(str_shared("arrow"));
    // A model without an "arrow" sequence still counts as created: the channel stays -1 and
    // destroy_visual() has no needle to stop.
    arrow_channel = seq >= 0 ? start_channel(seq, false, false, 0xFFFFFFFFu, delegate()) : -1;
    splash_channel = -1;
    if (hud_anim_debug.get())
        log_printf("* [device] %s: meter needle %s", owner_name(owner_link),
                   arrow_channel >= 0 ? "shown" : "missing from the model");
    return true;
}

void charger_hud_item::destroy_visual() {
    // The needle leaves with the model, however long its fade would be.
    if (arrow_channel >= 0) stop_channel(uint32_t(arrow_channel), 3.4028235e37f);
    // Back to -1, so that a splash on the next model does not restart a channel number left from
    // this one.
    arrow_channel = splash_channel = -1;
    stop_charger_track();
    chud_item::destroy_visual();
}

str_shared charger_hud_item::track_for(const charger_section& k, const str_shared& sequence) {
    // Empty names are refused here and empty record keys in the loop, so an unset key never
    // matches a nameless sequence. If two keys name the same sequence, the earlier row wins.
    if (sequence.empty()) return str_shared();
    const std::pair<const str_shared*, const str_shared*> table[] = {
        {&k.anim_pump_fast, &k.camera_track_pump_fast},
        {&k.anim_time_in, &k.camera_track_time_in},
        {&k.anim_time_out, &k.camera_track_time_out},
        {&k.anim_time_idle, &k.camera_track_time_idle}};
    for (const auto& [seq, track] : table)
        if (!seq->empty() && *seq == sequence) return *track;
    return str_shared();
}

void charger_hud_item::on_sequence_start(const str_shared& name) {
    chud_item::on_sequence_start(name);
    // Stopped before the record is looked at, so a sequence without a track of its own still ends
    // the one playing.
    stop_charger_track();
    const charger_section* k = keys();
    if (!k) return;
    const str_shared track = track_for(*k, name);
    if (!track.empty()) play_charger_track(track);
}

void charger_hud_item::splash() {
    ++splashes;
    if (sequence) {
        const int32_t seq = find_sequence(str_shared("arrow_splash"));
        // Forced: a shiver still running starts over.
        if (splash_channel >= 0 && channel_sequence(splash_channel) == seq)
            restart_channel(uint32_t(splash_channel));
        else if (seq >= 0)
            splash_channel = start_channel(seq, true, true, 0xFFFFFFFFu, delegate());
    }
    // Outside the test above: the track restarts even when the needle has no splash to show.
    stop_charger_track();
    const charger_section* k = keys();
    if (k) play_charger_track(k->camera_track_pump_fast);
}

bool charger_hud_item::play_charger_track(const str_shared& track) {
    if (track.empty()) return false;
    camera_track_player* t = play_camera_track(track, true, 1, 0.0f, -1.0f, 0.0f);
    if (hud_anim_debug.get())
        log_printf("* [device] %s: charger_track \"%s\"%s", owner_name(owner_link), track.c_str(),
                   t ? "" : " (not played)");
    if (!t) return false;
    camera_manager* cams = game_cameras();
    if (!cams) return true;
    // Renamed, so that the next stroke, move of the meter or the model's end find it by one name.
    lock_guard<spin_lock> g(cams->lock);
    t->name = track_name();
    return true;
}

// Works by name alone, so it stops the track whichever charger item started it.
void charger_hud_item::stop_charger_track() {
    if (camera_manager* cams = game_cameras()) cams->stop_track(track_name(), -1.0f);
}
