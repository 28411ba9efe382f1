// The carried-object classes on inventory_item: ammunition, the arrow, the loot heap, the player's
// map and the weapon attachments, with the layer views their blocks bind and the item presentation
// layer (hud_item_binding) that every item class but "AMMO" and "HELSING_ARROW" carries.
// The items' behaviour arrives with the item subsystem.
#pragma once

#include "core/threading/spin_lock.h"
#include "game/entity/entity_classes.h"
#include "game/items/hud_ammo_pickup.h"
#include "game/items/item_params.h"
#include "game/items/item_parts.h"
#include "game/weapons/weapon_parts.h"

#include <atomic>
#include <string>

class weapon;
class weapon_magazined_base;
class ammo;
class device;
class dynamite;
class gasmask;
class medkit;
class nightvision;
class weapon_hellbreath;
class weapon_ak_74;
class weapon_2012;
class filter;
class macheta;
class dagger;
class charger;
class weapon_gatling;
class weapon_ashot;
class weapon_padonag;
class weapon_revolver;
class arrow;
class player_map;
class player_map_hud;
class heap;
class cform_restrictor;
class inventory;

// The item interface: what the holder and the inventory ask of a carried object. A hit reaching an
// item through it is the same hit as through the entity interface.
class item_interface {
  public:
    virtual bool item_hit(hit_desc& h) = 0;
    virtual bool is_held() const = 0;
    // Shared with the entity interface under the same names: a class implements each once, and
    // the same body runs whichever interface the caller holds.
    virtual void apply_class_params(const uobject_params* params) = 0;
    virtual void save_config(archive_stream& ar) = 0;
    virtual bool load_state(archive_stream& ar, uint16_t version) = 0;
    virtual void save_state(archive_stream& ar) = 0;
    // The names of the item's generic slots (item_params.h).
    virtual const item_slot_keys& slot_keys() const = 0;

    // ---- the item's situation, asked without knowing its class -------------------------------
    // Defaults are the answers of the items that have no state of their own (ammunition, arrows).
    virtual bool has_model() const = 0;
    virtual bool is_available() const = 0;
    virtual bool is_active() const { return false; }
    virtual bool in_special_state() const { return false; }
    virtual bool is_unaimed_fire() const { return false; }
    virtual bool is_hidden() const { return true; }
    virtual bool is_put_away() const { return is_hidden(); }
    virtual bool is_hiding() const { return false; }
    virtual bool is_switching() const { return false; }
    // The count as the inventory shows it (a charger shows whether it can charge).
    virtual uint32_t count_query() const { return get_count(); }
    virtual bool is_put_away_or_leaving() const { return is_put_away(); }
    virtual uint8_t byte_value() const { return 255; }
    virtual bool is_busy() const { return false; }
    virtual bool is_idle() const { return !is_busy(); }
    // Held in the left hand beside a weapon, the item keeps the weapon from firing.
    virtual bool blocks_weapon_fire() const { return false; }
    // Items without a count of their own take any value and show one.
    virtual bool set_count(uint32_t) { return true; }
    virtual uint32_t get_count() const { return 1; }
    virtual int32_t ammo_count() const { return -1; }
    virtual float amount() const { return float(get_count()); }
    virtual bool is_aimed() const { return false; }
    virtual bool is_firing() const { return false; }
    virtual bool charge_query() const { return false; }
    // The two values the hands read of the item (the class's own pair; 0 without a block).
    virtual float hand_value_first() const = 0;
    virtual float hand_value_second() const = 0;
    // Resets the first-person animation; false for items that have none.
    virtual bool reset_hud_animation() { return false; }
    // The item's first-person visual is set up.
    virtual bool has_hud_visual() const { return false; }
    // Whether one kind of action may start now: A and E special actions, B aiming, C firing,
    // D a firing that needs the weapon settled.
    virtual bool guard_a() const { return true; }
    virtual bool guard_b() const { return true; }
    virtual bool guard_c() const { return true; }
    virtual bool guard_d() const { return true; }
    virtual bool guard_e() const { return true; }
    // Switching the item on and off in the hand; items that have no such switch refuse.
    virtual bool item_activate() { return false; }
    virtual bool item_deactivate() { return false; }
    // The queue of inventory positions waiting to be taken in the item's place (weapons only).
    virtual void* clear_pending_switches() { return nullptr; }
    virtual uint16_t push_pending_switch(uint8_t) { return 0xFFFF; }
    virtual uint8_t pending_switch_front() const { return 0xFF; }
    virtual float get_inertia_factor() const = 0;
    virtual uint32_t get_cost() const { return 0; }
    // Takes up to max of a stacked item into the receiver's item of the same kind (a and b go to
    // the receiver's inventory with its notice); false when the object itself must be handed over.
    // Items that do not stack never move a part of themselves.
    virtual bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) {
        (void)receiver, (void)a, (void)b, (void)max, (void)silent;
        return false;
    }

    // ---- fixed class answers, asked by place ----------------------------------------------------
    // Class decisions the inventory and the hands read; the defaults are most items' answers.
    virtual bool constant_first() const { return true; }
    // The weapons keep their layer's own answer, which is no.
    virtual bool constant_second() const { return false; }
    virtual bool constant_third() const { return false; }
    virtual bool constant_fourth() const { return true; }
    virtual bool constant_fifth() const { return true; }
    virtual bool constant_sixth() const { return true; }
    // Whether the item takes an action code of the hands as its own.
    virtual bool answers_action(uint32_t code) const {
        (void)code;
        return false;
    }
    // The most the class lets one item hold; -1 where the class sets no such limit.
    virtual int32_t class_maximum() const { return -1; }
    // The state the inventory shows beside the active one (the charger at work).
    virtual bool in_second_state() const { return false; }
    // A device at work in the hand.
    virtual bool is_in_use() const { return false; }
    // Whether the item's count joins the carried total of its kind, and what it adds to it.
    virtual bool counts_toward_total() const { return false; }
    virtual uint32_t counted_rounds() const { return 0; }
    // The activation operations around item_activate (the third) and item_deactivate (the fifth).
    // Items without an activation flag do nothing and refuse.
    virtual bool activation_first() { return false; }
    virtual bool activation_second() { return false; }
    virtual void activation_fourth() {}
    virtual bool activation_sixth() { return false; }
    virtual void activation_seventh() {}

    // ---- casts: the whole object as one of the item families, or null -------------------------
    virtual weapon* item_weapon() { return nullptr; }
    virtual weapon_magazined_base* item_magazined() { return nullptr; }
    virtual ammo* item_ammo() { return nullptr; }
    virtual item_fsm* item_state_machine() { return nullptr; }
    // The first-person animation part of the items that show in the hands.
    virtual item_anim* item_anim_part() { return nullptr; }
    virtual device* item_device() { return nullptr; }
    virtual dynamite* item_dynamite() { return nullptr; }
    virtual gasmask* item_gasmask() { return nullptr; }
    virtual medkit* item_medkit() { return nullptr; }
    virtual nightvision* item_nightvision() { return nullptr; }
    virtual weapon_hellbreath* item_hellbreath() { return nullptr; }
    virtual weapon_ak_74* item_ak_74() { return nullptr; }
    virtual weapon_2012* item_2012() { return nullptr; }
    virtual filter* item_filter() { return nullptr; }
    virtual macheta* item_macheta() { return nullptr; }
    virtual dagger* item_dagger() { return nullptr; }
    virtual arrow* item_arrow() { return nullptr; }
    virtual player_map* item_player_map() { return nullptr; }
    virtual heap* item_heap() { return nullptr; }
    virtual charger* item_charger() { return nullptr; }
    virtual weapon_gatling* item_rotating() { return nullptr; }
    virtual weapon_ashot* item_ashot() { return nullptr; }
    virtual weapon_padonag* item_padonag() { return nullptr; }
    virtual weapon_revolver* item_revolver() { return nullptr; }
    // No class answers this one.
    virtual void* item_unclaimed() { return nullptr; }

  protected:
    ~item_interface() = default;
};

