// The player-state triggers: blocks that watch the player (the gas mask and its filters, night
// vision, input actions, milestones, god mode, the active item, being busy, taking weapons, fire,
// flames, the charger, the torch, death, ammunition, money, the medical kit, the pneumatic weapon,
// nearby objects, the AI map, leaning, the movement state, heaps and ladders) and one hidden block
// told of a change of difficulty. Each holds the members, pins and copies the scripts store; the
// classes that listen join one of the player's lists (through vs_player_target) while on, and the
// player tells them; the others keep only what the scripts store.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/archive/archive_io.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/player_listener.h"
#include "vs/blocks/player_notice_listener.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/blocks/player_event_listeners.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// The shared body of these classes: properties after the trigger's "active", state after the
// trigger's, and the clone's base fields then the class's own, all from D::fields().
template <class D, class B = trigger_abstract> class player_fields_trigger : public B {
  public:
    using B::B;
    void load_props(archive_stream& ar, uint16_t version) override {
        B::load_props(ar, version);
        fields_io_props(ar, version, static_cast<D&>(*this));
    }
    void save_props(archive_stream& ar) override {
        B::save_props(ar);
        fields_io_props(ar, 0xFFFF, static_cast<D&>(*this));
    }
    void load_state(archive_stream& ar) override {
        B::load_state(ar);
        fields_io_state(ar, static_cast<D&>(*this));
    }
    void save_state(archive_stream& ar) override {
        B::save_state(ar);
        fields_io_state(ar, static_cast<D&>(*this));
    }
    void copy_from(const D& o) {
        if (&o == this) return;
        copy_level(o);
        fields_copy(static_cast<D&>(*this), o);
    }

  protected:
    template <class S> void copy_level(const S& o) {
        if constexpr (requires { this->copy_begin_end(o); })
            this->copy_begin_end(o);
        else
            this->copy_base(o);
    }
};

// Lists "activate", "deactivate", "check"; the check input is bound to D::on_check.
template <class D> void visit_check_inputs(D& d, vs_block::pin_visitor visit, void* user) {
    d.trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &d.check_input, "check");
}

// ---- gas mask, night vision ------------------------------------------------------------------------

// "triggers/gasmask": the mask put on ("trigger_on_wear" 1) or taken off. While on it listens to
// the first player through "Target" (else the level's): "Begin" as the mask's machine switches,
// "Event" as it goes on or comes off; "check" answers whether a whole mask is worn now.
class trigger_gasmask final : public player_fields_trigger<trigger_gasmask>, public player_listener {
  public:
    trigger_gasmask() : check_input(this, member_function<&trigger_gasmask::on_check>()) {}
    ~trigger_gasmask() override;
    void on_check();
    void start() override;
    void stop() override;
    void first_notification(uint32_t value) override;
    void second_notification(uint32_t value) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "Event", "Target", "Begin".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(begin);
        f.prop("trigger_on_wear", trigger_on_wear, io_bool32);
        f.pin(target_out);
    }
    // The player watched: the first through "Target", else the level's.
    weak_ref watched();
    delegate check_input;
    pin_output begin;
    int32_t trigger_on_wear = 1;
    pin_output target_out;
    // The player whose list holds this trigger (empty while it is in none).
    weak_ref joined;
};

// "triggers/nightvision": the night vision switched on ("trigger_on_wear" 1) or off.
// While on it listens to the script's player; "check" answers the device's state now (nothing
// without a device).
class trigger_nightvision final : public player_fields_trigger<trigger_nightvision>, public player_listener {
  public:
    trigger_nightvision() : check_input(this, member_function<&trigger_nightvision::on_check>()) {}
    ~trigger_nightvision() override;
    void on_check();
    void start() override;
    void stop() override;
    void first_notification(uint32_t) override {}
    void second_notification(uint32_t value) override;
    weak_ref joined;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    template <class F> void fields(F& f) { f.prop("trigger_on_wear", trigger_on_wear, io_bool32); }
    delegate check_input;
    int32_t trigger_on_wear = 1;
};

