// The delays built on "logic/delay": the repeating delay whose period the script scales, the long
// countdowns counted in ticks of at most a second with a speed coefficient (one of them with
// outputs at fixed points of the countdown), and the respawn countdown.
//
// The countdowns count in game time: without a network session that is the session's time. The
// HUD and respawn side (timers on the players' HUD, the UI's respawn line) is reached through
// their owners when those exist; the countdowns, their outputs and their saved state do not wait
// for them. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "vs/blocks/logic/logic_delay.h"

// "logic/delay ex": after each "out" it starts again with the last delay ("_cur_time"), which
// "mul", "div", "inc" and "dec" change for the next round.
class logic_delay_ex final : public logic_delay {
  public:
    logic_delay_ex();
    void schedule(uint32_t d) override;
    void fire() override;
    // "continue": the last delay again, while it is not 0.
    void resume();
    void mul() { cur_time *= mul_val; }
    // A zero factor leaves the period as it is.
    void div() {
        if (mul_val) cur_time /= mul_val;
    }
    void inc() { cur_time += add_val; }
    void dec() { cur_time = cur_time > add_val ? cur_time - add_val : 0; }

    // The delay's five, then "continue", "mul", "div", "inc", "dec".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The delay's, then "_mul_val", "_add_val" (u32).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The delay's, then "_cur_time" (u32).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_delay_ex& o);

    template <class F> void fields(F& f) {
        f.prop("_mul_val", mul_val);
        f.prop("_add_val", add_val);
        f.input(continue_input);
        f.input(mul_input);
        f.input(div_input);
        f.input(inc_input);
        f.input(dec_input);
        f.state("_cur_time", cur_time);
    }

    uint32_t mul_val = 1;
    uint32_t add_val = 0;
    delegate continue_input, mul_input, div_input, inc_input, dec_input;
    uint32_t cur_time = 0;
};

// What the HUD-facing delays share: the running tick's remaining time and start, and "target".
class targeted_delay : public logic_delay {
  public:
    ~targeted_delay() override;
    // "out", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;

    template <class F> void fields(F& f) {
        f.state("_delay_time", delay_time);
        f.state("_net_start_time", net_start_time);
        f.pin(target);
    }

    uint32_t delay_time = 0;
    uint32_t net_start_time = 0;
    pin_output target;

  protected:
    // The first entity "target" reaches; empty when none.
    weak_ref target_entity();
    // The remaining t from now: "_delay_time" = t; 0 fires at once, otherwise a tick of at most
    // tick_cap(t) is queued.
    void schedule_remaining(uint32_t t);
    virtual uint32_t tick_cap(uint32_t remaining) const;
    // The elapsed tick, scaled by coeff, taken off the remaining time; then the rest again.
    void tick(float coeff);
    void copy_targeted(const targeted_delay& o);
    void io_targeted_state(archive_stream& ar);
};

// "logic/delay hq": one countdown of "_total_time", paused by "stop" and resumed by "continue";
// "boost +" and "boost -" change its speed by "_add_val" hundredths.
class logic_delay_hq : public targeted_delay {
  public:
    logic_delay_hq();
    void schedule(uint32_t t) override;
    void fire() override;
    void cancel() override;
    void deactivate() override;
    // "stop", "continue", "boost +", "boost -", "show bar", "hide bar".
    void pause();
    void resume();
    void boost_up() { boost(boost_time); }
    void boost_down() { boost(-boost_time); }
    void show_bar() {}
    void hide_bar() {}
    // "activate": only for the level's player, or with no target entity.
    void activate_for_player();
    bool is_for_player();

    // The delay's five, then "continue", "boost +", "boost -", "show bar", "hide bar".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The delay's (restarts never cut a pending countdown), "_add_val" (u32), "_draw_bar" (bool),
    // "_start_coefficient" (fp32).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The delay's, "_delay_time", "_net_start_time", "_t0", "_total_time" (u32), "_boost_time",
    // "_cur_coeff", "_start_coefficient" (fp32).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_delay_hq& o);

    // "_start_coefficient" is both a property and saved state.
    template <class F> void fields(F& f) {
        f.prop("_add_val", hq_add_val);
        f.input(continue_input);
        f.input(boost_up_input);
        f.input(boost_down_input);
        f.input(show_bar_input);
        f.input(hide_bar_input);
        f.prop("_draw_bar", draw_bar, io_bool_byte);
        f.state("_t0", t0);
        f.state("_total_time", total_time);
        f.state("_boost_time", boost_time);
        f.state("_cur_coeff", cur_coeff);
        f.prop("_start_coefficient", start_coefficient);
        f.state("_start_coefficient", start_coefficient);
    }

    uint32_t hq_add_val = 0;
    delegate continue_input, boost_up_input, boost_down_input, show_bar_input, hide_bar_input;
    uint32_t t0 = 0;
    uint32_t total_time = 0;
    // The remaining time kept by "stop"; not saved.
    uint32_t paused = 0;
    float boost_time = 0.0f;
    float start_coefficient = 1.0f;
    float cur_coeff = 0.0f;
    uint8_t draw_bar = 0;

  protected:
    // Called with the remaining time before each schedule.
    virtual void before_schedule(uint32_t) {}
    void stop_tick();
    void io_hq_props(archive_stream& ar);
    void io_hq_state(archive_stream& ar);

  private:
    void boost(float step);
};

// "logic/delay hq ex": a countdown with one output per time mark ("500" fires 500 ms into it, on
// the frame after the tick that passes it); "delta +" and "delta -" move the rest by "delta".
class logic_delay_hq_ex final : public logic_delay_hq {
  public:
    // The stored counts are u32; the marks' vector holds at most this many.
    static constexpr uint32_t max_marks = 0xFFFF;

