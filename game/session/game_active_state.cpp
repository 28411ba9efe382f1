/*
 * Connects parts of the running game to the save system as named records, registered in groups
 * when this object is built. For the records written out here, one io_active function serves both
 * directions, asking the archive whether it is writing, and saved_now reports whether there is
 * something to save at the moment. The records hold no game state themselves: they look up the
 * live manager, player or store on each call, so a missing one makes the call fail or, for rich
 * presence and net properties, falls back to local values. Optional logging prints what was saved
 * and loaded for comparison.
 */
#include "game/session/game_active_state.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/xbox_state.h"
#include "game/game_ui.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_view.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "sound/manager/sound_manager.h"

#include <cstdio>

// What a save kept of the camera and what a load gave back, for runs that compare the two.
CONSOLE_VAR(int32_t, g_log_saves, 0, 0, 1, cmd_var,
            "saves: log the camera state saved and loaded (1) or not (0)");

namespace {

// The view distance comes from the global camera view, while the other values come from the
// manager passed in.
void log_camera(const char* what, camera_manager& m) {
    if (!g_log_saves) return;
    log_printf("* [game] camera %s: %u tracks, lock %d, view distance %.2f, at %.2f %.2f %.2f", what,
               m.playing_count(), m.locked ? 1 : 0, double(g_camera_view.distance), double(m.position.x),
               double(m.position.y), double(m.position.z));
}

void log_angle_offset(const char* what, const actor_camera_angle_offset& o) {
    if (!g_log_saves) return;
    log_printf(
        "* [game] camera angle offset %s: enabled %d, delta mode %d, apply deltas %d, vertical %g (old %g), "
        "horizontal %g (old %g)",
        what, o.enabled ? 1 : 0, o.delta_mode ? 1 : 0, o.apply_deltas ? 1 : 0, double(o.view.first),
        double(o.view.last_first), double(o.view.second), double(o.view.last_second));
}

void log_sound(const char* what, const sound_manager& s) {
    if (!g_log_saves) return;
    char buses[sound_manager::bus_count * 24 + 1];
    size_t at = 0;
    for (uint32_t b = 0; b < sound_manager::bus_count && at + 24 < sizeof buses; ++b)
        at += size_t(std::snprintf(buses + at, sizeof buses - at, " %.2f/%.2f/%.2f/%.2f",
                                   double(s.direct_volume(b)), double(s.blend_volume(b)),
                                   double(s.blend_target(b)), double(s.blend_time(b))));
    buses[at] = 0;
    log_printf("* [game] sound %s: scheme '%s', theme '%s', buses%s", what, s.music_scheme_name().c_str(),
               s.music_play_theme_name().c_str(), buses);
}

// Looked up afresh on each call, so no player pointer outlives a level change. Callers treat null
// as having no player to save or load.
cplayer* level_player() {
    igame_level* level = g_level;
    return level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
}

} // namespace

// The registry is given the addresses of this object's members, so the object must stay where it
// is while they are registered, and the game must outlive it because the destructor uses the
// reference again.
game_active_state::game_active_state(igame& game) : game_(game) {
    static const char* const list_keys[2] = {"callbacks_1", "callbacks_3"};
    for (uint32_t i = 0; i < 2; ++i) {
        lists_[i].game = &game;
        // Index 0 serves callback list 1 and index 1 serves list 3, matching the numbers in
        // list_keys. The two must stay in step, or a list would be stored under the other's key.
        lists_[i].list = i == 0 ? 1 : 3;
        game.active_records.add(active_group::level, list_keys[i], &lists_[i]);
    }
    camera_.game = &game;
    game.active_records.add(active_group::level, "camera_manager", &camera_);
    hud_.game = &game;
    game.active_records.add(active_group::level, "hud_manager", &hud_);
    // This record and the next two find their data through globals, so they are given no game
    // pointer.
    game.active_records.add(active_group::level, "player_camera", &player_camera_);
    game.active_records.add(active_group::level, "rich_presence", &presence_);
    game.active_records.add(active_group::level, "net_props", &net_props_);
    // Last of the level's records: what they restore is in place before a saved hint shows again.
    game.active_records.add(active_group::level, "subtitle_manager", &texts_);
    game.active_records.add(active_group::sound, "sound", &sound_);
    game.active_records.add(active_group::ai_groups, "ai_groups", &groups_);
    game_ai_groups_install(true);
}

game_active_state::~game_active_state() {
    for (list_record& l : lists_)
        game_.active_records.remove(&l);
    game_.active_records.remove(&camera_);
    game_.active_records.remove(&hud_);
    game_.active_records.remove(&texts_);
    game_.active_records.remove(&player_camera_);
    game_.active_records.remove(&presence_);
    game_.active_records.remove(&sound_);
    game_.active_records.remove(&groups_);
    game_ai_groups_install(false);
}

// The version is ignored, so the same layout is read whatever version was stored.
bool game_active_state::list_record::io_active(archive_stream& ar, uint16_t) {
    if (!ar.is_writer()) return game->callbacks(list).load(ar, 0);
    game->callbacks(list).save(ar, 0);
    return true;
}

bool game_active_state::camera_record::saved_now() const {
    return !g_engine.network && game->records.cameras;
}

bool game_active_state::camera_record::io_active(archive_stream& ar, uint16_t version) {
    camera_manager* m = game->records.cameras;
    // Checked here as well as in saved_now, because a load can meet a save that has a camera
    // record while no camera manager exists.
    if (!m) return false;
    if (ar.is_writer()) {
        m->save_state(ar);
        log_camera("saved", *m);
        return true;
    }
    // The version goes on to the manager, which is the one place in these records where it is
    // used. A failed load returns before logging, so a "loaded" line always means success.
    if (!m->load_state(ar, version)) return false;
    log_camera("loaded", *m);
    return true;
}

