// What the player script blocks ask of the player: its devices through the hands (the key path,
// or silently with the devices' steps at once), the mask's filter use, the weapons and slots, the
// movement, and the listener lists the player triggers join. With "g_log_player" on each change a
// script makes is told, so scripted runs read what the blocks did.
#include <cstdio>

#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/dynamic_dof_effect.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/weapon_classes.h"
#include "vs/u_vs_core/vs_block.h"

#include <cstdio>
#include <cstring>

// g_log_player gates the report lines of the player's script calls, hud_anim_debug the one in
// vs_map_text. The lean calls and the range error of vs_purge_ammo log without asking either.
extern console_var<int32_t> g_log_player;
extern console_var<int32_t> hud_anim_debug;

namespace {

// The hands' key codes of the filter change.
constexpr uint32_t script_filter_key = 53;
// The slots whose weapons unlimited ammunition reaches: the pistol's and both firearms'.
constexpr uint8_t script_ammo_slots[] = {secondary_slot, primary_slot_1, primary_slot_2};

const char* script_target_name(const cplayer& p) {
    const uobject& o = p;
    // An unnamed object gives an empty string, since a null pointer must not reach the %s of the
    // log lines.
    return o.name.is_null() ? "" : o.name.c_str();
}

} // namespace

void cplayer::vs_inventory_command(uint32_t command, bool pressed) {
    // A press of command 43 leaves the same mark that vs_nightvision_silent sets, and it is set
    // before key_action so that the key handling already finds it. The release passes through
    // without touching the mark.
    if (command == 43 && pressed) nightvision_asked = true;
    key_action(command, pressed);
}

void cplayer::vs_gasmask_silent(bool on) {
    player_inventory* inv = own_inventory();
    // A missing inventory counts as refused. The result goes into the log line alone: the calling
    // script is not told of a refusal.
    const bool done = inv && inv->wear_gasmask_now(on);
    if (g_log_player.get())
        log_printf("* [player] %s: script puts the gas mask %s silently%s", script_target_name(*this),
                   on ? "on" : "off", done ? "" : ", refused");
}

void cplayer::vs_nightvision_silent() {
    player_inventory* inv = own_inventory();
    if (!inv) return;
    // Set before the switch, as on the key path in vs_inventory_command; without an inventory the
    // mark is not set at all.
    nightvision_asked = true;
    inv->switch_nightvision_now();
}

bool cplayer::vs_gasmask_worn() {
    inventory* inv = get_inventory();
    return inv && inv->gas_mask_worn();
}

weak_ref cplayer::vs_worn_gasmask() {
    inventory_item* item = gasmask_item();
    device* d = item ? item->item_device() : nullptr;
    // The reference given is the item's, not the device's, and it is empty when there is no mask
    // or the mask is not worn.
    return d && d->is_worn() ? static_cast<uobject*>(item)->get_self_ref() : weak_ref();
}

bool cplayer::vs_gasmask_whole_and_worn() {
    inventory_item* item = gasmask_item();
    device* d = item ? item->item_device() : nullptr;
    // The health is the item's and the worn state the device's, so both are asked: a mask worn at
    // health 0 gives false, and so does a whole one carried unworn.
    return d && item->health > 0.0f && d->is_worn();
}

bool cplayer::vs_nightvision_state(bool& on) {
    inventory_item* item = nightvision_item();
    const nightvision* nv = item ? uobject_cast<nightvision>(static_cast<uobject*>(item)) : nullptr;
    // False means there is no night vision to ask, not that it is off; on is then left as the
    // caller had it.
    if (!nv) return false;
    on = nv->is_on();
    return true;
}

void cplayer::vs_gasmask_change_filter() {
    // The change goes in as a key press, the path vs_inventory_command takes, and no release
    // follows it from here. The caller does not learn whether a filter was changed.
    key_action(script_filter_key, true);
}

void cplayer::vs_gasmask_spend_speed(float speed, uint32_t blend_ms) {
    // The blend time is turned into a float but stays in milliseconds: 1500 goes in as 1500.0, not
    // 1.5.
    gasmask_set_value(speed, float(blend_ms));
    if (g_log_player.get())
        log_printf("* [player] %s: filter spend speed %.2f over %u ms", script_target_name(*this),
                   double(speed), blend_ms);
}

void cplayer::vs_gasmask_effect(float value) {
    gasmask_set_level(value);
    if (g_log_player.get())
        log_printf("* [player] %s: mask gas effect %.2f", script_target_name(*this), double(value));
}

void cplayer::vs_set_filter_limits(uint16_t max_filter_time, uint16_t max_filters) {
    vs_max_filter_time = max_filter_time;
    vs_slot_max_num = max_filters;
    if (g_log_player.get())
        log_printf("* [player] %s: filter limits %u, %u filters", script_target_name(*this),
                   unsigned(vs_max_filter_time), unsigned(vs_slot_max_num));
}

void cplayer::vs_set_filter_spending(bool on, bool indoor) {
    filters_spending = on;
    filters_indoor = indoor;
    if (g_log_player.get())
        log_printf("* [player] %s: filters spent %s%s", script_target_name(*this), on ? "on" : "off",
                   indoor ? ", indoors" : "");
}

void cplayer::vs_wear_suit(uint32_t type) {
    set_suit(type);
}

void cplayer::vs_set_unlimited_ammo(bool on) {
    inventory* inv = get_inventory();
    if (!inv) return;
    // Slots that are empty or hold something other than a weapon are skipped. The setting goes to
    // the weapons found now: one that comes into a slot later is not reached by this call.
    for (uint8_t slot : script_ammo_slots)
        if (inventory_item* i = inv->find_kind(slot, false))
            if (weapon* w = i->item_weapon()) w->set_unlimited_ammo(on);
    if (g_log_player.get())
        log_printf("* [player] %s: unlimited ammunition %s", script_target_name(*this), on ? "on" : "off");
}