// The item-description interface: the texts and the icon the UI shows for the item.
class item_description_interface {
  public:
    virtual const inventory_item_section* item_description() const = 0;
    // The class's own values at the head of its block, copied out (defaults without a block).
    virtual uint32_t class_value() const = 0;
    virtual choose_value class_choice(uint32_t which) const = 0;
    virtual float class_float() const = 0;
    virtual uint64_t class_value64() const = 0;

  protected:
    ~item_description_interface() = default;
};

class inventory_item : public centity, public item_interface, public item_description_interface {
  public:
    static constexpr const char* class_name = "inventory_item";
    using base_class = centity;
    // An item that goes leaves the list of the inventory that holds it.
    ~inventory_item() override;

    // The item's hit handler, which both interfaces reach.
    // A hit that lands wears the item down by its power.
    bool hit(hit_desc& h) override;
    bool item_hit(hit_desc& h) override { return hit(h); }
    // The device keys of the class's record; null for the classes that are no devices.
    virtual const device_section* own_device_keys() const { return nullptr; }
    // An event of the first-person model's motion, by its name and its time in the motion (s).
    virtual void on_hud_motion_event(const str_shared& event, float time) { (void)event, (void)time; }
    // A cue of the weapon that holds this item beside itself in its left hand. The item comes
    // alight at "special_on" (a lighter already lit stays so); the first-person cues and the going
    // out belong to the item's own first-person part, which answers them where it has one.
    virtual void on_left_hand_cue(left_hand_cue cue, weapon& by) {
        (void)by;
        if (cue == left_hand_cue::special_on && !is_active()) item_activate();
    }

    void apply_class_params(const uobject_params* p) override {
        centity::apply_class_params(p);
        kind = class_slot();
    }
    // The item part's configuration, then the entity's.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The entity's state, then the item's dynamic values under its class's keys.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    const item_slot_keys& slot_keys() const override { return default_item_slot_keys; }
    // The key getters of the slots (index 0 is slot 1).
    const char* u32_param_key(uint32_t i) const { return i < 6 ? slot_keys().u32_keys[i] : ""; }
    const char* fp32_param_key(uint32_t i) const { return i < 6 ? slot_keys().fp32_keys[i] : ""; }
    const char* u32_param_caption(uint32_t i) const { return i < 6 ? slot_keys().u32_captions[i] : ""; }
    const char* fp32_param_caption(uint32_t i) const { return i < 6 ? slot_keys().fp32_captions[i] : ""; }
    const char* state_u32_key(uint32_t i) const { return i < 5 ? slot_keys().state_u32_keys[i] : ""; }
    const char* state_fp32_key(uint32_t i) const { return i < 5 ? slot_keys().state_fp32_keys[i] : ""; }
    const char* time_mark_key() const { return slot_keys().time_mark_key; }
    // The dynamic values of the slots, saved with the state.
    float state_fp32[5] = {0, 0, 0, 0, 0};
    uint32_t state_u32[5] = {0, 0, 0, 0, 0};
    uint32_t time_mark = 0;
    bool is_held() const override { return parent.is_alive(); }
    // A model when the class names one or flags one.
    bool has_model() const override {
        if (!item_block) return false;
        const item_leading& l = item_block->lead;
        return (l.flags & 0x20u) || !l.names[0].empty() || !l.names[1].empty();
    }
    bool is_available() const override { return is_held() && get_count() != 0; }
    float hand_value_first() const override { return item_block ? item_block->lead.hand_values[0] : 0.0f; }
    float hand_value_second() const override { return item_block ? item_block->lead.hand_values[1] : 0.0f; }
    float get_inertia_factor() const override {
        return item_block ? item_block->lead.control_inertion_factor : 0.0f;
    }
    // The delay after a change of hands: the state byte cleared, the next step due a second from
    // now (never, where the sum would wrap), and a count asked for meanwhile set to one.
    virtual void reset_delay(uint32_t now_ms) {
        delay_state = 0;
        due_time = now_ms < 0xFFFFFC18u ? now_ms + 1000u : 0xFFFFFFFFu;
        if (count_pending) {
            count_pending = 0;
            set_count(1);
        }
    }
    uint32_t due_time = 0xFFFFFFFFu;
    uint8_t delay_state = 0;
    uint8_t count_pending = 0;
    // The activation flag of the classes that switch by it alone.
    bool switch_flag(bool on) {
        activation_flag = on ? 1 : 0;
        return true;
    }
    uint8_t activation_flag = 0;
    // Ready to be used at once: a weapon with rounds to fire (items are never).
    virtual bool is_ready_to_use() const { return false; }
    // Asked once the item left its holder: true makes it go (a spent medical kit).
    virtual bool destroy_on_detach() const { return false; }
    // Let go by a holder it hung on without a bone: its last shell answer is forgotten, and an
    // item that asks to go once it is let go is queued for destruction.
    void after_detach(uobject* parent) override;
    void after_detach_bone(uobject* parent, uint16_t bone) override;
    // Set down in the place of an item that lay at rest (a swap for a weapon taken from a rack):
    // the body the detach gives it starts asleep there, as the taken one lay, until something
    // touches it.
    bool rest_when_put_down = false;
    // An inventory that would refuse the item does not stop the item's use when this answers true
    // (the firearms and the gas mask).
    virtual bool inventory_accepts_override(const uobject* entity) const {
        (void)entity;
        return false;
    }
    // The item's own refusal of a taker, asked before the inventory's (an empty medical kit, a
    // filter with no room left for it).
    virtual bool refuses_taker(const uobject* taker) const {
        (void)taker;
        return false;
    }
    // Whether the item may be taken while it hangs on a parent without a bone (the class's word).
    virtual bool can_be_taken_as_child() const { return item_params && item_params->can_be_taken_as_child; }
    // Bit 0x04 of the class's leading flags lets a firing start from aiming.
    bool lead_flag(uint8_t bit) const { return item_block && (item_block->lead.flags & bit); }
    const inventory_item_section* item_description() const override { return item_params; }
    uint32_t class_value() const override { return item_block ? item_block->lead.class_value : 0xFFFFFFFFu; }
    choose_value class_choice(uint32_t which) const override {
        return item_block && which < 2 ? item_block->lead.choices[which] : choose_value();
    }
    float class_float() const override { return get_inertia_factor(); }
    uint64_t class_value64() const override { return item_block ? item_block->lead.value64 : 0; }
    uint32_t hits_handled = 0;
    // What the item part itself says to the weapon's fire and aim queries; bit 3 of the item
    // flags holds the AK74 group's change and lighter answers back.
    virtual bool item_wants_fire() const { return false; }
    virtual bool item_is_aiming() const { return false; }
    // How much the item magnifies the view and scales the look's sensitivity (1: not at all).
    virtual float zoom_factor() const { return 1.0f; }
    virtual float sensitivity_factor() const { return 1.0f; }
    uint8_t item_flags = 0;

    // The item-parameter block inside the class parameter block (the HUD item's source); the item
    // presentation layer answers it, plain items have none.
    virtual const hud_block* get_item_params_block() const { return nullptr; }
    // The same block for its HUD item's binding, which the item's animation part changes.
    virtual hud_block* hud_item_block() { return nullptr; }

    // ---- the inventory's view -------------------------------------------------------------------
    // The kind: the class's "slot", or the object's own "ui_force_slot_id" when its flag is set.
    uint8_t slot_kind() const { return force_slot ? forced_slot : kind; }
    uint8_t class_slot() const { return item_params ? item_params->slot : uint8_t(22); }
    uint8_t priority() const { return item_params ? item_params->priority : uint8_t(255); }
    uint32_t slot_max_num() const { return item_params ? item_params->slot_max_num : 1u; }
    uint32_t keepsakes_count() const { return item_params ? item_params->keepsakes_count : 0u; }
    uint32_t class_id() const { return params ? params->class_id : 0xFFFFFFFFu; }
    uint32_t preset_key() const { return params ? params->key : 0xFFFFFFFFu; }
    uint8_t kind = 22;
    uint8_t forced_slot = 22;
    bool force_slot = false;
    inventory* holder = nullptr; // the inventory that holds the item, none outside one

