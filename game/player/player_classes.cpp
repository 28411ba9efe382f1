/*
 * Builds and tears down the player entity, hands its class tuning to the AI's vision and the price
 * rules, exchanges a few replicated values, and drives two wrist timers, one with digits and one
 * with dial hands. The class block is only read here, through player_params, and a player without
 * one is answered with a failure, a null or default prices. The player enters the shared listener
 * list in post_construct and leaves it in the destructor. Each timer prepares its face in
 * load_config, follows its wearer in update and passes new readings on in timer_update.
 */
#include "game/player/player_classes.h"

#include "ai/brain/memory_manager.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/delayed/delayed_call_queue.h"
#include "game/entity/interest_params.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/session_commands.h"
#include "game/session/net/net_session.h"
#include "game/weapons/weapon_classes.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/session/ihud_manager.h"

// Code that tests for the player without its class names the record through this one.
template uobject_type& uobject_type_of<cplayer>();

cplayer::cplayer() {
    random_seed = int32_t(engine_random_step());
}

// Both destroy() and the destructor come through here. The null left in body makes the second pass
// skip the deactivation, while release_ph_skeleton runs both times and so has to bear a repeat.
void cplayer::release_body() {
    if (body) body->deactivate();
    release_ph_skeleton();
    body = nullptr;
}

// Repeats part of destroy(), so a player deleted without it still leaves no queued call behind.
// The listener list is left only here, which means a destroyed but not yet deleted player is still
// listed.
cplayer::~cplayer() {
    cancel_light_task();
    release_body();
    camera.cancel_notices();
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    player_track_listeners_remove(this);
}

// Needs both the loudness flag and an interest record of positive importance; a missing record
// counts as not loud.
bool cplayer::is_loud() const {
    if (!(spatial_flags() & spatial_loudness)) return false;
    const interest_params* record = static_cast<const interest_params*>(get_interest_record());
    return record && record->importance > 0;
}

// Gives the neutrally named class values their roles: factor_a and factor_b are the near and far
// range factors, factor_c the minimum distance, and the counts become divisors and a number of
// rays. Without a player or a class block it returns false and leaves out untouched.
bool player_controller::player_vision(vision_parameters& out) const {
    const player_class_params* params = player ? player->player_params : nullptr;
    if (!params) return false;
    // The leading :: is required, because inside the class the method's name hides the struct's.
    const ::player_vision& v = params->vision;
    out.range = v.range, out.bwd_range = v.bwd_range, out.fov = v.fov;
    out.near_range_factor = v.factor_a, out.far_range_factor = v.factor_b, out.min_distance = v.factor_c;
    out.update_divisor = uint32_t(v.count_a);
    out.decrease_value = v.decrease_value, out.luminocity_factor = v.luminocity_factor;
    out.luminocity_fac = v.luminocity_fac, out.velocity_fac = v.velocity_fac;
    out.min_lum_threshold = v.min_lum_threshold, out.min_threshold = v.min_threshold;
    out.min_update = v.min_update_time;
    out.schedule_divisor = uint32_t(v.count_b), out.rays = uint32_t(v.count_c);
    out.lum_min_distance = v.lum_min_distance, out.threat_threshold = v.threat_threshold;
    out.light_alert_threshold = v.light_alert_threshold, out.vis_threshold = v.vis_threshold;
    out.surv_lum_min_distance = v.surv_lum_min_distance, out.surv_threat_threshold = v.surv_threat_threshold;
    out.surv_light_alert_threshold = v.surv_light_alert_threshold;
    out.surv_vis_threshold = v.surv_vis_threshold;
    return true;
}

uobject* cplayer::post_construct() {
    set_brain(game_new<player_controller>(16, this));
    human::post_construct();
    player_track_listeners_add(this);
    // The view moves to the player's own camera only if its modes could be created; otherwise
    // view_camera keeps what it had.
    if (camera.create_modes(nullptr)) view_camera = &camera;
    return this;
}

void cplayer::apply_class_params(const uobject_params* p) {
    human::apply_class_params(p);
    hud_objects.apply_class_params();
}

// The order matters around human::destroy(): whether this player held the view has to be noted
// before it, because afterwards the level no longer names this player and the fades would stay as
// they were.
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
    // Runs after the human layer's teardown, so calls queued for this player during the steps
    // above are dropped too.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    if (igame_level* level = g_level) {
        // Both level references are cleared only if they still name this player; another player's
        // stay untouched.
        if (level->first_player.get<uobject>() == this) level->first_player.reset();
        if (level->view_entity() == this) level->set_view_entity(nullptr);
        if (was_view && g_game && g_game->hud)
            g_game->hud->fade_values[0] = g_game->hud->fade_values[1] = 0.0f;
    }
}

