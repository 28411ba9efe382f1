// The player equipment and control blocks against a recording player: the gas mask's wear with
// its silent and check-on-wear flags, the filter limits' 16 bits, the slot checks and the "no
// slot", the slow stop's "no change", and the player triggers that join the player's lists: the
// gas mask's, the milestone's (with its check after a load) and god mode's check; the subject
// blocks with and without the hands, and the torch, death and movement-state triggers.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/actions/player/player_state_actions.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/blocks/actions/station_actions.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/trade_blocks.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/triggers/player_mp_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/vs_player_target.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A bare counted object for weak links to point at. Entities in these tests are told apart by its
// address and nothing else.
struct thing : ref_object {};

// A player that records what the blocks ask of it, as one text per call.
struct recording_player final : vs_player_target {
    // Tests compare this list as a whole, so a missing call, an extra one and a changed order all
    // fail alike. Many tests clear it between activation and deactivation to look at one step at a
    // time.
    std::vector<std::string> calls;
    // Plain answers that a test sets before it runs a block. Nothing the blocks ask of this player
    // changes them, so putting the mask on does not make worn true.
    bool worn = false, god = false, milestone = false;
    std::vector<uint8_t> filled_slots;
    // One vector of joined listeners for each player list. The pointers are bare and nothing here
    // notices a listener that dies while joined, so a trigger has to leave before it goes. Tests
    // also reach into these vectors to play the player's reports by hand.
    std::vector<player_listener*> lists[uint32_t(vs_player_list::count)];
    // Only a press adds a word to the text; a release would be recorded as the bare command
    // number.
    void vs_inventory_command(uint32_t c, bool pressed) override {
        calls.push_back("command " + std::to_string(c) + (pressed ? " pressed" : ""));
    }
    void vs_gasmask_silent(bool on) override { calls.push_back(on ? "mask on" : "mask off"); }
    void vs_nightvision_silent() override { calls.push_back("goggles"); }
    bool vs_gasmask_worn() override { return worn; }
    bool vs_gasmask_whole_and_worn() override { return worn; }
    weak_ref mask;
    weak_ref vs_worn_gasmask() override { return worn ? mask : weak_ref(); }
    // The goggles' state; no device while negative.
    int goggles = -1;
    // The result says whether there is a device and the argument whether it is on. With goggles at
    // -1 the answer is false and on is false, with 0 it is true and off, with 1 true and on.
    bool vs_nightvision_state(bool& on) override {
        on = goggles > 0;
        return goggles >= 0;
    }
    void vs_gasmask_change_filter() override { calls.push_back("filter"); }
    void vs_gasmask_spend_speed(float s, uint32_t ms) override {
        calls.push_back("spend " + std::to_string(s) + " " + std::to_string(ms));
    }
    void vs_gasmask_effect(float v) override { calls.push_back("effect " + std::to_string(v)); }
    // The limits arrive as 16-bit values, so whatever narrowing the block does has already
    // happened when the text is made.
    void vs_set_filter_limits(uint16_t t, uint16_t n) override {
        calls.push_back("limits " + std::to_string(t) + " " + std::to_string(n));
    }
    void vs_set_filter_spending(bool on, bool indoor) override {
        calls.push_back(std::string("spending ") + (on ? "on" : "off") + (indoor ? " indoor" : ""));
    }
    void vs_wear_suit(uint32_t t) override { calls.push_back("suit " + std::to_string(t)); }
    void vs_set_unlimited_ammo(bool on) override { calls.push_back(on ? "unlimited" : "limited"); }
    void vs_doctor_boost(uint32_t ms) override { calls.push_back("doctor " + std::to_string(ms)); }
    // A slot counts as filled when its number is in the list; the test needs no real items for
    // that.
    bool vs_slot_filled(uint8_t s) override {
        return std::find(filled_slots.begin(), filled_slots.end(), s) != filled_slots.end();
    }
    void vs_select_slot(uint8_t s) override { calls.push_back("select " + std::to_string(s)); }
    void vs_purge_ammo(uint8_t t, bool all) override {
        calls.push_back("purge " + std::to_string(t) + (all ? " all" : ""));
    }
    void vs_set_fast_drop(uint8_t p, uint8_t s) override {
        calls.push_back("fast drop " + std::to_string(p) + " " + std::to_string(s));
    }
    void vs_disable_all_use(bool on) override { calls.push_back(on ? "no use" : "use"); }
    void vs_set_friend_mode(bool on) override { calls.push_back(on ? "friend" : "no friend"); }
    void vs_try_long_idle() override { calls.push_back("long idle"); }
    // Whether a depth of field plays; the player refuses a second one.
    bool dof_playing = false;
    bool vs_play_dof(const weak_ref& owner, const weak_ref& focus, float n, float f) override {
        // The request is recorded before it is judged, so a refused one still appears in the list.
        // Floats go through std::to_string, which prints six decimals: 0.5 becomes "0.500000". The
        // expected texts in the tests follow that form.
        calls.push_back("dof " + name_of(owner) + " on " + name_of(focus) + " " + std::to_string(n) + " " +
                        std::to_string(f));
        if (dof_playing) return false;
        // Assigns and returns in one step: the first request starts the depth of field and answers
        // true, and later ones are refused until it is stopped.
        return dof_playing = true;
    }
    bool vs_stop_dof() override {
        calls.push_back("dof off");
        // Answers whether one was playing and clears the mark in the same step. A second stop
        // therefore answers false, which is how a test can tell a real stop from an empty one.
        return std::exchange(dof_playing, false);
    }
    // The camera effects asked for: the track, the level and the speed of each step.
    void vs_play_camera_effect(const vs_camera_effect& e, float level, const delegate& end) override {
        // The two suffixes appear only when the effect has a living zone entity and when its zone
        // weight is set, so the text also shows what the block resolved from its pins.
        calls.push_back("effect " + std::string(e.track.c_str()) + " at " + std::to_string(level) +
                        (e.zone.is_alive() ? " by zone" : "") + (e.zone_weight ? " weighted" : ""));
        // Kept and not called, so the test itself decides when the track ends by invoking it.
        effect_end = end;
    }
    // Records the level that results after a step, not the step itself. Any limiting by the block
    // is visible in the number.
    void vs_camera_effect_level(const vs_camera_effect& e, float level, float speed) override {
        calls.push_back("effect " + std::string(e.track.c_str()) + " to " + std::to_string(level) + " at " +
                        std::to_string(speed));
    }
    void vs_stop_camera_effect(const vs_camera_effect& e) override {
        calls.push_back("effect " + std::string(e.track.c_str()) + " off over " + std::to_string(e.falloff));
    }
    delegate effect_end;
    // The view locks asked for: the target's name, the limits and the flags the player is given.
    delegate lock_end;
    // The target's name is kept apart from the recorded text, which holds just the limits and
    // flags.
    std::string locked_on;
    void vs_lock_camera(const weak_ref& target, const vs_camera_lock& l, const delegate& end) override {
        // One decimal keeps a limit such as -0.8f readable in the expected text, where six
        // decimals would show more of the float. snprintf takes the buffer's size and would cut a
        // longer text instead of writing past the end.
        char buf[160];
        std::snprintf(buf, sizeof buf, "lock yaw %.1f %.1f soft %.1f %.1f%s%s", double(l.limit_yaw.x),
                      double(l.limit_yaw.y), double(l.soft_limit_yaw.x), double(l.soft_limit_yaw.y),
                      l.rotate_to_target ? " rotate" : "", l.enable_soft_limits ? " soft" : "");
        calls.push_back(buf);
        // The name is asked of the level in force at that moment, so a player_level has to be
        // installed while this runs. The player's own name_of knows just the worn parts and would
        // answer "other" for the crate.
        locked_on = std::string(vs_get_entities()->name_of(target).c_str());
        lock_end = end;
    }
    void vs_unlock_camera(const weak_ref& target, const vs_camera_lock& l) override {
        calls.push_back("unlock " + std::string(vs_get_entities()->name_of(target).c_str()) +
                        (l.skip_attach_on_deactivate ? " staying" : ""));
    }
    void vs_forget_camera_effect(const delegate& end) override {
        // The end call is matched by the object it would call, not by its function. After a block
        // has taken its call back the delegate is empty, so nothing can call into the destroyed
        // block.
        if (end.object == effect_end.object) effect_end = delegate();
    }
    // The motions asked for; the hands hold a weapon while armed, which refuses a second motion
    // without interrupt while one plays.
    bool armed = true, motion_playing = false;
    // The end call of the last motion that was accepted. A refused motion leaves it as it was.
    delegate motion_end;
    bool vs_play_hud_motion(const str_shared& name, bool interrupt, const delegate& end) override {
        calls.push_back("motion " + std::string(name.c_str()) + (interrupt ? " cutting" : ""));
        // Two grounds for refusal: no weapon in the hands, or a motion already playing and a
        // request that may not cut it. With interrupt set the new motion replaces the playing one,
        // and its end call replaces the old one.
        if (!armed || (motion_playing && !interrupt)) return false;
        motion_playing = true;
        motion_end = end;
        return true;
    }
    void vs_forget_hud_motion(const delegate& end) override {
        // Same rule as for the camera effect: only the block that owns the stored call can clear
        // it.
        if (end.object == motion_end.object) motion_end = delegate();
    }
    void vs_script_crosshair(bool need, float d) override {
        calls.push_back(std::string(need ? "crosshair " : "no crosshair ") + std::to_string(d));
    }
    void vs_screen_effects_off(bool off) override { calls.push_back(off ? "effects off" : "effects on"); }
    void vs_in_flames(bool on) override { calls.push_back(on ? "flames" : "no flames"); }
    void vs_slow_stop(uint32_t ms) override { calls.push_back("slow stop " + std::to_string(ms)); }
    void vs_end_slow_stop() override { calls.push_back("slow stop off"); }
    void vs_crouch(bool on) override { calls.push_back(on ? "crouch" : "stand"); }
    void vs_set_movement(const vs_movement& m) override {
        calls.push_back("movement " + std::to_string(m.factors[0]) + " pitch " +
                        std::to_string(m.cam_limit_pitch[1]));
    }
    void vs_restore_movement(const vs_movement&) override { calls.push_back("movement restored"); }
    void vs_scramble_controls(bool on) override { calls.push_back(on ? "scrambled" : "unscrambled"); }
    // The civil modes set, and the done call of the last one.
    std::vector<vs_civil_mode> civil;
    delegate civil_done;
    void vs_set_civil(bool on, const vs_civil_mode& m, const delegate& done, const vs_block*) override {
        calls.push_back(on ? "civil on" : "civil off");
        // Every mode is kept in order of arrival, so index 0 is what activation sent and index 1
        // what deactivation sent.
        civil.push_back(m);
        // The done call is stored, not made. The hands need time to change in a game, and the test
        // stands in for that moment by invoking the delegate later.
        civil_done = done;
    }
    void vs_forget_civil(const vs_block*, const delegate&) override { calls.push_back("civil forgotten"); }
    void vs_set_luminosity_factor(float f) override { calls.push_back("luminosity " + std::to_string(f)); }
    void vs_disable_sprint_track(bool on) override {
        calls.push_back(on ? "no sprint track" : "sprint track");
    }
    void vs_set_way_point(const weak_ref& p) override {
        // Only whether the link is alive is recorded. Clearing the way point is the same operation
        // with an empty link.
        calls.push_back(p.is_alive() ? "way point" : "no way point");
    }
    bool vs_god_mode() override { return god; }
    bool vs_milestone() override { return milestone; }
    // The class of the item in the hands (none: 0xFFFFFFFF means empty hands) and the weapons.
    uint32_t hands_class = 0xFFFFFFFFu;
    bool weapons_taken = false;
    // 0xFFFFFFFF is also what -1 becomes as an unsigned class. Without the first condition a
    // question for class -1 would match empty hands.
    bool vs_hands_item_is(uint32_t c) override { return hands_class != 0xFFFFFFFFu && c == hands_class; }
    bool vs_weapons_taken() override { return weapons_taken; }
    uint32_t money = 0;
    uint32_t vs_money() override { return money; }
    // The lean offered now, the last one offered and the forced one.
    uint8_t lean_offer = 0, lean_last = 0, lean_forced = 0;
    bool vs_enter_lean(uint8_t l) override {
        // Side 4 accepts whichever lean is offered; any other number must equal the offer. With 2
        // on offer, 4 and 2 both force 2, while 1 is refused and leaves the forced lean alone.
        if (lean_offer == 0 || (l != 4 && l != lean_offer)) return false;
        lean_forced = lean_offer;
        return true;
    }
    bool vs_leave_lean(uint8_t l) override {
        // The hold is let go only once no lean is offered any more, and only for 4 or for the side
        // offered last. With lean_last 2 and nothing on offer, 4 and 2 succeed and 1 is refused.
        if (lean_offer != 0 || (l != 4 && l != lean_last)) return false;
        lean_forced = 0;
        return true;
    }
    bool vs_lean_offers(uint8_t& before, uint8_t& now) override {
        before = lean_last, now = lean_offer;
        return true;
    }
    bool off_ai_map = true;
    bool vs_off_ai_map() override { return off_ai_map; }
    bool busy = false, ui_enabled = true;
    bool vs_busy() override { return busy; }
    // The entities that count the player a friend, and an enemy.
    u_vector<weak_ref> friends, enemies;
    // A linear search by entity identity; an empty list answers false, so by default the player is
    // neither friend nor enemy of anybody.
    static bool holds(const u_vector<weak_ref>& v, const weak_ref& e) {
        for (const weak_ref& x : v)
            if (vs_same_entity(x, e)) return true;
        return false;
    }
    void vs_visible_hud(bool on) override { calls.push_back(on ? "hud shown" : "hud let go"); }
    void vs_anim_movement(bool on) override {
        calls.push_back(on ? "anim movement on" : "anim movement off");
    }
    bool vs_ride_platform(const weak_ref& p) override {
        // Recorded whatever the platform is, so a dead link would show up as "ride none" with the
        // answer false.
        calls.push_back("ride " + name_of(p));
        return p.is_alive();
    }
    void vs_leave_platform() override { calls.push_back("leave platform"); }
    bool vs_friend_of(const weak_ref& e) override { return holds(friends, e); }
    bool vs_enemy_of(const weak_ref& e) override { return holds(enemies, e); }
    bool vs_ui_enabled() override { return ui_enabled; }
    // The rounds carried and loaded of the weapon in the hands; carried -1: no weapon there.
    int32_t carried_rounds = -1;
    uint32_t loaded_rounds = 0;
    bool vs_hands_ammo(bool loaded, uint32_t& count) override {
        // With 1 round carried and 30 loaded the count is 31 when loaded ones are asked for, else
        // 1. A negative carried value means no weapon, gives the count 0 and makes the answer
        // false, which keeps "no weapon" apart from "no rounds".
        count = carried_rounds < 0 ? 0u : uint32_t(carried_rounds) + (loaded ? loaded_rounds : 0u);
        return carried_rounds >= 0;
    }
    bool vs_join(vs_player_list l, player_listener* p) override {
        // Appended without looking for the listener first. A trigger that joins twice therefore
        // appears twice, which the size checks after a doubled start rely on.
        lists[uint32_t(l)].push_back(p);
        return true;
    }
    // std::erase removes every copy of the pointer and does nothing when there is none, so leaving
    // twice is allowed here.
    void vs_leave(vs_player_list l, player_listener* p) override { std::erase(lists[uint32_t(l)], p); }
    // One vector for each kind of notice. The move and filter listeners have types of their own
    // and so get separate vectors.
    std::vector<player_notice_listener*> notices[uint32_t(vs_player_notice::count)];
    std::vector<player_move_listener*> moves;
    bool vs_join_notice(vs_player_notice l, player_notice_listener* p) override {
        notices[uint32_t(l)].push_back(p);
        return true;
    }
    void vs_leave_notice(vs_player_notice l, player_notice_listener* p) override {
        std::erase(notices[uint32_t(l)], p);
    }
    bool vs_join_moves(player_move_listener* p) override {
        moves.push_back(p);
        return true;
    }
    void vs_leave_moves(player_move_listener* p) override { std::erase(moves, p); }
    std::vector<player_filters_listener*> filters;
    bool vs_join_filters(player_filters_listener* p) override {
        filters.push_back(p);
        return true;
    }
    void vs_leave_filters(player_filters_listener* p) override { std::erase(filters, p); }
    // The torch's state the check tells every torch listener; no torch without one.
    int torch = -1;
    void vs_tell_torch() override {
        // Operation 1 carries the torch's present state, as 1 for on and 0 for off. The loop runs
        // over the live vector, so a listener must not join or leave while it is being told.
        if (torch >= 0)
            for (player_notice_listener* l : notices[uint32_t(vs_player_notice::torch)])
                l->notice_values(1, uint32_t(torch), 0);
    }
    // Whether the weapon in the hands is ready, as a join asks it.
    bool weapon_ready = false;
    bool vs_ammo_ready() override { return weapon_ready; }
    // The charge the check tells every charger listener, from 0 and from 1; no charger without one.
    float charge = -1.0f;
    void vs_tell_charger() override {
        // Telling the charge twice, once as a rise from 0 and once as a fall from 1, makes a check
        // cross every mark that lies on the way. For a charge of 0.5 with marks 0.2 and 0.8, the
        // rise passes 0.2 and the fall passes 0.8.
        if (charge < 0.0f) return;
        for (float from : {0.0f, 1.0f})
            for (player_notice_listener* l : notices[uint32_t(vs_player_notice::charger)])
                l->notice_amounts(0, from, charge);
    }
    // The worn parts, by vs_player_part, and the names the calls give them.
    weak_ref parts[3];
    std::string name_of(const weak_ref& e) const {
        static const char* const names[3] = {"hands", "knife", "timer"};
        // Parts are matched by address, in the order hands, knife, timer. An unset part holds no
        // object and cannot match a living entity, so a part the test did not set never lends its
        // name.
        for (int i = 0; i < 3; ++i)
            if (e.is_alive() && e.get<ref_object>() == parts[i].get<ref_object>()) return names[i];
        return e.is_alive() ? "other" : "none";
    }
    weak_ref vs_part(vs_player_part part) override { return parts[uint32_t(part)]; }
    void vs_show_subject(const weak_ref& e) override { calls.push_back("show " + name_of(e)); }
    void vs_hang_timer(const weak_ref& t, const weak_ref& h) override {
        calls.push_back("hang " + name_of(t) + " on " + name_of(h));
    }
    void vs_hide_subject(const weak_ref& e) override { calls.push_back("hide " + name_of(e)); }
    // ---- trade: the entities that are items, what the player carries by slot, and the answers
    std::vector<std::pair<const ref_object*, vs_trade_item>> items;
    std::vector<vs_trade_item> carried;
    bool room = true, takes = true, moves_whole = true;
    bool hands_over = true;
    // The comma assigns the item and then returns true. When no entry matches, the output keeps
    // its old value, so a caller has to look at the result.
    bool vs_trade_item_of(const weak_ref& e, vs_trade_item& out) override {
        for (const auto& [object, item] : items)
            if (e.is_alive() && e.get<ref_object>() == object) return out = item, true;
        return false;
    }
    // The first carried item in the slot answers. Tests that want an empty slot simply leave it
    // out of the list.
    bool vs_item_in_slot(uint8_t slot, vs_trade_item& out) override {
        for (const vs_trade_item& c : carried)
            if (c.slot == slot) return out = c, true;
        return false;
    }
    // The air-weapon slot's item is the electric weapon.
    bool railgun = false;
    bool vs_slot_railgun(uint8_t slot, bool& is_railgun) override {
        vs_trade_item t;
        // The kind is set even when the slot is empty; the result, not this value, says whether
        // there is an item to speak of.
        is_railgun = railgun;
        return vs_item_in_slot(slot, t);
    }
    bool vs_can_take(const weak_ref&) override { return room; }
    bool map = true;
    bool vs_map_text(const str_shared& key, uint8_t type, uint8_t order, bool add, bool announce) override {
        // Recorded before the answer, so a player without a map is still seen to have been asked.
        calls.push_back(std::string(add ? "map add " : "map remove ") + key.c_str() + " " +
                        std::to_string(type) + " " + std::to_string(order) + (announce ? " announced" : ""));
        return map;
    }
    void vs_reset_item_view(const weak_ref&) override { calls.push_back("reset view"); }
    // The item is not moved anywhere; a test reads from the recorded text whether the sale got
    // this far and sets hands_over to choose the outcome.
    bool vs_hand_over(const weak_ref&) override {
        calls.push_back("hand over");
        return hands_over;
    }
    bool vs_take_item(const weak_ref&, bool force, bool creating) override {
        calls.push_back(std::string("take") + (force ? " forced" : "") + (creating ? " creating" : ""));
        return takes;
    }
    bool vs_move_slot_content(uint8_t slot, uint32_t counter, bool unload, bool attach,
                              const weak_ref& receiver, weak_ref& moved) override {
        calls.push_back("move " + std::to_string(slot) + " x" + std::to_string(counter) +
                        (unload ? " unloaded" : "") + (attach ? " attached" : ""));
        // The receiver itself is reported as the moved thing. That gives the block a living entity
        // to keep without the test having to make an item.
        moved = receiver;
        return moves_whole;
    }
};

