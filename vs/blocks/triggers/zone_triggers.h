// The zone triggers: blocks that fire when entities enter or leave a zone of the level. The zone
// reports crossings through the block's vs_zone_listener; each class's accept decides whether the
// crossing counts (the generic count check, the object check, or a test of the entity's kind) and
// consumes a reaction. Joining and leaving the zone are the triggers' start and stop.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include "core/refs/object_links.h"
#include "vs/blocks/headquarter_listener.h"
#include "vs/blocks/kill_listener.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// The counted zone trigger with a zone link: "triggers/generic" itself and the base of the
// player, object and team variants. Outputs "Enter", "Leave", "target"; the "check" input exists
// in every zone but only the player and object zones list it.
class trigger_zone : public vs_trigger_counted {
  public:
    trigger_zone();
    ~trigger_zone() override;

    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", "reaction_count", "zone_link".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_zone& o);

    // The entity the class reports as its target; none here.
    virtual weak_ref reported_target() { return {}; }
    // "check": the reported target is put to accept now, and "Enter" fires when it agrees (the
    // classes that report none never fire here).
    void check();
    // Forgets the zone link.
    void reset_links() { zone_link.reset(); }
    // While on, the trigger hears the crossings of the zone entity its link names.
    void start() override { join_zone(); }
    void stop() override { leave_zone(); }
    void join_zone();
    void leave_zone();

    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("zone_link", zone_link, io_link);
        f.input(check_input);
    }

    uobject_link zone_link;
    delegate check_input;

  protected:
    // The properties after the counted trigger's.
    void io_zone_props(archive_stream& ar, uint16_t version);

  private:
    // The zone joined, so that leaving reaches it after the link changed; never copied.
    weak_ref joined_;
};

// "triggers/generic-no-player": reacts to every entity but the player.
class trigger_zone_no_player final : public trigger_zone {
  public:
    bool accept(const weak_ref& entity) override;
    void copy_from(const trigger_zone_no_player& o) { trigger_zone::copy_from(o); }
};

// "triggers/npc": reacts to entities other than the player.
class trigger_zone_npc final : public trigger_zone {
  public:
    bool accept(const weak_ref& entity) override;
    void copy_from(const trigger_zone_npc& o) { trigger_zone::copy_from(o); }
};

