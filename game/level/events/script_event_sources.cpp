// The game's side of the scripts' event triggers: the level's lists, the network session's slot
// listeners and the entities by id. Without a level a registration is dropped, so blocks made for
// script prototypes (read before any level) stay out of every list.
#include <cstring>
#include <new>

#include "core/crc/crc32.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/devices/device_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/monsters/monster_classes.h"
#include "game/npc/npc_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_session.h"
#include "game/session/session_commands.h"
#include "game/world/world_classes.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// Hands a camera track's tags on to a script's listener.
struct camera_event_relay final : camera_tag_listener {
    // Must be set before the relay is listed with the camera manager: the call below goes through
    // it without a null check. add_camera_event_listener fills it in right after the allocation.
    named_event_listener* target = nullptr;
    void on_track_tag(const str_shared& name) override { target->on_named_event(name); }
};

// Hands the level's changes of its mental state on to a script's listener.
struct mental_relay final : entity_level_listener {
    vs_level_mental_listener* target = nullptr;
    void on_level_changed(uint8_t previous, uint8_t highest) override {
        target->on_level_mental(previous, highest);
    }
};

// Hands the level's debug keys on to a script's debug-key trigger.
struct debug_key_relay final : level_debug_input_listener {
    vs_debug_key_listener* target = nullptr;
    // The first argument is not passed on; the script side gets just the key and the kind.
    void on_debug_key(uint32_t, uint32_t key, uint32_t kind) override { target->on_debug_key(key, kind); }
};

// Hands the session's changes of one slot or team value on to a script's property trigger; the
// index is the one it was listed under.
struct net_prop_relay final : net_session::value_listener {
    net_prop_listener* target = nullptr;
    // Stays -1 until add_prop_listener copies the listener's property number in, which it does
    // before the session gets to see the relay through watched_index.
    int32_t index = -1;
    // Remembers which of the session's two value lists holds this relay, so that the removal can
    // go to the same list without being told again.
    bool team = false;
    int32_t watched_index() const override { return index; }
    // Both values change from unsigned to signed on the way, bit for bit: a stored 0xFFFFFFFF
    // reaches the trigger as -1, while the owner stays unsigned.
    void on_value(uint32_t owner, uint32_t old_value, uint32_t new_value) override {
        target->prop_changed(owner, int32_t(old_value), int32_t(new_value));
    }
};

// Hands the session's team counts on to a script's team-size trigger.
struct team_size_relay final : net_session::team_count_listener {
    net_team_size_listener* target = nullptr;
    void on_team_count(uint32_t team, uint32_t previous, uint32_t count) override {
        target->team_size_changed(team, previous, count);
    }
};

// Appends l unless it is there already. A pointer found in the list counts as success, so
// registering twice gives true both times and still leaves one entry; false means that push_back
// could not store it. Null is not tested here, so the callers check l first.
template <class T> bool list_once(u_vector<T*>& list, T* l) {
    for (T* had : list)
        if (had == l) return true;
    return list.push_back(l) != nullptr;
}
// Counterpart of list_once. It stops at the first match, which is enough because list_once never
// stores a pointer twice; a pointer that is not in the list changes nothing.
template <class T> void unlist(u_vector<T*>& list, T* l) {
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == l) {
            // Erasing moves the later elements down and shortens the list, so the loop must not go
            // on with the old index; hence the return.
            list.erase(i);
            return;
        }
}

// Null both when there is no game and when the game holds no camera manager, so callers need one
// test for the two cases.
camera_manager* game_cameras() {
    return g_game ? g_game->records.cameras : nullptr;
}