void cplayer::vs_doctor_boost(uint32_t ms) {
    const float before = health;
    restore_health_over(ms);
    if (g_log_player.get())
        log_printf("* [player] %s: doctor over %u ms, health %.3f -> %.3f", script_target_name(*this), ms,
                   double(before), double(health));
}

bool cplayer::vs_slot_filled(uint8_t slot) {
    inventory* inv = get_inventory();
    inventory_item* item = inv ? inv->find_kind(slot, false) : nullptr;
    if (!item) return false;
    // A kit with every ampoule spent is no kit to count.
    const medkit* kit = item->item_medkit();
    // An item that is no medkit has a null kit here and counts as filled.
    return !kit || !kit->has_no_ampoules();
}

void cplayer::vs_select_slot(uint8_t slot) {
    if (inventory* inv = get_inventory()) inv->use_kind(slot, 0, 1);
}

void cplayer::vs_set_fast_drop(uint8_t place, uint8_t slot) {
    fast_drop_place = place;
    vs_new_fast_drop_slot = slot;
    if (g_log_player.get())
        log_printf("* [player] %s: fast drop place %u, slot %u", script_target_name(*this), unsigned(place),
                   unsigned(slot));
}

void cplayer::vs_disable_all_use(bool on) {
    all_use_disabled = on;
    if (g_log_player.get())
        log_printf("* [player] %s: all use %s", script_target_name(*this), on ? "disabled" : "enabled");
}

void cplayer::vs_set_friend_mode(bool on) {
    flags1[6] = on;
    // A use target picked before the mode came on is released here, or it would stay held through
    // it. Switching the mode off releases nothing.
    if (on && use_target.is_alive()) release_use_target();
    if (g_log_player.get())
        log_printf("* [player] %s: friend mode %s", script_target_name(*this), on ? "on" : "off");
}

void cplayer::vs_try_long_idle() {
    inventory_item* held = held_item();
    weapon* w = held ? held->item_weapon() : nullptr;
    // While a variation plays the call does nothing, so a script may ask again and again.
    if (!w || w->idle_variation_playing) return;
    // No result is taken from the call; idle_variation_playing, read again for the log, tells
    // whether a variation really began.
    w->start_idle_variation();
    if (g_log_player.get())
        log_printf("* [player] %s: long idle of %s %s", script_target_name(*this),
                   w->name.c_str() ? w->name.c_str() : "",
                   w->idle_variation_playing ? "started" : "has no motions");
}

bool cplayer::vs_play_dof(const weak_ref& owner, const weak_ref& focus, float near_off, float far_off) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    uobject* f = focus.get<uobject>();
    // One depth-of-field effect at a time: while current() gives one, a new request is refused
    // instead of replacing it. The focus and the owner must both be alive, as the effect is built
    // on the one and its track is added under the other.
    if (!cams || !f || !owner.is_alive() || dynamic_dof_effect::current()) return false;
    dynamic_dof_effect* e = game_new<dynamic_dof_effect>(16, focus, near_off, far_off);
    if (!e || !cams->add_track(e, -1.0f, 0.0f, owner)) return false;
    if (g_log_player.get())
        log_printf("* [player] %s: script depth of field on %s, %.2f before and %.2f behind",
                   script_target_name(*this), f->name.is_null() ? "" : f->name.c_str(), near_off, far_off);
    return true;
}

bool cplayer::vs_stop_dof() {
    dynamic_dof_effect* e = dynamic_dof_effect::current();
    // An effect already asked to stop can still be the current one, so stopping() is checked too:
    // a second stop returns false and does not ask again.
    if (!e || e->stopping()) return false;
    e->request_stop();
    if (g_log_player.get()) log_printf("* [player] %s: script depth of field off", script_target_name(*this));
    return true;
}

void cplayer::vs_script_crosshair(bool need, float dispersion) {
    crosshair_need = need;
    crosshair_dispersion = dispersion;
    if (g_log_player.get())
        log_printf("* [player] %s: script crosshair %s at %.4f", script_target_name(*this),
                   need ? "on" : "off", dispersion);
}

namespace {
float effect_weight(float level) {
    // Keeps a level within 0.001 to 1: 0 becomes 0.001, 0.4 stays, 1.5 becomes 1. A weight target
    // taken from it is therefore above zero even when the script asks for 0.
    return level < 0.001f ? 0.001f : (level > 1.0f ? 1.0f : level);
}

// The level's own name, past the folders it lies in.
const char* level_base_name() {
    // With no level loaded the result is an empty string, which matches no level name in
    // script_effect_needs_ride.
    if (!g_level) return "";
    const char* n = g_level->level_name().c_str();
    // The cut is made at the last backslash, so a name with several folders loses them all, and a
    // name without one is returned whole.
    const char* slash = std::strrchr(n, '\\');
    return slash ? slash + 1 : n;
}
} // namespace

bool cplayer::script_effect_needs_ride(const str_shared& track) {
    // Both names must match in full, case included: the same track on another level, or another
    // track on this one, plays without a ride.
    return std::strcmp(track.c_str(), "disable_moving") == 0 &&
           std::strcmp(level_base_name(), "l07_tunnel_2") == 0;
}

bool cplayer::riding_parent() const {
    return parent.is_alive();
}

