#include "game/player/player_classes.h"

#include "core/delayed/delayed_call_queue.h"
#include "game/entity/interest_params.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/session_commands.h"
#include "game/session/net/net_session.h"
#include "core/console/console.h"
#include "game/session/ihud_manager.h"

// Code that tests for the player without its class names the record through this one.
template uobject_type& uobject_type_of<cplayer>();

cplayer::cplayer() {
    random_seed = int32_t(engine_random_step());
}

void cplayer::release_body() {
    if (body) body->deactivate();
    release_ph_skeleton();
    body = nullptr;
}

cplayer::~cplayer() {
    cancel_light_task();
    release_body();
    camera.cancel_notices();
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    player_track_listeners_remove(this);
}

bool cplayer::is_loud() const {
    if (!(spatial_flags() & spatial_loudness)) return false;
    const interest_params* record = static_cast<const interest_params*>(get_interest_record());
    return record && record->importance > 0;
}

uobject* cplayer::post_construct() {
    set_brain(game_new<player_controller>(16, this));
    human::post_construct();
    player_track_listeners_add(this);
    if (camera.create_modes(nullptr)) view_camera = &camera;
    return this;
}

void cplayer::apply_class_params(const uobject_params* p) {
    human::apply_class_params(p);
    hud_objects.apply_class_params();
}

void cplayer::destroy() {
    if (g_game)
        for (uint32_t list = 1; list <= 4; ++list)
            g_game->callbacks(list).remove_object(this);
    for (uobject_link& l : attached)
        l.reset();
    // The entity base gives the view up (telling this player it lost it); the HUD's fades are ours.
    const bool was_view = g_level && g_level->view_entity() == this;
    // The level after this one starts at normal speed, whatever health the player left with.
    if (is_level_player() && g_engine.timer.factor_a != 1.0f) g_engine.timer.set_factor_a(1.0f);
    hud_objects.destroy();
    cancel_light_task();
    human::destroy();
    release_body();
    for (sound_ref& s : sounds)
        s.cancel();
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    if (igame_level* level = g_level) {
        if (level->first_player.get<uobject>() == this) level->first_player.reset();
        if (level->view_entity() == this) level->set_view_entity(nullptr);
        if (was_view && g_game && g_game->hud)
            g_game->hud->fade_values[0] = g_game->hud->fade_values[1] = 0.0f;
    }
}

// ---- the camera-track listeners ------------------------------------------------------------------

u_vector<player_track_listener*>& player_track_listeners() {
    static u_vector<player_track_listener*> list;
    return list;
}

bool player_track_listeners_add(player_track_listener* l) {
    u_vector<player_track_listener*>& list = player_track_listeners();
    for (player_track_listener* p : list)
        if (p == l) return true;
    return list.push_back(l) != nullptr;
}

void player_track_listeners_remove(player_track_listener* l) {
    u_vector<player_track_listener*>& list = player_track_listeners();
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == l) {
            list.erase(i);
            break;
        }
    if (list.size() == 0) list.free();
}

void cplayer::save_game_difficulty(int32_t value) {
    if (g_engine.network && !g_net_session.is_hosting()) return;
    uobject::set_net_prop(this, "cplayer::save_game_difficulty", saved_difficulty_prop, -1, value, name, 0);
}

void cplayer::restore_game_difficulty() {
    const net_prop_store* store = nullptr;
    if (g_engine.network) {
        const uint32_t slot = g_net_session.slot_of(id);
        store = slot != net_session::no_slot ? g_net_session.slot_props(slot) : nullptr;
    } else if (g_game) {
        store = &g_game->net_props;
    }
    const int32_t value = !store ? 1
                          : store->count() <= saved_difficulty_prop
                              ? 0
                              : int32_t(store->value(saved_difficulty_prop));
    // A load runs inside a console command: the command's own path, not a nested console line.
    game_set_difficulty(value);
}

const balance_set* cplayer::current_balance() const {
    return player_params ? player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
}

// ---- the wrist timers ----------------------------------------------------------------------------

void timer_interface::reset_transform(uint32_t frame) {
    transform = matrix::identity();
    transform_frame = frame;
}

void timer_interface::copy_transform(const matrix& m, uint32_t frame) {
    if (transform_frame < frame) transform = m;
    transform_frame = frame;
}

bool player_timer::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

bool player_timer_animated::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

bool player_difficulty_params_of(const uobject* player, uint32_t difficulty, player_difficulty_params* out) {
    if (!player || !out) return false;
    *out = player_difficulty_params{};
    // The prices follow the difficulty's balance: weapons and ammunition by their price factors,
    // filters by their cost growth; a class without balance sets prices at factor 1.
    const cplayer* p = uobject_cast<cplayer>(player);
    const balance_set* b = p && p->player_params ? p->player_params->balance_for(difficulty) : nullptr;
    if (!b) return true;
    out->price_base = b->filters_cost_mod;
    out->difficulty_price_factor = b->weapon_price;
    out->difficulty_price_factor_alt = b->ammo_price;
    out->difficulty_flag = b->crosshair ? 1 : 0;
    return true;
}

bool cplayer::hears_network_request() const {
    if (g_engine.network == 0 || !g_level) return false;
    const uobject* p = g_level->player_entity();
    return p && p != this;
}

bool cplayer::hands_locked() const {
    return g_game && g_game->hud && g_game->hud->hands_lock() != 0;
}