// ---- input ------------------------------------------------------------------------------------------

// "triggers/input": an input action ("action", a code of the game's action table) pressed ("Begin")
// and released ("End"). "flags0": bit 0 allow_input, 1 network, 2 check_on_activate, 3
// signal_on_activate; the state keeps "allow_end" (the begin-end base's) and "_pressed".
// While on it hears the level's input: the action ("use" 35 also takes "rui" 67) pressed and
// released by the first entity through "Target" (else the level's player) fires "Begin" and "End",
// each once per press; the action is swallowed unless "allow_input". Activation with
// "check_on_activate" takes a key held already as pressed ("Begin" with "signal_on_activate");
// "check" tells whether the key is held now. With "network" the press goes to the network game's
// event queue, which hands it back to this block on every peer (a client's press reaches the host's
// script); outside a network game it is handled at once.
class trigger_input : public player_fields_trigger<trigger_input, trigger_begin_end>,
                      public vs_input_listener,
                      public vs_net_calls {
  public:
    trigger_input();
    ~trigger_input() override;
    // Whether the actions are the game pad's own table rather than the game's.
    virtual bool pad_table() const { return false; }
    void on_check();
    void activate() override;
    void start() override;
    void stop() override;
    bool on_input(uint32_t action, uint32_t value, const weak_ref& player, bool flag) override;
    // The press (1) or release (2) of the watched action.
    void press(uint32_t value);
    vs_net_calls* net_calls() override { return this; }
    // A posted press (flag) or release come back from the event queue: the player who pressed
    // holds it, and another player's release leaves it held.
    void net_entity_call(const weak_ref& player, bool flag) override;
    bool watches(uint32_t action) const;
    weak_ref watched();
    bool listening = false;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // The begin-end list, then "Target".
    void enumerate_outputs(pin_visitor visit, void* user) override;

    // The flag bytes, in member order; "flags0" stores all but pressed, the state pressed.
    struct flag_bytes {
        uint8_t allow_input = 0;
        uint8_t signal_on_activate = 1;
        uint8_t network = 0;
        uint8_t pressed = 0;
        uint8_t check_on_activate = 1;
    };
    struct flags_io {
        flag_bytes& f;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    template <class F> void fields(F& f) {
        f.pin(target_out);
        f.prop("action", action);
        f.prop("flags0", flags, [](flag_bytes& v) { return flags_io{v}; });
        f.state("_pressed", flags.pressed, io_bool_byte);
    }

    pin_output target_out;
    delegate check_input;
    uint32_t action = 0;
    flag_bytes flags;
    // The player whose posted press holds it (none: any release ends it, as after a load).
    weak_ref net_presser;
};

// ---- two-way checks ----------------------------------------------------------------------------------

// The checked triggers with two answers: "triggers/is milestone" ("No Fire", "Is Fire"), "triggers/is
// god mode" ("God mode" listed first), "triggers/gasmask clear" ("Yes" listed first). Their check
// inputs are saved under the class's name ("trigger_milestone:on_check" ...).
class trigger_milestone final : public player_fields_trigger<trigger_milestone>, public player_listener {
  public:
    trigger_milestone() : check_input(this, member_function<&trigger_milestone::on_check>()) {}
    ~trigger_milestone() override;
    // The player's milestone flag, as its notification would give it.
    void on_check();
    void start() override;
    void stop() override;
    void first_notification(uint32_t) override {}
    void second_notification(uint32_t value) override;
    // A game loaded with the trigger on answers once for the loaded situation, next frame.
    void load_state(archive_stream& ar) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(no_fire);
        f.pin(is_fire);
    }
    pin_output no_fire, is_fire;
    delegate check_input;
    weak_ref joined;
    // Loaded on: the check is queued again as the script starts, since a game's load restores
    // the frame list after the entities (and their scripts) and so drops what they queued.
    bool check_after_load = false;
};

