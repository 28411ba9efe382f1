// The station blocks: the modes that take the player onto a hand-car ("drezina") or a mounted gun
// ("kulemet") and the actions that start, accelerate, stop and steer hand-cars, set their
// parameters, ask how hard the player pumps, let the crew pump, make a gun fire or lock on; and the
// player camera's lock and attachment.
//
// The blocks hold, load, save and clone their members here; what a car, a gun or the camera does
// with them is the station's and the player's side, reached through vs_station below.
//
// A mode block binds the one station linked to its "target" when its script links it and lets go
// of it when the script unlinks; a station keeps the first live mode block that binds it. Stations
// live above this module: they answer vs_script_target::as_station with their vs_station side.
// Game thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/entity_actions.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/u_vs_core/vs_player_target.h"

class station_mode;
class drezina_driver_mode;
class drezina_start;
class drezina_add_accel;
class drezina_params_set;
class drezina_goto_target;
class drezina_hand_stop;
class kulemet_lock_on_target;
class vs_drezina;
class vs_drezina_hand;
class vs_kulemet;
class vs_station_stand;

// What the station blocks ask of a station.
class vs_station {
  public:
    // Takes the player found among the station's attached objects over (on) or starts its
    // departure (off); only the station's control block may.
    virtual void attach_player(station_mode& block, bool on) = 0;
    // The level script's answer to the station's last output.
    virtual void do_next(station_mode& block) = 0;
    // The crew NPC: the link's human when it sits on the station, else the control block's "npc",
    // else the first human attached to the station.
    virtual void npc(const weak_ref& link) = 0;
    virtual void remove_npc() {}
    // The first live mode block to bind controls the station until it unbinds.
    virtual void bind_control(station_mode& block) = 0;
    virtual void unbind_control(station_mode& block) = 0;
    virtual bool player_attached() const = 0;
    virtual vs_drezina* as_drezina() { return nullptr; }
    virtual vs_station_stand* as_station_stand() { return nullptr; }
    virtual vs_kulemet* as_kulemet() { return nullptr; }

  protected:
    ~vs_station() = default;
};

// A hand-car's track motion, started and stopped by "trolley/start drezina".
class vs_drezina {
  public:
    virtual void start(drezina_start& block) = 0;
    virtual void stop(drezina_start& block) = 0;
    // A timed acceleration per block: a second add renews its time only.
    virtual void add_accel(drezina_add_accel& block) = 0;
    // No output fires; unlinking says so (the block goes from every car).
    virtual void remove_accel(drezina_add_accel& block, bool unlinking) = 0;
    // The block's eleven driving values become the control block's.
    virtual void apply_params(drezina_params_set& block) = 0;
    // Drives the car to the target entity with the block's values and callbacks.
    virtual void goto_target(drezina_goto_target& block, const weak_ref& target) = 0;
    // Only the block that started the drive stops it.
    virtual void stop_goto(drezina_goto_target& block) = 0;
    // How hard the rider pumps: 0 for a motorised car.
    virtual float pump_level() const = 0;
    virtual vs_drezina_hand* as_drezina_hand() { return nullptr; }

  protected:
    ~vs_drezina() = default;
};

// The pumped car's stop within the block's braking distance; "finish" once it rests.
class vs_drezina_hand {
  public:
    virtual void stop_hand(drezina_hand_stop& block) = 0;

  protected:
    ~vs_drezina_hand() = default;
};

// The mounted gun as its blocks reach it.
class vs_kulemet {
  public:
    // One shot when rounds are left; false when empty.
    virtual bool fire_once() = 0;
    // The crew NPC's target; the block's "open_fire" starts a burst.
    virtual void set_target(kulemet_lock_on_target& block, const weak_ref& target) = 0;
    virtual void stop_npc_fire() = 0;
    // The mode block's "reload".
    virtual void reload() = 0;

  protected:
    ~vs_kulemet() = default;
};

