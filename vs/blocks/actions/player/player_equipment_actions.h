// Script blocks that work the player's equipment and control: the gas mask and its filters, the
// night vision, the suit, the wrist timer, unlimited ammunition, the health boost, the inventory
// slots, the fast drop, the use lock, the slow stop, the forced crouch, scrambled controls and the
// civil (weaponless) mode.
//
// The player owns every state these blocks change: they reach it through vs_player_target (the
// player entity's, by vs_entities::player_target) and keep nothing between activations beyond
// their properties. Target actions act on each player among their "target" entities (others are
// skipped without a word); player actions on the level's player, and do nothing without one.
// Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/u_vs_core/vs_player_target.h"

// The player operations of the entity, null when it is no player or there is no entity layer.
vs_player_target* vs_player_of(const weak_ref& entity);
// The level's player's operations; null without one.
vs_player_target* vs_level_player();
namespace player_equipment_detail {
// The first live entity the block reaches through pin; empty for none.
weak_ref first_of(vs_block& b, const pin_output& pin);
} // namespace player_equipment_detail

// The inventory slot names scripts choose slots by: the name and slot number of each entry, in
// the editor's order. There is no slot 20; slot 22 ("no_slot") means none.
struct vs_slot_name {
    const char* name;
    uint8_t slot;
};
constexpr uint32_t vs_slot_name_count = 22;
extern const vs_slot_name vs_slot_names[vs_slot_name_count];
constexpr uint8_t vs_no_slot = 22;

// ---- gas mask ------------------------------------------------------------------------------------

// "actions/wear gasmask": on (silent: at once, else through the hands' key path), and off again on
// deactivation when worn; "check_on_wear" leaves a mask already worn as it is, without ending.
// "change filter" changes the filter of every target wearing its mask.
class action_wear_gasmask final : public action {
  public:
    action_wear_gasmask();
    NPC_ACTION_DECLS(action_wear_gasmask) {
        f.prop("flags0", flags, [](two_flags& v) { return io_split_bits8(v.silent_mode, v.check_on_wear); });
    }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void on_change_filter();
    void change_filter_of(const weak_ref& entity);

    delegate change_filter_input;
    struct two_flags {
        bool silent_mode = false, check_on_wear = false;
    } flags;
};

