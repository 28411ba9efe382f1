// The frame timer: game time (scaled, capped at 200 ms a frame, 5000 ms in benchmark mode) and
// unscaled time, both starting at 1000 s and both stopped while paused except for "engine_step"
// single steps. Advanced once per frame on the main thread; other threads read the fields as plain
// values that change between the two meetings of a frame.
//
// The counter is read in ticks of its own fixed frequency and every product is formed in 128 bits,
// so the arithmetic never overflows however long a session runs.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delayed/delayed_call_queue.h"
#include <cstdint>

// The frame timer's counter: the platform counter at a fixed 10 MHz.
uint64_t timer_counter();
constexpr uint64_t timer_frequency = 10000000;
// A platform counter value of counter_hz ticks a second in timer ticks, exact for any uptime.
uint64_t timer_ticks_of(uint64_t counter, uint64_t counter_hz);

class frame_timer {
  public:
    using listener_fn = float (*)(void* object, float frame_seconds);

    // counter and frequency replace the platform counter (tests); sleep replaces the limiter's sleep.
    void init(bool benchmark, uint64_t (*counter)() = nullptr, uint64_t frequency = 0,
              void (*sleep)(uint32_t ms) = nullptr);
    void update();

    float time_scale() const;
    void set_factor_a(float v);
    void set_factor_b(float v);
    void set_user_factor(float v);
    void user_factor_slower();
    void user_factor_faster();
    void reset_factors(bool all);
    void add_listener(void* object, listener_fn fn);
    void remove_listener(void* object, listener_fn fn);
    uint32_t frame_cap_ms() const { return benchmark_ ? 5000 : 200; }
    float frame_cap_seconds() const { return float(frame_cap_ms()) * 0.001f; }
    uint32_t listener_count() const { return listeners_.size(); }

    // Due times are this timer's game milliseconds.
    delayed_call_queue delayed_calls;

    uint8_t paused = 0;
    uint8_t stepping = 0;
    uint8_t pause_request = 0;
    uint8_t network_session = 0;
    float factor_a = 1, factor_b = 1, user_factor = 1, listener_factor = 1;
    uint64_t game_ticks = 0, unscaled_ticks = 0;
    float prev_frame_seconds = 0, frame_seconds = 0;
    uint32_t frame_ms = 0;
    uint64_t frame_us = 0;
    uint32_t game_ms = 1000000, unscaled_ms = 1000000, real_ms = 0;
    uint64_t game_us = 1000000000ull;
    double game_seconds = 1000.0;
    uint32_t measured_ms = 0, measured_us = 0;
    float average_fps = 30.0f;
    uint64_t last_counter = 0, start_counter = 0;
    uint32_t clock_offset_ms = 0;
    uint64_t frequency = 10000000;

    // Console variables read here.
    int32_t target_fps = 1000;
    float engine_step = 0.0f;
    float sick_slowmo = 0.0f;

  private:
    void scale_changed();
    uint64_t (*counter_)() = &timer_counter;
    void (*sleep_)(uint32_t ms) = nullptr;
    bool benchmark_ = false;
    struct listener {
        void* object;
        listener_fn fn;
    };
    u_vector<listener> listeners_;
};
