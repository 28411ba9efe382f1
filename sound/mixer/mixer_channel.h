// mixer_channel: one of the manager's software mixing slots (64 by default), the only place where
// sound is rendered. A playing sound's voice binds to a channel when it is loud and important
// enough (attach, then start on the next frame step); the channel opens the sound's stream and
// decoder, has the reading threads queue decoded blocks (pages of the first-level cache) and mixes
// one output block per mixing pass: a positional channel into `out_block` (one 8-float frame per
// output frame, spread by `out_gains`), a non-positional one into the two planes of `stereo_block`.
//
// States: 0 idle, 1 bound, 2 starting, 3 playing, 4 stopping. The manager's mix routine calls `mix`
// only for channels in state 3, on the mixing thread under "sound_manager::update_lock"; the
// per-frame update changes states and gains under the same lock. `busy` is raised while a fill of
// the channel is queued or running on a read thread; `release` and the stop step wait for it. The
// block queue is single-producer (the fill) single-consumer (the mix): entries are written, then
// counted.
//
// Tests may give a channel a `mixer_block_source` instead of a voice: it then plays what the source
// gives, with no queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"
#include "sound/cache/audio_io_queue.h"
#include "sound/cache/pcm_pages.h"
#include "sound/mixer/voice_effects.h"
#include "sound/occlusion/occlusion_paths.h"

class sound_data_handle;
class sound_source_type_preset;
struct panning_table;

// What a channel plays in tests: decoded 32-bit float frames at 44100 Hz, 1 or 2 channels
// interleaved, and the stored begin level of the sound (the 16-bit level of its stream header).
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

// What a channel asks of the voice bound to it (sound_voice).
class mixer_voice : public ref_object {
  public:
    static constexpr uint32_t flag_looped = 0x1;
    static constexpr uint32_t flag_non_positional = 0x2;
    static constexpr uint32_t flag_no_cache = 0x8;
    static constexpr uint32_t flag_fixed_start = 0x80;

    virtual uint32_t voice_flags() const = 0;
    virtual float voice_volume() const = 0;
    virtual float voice_rate() const = 0;
    virtual float voice_distance() const = 0;
    virtual float voice_priority() const = 0;
    virtual uint32_t voice_position_us() const = 0;
    virtual bool voice_delay_running() const = 0;
    virtual uint32_t voice_duration_us() const = 0;
    virtual vec3f voice_world_position() const = 0;
    // The sector the sound is in (0xFFFF unknown) for its routes through the level's openings.
    virtual uint16_t voice_sector() const { return 0xFFFF; }
    virtual sound_data_handle* voice_data() const = 0;
    // The channel let the voice go (its stop): a bound voice becomes virtual.
    virtual void channel_lost() = 0;
};

// What the per-frame step reads of the manager: the listener, the panning tables, the read queue
// and caches, and whether the manager is paused. Written by the update under the update lock.
class sound_environment;
class mixer_channel;

// The frame's line-of-sight tests: a playing positional channel asks for one when it has no settled
// answer or the listener moved; the update runs them after the channels' steps and each answer
// becomes its channel's `ray_result`. A full list drops the ask (the last answer stays).
struct mixer_ray_list {
    static constexpr uint32_t capacity = 64;
    struct entry {
        mixer_channel* channel;
        vec3f position;
    };
    entry entries[capacity];
    uint32_t count = 0;
    // Set for the frame when the listener moved: every playing positional channel asks again.
    bool refresh = false;
    bool push(mixer_channel* c, const vec3f& at) {
        if (count >= capacity) return false;
        entries[count++] = {c, at};
        return true;
    }
};

struct mixer_environment {
    vec3f listener_position{0.0f, 0.0f, 0.0f};
    vec3f listener_right{1.0f, 0.0f, 0.0f};
    vec3f listener_up{0.0f, 1.0f, 0.0f};
    vec3f listener_forward{0.0f, 0.0f, 1.0f};
    const panning_table* device_table = nullptr;
    const panning_table* stereo_table = nullptr;
    uint32_t speakers = 2;
    bool paused = false;
    audio_io_queue* queue = nullptr;
    sound_cache_L1* l1 = nullptr;
    sound_cache_L2* l2 = nullptr;
    const sound_source_type_preset* presets = nullptr;
    uint32_t preset_count = 0;
    str_shared language;
    // Null: every sound comes the straight way.
    mixer_path_finder* paths = nullptr;
    // The listener's reverb and echo (null: no reverb send).
    const sound_environment* acoustics = nullptr;
    // Null: no line-of-sight tests (the last answers stay).
    mixer_ray_list* rays = nullptr;
};

class mixer_channel final : public audio_io_task {
  public:
    static constexpr uint32_t sample_rate = 44100;
    static constexpr uint32_t meter_slots = 6;
    static constexpr uint32_t queue_size = 32;
    static constexpr uint32_t queue_limit = 16;
    static constexpr uint32_t declick_frames = 88;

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