// The god-mode list is never told: the trigger answers only its "check".
class trigger_god_mode final : public player_fields_trigger<trigger_god_mode> {
  public:
    trigger_god_mode() : check_input(this, member_function<&trigger_god_mode::on_check>()) {}
    void on_check();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(normal_mode);
        f.pin(god_mode);
    }
    pin_output normal_mode, god_mode;
    delegate check_input;
};

// "triggers/gasmask clear": the player's word that the mask's glass is clear ("Yes") or not; its
// check always answers "No" (only the player knows the glass). A game loaded with it on checks once,
// next frame.
class trigger_gasmask_clear final : public player_fields_trigger<trigger_gasmask_clear>,
                                    public player_listener {
  public:
    trigger_gasmask_clear() : check_input(this, member_function<&trigger_gasmask_clear::on_check>()) {}
    ~trigger_gasmask_clear() override;
    void on_check();
    void start() override;
    void stop() override;
    void first_notification(uint32_t) override {}
    void second_notification(uint32_t value) override;
    void load_state(archive_stream& ar) override;
    weak_ref joined;
    bool check_after_load = false;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(no);
        f.pin(yes);
    }
    pin_output no, yes;
    delegate check_input;
};

// "triggers/active item": whether the active item is of "weapon_type" (a class id, -1 any).
class trigger_active_item final : public player_fields_trigger<trigger_active_item> {
  public:
    trigger_active_item() : check_input(this, member_function<&trigger_active_item::on_check>()) {}
    // "Yes" when the script player's active item is of the type, else "No" (also with none).
    void on_check();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "Yes", "No".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.prop("weapon_type", weapon_type, [](int32_t& v) { return io_u32_of(v); });
        f.pin(no);
        f.pin(yes);
    }
    // An s32 stored as "u32".
    struct u32_io {
        int32_t& v;
        bool read(archive_stream& ar, uint64_t key, const char* name) {
            uint32_t u = uint32_t(v);
            const bool ok = io(ar, key, name, u);
            v = int32_t(u);
            return ok;
        }
        void write(archive_stream& ar, uint64_t key, const char* name) const {
            uint32_t u = uint32_t(v);
            io(ar, key, name, u);
        }
    };
    static u32_io io_u32_of(int32_t& v) { return {v}; }

    int32_t weapon_type = -1;
    pin_output no, yes;
    delegate check_input;
};

// "triggers/is player busy": "busy!" and "free!" as the player reports; the interface also tells
// of the user interface being switched off and on.
// While on it listens to the script player, whose hands report busy (operation 2) and free (3),
// even while the unlink is pending; "check" answers the hands now, then whether the user interface
// leaves the game its keys.
class trigger_player_busy final : public player_fields_trigger<trigger_player_busy>,
                                  public player_notice_listener {
  public:
    trigger_player_busy() : check_input(this, member_function<&trigger_player_busy::on_check>()) {}
    ~trigger_player_busy() override;
    void start() override;
    void stop() override;
    void on_check();
    void notice(uint8_t op) override;
    // Operation 1: "busy!" with the flag, else "free!", while on.
    void notice_values(uint8_t op, uint32_t flag, uint32_t) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "busy!", "free!", "ui disabled", "ui enabled".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(free_out);
        f.pin(busy);
        f.pin(ui_disabled);
        f.pin(ui_enabled);
    }
    pin_output free_out, busy, ui_disabled, ui_enabled;
    delegate check_input;
    weak_ref joined;
};