// "actions/gasmask effect": the mask's gas picture at "gas_value", then ends; deactivation hands
// the picture back to the device.
class action_gasmask_effect final : public action {
  public:
    action_gasmask_effect() : action(false) {}
    NPC_ACTION_DECLS(action_gasmask_effect) { f.prop("gas_value", gas_value); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float gas_value = 0.0f;
};

// "actions/gasmask_spend_speed": the filter breathed away at "speed" (normal again on
// deactivation), reached over "blend" ms; both end.
class action_gasmask_spend_speed final : public action {
  public:
    NPC_ACTION_DECLS(action_gasmask_spend_speed) {
        f.prop("speed", speed);
        f.prop("blend", blend);
    }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float speed = 1.0f;
    uint32_t blend = 1000;
};

// "actions/player/gasmask filter limits": the player's most filter time and most filters, then
// ends. The time is stored as u32 but the player's field is 16 bits wide: the block keeps the
// low 16 bits and writes them back.
class action_gasmask_filter_limits final : public action {
  public:
    action_gasmask_filter_limits() : action(false) {}
    struct low16_io {
        uint16_t& v;
        bool read(archive_stream& ar, uint64_t key, const char* name) {
            uint32_t wide = v;
            const bool ok = io(ar, key, name, wide);
            if (ok) v = uint16_t(wide);
            return ok;
        }
        void write(archive_stream& ar, uint64_t key, const char* name) const {
            uint32_t wide = v;
            io(ar, key, name, wide);
        }
    };
    NPC_ACTION_DECLS(action_gasmask_filter_limits) {
        f.prop("_max_filter_time", max_filter_time, [](uint16_t& v) { return low16_io{v}; });
        f.prop("_slot_max_num", slot_max_num);
    }
    void activate_target(const weak_ref& entity) override;
    uint16_t max_filter_time = 0;
    uint32_t slot_max_num = 0;
};

// "actions/set_filters_spend": filters are breathed away while active ("indoor_mode" says which
// way); neither step ends.
class action_filters_spend final : public action {
  public:
    NPC_ACTION_DECLS(action_filters_spend) {
        f.prop("indoor_mode", indoor_mode);
        f.value(spend);
    }
    void on_activate() override;
    void on_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override { activate_target(entity); }
    bool indoor_mode = true;
    uint8_t spend = 0;
};

// ---- night vision, suit, timer ---------------------------------------------------------------------

// "actions/wear nightvision": switched (silent: at once), then ends; "instant" is kept, unused.
class action_wear_nightvision final : public action {
  public:
    action_wear_nightvision() : action(false) {}
    NPC_ACTION_DECLS(action_wear_nightvision) {
        f.prop("flags0", flags, [](two_flags& v) { return io_split_bits8(v.silent_mode, v.instant); });
    }
    void activate_target(const weak_ref& entity) override;
    struct two_flags {
        bool silent_mode = false, instant = false;
    } flags;
};

// "actions/wear_suit": a plain block; on "wear" the first player through "player" (else the
// level's) puts the suit on.
class action_wear_suit final : public vs_block {
  public:
    action_wear_suit();
    ~action_wear_suit() override { player.reset(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_wear_suit& o);
    template <class F> void fields(F& f) {
        f.prop("suit_type", suit_type);
        f.pin(player);
    }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_wear();

    delegate wear_input;
    pin_output player;
    uint32_t suit_type = 0;
};

// "actions/start timer": the wrist timer has no count-down of its own; the block only ends.
class action_start_timer final : public action {
  public:
    action_start_timer() : action(false) {}
    NPC_ACTION_DECLS(action_start_timer) { f.prop("time_sec", time_sec); }
    void activate_target(const weak_ref& entity) override;
    float time_sec = 600.0f;
};

// ---- hands, knife, wrist timer ---------------------------------------------------------------------

// "actions/player/show subj" and "actions/player/hide subj": the player's hands (with the wrist
// timer) and knife shown as objects of their own, or given back to the player. The player is the
// first through "player" (else the level's), the hands and the knife the first through their pins
// (else the player's own). Missing hands stop the step before the knife, with a "!G" line; every
// activation ends.
class action_subject_base : public base_action {
  public:
    action_subject_base() : base_action(false) {}
    // One showing or hiding with the entities found.
    static void run(bool show, bool hands, bool knife, const weak_ref& player, const weak_ref& hands_at,
                    const weak_ref& knife_at);
};

template <bool Show> class action_subj final : public action_subject_base {
  public:
    ~action_subj() override {
        player.reset();
        hands_out.reset();
        knife_out.reset();
    }
    NPC_ACTION_DECLS(action_subj) {
        f.prop("hands", hands);
        f.prop("knife", knife);
        f.pin(player);
        f.pin(hands_out);
        f.pin(knife_out);
    }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_activate() override;
    bool hands = true, knife = true;
    pin_output player, hands_out, knife_out;
};
using action_show_subj = action_subj<true>;
using action_hide_subj = action_subj<false>;

// "actions/player/show hands" and "actions/player/hide hands": the subject blocks with the hands
// alone and nothing linked.
template <bool Show> class action_hands final : public action_subject_base {
  public:
    void copy_from(const action_hands& o) { base_action::copy_from(o); }
    void on_activate() override {
        base_action::on_activate();
        run(Show, true, false, weak_ref(), weak_ref(), weak_ref());
        finish_once();
    }
};
using action_show_hands = action_hands<true>;
using action_hide_hands = action_hands<false>;

// ---- weapons, slots, use -------------------------------------------------------------------------

// "actions/player/unlimited ammo": on the level's player while active; only the activation ends.
class action_unlimited_ammo final : public base_action {
  public:
    void copy_from(const action_unlimited_ammo& o) { base_action::copy_from(o); }
    void on_activate() override;
    void on_deactivate() override;
};

// "actions/player/purge_ammo": each player target loses its carried ammunition of the types listed
// by their index in the game's ammunition list (every box with "all", else the first), then the
// block ends. Scripts before version 20 store the list as u32 values, each kept in a byte; the
// writer writes bytes.
class action_purge_ammo final : public action {
  public:
    action_purge_ammo() : action(false) {}
    struct type_list {
        u_vector32<uint8_t> v;
        void copy_from(const type_list& o) { v.assign(o.v.begin(), o.v.end()); }
    };
    struct types_io {
        type_list& t;
        uint16_t version;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    NPC_ACTION_DECLS(action_purge_ammo) {
        f.prop("ammo_types", ammo_types, [](type_list& v, uint16_t version) { return types_io{v, version}; });
        f.prop("all", all);
    }
    void activate_target(const weak_ref& entity) override;
    type_list ammo_types;
    bool all = false;
};

// "actions/action_check_slot": a target asks whether the level player's slot holds something
// usable: "empty slot" or "non empty slot". Never "finish"; "slot" 22 asks nothing.
class action_check_slot final : public action {
  public:
    ~action_check_slot() override;
    NPC_ACTION_DECLS(action_check_slot) {
        f.prop("slot", slot);
        f.pin(empty_slot);
        f.pin(non_empty_slot);
    }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void activate_target(const weak_ref& entity) override;
    uint8_t slot = vs_no_slot;
    pin_output empty_slot, non_empty_slot;
};

// "actions/player/active_slot": the first player through "target" takes the slot's item into the
// hands; it neither walks further targets nor ends.
class action_active_slot final : public action {
  public:
    NPC_ACTION_DECLS(action_active_slot) { f.prop("slot", slot); }
    void on_activate() override;
    void on_deactivate() override {}
    uint8_t slot = vs_no_slot;
};

// "actions/player/fastdrop switcher": the fast drop's place and slot, then ends.
class action_fastdrop_switcher final : public action {
  public:
    action_fastdrop_switcher() : action(false) {}
    NPC_ACTION_DECLS(action_fastdrop_switcher) {
        f.prop("place", place);
        f.prop("new_slot", new_slot);
    }
    void activate_target(const weak_ref& entity) override;
    uint8_t place = 255, new_slot = 255;
};

// "actions/disable_all_use": every use taken away while active; both steps end.
class action_disable_all_use final : public action {
  public:
    void copy_from(const action_disable_all_use& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};

// "actions/player/doctor": the level's player healed over "boost_time" ms, then "finish".
class action_doctor final : public base_action {
  public:
    action_doctor() : base_action(false) {}
    NPC_ACTION_DECLS(action_doctor) { f.prop("boost_time", boost_time); }
    void on_activate() override;
    uint32_t boost_time = 0;
};

// ---- movement ------------------------------------------------------------------------------------

// "actions/player/slow stop": the player slows to a stop over "stop_time" ms (65535: no change);
// deactivation switches the slow stop off. Neither ends.
class action_slow_stop final : public action {
  public:
    NPC_ACTION_DECLS(action_slow_stop) { f.prop("stop_time", stop_time); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    uint16_t stop_time = 0xFFFF;
};

// "actions/force actor state": "crouch" set asks for the crouch, clear lets it go, then ends;
// deactivation does the opposite without ending.
class action_force_crouch final : public action {
  public:
    NPC_ACTION_DECLS(action_force_crouch) { f.prop("crouch", crouch); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    bool crouch = true;
};

// "actions/actor movement": the player's speed factors, the mouse's inertia and the view's pitch
// limit, heading hold and inverted look while active; deactivation restores the configured
// factors and lifts the rest (a held heading stays). Neither step ends.
class action_actor_movement final : public action {
  public:
    NPC_ACTION_DECLS(action_actor_movement) {
        f.prop("speed_factor_walk", m.factors[0]);
        f.prop("speed_factor_run", m.factors[1]);
        f.prop("speed_factor_sprint", m.factors[2]);
        f.prop("speed_factor_crouch", m.factors[3]);
        f.prop("speed_factor_jump", m.factors[4]);
        f.prop("speed_factor_accel", m.factors[5]);
        f.prop("speed_factor_brake", m.factors[6]);
        f.prop("cam_limit", m.cam_limit);
        f.prop("cam_limit_pitch", pitch);
        f.prop("mouse_inertion", m.mouse_inertion);
        f.prop("invert_mouse", m.invert_mouse);
        f.prop("ignore_cam_rot", m.ignore_cam_rot);
        f.prop("blend_time", m.blend_time);
    }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The block's values as the player takes them.
    vs_movement movement() const;
    vs_movement m;
    vec2f pitch{-1.5707964f, 1.5707964f};
};

// "actions/player/random controls": the movement keys scrambled while active; never ends.
class action_random_controls final : public action {
  public:
    void copy_from(const action_random_controls& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};

// "actions/player/civil mode": the level's player's hands hold only the ticked slots while
// active. Activation acts at once (not next frame) and "activate finished" fires when the hands
// have made the change; deactivation fires "deactivate finished" at once. It never ends.
class action_civil_mode final : public base_action {
  public:
    action_civil_mode();
    ~action_civil_mode() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_civil_mode& o);
    template <class F> void fields(F& f) {
        f.prop("flags0", flags,
               [](civil_flags& v) { return io_split_bits8(v.instant, v.allow_inventory_ui, v.torchlight); });
        f.prop("slots", slots, [](slot_ticks& v) { return slots_io{v}; });
        f.pin(activate_finished);
        f.pin(deactivate_finished);
    }
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void on_deactivate() override;
    // Unlinked: the hands forget this block's done call.
    void stop() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_done() { activate_finished.signal(); }
    // The mode the ticks and flags make.
    vs_civil_mode mode() const;

