// xaudio_device: the output end of the sound system. It owns the audio engine, the output (the
// mastering voice) and one 16-bit PCM source voice at 44100 Hz, and the submission thread
// "audio_render" that keeps three buffers mixed by the manager queued on that voice.
//
// The manager that embeds the device starts the thread with init and joins it with shutdown (the
// destructor joins it too); the thread waits for the manager's running flag and leaves when the flag
// is cleared. The game thread starts and stops the device; the submission thread submits; both hold
// the device's lock while they touch the engine and the voices. The lock is a sleeping one and the
// thread sleeps between rounds without it: a thread that takes it again the moment it lets go
// would otherwise starve a spinning start or stop for as long as both share a processor.
//
// Loss: the engine's critical error (the output was removed) and a change of the default endpoint
// only raise the lost flag, from whatever thread the system reports them on; the manager's
// watchdog stops the device on the game thread. Stop removes the engine's watch before it closes
// the output, so no report reaches a device that is going away.
#pragma once

#include "core/threading/named_lock.h"
#include "platform/audio/audio.h"

#include <atomic>
#include <cstdint>

// What the device needs of the manager that owns it; the sound manager implements it.
class xaudio_device_owner {
  public:
    // The running flag: the submission thread waits for it, then runs while it stays set.
    virtual bool running() const = 0;
    // The mixing flag: buffers are submitted only while it is set.
    virtual bool mixing_enabled() const = 0;
    // The next mixed output buffer, or the silence buffer when none is ready; called on the
    // submission thread. Each holds channels x 2048 16-bit frames.
    virtual const void* next_output_buffer() = 0;

  protected:
    ~xaudio_device_owner() = default;
};

class xaudio_device final : plat::audio::engine_listener, plat::audio::endpoint_listener {
  public:
    static constexpr uint32_t buffer_frames = 2048;
    static constexpr uint32_t sample_rate = 44100;
    // Buffers kept queued on the source voice (about 139 ms).
    static constexpr uint32_t queued_target = 3;
    static constexpr const char* thread_name = "audio_render";

    // layer null: the SDL audio layer the device carries; tests give their own.
    explicit xaudio_device(xaudio_device_owner* manager, plat::audio::audio_layer* layer = nullptr);
    ~xaudio_device();
    xaudio_device(const xaudio_device&) = delete;
    xaudio_device& operator=(const xaudio_device&) = delete;

    // Starts the submission thread (nothing when it already runs).
    void init();
    // Joins the submission thread (nothing when none runs).
    void shutdown();

    // Opens engine, output and source voice; true with the output channel count in *channels.
    // Every failure is logged and leaves the device lost.
    bool start(uint32_t* channels);
    // Destroys the voices and releases the engine; the device is lost afterwards.
    void stop();

    // While lost: 2048 frames and 2 channels, whatever was opened before.
    uint32_t frames_per_buffer() const;
    uint32_t channels() const;
    bool lost() const { return lost_.load(std::memory_order_acquire) != 0; }
    static constexpr uint32_t max_frames_per_buffer() { return buffer_frames; }

    // The endpoint enumerator and the registration of the device's notification client.
    bool enumerator_register();
    void enumerator_unregister();

    // For tests: the layer in use and whether the submission thread is alive.
    plat::audio::audio_layer* layer() const { return layer_; }
    bool thread_alive() const { return thread_ && !exited_.load(std::memory_order_acquire); }

  private:
    // The engine's critical error and the endpoint's default-device change: lost, nothing else.
    void on_critical_error(uint32_t code) override;
    void on_default_device_changed() override;

    void render_main(void*);
    void submit_round();
    void submit_locked(); // one round's submissions, the device's lock held
    void release_engine();
    void log_failure(const char* format, uint32_t code);

    plat::audio::sdl_audio sdl_;
    plat::audio::audio_layer* layer_;
    xaudio_device_owner* manager_;

    named_lock lock_{"sound device"}; // engine, voices and submission
    bool engine_ = false;
    bool mastering_voice_ = false;
    bool source_voice_ = false;
    bool enumerator_ = false;
    std::atomic<uint32_t> channels_{0};
    std::atomic<uint32_t> frames_per_buffer_{0};
    std::atomic<uint32_t> submit_credit_{0};
    std::atomic<uint32_t> lost_{1};
    // Every loss the output reports counts here: one that comes while start() opens the output
    // (the output's thread may fail its first write at once) must outlive start()'s own clearing.
    std::atomic<uint32_t> losses_{0};

    bool thread_ = false; // game thread only
    std::atomic<bool> quit_{false};
    std::atomic<bool> exited_{true};
};