// "triggers/weapon taking": the player took a weapon, a fast-slot item or ammunition. While on it
// listens to the script player (operations 0, 1, 2 with a flag fire "Weapons", "Fast Slot", "Ammo");
// its check fires "Weapons" when the three weapon slots hold three different weapons. A game loaded
// with it on checks once, next frame.
class trigger_weapon_taking final : public player_fields_trigger<trigger_weapon_taking>,
                                    public player_notice_listener {
  public:
    trigger_weapon_taking() : check_input(this, member_function<&trigger_weapon_taking::on_check>()) {}
    ~trigger_weapon_taking() override;
    void on_check();
    void start() override;
    void stop() override;
    void notice_values(uint8_t op, uint32_t flag, uint32_t) override;
    void load_state(archive_stream& ar) override;
    weak_ref joined;
    bool check_after_load = false;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(weapons);
        f.pin(fast_slot);
        f.pin(ammo);
    }
    pin_output weapons, fast_slot, ammo;
    delegate check_input;
};

// ---- is fire ------------------------------------------------------------------------------------------

// "triggers/is fire": which weapons may fire, one section per weapon ("revolver" ...) holding
// "primary_<weapon>" and "secondary_<weapon>", then the dynamite, launcher and shotgun words. A
// keyed section missing from the file leaves that weapon's flags as they were.
class trigger_is_fire final : public player_fields_trigger<trigger_is_fire>, public vs_fire_listener {
  public:
    static constexpr uint32_t weapon_count = 25;
    static const char* const weapon_names[weapon_count];

    trigger_is_fire();
    ~trigger_is_fire() override;
    // "Event", "Target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // While on it listens to the first creature through "Target", else the level's player, with
    // the masks its weapon flags give.
    void start() override;
    void stop() override;
    uint32_t fire_primary_mask() override { return primary_mask; }
    uint32_t fire_secondary_mask() override { return secondary_mask; }
    bool fire_dynamite() override { return enabled_dynamite != 0; }
    bool fire_launcher() override { return enabled_launcher != 0; }
    bool fire_shotgun() override { return enabled_shotgun != 0; }
    void on_fire() override;
    // The answers of the player's fire queries: the second unnamed word and the dynamite word.
    int32_t unnamed_answer() const { return words[1]; }
    int32_t dynamite_answer() const { return enabled_dynamite; }

    struct flag_array {
        uint8_t flags[weapon_count];
        uint16_t count = weapon_count;
        flag_array();
    };
    // Both arrays; a copy takes each source count (at most 25) and as many flags.
    struct fire_flags {
        flag_array primary, secondary;
        void copy_from(const fire_flags& o);
    };
    // The weapon sections as the archive's direction stores them.
    struct sections_io {
        fire_flags& f;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    template <class F> void fields(F& f) {
        f.prop("", arrays, [](fire_flags& v) { return sections_io{v}; });
        f.value(words);
        f.prop("enabled_dynamite", enabled_dynamite, io_bool32);
        f.prop("enabled_launcher", enabled_launcher, io_bool32);
        f.prop("enabled_shotgun", enabled_shotgun, io_bool32);
        f.pin(target_out);
    }

