/*
 * Brings an audio output up and down and keeps its source voice fed from a second thread. start
 * opens engine, output and source voice in that order and records each in a bool, so stop undoes
 * just what was reached. One lock guards the opening, feeding and closing, while the loss flag and
 * loss counter are atomics that the reporting callbacks raise without it. The render loop tops up
 * the voice's queue round by round until the manager stops running or shutdown asks it to quit.
 */
#include "sound/device/xaudio_device.h"

#include "core/delegate/delegate.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"

namespace au = plat::audio;

namespace {

// An error text of any length keeps the line readable.
constexpr size_t error_text_room = 256;

} // namespace

xaudio_device::xaudio_device(xaudio_device_owner* manager, au::audio_layer* layer)
    : layer_(layer ? layer : &sdl_), manager_(manager) {}

xaudio_device::~xaudio_device() {
    // Joining comes first: a round still running would use the lock and the members that go away
    // with the object.
    shutdown();
    if (engine_) stop();
    if (enumerator_) {
        layer_->endpoint_unregister();
        layer_->endpoint_enumerator_release();
        enumerator_ = false;
    }
}

void xaudio_device::init() {
    if (thread_alive()) return;
    // Both flags are reset before the spawn. A store to exited_ made afterwards could wipe out the
    // mark of a thread that had already left, and shutdown would then wait forever.
    quit_.store(false, std::memory_order_release);
    exited_.store(false, std::memory_order_release);
    thread_ = true;
    thread_spawn(make_member_delegate<&xaudio_device::render_main>(this), thread_name, 0, nullptr);
}

// Must not be called with lock_ held: the thread may need that lock to finish its round, and the
// wait below has no time limit.
void xaudio_device::shutdown() {
    if (!thread_) return;
    quit_.store(true, std::memory_order_release);
    // The thread's last touch of the device is its exit flag.
    while (!exited_.load(std::memory_order_acquire))
        thread_yield(1);
    thread_ = false;
}

uint32_t xaudio_device::frames_per_buffer() const {
    return lost() ? buffer_frames : frames_per_buffer_.load(std::memory_order_relaxed);
}

uint32_t xaudio_device::channels() const {
    return lost() ? 2u : channels_.load(std::memory_order_relaxed);
}

void xaudio_device::on_critical_error(uint32_t) {
    // The count goes up before the flag. start clears the flag and then compares counts, so a
    // report either shows in the count or raises the flag after the clearing; in the other order
    // it could slip between the two.
    losses_.fetch_add(1);
    lost_.store(1);
}

void xaudio_device::on_default_device_changed() {
    losses_.fetch_add(1);
    lost_.store(1);
}

bool xaudio_device::enumerator_register() {
    if (enumerator_) return true;
    if (layer_->endpoint_enumerator_create() != au::ok) return false;
    if (layer_->endpoint_register(this) != au::ok) {
        layer_->endpoint_enumerator_release();
        return false;
    }
    enumerator_ = true;
    return true;
}

void xaudio_device::enumerator_unregister() {
    if (enumerator_) layer_->endpoint_unregister();
}

void xaudio_device::log_failure(const char* format, uint32_t code) {
    char text[error_text_room];
    au::copy_name(text, sizeof text, layer_->last_error());
    log_printf(format, code, text);
}

void xaudio_device::release_engine() {
    // The watch goes before anything closes, so a late report never meets a half-closed output.
    layer_->unregister_callbacks();
    layer_->engine_release();
    engine_ = false;
}

