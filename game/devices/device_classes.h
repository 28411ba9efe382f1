// The devices, lamps and explosives: the device base and its classes, the dynamite family (thrown
// weapons), the claymore mine and the lamps. Their behaviour arrives with the device subsystem.
#pragma once

#include "core/compression/half.h"
#include "game/devices/cexplosive.h"
#include "game/entity/entity_classes.h"
#include "game/weapons/weapon_classes.h"

class inventory;
class device;
class gasmask;
class render_light;
class cform_restrictor;
struct balance_set;

// The device's first-person motion part: the end of each motion drives the device's machine.
class device_anim : public item_anim {
  public:
    explicit device_anim(device* d);
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    device* owner_device;
};

// The device's machine: busy in states 1, 2, 6 and 7, told to the holder's inventory; a switch
// runs the device's entry actions.
class device_fsm : public item_fsm {
  public:
    explicit device_fsm(device* d);
    bool evaluate_busy(uint8_t s, int arg) const override;
    void switch_state(uint8_t s, int arg) override;
    void on_busy_changed(bool b) override;
    // The held device's own keys (the charger's stroke and meter) come through its machine.
    bool on_input(uint32_t action, uint32_t flags, uint32_t extra) override;
    device* owner_device;
};

// States of a device: 0x7F never switched, 0 off, 1 dressing, 2 removing, 3 worn (the idle motion
// loops), 4 the action; 5 to 9 are the classes' own.
class device : public inventory_item {
  public:
    static constexpr const char* class_name = "device";
    using base_class = inventory_item;
    enum : uint8_t { st_off = 0, st_dressing = 1, st_removing = 2, st_worn = 3, st_action = 4 };
    // A change of holder reaches the device part later, from the game's event list: the entity's
    // own detach work first, then the device call queued.
    void before_detach(uobject* parent) override;
    void after_attach(uobject* parent) override;
    // The device part's handler of a change of holder; its work arrives with the device subsystem.
    void on_holder_changed() { ++holder_changes; }
    uint32_t holder_changes = 0;

    bool is_active() const override { return fsm.state == 3; }
    bool is_hidden() const override { return fsm.state == 0 || fsm.state == item_fsm::state_none; }
    bool is_hiding() const override { return fsm.state == 2; }
    // Taking out, putting away and the two use motions.
    bool is_busy() const override {
        const uint8_t s = fsm.state;
        return s == 1 || s == 2 || s == 6 || s == 7;
    }
    // Taking the device out of the inventory, and the device at work.
    bool is_taking_out() const { return fsm.state == 1; }
    bool is_in_use() const override { return fsm.state == 4; }
    // Worn: the idle motion loops.
    bool is_worn() const { return fsm.state == 3; }
    device* item_device() override { return this; }
    bool constant_second() const override { return true; }
    bool has_hud_visual() const override { return anim.visual.get() != nullptr; }
    bool reset_hud_animation() override {
        anim.reset();
        return true;
    }

    // ---- the machine --------------------------------------------------------------------------
    // The record's device keys (empty ones for a class without a record).
    const device_section& keys() const;
    // Dressing: the dress motion (or, silent, the idle one) with its effects; removing: the remove
    // motion, and its track and sound unless the device was off or removing already; worn: the
    // idle motion.
    virtual void switch_state(uint8_t s, int arg);
    virtual void on_anim_end(const str_shared& name, uint32_t mark);
    // Put on through the motions; only the level's player (or a device held by no one) dresses,
    // anyone else just marks it active.
    virtual bool activate();
    virtual bool activate_instant();
    virtual bool activate_at_once();
    virtual bool deactivate_device();
    virtual bool deactivate_at_once();
    // Taken into and out of the hands by dressing and removing: the hands hear at the motion's end,
    // or at once when no motion runs (worn at once, or not dressed here at all).
    void dress_through_hands(uint8_t action, bool fast);
    void remove_through_hands();
    bool start_action() {
        switch_state(4, 1);
        return true;
    }
    // An action of the holder's while the device is in the hands (flags: bit 0 pressed, bit 1
    // released); true when the device took it. Devices take none of their own.
    virtual bool on_held_input(uint32_t action, uint32_t flags) {
        (void)action, (void)flags;
        return false;
    }
    // The object's use, ignored while the device is off (but taken before it was ever switched).
    void use(uobject* other) override;
    // The named motion event: the dress effects when it is the record's event_dress.
    void on_hud_motion_event(const str_shared& event, float time) override;

    virtual bool on_dressed_instantly() { return false; }
    virtual str_shared play_dress_anim() { return play_variant(keys().dress_anim); }
    virtual str_shared play_idle_anim() { return play_variant(keys().idle_anim); }
    virtual void play_idle_track() { start_track(keys().camera_track_idle, false); }
    virtual str_shared play_remove_anim() { return play_variant(keys().remove_anim); }
    bool is_dressing() const { return fsm.state == 1; }
    bool is_removing() const { return fsm.state == 2; }
    virtual void on_worn() { play_idle_anim(); }
    virtual void play_dress_effects(bool from_event);
    virtual void on_dress_finished() { play_idle_track(); }
    virtual void on_remove_started();
    virtual void on_remove_finished() {}
    virtual void refresh_worn() {
        if (!is_worn()) return;
        play_idle_anim();
        play_idle_track();
    }
    // Whether the holder is the level's player, or neither exists: only then are the dress and
    // remove motions, tracks and sounds the player's to see and hear.
    bool held_by_level_player() const;
    // A random variant of the named motion (the model's "<name>0" ... "<name>7" beside the name);
    // the name played, empty when nothing plays.
    str_shared play_variant(const str_shared& base);
    // The variants of a base name the first-person model knows (the name alone without a model).
    void variants_of(const str_shared& base, anim_variant& out) const;
    void start_track(const str_shared& track, bool restart);
    // A one-shot sound at the holder; whether it started.
    virtual bool play_once(const str_shared& sound);

    void update_post(uint32_t time) override;
    void apply_class_params(const uobject_params* p) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The machine's state and the class's flags word go with the item's: a device worn (or, the
    // night vision, switched on) at a save is so again after the load. A step under way is kept
    // as its end, since no motion runs on from a save.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    static uint8_t settled_state(uint8_t s);
    // The flags a class keeps in the save (none in the base), and their return.
    virtual uint32_t saved_flags() const { return 0; }
    virtual void load_flags(uint32_t flags) { (void)flags; }

    device_anim anim{this};
    device_fsm fsm{this};
    item_anim* item_anim_part() override { return &anim; }
    sound_ref idle_sound;
    bool silent_mode = false;
    // The motion the last play asked for, and whether the first-person model has it (a motion it
    // lacks ends after a short wait, which says nothing of its looping).
    str_shared last_motion;
    bool motion_known = false;
    // The idle motions that did not loop, told once per name.
    str_shared unlooped_idle;
    uint32_t device_value = 0;
    void* device_refs[2] = {nullptr, nullptr};
};

