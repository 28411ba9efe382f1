// vs_player_target: what the player script blocks ask of the player entity: its devices (the gas
// mask, its filters, the night vision, the suit), its weapons and slots, its movement, and the
// listener lists the player triggers join. The player implements it and hands it out through
// vs_script_target::as_player() (vs_entities::player_target); blocks never reach the player's
// classes themselves.
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"

struct delegate;
class player_listener;
class player_filters_listener;
class player_move_listener;
class player_notice_listener;
class vs_block;

// What a script's movement block asks: the walk, run, sprint, crouch, jump, accel and brake
// factors, reached over blend_time ms (at once for 0); the mouse's inertia (used above 0); the
// pitch held within cam_limit_pitch (radians, low and high) while cam_limit is set; the heading
// held; the look inverted.
struct vs_movement {
    float factors[7] = {1, 1, 1, 1, 1, 1, 1};
    bool cam_limit = false;
    float cam_limit_pitch[2] = {-1.5707964f, 1.5707964f};
    float mouse_inertion = 0.0f;
    bool invert_mouse = false, ignore_cam_rot = false;
    uint32_t blend_time = 0;
};

// A script's civil (weaponless) mode: the slot kinds the hands may hold (bit i the i-th name of the
// slot list), whether the hands change at once, and what else stays allowed.
struct vs_civil_mode {
    uint32_t slot_mask = 0;
    bool instant = true, allow_inventory_ui = false, torchlight = false, weapons_allowed = false;
};

// A script's camera effect: the library track it plays (faded in over accrue seconds, out over
// falloff; at once for values outside 0 .. 1000), not started again while it plays when
// single_instance is set; with zone_weight and a zone its strength follows the player's distance
// from the zone within max_dist (at least min_fade; squared with zone_squared).
struct vs_camera_effect {
    str_shared track;
    float accrue = -1.0f, falloff = -1.0f, max_dist = 10.0f, min_fade = 0.0f;
    weak_ref zone;
    bool zone_weight = false, zone_squared = false, single_instance = true;
};

// What a script's view lock asks for: the point of the target to look at (a bone, locator or aux
// bone of its model; empty for its aim point), whether the view turns there and lets go, the
// steering's inertia, the return after a pause in look input, and the locked camera's limits
// (radians, low and high) and blend; on unlock, whether the camera stays where it is.
struct vs_camera_lock {
    str_shared bone;
    bool rotate_to_target = false;
    float inertion = 0.0f;
    float noinput_return_angle = 0.0f;
    uint32_t noinput_return_delay = 0;
    vec2f limit_yaw{-3.14159265f, 3.14159265f}, limit_pitch{-1.57079633f, 1.57079633f};
    bool enable_soft_limits = false;
    vec2f soft_limit_yaw{0.0f, 0.0f}, soft_limit_pitch{0.0f, 0.0f};
    float softness = 0.0f;
    float blend = 0.0f;
    bool skip_attach_on_deactivate = false;
};

// The player's listener lists a trigger joins while it is on (each told through player_listener).
enum class vs_player_list : uint8_t {
    // Operation 1 with 1 or 0 as the mask goes on or comes off; operation 0 as its machine switches.
    gas_mask,
    // Operation 1 with the flag the milestone operation sets.
    milestone,
    // Operation 1 with whether the glass is clear.
    gasmask_clear,
    // Operation 1 with 1 or 0 as the night vision switches on or off.
    night_vision,
    count
};

// The player's notice lists the event triggers join (each told through player_notice_listener):
// the torch (values: operation 1, lit), the player's death (entity: the killer) and the charger's
// charge (amounts: operation 0, before, now).
// Also the weapons taken (values: operation 0 to 2, flag), the kit's boost (values: operation 1,
// 1), a night-vision device taken (operation 0) and a base used (the use's operation).
enum class vs_player_notice : uint8_t {
    torch,
    die,
    charger,
    weapon_taking,
    medkit,
    night_vision,
    base_used,
    // Money (values: operation 0, the amount spent, or the amount received negated).
    money,
    // Gold spent (spend: the four amounts, exchange, weapon, fast drop, customisation, and the
    // kind 1, 4, 2 or 8).
    gold_spend,
    // The hands busy (operation 2) or free again (operation 3).
    busy,
    // The ammunition counted (values: operation 0, the rounds carried, the rounds loaded).
    ammo_absent,
    // The lean offered where the player stands changed (values: operation 0, the offer before, the
    // offer now; 0 none, 1 left, 2 right, 3 up).
    can_lean,
    // The worn mask's filter breathed away (amounts: operation 0, the seconds).
    filters_time,
    // The aim's pick after each of its updates (entity: what the aim rests on, empty for nothing);
    // the player asks the listeners their target_id and target_link.
    has_target,
    // The rounds in the weapon down to the shooter's low mark (operation 0; a listener whose keeps()
    // answers true hears only the report that lands on the mark).
    low_ammo,
    // The player stepped onto or off the AI map (operation 2: ask vs_off_ai_map).
    on_ai_map,
    // The held weapon's rounds ready or not (notice_ammo_ready), told when a weapon is drawn.
    ammo_ready,
    // The air weapons: drawn (operation 0), drawn as a railgun (1), the railgun asked for (2),
    // put away (3).
    pneumo,
    // A fire's hit on the player (operation 0).
    flames,
    count
};

