// sound_source: one sound file played as a source of its own, as a video's sound track is. Until
// the mixer plays sources, a playing source is timed by its manager's real clock: its position runs
// from its start and it is finished (state 3) once the position reaches its length, or when it is
// stopped. The video thread reads and stops it while the game thread updates the manager: the state
// and the start are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/cache/audio_io_queue.h"

class sound_manager;
class audio_io_queue;

class sound_source : public ref_object, public audio_io_task {
  public:
    static constexpr uint8_t state_idle = 0;
    static constexpr uint8_t state_playing = 1;
    static constexpr uint8_t state_finished = 3;

    sound_source(sound_manager& owner, const str_shared& name, float length_seconds)
        : owner_(owner), name_(name), length_(length_seconds) {}

    const str_shared& name() const { return name_; }
    float length_seconds() const { return length_; }
    // The state at this moment: a playing source whose time is up reads finished.
    uint8_t state();
    // Seconds since the start, at most the length; 0 while idle.
    float position_seconds();
    // Ends the source; the fade (seconds) is kept for the mixer.
    void stop(float fade_seconds);
    // Asks the read queue for more data: only a playing source without a request pending posts,
    // marking itself pending first. True when this call posted.
    bool request_refill(audio_io_queue& queue);
    // The reading thread serves the request (a track has no data of its own to read yet).
    void io_run(uint32_t) override { refill_done(); }
    // The reader served the request: a later refill may be asked for.
    void refill_done() { refill_pending_.store(false, std::memory_order_release); }
    bool refill_pending() const { return refill_pending_.load(std::memory_order_acquire); }
    float stop_fade() const { return stop_fade_; }

    // The request it was started with.
    uint32_t flags = 0;
    float volume = 1.0f;
    bool positioned = false;
    vec3f position{0.0f, 0.0f, 0.0f};
    uint32_t bus = 0;
    str_shared variant;

  private:
    friend class sound_manager;
    void start(uint64_t now_us);
    uint64_t elapsed_us();

    sound_manager& owner_;
    str_shared name_;
    float length_ = 0.0f;
    float stop_fade_ = -1.0f;
    std::atomic<uint8_t> state_{state_idle};
    std::atomic<uint64_t> start_us_{0};
    std::atomic<uint64_t> stopped_at_us_{0};
    std::atomic<bool> refill_pending_{false};
};