// States beyond the device's: 4 pumping, 5 the meter shown, 6 the meter coming in, 7 going out.
class charger : public device {
  public:
    static constexpr const char* class_name = "charger";
    using base_class = device;
    enum : uint8_t { st_pumping = 4, st_meter = 5, st_meter_in = 6, st_meter_out = 7 };
    static constexpr float max_pump_buffer = 0.1f;
    static constexpr float stroke_speed = 0.0005f; // buffer per ms while a stroke runs
    static constexpr float drain_speed = -0.0003f; // and after it
    // The inputs the charger takes in hand: a stroke, the meter, putting it away.
    enum : uint32_t { input_pump = 29, input_meter = 33, input_put_away = 76 };
    charger* item_charger() override { return this; }
    // Room for another stroke: what it holds and builds up stays below full by one stroke.
    bool can_charge() const { return 1.0f - 0.1f * charge_step > charge + pending_charge; }
    uint32_t count_query() const override { return can_charge() ? 1u : 0u; }
    bool is_charging() const { return fsm.state == st_meter || fsm.state == st_meter_in; }
    bool charge_query() const override { return can_charge(); }
    bool in_second_state() const override { return fsm.state == 3; }
    bool is_busy() const override { return fsm.state != 0; }
    bool is_idle() const override { return !device::is_busy(); }
    bool guard_b() const override { return guard_c(); }
    bool guard_c() const override { return fsm.state != st_pumping; }
    item_fsm* item_state_machine() override { return &fsm; }
    void after_attach(uobject* parent) override { centity::after_attach(parent); }

    const charger_section* own_keys() const {
        return item_block ? &static_cast<const charger_params*>(item_block)->own : nullptr;
    }
    float low_battery_border() const { return own_keys() ? own_keys()->low_battery_border : 0.0f; }
    // The charge the holder can spend: what is held and what the running stroke built up.
    float available() const { return charge + pending_charge; }
    // The charge set (kept in [0, 1]); the stroke's buffer gives up what the charge took over.
    void set_voltage(float v);
    // The torch and the goggles spend amount x factor; below the border the holder is warned once.
    void discharge(float amount, float factor, bool player);
    // The end of a stroke: its charge added; full ends the pumping with the handle up.
    void pump_step();
    // A held input: true when the charger took it.
    bool on_input(uint32_t code, bool pressed);
    bool on_held_input(uint32_t action, uint32_t flags) override {
        return on_input(action, (flags & 1u) != 0);
    }
    bool toggle_meter = false; // the input settings' toggle option
    // Taken out, the charger's voltage is shown again before it dresses; put away, its handle
    // goes down.
    bool activate() override;
    bool deactivate_device() override;
    // The hands take it out and put it away through its motions; the report follows the motion.
    void hands_enter(uint8_t action, bool fast) override;
    void hands_leave() override;
    void switch_state(uint8_t s, int arg) override;
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    str_shared play_idle_anim() override;
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The charge rides in the item's first dynamic value ("_voltage").
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void take_class_values(const charger_section& own) { charge_step = own.charge_step; }

    // ---- the long idle --------------------------------------------------------------------------
    // Held full and still for the class's time, the charger plays one of its long idle motions
    // with that motion's camera track; moving, a stroke or a change of state ends it.
    void update_long_idle(uint32_t dt_ms);
    // Still in the hand (worn) where the last call found the holder; the level's player only
    // while its HUD is drawn.
    bool holder_still();
    void start_long_idle();
    void stop_long_idle();
    bool long_idle_playing = false;
    float still_time = 0.0f; // s
    float holder_position[3] = {0.0f, 0.0f, 0.0f};
    str_shared long_idle_motion;

    // The charge (0 to 1), the running stroke's buffer (0 to 0.1) and the class's stroke in tenths.
    float charge = 0.0f;
    float pending_charge = 0.0f;
    float charge_step = 0.0f;
    float needle = 1.0f;
    float pump_speed = 0.0f;
    bool low_warned = false;
    uint32_t low_battery_notices = 0, voltage_notices = 0;
    uint32_t last_pump_update_ms = 0;
};

class filter : public device {
  public:
    static constexpr const char* class_name = "filter";
    using base_class = device;
    filter* item_filter() override { return this; }
    bool constant_first() const override { return false; }
    bool constant_third() const override { return true; }
    bool is_put_away() const override { return device::is_put_away() || fsm.state == 2 || fsm.state == 3; }
    bool set_count(uint32_t n) override {
        amount_left = float(n);
        return true;
    }
    // The amount rounded to the nearest whole; an amount that is no count (NaN, below zero) counts
    // nothing and one beyond the range counts the most.
    uint32_t get_count() const override;
    float amount_left = 0.0f;
    item_fsm* item_state_machine() override { return &fsm; }
    // The device's configuration, then the spare time ("timer"); a time that is no amount holds
    // nothing.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The most spare time the stock holds (s): the class's sixth integer value.
    float capacity() const { return item_params ? float(item_params->u32_params[5]) : 0.0f; }
    // A filter picked up gives at least this much (s), and is refused with less room than it.
    static constexpr float min_pickup_time = 60.0f;
    // What a picked-up filter of timer seconds gives at the taker's difficulty factor: at least the
    // minimum, never more than the room under the taker's maximum.
    static float time_given(float timer, float factor, float room);
    // The taker's filter stock other than `besides`, or null.
    static filter* stock_of(const uobject* taker, const filter* besides);
    bool refuses_taker(const uobject* taker) const override;
    // Picked up: the time goes into the stock the taker carries (true), or this filter becomes
    // the stock with what it gives (false).
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override;
    // A filter change is the filter's dress: the holder's worn mask stops breathing for it and,
    // at the dress motion's end, takes the spare time in (forced); the filter is then done.
    bool activate() override;
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    str_shared play_idle_anim() override { return str_shared(); }
    // The hands take the filter for one change: its dress, then the use ends.
    void hands_enter(uint8_t action, bool fast) override;
    gasmask* holder_mask() const;
    uint32_t changes = 0;
    // Seconds added (or, negative, taken), the stock kept in [0, capacity].
    void add_time(float seconds) {
        const float t = amount_left + seconds;
        const float cap = capacity();
        amount_left = !(t > 0.0f) ? 0.0f : t > cap ? cap : t;
    }
};

class gasmask : public device {
  public:
    static constexpr const char* class_name = "gasmask";
    using base_class = device;
    bool can_scale() const override { return false; }
    gasmask* item_gasmask() override { return this; }
    bool inventory_accepts_override(const uobject*) const override { return true; }
    void before_detach(uobject* parent) override { centity::before_detach(parent); }
    void after_attach(uobject* parent) override { centity::after_attach(parent); }
    bool is_put_away() const override { return device::is_put_away() || fsm.state == 3; }
    item_fsm* item_state_machine() override { return &fsm; }
    // Released: the wearer, the breathing sound; then the device's parts.
    sound_ref breath_sound;
    weak_ref wearer;
    // The mounted filter: seconds left, and what it held when mounted (0: none mounted). Both
    // ride in the first two item parameters ("current_time", "total_time"); the time left never
    // passes the capacity, and a value that is no amount (NaN, below zero) holds nothing.
    float filter_time = 0.0f;
    float filter_capacity = 0.0f;
    bool load_config(archive_stream& ar, uint16_t version) override {
        if (!device::load_config(ar, version)) return false;
        filter_capacity = config_fp32[1] > 0.0f ? config_fp32[1] : 0.0f;
        filter_time = config_fp32[0] > 0.0f
                          ? (config_fp32[0] < filter_capacity ? config_fp32[0] : filter_capacity)
                          : 0.0f;
        return true;
    }
    void save_config(archive_stream& ar) override {
        config_fp32[0] = filter_time;
        config_fp32[1] = filter_capacity;
        device::save_config(ar);
    }