// The level: one player entity whose operations are the recording player's; other entities are
// no players.
struct player_level final : vs_entities {
    // Initialised before the constructor body installs this level, so it holds whatever was in
    // force before, and the destructor puts that back. Levels that nest must therefore end in the
    // reverse order of their making.
    vs_entities* previous = vs_get_entities();
    ref_ptr<thing> entity{new thing};
    ref_ptr<thing> crate{new thing};
    recording_player player;
    bool has_player = true;
    player_level() { vs_set_entities(this); }
    ~player_level() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // Without has_player the link is empty, yet player_target still knows the entity. Tests use
    // that to link a player by pin while the level has none to offer.
    weak_ref level_player() override {
        weak_ref r;
        if (has_player) r.set_object(entity.get());
        return r;
    }
    vs_player_target* player_target(const weak_ref& e) override {
        // Any other entity gives null, which is how the blocks find out that a target is no
        // player.
        return e.get<thing>() == entity.get() ? &player : nullptr;
    }
    str_shared name_of(const weak_ref& e) override {
        return str_shared(e.get<thing>() == entity.get()  ? "player"
                          : e.get<thing>() == crate.get() ? "crate"
                                                          : "");
    }
    // Where the player and the crate stand; no other entity has a place.
    float player_at[3] = {0, 0, 0}, crate_at[3] = {0, 0, 0};
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        const float* at = e.get<thing>() == entity.get()  ? player_at
                          : e.get<thing>() == crate.get() ? crate_at
                                                          : nullptr;
        // An entity without a place answers false and leaves the output untouched.
        if (!at) return false;
        std::copy(at, at + 3, out);
        return true;
    }
    // The crate stands in for a character of NPC type 7; the player has none.
    bool npc_type_of(const weak_ref& e, uint32_t& type) override {
        if (e.get<thing>() != crate.get()) return false;
        type = 7;
        return true;
    }
    // The crate's kind of character, the height of the player's AI-map cell (none: off the map),
    // and whether the crate reaches the player over the map.
    character_kind crate_kind = character_kind::creature;
    bool on_map = false, crate_reaches = false;
    float cell_height = 0.0f;
    character_kind character_of(const weak_ref& e) override {
        return e.get<thing>() == crate.get() ? crate_kind : character_kind::none;
    }
    bool ai_map_height(const weak_ref& e, float& h) override {
        // Off the map there is no cell, so no height is written. The answer covers the player
        // alone; the crate has no cell of its own here.
        if (!on_map || e.get<thing>() != entity.get()) return false;
        h = cell_height;
        return true;
    }
    bool ai_map_connects(const weak_ref& p, const weak_ref& c) override {
        // The order of the arguments counts: the player comes first and the creature second, and
        // the same pair turned round answers false.
        return on_map && crate_reaches && p.get<thing>() == entity.get() && c.get<thing>() == crate.get();
    }
};

// Saves a block's properties as bytes that can be read back. The writer is finished before the
// bytes are looked at, and they are copied out because the memory goes with the local storage.
std::vector<uint8_t> props_of(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

using calls = std::vector<std::string>;

TEST(player_equipment_actions, theMaskGoesOnByItsFlagsAndComesOffOnlyWhenWorn) {
    struct row {
        bool silent, check_on_wear, worn;
        calls on;
        bool finished;
        // Deactivation is judged by the same worn answer that activation saw, since the recording
        // player does not change it.
        calls off; // deactivation, with the mask as worn was
    };
    // Without silent mode the mask goes by a key command, the same press for on and off, so it
    // appears on deactivation only when the mask is worn. The fourth row checks first and finds
    // the mask on already: nothing is asked and the block does not end. The silent rows set the
    // mask directly, and they do so even when it is worn, unless the check is on.
    const row rows[] = {
        {false, false, false, {"command 42 pressed"}, true, {}},
        {true, false, false, {"mask on"}, true, {}},
        {true, false, true, {"mask on"}, true, {"mask off"}},
        {false, true, true, {}, false, {"command 42 pressed"}},
        {true, true, false, {"mask on"}, true, {}},
    };
    for (const row& r : rows) {
        player_level level;
        level.player.worn = r.worn;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        action_wear_gasmask wear;
        wear.flags.silent_mode = r.silent;
        wear.flags.check_on_wear = r.check_on_wear;
        // The crate is linked ahead of the player, so a block that looked at the first target only
        // would do nothing.
        wear.target.push(&names_crate.in);
        wear.target.push(&names_player.in);
        wear.finish.push(&sink.in[0]);
        wear.on_activate();
        EXPECT_EQ(level.player.calls, r.on) << r.silent << r.check_on_wear << r.worn;
        EXPECT_EQ(sink.hits[0], r.finished ? 1 : 0) << r.silent << r.check_on_wear << r.worn;
        level.player.calls.clear();
        wear.on_deactivate();
        EXPECT_EQ(level.player.calls, r.off) << r.silent << r.check_on_wear << r.worn;
        // The pins hold bare pointers into the other blocks, so they are emptied before any of
        // these locals is destroyed. The tests below end the same way.
        wear.target.reset();
        wear.finish.reset();
    }
}

TEST(player_equipment_actions, theFilterLimitKeepsItsLowSixteenBitsThroughTheFile) {
    player_level level;
    action_gasmask_filter_limits src;
    storage_ref storage{memory_writer::create()};
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        // The hand-written record opens with the block's position, ahead of its own values. The
        // read-back at the end of the test follows the same order.
        uint16_t pos = 0;
        // 70000 - 65536 = 4464, the value the low sixteen bits keep. It is written at full width
        // here to show that the load accepts a 32-bit value and narrows it.
        uint32_t wide = 70000, count = 3;
        io(*w, "posx", pos);
        io(*w, "posy", pos);
        io(*w, "_max_filter_time", wide);
        io(*w, "_slot_max_num", count);
        w->finish();
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    src.load_props(*r, 20);
    ASSERT_FALSE(r->failed());
    EXPECT_EQ(src.max_filter_time, 4464);
    vs_test::entity_ref_block names_player;
    names_player.entity.set_object(level.entity.get());
    src.target.push(&names_player.in);
    src.on_activate();
    EXPECT_EQ(level.player.calls, (calls{"limits 4464 3"}));
    // Written back as the 16 bits it keeps.
    const std::vector<uint8_t> bytes = props_of(src);
    ref_ptr<archive_stream> back = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    uint16_t pos = 0;
    // Read at full width on purpose: reading it as 16 bits would hide any higher bits the save had
    // left in.
    uint32_t wide = 0;
    io(*back, "posx", pos);
    io(*back, "posy", pos);
    io(*back, "_max_filter_time", wide);
    EXPECT_EQ(wide, 4464u);
    src.target.reset();
}

TEST(player_equipment_actions, theSlotChecksAskTheLevelPlayerAndNoSlotAsksNothing) {
    struct row {
        uint8_t slot;
        bool has_player;
        int empty, non_empty;
        calls selected;
    };
    // Slot 1 is the filled one and slot 2 the empty one. 22 stands for no slot: neither output
    // fires and nothing is selected. The last row has a valid slot but no player, with the same
    // silence.
    const row rows[] = {
        {1, true, 0, 1, {"select 1"}},
        {2, true, 1, 0, {"select 2"}},
        {22, true, 0, 0, {}},
        {1, false, 0, 0, {}},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_player;
        level.player.filled_slots = {1};
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        action_check_slot check;
        check.slot = r.slot;
        // The crate only sets the check off: the slot is always the level player's.
        check.target.push(&names_crate.in);
        check.empty_slot.push(&sink.in[0]);
        check.non_empty_slot.push(&sink.in[1]);
        // The end is wired to the same counter as "empty". If the check ever ended the block, the
        // count would be one too high in each row.
        check.finish.push(&sink.in[0]);
        check.on_activate();
        EXPECT_EQ(sink.hits[0], r.empty) << int(r.slot) << r.has_player;
        EXPECT_EQ(sink.hits[1], r.non_empty) << int(r.slot) << r.has_player;
        action_active_slot select;
        select.slot = r.slot;
        // With no player on the level the crate takes the target's place, so the choice has an
        // entity to look at that is no player, and nothing may be recorded.
        select.target.push(r.has_player ? &names_player.in : &names_crate.in);
        // Wired to the counter that already holds the "non empty" result, so an end of the slot
        // choice would raise it and fail the check below.
        select.finish.push(&sink.in[1]);
        select.on_activate();
        EXPECT_EQ(level.player.calls, r.selected) << int(r.slot);
        EXPECT_EQ(sink.hits[1], r.non_empty) << "the slot choice never ends";
        check.target.reset();
        check.empty_slot.reset();
        check.non_empty_slot.reset();
        check.finish.reset();
        select.target.reset();
        select.finish.reset();
    }
}

TEST(player_equipment_actions, theControlBlocksChangeThePlayerAsTheirPropertiesSay) {
    player_level level;
    vs_test::entity_ref_block names_player;
    names_player.entity.set_object(level.entity.get());
    vs_test::fan_block sink;
    // The slow stop's 65535 changes nothing, but its deactivation still ends a slow stop.
    action_slow_stop held, timed;
    timed.stop_time = 500;
    // Both blocks run activation and deactivation in turn on one player, so the combined record
    // shows three calls: just the release for the first block, then the start and the release for
    // the timed one. The casts give the list a single element type.
    for (action* a : {static_cast<action*>(&held), static_cast<action*>(&timed)}) {
        a->target.push(&names_player.in);
        a->finish.push(&sink.in[0]);
        a->on_activate();
        a->on_deactivate();
    }
    EXPECT_EQ(level.player.calls, (calls{"slow stop off", "slow stop 500", "slow stop off"}));
    EXPECT_EQ(sink.hits[0], 0) << "the slow stop never ends";
    // The crouch asks and lets go the other way round on deactivation; only activation ends.
    level.player.calls.clear();
    action_force_crouch up;
    up.crouch = false;
    up.target.push(&names_player.in);
    up.finish.push(&sink.in[0]);
    // Set to stand up, the block asks for the opposite on each step: "stand" when activated and
    // "crouch" when deactivated.
    up.on_activate();
    up.on_deactivate();
    EXPECT_EQ(level.player.calls, (calls{"stand", "crouch"}));
    EXPECT_EQ(sink.hits[0], 1);
    // The player actions find the level's player without a target; none there, nothing and no end.
    level.player.calls.clear();
    action_doctor doctor;
    doctor.boost_time = 3000;
    doctor.finish.push(&sink.in[1]);
    doctor.on_activate();
    level.has_player = false;
    // The second activation has no player to find. The record and the end count below must be the
    // same as after the first.
    doctor.on_activate();
    EXPECT_EQ(level.player.calls, (calls{"doctor 3000"}));
    EXPECT_EQ(sink.hits[1], 1);
    for (action* a : {static_cast<action*>(&held), static_cast<action*>(&timed), static_cast<action*>(&up)}) {
        a->target.reset();
        a->finish.reset();
    }
    doctor.finish.reset();
}

TEST(player_equipment_actions, theWayPointNeedsTheLevelsPlayerAndSaysWhenItIsAbsent) {
    player_level level;
    vs_test::entity_ref_block names_crate;
    names_crate.entity.set_object(level.crate.get());
    vs_test::fan_block sink;
    action_way_point way;
    way.target.push(&names_crate.in);
    way.finish.push(&sink.in[0]);
    way.on_activate();
    way.on_deactivate();
    // The same operation serves both steps, with the crate's link on activation and an empty link
    // on deactivation.
    EXPECT_EQ(level.player.calls, (calls{"way point", "no way point"}));
    EXPECT_EQ(sink.hits[0], 1);
    level.has_player = false;
    test_support::log_recorder log;
    way.on_activate();
    way.on_deactivate();
    const std::vector<std::string> lines = log.lines();
    // One line from the activation and one from the deactivation, so both steps report the absent
    // player.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "!G action_way_point: player is absent"), 2);
    EXPECT_EQ(sink.hits[0], 1) << "no end without a player";
    way.target.reset();
    way.finish.reset();
}

// The map text: added to the level player's map (announced as the block says) and ended; no
// end without a player or without a map; deactivation removes the key and does not end.
TEST(player_equipment_actions, theMapTextReachesThePlayersMapAndEndsOnlyWhenTaken) {
    struct map_case {
        bool has_player, has_map, notify;
        calls want;
        int finished;
    };
    // The third row has a player but no map: the request is made and refused, so the text is
    // recorded and the block does not end. The removal is never announced, whatever the block says
    // about announcing.
    const map_case cases[] = {
        {true, true, true, {"map add note 2 3 announced", "map remove note 2 3"}, 1},
        {true, true, false, {"map add note 2 3", "map remove note 2 3"}, 1},
        {true, false, true, {"map add note 2 3 announced", "map remove note 2 3"}, 0},
        {false, true, true, {}, 0},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.has_player << c.has_map << c.notify);
        player_level level;
        level.has_player = c.has_player;
        level.player.map = c.has_map;
        vs_test::fan_block sink;
        action_map_text text;
        text.key = choose_value(str_shared("note"));
        text.type = 2, text.order = 3, text.notify = c.notify;
        text.finish.push(&sink.in[0]);
        text.on_activate();
        text.on_deactivate();
        EXPECT_EQ(level.player.calls, c.want);
        EXPECT_EQ(sink.hits[0], c.finished);
        text.finish.reset();
    }
}