    fire_flags arrays;
    int32_t words[2] = {0, 0};
    int32_t enabled_dynamite = 0, enabled_launcher = 0, enabled_shotgun = 0;
    pin_output target_out;
    // Bit i for weapon i whose primary (secondary) flag is set; both clear while not listening.
    uint32_t primary_mask = 0, secondary_mask = 0;
    weak_ref joined;
};

// ---- one-report triggers --------------------------------------------------------------------------

// "triggers/in flames", "triggers/medkit", "triggers/nightvision_added": "Event" alone.
// A fire's hit on the script's player fires "Event" while the trigger is on.
class trigger_in_flames final : public player_fields_trigger<trigger_in_flames>,
                                public player_notice_listener {
  public:
    ~trigger_in_flames() override;
    void start() override;
    void stop() override;
    void notice(uint8_t op) override;
    template <class F> void fields(F&) {}
    weak_ref joined;
};
// The medical kit: while on it listens to the level's player, whose kit's boost fires "Event".
class trigger_medkit final : public player_fields_trigger<trigger_medkit>, public player_notice_listener {
  public:
    ~trigger_medkit() override;
    void start() override;
    void stop() override;
    void notice_values(uint8_t op, uint32_t flag, uint32_t) override;
    template <class F> void fields(F&) {}
    weak_ref joined;
};
// A night-vision device coming to the script's player fires "Event", even while the unlink is
// pending.
class trigger_nightvision_added final : public player_fields_trigger<trigger_nightvision_added>,
                                        public player_notice_listener {
  public:
    ~trigger_nightvision_added() override;
    void start() override;
    void stop() override;
    void notice(uint8_t op) override;
    template <class F> void fields(F&) {}
    weak_ref joined;
};

// "triggers/charger": the charge against "min" and "max"; the base pin is not listed. While on it
// listens to the script's player: a charge reaching "min" or below fires "<= min", rising above it
// "> min"; rising to "max" or above fires "<= max" and dropping below it "> max" (the max pair is
// named after the side the charge leaves). "check" has the player tell its whole charger list.
class trigger_charger final : public player_fields_trigger<trigger_charger>, public player_notice_listener {
  public:
    trigger_charger() : check_input(this, member_function<&trigger_charger::on_check>()) {}
    ~trigger_charger() override;
    void on_check();
    void start() override;
    void stop() override;
    void notice_amounts(uint8_t op, float before, float now) override;
    weak_ref joined;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(le_min);
        f.pin(gt_min);
        f.pin(le_max);
        f.pin(gt_max);
        f.prop("min", min);
        f.prop("max", max);
    }
    delegate check_input;
    pin_output le_min, gt_min, le_max, gt_max;
    float min = 0.0f;
    float max = 1.0f;
};

// "triggers/torch": the torch on or off. While on it listens to the first player through "target"
// (else the level's); "check" has that player tell its whole torch list the torch's state.
class trigger_torch final : public player_fields_trigger<trigger_torch>, public player_notice_listener {
  public:
    trigger_torch() : check_input(this, member_function<&trigger_torch::on_check>()) {}
    ~trigger_torch() override;
    void on_check();
    void start() override;
    void stop() override;
    void notice_values(uint8_t op, uint32_t lit, uint32_t) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(on);
        f.pin(off);
        f.pin(target_out);
    }
    weak_ref watched();
    delegate check_input;
    pin_output on, off, target_out;
    weak_ref joined;
};

// "triggers/player die": the player killed, by an NPC of "npc_type" (-1 any), by a bullet when
// "bullet_kill".
// While on it listens to the first player through "Target" (else the level's); a death without a
// killer fires nothing. "npc_type" 0 or -1 takes any killer and any hit; another takes only a
// character of that type, and "bullet_kill" then only a bullet's hit.
class trigger_player_die final : public player_fields_trigger<trigger_player_die>,
                                 public player_notice_listener {
  public:
    ~trigger_player_die() override;
    void start() override;
    void stop() override;
    void notice_killed(const weak_ref& killer, uint8_t hit_type) override;
    // "Event", "Target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    weak_ref joined;
    template <class F> void fields(F& f) {
        f.prop("npc_type", npc_type);
        f.prop("bullet_kill", bullet_kill);
        f.pin(target_out);
    }
    int32_t npc_type = -1;
    bool bullet_kill = false;
    pin_output target_out;
};

// "triggers/low ammo": the ammunition running low, only the first time when "once".
// While on it listens to the script player's low-ammunition reports: each fires "Event"; with
// "once" only the report that lands on the shooter's mark does.
class trigger_low_ammo final : public player_fields_trigger<trigger_low_ammo>, public player_notice_listener {
  public:
    ~trigger_low_ammo() override;
    void start() override;
    void stop() override;
    void notice(uint8_t op) override;
    bool keeps() override { return once; }
    template <class F> void fields(F& f) { f.prop("once", once); }
    bool once = false;
    weak_ref joined;
};