bool game_active_state::hud_record::saved_now() const {
    return !g_engine.network && game->hud;
}

bool game_active_state::hud_record::io_active(archive_stream& ar, uint16_t) {
    ihud_manager* h = game->hud;
    if (!h) return false;
    if (!ar.is_writer()) return h->load_state(ar);
    h->save_state(ar);
    return true;
}

bool game_active_state::texts_record::saved_now() const {
    game_ui* ui = game_ui_installed();
    // The interface itself can decline to have its texts saved. Loading does not ask this again:
    // it needs only an installed interface.
    return !g_engine.network && ui && ui->saves_texts();
}

bool game_active_state::texts_record::io_active(archive_stream& ar, uint16_t) {
    game_ui* ui = game_ui_installed();
    if (!ui) return false;
    if (!ar.is_writer()) return ui->load_texts(ar);
    ui->save_texts(ar);
    return true;
}

bool game_active_state::player_camera_record::saved_now() const {
    return !g_engine.network && level_player();
}

bool game_active_state::player_camera_record::io_active(archive_stream& ar, uint16_t) {
    cplayer* p = level_player();
    if (!p) return false;
    // The angle offset goes first, as an actor's does before its camera.
    actor_camera_angle_offset& o = p->camera.angle_offset;
    // The writer produces just the newest layout, the angle offset followed by the full camera;
    // the older ones are only ever read.
    if (ar.is_writer()) {
        o.save_state(ar);
        log_angle_offset("saved", o);
        return p->camera.io(ar);
    }
    // Older saves hold the camera alone: before the station mode kept its last yaw and pivots, only
    // that mode's base state; then with them. Every field has a fixed size, so the record's size
    // tells the three layouts apart.
    const uint32_t left = ar.bytes_left(0);
    // Measures a layout by writing the live camera in that form, so the expected size follows the
    // camera's fields without a constant to maintain. The lambda captures nothing and receives the
    // camera through the void pointer.
    const uint32_t bare = level_active_records::stored_bytes(
        [](archive_stream& w, void* cam) { static_cast<actor_camera*>(cam)->io(w, false); }, &p->camera);
    const uint32_t pivots = level_active_records::stored_bytes(
        [](archive_stream& w, void* cam) { static_cast<actor_camera*>(cam)->io(w, true); }, &p->camera);
    // If the bare form took 100 bytes and the one with pivots 140, a record of 100 would be read
    // with false and one of 140 with true. Any other size is taken as the newest layout. In both
    // older cases the angle offset keeps its current values.
    if (left == bare || left == pivots) return p->camera.io(ar, left == pivots);
    // The offset must be consumed first, as the camera's fields start right after it; if it fails,
    // the camera is left untouched.
    if (!o.load_state(ar)) return false;
    log_angle_offset("loaded", o);
    return p->camera.io(ar);
}

bool game_active_state::presence_record::saved_now() const {
    return !g_engine.network;
}

bool game_active_state::presence_record::io_active(archive_stream& ar, uint16_t) {
    // Without the platform state the values are still there (zeros out, nothing kept in), so the
    // saved form is one.
    int32_t location = 0, action = 0;
    xbox_state* x = g_xbox;
    // Both arms of each conditional must remain variables of the same type, so that a load can
    // store straight into the live fields or, without the platform state, into the locals.
    return xbox_state::io_rich_presence(ar, x ? x->rich_presence_location : location,
                                        x ? x->rich_presence_action : action);
}

bool game_active_state::net_props_record::saved_now() const {
    return !g_engine.network;
}

bool game_active_state::net_props_record::io_active(archive_stream& ar, uint16_t) {
    // Without the game object (a bare test game) the properties are none, saved and read as such.
    cgame* g = g_game;
    net_prop_store none;
    net_prop_store& store = g ? g->net_props : none;
    const bool writing = ar.is_writer();
    // When reading, the count starts at zero and the stored array supplies it.
    uint32_t count = writing ? store.count() : 0;
    if (!io_array(ar, 0, "values", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            // An index beyond the store's capacity fails the record instead of reaching the store,
            // which matters when a save lists more values than max_props.
            if (i >= net_prop_store::max_props) return false;
            uint32_t v = writing ? store.values()[i] : 0;
            io(rec, "value", v);
            // Set only after the read succeeded, so a broken entry does not overwrite a property
            // with the zero that v started from. The rules are null when there is no game object.
            if (!writing && !rec.failed()) store.set(g ? &g->net_props_rules : nullptr, i, v);
            return !rec.failed();
        }))
        return false;
    // Runs after the whole array has been read, so the player sees the restored properties and not
    // a mix of old and new. It is skipped when the array fails or no player exists.
    if (!writing)
        if (cplayer* p = level_player()) p->restore_game_difficulty();
    return true;
}

// Unlike the other saved_now tests here, this one does not look at the network flag, so sound
// counts as saveable in a network game too.
bool game_active_state::sound_record::saved_now() const {
    return g_sound != nullptr;
}

bool game_active_state::sound_record::io_active(archive_stream& ar, uint16_t) {
    sound_manager* s = g_sound;
    if (!s) return false;
    if (ar.is_writer()) {
        s->save_state(ar);
        log_sound("saved", *s);
        // Write errors show up in the archive's failed flag, which becomes the result; the log
        // line is printed either way.
        return !ar.failed();
    }
    if (!s->load_state(ar)) return false;
    log_sound("loaded", *s);
    return true;
}