TEST(player_equipment_actions, theCivilModeActsAtOnceWithTheTickedSlotsBits) {
    player_level level;
    vs_test::call_lists lists;
    vs_test::fan_block sink;
    {
        action_civil_mode civil;
        // The slots start out ticked, so they are cleared first to leave just the two bits that
        // the mask is checked for.
        for (bool& t : civil.slots.ticked)
            t = false;
        civil.slots.ticked[0] = true;  // knife
        civil.slots.ticked[20] = true; // shield, slot 21, bit 20
        civil.flags.torchlight = true;
        civil.activate_finished.push(&sink.in[0]);
        civil.deactivate_finished.push(&sink.in[1]);
        civil.queue_activate();
        // The usual queueing would put the block into the frame list. An empty list together with
        // the recorded call proves that it acted inside the call.
        EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u) << "not left for the next frame";
        ASSERT_EQ(level.player.calls, (calls{"civil on"}));
        // Index 0 gives bit 0 and index 20 gives bit 20, so the mask is 0x1 + 0x100000.
        EXPECT_EQ(level.player.civil[0].slot_mask, 0x100001u);
        EXPECT_FALSE(level.player.civil[0].weapons_allowed);
        EXPECT_TRUE(level.player.civil[0].instant);
        EXPECT_EQ(sink.hits[0], 0) << "the hands have not changed yet";
        level.player.civil_done.invoke();
        EXPECT_EQ(sink.hits[0], 1);
        civil.slots.ticked[16] = true; // the second firearm's slot allows weapons
        // Deactivation sends a mode of its own: the inventory is allowed and the change is not
        // instant. The weapons follow the ticks as they stand now, not as they stood at
        // activation.
        civil.on_deactivate();
        EXPECT_EQ(sink.hits[1], 1) << "deactivate finished at once";
        EXPECT_TRUE(level.player.civil[1].weapons_allowed);
        EXPECT_TRUE(level.player.civil[1].allow_inventory_ui);
        EXPECT_FALSE(level.player.civil[1].instant);
        civil.activate_finished.reset();
        civil.deactivate_finished.reset();
    }
    // This is the last call, made as the block went out of scope. Until then the player held a
    // done call pointing at the block.
    EXPECT_EQ(level.player.calls.back(), "civil forgotten") << "a dead block's done call left with the hands";
}

// A hand-written "slots" section names its slots in any order; a name the slot table lacks is read
// past with a line and the rest still land by name.
TEST(player_equipment_actions, theCivilModesSlotsLandByNameWhateverTheirOrder) {
    struct row {
        std::vector<std::pair<std::string, bool>> keys;
        std::vector<uint32_t> cleared; // indices into the slot table
        std::string refused;
    };
    // In the first row "primary_slot_2" is written as true and so is not among the cleared ones.
    // The second row puts an unknown name between two known ones, so the name after it shows
    // whether the reader stayed in step. The last row has an empty section.
    const row rows[] = {
        {{{"no_slot", false}, {"knife_slot", false}, {"primary_slot_2", true}, {"shield", false}},
         {0, 20, 21},
         ""},
        {{{"lighter", false}, {"rocket_slot", false}, {"secondary_slot", false}}, {1, 19}, "rocket_slot"},
        {{}, {}, ""},
    };
    for (const row& r : rows) {
        storage_ref storage{memory_writer::create()};
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
            vs_block::save_default_pos(*w);
            bool instant = false, ui = true, torch = false;
            io(*w, "flags0", io_split_bits8(instant, ui, torch));
            // The slots follow as a section of their own, each a boolean under its name, so the
            // reader has to go by the key and not by a fixed position.
            w->write_section(0, "slots");
            for (const auto& [name, value] : r.keys) {
                bool v = value;
                io(*w, name.c_str(), v);
            }
            w->finish();
        }
        test_support::log_recorder log;
        action_civil_mode civil;
        ref_ptr<archive_stream> in = archive_reader_create({}, storage->bytes(), storage->content_length());
        civil.load_props(*in, 20);
        EXPECT_FALSE(in->failed());
        // All bytes consumed and no key mismatch: the unknown name was read past together with its
        // value.
        EXPECT_EQ(in->bytes_left(0), 0u);
        EXPECT_EQ(in->key_mismatches(), 0u);
        EXPECT_FALSE(civil.flags.instant);
        EXPECT_TRUE(civil.flags.allow_inventory_ui);
        for (uint32_t i = 0; i < vs_slot_name_count; ++i) {
            const bool cleared = std::find(r.cleared.begin(), r.cleared.end(), i) != r.cleared.end();
            // A slot that the section does not name keeps its tick, so the expected state is
            // "ticked" for everything outside the cleared list.
            EXPECT_EQ(civil.slots.ticked[i], !cleared) << vs_slot_names[i].name;
        }
        const std::vector<std::string> lines = log.lines();
        const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("names no slot") != std::string::npos;
        });
        // One line for the unknown name and none for the known ones, whatever their order was.
        EXPECT_EQ(refusals, r.refused.empty() ? 0 : 1);
        if (!r.refused.empty()) {
            EXPECT_TRUE(log.has_line("! civil mode: slot key '" + r.refused + "' names no slot, skipped"));
        }
        // Written back in the table's order, it reads back the same.
        storage_ref again{memory_writer::create()};
        {
            ref_ptr<archive_stream> w = archive_writer_create(again.get(), archive_stream::flag_keyed);
            civil.save_props(*w);
            w->finish();
        }
        action_civil_mode back;
        ref_ptr<archive_stream> in2 = archive_reader_create({}, again->bytes(), again->content_length());
        back.load_props(*in2, 20);
        EXPECT_EQ(in2->key_mismatches(), 0u);
        EXPECT_TRUE(std::equal(std::begin(back.slots.ticked), std::end(back.slots.ticked),
                               std::begin(civil.slots.ticked)));
    }
}

// The engine's time-scale sources: the blocks that joined, and a frame's step of them.
struct timer_engine final : null_engine_ops {
    vs_engine_ops* previous = vs_get_engine_ops();
    timer_engine() { vs_set_engine_ops(this); }
    ~timer_engine() { vs_set_engine_ops(previous); }
    struct source {
        void* object;
        time_scale_fn fn;
    };
    std::vector<source> sources;
    // A source is an object and a function together. Adding does not look for an equal pair, so a
    // block that registered twice would be listed twice.
    void add_time_scale(void* o, time_scale_fn fn) override { sources.push_back({o, fn}); }
    void remove_time_scale(void* o, time_scale_fn fn) override {
        std::erase_if(sources, [&](const source& s) { return s.object == o && s.fn == fn; });
    }
    // Plays one frame of the timer and returns the scale the last source gave, or 1 without
    // sources. A source may take itself out during its call, so the entry is copied first and the
    // index moves on only when the same object still stands there.
    float step(float x) {
        float f = 1.0f;
        for (size_t i = 0; i < sources.size();) {
            const source s = sources[i];
            f = s.fn(s.object, x);
            if (i < sources.size() && sources[i].object == s.object) ++i;
        }
        return f;
    }
};

TEST(player_equipment_actions, theSlowMotionEasesToItsValueAndLeavesTheTimerBackAtOne) {
    timer_engine engine;
    player_level level;
    {
        action_slowmo slow;
        // The scale goes from 1 to 0.3 over 2 seconds. After 1 second half of the 0.7 gap is
        // closed: 1 - 0.35 = 0.65. The next step of 2 seconds runs past the end and must stop at
        // 0.3.
        slow.value = 0.3f;
        slow.accrue = 2.0f;
        slow.falloff = 0.5f;
        slow.on_activate();
        slow.on_activate();
        ASSERT_EQ(engine.sources.size(), 1u) << "registered once";
        EXPECT_FLOAT_EQ(engine.step(1.0f), 0.65f);
        EXPECT_NEAR(engine.step(2.0f), 0.3f, 1e-6f);
        slow.on_deactivate();
        // Back at the falloff's rate: half a second closes the whole gap, and at 1 the block goes.
        EXPECT_FLOAT_EQ(engine.step(0.5f), 1.0f);
        // The block took itself out during the step that reached 1, which is the case the index
        // handling in step exists for.
        EXPECT_TRUE(engine.sources.empty());
        // Activated once more so that the block is registered when its scope ends, and its
        // destructor has an entry to remove.
        slow.on_activate();
        EXPECT_EQ(engine.sources.size(), 1u);
    }
    EXPECT_TRUE(engine.sources.empty()) << "a dead block left with the timer";
    // The luminosity factor while active, 1 again after; only the activation ends.
    vs_test::fan_block sink;
    action_luminocity_correction lum;
    lum.coef = 0.25f;
    lum.finish.push(&sink.in[0]);
    lum.on_activate();
    lum.on_deactivate();
    // Deactivation always gives the factor 1, not the value that was in force before the
    // activation.
    EXPECT_EQ(level.player.calls, (calls{"luminosity 0.250000", "luminosity 1.000000"}));
    EXPECT_EQ(sink.hits[0], 1);
    lum.finish.reset();
}

// Whatever a load or a clone says, the block is in the timer's list exactly while its flag is set,
// so its destruction always finds what it must take out.
TEST(player_equipment_actions, theSlowMotionIsATimerSourceExactlyWhileMarkedRegistered) {
    // Builds a saved block with chosen flags. The flags are set by hand without any registration,
    // so the saved record can claim a state that no timer list backs up.
    auto stored = [](bool active, bool registered, float current) {
        action_slowmo src;
        src.value = 0.4f;
        src.active = active;
        src.registered = registered; // written as a field only: no timer holds it here
        src.current_value = current;
        storage_ref storage{memory_writer::create()};
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        src.save_props(*w);
        w->finish();
        // Cleared before the block dies. The mark tells the destructor to leave the timer, and
        // this block never joined one.
        src.registered = false;
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    };
    struct row {
        bool joined_before; // the block was a source when the load came
        bool active, registered;
        float current;
        bool in_list;
        float first_scale; // what the timer's first step of 0 seconds returns
    };
    // The load decides the membership anew: stored as active or as registered puts the block in
    // the list, and neither takes it out, whether or not it was a source before. Being listed
    // already must not add a second entry.
    const row rows[] = {
        {false, false, false, -1.0f, false, 0.0f},
        {true, false, false, 0.7f, false, 0.0f}, // leaves the timer it was in
        {false, false, true, -1.0f, true, 0.4f}, // an unset current value starts at "value"
        {true, false, true, 0.7f, true, 0.7f},   // stays once
        {false, true, false, 0.2f, true, 1.0f},  // an active one starts at 1 whatever was stored
        {true, true, true, 0.2f, true, 1.0f},
    };
    for (const row& r : rows) {
        timer_engine engine;
        const std::vector<uint8_t> bytes = stored(r.active, r.registered, r.current);
        {
            action_slowmo b;
            if (r.joined_before) b.register_source();
            ref_ptr<archive_stream> in = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
            b.load_props(*in, 20);
            ASSERT_FALSE(in->failed());
            EXPECT_EQ(b.registered, r.in_list) << r.joined_before << r.active << r.registered;
            ASSERT_EQ(engine.sources.size(), r.in_list ? 1u : 0u)
                << r.joined_before << r.active << r.registered;
            if (r.in_list) {
                // A step of 0 seconds moves nothing, so the returned scale is the starting value
                // itself.
                EXPECT_NEAR(engine.sources[0].fn(engine.sources[0].object, 0.0f), r.first_scale, 1e-6f);
            }
            // Registering or unregistering twice changes nothing.
            b.register_source();
            b.register_source();
            EXPECT_EQ(engine.sources.size(), 1u);
            b.unregister_source();
            b.unregister_source();
            EXPECT_TRUE(engine.sources.empty());
            // Put back in the list, so the end of the scope also tests that the destructor leaves.
            if (r.in_list) b.register_source();
        }
        EXPECT_TRUE(engine.sources.empty()) << "a dead block left with the timer";
    }
    // A clone of a registered block starts outside the list; its death leaves the source's entry.
    timer_engine engine;
    action_slowmo src;
    src.on_activate();
    {
        static block_factory_of<action_slowmo> f;
        // The clone keeps "active" but not "registered". Copying that mark would make the clone's
        // destructor take out an entry the clone never made.
        std::unique_ptr<action_slowmo> copy(static_cast<action_slowmo*>(f.clone(&src)));
        EXPECT_FALSE(copy->registered);
        EXPECT_TRUE(copy->active);
        EXPECT_EQ(engine.sources.size(), 1u);
    }
    ASSERT_EQ(engine.sources.size(), 1u);
    // The entry that remains is the source's own, so the clone's death did not remove somebody
    // else's registration.
    EXPECT_EQ(engine.sources[0].object, &src);
}