// ---- the camera-track listeners ------------------------------------------------------------------

u_vector<player_track_listener*>& player_track_listeners() {
    // Created on first use. The list holds bare pointers and owns nothing, so a listener has to be
    // removed before it dies.
    static u_vector<player_track_listener*> list;
    return list;
}

// Adding a listener twice keeps one entry and still answers true; false means the list could not
// grow.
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
            // One erase is enough, since adding never lets a pointer in twice.
            list.erase(i);
            break;
        }
    // The list is static and would otherwise keep its storage until the program ends.
    if (list.size() == 0) list.free();
}

// Replaces just the golden bit and passes the other bits through. The bit is cleared first, so a
// stale one does not survive a switch to another weapon.
uint16_t cplayer::replicated_weapon_state(uint16_t word) const {
    const weapon_5_45* rifle = uobject_cast<weapon_5_45>(active_weapon());
    word = uint16_t(word & ~golden_weapon_bit);
    return rifle && rifle->is_golden_loaded() ? uint16_t(word | golden_weapon_bit) : word;
}

// The receiving end of the same bit. A claim that arrives while the active weapon is not a
// weapon_5_45 is dropped, and the rifle is told whether this machine hosts.
void cplayer::apply_replicated_weapon_state(uint16_t word) {
    if (weapon_5_45* rifle = uobject_cast<weapon_5_45>(active_weapon()))
        rifle->take_golden_claim((word & golden_weapon_bit) != 0, g_net_session.is_hosting());
}

// The word and byte are kept from every sample, while net_sample_progress goes from 0 to 1 to 2 so
// that each log line appears once per player.
void cplayer::net_received_player_state(uint16_t word, uint8_t byte, const vec3f& at) {
    received_word = word;
    received_inventory_byte = byte;
    if (net_sample_progress == 0) {
        net_first_at = at;
        net_sample_progress = 1;
        log_printf("* [net] remote player %s: first sample at (%.2f, %.2f, %.2f)",
                   name.c_str() ? name.c_str() : "", at.x, at.y, at.z);
        return;
    }
    const vec3f d{at.x - net_first_at.x, at.y - net_first_at.y, at.z - net_first_at.z};
    // The distance is measured from the first sample, not the previous one, so slow drift counts
    // too. From (10, 0, 5), a sample at (10.5, 0, 5.5) gives 0.5 and stays quiet; (11, 0, 5) gives
    // 1.0 and is logged.
    if (net_sample_progress == 1 && d.x * d.x + d.y * d.y + d.z * d.z >= 1.0f) {
        net_sample_progress = 2;
        log_printf("* [net] remote player %s: moved to (%.2f, %.2f, %.2f)", name.c_str() ? name.c_str() : "",
                   at.x, at.y, at.z);
    }
}

// In a network game only the host writes the value; outside one the write always goes ahead.
void cplayer::save_game_difficulty(int32_t value) {
    if (g_engine.network && !g_net_session.is_hosting()) return;
    uobject::set_net_prop(this, "cplayer::save_game_difficulty", saved_difficulty_prop, -1, value, name, 0);
}

// Reads from the player's own slot in a network game, otherwise from the game's store.
void cplayer::restore_game_difficulty() {
    const net_prop_store* store = nullptr;
    if (g_engine.network) {
        const uint32_t slot = g_net_session.slot_of(id);
        store = slot != net_session::no_slot ? g_net_session.slot_props(slot) : nullptr;
    } else if (g_game) {
        store = &g_game->net_props;
    }
    // The two fallbacks differ: no store gives difficulty 1, a store too short to hold the entry
    // gives 0. The property is a zero-based index, so an index of 4, say, needs a count of at
    // least 5.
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

// The first matrix offered in a frame wins. With the stamp at 10, a call for frame 11 takes its
// matrix, and a second call for frame 11 changes nothing.
void timer_interface::copy_transform(const matrix& m, uint32_t frame) {
    if (transform_frame < frame) transform = m;
    transform_frame = frame;
}

extern console_var<int32_t> hud_anim_debug;

namespace {

// The wearer's world transform, or the entity's own while nobody wears it.
matrix wearer_transform(uobject& o, const matrix& own) {
    // The reference keeps the wearer alive and the lock covers the read of its transform; the
    // returned copy is made before either is let go.
    ref_ptr<uobject> p = o.live_parent();
    if (!p) return own;
    owner_lock_scope hold(p->owner_thread);
    return p->world;
}

const char* timer_mode_name(uint8_t mode) {
    switch (mode) {
    case 0:
        return "clock";
    case 1:
        return "filter";
    case 2:
        return "countdown";
    default:
        return "?";
    }
}

} // namespace

bool player_timer::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

skeleton_instance* player_timer::face_skeleton() const {
    return model ? model->get_skeleton() : nullptr;
}

bool player_timer::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject_effect::load_config(ar, version)) return false;
    // This stamps the current frame, so an update later in the same frame keeps the identity and
    // the wearer's transform is taken from the next frame on.
    reset_transform(g_engine.frame);
    face_create();
    return true;
}