    // ---- the item part's configuration and dynamic values ---------------------------------------
    // The per-object configuration: "item_place", "flags0", "trade_weight", the six fp32 and six
    // u32 values under the class's keys, "bp_flags_c", "ui_force_slot_id" (always read; the slot
    // only when flags0 bit 5 is set). Reading first resets the generic dynamic values.
    bool load_item_config(archive_stream& ar);
    void save_item_config(archive_stream& ar);
    // The item part's dynamic values in their saved order ("_condition" ... "vec3f_active").
    bool io_item_state(archive_stream& ar);
    // The wear of the item: the hit power taken off when the class is breakable, clamped to
    // [0, 1] (a negative power mends it); always true.
    using centity::apply_hit;
    bool apply_hit(float power);
    void add_condition(float amount);
    // Copies: on the new copy (source given) and on the source once the copy exists.
    virtual void on_copy_activate(int how) { (void)how; }
    void on_copied(const uobject* source, uint32_t now_ms);
    void on_copy_made(uint32_t now_ms);
    // Taking the item into use: a user refused by takeable or by its inventory only hears the
    // begin-use notification; otherwise the used-by relation, the notification and the take
    // effects (the take sound, the impulse towards the taker). The end of use holds the use action
    // back for five frames.
    void start_use(uobject* user) override;
    void stop_use(uobject* user) override;
    // The parent hands the item to the taker; the take sound plays and the taken object's shell is
    // pushed towards the taker once. False when nothing was handed over.
    bool take_effects(uobject* holder, uobject* taker);
    // The replicated used-by relation from the item to its user.
    virtual void on_used_by(uobject* user);
    // Whether the item may be taken by the entity for the action (0 refuses; the action code when
    // the entity's inventory refuses it and nothing overrides that; otherwise 1). result starts at
    // 0 and takes the action code in that case. An entity that carries something of its own takes
    // only when forced; a busy taker only what is takeable or allowed while holding.
    virtual uint32_t shell_query(uobject* entity, uint32_t action, uint32_t& result, bool forced,
                                 uint8_t slot_hint);
    // The entity's use query stays callable on an item beside the take query above.
    using centity::shell_query;
    virtual bool take_allowed_while_holding() const { return false; }
    // The use key takes the item: usable when the user may take it now, and a take starts the
    // replicated use (the user's inventory receives it on every peer).
    bool can_be_used_by(uobject* user, uint32_t flag, bool& redirect) override;
    bool accepts_use_by(uobject* user, bool& secondary) override;
    void on_use_start(uobject* user) override;
    void use_texts(uobject* user, str_shared& first, str_shared& second) override;
    // Whether the user's inventory would take the item (count 1); true without an inventory.
    static bool inventory_accepts(uobject* user, inventory_item* item);
    uint32_t used_by_count = 0;
    // ---- class answers of the item part ----------------------------------------------------------
    // Holder-attachable by its class flag or by naming a holder locator for modes 0 or 1.
    bool is_holder_attachable() const {
        return item_params && ((item_params->flags & inventory_item_section::flag_holder_attachable) ||
                               !item_params->active_holder_attp.empty() || !item_params->holder_attp.empty());
    }
    bool is_holster_item() const {
        return item_params && (item_params->flags & inventory_item_section::flag_holster);
    }
    // How far the item is aimed (0 for items that do not aim) and the convergence it gives.
    virtual float aim_factor() const { return 0.0f; }
    float current_convergence() const {
        if (!item_params) return inventory_item_section::fixed_convergence;
        return item_params->convergence +
               (item_params->aimed_convergence - item_params->convergence) * aim_factor();
    }
    // In an inventory with something to count.
    bool in_inventory_with_count() const { return holder && get_count() != 0; }
    // The quick use takes one of a counted item: false when there is none left.
    bool consume_one() {
        const uint32_t n = get_count();
        if (n == 0) return false;
        set_count(n - 1);
        return true;
    }
    // Whether the holder's aim counts the item: only a counted item whose class flags the rule;
    // then always without an inventory (or one without an owner), else takeable when the
    // inventory's add-check would take it and the class's default answer otherwise.
    bool holder_aim_rule() const;
    // The item's own word on the taker's difficulty: true makes the difficulty factor 1.
    virtual bool difficulty_query(const uobject* taker, float& out, uint32_t extra) const {
        (void)taker, (void)out, (void)extra;
        return false;
    }
    // The taker's take factor: its per-difficulty "loot" over 128 (1 without such rules, or where
    // the item ignores difficulty); false without a taker, out untouched.
    bool difficulty_factor(const uobject* taker, float& out) const;
    // What the item is worth in trade: the price of its class's record in the game's item table
    // (boxes by their static-data key, at the ammunition factor); 0 without a record.
    virtual uint32_t trade_value() const;
    // The class's two icons from the game's item table; null without a record.
    ui_sprite* visual_record() const;
    ui_sprite* visual_record_alt() const;
    // Two items are of one trade class when their classes name the same pooled "hr_class".
    bool same_hr_class(const inventory_item* other) const {
        return other && other->item_params && item_params &&
               other->item_params->hr_class == item_params->hr_class;
    }

    // ---- placement on the holder --------------------------------------------------------------
    // Every update: an item that hangs on its parent without a bone follows the holder's locator
    // for its holder mode (0 "active_holder_attp", 1 "holder_attp", 2 "holder_attp1", any other
    // "holder_attp2"), offset by the inverse of its own locator ("active_item_attp" in mode 0,
    // "item_attp" otherwise); a bone attachment is placed by the bone.
    void place_on_holder();
    // The holder's mode for this item (0 in its hands); 1 where the holder keeps no hands.
    static uint8_t holder_mode(const uobject* holder, const inventory_item* item);
    // The transform of an item on a holder: the holder's world matrix, then its locator and the
    // item's. A missing or unknown locator keeps the matrix reached so far.
    static matrix holder_attach_xform(const matrix& holder_world, const skeleton_instance* holder_pose,
                                      const skeleton_instance* item_pose, uint8_t mode,
                                      const inventory_item_section& names);
    // The distance the item is used from: the entity's, 3 m where it gives none.
    float item_use_distance() const {
        return params && params->usage_distance > 0.0f ? params->usage_distance : 3.0f;
    }
    float condition = 1.0f;
    uint32_t just_cloned_until = 0;
    uint32_t copied_until = 0;
    uint16_t trade_weight = 0;
    uint8_t item_place = 0;
    uint8_t active = 0;
    uint8_t takeable = 0;
    uint8_t flag_b2 = 0;
    uint8_t flag_b6 = 0;
    uint8_t pending_activation = 0;
    uint8_t last_query_ok = 0;
    // Set when the item's stack went into another item of the receiver; the next configuration
    // load clears it.
    uint8_t load_mark = 0;
    uint8_t owner_flag_b3 = 0; // "flags0" bit 3, the owner's own object flag
    float config_fp32[6] = {0, 0, 0, 0, 0, 0};
    uint32_t config_u32[6] = {0, 0, 0, 0, 0, 0};
    uint32_t bp_flags_c = 0;
    uint32_t flags_active = 0;
    vec3f vec_active{0.0f, 0.0f, 0.0f};
    // Post-updates to wait without a parent before the spatial registration (0: none pending).
    uint8_t wish_spatial_register = 0;
    // An item the level's player lets go (or one let go with no player and nobody named) enters
    // the spatial database two post-updates later, once it has left the player's hands for good.
    void enter_spatial_db(const weak_ref& former_parent) override;
    void update_post(uint32_t time) override;

