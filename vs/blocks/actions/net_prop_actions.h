// "actions/net/net_prop": adds "prop_delta" to the player property "prop_id" of every target (the
// player slot of a network game, slot 0 in a single-player one; nothing on a client), labelled with
// the name of the script's owner and "comments", then ends. The property table clamps the value.
// "actions/net/net_prop_bit" sets or clears bit "idx" (taken modulo 32) of it instead.
//
// The other player and team property blocks reach the session through vs_net_props (the game
// installs it): "zone_prop" adds to targets whose team fits, the "players" blocks change every
// player of a team, the team blocks change a team's own values and "money_back" pays back or
// resets the players' respawn costs. Only the machine that owns the game state changes anything.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "vs/u_vs_core/base_action.h"

// A property by its number (0xFFFFFFFF none).
struct net_prop_ref {
    static constexpr uint32_t none = 0xFFFFFFFFu;
    uint32_t prop_id = none;
};

// A property and a change of it: "prop_id" (0xFFFFFFFF none) and "prop_delta".
struct net_prop_delta {
    uint32_t prop_id = 0xFFFFFFFFu;
    int32_t delta = 0;
};

// The session as the property blocks see it: player slots in slot order, their teams, and the
// team values. Player values change through each entity's own vs_set_net_prop.
class vs_net_props {
  public:
    static constexpr uint32_t no_slot = 0xFFFFFFFFu;
    // The host of a network game, or a single-player game: the machines whose changes count.
    virtual bool owns_state() = 0;
    virtual uint32_t slot_count() = 0;
    // The slot's live player entity; empty when it has none.
    virtual weak_ref slot_player(uint32_t slot) = 0;
    virtual uint8_t slot_team(uint32_t slot) = 0;
    // The slot's player is dead (or gone).
    virtual bool slot_dead(uint32_t slot) = 0;
    virtual int32_t slot_value(uint32_t slot, uint32_t prop) = 0;
    // The entity's player slot (0 for the player of a single-player game); no_slot for none.
    virtual uint32_t slot_of(const weak_ref& entity) = 0;
    // Team values: nothing for no property, on a client and outside a network game.
    virtual void team_prop_add(uint8_t team, uint32_t prop, int32_t delta) = 0;
    virtual void team_prop_bit(uint8_t team, uint32_t prop, uint32_t idx, bool set) = 0;
    // The player's multiplayer class; false when the entity is no player.
    virtual bool player_mp_class(const weak_ref& entity, uint32_t& out) {
        (void)entity, (void)out;
        return false;
    }
    // The player takes the class; false when the entity is no player.
    virtual bool set_player_mp_class(const weak_ref& entity, uint32_t class_id) {
        (void)entity, (void)class_id;
        return false;
    }
    // The slot lets its player go and waits for a new one (with remove_from_team out of its team);
    // only on the host.
    virtual void make_ready(uint32_t slot, bool remove_from_team) { (void)slot, (void)remove_from_team; }
    // The players of a team.
    virtual uint32_t team_size(uint8_t team) {
        uint32_t n = 0;
        for (uint32_t i = 0, count = slot_count(); i < count; ++i)
            if (slot_team(i) == team) ++n;
        return n;
    }
    // A team's value; 0 for no property and outside a network game.
    virtual int32_t team_value(uint8_t team, uint32_t prop) {
        (void)team, (void)prop;
        return 0;
    }
    // The scripts' current player: the slot a session report is about while it is told, else the
    // own slot.
    virtual uint32_t current_slot() { return 0; }
    // The slot's player name (the session's shared string); empty past the slots and outside a
    // network game.
    virtual str_shared slot_name(uint32_t slot) {
        (void)slot;
        return {};
    }
    // Moves the slot into the team (0 to 3); false when nothing changed, on a client and past the
    // slots.
    virtual bool set_slot_team(uint32_t slot, uint8_t team) {
        (void)slot, (void)team;
        return false;
    }

    // The level's property that holds a class's chosen item of a subtype (0 primary, 1 secondary,
    // 2 devices, 3 perks); net_prop_ref::none when the class or the subtype has none.
    virtual uint32_t class_item_prop(uint32_t mp_class, uint8_t subtype) {
        (void)mp_class, (void)subtype;
        return 0xFFFFFFFFu;
    }
    // A network game runs; its network counters go to the remote storage (false when they could
    // not: no online services, no storage).
    virtual bool network_game() { return false; }
    virtual bool store_player_stats() { return false; }
    // The session builds the class model of that item for the player; the entities made.
    virtual uint32_t ui_clone(uint32_t mp_class, uint8_t subtype, uint32_t item, const weak_ref& player) {
        (void)mp_class, (void)subtype, (void)item, (void)player;
        return 0;
    }