// The turning stand: a rotation in direction 1 (yaw grows) or 2 at v degrees a second, reached
// over time_ms (0: at once); release says which direction's input went idle.
class vs_station_stand {
  public:
    virtual void start_rotation(uint8_t direction, float v, uint32_t time_ms) = 0;
    virtual void release(bool released_1, bool released_2) = 0;

  protected:
    ~vs_station_stand() = default;
};

// The station side of an entity; null for an entity that is none.
vs_station* vs_station_of(const weak_ref& entity);

// What lets other objects hold weak references to a station block: a link field with its owner
// lock, and the block it names. A copy of a block never takes it.
struct station_anchor {
    weak_link* link = nullptr;
    std::atomic<uint32_t> link_owner{0};
    station_mode* block = nullptr;
    weak_link* get_weak_link() { return weak_link::acquire(link, link_owner); }
    static station_anchor* from_link_field(weak_link** field) {
        return reinterpret_cast<station_anchor*>(field);
    }
};

// The base of the mode blocks: the camera limits of the ride, whether "use" leaves it, its NPC.
class station_mode : public action {
  public:
    station_mode();
    // Every weak reference to the block reads empty from here on.
    ~station_mode() override;
    // Linking binds the one station of "target" (two, or one that is none, bind nothing);
    // unlinking lets it go.
    void start() override;
    void stop() override;
    void before_delete() override;
    // Activation takes the rider on, deactivation starts the departure.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // "activate", "deactivate", "do_next", "+ npc", "- npc".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "show_hands", "hide_hands", "crouch_in", "crouch_out", "pump_npc".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const station_mode& o);
    // A weak reference to this block (empty when no cell could be had).
    weak_ref weak_to_self();
    // The block a weak reference names; null once it is gone.
    static station_mode* from_weak(const weak_ref& r);
    // "do_next" reaches the bound station while it carries the rider; the npc inputs always.
    virtual void on_do_next();
    virtual void on_add_npc();
    virtual void on_remove_npc();
    // The bound station; null when none or gone.
    vs_station* bound_station() const;
    // The entity of the "pump_npc" output that comes first; empty for none.
    weak_ref first_pump_npc();
    virtual drezina_driver_mode* as_driver_mode() { return nullptr; }

    delegate do_next_input, add_npc_input, remove_npc_input;
    pin_output show_hands, hide_hands, crouch_in, crouch_out, pump_npc;
    vec2f limit_yaw{-1.2f, 1.2f};
    vec2f limit_pitch{-0.9f, 0.9f};
    float limit_factor = 2.0f;
    bool deactivate_on_use = false;
    // The bound station.
    weak_ref station;
    uobject_link npc;

  protected:
    void io_props(archive_stream& ar);
    void unlink_station();

  private:
    station_anchor anchor_;
};

// A hand-car's driving parameters.
struct drezina_drive_params {
    float fwd_accel = 1.0f;
    float bwd_accel = 1.0f;
    float speed_min = 0.0f;
    float speed_max = 1.0f;
    float brakes_accel = 2.0f;
    float slope_accel = 5.0f;
    float friction_accel = 0.1f;
    float pump_power = 0.1f;
    float pump_fade = 0.2f;
    float pump_npc_speed = 0.5f;
    float pump_npc_accel = 0.25f;
    // The eleven keys in their stored order.
    void io_props(archive_stream& ar);
};

// What a hand-car is handed to read or write the whole block that holds its parameters.
class drezina_params_source {
  public:
    virtual void load_params(archive_stream& ar, uint16_t version) = 0;
    virtual void save_params(archive_stream& ar) = 0;
    virtual const drezina_drive_params& drive_params() const = 0;

  protected:
    ~drezina_params_source() = default;
};

class drezina_driver_mode : public station_mode, public drezina_params_source {
  public:
    ~drezina_driver_mode() override;
    // The station outputs, then "ntr_brk", "brk_ntr", "tuk_start", "tuk_end", "brakes_start",
    // "brakes_end", "slope_up", "slope_down", "slope_end", "track_end".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const drezina_driver_mode& o);
    void load_params(archive_stream& ar, uint16_t version) override { load_props(ar, version); }
    void save_params(archive_stream& ar) override { save_props(ar); }
    const drezina_drive_params& drive_params() const override { return params; }
    drezina_driver_mode* as_driver_mode() override { return this; }