    // ---- wearing it -----------------------------------------------------------------------------
    // Most a mounted filter holds when the holder sets none (s).
    static constexpr float default_max_filter_time = 300.0f;
    static constexpr float max_consumed_time = 3000.0f;
    // The class's own keys (null for a mask made without its record).
    const gasmask_section* mask_keys() const {
        return item_block ? &static_cast<const gasmask_params*>(item_block)->own : nullptr;
    }
    float max_filter_time() const {
        const gasmask_section* k = mask_keys();
        return k ? float(k->max_filter_time) : default_max_filter_time;
    }
    // The cracked-glass stage of the health now; none while the glass is whole.
    const gasmask_health_set* glass_stage() const {
        const gasmask_section* k = mask_keys();
        return k ? gasmask_section::find_health_set(k->health_sets, health) : nullptr;
    }
    // Hits wear the mask down but never break it at once: a hit as strong as what is left leaves
    // a hundredth. A new glass stage is told.
    bool hit(hit_desc& h) override;
    // A new glass stage: its particles on the view of the level player wearing it, else in the
    // world where the mask is; its sound either way.
    void play_stage_effects(const gasmask_health_set& stage);
    // The spare filter of the holder's inventory, or null.
    filter* spare_filter() const;
    // Moves spare filter time into the mask: only when forced or nearly empty (below 1 ms) is
    // time taken, up to the room under the maximum; otherwise the spare is cut so the two
    // together fit the filter's capacity. False without a spare filter.
    bool mount_filter(bool force);
    // Hands what is left back to the spare filter (within its capacity) and empties the mask.
    void return_filter_time();
    // The seconds the mask breathes away over dt ms at the consumption factor, which moves
    // towards its target at its rate; the time left stays in [0 (0.001 in a network game), 3000].
    void consume(uint32_t dt_ms, bool network_game);
    // What scripts ask of the mask's filter use: the consumption factor moves to a target at a rate
    // per second; a usage override ("vs_effect", the fourth item parameter) of 0 or more stands in
    // for the computed usage; the reset puts both back.
    void set_consumption_factor(float value, float ms) {
        factor_target = value;
        factor_rate = 1000.0f / (ms > 0.001f ? ms : 0.001f);
    }
    void set_usage_override(float value) { config_fp32[3] = value; }
    void reset_consumption() {
        consumption_factor = factor_target = 1.0f;
        factor_rate = 0.0f;
        config_fp32[3] = -1.0f;
    }

    // The mask's usage of the picture: the "vs_effect" override when it is 0 or more, else the
    // class's curve over the filter time left (0 without a curve).
    float usage_value() const;
    // The final merge's gas-mask value follows the level player's worn mask; cleared when it
    // comes off.
    void refresh_effect();
    void clear_effect();
    // The glass of the health now, given to the renderer's two gas-mask textures for the level's
    // player; a name already shown is not given again.
    void bind_glass();
    str_shared glass_shown[2];
    // The first-person model shows the crack of the glass stage now: every stage's crack bone is
    // hidden, then the stage's own shown (when it has none the model knows, the first stage's above
    // its threshold, else the last's).
    void update_crash_bones();
    static void show_crash_bones(const gasmask_section& k, skeleton_instance& model, float health);

    void switch_state(uint8_t s, int arg) override;
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    void on_worn() override;
    bool activate() override;
    bool activate_at_once() override;
    bool deactivate_device() override;
    bool deactivate_at_once() override;
    // The hands put it on and take it off through its motions; the report follows the motion.
    void hands_enter(uint8_t action, bool fast) override;
    void hands_leave() override;
    void hands_enter_now() override;
    void hands_leave_now() override;
    void update_post(uint32_t time) override;
    // The device state before the last switch ("LAST_STATE").
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    // The holder's rules of the game's difficulty (null for a holder without them).
    virtual const balance_set* difficulty_rules() const;
    // Run out: with spare time the filter is changed (through the hands' filter change where the
    // difficulty says so, else by the player's own key; at once for a holder without rules), else
    // the mask comes off (later, while the hands are busy). The time left after such a take-off
    // is the class's.
    void on_filter_spent();
    // Broken while worn, on a difficulty that takes it off then: the hands take it off, once.
    bool take_off_broken();
    // Below the critical usage time the low-filter sound plays once, again after a rise above it.
    void warn_low_filter();
    bool low_filter_warned = false;
    void take_off_spent();
    // The HUD's gas-mask display for the level's player: on as the mask is worn (with the blink
    // track unless put on silently), off as it comes off.
    void show_hud_display(bool on);
    // A spent filter's take-off: its camera track and sound, the display off and the wearer told.
    void play_take_off_effects();
    void on_remove_started() override;
    // Put on at once, the mask is worn a millisecond later, without its motions' effects.
    bool on_dressed_instantly() override;
    void silent_activation_cb();
    // The take-off due time passed: cleared (none is 0xFFFFFFFF).
    void on_set_off_gasmask() { take_off_timemark = 0xFFFFFFFFu; }
    uint32_t take_off_timemark = 0xFFFFFFFFu;
    void destroy() override;
    enum : uint32_t {
        flag_auto_off = 1,
        flag_no_consumption = 2,
        flag_off_on_death = 4,
        flag_off_toggle = 8
    };
    uint32_t mask_flags = 0;
    bool take_off_pending = false;

    // ---- another mask met ---------------------------------------------------------------------
    // A glass gone past its last stage is no mask to take.
    bool broken() const {
        const gasmask_section* k = mask_keys();
        return k && !k->health_sets.empty() && health < k->health_sets.back().threshold;
    }
    // The taker's own mask, when it has one that is not this.
    gasmask* own_mask_of(const uobject* taker) const;
    // Worth the swap: this glass is above the threshold of the crack the own mask shows (a whole
    // own mask is never swapped).
    bool better_than(const gasmask& own) const {
        const gasmask_health_set* stage = own.glass_stage();
        return stage && health > stage->threshold;
    }
    // A broken mask is refused outright; a taker with a mask takes this one only for a better one,
    // and only while its own is off or worn (not in a step).
    uint32_t shell_query(uobject* entity, uint32_t action, uint32_t& result, bool forced,
                         uint8_t slot_hint) override;
    using inventory_item::shell_query;
    bool refuses_taker(const uobject* taker) const override;
    // The use hint offers the swap only when it is worth it.
    void use_texts(uobject* user, str_shared& first, str_shared& second) override;