// Each refusal below returns before set_on_end, so the script's end call is not registered then.
// The caller cannot tell a refusal from a start, as nothing is returned.
void cplayer::vs_play_camera_effect(const vs_camera_effect& e, float level, const delegate& end) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    if (!cams || !is_level_player() || e.track.empty()) return;
    // The tunnel's hold on the player's movement is meant for the ride through it: played loose, it
    // would hold the player where it stands.
    if (!e.single_instance && script_effect_needs_ride(e.track) && !riding_parent()) return;
    // A single-instance effect already playing (the script's own or one of the player's bands) is
    // left as it plays: neither its weight nor its end is taken over.
    if (e.single_instance && cams->find_playing(e.track)) {
        if (g_log_player.get())
            log_printf("* [player] %s: script camera effect %s plays already", script_target_name(*this),
                       e.track.c_str());
        return;
    }
    camera_track_player* t = cams->start_track(e.track, e.single_instance, 0.0f, get_self_ref(), 0, e.accrue);
    if (!t) return;
    // The fade-in, when there is one, goes up to the block's weight rather than to 1.
    t->weight_target = effect_weight(level);
    // With no fade speed there is no climb towards the target, so the output is put there at once;
    // with one, the output is left to travel.
    if (t->weight_speed == 0.0f) t->output_weight = t->weight_target;
    // The weight by distance needs a living zone; with a dead one the track keeps the plain level.
    if (e.zone_weight && e.zone.is_alive())
        t->set_force_by_distance(e.zone, 1.0f, e.max_dist, e.min_fade, e.zone_squared);
    // vs_forget_camera_effect takes this call off again by the delegate, so it has to be given the
    // same one.
    t->set_on_end(end);
    if (g_log_player.get())
        log_printf("* [player] %s: script camera effect %s starts at %.2f%s", script_target_name(*this),
                   e.track.c_str(), effect_weight(level),
                   e.zone_weight && e.zone.is_alive() ? ", by the zone" : "");
}

void cplayer::vs_camera_effect_level(const vs_camera_effect& e, float level, float speed) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    camera_track_player* t = cams && is_level_player() ? cams->find_playing(e.track) : nullptr;
    // A track already fading out is left to go: a new target and speed written here would
    // overwrite those of its fade.
    if (!t || (t->state & camera_track_player::state_fade_out)) return;
    t->weight_target = effect_weight(level);
    // A negative speed counts as 0, and 0 means an instant change. At level 0.3 and speed 0,
    // target and output both become 0.3; at speed 2 the target is 0.3 and the output is left to
    // move there.
    t->weight_speed = speed > 0.0f ? speed : 0.0f;
    if (t->weight_speed == 0.0f) t->output_weight = t->weight_target;
    if (g_log_player.get())
        log_printf("* [player] %s: script camera effect %s towards %.2f", script_target_name(*this),
                   e.track.c_str(), t->weight_target);
}

void cplayer::vs_stop_camera_effect(const vs_camera_effect& e) {
    camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
    // A track that no longer plays needs no stop, and its log line would tell of a change that did
    // not happen.
    if (!cams || !is_level_player() || !cams->find_playing(e.track)) return;
    cams->stop_track(e.track, e.falloff);
    if (g_log_player.get())
        log_printf("* [player] %s: script camera effect %s stops over %.2f s", script_target_name(*this),
                   e.track.c_str(), e.falloff);
}

void cplayer::vs_forget_camera_effect(const delegate& end) {
    // No track is named: the delegate alone says which end calls to drop, and no track is asked to
    // stop here.
    if (g_game && g_game->records.cameras) g_game->records.cameras->clear_on_end(end);
}

bool cplayer::vs_play_hud_motion(const str_shared& name, bool interrupt, const delegate& end) {
    inventory_item* held = held_item();
    weapon* w = held ? held->item_weapon() : nullptr;
    // Only one weapon keeps a script's end call: the one played on last (the player's hands may
    // have changed since the one before).
    weapon* before = script_motion_weapon.get<weapon>();
    // Without this the weapon played on before would still hold an end call while the script waits
    // on another weapon. When it is the same weapon, the matter is left to play_script_motion.
    if (before && before != w) before->forget_script_motion(before->script_motion_end);
    const bool played = w && w->play_script_motion(name, interrupt, end);
    // Remembered on success alone, so that vs_forget_hud_motion reaches the weapon that took the
    // end call even after the hands have changed.
    if (played) script_motion_weapon = w->get_self_ref();
    if (g_log_player.get()) {
        if (played)
            log_printf("* [player] %s: script motion \"%s\" on %s", script_target_name(*this), name.c_str(),
                       w->name.is_null() ? "" : w->name.c_str());
        else if (w)
            log_printf("* [player] %s: script motion \"%s\" refused", script_target_name(*this),
                       name.c_str());
        else
            log_printf("* [player] %s: script motion \"%s\" without a weapon in the hands (%s held)",
                       script_target_name(*this), name.c_str(),
                       !held                  ? "nothing"
                       : held->name.is_null() ? "an unnamed item"
                                              : held->name.c_str());
    }
    return played;
}

void cplayer::vs_forget_hud_motion(const delegate& end) {
    // Goes to the weapon remembered by vs_play_hud_motion, not to the one now in the hands; if
    // that weapon is gone, nothing is done.
    if (weapon* w = script_motion_weapon.get<weapon>()) w->forget_script_motion(end);
}

uint32_t cplayer::vs_money() {
    return get_money();
}

bool cplayer::vs_ui_enabled() {
    ihud_manager* hud = own_hud();
    // With no HUD there is nothing to hold the screens back, so the answer is true; otherwise the
    // mode and the hands lock must both be 0.
    return !hud || (hud->ui_mode() == 0 && hud->hands_lock() == 0);
}

