// The event and session triggers: blocks that fire outputs when the game, the network session or an
// entity reports something. Each embeds a listener that it registers with its event source through
// vs_trigger_sources, the game's side of these registrations (installed by the game at start-up;
// without it nothing registers and nothing is reported). All registration and every handler run on
// the game thread.
#pragma once

#include "vs/blocks/player_notice_listener.h"

#include "core/refs/object_links.h"
#include "physics/world/hit_desc.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/headquarter_listener.h"
#include "vs/blocks/save_info_listener.h"
#include "vs/blocks/player_event_listeners.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"
#include "vs/u_vs_core/vs_player_target.h"

class monster_state_report;
class arahind_listener;

class weapon_state_listener;
class health_report;
class vs_interest_listener;
class vs_fire_listener;
class vs_death_listener;

class block_registry;

// The network session's report of slot state changes on the server.
class net_state_listener {
  public:
    virtual void on_connect() = 0;
    virtual void on_map() = 0;
    virtual void on_qload() = 0;
    virtual void on_ready() = 0;
    virtual void on_play() = 0;
    // player: the leaving slot's player entity (empty when it has none).
    virtual void on_disconnect(const weak_ref& player) = 0;

  protected:
    ~net_state_listener() = default;
};

// An entity's report of an animation event by name.
class anim_event_listener {
  public:
    virtual void on_anim_event(const str_shared& event) = 0;

  protected:
    ~anim_event_listener() = default;
};

// A listener of named events of a source that tells every listener each name (the camera
// tracks' tags).
class named_event_listener {
  public:
    virtual void on_named_event(const str_shared& name) = 0;

  protected:
    ~named_event_listener() = default;
};

// A listener of the level's signal dispatcher; the dispatcher asks it for its name.
class signal_listener {
  public:
    virtual str_shared signal_name() const = 0;
    virtual void on_signal() = 0;
    // The container whose filter a signal passes to reach this listener; none: every signal.
    virtual const vs_container* signal_filter() const { return nullptr; }

  protected:
    ~signal_listener() = default;
};

// What an entity's single script-stop slot calls: true when the script was stopped, false when the
// AI completed it.
class script_stop_listener {
  public:
    virtual void on_script_stop(bool stopped) = 0;

  protected:
    ~script_stop_listener() = default;
};

// The level's cover event list: an NPC took a cover.
class cover_event_listener {
  public:
    // occupied: another NPC held the cover when this one took it.
    virtual void on_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied) = 0;

  protected:
    ~cover_event_listener() = default;
};

// What an entity reports to the entity event triggers that joined its event list of one kind.
enum class entity_event_kind : uint8_t {
    hit,
    die,
    use,
    on_use,
    ameba_die,
    web_burn,
    bomb,
    revive,
    // The characters' own reports of the character triggers.
    npc_mental_state,
    npc_enemy,
    npc_enemy_close,
    auto_interest,
    zombie,
    vision,
    hearing,
    npc_in_cover,
    ammo_spend,
    // A threat felt (begin, its initiator the thing feared) and gone (end); an uber one (begin).
    npc_threat,
    npc_threat_uber,
    // A human's alert search beginning (begin) and a run of it ending (end).
    npc_alert_search,
    // A human brain's wounded state switched on (begin) and off (end).
    npc_wounded
};
class entity_event_listener {
  public:
    // A begin (a hit, a death, a use starting) or end (a use ending, a suicide) of the event;
    // initiator: who caused it (empty for none).
    virtual void entity_event_begin(const weak_ref& initiator) = 0;
    virtual void entity_event_end(const weak_ref& initiator) = 0;
    // A hit the entity took (fly_by false) or, for the player, a bullet that flew by it; a
    // listener that reads no more than who dealt it hears a real hit as a begin.
    virtual void entity_hit(const weak_ref& entity, const hit_desc& hit, bool fly_by) {
        (void)entity;
        if (!fly_by) entity_event_begin(hit.initiator);
    }
    // What the entity perceives of the initiator and how strongly (sight in percent of full,
    // hearing by the sound's power); a listener that reads no strength hears a begin.
    virtual void entity_perceived(const weak_ref& initiator, float value) {
        (void)value;
        entity_event_begin(initiator);
    }

