// The player and its wrist timers, with the player's parameter block and its vision values. The
// player's behaviour arrives with the player subsystem.
#pragma once

#include <atomic>

#include "core/callbacks/callback_ref.h"
#include "game/entity/hud_sequence_player.h"
#include "game/level/level_folders.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/npc_classes.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/player/player_class_params.h"
#include "game/player/player_controller.h"
#include "game/player/player_difficulty.h"
#include "game/player/controls/player_input_queue.h"
#include "game/player/controls/player_lean.h"
#include "game/player/controls/player_movement.h"
#include "game/session/net/net_props.h"
#include "game/player/timers/timer_faces.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_services.h"
#include "vs/blocks/player_event_listeners.h"
#include "vs/blocks/player_listener.h"
#include "vs/blocks/player_notice_listener.h"
#include "vs/u_vs_core/vs_player_target.h"

class camera_track_player;
class render_light;
class ihud_manager;
class net_session;
class cplayer;

// A script that watches the player's kind-5 ammunition: called with a carried box's new count.
class player_count_listener {
  public:
    virtual void on_count(uint32_t count) = 0;

  protected:
    ~player_count_listener() = default;
};

// The player as its character physics knows it: a player of the default group, named by its link.
class player_physics_owner final : public physics_owner {
  public:
    explicit player_physics_owner(cplayer* p) : player(p) {}
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return true; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    weak_ref owner_link() const override;
    cplayer* player;
};

// The player as its view camera knows it. The head's angles are kept relative to the body, so
// the view turns with the body until the look turns the head on its own.
class player_camera_owner final : public actor_camera_owner {
  public:
    explicit player_camera_owner(cplayer* p) : player(p) {}
    const char* camera_owner_name() const override;
    bool camera_owner_alive() const override;
    bool camera_owner_has_parent() const override;
    const iphysics_character* camera_character() const override;
    float camera_height_factor() const override;
    vec3f camera_bone_position() const override;
    void camera_bone_world(vec3f& position, vec3f& forward, vec3f& angles) const override;
    vec3f camera_to_world(const vec3f& p) const override;
    matrix camera_attach_offset(const void*, uint16_t) const override { return matrix::identity(); }
    vec3f head_angles() const override;
    void set_head_angles(const vec3f& angles) override;
    vec3f body_angles() const override;
    void set_body_angles(const vec3f& angles) override;
    void look_deltas(float, float, float) override {}
    void pending_look(float& pitch, float& yaw, float& inertia) const override;
    bool look_reference(vec3f& angles) const override;
    void consume_look(float pitch, float yaw) override;
    float frame_seconds() const override;
    // Pitch and heading of the body's forward row.
    vec3f body_view_angles() const;
    cplayer* player;
};

// The player's second interface: what the view and the HUD ask of it.
class player_view_interface {
  public:
    virtual float view_factor() const { return 1.0f; }

  protected:
    ~player_view_interface() = default;
};

// One achievement's progress: reached once the value gets to the border.
struct player_achievement {
    str_shared name;
    int32_t value = 0;
    int32_t border = 0;
};
// One step of a player's achievement counts: the record of the name (made when known, the game's
// table naming it; complete at once when unlocked, the platform holding it) moves by delta towards
// target, delta 0 resetting an unfinished one. True when this step completed it.
bool achievement_count_step(u_vector<player_achievement>& records, const str_shared& name, int32_t target,
                            int32_t delta, bool known, bool unlocked);
struct player_points {
    int32_t points = 0;
    str_shared comments;
};
struct player_seen_weapon {
    uint32_t weapon_id = 0;
    uint32_t items_mask = 0;
};

// The player's view target lock: bit 0 soft, bit 1 hard, bit 2 precise, bit 3 skip one steering
// frame. An empty target clears the whole record.
struct target_lock {
    delegate on_finished;
    float inertion = 0.0f;
    weak_ref target;
    float noinput_angle = 0.0f;
    uint32_t noinput_delay = 0;
    uint32_t blend_start = 0, blend_finish = 0;
    uint16_t attp_id = 0;
    uint8_t flags = 0;
};

// A script's view lock ("actions/player/lock camera") as the player takes it.
using lock_camera_block = vs_camera_lock;

// Walk, run, sprint, crouch, jump, accel and brake factors (1 leaves the speed as it is).
struct speed_factors {
    float walk = 1.0f, run = 1.0f, sprint = 1.0f, crouch = 1.0f, jump = 1.0f, accel = 1.0f, brake = 1.0f;
};

// The level's light at a point of the player, smoothed over frames.
struct light_sampler {
    vec3f colour{0, 0, 0};
    vec3f second{0, 0, 0};
    float raw = 0.0f;
    float smoothed = 0.0f;
    float light = 0.0f; // mean of the colour's components
    // w = min(1, 3 x frame seconds) of the new raw value; the result stays in 0..1.
    void sample(const vec3f& c, const vec3f& second_value, float raw_value, float frame_seconds);
};

// The character controller's modes the jump camera tracks follow.
enum : uint32_t { controller_mode_falling = 2, controller_mode_jumping = 3 };

// The look target's x at or above this means none is set.
constexpr float player_no_look_target = 1.1342745e38f;

// The entities worn or carried with the player, in their configuration order; the editor shows
// them under the captions and with the property flags beside them.
enum player_attachment : uint32_t {
    player_hands,
    player_knife,
    player_torch,
    player_heap,
    player_timer_link,
    player_timer_ulmar_link,
    player_attachment_count
};
struct player_attachment_key {
    const char* key;
    const char* caption;
    uint32_t property_flags;
};
extern const player_attachment_key player_attachment_keys[player_attachment_count];

struct view_state;