bool cplayer::vs_hands_ammo(bool loaded, uint32_t& count) {
    // Cleared first, so that a false result leaves 0 behind and not the caller's old number.
    count = 0;
    player_inventory* inv = own_inventory();
    inventory_item* held = inv ? inv->hands_item_of_current(0) : nullptr;
    weapon* w = held ? held->item_weapon() : nullptr;
    if (!w) return false;
    const uint32_t key = w->current_ammo_key();
    // A weapon without an ammunition key is still a weapon in the hands: the answer is true with a
    // count of 0, unlike the false for empty hands.
    if (key == weapon::no_ammo_key) return true;
    const int32_t n = inv->count_ammo(key, loaded);
    // A negative count is given as 0: cast straight to unsigned, -1 would read as 4294967295.
    count = n > 0 ? uint32_t(n) : 0u;
    return true;
}

void cplayer::vs_screen_effects_off(bool off) {
    // The flag is kept even when no mask is worn; the mask's own effect below is touched only
    // while it is.
    screen_effects_off = off;
    inventory_item* item = gasmask_item();
    device* d = item ? item->item_device() : nullptr;
    // A missing item, an unworn mask and a device of another kind all end in a null m, and the
    // mask's effect is then left alone.
    if (gasmask* m = d && d->is_worn() ? uobject_cast<gasmask>(d) : nullptr) {
        if (off)
            m->clear_effect();
        else
            m->refresh_effect();
    }
    if (g_log_player.get())
        log_printf("* [player] %s: screen effects %s", script_target_name(*this), off ? "off" : "on");
}

void cplayer::vs_in_flames(bool on) {
    inventory_item* held = held_item();
    weapon* w = held ? held->item_weapon() : nullptr;
    if (!w) return;
    // State 22 holds the flame pose (entered through 21), 23 leaves it.
    constexpr uint8_t flame_pose = 22, flame_out = 23;
    // Going in is asked from whatever state the weapon is in. Going out applies to states 22 and
    // 23 alone; in another state the weapon is left as it is and nothing is logged, so a stray
    // request cannot pull it out of something else.
    if (on)
        w->fsm.set_target_state(flame_pose);
    else if (w->fsm.state == flame_pose || w->fsm.state == flame_out)
        w->fsm.set_target_state(flame_out);
    else
        return;
    if (g_log_player.get())
        log_printf("* [player] %s: %s %s", script_target_name(*this), w->name.c_str() ? w->name.c_str() : "",
                   on ? "into the flame pose" : "out of the flame pose");
}

bool cplayer::vs_enter_lean(uint8_t lean) {
    constexpr uint8_t any = 4;
    // The value 4 matches whatever is offered. With lean_target 2, asking 4 or 2 sets lean_allowed
    // to 2 and asking 1 is refused; with lean_target 0 nothing is on offer and the request fails.
    if (lean_target == 0 || (lean != any && lean != lean_target)) return false;
    // Copied from the target and not from the argument, since the argument may be 4, which is a
    // wildcard and no lean.
    lean_allowed = lean_target;
    log_printf("* [player] %s: script lean held %u", script_target_name(*this), unsigned(lean_allowed));
    return true;
}

bool cplayer::vs_leave_lean(uint8_t lean) {
    constexpr uint8_t any = 4;
    // The reverse of vs_enter_lean: it passes once nothing is offered, and compares with what was
    // offered before. With lean_target 0 and lean_offered_before 2, asking 2 or 4 lets go and
    // asking 1 does not.
    if (lean_target != 0 || (lean != any && lean != lean_offered_before)) return false;
    lean_allowed = 0;
    log_printf("* [player] %s: script lean let go", script_target_name(*this));
    return true;
}

bool cplayer::vs_lean_offers(uint8_t& before, uint8_t& now) {
    // The same two values that vs_enter_lean and vs_leave_lean test, for a script that compares
    // them itself.
    before = lean_offered_before, now = lean_target;
    return true;
}

void cplayer::vs_crouch(bool on) {
    if (on)
        set_crouch_request();
    else
        clear_crouch_request();
    if (g_log_player.get())
        log_printf("* [player] %s: script crouch %s", script_target_name(*this), on ? "asked" : "let go");
}

namespace {
speed_factor_block script_speed_block(const vs_movement& m) {
    speed_factor_block b;
    // The seven factors go over by position, so both structures must keep them in the same order.
    for (uint32_t i = 0; i < 7; ++i)
        b.factors[i] = m.factors[i];
    b.blend_time = m.blend_time;
    b.mouse_inertion = m.mouse_inertion;
    b.cam_limit = m.cam_limit;
    b.cam_limit_pitch[0] = m.cam_limit_pitch[0];
    b.cam_limit_pitch[1] = m.cam_limit_pitch[1];
    b.ignore_cam_rot = m.ignore_cam_rot;
    b.invert_mouse = m.invert_mouse;
    return b;
}
} // namespace

void cplayer::vs_set_movement(const vs_movement& m) {
    set_speed_factors(script_speed_block(m));
    // The figures are read from speed_target after the call, so the line shows what the player now
    // holds as its target and not what the script passed in.
    if (g_log_player.get())
        log_printf("* [player] %s: script movement, walk %.2f run %.2f sprint %.2f over %u ms",
                   script_target_name(*this), double(speed_target.walk), double(speed_target.run),
                   double(speed_target.sprint), m.blend_time);
}