TEST(player_state_triggers, theMaskTriggerListensWhileOnAndAnswersItsCheck) {
    player_level level;
    vs_test::fan_block sink;
    // A reference, not a copy: the checks below have to see the joins and leaves as they happen.
    auto& list = level.player.lists[uint32_t(vs_player_list::gas_mask)];
    {
        trigger_gasmask off;
        off.trigger_on_wear = 0;
        off.event.push(&sink.in[0]);
        off.begin.push(&sink.in[1]);
        off.start();
        off.start();
        ASSERT_EQ(list.size(), 1u) << "joined once, however often it starts";
        // The second notification carries the new state, 1 for put on and 0 for taken off. This
        // trigger waits for 0. The first notification fires the other output, "begin".
        list[0]->second_notification(1);
        EXPECT_EQ(sink.hits[0], 0) << "the mask put on is not what it waits for";
        list[0]->second_notification(0);
        list[0]->first_notification(0);
        EXPECT_EQ(sink.hits[0], 1);
        EXPECT_EQ(sink.hits[1], 1);
        // No worn mask: the check answers what the taking off would.
        off.on_check();
        EXPECT_EQ(sink.hits[0], 2);
        level.player.worn = true;
        // With the mask worn, a trigger that waits for the taking off has nothing to say, so the
        // count stays at 2.
        off.on_check();
        EXPECT_EQ(sink.hits[0], 2);
        off.stop();
        EXPECT_TRUE(list.empty());
        // Started again after a stop to show that it can rejoin, and so that it is still in the
        // list when its scope ends.
        off.start();
        EXPECT_EQ(list.size(), 1u);
        off.event.reset();
        off.begin.reset();
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the player's list";
}

TEST(player_state_triggers, aLoadedMilestoneAnswersOnceNextFrameUnlessItIsGone) {
    player_level level;
    vs_test::call_lists lists;
    vs_test::fan_block sink;
    storage_ref storage{memory_writer::create()};
    {
        // Only the saved state matters here. The two triggers below are loaded from the same
        // bytes.
        trigger_milestone on;
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        on.save_state(*w);
        w->finish();
    }
    // Each load makes a fresh reader, because a reader that has been used stands at the end of its
    // bytes.
    auto loaded = [&](trigger_milestone& t) {
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        t.load_state(*r);
    };
    {
        trigger_milestone t;
        t.no_fire.push(&sink.in[0]);
        t.is_fire.push(&sink.in[1]);
        loaded(t);
        EXPECT_EQ(sink.hits[0], 0) << "not inside the load";
        // The game's load restores its frame list after the scripts, dropping what they queued;
        // the script's start that follows queues the check again, once.
        lists.queued[vs_call_lists::frame_list].clear();
        t.start();
        t.start();
        // The frame list runs twice: the first run makes the check and the second must find
        // nothing queued.
        lists.run(vs_call_lists::frame_list);
        lists.run(vs_call_lists::frame_list);
        EXPECT_EQ(sink.hits[0], 1) << "once, for the loaded situation";
        level.player.milestone = true;
        t.on_check();
        EXPECT_EQ(sink.hits[1], 1);
        t.no_fire.reset();
        t.is_fire.reset();
    }
    {
        trigger_milestone gone;
        gone.no_fire.push(&sink.in[0]);
        // The load queues a check and the trigger dies before the frame list runs, so its
        // destructor has to take the queued call back.
        loaded(gone);
        gone.no_fire.reset();
    }
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(sink.hits[0], 1) << "a destroyed trigger's check ran";
    // God mode answers its check only.
    trigger_god_mode god;
    god.god_mode.push(&sink.in[1]);
    god.normal_mode.push(&sink.in[0]);
    // The sinks are shared with the milestone part above and each already holds 1; the two checks
    // bring them to 2.
    god.on_check();
    level.player.god = true;
    god.on_check();
    EXPECT_EQ(sink.hits[0], 2);
    EXPECT_EQ(sink.hits[1], 2);
    god.god_mode.reset();
    god.normal_mode.reset();
}

// Friend mode goes to the players among the live targets, or to the level's player when "target"
// reaches nothing; neither step ends the block.
TEST(player_state_actions, friendModeReachesThePlayersAmongTheTargetsOrElseTheLevelPlayer) {
    struct row {
        bool lists_target, crate_linked, player_linked, has_player;
        calls on, off;
    };
    // In the fourth row the target pin reaches a living entity that is no player, so nobody is
    // asked. The last row has the pin but nothing linked, and falls back to the level's player.
    // The two are different cases.
    const row rows[] = {
        {false, false, false, true, {"friend"}, {"no friend"}}, {false, false, false, false, {}, {}},
        {true, true, true, true, {"friend"}, {"no friend"}},    {true, true, false, true, {}, {}},
        {true, false, false, true, {"friend"}, {"no friend"}},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_player;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        std::unique_ptr<action> mode;
        // One block kind has the target pin in use and the other has none; both are driven through
        // the common base.
        if (r.lists_target)
            mode = std::make_unique<action_friend_mode_target>();
        else
            mode = std::make_unique<action_friend_mode_level>();
        if (r.crate_linked) mode->target.push(&names_crate.in);
        if (r.player_linked) mode->target.push(&names_player.in);
        mode->finish.push(&sink.in[0]);
        const std::string what = std::to_string(r.lists_target) + std::to_string(r.crate_linked) +
                                 std::to_string(r.player_linked) + std::to_string(r.has_player);
        mode->on_activate();
        EXPECT_EQ(level.player.calls, r.on) << what;
        level.player.calls.clear();
        mode->on_deactivate();
        EXPECT_EQ(level.player.calls, r.off) << what;
        EXPECT_EQ(sink.hits[0], 0) << what << ": friend mode never ends";
        mode->target.reset();
        mode->finish.reset();
    }
}

// Each listed type in order, for the players among the targets only; the block ends once.
TEST(player_state_actions, purgedAmmunitionGoesTypeByTypeFromThePlayerTargets) {
    player_level level;
    vs_test::entity_ref_block names_player, names_crate;
    names_player.entity.set_object(level.entity.get());
    names_crate.entity.set_object(level.crate.get());
    vs_test::fan_block sink;
    action_purge_ammo purge;
    // The same type appears twice and must be purged twice: the list is taken as it stands, in
    // order, without merging.
    for (uint8_t t : {uint8_t(7), uint8_t(2), uint8_t(7)})
        purge.ammo_types.v.push_back(t);
    purge.all = true;
    purge.target.push(&names_crate.in);
    purge.target.push(&names_player.in);
    purge.finish.push(&sink.in[0]);
    purge.on_activate();
    EXPECT_EQ(level.player.calls, (calls{"purge 7 all", "purge 2 all", "purge 7 all"}));
    EXPECT_EQ(sink.hits[0], 1);
    level.player.calls.clear();
    // Linked to the crate alone for a second run. There is no fallback to the level's player here,
    // unlike with the friend mode.
    purge.target.reset();
    purge.target.push(&names_crate.in);
    purge.on_activate();
    EXPECT_TRUE(level.player.calls.empty()) << "no player among the targets";
    EXPECT_EQ(sink.hits[0], 1) << "nothing purged, nothing ended";
    purge.target.reset();
    purge.finish.reset();
}

// "try long" asks the first live entity through "player" when it is a player, the level's player
// when "player" reaches none, and nobody when the first one is no player.
TEST(player_state_actions, theLongIdleIsAskedOfTheLinkedPlayerElseTheLevelPlayer) {
    struct row {
        bool crate_first, player_linked, has_player;
        calls expected;
    };
    // The first row has both a linked and a level player, which are the same entity. The last row
    // links the crate ahead of the player: the first living entity decides, and the block does not
    // go on to the second.
    const row rows[] = {
        {false, true, true, {"long idle"}},
        {false, false, true, {"long idle"}},
        {false, false, false, {}},
        {true, true, true, {}},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_player;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        action_long_idle idle;
        if (r.crate_first) idle.player.push(&names_crate.in);
        if (r.player_linked) idle.player.push(&names_player.in);
        // The request comes through the block's own input delegate, as another block's output
        // would send it, and not through activation.
        idle.try_long_input.invoke();
        EXPECT_EQ(level.player.calls, r.expected) << r.crate_first << r.player_linked << r.has_player;
        idle.player.reset();
    }
}

// The platform blocks take each target as the platform for the first live entity through
// "player" when it is a player, else the level's player; neither ever ends.
TEST(player_state_actions, thePlatformBlocksRideEachTargetWithTheLinkedPlayerElseTheLevelPlayer) {
    struct row {
        bool attach;
        uint32_t platforms;
        bool crate_as_player, player_linked, has_player;
        calls expected;
    };
    // The third row has no level player but links one by pin, which is enough. The fifth links the
    // crate ahead of the player, and that stops the ride. With no platform there is nothing to
    // ride, even though a player is there. The last row shows that leaving follows the same rule
    // for finding the player.
    const row rows[] = {
        {true, 1, false, false, true, {"ride other"}},
        {true, 2, false, false, true, {"ride other", "ride other"}},
        {true, 1, false, true, false, {"ride other"}},
        {true, 1, false, false, false, {}},
        {true, 1, true, true, true, {}},
        {true, 0, false, false, true, {}},
        {false, 1, false, false, true, {"leave platform"}},
        {false, 1, true, false, true, {}},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_player;
        vs_test::entity_ref_block names_player, names_crate, names_lift[2];
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        // Two separate objects, so two platforms are two different targets. Neither is a worn
        // part, so the player names both "other".
        ref_ptr<thing> lifts[2] = {ref_ptr<thing>(new thing), ref_ptr<thing>(new thing)};
        vs_test::fan_block sink;
        std::unique_ptr<action> block;
        // The player pin belongs to the derived blocks, so its address is taken before the pointer
        // becomes one to the base. Moving a unique_ptr does not move the block, so the address
        // stays valid.
        pin_output* player = nullptr;
        if (r.attach) {
            auto a = std::make_unique<action_platform_attach>();
            player = &a->player;
            block = std::move(a);
        } else {
            auto d = std::make_unique<action_platform_detach>();
            player = &d->player;
            block = std::move(d);
        }
        for (uint32_t i = 0; i < r.platforms; ++i) {
            names_lift[i].entity.set_object(lifts[i].get());
            block->target.push(&names_lift[i].in);
        }
        if (r.crate_as_player) player->push(&names_crate.in);
        if (r.player_linked) player->push(&names_player.in);
        block->finish.push(&sink.in[0]);
        const std::string what = std::to_string(r.attach) + std::to_string(r.platforms) +
                                 std::to_string(r.crate_as_player) + std::to_string(r.player_linked) +
                                 std::to_string(r.has_player);
        block->on_activate();
        EXPECT_EQ(level.player.calls, r.expected) << what;
        EXPECT_EQ(sink.hits[0], 0) << what << ": a platform block never ends";
        block->target.reset();
        player->reset();
        block->finish.reset();
    }
}

// The effect switcher acts on the level's player: off and ended on activation, on again without
// ending on deactivation; without a player nothing happens and nothing ends.
TEST(player_state_actions, theEffectSwitcherSwitchesTheLevelPlayersScreenEffects) {
    for (bool has_player : {true, false}) {
        player_level level;
        level.has_player = has_player;
        vs_test::fan_block sink;
        action_effect_switcher b;
        b.finish.push(&sink.in[0]);
        b.on_activate();
        b.on_deactivate();
        // Without a player there is neither a call nor an end, so both expectations depend on the
        // same flag.
        const calls expected = has_player ? calls{"effects off", "effects on"} : calls{};
        EXPECT_EQ(level.player.calls, expected) << has_player;
        EXPECT_EQ(sink.hits[0], has_player ? 1 : 0) << has_player;
        b.finish.reset();
    }
}

// Flames reach the level's player on both steps and never end the block.
TEST(player_state_actions, flamesReachTheLevelPlayerAndNeverEnd) {
    player_level level;
    vs_test::fan_block sink;
    action_in_flames b;
    b.finish.push(&sink.in[0]);
    // One activation and one deactivation are enough for the record, and the end pin stays at 0
    // through both.
    b.on_activate();
    b.on_deactivate();
    EXPECT_EQ(level.player.calls, (calls{"flames", "no flames"}));
    EXPECT_EQ(sink.hits[0], 0);
    b.finish.reset();
}

// The visible HUD asks the level player's HUD on activation and lets go on deactivation, never
// ending; animated movement sets and clears the flag of the first player through "target" (a
// target that is no player: nobody), else of the level's, and ends on activation.
TEST(player_state_actions, visibleHudAndAnimMovementReachTheirPlayer) {
    {
        player_level level;
        vs_test::fan_block sink;
        action_visible_hud b;
        b.finish.push(&sink.in[0]);
        b.on_activate();
        b.on_deactivate();
        // The block asks for the HUD and later gives up that request; it does not order the HUD to
        // be hidden.
        EXPECT_EQ(level.player.calls, (calls{"hud shown", "hud let go"}));
        EXPECT_EQ(sink.hits[0], 0);
        b.finish.reset();
    }
    struct row {
        bool crate_first, player_linked;
        calls expected;
    };
    // The first row has no target and reaches the level's player. The last has the crate ahead of
    // the player, and the first target decides, so nothing is recorded. The block ends in that row
    // as well.
    const row rows[] = {
        {false, false, {"anim movement on", "anim movement off"}},
        {false, true, {"anim movement on", "anim movement off"}},
        {true, true, {}},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        action_anim_movement b;
        b.finish.push(&sink.in[0]);
        if (r.crate_first) b.target.push(&names_crate.in);
        if (r.player_linked) b.target.push(&names_player.in);
        b.on_activate();
        b.on_deactivate();
        EXPECT_EQ(level.player.calls, r.expected) << r.crate_first << r.player_linked;
        EXPECT_EQ(sink.hits[0], 1) << "activation ends the block";
        b.target.reset();
        b.finish.reset();
    }
}

// Per target: "start" when the level's player made the depth of field on the first live entity
// through "DOF to", "fail" when it refused (one plays) or there is no focus or no player; with no
// target nothing is asked. Deactivation ends the block only when a playing one stopped.
TEST(player_state_actions, theDepthOfFieldStartsOnceAndFailsEveryRefusal) {
    struct row {
        bool target_linked, focus_linked, has_player, playing;
        calls on;
        int starts, fails;
        int finishes; // after deactivation
    };
    // The second row starts with a depth of field playing: the request is recorded and refused, so
    // "fail" fires, yet deactivation still stops the playing one and ends the block. In the third
    // and fourth rows it fails before the player is asked at all. The last row has no target, so
    // there is nothing to start or to fail.
    const row rows[] = {
        {true, true, true, false, {"dof other on other 0.500000 2.000000"}, 1, 0, 1},
        {true, true, true, true, {"dof other on other 0.500000 2.000000"}, 0, 1, 1},
        {true, false, true, false, {}, 0, 1, 0},
        {true, true, false, false, {}, 0, 1, 0},
        {false, true, true, false, {}, 0, 0, 0},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_player;
        level.player.dof_playing = r.playing;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        action_play_dof dof;
        dof.near_off = 0.5f, dof.far_off = 2.0f;
        // The target is the player's own entity, but the recorded text says "dof other on other",
        // because the recording player has names for the worn parts only.
        if (r.target_linked) dof.target.push(&names_player.in);
        if (r.focus_linked) dof.dof_to.push(&names_crate.in);
        dof.start.push(&sink.in[0]);
        dof.fail.push(&sink.in[1]);
        const std::string what = std::to_string(r.target_linked) + std::to_string(r.focus_linked) +
                                 std::to_string(r.has_player) + std::to_string(r.playing);
        dof.on_activate();
        EXPECT_EQ(level.player.calls, r.on) << what;
        EXPECT_EQ(sink.hits[0], r.starts) << what;
        EXPECT_EQ(sink.hits[1], r.fails) << what;
        vs_test::fan_block ends;
        dof.finish.push(&ends.in[0]);
        dof.on_deactivate();
        // A second deactivation finds nothing playing any more, so the end count must not rise
        // again.
        dof.on_deactivate();
        EXPECT_EQ(ends.hits[0], r.finishes) << what;
        EXPECT_FALSE(level.player.dof_playing) << what;
        dof.target.reset();
        dof.dof_to.reset();
        dof.start.reset();
        dof.fail.reset();
        dof.finish.reset();
    }
}

// The effect plays for the player targets only, "start" after each; the steps move the block's
// level within 0 and "value" at their own speeds; the track's end finishes the block, and a
// block that goes takes its end call back. The zone comes through "Max Value Point".
TEST(player_state_actions, theCameraEffectPlaysForThePlayerAndStepsItsLevel) {
    for (bool player_target : {true, false}) {
        player_level level;
        vs_test::entity_ref_block names, zone;
        names.entity.set_object(player_target ? level.entity.get() : level.crate.get());
        zone.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        auto cam = std::make_unique<action_play_camera_effect>();
        cam->camera_effect = str_shared("shake");
        // The level starts at value, 0.75. A step up by 0.5 would give 1.25 and stays at 0.75; the
        // first step down gives 0.25; the second would give -0.25 and stops at 0.
        cam->value = 0.75f, cam->falloff = 0.25f;
        cam->inc_delta = 0.5f, cam->inc_speed = 2.0f, cam->dec_delta = -0.5f, cam->dec_speed = 3.0f;
        cam->bits.bit1 = true;
        cam->target.push(&names.in);
        cam->max_value_pin.push(&zone.in);
        // "start" and the end go to separate counters, because the first fires at activation and
        // the second must wait for the track.
        cam->start.push(&sink.in[0]);
        cam->finish.push(&sink.in[1]);
        cam->queue_activate(); // at once, not on the next frame
        EXPECT_EQ(sink.hits[0], player_target ? 1 : 0);
        cam->inc_input.invoke();
        cam->dec_input.invoke();
        cam->dec_input.invoke();
        cam->queue_deactivate();
        const calls expected =
            player_target
                ? calls{"effect shake at 0.750000 by zone weighted", "effect shake to 0.750000 at 2.000000",
                        "effect shake to 0.250000 at 3.000000", "effect shake to 0.000000 at 3.000000",
                        "effect shake off over 0.250000"}
                : calls{};
        EXPECT_EQ(level.player.calls, expected) << player_target;
        EXPECT_EQ(sink.hits[1], 0) << "deactivation does not end it";
        // For the crate no effect was ever started, so there is no end call to look at or to
        // invoke.
        if (player_target) {
            EXPECT_EQ(callback_ref::type_of(level.player.effect_end), callback_ref::type_block)
                << "a saved game's track keeps the end call as the block's";
            level.player.effect_end.invoke();
            EXPECT_EQ(sink.hits[1], 1) << "the track's end does";
        }
        cam->target.reset();
        cam->max_value_pin.reset();
        cam->start.reset();
        cam->finish.reset();
        // The block is destroyed by hand while the player still holds its end call, so the next
        // line can see whether the destructor took it back.
        cam.reset();
        EXPECT_EQ(level.player.effect_end.object, nullptr) << "the gone block's end call was taken back";
    }
}

// The motion is asked of the level's player when it has a name; the block ends only with the
// motion's end, and a block that goes takes its end call back.
TEST(player_state_actions, theViewLockReachesTheLinkedPlayerElseTheLevelsAndEndsWhenItLetsGo) {
    struct row {
        bool link_player, has_level_player;
        uint8_t flags;
        calls on, off;
    };
    // The first row finds the level's player, the second one linked by pin on a level without any.
    // Each flag shows up once: rotation and soft limits in the lock text, staying attached in the
    // unlock text.
    const row rows[] = {
        {false,
         true,
         action_lock_camera::rotate_to_target | action_lock_camera::enable_soft_limits,
         {"lock yaw -0.8 0.8 soft -0.4 0.4 rotate soft"},
         {"unlock crate"}},
        {true,
         false,
         action_lock_camera::skip_attach_on_deactivate,
         {"lock yaw -0.8 0.8 soft -0.4 0.4"},
         {"unlock crate staying"}},
        // No player through the pin and none on the level: nothing is asked.
        {false, false, action_lock_camera::rotate_to_target, {}, {}},
    };
    for (const row& r : rows) {
        player_level level;
        level.has_player = r.has_level_player;
        vs_test::entity_ref_block names_player, names_crate;
        names_player.entity.set_object(level.entity.get());
        names_crate.entity.set_object(level.crate.get());
        vs_test::fan_block sink;
        action_lock_camera lock;
        // The soft limits lie inside the hard ones. Both pairs are passed on whatever the flag
        // says, since the second row prints them without enabling soft limits.
        lock.limit_yaw = {-0.8f, 0.8f};
        lock.soft_limit_yaw = {-0.4f, 0.4f};
        lock.flags = r.flags;
        lock.target.push(&names_crate.in);
        if (r.link_player) lock.player.push(&names_player.in);
        lock.finish.push(&sink.in[0]);
        lock.on_activate();
        EXPECT_EQ(level.player.calls, r.on) << int(r.flags);
        if (!r.on.empty()) {
            EXPECT_EQ(level.player.locked_on, "crate");
        }
        EXPECT_EQ(sink.hits[0], 0) << "the lock ends only when the player lets go";
        if (!r.on.empty()) {
            // Plays the moment at which the player lets the view go. It is invoked only where a
            // lock was asked for, as otherwise there is no call stored.
            level.player.lock_end.invoke();
            EXPECT_EQ(sink.hits[0], 1);
        }
        level.player.calls.clear();
        // The unlock is sent even though the lock has already ended, so ending and unlocking are
        // separate steps.
        lock.on_deactivate();
        EXPECT_EQ(level.player.calls, r.off) << int(r.flags);
        lock.target.reset();
        lock.player.reset();
        lock.finish.reset();
    }
}

TEST(player_state_actions, theHudMotionEndsTheBlockWhenItEnds) {
    struct row {
        const char* name;
        bool interrupt, armed, playing;
        calls asked;
        bool ends;
    };
    // The second row cuts a playing motion and so gets an end. The third may not cut it and the
    // fourth has no weapon: both are asked and refused, and never end. An empty name is not even
    // asked for.
    const row rows[] = {
        {"anim_idle", true, true, false, {"motion anim_idle cutting"}, true},
        {"anim_idle", true, true, true, {"motion anim_idle cutting"}, true},
        {"anim_idle", false, true, true, {"motion anim_idle"}, false},
        {"anim_idle", false, false, false, {"motion anim_idle"}, false},
        {"", true, true, false, {}, false},
    };
    for (const row& r : rows) {
        player_level level;
        level.player.armed = r.armed;
        level.player.motion_playing = r.playing;
        vs_test::fan_block sink;
        auto b = std::make_unique<action_play_hud_anim>();
        b->motion_name = str_shared(r.name);
        b->interrupt = r.interrupt;
        b->finish.push(&sink.in[0]);
        b->on_activate();
        const std::string what = std::string(r.name) + std::to_string(r.interrupt) + std::to_string(r.armed) +
                                 std::to_string(r.playing);
        EXPECT_EQ(level.player.calls, r.asked) << what;
        EXPECT_EQ(sink.hits[0], 0) << what << ": not before the motion ends";
        // A refused motion left no call behind, so there is nothing to invoke in those rows.
        if (level.player.motion_end.object) level.player.motion_end.invoke();
        EXPECT_EQ(sink.hits[0], r.ends ? 1 : 0) << what;
        // The end call is set by hand, so that in the refused rows too there is one to take back
        // when the block is destroyed.
        level.player.motion_end = b->end_input;
        b->finish.reset();
        b.reset();
        EXPECT_EQ(level.player.motion_end.object, nullptr)
            << what << ": the gone block's end call was taken back";
    }
}

// The crosshair goes on at the block's dispersion and off at 0 for the players among the targets,
// each step ending the block; another entity is left alone and nothing ends.
TEST(player_state_actions, theCrosshairReachesThePlayerTargetsAndEndsEachStep) {
    for (bool player_target : {true, false}) {
        player_level level;
        vs_test::entity_ref_block names;
        names.entity.set_object(player_target ? level.entity.get() : level.crate.get());
        vs_test::fan_block sink;
        action_show_crosshair b;
        b.dispersion = 0.25f;
        b.target.push(&names.in);
        b.finish.push(&sink.in[0]);
        b.on_activate();
        EXPECT_EQ(sink.hits[0], player_target ? 1 : 0);
        b.on_activate();
        b.on_deactivate();
        // Activating twice sends the request twice: the block does not remember that the crosshair
        // is already on.
        const calls expected =
            player_target ? calls{"crosshair 0.250000", "crosshair 0.250000", "no crosshair 0.000000"}
                          : calls{};
        EXPECT_EQ(level.player.calls, expected) << player_target;
        EXPECT_EQ(sink.hits[0], player_target ? 2 : 0) << "once per activation";
        b.target.reset();
        b.finish.reset();
    }
}

} // namespace