  protected:
    ~entity_event_listener() = default;
};

// What a use trigger offers an entity it makes usable: whom it lets use the entity, from how far,
// under which icon, and what it reports when a user comes within use, leaves it, and begins and
// ends a use.
class vs_use_listener {
  public:
    virtual bool use_allowed_for(const weak_ref& user) = 0;
    virtual void use_begin(const weak_ref& user) = 0;
    virtual void use_end(const weak_ref& user) = 0;
    virtual void use_possible(const weak_ref& user) = 0;
    virtual void use_impossible(const weak_ref& user) = 0;
    virtual float use_reach() const = 0;
    virtual const str_shared& use_icon() const = 0;
    virtual vec2f use_icon_offset() const = 0;
    virtual bool use_while_reloading() const = 0;

  protected:
    ~vs_use_listener() = default;
};

// The level's per-event lists of the level-event triggers ("triggers/startgame" and its kin).
enum class level_event : uint8_t {
    start_game,
    play_video,
    stop_video,
    next_level,
    game_loaded,
    any_input,
    difficulty_change
};
class vs_level_event_listener {
  public:
    virtual void on_level_event(level_event e) = 0;

  protected:
    ~vs_level_event_listener() = default;
};

// The level's menu-event list: the menus and the shop's bars raise numbered events (a trade window
// closed, a weapon bought ...) with the player's link; a listener hears the ids it accepts.
class vs_menu_event_listener {
  public:
    virtual bool accepts_menu_event(uint32_t event_id) const = 0;
    virtual void on_menu_event(uint32_t event_id, const weak_ref& player) = 0;

  protected:
    ~vs_menu_event_listener() = default;
};

// The event sources above the scripts. Adding a listed listener and removing an unlisted one do
// nothing.
// Told an entity's speed (m/s) at each of its updates while listed.
class vs_speed_listener {
  public:
    virtual void on_speed(float speed) = 0;

  protected:
    ~vs_speed_listener() = default;
};

// A trigger on a replicated property of players or teams, as the session's tables hold it.
class net_prop_listener {
  public:
    static constexpr uint32_t no_prop = 0xFFFFFFFFu;
    // The watched property; no_prop for none.
    virtual uint32_t watched_prop() const = 0;
    // The property of owner (a player slot, or for a team listener the team) went from old_value
    // to new_value; the session's values are signed 32-bit ones.
    virtual void prop_changed(uint32_t owner, int32_t old_value, int32_t new_value) = 0;

  protected:
    ~net_prop_listener() = default;
};

// A listener of the session's team sizes: told after a player changes team, per team.
class net_team_size_listener {
  public:
    virtual void team_size_changed(uint32_t team, uint32_t old_count, uint32_t new_count) = 0;

  protected:
    ~net_team_size_listener() = default;
};

class kill_listener;

// What a script's posture question hears of an NPC: its death kind, its mental mode (free 0, alert
// 1, danger 2; others none) and, for a human, whether its weapon is held ready; crouching or
// standing; whether it is inside its cover, and the cover posture it takes there (0 ..
// 9: inside sit left, inside sit right, inside stand left, inside stand right, outside sit left,
// outside sit right, outside stand left, outside stand right, outside up left, outside up right;
// no_posture for none).
struct vs_npc_posture {
    static constexpr uint8_t no_posture = 255;
    bool silent_death = false;
    uint8_t mental = 255;
    bool weapon_ready = false;
    bool crouch = false;
    bool in_cover = false;
    uint8_t cover_posture = no_posture;
};

