// The blocks that drive stations: the mode blocks that take the player (or a crew NPC) onto a
// station and hear what it does while ridden, the hand-car's start and the turning stand's inputs.
//
// A mode block binds the one station linked to its "target" when its script links it and lets go
// of it when the script unlinks; a station keeps the first live mode block that binds it. Stations
// live above this module: they answer vs_script_target::as_station with their vs_station side,
// the only way these blocks reach them.
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

class station_mode;
class drezina_driver_mode;
class drezina_start;
class vs_drezina;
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

  protected:
    ~vs_station() = default;
};

// A hand-car's track motion, started and stopped by "trolley/start drezina".
class vs_drezina {
  public:
    virtual void start(drezina_start& block) = 0;
    virtual void stop(drezina_start& block) = 0;

  protected:
    ~vs_drezina() = default;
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

// The common part of the mode blocks (never placed itself).
class station_mode : public action {
  public:
    station_mode();
    ~station_mode() override;

    // Linking binds the one station of "target"; unlinking lets it go.
    void start() override;
    void stop() override;
    void before_delete() override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

    // "activate", "deactivate", "do_next", "+ npc", "- npc".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "show_hands", "hide_hands", "crouch_in", "crouch_out", "pump_npc".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const station_mode& o);
    template <class F> void fields(F& f) {
        f.prop("limit_yaw", limit_yaw);
        f.prop("limit_pitch", limit_pitch);
        f.prop("limit_factor", limit_factor);
        f.prop("deactivate_on_use", deactivate_on_use);
        f.prop("npc", npc, io_link);
    }

    void on_do_next();
    void on_add_npc();
    void on_remove_npc();
    // The bound station; null when none or gone.
    vs_station* station() const;
    // The entity of the "pump_npc" output that comes first; empty for none.
    weak_ref first_pump_npc();
    virtual drezina_driver_mode* as_driver_mode() { return nullptr; }

    vec2f limit_yaw{-1.2f, 1.2f};
    vec2f limit_pitch{-0.9f, 0.9f};
    float limit_factor = 2.0f;
    bool deactivate_on_use = false;
    uobject_link npc;

    delegate do_next_input;
    delegate add_npc_input;
    delegate remove_npc_input;
    pin_output show_hands;
    pin_output hide_hands;
    pin_output crouch_in;
    pin_output crouch_out;
    pin_output pump_npc;

  protected:
    void unlink_station();
    weak_ref station_;
};

// The driving parameters a hand-car reads from its control block, in their archive order.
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
    template <class F> void fields(F& f) {
        f.prop("fwd_accel", fwd_accel);
        f.prop("bwd_accel", bwd_accel);
        f.prop("brakes_accel", brakes_accel);
        f.prop("slope_accel", slope_accel);
        f.prop("friction_accel", friction_accel);
        f.prop("speed_min", speed_min);
        f.prop("speed_max", speed_max);
        f.prop("pump_power", pump_power);
        f.prop("pump_fade", pump_fade);
        f.prop("pump_npc_speed", pump_npc_speed);
        f.prop("pump_npc_accel", pump_npc_accel);
    }
};

// The mode block of a hand-car: the station's part, the driving parameters and the rail joints'
// spacing, and the car's outputs.
class drezina_driver_mode : public station_mode {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const drezina_driver_mode& o);
    template <class F> void fields(F& f) {
        params.fields(f);
        f.prop("tuk_tuk_len", tuk_tuk_len);
        f.prop("tuk_tuk_my_len", tuk_tuk_my_len);
    }
    drezina_driver_mode* as_driver_mode() override { return this; }

    drezina_drive_params params;
    float tuk_tuk_len = 1.0f;
    float tuk_tuk_my_len = 0.1f;
    pin_output ntr_brk, brk_ntr, tuk_start, tuk_end, brakes_start, brakes_end, slope_up, slope_down,
        slope_end, track_end;
};

// "trolley/driver mode moto": adds the lever's outputs.
class drezina_driver_mode_moto final : public drezina_driver_mode {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_driver_mode_moto& o);
    pin_output bwd_ntr, ntr_fwd, fwd_ntr, ntr_bwd;
};

// "trolley/driver mode hand": adds the pump strokes' outputs.
class drezina_driver_mode_hand final : public drezina_driver_mode {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const drezina_driver_mode_hand& o);
    pin_output pump_easy, pump_medi, pump_hard;
};

// "trolley/start drezina": starts the track motion of every target car (activation) or stops the
// motion it started (deactivation), each at once and then "finish".
class drezina_start final : public action {
  public:
    drezina_start() : action(true) {}
    void queue_activate() override;
    void queue_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const drezina_start& o);
    template <class F> void fields(F& f) {
        f.prop("animation", animation, io_animation_text);
        f.prop("speed", speed);
        f.prop("initial_offset", initial_offset);
        f.prop("slope_threshold", slope_threshold);
        f.prop("slope_min_time", slope_min_time);
        f.prop("slope_cooldown", slope_cooldown);
    }

    // The editor's preview pair ("dbg_model", "dbg_skel") goes before these: read and dropped.
    str_shared animation;
    float speed = 1.0f;
    float initial_offset = 0.0f;
    float slope_threshold = 0.3f;
    float slope_min_time = 0.3f;
    float slope_cooldown = 3.0f;
};

// "trolley/station stand mode": the stand's turning inputs. The speed coefficient stays within
// [0.01, 10] however often "input inc" or "input dec" arrive.
class station_stand_mode final : public action {
  public:
    station_stand_mode();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const station_stand_mode& o);
    template <class F> void fields(F& f) {
        f.prop("_rotation_speed", rotation_speed);
        f.prop("_accel_time", accel_time);
        f.prop("_spd_coef", spd_coef);
        f.prop("_inc_coef", inc_coef);
        f.prop("_dec_coef", dec_coef);
        f.prop("_mouse_input", mouse_input);
    }

    void on_left();
    void on_left_idle();
    void on_right();
    void on_right_idle();
    void on_inc();
    void on_dec();

    float rotation_speed = 100.0f;
    uint32_t accel_time = 2000;
    float spd_coef = 1.0f;
    float inc_coef = 1.0f;
    float dec_coef = 1.0f;
    bool mouse_input = false;
    delegate left_idle_input, left_input, right_idle_input, right_input, inc_input, dec_input;

  private:
    vs_station_stand* stand();
};