  protected:
    ~vs_net_props() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_net_props(vs_net_props* p);
vs_net_props* vs_get_net_props();

// Changes the property of every player of the team (0: every player) in slot order: with add the
// value is added, else bit idx (-1: the whole value) is given it. Nothing for no property.
void net_prop_for_team_players(const vs_container* script, uint8_t team, uint32_t prop, int32_t idx,
                               int32_t value, const str_shared& comment, int32_t add);

class action_net_prop final : public action {
  public:
    action_net_prop() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("comments", comments);
    }

    net_prop_delta prop;
    str_shared comments;
};

// A bit of a property: "prop_id", "idx" (255 until read) and the value it is given.
struct net_prop_bit_value {
    uint32_t prop_id = 0xFFFFFFFFu;
    uint8_t idx = 255;
    bool value = false;
};

class action_net_prop_bit final : public action {
  public:
    action_net_prop_bit() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop_bit& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("idx", prop.idx);
        f.prop("value", prop.value);
        f.prop("comments", comments);
    }

    net_prop_bit_value prop;
    str_shared comments;
};

// "actions/net/zone_prop": as net_prop, but the player is changed only when "_team" is 0 or its
// slot is in that team; a skipped player does not end the action.
class action_zone_prop final : public action {
  public:
    action_zone_prop() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_zone_prop& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("comments", comments);
        f.prop("_team", team);
    }

    net_prop_delta prop;
    str_shared comments;
    uint8_t team = 0;
};

// The team blocks over targets: each target with a player slot changes its slot's team value and
// ends; one without a slot is skipped.
class action_team_prop final : public action {
  public:
    action_team_prop() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_team_prop& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("comments", comments);
    }

    net_prop_delta prop;
    str_shared comments;
};

class action_team_prop_bit final : public action {
  public:
    action_team_prop_bit() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_team_prop_bit& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("idx", prop.idx);
        f.prop("value", prop.value);
        f.prop("comments", comments);
    }

    net_prop_bit_value prop;
    str_shared comments;
};

// The blocks without targets: one input, "activate", no outputs and no state of their own.
class net_prop_block : public vs_block {
  public:
    net_prop_block();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    virtual void activate() = 0;

    delegate activate_input;
};

// "actions/net/net_prop_players": adds the delta to every player of "_team" (0: every player).
class action_net_prop_players final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop_players& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("_team", team);
        f.prop("comments", comments);
    }

    net_prop_delta prop;
    uint8_t team = 0;
    str_shared comments;
};

// "actions/net/net_prop_bit_players": sets or clears the bit for every player of "_team".
class action_net_prop_bit_players final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop_bit_players& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("idx", prop.idx);
        f.prop("value", prop.value);
        f.prop("comments", comments);
        f.prop("_team", team);
    }

    net_prop_bit_value prop;
    str_shared comments;
    uint8_t team = 0;
};

// "actions/net/team_prop2" and "team_prop2_bit": team "_team"'s own value.
class action_team_prop2 final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_team_prop2& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("_team", team);
    }

    net_prop_delta prop;
    uint8_t team = 0;
};

class action_team_prop2_bit final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_team_prop2_bit& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("idx", prop.idx);
        f.prop("value", prop.value);
        f.prop("_team", team);
    }

    net_prop_bit_value prop;
    uint8_t team = 0;
};

// "actions/net/money_back": every player's respawn cost (or, with "summ", its sum) is read, both
// cost properties go back to 0 and, unless "zeroize", the players of "team" are paid the cost
// times the alive or dead payback, rounded (dead players skipped with "alive_only").
class action_money_back final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_money_back& o);
    template <class F> void fields(F& f) {
        f.prop("zeroize", zeroize);
        f.prop("team", team);
        f.prop("player_money_prop", player_money_prop);
        f.prop("resp_cost_prop", resp_cost_prop);
        f.prop("resp_summ_prop", resp_summ_prop);
        f.prop("alive_payback", alive_payback);
        f.prop("dead_payback", dead_payback);
        f.prop("summ", summ);
        f.prop("alive_only", alive_only);
    }

    bool zeroize = false;
    uint8_t team = 0;
    uint32_t player_money_prop = net_prop_ref::none;
    uint32_t resp_cost_prop = net_prop_ref::none;
    uint32_t resp_summ_prop = net_prop_ref::none;
    float alive_payback = 2.0f;
    float dead_payback = 0.5f;
    bool summ = false;
    bool alive_only = false;
};

// ---- classes, activity, teams --------------------------------------------------------------------

// The level's multiplayer classes by id, installed with the level; without it (or for an id the
// level does not hold) a class has no name.
class vs_mp_classes {
  public:
    // The class's name; empty when the level holds no class of that id.
    virtual str_shared mp_class_name(uint32_t class_id) = 0;

