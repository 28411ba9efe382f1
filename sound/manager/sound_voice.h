// sound_voice: the manager's record of one playing sound. Every update it decides whether the sound
// is loud enough to deserve one of the mixer channels: it binds to the free or least important
// channel at its current play position, or stays virtual (its time runs on, nothing is mixed), and
// it lets the channel go when the sound turns quiet, stops or ends.
//
// The play position follows the handle's clock (the handle's start on the sound's clock, so a
// delayed sound reads a negative time until it starts), less the time a bound channel spent
// waiting for its first block and its first playing step (at most half a second). When the voice ends (played
// out, its data gone, stopped) it marks the handle's voice done; the manager's advance then ends the handle
// on the game thread, with its end callback, and keeps its hearing events.
//
// States: 0 done, 1 start once, 2 start looped, 3 bound once, 4 bound looped, 5 virtual once,
// 6 virtual looped, 7 stopped (the channel goes on the next update, then 0).
//
// Threads: updated by the per-frame update under "sound_manager::update_lock"; the channels read
// the voice's values on the same thread and the reading threads read none of them.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "sound/mixer/mixer_channel.h"

class sound_manager;
class sound_instance;
class sound_data_handle;
class sound_entry_plain;

class sound_voice final : public mixer_voice {
  public:
    static constexpr float loudness_reference_db = 55.0f;
    static constexpr float audible_db = 20.0f;
    static constexpr uint16_t sector_non_positional = 0xFFFE;
    // How long a sound in the world waits for its place before it is put far away.
    static constexpr int64_t position_wait_us = 100000;
    // The most clock time a sound's position stands still for its channel's start, over its life.
    static constexpr int64_t start_hold_limit_us = 500000;

    sound_voice(sound_manager& owner, sound_instance* handle, sound_data_handle* data);
    ~sound_voice() override;

    // Takes the clock: state 1, or 2 for a looped handle.
    void start(int64_t clock_us);
    // The state machine, at most once per clock value; dt the frame's seconds.
    void update(int64_t clock_us, float dt);
    // State 7; the channel goes on the next update.
    void stop();
    // 1 for a non-positional sound, else 10^((loudness - 55) / 20); times volume and the handle's
    // priority weight.
    float priority() const;
    // The handle's volume times its bus's volume (times the entry's non-positional volume for a
    // non-positional sound).
    float volume_gain() const;

    // When an unbound voice at that distance from the view asks its path again: the next
    // millisecond when at the view, else 1 + d / 2 plus a random part of d / 2 milliseconds later
    // (d the whole metres), so a sound 100 m away is asked every 50 to 100 ms.
    static uint32_t recheck_ms(float distance, uint32_t now_ms, uint32_t random);

    // mixer_voice
    uint32_t voice_flags() const override;
    float voice_volume() const override { return volume; }
    float voice_rate() const override { return rate; }
    float voice_distance() const override { return distance; }
    float voice_priority() const override { return priority(); }
    uint32_t voice_position_us() const override { return position_us; }
    bool voice_delay_running() const override { return delay_running_; }
    uint32_t voice_duration_us() const override { return duration_us; }
    vec3f voice_world_position() const override { return {position.x, position.y, position.z}; }
    uint16_t voice_sector() const override { return sector; }
    sound_data_handle* voice_data() const override { return data_; }
    void channel_lost() override;

    sound_instance* handle() const { return handle_.get(); }
    // The data goes (a language switch): the voice stops.
    void forget_data();

    mixer_channel* channel = nullptr;
    float volume = 1.0f;
    float fade = 1.0f;
    float rate = 1.0f;
    float distance = 3.4e38f;
    float loudness = -1001.0f;
    vec4f position{3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f};
    uint16_t sector = 0xFFFF;
    bool sector_asked = false;
    uint16_t state = 0;
    bool stop_when_quiet = false;
    uint32_t position_us = 0;
    uint32_t duration_us = 0;
    int64_t last_us = 0;
    uint32_t next_check_ms = 0;
    // Path queries made (the debug display and tests).
    uint32_t path_queries = 0;

  private:
    bool positional() const;
    bool looped() const;
    // The audibility test over x seconds (fades move by it).
    bool audible(float x, int64_t clock_us);
    void refresh_position();
    void bind(uint32_t at_us);
    void stop_channel();

    sound_manager& owner_;
    ref_ptr<sound_instance> handle_;
    sound_data_handle* data_;
    // The entry behind the data and whether the sound plays in the world, taken once.
    sound_entry_plain* plain_ = nullptr;
    bool positional_ = true;
    bool delay_running_ = false;
    // This voice showed its subtitle: its stop lets the text go.
    bool subtitle_shown_ = false;
    // The clock of the first update that found the sound's place not given (-1: none yet).
    int64_t position_wait_from_us_ = -1;
    // Clock time the play position stood still while a bound channel waited to start playing.
    int64_t held_us_ = 0;
    // The last loudness terms, kept while their inputs stay: the distance's attenuation and the
    // gain's level.
    float attenuation_at_ = -1.0f;
    float attenuation_db_ = 0.0f;
    float gain_at_ = -1.0f;
    float gain_db_ = 0.0f;
    // priority()'s power of ten for the loudness it was taken at (update thread only).
    mutable float ranked_loudness_ = -1e30f;
    mutable float ranked_base_ = 0.0f;
};