    // The outputs of driver_pins, in their listed order.
    enum class pin : uint8_t {
        ntr_brk,
        brk_ntr,
        tuk_start,
        tuk_end,
        brakes_start,
        brakes_end,
        slope_up,
        slope_down,
        slope_end,
        track_end
    };
    void fire(pin p) { driver_pins[size_t(p)].signal(); }

    drezina_drive_params params;
    pin_output driver_pins[10];
    float tuk_tuk_len = 1.0f;
    float tuk_tuk_my_len = 0.1f;
};

class drezina_driver_mode_moto final : public drezina_driver_mode {
  public:
    ~drezina_driver_mode_moto() override;
    // The driver outputs, then "bwd_ntr", "ntr_fwd", "fwd_ntr", "ntr_bwd".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_driver_mode_moto& o);
    // The outputs of gear_pins, in their listed order.
    enum class gear : uint8_t { bwd_ntr, ntr_fwd, fwd_ntr, ntr_bwd };
    void fire_gear(gear g) { gear_pins[size_t(g)].signal(); }
    pin_output gear_pins[4];
};

// The hand-car's pump levels reach the script one timed call later: a block that goes takes its
// pending calls with it.
class drezina_driver_mode_hand final : public drezina_driver_mode {
  public:
    ~drezina_driver_mode_hand() override;
    // Unlinked, it lets its car go and withdraws its pending pump calls: none fires after.
    void stop() override;
    // The driver outputs, then "pump_easy", "pump_medi", "pump_hard".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_driver_mode_hand& o);
    // "drezina_driver_mode_hand:pin_pump_light_cb", "…_medium_cb", "…_hard_cb".
    void pin_pump_light_cb() { pump_easy.signal(); }
    void pin_pump_medium_cb() { pump_medi.signal(); }
    void pin_pump_hard_cb() { pump_hard.signal(); }
    // The timed call of level 0 (easy), 1 (medium) or 2 (hard), due at due_ms.
    void queue_pump(uint32_t level, uint32_t due_ms);
    // Withdraws the three timed calls.
    void cancel_pumps();

    pin_output pump_easy, pump_medi, pump_hard;
};

// "trolley/start drezina": starts the track motion of every target car (activation) or stops the
// motion it started (deactivation), each within the call (the car moves in the frame the script
// asked for it) and then "finish".
class drezina_start final : public action {
  public:
    drezina_start() : action(true) {}
    void queue_activate() override { on_activate(); }
    void queue_deactivate() override { on_deactivate(); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(drezina_start);
    str_shared animation;
    float speed = 1.0f;
    float initial_offset = 0.0f;
    float slope_threshold = 0.3f;
    float slope_min_time = 0.3f;
    float slope_cooldown = 3.0f;
};

// A timed acceleration of every target car; the car fires "finish" when the time is up or the
// target speed reached.
class drezina_add_accel final : public action {
  public:
    drezina_add_accel() : action(true) {}
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // Unlinking takes the acceleration off every target car.
    void stop() override;
    NPC_ACTION_DECLS(drezina_add_accel);
    float accel = -1.0f;
    float target_speed = 0.0f;
    float duration = 1.0f;
    bool speed_prop = false;
};

// Lists its target as "drezina" and no "finish".
class drezina_params_set final : public action, public drezina_params_source {
  public:
    drezina_params_set() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &target, "drezina"); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const drezina_params_set& o);
    void load_params(archive_stream& ar, uint16_t version) override { load_props(ar, version); }
    void save_params(archive_stream& ar) override { save_props(ar); }
    const drezina_drive_params& drive_params() const override { return params; }
    drezina_drive_params params;
};

// Its target is listed as "drezina_left".
class drezina_debug_speed final : public action {
  public:
    drezina_debug_speed() : action(false) {}
    ~drezina_debug_speed() override { drezina_right.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_debug_speed& o);
    pin_output drezina_right;
};

