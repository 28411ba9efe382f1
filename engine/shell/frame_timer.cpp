/*
 * Keeps the game's clocks by turning a raw counter into scaled game time and unscaled time, once
 * per update. init picks the counter and the tick rate that update divides by, so it has to run
 * first. Each update measures the time since the previous one, applies pause, stepping, time scale
 * and frame cap, adds the result to tick totals and derives the millisecond, microsecond and
 * second values from those. Listeners run last, and what they return joins the other factors in
 * the scale of the next update.
 */
#include "engine/shell/frame_timer.h"

#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"
#include "sound/manager/sound_manager.h"
#include <cmath>

namespace {
using u128 = unsigned __int128;
}

// Converts a counter of any rate to timer_frequency ticks; a rate of 0 gives 0 instead of a
// division by zero.
uint64_t timer_ticks_of(uint64_t counter, uint64_t counter_hz) {
    // The platform counter runs since boot: its product with the rate passes 64 bits within an
    // hour of uptime at 1 GHz.
    return counter_hz ? uint64_t(u128(counter) * timer_frequency / counter_hz) : 0;
}

uint64_t timer_counter() {
    return timer_ticks_of(plat::counter(), plat::counter_frequency());
}

void frame_timer::init(bool benchmark, uint64_t (*counter)(), uint64_t freq, void (*sleep)(uint32_t)) {
    benchmark_ = benchmark;
    counter_ = counter ? counter : &timer_counter;
    sleep_ = sleep;
    // Below 1 MHz the whole-millisecond and whole-microsecond tick counts would be zero.
    frequency = freq >= 1000000 ? freq : timer_frequency;
    factor_a = factor_b = user_factor = listener_factor = 1.0f;
    prev_frame_seconds = frame_seconds = 0;
    frame_ms = 0;
    frame_us = 0;
    // All clocks start at the same 1000 seconds in their own units. They must agree, because the
    // first update takes frame_ms and frame_us as differences from these values.
    game_ticks = unscaled_ticks = 1000 * frequency;
    game_ms = unscaled_ms = 1000000;
    game_us = 1000000000ull;
    paused = 0;
    game_seconds = 1000.0;
    pause_request = 0;
    average_fps = 30.0f;
    last_counter = start_counter = counter_();
    // On the real clock, waits for the millisecond count to change so the offset below is taken
    // right at an edge. An injected counter skips the wait.
    if (!counter) {
        const uint32_t first = plat::milliseconds();
        while (plat::milliseconds() == first)
            plat::cpu_relax();
    }
    const uint64_t since = counter_() - start_counter;
    // Chosen so that this offset plus the milliseconds since start_counter gives the platform's
    // millisecond clock.
    clock_offset_ms = plat::milliseconds() - uint32_t(u128(since) * 1000 / frequency);
}

// sick_slowmo blends the product of the factors towards normal speed: a product of 0.5 with a
// blend of 0.5 gives 0.75, and a blend of 1 gives 1 whatever the factors are.
float frame_timer::time_scale() const {
    if (network_session) return 1.0f;
    const float s = sick_slowmo;
    return factor_a * factor_b * user_factor * listener_factor * (1.0f - s) + s;
}

void frame_timer::scale_changed() {
    if (g_sound) g_sound->set_time_scale(network_session ? 1.0f : time_scale());
}

void frame_timer::set_factor_a(float v) {
    factor_a = v;
    scale_changed();
}
void frame_timer::set_factor_b(float v) {
    factor_b = v;
    scale_changed();
}
void frame_timer::set_user_factor(float v) {
    user_factor = v;
    scale_changed();
}

// Above 0.5 it drops by 0.25 and then clamps to 1, so 3.0 goes straight to 1.0 and 0.75 to 0.5.
// From 0.5 down it takes the first table step strictly below the current value, and 0.01 stays
// put.
void frame_timer::user_factor_slower() {
    float f = user_factor;
    if (f > 0.5f) {
        f -= 0.25f;
        if (f > 1.0f) f = 1.0f;
    } else {
        static const float steps[] = {0.25f, 0.12f, 0.06f, 0.03f, 0.01f};
        float next = 0.01f;
        for (float s : steps)
            if (s < f) {
                next = s;
                break;
            }
        f = next;
    }
    set_user_factor(f);
}

void frame_timer::user_factor_faster() {
    float f = user_factor;
    if (f <= 0.01f)
        f = 0.03f;
    else if (f <= 0.03f)
        f = 0.06f;
    else if (f <= 0.06f)
        f = 0.12f;
    else if (f <= 0.12f)
        f = 0.25f;
    else {
        f += 0.25f;
        if (f > 10.0f) f = 10.0f;
    }
    set_user_factor(f);
}

// The user's own factor survives unless all is set; sick_slowmo is not touched either way.
void frame_timer::reset_factors(bool all) {
    factor_a = factor_b = listener_factor = 1.0f;
    if (all) user_factor = 1.0f;
    scale_changed();
}