TEST(player_equipment_actions, theSubjectBlocksStopAtMissingHandsAndAlwaysEnd) {
    struct row {
        bool show, hands, knife, has_hands, has_timer, has_knife;
        calls done;
        std::vector<std::string> lines;
    };
    // Showing looks for the hands first, and when they are absent it does nothing more, not even
    // for the knife. The third row does not ask for the hands, yet a show still looks for the
    // timer and reports it absent. Hiding treats the timer as part of the hands: the last row
    // leaves it alone although it is there. An absent timer does not stop the hands from being
    // hidden.
    const row rows[] = {
        {true, true, true, true, true, true, {"show hands", "hang timer on hands", "show knife"}, {}},
        {true, true, true, false, true, true, {}, {"!G action_show_subj: hands are absent"}},
        {true,
         false,
         true,
         true,
         false,
         false,
         {},
         {"!G action_show_subj: timer are absent", "!G action_show_subj: knife are absent"}},
        {false, true, true, true, true, true, {"hide hands", "hide timer", "hide knife"}, {}},
        {false, true, false, true, false, true, {"hide hands"}, {"!G action_hide_subj: timer are absent"}},
        {false, false, true, true, true, true, {"hide knife"}, {}},
    };
    for (const row& r : rows) {
        player_level level;
        ref_ptr<thing> hands{new thing}, knife{new thing}, timer{new thing};
        // The order of the parts is hands, knife, timer, as the recording player names them; the
        // row's flags come in the order hands, timer, knife.
        if (r.has_hands) level.player.parts[0].set_object(hands.get());
        if (r.has_knife) level.player.parts[1].set_object(knife.get());
        if (r.has_timer) level.player.parts[2].set_object(timer.get());
        vs_test::fan_block sink;
        test_support::log_recorder log;
        std::unique_ptr<action_subject_base> b;
        if (r.show) {
            auto* s = new action_show_subj;
            s->hands = r.hands;
            s->knife = r.knife;
            b.reset(s);
        } else {
            auto* h = new action_hide_subj;
            h->hands = r.hands;
            h->knife = r.knife;
            b.reset(h);
        }
        b->finish.push(&sink.in[0]);
        b->on_activate();
        EXPECT_EQ(level.player.calls, r.done) << r.show << r.hands << r.knife;
        EXPECT_EQ(log.lines(), r.lines) << r.show << r.hands << r.knife;
        // The block ends even when it stopped early with a line in the log.
        EXPECT_EQ(sink.hits[0], 1) << "every activation ends";
        b->finish.reset();
    }
}

TEST(player_equipment_actions, theSubjectPinsNameTheEntitiesAndTheHandsBlocksLeaveTheKnife) {
    player_level level;
    ref_ptr<thing> hands{new thing}, knife{new thing}, timer{new thing};
    level.player.parts[0].set_object(hands.get());
    level.player.parts[1].set_object(knife.get());
    level.player.parts[2].set_object(timer.get());
    vs_test::entity_ref_block names_crate;
    names_crate.entity.set_object(level.crate.get());
    {
        action_show_subj show;
        // An entity linked here takes the place of the worn hands. The timer is hung on that
        // entity too, while the knife still comes from the player.
        show.hands_out.push(&names_crate.in);
        show.on_activate();
        EXPECT_EQ(level.player.calls, (calls{"show other", "hang timer on other", "show knife"}));
        show.hands_out.reset();
        // A "player" that is no player: nobody to ask.
        level.player.calls.clear();
        show.player.push(&names_crate.in);
        test_support::log_recorder log;
        show.on_activate();
        EXPECT_TRUE(level.player.calls.empty());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"!G action_show_subj: player is absent"}));
        show.player.reset();
    }
    level.player.calls.clear();
    action_hide_hands hide;
    // The two blocks handle the hands together with the timer. The knife exists in this test and
    // must not appear in the record.
    hide.on_activate();
    action_show_hands show_hands;
    show_hands.on_activate();
    EXPECT_EQ(level.player.calls, (calls{"hide hands", "hide timer", "show hands", "hang timer on hands"}));
}

TEST(player_state_triggers, theTorchDeathAndStateTriggersHearThePlayerWhileOn) {
    player_level level;
    vs_test::fan_block sink;
    auto& torches = level.player.notices[uint32_t(vs_player_notice::torch)];
    auto& deaths = level.player.notices[uint32_t(vs_player_notice::die)];
    {
        trigger_torch torch;
        torch.on.push(&sink.in[0]);
        torch.off.push(&sink.in[1]);
        // The trigger is neither started nor is there a torch, so the check must stay silent.
        torch.on_check();
        EXPECT_EQ(sink.hits[0] + sink.hits[1], 0) << "no torch, no answer";
        torch.start();
        torch.start();
        ASSERT_EQ(torches.size(), 1u);
        level.player.torch = 1;
        // The check makes the player tell its torch listeners the state, so the answer arrives
        // over the same path as a real report. It fires "on" once, the report below with value 0
        // fires "off", and the one with operation 0 fires nothing.
        torch.on_check();
        torches[0]->notice_values(1, 0, 0);
        torches[0]->notice_values(0, 1, 0);
        EXPECT_EQ(sink.hits[0], 1);
        EXPECT_EQ(sink.hits[1], 1);
        torch.on.reset();
        torch.off.reset();
    }
    EXPECT_TRUE(torches.empty()) << "a dead torch trigger left in the list";

    // A killer of any type counts for every hit; one of a type only for a bullet's (5) with
    // "bullet_kill". The crate is of type 7, the player of none.
    struct death {
        int32_t npc_type;
        bool killer, by_player, bullet_kill;
        uint8_t hit;
        int fires;
    };
    // Types -1 and 0 both accept a killer of any type, but there must be a killer: the third row
    // has none. Type 7 with "bullet_kill" fires for hit 5 and not for 3; without it hit 3 is
    // enough. Type 8 does not match the crate, and the last row fails because the player has no
    // NPC type.
    for (const death d : {death{-1, true, false, true, 3, 1}, death{0, true, false, true, 3, 1},
                          death{-1, false, false, true, 5, 0}, death{7, true, false, true, 5, 1},
                          death{7, true, false, true, 3, 0}, death{7, true, false, false, 3, 1},
                          death{8, true, false, false, 5, 0}, death{7, true, true, false, 5, 0}}) {
        trigger_player_die die;
        die.npc_type = d.npc_type;
        die.bullet_kill = d.bullet_kill;
        vs_test::fan_block hit;
        die.event.push(&hit.in[0]);
        die.start();
        ASSERT_EQ(deaths.size(), 1u);
        weak_ref killer;
        // The killer stays an empty link unless the row has one, which is how a death without a
        // killer is reported.
        if (d.killer) killer.set_object(d.by_player ? level.entity.get() : level.crate.get());
        deaths[0]->notice_killed(killer, d.hit);
        EXPECT_EQ(hit.hits[0], d.fires)
            << d.npc_type << d.killer << d.by_player << d.bullet_kill << int(d.hit);
        die.stop();
        EXPECT_TRUE(deaths.empty());
        die.event.reset();
    }

    struct step {
        uint8_t before, after;
        int begins, ends;
    };
    const uint8_t crouching = 16, sprinting = 1;
    trigger_players_state state;
    state.state_bits = crouching;
    vs_test::fan_block seen;
    state.event.push(&seen.in[0]);
    state.end.push(&seen.in[1]);
    state.start();
    ASSERT_EQ(level.player.moves.size(), 1u);
    // The counts add up over the steps. Going from 0 to 16 begins the state; from 16 to 17 it goes
    // on, so nothing fires; from 17 to 1 the watched bit is lost and it ends. The last step never
    // touches that bit.
    for (const step s : {step{0, crouching, 1, 0}, step{crouching, crouching | sprinting, 1, 0},
                         step{crouching | sprinting, sprinting, 1, 1}, step{0, sprinting, 1, 1}}) {
        level.player.moves[0]->on_move_state(s.before, s.after);
        EXPECT_EQ(seen.hits[0], s.begins) << int(s.before) << " -> " << int(s.after);
        EXPECT_EQ(seen.hits[1], s.ends) << int(s.before) << " -> " << int(s.after);
    }
    state.stop();
    EXPECT_TRUE(level.player.moves.empty());
    state.event.reset();
    state.end.reset();
}

// Spending adds up across notices and fires each time the sum reaches the mark; receiving fires
// only while the player carries the bill mark; the check compares against "money_check" unless
// that is 0. Outputs: "Bill out", "Spend out", "Money check ok", "Money check fail".
TEST(player_state_triggers, theMoneyTriggerSumsSpendsAndWeighsWhatThePlayerCarries) {
    constexpr uint32_t received = 0x80000000u; // a flag of the row: the amount negated
    struct row {
        uint32_t carried, money_check;
        std::vector<uint32_t> notices; // with `received` set: money received
        bool check;
        std::vector<int> fired;
        uint32_t spent;
    };
    // The sum is kept after it fires. 30, 70, 120 passes the mark once; 60, 110, 120 reaches it
    // twice, since each further spend finds the sum still above it. Receiving fires with 150
    // carried and not with 50. A check against 0 answers neither way.
    const row rows[] = {
        {0, 0, {30, 40, 50}, false, {0, 1, 0, 0}, 120},
        {0, 0, {60, 50, 10}, false, {0, 2, 0, 0}, 120},
        {150, 0, {received | 20}, false, {1, 0, 0, 0}, 0},
        {50, 0, {received | 20}, false, {0, 0, 0, 0}, 0},
        {150, 0, {}, true, {0, 0, 0, 0}, 0},
        {150, 100, {}, true, {0, 0, 1, 0}, 0},
        {150, 200, {}, true, {0, 0, 0, 1}, 0},
    };
    for (const row& r : rows) {
        player_level level;
        level.player.money = r.carried;
        vs_test::fan_block a, b;
        trigger_money m;
        m.money_check = r.money_check;
        m.bill_out.push(&a.in[0]);
        m.spend_out.push(&a.in[1]);
        m.check_ok.push(&b.in[0]);
        m.check_fail.push(&b.in[1]);
        m.start();
        // A reference to the player's own list, so the emptiness check after the stop sees the
        // trigger leave.
        auto& list = level.player.notices[uint32_t(vs_player_notice::money)];
        ASSERT_EQ(list.size(), 1u);
        for (uint32_t n : r.notices)
            list[0]->notice_values(0, (n & received) ? 0u - (n & ~received) : n, 0);
        if (r.check) m.on_check();
        EXPECT_EQ((std::vector<int>{a.hits[0], a.hits[1], b.hits[0], b.hits[1]}), r.fired)
            << r.carried << " " << r.money_check << " " << r.notices.size();
        // Received money does not lower the sum, and a check does not change it either.
        EXPECT_EQ(m.current_spend_money, r.spent);
        m.stop();
        EXPECT_TRUE(list.empty());
        m.bill_out.reset();
        m.spend_out.reset();
        m.check_ok.reset();
        m.check_fail.reset();
    }
}

// Spends of the masked kinds add up to the mark, fire "more" and leave the rest in the counter
// of the last spend's kind; a mark of 0 counts as 1; "once" stops listening after the first.
TEST(player_state_triggers, theGoldSpendFiresAtItsMarkAndKeepsTheRest) {
    struct spend {
        int32_t amount;
        uint32_t kind;
    };
    struct row {
        uint32_t mark;
        uint8_t mask;
        bool once;
        std::vector<spend> spends;
        int fired;
        uint32_t kept[4]; // exchange, weapon, fast drop, customisation
    };
    // What stays is the remainder by the mark: 12 over 10 leaves 2, and with a mark of 1 nothing
    // is ever left. In the second row the last spend has kind 4, so the 2 goes to the weapon
    // counter. Mask 1 ignores kinds 2 and 8, and mask 3 ignores 8. With "once" the sum of 6 is
    // kept whole and the second spend is never heard.
    const row rows[] = {
        {10, 15, false, {{4, 1}, {4, 1}, {4, 1}}, 1, {2, 0, 0, 0}},
        {10, 15, false, {{4, 1}, {4, 2}, {4, 4}}, 1, {0, 2, 0, 0}},
        {0, 15, false, {{3, 1}, {1, 8}, {2, 2}}, 3, {0, 0, 0, 0}},
        {10, 1, false, {{12, 2}, {12, 8}}, 0, {0, 0, 0, 0}},
        {10, 3, false, {{6, 1}, {6, 8}, {6, 2}}, 1, {0, 0, 2, 0}},
        {5, 15, true, {{6, 1}, {6, 1}}, 1, {6, 0, 0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block sink;
        trigger_gold_spend g;
        g.gold_spend = r.mark, g.type_mask = r.mask, g.once = r.once;
        g.spent[0] = 99; // a link starts from nothing
        g.more.push(&sink.in[0]);
        g.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::gold_spend)];
        ASSERT_EQ(list.size(), 1u);
        for (const spend& sp : r.spends) {
            // A spend record has one place for each kind, and they do not stand in bit order: kind
            // 1 is at index 0, kind 2 at 2, kind 4 at 1 and kind 8 at 3.
            int32_t record[4] = {0, 0, 0, 0};
            record[sp.kind == 1 ? 0 : sp.kind == 2 ? 2 : sp.kind == 4 ? 1 : 3] = sp.amount;
            // Runs over a copy, because with "once" the trigger leaves the player's list from
            // inside this very call. The next spend copies the list again and finds it empty.
            for (player_notice_listener* l : std::vector<player_notice_listener*>(list))
                l->notice_spend(record, sp.kind);
        }
        const std::string what =
            std::to_string(r.mark) + " " + std::to_string(r.mask) + std::to_string(r.once);
        EXPECT_EQ(sink.hits[0], r.fired) << what;
        EXPECT_EQ((std::vector<uint32_t>(g.spent, g.spent + 4)), (std::vector<uint32_t>(r.kept, r.kept + 4)))
            << what;
        EXPECT_EQ(list.empty(), r.once) << what;
        g.stop();
        EXPECT_TRUE(list.empty());
        g.more.reset();
    }
}

TEST(player_state_triggers, theChargerFiresOnTheCrossingsOfItsTwoMarks) {
    // Outputs in order: "<= min", "> min", "<= max", "> max".
    struct row {
        float check; // -1: a notice from before to now instead
        float before, now;
        std::vector<int> fired;
    };
    // The first pair fires on falling to 0.2 or below and on rising above it. The second pair
    // answers the other way round: its first output fires when the charge rises to 0.8 or past it,
    // its second when the charge falls below. So 0.79 to 0.8 fires the third output, and 0.9 to
    // 0.1 passes both marks and fires the first and the fourth. An unchanged 0.8 fires nothing.
    const row rows[] = {
        {0.5f, 0, 0, {0, 1, 0, 1}},      {0.9f, 0, 0, {0, 1, 1, 0}},     {-1, 0.8f, 0.8f, {0, 0, 0, 0}},
        {-1, 0.79f, 0.8f, {0, 0, 1, 0}}, {-1, 0.3f, 0.2f, {1, 0, 0, 0}}, {-1, 0.9f, 0.1f, {1, 0, 0, 1}},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block low, high;
        trigger_charger c;
        c.min = 0.2f;
        c.max = 0.8f;
        c.le_min.push(&low.in[0]);
        c.gt_min.push(&low.in[1]);
        c.le_max.push(&high.in[0]);
        c.gt_max.push(&high.in[1]);
        c.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::charger)];
        ASSERT_EQ(list.size(), 1u);
        // A check goes through the player, which tells the charge from 0 and from 1. Any negative
        // value in the row selects a single direct report instead.
        if (r.check >= 0.0f) {
            level.player.charge = r.check;
            c.on_check();
        } else {
            list[0]->notice_amounts(0, r.before, r.now);
        }
        EXPECT_EQ((std::vector<int>{low.hits[0], low.hits[1], high.hits[0], high.hits[1]}), r.fired)
            << r.check << " " << r.before << " -> " << r.now;
        c.stop();
        EXPECT_TRUE(list.empty());
        c.le_min.reset();
        c.gt_min.reset();
        c.le_max.reset();
        c.gt_max.reset();
    }
}