    // ---- the network game's take of a mask --------------------------------------------------
    // A held use begins the take: the user is told the mask's replace interval; its release, when
    // a take began, ends it and sends the take-and-release action every peer runs. The mask swap
    // (the alternative use) sends its own action. Alone, the hold is the plain use.
    void on_use_start_hold(uobject* user) override;
    void on_hold_end(uobject* user) override;
    void use_hold(uobject* other) override;
    void use_hold_release(uobject* other) override;
    // A press on a mask worth the user's own sends the swap ahead of the take; every peer then
    // takes the user's worn mask off, so that the take can put it down in this one's place.
    void use(uobject* other) override;
    void item_action_c(uobject* user) override;
    uint32_t replace_interval_ms() const { return mask_keys() ? mask_keys()->replace_interval : 0u; }
    bool net_activation = false;
    // Every peer takes the mask and lets it go (the user's start and end of use).
    static constexpr uint32_t net_take_and_release = 2;

    uint8_t previous_state = item_fsm::state_none;
    float consumption_factor = 1.0f;
    float factor_target = 1.0f;
    float factor_rate = 0.0f;
    bool filter_change = false;
    uint32_t last_update_ms = 0;
};

class lighter : public device {
  public:
    static constexpr const char* class_name = "lighter";
    using base_class = device;
    bool is_active() const override { return fsm.state == 4 || fsm.state == 5; }
    bool constant_fourth() const override { return false; }
    // The lighter has no first-person model of its own yet, so its dress and remove motions are
    // empty: taken out it is in the hand and lit at once (1, 3, then 4), put away it is off at once
    // (2, then 0), and the weapon that held it beside itself is told it is back in its place (also
    // when it was off already).
    bool item_activate() override;
    bool item_deactivate() override;

    // ---- the flame ------------------------------------------------------------------------------
    // The class's own keys (null for a lighter made without them).
    const lighter_section* own_keys() const {
        const lighter_section* k =
            item_block ? &static_cast<const lighter_params*>(item_block)->own : nullptr;
        return k && k->present ? k : nullptr;
    }
    // The left hand's cues light the flame and put it out, as the first-person motion's events do
    // where the lighter has one.
    void on_left_hand_cue(left_hand_cue cue, weapon& by) override;
    // The record's start and stop events light and put out the flame; its idle event is taken here;
    // the rest are the device's.
    void on_hud_motion_event(const str_shared& event, float time) override;
    // Only for a player holder: the flame lit (or out) and its sound unless it is still playing.
    void start_wick();
    void stop_wick();
    // Without a first-person model the wick sits where a hand holds it in the level player's
    // drawn view (a screen point low on the right, at arm's length), else at the holder's eyes;
    // false without a player holder with a view.
    bool wick_place(vec3f& wick, wick_view& view) const;
    static constexpr float wick_screen_x = 0.35f, wick_screen_y = -0.4f, wick_reach = 0.4f;
    // The flame leans each frame; the way lean is cleared first, so a way point gone stops it at
    // once.
    void update_post(uint32_t time) override;
    void apply_class_params(const uobject_params* p) override;
    void switch_state(uint8_t s, int arg) override;
    void destroy() override;
    hud_wick wick;
    sound_ref on_sound, off_sound;
    // What the holder was told of the flame.
    bool lit_told = false;
    uint32_t swallowed_events = 0;
};

class medkit : public device {
  public:
    static constexpr const char* class_name = "medkit";
    using base_class = device;
    static constexpr uint32_t max_ampoules = 5;
    static constexpr uint32_t no_ampoule = 255;
    medkit* item_medkit() override { return this; }
    bool constant_first() const override { return false; }
    bool constant_fifth() const override { return false; }
    bool is_busy() const override { return true; }
    // The item's amount is its number of ampoules.
    bool set_count(uint32_t n) override {
        set_ampoule_count(n);
        return true;
    }
    uint32_t get_count() const override { return ampoule_count(); }
    // Bits 0 to 4 of the mask stand for the five ampoules.
    bool has_no_ampoules() const { return (ampoule_mask & 0x1Fu) == 0; }
    uint32_t ampoule_count() const { return uint32_t(__builtin_popcount(ampoule_mask & 0x1Fu)); }
    // The lowest min(n, 5) ampoules, the rest gone.
    void set_ampoule_count(uint32_t n) { ampoule_mask = lowest_bits(n); }
    static uint32_t lowest_bits(uint32_t n) { return n >= max_ampoules ? 0x1Fu : (1u << n) - 1u; }
    // A kit whose ampoules are all used goes once it leaves its holder.
    bool destroy_on_detach() const override { return has_no_ampoules(); }
    uint32_t ampoule_mask = 0;
    uint32_t get_cost() const override { return own_keys() ? own_keys()->cost : 0; }
    const medkit_section* own_keys() const {
        return item_block ? &static_cast<const medkit_params*>(item_block)->own : nullptr;
    }

    // ---- using it -----------------------------------------------------------------------------------
    // The ampoule a draw r (0 to 32767) picks: the (r mod count + 1)-th present one from bit 0;
    // no_ampoule for an empty mask.
    static uint32_t pick_ampoule(uint32_t mask, uint32_t r);
    // The ampoule a holder other than the level's player spends: the highest of a mask filled
    // from bit 0; no_ampoule for an empty mask.
    static uint32_t highest_filled(uint32_t mask);
    // n more ampoules into the mask, the lowest free ones first (only as many as are free).
    static uint32_t fill_ampoules(uint32_t mask, uint32_t n);
    // What a picked-up kit of n ampoules gives at the taker's factor: rounded, never below 1.
    static uint32_t scaled_ampoules(uint32_t n, float factor);
    // The injection: picks the ampoule used and plays its own variant of the record's motion
    // (variant i belongs to ampoule i; a variant the model lacks falls back to the first).
    str_shared play_dress_anim() override { return play_injection(); }
    str_shared play_injection();
    // The idle is the injection's end; nothing loops.
    str_shared play_idle_anim() override { return str_shared(); }
    // Spends the ampoule the injection picked (the level's player), or the highest one (anyone
    // else); an empty kit spends nothing.
    void spend_ampoule();
    // The heal at the record's event: the holder's regeneration boost, the idle track, the
    // replicated heal. Given once per injection; an injection whose motion tells no event heals at
    // its end.
    void heal();
    // An empty kit is not put to use.
    bool activate() override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    // The hands take the kit for one injection: the kit's own motion, then the use ends.
    void hands_enter(uint8_t action, bool fast) override;
    // The taker's per-difficulty medkit factor (1 for a taker without difficulty rules); false
    // without a taker.
    bool medkit_factor(const uobject* taker, float& out) const;
    // Picked up: the ampoules (at the taker's factor) go into the kit the taker carries, which
    // answers true; a taker with none keeps this kit with that many.
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override;
    // An empty kit is never taken.
    bool refuses_taker(const uobject* taker) const override;
    // The count of "ampulas_num" (at most 5) fills the mask from bit 0; the used ampoule rides
    // in the item's state ("_used_amp").
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    uint32_t used_ampoule = no_ampoule;
    bool healed = false;
    uint32_t heals = 0;
};

