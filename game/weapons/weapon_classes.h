// The weapon classes: the weapon base, the melee weapons and the magazine-fed firearms, with the
// weapon layer's view of its block section. Their behaviour (firing, reloading, the HUD parts)
// arrives with the weapon subsystems; what is here is the class tree the factory builds on.
#pragma once

#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"
#include <atomic>

#include <type_traits>

#include "core/threading/spin_lock.h"
#include "game/items/item_classes.h"
#include "game/weapons/weapon_fsm.h"
#include "game/weapons/weapon_states.h"

class weapon_state_listener;
struct vs_shot;
class ui_model_preview;

class weapon : public inventory_item {
  public:
    static constexpr const char* class_name = "weapon";
    using base_class = inventory_item;
    ITEM_FLAG_ACTIVATION
    // The bullet manager's word on the weapon's shots: one hit a surface (next frame, on the game
    // update thread), or one ended at its range having hit nothing (on the flight's pool thread).
    virtual void on_my_bullet_hit(const weak_ref& object, const vec3f& point) {
        (void)object, (void)point;
        bullet_hits_told.fetch_add(1, std::memory_order_relaxed);
    }
    virtual void on_my_bullet_miss() { bullet_misses_told.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint32_t> bullet_hits_told{0}, bullet_misses_told{0};
    // A melee blow starts: a holder with an NPC layer may record a reaction time in its brain.
    void notify_melee_swing();
    // The HUD item, through the weapon's own animation part.
    chud_item* get_visual() { return anim.get_visual(); }
    // The first-person model while the held weapon is seen in first person, else null.
    weapon_hud_item* first_person_model();
    // The world model, then the shooter's muzzle flame while it lives.
    void get_visuals(void* record) override;
    // The attachment bones of the world model are hidden (the mounted items stand in for them),
    // and the first-person model hides its own: at load, on the draw and every frame.
    void refresh_attach_points();
    // The weapon's own visual name (counted; the previous one released).
    str_shared get_visual_name() const override { return visual_name; }
    void set_visual_name(const str_shared& name) override { visual_name = name; }
    str_shared visual_name;
    // The weapon's picture for the HUD's panels and the use hint: made on first use, kept with the
    // weapon.
    item_model_view* inventory_model_view() override;
    ~weapon() override;
    // The second model (the one its holder's view shows): handed out with a count of the
    // caller's; a new one is counted before the old one is released.
    ref_ptr<render_model> get_second_model() const { return second_model; }
    void set_second_model(render_model* m) { second_model.assign(m); }
    ref_ptr<render_model> second_model;
    std::atomic<ui_model_preview*> preview_{nullptr};
    // The holder while the weapon hangs on a live parent, else the weapon itself.
    weak_ref get_owner_ref() override {
        if (parent.is_alive()) return parent;
        return uobject::get_owner_ref();
    }

    // ---- the holder's corner lean ---------------------------------------------------------------
    // The weapon classes that lean pose themselves; the others hold still. side: 1 left, 2 right,
    // 3 up.
    virtual void request_lean_idle(uint8_t side) { (void)side; }
    virtual void end_lean() {}
    virtual void lean_motion(float weight, float angle) { (void)weight, (void)angle; }
    // Nothing in reach to lean around.
    virtual void lean_unavailable() {}

    // ---- state queries, answered from the state machine's current state ------------------------
    virtual weapon_family family() const { return weapon_family::plain; }
    // The class's bit of the kind test; weapon_kind_test answers the bits of mask it holds.
    virtual uint32_t kind_bit() const { return 0; }
    // What a shot of the weapon is to the scripts that watch its holder's shots.
    virtual vs_shot shot_description() const;
    // Golden rounds in the magazine with no change back pending; only the rifles that take them.
    virtual bool golden_ammo_ready() const { return false; }
    uint32_t weapon_kind_test(uint32_t mask) const { return mask & kind_bit(); }
    // Whether the weapon feeds rounds one by one (its loading ends in state 70).
    virtual bool shell_fed() const;

    // Readiness as the weapon logic keeps it, and the flags the queries below combine with states.
    virtual bool is_ready() const { return ready != 0; }
    virtual bool has_round() const { return round_ready != 0; }
    bool is_busy_left_hand() const;         // face palms and left-hand motions
    bool is_timer_state() const;            // the timer states
    bool is_idle_or_firing() const;         // ready (where asked) in idle or fire
    bool wants_fire() const;                // the item asks, or fire is pressed at idle or aim
    bool can_change() const;                // the change flag as the family reads it
    bool is_firing_left_hand() const;       // left-hand fire
    bool is_hiding_left_hand() const;       // left-hand hiding
    bool is_left_hand_motion() const;       // left-hand motion
    bool is_loading_shells() const;         // round-by-round loading (shotgun, revolver)
    bool is_fire_mode(uint32_t mode) const; // a number, not a state
    bool is_aiming() const;                 // aiming in or out, or asked to
    bool accepts_input() const;             // states in which the weapon takes a new order
    bool can_use_lighter() const;           // ready, not in a friend or lighter face palm, loaded
    // Rotating and pneumatic weapons keep a value the weapon logic gives; state 69 is its test.
    void set_release_value(uint32_t v) { release_value = v; }
    bool is_releasing() const { return fsm.state == 69; }
    // Rifles keep a mode byte (3 for any non-zero value), rotating weapons a flag.
    void set_mode(uint32_t v);
    bool mode_test() const;

    // Reload tests, asked through the item part: the plain reload states, the family's extended
    // set, and state 68 of the round-by-round weapons.
    bool is_reloading() const;
    virtual bool is_reloading_ext() const;
    bool is_pumping() const { return shell_fed() && fsm.state == 68; }
    // Round-by-round loading in states 67 to 69 ends in state 70 (forced); other states stay.
    void finish_loading();
    // Rotating weapons stop spinning: back to idle.
    void stop_spinning();

    // ---- the item interface's answers --------------------------------------------------------
    bool in_special_state() const override;
    bool is_unaimed_fire() const override;
    bool is_hidden() const override { return fsm.state == 14; }
    bool is_put_away() const override { return fsm.state == 14 || fsm.state == item_fsm::state_none; }
    bool is_hiding() const override {
        return fsm.state == weapon_state::e_hiding || fsm.state == weapon_state::e_hiding_LH;
    }
    bool is_switching() const override { return is_hiding() || fsm.state == weapon_state::e_showing; }
    bool is_aimed() const override { return fsm.state == 3 || fsm.state == 7 || fsm.state == 8; }
    bool is_firing() const override;
    bool is_busy() const override;
    bool is_idle() const override;
    bool guard_b() const override { return fsm.state != 2 && fsm.state != 4 && !is_aimed(); }
    bool guard_c() const override;
    bool guard_d() const override { return guard_b(); }
    // A shot under way, or for the magazine-fed weapons one queued.
    virtual bool shot_pending() const { return is_firing(); }
    // The common part of the firing guard: face palms, fire wanted, a switch waiting.
    bool guard_c_common() const;
    void* clear_pending_switches() override {
        pending_count = 0;
        return nullptr;
    }
    uint16_t push_pending_switch(uint8_t position) override;
    uint8_t pending_switch_front() const override { return pending_count ? pending[0] : 0xFF; }
    bool has_pending_switch() const { return pending_count != 0; }
    uint32_t get_cost() const override { return weapon_params ? weapon_params->cost : 0; }
    // Weapons keep the size their models were made for.
    bool can_scale() const override { return false; }
    weapon* item_weapon() override { return this; }
    bool has_hud_visual() const override { return anim.visual.get() != nullptr; }
    bool reset_hud_animation() override {
        anim.reset();
        return true;
    }
    // What the AI sees as aiming: going into or out of aim, or aimed.
    bool is_aiming_for_ai() const { return fsm.state == 2 || fsm.state == 4 || is_aimed(); }
    item_fsm* item_state_machine() override { return &fsm; }
    uint8_t pending[3] = {0xFF, 0xFF, 0xFF};
    uint16_t pending_count = 0;

    // ---- the fire frame: thirteen vectors, computed at most once a frame ----------------------
    // With update set the frame is recomputed unless it is this frame's; without, only when it
    // was never computed. Vector 0 is where a shot leaves, vector 1 its direction.
    const vec3f* fire_vector(uint32_t which, bool update);
    void compute_fire_frame(uint32_t frame);
    static constexpr uint32_t never_computed = 0xFFFFFFFFu;
    vec3f fire_frame[13] = {};
    uint32_t fire_frame_stamp = never_computed;
    uint32_t fire_frame_updates = 0;
    spin_lock fire_lock;

    // The two fire transforms, recomputed when their stamp is not this frame's: where a shot
    // leaves and how it is turned. The HUD model carries no muzzle bones, so both follow the
    // weapon's own placement.
    const matrix& fire_transform(uint32_t which);
    matrix fire_transforms[2] = {matrix::identity(), matrix::identity()};
    uint32_t fire_transforms_stamp = never_computed;
    uint32_t fire_transform_updates = 0;

    // The firing record of the current fire mode.
    virtual const firing_record* firing_record_in_use() const { return shoot.record; }
    // The rounds the current fire mode fires at once, and the mode the record gives.
    virtual uint32_t firing_count() const { return shoot.record ? shoot.record->count : 0; }
    bool is_burst_mode() const { return shoot.record && (shoot.record->bytes[1] & 0x80u); }
    bool is_auto_mode() const { return shoot.record && !is_burst_mode() && (shoot.record->bytes[2] & 1u); }
    // 1 burst, 2 automatic, 0 single.
    uint32_t fire_mode_kind() const { return is_burst_mode() ? 1u : is_auto_mode() ? 2u : 0u; }

    // ---- the weapon layer's answers ----------------------------------------------------------
    bool is_ready_to_use() const override {
        const int32_t n = ammo_count();
        return ready != 0 && n != 0 && n != -1;
    }
    // Firearms: whether a round is loaded (plain weapons have no count).
    virtual bool has_ammo() const { return false; }
    // The key of the ammunition in use: the static-data key of the ammunition boxes the weapon
    // takes; none (0xFFFFFFFF) for the weapons that take none.
    static constexpr uint32_t no_ammo_key = 0xFFFFFFFFu;
    virtual uint32_t current_ammo_key() const { return no_ammo_key; }
    // The ammunition of the first usable add-on that takes some (an under-barrel launcher), and
    // the rounds of a slot kind such an add-on holds; none without one.
    virtual uint32_t attachment_ammo_key() const { return no_ammo_key; }
    virtual uint32_t rounds_of_kind(uint8_t kind) const { return (void)kind, 0u; }
    // Fits an add-on the holder kept waiting for the weapon; the fitting itself comes with the
    // attachments' own motions, until then the weapon takes nothing.
    virtual void activate_addon(uobject* addon) { (void)addon; }
    // A new order may start (the first guard) and a reload may start (the second).
    virtual bool first_guard() const;
    virtual bool second_guard() const;
    // The pneumatic and rotating weapons' pressure may rise; the others never build any.
    virtual bool heat_guard() const { return false; }
    // The input order is 68 (the pneumatic and rotating weapons' pumping).
    virtual bool is_pump_ordered() const { return false; }
    // The firearms that fire on their own (all but the semi-automatic VSV and SAIGA).
    virtual bool is_full_auto_capable() const { return false; }
    virtual bool in_state_8() const { return false; }
    virtual uint32_t barrel_constant() const { return 3; }
    // The target state the weapon goes to next.
    virtual uint8_t next_state() const { return uint8_t(fsm.next_state & 0x7Fu); }
    // The plain weapons go to state 37 even when they stand in it; the firearms have no such state.
    virtual void request_state_37() { fsm.switch_state(37, 1); }
    // The launcher slot in use: only the launcher-built gun has one.
    virtual uint32_t launcher_entry() const { return 0; }
    // What the first-person model of the weapon is described by: the firearms answer their HUD
    // item's description (the HUD item made first while it is wanted; none without one), the other
    // weapons the shared empty record.
    virtual const void* hud_description() { return uobject::get_description(); }
    // The part that keeps which rounds the magazine holds, for the rifles that take golden rounds;
    // every other weapon answers the shared empty record.
    virtual const void* golden_ammo_part() const { return uobject::get_description(); }
    // The reload orders: 9, 11, 34, 49 and 54 in the input state.
    bool reload_ordered() const;

    uint8_t ready = 0;
    uint8_t round_ready = 0;
    // The holder's trigger as the input last told it (1 pressed).
    uint8_t trigger = 0;
    uint8_t change_flag = 0;
    uint8_t mode = 0;
    uint32_t weapon_flags = 0; // bit 1: aiming asked for
    uint32_t release_value = 0;
    // Layer view: the weapon section of the block.
    const weapon_section* weapon_params = nullptr;
    // ---- the weapon states ----------------------------------------------------------------------
    // Fire and aim as the input sees them (flag: the input's bit 7); lowered: the holder wants the
    // weapon lowered.
    void on_fire_pressed(bool flag);
    void on_fire_released(bool lowered, bool flag);
    void on_aim_pressed(bool flag);
    void on_aim_released(bool lowered, bool flag);
    void aim_stop(bool lowered, bool flag);
    bool can_accept_input() const;
    // The input becomes the target and the update runs.
    void accept_input();
    // Leaving a firing state for the resting one it came from.
    void end_fire(int flag);
    // The entry action of a state the machine just switched to.
    void enter_state(uint8_t s, int flag);
    // A family with states of its own (the thrown explosives) takes the attack inputs, the
    // machine's steps and the entries of its states first; true when it took them.
    virtual bool own_input(uint32_t action, bool pressed) {
        (void)action, (void)pressed;
        return false;
    }
    virtual bool own_transition() { return false; }
    virtual bool own_state_entry(uint8_t s) {
        (void)s;
        return false;
    }
    // The end mark of a first-person motion, then the state the weapon stands in.
    virtual void on_motion_end(uint32_t mark);
    // The state's motion (its record's name) with the state as mark; a weapon on another holder
    // than the viewed one plays the idle.
    void play_state_motion(bool mode);
    void play_motion(const str_shared& name, uint32_t mark);
    // A script's first-person motion, played with its own mark (cutting what plays with interrupt;
    // without it refused while another script motion plays); at its end the state's motion plays
    // again and end is called. False when refused.
    static constexpr uint32_t script_motion_mark = 0xFFFFFFFEu;
    bool play_script_motion(const str_shared& name, bool interrupt, const delegate& end);
    void end_script_motion();
    // Another motion took the script's place: the script is told it ended.
    void cut_script_motion();
    // The script's end call goes (its block is going).
    void forget_script_motion(const delegate& end);
    delegate script_motion_end;
    bool script_motion_playing = false;
    // The entity's motion requests stay callable on a weapon beside the first-person one above.
    using inventory_item::play_motion;
    // How far the holder's view ray met something, in millimetres (the holder's view step sets it).
    uint32_t aim_distance = 0;
    // How far a shot may stray now (radians; the crosshair shows it): the base times k, by the
    // aimed or the left-hand factor, plus the shooter's grown dispersion, times an actor holder's
    // coefficient, within the bounds. 0 without shooter parameters.
    float current_dispersion(float k = 1.0f) const;
    // The dispersion figures in use: the shooter's own (the survival factors applied, the
    // maximum by the one-shot rule); the firearms let their attachments scale or replace them.
    struct dispersion_figures {
        float base = 0.0f, min = 0.0f, max = 0.0f, move = 0.0f, aim = 1.0f, lh = 1.0f, inc = 0.0f;
    };
    virtual dispersion_figures dispersion_params() const;
    // What mounted items name for the shot's particles (1 flame, 2 first-person flame, 3 smoke,
    // 4 first-person smoke; empty: none) and the muzzle light they leave of the weapon's own.
    virtual const str_shared& item_effect_name(uint8_t kind) const {
        (void)kind;
        static const str_shared none;
        return none;
    }
    virtual const shot_light_params& shot_light_in_use(const shot_light_params& own) const { return own; }
    virtual float dispersion_query() const { return current_dispersion(1.0f); }
    // The fire start: the shooter starts firing (the firearms choose their fire state and switch
    // to it); stop_firing ends it.
    virtual void fire();
    void stop_firing();
    // Aim asked for while firing: the firearms leave their burst for the rest it came from, and
    // aim from there.
    virtual void on_aim_while_firing() {}
    // A fire state was entered: the plain weapons start the shooter; the firearms may begin a burst.
    virtual void on_fire_state_entered() { fire(); }
    // The base step of one shot from point along direction (side: the shot frame's right axis):
    // a human holder notes the shot's time and counts it. The firearms build their bullets on it.
    virtual void fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg);
    // The reload action of the input (pressed or released); the firearms answer it.
    virtual bool on_reload_input(bool pressed) {
        (void)pressed;
        return false;
    }
    // "g_toggle_aim": a press aims in and the next press out, the release does nothing.
    virtual bool aim_is_toggle() const;
    // Aiming in: false when the weapon may not aim (can_aim), else the hook's answer.
    bool aim_start();
    // Leaving the aim: nothing unless aiming in, aimed or firing aimed; from the aim the hook runs.
    void aim_end();
    virtual bool on_aim_started() { return true; }
    virtual void on_aim_ended() {}
    // The camera track a state plays on the first-person model; a plain weapon has none.
    virtual str_shared state_camera_track(uint8_t state) const { return (void)state, str_shared(); }
    // The aim's companion track and the seconds its tracks blend in and out over.
    virtual str_shared aim_bone_name() const { return str_shared(); }
    virtual float aim_in_camera_params() const { return 0.0f; }
    virtual float aim_out_camera_params() const { return 0.0f; }
    // The rest beside the left-hand item (state 39) was entered.
    virtual void on_alt_idle_entered() {}
    // The weapon may shoot this frame: its own permission (or a remote player's hands, whose
    // weapon follows what the network says) while the first-person "move_speed" stays below 4.3.
    bool can_shoot_now() const;
    bool too_fast_to_shoot() const;
    // The plain weapons never shoot by the burst cycle; the firearms answer it.
    virtual bool shoot_permission() const { return false; }
    // A player of a network game other than the level's own holds the weapon.
    bool holder_is_remote_player() const;
    // A left-hand item (a lighter) lets the weapon fire only when the description allows it and
    // the item does not block it; without an inventory or a left-hand slot, always.
    bool special_allows_fire() const;
    // The holder's lowered-weapon query (the player lowers it before a friend).
    bool holder_wants_lowered() const {
        const uobject* holder = parent.get<uobject>();
        return holder && holder->wants_weapon_lowered();
    }
    bool holder_is_player() const;
    // The inventory's draw and holster of the weapon.
    void draw();
    void holster();
    // A left-hand item is in use.
    bool special_in_use() const { return special_slot != 255; }
    // The state's name as scripts and the log read it; a class with states of its own adds theirs.
    virtual const char* state_name(uint8_t s) const { return weapon_state_name(s); }
    void hands_enter(uint8_t action, bool fast) override;
    void hands_leave() override;
    void hands_enter_now() override;
    void hands_leave_now() override;
    void hands_stop() override;
    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;
    // The item's configuration, then "ignore_difficulty".
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The firearm's own part of its configuration, after the weapon's: the fourteen attachment
    // flags, the chamber's round, then the magazine from the placement's count.
    bool load_magazined_config(archive_stream& ar);
    void save_magazined_config(archive_stream& ar);
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void destroy() override;
    // A weapon set to ignore difficulty takes a factor of 1 from every taker.
    bool difficulty_query(const uobject* taker, float& out, uint32_t extra) const override {
        (void)taker, (void)out, (void)extra;
        return ignore_difficulty;
    }
    // The part of its rounds a new holder's weapon starts with: the holder's per-difficulty
    // ammunition value over 128 (1 without such rules), whole when the weapon ignores difficulty.
    float taken_fill_fraction(const uobject* new_holder) const;
    // A new holder's inventory took the weapon: its rounds fill by that fraction.
    void on_taken_into_inventory(uobject* new_holder) {
        const float f = taken_fill_fraction(new_holder);
        fill_ammo(&f);
    }
    // Fills the loaded rounds by a fraction (null: the configured amount); weapons without a
    // magazine have nothing to fill.
    virtual void fill_ammo(const float* fraction) { (void)fraction; }
    bool ignore_difficulty = false;
    // The state motions of the weapon's description by state (the empty name: none); a class
    // whose record has no description plays the motions of these names.
    static const char* state_motion(uint8_t s);
    str_shared state_motion_name(uint8_t s) const;
    // The description's delays, idle time and shell sound delay become the weapon's own.
    void take_description();

