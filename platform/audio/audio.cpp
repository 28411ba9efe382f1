#include "platform/audio/audio.h"

#include <SDL2/SDL.h>
#include <cstring>

namespace plat::audio {

namespace {

constexpr Uint32 subsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;
constexpr uint32_t bytes_per_frame_channel = 2;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The system default output as SDL names it; null when the driver cannot say. Freed with SDL_free.
char* default_name(SDL_AudioSpec* spec) {
    char* name = nullptr;
    SDL_AudioSpec s{};
    if (SDL_GetDefaultAudioInfo(&name, &s, 0) != 0) return nullptr;
    if (spec) *spec = s;
    return name;
}

void fill_format(device_info* out, const SDL_AudioSpec& spec) {
    // The disk and dummy drivers know no format; the engine needs one to size its mix.
    if (spec.channels == 0 || spec.freq <= 0) {
        out->channels = fallback_channels;
        out->sample_rate = fallback_rate;
    } else {
        out->channels = spec.channels;
        out->sample_rate = static_cast<uint32_t>(spec.freq);
    }
}

} // namespace

size_t copy_name(char* out, size_t cap, const char* in) {
    if (!out || cap == 0) return 0;
    size_t n = in ? strnlen(in, cap) : 0;
    if (n == cap) {
        n = cap - 1;
        // Back off to the lead byte of the character that would be split; a run of stray
        // continuation bytes longer than any character is cut where it stands.
        size_t back = n;
        for (int i = 0; i < 4 && back > 0 && is_continuation(in[back]); ++i)
            --back;
        if (!is_continuation(in[back])) n = back;
    }
    if (n) std::memcpy(out, in, n);
    out[n] = 0;
    return n;
}

sdl_audio::~sdl_audio() {
    engine_release();
}

uint32_t sdl_audio::fail(uint32_t code, const char* what) {
    copy_name(error_, sizeof error_, what ? what : "");
    return code;
}

uint32_t sdl_audio::engine_create() {
    if (engine_) return ok;
    error_[0] = 0;
    const char* named = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    if (SDL_InitSubSystem(subsystems) != 0) {
        // A driver asked for by name must work; without a name, having none means no devices.
        if (named && *named) return fail(error_engine, SDL_GetError());
        driver_ = false;
    } else {
        driver_ = true;
    }
    engine_ = true;
    return ok;
}

void sdl_audio::engine_release() {
    if (!engine_) return;
    unregister_callbacks();
    source_destroy();
    output_close();
    if (driver_) SDL_QuitSubSystem(subsystems);
    driver_ = false;
    engine_ = false;
}

uint32_t sdl_audio::register_callbacks(engine_listener* listener) {
    if (!engine_) return fail(error_engine, "no audio engine");
    listener_.store(listener, std::memory_order_release);
    // Without a driver no output opens, so there is no removal to watch for.
    if (driver_ && !watching_) {
        SDL_AddEventWatch(&sdl_audio::event_watch, this);
        watching_ = true;
    }
    return ok;
}

void sdl_audio::unregister_callbacks() {
    // SDL runs watches under its watcher lock, so once this returns no call of ours is running.
    if (watching_) SDL_DelEventWatch(&sdl_audio::event_watch, this);
    watching_ = false;
    listener_.store(nullptr, std::memory_order_release);
}

int sdl_audio::event_watch(void* self, SDL_Event* event) {
    auto* me = static_cast<sdl_audio*>(self);
    if (event->type != SDL_AUDIODEVICEREMOVED || event->adevice.iscapture) return 0;
    // Noted before the id is read: a removal that comes while the output is still opening (its
    // thread may fail its first write before SDL returns the id) is then seen by output_open.
    me->removed_.store(event->adevice.which);
    const uint32_t id = me->output_.load();
    if (id == 0 || event->adevice.which != id) return 0;
    me->report_loss();
    return 0;
}

void sdl_audio::report_loss() {
    // Both the watch and output_open may see one removal; it is reported once.
    if (loss_reported_.exchange(true)) return;
    if (engine_listener* l = listener_.load(std::memory_order_acquire))
        l->on_critical_error(error_device_lost);
}

uint32_t sdl_audio::device_count(uint32_t* count) {
    if (!engine_) return fail(error_device_list, "no audio engine");
    if (!driver_) {
        *count = 0;
        return ok;
    }
    const int n = SDL_GetNumAudioDevices(0);
    // -1: the driver cannot list its devices; the system default still plays.
    *count = n < 0 ? 1u : static_cast<uint32_t>(n);
    return ok;
}

uint32_t sdl_audio::device_details(uint32_t index, device_info* out) {
    if (!engine_ || !driver_) return fail(error_device_detail, "no audio driver");
    *out = device_info{};
    SDL_AudioSpec def_spec{};
    char* def = default_name(&def_spec);
    const int n = SDL_GetNumAudioDevices(0);
    uint32_t code = ok;
    if (n < 0) {
        if (index != 0) {
            code = fail(error_device_detail, "no such device");
        } else {
            copy_name(out->name, sizeof out->name, def ? def : "default");
            fill_format(out, def ? def_spec : SDL_AudioSpec{});
            out->default_role = true;
        }
    } else if (index >= static_cast<uint32_t>(n)) {
        code = fail(error_device_detail, "no such device");
    } else {
        const char* name = SDL_GetAudioDeviceName(static_cast<int>(index), 0);
        SDL_AudioSpec spec{};
        if (!name) {
            code = fail(error_device_detail, SDL_GetError());
        } else if (SDL_GetAudioDeviceSpec(static_cast<int>(index), 0, &spec) != 0) {
            code = fail(error_device_detail, SDL_GetError());
        } else {
            copy_name(out->name, sizeof out->name, name);
            fill_format(out, spec);
            bool any_default = false;
            if (def) {
                for (int i = 0; i < n && !any_default; ++i) {
                    const char* other = SDL_GetAudioDeviceName(i, 0);
                    any_default = other && std::strcmp(other, def) == 0;
                }
            }
            out->default_role = any_default ? std::strcmp(name, def) == 0 : index == 0;
        }
    }
    SDL_free(def);
    return code;
}

uint32_t sdl_audio::output_open(uint32_t channels, uint32_t* opened) {
    if (!engine_ || !driver_) return fail(error_output, "no audio driver");
    if (output_.load(std::memory_order_relaxed)) return fail(error_output, "the output is already open");
    if (channels == 0 || channels > 8) return fail(error_output, "unsupported channel count");
    // The mixer pans over 1, 2, 4, 6 or 8 speakers: the odd layouts open as the served one beside
    // them (a seven-speaker output has no side pair of its own, so it opens as eight).
    if (channels == 3) channels = 2;
    if (channels == 5) channels = 6;
    if (channels == 7) channels = 8;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(output_rate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(output_frames);
    want.callback = nullptr; // push mode: samples arrive through SDL_QueueAudio
    SDL_AudioSpec have{};
    // SDL reuses the ids of closed devices, so an earlier removal must not count for this one.
    removed_.store(0);
    loss_reported_.store(false);
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0) return fail(error_output, SDL_GetError());
    output_channels_ = have.channels;
    output_.store(id);
    if (removed_.load() == id) report_loss();
    *opened = output_channels_;
    return ok;
}

void sdl_audio::output_close() {
    source_destroy();
    const uint32_t id = output_.load(std::memory_order_relaxed);
    if (!id) return;
    // Forgotten first: a removal SDL reports while the device closes is no longer ours.
    output_.store(0, std::memory_order_release);
    SDL_CloseAudioDevice(id);
    output_channels_ = 0;
}

uint32_t sdl_audio::source_create(uint32_t channels, uint32_t sample_rate) {
    if (!output_.load(std::memory_order_relaxed)) return fail(error_source, "no output");
    if (source_) return fail(error_source, "the source exists already");
    // A queue carries the output's own format: SDL converts rate and sample type, never a
    // channel layout it was not opened with.
    if (channels != output_channels_ || sample_rate != output_rate)
        return fail(error_source, "the source format differs from the output");
    source_channels_ = channels;
    source_ = true;
    return ok;
}

void sdl_audio::source_destroy() {
    if (!source_) return;
    const uint32_t id = output_.load(std::memory_order_relaxed);
    SDL_PauseAudioDevice(id, 1);
    SDL_ClearQueuedAudio(id);
    source_ = false;
    source_channels_ = 0;
}

uint32_t sdl_audio::source_set_frequency_ratio(float ratio) {
    if (!source_) return fail(error_frequency, "no source");
    if (ratio != 1.0f) return fail(error_frequency, "only a frequency ratio of 1.0 is supported");
    return ok;
}

uint32_t sdl_audio::source_start() {
    if (!source_) return fail(error_start, "no source");
    SDL_PauseAudioDevice(output_.load(std::memory_order_relaxed), 0);
    return ok;
}

uint32_t sdl_audio::source_submit(const void* data, uint32_t bytes) {
    if (!source_) return fail(error_submit, "no source");
    if (SDL_QueueAudio(output_.load(std::memory_order_relaxed), data, bytes) != 0)
        return fail(error_submit, SDL_GetError());
    return ok;
}

uint32_t sdl_audio::source_queued_buffers() {
    if (!source_) return 0;
    const Uint32 queued = SDL_GetQueuedAudioSize(output_.load(std::memory_order_relaxed));
    return queued / (source_channels_ * output_frames * bytes_per_frame_channel);
}

} // namespace plat::audio