    // ---- the holder's movement ------------------------------------------------------------------
    // What the held item lets its holder do; the item classes that restrict it answer for
    // themselves.
    virtual bool allows_walk() const { return true; }
    virtual bool allows_run() const { return true; }
    virtual bool allows_sprint() const { return true; }
    virtual bool allows_jump() const { return true; }
    virtual bool allows_crouch() const { return true; }
    // The holder's movement changed: 2048 sprint, 15 direction or pace, 64 take-off, 128 airborne,
    // 256 landing.
    virtual void on_owner_move(uint32_t mask) { (void)mask; }
    // The holder's movement speed and weapon sway while the item is held.
    virtual float speed_factor() const { return 1.0f; }
    virtual float sway_factor() const { return 1.0f; }

    // ---- the hands ------------------------------------------------------------------------------
    // Drawing (action 0) or taking the hands for a use, putting away, a one-shot use. Each ends by
    // running the holder's hands again once the motion's time has passed (at the next update
    // without a motion).
    virtual void hands_enter(uint8_t action, bool fast);
    virtual void hands_leave();
    virtual void hands_use();
    // The running motion is cut short; no end report follows.
    virtual void hands_stop() { hands_motion = 0; }
    // Into or out of the hands at once, without a motion or a report.
    virtual void hands_enter_now() {
        hands_motion = 0;
        in_hands = true;
    }
    virtual void hands_leave_now() {
        hands_motion = 0;
        in_hands = false;
    }
    virtual void hands_poked() {}
    // A load took the saved weapon again; the classes that show state refresh it.
    virtual void notify_after_load() {}
    // A firearm that must not be lowered now (in the middle of a shot); items never must.
    virtual bool must_keep_hands() const { return false; }
    virtual bool refuses_leave(uint8_t action, uint8_t gasmask) const {
        return (void)action, (void)gasmask, false;
    }
    // Ready to be taken into the hands (the weapon classes answer by their state).
    virtual bool hands_ready() const { return true; }
    // May give the hands up for another item now.
    virtual bool can_switch() const { return true; }
    // A draw, holster or use under way.
    bool has_running_action() const { return hands_motion != 0; }
    // Whether the hands keys may change anything while this item is the thing in the hands.
    virtual bool accepts_key_actions() const { return true; }
    // Starts the item's own action of a slot kind (a weapon's left-hand throw, charge or lighter);
    // false where the item has no such action.
    virtual bool start_kind_action(uint8_t kind, uint32_t argument) {
        return (void)kind, (void)argument, false;
    }
    // The pending action a new one replaces.
    virtual void clear_pending_action() {}
    // A state in which the item is not lowered for the goggles.
    virtual bool blocks_goggles() const { return false; }
    // The time its running draw, holster or use still takes (ms); 0 when none runs.
    uint32_t remaining_action_time(uint32_t now_ms) const {
        return hands_motion != 0 && hands_report_due > now_ms ? hands_report_due - now_ms : 0u;
    }
    // Whether the item keeps its amount when the ammunition of its preset is cleared.
    virtual bool keeps_amount() const { return false; }
    // The item's amount was set from outside; classes that show or derive something from it follow.
    virtual void on_amount_changed() {}
    // The inventory's item commands 1-6, reached by slot kind; the item classes that take one
    // answer it, the others ignore it.
    virtual void on_item_command(uint32_t command) { (void)command; }
    // Whether the item, attached to source, may go to receiver, and giving it there. The plain
    // item goes whole where the receiver's inventory would take it.
    virtual bool can_be_given(uobject* source, uobject* receiver);
    virtual void give(uobject* source, uobject* receiver);
    // A network delivery's amount kept in the class's own field: false where the class keeps none.
    virtual bool take_received_count(float count) { return (void)count, false; }
    virtual bool take_received_amount(uint32_t amount) { return (void)amount, false; }
    virtual bool take_delivered_flag() { return false; }
    // Sends the end report when due; true when one was sent.
    bool deliver_hands_report(uint32_t now_ms);
    void update(uint32_t time, matrix& m) override;
    // Length of the hands motions (ms); 0 reports at the next update.
    uint32_t hands_motion_ms = 0;
    uint8_t hands_motion = 0; // 0 none, 1 entering, 2 leaving, 3 using
    bool in_hands = false;
    uint32_t hands_report_due = 0;

    // Layer views: the whole block and the item section.
    inventory_item_params* item_block = nullptr;
    const inventory_item_section* item_params = nullptr;
};

// The presentation layer of an item class whose block is Block.
template <class Class, class Block> class hud_item_binding : public Class {
  public:
    // A binding layer, not a class: the type record is Class's.
    using bound_class = Class;
    const item_slot_keys& slot_keys() const override { return Block::slot_keys(); }
    const hud_block* get_item_params_block() const override {
        return const_cast<hud_item_binding*>(this)->hud_item_block();
    }
    const device_section* own_device_keys() const override {
        if constexpr (requires(const Block& b) { static_cast<const device_section&>(b.own); }) {
            const Block* b = own_block();
            return b ? &b->own : nullptr;
        } else {
            return Class::own_device_keys();
        }
    }
    // Classes with their own get_class_params_block reach the block through it.
    Block* own_block() const {
        auto* self = const_cast<hud_item_binding*>(this);
        if constexpr (requires(Class & c) { c.get_class_params_block(); })
            return static_cast<Block*>(self->get_class_params_block());
        else
            return static_cast<Block*>(self->item_block);
    }
    hud_block* hud_item_block() override {
        Block* b = own_block();
        return b ? &Block::hud_of(*b) : nullptr;
    }
    // The item section of item blocks, the weapon section of weapon blocks.
    const void* get_description() const override {
        Block* b = own_block();
        return b ? Block::description_of(*b) : Class::get_description();
    }
};

// The classes that switch by their activation flag alone answer the shared activation operations
// with it.
#define ITEM_FLAG_ACTIVATION                                                                                 \
    bool activation_second() override {                                                                      \
        return switch_flag(true);                                                                            \
    }                                                                                                        \
    bool item_activate() override {                                                                          \
        return switch_flag(true);                                                                            \
    }                                                                                                        \
    bool item_deactivate() override {                                                                        \
        return switch_flag(false);                                                                           \
    }                                                                                                        \
    bool activation_sixth() override {                                                                       \
        return switch_flag(true);                                                                            \
    }                                                                                                        \
    void activation_seventh() override {                                                                     \
        switch_flag(false);                                                                                  \
    }

// A box of rounds of one ammunition class ("AMMO"): counted, taken, merged into boxes already
// carried, used as money when its class says so. Two boxes hold the same ammunition when their
// records' static-data keys are equal.
class ammo : public inventory_item {
  public:
    static constexpr const char* class_name = "ammo";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    bool activation_first() override { return switch_flag(true); }
    void activation_fourth() override { switch_flag(false); }
    bool constant_second() const override { return true; }
    // A box holds at most its class's number of rounds.
    int32_t class_maximum() const override { return item_params ? int32_t(item_params->slot_max_num) : -1; }
    // The count becomes n (an unset count is -1); a kind-5 box of the level's player tells the
    // player's count listeners.
    bool set_count(uint32_t n) override;
    // Unset reads as 0.
    uint32_t get_count() const override { return box_curr < 0 ? 0u : uint32_t(box_curr); }
    uint32_t get_cost() const override { return record() ? record()->cost : 0; }
    ammo* item_ammo() override { return this; }
    bool is_empty() const { return get_count() == 0; }
    // Boxes whose class flag 0x20 is set count their rounds toward the carried total.
    bool counts_toward_total() const override { return lead_flag(0x20); }
    uint32_t counted_rounds() const override { return counts_toward_total() ? get_count() : 0; }