// The air-weapon trigger: drawn and put away by the weapon's notices, the railgun's answer by what
// the air-weapon slot holds. Leaving, it still hears the draws but no longer the put-away or the ask.
TEST(player_state_triggers, theAirWeaponTriggerHearsDrawsPutAwaysAndTheRailgunsSlot) {
    struct row {
        const char* what;
        bool carried, railgun, leaving;
        std::vector<uint8_t> ops;
        std::vector<int> fired; // Event, Railgun, Inside, Outside, Hide
    };
    // Operation 0 is a weapon drawn, 1 the electric weapon drawn, 2 the question about the slot
    // and 3 the put-away. An empty slot answers the question with neither output. In the last row
    // all four arrive, and only the two draws are still heard.
    const row rows[] = {
        {"drawn, then put away", true, false, false, {0, 3}, {1, 0, 0, 0, 1}},
        {"the electric weapon drawn", true, true, false, {1}, {0, 1, 0, 0, 0}},
        {"asked with the electric weapon in the slot", true, true, false, {2}, {0, 0, 1, 0, 0}},
        {"asked with another weapon there", true, false, false, {2}, {0, 0, 0, 1, 0}},
        {"asked with the slot empty", false, false, false, {2}, {0, 0, 0, 0, 0}},
        {"leaving: draws only", true, true, true, {0, 1, 2, 3}, {1, 1, 0, 0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        // The item sits in slot 2 and costs nothing; here it only has to make the slot count as
        // filled.
        if (r.carried) level.player.carried.push_back(vs_trade_item{2, 0});
        level.player.railgun = r.railgun;
        vs_test::fan_block a, b, c;
        trigger_pneumo t;
        t.event.push(&a.in[0]);
        t.railgun.push(&a.in[1]);
        t.railgun_inside.push(&b.in[0]);
        t.railgun_outside.push(&b.in[1]);
        t.pneumo_hide.push(&c.in[0]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::pneumo)];
        ASSERT_EQ(list.size(), 1u) << r.what;
        if (r.leaving) {
            // Deactivation turns the trigger off at once but leaves it in the player's list for
            // now, so reports can still reach it in between.
            t.deactivate();
            ASSERT_EQ(list.size(), 1u) << "still listening until the unlink runs";
            ASSERT_FALSE(t.is_on());
        }
        for (uint8_t op : r.ops)
            list[0]->notice(op);
        EXPECT_EQ((std::vector<int>{a.hits[0], a.hits[1], b.hits[0], b.hits[1], c.hits[0]}), r.fired)
            << r.what;
        t.stop();
        EXPECT_TRUE(list.empty()) << r.what;
        t.event.reset();
        t.railgun.reset();
        t.railgun_inside.reset();
        t.railgun_outside.reset();
        t.pneumo_hide.reset();
    }
    // The check input asks as the weapon does.
    player_level level;
    level.player.carried.push_back(vs_trade_item{2, 0});
    vs_test::fan_block out;
    trigger_pneumo t;
    t.railgun_outside.push(&out.in[0]);
    // The trigger was never started and still answers, because the check asks the player directly
    // and needs no place in the list.
    t.on_check();
    EXPECT_EQ(out.hits[0], 1);
    t.railgun_outside.reset();
}

TEST(player_state_triggers, theActiveItemGlassAndWeaponChecksAnswerForTheScriptPlayer) {
    player_level level;
    vs_test::fan_block sink;
    // Active item: "Yes" only for the class in the hands; -1 and empty hands answer "No".
    struct held {
        int32_t weapon_type;
        uint32_t in_hands;
        bool yes;
    };
    // The check always gives exactly one of the two answers. Class 7 in the hands does not satisfy
    // a trigger that waits for -1, and 0xFFFFFFFF is how the player says that the hands are empty.
    for (const held h :
         {held{-1, 7, false}, held{7, 7, true}, held{7, 8, false}, held{7, 0xFFFFFFFFu, false}}) {
        level.player.hands_class = h.in_hands;
        trigger_active_item t;
        t.weapon_type = h.weapon_type;
        vs_test::fan_block answer;
        t.yes.push(&answer.in[0]);
        t.no.push(&answer.in[1]);
        t.on_check();
        EXPECT_EQ(answer.hits[0], h.yes ? 1 : 0) << h.weapon_type << " " << h.in_hands;
        EXPECT_EQ(answer.hits[1], h.yes ? 0 : 1) << h.weapon_type << " " << h.in_hands;
        t.yes.reset();
        t.no.reset();
    }
    // Gas-mask glass: the check says "No"; only the player's word says "Yes".
    auto& glass = level.player.lists[uint32_t(vs_player_list::gasmask_clear)];
    {
        trigger_gasmask_clear t;
        t.yes.push(&sink.in[0]);
        t.no.push(&sink.in[1]);
        t.start();
        ASSERT_EQ(glass.size(), 1u);
        // The check fires "No" without asking anything. The report from the player's list fires
        // "Yes", so each counter ends at 1.
        t.on_check();
        glass[0]->second_notification(1);
        EXPECT_EQ(sink.hits[0], 1);
        EXPECT_EQ(sink.hits[1], 1);
        t.yes.reset();
        t.no.reset();
    }
    EXPECT_TRUE(glass.empty());
    // Weapon taking: each operation with a flag fires its output; the check asks the weapons.
    auto& taking = level.player.notices[uint32_t(vs_player_notice::weapon_taking)];
    trigger_weapon_taking w;
    vs_test::fan_block got, ammo;
    w.weapons.push(&got.in[0]);
    w.fast_slot.push(&got.in[1]);
    w.ammo.push(&ammo.in[0]);
    w.start();
    ASSERT_EQ(taking.size(), 1u);
    // Each of four operations is sent with its flag set and then cleared. Three outputs get one
    // call each, so one operation has no output and a cleared flag fires nothing.
    for (uint8_t op = 0; op < 4; ++op) {
        taking[0]->notice_values(op, 1, 0);
        taking[0]->notice_values(op, 0, 0);
    }
    EXPECT_EQ(got.hits[0], 1);
    EXPECT_EQ(got.hits[1], 1);
    EXPECT_EQ(ammo.hits[0], 1);
    // With no weapons taken the first check is silent. The second one finds them taken and raises
    // the weapons count from 1 to 2.
    w.on_check();
    level.player.weapons_taken = true;
    w.on_check();
    EXPECT_EQ(got.hits[0], 2);
    w.stop();
    EXPECT_TRUE(taking.empty());
    w.weapons.reset();
    w.fast_slot.reset();
    w.ammo.reset();
}

TEST(player_state_triggers, aDestroyedWeaponTakingTriggersPendingCheckNeverRuns) {
    player_level level;
    level.player.weapons_taken = true;
    vs_test::call_lists lists;
    vs_test::fan_block sink;
    storage_ref storage{memory_writer::create()};
    {
        trigger_weapon_taking on;
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        on.save_state(*w);
        w->finish();
    }
    // Both rounds load the same state and thereby queue a check. The first keeps the trigger alive
    // while the frame list runs; the second destroys it before that.
    for (bool keep : {true, false}) {
        auto t = std::make_unique<trigger_weapon_taking>();
        t->weapons.push(&sink.in[keep ? 0 : 1]);
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        t->load_state(*r);
        if (!keep) {
            t->weapons.reset();
            t.reset();
        }
        lists.run(vs_call_lists::frame_list);
        // Still alive in the first round only, and its pin is emptied before the trigger goes at
        // the end of the loop body.
        if (t) t->weapons.reset();
    }
    EXPECT_EQ(sink.hits[0], 1) << "a loaded trigger checks once, next frame";
    EXPECT_EQ(sink.hits[1], 0) << "a destroyed trigger's check ran";
}

TEST(player_equipment_actions, purgeAmmoRefusesAListLongerThanSixteenBitsCountAndKeepsItsOwn) {
    struct row {
        uint32_t count;
        bool refused;
    };
    // 0xFFFF is 65535, the longest list accepted; 0x10000 is one more and is refused.
    for (const row& r : {row{3, false}, row{0xFFFF, false}, row{0x10000, true}, row{70000, true}}) {
        storage_ref storage{memory_writer::create()};
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
            vs_block::save_default_pos(*w);
            std::vector<uint8_t> types(r.count, 4);
            // Written straight to the stream and not through a block, since the test needs lists
            // longer than a block will accept.
            w->write_u8_array(0, "ammo_types", types.data(), r.count);
            bool all = true;
            io(*w, "all", all);
            w->finish();
        }
        test_support::log_recorder log;
        action_purge_ammo b;
        // The block holds two types before the load. A refused list must leave these in place and
        // not an empty or half-read list.
        const uint8_t held[] = {9, 8};
        ASSERT_TRUE(b.ammo_types.v.assign(held, held + 2));
        ref_ptr<archive_stream> in = archive_reader_create({}, storage->bytes(), storage->content_length());
        b.load_props(*in, 20);
        EXPECT_FALSE(in->failed()) << r.count;
        // The refused values are read past as well, otherwise "all" would be read from the middle
        // of the list.
        EXPECT_EQ(in->bytes_left(0), 0u) << "the values after the list still line up";
        EXPECT_TRUE(b.all);
        if (r.refused) {
            EXPECT_EQ(b.ammo_types.v.size(), 2u) << r.count;
            EXPECT_TRUE(log.has_line("! actions/player/purge_ammo: ammo_types " + std::to_string(r.count) +
                                     " too large"));
        } else {
            EXPECT_EQ(b.ammo_types.v.size(), r.count);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// The ammunition list of a script before version 20 is u32 values, each kept in a byte; the writer
// writes bytes, which a current script reads back as they were.
TEST(player_equipment_actions, purgeAmmoReadsOldWideListsIntoBytesAndPurgesEachType) {
    auto record = [](bool wide) {
        storage_ref storage{memory_writer::create()};
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        uint16_t pos = 0;
        io(*w, "posx", pos);
        io(*w, "posy", pos);
        if (wide) {
            // The old form: a u16 count, then u32 values.
            u_vector<uint32_t> values;
            // 258 is 256 + 2, so its low byte is 2. The three values arrive as 3, 2 and 0, and the
            // 0 is kept as a type like any other.
            for (uint32_t v : {3u, 258u, 0u})
                values.push_back(v);
            w->write_u32_array(0, "ammo_types", values);
        } else {
            const uint8_t values[] = {1, 2};
            w->write_u8_array(0, "ammo_types", values, 2);
        }
        bool all = true;
        io(*w, "all", all);
        w->finish();
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    };
    struct row {
        bool wide;
        uint16_t version;
        std::vector<uint8_t> types;
    };
    // The version decides how the list is read: 19 expects the wide values and 20 the bytes.
    for (const row& r : {row{true, 19, {3, 2, 0}}, row{false, 20, {1, 2}}}) {
        const std::vector<uint8_t> bytes = record(r.wide);
        action_purge_ammo b;
        ref_ptr<archive_stream> in = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        b.load_props(*in, r.version);
        EXPECT_FALSE(in->failed()) << r.version;
        EXPECT_EQ(std::vector<uint8_t>(b.ammo_types.v.begin(), b.ammo_types.v.end()), r.types) << r.version;
        EXPECT_TRUE(b.all);
        // Written as bytes, read back the same by a current script.
        const std::vector<uint8_t> saved = props_of(b);
        action_purge_ammo again;
        ref_ptr<archive_stream> back = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
        again.load_props(*back, 20);
        EXPECT_EQ(std::vector<uint8_t>(again.ammo_types.v.begin(), again.ammo_types.v.end()), r.types);
        action_purge_ammo copy;
        // Copying a block has to bring the list along as well as the plain fields.
        copy.copy_from(b);
        EXPECT_EQ(copy.ammo_types.v.size(), r.types.size());
    }
    player_level level;
    vs_test::entity_ref_block names_player, names_crate;
    names_player.entity.set_object(level.entity.get());
    names_crate.entity.set_object(level.crate.get());
    vs_test::fan_block sink;
    action_purge_ammo purge;
    const uint8_t types[] = {4, 0};
    // Here "all" is left at its default, and the recorded texts show that it is off: no "all"
    // follows the type.
    purge.ammo_types.v.assign(types, types + 2);
    purge.target.push(&names_crate.in);
    purge.target.push(&names_player.in);
    purge.finish.push(&sink.in[0]);
    purge.on_activate();
    EXPECT_EQ(level.player.calls, (calls{"purge 4", "purge 0"})) << "the crate is no player";
    EXPECT_EQ(sink.hits[0], 1);
    purge.target.reset();
    purge.finish.reset();
}

TEST(player_state_triggers, theKitTheGogglesAndTheFlamesTriggersFireOnTheirNotices) {
    player_level level;
    vs_test::fan_block sink, burnt;
    auto& kits = level.player.notices[uint32_t(vs_player_notice::medkit)];
    auto& goggles = level.player.notices[uint32_t(vs_player_notice::night_vision)];
    auto& fires = level.player.notices[uint32_t(vs_player_notice::flames)];
    {
        // The three triggers share one scope. The flames and kit triggers are stopped inside it,
        // while the goggles one stays joined so that its destructor has to leave the list.
        trigger_medkit kit;
        trigger_nightvision_added added;
        trigger_in_flames flames;
        kit.event.push(&sink.in[0]);
        added.event.push(&sink.in[1]);
        flames.event.push(&burnt.in[0]);
        kit.start();
        added.start();
        flames.start();
        flames.start();
        ASSERT_EQ(kits.size(), 1u);
        ASSERT_EQ(goggles.size(), 1u);
        ASSERT_EQ(fires.size(), 1u) << "a second start joined the flames list twice";
        // Two reports and one firing: the flames trigger answers just one of the two operations.
        // The kit and goggles reports below follow the same pattern, with one of several meant for
        // the trigger.
        fires[0]->notice(0);
        fires[0]->notice(1);
        EXPECT_EQ(burnt.hits[0], 1);
        flames.stop();
        EXPECT_TRUE(fires.empty()) << "a deactivated flames trigger stays in the list";
        flames.event.reset();
        kits[0]->notice_values(1, 1, 0);
        kits[0]->notice_values(1, 0, 0);
        kits[0]->notice_values(0, 1, 0);
        goggles[0]->notice(0);
        goggles[0]->notice(1);
        EXPECT_EQ(sink.hits[0], 1);
        EXPECT_EQ(sink.hits[1], 1);
        kit.stop();
        EXPECT_TRUE(kits.empty()) << "a deactivated kit trigger stays in the list";
        kit.event.reset();
        added.event.reset();
    }
    EXPECT_TRUE(goggles.empty());
}

TEST(player_state_triggers, theGogglesTriggerFiresWhenTheStateIsTheOneItWaitsFor) {
    player_level level;
    auto& list = level.player.lists[uint32_t(vs_player_list::night_vision)];
    // Rows: what it waits for, the device (-1 none, 0 off, 1 on), and whether the check fires.
    struct row {
        int32_t on_wear;
        int goggles;
        int fires;
    };
    // No device is not the same as switched off. A trigger that waits for "off" fires with the
    // goggles off and stays silent without any.
    for (const row r : {row{1, 1, 1}, row{1, 0, 0}, row{0, 0, 1}, row{0, -1, 0}}) {
        vs_test::fan_block sink;
        trigger_nightvision t;
        t.trigger_on_wear = r.on_wear;
        t.event.push(&sink.in[0]);
        t.start();
        ASSERT_EQ(list.size(), 1u);
        level.player.goggles = r.goggles;
        t.on_check();
        EXPECT_EQ(sink.hits[0], r.fires) << r.on_wear << " " << r.goggles;
        // The player's own report of the awaited state fires whatever the check did before, so the
        // count goes up by one in each row.
        list[0]->second_notification(r.on_wear ? 1 : 0);
        EXPECT_EQ(sink.hits[0], r.fires + 1);
        t.stop();
        EXPECT_TRUE(list.empty());
        t.event.reset();
    }
}

// The hands' reports fire "busy!" and "free!" even off; the check fires busy or free, then whether
// the user interface leaves the game its keys, and nothing without a player. Outputs: "busy!",
// "free!", "ui disabled", "ui enabled".
TEST(player_state_triggers, theBusyTriggerTellsTheHandsAndThenTheInterface) {
    struct row {
        bool on, busy, ui;
        int op; // -1: the check
        std::vector<int> fired;
    };
    // A check fires two outputs, one for the hands and one for the interface. Of the hands'
    // reports, operation 2 fires "busy!", 3 fires "free!" and 4 nothing. The third and fifth rows
    // have the trigger off: the check is silent while the report still fires.
    const row rows[] = {
        {true, false, true, -1, {0, 1, 0, 1}}, {true, true, false, -1, {1, 0, 1, 0}},
        {false, true, true, -1, {0, 0, 0, 0}}, {true, false, true, 2, {1, 0, 0, 0}},
        {false, false, true, 3, {0, 1, 0, 0}}, {true, false, true, 4, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        level.player.busy = r.busy, level.player.ui_enabled = r.ui;
        vs_test::fan_block a, b;
        trigger_player_busy t;
        t.busy.push(&a.in[0]);
        t.free_out.push(&a.in[1]);
        t.ui_disabled.push(&b.in[0]);
        t.ui_enabled.push(&b.in[1]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::busy)];
        ASSERT_EQ(list.size(), 1u);
        // Off with its unlink still pending: the hands' reports reach it, its check does not.
        if (!r.on) t.deactivate();
        ASSERT_EQ(t.is_on(), r.on);
        ASSERT_EQ(list.size(), 1u);
        if (r.op < 0)
            t.on_check();
        else
            list[0]->notice(uint8_t(r.op));
        EXPECT_EQ((std::vector<int>{a.hits[0], a.hits[1], b.hits[0], b.hits[1]}), r.fired)
            << r.on << r.busy << r.ui << " " << r.op;
        t.stop();
        EXPECT_TRUE(list.empty());
        t.busy.reset();
        t.free_out.reset();
        t.ui_disabled.reset();
        t.ui_enabled.reset();
    }
}

// The count is the rounds carried, with those in the weapon when "loaded"; above
// "min_ammo_count" is present. Outputs: "Ammo absent", "Ammo present", "No weapon".
TEST(player_state_triggers, theAmmoAbsentTriggerCountsAgainstItsMinimum) {
    struct row {
        bool loaded;
        uint16_t min;
        int32_t carried; // -1: no weapon in the hands
        uint32_t in_weapon;
        bool check;
        std::vector<int> fired;
    };
    // The count has to be above the minimum, not equal to it. With loaded rounds, 0 + 30 against
    // 30 is absent and 1 + 30 is present; without them 5 against 5 is absent. With no weapon in
    // the hands neither of the two fires, just the third output.
    const row rows[] = {
        {false, 0, 0, 30, true, {1, 0, 0}}, {true, 0, 0, 30, true, {0, 1, 0}},
        {true, 30, 0, 30, true, {1, 0, 0}}, {true, 30, 1, 30, false, {0, 1, 0}},
        {false, 0, -1, 0, true, {0, 0, 1}}, {false, 5, 5, 0, false, {1, 0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        level.player.carried_rounds = r.carried, level.player.loaded_rounds = r.in_weapon;
        vs_test::fan_block sink, none;
        trigger_ammo_absent t;
        t.loaded = r.loaded, t.min_ammo_count = r.min;
        t.event.push(&sink.in[0]);
        t.ammo_present.push(&sink.in[1]);
        t.no_weapon.push(&none.in[0]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::ammo_absent)];
        ASSERT_EQ(list.size(), 1u);
        if (r.check)
            t.on_check();
        else
            list[0]->notice_values(0, uint32_t(r.carried), r.in_weapon);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1], none.hits[0]}), r.fired)
            << r.loaded << " " << r.min << " " << r.carried << "+" << r.in_weapon;
        t.stop();
        EXPECT_TRUE(list.empty());
        t.event.reset();
        t.ammo_present.reset();
        t.no_weapon.reset();
    }
}