    logic_delay_hq_ex();
    ~logic_delay_hq_ex() override;
    uint32_t mark_count() const { return marks.size(); }
    bool set_mark_count(uint32_t n);
    void delta_up();
    void delta_down();
    void timer_on() {}
    void timer_off() {}

    // Those of "logic/delay hq", then "delta +", "delta -", "timer on", "timer off".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "out", "target", then each mark by its time in decimal.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // Those of "logic/delay hq", "old_count" (u32), "time_%d" per mark, "count" (u32: the marks
    // resized again, new ones at 0), "out2timer" (bool), "delta" (u32), "team" (u8). A count above
    // what the vector holds is refused with a line and the marks stay as they were.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // Those of "logic/delay hq", then "done_%d" (bool) per mark.
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_delay_hq_ex& o);

    // The marks are sized by the counts and copied apart; these follow them.
    template <class F> void fields(F& f) {
        f.input(delta_up_input);
        f.input(delta_down_input);
        f.input(timer_on_input);
        f.input(timer_off_input);
        f.prop("out2timer", out2timer, io_bool_byte);
        f.prop("delta", hq_delta);
        f.prop("team", team);
    }

    // Each mark: its pin, its time (value) and whether it fired (flag).
    counted_pin_list marks;
    delegate delta_up_input, delta_down_input, timer_on_input, timer_off_input;
    uint8_t out2timer = 0;
    uint32_t hq_delta = 0;
    uint8_t team = 0;

  protected:
    uint32_t tick_cap(uint32_t remaining) const override;
    void before_schedule(uint32_t remaining) override;

  private:
    struct mark_name {
        char text[12];
    };
    void name_marks();
    bool resize_marks(uint32_t n, const char* what);
    u_vector<mark_name> names_;
};

// A 0xAARRGGBB colour stored as four channels of 0..1.
struct hud_color_io {
    uint32_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
};
inline hud_color_io io_hud_color(uint32_t& v) {
    return {v};
}

// "logic/delay hud": the local player's respawn countdown. "Lock respawn" counts locks,
// "Unlock respawn" ends the countdown at once, "Delta +" and "Delta -" move it by "delta".
class logic_delay_hud final : public targeted_delay {
  public:
    logic_delay_hud();
    void schedule(uint32_t t) override;
    // A tick at full speed until nothing remains, then "out".
    void fire() override;
    void delta_up();
    void delta_down();
    void lock_respawn();
    void unlock_respawn();
    void allow_respawn();
    // "stop": the countdown's tick ends, for the local player only.
    void stop_local();
    // With "ctf_logic" the target must be the local player; without, no target counts as well.
    bool is_for_local_player();

    // The delay's five, then "Delta +", "Delta -", "Lock respawn", "Unlock respawn",
    // "Allow respawn".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The delay's (restarts never cut a pending countdown), then "delta", "priority",
    // "font_position", "font_size", "font_color", "team_vis", "show_minutes", "respawn_time",
    // "timer_locked", "buy_respawn", "cost_respawn", "buy_time", "buy_coeff", "buy_cost_coeff",
    // "ctf_logic"; the lock count starts again.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The delay's, "_delay_time", "_net_start_time", "timer_locked".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_delay_hud& o);

    // "timer_locked" is both a property and saved state.
    template <class F> void fields(F& f) {
        f.prop("delta", delta);
        f.prop("priority", priority);
        f.prop("font_position", font_position);
        f.prop("font_size", font_size);
        f.prop("font_color", font_color, io_hud_color);
        f.prop("team_vis", team_vis);
        f.prop("show_minutes", show_minutes, io_bool_byte);
        f.prop("respawn_time", respawn_time, io_bool_byte);
        f.prop("timer_locked", timer_locked, io_bool_byte);
        f.prop("buy_respawn", buy_respawn, io_bool_byte);
        f.prop("cost_respawn", cost_respawn);
        f.prop("buy_time", buy_time);
        f.prop("buy_coeff", buy_coeff);
        f.prop("buy_cost_coeff", buy_cost_coeff);
        f.prop("ctf_logic", ctf_logic, io_bool_byte);
        f.value(respawn_allowed);
        f.input(delta_up_input);
        f.input(delta_down_input);
        f.input(lock_input);
        f.input(unlock_input);
        f.input(allow_input);
        f.value(respawn_locks);
        f.value(local_alive);
        f.state("timer_locked", timer_locked, io_bool_byte);
    }

    uint32_t delta = 0;
    uint32_t priority = 0;
    vec2f font_position{15.0f, 730.0f};
    float font_size = 24.0f;
    // 0xAARRGGBB.
    uint32_t font_color = 0xFFFFFFFFu;
    uint32_t cost_respawn = 0;
    float buy_time = 10.0f;
    float buy_cost_coeff = 0.0f;
    uint8_t buy_coeff = 1;
    uint8_t team_vis = 0;
    uint8_t show_minutes = 1;
    uint8_t respawn_time = 0;
    uint8_t timer_locked = 0;
    // Whether "Allow respawn" let the player respawn; cleared with the lock.
    uint8_t respawn_allowed = 0;
    uint8_t buy_respawn = 0;
    uint8_t ctf_logic = 0;
    delegate delta_up_input, delta_down_input, lock_input, unlock_input, allow_input;
    uint32_t respawn_locks = 0;
    // Whether the local player lived when "Allow respawn" last let it respawn.
    uint8_t local_alive = 0;

  private:
    void io_hud_props(archive_stream& ar);
    // The countdown's state to the UI's respawn line while "respawn_time" is set and the team
    // may see it.
    void show();
};