class cplayer : public human,
                public player_view_interface,
                public player_track_listener,
                public vs_player_target {
  public:
    static constexpr const char* class_name = "cplayer";
    using base_class = human;

    cplayer();
    // Calls still queued for the player go with it, and so does its listener.
    ~cplayer() override;
    // The controller into the brain slot, the human step (which keeps it), the listener.
    uobject* post_construct() override;
    void on_player_event(uint32_t event) override { last_event = event; }
    uint32_t last_event = 0;
    // Its brain slot holds the player's controller, which walks no steps: its touches are its contacts.
    bool feels_own_contacts() const override { return false; }
    // A held weapon clicked empty; a reload was asked with nothing to reload from. The HUD's
    // prompts answer them when they land; until then they are counted.
    void on_empty_weapon(const uobject* w) {
        (void)w;
        ++empty_weapon_notices;
    }
    void on_no_ammo() { ++no_ammo_notices; }
    uint32_t empty_weapon_notices = 0;
    uint32_t no_ammo_notices = 0;
    // Items thrown, and the last item used: its kind and when, as the item told it.
    void on_item_thrown() override;
    void on_item_used(uint8_t kind, uint32_t time, uint32_t a, uint32_t b) override;
    uint32_t items_thrown = 0;
    uint8_t used_item_kind = 0xFF;
    uint32_t used_item_time = 0;
    // The player's motions always move it.
    bool allows_root_motion(uint32_t) const override { return true; }
    // Spatial flag 0x800 and a sound record of any importance: the player's steps and shots are
    // heard whatever the record's speed says.
    bool is_loud() const override;
    // The player always starts the first level here.
    bool player_start_test() const override { return true; }
    // The entity's own configuration; then, outside a network game, a level without a player or a
    // view entity takes this one as both.
    // The player's calls leave the game object's lists and the delayed-call queue, its links and
    // sounds go, and a player that held the level's first-player or view slot gives it up.
    void apply_class_params(const uobject_params* p) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The player's keys after the reset a load starts with; the same function writes them.
    bool io_player_config(archive_stream& ar, uint16_t version);
    // Outside a network game an empty player or view slot of the level takes this player; an
    // empty first-player slot takes it in any game.
    void claim_level_slots();
    // The hands keep still while the HUD's UI modes hold the screen.
    bool hands_locked() const override;
    // A kit helps below full health (1).
    bool can_be_healed() const override { return is_alive() && health < 1.0f - 1e-5f; }
    int32_t class_record_index() const override;
    // The level's input receiver queues into it; the frame step hands the events over.
    player_input_queue* input_queue() override { return &input_events; }
    player_input_queue input_events;

    // The factory's binding: the human layer's views, then the HUD objects get their records.
    void set_class_params(player_class_params* b, uobject_params* p) {
        human::bind_class_params(b, p);
        player_params = b;
        hud_objects.bind_params(b ? b->hud : nullptr, b ? player_hud_objects::count : 0);
    }
    player_hud_objects hud_objects{this};
    // The class record's values after the human layer's, in their stored order; a record that stops
    // early keeps the block's defaults for the rest. Health sets end sorted, an empty list of
    // balance sets holds one record of factors 1, and the ghost times are ordered.
    static void load_class_params(player_class_params& b, param_reader& r, uint16_t data_version);
    // The same values in the same order (the current data version), arrays with the element names
    // given ("rec_%04d" for the archive, "Item %04d" for the editor); false when the writer failed.
    static bool save_class_params(const player_class_params& b, archive_stream& w,
                                  const char* element_format = "rec_%04d");
    uint32_t controller_kind() const override { return 0; }
    // The event counter lives in bits 13-15 of the packed word, a 2-bit value in bits 8-9.
    void set_event_counter(uint32_t n) override {
        packed_word = uint16_t((packed_word & 0x1FFFu) | ((n & 7u) << 13));
    }
    uint32_t event_counter() const override { return uint32_t(packed_word >> 13) & 7u; }
    void set_packed_pair(uint32_t n) { packed_word = uint16_t((packed_word & ~0x300u) | ((n & 3u) << 8)); }
    uint32_t packed_pair() const { return uint32_t(packed_word >> 8) & 3u; }
    // Tests of the movement flags.
    bool is_sprinting() const { return (move_state & 0x801u) == 0x801u; }
    bool is_running() const override {
        return !is_sprinting() && !(move_state & 0x20u) && (move_state & 0xFu);
    }
    bool is_walking() const override {
        return !is_sprinting() && (move_state & 0x20u) && (move_state & 0xFu);
    }
    bool is_jumping() const { return (move_state & 0x40u) != 0; }
    bool is_airborne() const { return (move_state & 0x80u) != 0; }
    bool is_crouching() const { return (move_state & 0x10u) != 0; }
    bool is_climbing() const { return (move_state & 0x400u) && (move_state & 0x3u); }
    // The view and aim values the player keeps: the point it looks at, a vector that sums what
    // it is handed (the sum answered), two vectors and a value stored for its view, a further value.
    void store_view_point(const vec3f& p) override { stored_point = p; }
    vec4f accumulate(const vec4f& v) override {
        accumulated = accumulated + v;
        return accumulated;
    }
    vec3f stored_vector_first() const override { return stored_vectors[0]; }
    float stored_value() const override { return stored_scalar; }
    vec3f stored_vector_second() const override { return stored_vectors[1]; }
    uint32_t further_value() const override { return further_u32; }
    void set_first_stored_byte(uint32_t v) { stored_bytes[0] = uint8_t(v & 0xFFu); }
    uint8_t second_stored_byte() const { return stored_bytes[1]; }
    float luminosity_value() const { return luminosity; }
    // Clears the value of every entry of the player's entry list.
    void reset_entries() {
        for (uint32_t i = 0; i < entries.size(); ++i)
            entries[i].value = 0;
    }
    // Another player of a running network game is in the level: a request the player hears then is
    // one of that game's.
    bool hears_network_request() const;
    vec3f stored_point{0.0f, 0.0f, 0.0f};
    vec4f accumulated{0.0f, 0.0f, 0.0f, 0.0f};
    vec3f stored_vectors[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    float stored_scalar = 0.0f;
    uint8_t stored_bytes[2] = {0, 0};
    uint32_t further_u32 = 0xFFFFFFFFu;
    struct entry {
        uint32_t value = 0;
        uint32_t data[3] = {0, 0, 0};
    };
    u_vector<entry> entries;
    // The player's own bytes of its replicated state.
    uint16_t net_packed_word() const { return packed_word; }
    uint8_t net_inventory_byte() const { return inventory_byte; }
    // A received word is kept apart from the player's own packed word. The first sample of a
    // remote player and its first a metre away from it are logged: a run shows that the peer
    // playing it moves it.
    void net_received_player_state(uint16_t word, uint8_t byte, const vec3f& at);
    // The held rifle's golden rounds ride in the word's weapon bit: packed from the rifle into a
    // word about to be sent, and a received word's bit given to this remote player's rifle (the
    // host believes golden rounds only while the player carries some).
    static constexpr uint16_t golden_weapon_bit = 0x400;
    uint16_t replicated_weapon_state(uint16_t word) const;
    void apply_replicated_weapon_state(uint16_t word);

    // The balance set of the current difficulty, taken freshly at each use so that a change
    // applies at once; null without balance sets.
    const balance_set* current_balance() const;
    // A balance factor of the current set (fixed point, 128 = 1), 128 without one.
    uint16_t balance_factor(uint16_t balance_set::*field) const {
        const balance_set* b = current_balance();
        return b ? b->*field : uint16_t(128);
    }
    // The difficulty's saved copy: property 300 of this player's session entry (never written
    // by a network client), and its way back through the console command when a save loads.
    void save_game_difficulty(int32_t value);
    static constexpr uint32_t saved_difficulty_prop = net_prop_saved_difficulty;
    void restore_game_difficulty();

    // The first-person body's sequence player: motions queued for it while the game is not stepped
    // are committed by the entity manager's idle step.
    hud_sequence_player* get_sequence_player() override { return &body_sequence; }

    // The level's player moves every frame: it stays on the world's periodic list.
    uint32_t update_mask(uint32_t time) override { return human::update_mask(time) | 1u; }

    // ---- frame update ----
    // dt 0 runs only the human step; otherwise the player's own steps around it.
    void update(uint32_t dt_ms, matrix& m) override;
    // The controller's step for a frame: dt in seconds, kept within 0.002 .. 1.
    static float controller_step(uint32_t dt_ms);
    // The console's "speed_mul" in single player, 1 in a network game.
    static float velocity_scale();
    // Another peer's player follows its replicated state: the posture, the controller moved toward
    // the interpolated position, the yaw turned the shorter way. False when nothing was applied;
    // true without a move while the state word says it is not driven. dt in seconds.
    bool update_remote(float dt, matrix& m);
    // The crouch bit of a replicated player's word.
    static constexpr uint32_t remote_crouch_bit = 0x20;
    // The light at the player and at its look target, sampled off the game thread: the frame posts
    // one task, which reads only the points fixed at posting and writes only the two samplers.
    // While a task is still out, the frame leaves its points alone and posts none: the task's end
    // hands the samplers back to the game thread.
    void post_light_task(float frame_seconds);
    void update_light_samples();
    static void light_task(void* player);
    // A posted task goes with the player (taken off the pool, or waited for when already taken).
    void cancel_light_task();
    // max(sample x "suit_luminocity", the shot's light) x the script's factor; second reads the
    // sample at the look target instead of the body's.
    float luminosity_of(bool second) const;
    // The light meter: the actor's luminosity loses "lightmeter_coeff" of itself and its level (0
    // to 3 by the green, yellow and red borders) goes to the worn wrist timer and, for the level's
    // player, to the HUD's light indicator. A sample still being taken keeps the last reading.
    void update_light_meter();
    // The wrist timer the player shows on: the survival one in survival mode; null unworn.
    uobject* current_timer();
    // What the wrist timer shows this frame: a running script countdown (its time goes down by
    // the frame at its rate) in mode 2, else the fitted filter's seconds, the filter's flag and
    // mode 1 while the mask is worn (0, the clock, without it).
    void wrist_timer_reading(uint32_t dt_ms, uint32_t& seconds, uint8_t& flag, uint8_t& mode);
    // The frame's reading, taken once (a countdown runs down once a frame) for every timer shown.
    struct wrist_reading {
        uint32_t seconds = 0;
        uint8_t flag = 0;
        uint8_t mode = 0;
    } wrist_now;
    uint32_t light_meter_level = 0;
    vec3f light_points[2]{{0, 0, 0}, {player_no_look_target, 0, 0}};
    float light_frame_seconds = 0.0f;
    int32_t light_seed = 1;
    std::atomic<bool> light_task_out{false};
    // The human's second step; a revival whose listeners have all gone drops the loot heap; the
    // worn wrist timer (the survival one in survival mode) shows the script delay while it runs,
    // else the mounted filter's time; the filter listeners hear the filter times.
    void update_post(uint32_t dt_ms) override;
    // The worn wrist timers, and the first-person ones, show the filter's seconds at once, without
    // running up to them (a mask put on silently).
    void show_filter_time(uint32_t seconds);
    // The session's survival flag: the suit's survival variants and the analogue timer.
    bool survival_mode() const;
    // The worn suit's "timer_locator" in the level's suit table; empty without one.
    str_shared suit_timer_locator() const;
    // Stores the suit type; the suit is put on once at the game's next update, whatever number of
    // times it was asked for before.
    void set_suit(uint32_t type);
    // Puts the stored suit on: its body model (the survival one in survival mode), the arms' and
    // the hands' models, its luminosity and its seven step sound types; the timers hang on its
    // locator. A suit without an entry in the level's table changes nothing.
    void serial_update_suit();
    // Every revival listener is called; the reviving flag stays while some remain, and the heap
    // drops once none do.
    void on_revive_listeners();
    u_vector<player_revive_listener*> reviving_listeners;
    // A killed player's money goes into its loot heap for the killer (no friend of it), when the
    // session slot holds at least "min_loot_money"; the heap's spawn goes to the peers. Network
    // games only.
    void drop_loot_heap(net_session& session);
    void drop_loot_heap();
    // Each filter listener in order; the list is read again after every call, so a listener may
    // leave it.
    void notify_out_of_filters(uint32_t supply, uint32_t fitted);
    u_vector<player_filters_listener*> out_of_filters_listeners;
    // Each count listener in order, the list read again after every call.
    void notify_count(uint32_t count);
    u_vector<player_count_listener*> count_listeners;
    // ---- what the player tells the script triggers (player_notices.cpp) ----
    // The notification lists, one per kind of event. A trigger enters itself while active (twice
    // when entered twice) and leaves on deactivation; every notice walks its list in order, the count
    // read again after each call, so a listener may leave (or take another out) while it is told.
    enum notice_list : uint8_t {
        notice_flames,
        notice_busy,
        notice_weapon_taking,
        notice_charger,
        notice_torch,
        notice_die,
        notice_keep,
        notice_ammo_absent,
        notice_money,
        notice_medkit,
        notice_pneumo,
        notice_night_vision,
        notice_on_ai_map,
        notice_can_lean,
        notice_lean_amount,
        notice_base_used,
        notice_heap,
        notice_has_target,
        notice_filters_time,
        notice_gold_saved,
        notice_gold_spend,
        notice_weapon_customize,
        notice_ammo_ready,
        notice_list_count
    };
    u_vector<player_notice_listener*> notice_lists[notice_list_count];
    void add_notice_listener(notice_list list, player_notice_listener* l);
    // Takes out the first entry of the listener (one of two entries stays).
    void remove_notice_listener(notice_list list, player_notice_listener* l);
    void notify_flames();
    void notify_busy(bool on) override;
    // The weapon kinds 1, 2, 16 tell the full and the distinct weapon slots (operations 0 and 2),
    // the throwable kinds tell all throwables carried (operation 1); each test made once.
    void notify_item_kind(uint8_t kind) override;
    // A night-vision device that comes to the level's player (not one a load restores) tells the
    // night-vision list.
    void notify_item_taken(inventory_item* item, bool quiet, bool restore) override;
    void notify_charger(float progress, float total);
    void notify_torch(uint8_t state);
    void notify_die(const weak_ref& killer, uint8_t hit_type);
    // Operation 0 to every listener whose flag says so or that no longer keeps.
    void notify_keep_list(bool flag);
    void notify_ammo_absent(uint32_t a, uint32_t b);
    void notify_money(uint32_t amount);
    void notify_medkit();
    // Second value 0: operation 3; else operation 1 with the first set, operation 0 without.
    void notify_pneumo_state(uint32_t first, uint32_t second);
    void notify_pneumo_empty();
    void notify_night_vision();
    void notify_on_ai_map();
    void notify_can_lean(uint8_t state, uint8_t allowed);
    void notify_lean_amount(uint8_t state, float amount);
    // event 0..5; others tell nobody.
    void notify_base_used(uint32_t event);
    void notify_heap(const weak_ref& heap);
    void notify_target(const weak_ref& target);
    // The link of the first has-target listener of that id; empty when none has it.
    weak_ref find_target_listener(uint32_t id);
    void notify_filters_time(float seconds);
    void notify_gold_saved(uint32_t count);
    // Money changed by amount (negative when spent): -amount goes into the slot of its kind (1: 0,
    // 2: 2, 4: 1, others: 3).
    void notify_gold_spend(int32_t amount, uint32_t kind);
    void notify_weapon_customize(uint32_t value);
    // Tells whether the weapon in the hands has its golden rounds ready, with its ammunition's
    // name; without force only a ready weapon is told.
    void notify_ammo_ready(bool forced);
    // A weapon drawn tells the ammo-ready listeners whether it is ready, whatever the answer.
    void notify_weapon_drawn() override { notify_ammo_ready(true); }
    // The weapon in the hands, the current hands' first item; null when it holds none.
    weapon* held_weapon();
    // The devices' and weapons' events for the trigger blocks' two-notification listeners: the gas
    // mask on and off (and the first notice just before it goes off), the flashlight or night
    // vision switched, the map shown or put away (kept in map_shown, answered) and a weapon in its
    // use pose.
    enum event_list : uint8_t { event_gas_mask, event_light, event_map, event_weapon, event_list_count };
    u_vector<player_listener*> event_lists[event_list_count];
    void gas_mask_event(uint32_t value);
    void gas_mask_event_first(uint32_t value);
    void light_device_event(uint32_t value);
    bool map_event(uint32_t value);
    void weapon_event(uint32_t value);
    bool map_shown = false;
    // ---- hits, death and health (player_health.cpp) ----
    // A hit on the player: spawn protection after a load, then (unless from another player, or
    // flagged 0x4) the near miss, the difficulty's factor and the ramp between quick hits.
    bool hit(hit_desc& h) override;
    // A bullet the difficulty lets pass by: true when the hit goes on to the player.
    bool near_miss(const hit_desc& h);
    // The NPC base takes the hit; a change of health pauses the regeneration. True when it hurt.
    bool apply_player_hit(hit_desc& h);
    // A heavy hit, as the player's brain tells it: no sprint until the class's
    // "sprint_crit_cooldown" has passed (a later block never shortens an earlier one).
    void ai_heavy_damage_taken() override;
    // A worn gas mask takes a hit from the front (direction 1, 3 or 9): always in a network game,
    // else by the balance set's chance for a monster's blow or another's bullet.
    void wear_mask_by_hit(const hit_desc& h);
    // The ramp's factor for a hit s seconds after the last one (1 with none remembered).
    static float hit_ramp(uint16_t hit_apply_speed, float seconds, uint32_t weapon_class);
    // The killer is noted in the player's brain, the human death runs, then the player's own:
    // movement stopped, the HUD reset, the boost ended, the damage lists cleared, the health
    // tracks stopped.
    void die_of(const hit_desc& h) override;
    // The multiplayer events: the level's player hands them to the HUD.
    void post_event(uint32_t code, const weak_ref& subject) override;
    enum player_event : uint32_t {
        event_hit_player = 0x10,
        event_killed_player = 0x11,
        event_hit_from_full = 0x12,
        event_hit_below = 0x13,
        event_friendly_fire = 0x17,
        event_kill_near = 40
    };
    // Another player hit in a network game (alive before the hit) tells whoever the hit concerns,
    // always about the level's player: friendly fire of the level's player, a hit by someone else
    // who is no friend (told to the one who hit), else a hit from full health or one that took
    // the health below 0.4 (code 0: nothing to tell).
    struct hit_event {
        uint32_t code;
        bool to_initiator;
    };
    static hit_event choose_hit_event(bool friend_hit, bool by_local, float before, float after);
    void post_hit_events(const hit_desc& h, float before);
    // The dying player's share of the kill for each who hurt it besides the killer.
    void hand_out_assists(const hit_desc& h);
    // The cannot-die query: a script restore, else the NPC base's reasons (and the global god mode).
    bool is_immortal(bool report) const;
    // The global god mode keeps the player's health whole.
    bool may_be_damaged(const hit_desc& h) const override;
    bool may_die(const hit_desc& h) const override {
        (void)h;
        return !is_immortal(true);
    }
    // The body's frame step: health, slow motion, stamina.
    void update_body(float dt);
    // Sprinting spends stamina, every other gait restores it (a take-off holds it); at 0 the player
    // is tired for sprint until it is above "min_stamina_for_sprint" again.
    void update_stamina(float dt);
    void update_health(float dt);
    // A band's edge effects (top, right, bottom, left) on the HUD, each at its edge of the view on
    // the near plane; their names go into the hit-effect slots. Stopping ends the named ones and
    // clears the slots.
    void start_hit_particles(const health_set& set);
    void stop_hit_particles();
    void update_slowmo();
    void set_slowmo(float current, float target);
    // The script's restore to full health over ms milliseconds (at once for 100 or less).
    void restore_health_over(uint32_t ms);
    // The kit's boost: time seconds at factor times the difficulty's "health_restore".
    void start_regen_boost(float time, float factor);
    // A loaded state protects the player for "after_load_damage_restore_timeout" ms.
    bool load_state(archive_stream& ar, uint16_t version) override;
    // Seconds, counting down; the boost's seconds and factor; 0 normal, 1 boosted, 2 scripted.
    float regen_pause = 0.0f, boost_time = 0.0f, boost_factor = 0.0f;
    uint8_t regen_state = 0;
    uint32_t spawn_protection_end = 0;
    // The game time of the last hit that hurt; none remembered while has_last_hit is false.
    uint32_t last_hit_ms = 0;
    bool has_last_hit = false;
    bool regen_logged = false;
    str_shared health_track;
    // Movement back to rest (the flag is not used).
    void reset_movement(bool unused = false);
    // Move to a point over a duration: appended as a way point while one is in progress and append
    // asks for it, else the new target; ignored while check_lock is set and the target lock holds.
    void request_auto_move(const vec3f& position, float duration, bool append, bool check_lock);
    // Automatic movement runs while time is left of its current leg.
    bool auto_move_busy() const { return automove_dt > 0.001f; }
    // One step toward the current target, over the frame or what is left of the leg when that is
    // shorter; a finished leg takes the next way point.
    void update_auto_move(uint32_t ms);
    // The horizontal part of a velocity handed in from outside, held to the speed of the current
    // state (crouch and climbing aside); the vertical part is never changed.
    void limit_velocity(vec3f& v) const;
    // A hard lock, or a soft one with a no-input delay that has passed since the last look input
    // while its target lives.
    bool lock_holds() const;
    // The track a take-off starts by the controller's mode (empty for none); only the level's
    // player has jump tracks.
    str_shared on_jump_start(uint32_t controller_mode);
    // The weight of the landing track at fall speed v, within 0.2 .. 1.
    float landing_weight(float fall_speed) const;
    // Seconds the wrist timer shows while the script delay runs: its remaining time, clamped to
    // what the stored integer holds, in seconds.
    float script_delay_seconds();

    // ---- movement ----
    // The level's player's movement step: flags, velocity, the controller's move, the jump and
    // landing timers; dt in seconds, the controller's step given apart.
    void update_movement(float dt, float step, matrix& m);
    // Every blended factor (walk .. jump) a frame closer to its target.
    void blend_speed_factors(float dt);
    // A parent holds the player (its link alive, its id set) and no platform carries it.
    bool is_attached() const;
    // The controller's mode (0, 1 ground, 2 falling, 3 jumping, 4 ladder) with its further flags
    // shifted down by 8; 0 while attached.
    uint32_t controller_mode() const;
    uint32_t movement_mode() const { return is_attached() ? 0u : controller_mode() & 0xFu; }
    bool is_falling() const { return movement_mode() == character_env_falling; }
    bool ladder_linked() const { return ladder.is_alive(); }
    // ---- ladders ----
    // The ladder part of a link's entity; null when it is none or no ladder.
    static ladder_interface* ladder_of(const weak_ref& link);
    bool in_ladder_zone() const { return ladder_zone.is_alive(); }
    // The ladder takes the player: the view locks onto it in the ladder camera; a crouch request
    // stands up, and clear_forward drops the forward request. A link that is no ladder is ignored.
    void attach_ladder(const weak_ref& link, bool clear_forward);
    // The ladder lets the player go: both ladder links and the view lock are dropped and the view
    // returns to first person. Nothing without a ladder.
    void detach_ladder();
    // Moving forward in a ladder's zone: true when its ladder's grab takes the player, which then
    // asks to climb from rest.
    bool enter_ladder_from_zone();
    // While climbing the ladder track plays.
    void update_ladder_track();
    // The view's lock onto a target (attach point 0xFFFF: its aim point); hard locks hold against
    // the look input.
    void lock_target(const weak_ref& target, uint16_t attach_point, bool hard, const delegate& on_finished);
    void lock_on(const weak_ref& target) { lock_target(target, 0xFFFF, true, delegate{}); }
    // The item in the hands (null for none): every movement test passes without one.
    inventory_item* held_item() const;
    // An action of the held item: its state machine takes it (pre-input, then its own input).
    bool held_item_action(uint32_t action, bool press);
    bool can_walk() const;
    bool can_run() const;
    bool can_sprint() const;
    bool can_crouch() const;
    bool can_jump(float jump_timer, bool latch) const;
    // The real flags the request gives this frame (state: the current real flags).
    uint32_t update_move_flags(uint32_t requested, uint32_t state, float jump_timer, bool& latch);
    uint32_t apply_evade(uint32_t state);
    // The desired velocity (world space) and the jump impulse of the frame.
    void compute_move(uint32_t& requested, uint32_t old_state, uint32_t& state, vec3f& velocity, float& jump,
                      float dt, const matrix& transform, player_move_carry& c);
    void accelerate(vec3f& velocity, uint32_t state, float dt);
    void update_jump_state(uint32_t old_state, uint32_t& state, bool moved, bool landed, float fall_speed,
                           float fall_damage, float dt, player_move_carry& c);
    void update_jump_power(float& power, float dt);
    // The controller's landing hit of the frame goes to the player's hit (with its scaling) once
    // its power is 1e-7 or more in size; false when it was too small to count.
    bool apply_frame_hit(const character_hit& hit);
    player_move_carry load_move_state() const;
    void store_move_state(const player_move_carry& c);
    // The code the held item hears for a change of the real flags (0: none).
    static uint32_t item_move_code(uint32_t old_state, uint32_t new_state);
    uint32_t notify_item_of_move(uint32_t old_state, uint32_t new_state);
    // The real flags change here only; the movement tracks start and stop with them.
    void set_move_state(uint32_t flags);
    // The listeners' byte of a set of real flags.
    static uint8_t move_state_byte(uint32_t flags);
    u_vector<player_move_listener*> move_listeners;
    // The footstep track of a step event (16-18 left, 32-34 right) in a gait (0 walk, 1 normal,
    // 2 sprint, 3 crouched); empty for other events. The level's player plays it at the footstep
    // blend's weight.
    const str_shared& step_track(uint32_t event, uint32_t gait) const;
    void play_step_track(uint32_t event, uint32_t gait);
    bool move_info(move_info_record& info) const;
    float dispersion(bool aiming) const;
    // The base speed of a state and the same times its scripted factor.
    float move_speed(bool fast, bool back, bool crouched, bool climbing, bool sprinting) const;
    float move_speed_factored(bool fast, bool back, bool crouched, bool climbing, bool sprinting) const;
    // 1 without a multiplayer class, else the class's jump factor of the level's table.
    float class_jump_factor() const;
    // Speed-factor commands of scripts, world objects and monsters; times in ms.
    void set_speed_factors(const speed_factor_block& block);
    void scale_speed_factors(float x, uint32_t time);
    void scale_speed_factors_for(float x, uint32_t time, uint32_t delay, uint32_t reset_time);
    void reset_speed_factors(const speed_factor_block* block, uint32_t time);
    // The scripted factors back to normal over the speed reset time (a queued call).
    void vs_actor_movement_reset_cb();
    // Time 0 stops at once; 0xFFFF leaves everything as it is.
    void slow_stop(uint32_t time_ms);
    void end_slow_stop() {
        slow_stop_factor = 1.0f;
        slow_stop_rate = 0.0f;
    }
    // The mouse inertia moves to value over time ms (at once for 0); the reset returns it to the
    // configured one, (1 - "sick_mouse") x "mouse_inertion" + "sick_mouse".
    void set_mouse_inertia(float value, uint32_t time);
    void reset_mouse_inertia(uint32_t time);
    static float mouse_inertia_default();
    // Current, target and blend rate (1/s).
    float mouse_inertia[3] = {0.9f, 0.9f, 0.0f};
    // The view's camera set; the scripted limits act on its current mode. The player's own set once
    // its modes are made at initialisation; none when they could not be.
    actor_camera* view_camera = nullptr;
    player_camera_owner camera_owner{this};
    actor_camera camera{&camera_owner};
    bool camera_height_held = false;
    // With "g_log_player" on, the level player's place and view each time it comes to rest after
    // moving or turning: scripted runs read where a walk or a mouse turn left it.
    struct rest_watch {
        vec3f at{};
        float heading = 0.0f, pitch = 0.0f;
        bool started = false, moving = false;
    } rest_log;
    void log_rest();
    void start_evade() { evade_state = 1; }
    void release_evade() { evade_state = 2; }
    void stop_directions();
    bool take_sprint_forward();
    // Camera tracks of the level's player: started bound to it, or stopped by name.
    camera_track_player* start_camera_track(const str_shared& name, uint32_t flags, float fade);
    void stop_camera_track(const str_shared& name, float fade);
    camera_track_player* start_camera_track_weighted(const str_shared& name, float weight);
    // A track of that name plays (unfinished) on the camera manager, whoever started it.
    static bool is_camera_track_playing(const str_shared& name);
    // set_move_state, only for the level's player (or with no level at all).
    void set_move_state_local(uint32_t flags);
    // The asked movement drops to its crouch bit (keep_crouch) or to nothing; the real flags keep
    // only their crouch bit; the held item hears a change of every direction (15).
    void stop_movement(bool keep_crouch);
    // A short effect on the level's player: the scheme's sound, the camera track and the motion on
    // the body, at most once a cooldown (game milliseconds since the last one). False when skipped.
    bool play_effect_motion(const str_shared& motion, bool enabled, const str_shared& sound_scheme,
                            const str_shared& track, uint32_t cooldown_ms);
    // Game time of the last effect motion; none played yet.
    static constexpr uint32_t no_effect_motion = 0xFFFFFFFFu;
    uint32_t last_effect_motion = no_effect_motion;
    // An activation stops the player's movement, keeping the crouch, and its sprint sway; a
    // one-shot flag (flags0[6]) lets the next activation leave the movement as it is.
    bool activate_by(const activation_record& r) override;
    bool is_level_player() const;
    // The landing (fall speed) and the cancelled take-off; only the level's player has tracks.
    void on_landing(float fall_speed);
    void on_landing_out();
    // The body's footstep events (16-18 left, 32-34 right; 16 and 34 also from the movement).
    // The step sounds where the body can (base_npc::on_step) and is heard by the AI at the
    // player's feet as the movement's surface sound type.
    // `state` is the movement state the step belongs to (the frame's, before it is stored).
    virtual void step_event(uint32_t event, uint32_t state);
    uint32_t last_step_event = 0;
    uint32_t last_step_kind = 0;
    // The surface sound type of the player's steps: walk, run, crouch, sprint, jump, landing and
    // loud landing, by the movement state (a landing above the loud speed takes the last).
    uint32_t step_sound_type() const { return step_sound_type_of(move_state); }
    uint32_t step_sound_type_of(uint32_t state) const;
    uint32_t sound_types[7] = {};
    // From the class's types by name; the loud landing takes the landing's.
    void reset_sound_types();
    // The controller's landing speed above which a landing is loud.
    static constexpr float loud_landing_speed = 8.0f;
    // Damage received from and dealt to others; both fade by "mp_assist_reduce" a second.
    damage_record_list damage_received, damage_dealt;

    // The state word others see, from this frame's movement (the concrete player writes it).
    virtual void encode_move_state(uint32_t flags, float speed, float yaw, float turn) {
        (void)flags, (void)speed, (void)yaw, (void)turn;
    }
    // A remote player's frame from the received word and the sampled movement (speed in m/s, the
    // move's yaw relative to the body, the turn in radians a second, the aim relative to the body).
    virtual void apply_remote_state(float speed, float yaw, float turn, float aim_yaw, float aim_pitch,
                                    float frame_seconds) {
        (void)speed, (void)yaw, (void)turn, (void)aim_yaw, (void)aim_pitch, (void)frame_seconds;
    }

    // ---- input ----
    // Scrambled controls (a monster's effect): while on, the movement keys forward, back, lstrafe,
    // rstrafe, jump and crouch act as the codes of a shuffled list; the presses made so far map
    // their releases even after it ends. Turning it on again does not shuffle again.
    void scramble_controls(bool on);
    // The code a movement key acts as: press counts a mapped press, a release uses one up.
    uint32_t scrambled_action(uint32_t action, bool press);
    uint32_t scrambled_codes[6] = {};
    uint32_t scrambled_size = 0;
    uint32_t scrambled_presses = 0;
    // A key pressed or released: the HUD first, then the common hand-off, the quick actions (a
    // press schedules the long-press action 300 ms ahead; a release before then cancels it and
    // runs the short one), the movement keys.
    bool on_action_press(uint32_t action, uint32_t a, uint32_t b, bool pad);
    bool on_action_release(uint32_t action, uint32_t a, uint32_t b, bool pad);
    // The common hand-off (mode 1 press, 2 release, 5 and 6 the same from the pad): the level's
    // hook, then for the living the parent's and the ladder's, the HUD's lock on presses, the held
    // item.
    bool dispatch_action(uint32_t action, uint32_t mode, uint32_t argument);
    // The quick actions the delayed-call queue runs, by their registered names.
    void action_charger();
    void action_gasmask();
    void action_map();
    void action_nightvision();
    void popup_devices_delay();
    void popup_weapons_delay();
    void show_fast_drop();
    void show_throwing_wpn() {}
    void start_devices_popup();
    void start_weapons_popup();
    void use_medkit();
    // With the mask worn the held weapon's mask reaction; else, on release, the mask key's action.
    void gasmask_key(bool pressed);
    // ---- torch, money and the level change (life/player_level_change.cpp) ----
    // The torch link names a torch whose light is on.
    bool is_torch_on();
    // A torch to switch, no script block on its switch, and the last scripted civil action (when
    // there is one) allows it.
    bool can_switch_torch();
    // The torch's light the other way; the torch listeners hear the new state. False when refused.
    bool switch_torch();
    // The light of the torch the player links, on or off; null without one.
    render_light* torch_light();
    // Each frame the lit torch drains the charger by its record's rate (at the difficulty's
    // factor) and takes the charge there was before the drain; the night vision in use likewise.
    // Without a charger nothing drains and the lit lamps take no charge.
    void update_power(uint32_t dt_ms);
    // The console's last "player_torch" state, taken at the level player's post-update.
    void take_console_torch();
    // The money the attached items hold: money boxes and money rounds loaded in firearms.
    uint32_t get_money();
    // Offers the amount to the attached money boxes, then to the firearms' money rounds, each pass
    // once; a box that takes more than asked gives the excess back as money. Answers what stayed
    // unpaid (0 when paid).
    uint32_t spend_money(uint32_t amount);
    // Readies the level's player for the next level: a parent let go, the player reset, the
    // timer, hands, knife and torch attached to it (at once, or by deferred and replicated
    // requests). 0 without a level player, 2 when something was deferred, else 1.
    static uint32_t on_level_change(bool immediate);
    void reset_for_level_change(bool immediate);
    // The scripted civil actions: the last one's first flag allows the torch.
    struct civil_action {
        bool has_data = false;
        block_ref_record action;
        bool flags[3] = {false, false, false};
    };
    u_vector<civil_action> custom_civil;
    spin_lock custom_civil_lock;
    // A script's camera effect that plays only while the player rides a parent, unless it is of a
    // single instance: the tunnel level's "disable_moving".
    static bool script_effect_needs_ride(const str_shared& track);
    bool riding_parent() const;
    // ---- civil requests and the darkened torch (life/player_civil_requests.cpp) ----
    // The HUD's civil state follows a stack of requests, one per owner (a script block); the last
    // one says what the HUD shows. A request of value 0 keeps the torch dark while it is on top,
    // and so does the night vision; the torch comes back only where it was put out for them.
    struct civil_request_record {
        const void* owner = nullptr;
        uint32_t mode = 0;
        int32_t value = 0, flag = 0;
    };
    u_vector<civil_request_record> civil_requests;
    spin_lock civil_requests_lock;
    bool nightvision_requested = false, torch_was_on = false;
    // The player (its key or a script) asked its goggles to switch: their next switch is its own,
    // and darkens the torch; the hands' own lowering of the goggles for the mask is not.
    bool nightvision_asked = false;
    // Pushes (false when the owner has one already) or pops the last request, telling the HUD.
    bool civil_request(bool push, uint32_t mode, int32_t value, const void* owner, int32_t flag);
    // Night vision on, or a request of value 0 on top of the stack.
    bool torch_darkened();
    void apply_torch_darkening(render_light* light, bool on, int32_t value, bool allow_restore);
    // A script's civil block pushed or popped: nothing without a torch that has a light.
    void set_civil_mode(bool push, uint32_t mode, int32_t value, const void* block, int32_t flag);
    // The worn goggles switched: the torch darkens while they are on.
    void nightvision_changed(bool on);
    // The player's lines of the entity debug text: its luminosity, health and stamina, the game's
    // debug speed and, when the view's ray hits something within 1000 m, its distance and name.
    // None without a level; each line cut to 127 characters. Answers the lines written.
    static constexpr uint32_t debug_line_size = 128;
    uint32_t write_debug_text(char (*out)[debug_line_size], uint32_t capacity);
    // ---- the player's gameplay sounds (life/player_sounds.cpp) ----
    // A scheme of the player's set, heard at the listener; false without a controller, a sound
    // manager or such a scheme.
    bool play_scheme(const str_shared& name);
    bool play_scheme(const char* name) { return play_scheme(str_shared(name)); }
    // The schemes' frame: starts and ends what they hold.
    void update_sound_schemes();
    // The level's player dies with "eSndDie", any other with "death".
    void play_death_sound();
    // After a hit that left the player alive: its direction kept; the band of the new health
    // plays its "sound_health" when the hit crossed into it, and its "sound_hit" on every hit.
    void on_health_hit(float old_health, float new_health, uint32_t direction);
    void on_gasmask_dressed();
    // ---- breathing under the gas mask (life/player_breathing.cpp) ----
    // The breath of the filter's remaining share (3 above two thirds, 2 above a third, 1 above 0).
    static uint32_t breathing_level(float fraction);
    // The mask's frame while the living level's player wears it: the filter's share before and
    // after the frame. The breath of the share plays again whenever it has finished, at volume
    // max(1 - share, 0.33); crossing two thirds or a third sounds that border; an empty filter
    // starts the suffocation track.
    void update_breathing(float before, float after);
    // Every breath and border sound stops, and the level's player's suffocation track.
    void stop_breathing();
    void on_gasmask_removed();
    void on_gasmask_taken_off();
    // A network game's take of a mask: begun with the mask's replace interval, ended when the take
    // is sent. The player keeps the mask being taken and when the take is due.
    void begin_gasmask_replace(uint32_t interval_ms, const weak_ref& mask);
    void end_gasmask_replace();
    // A network game's take of a mask by holding use: once the use was held through the mask's
    // replace interval the mask sends its take; a release before that, or a mask gone, gives it up.
    void update_gasmask_replace();
    weak_ref gasmask_replacing;
    uint32_t gasmask_replace_due = 0;
    // One of the player's own sounds at the listener; false when none was played.
    bool play_own_sound(sound_ref& s);
    // ---- what the saved state keeps beside the fields above (life/player_state.cpp) ----
    // Writes or reads the player's keys after the human's (one function for both directions).
    bool io_player_state(archive_stream& ar, uint16_t version);
    void save_state(archive_stream& ar) override;
    struct ammo_pair {
        uint32_t key = 0, val = 0;
    };
    u_vector32<uint32_t> ammo_spawns, ammo_autoremove;
    u_vector<ammo_pair> ammo_subst;
    uint32_t last_collision = 0;
    // The health band's edge effects (top, right, bottom, left); a load clears the fourth.
    str_shared hit_effects[4];
    uint32_t suit_type = 0;
    uint32_t heap_timer = 0;
    // The lean a script holds ("_allowed_lean_state"), the side leant to ("_lean_state") and the
    // side offered where the player stands ("_target_lean_state"); the side offered before it.
    uint8_t lean_allowed = 0, lean_state = 0, lean_target = 0;
    uint8_t lean_offered_before = 0;
    uint16_t nearest_item_id = 0xFFFF, way_point_id = 0xFFFF;
    weak_ref way_point_link;
    // The weapon the last script motion played on (it keeps the script's end call).
    weak_ref script_motion_weapon;
    uint16_t vs_max_filter_time = 0, vs_slot_max_num = 0;
    uint8_t fast_drop_place = 0, vs_new_fast_drop_slot = 0;
    // A script holds the torch's switch; a script took every use away.
    bool torch_switch_blocked = false, all_use_disabled = false;
    // ---- what the player script blocks ask (player_script_target.cpp) ----
    vs_player_target* as_player() override { return this; }
    void vs_inventory_command(uint32_t command, bool pressed) override;
    void vs_gasmask_silent(bool on) override;
    void vs_nightvision_silent() override;
    bool vs_gasmask_worn() override;
    weak_ref vs_worn_gasmask() override;
    bool vs_gasmask_whole_and_worn() override;
    void vs_gasmask_change_filter() override;
    void vs_gasmask_spend_speed(float speed, uint32_t blend_ms) override;
    void vs_gasmask_effect(float value) override;
    void vs_set_filter_limits(uint16_t max_filter_time, uint16_t max_filters) override;
    void vs_set_filter_spending(bool on, bool indoor) override;
    void vs_wear_suit(uint32_t type) override;
    void vs_set_unlimited_ammo(bool on) override;
    void vs_doctor_boost(uint32_t ms) override;
    bool vs_slot_filled(uint8_t slot) override;
    void vs_select_slot(uint8_t slot) override;
    void vs_set_fast_drop(uint8_t place, uint8_t slot) override;
    void vs_disable_all_use(bool on) override;
    void vs_set_friend_mode(bool on) override;
    void vs_try_long_idle() override;
    bool vs_play_dof(const weak_ref& owner, const weak_ref& focus, float near_off, float far_off) override;
    bool vs_stop_dof() override;
    void vs_script_crosshair(bool need, float dispersion) override;
    uint32_t vs_money() override;
    bool vs_busy() override { return hands_busy_any(); }
    void vs_visible_hud(bool on) override;
    void vs_anim_movement(bool on) override;
    bool vs_ride_platform(const weak_ref& platform) override;
    void vs_leave_platform() override;
    // Set and cleared by the scripts' animated-movement block.
    bool anim_movement = false;
    bool vs_friend_of(const weak_ref& entity) override;
    bool vs_enemy_of(const weak_ref& entity) override;
    bool vs_ui_enabled() override;
    bool vs_hands_ammo(bool loaded, uint32_t& count) override;
    void vs_play_camera_effect(const vs_camera_effect& e, float level, const delegate& end) override;
    void vs_camera_effect_level(const vs_camera_effect& e, float level, float speed) override;
    void vs_stop_camera_effect(const vs_camera_effect& e) override;
    void vs_forget_camera_effect(const delegate& end) override;
    bool vs_play_hud_motion(const str_shared& name, bool interrupt, const delegate& end) override;
    void vs_forget_hud_motion(const delegate& end) override;
    void vs_screen_effects_off(bool off) override;
    void vs_in_flames(bool on) override;
    // A script switched the screen effects off: the worn mask draws no picture.
    bool screen_effects_off = false;
    void vs_slow_stop(uint32_t ms) override;
    void vs_end_slow_stop() override;
    void vs_crouch(bool on) override;
    bool vs_enter_lean(uint8_t lean) override;
    bool vs_leave_lean(uint8_t lean) override;
    bool vs_lean_offers(uint8_t& before, uint8_t& now) override;
    bool vs_off_ai_map() override { return off_ai_map; }
    // Set while the player's place projects onto no cell of the AI map (or there is no map); a
    // change tells the on-AI-map list.
    bool off_ai_map = true;
    struct ai_map_watch {
        const void* graph = nullptr;
        vec3f at{0.0f, 0.0f, 0.0f};
        map_position cell;
    } ai_map_place;
    void follow_ai_map();
    void vs_set_movement(const vs_movement& m) override;
    void vs_restore_movement(const vs_movement& m) override;
    void vs_scramble_controls(bool on) override;
    void vs_set_civil(bool on, const vs_civil_mode& mode, const delegate& done,
                      const vs_block* block) override;
    void vs_forget_civil(const vs_block* block, const delegate& done) override;
    void vs_disable_sprint_track(bool on) override;
    void vs_set_way_point(const weak_ref& point) override;
    void vs_set_luminosity_factor(float factor) override;
    bool vs_god_mode() override { return is_god_mode(); }
    bool vs_milestone() override { return milestone_flag; }
    void vs_purge_ammo(uint8_t type, bool all) override;
    bool vs_nightvision_state(bool& on) override;
    bool vs_hands_item_is(uint32_t class_id) override { return hands_item_is(class_id); }
    bool vs_weapons_taken() override { return weapon_slots_distinct(); }
    bool vs_join(vs_player_list list, player_listener* l) override;
    void vs_leave(vs_player_list list, player_listener* l) override;
    bool vs_join_notice(vs_player_notice list, player_notice_listener* l) override;
    void vs_leave_notice(vs_player_notice list, player_notice_listener* l) override;
    bool vs_join_moves(player_move_listener* l) override;
    void vs_leave_moves(player_move_listener* l) override;
    bool vs_join_filters(player_filters_listener* l) override;
    void vs_leave_filters(player_filters_listener* l) override;
    void vs_tell_torch() override;
    void vs_tell_charger() override;
    bool vs_ammo_ready() override;
    weak_ref vs_part(vs_player_part part) override;
    void vs_show_subject(const weak_ref& subject) override;
    void vs_hang_timer(const weak_ref& timer, const weak_ref& hands) override;
    void vs_hide_subject(const weak_ref& subject) override;
    bool vs_trade_item_of(const weak_ref& item, vs_trade_item& out) override;
    bool vs_item_in_slot(uint8_t slot, vs_trade_item& out) override;
    bool vs_slot_railgun(uint8_t slot, bool& railgun) override;
    bool vs_map_text(const str_shared& key, uint8_t type, uint8_t order, bool add, bool announce) override;
    bool vs_can_take(const weak_ref& item) override;
    void vs_reset_item_view(const weak_ref& item) override;
    bool vs_hand_over(const weak_ref& item) override;
    bool vs_take_item(const weak_ref& item, bool force, bool creating) override;
    bool vs_move_slot_content(uint8_t slot, uint32_t counter, bool unload, bool attach,
                              const weak_ref& receiver, weak_ref& moved) override;
    // Where the wrist timer hangs on the hands: the worn suit's locator, else "loc_device".
    str_shared timer_locator_name() const;
    // The milestone operation: every milestone listener hears the new flag, then it is kept.
    void set_milestone(bool on);
    bool milestone_flag = false;
    // Filters are breathed away (the scripts' switch), indoors or out.
    bool filters_spending = false, filters_indoor = false;
    u_vector<player_listener*> milestone_listeners, gasmask_clear_listeners;
    // ---- what scripts and the HUD ask of the carried things ----
    // The devices the inventory holds usable (none without one).
    inventory_item* gasmask_item();
    inventory_item* nightvision_item();
    // The mask or the charger found in the inventory is at work.
    bool is_gasmask_on();
    bool is_charger_on();
    // The item in the hands is of the class.
    bool hands_item_is(uint32_t class_id);
    // A knife, a grenade of each of the three kinds, a claymore and a C4 are all carried.
    bool carries_all_throwables();
    // Both firearm slots and the pistol's hold an item, no two of one class.
    bool weapon_slots_distinct();
    // All three weapon slots hold an item.
    bool weapon_slots_full();
    // The script's crouch: asked for unless already crouched; let go only when crouched.
    void set_crouch_request();
    void clear_crouch_request();
    // God mode of either kind is on in the game's options.
    bool is_god_mode() const;
    // The hands are at work: a request running or pending, or the held item busy.
    bool hands_busy_any();
    // The mask's filter use, as scripts set it: the consumption factor's target reached in `ms`,
    // the usage override, and both back to normal. Nothing without a mask.
    void gasmask_set_value(float value, float ms);
    void gasmask_set_level(float value);
    void gasmask_reset();
    // The charger's room for more charge, and whether it is charging (false without one).
    bool charger_query();
    bool charger_state();
    // A gas mask the link names goes into the inventory (where it has room); the link is let go
    // either way.
    void take_nearest_gasmask(weak_ref& link);
    // The registered calls: the gas mask in reach replaces the worn one; the held weapon fits
    // the add-on waiting for it.
    void replace_gasmask();
    void activate_addon();
    // The add-on the held weapon is to fit once "cplayer:activate_addon" runs (flags1[0] set).
    weak_ref pending_addon;
    // ---- what the rest of the game asks of the level's player ----
    // The entity is the one the level's player links as its hands, knife, torch or heap (false
    // without a level or player).
    static bool is_players_hands_entity(const uobject* entity);
    static bool is_players_knife_entity(const uobject* entity);
    static bool is_players_torch_entity(const uobject* entity);
    static bool is_players_heap_entity(const uobject* entity);
    // The entity is the level player's timer of the session's mode: its analogue one in survival
    // games, its digital one otherwise.
    static bool is_players_timer_of_mode(const uobject* entity);
    // The attachment that holds the timer of the session's mode (the scripts' "player's timer").
    static player_attachment timer_link_of_mode();
    // Up the lamp's parents, the first player whose torch is this lamp (out: that player).
    static bool torch_holder(const uobject* lamp, cplayer** out);
    // Outside a network game the level player's hands, knife and torch links find their entities
    // again by id (after a load renumbered or rebuilt them).
    static void refresh_attached_links();
    // Where a player looks: the level player's view camera's direction; any other player's from
    // its head angles (pitch x, yaw y). A link to no player looks along +z.
    static vec4f view_direction(const weak_ref& player);
    // The level player's camera position; false for any other player or without a view camera.
    static bool camera_position(const weak_ref& player, vec3f* out);
    // The way point the scripts set (the map's compass and the flame lean towards it); kept by
    // id in a save, so the link finds its entity again after a load. Empty: none.
    void set_way_point(const weak_ref& point);
    // Towards the way point from the player (w 0); false, out untouched, without one.
    bool way_direction(vec4f& out);
    // ---- use ----
    // The use key: a press uses the current use target (alternative: a firearm lying around is
    // taken in its alternative form; hold: a long press, the held weapon's hold action after its
    // delay); while the key stays down every object is used at most once. Busy hands, a device in
    // use or the blocked byte refuse the press.
    void on_use_pressed(bool alternative, bool hold);
    void on_use_released(bool cancel, bool hold);
    void use_start(bool alternative, bool hold);
    void use_end(bool cancel, bool hold, bool force, uint32_t focus_value);
    void focus_begin(uint32_t value);
    void focus_end(uint32_t value);
    bool is_recently_used(const uobject* o) const;
    void clear_recently_used();
    // The use target's frame step: the candidates in view scored, the switch after 5 ms, the
    // focus and the use hint.
    void update_use_target(uint32_t frame_ms);
    void new_nearest_item() { use_switch_state = 2; }
    void release_use_target();
    // Tells the entity the view came onto as the use target that it can be used, and the one it
    // left that it cannot any more.
    void tell_use_target();
    void update_use_target_now();
    void update_use_hint(bool found, bool secondary);
    // The best usable object in view and whether it is secondary; null without one.
    uobject* choose_use_target(bool& secondary);
    bool use_started = false, focus_started = false;
    weak_ref used_recently[8];
    uint8_t used_next = 0;
    uint8_t use_blocked = 0, hint_blocked = 0;
    weak_ref device_in_use;
    uint16_t use_work_value = 0;
    uint8_t use_switch_state = 0;
    bool use_switch_secondary = false, use_hint_shown = false;
    bool use_key_down = false;
    // The weapon goes down while the view rests on a friend and no hostile is in view.
    bool wants_weapon_lowered() const override { return weapon_lowered; }
    void update_weapon_lowering();
    bool weapon_lowered = false, lowering_disabled = false, hostile_seen = false;
    // The item the last use went to, until the player holds it (the "g_log_aim" line of the take).
    weak_ref last_used_item;
    str_shared last_used_name;
    class player_inventory* own_inventory();
    // Moved entity ids reach the saved active item too.
    void remap_entity_ids(const uint16_t (*pairs)[2], uint32_t count) override;

    // ---- aim ----
    // The view step, once a frame after the camera is placed: the HUD models' field-of-view
    // factor, then the aim rays. dt in seconds.
    void view_step(float dt);
    // The centre ray on this thread and four rays slightly off it on the pool's urgent ring (only
    // while the HUD is drawn): the aim point, the crosshair target and its state.
    void aim_rays();
    // The five aim rays from the eye along the view as the view step casts them: the centre one,
    // then the four turned by "player_cross_angle" right, left, down and up, each with the aim's
    // range, mask and mode.
    static void aim_ray_set(const vec3f& eye, const vec3f& dir, collision_ray out[5]);
    struct aim_answer {
        uobject* target = nullptr;
        bool enemy = false, friendly = false, player = false;
    };
    // The live entity a hit names (the hit entity's or the first parent's aim target).
    aim_answer aim_target(uobject* hit) const;
    void crosshair_update(const aim_answer& a, float distance);
    void weapon_aim_distance(uint32_t value);
    struct aim_job {
        const weak_ref* self = nullptr; // left out of the query with all it carries
        collision_ray ray;
        weak_ref hit_entity;
        float distance = 0.0f;
        bool hit = false;
        std::atomic<int32_t>* pending = nullptr;
        static void run(void* job);
    };
    vec3f aim_origin{0, 0, 0}, aim_dir{0, 0, 1};
    float aim_length = 0.0f;
    // FLT_MAX in all three while the centre ray hit nothing.
    vec3f aim_point{0, 0, 0};
    weak_ref crosshair_target;
    uint32_t crosshair_state = 0;
    float crosshair_distance = 10.0f;
    bool aim_at_enemy = false;
    // ---- aim assist (controls/player_aim_assist.cpp) ----
    // Aiming started (enable) with the pad as the input, or a melee strike: the enemy nearest the
    // view within the "auto_aim_border" cone that the view sees becomes the HUD's crosshair target,
    // and the view turns to it while the pick is fresh. A melee pick must lie within the class's
    // reach and before the player's facing. Aiming stopped (enable clear) lets the pick go.
    void aim_assist_pick(bool enable, bool melee);
    // Less than "auto_aim_time" ms since the pick, or the clock still behind it.
    bool aim_assist_fresh() const;
    // How fast the view turns onto a fresh pick: twice its radius plus "auto_aim_speed".
    float aim_assist_border() const;
    // A live actor within 20 m and 60 degrees of the facing that the player counts as an enemy.
    bool is_close_enemy(const uobject* target) const;
    uint32_t aim_assist_active = 0, aim_assist_time = 0;
    float aim_assist_radius = 0.0f;
    // ---- corner lean (while "g_enable_lins" is on) ----
    // Alternates the aim rays with the lean probes (the vertical one only while crouched), then
    // hands the state update's orders to the held weapon.
    void lean_frame(float range);
    lean_limits lean_limits_now() const;
    void apply_lean_orders(const lean_orders& o, weapon& w);
    lean_probe_state corner_lean;
    int32_t lean_logged = -1;
    // Process-wide: the HUD models' field-of-view factor, the smoothed aim distance behind it and
    // the aim range (the view distance, at most 150).
    static float hud_fov_factor, hud_fov_smoothed, aim_range;
    // The HUD factor's frame step (neither switch on).
    static float step_hud_fov(float factor, float& smoothed, float distance, float dt);
    // The first-person projection over the view's field of view times the HUD factor, its aspect
    // and far plane, near plane 0.1 (left-handed, depth 0 to 1, row vectors).
    static matrix first_person_projection(const view_state& view, float fov_factor);
    // The level's player's HUD, or null.
    ihud_manager* own_hud() const;
    // The hands keys of the inventory, false without one.
    bool key_action(uint32_t code, bool pressed);
    void gasmask_hint(bool carried, bool filter) override;
    // A new item in the hands: a weapon taken over another shows the HUD's weapon and ammunition
    // boxes; none is shown for the first item in empty hands or for the quick knife.
    void notify_active_item(uint8_t old_kind, uint8_t new_kind, inventory_item* old_item,
                            inventory_item* new_item) override;
    // The queued events that are due, in their order, through press, release or hold.
    void run_delayed_input();
    // ---- look ----
    // A turn by kind (5 left, 6 right, 7 up, 8 down, 9 and 10 the wheel, which only the HUD hears)
    // joins the pending angles; a dead player and the HUD's own turns leave them.
    void apply_turn(uint32_t kind, float amount);
    // The turn keys held (5-8 at "rot_speed" over the held item's zoom) and the camera zoom keys
    // (22, 23); true when a turn key turned.
    bool on_action_hold(uint32_t action, uint32_t a, uint32_t b, bool pad);
    // Mouse motion in counts: sensitivity, acceleration curve, field of view and aspect make the
    // turn. Never reports handled, so the HUD cursor hears the motion too.
    bool on_mouse_move(float dx, float dy, int32_t wheel);
    // The pad's sticks: the movement stick requests the movement flags, the look stick turns with
    // dead zones, boost and the aim help.
    bool on_pad_sticks(float move_x, float move_y, float look_x, float look_y, uint32_t flags);
    // The acceleration curve of "mouse_curve_num" over a frame of frame_us microseconds: false
    // when it gives no result (no frame time, no speed, bad input).
    static bool mouse_curve(const vec2f& delta, vec2f& out, float frame_us);
    // A stick value shaped by its linear share; 0.05 of a full turn at full deflection.
    static float stick_response(float& value, float linear);
    // The view refresh's look step: the smoothed frame time, the inertia, free look or the lock,
    // the aim help; the camera then turns by the pending angles.
    void update_look(float dt);
    // The lock steers the view towards its target; a hard lock finishes within its tolerance.
    void steer_to_target();
    // The target's direction as yaw and pitch from the eye; false without a usable target.
    bool lock_direction(float& yaw, float& pitch) const;
    void finish_lock(uint32_t result);
    void check_lock_target();
    // Scripts' view lock ("actions/player/lock camera"); nothing without a view camera, and a
    // block with a value that is not a number leaves the lock as it was.
    void vs_lock_camera(const weak_ref& target, const lock_camera_block& block,
                        const delegate& on_finished) override;
    void vs_unlock_camera(const weak_ref& target, const lock_camera_block& block) override;
    // Achievement counts, one record per name the game's table knows (made at first use, complete
    // at once when the platform holds it unlocked); completing one asks the platform to unlock it.
    bool achievement_progress(const str_shared& name, int32_t target, int32_t delta);
    bool achievement_reached(const str_shared& name, int32_t target);
    // The player's properties are its platform statistics (the 32-bit ones of the statistics
    // table): found, each reads the platform's cached value; set or removed, the cache follows.
    // A name of no statistic is no property of the player's (one it held goes when asked for).
    property* find_property(const str_shared& name) override;
    bool set_property(const str_shared& name, uint32_t value) override;
    bool remove_property(const str_shared& name) override;
    bool vs_achievement_progress(const str_shared& name, int32_t target, int32_t delta) override {
        return achievement_progress(name, target, delta);
    }
    bool vs_achievement_reached(const str_shared& name, int32_t target) override {
        return achievement_reached(name, target);
    }
    // Look input not yet turned by the view (radians; pitch grows downwards).
    float pending_pitch = 0.0f, pending_yaw = 0.0f;
    // The stick's turn boost: one value for the whole program, whichever player turns.
    static float stick_boost;

    // ---- body and view ----
    // The player's character physics, made on its first use once the world has a scene.
    npc_ph_skeleton* create_ph_skeleton() override;
    // The body the movement drives is the revived character.
    bool revive() override;
    // The class record's body when it describes one, else the player's own default body.
    const ph_skeleton_params* skeleton_params() const override {
        const ph_skeleton_params* c = human::skeleton_params();
        return c ? c : &body_params;
    }
    physics_owner* physics_self() override { return &body_owner; }
    // The controller leaves the scene with the player.
    void release_body();
    // The view camera steps with 0 and then with the frame's seconds; the camera manager gets its
    // position and axes with the two light vectors sampled at the player. Without a camera set
    // the eye sits above the feet, looking along the body.
    void update_view(uint32_t dt_ms);
    // The frame's view refresh: the level's player, or without one the level's view entity when it
    // is a player. The player refreshed (null for none).
    static cplayer* run_view_refresh(uint32_t dt_ms);
    // Its shots light the player up: the fire luminosity runs to at least the shot's time plus
    // "fire_luminocity_time".
    void on_weapon_fired(const class weapon* w, int how) override;
    // "fire_luminocity_level" until the last shot's light runs out, then 0.
    float fire_luminosity() const;
    // The body turns to the view's heading (the player looks where it walks).
    void face_view();
    // What the item in the hands answers, else "default_convergerence".
    float item_value() const;
    // The eye above the feet: standing, or crouched by the controller's posture.
    float eye_height() const;
    // Where the player's view looks from and along (unit length): the view camera's last step, or
    // the standing eye along the body's forward row before the camera has one.
    void aim_ray(vec3f& eye, vec3f& dir) const;

    uint32_t move_state = 0, move_state_target = 0;
    // The direction and jump keys pressed since the movement last read the request: a tap whose
    // release comes within the same frame as its press still moves the player for that frame.
    uint32_t move_state_tapped = 0;
    float speed_reset_time = 0.0f;
    float slow_stop_factor = 1.0f, slow_stop_rate = 0.0f;
    float jump_timer = 0.0f, landing_timer = 0.0f, fall_timer = 0.0f;
    float jump_power = 1.0f;
    bool took_off_latch = false, was_jump = false;
    float footstep_blend = 0.0f;
    float fixed_heading = 0.0f;
    bool fixed_heading_on = false, invert_look = false;
    bool analog_move = false, stick_walk = false;
    uint8_t evade_state = 0;
    uint32_t evade_dir = 0;
    // A damage block of sprinting, until the game time given: the second sprint blocker of
    // flags0, so that it stops a sprint under way and is saved with the other flags.
    static constexpr uint32_t sprint_damage_flag = 3;
    bool sprint_track_disabled = false;
    uint32_t sprint_damage_until = 0;
    // The ladder in use and the ladder whose zone the player stands in (set by the zone).
    weak_ref ladder, ladder_zone;
    // Last frame's result of the controller: landed, the fall speed and its damage.
    float last_fall_speed = 0.0f;
    ref_ptr<iphysics_character> body;
    ph_skeleton_params body_params;
    player_physics_owner body_owner{this};
    speed_factors speed_current, speed_target;
    float speed_blend = 0.0f;
    // Move speed, move yaw, mouse inertion factor, smoothed frame time, pad x, pad y, move x, move y.
    float move_input[8] = {};
    uint32_t last_look_input = 0;
    float last_dir = 0.0f;
    uint32_t random_controls_end = 0;
    target_lock lock;
    bool flags0[8] = {};
    bool flags2[3] = {};
    uint32_t hit_dir = 0xFFFFFFFFu;
    float jump_cooldown = 0.0f;
    float movement_brake = 1.0f, movement_brake_decr = 0.0f;
    vec3f automove_pos{0, 0, 0};
    float automove_dt = 0.0f;
    struct way_point {
        float duration;
        vec3f position;
    };
    u_vector<way_point> automove_points;
    weak_ref further_links[8];
    uint64_t pending_values[2] = {0, 0};
    weak_ref held_link;
    // The object the use key would use now (a door, a switch, an item to take).
    weak_ref use_target;
    // The use target last told it can be used.
    weak_ref use_told;
    light_sampler light_at_player, light_at_target;
    vec3f look_target{player_no_look_target, 0, 0};
    float script_delay_boost = 0.0f;
    bool script_delay_active = false;
    float script_delay_time = 0.0f;
    uint32_t script_delay_stored = 0;

    // ---- configuration ----
    bool reviving = false;
    bool tired_for_sprint = false;
    uobject_link attached[player_attachment_count];
    float suit_luminocity = 0.0f;
    float script_luminosity = 1.0f; // a script's factor on the player's luminosity
    uint32_t mp_class_type = 0;
    float def_restore_rate = 0.0f;
    u_vector<str_shared> private_data; // sorted by handle
    u_vector<player_achievement> achievements;
    u_vector<player_points> points;
    float money_loot_cent = 0.0f;
    uint32_t min_loot_money = 0;
    // "lean_height_to_wall" .. "lean_corner_fix_step" in their stored order.
    float lean[10] = {};
    str_shared lean_head_tracks[2];
    bool ignore_factor = false, use_sqr = false, check_static = false;
    u_vector<player_seen_weapon> seen_weapon_items;
    // Derived from the lean keys when they are read.
    float lean_reach = 0.0f;
    float lean_corner_limits[2] = {0.0f, 0.0f};
    float lean_work_factor = 0.0f;

    // Heartbeat, the four breathing sounds, the two border sounds and the bullet fly-by, taken
    // from the class record at load.
    sound_ref sounds[8];
    sound_ref snd_tired_for_jump;

    // Bit 5 is "spend_filters"; bits 3 and 7 start set.
    bool flags1[10] = {false, false, false, true, false, false, false, true, false, false};
    float min_filter_time = -1.0f;
    int32_t random_seed = 0;
    uint32_t last_shot_time = 0;
    uint32_t net_physics_time = 0;
    // The NPCs' grenades: one next-throw time for the player's friends (equal friend types, not 0
    // nor 5) and one for the others, so that a squad throws one at a time.
    uint32_t grenade_next_friend = 0, grenade_next_enemy = 0;
    bool grenade_friend(const centity& thrower) const;
    void note_grenade_throw(const centity& thrower, uint32_t now);
    bool grenade_throw_allowed(const centity* thrower, uint32_t now) const;
    // More than 15 s of the thrower's wait are left.
    bool grenade_timeout_long(const centity& thrower, uint32_t now) const;

    const player_class_params* player_params = nullptr;
    skeleton_instance* body_skeleton = nullptr;
    hud_sequence_player body_sequence{&body_skeleton, nullptr};
    uint16_t packed_word = 0;
    uint8_t inventory_byte = 0;
    uint16_t received_word = 0;
    uint8_t received_inventory_byte = 0;
    // Where the first received sample put this remote player; 0 none yet, 1 taken, 2 moved off.
    vec3f net_first_at{0, 0, 0};
    uint8_t net_sample_progress = 0;
};

// The one concrete player: the replicated state over the player's logic.
class cplayer_actor : public cplayer {
  public:
    static constexpr const char* class_name = "cplayer_actor";
    using base_class = cplayer;
    // Its own fields go back before the player's keys are read.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The player's state, then the state word, the global motion, its callback and the camera.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    bool io_actor_state(archive_stream& ar);
    str_shared anim_global_playing;
    delegate global_callback;
    // The class record: the player's values, then the actor's motions (none are kept yet, so a
    // record ends with the player's values).
    static void load_class_params(player_class_params& b, param_reader& r, uint16_t data_version) {
        cplayer::load_class_params(b, r, data_version);
    }
    // Bits 0-6 of the state word from the movement (locomotion code, movement kind, crouch) and the
    // torch; the melee and weapon bits keep their values until those parts drive them. turn is the
    // body's angular speed in radians a second. Kind 1 is walking, 2 running, 3 sprinting.
    void encode_move_state(uint32_t flags, float speed, float yaw, float turn) override;
    // The received word's movement kind and crouch become the movement flags (kind 1 walks, 2
    // runs, 3 sprints), a sampled speed above 0.1 animates an idle word as moving (and at or below
    // it a moving word as idle), the torch follows bit 6; then the word is set.
    void apply_remote_state(float speed, float yaw, float turn, float aim_yaw, float aim_pitch,
                            float frame_seconds) override;
    // The word is stored and the body's movement values follow it: the move speed and yaw frozen
    // while stopping or reversing, the turn speed (degrees a second) and crouch approached with the
    // weight min(1, 10 x frame seconds).
    void set_state(uint16_t word, uint8_t slot_kind, float speed, float move_yaw, float turn, float aim_yaw,
                   float aim_pitch, float frame_seconds);
    // The body's "move_speed", "move_yaw", "ang_speed" and "crouch" values.
    float move_speed_value = 0.0f, move_yaw_value = 0.0f, ang_speed_value = 0.0f, crouch_value = 0.0f;
    void* player_refs[3] = {nullptr, nullptr, nullptr};
    uint8_t active_slot_kind = 22; // none
    vec3f camera_pos{0, 0, 0};
    bool motion_lock = false;
};

// The digital wrist timer as a level entity: the timer interface and the display face on its own
// model, whose place is the timer's transform. It answers only while worn (a valid id and a live
// parent).
class player_timer : public uobject_effect, public timer_interface, public timer_display {
  public:
    static constexpr const char* class_name = "player_timer";
    using base_class = uobject_effect;

    // The effect's configuration, then the display made afresh on the entity's model.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The wearer's transform taken once a frame, then the effect's update.
    void update(uint32_t time, matrix& m) override;
    // Worn, it is updated though nothing else asks for it.
    uint32_t update_mask(uint32_t time) override;
    // The display's count, silent: the first-person timer is the one that ticks.
    void timer_update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, uint8_t mode) override;
    void timer_render(const void* camera) override {
        if (worn()) face_render(camera);
    }
    // Worn, the light bone follows the player's light meter.
    bool set_visibility_level(uint32_t level) override;
    const matrix& owner_transform() const override { return transform; }
    float fov_factor() const override { return 1.0f; }
    skeleton_instance* face_skeleton() const override;
    bool worn() const;
};

// The analogue wrist timer as a level entity: the timer interface and the dial, whose hands are
// four animation parameters moved by four motions.
class player_timer_animated : public canimated_entity, public timer_interface, public timer_dial {
  public:
    static constexpr const char* class_name = "player_timer_animated";
    using base_class = canimated_entity;

    // The animated entity's configuration, then the dial made afresh on the entity's model, its four
    // hands found and their motions started.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void update(uint32_t time, matrix& m) override;
    void timer_update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, uint8_t mode) override;
    bool set_visibility_level(uint32_t level) override;
    void show_clock(float seconds, float minutes, float hours) override;
    void show_timer(float minutes) override;
    const matrix& owner_transform() const override { return transform; }
    float fov_factor() const override { return 1.0f; }
    skeleton_instance* face_skeleton() const override;
    bool worn() const;
    // The hand motions play on channels 2 to 5; they start again once channel 2 is free.
    void start_hand_motions();

    // "sec", "min", "hour", "timer": the parameter indices, the motion ids and the values shown.
    uint16_t parameter_index[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint32_t motion_id[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    float hands[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