    struct civil_flags {
        bool instant = true, allow_inventory_ui = false, torchlight = false;
    } flags;
    struct slot_ticks {
        bool ticked[vs_slot_name_count];
        slot_ticks() {
            for (bool& t : ticked)
                t = true;
        }
    } slots;
    // The "slots" section: one bool per slot name, in the list's order.
    struct slots_io {
        slot_ticks& v;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    pin_output activate_finished, deactivate_finished;
    delegate done;
};

// "actions/player/disable sprint track": the level player's sprint camera track is kept off while
// active (a playing one stops); both steps end.
class action_disable_sprint_track final : public action {
  public:
    void copy_from(const action_disable_sprint_track& o) { base_action::copy_from(o); }
    void on_activate() override;
    void on_deactivate() override;
};

// "actions/player/way_point": the target becomes the level player's way point, ended; deactivation
// clears it, ended. Without a player both say so and do nothing.
class action_way_point final : public action {
  public:
    void copy_from(const action_way_point& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};

// "actions/player/luminocity correction": the level player's lighting, as others judge how
// visible it is, scaled by "_coef" while active; activation fires "finish".
class action_luminocity_correction final : public base_action {
  public:
    NPC_ACTION_DECLS(action_luminocity_correction) { f.prop("_coef", coef); }
    void on_activate() override;
    void on_deactivate() override;
    float coef = 1.0f;
};

// "actions/engine/slowmo": a source of the game's time scale while registered: the scale moves
// towards "value" at the rate "accrue" while active, back to 1 at "falloff" after; back at 1 the
// block leaves the timer. A plain block: "activate", "deactivate", no outputs.
class action_slowmo final : public vs_block {
  public:
    action_slowmo();
    ~action_slowmo() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_slowmo& o);
    template <class F> void fields(F& f) {
        f.prop("accrue", accrue);
        f.prop("falloff", falloff);
        f.prop("value", value);
        f.prop("current_value", current_value);
        f.prop("active", active);
        f.prop("registered", registered);
    }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void on_activate();
    void on_deactivate();
    void register_source();
    void unregister_source();
    // The timer's call: the new scale after a step of x seconds.
    float step(float x);
    static float step_of(void* block, float x);

    delegate activate_input, deactivate_input;
    float accrue = 2.0f, falloff = 2.0f, value = 1.0f, current_value = -1.0f;
    bool active = false, registered = false;
};