// "triggers/player": reacts to the player it reports, the first entity linked to "Target Player"
// or else the level's player, while reactions remain.
class trigger_zone_player final : public trigger_zone {
  public:
    trigger_zone_player() = default;
    ~trigger_zone_player() override { target_player.reset(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    bool accept(const weak_ref& entity) override;
    weak_ref reported_target() override;
    void copy_from(const trigger_zone_player& o);

    template <class F> void fields(F& f) { f.pin(target_player); }

    pin_output target_player;
};

// "triggers/any player": reacts to any player, of one team when "_team" is not 0 ("_friend" 6:
// either side).
class trigger_zone_any_player final : public trigger_zone {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    bool accept(const weak_ref& entity) override;
    void copy_from(const trigger_zone_any_player& o);

    template <class F> void fields(F& f) {
        f.prop("_friend", friend_side);
        f.prop("_team", team);
    }

    uint8_t friend_side = 6;
    uint8_t team = 0;
};

// "triggers/object": reacts to one object, the first entity linked to "object" or else the
// "object" link, whatever the trigger's state.
class trigger_zone_object final : public trigger_zone {
  public:
    ~trigger_zone_object() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The zone's properties, then "object".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    bool accept(const weak_ref& entity) override;
    weak_ref reported_target() override;
    void copy_from(const trigger_zone_object& o);

    template <class F> void fields(F& f) {
        f.pin(object_pin);
        f.prop("object", object, io_link);
    }

    pin_output object_pin;
    uobject_link object;
};

// What the game's capture-the-flag rules ask of a flag zone block.
class ctf_zone_listener {
  public:
    virtual vs_block* ctf_zone_block() = 0;

  protected:
    ~ctf_zone_listener() = default;
};

// What the game's headquarters rules ask of a headquarters zone block.
class hq_zone_listener {
  public:
    virtual vs_block* hq_zone_block() = 0;

  protected:
    ~hq_zone_listener() = default;
};

// The team a player entering (leave false) or leaving a capture zone counts for, with red's and
// green's counts moved by one (never below 0): 0, and nothing counted, outside a team game, for an
// entity with no player slot or of no side, and for a dead one entering.
uint8_t zone_team_count(const weak_ref& entity, bool leave, uint8_t& red, uint8_t& green);

// "triggers/ctf": a capture point over a "headquarter" object (the first entity of "Target HQ"),
// counting the red and green players inside its zone. Inputs "activate", "deactivate", "Set
// Neutral", "Set Green", "Set Red"; outputs the eighteen capture events, "Target Zone" (the zone's
// "target") and "Target HQ"; "Enter" and "Leave" exist but are not listed. Only the host steps the
// capture; the events reach the clients as bits 0-17 of the network property "prop_id".
class trigger_zone_ctf final : public trigger_zone, public ctf_zone_listener, public vs_hq_listener {
  public:
    static constexpr uint32_t capture_pins = 18;
    enum : uint8_t { side_neutral = 0, side_red = 1, side_green = 2 };
    // The point's states.
    enum : uint8_t { held_none = 0, held_red = 1, held_green = 2, capturing = 3, losing = 4, paused = 5 };
    // The events, by their pin.
    enum : uint32_t {
        ev_red_captured = 0,
        ev_green_captured,
        ev_red_lost,
        ev_green_lost,
        ev_red_capturing,
        ev_green_capturing,
        ev_pause,
        ev_fwd,
        ev_bwd,
        ev_acc,
        ev_decc,
        ev_red_loose,
        ev_green_loose,
        ev_neutral,
        ev_red_restoring,
        ev_green_restoring,
        ev_red_restored,
        ev_green_restored
    };

    trigger_zone_ctf();
    ~trigger_zone_ctf() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The zone's properties, then "prop_id" (u32); the team counts start again.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The counted trigger's state, then "_allow", "_state", "_flag", "_flago", "_npfirst", "_npsecnd".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const trigger_zone_ctf& o);
    vs_block* ctf_zone_block() override { return this; }
    ctf_zone_listener* as_ctf_zone() { return this; }

    // Switched on from off, the point starts neutral; either way it takes crossings from now.
    void activate() override;
    // Off, neutral, deaf to crossings.
    void deactivate() override;
    // The zone and the "headquarter" object joined, and left.
    void start() override;
    void stop() override;
    // Crossings while allowed, on every machine but a client.
    void entity_entered(const weak_ref& entity) override;
    void entity_left(const weak_ref& entity) override;
    // The capture step of the host: the counts moved, then the state.
    void capture_notice(const weak_ref& entity, bool leave);
    void capture_step(const weak_ref& entity, uint8_t team, bool leave);
    // The headquarter's captured end and its way back to the start.
    void hq_captured() override;
    void hq_lost() override;

    // "Set Neutral", "Set Red", "Set Green": the state, the base activation, then the preset.
    void set_side(uint8_t side);
    void set_green() { set_side(side_green); }
    void set_red() { set_side(side_red); }
    void set_neutral() { set_side(side_neutral); }

    template <class F> void fields(F& f) {
        f.prop("prop_id", prop_id);
        f.pin(target_hq);
        f.input(set_green_input);
        f.input(set_red_input);
        f.input(set_neutral_input);
        for (pin_output& p : capture)
            f.pin(p);
        f.value(zone_state);
        f.value(np_first);
        f.value(np_second);
        f.value(flag);
        f.value(flag_other);
        f.value(allow);
    }

    uint32_t prop_id = 0xFFFFFFFFu;
    pin_output target_hq;
    delegate set_green_input, set_red_input, set_neutral_input;
    pin_output capture[capture_pins];
    uint8_t zone_state = 0;
    uint8_t np_first = 0;
    uint8_t np_second = 0;
    // The side capturing or holding, and the side that held the point after its last capture.
    uint8_t flag = 0;
    uint8_t flag_other = 0;
    bool allow = false;

  private:
    void io_ctf_state(archive_stream& ar);
    // Fires the event; the capture events 6-10 also step the headquarter, with the entity's class.
    void fire_event(uint32_t n, const weak_ref& entity = {});
    void clear_bits();
    void set_bit(uint32_t n);
    uint8_t count_of(uint8_t team) const {
        return team == side_red ? np_first : team == side_green ? np_second : 0;
    }
    weak_ref headquarter_entity();
    // The headquarter subscribed to; never copied.
    weak_ref hq_joined_;
};

// "triggers/hq": a capture area whose capture a script announces ("Captured"), counting the
// players inside its zone; "_filters" filters run out by "Filter Dec". Inputs "activate",
// "deactivate", "Captured", "Filter Dec"; outputs the fifteen events, then "target_zone".
class trigger_zone_hq final : public trigger_zone, public hq_zone_listener, public vs_net_calls {
  public:
    static constexpr uint32_t hq_pins = 15;
    enum : uint8_t { idle = 0, capturing = 1, paused = 2 };
    enum : uint32_t {
        ev_show = 0,
        ev_hide,
        ev_red_captured,
        ev_green_captured,
        ev_red_lost,
        ev_green_lost,
        ev_red_capturing,
        ev_green_capturing,
        ev_red_leave,
        ev_green_leave,
        ev_boost_up,
        ev_boost_down,
        ev_paused,
        ev_resumed,
        ev_filter_empty
    };
    // "_hqt": bits 0-6 the side that may capture, bit 7 set once the area fell.
    static constexpr uint8_t hqt_captured = 0x80;

    trigger_zone_hq();
    ~trigger_zone_hq() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The zone's properties, then "_filters" (u8) into both the filter count and the filters left;
    // the other run-time bytes start again.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The counted trigger's state, then "_state", "_npfirst", "_npsecond", "_hqt", "_nfilters".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const trigger_zone_hq& o);
    vs_block* hq_zone_block() override { return this; }
    hq_zone_listener* as_hq_zone() { return this; }