void frame_timer::add_listener(void* object, listener_fn fn) {
    if (!listeners_.push_back(listener{object, fn})) log_printf("! frame listener dropped: list cannot grow");
}

void frame_timer::remove_listener(void* object, listener_fn fn) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i].object == object && listeners_[i].fn == fn) {
            listeners_.erase(i);
            return;
        }
}

void frame_timer::update() {
    const uint64_t now = counter_();
    // Counted from start_counter, so neither pause nor time scale affects it.
    real_ms = uint32_t(u128(now - start_counter) * 1000 / frequency);
    if (pause_request) {
        if (g_sound) g_sound->set_paused(true);
        if (g_input) g_input->pause_rumble(true);
        pause_request = 0;
    }
    if (target_fps > 0 && average_fps > float(target_fps)) {
        // Works in whole milliseconds: a target of 60 with an average of 100 fps wants 16, has 10
        // and sleeps 6. At 62 fps both come to 16 and there is no sleep.
        const int32_t want = 1000 / target_fps;
        const int32_t have = int32_t(1000.0f / average_fps);
        if (want > have) {
            if (sleep_)
                sleep_(uint32_t(want - have));
            else
                plat::thread_yield(uint32_t(want - have));
        }
    }
    // Must be read before engine_step is cleared below.
    stepping = paused && std::fabs(engine_step) >= 1e-7f;
    const float scale = paused ? 0.0f : time_scale();
    // Factors come from game code and listeners: a negative or NaN scale stands game time still
    // and a huge one runs into the frame cap, never into an undefined conversion.
    const float scaled1024 = std::floor(scale * 1024.0f);
    // The scale in 1/1024 units, so 0.5 becomes 512. The negated comparison also sends NaN to 0.
    const uint64_t scale1024 = !(scaled1024 >= 1.0f) ? 0
                               : scaled1024 > 1e15f  ? uint64_t(1e15)
                                                     : uint64_t(scaled1024);

    // Read again after the sleep, so that the time slept counts as part of this frame.
    const uint64_t c = counter_();
    const uint64_t measured = c - last_counter;
    last_counter = c;
    measured_ms = uint32_t(measured / (frequency / 1000));
    measured_us = uint32_t(measured / (frequency / 1000000));

    uint64_t unscaled_frame, game_frame;
    if (paused) {
        unscaled_frame = game_frame = 0;
        // A step backwards would wrap the clocks; only forward steps move them.
        if (std::fabs(engine_step) >= 1e-7f && engine_step > 0.0f)
            unscaled_frame = game_frame = uint64_t(double(frequency / 1000) * double(engine_step));
        // A step is used up by one paused update, and one left over is dropped when the game runs.
        engine_step = 0.0f;
    } else {
        unscaled_frame = measured;
        // The shift undoes the 1024 units: 20 ms at 512 gives 10 ms. The cap applies to game time
        // alone; unscaled time keeps the full measurement.
        const uint64_t scaled = uint64_t((u128(measured) * scale1024) >> 10);
        const uint64_t cap = (frequency / 1000) * frame_cap_ms();
        game_frame = scaled < cap ? scaled : cap;
    }
    game_ticks += game_frame;
    unscaled_ticks += unscaled_frame;

    // A zero-length frame (two updates within one tick) leaves the average as it was.
    if (measured > 0) average_fps = 0.01f * float(double(frequency) / double(measured)) + 0.99f * average_fps;

    const uint32_t old_ms = game_ms;
    const uint64_t old_us = game_us;
    // Derived from the running total rather than by adding rounded frames, so fractions are not
    // lost: at 60 fps frame_ms varies between 16 and 17.
    game_ms = uint32_t(u128(game_ticks) * 1000 / frequency);
    unscaled_ms = uint32_t(u128(unscaled_ticks) * 1000 / frequency);
    game_seconds = double(game_ticks) / double(frequency);
    game_us = uint64_t(u128(game_ticks) * 1000000 / frequency);
    prev_frame_seconds = frame_seconds;
    frame_ms = game_ms - old_ms;
    frame_us = game_us - old_us;
    frame_seconds = float(double(game_frame) / double(frequency));

    // Listeners get unscaled time, so a slow motion does not slow its own progress. It is 0 while
    // paused without a step.
    float listener_seconds = float(double(unscaled_frame) / double(frequency));
    const float cap_s = float(frame_cap_ms()) * 0.001f;
    if (listener_seconds > cap_s) listener_seconds = cap_s;
    float factor = 1.0f;
    // A source may leave the list inside its own call (a slow motion that has run back to 1): the
    // walk reads the list again after each call and steps on only past an entry still in place.
    for (uint32_t i = 0; i < listeners_.size();) {
        const listener l = listeners_[i];
        factor = l.fn(l.object, listener_seconds);
        if (i < listeners_.size() && listeners_[i].object == l.object && listeners_[i].fn == l.fn) ++i;
    }
    // The last listener called decides the factor; with none it returns to 1.
    listener_factor = factor;
}