void cplayer::vs_restore_movement(const vs_movement& m) {
    // Built in the same way as in vs_set_movement, so the reset is given the factors the script
    // names; the blend time goes in separately as well as inside the block.
    const speed_factor_block b = script_speed_block(m);
    reset_speed_factors(&b, m.blend_time);
    if (g_log_player.get()) log_printf("* [player] %s: script movement restored", script_target_name(*this));
}

void cplayer::vs_set_civil(bool on, const vs_civil_mode& mode, const delegate& done, const vs_block* block) {
    {
        // The lock covers the change of custom_civil and is let go at the closing brace, before
        // the inventory and the HUD are called. Held across those calls, it would keep the list's
        // other users spinning.
        const std::lock_guard<spin_lock> guard(custom_civil_lock);
        const block_ref_record ref = block_ref_parts(block);
        // One entry per block: the newest says what the torch and the inventory screen may do.
        for (uint32_t i = custom_civil.size(); i-- > 0;)
            if (custom_civil[i].action.entity == ref.entity && custom_civil[i].action.idx == ref.idx &&
                custom_civil[i].action.block == ref.block && custom_civil[i].action.name == ref.name)
                custom_civil.erase(i);
        // With on false the erase above is all that happens to the list: the block's entry goes
        // and none is added. With on true the fresh entry lands at the back, so the newest request
        // is the last.
        if (on) {
            civil_action c;
            c.has_data = true;
            c.action = ref;
            c.flags[0] = mode.torchlight;
            c.flags[1] = mode.allow_inventory_ui;
            c.flags[2] = mode.weapons_allowed;
            custom_civil.push_back(c);
        }
    }
    if (inventory* inv = get_inventory())
        inv->set_civil(on, done, mode.slot_mask, mode.instant ? 1u : 0u, 0, block);
    // The HUD's civil state and the torch: a block that allows no torch keeps it dark while on top,
    // one that allows no weapons hides the weapon panels.
    set_civil_mode(on, mode.slot_mask, mode.torchlight ? 1 : 0, block, mode.weapons_allowed ? 1 : 0);
}

void cplayer::vs_forget_civil(const vs_block* block, const delegate& done) {
    // The inventory is asked to drop the block's end call; the block's entry in custom_civil is
    // not touched here, and vs_set_civil with on false removes it.
    if (inventory* inv = get_inventory()) inv->forget_civil(block, done);
}

void cplayer::vs_disable_sprint_track(bool on) {
    // A sprint track already running is stopped over its own falloff, as setting the flag does not
    // stop it by itself. Allowing the track again does not start it here.
    if (on && player_params && is_camera_track_playing(player_params->sprint_camera_track))
        stop_camera_track(player_params->sprint_camera_track, player_params->sprint_camera_track_falloff);
    sprint_track_disabled = on;
    if (g_log_player.get())
        log_printf("* [player] %s: sprint track %s", script_target_name(*this), on ? "off" : "on");
}

void cplayer::vs_slow_stop(uint32_t ms) {
    slow_stop(ms);
    if (g_log_player.get())
        log_printf("* [player] %s: slow stop over %u ms, factor %.2f", script_target_name(*this), ms,
                   double(slow_stop_factor));
}

void cplayer::vs_end_slow_stop() {
    end_slow_stop();
    if (g_log_player.get()) log_printf("* [player] %s: slow stop off", script_target_name(*this));
}

void cplayer::vs_scramble_controls(bool on) {
    // Read before and after the call: a repeated request that leaves flags0[7] as it was is not
    // logged.
    const bool was = flags0[7];
    scramble_controls(on);
    if (!g_log_player.get() || was == bool(flags0[7])) return;
    if (!on) {
        log_printf("* [player] %s: controls in order", script_target_name(*this));
        return;
    }
    char codes[64] = "";
    uint32_t n = 0;
    // At most six codes are listed. n keeps the write position, and the separator is left out
    // before the first: codes 17, 31 and 30 give "17 31 30".
    for (uint32_t i = 0; i < scrambled_size && i < 6; ++i)
        n += uint32_t(
            std::snprintf(codes + n, sizeof codes - n, "%s%u", i ? " " : "", unsigned(scrambled_codes[i])));
    log_printf("* [player] %s: controls scrambled to %s", script_target_name(*this), codes);
}

void cplayer::vs_set_way_point(const weak_ref& point) {
    set_way_point(point);
    if (!g_log_player.get()) return;
    // Looked up for the log after the point is set: a reference that leads to nothing is passed on
    // all the same and reported as cleared.
    const uobject* e = point.get<uobject>();
    if (e)
        log_printf("* [player] %s: way point %s", script_target_name(*this),
                   e->name.c_str() ? e->name.c_str() : "");
    else
        log_printf("* [player] %s: way point cleared", script_target_name(*this));
}

void cplayer::vs_set_luminosity_factor(float factor) {
    script_luminosity = factor;
    if (g_log_player.get())
        log_printf("* [player] %s: luminosity correction %.2f", script_target_name(*this), double(factor));
}

namespace {
u_vector<player_listener*>* script_list_of(cplayer& p, vs_player_list list) {
    // The night_vision list joins the player's light events. A value outside the lists gives null,
    // which vs_join turns into false and vs_leave into no action.
    switch (list) {
    case vs_player_list::gas_mask:
        return &p.event_lists[cplayer::event_gas_mask];
    case vs_player_list::milestone:
        return &p.milestone_listeners;
    case vs_player_list::gasmask_clear:
        return &p.gasmask_clear_listeners;
    case vs_player_list::night_vision:
        return &p.event_lists[cplayer::event_light];
    case vs_player_list::count:
        break;
    }
    return nullptr;
}
} // namespace