    // Lowering in front of a friend (state 20) and raising again (19) end by delayed calls, due
    // after these delays (ms; the weapon's description gives them).
    uint32_t delay_friend_on = 0;
    uint32_t delay_friend_off = 0;
    // The delayed calls: lowered (state 1) when still in 20; raised (state 0, its entry action
    // unless the input's bit 7 is set) unless the weapon is being drawn, put away or is hidden.
    void friend_lowered();
    void friend_raised();
    void cancel_friend_lowering();
    void cancel_friend_calls();
    // The sounds of the weapon's actions, one playing sound each; they fade out over a second when
    // the weapon goes or leaves its holder.
    // The double-barrel shotgun plays actions up to 23, the flamethrower's burner 29, the barrels'
    // turn 30 and the electric weapon's charging 31.
    static constexpr uint32_t action_sound_count = 32;
    sound_ref action_sounds[action_sound_count];
    void fade_action_sounds(float seconds);
    // Leaving its holder the weapon's muzzle flame and shot light go out, its sounds fade and the
    // first-person model is left showing the cartridges the weapon takes with it.
    void before_detach(uobject* parent) override;
    // Taken by an actor that looks through a camera of its own: that camera's first-eye view
    // follows the actor's angle offset from now on.
    void after_attach(uobject* parent) override;
    void after_attach_bone(uobject* parent, uint16_t bone) override;
    // The sound the weapon's description gives an action (null, or a handle without a name: the
    // action is silent), and the AI sound type its own actions pass.
    virtual const sound_ref* action_sound_record(uint32_t action) const {
        (void)action;
        return nullptr;
    }
    uint32_t ignore_ai_type() const;
    // Which shot actions echo and the action the echo plays (the double tap has its own).
    virtual bool shot_has_echo(uint32_t action) const { return action == 1 || action == 2; }
    virtual uint32_t shot_echo_action() const { return 3; }
    // Plays the action's sound in its slot. A slot still playing is left alone unless interrupt is
    // set, which fades it out first (0.2 s with the first-person model, 0.1 s without). The sound
    // starts at the weapon, at the first-person model's fire point for a shot and its shell point
    // for the shell drop, which alone does not follow the weapon and waits "shell_snd_delay" give
    // or take 100 ms. True when the sound manager took it.
    bool play_action_sound(uint32_t action, uint32_t ai_type, uint32_t flag, int interrupt, const char* tag);
    // The first-person model was made: the firearms show their cartridges on it.
    virtual void on_hud_visual_created() {}
    // A shot heard where the level's sound zone echoes comes back 110 ms later, when the weapon
    // has an echo sound; the delayed call plays it even if the weapon was put away meanwhile.
    static constexpr uint32_t echo_delay_ms = 110;
    void shoot_echo();
    void cancel_shoot_echo();
    // What the AI and the log read of the last action sound: its tag and AI sound type.
    const char* action_sound_tag = "";
    uint32_t action_sound_ai_type = 0;
    // The mean delay of the shell-drop sound (ms; the description gives it).
    uint32_t shell_snd_delay = 0;
    // The trigger's status: 0 after the configuration, a holster and every new pull; the
    // firearms set 2 once a dry pull has clicked, so that one pull clicks once.
    uint8_t status = 0;
    virtual void set_status(uint8_t v) { status = v; }
    // A fire state found the weapon empty or unable to fire; the firearms click and may reload.
    virtual void on_out_of_ammo() {}
    // The firearms pose their first-person magazine spring and show the bones of the loaded
    // cartridges by a count; the other weapons have neither.
    virtual void show_spring(uint32_t count) { (void)count; }
    virtual void show_patron_bones(uint32_t count) { (void)count; }
    // The firearms spend no cartridges while it is on and take back the count of its start at
    // its end; the other weapons spend none anyway.
    virtual void set_unlimited_ammo(bool on) { (void)on; }

    uint8_t special_slot = 255;
    uint8_t was_aiming = 0;
    uint8_t aim_toggled = 0;

    // ---- the left-hand item (a lighter, the mask's wipe) beside the weapon ---------------------
    // The holder's inventory item in `special_slot`; none for 255 or without a holder.
    inventory_item* left_hand_item() const;
    bool left_hand_item_busy() const {
        const inventory_item* i = left_hand_item();
        return i && i->is_busy();
    }
    // The slot of the oldest request, 255 when none waits.
    uint8_t pending_left_hand_slot() const {
        return pending_switch_front() == 0xFF ? 255 : pending_switch_front();
    }
    // The face palms and the left-hand states.
    bool is_busy_with_special() const;
    // With an item in the slot: exactly one of the weapon's left-hand states and the item's
    // activity; without one, whether a slot is set at all.
    bool left_hand_in_use() const;
    bool special_item_active() const {
        const inventory_item* i = left_hand_item();
        return i && i->is_active();
    }
    // Starts the left-hand item of a slot kind beside the weapon (refused while aiming, lowered or
    // unable to aim); true when the request went into the queue.
    bool use_left_hand(uint8_t slot);
    // The hands' lighter key reaches the weapon in the hands: it takes the lighter into its left
    // hand beside it, when the holder carries one. The C4 key's charge action: the left hand throws
    // one remote charge (argument 0) or sets the placed one off (any other).
    bool start_kind_action(uint8_t kind, uint32_t argument) override;
    // The charge action is the weapon's while its holder carries a remote charge.
    bool answers_action(uint32_t code) const override;
    // The left-hand item told the weapon it is back in its place (its put-away ended): a weapon
    // still in its left-hand states comes back to rest through the quick put-away.
    void left_hand_item_stowed(const inventory_item* item);
    static constexpr uint8_t left_hand_lighter = 19;
    // How long the quick put-away lasts when the rest's motion has no end of its own.
    static constexpr uint32_t left_hand_out_ms = 300;
    // A device takes the left hand's place: the requests start over with it, then the swap.
    void request_left_hand_change(uint8_t slot);
    // The current item is asked for again, then the new slot queued.
    void replace_left_hand_request(uint8_t slot);
    // The left-hand action is over: the oldest request goes, the item is put away (or told to
    // finish while busy) and the weapon rests again.
    void finish_left_hand();
    // End of the change motion: the item in the hand goes, the requested one comes.
    void swap_left_hand();
    // The requested item is ready: the weapon is drawn again.
    void finish_left_hand_change();
    // The mark of the quick put-away: the item goes, the weapon rests without its entry action.
    void left_hand_put_away();
    // A first-person motion's event named as one of the description's six left-hand cues is told
    // to the holder's inventory with the left-hand slot; true when it was one of them.
    bool relay_left_hand_event(const str_shared& event);
    void on_hud_motion_event(const str_shared& event, float time) override;
    // The holder looks at its wrist timer, and looks away again.
    void holder_timer_begins();
    void holder_timer_ends();
    bool in_timer_motion() const { return is_timer_state(); }
    // The holder's own motion ended (2048 sprint, 15 pace, 64 take-off, 256 landing).
    void holder_action_finished(uint32_t code);
    // Whether the holder may select the slot while this weapon is out.
    bool may_select_slot(uint8_t slot, bool check) const;
    // The hooks the firearms give a meaning: what an emptied face palm or left-hand action leaves.
    virtual void empty_reaction() {}
    virtual bool subclass_busy() const { return false; }
    virtual bool blocks_showing() const { return false; }
    virtual bool suppress_input_reset() const { return false; }
    // The weapon may act (aim, take a left-hand item): not while drawn, put away or in the quick
    // put-away, and not while a left-hand item is in use.
    virtual bool can_aim() const;
    virtual void special_item_missing() {}
    // The holder's hands go on with their next step (request 255).
    void holder_hands_step();
    // Held keys come again as fresh presses at the next poll, so the weapon at rest sees them.
    static void request_input_reset();
    // Entering the left-hand states: the item beside the weapon, the quick put-away.
    void switch2_special() {
        fsm.switch_state(37, 1);
        fsm.refresh_busy();
    }
    void switch2_special_idle();
    void switch2_hiding(bool timer);
    // The holster's motion (state 13); a class may put itself away with a motion of its own.
    virtual void play_hide_motion();
    // Asked to rest while the left-hand item works: the answer is whether it still does (the
    // weapon then waits for the left-hand motion's end, which finishes the item).
    virtual bool leave_special() { return special_item_active_a(); }
    // Whether the left-hand item is out (active); the firearms then leave the left hand through
    // the quick put-away (a, state 39) or the lighter's face palm (b, state 43).
    virtual bool special_item_active_a() { return special_item_active(); }
    virtual bool special_item_active_b() { return special_item_active(); }
    // Seconds spent at rest since the last idle variation.
    float idle_timer = 0.0f;
    // ---- idle variations ----------------------------------------------------------------------------
    // At rest (states 0 and 1) long enough, the weapon plays one of its idle variations; anything
    // else, or a holder that turned, stops it and starts the count again.
    void update_idle_variation(uint32_t dt_ms);
    // Whether a variation may play: a holder that did not turn since it was last asked (its head on
    // a bone by 0.01, its body free by 0.00001), the weapon resting in 0 or 1.
    bool may_play_idle_variation();
    void start_idle_variation();
    void stop_idle_variation();
    // The description's idle time before a variation and the variation record (none: no
    // variation plays).
    float time_before_long_idle = 0.0f;
    anim_variant idle_variation;
    uint8_t idle_variation_playing = 0;
    float holder_angles[3] = {0.0f, 0.0f, 0.0f};
    int32_t transforms_frame = -1;
    // Told (old, new) after every change of state; not owned.
    u_vector<weapon_state_listener*> state_listeners;

