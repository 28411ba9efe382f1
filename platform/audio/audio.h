// platform/audio: one PCM output over SDL2 audio in push mode.
//
// The engine mixes everything itself and only streams 16-bit PCM buffers to one output; this layer
// gives it an engine (SDL's audio subsystem), the list of output devices, one opened output (the
// "mastering" end), one 16-bit source stream on it and the device-loss notification.
//
// What the engine expects and how SDL gives it:
// - Engine: SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS), released by SDL_QuitSubSystem. When
//   SDL_AUDIODRIVER names no driver and none of SDL's drivers is usable, the engine still exists and
//   lists no device (the engine keeps running on silence); a driver named by SDL_AUDIODRIVER that
//   fails to start is a failure.
// - Devices: SDL_GetNumAudioDevices. A count SDL cannot give (-1) is one device, named after the
//   system default (SDL_GetDefaultAudioInfo) or "default". Names are SDL's UTF-8, cut to at most
//   1023 bytes on a character boundary. Channels and rate come from SDL_GetAudioDeviceSpec; drivers
//   that know no format (the disk and dummy drivers give 0 channels and 0 Hz) are reported as
//   2 channels at 44100 Hz. The default role goes to every device named as the system default, or to
//   index 0 when none is.
// - Output: always the system default device (SDL_OpenAudioDevice with no name), S16 at 44100 Hz,
//   2048 frames per period, no callback. SDL may change the channel count (it tells which it opened);
//   frequency and sample format are converted by SDL.
// - Source: the 16-bit stream queued on the output; it must have the output's channels and 44100 Hz.
//   Only a frequency ratio of 1.0 is supported (SDL has no pitch on a queue). Submitting copies the
//   samples (SDL_QueueAudio); the queued buffer count is the queued bytes over channels x 4096.
// - Loss: SDL_AUDIODEVICEREMOVED for the opened output, seen through SDL_AddEventWatch, is the
//   engine's critical error. SDL has no event for a change of the default device (the sound server
//   moves default streams itself), so the endpoint enumerator and its registration exist, succeed and
//   never notify.
//
// Threads: the engine, the device list, the output and the source are opened and closed on one thread
// (the game thread); submit and queued_buffers may run on another (the submission thread) while the
// caller keeps the two from overlapping with open and close. The critical-error listener is called on
// whichever SDL thread noticed the loss (on the opening thread when it came while the output opened): it
// must only note the fact. unregister_callbacks returns once
// no call of it is running, and the layer removes its watch before it closes the output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

union SDL_Event;

namespace plat::audio {

// Result codes, one per operation that can fail (0 is success). Printed by the engine with %#X.
constexpr uint32_t ok = 0;
constexpr uint32_t error_engine = 0x80AD0001;        // engine_create: SDL's audio subsystem
constexpr uint32_t error_device_list = 0x80AD0002;   // device_count: no engine
constexpr uint32_t error_device_detail = 0x80AD0003; // device_details: bad index, no name or format
constexpr uint32_t error_output = 0x80AD0004;        // output_open: SDL_OpenAudioDevice
constexpr uint32_t error_source = 0x80AD0005;        // source_create: no output, or another format
constexpr uint32_t error_frequency = 0x80AD0006;     // source_set_frequency_ratio: other than 1.0
constexpr uint32_t error_submit = 0x80AD0007;        // source_submit: no source, or SDL_QueueAudio
constexpr uint32_t error_start = 0x80AD0008;         // source_start: no source
constexpr uint32_t error_device_lost = 0x80AD0009;   // what the critical-error listener is told

// Device names are kept in this many bytes, terminator included.
constexpr size_t name_capacity = 1024;
// Reported for drivers that know no format.
constexpr uint32_t fallback_channels = 2;
constexpr uint32_t fallback_rate = 44100;
// The output's period and the stream's format.
constexpr uint32_t output_frames = 2048;
constexpr uint32_t output_rate = 44100;

struct device_info {
    char name[name_capacity] = {};
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    bool default_role = false;
};

// Told of the loss of the opened output (on an SDL thread).
class engine_listener {
  public:
    virtual void on_critical_error(uint32_t code) = 0;

  protected:
    ~engine_listener() = default;
};

// Told of a change of the default device; never called on this platform (see above).
class endpoint_listener {
  public:
    virtual void on_default_device_changed() = 0;