    // The item part's configuration, the entity's, then the box's own ("box_min", "box_max",
    // "box_value"; a stored 0xFFFF value is unset).
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_box_config(archive_stream& ar);
    void save_box_config(archive_stream& ar);
    // The item's state, then "_box_curr" (0xFFFF unset).
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    const ammo_item_params* record() const { return static_cast<const ammo_item_params*>(item_block); }
    uint32_t kind_of() const { return record() ? record()->block.type : 0; }
    // The kind and icon a pickup notice shows: the item section's icon, else the item table's.
    hud_ammo_pickup hud_pickup() const {
        const ui_sprite* icon = item_params ? item_params->icon.sprite : nullptr;
        return hud_ammo_pickup{kind_of(), icon ? icon : visual_record()};
    }
    bool is_money() const { return record() && record()->is_money(); }
    uint16_t box_size() const { return record() ? record()->box_size : 0; }
    uint16_t magazine() const { return record() ? record()->magazine : 0; }
    uint16_t magazine_sell() const { return record() ? record()->magazine_sell : 0; }

    // The take factor of a taker: its difficulty's "loot" for balanced classes, "loot_money" for
    // the others (1 where the taker has no such rules); false without a taker.
    bool take_factor(const uobject* taker, float& out) const;
    // Taking the box into use: the count scaled by the taker's factor, never below one round.
    void on_use_begin(const uobject* taker);
    // The scaling, then the item's use.
    void start_use(uobject* user) override {
        on_use_begin(user);
        inventory_item::start_use(user);
    }
    // Whether the entity's inventory would take the box; false without an entity.
    bool can_be_taken_by(uobject* entity) const;
    // The heap's loaded rounds go into the taker's box of this box's key, up to its size; the
    // player sees what it took, and the heap keeps the rest. Answers the rounds moved.
    uint32_t take_heap_ammo(heap* loot, uobject* taker) const;
    uint32_t trade_value() const override;
    // 0 for no box of the same key; 1 when this box holds at most the other's count, else -1.
    int compare(const inventory_item* other) const;
    // Rounds of another box of the same key moved in up to the box size; false for any other item.
    bool merge_from(inventory_item* other);
    // Moves rounds from a counter into the box (up to its size; a box above it takes them all) and
    // lowers the counter; answers the rounds moved.
    uint32_t fill_from(uint32_t& counter);
    // Money boxes pay (request > 0) or receive (request <= 0); answers the count left when paying.
    uint32_t pay(int32_t& request);
    uint32_t money_amount() const { return is_money() ? get_count() : 0; }
    // The box of the same key among the taker's carried items, or null.
    ammo* find_same_box(uobject* taker) const;
    // Takes up to amount rounds into the taker's box of the same key: 1 when they went there (this
    // box is then merged), 0 when the taker has none and this box itself goes in with amount.
    uint32_t transfer_to(uobject* taker, uint32_t amount, bool suppress_notice);
    bool item_transfer_to(uobject* receiver, bool, bool, uint32_t max, bool silent) override {
        return transfer_to(receiver, max, silent) != 0;
    }
    // A box with rounds goes where the receiver would take it; its rounds join the receiver's box.
    bool can_be_given(uobject* source, uobject* receiver) override;
    void give(uobject* source, uobject* receiver) override;

    uint16_t box_min = 0;
    uint16_t box_max = 0;
    int32_t box_curr = -1; // rounds; -1 unset
    bool merged = false;   // its rounds went into another box; the item logic removes it
};

class arrow : public inventory_item {
  public:
    static constexpr const char* class_name = "arrow";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    bool activation_first() override { return switch_flag(true); }
    void activation_fourth() override { switch_flag(false); }
    bool constant_second() const override { return true; }
    // A quiver holds at most its class's number of arrows.
    int32_t class_maximum() const override { return item_params ? int32_t(item_params->slot_max_num) : -1; }
    arrow* item_arrow() override { return this; }
    weak_ref get_owner_ref() override {
        return missile.thrower.is_alive() ? missile.thrower : uobject::get_owner_ref();
    }
    bool set_count(uint32_t n) override {
        arrows = n;
        return true;
    }
    uint32_t get_count() const override { return arrows; }
    // Filed where its flight says while the flight knows, else where its node stands.
    void get_spatial_position(float (&out)[4]) const override {
        if (missile.knows_position)
            missile.thrown_part_position(out);
        else
            inventory_item::get_spatial_position(out);
    }
    // A replicated throw is taken only from the holder that has the object in its hands.
    bool can_be_thrown(uobject* thrower, uint8_t) override {
        return thrower && missile.is_held_by(thrower->get_self_ref(), false);
    }
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override {
        return missile.transfer_to(receiver, a, b, max, silent);
    }
    missile_weapon* as_missile() override { return &missile; }
    // An arrow is taken only at rest: never while it flies, never without someone asking.
    uint32_t shell_query(uobject* entity, uint32_t action, uint32_t& result, bool forced,
                         uint8_t slot_hint) override {
        result = 0;
        if (!entity || missile.is_flying()) return 0;
        return inventory_item::shell_query(entity, action, result, forced, slot_hint);
    }
    using inventory_item::shell_query;
    missile_weapon missile{this};
    uint32_t arrows = 0;
    // Shot from a crossbow: it flies from position along direction (speed below 0: the arrow's
    // own), sticks in what it strikes and delivers the shot's hit there.
    void apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                     uint8_t flags, float speed) override;
    void update(uint32_t time, matrix& m) override;
    // The hit the crossbow gave its shot: power, impulse and the firing class.
    float hit_power = 0.0f, hit_impulse = 0.0f;
    uint32_t source_class = 0xFFFFFFFFu;
    vec3f velocity{0.0f, 0.0f, 0.0f};
    uint32_t last_step = 0;
    static constexpr float default_speed = 90.0f;
    // A stack placed with its count; a stuck arrow keeps its place through a save.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

// What a taker takes from a loot heap, one amount per kind of expendable.
struct heap_amounts {
    uint32_t knife = 0, filter = 0, dynamite = 0, sdynamite = 0, fdynamite = 0, ldynamite = 0, arrow = 0,
             medkit = 0, claymore = 0, c4 = 0;
    bool operator==(const heap_amounts&) const = default;
};

// The take event's record: taker and heap ids, then the ten amounts in three 16-bit words (filter
// in 10 bits and arrows in 5; knife, the dynamite, sticky and flame dynamite in 3 bits each; the
// time-launcher dynamite in 5, medkit, claymore and C4 in 3), so larger amounts are cut to those
// widths. Ten bytes.
struct heap_take_event {
    uint16_t taker = 0xFFFF, heap = 0xFFFF;
    heap_amounts amounts;
    static constexpr uint32_t size = 10;
    void pack(uint8_t (&out)[size]) const;
    // False (the event left as it was) for a record shorter than size.
    bool unpack(const uint8_t* record, uint32_t length);
};