class nightvision : public device {
  public:
    static constexpr const char* class_name = "nightvision";
    using base_class = device;
    nightvision* item_nightvision() override { return this; }
    bool is_active() const override { return fsm.state == 3 || fsm.state == 5; }
    bool in_special_state() const override { return (vision_word & 1u) != 0; }
    bool is_put_away() const override { return device::is_put_away() || fsm.state == 3; }
    // The vision changes a moment later, through the game's delayed calls: on turns the current
    // mode over, off clears it at once and confirms it then.
    bool item_activate() override {
        queue_toggle();
        return (vision_word & 1u) != 0;
    }
    bool item_deactivate() override {
        vision_word &= ~uint64_t(1);
        request_switch(false);
        return (vision_word & 1u) != 0;
    }
    // Each kind of silent switch is queued once: a second request within the millisecond takes
    // the place of the first.
    void queue_toggle();
    void request_switch(bool on);
    // The two silent switches' bodies: the mode turned over, and the mode asked for.
    void silent_activation() { apply_switch(!is_on()); }
    void silent_state_setting() { apply_switch(requested_on); }
    // The state takes effect; the wearing player hears it, and the light and its idle track come
    // on unless there is no power. A switch the wearer asked for tells it the night vision changed
    // (its torch darkens); a loaded game's goggles coming on again (restoring) leave the torch as
    // the save had it.
    void apply_switch(bool on, bool restoring = false);
    bool requested_on = false;
    // ---- the fades (only for the viewed wearer) ------------------------------------------------
    // Switched on over the fade-in track, lit at its end; back from a power loss the same without
    // touching the switch; switched off (or, quick, darkened by a power loss) over a fade-out. A
    // fade that has no track to show ends at once.
    void fade_in();
    void fade_back_in();
    void fade_out(bool quick);
    // The toggle of the fades: off when on, else on.
    void toggle_fade() { is_on() ? fade_out(false) : fade_in(); }
    // The ends of the fades.
    void on_fade_in_end();
    void on_fade_in_end_silent();
    void on_fade_out_end();
    // The record's motion events: the activate event switches the wearer's vision on and fades
    // the picture out, the deactivate one switches it off and fades in, the drop event ends the
    // motion worn; every event goes on to the device.
    void on_hud_motion_event(const str_shared& event, float time) override;
    // A track of the record's, owned by the goggles, with its end when one is given; null when it
    // cannot play (no name, no camera, not the viewed wearer).
    camera_track_player* start_own_track(const str_shared& name, const delegate& end);
    void stop_own_track(const str_shared& name);
    uint32_t fades_in = 0, fades_out = 0;
    // Bit 0 on, bit 2 the charge under the warning, bit 3 under the cut-off: no power.
    uint64_t vision_word = 0;
    enum : uint64_t { nv_on = 1u, nv_low = 4u, nv_dead = 8u };
    bool is_on() const { return (vision_word & nv_on) != 0; }
    bool is_low() const { return (vision_word & nv_low) != 0; }
    bool is_dead() const { return (vision_word & nv_dead) != 0; }

    const nightvision_section* own_keys() const {
        return item_block ? &static_cast<const nightvision_params*>(item_block)->own : nullptr;
    }
    // The charge the wearer read this frame: under "threshold_off" (strictly) there is no power and
    // a lit light goes dark, keeping the switch on; power back lights it again. Going low (under
    // "threshold_warning") with power left plays "snd_lowbat" once, again only after the charge
    // has risen to both thresholds.
    void set_power_level(float level);
    // The spot light, made disabled with the class's values; lit and placed at the camera only
    // while the wearer is the one viewed.
    void create_light();
    void light_on();
    void light_off();
    void place_light();
    void apply_class_params(const uobject_params* p) override;
    void update_post(uint32_t time) override;
    // A switch still queued must not run on a destroyed device.
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    // Switched on at a save, the goggles light again once their wearer is back in the level (the
    // light and the tracks need the viewed wearer, which a load has not placed yet).
    uint32_t saved_flags() const override { return uint32_t(vision_word & (nv_on | nv_low | nv_dead)); }
    void load_flags(uint32_t flags) override;
    bool relight_due = false;
    render_light* light = nullptr;
    ref_ptr<ref_counted> light_hold;
    bool lowbat_played = false;
    uint32_t lowbat_plays = 0;
};

class shield : public device {
  public:
    static constexpr const char* class_name = "shield";
    using base_class = device;
    bool constant_fourth() const override { return false; }
};

// The claymore mine: carried as a device, set down armed (or placed armed by the level), it watches
// a box in front of it and, when an enemy of whoever set it walks in or out, clicks and fires its
// fragments after its delay; destroyed by damage it goes off too, once. It goes "delay_destroy"
// after its explosion. States of its machine: 0 free, 3 armed, 8 tripped.
class claymore : public device {
  public:
    static constexpr const char* class_name = "claymore";
    using base_class = device;
    void before_detach(uobject* parent) override { centity::before_detach(parent); }
    template <class B> void set_class_params(B* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        claymore_item = item_params;
        claymore_own = b ? &b->own : nullptr;
    }
    // Activated by whoever lays it; the activator is its owner when it has no thrower.
    bool activate_by(const activation_record& r) override;
    bool deactivate() override {
        activation = 0;
        return true;
    }
    uint8_t byte_value() const override { return value8; }
    bool set_count(uint32_t n) override {
        count = n;
        missile.stack_count = uint16_t(n > 0xFFFFu ? 0xFFFFu : n);
        return true;
    }
    uint32_t get_count() const override { return count; }
    uint32_t count = 0;
    uint8_t value8 = 255;
    uint8_t activation = 0;
    uobject_link activator;
    const inventory_item_section* claymore_item = nullptr;
    const claymore_section* claymore_own = nullptr;
    // A replicated throw is taken only from the holder that has the object in its hands.
    bool can_be_thrown(uobject* thrower, uint8_t) override {
        return thrower && missile.is_held_by(thrower->get_self_ref(), false);
    }
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override {
        return missile.transfer_to(receiver, a, b, max, silent);
    }
    sound_ref arm_sound;
    missile_weapon* as_missile() override { return &missile; }
    missile_weapon missile{this, 9}; // a laid mine keeps a group of its own
    shooter shoot{this, true};       // a mine fires along its one transform
    counted_refs_part attachments;
    weak_ref links[2];
    void* mine_refs[7] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    // ---- setting it down ------------------------------------------------------------------------
    // The hands' one use of the mine: one of the stack is set down where its holder stands.
    void hands_use() override;
    // One mine (a copy while more are carried) leaves the holder for the ground at its feet, facing
    // its heading, "claymore_v_offset" above its origin; it arms once it lies there, its holder the
    // one who set it. False when not held or none is left.
    bool place_from_holder();
    // The pose a mine is set down in before the actor: the actor's heading only, upright.
    static matrix placement_pose(const matrix& actor, float v_offset);
    void update(uint32_t time, matrix& m) override;
    bool arm_when_placed = false;

