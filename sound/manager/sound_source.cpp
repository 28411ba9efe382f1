/*
 * Times a source against its manager's clock instead of counting played samples. No timer ends a
 * source: state() notices that the length has passed and moves it to finished when somebody asks.
 * The atomics let one thread query or stop the source while another starts it.
 */
#include "sound/manager/sound_source.h"

#include "sound/manager/sound_manager.h"

void sound_source::start(uint64_t now_us) {
    start_us_.store(now_us, std::memory_order_relaxed);
    stopped_at_us_.store(0, std::memory_order_relaxed);
    // Stored last with release, so a thread that reads playing with acquire also sees the new
    // start time and the cleared stop mark.
    state_.store(state_playing, std::memory_order_release);
}

uint64_t sound_source::elapsed_us() {
    const uint64_t now = owner_.source_clock_us();
    const uint64_t from = start_us_.load(std::memory_order_relaxed);
    // A clock at or behind the start gives 0 instead of wrapping to a huge unsigned value.
    return now > from ? now - from : 0;
}

uint8_t sound_source::state() {
    uint8_t s = state_.load(std::memory_order_acquire);
    if (s == state_playing && double(elapsed_us()) >= double(length_) * 1e6) {
        uint8_t expected = state_playing;
        // Changes the state only if it is still playing, so a concurrent change by another thread
        // is kept and read back below.
        state_.compare_exchange_strong(expected, state_finished, std::memory_order_acq_rel);
        s = state_.load(std::memory_order_acquire);
    }
    return s;
}

float sound_source::position_seconds() {
    const uint8_t s = state_.load(std::memory_order_acquire);
    if (s == state_idle) return 0.0f;
    uint64_t us = elapsed_us();
    if (const uint64_t at = stopped_at_us_.load(std::memory_order_relaxed); at) us = at;
    const double t = double(us) * 1e-6;
    return float(t < double(length_) ? t : double(length_));
}

void sound_source::stop(float fade_seconds) {
    if (state_.load(std::memory_order_acquire) == state_playing) {
        const uint64_t at = elapsed_us();
        // Zero means not stopped, so a stop at the very start is recorded as 1 microsecond.
        stopped_at_us_.store(at ? at : 1, std::memory_order_relaxed);
    }
    stop_fade_ = fade_seconds;
    state_.store(state_finished, std::memory_order_release);
}

bool sound_source::request_refill(audio_io_queue& queue) {
    if (state() != state_playing) return false;
    bool expected = false;
    // Marked before posting: the reader may serve the request at once, and marking afterwards
    // would leave the flag set with nothing queued.
    if (!refill_pending_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    if (queue.post_task(this)) return true;
    // A failed post takes the mark back, or no later refill could be requested.
    refill_pending_.store(false, std::memory_order_release);
    return false;
}