    // Binds the voice at a start position (microseconds): state 1.
    void attach(mixer_voice* v, uint32_t start_position_us);
    // State 1 to 2: the gains cleared, the meter at the stored level, the first fill asked for.
    void start(const mixer_environment& env);
    // State 3.
    void play(const mixer_environment& env);
    // Starting with its first fill asked for: the block is on its way, or came and the next frame
    // step plays it. Nothing is mixed yet.
    bool awaiting_first_block() const {
        return state.load(std::memory_order_acquire) == 2 &&
               (busy.load(std::memory_order_acquire) != 0 || started.load(std::memory_order_acquire) != 0);
    }
    void stop();
    void reset();
    // Posts a fill when playing, not busy, not at the end and fewer than 16 blocks wait.
    bool request_fill(audio_io_queue* queue);
    // The fill, on a reading thread (audio_io_task).
    void io_run(uint32_t) override { fill(); }
    void fill();
    // The per-frame step of the update, by state.
    void frame_step(float dt, const mixer_environment& env);
    // Speaker and stereo gains from the voice's position over the panning tables.
    void environment_update(const mixer_environment& env);
    void update_params();
    void stop_if_active();
    void rebind(mixer_voice* v, uint32_t start_position_us);
    // Waits (1 ms sleeps) while `busy`, ends any state in 0, closes the stream and forgets the data.
    void release();

    // A stored 16-bit level in dB: v x 1001 / 65535 - 1001 (0 gives -1001, 65535 gives 0).
    static float stored_level_db(uint16_t v);

    const uint32_t index;
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> busy{0};
    bool positional = false;
    bool looped = false;
    bool no_cache = false;
    bool fixed_start = false;
    // Written by the fill on a reading thread, read and cleared by the mix.
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> ended{0};
    std::atomic<uint8_t> finished{0};
    uint8_t initialized = 0;
    uint32_t start_us = 0;
    uint32_t position_us = 0;
    uint32_t length_us = 0;
    uint32_t channels = 1;
    uint32_t next_byte = 0xFFFFFFFFu;
    std::atomic<uint32_t> attach_count{1};
    // The voice's play position as the update last saw it: the first fill reads it on a reading
    // thread, where the voice itself is not to be touched.
    std::atomic<uint32_t> voice_position{0};
    float volume = 0.0f;
    float rate = 1.0f;
    float mix_rate = 1.0f;
    float reverb_send = 0.0f;
    float level_db = 0.0f;
    float hdr_gain = 0.0f;
    float distance = 0.0f;
    float priority = -1.0f;
    float ray_result = 1.0f;
    float occlusion_gain = 1.0f;
    float obstruction_gain = 1.0f;
    float stop_time = 0.0f;
    uint8_t ray_wait = 0;
    uint8_t ray_settled = 0;
    // Where the sound was when its line of sight was last asked: a source that moves 10 cm or more
    // from it asks again.
    vec3f ray_at{0.0f, 0.0f, 0.0f};
    // A line-of-sight answer for the channel (the update's, after the steps): 1 seen, 0 hidden.
    void set_ray_result(float r) {
        ray_result = r;
        ray_wait = 0;
        ray_settled = 1;
    }
    float speaker_gains[8] = {};
    float stereo_gains[2] = {};
    // The four walls' echoes and the source's, by the zone's echo preset (kept for the echo bus).
    float echo_gains[4] = {};
    float source_echo = 0.0f;
    float out_gains[8] = {};
    float send_gains[2] = {};
    float meter[meter_slots] = {};
    uint32_t meter_index = 0;
    float meter_db = 0.0f;
    uint32_t declick = 0;
    // The bound voice and the data it plays (null: none).
    ref_ptr<mixer_voice> voice;
    sound_data_handle* data = nullptr;
    sound_decoder decoder;
    // Stand-in data for tests: played instead of the queue when set; cleared by release.
    mixer_block_source* source = nullptr;
    // The distance equaliser of the sound's preset, run over each positional block when the preset
    // names a shelf distance; start sets it up from the environment's presets.
    bool filtered = false;
    distance_filter_params filter;
    distance_eq eq;
    // The sound's voice effect (its entry's kind), set up by start for one plane when positional,
    // two otherwise; kind 0 when the sound has none.
    uint8_t effect_kind = 0;
    voice_effect effect;

    // Runs the channel's effect over `count` frames of `planes` (one plane positional, two else);
    // nothing without an effect.
    void apply_effect(uint32_t count, float* planes);

    // The decoded blocks waiting for the mix.
    uint32_t queued() const { return queue_count_.load(std::memory_order_acquire); }
    uint32_t fills() const { return fills_.load(std::memory_order_relaxed); }
    // Frames mixed since the last attach.
    uint64_t frames_mixed() const { return frames_mixed_.load(std::memory_order_relaxed); }

    // Blocks, sized by set_block_frames.
    float* mono_block = nullptr;   // 2n + 8 floats
    float* out_block = nullptr;    // n frames of 8 floats
    float* send_block = nullptr;   // two planes of n floats
    float* stereo_block = nullptr; // two planes of n floats

  private:
    struct block {
        const uint8_t* data = nullptr; // float frames in a cache page
        uint32_t end = 0;              // bytes
        uint32_t current = 0;
        bool fade_in = false;
    };
    bool mix_positional(bool reverb_on);
    bool mix_stereo();
    void advance(uint32_t frames);
    // Up to n frames off the queue (or the test source) into planes: the mono fold into a, or the
    // two planes a and b. The frames taken.
    uint32_t take(float* a, float* b, uint32_t n, double* squares);
    void queue_block(const uint8_t* bytes, uint32_t size, bool fade_in);
    uint32_t total_bytes() const;
    pcm_pages* pages() const;

    block queue_[queue_size];
    uint32_t read_index_ = 0;
    uint32_t write_index_ = 0;
    std::atomic<uint32_t> queue_count_{0};
    std::atomic<uint32_t> fills_{0};
    std::atomic<uint64_t> frames_mixed_{0};
    sound_cache_L1* l1_ = nullptr;
    uint32_t frames_ = 0;
};