bool cplayer::vs_join(vs_player_list list, player_listener* l) {
    u_vector<player_listener*>* v = script_list_of(*this, list);
    // push_back gives null when the entry could not be stored, so true means the listener is
    // really in. Joining twice stores two entries, and vs_leave removes both.
    return v && l && v->push_back(l) != nullptr;
}

void cplayer::vs_leave(vs_player_list list, player_listener* l) {
    u_vector<player_listener*>* v = script_list_of(*this, list);
    if (!v) return;
    // Walked from the end: an erase shifts the entries after i, which have been looked at already,
    // so none is skipped.
    for (uint32_t i = v->size(); i-- > 0;)
        if ((*v)[i] == l) v->erase(i);
}

void cplayer::set_milestone(bool on) {
    // Read the count again after each call: a listener may leave while it is told.
    for (uint32_t i = 0; i < milestone_listeners.size(); ++i)
        milestone_listeners[i]->second_notification(on ? 1u : 0u);
    // Set after the listeners are told: one that reads milestone_flag inside its call still sees
    // the former state, while the new one comes as the argument.
    milestone_flag = on;
}

namespace {
cplayer::notice_list script_notice_of(vs_player_notice list) {
    // The names agree on both sides except for low_ammo, which goes to notice_keep. A value
    // outside the cases ends in notice_list_count, which vs_join_notice and vs_leave_notice take
    // as no list.
    switch (list) {
    case vs_player_notice::torch:
        return cplayer::notice_torch;
    case vs_player_notice::die:
        return cplayer::notice_die;
    case vs_player_notice::charger:
        return cplayer::notice_charger;
    case vs_player_notice::weapon_taking:
        return cplayer::notice_weapon_taking;
    case vs_player_notice::medkit:
        return cplayer::notice_medkit;
    case vs_player_notice::night_vision:
        return cplayer::notice_night_vision;
    case vs_player_notice::base_used:
        return cplayer::notice_base_used;
    case vs_player_notice::money:
        return cplayer::notice_money;
    case vs_player_notice::gold_spend:
        return cplayer::notice_gold_spend;
    case vs_player_notice::busy:
        return cplayer::notice_busy;
    case vs_player_notice::ammo_absent:
        return cplayer::notice_ammo_absent;
    case vs_player_notice::can_lean:
        return cplayer::notice_can_lean;
    case vs_player_notice::filters_time:
        return cplayer::notice_filters_time;
    case vs_player_notice::has_target:
        return cplayer::notice_has_target;
    case vs_player_notice::low_ammo:
        return cplayer::notice_keep;
    case vs_player_notice::on_ai_map:
        return cplayer::notice_on_ai_map;
    case vs_player_notice::ammo_ready:
        return cplayer::notice_ammo_ready;
    case vs_player_notice::pneumo:
        return cplayer::notice_pneumo;
    case vs_player_notice::flames:
        return cplayer::notice_flames;
    case vs_player_notice::count:
        break;
    }
    return cplayer::notice_list_count;
}
} // namespace

void cplayer::vs_visible_hud(bool on) {
    // Without a HUD the request is dropped and not kept for later.
    if (ihud_manager* hud = own_hud()) hud->request_visible(on);
}

void cplayer::vs_anim_movement(bool on) {
    anim_movement = on;
    if (g_log_player.get())
        log_printf("* [player] %s: animated movement %s", script_target_name(*this), on ? "on" : "off");
}

bool cplayer::vs_ride_platform(const weak_ref& platform) {
    centity* p = uobject_cast<centity>(platform.get<uobject>());
    // The player is refused as its own platform, and no skeleton is asked for unless there is an
    // entity to connect it to.
    npc_ph_skeleton* s = p && p != this ? create_ph_skeleton() : nullptr;
    if (s) s->connect_to_platform(p->shell_owner_link.physics_self());
    // The skeleton refuses a platform without a ridable model and keeps nothing then.
    const bool rides = s && s->platform();
    if (g_log_player.get())
        log_printf("* [player] %s: %s %s", script_target_name(*this), rides ? "rides" : "finds no ride on",
                   p && p->name.c_str() ? p->name.c_str() : "nothing");
    return rides;
}

void cplayer::vs_leave_platform() {
    // Ride and entity are both looked up before the disconnect, while the skeleton still holds its
    // platform; the log line needs the name afterwards.
    physics_owner* ridden = ph_skeleton ? ph_skeleton->platform() : nullptr;
    if (!ridden) return;
    const uobject* p = ridden->owner_link().get<uobject>();
    ph_skeleton->disconnect_from_platform();
    if (g_log_player.get())
        log_printf("* [player] %s: leaves %s", script_target_name(*this),
                   p && p->name.c_str() ? p->name.c_str() : "its platform");
}

bool cplayer::vs_friend_of(const weak_ref& entity) {
    const uobject* o = entity.get<uobject>();
    // The question is put to the other entity about the player, not the reverse. An entity that is
    // gone is neither friend nor enemy: this and vs_enemy_of both give false, so one is not the
    // negation of the other.
    return o && o->is_friend(this);
}

bool cplayer::vs_enemy_of(const weak_ref& entity) {
    const centity* e = uobject_cast<centity>(entity.get<uobject>());
    return e && e->is_enemy(this);
}

bool cplayer::vs_join_notice(vs_player_notice list, player_notice_listener* l) {
    const notice_list n = script_notice_of(list);
    // notice_list_count is an end mark and no list, so it must not reach add_notice_listener; a
    // null listener is turned away here too.
    if (n >= notice_list_count || !l) return false;
    add_notice_listener(n, l);
    return true;
}