// "triggers/out of filters": the mask's filters running out ("border_time" ms before, "filter").
// The state keeps the last report's time and the filters' time.
// While on it listens to the script player's filter times (all the filters' seconds, the mounted
// one's): the watched one ("filter": the mounted) falling onto "border_time" fires "Event"; "check"
// fires it while the mounted filter's last report stands on the border and "filter" is set.
class trigger_out_of_filters final : public player_fields_trigger<trigger_out_of_filters>,
                                     public player_filters_listener {
  public:
    trigger_out_of_filters() : check_input(this, member_function<&trigger_out_of_filters::on_check>()) {}
    ~trigger_out_of_filters() override;
    void start() override;
    void stop() override;
    void on_check();
    void on_out_of_filters(uint32_t supply, uint32_t fitted) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    template <class F> void fields(F& f) {
        f.prop("border_time", border_time);
        f.prop("filter", filter);
        f.state("_last_time", last_time);
        f.state("_filter_time", filter_time);
    }
    bool filter = false;
    uint32_t border_time = 0;
    uint32_t last_time = 0xFFFFFFFFu;
    uint32_t filter_time = 0;
    delegate check_input;
    weak_ref joined;
};

// "triggers/ammo absent": fewer than "min_ammo_count" rounds ("loaded": in the weapon) fires
// "Ammo absent" (the base pin).
// While on it listens to the script player's ammunition reports (operation 0: the rounds carried,
// the rounds loaded); "check" counts the rounds of the weapon in the hands ("No weapon" without
// one).
class trigger_ammo_absent final : public player_fields_trigger<trigger_ammo_absent>,
                                  public player_notice_listener {
  public:
    trigger_ammo_absent() : check_input(this, member_function<&trigger_ammo_absent::on_check>()) {}
    ~trigger_ammo_absent() override;
    void start() override;
    void stop() override;
    void on_check();
    void notice_values(uint8_t op, uint32_t carried, uint32_t in_weapon) override;
    // "Ammo present" above "min_ammo_count", else "Ammo absent".
    void tell(uint32_t count);
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(ammo_present);
        f.pin(no_weapon);
        f.prop("min_ammo_count", min_ammo_count);
        f.prop("loaded", loaded);
    }
    delegate check_input;
    pin_output ammo_present, no_weapon;
    uint16_t min_ammo_count = 0;
    bool loaded = true;
    weak_ref joined;
};

// "triggers/money": the money billed and spent against their marks, and a check against
// "money_check". The base pin is not listed; the running sums are properties too. While on it
// listens to the script's player: money received fires "Bill out" once the player carries
// "bill_money" or more; money spent adds up in "current_spend_money" and fires "Spend out" each
// time the sum is at least "spend_money". "check" (with a "money_check" above 0) compares the
// carried money with it.
class trigger_money final : public player_fields_trigger<trigger_money>, public player_notice_listener {
  public:
    trigger_money() : check_input(this, member_function<&trigger_money::on_check>()) {}
    ~trigger_money() override;
    void on_check();
    void start() override;
    void stop() override;
    // Operation 0: the amount spent, or the amount received negated.
    void notice_values(uint8_t op, uint32_t amount, uint32_t) override;
    weak_ref joined;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "Bill out", "Spend out", "Money check ok", "Money check fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(bill_out);
        f.pin(spend_out);
        f.pin(check_fail);
        f.pin(check_ok);
        f.prop("bill_money", bill_money);
        f.prop("spend_money", spend_money);
        f.prop("current_bill_money", current_bill_money);
        f.prop("current_spend_money", current_spend_money);
        f.prop("money_check", money_check);
        f.prop("bill_signalled", bill_signalled);
        f.prop("spend_signalled", spend_signalled);
    }
    delegate check_input;
    pin_output bill_out, spend_out, check_fail, check_ok;
    uint32_t bill_money = 100, spend_money = 100;
    uint32_t current_bill_money = 0, current_spend_money = 0;
    uint32_t money_check = 0;
    bool bill_signalled = false, spend_signalled = false;
};