void player_timer::update(uint32_t time, matrix& m) {
    // Taken before the base update, which receives m by reference and may change it.
    copy_transform(wearer_transform(*this, m), g_engine.frame);
    uobject_effect::update(time, m);
}

uint32_t player_timer::update_mask(uint32_t time) {
    uint32_t mask = uobject_effect::update_mask(time);
    // A worn timer always leaves with one of the low 13 bits set: a base mask of 0x2000 becomes
    // 0x2100, while 0x0004 stays as it is.
    if (!(mask & 0x1FFFu) && worn()) mask |= 0x100u;
    return mask;
}

void player_timer::timer_update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, uint8_t m) {
    // Both old values are read before the display moves on, because the log lines below report
    // what the update changed.
    const uint8_t was_mode = mode;
    const bool was_counting = face.shown_value != face.start_value;
    timer_display::update(target, alt_flag, frame_ms, false, m, g_engine.timer.game_ms);
    if (!hud_anim_debug.get()) return;
    const char* nm = name.c_str() ? name.c_str() : "";
    // What a watcher of the wrist sees change: the mode, a count starting and a count settling.
    if (mode != was_mode) log_printf("* [timer] %s: mode %u (%s)", nm, unsigned(mode), timer_mode_name(mode));
    // The clock mode reports its mode change and nothing about counting.
    if (mode == 0) return;
    const bool counting = face.shown_value != face.start_value;
    if (counting && !was_counting)
        log_printf("* [timer] %s: counting up from %u to %u s", nm, face.start_value, target);
    if (was_counting && !counting) {
        std::string d[4];
        read_digits(d);
        log_printf("* [timer] %s: reads %s%s:%s%s", nm, d[0].c_str(), d[1].c_str(), d[2].c_str(),
                   d[3].c_str());
    }
}

namespace {

// A watcher of the wrist sees the light bone its block names come and go with the meter's level.
void log_light_level(const uobject& timer, const str_shared& bone, uint16_t id, uint32_t was, uint32_t level,
                     bool lit) {
    // The caller passes lit in, because the two timers read the level in opposite ways.
    if (was == level || !hud_anim_debug.get()) return;
    const char* nm = timer.name.c_str() ? timer.name.c_str() : "";
    if (id == 0xFFFF)
        log_printf("* [timer] %s: light level %u, no light bone", nm, level);
    else
        log_printf("* [timer] %s: light level %u, bone \"%s\" %s", nm, level,
                   bone.c_str() ? bone.c_str() : "", lit ? "lit" : "dark");
}

// P has to be the type the block really has, as the cast checks nothing; a null block gives an
// empty name.
template <class P> str_shared light_bone_name(const void* params) {
    return params ? static_cast<const P*>(params)->light_bone : str_shared();
}

} // namespace

// Reports the bone as lit from level 2 up. An unworn timer refuses the level and returns false.
bool player_timer::set_visibility_level(uint32_t level) {
    if (!worn()) return false;
    const uint32_t was = face.light_level;
    set_light_bone(level);
    log_light_level(*this, light_bone_name<timer_display_params>(get_params()), face.light_bone, was, level,
                    level >= 2);
    return true;
}

// The reverse of the digit timer: here levels 0 and 1 are reported as lit.
bool player_timer_animated::set_visibility_level(uint32_t level) {
    if (!worn()) return false;
    const uint32_t was = face.light_level;
    set_light_bone(level);
    log_light_level(*this, light_bone_name<timer_dial_params>(get_params()), face.light_bone, was, level,
                    level <= 1);
    return true;
}

bool player_timer_animated::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

skeleton_instance* player_timer_animated::face_skeleton() const {
    return model ? model->get_skeleton() : nullptr;
}

namespace {
// The position is the hand's index in parameter_index, motion_id and hands, so reordering the
// names would make show_clock and show_timer drive the wrong hands.
const char* const dial_hand_names[4] = {"sec", "min", "hour", "timer"};
}

