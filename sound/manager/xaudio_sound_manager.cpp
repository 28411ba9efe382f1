/*
 * Mixes the game's sound into a small ring of 16-bit output buffers and feeds them to the audio
 * device. A render thread runs render_pass, which mixes a block under the update lock and queues
 * it; the device's submission thread takes blocks through next_output_buffer, or silence when none
 * is ready. Starting the device allocates the buffers and turns mixing on last, while stopping it
 * turns mixing off first and frees them after the device has stopped. device_watch closes a lost
 * device and tries to open it again later. The update lock is taken again by the thread that holds
 * it, so it has to be re-entrant.
 */
#include "sound/manager/xaudio_sound_manager.h"

#include "core/delegate/delegate.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "core/threading/thread.h"
#include "sound/manager/sound_entry.h"
#include "sound/mixer/mixer_channel.h"
#include "sound/music/music_player_sdl.h"

#include <cstring>
#include <new>

namespace {

// 2048 frames at 44100 Hz.
constexpr uint32_t output_buffer_us = 46439;
constexpr uint32_t block_frames = xaudio_device::buffer_frames;
// A stereo bus of a block: two planes, one 8-float element per 4 frames.
constexpr uint32_t stereo_elements =
    (2 * block_frames + mix_buffer::frame_floats - 1) / mix_buffer::frame_floats;

} // namespace

// The object is built on the first call and destroyed at program exit.
sound_manager* sound_manager_object() {
    static xaudio_sound_manager object;
    return &object;
}

xaudio_sound_manager::xaudio_sound_manager(plat::audio::audio_layer* layer, sound_clock* clock)
    : sound_manager(clock), device_(this, layer) {
    // The music player comes with the device: it streams its decks into the mix.
    set_music_player(new (std::nothrow) music_player_sdl(*this));
}

xaudio_sound_manager::~xaudio_sound_manager() {
    // Joins the render thread if it was started, since that thread works on this object's members.
    if (render_started_ || is_running()) shutdown();
    // The submission thread asks this object for buffers: it goes before anything else does.
    device_.shutdown();
    device_stop();
    free_buffers();
}

uint64_t xaudio_sound_manager::since_origin_us() {
    return real_now_us() - real_origin_us_;
}

bool xaudio_sound_manager::init(const sound_init_config& config) {
    sound_manager::init(config);
    device_lost_.store(true, std::memory_order_release);
    zone_evaluated_ = false;
    device_.enumerator_register();
    // Channels are made only while there are none, so a second init keeps the existing ones
    // whatever count it asks for.
    if (config.channels != 0 && channel_count_ == 0 && !create_channels(config.channels))
        log_printf("![SND] sound: only %u of %u mixer channels could be made", unsigned(channel_count_),
                   unsigned(config.channels));
    if (!render_started_) {
        // Both flags are cleared before the thread exists: a quit left from an earlier shutdown
        // would end it at once, and a stale done would let the next shutdown go on without
        // waiting.
        render_quit_.store(false, std::memory_order_release);
        render_done_.store(false, std::memory_order_release);
        render_started_ = true;
        thread_spawn(make_member_delegate<&xaudio_sound_manager::render_main>(this), thread_name, 0, nullptr);
    }
    device_.init();
    {
        lock_guard<named_lock> g(update_lock_);
        device_start();
    }
    // Releases the waits of both audio threads; a device that did not start stays lost for the
    // watchdog to retry.
    running_.store(true, std::memory_order_release);
    return true;
}

void xaudio_sound_manager::shutdown() {
    finish_update();
    mixing_enabled_.store(false, std::memory_order_release);
    running_.store(false, std::memory_order_release);
    render_quit_.store(true, std::memory_order_release);
    // Only a thread that was started ever says it is done.
    if (render_started_) {
        // Waited for without the update lock: the thread may be about to take it in render_pass,
        // and holding it here would deadlock.
        while (!render_done_.load(std::memory_order_acquire))
            thread_yield(1);
        render_started_ = false;
    }
    device_.shutdown();
    {
        lock_guard<named_lock> g(update_lock_);
        device_stop();
    }
    device_.enumerator_unregister();
    sound_manager::shutdown();
}