// Answers the triggers from the game's globals, each looked up again at the call because a level
// or game may come and go between two calls. Where the game's listener type differs from the
// script's, a relay is allocated by the add and deleted by the matching remove; other listeners go
// straight into the game's own lists.
struct script_event_sources final : vs_trigger_sources {
    // Owns its relays, one for each script listener. The remove calls search it by target, since
    // the script knows its own listener and not the relay that stands between.
    u_vector<camera_event_relay*> relays;
    // True means that the listener is listed, also when an earlier call did it; false means no
    // camera manager, a null listener or no memory, and then nothing is kept.
    bool add_camera_event_listener(named_event_listener* l) override {
        camera_manager* m = game_cameras();
        if (!m || !l) return false;
        for (camera_event_relay* r : relays)
            if (r->target == l) return true;
        auto* r = new (std::nothrow) camera_event_relay;
        if (!r) return false;
        r->target = l;
        // The relay is stored here before the manager hears of it. If storing fails it can simply
        // be deleted, as no one else holds a pointer to it yet.
        if (!relays.push_back(r)) {
            delete r;
            return false;
        }
        m->add_tag_listener(r);
        return true;
    }
    void remove_camera_event_listener(named_event_listener* l) override {
        for (uint32_t i = 0; i < relays.size(); ++i) {
            camera_event_relay* r = relays[i];
            if (r->target != l) continue;
            // The manager has to let go of the relay before the delete below, or it would call
            // into freed memory at the next tag. If the manager is gone already, the relay is
            // still erased and deleted.
            if (camera_manager* m = game_cameras()) m->remove_tag_listener(r);
            relays.erase(i);
            delete r;
            return;
        }
    }
    u_vector<mental_relay*> mental_relays;
    // Unlike the camera's list, the level's list can refuse a relay, so this add has one more step
    // to undo. A listener that already has a relay gives true and gets no second one.
    bool add_level_mental_listener(vs_level_mental_listener* l) override {
        if (!g_level || !l) return false;
        for (mental_relay* r : mental_relays)
            if (r->target == l) return true;
        auto* r = new (std::nothrow) mental_relay;
        if (!r) return false;
        r->target = l;
        if (!mental_relays.push_back(r)) {
            delete r;
            return false;
        }
        // Listed with the level last, when the target is set and the relay is stored. On a refusal
        // the relay is the newest entry, so pop_back takes out exactly this one before it is
        // deleted.
        if (g_level->npc_levels.add_listener(r)) return true;
        mental_relays.pop_back();
        delete r;
        return false;
    }
    void remove_level_mental_listener(vs_level_mental_listener* l) override {
        for (uint32_t i = 0; i < mental_relays.size(); ++i) {
            mental_relay* r = mental_relays[i];
            if (r->target != l) continue;
            // Taken out of the level's list first and deleted last, so the level never holds a
            // pointer to a freed relay. Without a level only the relay itself is cleaned up.
            if (g_level) g_level->npc_levels.remove_listener(r);
            mental_relays.erase(i);
            delete r;
            return;
        }
    }
    // 255 is the answer when there is no level to ask.
    uint8_t level_mental_state() override { return g_level ? g_level->npc_levels.highest_level() : 255; }
    // Passes on the engine's network value as it is; network_game and network_client below read 0
    // in it as not networked.
    uint8_t game_mode() override { return g_engine.network; }
    bool add_input_listener(vs_input_listener* l) override {
        // The checks run from left to right, so the list is reached only with a level and a
        // listener that is not null, as list_once requires.
        return g_level && l && list_once(g_level->script_input_listeners, l);
    }
    void remove_input_listener(vs_input_listener* l) override {
        if (g_level) unlist(g_level->script_input_listeners, l);
    }
    u_vector<debug_key_relay*> debug_relays;
    // Same steps as for the mental state: refuse without a level, accept a repeat, store the
    // relay, then list it with the level's input gate and take it back if the gate refuses.
    bool add_debug_key_listener(vs_debug_key_listener* l) override {
        if (!g_level || !l) return false;
        for (debug_key_relay* r : debug_relays)
            if (r->target == l) return true;
        auto* r = new (std::nothrow) debug_key_relay;
        if (!r) return false;
        r->target = l;
        if (!debug_relays.push_back(r)) {
            delete r;
            return false;
        }
        if (g_level->player_input_gate.add_debug_listener(r)) return true;
        debug_relays.pop_back();
        delete r;
        return false;
    }
    void remove_debug_key_listener(vs_debug_key_listener* l) override {
        for (uint32_t i = 0; i < debug_relays.size(); ++i) {
            debug_key_relay* r = debug_relays[i];
            if (r->target != l) continue;
            // The gate gives up its pointer before the relay is erased and deleted; the other way
            // round a key press could reach a dead relay.
            if (g_level) g_level->player_input_gate.remove_debug_listener(r);
            debug_relays.erase(i);
            delete r;
            return;
        }
    }
    bool key_held(uint32_t key) override { return g_input && g_input->is_down(key); }
    // Gives 0 when there is no game or the game has no HUD, so a caller cannot tell these cases
    // from a HUD whose mode is 0.
    uint8_t hud_ui_mode() override { return g_game && g_game->hud ? g_game->hud->ui_mode() : 0; }
    bool add_navi_listener(vs_navi_listener* l) override {
        return g_level && l && list_once(g_level->navi_listeners, l);
    }
    void remove_navi_listener(vs_navi_listener* l) override {
        if (g_level) unlist(g_level->navi_listeners, l);
    }
    // The result says that there was a level to pass the focus to, not what came of it.
    bool navi_focus(const weak_ref& user, const weak_ref& entity, bool use) override {
        if (!g_level) return false;
        g_level->navi_focus(user, entity, use);
        return true;
    }
    bool is_creature(const weak_ref& e) override {
        return uobject_cast<base_npc>(e.get<uobject>()) != nullptr;
    }
    // Asks the level's input gate about an action and so needs a level, whereas key_held asks the
    // input device about a key and works without one.
    bool action_pressed(uint32_t action) override {
        return g_level && g_level->player_input_gate.is_action_active(action);
    }
    // The list belongs to the game and not to the level, so a timer can be registered before a
    // level exists. Without a game the call is dropped, and the caller gets no result to tell it
    // so.
    void add_game_timer_listener(vs_game_timer_listener* l) override {
        if (g_game && l) list_once(g_game->script_timers, l);
    }
    void remove_game_timer_listener(vs_game_timer_listener* l) override {
        if (g_game) unlist(g_game->script_timers, l);
    }
    void add_gamepad_listener(vs_gamepad_listener* l) override {
        if (g_game && l) list_once(g_game->pad_listeners, l);
    }
    void remove_gamepad_listener(vs_gamepad_listener* l) override {
        if (g_game) unlist(g_game->pad_listeners, l);
    }
    // Only a human counts as a weapon holder. The cast gives a human pointer, which then converts
    // to its inventory_owner base; a null pointer stays null through that conversion, so callers
    // can test the result.
    static inventory_owner* weapon_holder(const weak_ref& e) { return uobject_cast<human>(e.get<uobject>()); }
    bool add_weapon_state_listener(const weak_ref& e, weapon_state_listener* l) override {
        inventory_owner* h = weapon_holder(e);
        return h && l && list_once(h->weapon_state_listeners, l);
    }
    // The holder is looked up again from the reference. If it no longer leads to a human there is
    // no list to clean, and the call does nothing.
    void remove_weapon_state_listener(const weak_ref& e, weapon_state_listener* l) override {
        if (inventory_owner* h = weapon_holder(e)) unlist(h->weapon_state_listeners, l);
    }
    void add_save_info_listener(save_info_listener* l) override {
        if (g_level) g_level->add_save_info_listener(l);
    }
    void remove_save_info_listener(save_info_listener* l) override {
        if (g_level) g_level->remove_save_info_listener(l);
    }
    // Holds the player and the team relays together; the flag in each relay tells them apart.
    u_vector<net_prop_relay*> prop_relays;
    // The index is signed in the session's interface, so a property number above 0x7FFFFFFF is
    // turned away: 0x7FFFFFFF still fits as 2147483647, but 0x80000000 would become negative.
    void add_prop_listener(net_prop_listener* l, bool team) {
        // No property is never listed; a listener is listed once.
        if (!l || l->watched_prop() == net_prop_listener::no_prop || l->watched_prop() > 0x7FFFFFFFu) return;
        // The search ignores the team flag. A listener already listed for a player property is
        // therefore not listed for a team property as well, until it has been removed.
        for (net_prop_relay* r : prop_relays)
            if (r->target == l) return;
        auto* r = new (std::nothrow) net_prop_relay;
        if (!r) return;
        r->target = l;
        // The number is copied at registration. If the listener later watches another property, it
        // has to be removed and added again for the session to notice.
        r->index = int32_t(l->watched_prop());
        r->team = team;
        // Here the session comes first and prop_relays second, the reverse of the camera and level
        // relays, so a failure to store the relay must also undo the session's listing.
        const bool listed =
            team ? g_net_session.add_team_value_listener(r) : g_net_session.add_slot_value_listener(r);
        // push_back is tried only after the session has accepted the relay. Inside this branch,
        // listed being true therefore means that the storing failed, and listed being false that
        // the session refused.
        if (!listed || !prop_relays.push_back(r)) {
            if (listed)
                team ? g_net_session.remove_team_value_listener(r)
                     : g_net_session.remove_slot_value_listener(r);
            delete r;
        }
    }
    // Serves both the player and the team removal: the relay found by its target knows its own
    // list, so no team argument is needed.
    void remove_prop_listener(net_prop_listener* l) {
        for (uint32_t i = 0; i < prop_relays.size(); ++i) {
            net_prop_relay* r = prop_relays[i];
            if (r->target != l) continue;
            // The flag must pick the list that the add used, and this has to happen before the
            // delete, as the session would otherwise keep a pointer to the freed relay.
            r->team ? g_net_session.remove_team_value_listener(r)
                    : g_net_session.remove_slot_value_listener(r);
            prop_relays.erase(i);
            delete r;
            return;
        }
    }
    void add_player_prop_listener(net_prop_listener* l) override { add_prop_listener(l, false); }
    void remove_player_prop_listener(net_prop_listener* l) override { remove_prop_listener(l); }
    void add_team_prop_listener(net_prop_listener* l) override { add_prop_listener(l, true); }
    void remove_team_prop_listener(net_prop_listener* l) override { remove_prop_listener(l); }
    // The player's own join and leave, which map the kinds to its lists.
    bool add_player_notice_listener(const weak_ref& player, vs_player_notice kind,
                                    player_notice_listener* l) override {
        // A reference that does not lead to a cplayer ends in false; otherwise the player's own
        // join decides the result.
        cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
        return p && p->vs_join_notice(kind, l);
    }
    void remove_player_notice_listener(const weak_ref& player, vs_player_notice kind,
                                       player_notice_listener* l) override {
        if (cplayer* p = uobject_cast<cplayer>(player.get<uobject>())) p->vs_leave_notice(kind, l);
    }
    void add_kill_listener(kill_listener* l) override {
        if (g_game && l) g_game->add_kill_listener(l);
    }
    void remove_kill_listener(kill_listener* l) override {
        if (g_game && l) g_game->remove_kill_listener(l);
    }
    u_vector<team_size_relay*> size_relays;
    void add_team_size_listener(net_team_size_listener* l) override {
        if (!l) return;
        for (team_size_relay* r : size_relays)
            if (r->target == l) return;
        auto* r = new (std::nothrow) team_size_relay;
        if (!r) return;
        r->target = l;
        if (!size_relays.push_back(r)) {
            delete r;
            return;
        }
        // Comes last because the session may call the relay from here on, so its target must be
        // set. No result is looked at, so no undo step follows, unlike for the property listeners.
        g_net_session.add_team_count_listener(r);
    }
    void remove_team_size_listener(net_team_size_listener* l) override {
        for (uint32_t i = 0; i < size_relays.size(); ++i) {
            team_size_relay* r = size_relays[i];
            if (r->target != l) continue;
            // Off the session's list before the erase and the delete, for the same reason as with
            // the other relays.
            g_net_session.remove_team_count_listener(r);
            size_relays.erase(i);
            delete r;
            return;
        }
    }
    // The session takes this listener type directly, so there is no relay to own and nothing here
    // to search on removal.
    void add_net_state_listener(net_state_listener* l) override { g_net_session.add_slot_listener(l); }
    void remove_net_state_listener(net_state_listener* l) override { g_net_session.remove_slot_listener(l); }
    weak_ref entity_by_id(uint16_t id) override {
        return g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
    }
    void add_anim_event_listener(const weak_ref& e, anim_event_listener* l) override {
        if (g_level) g_level->script_events.add_anim_event_listener(e, l);
    }
    void remove_anim_event_listener(const weak_ref& e, anim_event_listener* l) override {
        if (g_level) g_level->script_events.remove_anim_event_listener(e, l);
    }
    void add_signal_listener(signal_listener* l) override {
        if (g_level) g_level->script_events.add_signal_listener(l);
    }
    void remove_signal_listener(signal_listener* l) override {
        if (g_level) g_level->script_events.remove_signal_listener(l);
    }
    // Goes through the level's script events alone and does nothing without a level;
    // send_net_signal goes through the session instead and does not ask for a level.
    void raise_signal(const str_shared& name, const vs_container* origin, bool relatives) override {
        if (g_level) g_level->script_events.dispatch_signal(name, origin, relatives);
    }
    void send_net_signal(const str_shared& name, const vs_container* origin, bool relatives) override {
        // strlen needs a real pointer, so a null c_str() is replaced before the name is measured
        // and hashed.
        const char* text = name.c_str() ? name.c_str() : "";
        // The session gets both the name and its CRC-32, taken over the characters without the
        // closing zero.
        g_net_session.send_signal(name, crc32(text, std::strlen(text)), origin, relatives);
    }
    void add_cover_listener(cover_event_listener* l) override {
        if (g_level) g_level->script_events.add_cover_listener(l);
    }
    void remove_cover_listener(cover_event_listener* l) override {
        if (g_level) g_level->script_events.remove_cover_listener(l);
    }
    void add_entity_event_listener(const weak_ref& e, entity_event_kind kind,
                                   entity_event_listener* l) override {
        if (g_level) g_level->script_events.add_entity_event_listener(e, kind, l);
    }
    void remove_entity_event_listener(const weak_ref& e, entity_event_kind kind,
                                      entity_event_listener* l) override {
        if (g_level) g_level->script_events.remove_entity_event_listener(e, kind, l);
    }
    // Fills out only when it returns true; on false the caller's record is untouched. It needs a
    // base_npc that has a brain, since most of the answers are read from there.
    bool npc_posture(const weak_ref& npc, vs_npc_posture& out) override {
        const base_npc* n = uobject_cast<base_npc>(npc.get<uobject>());
        if (!n || !n->brain) return false;
        // The cover task names no cover postures yet.
        out.silent_death = n->brain->would_die_silently(n->ai_clock_ms());
        out.mental = ai_brain_unit::mode_of_mental_state(n->brain->mental_state);
        // A second, narrower cast: an NPC that is not a human is still answered, but with
        // weapon_ready false.
        const human* h = uobject_cast<human>(npc.get<uobject>());
        out.weapon_ready = h && h->freegun_mode;
        out.crouch = n->brain->body_state == ai_brain_unit::body_crouch;
        // The count becomes a yes or no: 1 or more is in cover, 0 or less is not.
        out.in_cover = n->script_in_cover() > 0;
        out.cover_posture = vs_npc_posture::no_posture;
        return true;
    }
    // Asks the entity itself and not a brain, so it is not limited to base_npc; false when the
    // entity is gone or its own call says no.
    bool npc_mental_state(const weak_ref& npc, uint8_t& state) override {
        const uobject* e = npc.get<uobject>();
        return e && e->mental_state(state);
    }
    bool level_exists() override { return g_level != nullptr; }
    str_shared level_color_cube() override { return g_level ? g_level->color_cube : str_shared(); }
    bool add_level_event_listener(level_event e, vs_level_event_listener* l) override {
        return g_level && g_level->script_events.add_level_event_listener(e, l);
    }
    void remove_level_event_listener(level_event e, vs_level_event_listener* l) override {
        if (g_level) g_level->script_events.remove_level_event_listener(e, l);
    }
    bool add_menu_event_listener(vs_menu_event_listener* l) override {
        return g_level && g_level->script_events.add_menu_event_listener(l);
    }
    void remove_menu_event_listener(vs_menu_event_listener* l) override {
        if (g_level) g_level->script_events.remove_menu_event_listener(l);
    }
    bool add_zone_listener(const weak_ref& zone, vs_zone_listener* l) override {
        return g_level && g_level->script_events.add_zone_listener(zone, l);
    }
    void remove_zone_listener(const weak_ref& zone, vs_zone_listener* l) override {
        if (g_level) g_level->script_events.remove_zone_listener(zone, l);
    }
    void replay_zone_contents(const weak_ref& zone, vs_zone_listener* l) override {
        if (g_level) g_level->script_events.replay_zone_contents(zone, l);
    }
    // Takes no zone reference, unlike add_zone_listener; the level's zones are handed to the
    // registry along with the listener instead.
    bool add_zone_kind_listener(vs_zone_listener* l) override {
        return g_level && g_level->script_events.add_zone_kind_listener(g_level->zones, l);
    }
    void remove_zone_kind_listener(vs_zone_listener* l) override {
        if (g_level) g_level->script_events.remove_zone_kind_listener(&g_level->zones, l);
    }
    // Gives 0 when the reference is not a zone or the entity is no longer alive, so the zone is
    // never asked about a dead entity.
    uint32_t zone_member_contacts(const weak_ref& zone, const weak_ref& entity) override {
        const base_zone* z = uobject_cast<base_zone>(zone.get<uobject>());
        return z && entity.is_alive() ? z->member_contacts(entity) : 0;
    }
    // Three answers: -1 for an entity that is not a lamp or has no light, 1 for a lamp carried
    // somewhere below an NPC, 0 for any other lamp.
    int32_t light_kind(const weak_ref& entity) override {
        const lamp* l = uobject_cast<lamp>(entity.get<uobject>());
        if (!l || !l->light) return -1;
        // Starts at the parent and climbs to the root, so the depth does not matter: a lamp
        // attached to an item attached to an NPC gives 1 on the second step. The loop ends at the
        // first null parent, which means the chain must not run in a circle.
        for (const uobject* o = l->parent.get<uobject>(); o; o = o->parent.get<uobject>())
            if (uobject_is<base_npc>(o)) return 1;
        return 0;
    }
    bool add_death_listener(vs_death_listener* l) override { return g_game && g_game->add_death_listener(l); }
    void remove_death_listener(vs_death_listener* l) override {
        if (g_game) g_game->remove_death_listener(l);
    }
    bool claim_script_stop(vs_owner* o, script_stop_listener* l) override {
        return g_level && g_level->script_events.claim_script_stop(o, l);
    }
    void release_script_stop(vs_owner* o, script_stop_listener* l) override {
        if (g_level) g_level->script_events.release_script_stop(o, l);
    }
    bool network_game() override { return g_engine.network != 0; }
    // All three must hold: a networked game, a session that has a host, and that host being
    // someone else. While the session has no host yet the answer is false, although network_game
    // is already true.
    bool network_client() override {
        return g_engine.network != 0 && g_net_session.has_host() && !g_net_session.is_hosting();
    }
    bool is_headquarter(const weak_ref& e) override { return uobject_is<headquarter>(e.get<uobject>()); }
    // subscribe reports nothing back, so true means that a headquarter was found and given the
    // listener.
    bool add_hq_listener(const weak_ref& e, vs_hq_listener* l) override {
        headquarter* h = uobject_cast<headquarter>(e.get<uobject>());
        if (!h || !l) return false;
        h->subscribe(l);
        return true;
    }
    void remove_hq_listener(const weak_ref& e, vs_hq_listener* l) override {
        if (headquarter* h = uobject_cast<headquarter>(e.get<uobject>())) h->unsubscribe(l);
    }
    // class_index matters for the capture, the losing and the two boosts; stop and set_captured
    // ignore it. A reference that is not a headquarter, or a step without a case below, does
    // nothing.
    void headquarter_step(const weak_ref& e, hq_step step, int32_t class_index) override {
        headquarter* h = uobject_cast<headquarter>(e.get<uobject>());
        if (!h) return;
        switch (step) {
        case hq_step::start_capture:
            h->start_capture(class_index);
            break;
        case hq_step::start_losing:
            h->start_losing(class_index);
            break;
        case hq_step::stop:
            h->stop();
            break;
        case hq_step::add_boost:
            h->add_boost(class_index);
            break;
        case hq_step::remove_boost:
            h->remove_boost(class_index);
            break;
        case hq_step::set_captured:
            h->set_captured();
            break;
        }
    }
    int32_t game_difficulty() override { return ::get_game_difficulty(); }
    bool survival_mode() override { return game_survival_mode(); }
    // The input's own poll keeps the answer: asking reads no state of the pad.
    bool gamepad_connected() override { return g_input && g_input->pad_connected(); }
    // The pointer is borrowed from the core's string: the caller must not free it, and should copy
    // the text if it is to be kept.
    const char* campaign_marker() override { return g_core.campaign_marker.c_str(); }
    // The entities with a player slot take part in team counts.
    bool counts_for_teams(const weak_ref& e) override { return slot_of(e) != net_session::no_slot; }
    // An entity without a slot gives 0. A caller who must tell that from a slot whose team is 0
    // asks counts_for_teams first. The check also keeps no_slot from being used as an index.
    uint8_t team_of(const weak_ref& e) override {
        const uint32_t slot = slot_of(e);
        return slot == net_session::no_slot ? 0 : g_net_session.slots()[slot].team;
    }
    bool add_interest_listener(const weak_ref& e, vs_interest_listener* l) override {
        return g_level && g_level->script_events.add_interest_listener(e, l);
    }
    void remove_interest_listener(const weak_ref& e, vs_interest_listener* l) override {
        if (g_level) g_level->script_events.remove_interest_listener(e, l);
    }
    bool add_fire_listener(const weak_ref& e, vs_fire_listener* l) override {
        return g_level && g_level->script_events.add_fire_listener(e, l);
    }
    void remove_fire_listener(const weak_ref& e, vs_fire_listener* l) override {
        if (g_level) g_level->script_events.remove_fire_listener(e, l);
    }
    bool add_health_listener(const weak_ref& e, health_report* l) override {
        return g_level && g_level->script_events.add_health_listener(e, l);
    }
    void remove_health_listener(const weak_ref& e, health_report* l) override {
        if (g_level) g_level->script_events.remove_health_listener(e, l);
    }
    // The listener is kept by the librarian's brain, so a librarian without one gives false, as
    // does any other entity.
    bool add_librarian_state_listener(const weak_ref& e, monster_state_report* l) override {
        const librarian* m = uobject_cast<librarian>(e.get<uobject>());
        librarian_brain_unit* b = m ? m->librarian_brain() : nullptr;
        return b && b->add_listener(l);
    }
    void remove_librarian_state_listener(const weak_ref& e, monster_state_report* l) override {
        const librarian* m = uobject_cast<librarian>(e.get<uobject>());
        if (librarian_brain_unit* b = m ? m->librarian_brain() : nullptr) b->remove_listener(l);
    }
    bool add_watch_group_listener(const weak_ref& e, monster_state_report* l) override {
        const watchman* m = uobject_cast<watchman>(e.get<uobject>());
        const watchman_brain_unit* b = m ? m->watch_brain() : nullptr;
        watch_group* g = b ? b->pack() : nullptr;
        // add_listener may turn down a listener that is in the group already, so its false is
        // followed by a search. Index 0 is a valid place, hence the test for 0 or more; a repeated
        // registration counts as success.
        return g && (g->add_listener(l) || g->listeners.index_of(l) >= 0);
    }
    void remove_watch_group_listener(const weak_ref& e, monster_state_report* l) override {
        const watchman* m = uobject_cast<watchman>(e.get<uobject>());
        const watchman_brain_unit* b = m ? m->watch_brain() : nullptr;
        if (watch_group* g = b ? b->pack() : nullptr) g->remove_listener(l);
    }
    bool add_arahind_listener(const weak_ref& e, arahind_listener* l) override {
        arahind* a = uobject_cast<arahind>(e.get<uobject>());
        return a && a->add_arahind_listener(l);
    }
    void remove_arahind_listener(const weak_ref& e, arahind_listener* l) override {
        if (arahind* a = uobject_cast<arahind>(e.get<uobject>())) a->remove_arahind_listener(l);
    }
    // Reaches the state task through the brain; without an arahind or its brain the request is
    // dropped without notice.
    void arahind_fake_light(const weak_ref& e, bool on, float factor) override {
        arahind* a = uobject_cast<arahind>(e.get<uobject>());
        if (arahind_brain_unit* b = a ? a->arahind_brain() : nullptr)
            b->state_task.set_fake_lighting(on, factor);
    }
    void arahind_crits(const weak_ref& e, bool on) override {
        arahind* a = uobject_cast<arahind>(e.get<uobject>());
        if (arahind_brain_unit* b = a ? a->arahind_brain() : nullptr) b->crits_enabled = on;
    }
    // Hands l to the arahind for this one call; it is not added to any list here, so there is
    // nothing to remove afterwards.
    void arahind_check(const weak_ref& e, arahind_listener& l) override {
        if (const arahind* a = uobject_cast<arahind>(e.get<uobject>())) a->tell_state(l);
    }
    // The list sits on the entity itself, so no level is needed. Its elements are walked as
    // speed_watcher pointers and l is compared with them in that form; a listener found there
    // gives true without a second entry.
    bool add_speed_listener(const weak_ref& e, vs_speed_listener* l) override {
        centity* c = uobject_cast<centity>(e.get<uobject>());
        if (!c || !l) return false;
        for (speed_watcher* w : c->speed_watchers)
            if (w == l) return true;
        return c->speed_watchers.push_back(l) != nullptr;
    }
    void remove_speed_listener(const weak_ref& e, vs_speed_listener* l) override {
        centity* c = uobject_cast<centity>(e.get<uobject>());
        if (!c) return;
        for (uint32_t i = 0; i < c->speed_watchers.size(); ++i)
            if (c->speed_watchers[i] == l) {
                c->speed_watchers.erase(i);
                return;
            }
    }
    // An empty reference stands for ladders in general and goes to the level's script events; any
    // other must lead to a ladder, which keeps the listener itself. A reference that is set but
    // names no ladder gives false and does not fall back to the level.
    bool add_ladder_listener(const weak_ref& e, vs_ladder_listener* l) override {
        if (e.empty()) return g_level && g_level->script_events.add_ladder_listener(l);
        ladder* d = uobject_cast<ladder>(e.get<uobject>());
        return d && d->add_listener(l);
    }
    // Must get the same sort of reference as the add did: an empty one searches the level's list,
    // a set one the list of that ladder.
    void remove_ladder_listener(const weak_ref& e, vs_ladder_listener* l) override {
        if (e.empty()) {
            if (g_level) g_level->script_events.remove_ladder_listener(l);
            return;
        }
        if (ladder* d = uobject_cast<ladder>(e.get<uobject>())) d->remove_listener(l);
    }
    void add_use_listener(const weak_ref& e, vs_use_listener* l) override {
        if (g_level) g_level->script_events.add_use_listener(e, l);
    }
    void remove_use_listener(const weak_ref& e, vs_use_listener* l) override {
        if (g_level) g_level->script_events.remove_use_listener(e, l);
    }
    // -1 says that the entity is not a player; otherwise the player's class type is given as a
    // number.
    int32_t mp_class_of(const weak_ref& e) override {
        const cplayer* p = player_of(e);
        return p ? int32_t(p->mp_class_type) : -1;
    }
    // The list belongs to the player, so neither a level nor a game is asked for. A listener
    // already in it gives true, and false means no player, a null listener or a failed push_back.
    bool add_player_revive_listener(const weak_ref& e, player_revive_listener* l) override {
        cplayer* p = player_of(e);
        if (!p || !l) return false;
        for (player_revive_listener* had : p->reviving_listeners)
            if (had == l) return true;
        return p->reviving_listeners.push_back(l) != nullptr;
    }
    void remove_player_revive_listener(const weak_ref& e, player_revive_listener* l) override {
        cplayer* p = player_of(e);
        if (!p) return;
        u_vector<player_revive_listener*>& list = p->reviving_listeners;
        for (uint32_t i = 0; i < list.size(); ++i)
            if (list[i] == l) {
                list.erase(i);
                return;
            }
    }
    uint32_t player_slot_count() override { return g_net_session.slots().size(); }
    weak_ref player_slot_entity(uint32_t slot, uint8_t& serial) override {
        // Written before any return, so the caller never reads an old serial: a slot past the end
        // gives 0 and an empty reference.
        serial = 0;
        if (slot >= g_net_session.slots().size()) return weak_ref();
        const net_session::player_slot& record = g_net_session.slots()[slot];
        serial = record.connection_generation;
        // A slot in range can be without an entity: the serial is then set and the reference
        // empty. The sign must be tested before the cast, because -1 as a uint16_t would be 65535
        // and look like a real id.
        return record.entity_id < 0 ? weak_ref() : entity_by_id(uint16_t(record.entity_id));
    }
    // static_cast does no check of its own at run time, so the type test in front of it is what
    // makes the conversion valid; other entities give null.
    static cplayer* player_of(const weak_ref& e) {
        uobject* o = e.get<uobject>();
        return uobject_is<cplayer>(o) ? static_cast<cplayer*>(o) : nullptr;
    }
    // The session finds slots by entity id, so the reference is resolved first; an entity that is
    // gone has no id to ask with and counts as having no slot.
    static uint32_t slot_of(const weak_ref& e) {
        const uobject* o = e.get<uobject>();
        return o ? g_net_session.slot_of(o->id) : net_session::no_slot;
    }
} g_sources;

struct install_sources {
    // Runs while the program's globals are being set up, with no call needed from elsewhere.
    // g_sources stands above in the same source, so it is constructed before its address is handed
    // out, and as a global it lasts until the program ends.
    install_sources() { vs_set_trigger_sources(&g_sources); }
} g_install_sources;

} // namespace
