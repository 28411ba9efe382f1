// sound_manager: the one object through which the game reaches sound, and the base of the device
// class (xaudio_sound_manager) that the process-wide pointer `g_sound` points at.
//
// The base keeps the configuration given to init, the clock origins, the running, device-lost,
// paused and mute flags, the twelve buses (bus 0's final gain is its volume x "s_master_headroom"),
// the listener, the table of up to 64 mixer channels and "sound_manager::update_lock", and it owns
// the mix routine that sums the playing channels into one block. The device class adds the output
// device, the mixing thread and the output ring.
//
// Not here yet: the caches and their read queue, the sound library ("sounds.bin", so load_metadata
// does nothing), voices and handles, occlusion, the environment unit (reverb and echo), the panning
// tables, music, and the suspend and resume of the music player.
//
// Threads: init, shutdown, update and the option setters run on the game thread; mix runs on the
// mixing thread. Both sides hold update_lock while they touch the channels.
#pragma once

#include "sound/manager/sound_end_queue.h"
#include "sound/manager/sound_event.h"
#include "sound/manager/sound_schemes.h"

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

#include <atomic>
#include <cstdint>

class anim_resource_manager;
class mixer_channel;
class sound_ref;
class sound_instance;
class sound_source;
struct sound_params;
struct sound_scheme_set;
class str_shared;
struct mix_buffer;

// The four words init is given.
struct sound_init_config {
    uint32_t channels = 0;    // mixer channels (at most 64 are made)
    uint32_t l1_cache_mb = 0; // first-level cache of decoded pages
    uint32_t l2_cache_mb = 0; // second-level cache of whole files
    float min_volume = 0.0f;  // minimum audible volume
};

// Microsecond clocks of the sound system; tests give their own.
class sound_clock {
  public:
    virtual uint64_t real_us() = 0;
    virtual uint64_t game_us() = 0;

  protected:
    ~sound_clock() = default;
};

// The float buffers the mix routine works in, sized by the device class at device start.
struct sound_mix_buffers {
    mix_buffer* dry;       // multichannel sum of the positional channels
    mix_buffer* stereo;    // planar sum of the non-positional channels (and later reverb and music)
    mix_buffer* final_mix; // what becomes the output block
};

class sound_manager {
  public:
    static constexpr uint32_t max_channels = 64;
    static constexpr uint32_t bus_count = 12;
    // Headroom of the final mix against clipping.
    static constexpr float final_scale = 0.95f;

    // clock null: the platform's counter for both clocks.
    explicit sound_manager(sound_clock* clock = nullptr);

    // Resolves a sound name into a reference for later playing, replacing what it held; an empty
    // name leaves it empty. There is no sound library yet: the reference keeps the name alone.
    static void find(const str_shared& name, sound_ref& out);
    // Starts the sound `ref` names with the parameters for the owner, which then holds the playing
    // sound (what it held is released first). There is no mixer path for it yet: the playing sound
    // keeps the request and the filter it plays through. False, and nothing held, for a reference
    // without a name.
    virtual bool play(sound_ref& ref, const sound_params& params, uint8_t filter = 0,
                      const weak_ref& owner = weak_ref());
    // Moves every playing sound on to where the game clock puts it (a delayed one reads a negative
    // position until it starts); a sound that is not looped and has played its length ends (state
    // 3) and its end callback is queued for the game thread. Stopped and finished sounds are
    // forgotten. Game thread, once a frame.
    void advance_sounds();
    // The end callbacks of sounds that ended, called on the game thread.
    sound_end_queue& end_queue() { return ends_; }
    // The level's per-update exchange: *events becomes the hearing events posted since the last
    // exchange (what it held is let go of) and *callbacks the end callbacks due now; either may be
    // null. A sound posts an event when it starts (past its start offset) and again each time its
    // source record's interval passes; a sound without a source record posts none.
    void flush(u_vector<sound_event>* events, u_vector<delegate>* callbacks);
    uint32_t pending_events();
    // The clocks sounds run on; the engine gives its own before init (null: the platform counter).
    void set_clock(sound_clock* clock);
    // The platform counter as both clocks.
    static sound_clock* platform_clock();
    // The scheme set of that name, or null.
    ref_ptr<sound_scheme_set> find_scheme_set(const str_shared& name) const;
    // Adds a set (a later set of the same name is not found); false when the list cannot grow.
    bool add_scheme_set(sound_scheme_set* set);
    virtual ~sound_manager();
    sound_manager(const sound_manager&) = delete;
    sound_manager& operator=(const sound_manager&) = delete;