    // Released: the state machine, the animation, the shooter.
    shooter shoot{this};
    weapon_anim anim{this};
    weapon_fsm fsm{this};
    item_anim* item_anim_part() override { return &anim; }
};

// The machete: each blow is one bullet of its ammunition blocks from the holder's aim, struck on
// its motion's event. Fire runs a combo of up to three blows (67, then 69, then 71; a single blow
// ends with 68, two with 70), aim is the alternative blow (3), and the quick knife's lunge (72)
// strikes up to twice and ends with 73 on a hit or 74 after two misses, hidden (14).
class macheta : public weapon {
  public:
    static constexpr const char* class_name = "macheta";
    using base_class = weapon;
    macheta* item_macheta() override { return this; }
    weapon_family family() const override { return weapon_family::macheta; }
    uint32_t kind_bit() const override { return weapon_kind::macheta; }
    bool is_busy() const override { return fsm.state == 72; }
    bool is_ready() const override { return fsm.state == 72 || fsm.state == 73 || fsm.state == 74; }
    const macheta_section* own_params = nullptr;
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_my_bullet_hit(const weak_ref& object, const vec3f& point) override;
    void on_my_bullet_miss() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void destroy() override;
    // The quick knife: the inventory uses the machete while another weapon may be in the hands.
    void hands_use() override;
    const sound_ref* action_sound_record(uint32_t action) const override {
        return action == 1 ? &knife_sound : action == 9 ? &melee_sound : nullptr;
    }
    // The lunge for the viewed player; another holder's only sounds.
    void net_attack_second();
    // One strike with one of the three blocks, from the holder's aim.
    void strike(uint32_t block);
    void on_fast_start();
    // A missed lunge strikes again once; the second miss ends it.
    void on_missed();
    // The state's motion with the state as its mark; without a first-person model to play it on,
    // the motion's events come at once and its end when the motion's time is up (at once without
    // a motion).
    void play_blow(uint32_t motion, uint8_t mark, const str_shared& variant = str_shared());
    // One of the alternative blow's variants on the first-person model (the record's name, then
    // the name with a digit), picked at random, with its place among them; the name alone (the
    // first) without a model.
    str_shared hand_blow_variant(uint32_t& index);
    void start_track(uint32_t track);
    void log_unknown_target() const;
    // The combo's and the lunge's states by their names.
    const char* state_name(uint8_t s) const override;
    uint8_t lunge_strikes = 0;
    sound_ref knife_sound, melee_sound;
};

// The knives' first-person model: how many knives the hand shows (none hides the knife's bone).
class dagger_hud_item : public weapon_hud_item {
  public:
    using weapon_hud_item::weapon_hud_item;
    dagger_hud_item* as_dagger_hud() override { return this; }
    // The count shown and the knife's bone shown or hidden by it.
    void show_knives(uint32_t count, uint16_t bone);
    uint8_t visible_knives = 0;
};

class dagger : public weapon {
  public:
    static constexpr const char* class_name = "dagger";
    using base_class = weapon;
    dagger();
    dagger* item_dagger() override { return this; }
    // The snap of a knife stuck where it struck, queued by the missile part under the class's name.
    void do_on_pin_to_static() { missile.finish_stick(); }
    // A thrown dagger answers its thrower while that lives.
    weak_ref get_owner_ref() override {
        return missile.thrower.is_alive() ? missile.thrower : weapon::get_owner_ref();
    }
    weapon_family family() const override { return weapon_family::dagger; }
    uint32_t kind_bit() const override { return weapon_kind::dagger; }
    bool constant_third() const override { return true; }
    bool is_put_away() const override { return weapon::is_put_away() || missile.thrown_state != 0; }
    bool guard_c() const override { return true; }
    bool set_count(uint32_t n) override;
    uint32_t get_count() const override { return missile.stack_count; }
    // Filed where its flight says while the flight knows, else where its node stands.
    void get_spatial_position(float (&out)[4]) const override {
        if (missile.knows_position)
            missile.thrown_part_position(out);
        else
            weapon::get_spatial_position(out);
    }
    // A replicated throw is taken only from the holder that has the object in its hands.
    bool can_be_thrown(uobject* thrower, uint8_t) override {
        return thrower && missile.is_held_by(thrower->get_self_ref(), false);
    }
    bool item_transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) override {
        return missile.transfer_to(receiver, a, b, max, silent);
    }
    const dagger_section* own_params = nullptr;
    // The class's flight values (none for a class without its record).
    const missile_params* flight() const { return own_params ? &own_params->missile : nullptr; }
    missile_weapon* as_missile() override { return &missile; }
    // The quick throw: the fast throw (29), whose event sends one knife of the stack along the
    // holder's view; it ends hidden.
    void hands_use() override;
    bool throw_one();
    // In the hands: fire winds up (2, 3) and its release throws (4); aim stabs in a combo of up
    // to three blows (67, 69, 71, each with its follow-through 68, 70) or once from the wind-up
    // (72).
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    const char* state_name(uint8_t s) const override;
    const sound_ref* action_sound_record(uint32_t action) const override {
        return action == 1 ? &stab_sound : action == 2 ? &fast_sound : action == 9 ? &melee_sound : nullptr;
    }
    // The motions of the stab states by state (the record names none of them).
    static const char* stab_motion(uint8_t s);
    // The state's motion with the state as its mark; without a first-person model to show it, its
    // events and (but for the held wind-up) its end come at once.
    void play_knife_motion(const str_shared& name, uint8_t mark);
    void start_track(const str_shared& name);
    // One stab: a bullet of the knife's block from the holder's aim, the blow's power and reach.
    void stab();
    // The throw's event: the replicated throw of the knife in hand (at once where nothing
    // replicates it), heard as the throw's sound.
    void fast();
    // The hand on the first-person model shows the holder's knives of this kind (at most this
    // stack and one more); the knife's bone goes when none is left.
    void show_knives();
    // The thrown knife has left the hand: the bone is hidden until the motion shows the next.
    void hide_hand_knife();
    dagger_hud_item* knife_model();
    void on_hud_visual_created() override { show_knives(); }
    void apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                     uint8_t flags, float speed) override;
    uint32_t stabs = 0, throws = 0;
    sound_ref stab_sound, fast_sound, melee_sound;
    void destroy() override;
    // The class's "fly_parts" follow the knife while it flies and stop when it stops; none for an
    // empty name.
    void start_fly_particles();
    void update_fly_particles();
    void get_visuals(void* record) override;
    ref_ptr<particle_effect> fly_particles;
    matrix fly_transform = matrix::identity();
    bool trail_on = false;
    // Sets this knife flying from a placement at a speed along its forward row.
    void launch_from(const weak_ref& thrower, const matrix& at, float speed);
    void update(uint32_t time, matrix& m) override;
    // One step of the flight, its path traced by the missile part (which deals the strike's hit);
    // true once the knife struck something.
    bool fly(float dt);
    // Stuck where the trace met a form: in an entity (8) or pinned to the level (9).
    void stick(const vec3f& point, const vec3f& dir, const weak_ref& in);
    // A knife in flight is no one's to take; a stuck or fallen one is.
    bool accepts_use_by(uobject* user, bool& secondary) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    missile_weapon missile{this, missile_weapon::thrown_group, 3};
    vec3f velocity{0.0f, 0.0f, 0.0f};
    uint32_t last_step = 0;
};

class ammo;
class dynamite;

// The magazine-fed firearm layer: a magazine and a chamber of cartridges copied from the class's
// default ammunition, the burst loop that fires one shot per interval while the trigger allows,
// the fire routine that turns a shot into bullets, and the reload from the holder's box of the
// same ammunition class.
class weapon_magazined_base : public weapon {
  public:
    static constexpr const char* class_name = "weapon_magazined_base";
    using base_class = weapon;
    weapon_family family() const override { return weapon_family::rifle; }
    int32_t ammo_count() const override { return magazine + int32_t(bullets_in_burrel); }
    // With the left-hand item out, the firearm puts it away quickly (39) or wipes with the lighter
    // in hand (43) instead of waiting for the left-hand motion's end.
    bool special_item_active_a() override;
    bool special_item_active_b() override;

    // ---- cartridges ---------------------------------------------------------------------------
    // The class's own values (capacities, default ammunition); set with the class parameters.
    const weapon_magazined_section* magazined_desc = nullptr;
    // The ballistics of the cartridges loaded, copied from the default ammunition at load.
    ammo_params loaded_ammo;
    uint32_t magazine_capacity() const { return magazined_desc ? magazined_desc->mag_size : 0u; }
    uint32_t chamber_capacity() const { return magazined_desc ? magazined_desc->max_bullets_in_burrel : 0u; }
    // The first-person model shows the cartridges of the magazine: of its cartridge bones the last
    // count below the capacity (a count above it shows a full magazine), the others hidden.
    void show_cartridges(uint32_t count) {
        show_spring(count);
        show_patron_bones(count);
    }
    void show_patron_bones(uint32_t count) override;
    // The magazine spring follows the count too: its motion stands still on the clip's bone part
    // at the start for a full magazine and at the end for an empty one.
    void show_spring(uint32_t count) override;
    // The same with a motion of the model named (empty: the spring motion).
    void show_spring_motion(const str_shared& name, uint32_t count);
    // Where the spring motion stands for a count of a magazine (seconds into a motion of that
    // length); a class whose dial reads something else says so.
    virtual float spring_position(float length, uint32_t count) const {
        return spring_time(length, magazine_capacity(), count);
    }
    static constexpr uint32_t spring_channel = 5;
    // The model's motion of that name on the description's clip part, at once and alone there
    // (held at its end when hold_end); false without a model, the part or the motion.
    bool play_on_clip(const str_shared& name, bool hold_end);
    static constexpr uint32_t clip_channel = 6;
    // The spring motion: the first attached item's own, else the description's (0xFFFF none).
    uint16_t spring_motion(const skeleton& bones) const;
    // Where the spring motion stands for a count (seconds into a motion of that length).
    static float spring_time(float length, uint32_t capacity, uint32_t count);
    // The same on a skeleton: bones by cartridge (0xFFFF none); the count of bones shown.
    static uint32_t show_patron_bones(skeleton_instance& k, const uint16_t* bones, uint32_t capacity,
                                      uint32_t count);
    void refresh_cartridges() { show_cartridges(get_loaded(false)); }
    void on_hud_visual_created() override;
    // Every first-person item of the HUD lays the named turning overlay over its motions again
    // (the rest's, the aim's or the left hand's; an empty name: none).
    void refresh_overlays(const str_shared& name);
    const str_shared& overlay_name() const;
    bool on_aim_started() override;
    void on_aim_ended() override;
    // Aimed (2, 3), reloading (9, 49; the short tracks with the clip out), wiping the mask (35,
    // 43) and aiming the launcher (51) play the first-person description's tracks.
    str_shared state_camera_track(uint8_t state) const override;
    str_shared aim_bone_name() const override;
    float aim_in_camera_params() const override;
    float aim_out_camera_params() const override;
    void on_alt_idle_entered() override;
    bool leave_special() override;
    // In the underbarrel mode the counts are the attachment's; the magazine stays as it is.
    uint32_t get_loaded(bool with_chamber) const {
        if (in_launcher_mode()) return underbarrel_rounds();
        return own_loaded(with_chamber);
    }
    uint32_t own_loaded(bool with_chamber) const {
        return uint32_t(magazine) + (with_chamber ? bullets_in_burrel : 0u);
    }
    // The chamber takes its share first when asked, the magazine the rest.
    void set_loaded(uint32_t count, bool fill_chamber);
    void set_own_loaded(uint32_t count, bool fill_chamber);
    void set_loaded(uint32_t count) { set_loaded(count, true); }
    int32_t magazine = 0;
    uint8_t bullets_in_burrel = 0;

    // ---- attachments --------------------------------------------------------------------------
    // The attachments fitted, a bit each (attachment_mask); the class's description gives the
    // defaults, the placement's configuration its own.
    uint64_t attachment_bits = 0;
    // The bit of an attachment id (0 to 34); 0 for any other id.
    static uint64_t attachment_mask(uint32_t id);
    bool has_attachment(uint32_t id) const { return (attachment_bits & attachment_mask(id)) != 0; }
    // Whether any of the ids is fitted, asked in order: the first fitted one answers, its bit into
    // mask (0 when none is).
    bool has_any_attachment(const uint16_t* ids, uint32_t count, uint64_t* mask = nullptr) const {
        for (uint32_t i = 0; ids && i < count; ++i)
            if (has_attachment(ids[i])) {
                if (mask) *mask = attachment_mask(ids[i]);
                return true;
            }
        if (mask) *mask = 0;
        return false;
    }
    // The under-barrel launcher and shotgun exclude each other: the launcher wins.
    bool noobe_tube_attached() const { return has_attachment(12); }
    bool noobe_gun_attached() const { return has_attachment(13) && !has_attachment(12); }
    void set_attachment_word(uint64_t bits);
    // The class's description's attachment word.
    uint64_t default_attachments() const;