class heap : public inventory_item, public net_part {
  public:
    static constexpr const char* class_name = "heap";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    void activation_fourth() override { switch_flag(false); }
    bool constant_second() const override { return true; }
    heap* item_heap() override { return this; }
    bool is_put_away() const override { return throw_state != 1; }
    // A heap may be taken off its parent only while it is being dropped.
    bool can_be_taken_as_child() const override { return throw_state == 1; }
    // A thrown heap forgets its throw as well.
    void reset_delay(uint32_t now_ms) override {
        throw_time = 0;
        throw_marks[0] = throw_marks[1] = 0xFFFFFFFFu;
        inventory_item::reset_delay(now_ms);
    }
    uint32_t throw_time = 0;
    uint32_t throw_marks[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint8_t byte_value() const override { return value8; }
    bool set_count(uint32_t n) override {
        count = n;
        return true;
    }
    uint32_t get_count() const override { return count; }
    // A heap weighs as good as nothing in the inventory's sums.
    float amount() const override { return 1e-7f; }
    uint32_t count = 0;
    // A killed player's money drop: the amount, the replicated properties it was taken from
    // (0xFFFFFFFF none), the session slots of the killer and of the victim (0xFFFFFFFF none), and
    // whether it has been filled.
    uint32_t money_stor = 0;
    uint32_t money_prop_id = 0xFFFFFFFFu;
    uint32_t resp_prop_id = 0xFFFFFFFFu;
    uint32_t killer_idx = 0xFFFFFFFFu;
    uint32_t victim_idx = 0xFFFFFFFFu;
    bool filled = false;
    // What the heap offers its taker, one count per kind, each set as it is.
    void set_ammo_loaded(uint32_t n) { ammo_loaded = n; }
    void set_knife(uint32_t n) { knife = n; }
    void set_filter(uint32_t n) { filter = n; }
    void set_dynamite(uint32_t n) { dynamite = n; }
    void set_sdynamite(uint32_t n) { sdynamite = n; }
    void set_fdynamite(uint32_t n) { fdynamite = n; }
    void set_ldynamite(uint32_t n) { ldynamite = n; }
    void set_arrow(uint32_t n) { arrow = n; }
    void set_medkit(uint32_t n) { medkit = n; }
    void set_claymore(uint32_t n) { claymore = n; }
    void set_c4(uint32_t n) { c4 = n; }
    uint32_t ammo_loaded = 0, dynamite = 0, sdynamite = 0, fdynamite = 0, ldynamite = 0, medkit = 0;
    uint32_t filter = 0; // filter time, in seconds
    uint32_t knife = 0, arrow = 0, claymore = 0, c4 = 0;
    // 0 plain (and every kind but 1 and 2), 1 a killed player's money drop, 2 the sphere that
    // hands its contents to the players inside it every auto_delivery_timer ms.
    uint8_t heap_type = 0;
    uint32_t auto_delivery_timer = 0;
    // Kind 2 only: the heap switches its sphere on by itself on the level.
    bool active_on_level = false;
    // The trigger sphere: centre in object space and radius.
    vec4f sphere{0.0f, 0.0f, 0.0f, 0.0f};
    // The game-clock time before which the heap is not ready again after a use.
    uint32_t take_timer = 0;
    // The stack count, the eleven counts, the kind and its timer, the money drop's fields and the
    // sphere, after the item's own configuration; a level activation is kept for kind 2 alone.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The heap's own keys of the configuration, after the item's.
    bool load_heap_keys(archive_stream& ar);
    void save_heap_keys(archive_stream& ar);
    // Each requested amount becomes at most the heap's count of its kind.
    void heap_clamp_request(heap_amounts& a) const;
    // Using the heap takes from it instead of picking it up: the taker's firearms take its boxes,
    // the taker's inventory what fits of its first item of each kind, each capped by the heap's
    // count. An empty heap or a money drop goes afterwards; the heap is not ready again for 1000 ms.
    // A dying heap gives nothing more.
    void start_use(uobject* user) override;
    // Ready in a player's hands with something in it, once the use's second has passed.
    bool is_available() const override;
    // Hands the first live item of each kind on to the taker, with the amount asked of it, and
    // lowers the heap's count of the kind by what was asked (at most the count).
    void heap_give_contents(uobject* taker, const heap_amounts& a);
    // Whether the heap has nothing left that a taker looks at (the sticky, flame and launcher
    // dynamite do not count).
    bool heap_empty() const {
        return ammo_loaded == 0 && dynamite == 0 && medkit == 0 && filter == 0 && knife == 0 && arrow == 0 &&
               claymore == 0 && c4 == 0;
    }
    // The heap's part record (kind 15) of a take: the server keeps each amount within the heap's
    // counts (a dying heap refuses it) and takes it only from the sender's own player that passes
    // the use test. No peer sends one yet: every peer runs a take through the replicated use.
    net_part* get_net_part() override { return this; }
    // The use test of a heap lying in the level: a live taker that takes items, on a heap that is
    // not going and that nobody holds.
    bool can_be_used_by(uobject* user, uint32_t flag, bool& redirect) override;
    bool taken_by_subject() const override { return true; }
    bool gives_to(uobject* taker) override;
    bool accept_fields(uint32_t (&fields)[10]) override;
    void receive_fields(uobject* taker, const uint32_t (&fields)[10]) override;

    // A money drop is never offered to the use key: it is taken by walking into it.
    bool accepts_use_by(uobject* user, bool& secondary) override {
        if (heap_type == 1) return secondary = false, false;
        return inventory_item::accepts_use_by(user, secondary);
    }

    // The sphere of a delivery heap (kind 2) and of a money drop (kind 1, when it has a radius):
    // built where the heap lies as its configuration loads and moved after the heap on the game
    // thread when the heap is placed or falls later; its enter and leave reports keep the
    // occupants. A money drop is used at once by whoever walks in; a delivery heap serves every
    // occupant that passes the use test each auto_delivery_timer ms, the first time
    // first_delivery_ms after it was switched on.
    static constexpr uint32_t first_delivery_ms = 299;
    void start_sphere(uint32_t now_ms);
    void stop_sphere();
    bool sphere_on() const { return trigger_form != nullptr; }
    // 0 entered, 1 left (the sphere's reports); deliver_due the delivery the update found due.
    static constexpr uint32_t deliver_due = 0x48454150u;
    // The update saw the heap away from where its sphere stands (sphere_at).
    static constexpr uint32_t sphere_moved = 0x48454151u;
    vec3f sphere_at{0.0f, 0.0f, 0.0f};
    std::atomic<bool> move_posted{false};
    // The sphere to the heap's placement; on the game thread, where physics actors move.
    void follow_sphere();
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    // Watches the delivery's time on any thread and hands the delivery to the game thread.
    void update(uint32_t time, matrix& m) override;
    void destroy() override;
    // The occupants are copied under the lock and served outside it: a use may raise a leave
    // report of its own.
    void deliver(uint32_t now_ms);
    uint32_t next_delivery = 0xFFFFFFFFu;
    std::atomic<bool> delivery_posted{false};
    spin_lock occupants_lock;
    u_small_vector<weak_ref, 4> occupants;
    ref_ptr<ref_counted> trigger;
    cform_restrictor* trigger_form = nullptr;
    entity_physics_owner trigger_owner;

    uint8_t throw_state = 0;
    uint8_t value8 = 255;
    const void* own_params = nullptr;
    item_anim anim{this};
    item_anim* item_anim_part() override { return &anim; }
    bool can_be_thrown(uobject* thrower, uint8_t) override {
        return thrower && missile.is_held_by(thrower->get_self_ref(), false);
    }
    // Whether anything moved is kept for the heap's own later questions. A money drop never moves
    // into another inventory: it is only taken from where it lies.
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override {
        if (heap_type == 1) return false;
        const bool moved = missile.transfer_to(receiver, a, b, max, silent);
        last_query_ok = moved ? 1 : 0;
        return moved;
    }
    missile_weapon* as_missile() override { return &missile; }
    missile_weapon missile{this, 1}; // a heap falls as loot does
    item_fsm fsm{this};
};

// The map's motion part and machine hand their ends, inputs and switches to the map.
class map_anim : public item_anim {
  public:
    explicit map_anim(player_map* m);
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    player_map* map;
};
class map_fsm : public item_fsm {
  public:
    explicit map_fsm(player_map* m);
    bool on_input(uint32_t action, uint32_t flags, uint32_t extra) override;
    void switch_state(uint8_t s, int arg) override;
    player_map* map;
};

// States of the map: 0 hidden, 1 to 4 held in pose 0 to 3, 5 the flame pose, 7 drawing, 8 to 11
// putting away from pose 0 to 3, 12 to 19 between poses, 20 and 21 into the flame pose, 22 and 23
// out of it. Toggle A holds a lighter over the map, toggle B turns it to its other side.
class player_map : public inventory_item {
  public:
    static constexpr const char* class_name = "player_map";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    bool constant_second() const override { return true; }
    // The map opens on the hands' own code for it.
    bool answers_action(uint32_t code) const override { return code == 19; }
    player_map* item_player_map() override { return this; }
    // The player holding the map hears it shown (taken into the hands) and put away.
    void hands_enter(uint8_t action, bool fast) override;
    void hands_leave() override;
    void hands_enter_now() override;
    void hands_leave_now() override;
    bool is_put_away() const override { return fsm.state == 0; }
    bool is_hiding() const override { return fsm.state >= 8 && fsm.state <= 11; }
    bool is_busy() const override { return fsm.state >= 2 && fsm.state <= 26; }
    bool is_idle() const override { return fsm.state < 7 || fsm.state > 11; }
    bool guard_b() const override { return fsm.state <= 2 || (fsm.state >= 12 && fsm.state <= 17); }
    bool guard_c() const override { return fsm.state < 2; }
    item_fsm* item_state_machine() override { return &fsm; }
    map_anim anim{this};
    map_fsm fsm{this};
    item_anim* item_anim_part() override { return &anim; }