    virtual bool init(const sound_init_config& config);
    virtual void shutdown();
    // Reads "sounds.bin"; the library is not built yet, so nothing is read.
    virtual bool load_metadata();
    // Once a frame, after the camera: the listener's position, direction and up vector.
    virtual void update(const vec3f& position, const vec3f& direction, const vec3f& up);
    // The per-frame volume step, with the elapsed seconds (run by update).
    virtual void update_volumes(float seconds);

    virtual void set_paused(bool on) { paused_.store(on, std::memory_order_relaxed); }
    virtual void set_mute(bool on) { muted_.store(on, std::memory_order_relaxed); }
    virtual void set_time_scale(float s) { time_scale_ = s; }
    virtual void stop_all(void*, void*) {}
    // The level's background music theme with its volume, fade-in and fade-out values; the music
    // player takes the name from here once it exists.
    virtual void start_music_theme(const str_shared& name, float volume, float fade_in, float fade_out) {
        music_theme_ = name;
        (void)volume, (void)fade_in, (void)fade_out;
    }
    const str_shared& music_theme() const { return music_theme_; }
    // The game's volume (the camera tracks' and the engine's factors over its floor) and the two
    // mix factors the camera tracks set, once a frame from the camera manager.
    virtual void set_game_volume(float v) { game_volume_ = v; }
    float game_volume() const { return game_volume_; }
    virtual void set_mix_factor(uint32_t i, float v) {
        if (i < 2) mix_factor_[i] = v;
    }
    float mix_factor(uint32_t i) const { return i < 2 ? mix_factor_[i] : 1.0f; }

    // Speech languages: the list the speech may be in (empty: any) and the current one ("us" until
    // one is set). An id the non-empty list lacks logs "Unsupported language: %s" and changes
    // nothing. The bound animation manager learns every language applied, so that its FaceFX actors
    // follow.
    const u_vector<str_shared>& speech_languages() const { return speech_languages_; }
    void set_speech_languages(const u_vector<str_shared>& list);
    const str_shared& speech_language() const { return speech_language_; }
    virtual bool set_speech_language(const str_shared& id);
    bool has_speech_language(const str_shared& id) const;
    // Tells m the current language at once and every later one.
    void bind_animation(anim_resource_manager* m);

    const sound_init_config& configuration() const { return config_; }
    bool is_running() const { return running_.load(std::memory_order_acquire); }
    bool device_lost() const { return device_lost_.load(std::memory_order_acquire); }
    bool paused() const { return paused_.load(std::memory_order_relaxed); }
    bool muted() const { return muted_.load(std::memory_order_relaxed); }
    float time_scale() const { return time_scale_; }
    // Load flags the map loader sets.
    uint8_t load_flags[2] = {0, 0};

    // The mixer channels, made by init (count from the configuration, at most 64).
    uint32_t channel_count() const { return channel_count_; }
    mixer_channel* channel(uint32_t i) const { return i < channel_count_ ? channels_[i] : nullptr; }
    // Makes `count` channels (at most 64) with their indices when none exist; false when the heap
    // refused one (the channels made so far stay).
    bool create_channels(uint32_t count);

    // Bus 0's final gain as the last update left it.
    float final_gain() const { return bus_final_[0]; }

    named_lock& update_lock() { return update_lock_; }

    // One block: every channel in state 3 into the stereo and multichannel sums, those into the
    // final mix of `frames` frames, scaled by bus 0's final gain x 0.95 (0 while muted). Runs on the
    // mixing thread under the update lock; allocates nothing.
    void mix(const sound_mix_buffers& buffers, uint32_t frames);

    const vec3f& listener_position() const { return listener_pos_; }