void cplayer::vs_leave_notice(vs_player_notice list, player_notice_listener* l) {
    const notice_list n = script_notice_of(list);
    if (n < notice_list_count) remove_notice_listener(n, l);
}

void cplayer::vs_tell_charger() {
    inventory* inv = get_inventory();
    inventory_item* item = inv ? inv->find_kind(charger_slot, false) : nullptr;
    const charger* c = item ? uobject_cast<charger>(static_cast<uobject*>(item)) : nullptr;
    if (!c) return;
    // Read once, so that both notices below carry the same level whatever a listener does during
    // the first.
    const float level = c->available();
    notify_charger(0.0f, level);
    notify_charger(1.0f, level);
}

bool cplayer::vs_join_moves(player_move_listener* l) {
    // The null test comes first, so a missing listener does not enter the list. The same one may
    // be in it twice; vs_leave_moves takes out each of its entries.
    return l && move_listeners.push_back(l) != nullptr;
}

void cplayer::vs_leave_moves(player_move_listener* l) {
    for (uint32_t i = move_listeners.size(); i-- > 0;)
        if (move_listeners[i] == l) move_listeners.erase(i);
}

bool cplayer::vs_join_filters(player_filters_listener* l) {
    return l && out_of_filters_listeners.push_back(l) != nullptr;
}

void cplayer::vs_leave_filters(player_filters_listener* l) {
    for (uint32_t i = out_of_filters_listeners.size(); i-- > 0;)
        if (out_of_filters_listeners[i] == l) out_of_filters_listeners.erase(i);
}

// ---- hands, knife, timer ------------------------------------------------------------------------

weak_ref cplayer::vs_part(vs_player_part part) {
    // Stays null for a part outside the cases, which then gives an empty reference. The timer
    // returns from inside the switch, as it comes from current_timer and not from one of the
    // attached links.
    uobject_link* link = nullptr;
    switch (part) {
    case vs_player_part::hands:
        link = &attached[player_hands];
        break;
    case vs_player_part::knife:
        link = &attached[player_knife];
        break;
    case vs_player_part::timer: {
        uobject* t = current_timer();
        weak_ref r;
        if (t) r.set_object(t);
        return r;
    }
    }
    // The link is resolved before its reference is handed out; one that does not resolve gives an
    // empty reference.
    return link && link->resolve() ? link->link : weak_ref();
}

namespace {

// The subject's holder forgets its first-person animation of it, and its own motion control goes.
uobject* let_go_subject(const weak_ref& subject) {
    uobject* o = subject.get<uobject>();
    // The callers take null as a sign to stop before they place or hide anything.
    if (!o) return nullptr;
    if (inventory_item* item = uobject_cast<inventory_item>(o))
        if (item->holder) item->reset_hud_animation();
    // Done whether or not the item has a holder; otherwise the object would keep its own motion
    // control while the callers below show, hang or hide it.
    o->release_motion_control();
    return o;
}

const char* subject_name(const uobject* o) {
    return o && !o->name.is_null() ? o->name.c_str() : "";
}

} // namespace

str_shared cplayer::timer_locator_name() const {
    // The suit may name its own place for the timer; an empty answer falls back to "loc_device".
    const str_shared suits = suit_timer_locator();
    return suits.empty() ? str_shared("loc_device") : suits;
}

void cplayer::vs_show_subject(const weak_ref& subject) {
    uobject* o = let_go_subject(subject);
    if (!o) return;
    uobject::defer_action(o);
    if (g_log_player.get())
        log_printf("* [player] %s: script shows %s", script_target_name(*this), subject_name(o));
}

void cplayer::vs_hang_timer(const weak_ref& timer, const weak_ref& hands) {
    uobject* t = let_go_subject(timer);
    uobject* h = hands.get<uobject>();
    if (!t || !h) return;
    const str_shared locator = timer_locator_name();
    const matrix_43T at = matrix_43T::identity();
    // The offset is the identity, so the timer sits exactly on the locator with no shift or turn
    // of its own.
    uobject::spawn_attached(t, h, locator, &at);
    if (g_log_player.get())
        log_printf("* [player] %s: script hangs %s on %s at %s", script_target_name(*this), subject_name(t),
                   subject_name(h), locator.c_str());
}

void cplayer::vs_hide_subject(const weak_ref& subject) {
    uobject* o = let_go_subject(subject);
    if (!o) return;
    // The same call that vs_hand_over makes: the player becomes the subject's parent in place of
    // the one it had.
    uobject::net_link_event(o, this, false);
    if (g_log_player.get())
        log_printf("* [player] %s: script hides %s", script_target_name(*this), subject_name(o));
}

// ---- ammunition -----------------------------------------------------------------------------------

void cplayer::vs_purge_ammo(uint8_t type, bool all) {
    const value_name* names = g_game ? g_game->ammo_type_names() : nullptr;
    // The table ends with a null name, so its length has to be counted. Without a game or a table
    // the count stays 0 and the type is refused below.
    uint32_t count = 0;
    while (names && names[count].name)
        ++count;
    // The bound is checked before names[type] is read: with 12 types, 11 is the last that passes
    // and 12 is logged and dropped.
    if (type >= count) {
        log_printf("!G action_purge_ammo: ammo type %u is past the game's %u", unsigned(type),
                   unsigned(count));
        return;
    }
    // The entity class of the type; the boxes carry the crc of its name past the prefix as their
    // static-data key.
    static constexpr char prefix[] = "_G.config.entity.";
    char class_name[128];
    std::snprintf(class_name, sizeof class_name, "%s%s", prefix, names[type].name);
    // sizeof counts the closing zero of the prefix, hence the minus 1: 17 characters are passed
    // over, so "_G.config.entity.ammo_x" leaves "ammo_x", and the crc is taken of that part alone
    // to compare with preset_key.
    const char* short_name = class_name + sizeof prefix - 1;
    const uint32_t key = crc32(short_name, std::strlen(short_name));
    uint32_t purged = 0;
    // Boxes are looked for among the player's direct children. With all false the first match ends
    // the loop, so a single box goes; children that are gone or are no ammunition are passed over.
    for (const weak_ref& c : children) {
        ammo* box = uobject_cast<ammo>(c.get<uobject>());
        if (!box || box->preset_key() != key) continue;
        uobject::defer_destroy(box);
        ++purged;
        if (!all) break;
    }
    if (g_log_player.get())
        log_printf("* [player] %s: script purges %u box(es) of %s", script_target_name(*this), purged,
                   class_name);
}