    // ---- the underbarrel mode -------------------------------------------------------------------
    // "wpn_4" takes a firearm with an underbarrel shotgun or grenade tube into the mode (in, idle,
    // out) and back; in it a pull fires the shotgun's shells, or launches a lit stick of the holder's
    // dynamite from the tube, instead of the weapon's rounds.
    static constexpr uint32_t action_underbarrel = 27;
    bool underbarrel_fitted() const { return noobe_gun_attached() || noobe_tube_attached(); }
    // The attachment id the mode makes active: the tube where it is fitted, else the shotgun.
    uint32_t underbarrel_id() const { return noobe_tube_attached() ? 12u : 13u; }
    // The mounted item of the fitted kind (the tube, else the shotgun); null once it is gone though
    // the attachment word still names it.
    weapon_item* fitted_underbarrel_item() const;
    // The first mounted item that is not passive, and the same only while the mode made it active.
    weapon_item* underbarrel_item() const;
    weapon_item* active_underbarrel() const;
    // Rounds in the underbarrel item (0 without one); the active one takes a count.
    uint32_t underbarrel_rounds() const;
    void set_underbarrel_rounds(uint32_t count);
    // Marks the items of an attachment id active (or every item inactive with id 0xFFFF).
    void set_items_active(uint32_t id, bool on);
    // The press: out of the mode to the rest, into it from the rest; false while a reload waits
    // (the wish is kept as the input).
    bool toggle_launcher(bool flag);
    void noobe_in_request();
    void leave_noobe();
    // Aiming in the mode: the aim press at its rest raises the tube (aim in, then aim), the release
    // lowers it (aim out, then the rest); a pull aimed fires from the aim, and a reload aimed lowers
    // the tube, loads at the rest and raises it again.
    static constexpr uint8_t noobe_aimed_fire = 53, noobe_aim_reload = 54;
    void noobe_aim_request();
    void noobe_aim_leave();
    // The rest a state comes back to (aiming stays, a mode's shot or reload goes to the mode's
    // rest or aim, anything without a rest of its own to idle).
    static uint8_t rest_state_of(uint8_t state);
    // To the state given, or with none (0x7F) to the current state's rest.
    void return_to_rest(uint8_t state);
    // A mode state's motion: the active item's record for this weapon, else none (its end then
    // comes at the next frame).
    str_shared noobe_motion(uint8_t state) const;
    void play_noobe_motion(uint8_t state);
    // The active item's shells: its own magazine size where its record gives one, else the
    // weapon's; what the holder carries of them; and whether a reload would load any.
    uint32_t underbarrel_capacity() const;
    uint32_t underbarrel_reserve() const;
    bool can_reload_underbarrel() const;
    // The reload in the mode (from its rest): the sound, the item's motion, and at its end (or at
    // the motion's "finish_reload") one shell from the holder's box, back to the mode's rest.
    bool start_underbarrel_reload();
    void enter_underbarrel_reload();
    void finish_underbarrel_reload();
    // Just before the mode's reload loads: a class may first change the tube's type there.
    virtual void before_underbarrel_reload(weapon_item_noobetube* tube, noobe_ammo_store& store) {
        (void)tube, (void)store;
    }
    // The type the fitted tube would change to over the holder's stock (its current one when
    // no other is carried).
    uint8_t underbarrel_next_type() const;
    // The shot of the active item (the shotgun's pellets, the tube's stick); false when no item
    // takes it.
    bool underbarrel_fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg);
    // The tube's round leaves: a stick made from the holder's stack of the tube's type flies from
    // the model's launcher muzzle (else the given point) along the direction, lit for the tube's
    // delay; the shot's particles start and the round leaves the count. False, the round kept,
    // without a stack of the tube's type to make the stick from.
    bool launch_tube_round(weapon_item_noobetube* tube, const vec3f& point, const vec3f& direction);
    // A lit stick made from the holder's stack flies along the direction: from the model's launcher
    // muzzle in first person (else the given point), its blast the weapon's, striking to explode
    // only once the contact delay is over. The stick, or null when none could be made.
    dynamite* launch_stick(const dynamite& stock, const vec3f& point, const vec3f& direction,
                           uint32_t fuse_ms, float speed, uint32_t contact_delay_ms);
    // The burst states, the underbarrel's shot included.
    bool in_fire_state() const {
        const uint8_t st = fsm.state;
        return weapon_state::in_burst_state(st) || st == 33 || st == 53;
    }
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;

    // ---- weapon items ---------------------------------------------------------------------------
    // The weapon items hung on this weapon, in attach order.
    u_vector<weak_ref> weapon_items;
    // Static-data keys of items expected to attach (a) and to leave (b); each key once. While either
    // holds one the weapon is not settled.
    u_vector<uint32_t> pending_items_a, pending_items_b;
    uint8_t items_settled = 1;
    static void add_pending(u_vector<uint32_t>& list, uint32_t key);
    static void remove_pending(u_vector<uint32_t>& list, uint32_t key);
    uint32_t weapon_item_count() const { return weapon_items.size(); }
    weapon_item* weapon_item_at(uint32_t i) const;
    // The attached item of the static-data key, or null.
    weapon_item* attached_item_of(uint32_t key) const;
    // A weapon item hung on the weapon joins weapon_items (flag 0x10: the items of its class
    // already there go); one taken off leaves it.
    void add_child(uobject* child, uint32_t flags) override;
    void remove_child(uobject* child, uint32_t flags) override;
    // The items check runs 64 ms after the last change of the attachments, once for a burst of them.
    void schedule_items_check();
    void update_weapon_items();
    // Items the level's registry no longer holds go; then the class's default items are made.
    void e_check_weapon_items();
    void spawn_weapon_items();
    void e_destroy_weapon_items();
    // The per-frame settle: both pending lists empty.
    void settle_items();

    // ---- firing -------------------------------------------------------------------------------
    void fire() override;
    void on_fire_state_entered() override;
    void on_aim_while_firing() override { end_fire(1); }
    void fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) override;
    // A pull's pellets: shots times the cartridge's, each along the aim drawn from the dispersion
    // the cartridge's k_disp gives (the first one straight when a cartridge holds several); a
    // start spread scatters where the pellets after the first leave from.
    void fire_pellets(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t shots,
                      const ammo_params& cartridge, const weapon_bullet_params& bp, float start_spread,
                      int32_t arg);
    // The shots one pull fires, each of the ammunition's pellets (the double tap fires more).
    virtual uint32_t shots_per_trigger() const { return 1; }
    // Seconds each shot adds to the shot timer: the class's rate of fire.
    float shot_interval() const { return shoot.params ? shoot.params->shooting.fire_interval : 0.0f; }
    // After a shot: the shell and the muzzle's smoke.
    // A shot's sound (the AI hearing it by ai_type) and, unless sound_only, its camera shake,
    // shell, flame and smoke.
    void shot_effects(bool sound_only = false);
    void shot_effects(uint32_t ai_type, bool sound_only);
    // After a shot of the player's: rounds left down to the shooter's low mark ("min_ammo_show")
    // are reported to the player's low-ammunition listeners, flagged when they land on the mark.
    void report_low_ammo();
    // One frame of the burst: fires while the shot timer allows and the trigger or the burst asks.
    void update_burst(float dt);
    // The burst bounds (0: as long as the trigger holds); redrawn after every burst.
    void set_queue_range(uint32_t min, uint32_t max);
    void set_queue_delay(uint32_t min, uint32_t max);
    uint32_t draw_queue_size() const;
    uint32_t next_queue_delay() const;
    // Single shot and automatic, at rest only.
    void switch_mode();
    uint8_t fire_request = 0;
    uint8_t fire_held = 0;
    uint8_t fire_enabled = 1;
    uint32_t queue_size = 0, shot_num = 0;
    uint32_t queue_size_min = 0, queue_size_max = 0;
    uint32_t queue_delay_min = 0, queue_delay_max = 0;
    uint32_t next_queue_time = 0;
    // Every shot the loop let go, bullets or not.
    uint32_t shots_counted = 0;
    // Seconds until the next shot may leave; shots leave while it is 0 or below.
    float shot_timer = 0.0f;
    vec3f start_pos{0.0f, 0.0f, 0.0f}, start_dir{0.0f, 0.0f, 1.0f}, start_right{1.0f, 0.0f, 0.0f};

    // ---- reload -------------------------------------------------------------------------------
    // The holder's box of the ammunition class the next reload takes, with rounds in it, or null.
    ammo* reserve_box() const;
    // What a reload takes its rounds from (the box; the crossbow's arrows): whether there is any,
    // how many it holds, and the rounds taken out of it.
    virtual bool has_reserve() const { return reserve_box() != nullptr; }
    virtual uint32_t reserve_rounds() const;
    virtual void spend_reserve(uint32_t count);
    // The class of rounds the next reload takes: the loaded one, unless a change of kind waits.
    virtual uint32_t reload_ammo_key() const { return loaded_ammo.ammo_key; }
    // A change of the kind of rounds waits for a reload, which then runs on a full magazine too.
    virtual bool reload_changes_kind() const { return false; }
    // Before a reload is asked for or started by itself: a class may change the kind it takes.
    virtual void prepare_reload() {}
    // The reload's rounds are about to move from the box: a class may change the kind first.
    virtual void before_reload_rounds() {}
    // The action sound of a shot (1: the normal shot).
    virtual uint32_t shot_action() const { return 1; }
    // What a shot's power, impulse, speed and fire distance are multiplied by (the air weapons'
    // pressure); and what follows the shell's ejection.
    virtual float shot_factor() const { return 1.0f; }
    // The bullet values of a shot: the power, impulse, speed and fire distance times shot_factor;
    // a class may change more (the flame's hit type).
    virtual void shot_values(weapon_bullet_params& bp) const;
    virtual void after_shell_ejected() {}
    // One shot now from the fire point along the aim, with its sound, shell and smoke.
    void shoot_once();
    // Room in the magazine or the chamber, and rounds to fill it from (or none needed).
    bool can_reload() const;
    bool unlimited_ammo_now() const;
    // Moves rounds from the box into the chamber first, then the magazine; answers how many.
    virtual uint32_t take_ammo();
    // The cartridges a reload will bring, shown on the first-person model before the box gives
    // them (the box and the counts unchanged); answers the count shown.
    uint32_t preview_refill();
    // The reload's rounds move from the box, once a reload (the motion's "finish_reload" event,
    // else the reload motion's end).
    void finish_reload();
    // The loaded magazine goes back to the player's box of its class as far as the box has room;
    // what does not fit stays loaded. Answers the cartridges handed back.
    virtual uint32_t hand_back_magazine();
    // The first-person motion's reload events by the description's names, the first match acting.
    void on_hud_motion_event(const str_shared& event, float time) override;
    // What the bolt, clip and mechanism reloads of the subclasses hang on.
    virtual void on_mech_reload_start(float time) { (void)time; }
    virtual void on_clip_reload_start(float time, uint32_t loaded) { (void)time, (void)loaded; }
    virtual void on_mech_up() {}
    // Set from a reload's start until its rounds moved.
    uint8_t reload_pending = 0;
    // The reload key: a press waits "reload_special_interval" for the special action (which a
    // held key repeats); the release reloads when a reload is possible, else tells the player
    // there is nothing to reload from. A weapon reloading, being put away or away takes none.
    bool on_reload_input(bool pressed) override;
    void on_special_action();
    void cancel_special_action();
    // A weapon that goes or leaves its holder takes its waiting special action with it; leaving,
    // it also forgets the holder's burst bounds and pauses (the next holder sets its own).
    void destroy() override;
    void before_detach(uobject* parent) override;
    void on_motion_end(uint32_t mark) override;
    // The draw ends what the shots left playing on the first-person items, then runs as any weapon's.
    bool own_state_entry(uint8_t s) override;
    bool unlimited_ammo = false;
    // On, the count of the moment is kept; off again, the weapon is loaded with it and shows it.
    void set_unlimited_ammo(bool on) override;
    // A class may refuse every reload for a while (the overheated rifle).
    virtual bool reload_refused() const { return false; }
    // A class whose reload from the aim keeps aiming, in its aimed reload (11).
    virtual bool reloads_aimed() const { return false; }
    // Whether a shot throws out its shell (the bolt-lock rifles but one keep theirs).
    virtual bool ejects_shells() const { return true; }
    // The first-person motion of a reload: from empty its own, which without a chamber is the
    // reload's.
    virtual str_shared reload_motion(bool empty) const;
    // The class's description can take a silencer.
    bool desc_has_silencer() const;
    // Enters the reload (empty or not) from rest, aim or a fire state; false when nothing can
    // be reloaded.
    bool start_reload();
    // The reload from rest or aim.
    bool reload_from_rest();
    // One shot at once, for scripts and NPC holders: an empty weapon is given its cartridge first.
    bool fire_now(bool release, int32_t arg);
    // A script's one shot: as fire_now from the fire frame refreshed off the weapon's bones, its
    // sound one the AI ignores without ai_sound, no shell, smoke, flame or camera shake with
    // disable_effects. "ai_log_combat" tells it.
    bool vs_one_shot(bool ai_sound, bool disable_effects) override;
    // The empty trigger: a pull that finds the weapon empty clicks once when nothing is left to
    // reload from, then an automatic weapon reloads by itself from what its holder carries.
    void on_out_of_ammo() override;
    // The dry shot of a pull with nothing loaded: its click, and the holder told.
    virtual void empty_click();
    void empty_click_feedback();
    void empty_reaction() override;
    // An empty weapon of an automatic-reload class the level's player holds with rounds to spare.
    bool wants_auto_reload() const;
    // The attached items may give their own sound for the shot, the echo, the draw and holster,
    // the reload and the deafening shot (an active item at once, else the first passive one), and
    // may silence the echo; otherwise, and for the other actions, the description's.
    const sound_ref* action_sound_record(uint32_t action) const override;
    // The shot's AI sound type: the description's, replaced by each attached item that has one.
    uint32_t shoot_ai_type() const;
    // A tuning number of the first attached item whose record for this weapon gives one (not
    // negative); -1 when none does.
    float item_number(weapon_sdata::number n) const;
    // The shot, aimed shot and shot camera track weights: the description's, times the attached
    // items' factors (survival mode: their survival factors and the description's too).
    float shot_weight() const { return scaled_weight(weapon_item::weight_shot); }
    float aim_shot_weight() const { return scaled_weight(weapon_item::weight_aim); }
    float track_shot_weight() const { return scaled_weight(weapon_item::weight_track); }
    float scaled_weight(weapon_item::weight_kind kind) const;
    // Every present item's shooting figures multiply the weapon's; an active item's own figures
    // replace them all. Items without shooting figures change nothing.
    dispersion_figures dispersion_params() const override;
    // The first active item naming the kind wins, else the first passive one.
    const str_shared& item_effect_name(uint8_t kind) const override;
    // Field by field, the first usable value a mounted item offers, else the weapon's own.
    const shot_light_params& shot_light_in_use(const shot_light_params& own) const override;
    mutable shot_light_params shot_light;
    // The bullet values a shot flies with: the first active item's own replace the seven range,
    // falloff, head and power values; without one the first passive item's scale them. Items
    // without shooting figures take no part.
    void item_fire_figures(weapon_bullet_params& bp) const;
    // After a shot: one of the attack camera tracks whose filters match how the holder stands,
    // aims and how far into the burst the shot is, on the first-person model; answers whether
    // one started.
    bool play_shot_variant();

    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The firearm's own part of its configuration, after the weapon's: the fourteen attachment
    // flags, the chamber's round, then the magazine from the placement's count.
    bool load_magazined_config(archive_stream& ar);
    void save_magazined_config(archive_stream& ar);
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    bool shot_pending() const override { return weapon::shot_pending() || shot_queued != 0; }
    weapon_magazined_base* item_magazined() override { return this; }
    bool has_ammo() const override { return ammo_count() != 0; }
    // The key of the class's default ammunition, which the bullet a shot starts from carries.
    uint32_t current_ammo_key() const override { return ammo_key; }
    uint32_t ammo_key = no_ammo_key;
    void request_state_37() override {}
    // The underbarrel launcher's states and its byte take the fire mode's rounds away.
    bool in_launcher_mode() const {
        const uint8_t st = fsm.state;
        return st == 31 || st == 33 || st == 34 || (st >= 50 && st <= 54) || launcher_byte != 0;
    }
    uint32_t firing_count() const override { return in_launcher_mode() ? 0u : weapon::firing_count(); }
    // In the under-barrel mode a shot is the attachment's: the shotgun's or the tube's.
    vs_shot shot_description() const override;
    uint8_t launcher_byte = 0;
    bool is_full_auto_capable() const override { return true; }
    bool inventory_accepts_override(const uobject*) const override { return true; }
    const void* hud_description() override {
        chud_item* v = get_visual();
        return v ? v->description : nullptr;
    }
    // A weapon that never runs dry: asked while empty, it is given one round first.
    void set_keep_one_cartridge(uint8_t on) { keep_one_cartridge = on; }
    uint8_t keep_one_cartridge_check() {
        if (keep_one_cartridge && ammo_count() == 0) set_loaded(1);
        return keep_one_cartridge;
    }
    uint8_t shot_queued = 0;
    uint8_t keep_one_cartridge = 0;

    // The holder's box of one ammunition class (by key), with rounds or without; a box on its way
    // out is not counted.
    static ammo* holder_box(const uobject* holder, uint32_t key);
    // The holder's box of the loaded class.
    ammo* holder_box(const uobject* holder) const { return holder_box(holder, loaded_ammo.ammo_key); }
    // A player picked the weapon up: its spare rounds (network play only) go to the player's box
    // of its class up to what the player may carry beside the weapon's own rounds; when even the
    // weapon's rounds are more than that, the box gives up its rounds and the weapon the rest.
    void give_ammo_to(uobject* taker, bool flag);

    // Cartridges loaded, neither lowered before a friend (1) nor in the left-hand fire-out (43),
    // and the left hand allows it.
    bool shoot_permission() const override {
        const uint32_t rounds = in_launcher_mode() ? underbarrel_rounds() : uint32_t(ammo_count());
        return rounds != 0 && fsm.state != 1 && fsm.state != 43 && special_allows_fire();
    }

    // ---- saved state --------------------------------------------------------------------------
    // The holder's box that last fed the weapon; saved by its entity id.
    uobject_link ammo_link;
    // The box the link names, the link emptied when it names something else; null for none.
    ammo* feeding_box();
    // Every entity of a loaded game is in place: the saved feeding box is bound.
    void notify_after_load() override;
    // Kept across saving and loading; the under-barrel hand-over and the clip-out reload set them.
    uint8_t settle_mark = 0, noobe_forced = 0, clip_out = 0, clip_variant = 0;
    uint32_t buff_ammo_total = 0;
    // The count remembered while unlimited ammunition was switched on; -1 for none.
    int32_t unlim_ammo_real = -1;
    // The saved "flags0" byte: fire request, fire held, settle mark, unlimited ammunition, the
    // forced under-barrel mode, clip out, the clip variant and keep-one-cartridge, bit 0 upwards.
    uint8_t state_flags() const;
    void set_state_flags(uint8_t bits);
};