// A new offer of the watched side (any for "all") fires "can", its end "can not"; an offer that
// stays the same fires nothing, and so does the check between two equal offers.
TEST(player_state_triggers, canLeanFiresOnTheWatchedSidesOfferAndItsEnd) {
    struct row {
        uint8_t lean;
        uint8_t before, now;
        bool check;
        std::vector<int> fired; // "can", "can not"
    };
    // Side 4 watches any lean. A trigger for side 1 hears neither the offer of 2 nor its end, and
    // side 2 does not hear the end of 1. The last two rows go through the check, which compares
    // the last offer with the present one.
    const row rows[] = {
        {4, 0, 2, false, {1, 0}}, {4, 1, 0, false, {0, 1}}, {1, 0, 2, false, {0, 0}},
        {1, 1, 0, false, {0, 1}}, {2, 1, 0, false, {0, 0}}, {4, 2, 2, false, {0, 0}},
        {3, 0, 3, true, {1, 0}},  {4, 0, 0, true, {0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block sink;
        trigger_player_can_lean t;
        t.lean = r.lean;
        t.event.push(&sink.in[0]);
        t.can_not.push(&sink.in[1]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::can_lean)];
        ASSERT_EQ(list.size(), 1u);
        if (r.check) {
            // These are the two values the check asks the player for, so the row's before and now
            // mean the same on both paths.
            level.player.lean_last = r.before, level.player.lean_offer = r.now;
            t.on_check();
        } else {
            list[0]->notice_values(0, r.before, r.now);
        }
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), r.fired)
            << int(r.lean) << ": " << int(r.before) << " -> " << int(r.now);
        t.stop();
        EXPECT_TRUE(list.empty());
        t.event.reset();
        t.can_not.reset();
    }
}

// The player's map notice asks where it stands: "Begin" on the map, "End" off it; operations 0 and
// 1 fire their own pin whatever the player says, and an inactive trigger fires nothing.
TEST(player_state_triggers, onAiMapFiresByWhereThePlayerStands) {
    struct row {
        uint8_t op; // 3: "check"
        bool off_map, active;
        std::vector<int> fired; // "Begin", "End"
    };
    // Operations 0 and 1 fire "Begin" and "End" even when the player's position says the opposite,
    // as the fifth and sixth rows show. Operation 2 and the check go by the position. In the last
    // row the trigger is off but still in the list, and fires nothing.
    const row rows[] = {
        {2, false, true, {1, 0}},  {2, true, true, {0, 1}}, {3, true, true, {0, 1}},
        {3, false, true, {1, 0}},  {0, true, true, {1, 0}}, {1, false, true, {0, 1}},
        {2, false, false, {0, 0}},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block sink;
        trigger_player_on_ai_map t;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::on_ai_map)];
        ASSERT_EQ(list.size(), 1u);
        level.player.off_ai_map = r.off_map;
        if (!r.active) t.deactivate();
        if (r.op == 3)
            t.on_check();
        else
            list[0]->notice(r.op);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), r.fired)
            << int(r.op) << " off " << r.off_map << " active " << r.active;
        t.stop();
        EXPECT_TRUE(list.empty());
        t.event.reset();
        t.end.reset();
    }
}

// The lean block ends when the player takes its hold or, failing that, lets it go; not otherwise.
TEST(player_state_actions, theLeanBlockEndsWhenThePlayerTakesOrDropsTheHold) {
    struct row {
        uint8_t lean, offer_on, offer_off;
        uint8_t forced_on, forced_off;
        int finishes;
    };
    // Taking the hold ends the block, and the later release does not end it again. In the third
    // row side 1 matches neither the offer nor the last one, so there is no end at all. In the
    // fifth the lean is still offered at deactivation, so the hold stays. In the fourth and last
    // the hold was never taken, and the release ends the block instead.
    const row rows[] = {
        {4, 2, 0, 2, 0, 1}, {2, 2, 0, 2, 0, 1}, {1, 2, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 1}, {4, 1, 1, 1, 1, 1}, {4, 0, 0, 0, 0, 1},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::entity_ref_block names_player;
        names_player.entity.set_object(level.entity.get());
        vs_test::fan_block sink;
        action_player_lean block;
        block.lean = r.lean;
        block.target.push(&names_player.in);
        block.finish.push(&sink.in[0]);
        level.player.lean_offer = r.offer_on;
        block.on_activate();
        EXPECT_EQ(level.player.lean_forced, r.forced_on) << int(r.lean);
        // The player would remember the last offer by itself; here it is carried over by hand,
        // because the release compares against it.
        level.player.lean_last = r.offer_on, level.player.lean_offer = r.offer_off;
        block.on_deactivate();
        EXPECT_EQ(level.player.lean_forced, r.forced_off) << int(r.lean);
        EXPECT_EQ(sink.hits[0], r.finishes) << int(r.lean);
        block.target.reset();
        block.finish.reset();
    }
}

// The mask's seconds add up to "time_spent" minutes: "more" fires there and the sum goes on from
// the mark less the sum (60 - 75 = -15 s, then 60 - 60 = 0); with "once" the trigger stops listening; leaving
// the list clears the sum.
TEST(player_state_triggers, theFilterTimeFiresAtItsMinutesAndGoesOnFromTheMarkLessTheSum) {
    struct row {
        float minutes;
        bool once;
        std::vector<float> reports;
        int fired;
        float sum;
        bool listening;
    };
    // In the second row the sum restarts at -15, so the next three reports bring it to exactly 60
    // and it fires again, restarts at 0 and ends at 25. With "once" the fourth report finds the
    // list empty. 59.5 stays just under the minute.
    const row rows[] = {
        {1, false, {25, 25, 25}, 1, -15, true},
        {1, false, {25, 25, 25, 25, 25, 25, 25}, 2, 25, true},
        {1, true, {25, 25, 25, 25}, 1, 0, false},
        {1, false, {59.5f}, 0, 59.5f, true},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block sink;
        trigger_filters_time_spend t;
        t.time_spent = r.minutes, t.once = r.once;
        t.more.push(&sink.in[0]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::filters_time)];
        ASSERT_EQ(list.size(), 1u);
        for (float s : r.reports)
            if (!list.empty()) list[0]->notice_amounts(0, s, 0.0f);
        EXPECT_EQ(sink.hits[0], r.fired) << r.reports.size();
        // Looked at before the stop, because leaving the list clears the sum.
        EXPECT_FLOAT_EQ(t.full_time, r.sum) << r.reports.size();
        EXPECT_EQ(!list.empty(), r.listening);
        t.stop();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(t.full_time, 0.0f);
        t.more.reset();
    }
}

// The watched seconds (the mounted filter's with "filter", else all) must fall onto the border:
// 31, 30, 29 fires once, 31, 29 never; the first report may land on it. The check fires while the
// mounted filter's last report stands on the border, with "filter" only.
TEST(player_state_triggers, outOfFiltersFiresWhenTheWatchedSecondsFallOntoTheBorder) {
    struct row {
        bool filter;
        std::vector<std::pair<uint32_t, uint32_t>> reports; // all, mounted
        int fired, after_check;
    };
    // The fourth row shows that rising from 29 to 30 does not fire, nor does a first report below
    // the border. The check after it does, since the last mounted report stands at 30. Without
    // "filter" the total counts, a repeated 30 fires no second time, and the check stays silent.
    const row rows[] = {
        {true, {{90, 31}, {89, 30}, {88, 29}}, 1, 1},
        {true, {{90, 31}, {88, 29}}, 0, 0},
        {true, {{90, 30}}, 1, 2},
        {true, {{90, 29}, {90, 30}, {90, 29}, {90, 30}}, 0, 1},
        {false, {{31, 90}, {30, 89}, {30, 88}}, 1, 1},
        {false, {{31, 30}, {29, 30}}, 0, 0},
    };
    for (const row& r : rows) {
        player_level level;
        vs_test::fan_block sink;
        trigger_out_of_filters t;
        t.border_time = 30, t.filter = r.filter;
        t.event.push(&sink.in[0]);
        t.start();
        ASSERT_EQ(level.player.filters.size(), 1u);
        for (const auto& [all, mounted] : r.reports)
            level.player.filters[0]->on_out_of_filters(all, mounted);
        EXPECT_EQ(sink.hits[0], r.fired) << r.filter << " " << r.reports.size();
        // The check goes by what the last report left behind, so it has to come after the reports
        // and before the stop.
        t.on_check();
        EXPECT_EQ(sink.hits[0], r.after_check) << r.filter << " " << r.reports.size();
        t.stop();
        EXPECT_TRUE(level.player.filters.empty());
        t.event.reset();
    }
}

namespace {
struct test_clock final : vs_logic_services {
    vs_logic_services* previous = vs_get_logic_services();
    uint32_t now = 5000;
    test_clock() { vs_set_logic_services(this); }
    ~test_clock() { vs_set_logic_services(previous); }
    uint32_t game_time() override { return now; }
    uint32_t frame() override { return 0; }
    uint32_t own_slot() override { return no_slot; }
};
} // namespace

// The aim's picks, one per row, against the crate (an enemy of the player unless said): a new
// target must be within "distance", a held one within "distance" + "threshold"; with the aim off
// it, a held target stays for "time_threshold" ms while in range. Fired: "appear", "lost".
TEST(player_mp_triggers, hasTargetHoldsItsTargetByRangeAndTime) {
    struct pick {
        float crate_x;    // the crate's distance from the player
        bool on_crate;    // the aim rests on the crate, else on nothing
        uint32_t advance; // ms passed before the pick
        // Running totals, not the outputs of this pick alone.
        std::vector<int> fired;
    };
    struct row {
        const char* what;
        uint8_t relation;
        bool enemy, locked;
        std::vector<pick> picks;
        uint32_t npc_type = 0xFFFFFFFFu;
    };
    // A new target at 10.3 m is too far, while a held one survives there and is lost at 10.6. With
    // the aim off, the target is still held after 199 ms and lost at 200. Out of range it goes
    // after 10 ms. Relation 2 wants an enemy and 0 takes anybody. A locked trigger never starts to
    // hold. An NPC type of 0 counts as no condition.
    const row rows[] = {
        {"new at 10.3 m", 2, true, false, {{10.3f, true, 0, {0, 0}}, {9.0f, true, 0, {1, 0}}}},
        {"held at 10.3 m",
         2,
         true,
         false,
         {{9.0f, true, 0, {1, 0}}, {10.3f, true, 0, {1, 0}}, {10.6f, true, 0, {1, 1}}}},
        {"aim off, 200 ms",
         2,
         true,
         false,
         {{9.0f, true, 0, {1, 0}},
          {9.0f, false, 0, {1, 0}},
          {9.0f, false, 199, {1, 0}},
          {9.0f, false, 1, {1, 1}}}},
        {"aim off, out of range", 2, true, false, {{9.0f, true, 0, {1, 0}}, {11.0f, false, 10, {1, 1}}}},
        {"not an enemy", 2, false, false, {{5.0f, true, 0, {0, 0}}}},
        {"any relation", 0, false, false, {{5.0f, true, 0, {1, 0}}}},
        {"locked", 0, true, true, {{5.0f, true, 0, {0, 0}}}},
        // The crate stands for a character of NPC type 7.
        {"its NPC type", 2, true, false, {{5.0f, true, 0, {1, 0}}}, 7},
        {"another NPC type", 2, true, false, {{5.0f, true, 0, {0, 0}}}, 8},
        {"type 0 is any", 2, true, false, {{5.0f, true, 0, {1, 0}}}, 0},
    };
    for (const row& r : rows) {
        player_level level;
        test_clock clock;
        weak_ref crate;
        crate.set_object(level.crate.get());
        // Without this entry the player is no enemy of the crate, which is the default of the
        // recording player.
        if (r.enemy) level.player.enemies.push_back(crate);
        vs_test::fan_block sink;
        trigger_has_target t;
        t.npc_type = r.npc_type;
        t.friend_relation = r.relation;
        t.tid = 7;
        t.event.push(&sink.in[0]);
        t.lost.push(&sink.in[1]);
        t.start();
        if (r.locked) t.lock();
        auto& list = level.player.notices[uint32_t(vs_player_notice::has_target)];
        ASSERT_EQ(list.size(), 1u) << r.what;
        EXPECT_EQ(list[0]->target_id(), 7u);
        for (const pick& p : r.picks) {
            // The time has to move before the pick is reported, since the trigger reads the clock
            // while it handles the notice.
            clock.now += p.advance;
            level.crate_at[0] = p.crate_x;
            // An empty link is how the player reports that the aim rests on nothing.
            list[0]->notice_entity(p.on_crate ? crate : weak_ref());
            EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), p.fired)
                << r.what << " at " << p.crate_x;
        }
        t.stop();
        EXPECT_TRUE(list.empty()) << r.what;
        EXPECT_FALSE(t.target_link().is_alive()) << "leaving forgets the target: " << r.what;
        t.event.reset();
        t.lost.reset();
    }
}

// The AI-map tests of the aim-target trigger over a crate in range: "aimap_threshold" weighs the
// player's height against its cell's (off the map it asks nothing); "ai_map_check" wants a way
// over the map from the candidate, or a human whose "ex_prop" property is 1; a creature that is no
// human is told of. Fired: "appear".
TEST(player_mp_triggers, hasTargetAsksTheAiMapWhenTold) {
    struct records final : vs_player_records {
        vs_player_records* previous = vs_get_player_records();
        std::map<std::string, int32_t> props;
        records() { vs_set_player_records(this); }
        ~records() { vs_set_player_records(previous); }
        void add_private_data(const weak_ref&, const str_shared&) override {}
        void remove_private_data(const weak_ref&, const str_shared&) override {}
        bool has_private_data(const weak_ref&, const str_shared&) override { return false; }
        void add_points(const weak_ref&, int32_t, const str_shared&) override {}
        int64_t points_sum(const weak_ref&) override { return 0; }
        uint32_t money(const weak_ref&) override { return 0; }
        void spend_money(const weak_ref&, uint32_t) override {}
        // A property that was not set answers false and leaves the output alone. The other
        // operations are required by the interface and do nothing here.
        bool get_property(const weak_ref&, const str_shared& name, int32_t& out) override {
            auto it = props.find(name.c_str());
            if (it == props.end()) return false;
            out = it->second;
            return true;
        }
    };
    using kind = vs_entities::character_kind;
    struct row {
        const char* what;
        float threshold;
        bool map_check, on_map, reaches;
        float player_y, cell_y;
        const char* ex_prop;
        kind crate_kind;
        int32_t prop;
        int appears;
        bool not_human_line;
    };
    // A threshold of -1 turns the height test off. With 0.5, a player 0.4 above the cell passes
    // and one 0.6 above fails, but off the map even 3.0 passes. The way over the map is the
    // opposite: off the map it fails. A human with the property at 1 passes without any way and at
    // 2 does not. A creature is judged by the map alone, with a line told.
    const row rows[] = {
        {"no tests", -1.0f, false, false, false, 0.0f, 0.0f, "", kind::creature, 0, 1, false},
        {"within the height", 0.5f, false, true, false, 0.4f, 0.0f, "", kind::creature, 0, 1, false},
        {"past the height", 0.5f, false, true, false, 0.6f, 0.0f, "", kind::creature, 0, 0, false},
        {"height, off the map", 0.5f, false, false, false, 3.0f, 0.0f, "", kind::creature, 0, 1, false},
        {"a way over the map", -1.0f, true, true, true, 0.0f, 0.0f, "", kind::creature, 0, 1, false},
        {"no way over the map", -1.0f, true, true, false, 0.0f, 0.0f, "", kind::creature, 0, 0, false},
        {"off the map", -1.0f, true, false, true, 0.0f, 0.0f, "", kind::creature, 0, 0, false},
        {"a human of the property", -1.0f, true, false, false, 0.0f, 0.0f, "sniper", kind::human, 1, 1,
         false},
        {"a human of another value", -1.0f, true, false, false, 0.0f, 0.0f, "sniper", kind::human, 2, 0,
         false},
        {"a creature with a property asked", -1.0f, true, true, true, 0.0f, 0.0f, "sniper", kind::creature, 1,
         1, true},
        {"no character: the map alone", -1.0f, true, true, false, 0.0f, 0.0f, "sniper", kind::none, 1, 0,
         false},
    };
    for (const row& r : rows) {
        player_level level;
        records recs;
        recs.props["sniper"] = r.prop;
        test_clock clock;
        // The hook is a plain function pointer and its lambda cannot capture, so the list has to
        // be static. It is emptied for every row.
        static std::vector<std::string> told;
        told.clear();
        debug_msg_set_hook([](const char* text) { told.push_back(text); });
        level.on_map = r.on_map;
        level.crate_reaches = r.reaches;
        level.player_at[1] = r.player_y;
        level.cell_height = r.cell_y;
        level.crate_kind = r.crate_kind;
        // Well within range, so the distance never decides these rows.
        level.crate_at[0] = 3.0f;
        weak_ref crate;
        crate.set_object(level.crate.get());
        vs_test::fan_block sink;
        trigger_has_target t;
        t.friend_relation = 0;
        t.aimap_threshold = r.threshold;
        t.check_bits = r.map_check ? 1 : 0;
        t.ex_prop = str_shared(r.ex_prop);
        t.event.push(&sink.in[0]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::has_target)];
        ASSERT_EQ(list.size(), 1u) << r.what;
        list[0]->notice_entity(crate);
        EXPECT_EQ(sink.hits[0], r.appears) << r.what;
        // Taken off before anything else can write a message, so the list holds just what the
        // notice caused.
        debug_msg_set_hook(nullptr);
        const std::vector<std::string> not_human{
            "!G [unknown] prop check for humans only, but [crate] not human!"};
        EXPECT_EQ(told, r.not_human_line ? not_human : std::vector<std::string>{}) << r.what;
        t.stop();
        t.event.reset();
    }
}