// Its target is listed as "drezina", then "stop", "easy", "medi", "hard"; no "finish".
class drezina_check_pumping final : public action {
  public:
    drezina_check_pumping() : action(false) {}
    ~drezina_check_pumping() override;
    // How hard the car's rider pumps: none, below a third, below two thirds, above.
    void activate_target(const weak_ref& entity) override;
    enum level : uint8_t { stop_level, easy_level, medi_level, hard_level };
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_check_pumping& o);
    pin_output levels[4];
};

class drezina_hand_stop final : public action {
  public:
    drezina_hand_stop() : action(false) {}
    // The pumped car brakes to rest within "tormoznoy_put" and then fires "finish".
    void activate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(drezina_hand_stop) { f.prop("tormoznoy_put", tormoznoy_put); }
    float tormoznoy_put = 7.0f;
};

class drezina_goto_target;

// A goto request handed to the hand-car: the drive and four callbacks, always bound to the block
// that holds the record (a copy keeps its own block's bindings).
struct drezina_goto_params {
    explicit drezina_goto_params(drezina_goto_target* owner);
    drezina_goto_params(const drezina_goto_params&) = delete;
    // The six values; the callbacks stay.
    void copy_from(const drezina_goto_params& o);
    // "accel", "decel", "speed_min", "speed_max", "dist", "smooth_approach".
    void io_props(archive_stream& ar);

    float accel = 1.0f;
    float decel = 1.0f;
    float speed_min = 0.0f;
    float speed_max = 1.0f;
    float dist = 0.0f;
    bool smooth_approach = true;
    delegate on_finished, on_approached, on_acceling, on_deceling;
};

class drezina_goto_target final : public action {
  public:
    drezina_goto_target();
    ~drezina_goto_target() override;
    // "drezina", "target", "finished", "approached", "acceling", "deceling".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const drezina_goto_target& o);
    // Each car of "drezina" drives to the one entity of "target" (none or two: logged, nothing).
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The one entity linked to "target"; empty (and logged) for none or more.
    weak_ref resolve_goal();
    // "drezina_goto_target:do_finished" and the three others: each fires its pin on every call.
    void do_finished() { finish.signal(); }
    void do_approached() { approached.signal(); }
    void do_acceling() { acceling.signal(); }
    void do_deceling() { deceling.signal(); }

    drezina_goto_params request;
    pin_output goal;
    pin_output approached, acceling, deceling;
};

// "actions/request transition": the crew NPC's pumping state; runs within the activating call.
class drezina_npc_state final : public action {
  public:
    drezina_npc_state() : action(false) {}
    ~drezina_npc_state() override;
    void queue_activate() override { on_activate(); }
    void queue_deactivate() override { on_deactivate(); }
    // A riding NPC is asked for the pumping state "state"; its request reports back through the
    // two progress calls and the finish. A state it refuses is logged.
    void activate_target(const weak_ref& entity) override;
    // The request's progress: each fires its pin on every call.
    void on_blend_started() { blend_started.signal(); }
    void on_started() { started.signal(); }
    // "target", "blend_started", "started", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(drezina_npc_state);
    pin_output blend_started;
    pin_output started;
    str_shared request;
    uint8_t state = 255;
};

class kulemet_mode final : public station_mode {
  public:
    kulemet_mode();
    ~kulemet_mode() override;
    // The station inputs, then "reload", "+ detach", "- detach".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The station outputs, then "fire_start", "fire_end", "on_shot", "no_ammo", "overheat",
    // "empty_click", "cooled_down", "cannot_fire".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const kulemet_mode& o);
    // The gun's rounds grow by a load.
    virtual void on_reload();
    // "+ detach" and "- detach": whether "use" leaves the gun.
    void on_detach_on() { deactivate_on_use = true; }
    void on_detach_off() { deactivate_on_use = false; }

    delegate reload_input, detach_on_input, detach_off_input;
    pin_output gun_pins[8];
};