class weapon_magazined : public weapon_magazined_base {
  public:
    static constexpr const char* class_name = "weapon_magazined";
    using base_class = weapon_magazined_base;
};

// Which rounds a rifle's magazine holds: normal, normal with a change to golden asked for, golden
// with a change to normal asked for, golden; and whether the underbarrel launcher's next reload
// first changes its kind of round.
struct golden_ammo_state {
    enum : uint8_t { ga_normal = 0, ga_to_golden = 1, ga_to_normal = 2, ga_golden = 3 };
    uint8_t golden_ammo = ga_normal;
    bool is_noob_special_reload = false;
    // The magazine holds golden rounds, and the shots are golden ones.
    bool golden_loaded() const { return golden_ammo == ga_to_normal || golden_ammo == ga_golden; }
    bool golden_shots() const { return golden_ammo == ga_golden; }
};

// The rifles of two kinds of rounds: the magazine holds normal or golden cartridges, the player
// asks for the other kind and the next reload hands the loaded ones back to their box and takes
// the new kind; golden cartridges fly with the golden ballistics, and only once the change to them
// is complete do they sound and burn as golden shots.
class weapon_5_45 : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_5_45";
    using base_class = weapon_magazined;
    const void* golden_ammo_part() const override { return &golden; }
    golden_ammo_state golden;
    // The class's golden keys; the family's blocks all carry them.
    const weapon_5_45_section* golden_desc = nullptr;
    // The kind not loaded keeps its ballistics here while the other one is the loaded one: the
    // golden block comes from the class at every configuration, the normal one is the firearm's.
    ammo_params normal_bullet, golden_bullet;
    // Placed with this "bp_flags_c" bit ("golden_loot") the rifle starts with golden rounds.
    static constexpr uint32_t golden_loot = 4;
    // The input actions: the toggle (no key of its own), "golden_ammo" and "normal_ammo".
    static constexpr uint32_t action_toggle = 32, action_golden = 73, action_normal = 74;
    uint32_t golden_key() const {
        return golden.golden_loaded() ? loaded_ammo.ammo_key : golden_bullet.ammo_key;
    }
    uint32_t normal_key() const {
        return golden.golden_loaded() ? normal_bullet.ammo_key : loaded_ammo.ammo_key;
    }
    // The rounds of a class in the holder's boxes; 0 without a holder or for the none key.
    uint32_t stock_of(uint32_t key) const;
    virtual uint32_t golden_ammo_count() const { return stock_of(golden_key()); }
    uint32_t normal_ammo_count() const { return stock_of(normal_key()); }
    // Not reloading, the other kind loaded in full, and rounds of the wanted kind in stock.
    bool can_switch_to_golden() const;
    bool can_switch_to_normal() const;
    // The toggle asks for the other kind; the two keys for theirs. Each starts the reload that
    // completes the change, and answers whether it asked.
    bool switch_ammo();
    bool switch_to_golden();
    bool switch_to_normal();
    // What the network's weapon state carries: golden rounds loaded (pending change or not).
    uint8_t set_golden_loaded(bool on);
    bool is_golden_loaded() const { return golden.golden_loaded(); }
    bool golden_ammo_ready() const override { return golden.golden_ammo == golden_ammo_state::ga_golden; }
    // A peer's weapon state for this rifle. The host believes a claim of golden rounds only while
    // the holder carries golden rounds or a change to them waits here (its reload may have moved
    // the last ones into the magazine): otherwise it keeps its own kind and says so once, so that
    // a client cannot give itself the golden ballistics. A claim of normal rounds, or any claim
    // on another peer, is taken. Answers whether the rifle took it.
    bool take_golden_claim(bool golden_loaded, bool hosting);
    bool golden_claim_refused = false;
    // The kind of rounds changes (logged with the reason); its ballistics, flame and smoke apply.
    void set_kind(uint8_t kind, const char* why);
    // Golden rounds loaded or not: the loaded ballistics trade places with the kept ones when
    // that changes; the flame and smoke follow the golden shots.
    void apply_kind(bool was_golden_loaded);
    // The loaded rounds back into the box of their class, all of them (the chamber's too); the
    // golden ones are counted back as money. Answers the rounds handed back.
    uint32_t return_magazine();
    void play_unload_money();

    uint32_t reload_ammo_key() const override;
    bool reload_changes_kind() const override {
        return golden.golden_ammo == golden_ammo_state::ga_to_golden ||
               golden.golden_ammo == golden_ammo_state::ga_to_normal;
    }
    void prepare_reload() override;
    void before_reload_rounds() override;
    // The golden sound is the golden rounds' own: the underbarrel's shot is none of them.
    uint32_t shot_action() const override { return golden.golden_shots() && !in_launcher_mode() ? 2u : 1u; }
    bool own_input(uint32_t action, bool pressed) override;
    // Put away mid-change, the rifle keeps the kind its magazine still holds.
    void hands_leave() override;
    void hands_leave_now() override;
    void drop_pending_kind();
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // The first-person cartridges sample the shared "_patron" and "_patron_bump" textures: the
    // rifle in the hands points them at its loaded kind's pair, later in every frame it is seen
    // (another rifle's model may have pointed them elsewhere meanwhile).
    void update_post(uint32_t time) override;
    void destroy() override;
    void do_update_textures();
    // The kind the cartridge textures last showed (0 normal, 1 golden; 0xFF never), for the log.
    uint8_t textures_shown = 0xFF;
    // The scoped variants tell each new first-person model whether the class takes a scope: its
    // "optika" parameter is 1 with "ad_scope" in the description, else 0.
    void set_optika();

    // The under-barrel launcher's loaded type shows in the attachment word: bit 31 while type 0 is
    // loaded, bit 34 while type 1 is (the first launcher hung on the rifle; without one both
    // clear). Loaded and type -1 take the launcher's own; refreshed after every shot and on the
    // draw.
    static constexpr uint64_t launcher_bit_first = uint64_t(1) << 31, launcher_bit_second = uint64_t(1) << 34;
    weapon_item_noobetube* attached_launcher() const;
    void update_launcher_bits(int32_t loaded = -1, int32_t type = -1);
    void fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) override;
    void hands_enter(uint8_t action, bool fast) override;

    // The toggle in the underbarrel mode: with another type of the tube's in stock, the exchange's
    // motion and track play and the tube's next reload changes to that type first (the old
    // type's rounds back to its stack). Answers whether it asked.
    bool exchange_launcher_ammo();
    void before_underbarrel_reload(weapon_item_noobetube* tube, noobe_ammo_store& store) override;

  private:
    // The change asked for starts its reload from rest or aim (a shot under way ends first).
    void begin_switch();
};

class weapon_pneumo : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_pneumo";
    using base_class = weapon_magazined;
    weapon_family family() const override { return weapon_family::pneumatic; }
    // Room for more pressure: settled, and the heat short of the class's maximum by a margin.
    bool heat_test() const;
    bool charge_query() const override { return heat_test(); }
    bool guard_c() const override;
    bool heat_guard() const override;
    bool is_pump_ordered() const override { return fsm.input() == 68; }
    // The tank's pressure: raised by the pump's strokes, lowered by every shot, bled back to
    // "pressure_normal" while over-pumped.
    float heat = 0.0f;
    float heat_max = 0.0f; // of the class section
    template <class Own> void take_class_values(const Own& own) {
        heat_max = own.pressure.heat_max;
        if constexpr (requires { own.pneumo; }) pneumo_desc = &own.pneumo;
    }
    const weapon_pneumo_desc* pneumo_desc = nullptr;

    // The pump cycle: rest -> in -> idle <-> stroke -> out -> the pause -> rest.
    static constexpr uint8_t e_pump_in = 67, e_pump_idle = 68, e_pump_stroke = 69, e_pump_out = 70,
                             e_pump_delay = 71;
    static bool pump_up(uint8_t s) { return s >= e_pump_in && s <= e_pump_stroke; }
    static bool pump_state(uint8_t s) { return s >= e_pump_in && s <= e_pump_delay; }
    const char* state_name(uint8_t s) const override;
    // The air a shot spends and the over-pumped tank's bleed a second: an attached item's record
    // for this weapon may set its own.
    float shot_drop() const;
    float overpump_drop() const;
    float pressure_max() const { return pneumo_desc ? pneumo_desc->pressure_max : heat_max; }
    // Within 0.01 of the top the tank counts as full.
    bool tank_full() const { return heat >= pressure_max() - 0.01f; }
    // Room in the tank and no pump cycle under way.
    virtual bool can_pump() const { return !tank_full() && !pump_state(fsm.state); }
    // The first-person model's pressure gauge: the needle's looped motion (none without a gauge)
    // on a channel of its own while the model is up.
    virtual const char* gauge_motion() const { return nullptr; }
    // A subclass may hold the pressure (an engine feeds it): no bleed, and shots leave it full.
    virtual bool is_pressure_locked() const { return false; }
    // The holding player's air-weapon scripts hear the weapon drawn (true) or put away.
    void notify_pneumo_trigger(bool drawn);
    // A shot took the tank below empty; remainder is the negative rest.
    virtual void on_pressure_out(float remainder) { (void)remainder; }
    virtual void set_pressure(float p) { heat = p; }
    float shot_factor() const override { return pneumo_desc ? pneumo_desc->shot_factor(heat) : 1.0f; }
    // The air a shot (or a dry shot, or the turning barrels: shot false) spends.
    void drop_pressure(float amount, bool shot = true);
    void after_shell_ejected() override { drop_pressure(shot_drop()); }
    // One frame of the tank: the hiss, the bleed while over-pumped, the stroke's rise.
    virtual void update_pressure(float dt);
    void update_ssss();
    // A stroke begins from the pump's idle: its sound by the pressure band.
    void pump_press();
    void on_pump_stroke_end();
    // The pump step's motion with the state as mark; a step without one ends at once.
    void play_pump_motion(uint32_t motion, uint8_t mark);
    // The pause after the pump is lowered ends: the weapon is back at rest.
    void on_delay_pump();
    bool shoot_permission() const override {
        return weapon_magazined::shoot_permission() && heat > shot_drop() && !pump_state(fsm.state);
    }
    // A pull without a shot: too little air clicks once a pull, then the firearm's empty click.
    void on_out_of_ammo() override;
    // A dry shot still lets the air out: the dry click, the released air's sound (or, with too
    // little to release, the no-pressure one), and a shot's worth of air spent.
    void empty_click() override;
    uint32_t shot_action() const override {
        return pneumo_desc && heat > pneumo_desc->pressure_normal ? 25u : 1u;
    }
    const sound_ref* action_sound_record(uint32_t action) const override;
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    bool can_aim() const override { return !pump_up(fsm.state) && weapon_magazined::can_aim(); }
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

