/*
 * Applies a playing track's flags to the HUD, the player's input and the viewed actor, and takes
 * them back when the track ends. on_started records each effect it applies in a byte of its own,
 * and undo_effects reverses just the recorded ones, so both stop and pre_destroy may call it. The
 * gate and viewer that received the effects are remembered, because the level or the viewed entity
 * can change meanwhile. Separately, set_force_by_target asks the viewer for attention; its
 * callback sets reached_time, by which update_force holds the force at zero and later fades it.
 */
#include "game/session/camera/camera_track_game.h"

#include <algorithm>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/input/level_input.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"

extern console_var<int32_t> dbg_cameratrack;

ihud_manager* camera_track_game::effects_hud() const {
    if (hud) return hud;
    return g_game ? g_game->hud : nullptr;
}

level_input* camera_track_game::effects_input() const {
    if (input_gate) return input_gate;
    return g_level ? &g_level->player_input_gate : nullptr;
}

// The holder is filled only when the viewer comes from the level's viewed entity. A viewer set
// directly leaves it empty, so callers keep a separate held byte to tell the two cases apart.
camera_track_viewer* camera_track_game::current_viewer(weak_ref& holder) const {
    holder.reset();
    if (viewer) return viewer;
    uobject* e = g_level ? g_level->view_entity() : nullptr;
    camera_track_viewer* v = e ? e->track_viewer() : nullptr;
    if (v) holder.set_object(e);
    return v;
}

// A held viewer is a raw pointer into an entity, so it is given out only while that entity lives.
// One that is not held has no entity to check and is returned as it is.
camera_track_viewer* camera_track_game::live(camera_track_viewer* v, const weak_ref& holder,
                                             bool held) const {
    return v && (!held || holder.is_alive()) ? v : nullptr;
}

void camera_track_game::on_started(float fade_in) {
    if (dbg_cameratrack.get())
        log_printf("[%d] start track [%s][%f]", int(g_engine.frame), name.c_str(), double(fade_in));
    // A second start while the effects stand must not raise the counts again, since undo_effects
    // lowers each of them once.
    if (!track || applied_) return;
    applied_ = 1;
    const uint16_t f = track->flags;
    ihud_manager* h = effects_hud();
    if (level_input* gate = effects_input();
        gate && (f & (camera_track_lock_input | camera_track_allow_use))) {
        locked_gate_ = gate;
        if (f & camera_track_lock_input) gate->raise_input_lock(), locked_ = 1;
        if (f & camera_track_allow_use) gate->raise_use_allowed(), use_raised_ = 1;
    }
    if (camera_track_viewer* v = current_viewer(noticed_holder_)) {
        noticed_ = v;
        noticed_held_ = viewer ? 0 : 1;
        if (f & camera_track_actor_count) v->track_count(1), counted_ = 1;
        if (f & camera_track_lock_input) v->input_lock_notice(0), lock_noticed_ = 1;
        if (!(f & camera_track_no_view_notice)) v->view_notice(0, 0), view_noticed_ = 1;
        if (f & camera_track_view_notice) v->view_notice_single(0), single_noticed_ = 1;
    }
    if (f & camera_track_hide_hud) {
        log_printf("Hud disable called from 'CAMERA_TRACK_GAME");
        // The comma puts the count and its mark under one condition: without a HUD neither
        // changes, and the undo has nothing to lower.
        if (h) ++h->hud_draw_disabled, hud_hidden_ = 1;
    }
    if (h && (level_present || g_level)) {
        // With a level running, flags 0x40 alone raise hud_draw_disabled twice, here and above,
        // hence two separate marks. Flags 0x88 only float the HUD, and 0x8 alone does neither.
        const bool relative = (f & camera_track_relative) != 0;
        if (!relative || (f & camera_track_actor_count)) ++h->floating, floated_ = 1;
        if (!relative) ++h->hud_draw_disabled, level_hidden_ = 1;
    }
}