// Turns the target stand left and right while an input holds, at a speed factor the inc and dec
// inputs change within 0.01 .. 10.
class station_stand_mode final : public action {
  public:
    static constexpr float min_speed_factor = 0.01f;
    static constexpr float max_speed_factor = 10.0f;
    station_stand_mode();
    // "activate", "input left idle", "input left", "input right idle", "input right", "input
    // inc", "input dec".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(station_stand_mode);
    void on_left();
    void on_left_idle();
    void on_right();
    void on_right_idle();
    void on_inc();
    void on_dec();

    delegate left_idle_input, right_idle_input, left_input, right_input, inc_input, dec_input;
    float rotation_speed = 100.0f;
    uint32_t accel_time = 2000;
    float inc_coef = 1.0f;
    float dec_coef = 1.0f;
    float spd_coef = 1.0f;
    bool mouse_input = false;

    // The first target's stand; null when nothing is linked, the entity is gone or it is no stand.
    vs_station_stand* linked_stand();
};

// One shot of every target gun that has rounds left; "finish" when one fired.
class kulemet_one_shot final : public action {
  public:
    kulemet_one_shot() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void copy_from(const kulemet_one_shot& o) { base_action::copy_from(o); }
};

class kulemet_lock_on_target final : public action {
  public:
    kulemet_lock_on_target() : action(true) {}
    ~kulemet_lock_on_target() override { kulemet.reset(); }
    // Every gun of "kulemet" takes the target entity, then "finish"; deactivation stops their
    // crews' fire.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // "target", "finish", "kulemet".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(kulemet_lock_on_target) {
        f.pin(kulemet);
        f.prop("open_fire", open_fire);
    }
    pin_output kulemet;
    bool open_fire = true;
};

// Puts both pairs in ascending order, then clamps the soft pair into the hard one (a soft pair
// wholly outside ends with its minimum above its maximum).
void normalise_camera_limits(vec2f& soft, vec2f& hard);

class action_lock_camera final : public action {
  public:
    // Scripts from this version on store the soft limits and the flags.
    static constexpr uint16_t soft_limits_version = 7;
    static constexpr uint8_t rotate_to_target = 0x1;
    static constexpr uint8_t rotate_precisely = 0x2;
    static constexpr uint8_t skip_attach_on_deactivate = 0x4;
    static constexpr uint8_t enable_soft_limits = 0x8;
    action_lock_camera() : action(true) {}
    ~action_lock_camera() override;
    // "player", "target", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_lock_camera& o);
    // The player through "player" (else the level's) locks its view on the target; the block ends
    // once the lock lets go by itself.
    void activate_target(const weak_ref& entity) override;
    // That player's lock lifted, when it is still on this target.
    void deactivate_target(const weak_ref& entity) override;
    vs_camera_lock lock_request() const;

    pin_output player;
    vec2f limit_yaw{-1.2f, 1.2f};
    vec2f soft_limit_yaw{-1.2f, 1.2f};
    vec2f limit_pitch{-0.9f, 0.9f};
    vec2f soft_limit_pitch{-0.9f, 0.9f};
    float softness = 0.0f;
    float inertion = 2.5f;
    float noinput_return_angle = 0.0f;
    uint32_t noinput_return_delay = 0;
    float blend = 0.0f;
    str_shared model;
    str_shared bone;
    uint8_t flags = rotate_to_target;
};

class alignas(16) action_camera_attach final : public action_attach {
  public:
    action_camera_attach();
    ~action_camera_attach() override;
    // "activate", "deactivate", "use rot on", "use rot off".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The attach outputs, then "attach finished", "detach finished".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_camera_attach& o);
    template <class F> void fields(F& f);
    // The player's camera goes to the owner, not the target itself: the entity attach it builds on
    // does not run for it.
    void activate_target(const weak_ref& entity) override { (void)entity; }
    void on_use_rotation() {}

    delegate use_rot_on_input, use_rot_off_input;
    pin_output attach_finished, detach_finished;
    float rotation_coef = 1.0f;
    float accrue = 1001.0f;
    float falloff = 1001.0f;
    float use_rotation_speed = 2.0f;
    bool use_rotation = false;
    bool keep_rot = false;
    bool exclusive = false;
    bool precise_finish = false;
};