    // ---- sound sources (the videos' sound tracks), their buses, and the level's occlusion ----
    // The sound file "content\sounds\" + name + ".vba" (Ogg Vorbis) as a new source with one
    // reference for the caller; null, with a line, when it is missing or no Vorbis stream.
    virtual ref_ptr<sound_source> find_source(const char* name);
    // Starts the source with the request (flags, volume, position or none, bus, variant); false for
    // none. No output plays it yet: it runs on the real clock.
    virtual bool play_source(sound_source* s, uint32_t flags, float volume, const vec3f* position,
                             uint32_t bus, const str_shared& variant);
    // The sources' clocks as of now (finished ones read state 3); counted for the callers.
    virtual void update_sources() { source_updates_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t source_updates() const { return source_updates_.load(std::memory_order_relaxed); }
    // The listener alone (update also steps the volumes).
    virtual void set_listener(const vec3f& position, const vec3f& forward, const vec3f& up);
    const vec3f& listener_direction() const { return listener_dir_; }
    // The option flag an async video sets, and the global volume it keeps.
    virtual void set_option_flag(bool on) { option_flag_.store(on, std::memory_order_relaxed); }
    bool option_flag() const { return option_flag_.load(std::memory_order_relaxed); }
    virtual void set_global_volume(float v) { global_volume_.store(v, std::memory_order_relaxed); }
    float global_volume() const { return global_volume_.load(std::memory_order_relaxed); }
    // Buses 1 to 11 except the videos' bus 4 go silent, or back.
    virtual void mute_buses(bool on);
    bool bus_muted(uint32_t bus) const {
        return bus < bus_count && bus_muted_[bus].load(std::memory_order_relaxed);
    }
    static constexpr uint32_t video_bus = 4;
    // The level's sounds go (a video starts); counted until the sound library holds level sounds.
    virtual void unload_level_sounds() { level_unloads_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t level_sound_unloads() const { return level_unloads_.load(std::memory_order_relaxed); }
    // The level's occlusion block (its data carries its own version): kept whole until the
    // occlusion model reads it, and accepted; null clears it.
    virtual bool load_occlusion(const uint8_t* data, uint32_t size);
    const u_vector<uint8_t>& occlusion_data() const { return occlusion_; }
    // How far a sound at b travels to a hearer at a through the level's openings (sectors of each,
    // 0xFFFF unknown): the straight distance plus 0.001 when direct, when a sector is unknown or
    // both are one, when the straight distance lies outside [min_distance, max_distance), and while
    // no opening is known (the occlusion block is kept, not yet walked: so far always). Any thread.
    virtual float occlusion_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                     float max_distance, float min_distance, bool direct);
    // The real clock sources are timed by (microseconds); any thread.
    uint64_t source_clock_us() { return real_now_us(); }

  protected:
    uint64_t real_now_us();
    uint64_t game_now_us();
    // A sound's clock by its play flags: the game clock for game sounds, else the real one.
    uint64_t clock_of(uint32_t flags);
    // Bus volumes: effective = user volume, bus 0 x "s_master_headroom".
    void update_buses();

    sound_init_config config_;
    sound_clock* clock_;
    uint64_t real_origin_us_ = 0;
    uint64_t game_origin_us_ = 0;
    uint64_t last_real_us_ = 0;
    uint64_t last_game_us_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> device_lost_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> muted_{false};
    float time_scale_ = 1.0f;
    float game_volume_ = 1.0f;
    float mix_factor_[2] = {1.0f, 1.0f};
    u_vector<ref_ptr<sound_scheme_set>> scheme_sets_;
    // The sounds that play, as advance_sounds moves them on; under timed_lock_.
    spin_lock timed_lock_;
    u_vector<ref_ptr<sound_instance>> timed_;
    uint32_t prune_at_ = 64; // the list's length at which play sweeps out what stopped
    sound_end_queue ends_;
    // Hearing events posted by advance_sounds, until the level's exchange; under events_lock_.
    spin_lock events_lock_;
    u_vector<sound_event> events_;
    static constexpr uint32_t max_pending_events = 4096;
    void post_event(sound_instance& s, int64_t game_now_us);

    float bus_volume_[bus_count];
    float bus_final_[bus_count];

    vec3f listener_pos_{0.0f, 0.0f, 0.0f};
    vec3f listener_dir_{0.0f, 0.0f, 1.0f};
    vec3f listener_up_{0.0f, 1.0f, 0.0f};
    bool listener_moved_ = false;
    bool listener_turned_ = false;
    bool zone_evaluated_ = false;

    mixer_channel* channels_[max_channels] = {};
    uint16_t channel_count_ = 0;
    uint32_t output_channels_ = 2;

    named_lock update_lock_{"sound_manager::update_lock"};
    str_shared music_theme_;
    u_vector<str_shared> speech_languages_;
    str_shared speech_language_{"us"};
    anim_resource_manager* speech_anim_ = nullptr;
    std::atomic<uint32_t> source_updates_{0};
    std::atomic<uint32_t> level_unloads_{0};
    std::atomic<bool> option_flag_{false};
    std::atomic<float> global_volume_{1.0f};
    std::atomic<bool> bus_muted_[bus_count] = {};
    u_vector<uint8_t> occlusion_;
};

// The static manager (the device class), constructed on first use in the module phase and
// destroyed at exit.
sound_manager* sound_manager_object();
// The process-wide sound interface, set to sound_manager_object() at start-up.
extern sound_manager* g_sound;