    // ---- arming, tripping, the explosion ---------------------------------------------------------
    static constexpr uint8_t st_free = 0, st_armed = 3, st_tripped = 8;
    // Armed where it lies: the trigger box made in front of it.
    void arm();
    // Back to free (also the tripped state's entry): no trigger, not active.
    void set_mine_state(uint8_t s);
    uint8_t mine_state() const { return fsm.state; }
    // Someone entered (0) or left (1) the trigger: an enemy of the one who set it trips it.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    // Whether a live actor in the trigger sets the mine off: a live initiator counts it an enemy.
    bool trips_on(const uobject* actor) const;
    // Clicks and queues the explosion "delay_exp" later (its lead taken off, never before now).
    void trip();
    // The fragments, the recoil, the sound; the mine goes "delay_destroy" later. Once only.
    void explode(const weak_ref& by);
    // One of the mine's sounds at the point (the echo bound to the mine itself) with what the AI
    // hears of it: the initiator there, as the record's explosion sound type, for five seconds.
    // Nothing for an empty name.
    static bool emit_sound(const str_shared& name, claymore& mine, const vec3f& at, const weak_ref& initiator,
                           bool echo);
    // The queued calls' bodies ("claymore:on_explode", "claymore:on_destroy").
    void on_explode_cb() { explode(weak_ref()); }
    void on_destroy_cb();
    // Who set it: the thrower, else the level's activator.
    weak_ref initiator() const;
    void make_trigger();
    void drop_trigger();
    bool has_trigger() const { return trigger_form != nullptr; }
    void die(const weak_ref& killer) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    matrix firepoint_xform = matrix::identity();
    matrix trigger_offset = matrix::identity();
    vec3f trigger_size{0.5f, 0.5f, 0.5f};
    bool active_on_level = false;
    bool active = false;
    bool in_water = false;
    bool exploded = false;
    uobject_link water_zone;
    ref_ptr<ref_counted> trigger;
    cform_restrictor* trigger_form = nullptr;
    // The trigger's reports come to the mine through the entity manager.
    entity_physics_owner trigger_owner;
};

// The thrown explosive: lit in the hand, thrown, flying on its physics shell and exploding when its
// fuse runs out (or on impact, when its record says so). States of its machine: 0 idle in the
// hands, 29 the quick throw (then 14), 67 lighting, 68 holding unlit, 69 holding lit, 70 throwing,
// 71 the alternative throw, 72 thrown (then 0 again for the rest of a stack).
class dynamite : public weapon {
  public:
    static constexpr const char* class_name = "dynamite";
    using base_class = weapon;
    // Above this a replicated or scripted time to explosion means none.
    static constexpr uint32_t max_throw_time_ms = 30000;
    dynamite() { bind_explosive(); }
    bool constant_third() const override { return true; }
    // Armed, then thrown along the record's direction.
    bool activate_by(const activation_record& r) override {
        explosive.activate(r.activator);
        const normal16_vec d = normal16_unpack(r.packed_direction);
        missile.launch({d.x, d.y, d.z}, 1);
        return true;
    }
    bool deactivate() override {
        explosive.deactivate();
        return true;
    }
    bool allows_root_motion(uint32_t) const override { return true; }
    // Explosives keep the entity's own answer.
    weak_ref get_owner_ref() override { return uobject::get_owner_ref(); }
    weapon_family family() const override { return weapon_family::dynamite; }
    // An empty stack shows nothing, whatever the class names.
    bool has_model() const override { return missile.stack_count != 0 && weapon::has_model(); }
    bool is_put_away() const override { return weapon::is_put_away() || missile.thrown_state != 0; }
    bool is_put_away_or_leaving() const override { return is_put_away() || fsm.state == 70; }
    bool is_idle() const override { return fsm.state != 70 && weapon::is_idle(); }
    bool is_busy() const override {
        const uint8_t s = fsm.state;
        return weapon::is_busy() || s == 67 || s == 69 || s == 71 || s == 72;
    }
    bool set_count(uint32_t n) override {
        missile.stack_count = uint16_t(n > 0xFFFFu ? 0xFFFFu : n);
        return true;
    }
    uint32_t get_count() const override { return missile.stack_count; }
    dynamite* item_dynamite() override { return this; }
    // Stuck on a living target the stick moves with it; otherwise the entity's own flag.
    bool wants_kinematic() const override { return missile.is_stuck() || weapon::wants_kinematic(); }
    // The weapon section is kept by two layers, beside two sections of the dynamite layers.
    template <class B> void set_class_params(B* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
        shoot.params = b ? &b->weapon.shooter : nullptr;
        explosive_weapon = weapon_params;
        explosive_own = b ? &b->own : nullptr;
        explosive.params = explosive_own ? &explosive_own->explosive : nullptr;
        explosive.class_params = explosive_own ? &explosive_own->explosive_class : nullptr;
    }
    const weapon_section* explosive_weapon = nullptr;
    // A replicated throw is taken only from the holder that has the object in its hands.
    bool can_be_thrown(uobject* thrower, uint8_t) override {
        return thrower && missile.is_held_by(thrower->get_self_ref(), false);
    }
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override {
        return missile.transfer_to(receiver, a, b, max, silent);
    }
    const dynamite_section* explosive_own = nullptr;
    missile_weapon* as_missile() override { return &missile; }
    missile_weapon missile{this};