// "triggers/change difficult" (hidden): not a trigger; "check" fires "Difficult changed" while the
// console's "g_diff_start" reads -2, the value a game started with no difficulty chosen yet keeps.
class trigger_change_difficult final : public vs_block {
  public:
    trigger_change_difficult() : check_input(this, member_function<&trigger_change_difficult::on_check>()) {}
    void on_check();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &check_input, "check"); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &changed, "Difficult changed");
    }
    // The owner is not copied; the class id, the pin's links and the two values are.
    void copy_from(const trigger_change_difficult& o);
    template <class F> void fields(F& f) {
        f.pin(changed);
        f.value(seen);
        f.value(flag);
    }
    delegate check_input;
    pin_output changed;
    int32_t seen = -1;
    uint8_t flag = 0;
};

// "triggers/pneumo": the script player's air weapons. Listening from its activation to its
// deactivation, it fires "Event" when one is drawn, "Railgun" when the electric weapon says it is
// drawn, "Pneumo Hide" when one is put away; "check" (or the weapon's ask) fires "Railgun Inside :)"
// when the player's air-weapon slot holds the electric weapon, else "Railgun Outside :)" (nothing
// without an item there). The two draw notices are not held back while the trigger is off but
// still listening.
class trigger_pneumo final : public player_fields_trigger<trigger_pneumo>, public player_notice_listener {
  public:
    trigger_pneumo() : check_input(this, member_function<&trigger_pneumo::on_check>()) {}
    ~trigger_pneumo() override;
    void on_check() { notice(2); }
    void start() override;
    void stop() override;
    void notice(uint8_t op) override;
    weak_ref joined;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(railgun);
        f.pin(railgun_inside);
        f.pin(railgun_outside);
        f.pin(pneumo_hide);
    }
    delegate check_input;
    pin_output railgun, railgun_inside, railgun_outside, pneumo_hide;
};

// ---- object is close -------------------------------------------------------------------------------

// "triggers/object_is_close": the objects linked to "object" coming within "distance" of the player
// ("in", the base pin) or leaving it ("out"). The distance is held squared. While on, the trigger
// sits in the game clock's list and measures each watched object every frame.
class trigger_object_is_close final : public player_fields_trigger<trigger_object_is_close>,
                                      public vs_game_timer_listener {
  public:
    trigger_object_is_close() : check_input(this, member_function<&trigger_object_is_close::on_check>()) {}
    ~trigger_object_is_close() override;
    // "check" measures at once, as a frame would.
    void on_check() { measure(); }
    void start() override;
    // Leaving the clock forgets the distances: switched on again, the first frame decides anew.
    void stop() override;
    void on_game_time(uint32_t elapsed_ms) override;
    // Each object linked to "object" against the level's player, through the crossing test.
    void measure();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "object", "in", "out", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The crossing test of the watched object's squared distances (previous negative: none known):
    // "out" when it rose above the square, "in" when it fell below it; equal to it, nothing.
    void crossing(float previous_sq, float now_sq);

    // "distance" stored as given, held squared.
    struct squared_io {
        float& v;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    template <class F> void fields(F& f) {
        f.pin(object);
        f.pin(out);
        f.pin(target_out);
        f.prop("distance", distance_sq, [](float& v) { return squared_io{v}; });
    }
    pin_output object;
    delegate check_input;
    pin_output out, target_out;
    float distance_sq = 0.001f;

  private:
    // The last squared distance of each object measured, so that only crossings fire.
    struct watched {
        weak_ref entity;
        float distance_sq;
    };
    void take(const weak_ref& e);
    void unlist();
    u_vector<watched> watched_;
    float player_at_[3] = {};
    bool listed_ = false;
};

// "triggers/player on ai map": the player stepping onto ("Begin") and off ("End") the AI map, each
// only while on. While on it listens to the script's player, which tells the list (operation 2)
// whenever its place comes onto or leaves the map; operation 2 and "check" ask the player where it
// stands now and fire accordingly.
class trigger_player_on_ai_map final
    : public player_fields_trigger<trigger_player_on_ai_map, trigger_begin_end>,
      public player_notice_listener {
  public:
    trigger_player_on_ai_map();
    ~trigger_player_on_ai_map() override;
    void start() override;
    void stop() override;
    void on_check();
    void notice(uint8_t op) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    template <class F> void fields(F&) {}
    delegate check_input;
    weak_ref joined;
};

// "triggers/player can lean": leaning to "lean" possible ("can", the base pin) or not.
// While on it listens to the script player's lean offers (operation 0: the offer before, the
// offer now, forced); a new offer of "lean" ("all" 4: any) fires "can", its end "can not". "check"
// asks the player's last two offers.
class trigger_player_can_lean final : public player_fields_trigger<trigger_player_can_lean>,
                                      public player_notice_listener {
  public:
    trigger_player_can_lean() : check_input(this, member_function<&trigger_player_can_lean::on_check>()) {}
    ~trigger_player_can_lean() override;
    void start() override;
    void stop() override;
    void on_check();
    void notice_values(uint8_t op, uint32_t before, uint32_t now) override;
    void offer(uint8_t before, uint8_t now, bool forced);
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(can_not);
        f.prop("lean", lean);
    }
    delegate check_input;
    pin_output can_not;
    uint8_t lean = 0;
    weak_ref joined;
};