    // Players crossing the zone; the level's player's crossings show and hide the progress.
    void entity_entered(const weak_ref& entity) override;
    void entity_left(const weak_ref& entity) override;
    void capture_step(const weak_ref& entity, bool leave);
    // "Captured": a host or a game alone announces the capture, which every machine of a network
    // game then hears as the block's replicated call; captured_notice is its effect.
    void captured();
    void captured_notice();
    vs_net_calls* net_calls() override { return this; }
    void net_call() override { captured_notice(); }
    // "Filter Dec": one filter fewer, "Filter Empty" at none left.
    void filter_dec();
    // Off, every filter back, counts and side cleared, the progress hidden.
    void deactivate() override;

    template <class F> void fields(F& f) {
        f.input(captured_input);
        f.input(filter_dec_input);
        for (pin_output& p : pins)
            f.pin(p);
        f.value(zone_state);
        f.value(np_first);
        f.value(np_second);
        f.value(hq_type);
        f.value(local_inside);
        f.value(filters);
        f.value(filters_left);
    }

    delegate captured_input, filter_dec_input;
    pin_output pins[hq_pins];
    uint8_t zone_state = 0;
    uint8_t np_first = 0;
    uint8_t np_second = 0;
    uint8_t hq_type = 0;
    // The level's player stands inside.
    uint8_t local_inside = 0;
    uint8_t filters = 0;
    uint8_t filters_left = 0;

  private:
    void io_hq_state(archive_stream& ar);
    uint8_t count_of(uint8_t team) const { return team == 1 ? np_first : team == 2 ? np_second : 0; }
    void show_if_local(uint8_t team_needed);
};

// "triggers/zone kill": the zone's kill report, by where killer and victim stood. Outputs
// "target", "target zone", "kill out-in", "kill in-in", "kill in-out", then "kill out-out" (the base
// pin).
class trigger_zone_kill final : public trigger_abstract, public vs_death_listener {
  public:
    ~trigger_zone_kill() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_zone_kill& o);
    // While on, the trigger hears the game's deaths.
    void start() override;
    void stop() override;
    // A death by the watched killer ("target"'s first entity, else the level's player): where
    // killer and victim stand against the zone "target zone" names picks the pin. Another
    // killer's kills fire nothing.
    void on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) override;
    // A kill the zone saw: killer_inside and victim_inside say who stood in the zone. Fires the
    // matching pin while the trigger is on.
    void on_kill(bool killer_inside, bool victim_inside);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(target_zone);
        f.pin(kill_out_in);
        f.pin(kill_in_in);
        f.pin(kill_in_out);
    }

    pin_output target_zone, kill_out_in, kill_in_in, kill_in_out;

  private:
    bool joined_ = false;
};

// The zones of a special kind ("zone_type"): the base of the player and NPC zone.
class trigger_zone_special : public vs_trigger_counted {
  public:
    ~trigger_zone_special() override { leave_zones(); }
    uint8_t zone_kind() const override { return zone_type; }
    // While on, the trigger hears the crossings of every zone of its type in the level.
    void start() override { join_zones(); }
    void stop() override { leave_zones(); }
    void join_zones();
    void leave_zones();
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_special(const trigger_zone_special& o);

    template <class F> void fields(F& f) { f.prop("zone_type", zone_type); }

    uint8_t zone_type = 0;

  private:
    // Listed with the level's zone listeners; never copied.
    bool joined_ = false;
};

// "triggers/player_special": the player and NPCs apart. Inputs "check", "check NPC"; outputs
// "Enter", "Leave", "NPC Enter", "NPC Leave", "Target Player", "Target NPC".
class trigger_player_special : public trigger_zone_special {
  public:
    trigger_player_special();
    ~trigger_player_special() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // Entities other than the player fire the NPC pins.
    void entity_entered(const weak_ref& entity) override;
    void entity_left(const weak_ref& entity) override;
    // The checks fire the entering pin for the targets linked to "Target Player" / "Target NPC".
    void check_player();
    void check_npc();
    void copy_from(const trigger_player_special& o);

    template <class F> void fields(F& f) {
        f.input(check_input);
        f.input(check_npc_input);
        f.pin(npc_enter);
        f.pin(npc_leave);
        f.pin(target_player);
        f.pin(target_npc);
    }

    delegate check_input, check_npc_input;
    pin_output npc_enter, npc_leave, target_player, target_npc;

  protected:
    void copy_player_special(const trigger_player_special& o);
};

// "triggers/any_player_special": any player, "_friend" and "_team" as "triggers/any player";
// lists only "Enter" and "Leave".
class trigger_any_player_special final : public trigger_player_special {
  public:
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    bool accept(const weak_ref& entity) override;
    void copy_from(const trigger_any_player_special& o);

    template <class F> void fields(F& f) {
        f.prop("_friend", friend_side);
        f.prop("_team", team);
    }

    uint8_t friend_side = 6;
    uint8_t team = 0;
};

// Whether the entity is a player of the team (0: any), by the level's player and, in a network
// game, the players' slots.
bool zone_is_player(const weak_ref& entity, uint8_t team);