    // ---- the poses ------------------------------------------------------------------------------
    // The columns of the transition table a request sets: draw or put away, A on, A off, B on,
    // B off, the flame pose, the scripts' close.
    enum : uint8_t {
        request_draw = 0,
        request_a_on = 1,
        request_a_off = 2,
        request_b_on = 3,
        request_b_off = 4,
        request_flame = 5,
        request_close = 6
    };
    static constexpr uint8_t no_state = 27;
    static constexpr uint16_t no_pending = 0x1B1B;
    // The two inputs that turn the toggles (the swap option exchanges them).
    enum : uint32_t { input_toggle_a = 29, input_toggle_b = 30 };
    // The class's motions and sounds (null for a map made without its record).
    const player_map_section* own_keys() const;
    // The first set request, lowest column first, takes the current pose's entry: the state it
    // runs in (low byte of pending) and the pose it ends in (high byte); a column without an entry
    // is only cleared. One request a run; none while drawing, putting away or between poses.
    void process_requests();
    void request(uint8_t column) {
        requests[column] = 1;
        process_requests();
    }
    // The motion (or the pose's loop) and sound of the state entered; 0 clears the requests and
    // both toggles. A motion that will tell no end ends the step at once.
    void switch_state(uint8_t s, int arg);
    // The pose's loop by the holder's pace; the name played.
    str_shared play_move_loop(uint8_t s);
    void on_anim_end(const str_shared& name, uint32_t mark);
    // Pressed in a pose: 29 turns A, 30 turns B. Never taken from the holder.
    bool on_input(uint32_t action, uint32_t flags);
    // Taken out into the hands (drawn from state 0) and put away (from a pose); a map put away
    // twice says so and cleans up all the same.
    void open_map();
    void close_map();
    // The record's "start_wick" and "stop_wick" events of the map's motions light the lighter's
    // flame over it and put it out; the rest are the item's.
    void on_hud_motion_event(const str_shared& event, float time) override;
    void put_out_flame();
    // The right page's picture (the record's "map_texture") under the texts of the HUD item.
    void update_textures();
    // The scripts' flame pose (from a pose with the lighter lit) and their close out of it.
    uint8_t pose_after() const {
        return uint8_t(pending >> 8) != no_state ? uint8_t(pending >> 8) : fsm.state;
    }
    void request_flame_pose() {
        if (pose_after() == 2 || pose_after() == 4) request(request_flame);
    }
    void request_close_pose() {
        if (pose_after() != 5) return;
        requests[request_flame] = 0;
        request(request_close);
    }
    bool load_config(archive_stream& ar, uint16_t version) override;
    uint16_t pending = no_pending;
    uint8_t requests[7] = {};
    bool toggle_a = false, toggle_b = false;
    // The input settings' option that exchanges the two toggles' inputs.
    bool swap_inputs = false;
    // The compass: the arrow's angle on the page (radians, 0 to 2 pi) turns towards the way point
    // as seen from the view, the faster the further it is off; the HUD item gets the way's
    // direction for the frame. Nothing moves without a way point.
    void update_pointer(player_map_hud& hud, float dt);
    float pointer_angle = 0.0f;
    // The arrow came to rest since the way point was last missing (told once).
    bool pointer_settled = false;
    // The needle's bearing was told since the arrow came to rest.
    bool needle_told = false;
    // What the map told its holder: the lighter over it lit, the page turned (B).
    bool lighter_lit = false;
    uint8_t map_flag = 0;
    // The HUD's map mode the poses ask for (kept here until the HUD takes it).
    bool map_mode = false;
    sound_ref transition_sound;
    // The news of a changed text: the record's two sounds at the holder (each not started again
    // while it still plays) and, with the page turned to the texts, its camera track.
    void announce();
    sound_ref announce_sounds[2];