// The shotgun that reloads while it aims: a reload asked for in the aim goes to its own state (11)
// with its own motion and back to the aim; its striker moves after every shot and dry click, and
// its first-person model shows no magazine or cartridges.
class weapon_ashot : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_ashot";
    using base_class = weapon_magazined;
    static constexpr uint8_t e_aimed_reload = 11;
    weapon_ashot* item_ashot() override { return this; }
    bool shell_fed() const override { return true; }
    const weapon_ashot_section* ashot_desc = nullptr;
    template <class Own> void take_own_section(const Own& own) {
        if constexpr (std::is_base_of_v<weapon_ashot_section, Own>) ashot_desc = &own;
    }
    uint32_t kind_bit() const override { return desc_has_silencer() ? 0x80000u : 0x40000u; }
    bool reloads_aimed() const override { return true; }
    str_shared reload_motion(bool empty) const override;
    str_shared state_camera_track(uint8_t state) const override;
    void on_motion_end(uint32_t mark) override;
    // The striker's motion (after a shot, on a dry click), told by the log.
    void strike(const char* why);
    void after_shell_ejected() override { strike("shot"); }
    void on_out_of_ammo() override;
    // No magazine or cartridge display on its model.
    void show_patron_bones(uint32_t count) override { (void)count; }
    void show_spring(uint32_t count) override { (void)count; }
    uint32_t strikes = 0;
};

class weapon_uboynicheg : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_uboynicheg";
    using base_class = weapon_magazined;
    bool shell_fed() const override { return true; }
    bool second_guard() const override { return !reload_ordered() && (!is_reloading() || ammo_count() != 0); }
    // Drops the order; a loaded weapon starts its loading again unless re-asking is blocked.
    void reset_order() {
        fsm.set_input_state(item_fsm::state_none, false);
        if (!(rerequest_flags & 1u) && ammo_count() != 0) fsm.switch_state(67, 1);
    }
    uint8_t rerequest_flags = 0;
    uint32_t kind_bit() const override { return weapon_kind::uboynicheg; }

    // The drum's reload is a chain of motions that loads it shell by shell: each step's motion
    // ends into the next by which chambers hold shells (bit i: chamber i, the low bits of the
    // loaded count); fire or aim with a shell in breaks it off (45) through its closing motion.
    static constexpr uint8_t e_reload_stop = 45, e_drum_turn = 67;
    // The chain's motions are played with this mark, apart from the reload state's own.
    static constexpr uint32_t chain_mark = 90;
    const weapon_uboynicheg_section* drum_desc() const {
        return static_cast<const weapon_uboynicheg_section*>(magazined_desc);
    }
    uint32_t capacity() const {
        const uint32_t c = magazine_capacity();
        return c < weapon_uboynicheg_section::chambers ? c : weapon_uboynicheg_section::chambers;
    }
    void sync_shells() {
        shells = get_loaded(true) >= 8 ? uint8_t(0xFF) : uint8_t((1u << get_loaded(true)) - 1u);
    }
    bool chamber_loaded(uint32_t i) const { return (shells & (1u << i)) != 0; }
    uint32_t reserve_count() const;
    // The chain's first step for the drum as it is (0: nothing to load).
    uint8_t chain_start() const;
    // The chain's next step after the one that ended; 0 once the chain leaves the reload.
    void chain_step();
    void play_chain_motion();
    // The end of a chain motion: on, into the closing motion, or out of the reload.
    void on_chain_motion_end();
    void finish_chain();
    // One shell from the reserve into the drum.
    void load_shell();
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void update_post(uint32_t time) override;
    const char* state_name(uint8_t s) const override;
    bool is_reloading_ext() const override {
        return weapon::is_reloading_ext() || fsm.state == e_reload_stop;
    }
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    uint8_t shells = 0;
    uint8_t reload_state = 0;
    uint8_t shell_to_reload = 0;
    uint8_t drum_idle = 0;
    // The chain's first motion waits for the reload's entry to be over.
    uint8_t chain_pending = 0;
};

// The double-barrel shotgun: fire shoots one barrel (the left first), aim both at once (the
// double tap, of every shell loaded); each barrel keeps its spent shell until the gun is broken
// open (9), and the reload then loads barrel by barrel: both (76), the left (77) or the right (78),
// and closes (79). The shots leave on the hammer motions' events; without a first-person model
// (an NPC holder) at once, spaced by the NPC interval. A capacity of 4 adds an upper shell to each
// side. Its attack states: 67, 68, 69 (left, right, both) from rest, 70 to 72 beside the left-hand
// item, 73 to 75 in the left-hand aimed pose.
class weapon_duplet : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_duplet";
    using base_class = weapon_magazined;
    weapon_family family() const override { return weapon_family::shotgun; }
    uint32_t kind_bit() const override { return weapon_kind::duplet; }
    bool is_busy() const override { return weapon::is_busy() || barrel_busy != 0; }
    bool is_idle() const override { return barrel_busy == 0 && weapon::is_idle(); }
    bool first_guard() const override { return weapon::first_guard() && barrel_busy == 0; }
    uint32_t barrel_constant() const override { return 2; }
    uint8_t barrel_busy = 0;

    static constexpr uint8_t left = 0, right = 1, left_up = 2, right_up = 3;
    static constexpr uint8_t both_barrels = 4;
    static constexpr uint8_t no_attack = 255, dry_click = 127;
    const weapon_duplet_section* duplet_desc() const {
        return static_cast<const weapon_duplet_section*>(magazined_desc);
    }
    uint32_t capacity() const { return magazine_capacity(); }
    // The shells of the four positions rebuilt from the loaded count (the right barrel first);
    // reset 0 also forgets that the left one was fired.
    void sync_shells(bool reset);
    void drop_spent();
    // The fire (both false) and aim (both true) presses: the attack state chosen for the target.
    void attack(bool both);
    static bool double_tap(uint8_t attack) { return attack == 69 || attack == 72 || attack == 75; }
    static bool attack_state(uint8_t s) { return s >= 67 && s <= 75; }
    static bool reload_state(uint8_t s) { return s >= 76 && s <= 79; }
    // The state an attack goes back to, and the barrel (0, 1 or 4) it fires.
    static uint8_t attack_end(uint8_t s) { return s <= 69 ? 0 : s <= 72 ? 37 : 39; }
    static uint8_t attack_barrel(uint8_t s) {
        const uint8_t k = uint8_t((s - 67) % 3);
        return k == 0 ? left : k == 1 ? right : both_barrels;
    }
    void start_attack(uint8_t barrel, uint8_t end_state);
    // The hammer event: the barrel's shells are spent and its pellets leave.
    void fire_barrel(uint8_t barrel);
    // The loading event of a side: its shells from the reserve, as many as the side takes.
    void load_barrel(uint8_t side);
    // The next reload step from what the barrels need and the reserve: 76, 77, 78, or 79 to close.
    uint8_t reload_choice() const;
    void reload_step();
    // The holder lives and there are rounds to load (or none needed).
    bool may_reload() const;
    uint32_t reserve_count() const;
    // A barrel that cannot fire: the click without a reserve, then the reload when automatic.
    void check_empty();
    void fire_npc();
    // The first-person model's shells and spent cases by position.
    void show_shells();
    uint32_t shots_per_trigger() const override;
    const sound_ref* action_sound_record(uint32_t action) const override;
    uint32_t shot_echo_action() const override { return double_tap(last_attack) ? 20u : 3u; }
    bool shot_has_echo(uint32_t action) const override { return action == 1 || action == 2 || action == 19; }
    const char* state_name(uint8_t s) const override;
    bool is_reloading_ext() const override { return weapon::is_reloading_ext() || reload_state(fsm.state); }
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_visual_created() override;
    void show_patron_bones(uint32_t count) override { (void)count, show_shells(); }
    void show_spring(uint32_t count) override { (void)count; }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void update_post(uint32_t time) override;
    uint8_t loaded[4] = {0, 0, 0, 0};
    uint8_t spent[4] = {0, 0, 0, 0};
    uint8_t last_attack = no_attack;
    // Seconds before an NPC holder fires again.
    float npc_wait = 0.0f;
};

// The six-chamber revolver: a pull lets the hammer fall and the shot leaves on the hammer motion's
// event (without a first-person model at once, one shot per "npc_fire_delay"); each chamber shows
// its live or spent cartridge until the next reload; an empty cylinder with rounds to spare
// reloads on the pull instead of clicking. Its fire states: 67 from rest, 68 beside the left-hand
// item, 69 in the left-hand aimed pose, 70 aimed; each goes back to the pose it came from.
class weapon_revolver : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_revolver";
    using base_class = weapon_magazined;
    weapon_revolver* item_revolver() override { return this; }
    weapon_family family() const override { return weapon_family::revolver; }
    const weapon_revolver_section* revolver_desc() const {
        return static_cast<const weapon_revolver_section*>(magazined_desc);
    }
    uint32_t chambers() const {
        const uint32_t c = magazine_capacity();
        return c < weapon_revolver_section::chamber_count ? c : weapon_revolver_section::chamber_count;
    }
    // A burst has no hammer: a holder without a first-person model (an NPC) fires only through its
    // trigger's pulls, each one shot, not through the magazine's burst state.
    using weapon_magazined::fire;
    void fire() override;
    // The fire press and release take the revolver's own fire states; the reload on an empty pull.
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    // The input state a pull asks for from where the revolver stands.
    uint8_t fire_action_state() const;
    // The hammer falls (or the NPC's shot leaves at once); then the fire state and the way back.
    void pull_trigger(uint8_t return_state);
    // The shot on the hammer's event: the chamber under the hammer shows its spent case, the
    // cylinder turns on, and a loaded round leaves.
    void fire_chamber();
    // May fire now: the weapon's permission, never while the aim comes in.
    bool may_fire_now() const { return fsm.state != 2 && can_shoot_now(); }
    // Each chamber below the count shows its live cartridge where the mask holds a case, the ones
    // above it a spent case; the rest are empty.
    void show_chambers(uint32_t count, uint8_t mask);
    void show_patron_bones(uint32_t count) override { show_chambers(count, case_mask); }
    void show_spring(uint32_t count) override { (void)count; }
    // A refilled cylinder holds a case in each loaded chamber from the first.
    void refill_cases() { case_mask = low_bits(get_loaded(false)); }
    static uint8_t low_bits(uint32_t n) { return n >= 8 ? uint8_t(0xFF) : uint8_t((1u << n) - 1u); }
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_motion_end(uint32_t mark) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void update_post(uint32_t time) override;
    uint8_t chamber_index = 0;
    uint8_t case_mask = 0;
    // The hammer motion plays: the rest it went back to waits for its end to play its own motion.
    uint8_t hammer_falling = 0;
};

class weapon_abzac : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_abzac";
    using base_class = weapon_magazined;
    bool shell_fed() const override { return true; }
    bool is_busy() const override;
    bool guard_a() const override { return tail(0); }
    bool guard_e() const override { return tail(1); }
    bool guard_c() const override;
    bool guard_d() const override { return weapon::guard_b() && tail(3); }
    bool first_guard() const override {
        return weapon::first_guard() && fsm.state != 67 && fsm.state != 48 && reload_counter == 0;
    }
    uint8_t next_state() const override {
        return fsm.state == 67 || fsm.state == 48 ? 19 : weapon::next_state();
    }
    // The class's passes of guards A, E, C and D, then the states and the reload counter.
    bool tail(int flag) const;
    bool guard_pass[4] = {false, false, false, false}; // of the class section
    void take_class_values(const weapon_abzac_section& own) {
        for (int i = 0; i < 4; ++i)
            guard_pass[i] = own.pressure.guard_pass[i];
        loading_record = &own.loading_record;
    }
    // While it loads (states 67 and 48) it fires by its class's loading record.
    const firing_record* firing_record_in_use() const override {
        if ((fsm.state == 67 || fsm.state == 48) && loading_record) return loading_record;
        return weapon::firing_record_in_use();
    }
    const firing_record* loading_record = nullptr;
    uint8_t reload_counter = 0;

    // The trigger fires single shots unless the automatic-fire flag is fitted; aim does not aim
    // but fires the class's burst (48) at its own rate with its own sound, ended by the return
    // motion and camera track (67) and back to rest.
    static constexpr uint8_t ugly_fire = 48, return_to_rest = 67;
    const weapon_abzac_section* abzac_desc() const {
        return static_cast<const weapon_abzac_section*>(magazined_desc);
    }
    bool autofire() const { return has_attachment(autofire_id); }
    bool compensator() const { return has_attachment(compensator_id); }
    static constexpr uint32_t autofire_id = 25, compensator_id = 15;
    bool own_input(uint32_t action, bool pressed) override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void update_post(uint32_t time) override;
    const char* state_name(uint8_t s) const override;
    const sound_ref* action_sound_record(uint32_t action) const override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void start_ugly_fire();
    // The burst's shots the interval lets out this frame; its end once the count is reached or
    // the magazine is empty.
    void update_ugly_fire(float dt);
    void ugly_shot();
    // The reload's rounds come in whole at the "shells_reload" event.
    void on_hud_motion_event(const str_shared& event, float time) override;
    // Six cartridge bones show the rounds left from the last one backwards, whatever the
    // magazine's size.
    static constexpr uint32_t cartridge_bones = 6;
    void show_patron_bones(uint32_t count) override;
    uint8_t ugly_shots = 0;
    // The held trigger's single shot left (without automatic fire one pull is one shot).
    uint8_t single_fired = 0;
    // The return motion could not play: the rest comes at the next update.
    uint8_t return_pending = 0;
};

// The rifle that heats up while it fires: the temperature climbs with every frame of fire and
// falls otherwise, the steam's hiss grows with it, and the player's rifle that reaches the top of
// its range breaks down (67): out of the aim, the breakdown's motion and sound, no shot and no
// reload until the motion ends, cold again after it. An NPC's rifle heats but never breaks down.
class weapon_ubludok : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ubludok";
    using base_class = weapon_5_45;
    weapon_family family() const override { return weapon_family::ak74; }
    static constexpr uint8_t e_oblom = 67;
    // The "bp_flags_c" bit of an overheated rifle.
    static constexpr uint32_t overheated_flag = 8;
    // The radiator's attachment id (bit 20 of the attachment word).
    static constexpr uint32_t radiator_id = 17;
    static constexpr uint32_t max_puffs = 10;
    float temperature = 0.0f, temperature_old = 0.0f;
    // The steam puffs the heat shows (0 to 10).
    uint32_t steam_puffs = 0;
    const weapon_ubludok_desc* heat_desc = nullptr;
    template <class Own> void take_own_section(const Own& own) {
        if constexpr (requires { own.heat; }) heat_desc = &own.heat;
    }
    bool overheated() const { return (bp_flags_c & overheated_flag) != 0; }
    void set_overheated(bool on) {
        bp_flags_c = on ? (bp_flags_c | overheated_flag) : (bp_flags_c & ~overheated_flag);
    }
    // The heat the rifle gains a second of fire.
    float heating_speed() const { return heat_desc ? heat_desc->heating_speed : 0.0f; }
    // One frame of the temperature: up while firing, down otherwise; the puffs and the hiss
    // follow it, and the player's rifle crossing the top is overheated from then on.
    void update_heat(uint32_t time_ms);
    void set_steam_puffs(float heat);
    void update_hiss(float heat);
    // The breakdown ended: the rifle is cold and rests again.
    void finish_oblom();
    uint32_t kind_bit() const override { return desc_has_silencer() ? 0x80u : 0x40u; }
    bool is_ready() const override { return weapon::is_ready() && !overheated(); }
    bool shoot_permission() const override { return weapon_5_45::shoot_permission() && !overheated(); }
    bool reload_refused() const override { return overheated(); }
    str_shared reload_motion(bool empty) const override;
    void on_out_of_ammo() override;
    const sound_ref* action_sound_record(uint32_t action) const override;
    const char* state_name(uint8_t s) const override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void hands_leave() override;
    void hands_leave_now() override;
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
};