bool xaudio_sound_manager::device_start() {
    lock_guard<named_lock> g(update_lock_);
    // Cleared on every attempt, so a caller that wants a pause after a failure has to set it after
    // the return, as device_watch does.
    next_restart_ms_ = 0;
    if (device_started()) return true;
    uint32_t ch = 0;
    if (!device_.start(&ch)) return false;
    output_channels_ = ch;
    build_panning(ch);
    buffer_us_.store(output_buffer_us, std::memory_order_relaxed);

    const uint32_t frames = device_.frames_per_buffer();
    // The first failure skips the later reserves, and ok carries it down to the one check that
    // frees whatever was obtained.
    bool ok = dry_.reserve(frames) && final_.reserve(frames) && resample_.reserve(block_frames) &&
              reverb_.reserve(stereo_elements) && echo_.reserve(stereo_elements) &&
              music_.reserve(stereo_elements) && stereo_.reserve(stereo_elements);
    const uint32_t buffer_channels = device_.lost() ? 2 : ch;
    // Two bytes for each 16-bit sample: stereo with blocks of 2048 frames takes 2 * 2048 * 2 =
    // 8192 bytes.
    out_bytes_ = buffer_channels * block_frames * 2;
    for (int16_t*& b : out_buffers_) {
        b = static_cast<int16_t*>(mem_alloc_aligned(out_bytes_, 16, "sound output"));
        ok = ok && b;
    }
    silence_ = static_cast<int16_t*>(mem_alloc_aligned(out_bytes_, 16, "sound output"));
    ok = ok && silence_;
    if (silence_) std::memset(silence_, 0, out_bytes_);
    for (uint32_t i = 0; i < channel_count_; ++i)
        ok = ok && channels_[i]->set_block_frames(frames);
    if (!ok) {
        log_printf("![SND] sound: no memory for the output buffers; the device stays closed");
        free_buffers();
        device_.stop();
        return false;
    }
    ring_read_ = ring_write_ = 0;
    ring_count_.store(0, std::memory_order_release);
    device_started_.store(true, std::memory_order_release);
    device_lost_.store(false, std::memory_order_release);
    // The music goes on where its clock reached while the device was away.
    if (sound_music_player* m = music_player()) m->resume();
    // Last: the submission thread reads the buffers once it sees mixing enabled.
    mixing_enabled_.store(true, std::memory_order_release);
    return true;
}

void xaudio_sound_manager::device_stop() {
    // Holding the update lock, no mixing pass is converting into a buffer.
    lock_guard<named_lock> g(update_lock_);
    if (!device_started()) return;
    // Off before the device stops, so from here on next_output_buffer hands out silence instead of
    // mixed blocks.
    mixing_enabled_.store(false, std::memory_order_release);
    // Takes the device's lock: the submission round that may hold a buffer ends first.
    device_.stop();
    for (uint32_t i = 0; i < channel_count_; ++i)
        channels_[i]->release();
    if (sound_music_player* m = music_player()) m->suspend();
    free_buffers();
    device_started_.store(false, std::memory_order_release);
    device_lost_.store(true, std::memory_order_release);
}

void xaudio_sound_manager::free_buffers() {
    for (int16_t*& b : out_buffers_) {
        mem_free(b);
        b = nullptr;
    }
    mem_free(silence_);
    silence_ = nullptr;
    out_bytes_ = 0;
    for (mix_buffer* b : {&dry_, &resample_, &final_, &reverb_, &echo_, &music_, &stereo_})
        b->release();
    // The ring forgets the freed buffers, its write side included, so a restart never hands out one.
    for (const int16_t*& r : ring_)
        r = nullptr;
    ring_read_ = ring_write_ = 0;
    ring_count_.store(0, std::memory_order_release);
}

const void* xaudio_sound_manager::next_output_buffer() {
    lock_guard<spin_lock> g(ring_lock_);
    if (mixing_enabled_.load(std::memory_order_acquire) && ring_count_.load(std::memory_order_acquire) != 0) {
        const int16_t* b = ring_[ring_read_];
        // The mask wraps the index only if ring_size is a power of two: with 4 slots, slot 3 is
        // followed by (3 + 1) & 3 = 0.
        ring_read_ = (ring_read_ + 1) & (ring_size - 1);
        ring_count_.fetch_sub(1, std::memory_order_acq_rel);
        return b;
    }
    // An empty ring or disabled mixing gives the silent block, which is null once free_buffers has
    // run.
    return silence_;
}

