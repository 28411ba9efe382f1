// music_player_sdl: the music player on the software mixer. The base player takes the commands and
// schedules the transitions on the music clock; this one plays them. Its per-frame tick cuts the
// clock into steps of 240 ms and plans each (which themes sound, with which fades); its feed, run on
// an audio read thread for every planned step, decodes the themes through the decoded-sound cache,
// mixes the two decks with their fades into the player's decoded ring and queues the ring's pieces
// on the output ring; the mix routine takes them off once per output buffer (mix_out).
//
// Music is stereo float at 44100 Hz: 8 bytes a frame, a step 84672 bytes (four pages of the cache),
// the decoded ring three steps. At most two steps are planned ahead of what the mixer took, so the
// ring never overwrites a piece still queued; nothing is allocated per step.
//
// Threads: tick on the game thread, feed on a read thread under "music_player_sdl io lock",
// mix_out on the mixing thread under the manager's update lock. The output ring has one producer
// (feed) and one consumer (mix_out); generation and queued_current change under the ring lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/refs/ref_counted.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "sound/cache/audio_io_queue.h"
#include "sound/cache/pcm_pages.h"
#include "sound/music/music_player.h"

class sound_data_handle;
class sound_entry;

class music_player_sdl final : public music_player, public audio_io_music_feed {
  public:
    static constexpr uint32_t frame_bytes = 8;
    static constexpr uint64_t step_ns = block_ns;
    static constexpr uint32_t step_bytes = 84672;
    static constexpr uint32_t step_frames = step_bytes / frame_bytes;
    static constexpr uint32_t piece_frames = sound_cache_L1::default_page_size / frame_bytes;
    static constexpr uint32_t pieces_per_step = step_frames / piece_frames;
    static constexpr uint32_t ring_frames = 3 * step_frames;
    static constexpr uint32_t out_ring_size = 16;
    static constexpr uint32_t step_queue_size = 4;

    // A fade over a step: the deck's fade window and curve, in or out.
    struct fade {
        bool on = false;
        bool fading_in = false;
        uint64_t start_ns = 0, end_ns = 0;
        uint16_t curve = 0;
        // The fade's gain at music time t (curve applied).
        float gain_at(uint64_t t) const;
    };
    // One deck's share of a step: what it plays, from where.
    struct track_part {
        ref_ptr<sound_entry> entry;
        sound_data_handle* data = nullptr;
        uint32_t position = 0; // decoded bytes
        float volume = 1.0f;
        fade f;
        uint32_t deck = 0;
    };
    struct step {
        track_part a, b;
        bool has_b = false;
        bool stop_on = false;
        float stop_gain0 = 1.0f, stop_gain1 = 1.0f;
        uint64_t start_ns = 0;
    };
    struct out_record {
        uint32_t offset = 0, end = 0, current = 0; // frames into the ring
        uint32_t generation = 0;
    };

    explicit music_player_sdl(sound_manager& owner);
    ~music_player_sdl() override;

    // Bytes of music in t ns, a multiple of 8 (remainders 1 to 4 round down, 5 to 7 up).
    static uint32_t time_to_bytes(uint64_t ns);

    void reset() override;
    void stop_everything() override;
    // Both decks go, the state returns to idle and every queued piece turns stale; with the clock
    // also the clock and the ring's write position.
    void stop_playback(bool reset_clock);
    // The output device stops or starts: queued pieces go stale, the clock later moves on by the
    // whole steps spent suspended.
    void suspend() override;
    void resume() override;
    // Per frame: the base player's command, then the steps planned while fewer than three wait.
    void tick() override;
    // One planned step into the ring and onto the output ring (a read thread; tests call it).
    void feed() override;
    // Fills both planes of frames from the output ring times gain; false (planes untouched) when
    // nothing is queued.
    bool mix_out(float* left, float* right, uint32_t frames, float gain) override;

    // Where tick posts its feeds, and whose readers run them (null: tests feed themselves).
    void attach_queue(audio_io_queue* q) override;
    bool suspended() const { return suspended_; }
    uint32_t steps_queued() const { return steps_queued_.load(std::memory_order_acquire); }
    uint32_t out_count() const { return out_count_.load(std::memory_order_acquire); }
    uint32_t queued_current() const;
    uint32_t generation() const;
    uint32_t steps_done() const { return steps_done_.load(std::memory_order_acquire); }
    const step& queued_step(uint32_t i) const { return steps_[(step_read_ + i) & (step_queue_size - 1)]; }
    const float* ring() const { return ring_; }
    uint64_t switch_time_ns() const { return switch_ns_; }

  private:
    struct deck_track {
        const music_theme* theme = nullptr; // what the deck's position belongs to
        uint32_t position = 0;
    };
    // Plans one step; false when nothing was planned (also while a feed holds the io lock).
    bool plan_step();
    bool plan_locked();
    track_part part_for(music_player::deck* d, bool fading, bool fading_in);
    void clear_steps();
    // Decoded bytes of a deck's theme (0 when it has none).
    uint32_t deck_bytes(const music_player::deck* d) const;
    uint32_t deck_index(const music_player::deck* d) const { return uint32_t(d - decks); }
    void mix_part(const track_part& p, const step& s, bool add);

    std::atomic<audio_io_queue*> queue_{nullptr};
    bool suspended_ = true;
    bool resumed_pending_ = false;
    uint64_t suspend_us_ = 0;
    uint64_t switch_ns_ = 0;
    uint64_t crossfade_end_ns_ = 0;
    bool draining_ = false;
    uint32_t drain_target_ = 0;
    deck_track tracks_[2];

    named_lock io_lock_{"music_player_sdl io lock"};
    step steps_[step_queue_size];
    uint32_t step_read_ = 0, step_write_ = 0;
    std::atomic<uint32_t> steps_queued_{0};
    std::atomic<uint32_t> steps_done_{0};
    // The feed's decoders, one per deck (read thread, under io_lock_).
    sound_decoder decoders_[2];
    const sound_entry* decoder_entry_[2] = {nullptr, nullptr};

    float* ring_ = nullptr;
    uint32_t ring_write_ = 0; // frames

    mutable spin_lock ring_lock_;
    uint32_t generation_ = 0;
    uint32_t queued_current_ = 0;
    out_record out_[out_ring_size];
    uint32_t out_read_ = 0, out_write_ = 0;
    std::atomic<uint32_t> out_count_{0};
};