// "triggers/player's state": the movement states of "state" (bit 0 sprinting, 1 running, 2 walking,
// 3 jumping, 4 crouching, 5 climbing, 6 fwd_moving) beginning and ending.
// While on it listens to the script's player; a change fires "begin" when more watched bits are set
// than before, "end" when fewer, even while the unlink is pending.
class trigger_players_state final : public player_fields_trigger<trigger_players_state>,
                                    public player_move_listener {
  public:
    ~trigger_players_state() override;
    void start() override;
    void stop() override;
    void on_move_state(uint8_t old_state, uint8_t new_state) override;
    // "begin", "end".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    weak_ref joined;
    template <class F> void fields(F& f) {
        f.pin(end);
        f.prop("state", state_bits, [](uint8_t& v) { return io_masked_bits8(v, 0x7F); });
    }
    pin_output end;
    uint8_t state_bits = 0;
};

// "triggers/heap": a heap of the "friend" side and multiplayer class "mp_class_type" (255 any) near
// the targets.
class trigger_heap final : public player_fields_trigger<trigger_heap> {
  public:
    void start() override { link_targets(); }
    void stop() override { unlink_targets(); }
    // "Event", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override { enumerate_target_outputs(visit, user); }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("friend", friend_side);
        f.prop("mp_class_type", mp_class_type);
    }
    uint8_t friend_side = 0;
    uint8_t mp_class_type = 255;
};

// "triggers/ladder": the watched player (the first entity linked to "player", else the game's
// player) on and off a ladder and its exits. While on it listens to the first entity through
// "target" (a ladder), or to every ladder of the level without one. The base pin is not listed.
class trigger_ladder final : public player_fields_trigger<trigger_ladder>, public vs_ladder_listener {
  public:
    trigger_ladder() : check_input(this, member_function<&trigger_ladder::on_check>()) {}
    ~trigger_ladder() override;
    void on_check() {}
    void start() override;
    void stop() override;
    // 0 "on ladder", 1 "off ladder", 2 "top exit", 3 "bottom exit", 4 "jump exit", 6 "automoved";
    // nothing while off or for another player.
    void on_ladder_event(const weak_ref& player, uint8_t event) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "target", "player", "on ladder", "off ladder", "top exit", "bottom exit", "jump exit",
    // "automoved".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(player_pin);
        f.pin(on_ladder);
        f.pin(off_ladder);
        f.pin(top_exit);
        f.pin(bottom_exit);
        f.pin(jump_exit);
        f.pin(automoved);
    }
    delegate check_input;
    pin_output player_pin, on_ladder, off_ladder, top_exit, bottom_exit, jump_exit, automoved;

  private:
    weak_ref joined_ladder_;
    bool joined_ = false;
};