    // ---- the machine --------------------------------------------------------------------------
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    // The hands' quick throw.
    void hands_use() override;
    // The lighter's start event lights the first-person lighter.
    void on_hud_motion_event(const str_shared& event, float time) override;
    // The first-person model while it is up in the hands, else null.
    dynamite_hud_item* hud_model();
    // Lights the fuse (nothing once exploded or while it burns), with a new throw transform when
    // asked.
    virtual void light_fuse(bool new_transform);
    // Where the next throw starts: the holder's heading at its throwing height, else the object's
    // own placement.
    void compute_throw_transform();
    // Throws this one or, from a stack, a copy that takes the fuse over. False when the holder does
    // not hold it or nothing could be thrown.
    bool throw_now(bool hiding, bool keep_transform, bool blank);
    // The throw itself, on the thrown object: placed at the transform, told its time to explosion
    // (ms; none at or beyond max_throw_time_ms), released from the holder and sent flying.
    void execute_throw(const weak_ref& thrower, const matrix& transform, uint32_t time_left, float speed,
                       bool alternative, bool blank, bool from_launcher);
    // Which of the eight direction sets an explosion at this bearing from the view shows (degrees,
    // 0 straight ahead, positive to the right).
    static uint8_t direction_set_for(float degrees);
    // The player's direction particles of the explosion: the set by bearing, the water or ground
    // pair, the gas mask's name when it is worn, a delay growing with the distance. False (nothing
    // to show) beyond the record's distance, for a set past the record's list or an empty name.
    struct direction_choice {
        str_shared name;
        uint32_t delay_ms = 0;
        uint8_t set = 0;
    };
    static bool choose_direction_particles(const dynamite_section& d, const vec3f& from_player,
                                           const vec3f& player_forward, bool gas_mask, bool water,
                                           direction_choice& out);
    // At the blast (and from the blast's hits, once the cooldown has passed): the level's player sees
    // which side it came from.
    void spawn_direction_particles();
    // A replicated throw, taken once the host has checked that the thrower holds it: flags bit 0
    // hiding, 1 keep the transform, 2 blank, 3 the alternative throw, 4 from a launcher. The place
    // is kept within a throw's reach of the thrower, the angles and speed to finite values, a time
    // to explosion at or past max_throw_time_ms (or -1) to none.
    void apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                     uint8_t flags, float speed) override;
    static constexpr float max_throw_reach = 3.0f;
    // Struck or landed: explodes when armed and the record wants it on contact.
    void on_impact(const vec3f& normal, bool water);
    bool hit(hit_desc& h) override;
    void die(const weak_ref& killer) override;
    // Refused while it flies, burns or has no asker.
    bool pickup_allowed(const uobject* asker) const;

    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    // The named callbacks of the explosive part.
    void do_on_explode() { explosive.do_on_explode(); }
    void do_on_real_explode() { explosive.do_on_real_explode(); }
    void do_on_explode_end() { explosive.do_on_explode_end(); }
    void do_stop_light() { explosive.do_stop_light(); }

    matrix throw_xform = matrix::identity();
    int32_t box_value = -1;
    uint32_t launch_timer = 0;
    bool launched = false;
    bool armed = true;
    uint32_t last_part_time = 0;
    bool pending_throw = false;
    // The flight waits for the object to leave its holder and have its shell.
    bool release_pending = false;
    vec3f release_velocity{0.0f, 0.0f, 0.0f};
    // The body last pushed, and until when a rebuilt shell takes the push again.
    const void* release_body = nullptr;
    uint32_t release_until = 0;
    static constexpr uint32_t release_window_ms = 500;
    // The copy last thrown from this stack.
    weak_ref last_thrown;
    struct hooks : cexplosive_hooks {
        explicit hooks(dynamite* d) : owner(d) {}
        bool explosive_random_frags() const override {
            return owner->explosive_own && owner->explosive_own->need_rnd_frags;
        }
        weak_ref explosive_initiator() const override;
        void explosive_on_explode() override;
        void explosive_after_explode() override;
        dynamite* owner;
    } explosive_hooks{this};
    cexplosive explosive{this, make_member_delegate<&dynamite::do_stop_light>(this, delegate::tag_entity)};
    cexplosive* as_explosive() override { return &explosive; }
    // Wires the part to this object's callbacks and hooks.
    void bind_explosive();

  protected:
    // Plays a motion of the machine's; without one to wait for, the step ends at once.
    void play_own(const str_shared& name, uint8_t mark);

  private:
    void release_now();
};

// The sticky charge: the primary attack lights and throws it as a plain stick; the secondary holds
// it unlit (state 68) and throws it blank (71, on the record's blank-throw event), so it flies,
// sticks and waits until an impact rule, a hit or a fire sets it off.
class sticky_dynamite : public dynamite {
  public:
    static constexpr const char* class_name = "sticky_dynamite";
    using base_class = dynamite;
    template <class B> void set_class_params(B* b, uobject_params* p) {
        dynamite::set_class_params(b, p);
        sticky_own = b ? &b->own : nullptr;
    }
    const sticky_dynamite_section* sticky_own = nullptr;
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    // Where the charge rests once stuck: the contact point moved in along the flight by the depth;
    // the sticky keeps its own forward axis, squared up.
    virtual matrix stick_pose(const vec3f& contact, const vec3f& normal, const vec3f& flight,
                              float depth) const;
    // The blank throw left the hand in this state 71: its motion's end throws nothing more.
    bool blank_thrown = false;

    // ---- sticking -------------------------------------------------------------------------------
    // In flight the charge looks along its way each frame (from where the last frame left it, and
    // on past where it is now by the reach): what it meets there it sticks to, at rest where it
    // struck, its shell frozen, and waits there for its fuse or its detonator.
    void update(uint32_t time, matrix& m) override;
    bool test_flight();
    // Held at the pose its class takes on the surface; in: the entity struck (empty: the level).
    void stick_at(const vec3f& contact, const vec3f& normal, const vec3f& flight, const weak_ref& in);
    static constexpr float stick_reach = 0.15f; // m past the frame's end
    vec3f flight_from{0.0f, 0.0f, 0.0f};
    vec3f flight_dir{0.0f, 0.0f, 0.0f};
    bool flight_known = false;
    // Stuck in an entity, the charge rides along with it: its pose in the entity's frame, taken when
    // it sticks and again when a save brings it back.
    bool stuck_frame_known = false;
    matrix stuck_local = matrix::identity();
    // Takes the pose in the frame of what it is stuck in; false when it is stuck in the level.
    bool take_stuck_frame();
    // Keeps a stuck charge at its place on what it is stuck in (frozen, moved with it).
    void hold_stuck();
    // Ms until its fuse sets it off; -1 when nothing burns.
    int32_t time_to_explosion() const;
    // Where it stuck rides in the state: a stuck charge loads stuck, frozen at its place, its fuse
    // burning on from the time it had left.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

// The remote charge: no fuse at all (lighting schedules nothing, so it can always be picked up
// again); thrown onto a surface it lies flat on it, and the stack's detonation sets off the charge
// it placed last.
class c4_dynamite : public sticky_dynamite {
  public:
    static constexpr const char* class_name = "c4_dynamite";
    using base_class = sticky_dynamite;
    template <class B> void set_class_params(B* b, uobject_params* p) {
        sticky_dynamite::set_class_params(b, p);
        c4_own = b ? &b->own : nullptr;
    }
    const c4_dynamite_section* c4_own = nullptr;
    void light_fuse(bool new_transform) override;
    // Up along the surface's normal, forward across it from the charge's right axis.
    matrix stick_pose(const vec3f& contact, const vec3f& normal, const vec3f& flight,
                      float depth) const override;
    // The charge this stack placed and has not set off yet; null when there is none.
    c4_dynamite* placed_charge() const;
    // Sets the placed charge off now and forgets it; false (nothing happens) without one.
    bool detonate();
    // The charge action of the weapon in the holder's hands: argument 0 throws one charge of the
    // carried stack (the holder remembers it as placed); any other sets the placed charge off and
    // forgets it. False when there is nothing to throw or to set off.
    static bool charge_action(::inventory& holder, uint32_t argument);
};

// The lamp's light as its configuration gives it: checked at load (outside bytes), a bad one
// leaves the lamp dark with a line saying why.
struct lamp_params {
    uint8_t type = 1; // a light type, 1 to 15
    float range = 8.0f;
    float cone = 1.0471976f; // the full opening, radians
    vec4f color = {1.0f, 1.0f, 1.0f, 1.0f};
    str_shared texture;   // projected
    uint8_t faces = 0x3f; // the shadowed cube faces of an omni light
    bool sliced = false;
    // A light of three colours: `color` where a surface faces it, the second edge-on, the third
    // turned away (optional keys: records without them light in one colour).
    bool tricolour = false;
    vec3f second_color = {0.0f, 0.0f, 0.0f}, third_color = {0.0f, 0.0f, 0.0f};
    bool initial_state = true; // lit once configured
    // The relations and the light's finer values (optional keys: records without them name no
    // master, no source and no animation). The bones are the model's, by name.
    str_shared main_bone, dark_bone, color_animator;
    float nearplane = -1.0f; // none: the type's least
    bool backlight = false;
    uint16_t backlight_ref = 0xFFFF, master = 0xFFFF;
    // The model's auxiliary colour follows the light (or the master's); what a death plays.
    bool sync_color_to_aux = false;
    uint8_t die_sound_type = 0;
    str_shared die_sound, die_particle;
    // Reads the keys; false (and a logged line naming the owner) when a value is refused.
    bool load(archive_stream& ar, const char* owner);
    void save(archive_stream& ar) const;
};
// Whether the values are ones a light can be made of (NaN, negative or out-of-bounds values and
// types past 15 are not); why not in `why`.
bool lamp_params_valid(const lamp_params& p, const char** why);

class lamp : public centity {
  public:
    static constexpr const char* class_name = "lamp";
    using base_class = centity;
    // A carried light that its holder aims, rather than a lamp fixed where it stands.
    virtual bool is_flame() const { return false; }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The switch rides in the state ("turned_on"): a lamp lit at the save is lit after the load.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // The light at the lamp's pose, lit when the configuration says so: made at spawn.
    void create_light();
    // Scripts switch the light (a dead lamp stays dark) and its shadows; each change is told.
    void vs_turn_light(uint8_t onoff) override;
    bool vs_set_shadowed(bool on) override;
    // A script's colour animation drives the light from now on; its stop gives the light back the
    // configuration's animation, unless another script's animation has taken over since.
    void vs_play_coloranim(const void* block, const color_anim* anim) override;
    void vs_stop_coloranim(const void* block) override;
    // The light type with shadows or without: 1, 4, 7 and 12 each have a shadowed twin one above;
    // other types have none and stay.
    static uint8_t shadowed_type(uint8_t type, bool on);