// The low-ammunition trigger joins the level player's list while on and fires on its report; it
// tells the player whether it keeps to the flagged reports ("once").
TEST(player_state_triggers, theLowAmmoTriggerFiresOnTheReportsItKeepsTo) {
    for (bool once : {false, true}) {
        player_level level;
        vs_test::fan_block sink;
        trigger_low_ammo t;
        t.once = once;
        t.event.push(&sink.in[0]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::low_ammo)];
        ASSERT_EQ(list.size(), 1u);
        // The player asks the listener whether it wants the flagged reports only, and the trigger
        // answers with its "once" setting.
        EXPECT_EQ(list[0]->keeps(), once);
        list[0]->notice(0);
        list[0]->notice(1);
        // Two reports with different operations were sent, and one of them fires the event
        // whichever way "once" is set.
        EXPECT_EQ(sink.hits[0], 1) << once;
        t.stop();
        EXPECT_TRUE(list.empty());
        t.event.reset();
    }
}

// ---- the trade action blocks ------------------------------------------------------------------------

namespace {

// The money the gold and deal blocks take, and what they took.
struct purse final : vs_player_records {
    vs_player_records* previous = vs_get_player_records();
    // A test sets the balance and later reads how much was taken. spent starts at 0 and only
    // grows.
    uint32_t money_left = 0, spent = 0;
    purse() { vs_set_player_records(this); }
    ~purse() { vs_set_player_records(previous); }
    void add_private_data(const weak_ref&, const str_shared&) override {}
    void remove_private_data(const weak_ref&, const str_shared&) override {}
    bool has_private_data(const weak_ref&, const str_shared&) override { return false; }
    void add_points(const weak_ref&, int32_t, const str_shared&) override {}
    int64_t points_sum(const weak_ref&) override { return 0; }
    uint32_t money(const weak_ref&) override { return money_left; }
    // Nothing here checks that the balance covers the amount, and an unsigned balance would wrap
    // round below zero. The block has to compare with money() before it charges.
    void spend_money(const weak_ref&, uint32_t amount) override {
        spent += amount;
        money_left -= amount;
    }
};

// Output pins that write their names into one list as they fire.
struct named_outputs {
    struct one {
        std::vector<std::string>* log;
        std::string name;
        void hit() { log->push_back(name); }
    };
    std::vector<std::string> fired;
    std::vector<one> ones;
    std::vector<delegate> ins;
    named_outputs() {
        // The delegates hold addresses of the names and the pins hold addresses of the delegates.
        // Reserving eight of each keeps them in place while wires are added, so one set of outputs
        // must not take more than eight.
        ones.reserve(8);
        ins.reserve(8);
    }
    // Call order matters: the name is stored first, then the delegate that points at it, then the
    // pin gets the delegate. Each test empties its pins before this object goes.
    void wire(pin_output& pin, const char* name) {
        ones.push_back(one{&fired, name});
        ins.emplace_back(&ones.back(), member_function<&one::hit>());
        pin.push(&ins.back());
    }
};

struct trade_ui final : vs_ui_ops {
    vs_ui_ops* previous = vs_get_ui_ops();
    std::vector<std::string> calls;
    trade_ui() { vs_set_ui_ops(this); }
    ~trade_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared&, vs_menu_listener*) override { return true; }
    void hide_menu(const str_shared&, vs_menu_listener*) override {}
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
    void open_trade_dialog(uint8_t which, trade_listener* l) override {
        // Records whether a listener came with the request, so a test can tell a window opened for
        // somebody from one opened for nobody.
        calls.push_back("open " + std::to_string(which) + (l ? " listening" : ""));
    }
    void reset_item_panels() override { calls.push_back("panels"); }
};

} // namespace

// The deal asks the cost less what the player's item of the same slot is worth, except for the
// knife and the two grenades; it needs room first.
TEST(trade_actions, theDealChargesTheCostLessTheCarriedItemsWorth) {
    struct row {
        uint8_t slot;
        int carried; // the price of the item carried in the slot; negative for none
        uint32_t cost, money;
        bool room;
        const char* fired; // "" for nothing
        uint32_t spent;
        bool hands_over = true;
    };
    // A carried item of 40 lowers the cost from 100 to 60: 60 is enough and 59 is not. In slots 0
    // and 9 the carried item does not count, so the full 100 is due. An item worth 150 brings the
    // cost down to 0 and never below. Without room even 1000 does not help, and that is told
    // before the money is looked at.
    const row rows[] = {
        {2, 40, 100, 60, true, "success", 60}, {2, 40, 100, 59, true, "nomoney", 0},
        {0, 40, 100, 60, true, "nomoney", 0},  {0, 40, 100, 100, true, "success", 100},
        {9, 40, 100, 99, true, "nomoney", 0},  {2, -1, 100, 100, true, "success", 100},
        {2, 150, 100, 0, true, "success", 0},  {2, 40, 100, 1000, false, "toomany", 0},
        {2, 40, 100, 60, true, "", 0, false}, // a hand-over that fails charges nothing
    };
    for (const row& r : rows) {
        player_level level;
        purse money;
        money.money_left = r.money;
        level.player.items = {{level.crate.get(), vs_trade_item{r.slot, 100}}};
        // A negative price in the row stands for an empty slot, in which case the full cost is
        // due.
        if (r.carried >= 0) level.player.carried = {vs_trade_item{r.slot, uint32_t(r.carried)}};
        level.player.room = r.room;
        level.player.hands_over = r.hands_over;
        vs_test::entity_ref_block offered;
        offered.entity.set_object(level.crate.get());
        trade_deal deal;
        deal.cost = r.cost;
        deal.target.push(&offered.in);
        named_outputs out;
        out.wire(deal.nomoney, "nomoney");
        out.wire(deal.success, "success");
        out.wire(deal.toomany, "toomany");
        deal.commit();
        EXPECT_EQ(out.fired, *r.fired ? std::vector<std::string>{r.fired} : std::vector<std::string>{})
            << int(r.slot) << " " << r.carried << " " << r.money;
        EXPECT_EQ(money.spent, r.spent) << int(r.slot) << " " << r.carried << " " << r.money;
        // The hand-over is tried on a sale and in the row where it fails. That row fires no output
        // and charges nothing, so the money must be taken after the item has changed hands.
        const bool handing = std::string(r.fired) == "success" || !r.hands_over;
        EXPECT_EQ(level.player.calls, handing ? calls{"hand over"} : calls{})
            << "only a sale hands the item over";
        deal.target.reset();
        deal.nomoney.reset();
        deal.success.reset();
        deal.toomany.reset();
    }
}

TEST(trade_actions, theDealsActivationOffersEachTargetInTheWeaponWindow) {
    player_level level;
    trade_ui ui;
    vs_test::entity_ref_block offered;
    offered.entity.set_object(level.crate.get());
    trade_deal deal;
    deal.target.push(&offered.in);
    // Activation does not sell anything: it resets the item's view and the panels and opens the
    // window. The sale itself is made by the commit step.
    deal.on_activate();
    EXPECT_EQ(level.player.calls, calls{"reset view"});
    EXPECT_EQ(ui.calls, (calls{"panels", "open 0"})) << "the window opens on no listener";
    deal.target.reset();
}

TEST(trade_actions, theWeaponTestWeighsTheCarriedItemOfTheSameSlot) {
    struct row {
        int carried; // price in the target's slot; negative for none
        bool target_is_item;
        calls fired;
    };
    // The answer describes the carried item against a target priced 40: 30 is worse, 40 the same
    // and 50 better. With nothing in the slot it is "nema". A target that is no item fires
    // nothing.
    const row rows[] = {
        {-1, true, {"nema"}},   {30, true, {"worse"}}, {40, true, {"same"}},
        {50, true, {"better"}}, {40, false, {}},
    };
    for (const row& r : rows) {
        player_level level;
        if (r.target_is_item) level.player.items = {{level.crate.get(), vs_trade_item{2, 40}}};
        // An item in another slot is always carried as well. If the slot were ignored, its price
        // of 10 would make the first row answer "worse".
        level.player.carried = {vs_trade_item{1, 10}};
        if (r.carried >= 0) level.player.carried.push_back(vs_trade_item{2, uint32_t(r.carried)});
        vs_test::entity_ref_block offered;
        offered.entity.set_object(level.crate.get());
        trade_test_my_weapon test;
        test.target.push(&offered.in);
        named_outputs out;
        out.wire(test.nema, "nema");
        out.wire(test.worse, "worse");
        out.wire(test.same, "same");
        out.wire(test.better, "better");
        test.on_activate();
        EXPECT_EQ(out.fired, r.fired) << r.carried << r.target_is_item;
        test.target.reset();
        for (pin_output* p : {&test.nema, &test.worse, &test.same, &test.better})
            p->reset();
    }
}

TEST(trade_actions, theItemTakeLogsWhatItCannotTakeAndChecksItsTimedStep) {
    struct row {
        const char* what;
        bool has_player, is_item, takes, vs_use;
        calls fired, player_calls;
        const char* line;
    };
    // Without a player or without an item the block writes a line and fires nothing. A refused
    // item fires "toomany" and does not end the block. The last two rows look alike until the
    // timed step runs.
    const row rows[] = {
        {"no player",
         false,
         true,
         true,
         false,
         {},
         {},
         "!G can't find player on level for take_item [crate]"},
        {"no item", true, false, true, false, {}, {}, "!G [crate] is not an inventory_item"},
        {"refused", true, true, false, false, {"toomany"}, {"take forced"}, nullptr},
        {"taken", true, true, true, false, {"finish"}, {"take forced"}, nullptr},
        {"taken by use", true, true, true, true, {"finish"}, {"take forced"}, nullptr},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        delayed_call_queue q;
        delayed_call_queue* saved = delayed_call_queue::instance();
        // The block queues its timed step in the process-wide queue, so the test puts in one of
        // its own and restores the old one after the block is gone.
        delayed_call_queue::set_instance(&q);
        {
            player_level level;
            level.has_player = r.has_player;
            if (r.is_item) level.player.items = {{level.crate.get(), vs_trade_item{2, 40}}};
            level.player.takes = r.takes;
            vs_test::entity_ref_block offered;
            offered.entity.set_object(level.crate.get());
            trade_take_item take;
            take.force_activation = true;
            take.creating = false;
            take.vs_use = r.vs_use;
            take.target.push(&offered.in);
            named_outputs out;
            out.wire(take.toomany, "toomany");
            out.wire(take.finish, "finish");
            take.on_activate();
            EXPECT_EQ(out.fired, r.fired) << r.what;
            EXPECT_EQ(level.player.calls, r.player_calls) << r.what;
            if (r.line) {
                EXPECT_TRUE(log.has_line(r.line)) << r.what;
            } else {
                // Looked at before the timed step, which is expected to add a line of its own in
                // the "by use" row.
                EXPECT_TRUE(log.lines().empty()) << r.what;
            }
            // The timed step finds its taker gone: the same line as a take without one.
            level.entity = ref_ptr<thing>();
            // Only a take by use leaves a timed step in the queue, so after the player has gone
            // the line appears in that row. The row without a player had it from the start.
            q.run_due(1);
            EXPECT_EQ(log.has_line("!G can't find player on level for take_item [crate]"),
                      r.vs_use || !r.has_player)
                << r.what;
            take.target.reset();
            take.toomany.reset();
            take.finish.reset();
        }
        delayed_call_queue::set_instance(saved);
    }
}

TEST(trade_actions, theSlotPurgeMovesTheSlotToTheTargetAndNoSlotDoesNothing) {
    struct row {
        uint8_t slot;
        bool has_player, whole;
        calls fired, player_calls;
    };
    // "finished" follows both success and failure and comes last. The attach flag is off and the
    // unloading on by default, which the recorded text shows. Slot 22 stands for no slot and stops
    // the block before it asks the player.
    const row rows[] = {
        {2, true, true, {"success", "finished"}, {"move 2 x3 unloaded"}},
        {2, true, false, {"failed", "finished"}, {"move 2 x3 unloaded"}},
        {22, true, true, {}, {}},
        {2, false, true, {}, {}},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        player_level level;
        level.has_player = r.has_player;
        level.player.moves_whole = r.whole;
        vs_test::entity_ref_block receiver;
        receiver.entity.set_object(level.crate.get());
        trade_purge_slot purge;
        purge.slot = r.slot;
        purge.counter = 3;
        purge.target.push(&receiver.in);
        named_outputs out;
        out.wire(purge.success, "success");
        out.wire(purge.failed, "failed");
        out.wire(purge.finish, "finished");
        purge.on_activate();
        EXPECT_EQ(out.fired, r.fired) << int(r.slot) << r.has_player;
        EXPECT_EQ(level.player.calls, r.player_calls) << int(r.slot) << r.has_player;
        // The line about an absent player is the one the item take writes too, with the target's
        // name in it. With a player present it must not appear.
        EXPECT_EQ(log.has_line("!G can't find player on level for take_item [crate]"), !r.has_player);
        // The recording player reports the receiver as the moved item, so the block's entity is
        // alive even when the move was not whole.
        if (r.has_player && r.slot != 22) {
            EXPECT_TRUE(purge.entity_at(0).is_alive()) << "the moved item is the block's entity";
        }
        purge.target.reset();
        purge.success.reset();
        purge.failed.reset();
        purge.finish.reset();
    }
}

// The weapon price shows the linked item's price as a number, and its own text for anything else.
TEST(trade_actions, theWeaponPriceShowsTheLinkedItemsPriceAsANumber) {
    for (bool is_item : {true, false}) {
        player_level level;
        if (is_item) level.player.items = {{level.crate.get(), vs_trade_item{2, 40}}};
        vs_test::entity_ref_block weapon;
        weapon.entity.set_object(level.crate.get());
        action_weapon_price price;
        price.element.key = choose_value(str_shared("price_unknown"));
        // The price comes from the entity linked here, while the key set above is what remains
        // when that entity is no item.
        price.weapon_entity.push(&weapon.in);
        price.on_activate();
        EXPECT_EQ(price.element.key.small_field(), is_item ? 5u : 0u);
        // The price of 40 lands in the large field and the text is dropped. Without an item both
        // fields stay 0 and the key keeps its text.
        EXPECT_EQ(price.element.key.large_field(), is_item ? 40u : 0u);
        EXPECT_EQ(price.element.key.text.empty(), is_item);
        price.weapon_entity.reset();
    }
}

// The ready rounds fire "Event" once however often they are told ready, until a not-ready report
// fires "Not Ready"; the join itself asks the player. With "once" the not-ready report leaves the
// list for good, the trigger still on.
TEST(player_state_triggers, ammoReadyFiresOnceWhileReadyAndOnceLeavesTheListAfterNotReady) {
    struct row {
        const char* what;
        bool once;
        bool ready_at_join;
        std::vector<bool> reports;
        int ready_fired, not_ready_fired;
        bool listening;
    };
    // Ready at the join already counts as the first firing, so being told again adds nothing. Not
    // ready counts only after ready. In the fourth row the not-ready report opens the way for a
    // second event. With "once" the same reports fire just one of each, because the third is no
    // longer heard.
    const row rows[] = {
        {"ready three times", false, false, {true, true, true}, 1, 0, true},
        {"ready at the join, told again", false, true, {true}, 1, 0, true},
        {"not ready first fires nothing", false, false, {false, false}, 0, 0, true},
        {"ready, not ready, ready", false, false, {true, false, true}, 2, 1, true},
        {"once: ready, then not ready leaves", true, false, {true, false, true}, 1, 1, false},
        {"once: ready alone stays", true, true, {true}, 1, 0, true},
    };
    for (const row& r : rows) {
        player_level level;
        // Set before the start, since the join itself asks the player whether the weapon is ready.
        level.player.weapon_ready = r.ready_at_join;
        vs_test::fan_block sink;
        trigger_ammo_ready t;
        t.once = r.once;
        t.event.push(&sink.in[0]);
        t.not_ready.push(&sink.in[1]);
        t.start();
        auto& list = level.player.notices[uint32_t(vs_player_notice::ammo_ready)];
        ASSERT_EQ(list.size(), 1u) << r.what;
        for (bool ready : r.reports)
            if (!list.empty()) list[0]->notice_ammo_ready(ready, "");
        EXPECT_EQ(sink.hits[0], r.ready_fired) << r.what;
        EXPECT_EQ(sink.hits[1], r.not_ready_fired) << r.what;
        EXPECT_EQ(!list.empty(), r.listening) << r.what;
        // Leaving the player's list by "once" does not turn the trigger off; the two states are
        // separate, and the stop below still has to work on a trigger that has already left.
        EXPECT_TRUE(t.is_on()) << r.what;
        t.stop();
        EXPECT_TRUE(list.empty()) << r.what;
        t.event.reset();
        t.not_ready.reset();
    }
}