class weapon_ak_74 : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ak_74";
    using base_class = weapon_5_45;
    weapon_ak_74* item_ak_74() override { return this; }
    uint32_t kind_bit() const override { return desc_has_silencer() ? 0x200u : 0x100u; }
    void on_hud_visual_created() override {
        weapon_5_45::on_hud_visual_created();
        set_optika();
    }
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_ak_74_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
        shoot.params = b ? &b->weapon.shooter : nullptr;
        take_description();
        magazined_desc = b ? &b->own : nullptr;
        golden_desc = b ? &b->own : nullptr;
        ak_desc = b ? &b->own : nullptr;
    }
    virtual weapon_ak_74_params* get_class_params_block() {
        return params ? weapon_ak_74_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
    const weapon_ak_74_section* ak_desc = nullptr;
    template <class Own> void take_own_section(const Own& own) {
        if constexpr (std::is_base_of_v<weapon_ak_74_section, Own>) ak_desc = &own;
    }
    // The record's "mask_clear" event wipes the player's gas mask; an NPC's rifle wipes nothing.
    void on_hud_motion_event(const str_shared& event, float time) override;
    uint32_t mask_wipes = 0;
    // The poses against an obstacle the player's weapon logic asks for: low (24) or high (26) in
    // one of three variants, refused while busy, and the order that brings the weapon back to rest
    // from either.
    void obstacle_low_1() { obstacle_pose(1, 24); }
    void obstacle_low_2() { obstacle_pose(2, 24); }
    void obstacle_low_3() { obstacle_pose(3, 24); }
    void obstacle_high_1() { obstacle_pose(1, 26); }
    void obstacle_high_2() { obstacle_pose(2, 26); }
    void obstacle_high_3() { obstacle_pose(3, 26); }
    void obstacle_clear();
    void obstacle_pose(uint8_t variant, uint8_t state);
    // The holder's corner lean asks for the poses: the low one to the side it leans to, and the
    // way back once the corner is out of reach.
    void request_lean_idle(uint8_t side) override;
    void end_lean() override { obstacle_clear(); }
    // The last pose's variant (0 none); the way back to rest keeps it.
    uint8_t obstacle_variant = 0;
};

class weapon_vsv : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_vsv";
    using base_class = weapon_5_45;
    uint32_t kind_bit() const override { return weapon_kind::vsv; }
    bool is_full_auto_capable() const override { return false; }
    void on_hud_visual_created() override {
        weapon_5_45::on_hud_visual_created();
        set_optika();
    }
};

class weapon_saiga : public weapon_vsv {
  public:
    static constexpr const char* class_name = "weapon_saiga";
    using base_class = weapon_vsv;
    uint32_t kind_bit() const override { return weapon_kind::saiga; }
};

// The rifle whose bolt is cycled by hand: a shot that leaves rounds in the magazine asks for the
// lock, which the rifle does at its next rest or aim in its own state (67) with its own motion; till
// then it neither fires nor reloads. One shot a pull; the last round needs no lock, and a rifle
// drawn over a loaded magazine with an empty chamber locks once at its first rest.
class weapon_ventil : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ventil";
    using base_class = weapon_5_45;
    static constexpr uint8_t e_lock = 67;
    // The flash hider's attachment id (bit 19 of the attachment word).
    static constexpr uint32_t flashhider_id = 16;
    uint32_t kind_bit() const override { return weapon_kind::ventil; }
    bool in_state_8() const override { return fsm.state == 8; }
    bool first_guard() const override { return weapon::first_guard() && fsm.state != e_lock; }
    bool second_guard() const override { return !reload_ordered() && !valve_busy; }
    // The bolt-lock rifles take no golden rounds: no change to them ever starts.
    uint32_t golden_ammo_count() const override { return 0; }
    // The valve's own guard: true while the valve works (a lock asked for or under way).
    uint8_t valve_busy = 0;
    const weapon_ventil_section* ventil_desc = nullptr;
    template <class Own> void take_own_section(const Own& own) {
        if constexpr (std::is_base_of_v<weapon_ventil_section, Own>) ventil_desc = &own;
    }
    bool lock_pending = false, aimed_lock = false, needs_lock_on_show = false;
    // The class locks after its shots (an attached item that takes part has no say yet).
    bool lock_needed() const { return ventil_desc && ventil_desc->need_lock; }
    bool is_locked() const { return lock_pending; }
    // A shot left the rifle: one a pull, and the lock asked for while rounds are left.
    void after_shot(bool aimed);
    void start_lock(bool aimed);
    bool shoot_permission() const override {
        return weapon_5_45::shoot_permission() && !lock_pending && fsm.state != e_lock;
    }
    bool reload_refused() const override { return lock_pending || fsm.state == e_lock; }
    // Of the three bolt-lock classes only "WEAPON_VYHLOP" throws out its shells.
    bool ejects_shells() const override;
    const char* state_name(uint8_t s) const override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
};

// The rifle whose bolt stays open after the last round: at the shot motion's "lock_return" event the
// bolt returns while rounds are left, else it stays open and the next reload is the reload from
// empty with the class's own motion. One shot a pull unless automatic fire is fitted; without a
// first-person model (an NPC's) the rifle is back at rest after each shot.
class weapon_padonag : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_padonag";
    using base_class = weapon_5_45;
    weapon_padonag* item_padonag() override { return this; }
    static constexpr uint32_t autofire_id = 25;
    // The shot motion's mark: its end leaves the state as it is.
    static constexpr uint32_t shot_mark = 90;
    const weapon_padonag_section* padonag_desc = nullptr;
    template <class Own> void take_own_section(const Own& own) {
        if constexpr (std::is_base_of_v<weapon_padonag_section, Own>) padonag_desc = &own;
    }
    bool autofire() const { return has_attachment(autofire_id); }
    uint32_t kind_bit() const override { return desc_has_silencer() ? 0x200000u : 0x100000u; }
    bool bolt_open = false;
    uint8_t single_fired = 0;
    // The bolt's step at "lock_return": back with rounds left, else open.
    void lock_return();
    str_shared reload_motion(bool empty) const override;
    bool own_input(uint32_t action, bool pressed) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
};

class weapon_2012 : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_2012";
    using base_class = weapon_5_45;
    weapon_2012* item_2012() override { return this; }
    uint32_t kind_bit() const override { return desc_has_silencer() ? 0x800u : 0x400u; }
    void on_hud_visual_created() override {
        weapon_5_45::on_hud_visual_created();
        set_optika();
    }
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_scoped_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
        shoot.params = b ? &b->weapon.shooter : nullptr;
        take_description();
        magazined_desc = b ? &b->own : nullptr;
        golden_desc = b ? &b->own : nullptr;
    }
    virtual weapon_scoped_params* get_class_params_block() {
        return params ? weapon_scoped_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
};

// The air weapons' first-person model: the gauge's needle of its owner runs on a channel of its
// own from the model's making to its end.
class air_gauge_hud_item : public magazined_hud_item {
  public:
    using magazined_hud_item::magazined_hud_item;
    bool create_visual() override;
    void destroy_visual() override;
    int32_t gauge_channel = -1;
};

class weapon_tihar : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_tihar";
    using base_class = weapon_pneumo;
    uint32_t kind_bit() const override { return weapon_kind::tihar; }
    const char* gauge_motion() const override { return "arrow"; }
    // Each shot's air kicks the gauge's needle once.
    void after_shell_ejected() override;
};

// The crossbow: a pull spends air and one arrow of the clip, and the shot motion's event lets a
// copy of the holder's arrows fly as a missile (at once without a first-person model).
class weapon_helsing : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_helsing";
    using base_class = weapon_pneumo;
    uint32_t kind_bit() const override { return weapon_kind::helsing; }
    const char* gauge_motion() const override { return "helsing_arrow"; }
    template <class Own> void take_class_values(const Own& own) {
        weapon_pneumo::take_class_values(own);
        helsing_desc = &own;
    }
    const weapon_helsing_section* helsing_desc = nullptr;
    // A shot was fired and its arrow is still to leave.
    bool fired_arrow = false;
    uint8_t fire_motion = 0;
    static constexpr uint32_t fire_mark = 91;
    // The holder's arrows, which the flying copy is made from; null without any.
    arrow* arrow_stock() const;
    // Lets the shot's arrow go; false (nothing spent) without a shot waiting or arrows to copy.
    bool launch_arrow();
    // The clip reloads from the holder's arrows.
    bool has_reserve() const override {
        const arrow* a = arrow_stock();
        return a && a->arrows != 0;
    }
    uint32_t reserve_rounds() const override {
        const arrow* a = arrow_stock();
        return a ? a->arrows : 0u;
    }
    void spend_reserve(uint32_t count) override;
    // The clip's motions, one of eight by the arrows it holds (-1: none): at rest the one of the
    // arrows missing (the first for an empty clip), after a shot the idle one past the arrows
    // missing (the first with fewer than two left), after a reload the one of the room left.
    static int32_t rest_clip_index(uint32_t capacity, uint32_t loaded);
    static int32_t shot_clip_index(uint32_t capacity, uint32_t loaded);
    static int32_t filled_clip_index(uint32_t capacity, uint32_t loaded);
    // Plays the clip motion of that prefix and index on the model's clip part; false without one.
    bool show_clip(const str_shared& prefix, int32_t index, const char* what);
    uint32_t take_ammo() override;
    // Unloading empties the clip into the holder's arrows up to what their quiver holds (the
    // arrows past it are lost); a full quiver keeps its arrows and the clip its own.
    uint32_t hand_back_magazine() override;
    void on_hud_visual_created() override;
    void fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_motion_end(uint32_t mark) override;
    bool own_state_entry(uint8_t s) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

// The electric weapon: its tank's pressure is the charge. Every shot lowers a ceiling that only
// pumping raises again; between shots the charge recovers towards it, and a shot is as strong as
// the charge has recovered since the last one.
class weapon_hellbreath : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_hellbreath";
    using base_class = weapon_pneumo;
    weapon_hellbreath* item_hellbreath() override { return this; }
    uint32_t kind_bit() const override { return weapon_kind::tihar; }
    template <class Own> void take_class_values(const Own& own) {
        weapon_pneumo::take_class_values(own);
        hellbreath_desc = &own.hellbreath;
    }
    const weapon_hellbreath_desc* hellbreath_desc = nullptr;
    float charge_limit = 0.0f, power_factor = 1.0f, charge_at_shot = 0.0f;
    bool fatality_pending = false;
    float recovery_rate() const { return hellbreath_desc ? hellbreath_desc->after_shot_increase : 0.0f; }
    float min_power() const { return hellbreath_desc ? hellbreath_desc->min_pover_coeff : 0.0f; }
    float overdrop() const { return hellbreath_desc ? hellbreath_desc->shot_overdrop : 1.0f; }
    // The share of full power the charge gives (recompute: from how far it recovered since the
    // last shot, else the kept one).
    float shot_power(bool recompute);
    // What a shot's values are multiplied by; recomputed once a shot, as its values are made.
    float power_scale();
    void set_pressure(float p) override {
        heat = p;
        charge_limit = p;
    }
    // Recovery towards the ceiling, then the tank's own update; a stroke at the ceiling lifts it.
    void update_pressure(float dt) override;
    void shot_values(weapon_bullet_params& bp) const override;
    // The shot lowers the ceiling and the charge below it, and the charging starts.
    void after_shell_ejected() override;
    bool shoot_permission() const override {
        const uint8_t s = fsm.state;
        return ammo_count() != 0 && s != 1 && s != 43 && s != e_pump_delay && special_allows_fire() &&
               charge_limit > shot_drop();
    }
    const sound_ref* action_sound_record(uint32_t action) const override {
        if (action == 31) return hellbreath_desc ? &hellbreath_desc->snd_charging : nullptr;
        return weapon_pneumo::action_sound_record(action);
    }
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
};