bool player_timer_animated::load_config(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_config(ar, version)) return false;
    reset_transform(g_engine.frame);
    face_create();
    // The word class is needed because the member named skeleton hides the type.
    const class skeleton* s = skeleton ? skeleton->get_skeleton() : nullptr;
    for (uint32_t i = 0; i < 4; ++i) {
        const str_shared hand(dial_hand_names[i]);
        // 0xFFFF marks a hand without a parameter; the size checks in show_clock and show_timer
        // then skip it.
        parameter_index[i] = 0xFFFF;
        for (uint32_t k = 0; s && k < s->params().size(); ++k)
            if (s->params()[k].name == hand) parameter_index[i] = uint16_t(k);
        // A missing motion is widened from 0xFFFF to 0xFFFFFFFF, the value start_hand_motions
        // tests for.
        const uint16_t m = s ? s->find_motion(hand) : uint16_t(0xFFFF);
        motion_id[i] = m == 0xFFFF ? 0xFFFFFFFFu : m;
    }
    start_hand_motions();
    return true;
}

void player_timer_animated::start_hand_motions() {
    skeleton_instance* k = face_skeleton();
    simple_skeleton* s = k ? k->simple() : nullptr;
    if (!s) return;
    // A motion already on channel 2, the second hand's, ends the call, so the frequent calls from
    // timer_update do not restart running hands.
    for (uint32_t i = 0; i < s->playing_count(); ++i)
        if (s->playing_at(i)->channel == 2) return;
    // Each hand has its own channel, from 2 for "sec" to 5 for "timer".
    for (uint32_t i = 0; i < 4; ++i)
        if (motion_id[i] != 0xFFFFFFFFu)
            s->play(2 + i, 0xFFFF, uint16_t(motion_id[i]), delegate(), 0, 0.0f, 0.0f, 0.0f);
}

void player_timer_animated::update(uint32_t time, matrix& m) {
    copy_transform(wearer_transform(*this, m), g_engine.frame);
    canimated_entity::update(time, m);
}

void player_timer_animated::timer_update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, uint8_t mode) {
    (void)mode;
    // Tried again on each update, since the attempt in load_config does nothing while the model
    // has no simple skeleton.
    start_hand_motions();
    timer_dial::update(target, alt_flag, frame_ms, false, g_engine.timer.game_ms);
}

// Fractions are cut off before the hands are computed, so 59.9 seconds counts as 59. The arguments
// must not be negative, as converting such a float to unsigned is undefined.
void player_timer_animated::show_clock(float seconds, float minutes, float hours) {
    timer_dial_hands(uint32_t(seconds), uint32_t(minutes), uint32_t(hours), hands);
    for (uint32_t i = 0; i < 3; ++i)
        if (parameter_index[i] < anim_params.size()) anim_params[parameter_index[i]].set_fp32(hands[i]);
}

// The minutes go to the hand as given, fraction included, and are kept in hands[3] even when the
// skeleton has no such parameter.
void player_timer_animated::show_timer(float minutes) {
    hands[3] = minutes;
    if (parameter_index[3] < anim_params.size()) anim_params[parameter_index[3]].set_fp32(minutes);
}

// Returns false only for a null player or out. An entity that is not a cplayer, or one without
// balance sets, gets the default values and true.
bool player_difficulty_params_of(const uobject* player, uint32_t difficulty, player_difficulty_params* out) {
    if (!player || !out) return false;
    *out = player_difficulty_params{};
    // The prices follow the difficulty's balance: weapons and ammunition by their price factors,
    // filters by their cost growth; a class without balance sets prices at factor 1.
    const cplayer* p = uobject_cast<cplayer>(player);
    const balance_set* b = p && p->player_params ? p->player_params->balance_for(difficulty) : nullptr;
    if (!b) return true;
    out->price_base = b->filters_cost_mod;
    // The two price factors leave in the set's fixed-point form, where 128 is 1.0 and 192 is 1.5;
    // filters_cost_mod above is a plain float.
    out->difficulty_price_factor = b->weapon_price;
    out->difficulty_price_factor_alt = b->ammo_price;
    out->difficulty_flag = b->crosshair ? 1 : 0;
    return true;
}

// True only in a network game, on a player other than the level's own; while the level has no
// player entity the answer is false.
bool cplayer::hears_network_request() const {
    if (g_engine.network == 0 || !g_level) return false;
    const uobject* p = g_level->player_entity();
    return p && p != this;
}

// Without a game or a HUD the hands count as free.
bool cplayer::hands_locked() const {
    return g_game && g_game->hud && g_game->hud->hands_lock() != 0;
}
