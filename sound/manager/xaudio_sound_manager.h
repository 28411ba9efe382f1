// xaudio_sound_manager: the sound manager on the output device, the one concrete manager.
//
// It adds to the base the output device (xaudio_device, with its submission thread "audio_render"),
// the mixing thread "Audio Render" that turns the base mix into 16-bit buffers, the output ring that
// hands them to the device, and the watchdog that stops a lost device and starts it again.
//
// Ring: four PCM buffers, at most three mixed ahead (about 139 ms); the mixing thread is its only
// producer, the submission thread its only consumer. An empty ring hands out the silence buffer, and
// when nobody took a buffer for three buffer durations the mixer drops the oldest, so output resumes
// with fresh sound. Device start and stop happen on the game thread under "sound_manager::update_lock";
// stop waits for the mixing pass in progress (the lock) and for the submission round (the device's
// lock) before it frees the buffers.
//
// With no device the manager runs without output (device lost, no buffers) and the watchdog tries a
// start every 1000 ms.
#pragma once

#include "sound/device/xaudio_device.h"
#include "sound/manager/sound_manager.h"
#include "sound/mixer/mix_buffer.h"

#include <atomic>
#include <cstdint>

class xaudio_sound_manager final : public sound_manager, public xaudio_device_owner {
  public:
    static constexpr const char* thread_name = "Audio Render";
    static constexpr uint32_t ring_size = 4;
    // Buffers the mixer keeps ahead of the device.
    static constexpr uint32_t ring_ahead = 3;
    static constexpr uint32_t watchdog_ms = 1000;

    // layer null: SDL's audio; clock null: the platform counter.
    explicit xaudio_sound_manager(plat::audio::audio_layer* layer = nullptr, sound_clock* clock = nullptr);
    ~xaudio_sound_manager() override;

    bool init(const sound_init_config& config) override;
    // Returns once "Audio Render" has left its loop (when it was started at all).
    void shutdown() override;
    // The watchdog: every 1000 ms a lost device is stopped; a stopped one is started again.
    void device_watch() override;
    // The base volume step, then the channel levels.
    void update_volumes(float seconds) override;

    // xaudio_device_owner
    bool running() const override { return is_running(); }
    bool mixing_enabled() const override { return mixing_enabled_.load(std::memory_order_acquire); }
    const void* next_output_buffer() override;

    // Device start and stop (game thread). Start: false when the device did not start.
    bool device_start();
    void device_stop();
    // One pass of the mixing thread at `now_us` since the clock origin: mixes a buffer into the ring
    // when fewer than three are queued, else drops the oldest when none was taken for three buffer
    // durations. Returns the buffers queued afterwards. Allocates nothing.
    uint32_t render_pass(uint64_t now_us);

    // State for tests and diagnostics.
    xaudio_device& device() { return device_; }
    bool device_started() const { return device_started_.load(std::memory_order_acquire); }
    uint32_t ring_count() const { return ring_count_.load(std::memory_order_acquire); }
    uint32_t buffer_us() const { return buffer_us_.load(std::memory_order_relaxed); }
    uint32_t output_buffer_bytes() const { return out_bytes_; }
    const void* output_buffer(uint32_t i) const { return i < ring_size ? out_buffers_[i] : nullptr; }
    const void* silence() const { return silence_; }
    uint32_t drops() const { return drops_.load(std::memory_order_relaxed); }
    uint32_t passes() const { return passes_.load(std::memory_order_relaxed); }
    bool render_thread_started() const { return render_started_; }
    bool render_thread_done() const { return render_done_.load(std::memory_order_acquire); }
    const mix_buffer& dry_mix() const { return dry_; }
    const mix_buffer& final_mix() const { return final_; }
    const mix_buffer& resample_mix() const { return resample_; }
    const mix_buffer& stereo_mix(uint32_t i) const { return i == 0 ? reverb_ : i == 1 ? echo_ : music_; }

  private:
    void render_main(void*);
    void free_buffers();
    uint64_t since_origin_us();

    xaudio_device device_;

    // The base mix's buffers: dry multichannel mix, resampling, final mix; the reverb send, echo and
    // music buses, and the stereo sum of the non-positional channels.
    mix_buffer dry_;
    mix_buffer resample_;
    mix_buffer final_;
    mix_buffer reverb_;
    mix_buffer echo_;
    mix_buffer music_;
    mix_buffer stereo_;

    std::atomic<bool> mixing_enabled_{false};
    std::atomic<bool> render_done_{false};
    std::atomic<bool> render_quit_{false};
    bool render_started_ = false; // game thread only
    std::atomic<uint32_t> buffer_us_{0};

    int16_t* out_buffers_[ring_size] = {};
    int16_t* silence_ = nullptr;
    uint32_t out_bytes_ = 0;
    const int16_t* ring_[ring_size] = {};
    uint32_t ring_read_ = 0;  // consumer, and the producer's drop, under ring_lock_
    uint32_t ring_write_ = 0; // producer only
    std::atomic<uint32_t> ring_count_{0};
    spin_lock ring_lock_;
    uint64_t last_mix_us_ = 0; // mixing thread only

    std::atomic<bool> device_started_{false};
    uint32_t last_check_ms_ = 0;
    uint32_t next_restart_ms_ = 0;

    std::atomic<uint32_t> drops_{0};
    std::atomic<uint32_t> passes_{0};
};