class weapon_gatling : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_gatling";
    using base_class = weapon_pneumo;
    weapon_gatling* item_rotating() override { return this; }
    weapon_family family() const override { return weapon_family::rotating; }
    uint32_t kind_bit() const override { return weapon_kind::gatling; }
    bool charge_query() const override { return heat_test() || fsm.state == e_turning; }
    bool heat_guard() const override { return weapon_pneumo::heat_guard() && pressure == 0.0f; }
    bool is_firing() const override {
        if (!spin) return false;
        return fsm.state == e_turning || weapon::is_firing();
    }
    bool guard_a() const override { return tail(0); }
    bool guard_e() const override { return tail(1); }
    bool guard_c() const override { return weapon_pneumo::guard_c() && tail(2); }
    bool guard_d() const override { return weapon::guard_b() && tail(3); }
    // The class's passes of guards A, E, C and D, then the spinning states and the pressure.
    bool tail(int flag) const {
        if (guard_pass[flag]) return true;
        if (fsm.state == 5 || fsm.state == e_turning || fsm.state == e_spin_up) return false;
        return pressure == 0.0f;
    }
    // A spinning barrel steadies the hands: the first value shrinks with the spin.
    float hand_value_first() const override {
        return weapon_pneumo::hand_value_first() * (1.0f - spin_rate() * spin_steadiness * 0.001f);
    }
    virtual float spin_rate() const { return spin_speed; }
    float spin_speed = 0.0f;
    float spin_steadiness = 0.0f;
    bool guard_pass[4] = {false, false, false, false}; // of the class section
    template <class Own> void take_class_values(const Own& own) {
        weapon_pneumo::take_class_values(own);
        for (int i = 0; i < 4; ++i)
            guard_pass[i] = own.pressure.guard_pass[i];
        gatling_desc = &own.gatling;
    }
    float pressure = 0.0f;
    uint8_t spin = 0;
    uint32_t spin_value = 0;
    void* barrel_refs[2] = {nullptr, nullptr};
    uint32_t spin_time = 0;
    uint16_t spin_word = 0;

    // The barrels: spin-up (73) until the speed the tank allows, turning (72) while the trigger or
    // aim holds them, slowing down at rest.
    static constexpr uint8_t e_turning = 72, e_spin_up = 73;
    const weapon_gatling_desc* gatling_desc = nullptr;
    // The barrels' speed, 0 to 1000.
    float rpm = 0.0f;
    uint8_t trigger_held = 0, aim_held = 0;
    // The band motion playing on the barrels.
    str_shared barrel_band;
    bool is_spinning() const {
        const uint8_t s = fsm.state;
        return s == 5 || s == e_turning || s == e_spin_up;
    }
    // The highest speed the tank's pressure drives the barrels to.
    float rpm_limit() const {
        const float top = pressure_max();
        return top > 0.0f ? heat * 1000.0f / top : 0.0f;
    }
    const char* state_name(uint8_t s) const override;
    // Turning barrels hold the holder back: no sprint, jump or crouch unless the class allows it
    // while they turn, and slower by "speed_turn" at full speed.
    bool barrels_still() const { return !is_spinning() && rpm == 0.0f; }
    bool allows_sprint() const override {
        return (gatling_desc && gatling_desc->allow_turn_sprint) ||
               (barrels_still() && weapon_pneumo::allows_sprint());
    }
    bool allows_jump() const override {
        return (gatling_desc && gatling_desc->allow_turn_jump) ||
               (barrels_still() && weapon_pneumo::allows_jump());
    }
    bool allows_crouch() const override {
        return (gatling_desc && gatling_desc->allow_turn_crouch) || barrels_still();
    }
    float speed_factor() const override {
        const float k = gatling_desc ? gatling_desc->speed_turn : 0.0f;
        return weapon_pneumo::speed_factor() * (1.0f - k * rpm * 0.001f);
    }
    // Turning barrels steady the look too: at full speed it answers "spin_sens" of the base's.
    float sensitivity_factor() const override {
        const float s = gatling_desc ? gatling_desc->spin_sens : 1.0f;
        return weapon_pneumo::sensitivity_factor() * (1.0f - (1.0f - s) * rpm * 0.001f);
    }
    virtual void start_spin_up() { fsm.switch_state(e_spin_up, 1); }
    virtual void on_start_turning() {}
    virtual void on_stop_turning() {}
    // The band motion's fire event: a shot while the trigger holds.
    virtual void on_fire_event();
    // What turning at full speed does each frame: the barrels' band motion (its events fire)
    // seen in first person, else shots by the rate of fire.
    virtual void turning_update(float dt);
    void start_turn_sound();
    virtual float max_turn_rpm(float limit) const {
        const float a = limit - 0.001f, b = gatling_desc ? gatling_desc->rpm_fire : 1000.0f;
        return a < b ? a : b;
    }
    // A spin request: the spin-up, and a pull that finds no air clicks once.
    void try_acceleration();
    void update_barrel_band(float x);
    // The shots that leave by the rate of fire this frame, for a holder without the first-person
    // model (nothing plays the band motions there).
    void fire_by_rate(float dt);
    float fire_wait = 0.0f;
    // The first-person camera shakes while the barrels turn: a variant of the class's track at the
    // speed's share of a weight that rises towards "track_barrel_spin_max" while shots leave and
    // falls back to "track_barrel_spin_modifier" between them, over the adjust time.
    float shake_weight = 0.0f;
    str_shared shake_track;
    void update_spin_track(float speed, bool firing, float ms);
    void stop_spin_track();
    void on_hud_visual_created() override;
    void destroy() override {
        stop_spin_track();
        weapon_pneumo::destroy();
    }
    void on_pressure_out(float remainder) override;
    // Each shot pulls the belt on: its "anim_lenta_attack" on the model's clip part.
    void after_shell_ejected() override;
    // A mounted engine keeps the tank full: the air never runs out and the pump is not taken out.
    bool can_pump() const override {
        return (weapon_pneumo::can_pump() || fsm.state == e_turning) && !is_pressure_locked();
    }
    bool is_pressure_locked() const override;
    void update_pressure(float dt) override;
    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    void on_motion_end(uint32_t mark) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void update_post(uint32_t time) override;
    const sound_ref* action_sound_record(uint32_t action) const override;
    // The engines and the stabilizer follow the tank's pressure in the configuration.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
};

// The flamethrower: the same barrels spin up under pressure, but while they turn at full speed
// with the trigger held it fires every shot the rate allows; a burner burns while they turn.
class weapon_flamethrower : public weapon_gatling {
  public:
    static constexpr const char* class_name = "weapon_flamethrower";
    using base_class = weapon_gatling;
    uint32_t kind_bit() const override { return weapon_kind::flamethrower; }
    template <class Own> void take_class_values(const Own& own) {
        weapon_gatling::take_class_values(own);
        flame_desc = &own.flame;
    }
    const weapon_flamethrower_desc* flame_desc = nullptr;
    static constexpr uint32_t burner_action = 29;
    // The burner's and the flame's lights on the first-person model's burner bone, made with the
    // model and off until the burner lights and the flame burns.
    render_light* burner_lamp = nullptr;
    render_light* flame_lamp = nullptr;
    ref_ptr<ref_counted> burner_lamp_hold, flame_lamp_hold;
    void make_lamps();
    void drop_lamps();
    void switch_lamp(render_light* lamp, bool on, const char* what);
    // The lights stand at the burner bone of the model as it moves.
    void update_burner();
    void on_hud_visual_created() override;
    void destroy() override;
    // The fuel dial's steps, set by the reload motion's events while the reload stays the state:
    // winding down to empty, coming back up to full, blending down to the fuel loaded; 0 none.
    static constexpr uint8_t e_mainspring_down = 74, e_mainspring_full_up = 75, e_mainspring_blend_down = 76;
    static bool dial_state(uint8_t s) { return s >= e_mainspring_down && s <= e_mainspring_blend_down; }
    uint8_t dial_phase = 0;
    // The fuel dial: seconds of fire spent from a full tank of fuel.
    float mainspring = 0.0f;
    float fuel_span() const { return float(magazine_capacity()) * shot_interval(); }
    // The dial stands at its seconds of fire on the fuel motion (at its end past the span).
    float spring_position(float length, uint32_t count) const override;
    // After a shot or a reload the dial reads the fuel left.
    void show_spring(uint32_t count) override;
    // One frame of the dial (t ms): towards its targets in the dial's states, and while the
    // trigger holds fire it runs on with the time between the shots.
    void update_mainspring(uint32_t t);
    void move_dial_to(float target, float speed);
    const char* state_name(uint8_t s) const override;
    bool own_state_entry(uint8_t s) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void on_motion_end(uint32_t mark) override;
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool burner_on = false, flame_on = false;
    // Spins up only with fuel loaded; else the empty click.
    void start_spin_up() override;
    void on_start_turning() override;
    void on_stop_turning() override;
    void on_fire_event() override {}
    float max_turn_rpm(float limit) const override { return limit - 0.001f; }
    // The flame slows nobody down.
    float speed_factor() const override { return weapon_pneumo::speed_factor(); }
    // Every shot the rate allows while the trigger holds.
    void turning_update(float dt) override;
    // The shots' flame by the barrels' speed: the first band not slower, else the class's own.
    void choose_flame();
    void stop_fire();
    // The second click of a pull while turning puts the fire and the burner out at once.
    void set_status(uint8_t v) override;
    // Its flames burn: they hit as type 0.
    void shot_values(weapon_bullet_params& bp) const override;
    void after_shell_ejected() override;
    bool own_input(uint32_t action, bool pressed) override;
    const sound_ref* action_sound_record(uint32_t action) const override;
};

// The launcher's first-person model: its fuse pointer stands by the model's "medved_line"
// parameter through the "line" sequence, on a channel of its own while the model is up.
class medved_hud_item : public magazined_hud_item {
  public:
    using magazined_hud_item::magazined_hud_item;
    bool create_visual() override;
    void destroy_visual() override;
    int32_t line_channel = -1;
};

// The one class whose uobject base does not start the object: the launcher part comes first.
class weapon_medved_base : public noobe_launcher, public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_medved_base";
    using base_class = weapon_magazined;
};

class weapon_medved : public weapon_medved_base {
  public:
    static constexpr const char* class_name = "weapon_medved";
    using base_class = weapon_medved_base;
    // The launcher-built gun scales as any entity does.
    bool can_scale() const override { return uobject::can_scale(); }
    uint32_t kind_bit() const override { return weapon_kind::medved; }
    uint32_t launcher_entry() const override { return current_slot(); }
    bool second_guard() const override { return !reload_ordered() && (!is_reloading() || ammo_count() != 0); }
    // The launcher's own reload states.
    bool is_reloading_ext() const override {
        return weapon::is_reloading_ext() || fsm.state == 67 || fsm.state == 68;
    }
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_medved_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
        shoot.params = b ? &b->weapon.shooter : nullptr;
        take_description();
        magazined_desc = b ? &b->own : nullptr;
    }
    virtual weapon_medved_params* get_class_params_block() {
        return params ? weapon_medved_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
    const weapon_medved_section* medved_desc() const {
        return static_cast<const weapon_medved_section*>(magazined_desc);
    }

    // The stick display: with ammunition type 0 bits 33, 32, 31 show the first, second and third
    // stick, with type 2 bits 36, 35, 34; type 1 shows none. Kept apart from the attachment word.
    static uint64_t stick_bits(uint8_t type, uint32_t count);
    void show_patrons(uint32_t count);
    uint64_t shown_sticks = 0;

    // The fuse the aim button sets for the next stick: 6, 4, 2, 4, 6 ... seconds.
    void cycle_fuse() {
        if (fuse_seconds == 2 || fuse_seconds == 6) fuse_step = -fuse_step;
        fuse_seconds = uint32_t(int32_t(fuse_seconds) + fuse_step);
    }
    uint32_t fuse_seconds = 6;
    int32_t fuse_step = 2;
    // The aim button's last press set the fuse: its release is the launcher's too.
    bool fuse_press_taken = false;
    // The aim button sets the fuse (and the model's fuse pointer follows) instead of aiming.
    bool line = false;
    // Set every update from the reload chain's states (9, 49, 67, 68); put away while it is set,
    // the launcher plays its reload holster.
    bool reloading_view = false;
    void play_hide_motion() override;
    // The fuse pointer: the model's "medved_line" parameter follows the fuse seconds while "line"
    // is set; the value last handed over and the visual it went to, so a new visual takes it too.
    void drive_fuse_pointer();
    float fuse_pointer = -1.0f;
    const void* fuse_pointer_visual = nullptr;
    // A pull waits for the fire motion's event to let its stick go (the launcher part's
    // fired_dynamite); the stick's class is the launcher part's ammo_type.

    // The holder's dynamite of the current ammunition type's class (with sticks left to load
    // when loadable), or null.
    uobject* stick_stock(bool loadable = true) const;
    // One stick from the holder's stock flies lit with the set fuse; the magazine gives one only
    // when there was a stick to throw. False when nothing was thrown.
    bool throw_stick();

    // The reload chain: the launcher opens (9, or 49 from empty), loads one stick per motion in
    // 67 while sticks fit and the holder carries them, and closes in 68; fire during a load lets
    // that motion end (45) and then closes. The loaded sticks have left the holder's stack.
    static constexpr uint8_t e_reload_dynamite = 67, e_reload_dynamite_out = 68;
    const char* state_name(uint8_t s) const override;
    // Room for a stick and one of the current type to load.
    bool can_load() const;
    // One stick of the holder's stack into the magazine; false without room or a stick.
    bool take_stick();
    bool open_launcher();
    void load_stick();
    void close_launcher();
    void finish_chain();
    // A chain motion, or without a motion to play its end on the next update.
    void play_chain_motion(const str_shared& name, uint8_t mark);
    uint8_t chain_pending = 0;
    // The running load motion has brought its stick already.
    uint8_t stick_taken = 0;
    bool in_chain() const {
        const uint8_t s = fsm.state;
        return s == e_reload_dynamite || s == e_reload_dynamite_out || (s == 45 && breaking_off);
    }
    bool breaking_off = false;

    // The clip's rest pose for a loaded count: the pose of (capacity - count), the first for none.
    void show_clip_pose(uint32_t count);
    str_shared clip_pose;
    // The clip's motion i ("anim_clip_prefix"): after a throw, for the free room less one. A new
    // first-person model or a load stands the clip in its rest pose instead.
    void show_clip(uint32_t index);
    void show_clip_for_room();
    void on_hud_visual_created() override;
    // Dropped, the launcher gives its loaded sticks back to the former holder's stack of the
    // current type as far as the holder has room; answers how many.
    uint32_t return_sticks(uobject* former_holder);

    // The fire motion's end mark; the rest it returns to waits for it.
    static constexpr uint32_t fire_mark = 69;
    uint8_t fire_motion = 0;

    bool own_input(uint32_t action, bool pressed) override;
    bool own_transition() override;
    bool own_state_entry(uint8_t s) override;
    bool on_reload_input(bool pressed) override;
    void on_motion_end(uint32_t mark) override;
    void fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) override;
    void on_hud_motion_event(const str_shared& event, float time) override;
    void update_post(uint32_t time) override;
    void before_detach(uobject* former_parent) override;
    void before_detach_bone(uobject* former_parent, uint16_t bone) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

// ---- the bindings of weapon blocks --------------------------------------------------------------

// The block, the uobject_params, the item section and the weapon section.
// The firearms keep their own section beside the weapon section.
template <class F, class B> void bind_magazined(F* o, B* b) {
    if constexpr (std::is_base_of_v<weapon_magazined_base, F> &&
                  std::is_base_of_v<weapon_magazined_section, decltype(b->own)>)
        o->magazined_desc = b ? &b->own : nullptr;
    if constexpr (std::is_base_of_v<weapon_5_45, F> &&
                  std::is_base_of_v<weapon_5_45_section, decltype(b->own)>)
        o->golden_desc = b ? &b->own : nullptr;
    if constexpr (requires { o->take_own_section(b->own); })
        if (b) o->take_own_section(b->own);
}
struct init_weapon {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_item::bind(o, b, p);
        o->weapon_params = b ? &b->weapon : nullptr;
        o->shoot.params = b ? &b->weapon.shooter : nullptr;
        o->take_description();
        bind_magazined(o, b);
    }
};
// The same and one section of the class ("WEAPON_DAGGER").
struct init_weapon_with_section {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_weapon::bind(o, b, p);
        o->own_params = b ? &b->own : nullptr;
    }
};
// The class stores its views itself ("WEAPON_CLAYMORE", the dynamite family).
struct init_item_binder {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) { o->set_class_params(b, p); }
};