    // ---- the task texts ---------------------------------------------------------------------------
    // One text of the notebook: its key, 1 a header (else a task line), and its place.
    struct map_text {
        str_shared key;
        uint8_t type = 0;
        uint8_t order = 0;
    };
    static constexpr uint32_t max_texts = 65535;
    // Kept sorted by order (a text joins after the ones of its order); either changes the texts
    // the first-person map shows. Removing takes every text of the key and keeps the order.
    void add_text(const str_shared& key, uint8_t type, uint8_t order);
    void remove_text(const str_shared& key);
    // The motion's end, the requests made since the last run, then the console's text changes for
    // the level player's map.
    void update_post(uint32_t time) override;
    // The texts ride after the item's state: whether they changed, their count (checked against
    // the bytes left), then each key, type and order.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // "[k1 k2 ...]" for the log.
    std::string text_keys() const;
    u_vector<map_text> texts;
    bool texts_changed = false;
};

class weapon_item : public inventory_item {
  public:
    static constexpr const char* class_name = "weapon_item";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    bool constant_second() const override { return true; }
    bool is_replicable() const override { return false; }
    bool is_active() const override { return fsm.state == 1; }
    // Plain attachments (sights, silencers) are passive: a firearm takes an active item's answer
    // at once and a passive one's only when no active item answers.
    virtual bool is_passive() const { return true; }
    // What the item changes of the firearm it hangs on, by the firearm's static-data key: the
    // sound of an action from the firearm's record (1 shot, 2 golden shot, 3 echo, 5 draw,
    // 6 holster, 8 reload, 18 deafening), whether the record silences the echo and its AI type.
    // An item without a record for the firearm gives no sound, keeps the echo and gives no AI
    // type (0xFFFFFFFF); the weights' factors are skipped (negative), no spring motion (0xFFFF).
    enum weight_kind : uint8_t { weight_shot, weight_aim, weight_track };
    virtual const sound_ref* action_sound_for(uint32_t action, uint32_t host_key) const;
    virtual bool suppresses_echo(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && !s->need_echo;
    }
    virtual uint32_t shoot_ai_type_for(uint32_t host_key) const { return sdata_snd_shoot_ai_type(host_key); }
    virtual float weight_factor(weight_kind kind, bool survival) const;
    // Every hit reaches a weapon item 0.01 weaker (never below 0).
    bool hit(hit_desc& h) override;
    // The item's own record of its class (null for a block of another class): its shooting
    // figures, weights, priority and the host weapons' overrides.
    const weapon_item_section* item_data() const;
    // The item's override record for the host of this static-data key, or null.
    const weapon_sdata* find_sdata(uint32_t host_key) const {
        const weapon_item_section* d = item_data();
        return d ? d->find_sdata(host_key) : nullptr;
    }
    // A tuning number of the host's record; -1 without one.
    float sdata_number(uint32_t host_key, weapon_sdata::number n) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->numbers[n] : -1.0f;
    }
    bool sdata_need_offset(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->need_offset : false;
    }
    bool sdata_need_echo(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->need_echo : true;
    }
    bool sdata_can_long_idle(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->can_long_idle : true;
    }
    uint32_t sdata_snd_shoot_ai_type(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->snd_shoot_ai_type : 0xFFFFFFFFu;
    }
    // The host's state motion for a selector, its camera track; null or the empty name without
    // the host's record.
    const weapon_motion_anim* sdata_motion(uint32_t host_key, const str_shared& state, uint32_t id) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->find_motion(state, id) : nullptr;
    }
    const str_shared& sdata_motion_track(uint32_t host_key, const str_shared& state, uint32_t id) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->motion_track(state, id) : no_name();
    }
    // An idle or lock motion of the host's record, null when its base name is empty.
    const anim_variant* sdata_variant(uint32_t host_key, weapon_sdata::variant v) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && !s->variants[v].base.empty() ? &s->variants[v] : nullptr;
    }
    // A sound of the host's record when it names one the sound system knows.
    const sound_ref* sdata_sound(uint32_t host_key, weapon_sdata::sound k) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && !s->sounds[k].name.empty() ? &s->sounds[k] : nullptr;
    }
    // The overlay names of the host's record for a selector (0: default view, 1: aim, 2: left hand).
    const str_shared& sdata_hturn(uint32_t host_key, uint32_t id, uint8_t which) const {
        const weapon_sdata* s = find_sdata(host_key);
        const weapon_default_anim* d = s ? s->default_anim(id) : nullptr;
        if (!d) return no_name();
        return which == 0 ? d->hturn_name : which == 1 ? d->hturn_aim_name : d->hturn_lh_name;
    }
    const str_shared& sdata_steam_particles(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->steam_particles : no_name();
    }
    const str_shared& sdata_lock_shoot_track(uint32_t host_key, bool aimed) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? (aimed ? s->lock_aim_shoot_track : s->lock_shoot_track) : no_name();
    }
    matrix sdata_hud(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->hud : weapon_sdata::no_hud_pose();
    }
    const anim_variants* sdata_left_hand(uint32_t host_key, uint32_t id) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s ? s->left_hand_table(id) : nullptr;
    }
    const shot_particles_params* sdata_doubletap_particles(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && s->need_doubletap_particles ? &s->doubletap_particles : nullptr;
    }
    bool sdata_has_motion_variants(uint32_t host_key, const str_shared& state) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && s->has_motion_variants(state);
    }
    bool sdata_has_default_anim_variants(uint32_t host_key) const {
        const weapon_sdata* s = find_sdata(host_key);
        return s && s->has_default_anim_variants();
    }
    static const str_shared& no_name() {
        static const str_shared none;
        return none;
    }
    // A mounted engine keeps its host's air tank full.
    virtual bool keeps_tank_full() const {
        const weapon_item_section* d = item_data();
        return d && d->engine_mode;
    }
    virtual const str_shared* spring_motion_name() const {
        const weapon_item_section* d = item_data();
        return d ? &d->anim_mainspring_pos : nullptr;
    }
    float aim_track_accrue() const {
        const weapon_item_section* d = item_data();
        return d ? d->aim_track_accrue : 0.0f;
    }
    float aim_track_falloff() const {
        const weapon_item_section* d = item_data();
        return d ? d->aim_track_falloff : 0.0f;
    }
    // Released: the attachment link, the state machine, the animation.
    item_anim anim{this};
    item_fsm fsm{this};
    item_anim* item_anim_part() override { return &anim; }
    void* attachment_slot = nullptr;
    weak_ref attached_to;
};

class weapon_item_laser : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_laser";
    using base_class = weapon_item;
    const void* own_params = nullptr;
    // The sight is drawn by the HUD model, which is set up for it when wanted; without one there
    // is nothing to switch.
    void switch_laser(bool on) {
        if (chud_item* v = anim.get_visual()) v->laser = on ? 1 : 0;
    }
    // After the item's own: the first-person lights.
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    // On an NPC's weapon the sight asks for every frame: its pair follows the weapon.
    uint32_t update_mask(uint32_t time) override;

    // The record's lights (null for a record without them).
    const laser_desc* laser() const;
    // The weapon the sight hangs on, and who holds that weapon.
    weapon* host() const;
    uobject* holder() const;
    // Lit while the level's player holds the host in first person with lasers on: the lights at
    // the host's first-person model's "loc_laser", its own offsets by the host's key.
    bool view_wanted();
    void update_view();
    // The lit sight's beam measured from its near light and handed to the level under the player
    // (id -1); taken back from the level once the sight is dark.
    void update_view_beam(const laser_desc& d);
    void take_view_beam_back();
    laser_lights view_lights;
    bool view_lit = false;
    bool view_beam_shown = false, view_beam_told = false;

    // The record's third-person pair (null for a record without one).
    const third_person_laser_desc* third_desc() const;
    // Shown while an NPC (not the level's player) holds the host drawn and is out of its calm
    // state; a set override answers its value instead.
    bool ray_wanted();
    // The pair switched and placed on this thread; its beam measured on the task pool.
    void update_third();
    // Returns once this sight's measuring task has run or was dropped.
    void finish_ray_task();
    static void ray_task(void* self);
    third_person_laser third;
    weak_ref ray_holder;
    std::atomic<uint32_t> ray_tasks{0};
    bool ray_wanted_last = false, ray_override = false, ray_override_value = false;
    // The pending task measures for this answer.
    bool ray_task_wanted = false;
    // Said once per lighting: the first measured beam.
    bool beam_told = false;
    // The pair's beam as the level keeps it (under this sight, id -1), while it is lit.
    void submit_third_beam(const matrix& parent);
    void take_third_beam_back();
    light_ray third_beam;
    bool third_beam_shown = false;
};

// The underbarrel items take the shot over while their host is in the underbarrel mode
// (mode_active); their tube holds its own rounds, loaded through a store of the holder's boxes and
// stacks (`noobe_ammo_store`).
class weapon_item_noobetube : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_noobetube";
    using base_class = weapon_item;
    noobe_launcher launcher;
    uint32_t current_slot() const { return launcher.current_slot(); }
    bool is_passive() const override { return false; }
    void set_mode_active(bool on) { mode_active = on ? 1 : 0; }
    bool mode_on() const { return mode_active != 0; }
    void set_loaded(uint32_t on) { loaded = on != 0; }
    bool is_loaded() const { return loaded != 0; }
    void apply_class_params(const uobject_params* p) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    uint8_t loaded = 0;
    uint8_t mode_active = 0;
};

class weapon_item_noobegun : public weapon_item {
  public:
    static constexpr const char* class_name = "weapon_item_noobegun";
    using base_class = weapon_item;
    noobe_gun_part gun;
    bool is_passive() const override { return false; }
    void set_mode_active(bool on) { mode_active = on ? 1 : 0; }
    bool mode_on() const { return mode_active != 0; }
    void set_loaded(uint32_t on) { loaded = on != 0; }
    bool is_loaded() const { return loaded != 0; }
    void apply_class_params(const uobject_params* p) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    uint8_t loaded = 0;
    uint8_t mode_active = 0;
};

// ---- the bindings of item blocks ---------------------------------------------------------------

// "AMMO": the block and the uobject_params.
struct init_ammo {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        o->params = p;
        o->item_block = b;
    }
};
// The block, the uobject_params and the item section.
struct init_item {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_ammo::bind(o, b, p);
        o->item_params = b ? &b->item : nullptr;
    }
};
// The same as Base, then the object takes the values its class's own section gives it.
template <class Base> struct init_with_class_values {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        Base::bind(o, b, p);
        if (b) o->take_class_values(b->own);
    }
};
// The same and one section of the class ("HEAP", "WEAPON_ITEM_LASER").
struct init_item_with_section {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_item::bind(o, b, p);
        o->own_params = b ? &b->own : nullptr;
    }
};