// What the subject blocks move: the player's hands, its knife and its wrist timer.
enum class vs_player_part : uint8_t { hands, knife, timer };

// An inventory item as a trade block weighs it: the slot kind it goes into and its trade price.
struct vs_trade_item {
    uint8_t slot = 22;
    uint32_t price = 0;
};

class vs_player_target {
  public:
    // ---- gas mask and night vision ------------------------------------------------------------
    // The hands' key path: 42 puts the gas mask on or takes it off with the hands' motions, 43
    // switches the night vision.
    virtual void vs_inventory_command(uint32_t command, bool pressed) = 0;
    // The mask on (true) or off at once, without the motions.
    virtual void vs_gasmask_silent(bool on) = 0;
    virtual void vs_nightvision_silent() = 0;
    virtual bool vs_gasmask_worn() = 0;
    // A carried mask whose condition is above 0 and that reports itself worn.
    virtual bool vs_gasmask_whole_and_worn() = 0;
    // The worn mask as an entity of its own (what a hit on the mask strikes); empty unless worn.
    virtual weak_ref vs_worn_gasmask() = 0;
    // Whether the night vision is on; false without the device.
    virtual bool vs_nightvision_state(bool& on) = 0;
    virtual void vs_gasmask_change_filter() = 0;
    // How fast the filter is breathed away, reached over blend_ms.
    virtual void vs_gasmask_spend_speed(float speed, uint32_t blend_ms) = 0;
    // The mask's gas picture level; -1 gives it back to the device.
    virtual void vs_gasmask_effect(float value) = 0;
    virtual void vs_set_filter_limits(uint16_t max_filter_time, uint16_t max_filters) = 0;
    virtual void vs_set_filter_spending(bool on, bool indoor) = 0;
    // ---- suit, weapons, slots -----------------------------------------------------------------
    virtual void vs_wear_suit(uint32_t suit_type) = 0;
    virtual void vs_set_unlimited_ammo(bool on) = 0;
    // Heals to full: at once for 100 ms or less, else at the rate that gets there in ms.
    virtual void vs_doctor_boost(uint32_t ms) = 0;
    // Whether the slot holds something usable (a medical kit without ampoules counts as empty).
    virtual bool vs_slot_filled(uint8_t slot) = 0;
    virtual void vs_select_slot(uint8_t slot) = 0;
    // The carried ammunition of the game's ammunition type of that index taken away: every box
    // with all, else the first; an index past the list is skipped with a line.
    virtual void vs_purge_ammo(uint8_t type, bool all) = 0;
    virtual void vs_set_fast_drop(uint8_t place, uint8_t slot) = 0;
    virtual void vs_disable_all_use(bool on) = 0;
    // Friend mode: while on, the player's use step rests (nothing is offered or used).
    virtual void vs_set_friend_mode(bool on) = 0;
    // The long idle of the weapon in the hands starts now (nothing for another item or none).
    virtual void vs_try_long_idle() = 0;
    // The screen effects off (the worn gas mask's picture goes at once) or on again (it comes back).
    virtual void vs_screen_effects_off(bool off) = 0;
    // Flames on the player: the weapon in the hands goes to its flame pose (on), and out of it again.
    virtual void vs_in_flames(bool on) = 0;
    // The HUD asked to show (on) even where a camera track hides it, or that request let go; the
    // requests of several blocks add up.
    virtual void vs_visible_hud(bool on) = 0;
    // The player's animated-movement flag.
    virtual void vs_anim_movement(bool on) = 0;
    // The player's body rides the platform (its physics skeleton made first when it has none):
    // false when the platform has no ridable model. The leave lets go of whatever it rides.
    virtual bool vs_ride_platform(const weak_ref& platform) = 0;
    virtual void vs_leave_platform() = 0;
    // ---- movement -----------------------------------------------------------------------------
    // 0 stops at once, 0xFFFF leaves everything as it is.
    virtual void vs_slow_stop(uint32_t ms) = 0;
    virtual void vs_end_slow_stop() = 0;
    // The script's crouch asked for (true) or let go.
    virtual void vs_crouch(bool on) = 0;
    // The lean forced to the side offered where the player stands, when one is and lean is it or 4
    // (any); false otherwise.
    virtual bool vs_enter_lean(uint8_t lean) = 0;
    // The forced lean let go, when no side is offered and lean is the last one offered or 4.
    virtual bool vs_leave_lean(uint8_t lean) = 0;
    // The last side offered before the current offer, and the current one; false without leaning.
    virtual bool vs_lean_offers(uint8_t& before, uint8_t& now) = 0;
    // Whether the player stands off the AI map (no map, or its place projects onto no cell).
    virtual bool vs_off_ai_map() = 0;
    // The factors (a magnitude below 0.05 taken as 0) and the view's settings; the restore puts
    // the configured factors back by the same blend and lifts what the block set.
    virtual void vs_set_movement(const vs_movement& m) = 0;
    virtual void vs_restore_movement(const vs_movement& m) = 0;
    // The movement keys scrambled while on; switching on shuffles the kept list again.
    virtual void vs_scramble_controls(bool on) = 0;
    // The sprint's camera track kept from playing (a playing one stops) or let play again.
    virtual void vs_disable_sprint_track(bool on) = 0;
    // The way point the map's compass shows; empty for none.
    virtual void vs_set_way_point(const weak_ref& point) = 0;
    // The factor on the player's lighting when others judge how visible it is.
    virtual void vs_set_luminosity_factor(float factor) = 0;
    // ---- depth of field and crosshair ----------------------------------------------------------
    // The depth of field kept on focus, near_off before and far_off behind it, the camera's for
    // owner; false (nothing made) while one plays or focus is gone.
    virtual bool vs_play_dof(const weak_ref& owner, const weak_ref& focus, float near_off, float far_off) = 0;
    // The playing depth of field asked to stop; false when none plays.
    virtual bool vs_stop_dof() = 0;
    // The scripted crosshair and its dispersion (false, 0: the player's own again).
    virtual void vs_script_crosshair(bool need, float dispersion) = 0;
    // ---- view lock ------------------------------------------------------------------------------
    // The player's view locks onto target with the block's limits; end is called once the lock lets
    // go by itself. Nothing without a view camera.
    virtual void vs_lock_camera(const weak_ref& target, const vs_camera_lock& lock, const delegate& end) = 0;
    // The lock lifted, only while target is the one locked on.
    virtual void vs_unlock_camera(const weak_ref& target, const vs_camera_lock& lock) = 0;
    // ---- camera effects -------------------------------------------------------------------------
    // The level player's camera plays the effect at weight level (within 0.001 and 1), end called
    // when the track is over; nothing for another player or an unknown track.
    virtual void vs_play_camera_effect(const vs_camera_effect& e, float level, const delegate& end) = 0;
    // The playing effect's weight moves to level (within 0.001 and 1) at speed per second (at once
    // for 0).
    virtual void vs_camera_effect_level(const vs_camera_effect& e, float level, float speed) = 0;
    // The playing effect fades out over its falloff.
    virtual void vs_stop_camera_effect(const vs_camera_effect& e) = 0;
    // No playing effect calls end any more (its block is going).
    virtual void vs_forget_camera_effect(const delegate& end) = 0;
    // ---- first-person motions -------------------------------------------------------------------
    // The weapon in the hands plays the motion (cutting what it plays with interrupt, else refused
    // while another script motion plays), end called once it is over; false with no weapon in the
    // hands or when refused (end is never called then).
    virtual bool vs_play_hud_motion(const str_shared& name, bool interrupt, const delegate& end) = 0;
    // No motion calls end any more (its block is going).
    virtual void vs_forget_hud_motion(const delegate& end) = 0;
    // ---- civil mode ---------------------------------------------------------------------------
    // The block's civil mode on or off; done is called once the hands have made the change. The
    // block names the mode, so a saved game finds it again.
    virtual void vs_set_civil(bool on, const vs_civil_mode& mode, const delegate& done,
                              const vs_block* block) = 0;
    // The hands forget the block and its done call (the block is going).
    virtual void vs_forget_civil(const vs_block* block, const delegate& done) = 0;
    // ---- what the check triggers ask ----------------------------------------------------------
    virtual bool vs_god_mode() = 0;
    virtual bool vs_milestone() = 0;
    // The item in the hands is of the class (false with nothing in them).
    virtual bool vs_hands_item_is(uint32_t class_id) = 0;
    // The pistol's and both firearms' slots hold an item each, no two of one class.
    virtual bool vs_weapons_taken() = 0;
    // The money the player carries.
    virtual uint32_t vs_money() = 0;
    // The hands busy with an item's change or use.
    virtual bool vs_busy() = 0;
    // Whether the entity counts the player among its friends, or among its enemies.
    virtual bool vs_friend_of(const weak_ref& entity) = 0;
    virtual bool vs_enemy_of(const weak_ref& entity) = 0;
    // No menu or screen of the user interface holds the game's keys.
    virtual bool vs_ui_enabled() = 0;
    // The rounds of the ammunition of the weapon in the hands the player carries (with those in
    // the weapon when loaded); false with no weapon in the hands.
    virtual bool vs_hands_ammo(bool loaded, uint32_t& count) = 0;
    // ---- hands, knife, timer --------------------------------------------------------------------
    // The part the player wears (empty when it has none).
    virtual weak_ref vs_part(vs_player_part part) = 0;
    // The subject shown: its holder's first-person animation of it reset, its motion control let
    // go, and taken off its parent at the next safe point.
    virtual void vs_show_subject(const weak_ref& subject) = 0;
    // The wrist timer hung on the hands at the timer's locator (the suit's, else the default one).
    virtual void vs_hang_timer(const weak_ref& timer, const weak_ref& hands) = 0;
    // The subject hidden: reset and let go as shown, then made the player's child again.
    virtual void vs_hide_subject(const weak_ref& subject) = 0;
    // ---- the trigger lists --------------------------------------------------------------------
    // Appends the listener (twice when joined twice); false when the list could not grow.
    virtual bool vs_join(vs_player_list list, player_listener* l) = 0;
    // Takes out every entry of the listener.
    virtual void vs_leave(vs_player_list list, player_listener* l) = 0;
    // The same for the notice lists and the movement-state list.
    virtual bool vs_join_notice(vs_player_notice list, player_notice_listener* l) = 0;
    virtual void vs_leave_notice(vs_player_notice list, player_notice_listener* l) = 0;
    virtual bool vs_join_moves(player_move_listener* l) = 0;
    virtual void vs_leave_moves(player_move_listener* l) = 0;
    // The filter-time list, told every second step of the filters' seconds.
    virtual bool vs_join_filters(player_filters_listener* l) = 0;
    virtual void vs_leave_filters(player_filters_listener* l) = 0;
    // With a torch carrying a light: every torch listener told whether it is lit.
    virtual void vs_tell_torch() = 0;
    // With a charger in its slot: every charger listener told its charge, from 0 and from 1.
    virtual void vs_tell_charger() = 0;
    // Whether the weapon in the hands reports itself ready, as the ammo-ready notice tells it.
    virtual bool vs_ammo_ready() = 0;
    // ---- trade ----------------------------------------------------------------------------------
    // The entity as an inventory item; false when it is none.
    virtual bool vs_trade_item_of(const weak_ref& item, vs_trade_item& out) = 0;
    // The item the player carries in the slot kind; false with none there.
    virtual bool vs_item_in_slot(uint8_t slot, vs_trade_item& out) = 0;
    // Whether the slot kind holds an item, and whether that item is a railgun (the electric
    // weapon).
    virtual bool vs_slot_railgun(uint8_t slot, bool& railgun) = 0;
    // Whether the inventory has room for the item.
    virtual bool vs_can_take(const weak_ref& item) = 0;
    // The item's first-person view back at its start, before it is offered.
    virtual void vs_reset_item_view(const weak_ref& item) = 0;
    // The sold item handed over: it becomes the player's at the next safe point. False when it
    // is no live inventory item.
    virtual bool vs_hand_over(const weak_ref& item) = 0;
    // The item taken by the player (with force also where the item itself would not be taken,
    // never without room), attached to the player at the next safe point (creating as the
    // attach's code); false when refused.
    virtual bool vs_take_item(const weak_ref& item, bool force, bool creating) = 0;
    // Up to counter items of the slot kind moved to the receiver (a stack pays from its count),
    // the magazines unloaded first with unload, hung on the receiver's bone with attach; the last
    // item moved goes into moved. False when the slot gave less than asked.
    virtual bool vs_move_slot_content(uint8_t slot, uint32_t counter, bool unload, bool attach,
                                      const weak_ref& receiver, weak_ref& moved) = 0;
    // ---- the map ---------------------------------------------------------------------------------
    // A text of the map the player carries in its map slot added (type 1 a header, else a task,
    // after the texts of its order) or every text of the key removed; with announce an added text
    // is announced as the map's news. False when the player carries no map there.
    virtual bool vs_map_text(const str_shared& key, uint8_t type, uint8_t order, bool add, bool announce) = 0;

  protected:
    ~vs_player_target() = default;
};