    // ---- switching and relations ----------------------------------------------------------------
    // Turned on and with a light.
    bool is_lit() const;
    // Sets the switch and applies it: both ways, the slaves follow. A lit but dead lamp refuses
    // (false) and its switch is cleared.
    bool set_on(bool on);
    // The animation drives the light, then the slaves' lights, then up the backlight chain to the
    // lamp it serves: a lamp met twice on that walk is reported and ends it.
    void set_coloranim(const color_anim* anim, uint32_t start);
    // A lamp that has just named its master copies the master's switch and animation and joins
    // its slaves here.
    void update_post(uint32_t time) override;
    uint32_t update_mask(uint32_t time) override;
    // A hit on a light bone that is neither of types 1 and 2 puts the light out at full power;
    // any other keeps a tenth of its power.
    bool hit(hit_desc& h) override;
    void die_of(const hit_desc& h) override;
    void destroy() override;
    // The inner size a "nearplane" gives a light of this range and type: 0.1 below the range
    // when it would come closer, then within the type's least and 10.
    static float inner_size(float nearplane, float range, uint8_t type);

    lamp_params light_config;
    bool light_ok = false;
    render_light* light = nullptr;
    ref_ptr<ref_counted> light_hold;
    bool turned_on = false;
    uobject_link master;
    bool master_pending = false;
    bool backlight = false;
    uobject_link backlight_ref;
    // The light bones: a hit on them puts the light out (none without a model).
    uint16_t main_bone = 0xFFFF, dark_bone = 0xFFFF, main_parent_bone = 0xFFFF;
    const color_anim* color_animator = nullptr;
    uint32_t animation_start = 0;
    // The script block whose animation plays, null while the configuration's does.
    const void* script_coloranim = nullptr;
    spin_lock slaves_lock;
    u_vector<uobject_link> slaves;
    // A walk over the slaves under way: a lamp reached again through them is left as it is.
    bool syncing = false;
    // The model's auxiliary colour: the master's channels, else the light's colour under its
    // animation at the time.
    void sync_aux_colour(uint32_t now);
    sound_ref die_sound;

    // The configuration's bones, animation and links bound to this level's model and lamps.
    void bind_relations();

  private:
    void apply_switch();
    void sync_slaves();
    void leave_master();
};

// The torch's charge bands: the range and colour of each (the colour's fourth value is the
// band's brightness, not an alpha).
struct torch_band {
    float range = 8.0f;
    vec4f color = {1.0f, 1.0f, 1.0f, 1.0f};
};
// The torch's record values after the entity's: what it draws from the charger (per second of
// light), the two charge borders (kept 0 <= low <= high <= 1) and the three bands.
struct torch_section {
    float power_consumption_ex = 0.0f;
    float high_border = 0.0f;
    float low_border = 0.0f;
    torch_band max, normal, min;
    // A record without the torch's values leaves the light as its entity configures it.
    bool present = false;
    static void load(torch_section& s, param_reader& r, uint16_t version);
};

class torch : public lamp {
  public:
    static constexpr const char* class_name = "torch";
    using base_class = lamp;
    bool is_flame() const override { return true; }
    // Held by a player, the light follows its view: see aim_light.
    void update(uint32_t time, matrix& m) override;
    // The energy follows its base, and the light takes the band's colour scaled by it.
    void update_post(uint32_t time) override;
    // The light along the view's direction d (a tenth of the last direction kept, so it trails a
    // quick turn), its second axis level, and from the camera point p (when there is one) set back
    // 0.325 m along d. The holder's own lamp: its near plane at the set-back, narrow casters.
    void aim_light(const vec3f& d, const vec3f* p);
    // The charge the holder read (0 to 1) picks the energy base and the band; a charge near a
    // band's lower border slides toward the band below rather than jumping to it.
    void set_charge(float charge);
    enum class band : uint8_t { none, max, normal, min };
    // v toward w: a rise by the share s of the way, a fall to s of the distance above w (the
    // step never past w either way); a distance under a thousandth lands on w.
    static float approach(float v, float w, float s);
    // The energy level the light is scaled by: none for a torch of a player who is not the
    // level's own.
    float energy_factor() const;
    // The energy level follows the base: a rising base is taken at once, a falling one at 0.3 a
    // second; too far above the base is told.
    void step_energy(uint32_t dt_ms);
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The band's range rides in the state: the light already reaches it, so a save edits nothing.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    const torch_section* own_params = nullptr;
    float energy_base = 0.0f;
    float energy_level = 0.0f;
    float t_range = 1.0f;
    int32_t ca_time = 0;
    // The band's colour and brightness the light is scaled from.
    vec3f band_rgb = {1.0f, 1.0f, 1.0f};
    float band_alpha = 1.0f;
    float brightness = 1.0f;
    band current_band = band::none;
    uint32_t energy_warnings = 0;
    float flame = 1.0f;
    void* flame_ref = nullptr;
    uint32_t flame_value = 0;
};
