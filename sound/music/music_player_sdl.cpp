/*
 * Turns the player's state into sound in three stages. tick plans steps ahead on clock_ns, feed
 * mixes the oldest planned step into ring_ and publishes its pieces as records, and mix_out copies
 * the pieces out through those records. Raising generation_ voids records already published, so
 * stopping never touches the consumer's read index. Where both locks are held, io_lock_ is taken
 * before ring_lock_. Nothing is planned before resume, since suspended_ begins true.
 */
#include "sound/music/music_player_sdl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "sound/manager/sound_entry.h"

namespace {

constexpr uint64_t music_ns_per_s = 1000000000u;

// Tested as not greater than zero so that a NaN also gives 0.
float music_clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// The stop fade's shape: a half sine from 1 down to 0.
float music_stop_shape(float a) {
    a = music_clamp01(a);
    return (std::sin((a - 0.5f) * 3.1415927f) + 1.0f) * 0.5f;
}

// Multiplying first loses less than a nanosecond: the 10584 frames of a step give exactly
// 240000000.
uint64_t music_frames_ns(uint64_t frames) {
    return frames * music_ns_per_s / 44100u;
}

} // namespace

// The end is tested before the start, so an empty window counts as finished and the division never
// sees a zero span. A quarter of the way through, the curve gets 0.25 fading in and 0.75 fading
// out.
float music_player_sdl::fade::gain_at(uint64_t t) const {
    if (!on) return 1.0f;
    float x;
    if (t >= end_ns)
        x = 1.0f;
    else if (t <= start_ns)
        x = 0.0f;
    else
        x = float(double(t - start_ns) / double(end_ns - start_ns));
    return music_player::fade_curve(curve, fading_in ? x : 1.0f - x);
}

music_player_sdl::music_player_sdl(sound_manager& owner) : music_player(owner) {
    // Made once with the player: the mixer reads it while the feed writes ahead of it.
    ring_ = static_cast<float*>(mem_alloc(size_t(ring_frames) * frame_bytes, "music ring"));
    // The allocation may fail; feed and mix_out both return early on a null ring.
    if (ring_) std::memset(ring_, 0, size_t(ring_frames) * frame_bytes);
}

music_player_sdl::~music_player_sdl() {
    // The queue loses its feed before the ring is freed, because feed writes into that memory.
    attach_queue(nullptr);
    mem_free(ring_);
}

void music_player_sdl::attach_queue(audio_io_queue* q) {
    audio_io_queue* old = queue_.exchange(q, std::memory_order_acq_rel);
    if (old && old != q) old->set_music_feed(nullptr);
    if (q) q->set_music_feed(this);
}

// 352800 is 44100 frames of 8 bytes, so 240000000 ns give 84672 bytes. Whole frames keep left and
// right samples in place: 15000 ns come to 5 bytes and become 8. The 32-bit result holds a little
// over 12000 s.
uint32_t music_player_sdl::time_to_bytes(uint64_t ns) {
    const uint64_t b = ns * 352800u / music_ns_per_s;
    const uint64_t r = b % 8u;
    return uint32_t(r <= 4 ? b - r : b + (8 - r));
}

uint32_t music_player_sdl::queued_current() const {
    lock_guard<spin_lock> g(ring_lock_);
    return queued_current_;
}

uint32_t music_player_sdl::generation() const {
    lock_guard<spin_lock> g(ring_lock_);
    return generation_;
}

// Callers hold io_lock_, as feed uses the same slots and indices. Emptying the slots also lets go
// of the entries the planned steps held.
void music_player_sdl::clear_steps() {
    step_read_ = step_write_ = 0;
    steps_queued_.store(0, std::memory_order_release);
    steps_done_.store(0, std::memory_order_release);
    for (step& s : steps_)
        s = step();
}

void music_player_sdl::reset() {
    {
        lock_guard<named_lock> g(io_lock_);
        clear_steps();
    }
    music_player::reset();
}