void camera_track_game::undo_effects() {
    if (!applied_) return;
    // Cleared before the calls out, so a call that leads back here finds nothing left to undo.
    applied_ = 0;
    if (ihud_manager* h = effects_hud()) {
        if (hud_hidden_) --h->hud_draw_disabled;
        if (level_hidden_) --h->hud_draw_disabled;
        if (floated_) --h->floating;
    }
    hud_hidden_ = floated_ = level_hidden_ = 0;
    if (camera_track_viewer* v = live(noticed_, noticed_holder_, noticed_held_)) {
        if (counted_) v->track_count(-1);
        if (lock_noticed_) v->input_lock_notice(1);
        if (view_noticed_) v->view_notice(1, 0);
        if (single_noticed_) v->view_notice_single(1);
    }
    noticed_ = nullptr;
    noticed_holder_.reset();
    noticed_held_ = 0;
    counted_ = lock_noticed_ = view_noticed_ = single_noticed_ = 0;
    // The counts went to a level that may have gone since: only that one's gate is lowered.
    if (locked_gate_ && locked_gate_ == effects_input()) {
        if (locked_) locked_gate_->release_input_lock();
        if (use_raised_) locked_gate_->lower_use_allowed();
    }
    locked_gate_ = nullptr;
    locked_ = use_raised_ = 0;
}

void camera_track_game::stop(float fade_time) {
    // The base goes first because it decides whether the fade-out bit read on the next line is
    // set.
    camera_track_player::stop(fade_time);
    const bool pending = (state & state_fade_out) != 0;
    if (dbg_cameratrack.get())
        log_printf("[%d] track stop [%s][%f] deff [%s]", int(g_engine.frame), name.c_str(), double(fade_time),
                   pending ? "Y" : "N");
    if (pending) return;
    undo_effects();
    close_attention();
}

// Closed whenever one was asked for, also after a reset of the force: the actor would otherwise keep
// calling back into this track.
void camera_track_game::close_attention() {
    // The request is copied out and its fields cleared before the viewer is called, so a nested
    // call cannot close it twice. The viewer is looked up first, as the check needs the holder
    // that is reset below.
    camera_track_viewer* v = live(attention_, attention_holder_, attention_held_);
    const weak_ref target = attention_target_;
    attention_ = nullptr;
    attention_held_ = 0;
    attention_holder_.reset();
    attention_target_.reset();
    if (v) v->close_attention(target);
}

void camera_track_game::set_force_by_target(const weak_ref& entity, float target, float min_target,
                                            bool by_angle, bool actor) {
    // The attention fields have room for one request, so an earlier one is ended at its own viewer
    // before they are reused.
    close_attention();
    camera_track_player::set_force_by_target(entity, target, min_target, by_angle, actor);
    reached_time = -1;
    if (!by_angle || !actor) return;
    camera_track_viewer* v = current_viewer(attention_holder_);
    if (!v) return;
    // The request is recorded before it is made, so it can already be closed from within the
    // viewer's call.
    attention_ = v;
    attention_held_ = viewer ? 0 : 1;
    attention_target_ = entity;
    v->request_attention(entity, 0.5235988f, 100.0f,
                         make_member_delegate<&camera_track_game::mark_reached>(this));
}

void camera_track_game::pre_destroy() {
    // A track that faded out is destroyed without a second stop: its effects go now, and the
    // actor must not call back into it.
    undo_effects();
    close_attention();
}

void camera_track_game::follow_target(const weak_ref& entity, float target, float max_distance,
                                      float min_target, bool squared) {
    set_force_by_distance(entity, target, max_distance, min_target, squared);
    reached_time = -1;
}

uint32_t camera_track_game::now_ms() const {
    // Only a negative clock_ms means the engine's clock; 0 is a valid time set from outside.
    return clock_ms >= 0 ? uint32_t(clock_ms) : g_engine.timer.game_ms;
}

void camera_track_game::update_force(float dt) {
    // The base computes the force first; the steps below then override or scale its result.
    camera_track_player::update_force(dt);
    const uint8_t both = force_controller::by_angle | force_controller::actor;
    if ((force.options & both) != both || !force.target_entity.is_alive()) return;
    // Until the viewer reports the target reached, the force is held at zero whatever the base
    // computed.
    if (reached_time == -1) {
        force.value = 0.0f;
        return;
    }
    const uint32_t now = now_ms(), reached = uint32_t(reached_time);
    // With the target reached at 5000 ms, the force is left whole before 6000, is scaled by 0.75
    // at 6250 and is zero from 7000 on.
    if (now < reached + 1000u) return;
    const float passed = float(now - reached - 1000u) / 1000.0f;
    force.value *= 1.0f - std::clamp(passed, 0.0f, 1.0f);
}