bool xaudio_device::start(uint32_t* channels) {
    lock_guard<named_lock> g(lock_);
    // An open device reports its channels and stays as it is, even while lost; stop has to come
    // first for the output to be opened again.
    if (source_voice_) {
        *channels = channels_.load(std::memory_order_relaxed);
        return true;
    }
    const uint32_t losses_before = losses_.load();
    if (!engine_) {
        const uint32_t code = layer_->engine_create();
        if (code != au::ok) {
            log_failure("![SND] XAudio: Failed to init XAudio2 engine: %#X [%s].", code);
            return false;
        }
        engine_ = true;
        layer_->register_callbacks(this);
    }

    uint32_t count = 0;
    // A failure here keeps the engine open with engine_ set, so the next attempt skips its
    // creation and goes straight to the device count.
    if (const uint32_t code = layer_->device_count(&count); code != au::ok) {
        log_failure("![SND] XAudio: Failed to enumerate XAudio2 devices: %#X [%s].", code);
        return false;
    }
    // No device: the manager plays on silence and retries; a line every second would say nothing.
    if (count == 0) return false;

    log_printf("* [sound] XAudio: Available devices:");
    int chosen = -1;
    au::device_info info;
    for (uint32_t i = 0; i < count; ++i) {
        if (layer_->device_details(i, &info) != au::ok) {
            log_printf(" %d - failed", int(i));
            continue;
        }
        log_printf(" %d: '%s' [Ch:%d, SR:%d] - OK", int(i), info.name, int(info.channels),
                   int(info.sample_rate));
        if (info.default_role) chosen = int(i); // the last such device wins
    }
    if (chosen < 0) {
        release_engine();
        return false;
    }

    if (layer_->device_details(uint32_t(chosen), &info) != au::ok) return false;
    if (info.channels == 0) {
        log_printf("![SND] XAudio: Unsupported channels count: %d.", int(info.channels));
        return false;
    }
    uint32_t ch = info.channels;

    // The output is always the system's default device, whichever one the list chose.
    uint32_t opened = 0;
    if (const uint32_t code = layer_->output_open(ch, &opened); code != au::ok) {
        log_failure("![SND]  XAudio: Failed to create mastering voice: %#X [%s].", code);
        release_engine();
        return false;
    }
    mastering_voice_ = true;
    // The manager mixes for the channels that will actually play.
    if (opened != 0) ch = opened;
    *channels = ch;
    channels_.store(ch, std::memory_order_relaxed);
    frames_per_buffer_.store(buffer_frames, std::memory_order_relaxed);

    if (const uint32_t code = layer_->source_create(ch, sample_rate); code != au::ok) {
        log_failure("![SND]  XAudio: Failed to create source voice: %#X [%s].", code);
        // Cleared by hand because release_engine resets engine_ alone; left set, it would make a
        // later stop close an output that is already gone.
        mastering_voice_ = false;
        release_engine(); // the output closes with it, after the watch is gone
        return false;
    }
    source_voice_ = true;
    submit_credit_.store(0, std::memory_order_relaxed);
    layer_->source_set_frequency_ratio(1.0f);
    layer_->source_start();

    log_printf("* [sound]  XAudio: Created device: '%s' [Ch:%d, SR:%d]", info.name, int(ch),
               int(info.sample_rate));
    // A loss reported while the output opened stays: the output it names is already gone, and
    // the next update makes the device again.
    lost_.store(0);
    if (losses_.load() != losses_before) lost_.store(1);
    return true;
}

void xaudio_device::stop() {
    lock_guard<named_lock> g(lock_);
    if (engine_) layer_->unregister_callbacks();
    if (source_voice_) layer_->source_destroy();
    if (mastering_voice_) layer_->output_close();
    source_voice_ = false;
    mastering_voice_ = false;
    submit_credit_.store(0, std::memory_order_relaxed);
    lost_.store(1, std::memory_order_release);
    if (engine_) layer_->engine_release();
    engine_ = false;
}

void xaudio_device::submit_round() {
    {
        lock_guard<named_lock> g(lock_);
        submit_locked();
    }
    thread_yield(1);
}

void xaudio_device::submit_locked() {
    if (manager_->mixing_enabled() && source_voice_) {
        const uint32_t queued = layer_->source_queued_buffers();
        uint32_t credit = submit_credit_.load(std::memory_order_relaxed);
        // Credit is the number of buffers still owed: with 1 queued and no credit it grows to 2,
        // with 3 queued it stays at 0. Credit left from an interrupted round counts as well.
        while (credit + queued < queued_target)
            ++credit;
        submit_credit_.store(credit, std::memory_order_relaxed);
    }
    // Never past the buffers the manager sized for the opened channels, even while lost.
    const uint32_t opened = channels_.load(std::memory_order_relaxed);
    // Six opened channels shrink to 2 while lost, which gives 2 x 2048 x 2 = 8192 bytes per
    // buffer; mono stays mono at 4096.
    const uint32_t ch = lost() && opened > 2 ? 2u : opened;
    const uint32_t bytes = ch * buffer_frames * 2;
    // The mixing flag is asked again before each buffer, so clearing it ends the round early and
    // the rest of the credit waits.
    while (manager_->mixing_enabled() && source_voice_ &&
           submit_credit_.load(std::memory_order_relaxed) != 0) {
        if (const void* data = manager_->next_output_buffer()) layer_->source_submit(data, bytes);
        // Spent even when the manager gave no buffer, otherwise a null pointer would keep this
        // loop turning with the lock held.
        submit_credit_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void xaudio_device::render_main(void*) {
    // Quit is tested in both loops, so shutdown also ends a thread whose manager never began to
    // run.
    while (!manager_->running() && !quit_.load(std::memory_order_acquire))
        thread_yield(100);
    while (manager_->running() && !quit_.load(std::memory_order_acquire))
        submit_round();
    exited_.store(true, std::memory_order_release);
}