void music_player_sdl::stop_playback(bool reset_clock) {
    state = idle;
    draining_ = false;
    fading_out = false;
    transition_running = false;
    decks[0].release();
    decks[1].release();
    current = next = nullptr;
    tracks_[0] = tracks_[1] = deck_track();
    if (reset_clock) clock_ns = 0;
    lock_guard<named_lock> io(io_lock_);
    if (reset_clock) ring_write_ = 0;
    lock_guard<spin_lock> g(ring_lock_);
    // Only mix_out moves out_read_, so queued pieces are marked stale here, not removed.
    // queued_current_ counts the present generation alone and falls to 0 with it.
    ++generation_;
    queued_current_ = 0;
}

void music_player_sdl::stop_everything() {
    {
        lock_guard<named_lock> g(io_lock_);
        clear_steps();
    }
    stop_playback(true);
    music_player::stop_everything();
}

void music_player_sdl::suspend() {
    {
        lock_guard<named_lock> g(io_lock_);
        clear_steps();
    }
    {
        lock_guard<spin_lock> g(ring_lock_);
        ++generation_;
        queued_current_ = 0;
    }
    // A stop fade is not carried over the pause: the switch below takes stopped to idle, which
    // resume leaves alone.
    if (fading_out) {
        fading_out = false;
        state = stopped;
    }
    switch (state) {
    case starting:
        state = playing;
        break;
    case in_transition:
        state = playing;
        [[fallthrough]];
    case playing:
        if (next) next->release();
        next = nullptr;
        transition_running = false;
        // drain_target_ was counted in steps_done_, which clear_steps has just set to 0.
        draining_ = false;
        break;
    case stopped:
        stop_playback(false);
        break;
    default:
        break;
    }
    suspended_ = true;
    suspend_us_ = owner_.source_clock_us();
    resumed_pending_ = true;
}

void music_player_sdl::resume() {
    if (state != idle) {
        const uint64_t away_us = owner_.source_clock_us() - suspend_us_;
        // Whole steps only: the decks stay on the steps' grid.
        clock_ns += away_us / 240000u * step_ns;
        if (current && current->theme) {
            const uint64_t length = music_frames_ns(current->frames);
            // With the theme recorded beside the position, part_for does not send the deck back to
            // start_ns.
            tracks_[deck_index(current)].theme = current->theme;
            tracks_[deck_index(current)].position = length ? time_to_bytes(clock_ns % length) : 0;
        }
        state = starting;
    }
    suspended_ = false;
    resumed_pending_ = false;
}

uint32_t music_player_sdl::deck_bytes(const music_player::deck* d) const {
    return d ? d->frames * frame_bytes : 0;
}

// Describes the deck's share of a step and also moves the deck on by that step, so a second call
// for the same step would skip music. The part holds a reference to the entry until its slot is
// emptied.
music_player_sdl::track_part music_player_sdl::part_for(music_player::deck* d, bool fading, bool fading_in) {
    track_part p;
    p.deck = deck_index(d);
    deck_track& t = tracks_[p.deck];
    if (t.theme != d->theme) {
        t.theme = d->theme;
        t.position = time_to_bytes(d->start_ns > 0 ? uint64_t(d->start_ns) : 0);
    }
    const uint32_t total = deck_bytes(d);
    if (d->theme && d->theme->source) {
        p.entry = d->theme->source;
        p.data = owner_.select_music_data(d->theme->source.get());
        if (const sound_entry_plain* plain = p.entry->as_plain()) p.volume = plain->nonpos_volume();
    }
    p.position = total ? t.position % total : 0;
    // Added in 64 bits, since the sum could pass 32 bits near the end of a long theme. In a theme
    // of 200000 bytes, a step from 150000 leaves the deck at 34672.
    if (total) t.position = uint32_t((uint64_t(p.position) + step_bytes) % total);
    p.f.on = fading;
    p.f.fading_in = fading_in;
    p.f.start_ns = d->fade_start_ns;
    p.f.end_ns = d->fade_end_ns;
    p.f.curve = d->curve;
    return p;
}