// ---- trade ------------------------------------------------------------------------------------------

namespace {

inventory_item* live_item(const weak_ref& r) {
    inventory_item* it = uobject_cast<inventory_item>(r.get<uobject>());
    // A reference can still lead to an item that is no longer alive, so both are asked. The calls
    // below that are given an item by reference go through this.
    return it && it->is_alive() ? it : nullptr;
}

vs_trade_item trade_item_of(const inventory_item& it) {
    vs_trade_item t;
    t.slot = it.slot_kind();
    t.price = it.trade_value();
    return t;
}

} // namespace

bool cplayer::vs_trade_item_of(const weak_ref& item, vs_trade_item& out) {
    const inventory_item* it = live_item(item);
    // On false out keeps what the caller had in it, here and in vs_item_in_slot.
    if (!it) return false;
    out = trade_item_of(*it);
    return true;
}

bool cplayer::vs_item_in_slot(uint8_t slot, vs_trade_item& out) {
    player_inventory* inv = own_inventory();
    const inventory_item* it = inv ? inv->find_kind(slot, false) : nullptr;
    if (!it) return false;
    out = trade_item_of(*it);
    return true;
}

bool cplayer::vs_slot_railgun(uint8_t slot, bool& railgun) {
    player_inventory* inv = own_inventory();
    const inventory_item* it = inv ? inv->find_kind(slot, false) : nullptr;
    // Written in each case: an empty slot gives railgun false and the result false, a slot with
    // another item gives railgun false and the result true. The result tells of the slot, the flag
    // of what lies in it.
    railgun = it && uobject_cast<weapon_hellbreath>(it) != nullptr;
    return it != nullptr;
}

bool cplayer::vs_map_text(const str_shared& key, uint8_t type, uint8_t order, bool add, bool announce) {
    player_inventory* inv = own_inventory();
    player_map* map = inv ? uobject_cast<player_map>(inv->find_kind(map_slot, false)) : nullptr;
    if (!map) return false;
    if (add) {
        map->add_text(key, type, order);
        if (announce) map->announce();
    } else {
        // Removal goes by the key alone; type, order and announce play no part in it.
        map->remove_text(key);
    }
    if (hud_anim_debug.get())
        log_printf("* [map] %s: script %s [%s], texts %s", map->name.is_null() ? "" : map->name.c_str(),
                   add ? (announce ? "added and announced" : "added") : "removed",
                   key.is_null() ? "" : key.c_str(), map->text_keys().c_str());
    return true;
}

bool cplayer::vs_can_take(const weak_ref& item) {
    player_inventory* inv = own_inventory();
    const inventory_item* it = live_item(item);
    // Asks about room alone. The item's own refusal comes in with vs_take_item, so true here does
    // not promise that taking it succeeds.
    return inv && it && inv->room_for(it).count > 0;
}

void cplayer::vs_reset_item_view(const weak_ref& item) {
    if (inventory_item* it = live_item(item)) it->reset_hud_animation();
}

bool cplayer::vs_hand_over(const weak_ref& item) {
    // Neither the room nor the item's consent is asked on this way, unlike in vs_take_item;
    // vs_can_take answers for the room beforehand.
    inventory_item* it = live_item(item);
    // The parent change makes it the player's: the inventory takes its children as they arrive.
    return it && uobject::net_link_event(it, this, false);
}

bool cplayer::vs_take_item(const weak_ref& item, bool force, bool creating) {
    inventory_item* it = live_item(item);
    player_inventory* inv = own_inventory();
    // Forcing passes over the item's own refusal, never over a full inventory, which would
    // leave the attached item outside it.
    if (!it || !inv || inv->room_for(it).count == 0) return false;
    // Asked as action 2: 1 is a take the item and the inventory allow, 2 the inventory's refusal.
    uint32_t refusal = 0;
    // Two answers must agree: a return of 1 and a refusal still at 0. The parent is changed after
    // that, so a refused item stays where it was.
    if (it->shell_query(this, 2, refusal, force, 0) != 1 || refusal != 0) return false;
    it->for_self_and_children();
    return uobject::net_link_event(it, this, creating);
}

bool cplayer::vs_move_slot_content(uint8_t slot, uint32_t counter, bool unload, bool attach,
                                   const weak_ref& receiver, weak_ref& moved) {
    player_inventory* inv = own_inventory();
    // moved is not written on this path, so the caller should read it after a true result.
    if (!inv || !receiver.is_alive()) return false;
    // The magazine is handed back while the weapon is still in the player's slot; in the other
    // order the weapon would already have gone to the receiver. A slot with another kind of item
    // skips this step and is still given over.
    if (unload)
        if (weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(inv->find_kind(slot, false)))
            m->hand_back_magazine();
    return inv->give_items(slot, counter, receiver, &moved, attach);
}