uint32_t xaudio_sound_manager::render_pass(uint64_t now_us) {
    lock_guard<named_lock> g(update_lock_);
    // Tested again under the lock, because device_stop may have freed the buffers since
    // render_main looked.
    if (!mixing_enabled_.load(std::memory_order_acquire)) return ring_count();
    passes_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t count = ring_count();
    if (count < ring_ahead) {
        last_mix_us_ = now_us;
        mix(sound_mix_buffers{&dry_, &stereo_, &final_, &music_, &reverb_}, final_.capacity);
        const mix_buffer* src = &final_;
        const uint32_t fpb = device_.frames_per_buffer();
        // A device that takes fewer frames than were mixed gets the whole block squeezed into its
        // buffer size, so no frames are cut off the end.
        if (!device_.lost() && fpb < final_.frames) {
            final_.stretch(resample_, final_.frames, fpb);
            src = &resample_;
        }
        // While lost the device reports 2 channels; never more than the buffers hold (a mono output).
        const uint32_t held = out_bytes_ / (block_frames * 2);
        const uint32_t dc = device_.channels();
        int16_t* out = out_buffers_[ring_write_];
        src->to_pcm(out, dc < held ? dc : held, src->frames);
        if (count != ring_size) {
            // The slot is written before the count rises. The count's release and acquire pair
            // then shows the submission thread a filled slot, although this side does not take the
            // ring lock.
            ring_[ring_write_] = out;
            ring_write_ = (ring_write_ + 1) & (ring_size - 1);
            ring_count_.fetch_add(1, std::memory_order_acq_rel);
        }
    } else if (now_us - last_mix_us_ > uint64_t(ring_ahead) * buffer_us()) {
        // Nobody took a buffer for three buffer durations: the oldest goes, so output resumes fresh.
        lock_guard<spin_lock> r(ring_lock_);
        // The count is read again under the ring lock, as the submission thread may have emptied
        // the ring since the first look. Dropping one block brings the count below ring_ahead, so
        // the next pass mixes a new one.
        if (ring_count_.load(std::memory_order_acquire) != 0) {
            ring_read_ = (ring_read_ + 1) & (ring_size - 1);
            ring_count_.fetch_sub(1, std::memory_order_acq_rel);
            drops_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return ring_count();
}

void xaudio_sound_manager::render_main(void*) {
    // The thread is started before init sets running; quit is tested too, so a shutdown can end it
    // while it still waits here.
    while (!is_running() && !render_quit_.load(std::memory_order_acquire))
        thread_yield(100);
    while (is_running() && !render_quit_.load(std::memory_order_acquire)) {
        if (!mixing_enabled_.load(std::memory_order_acquire)) {
            thread_yield(100);
            continue;
        }
        // With two or fewer blocks queued it mixes again without a pause, to fill the ring quickly
        // after a start or a stall.
        if (render_pass(since_origin_us()) <= 2) continue;
        // A quarter of a buffer's length in milliseconds: 46439 / 4000 gives 11.
        thread_yield(buffer_us() / 4000);
    }
    // The thread's last touch of the object, since shutdown goes on as soon as it sees this.
    render_done_.store(true, std::memory_order_release);
}

void xaudio_sound_manager::device_watch() {
    {
        lock_guard<named_lock> g(update_lock_);
        if (is_running()) {
            const uint32_t now = uint32_t(since_origin_us() / 1000);
            if (device_started()) {
                // Unsigned subtraction keeps the interval right when the 32-bit millisecond count
                // wraps.
                if (now - last_check_ms_ > watchdog_ms) {
                    last_check_ms_ = now;
                    if (device_.lost()) device_stop();
                }
            } else if (next_restart_ms_ == 0 || now > next_restart_ms_) {
                if (!device_start()) next_restart_ms_ = now + watchdog_ms;
            }
        }
    }
}

void xaudio_sound_manager::update_volumes(float seconds) {
    sound_manager::update_volumes(seconds);
    lock_guard<named_lock> g(update_lock_);
    for (uint32_t i = 0; i < channel_count_; ++i) {
        mixer_channel* c = channels_[i];
        if (c->state.load(std::memory_order_acquire) == 0 || !c->positional || !c->started) continue;
        // Until the position leaves its start the meter has no played sound to go by, so the level
        // comes from the stored value of the source or, without one, of the entry. With neither,
        // level_db stays as it was.
        if (c->position_us != c->start_us)
            c->level_db = c->meter_db;
        else if (c->source)
            c->level_db = mixer_channel::stored_level_db(c->source->stored_level());
        else if (const sound_entry_plain* p = c->data ? c->data->plain() : nullptr)
            c->level_db = mixer_channel::stored_level_db(p->facts.rms_begin);
    }
}