bool music_player_sdl::plan_step() {
    // Counted in pieces, mixed or still to be mixed. With 8 pending another step is planned,
    // making 12, the ring's full three steps; with 9 it waits.
    const uint32_t pending = queued_current() + steps_queued() * pieces_per_step;
    if (pending > 2 * pieces_per_step) return false;
    // The update holds the mixer's lock: a feed in progress is never waited for, the next frame
    // plans instead.
    if (!io_lock_.try_lock()) return false;
    const bool planned = plan_locked();
    io_lock_.unlock();
    if (planned)
        if (audio_io_queue* q = queue_.load(std::memory_order_acquire)) q->post_music_refill();
    return planned;
}

bool music_player_sdl::plan_locked() {
    if (fading_out && clock_ns >= fade_out_end_ns) {
        // Past the fade's end nothing more is planned, but the state turns to stopped only once
        // the mixer has used the last piece, so the fade's tail is heard.
        if (steps_queued() == 0 && queued_current() == 0) {
            state = stopped;
            fading_out = false;
        }
        return false;
    }
    if (steps_queued() >= step_queue_size) return false;
    if (!current) return false;
    if (state == playing) {
        // Until the steps planned with the old deck are mixed, it still occupies next and no new
        // transition can begin.
        if (draining_ && steps_done() >= drain_target_) {
            draining_ = false;
            if (next) next->release();
            next = nullptr;
        }
        // The transition begins with the step that reaches its start, so the clock may still be
        // short of it. The incoming deck is set back by the difference: with the start at 1000 ms
        // and the clock at 960, it begins 40 ms before start_ns.
        if (!draining_ && next && next->theme && clock_ns + step_ns >= transition_start_ns) {
            const uint64_t length = music_frames_ns(next->frames);
            int64_t at = next->start_ns + (int64_t(clock_ns) - int64_t(transition_start_ns));
            if (length) {
                at %= int64_t(length);
                // The remainder keeps its sign, so -40 ms in a theme of 10 s wraps to 9960 ms.
                if (at < 0) at += int64_t(length);
            }
            deck_track& t = tracks_[deck_index(next)];
            t.theme = next->theme;
            t.position = time_to_bytes(uint64_t(at));
            switch_ns_ = transition_start_ns;
            crossfade_end_ns_ = transition_end_ns;
            transition_running = true;
            state = in_transition;
        }
    } else if (state == in_transition && clock_ns >= crossfade_end_ns_) {
        deck* old = current;
        current = next;
        next = old;
        transition_running = false;
        // Queued steps may still play the deck that just ended, so it is kept until they are
        // mixed: with 10 done and 2 queued, the target is 12.
        if (steps_queued() > 0) {
            draining_ = true;
            drain_target_ = steps_done() + steps_queued();
        } else {
            if (next) next->release();
            next = nullptr;
        }
        state = playing;
    }
    if (!current) return false;
    step s;
    s.start_ns = clock_ns;
    if (state == in_transition && next) {
        s.a = part_for(current, true, false);
        s.b = part_for(next, true, true);
        s.has_b = true;
    } else {
        s.a = part_for(current, false, false);
    }
    if (fading_out) {
        s.stop_on = true;
        const double span =
            fade_out_end_ns > fade_out_start_ns ? double(fade_out_end_ns - fade_out_start_ns) : 1.0;
        // The gain is linear here and shaped in mix_part. In a fade of 960 ms, a step beginning
        // 240 ms in runs from 0.75 to 0.5.
        s.stop_gain0 = music_clamp01(1.0f - float(double(clock_ns - fade_out_start_ns) / span));
        s.stop_gain1 = music_clamp01(1.0f - float(double(clock_ns + step_ns - fade_out_start_ns) / span));
    }
    clock_ns += step_ns;
    steps_[step_write_] = static_cast<step&&>(s);
    step_write_ = (step_write_ + 1) & (step_queue_size - 1);
    steps_queued_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void music_player_sdl::tick() {
    update();
    if (suspended_) return;
    if (state == starting && current) deck_ready();
    if (state == playing || state == in_transition) {
        // A slow frame may have let the mixer take more than a step: plan until two are ahead.
        for (int i = 0; i < 3 && plan_step(); ++i) {
        }
    } else if (state == stopped) {
        // A feed in progress keeps the lock: the next frame cleans up, this one never waits.
        if (io_lock_.try_lock()) {
            clear_steps();
            stop_playback(true);
            io_lock_.unlock();
        }
    }
}

// Writes one deck into the step's stretch of the ring, or adds it to what is there. ring_write_ is
// only read, so both decks start at the same frame; feed moves it on afterwards.
void music_player_sdl::mix_part(const track_part& p, const step& s, bool add) {
    pcm_pages* pages = p.data ? &p.data->pages : nullptr;
    const sound_entry_plain* plain = p.entry ? p.entry->as_plain() : nullptr;
    uint32_t total = 0;
    if (pages && plain && owner_.cache_l1().page_count() != 0) {
        // Prepared only when the deck changes entry, so successive steps of one theme share a
        // decoder.
        if (decoder_entry_[p.deck] != p.entry.get()) {
            decoders_[p.deck].prepare(&owner_.cache_l2(), plain->name(), str_shared(), false, 2);
            decoder_entry_[p.deck] = p.entry.get();
        }
        pages->bind_once(&owner_.cache_l1(), plain->facts.frames(), 2, plain->name());
        total = pages->decoded_size();
    }
    uint32_t pos = total ? p.position % total : 0;
    uint32_t w = ring_write_;
    uint32_t produced = 0;
    while (produced < step_frames) {
        uint32_t avail = 0;
        const uint8_t* src = total ? pages->read(&decoders_[p.deck], pos, &avail) : nullptr;
        uint32_t n = step_frames - produced;
        // The run is cut at the ring's end and at the end of the decoded bytes, so both sides are
        // contiguous in the sample loop.
        if (ring_frames - w < n) n = ring_frames - w;
        if (src && avail / frame_bytes < n) n = avail / frame_bytes;
        // Less than one frame would never advance produced and the loop would not end.
        if (src && n == 0) src = nullptr;
        if (!src) {
            // Nothing to read: the rest of the step is silence from this deck.
            if (!add) {
                // The first deck clears its stretch because older music is still there; an added
                // deck must leave the first one's mix alone.
                for (uint32_t left = step_frames - produced; left > 0;) {
                    uint32_t k = ring_frames - w < left ? ring_frames - w : left;
                    std::memset(ring_ + size_t(w) * 2, 0, size_t(k) * frame_bytes);
                    w = (w + k) % ring_frames;
                    left -= k;
                }
            }
            return;
        }
        const float* in = reinterpret_cast<const float*>(src);
        float* out = ring_ + size_t(w) * 2;
        const float h0 = float(produced) / float(step_frames);
        const float h1 = float(produced + n) / float(step_frames);
        const uint64_t t0 = s.start_ns + music_frames_ns(produced);
        const uint64_t t1 = s.start_ns + music_frames_ns(produced + n);
        // Gains at the piece's ends, interpolated across it.
        float g0 = p.volume * p.f.gain_at(t0);
        float g1 = p.volume * p.f.gain_at(t1);
        if (s.stop_on) {
            // Frames 2646 to 5292 of 10584 have h0 0.25 and h1 0.5, so stop gains of 0.75 and 0.5
            // give 0.6875 and 0.625 before shaping.
            g0 *= music_stop_shape(s.stop_gain0 + (s.stop_gain1 - s.stop_gain0) * h0);
            g1 *= music_stop_shape(s.stop_gain0 + (s.stop_gain1 - s.stop_gain0) * h1);
        }
        const float dg = n > 1 ? (g1 - g0) / float(n) : 0.0f;
        for (uint32_t k = 0; k < n; ++k) {
            const float g = g0 + dg * float(k);
            if (add) {
                out[2 * k] += in[2 * k] * g;
                out[2 * k + 1] += in[2 * k + 1] * g;
            } else {
                out[2 * k] = in[2 * k] * g;
                out[2 * k + 1] = in[2 * k + 1] * g;
            }
        }
        produced += n;
        w = (w + n) % ring_frames;
        // Themes loop: the end of the sound wraps to its start.
        pos += n * frame_bytes;
        if (pos >= total) pos = 0;
    }
}

void music_player_sdl::feed() {
    lock_guard<named_lock> g(io_lock_);
    // A refill whose step was dropped by clear_steps ends here.
    if (steps_queued_.load(std::memory_order_acquire) == 0) return;
    if (!ring_) return;
    const step& s = steps_[step_read_];
    mix_part(s.a, s, false);
    if (s.has_b) mix_part(s.b, s, true);
    for (uint32_t i = 0; i < pieces_per_step; ++i) {
        // The ring holds twelve pieces and ring_write_ moves by whole steps, so no piece crosses
        // the ring's end and mix_out can read each one straight through.
        const uint32_t offset = (ring_write_ + i * piece_frames) % ring_frames;
        lock_guard<spin_lock> r(ring_lock_);
        if (out_count_.load(std::memory_order_acquire) >= out_ring_size) break;
        out_[out_write_] = out_record{offset, offset + piece_frames, offset, generation_};
        out_write_ = (out_write_ + 1) % out_ring_size;
        ++queued_current_;
        // Raised after the record is written, because mix_out reads a record as soon as the count
        // shows it.
        out_count_.fetch_add(1, std::memory_order_acq_rel);
    }
    ring_write_ = (ring_write_ + step_frames) % ring_frames;
    steps_[step_read_] = step();
    step_read_ = (step_read_ + 1) & (step_queue_size - 1);
    steps_queued_.fetch_sub(1, std::memory_order_acq_rel);
    steps_done_.fetch_add(1, std::memory_order_acq_rel);
}

// A piece can last several calls, with rec.current keeping the place. At 1024 frames a call, a
// piece of 2646 gives 1024, 1024 and 598, and the next one supplies the missing 426.
bool music_player_sdl::mix_out(float* left, float* right, uint32_t frames, float gain) {
    if (out_count_.load(std::memory_order_acquire) == 0 || !ring_) return false;
    uint32_t done = 0;
    const auto zero_rest = [&] {
        for (uint32_t k = done; k < frames; ++k)
            left[k] = right[k] = 0.0f;
    };
    while (done < frames) {
        out_record& rec = out_[out_read_];
        const bool stale = rec.generation != generation();
        if (stale) {
            out_read_ = (out_read_ + 1) % out_ring_size;
            // fetch_sub returns the count before the drop, so 1 means the ring is now empty.
            if (out_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                zero_rest();
                return true;
            }
            continue;
        }
        uint32_t m = rec.end - rec.current;
        if (frames - done < m) m = frames - done;
        const float* in = ring_ + size_t(rec.current) * 2;
        for (uint32_t k = 0; k < m; ++k) {
            left[done + k] = in[2 * k] * gain;
            right[done + k] = in[2 * k + 1] * gain;
        }
        rec.current += m;
        done += m;
        if (rec.current == rec.end) {
            const uint32_t gen = rec.generation;
            out_read_ = (out_read_ + 1) % out_ring_size;
            {
                lock_guard<spin_lock> g(ring_lock_);
                // If the generation changed during the copy, queued_current_ was already reset
                // without this piece and must not be lowered for it.
                if (gen == generation_ && queued_current_ > 0) --queued_current_;
            }
            if (out_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                zero_rest();
                return true;
            }
        }
    }
    return true;
}