  protected:
    ~endpoint_listener() = default;
};

// What the engine's sound device calls. The SDL form is sdl_audio; tests of the engine put their own
// in its place.
class audio_layer {
  public:
    virtual ~audio_layer() = default;

    virtual uint32_t engine_create() = 0;
    // Closes what is still open (watch first), then releases the engine.
    virtual void engine_release() = 0;
    virtual uint32_t register_callbacks(engine_listener* listener) = 0;
    virtual void unregister_callbacks() = 0;

    virtual uint32_t device_count(uint32_t* count) = 0;
    virtual uint32_t device_details(uint32_t index, device_info* out) = 0;

    // Opens the system default output for `channels` channels; *opened is the count SDL chose.
    virtual uint32_t output_open(uint32_t channels, uint32_t* opened) = 0;
    virtual void output_close() = 0;

    virtual uint32_t source_create(uint32_t channels, uint32_t sample_rate) = 0;
    virtual void source_destroy() = 0;
    virtual uint32_t source_set_frequency_ratio(float ratio) = 0;
    virtual uint32_t source_start() = 0;
    // Copies `bytes` bytes of interleaved 16-bit samples to the end of the queue.
    virtual uint32_t source_submit(const void* data, uint32_t bytes) = 0;
    // Whole buffers of output_frames frames still queued (0 without a source).
    virtual uint32_t source_queued_buffers() = 0;

    // The endpoint enumerator: nothing to create or register here; these succeed.
    virtual uint32_t endpoint_enumerator_create() = 0;
    virtual uint32_t endpoint_register(endpoint_listener* listener) = 0;
    virtual void endpoint_unregister() = 0;
    virtual void endpoint_enumerator_release() = 0;

    // The text of this layer's last failure ("" when none), at most 511 bytes.
    virtual const char* last_error() const = 0;
};

class sdl_audio final : public audio_layer {
  public:
    sdl_audio() = default;
    ~sdl_audio() override;
    sdl_audio(const sdl_audio&) = delete;
    sdl_audio& operator=(const sdl_audio&) = delete;

    uint32_t engine_create() override;
    void engine_release() override;
    uint32_t register_callbacks(engine_listener* listener) override;
    void unregister_callbacks() override;
    uint32_t device_count(uint32_t* count) override;
    uint32_t device_details(uint32_t index, device_info* out) override;
    uint32_t output_open(uint32_t channels, uint32_t* opened) override;
    void output_close() override;
    uint32_t source_create(uint32_t channels, uint32_t sample_rate) override;
    void source_destroy() override;
    uint32_t source_set_frequency_ratio(float ratio) override;
    uint32_t source_start() override;
    uint32_t source_submit(const void* data, uint32_t bytes) override;
    uint32_t source_queued_buffers() override;
    uint32_t endpoint_enumerator_create() override { return ok; }
    uint32_t endpoint_register(endpoint_listener*) override { return ok; }
    void endpoint_unregister() override {}
    void endpoint_enumerator_release() override {}
    const char* last_error() const override { return error_; }

    // SDL's id of the opened output (0 when none), for tests.
    uint32_t output_id() const { return output_.load(std::memory_order_acquire); }
    // Whether SDL's audio subsystem started (an engine may exist without a usable driver).
    bool has_driver() const { return driver_; }

  private:
    static int event_watch(void* self, SDL_Event* event);
    uint32_t fail(uint32_t code, const char* what);
    void report_loss();

    bool engine_ = false;
    bool driver_ = false;
    bool watching_ = false;
    std::atomic<uint32_t> output_{0};
    std::atomic<engine_listener*> listener_{nullptr};
    // The last output SDL reported removed, and whether this output's loss was told.
    std::atomic<uint32_t> removed_{0};
    std::atomic<bool> loss_reported_{false};
    uint32_t output_channels_ = 0;
    uint32_t source_channels_ = 0;
    bool source_ = false;
    char error_[512] = {};
};

// Copies the UTF-8 text `in` into out[0..cap), cut to at most cap - 1 bytes without splitting a
// character, always terminated; returns the bytes copied. A cut only looks at the bytes it keeps.
size_t copy_name(char* out, size_t cap, const char* in);

} // namespace plat::audio