class vs_trigger_sources {
  public:
    // A player's notice list of that kind: listed once per call (a listener listed twice is told
    // twice), removed one listing per call; false when the entity is no player.
    virtual bool add_player_notice_listener(const weak_ref& player, vs_player_notice kind,
                                            player_notice_listener* l) {
        (void)player, (void)kind, (void)l;
        return false;
    }
    virtual void remove_player_notice_listener(const weak_ref& player, vs_player_notice kind,
                                               player_notice_listener* l) {
        (void)player, (void)kind, (void)l;
    }
    // The game's kill listeners: listed once per call, removed one listing per call.
    virtual void add_kill_listener(kill_listener* l) { (void)l; }
    virtual void remove_kill_listener(kill_listener* l) { (void)l; }
    // The session's team-size listeners: a listener is listed once.
    virtual void add_team_size_listener(net_team_size_listener* l) { (void)l; }
    virtual void remove_team_size_listener(net_team_size_listener* l) { (void)l; }
    // The level's start-kind list.
    virtual void add_save_info_listener(save_info_listener* l) = 0;
    virtual void remove_save_info_listener(save_info_listener* l) = 0;
    // The network session's slot listeners.
    virtual void add_net_state_listener(net_state_listener* l) = 0;
    virtual void remove_net_state_listener(net_state_listener* l) = 0;
    // The live entity with that id; empty for none.
    virtual weak_ref entity_by_id(uint16_t id) = 0;
    // The entity's animation-event listener list.
    virtual void add_anim_event_listener(const weak_ref& entity, anim_event_listener* l) = 0;
    virtual void remove_anim_event_listener(const weak_ref& entity, anim_event_listener* l) = 0;
    // The level's signal dispatcher, by the listener's name.
    virtual void add_signal_listener(signal_listener* l) = 0;
    virtual void remove_signal_listener(signal_listener* l) = 0;
    // Raises the named signal on this machine from origin (none: every receiver of the name); a
    // level must exist.
    virtual void raise_signal(const str_shared& name, const vs_container* origin, bool relatives) {
        (void)name, (void)origin, (void)relatives;
    }
    // Sends it through the network session: every machine raises it one event delay later, this
    // one too; a joined client sends nothing.
    virtual void send_net_signal(const str_shared& name, const vs_container* origin, bool relatives) {
        (void)name, (void)origin, (void)relatives;
    }
    // The script owner's single script-stop slot: claiming fails when another holds it; releasing
    // clears it only when l holds it.
    virtual bool claim_script_stop(vs_owner* owner, script_stop_listener* l) = 0;
    virtual void release_script_stop(vs_owner* owner, script_stop_listener* l) = 0;
    // The camera manager's track tag listeners: false without a game.
    virtual bool add_camera_event_listener(named_event_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_camera_event_listener(named_event_listener* l) { (void)l; }
    // The level's cover event list.
    virtual void add_cover_listener(cover_event_listener* l) { (void)l; }
    virtual void remove_cover_listener(cover_event_listener* l) { (void)l; }
    // The entity's event list of that kind (the entity event triggers join their targets').
    virtual void add_entity_event_listener(const weak_ref& entity, entity_event_kind kind,
                                           entity_event_listener* l) {
        (void)entity, (void)kind, (void)l;
    }
    virtual void remove_entity_event_listener(const weak_ref& entity, entity_event_kind kind,
                                              entity_event_listener* l) {
        (void)entity, (void)kind, (void)l;
    }
    // The NPC's posture as a script's posture question reads it; false when the entity has no AI
    // state (no brain).
    virtual bool npc_posture(const weak_ref& npc, vs_npc_posture& out) {
        (void)npc, (void)out;
        return false;
    }
    // The NPC's mental state (0 free .. 50 danger); false when the entity has no brain.
    virtual bool npc_mental_state(const weak_ref& npc, uint8_t& state) {
        (void)npc, (void)state;
        return false;
    }
    // The crossing listeners of a zone entity (the zone triggers join the zone their "zone_link"
    // names): false when the entity is no zone or there is no level.
    virtual bool add_zone_listener(const weak_ref& zone, vs_zone_listener* l) {
        (void)zone, (void)l;
        return false;
    }
    virtual void remove_zone_listener(const weak_ref& zone, vs_zone_listener* l) { (void)zone, (void)l; }
    // Tells the listener of every entity the zone holds now, as if each had just entered (a
    // trigger switched on while something already stands inside).
    virtual void replay_zone_contents(const weak_ref& zone, vs_zone_listener* l) { (void)zone, (void)l; }
    // The level's listeners of every zone of the listener's zone_kind() (the special zone
    // triggers): false without a level.
    virtual bool add_zone_kind_listener(vs_zone_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_zone_kind_listener(vs_zone_listener* l) { (void)l; }
    // How many of the entity's forms touch the zone entity now: 0 when either is gone or the zone
    // entity is no zone.
    virtual uint32_t zone_member_contacts(const weak_ref& zone, const weak_ref& entity) {
        (void)zone, (void)entity;
        return 0;
    }
    // The game's death listeners: false without a game; adding a listed one does nothing.
    virtual bool add_death_listener(vs_death_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_death_listener(vs_death_listener* l) { (void)l; }
    // The light an entity answers for: -1 none, 0 one no creature carries (a lamp standing in the
    // level), 1 one a creature carries.
    virtual int32_t light_kind(const weak_ref& entity) {
        (void)entity;
        return -1;
    }
    // Whether a level object exists (the level-event triggers enter their lists only then).
    virtual bool level_exists() { return false; }
    // The level's colour cube as its properties name it; none without a level.
    virtual str_shared level_color_cube() { return str_shared(); }
    // The level's list of that event: adding fails without a level.
    virtual bool add_level_event_listener(level_event e, vs_level_event_listener* l) {
        (void)e, (void)l;
        return false;
    }
    virtual void remove_level_event_listener(level_event e, vs_level_event_listener* l) { (void)e, (void)l; }
    // The level's menu-event list: adding fails without a level.
    virtual bool add_menu_event_listener(vs_menu_event_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_menu_event_listener(vs_menu_event_listener* l) { (void)l; }
    // The usable entity's highlight: suppressed or not, shown within distance.
    virtual void set_use_highlight(const weak_ref& entity, bool suppressed, float distance) {
        (void)entity, (void)suppressed, (void)distance;
    }
    // The entity's interest listeners, told when the pointer starts and stops resting on it;
    // adding a listed one does nothing.
    virtual bool add_interest_listener(const weak_ref& entity, vs_interest_listener* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_interest_listener(const weak_ref& entity, vs_interest_listener* l) {
        (void)entity, (void)l;
    }
    // The entity's health listeners, told its health as a fraction of full after each change a hit
    // makes; adding a listed one does nothing.
    virtual bool add_health_listener(const weak_ref& entity, health_report* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_health_listener(const weak_ref& entity, health_report* l) { (void)entity, (void)l; }
    // The creature's shot listeners, asked on each of its shots; adding a listed one does nothing.
    virtual bool add_fire_listener(const weak_ref& entity, vs_fire_listener* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_fire_listener(const weak_ref& entity, vs_fire_listener* l) { (void)entity, (void)l; }
    // The librarian's state listeners (a librarian's only), told each change of its state; adding
    // a listed one does nothing.
    virtual bool add_librarian_state_listener(const weak_ref& entity, monster_state_report* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_librarian_state_listener(const weak_ref& entity, monster_state_report* l) {
        (void)entity, (void)l;
    }
    // The listeners of a watchman's pack (a watchman in a group only), told each call for
    // reinforcements; adding a listed one does nothing.
    virtual bool add_watch_group_listener(const weak_ref& entity, monster_state_report* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_watch_group_listener(const weak_ref& entity, monster_state_report* l) {
        (void)entity, (void)l;
    }
    // The arahind's listeners (an arahind's only); adding a listed one does nothing.
    virtual bool add_arahind_listener(const weak_ref& entity, arahind_listener* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_arahind_listener(const weak_ref& entity, arahind_listener* l) {
        (void)entity, (void)l;
    }
    // The arahind's fake light on (with the factor on her states' durations) or off, and whether
    // hits may count as light damage; an entity of another kind is skipped.
    virtual void arahind_fake_light(const weak_ref& entity, bool on, float factor) {
        (void)entity, (void)on, (void)factor;
    }
    virtual void arahind_crits(const weak_ref& entity, bool on) { (void)entity, (void)on; }
    // Tells the listener the arahind's present light, weakness and lying.
    virtual void arahind_check(const weak_ref& entity, arahind_listener& l) { (void)entity, (void)l; }
    // The entity's speed listeners (a physical entity's only); adding a listed one does nothing.
    virtual bool add_speed_listener(const weak_ref& entity, vs_speed_listener* l) {
        (void)entity, (void)l;
        return false;
    }
    virtual void remove_speed_listener(const weak_ref& entity, vs_speed_listener* l) {
        (void)entity, (void)l;
    }
    // The ladder's own listeners (an empty link: the level's list, told of every ladder); adding a
    // listed one does nothing, and adding to an entity that is no ladder fails.
    virtual bool add_ladder_listener(const weak_ref& ladder, vs_ladder_listener* l) {
        (void)ladder, (void)l;
        return false;
    }
    virtual void remove_ladder_listener(const weak_ref& ladder, vs_ladder_listener* l) {
        (void)ladder, (void)l;
    }
    // The entity's use listener list (a use trigger's targets); adding a listed one does nothing.
    virtual void add_use_listener(const weak_ref& entity, vs_use_listener* l) { (void)entity, (void)l; }
    virtual void remove_use_listener(const weak_ref& entity, vs_use_listener* l) { (void)entity, (void)l; }
    // The multiplayer class of a player entity, -1 for any other.
    virtual int32_t mp_class_of(const weak_ref& entity) {
        (void)entity;
        return -1;
    }
    // Whether the entity is the team game's siege bomb (the only target of a bomb's use trigger).
    virtual bool is_siege_bomb(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    // The capture points: whether the entity is one, its subscribers (false when it is none;
    // subscribing a listed one does nothing) and its steps, with a player class for the boost.
    virtual bool is_headquarter(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    virtual bool add_hq_listener(const weak_ref& hq, vs_hq_listener* l) {
        (void)hq, (void)l;
        return false;
    }
    virtual void remove_hq_listener(const weak_ref& hq, vs_hq_listener* l) { (void)hq, (void)l; }
    virtual void headquarter_step(const weak_ref& hq, hq_step step, int32_t class_index) {
        (void)hq, (void)step, (void)class_index;
    }
    // For the zone triggers that count teams: whether a network game runs, whether the entity
    // takes part in team counts, and the team (0 to 3) of its player slot (0 for none).
    virtual bool network_game() { return false; }
    virtual bool counts_for_teams(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    virtual uint8_t team_of(const weak_ref& entity) {
        (void)entity;
        return 0;
    }
    // The game's settings as the setting blocks ask: the difficulty (0 to 5, -1 without a game),
    // the survival mode, whether a game pad is connected, whether this machine is a network
    // game's client.
    virtual int32_t game_difficulty() { return -1; }
    virtual bool survival_mode() { return false; }
    virtual bool gamepad_connected() { return false; }
    virtual bool network_client() { return false; }
    // The installed-campaign marker made at start-up; null or empty for none.
    virtual const char* campaign_marker() { return nullptr; }
    // The player's revival list: false when the entity is no player. Removing an unlisted
    // listener does nothing.
    virtual bool add_player_revive_listener(const weak_ref& player, player_revive_listener* l) {
        (void)player, (void)l;
        return false;
    }
    virtual void remove_player_revive_listener(const weak_ref& player, player_revive_listener* l) {
        (void)player, (void)l;
    }
    // The network session's player slots: how many there are, and one slot's player entity
    // (empty for none) with the slot's connection serial.
    virtual uint32_t player_slot_count() { return 0; }
    virtual weak_ref player_slot_entity(uint32_t slot, uint8_t& serial) {
        (void)slot;
        serial = 0;
        return weak_ref();
    }

    // The game mode of the level being played (0 single .. 6 survival).
    virtual uint8_t game_mode() { return 0; }
    // The level's input list (false without a level), and whether the action's key is held now.
    virtual bool add_input_listener(vs_input_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_input_listener(vs_input_listener* l) { (void)l; }
    // The level's debug-key list (false without a level), and whether a key code is held now.
    virtual bool add_debug_key_listener(vs_debug_key_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_debug_key_listener(vs_debug_key_listener* l) { (void)l; }
    virtual bool key_held(uint32_t key) {
        (void)key;
        return false;
    }
    // The HUD's UI mode: 0 none, 1 the menus' cursor, 2 a dialog's.
    virtual uint8_t hud_ui_mode() { return 0; }
    // The level's selector list (false without a level).
    virtual bool add_navi_listener(vs_navi_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_navi_listener(vs_navi_listener* l) { (void)l; }
    // The other machines of a session hear what the user selected (use false) or used.
    virtual void navi_notify(const weak_ref& user, const weak_ref& entity, bool use) {
        (void)user, (void)entity, (void)use;
    }
    // Every selector on the level's list hears that the user looked at (use false) or used the
    // entity; false without a level, when nobody heard it.
    virtual bool navi_focus(const weak_ref& user, const weak_ref& entity, bool use) {
        (void)user, (void)entity, (void)use;
        return false;
    }
    // Whether the entity is a creature (a character or the player).
    virtual bool is_creature(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    virtual bool action_pressed(uint32_t action) {
        (void)action;
        return false;
    }
    // The game clock's list, told every running frame.
    virtual void add_game_timer_listener(vs_game_timer_listener* l) { (void)l; }
    virtual void remove_game_timer_listener(vs_game_timer_listener* l) { (void)l; }
    // The level's mental-state list (false without a level) and its state now (255 for none).
    virtual bool add_level_mental_listener(vs_level_mental_listener* l) {
        (void)l;
        return false;
    }
    virtual void remove_level_mental_listener(vs_level_mental_listener* l) { (void)l; }
    virtual uint8_t level_mental_state() { return 255; }
    // The game pad's list, told each connection and disconnection.
    virtual void add_gamepad_listener(vs_gamepad_listener* l) { (void)l; }
    virtual void remove_gamepad_listener(vs_gamepad_listener* l) { (void)l; }
    // The weapon-state list of an entity that holds weapons: false when it holds none.
    virtual bool add_weapon_state_listener(const weak_ref& holder, weapon_state_listener* l) {
        (void)holder, (void)l;
        return false;
    }
    virtual void remove_weapon_state_listener(const weak_ref& holder, weapon_state_listener* l) {
        (void)holder, (void)l;
    }
    // The network session's player- and team-property tables, under the listener's property; a
    // listener of no property (0xFFFFFFFF) is never held. Nothing outside a session.
    virtual void add_player_prop_listener(net_prop_listener* l) { (void)l; }
    virtual void remove_player_prop_listener(net_prop_listener* l) { (void)l; }
    virtual void add_team_prop_listener(net_prop_listener* l) { (void)l; }
    virtual void remove_team_prop_listener(net_prop_listener* l) { (void)l; }

  protected:
    ~vs_trigger_sources() = default;
};
void vs_set_trigger_sources(vs_trigger_sources* s);
vs_trigger_sources* vs_get_trigger_sources();

// "triggers/auto_save_info": listed in the level's start-kind list from construction (the class
// flag says so) until destruction; fires only while on.
class auto_save_info_trigger : public trigger_abstract, public save_info_listener {
  public:
    auto_save_info_trigger();
    ~auto_save_info_trigger() override;
    // A clone lists itself anew.
    void copy_from(const auto_save_info_trigger& o);

    void on_continue() override;
    void on_new_game() override;
    void on_chapters() override;
    void on_from_dashboard() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(continue_out);
        f.pin(new_game_out);
        f.pin(chapters_out);
        f.pin(from_dashboard_out);
    }

    pin_output continue_out, new_game_out, chapters_out, from_dashboard_out;

  private:
    void list_self();
    void unlist_self();
};

// "triggers/net/state": a slot listener of the network session while its "active" property (or a
// clone's state) was on; "activate" and "deactivate" change the state byte alone. "connect" is the
// "Event" pin.
class net_state_trigger : public trigger_abstract, public net_state_listener {
  public:
    net_state_trigger();
    ~net_state_trigger() override;
    void copy_from(const net_state_trigger& o);
    void load_props(archive_stream& ar, uint16_t version) override;

    void on_connect() override { fire(); }
    void on_map() override { map_out.signal(); }
    void on_qload() override { qload_out.signal(); }
    void on_ready() override { ready_out.signal(); }
    void on_play() override { play_out.signal(); }
    // Fires "disconnect" when nothing is behind "target" or the leaving player is its first entity.
    void on_disconnect(const weak_ref& player) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;

    pin_output map_out, qload_out, ready_out, play_out, disconnect_out;

  private:
    void listen();
    void unlisten();
};

// "triggers/net/xbox_session": outputs only; nothing registers it.
class session_trigger : public trigger_abstract {
  public:
    void on_create_session() { create_out.signal(); }
    void on_join_session() { join_out.signal(); }
    void on_error() { error_out.signal(); }
    void enumerate_inputs(pin_visitor, void*) override {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The trigger's state comes along; the factory gives the pins their links.
    void copy_from(const session_trigger& o) { copy_base(o); }
    pin_output create_out, join_out, error_out;
};

// "triggers/net/net_signin": "signin" answers "succeed" at once.
class signin_trigger : public trigger_abstract {
  public:
    signin_trigger();
    void signin() { succeed_out.signal(); }
    void on_failed() { failed_out.signal(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const signin_trigger& o) { copy_base(o); }
    delegate signin_input;
    pin_output succeed_out, failed_out;
};

// "triggers/anim event": while on, listens to the entities behind "target" and the one of its
// "entity" property; fires "Event" for the event named by "event" (names compared as shared
// strings). Detaches at once, attaches on the next frame.
class anim_event_trigger : public trigger_abstract, public anim_event_listener {
  public:
    anim_event_trigger();
    ~anim_event_trigger() override;
    void copy_from(const anim_event_trigger& o);
    void start() override { attach(); }
    void stop() override { detach(); }
    void attach();
    void detach();
    void on_anim_event(const str_shared& event) override;
    void attach_target(const weak_ref& e) override;
    // Forgets the entity reference.
    void reset_entity() { entity_id = 0xFFFF; }
    void enumerate_outputs(pin_visitor visit, void* user) override { enumerate_target_outputs(visit, user); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;

    uint16_t entity_id = 0xFFFF;
    str_shared event_name;

  private:
    void io_props(archive_stream& ar);
    // The entities listened to, so that detaching reaches the same ones after links or the
    // property changed, and a block deleted without a stop leaves no listener behind.
    u_vector<weak_ref> attached_;
};

// "triggers/engine/signal": listed with the level's signal dispatcher under its name while on.
class signal_trigger : public trigger_abstract, public signal_listener {
  public:
    ~signal_trigger() override { unlink(); }
    void copy_from(const signal_trigger& o);
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    str_shared signal_name() const override { return signal; }
    void on_signal() override { fire(); }
    const vs_container* signal_filter() const override { return owner_container(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    template <class F> void fields(F& f) { f.prop("signal", signal); }

    str_shared signal;
};

// "triggers/stop_script": holds its owner's script-stop slot while on and the slot was free.
class script_stop_trigger : public trigger_abstract, public script_stop_listener {
  public:
    ~script_stop_trigger() override { unlink(); }
    void copy_from(const script_stop_trigger& o) { copy_base(o); }
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    void on_script_stop(bool stopped) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;

    pin_output ai_completed_out;

  private:
    vs_owner* holder_ = nullptr;
};

// "triggers/game/take_cover": while on, listens to the level's cover events; when a watched NPC
// takes a cover, the cover becomes the block's current one and, on the next frame, "Cover" fires
// for a free cover and "Occupied " for one another NPC held. The watched NPCs are the entities of
// the blocks linked to "NPC ref"; with none linked, every NPC.
class take_cover_trigger : public trigger_abstract, public cover_event_listener {
  public:
    take_cover_trigger();
    ~take_cover_trigger() override;
    void copy_from(const take_cover_trigger& o);
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    void on_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied) override;
    // "trigger_take_cover:on_signal": the queued notification.
    void on_signal();
    // Whether the NPC is one the block watches.
    bool watches(const weak_ref& npc);
    // A link to "NPC ref" names entities; a signal means nothing to it.
    void on_npc_ref() {}

    // "activate", "deactivate", "NPC ref".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "Cover" (the "Event" pin), "Occupied ".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The trigger's state, then "_cur" (cover link).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    template <class F> void fields(F& f) {
        f.input(npc_ref_input);
        f.pin(occupied_out);
        f.state("_cur", current, io_cover);
        f.value(current_occupied);
    }

    delegate npc_ref_input;
    pin_output occupied_out;
    ucover_link current;
    bool current_occupied = false;

  private:
    delegate signal_call();
};

// The team step of the zone triggers that count the teams inside them: outside a network game 0;
// an entering entity that takes no part in team counts changes nothing and gives 0. Otherwise the
// entity's team; for a non-zero team its counter goes up on entering, down on leaving, never below
// 0.
uint8_t team_presence_step(const weak_ref& entity, uint8_t (&team_counts)[4], bool leaving);