  protected:
    ~vs_mp_classes() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_mp_classes(vs_mp_classes* c);
vs_mp_classes* vs_get_mp_classes();

// "actions/net/check_class": whether each target's class is "_class": "true" or "false".
class action_check_class final : public action {
  public:
    action_check_class() : action(false) {}
    ~action_check_class() override;
    // A player target fires "true" or "false"; no "finish".
    void activate_target(const weak_ref& entity) override;
    // "target", "true", "false".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_class& o);
    template <class F> void fields(F& f) {
        f.prop("_class", class_id);
        f.pin(true_out);
        f.pin(false_out);
    }
    // Until a script gives one, no class.
    uint32_t class_id = 0xFFFFFFFFu;
    pin_output true_out, false_out;
};

// A class of "actions/net/check_class_multi": its id and its pin, listed under the class's name.
struct check_class_record {
    uint32_t class_id = 0xFFFFFFFFu;
    pin_output out;
    str_shared name;
    ~check_class_record() { out.reset(); }
};

// "actions/net/check_class_multi": fires the pin of the target's class. "classes_count" (refused
// above 65535 or past the bytes left) sizes the records, "class %u" gives each its id, and
// "new_classes_count" sizes them again.
class action_check_class_multi final : public vs_block {
  public:
    action_check_class_multi();
    ~action_check_class_multi() override;
    // The first target, when it is a player: the pin of the first record of its class.
    void check();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", then one pin per record named after its class.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_class_multi& o);
    bool resize_records(uint32_t n);

    delegate activate_input;
    u_vector<check_class_record*> records;
    pin_output target;

  private:
    void io_records(archive_stream& ar);
};

// "actions/net/set_class": gives the targets class "_class".
class action_set_class final : public action {
  public:
    action_set_class() : action(false) {}
    // Each player target takes the class; then "finish".
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_class& o);
    template <class F> void fields(F& f) { f.prop("_class", class_id); }
    uint32_t class_id = 0xFFFFFFFFu;
};

// "actions/net/set_mp_activity": the targets' activity ("_activity", 255 none) in "_mode"; lists
// "target" alone.
class action_set_mp_activity final : public action {
  public:
    action_set_mp_activity() : action(false) {}
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &target, "target"); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_mp_activity& o);
    template <class F> void fields(F& f) {
        f.prop("_activity", activity);
        f.prop("_mode", mode);
    }
    uint8_t activity = 255, mode = 0;
};

// The players of a team among the session's slots.
inline uint32_t net_team_size(vs_net_props& s, uint8_t team) {
    return s.team_size(team);
}

// "actions/net/check_teams": "check" counts the two sides' players ("red" team 1, "green" team 2)
// and fires the smaller side's pin, or "draw" on equal counts.
class action_check_teams : public vs_block {
  public:
    action_check_teams();
    ~action_check_teams() override;
    virtual void check();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "red", "green", "draw".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_check_teams& o);
    template <class F> void fields(F& f) {
        f.pin(red);
        f.pin(green);
        f.pin(draw);
    }
    delegate check_input;
    pin_output red, green, draw;

  protected:
    void check_now() { check(); }
};

// "actions/net/check_teams_ex": a side may take another player unless it leads by "max_delta":
// per side its name, "<name> deny" and "<name> already".
class action_check_teams_ex final : public action_check_teams {
  public:
    ~action_check_teams_ex() override;
    // The bigger side (green on equal counts) is denied while it leads by "max_delta" or more,
    // else offered; the smaller is always offered after it; then the first target's side, when it
    // has one, is "already" its.
    void check() override;
    // "target", then for "red" and "green": the name, the name " deny", the name " already".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_teams_ex& o);
    template <class F> void fields(F& f) {
        f.pin(red_deny);
        f.pin(green_deny);
        f.pin(red_already);
        f.pin(green_already);
        f.pin(target);
        f.prop("max_delta", max_delta);
    }
    pin_output red_deny, green_deny, red_already, green_already, target;
    uint32_t max_delta = 2;
};

// "actions/net/change_teams": "inverse" swaps the sides, "shuffle" deals the players anew; then
// "on_end".
class action_change_teams final : public vs_block {
  public:
    action_change_teams();
    ~action_change_teams() override;
    // Red players go green, green ones red, every other slot to no side.
    void inverse();
    // Once per slot, on an even random draw, a random slot of the red list taken at the start goes
    // green and one of the green list red; nothing when a side is empty.
    void shuffle();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &on_end, "on_end"); }
    void copy_from(const action_change_teams& o);
    delegate inverse_input, shuffle_input;
    pin_output on_end;
};

// "actions/net/check_teams_prop": the sides compared by the team property "prop_id"; its own
// "draw" is listed after the base's.
class action_check_teams_prop final : public action_check_teams {
  public:
    ~action_check_teams_prop() override;
    // The side of the higher team value; equal values its own "draw".
    void check() override;
    // "red", "green", "draw" (the base's), "draw" (its own).
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_teams_prop& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.pin(own_draw);
    }
    net_prop_ref prop;
    pin_output own_draw;
};

// "actions/net/save_player_stats": in a network game the network counters go to the remote
// storage under the profile's configuration name (nothing without the online services).
class action_save_player_stats final : public net_prop_block {
  public:
    void activate() override;
    void copy_from(const action_save_player_stats& o) { set_class_id(o.class_id()); }
};
