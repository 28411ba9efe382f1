// mixer_channel: one of the manager's software mixing slots (64 by default), the only place where
// sound is rendered. A playing sound is bound to a channel when it is loud and important enough; the
// channel renders one output block per mixing pass: a positional channel into `out_block` (one
// 8-float frame per output frame, spread by `out_gains`), a non-positional one into the two planes of
// `stereo_block`.
//
// States: 0 idle, 1 bound, 2 starting, 3 playing, 4 stopping. The manager's mix routine calls `mix`
// only for channels in state 3, on the mixing thread under "sound_manager::update_lock"; the
// per-frame update changes states and gains under the same lock. `busy` is raised while a fill of
// the channel is queued or running on a read thread; `release` waits for it.
//
// The voices, the stream and decoder, the decoded block queue and its fills, the per-frame step, the
// environment sends, effects and the distance filter come with the voices, caches and panning; until
// then the channel plays what a `mixer_block_source` gives it (tests fill one).
#pragma once

#include <atomic>
#include <cstdint>

// What a channel plays: decoded 32-bit float frames at 44100 Hz, 1 or 2 channels interleaved, and
// the stored begin level of the sound (the 16-bit level of its stream header).
class mixer_block_source {
  public:
    // Up to `frames` frames into out (frames x channels() floats); the frames written, 0 when dry.
    // Called on the mixing thread; must not allocate.
    virtual uint32_t read(float* out, uint32_t frames) = 0;
    virtual uint32_t channels() const = 0;
    virtual uint16_t stored_level() const = 0;

  protected:
    ~mixer_block_source() = default;
};

class mixer_channel {
  public:
    static constexpr uint32_t sample_rate = 44100;
    static constexpr uint32_t meter_slots = 6;

    explicit mixer_channel(uint32_t index);
    ~mixer_channel();
    mixer_channel(const mixer_channel&) = delete;
    mixer_channel& operator=(const mixer_channel&) = delete;

    // Sizes the blocks for n output frames (the device's frames per buffer); false when the heap
    // refused. Blocks are kept when the size does not change.
    bool set_block_frames(uint32_t n);
    uint32_t block_frames() const { return frames_; }

    // Renders one output block; true when the channel produced output. Mixing thread only.
    bool mix(bool reverb_on);

    void stop();
    void reset();
    // Waits (1 ms sleeps) while `busy`, ends any state in 0, closes the stream and forgets the data.
    void release();

    // A stored 16-bit level in dB: v x 1001 / 65535 - 1001 (0 gives -1001, 65535 gives 0).
    static float stored_level_db(uint16_t v);

    const uint32_t index;
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> busy{0};
    bool positional = false;
    bool looped = false;
    uint8_t started = 0;
    uint8_t ended = 0;
    uint8_t finished = 0;
    uint32_t start_us = 0;
    uint32_t position_us = 0;
    uint32_t length_us = 0;
    float volume = 0.0f;
    float rate = 1.0f;
    float mix_rate = 1.0f;
    float reverb_send = 0.0f;
    float level_db = 0.0f;
    float hdr_gain = 0.0f;
    float out_gains[8] = {};
    float send_gains[2] = {};
    float meter[meter_slots] = {};
    uint32_t meter_index = 0;
    float meter_db = 0.0f;
    // Stand-in for the bound data and its stream; cleared by release.
    mixer_block_source* source = nullptr;

    // Blocks, sized by set_block_frames.
    float* mono_block = nullptr;   // 2n + 8 floats
    float* out_block = nullptr;    // n frames of 8 floats
    float* send_block = nullptr;   // two planes of n floats
    float* stereo_block = nullptr; // two planes of n floats

  private:
    bool mix_positional(bool reverb_on);
    bool mix_stereo();
    void advance(uint32_t frames);

    uint32_t frames_ = 0;
};
