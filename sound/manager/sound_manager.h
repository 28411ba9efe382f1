// sound_manager: the one object through which the game reaches sound, and the base of the device
// class (xaudio_sound_manager) that the process-wide pointer `g_sound` points at.
//
// Its game interface comes first, in the order of its operations: library items and their pool,
// start and stop, the suspended, loading, muted and paused states, configuration, spoken
// languages, end callbacks, listener and sectors, the twelve buses (user, direct, blend and mute
// volumes; bus 0's final gain also x "s_master_headroom"), world gain, ambient sound and music.
// The constructor of the first manager registers its console commands ("volume", the four
// "s_*_volume" and "lang_sound"). The base also keeps the clock origins, the table of up to 64
// mixer channels and "sound_manager::update_lock", and owns the mix routine that sums the playing
// channels into one block. The device class adds the output device, the mixing thread and the
// output ring.
//
// Play: a handle find_sound bound to a library item plays through a play request (new, then
// active, released when its sound ends), processed by an engine task or by the next update while
// suspended, starting up or without a pool. Processing starts the sound's clock and makes its
// voice; advance_sounds ends the sound once its voice ended (a sound without frames, or any while
// no update steps the voices, ends after its length on the clock). A handle named with the static
// find (the game's, until the library's reader lands) plays by name on the same clock.
//
// Not here yet: occlusion paths, the environment unit (reverb and echo) and the music player
// itself (the music operations go to one once it is installed; until then the manager keeps the
// scheme and theme last asked for, and saves them).
//
// Threads: init, shutdown, update and the option setters run on the game thread; mix runs on the
// mixing thread. Both sides hold update_lock while they touch the channels. play, find_sound and
// the request lists may be used from any thread: the play lock serialises data selection and
// nests the new-request lock; each list has its own lock.
#pragma once

#include "sound/cache/sound_caches.h"
#include "sound/cache/sound_node_pool.h"
#include "sound/manager/sound_end_queue.h"
#include "sound/manager/sound_event.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/loudness_window.h"
#include "sound/manager/sound_sector_query.h"
#include "sound/manager/sound_subtitles.h"
#include "sound/manager/sound_entity_frames.h"
#include "sound/manager/sound_sight_query.h"
#include "sound/occlusion/occlusion_opening.h"
#include "sound/occlusion/occlusion_paths.h"
#include "sound/manager/sound_schemes.h"

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

#include <atomic>
#include <cstdint>

class anim_resource_manager;
class sound_data_handle;
class sound_entry;
class sound_entry_pool;
struct sound_play_request;
class audio_io_queue;
class taskpool;
class sound_source_type_preset;
struct sound_commands;
class mixer_channel;
class sound_voice;
struct mixer_environment;
struct mixer_ray_list;
struct panning_table;
class sound_ref;
class sound_instance;
class sound_source;
struct sound_params;
struct dialog_scheme;
using sound_scheme_set = dialog_scheme;
class str_shared;
struct mix_buffer;
class music_scheme;
class sound_environment;
class archive_stream;
class memory_reader;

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

// What the music player offers the manager: its music operations are forwarded to it.
class sound_music_player {
  public:
    virtual ~sound_music_player() = default;
    virtual void reset() = 0;
    virtual void set_scheme(const str_shared& name) = 0;
    virtual void play_theme(const str_shared& name) = 0;
    virtual void stop(uint32_t fade_out_ms) = 0;
    // A session ends: everything it was asked goes too.
    virtual void stop_everything() { reset(); }
    // The scheme and theme a save keeps; null when the player keeps none (the manager's record of
    // the calls is saved then).
    virtual const str_shared* saved_scheme() const { return nullptr; }
    virtual const str_shared* saved_theme() const { return nullptr; }
    // The manager's per-frame update (game thread).
    virtual void tick() {}
    // The mix routine's share (mixing thread, update lock held): both planes of frames times gain;
    // false, planes untouched, when no music is queued.
    virtual bool mix_out(float* left, float* right, uint32_t frames, float gain) {
        (void)left, (void)right, (void)frames, (void)gain;
        return false;
    }
    // Where the player's feeds are posted (null: nowhere; the last queue lets go of the player).
    virtual void attach_queue(audio_io_queue* q) { (void)q; }
    // The output device stops and starts again.
    virtual void suspend() {}
    virtual void resume() {}
};

// The debug display's counters.
struct sound_stats {
    uint32_t channels = 0;        // mixer channels made
    uint32_t channels_active = 0; // of them, mixing now
    uint32_t playing = 0;         // sounds moved on by advance_sounds
    uint32_t events = 0;          // hearing events waiting for the level
    uint32_t callbacks = 0;       // end callbacks waiting for the game thread
    uint32_t items = 0;           // sound items of the library
};

// A snapshot of the mixer's work (the debug display): the counters are those since the last
// snapshot, which clears them.
struct sound_statistics {
    uint32_t channels_busy = 0; // mixer channels in any state but idle
    uint32_t reserved = 0;
    uint32_t voices = 0; // voices the update runs and those waiting for it
    uint32_t fills = 0;  // channels with a fill in flight
    uint32_t l1_hits = 0, l1_misses = 0;
    uint32_t l2_hits = 0, l2_loads = 0;
    uint32_t plays = 0;       // play requests processed
    float bus_gains[12] = {}; // each bus's final gain as the last update left it
};

// What the sound side asks of the engine that runs it.
class sound_engine_state {
  public:
    // While the engine starts up, play requests wait for the next update instead of a task.
    virtual bool starting_up() = 0;

  protected:
    ~sound_engine_state() = default;
};

// The float buffers the mix routine works in, sized by the device class at device start.
struct sound_mix_buffers {
    mix_buffer* dry;              // multichannel sum of the positional channels
    mix_buffer* stereo;           // planar sum of the non-positional channels (and later reverb and music)
    mix_buffer* final_mix;        // what becomes the output block
    mix_buffer* music = nullptr;  // the music player's two planes (none: no music is mixed)
    mix_buffer* reverb = nullptr; // the reverb bus's two planes (none: no reverb is mixed)
};

class sound_manager : public sound_library_view {
  public:
    static constexpr uint32_t max_channels = 64;
    static constexpr uint32_t bus_count = 12;
    // Headroom of the final mix against clipping.
    static constexpr float final_scale = 0.95f;
    static constexpr uint16_t no_sector = 0xFFFF;

    // clock null: the platform's counter for both clocks.
    explicit sound_manager(sound_clock* clock = nullptr);

    // ---- the game interface, in the order of its operations ----
    // Disposes of an item whose count reached zero: a pooled plain item goes back to the pool,
    // any other is deleted.
    virtual void release_entry(sound_entry* item);
    virtual bool init(const sound_init_config& config);
    virtual void shutdown();
    // Reads "content\sounds\sounds.bin" into the library (load_library), logging the time the
    // file and the load took; false when the file is missing or damaged (what loaded stays).
    virtual bool load_metadata();
    // While suspended (a saved game loads, a video plays) the level's bus mix is bypassed and the
    // blends stand still.
    virtual void set_suspended(bool on) { suspended_.store(on, std::memory_order_relaxed); }
    // While loading the music player takes no commands.
    virtual void set_loading(bool on) { loading_.store(on, std::memory_order_relaxed); }
    // While muted the mixer outputs silence.
    virtual void set_muted(bool on) { muted_.store(on, std::memory_order_relaxed); }
    virtual void set_paused(bool on) { paused_.store(on, std::memory_order_relaxed); }
    // A weak reference to the scheme set of that name in *out (empty when none); returns out.
    virtual weak_ref* find_scheme(weak_ref* out, const str_shared* name) const;
    // The configuration init was given.
    virtual const sound_init_config* config() const { return &config_; }
    // Binds the handle to the library's item of that name (weak; selection state 0) and names it;
    // an unknown name empties its item and name. What plays through it is left alone.
    virtual void find_sound(sound_ref* out, const str_shared* name);
    // Starts the sound of the library item `ref` is bound to with the parameters for the owner,
    // which then holds the playing sound (what it held plays on by itself). False, and nothing
    // changed, for a handle bound to no item.
    virtual bool play(sound_ref& ref, const sound_params& params, uint8_t filter = 0,
                      const weak_ref& owner = weak_ref());
    // Name of the data playing the handle would choose (the facial animation finds the line's
    // file by it); empty for a handle without an item.
    virtual void select_data_name(str_shared* out, const sound_ref* ref, const str_shared* key,
                                  const str_shared* language);
    // Spoken languages. set_language requests one (null: none; a name the non-empty supported list
    // lacks logs "Unsupported language: %s" and changes nothing); apply_language makes the request
    // active. Before the library names the supported languages any language is taken.
    virtual void set_language(const char* name);
    virtual const str_shared* language() const { return &language_; }
    virtual const str_shared* requested_language() const { return &requested_language_; }
    virtual const u_vector<str_shared>* languages() const { return &languages_; }
    // No end callback equal to `key` is delivered any more: queued ones are emptied in place and
    // the playing sounds' are cleared.
    virtual void cancel_end_callbacks(const delegate* key);
    // The listener alone (update_listener also steps the volumes).
    virtual void set_listener(const vec3f& position, const vec3f& forward, const vec3f& up);
    // The level's per-update exchange: *events becomes the hearing events posted since the last
    // exchange (what it held is let go of) and *callbacks the end callbacks due now; either may be
    // null. A sound posts an event when it starts (past its start offset) and again each time its
    // source record's interval passes; a sound without a source record posts none.
    virtual void update(u_vector<sound_event>* events, u_vector<delegate>* callbacks);
    virtual void get_stats(sound_stats* out);
    // The snapshot; the five counters (the caches' four and the plays) start again from 0.
    virtual void statistics(sound_statistics* out);
    // The level goes: its background theme stops, its occlusion goes (sounds go straight until the
    // next level's loads), every channel is released and every sound not on the video bus (4)
    // stops with its voice, no end callback or hearing event of it is delivered, the music
    // player's queue is reset and a requested language becomes active.
    virtual void clear_level_data();
    // Direct, blend and target volumes back to 1, blend times to 0, listener sector to none.
    virtual void reset_level_mix();
    // Makes the requested language active (falling back to the first supported one); the bound
    // animation manager follows. Nothing happens when it already is.
    virtual void apply_language();
    // The level's occlusion chunk: u32 version (5), u32 the level's stamp, u32 N sectors (0: the
    // renderer's count and nothing more), N x N route values (u16 first route, u16 count), then
    // the openings, the routes and their opening indices, each u32-counted. Every count is checked
    // against the bytes left and every index against its table; a refused chunk logs one line and
    // leaves no occlusion (sounds go straight). No chunk: one sector, loaded, false.
    virtual bool load_level_occlusion(const uint8_t* data, uint32_t size);
    // The stamp a level's chunk must carry (its level id); the level sets it before its portals load.
    void set_level_stamp(uint32_t stamp) { level_stamp_ = stamp; }
    bool occlusion_loaded() const { return occlusion_loaded_; }
    uint32_t occlusion_sectors() const { return sector_count_; }
    uint32_t route_count() const { return routes_.size(); }
    virtual uint16_t listener_sector() const { return listener_sector_; }
    virtual void set_listener_sector(uint16_t sector) {
        if (sector != listener_sector_) listener_sector_ = sector;
    }
    // How the sound side asks the renderer of its sectors (null: none; every point is in no
    // sector). The listener's sector follows it once the listener moved.
    virtual void set_sector_query(sound_sector_query* query) {
        sector_query_.store(query, std::memory_order_release);
    }
    sound_sector_query* sector_query() const { return sector_query_.load(std::memory_order_acquire); }
    // Where the entities that sounds follow stand (null: sounds stay where they were played; the
    // game installs it). A play placed at an entity (a position with the entity) follows it.
    void set_entity_frames(const sound_entity_frames* f) {
        entity_frames_.store(f, std::memory_order_release);
    }
    const sound_entity_frames* entity_frames() const {
        return entity_frames_.load(std::memory_order_acquire);
    }
    // Moves the sounds that follow entities to where their entities now stand and lets go of those
    // that ended or whose entity is gone; set_listener runs it on the game's thread each frame.
    void follow_entities();
    uint32_t following_count() {
        lock_guard<spin_lock> g(following_lock_);
        return following_.size();
    }
    // What tells the channels' line of sight (null: every sound is in sight; the game installs it).
    void set_sight_query(const sound_sight_query* q) { sight_query_.store(q, std::memory_order_release); }
    const sound_sight_query* sight_query() const { return sight_query_.load(std::memory_order_acquire); }
    // Who shows the subtitles of speech (null: nobody; the user interface installs itself).
    void set_subtitles(sound_subtitles* s) { subtitles_.store(s, std::memory_order_release); }
    sound_subtitles* subtitles() const { return subtitles_.load(std::memory_order_acquire); }
    // Unit direction from the listener towards where the point is heard: along the main route
    // through the level's openings (true), else straight towards it (false); a zero vector at the
    // listener.
    virtual bool occluded_direction(vec3f* out, uint16_t sector, const vec3f& point);
    // How far a sound at b travels to a hearer at a (sectors of each, 0xFFFF unknown): the
    // straight distance plus 0.001 when direct, when a sector is unknown or both are one, when the
    // straight distance lies outside [min_distance, max_distance) and without openings; otherwise
    // the shortest route's effective length through the openings (each divides by what it lets
    // through; the largest float when none is below max_distance). Any thread.
    virtual float occlusion_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                     float max_distance, float min_distance, bool direct);
    // As occlusion_distance, with the straight distance free of the 0.001 (AI and UI measure with it).
    virtual float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float max_distance, float min_distance, bool direct);
    // The cheapest throughput-weighted route between a hearer at a and a sound at b, the routes'
    // own lengths and bends counted: the straight distance where occlusion_distance would go
    // straight, the largest float when no route qualifies.
    virtual float route_cost(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                             float max_distance, float min_distance, bool direct);
    // The ways a sound at position in sector reaches the listener (at most four, main first):
    // one straight path when direct, in the listener's sector or without openings; none and false
    // without occlusion data, for an unknown sector or a pair of sectors no route joins.
    bool find_paths(virtual_source* out, uint32_t& count, uint16_t sector, const vec3f& position,
                    bool direct);
    // Whether the listener sees the point: 0 while paused or without the level's occlusion, 1 within
    // half a metre, else 1 unless the sight query finds the line from the listener blocked (1
    // without one).
    float line_of_sight(const vec3f& position) const;
    // The level's mix of a bus: direct volume and a blend towards a target over seconds, each
    // clamped to [0, 4]. Buses past the twelve are ignored.
    virtual void set_direct_volume(uint8_t bus, float v);
    virtual void set_blend_volume(uint8_t bus, float target, float seconds);
    // The camera's and environment's factor on world sounds, set every frame.
    virtual void set_world_gain(float v) { world_gain_ = v; }
    virtual float master_volume() const { return bus_user_[0]; }
    virtual float music_volume() const { return bus_user_[1]; }
    // Buses 1 to 11 except the videos' bus 4 blend to silence in 0.02 s, or back in 1 s.
    virtual void mute_buses(bool on);
    // The music bus's mute target; `now` takes it at once.
    virtual void mute_music(bool mute, bool now);
    // The level's ambient sound: name, fade-in and fade-out seconds, volume. It is the background
    // theme (one sound): an empty name fades the playing one out.
    virtual void set_ambient(const str_shared* name, float fade_in, float fade_out, float volume);
    virtual const str_shared* ambient() const { return &ambient_name_; }
    virtual void stop_ambient();
    // Stops every sound but those whose play flags say they survive it, resets the music player
    // and forgets the listener sector (a session ends).
    virtual void stop_all();
    // Direct, blend and target volumes to 1, blend times to 0.
    virtual void reset_bus_blend();
    // Kept (the saved state's "scheme" and "theme"; a stop forgets the theme) and forwarded to the
    // music player when there is one.
    virtual void music_set_scheme(const str_shared* name);
    virtual void music_play_theme(const str_shared* name);
    virtual void music_stop(uint32_t fade_out_ms);
    virtual float world_gain() const { return world_gain_; }
    // Once a frame, after the camera: the listener's position, direction and up vector; the bus
    // fades and the volume step follow.
    virtual void update_listener(const vec3f& position, const vec3f& direction, const vec3f& up);
    // The game's per-frame hand-over: stages the listener beside the zone's acoustics that
    // set_zone_acoustics staged, and runs the update on them at once when `now` (or without a task
    // pool), else as a task of the pool. At most one update is queued: a call while one waits only
    // restages what it will read. The device watch runs on the caller's thread. Any thread.
    void set_listener(const vec3f& position, const vec3f& direction, const vec3f& up, bool now);
    // Returns once no queued update is left, running what is queued meanwhile (shutdown, tests).
    void finish_update();
    // Updates the pool has run (tests and diagnostics).
    uint32_t updates_run() const { return updates_run_.load(std::memory_order_relaxed); }
    // The staged listener position, for the game's threads (the update's own copy is
    // listener_position).
    vec3f listener_view();
    // The per-frame volume step, with the elapsed seconds (run by update_listener): the loudness
    // window over the bound channels sets their window gains.
    virtual void update_volumes(float seconds);
    // Stops a lost output device and starts it again; the caller's thread, before each update.
    virtual void device_watch() {}

    // ---- beside the interface ----
    // Moves every playing sound on to where the game clock puts it (a delayed one reads a negative
    // position until it starts); a sound that is not looped and has played its length ends (state
    // 3) and its end callback is queued for the game thread. Stopped and finished sounds are
    // forgotten. Game thread, once a frame.
    void advance_sounds();
    // The end callbacks of sounds that ended, called on the game thread.
    sound_end_queue& end_queue() { return ends_; }
    uint32_t pending_events();
    // The clocks sounds run on; the engine gives its own before init (null: the platform counter).
    void set_clock(sound_clock* clock);
    // Both clocks at once: microseconds since init on the real clock, the game clock's microseconds.
    sound_clock_snapshot clock_snapshot() {
        return {real_now_us() - real_origin_us_, int64_t(game_now_us()), 1};
    }
    // The platform counter as both clocks.
    static sound_clock* platform_clock();
    // The scheme set of that name, or null.
    ref_ptr<sound_scheme_set> find_scheme_set(const str_shared& name) const;
    // Adds a set (a later set of the same name is not found); false when the list cannot grow.
    bool add_scheme_set(sound_scheme_set* set);
    // The music schemes the player plays, by name (the first of a name is found); add takes a
    // reference.
    ref_ptr<music_scheme> find_music_scheme(const str_shared& name) const;
    bool add_music_scheme(music_scheme* scheme);
    // The music player the music operations go to (owned; null: none). The manager makes the base
    // player; the output device's replaces it.
    void set_music_player(sound_music_player* p);
    sound_music_player* music_player() const { return music_; }
    // The listener's reverb and echo: the presets the library read and the two slots. Made by init
    // (or the library's reader, whichever is first).
    sound_environment& acoustics();
    // The reverb and echo of the sound zone around the listener, with their levels; the next
    // listener update selects them.
    virtual void set_zone_acoustics(const str_shared& reverb, float reverb_level, const str_shared& echo,
                                    float echo_level);
    // The data a music theme's item plays (its decoded pages), chosen as a play would.
    sound_data_handle* select_music_data(sound_entry* item);
    // The 43 source type presets in number order, and the pool of plain items.
    sound_source_type_preset* presets() { return presets_; }
    sound_entry_pool& item_pool() { return *item_pool_; }
    // The library's item table, sorted by the address of the names; add_item takes a reference
    // and keeps the order. Null for a name not in it.
    bool add_item(sound_entry* item);
    sound_entry* find_entry(const str_shared& name) const override;
    sound_entry* item_at(uint32_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    // The library from an archive of "sounds.bin"'s sections in their order: the languages, the 43
    // presets, the entries ("sound_params") with the mask groups, then the dialog schemes (from
    // `second` when given), and the counts of the reverb, echo and music sections (their records
    // are the environment unit's and the music player's). Counts are capped by the bytes left; a
    // refused entry logs one line and the rest loads; a damaged section ends the load there
    // (false). What the library held before goes first.
    bool load_library(archive_stream& ar, archive_stream* second = nullptr);
    // As load_library over a whole file, which is kept for the language switch's second reading.
    bool load_library_file(ref_ptr<memory_reader> file);
    // A new entry of the record's type named `name`, put into the table in its order; one
    // reference for the caller, null when the heap refused it.
    sound_entry* create_entry(uint32_t type, const str_shared& name);
    // Scheme counts of the sections kept for the environment unit and the music player.
    uint32_t effect_preset_count() const { return effect_presets_; }
    uint32_t echo_preset_count() const { return echo_presets_; }
    uint32_t music_scheme_count() const { return music_schemes_; }
    uint32_t scheme_count() const { return scheme_sets_.size(); }
    // Plain entries that speak in the active language.
    uint32_t localized_count() const;
    // Reads "content\sounds\sounds.pf" (a sound name a line) and caches the files of the plain
    // entries without a language it names into the second-level cache; names the library lacks,
    // localizable or composite entries are skipped. The count cached.
    virtual uint32_t prefetch();
    // The same over the list's bytes.
    uint32_t prefetch_list(const char* text, uint32_t size);
    // The two caches, made by init and emptied by shutdown.
    sound_cache_L1& cache_l1() { return l1_; }
    sound_cache_L2& cache_l2() { return l2_; }
    // Raised when a switch made another language active; whoever reacts lowers it.
    std::atomic<bool> speech_language_changed{false};
    uint32_t item_count() const { return items_.size(); }
    // The engine's languages that have sounds, which the library's load takes as the supported
    // ones (empty: any language is taken).
    void set_supported_languages(const u_vector<str_shared>& list);
    bool supports_language(const str_shared& id) const;
    // Tells m the active language at once and every later one.
    void bind_animation(anim_resource_manager* m);
    // The queue sources and music post their reads to: made by init, gone at shutdown (null
    // outside, or when the heap refused it).
    audio_io_queue* read_queue() const { return read_queue_; }
    // Where play requests are processed: the engine's task pool (null: by the next update).
    void set_task_pool(taskpool* pool) { tasks_ = pool; }
    // The engine's state (null: never starting up).
    void set_engine_state(sound_engine_state* e) { engine_state_ = e; }
    // Requests waiting for their first update, and those processed and playing; tasks pushed.
    uint32_t new_request_count();
    uint32_t active_request_count();
    uint32_t request_tasks() const { return request_tasks_.load(std::memory_order_relaxed); }
    // A copy of the new requests' instances, oldest first (tests and the debug display).
    u_vector<ref_ptr<sound_instance>> new_request_instances();
    // Moves the new requests to the active ones, processes those no task has, and releases the
    // active ones whose sound ended. Run by advance_sounds and update_listener.
    void service_requests();
    // The commands this manager registered (null for every manager but the first alive).
    const sound_commands* commands() const { return commands_; }
    virtual ~sound_manager();
    sound_manager(const sound_manager&) = delete;
    sound_manager& operator=(const sound_manager&) = delete;

    virtual void set_time_scale(float s) { time_scale_ = s; }
    // The background theme last set.
    const str_shared& music_theme() const { return music_theme_; }
    // The two mix factors the camera tracks set, once a frame from the camera manager.
    virtual void set_mix_factor(uint32_t i, float v) {
        if (i < 2) mix_factor_[i] = v;
    }
    float mix_factor(uint32_t i) const { return i < 2 ? mix_factor_[i] : 1.0f; }

    bool is_running() const { return running_.load(std::memory_order_acquire); }
    bool device_lost() const { return device_lost_.load(std::memory_order_acquire); }
    bool paused() const { return paused_.load(std::memory_order_relaxed); }
    bool muted() const { return muted_.load(std::memory_order_relaxed); }
    bool suspended() const { return suspended_.load(std::memory_order_relaxed); }
    bool loading() const { return loading_.load(std::memory_order_relaxed); }
    float time_scale() const { return time_scale_; }
    // Set by the map loader while the campaign's first level loads.
    uint8_t start_level_load = 0;

    // The mixer channels, made by init (count from the configuration, at most 64).
    uint32_t channel_count() const { return channel_count_; }
    mixer_channel* channel(uint32_t i) const { return i < channel_count_ ? channels_[i] : nullptr; }
    // Makes `count` channels (at most 64) with their indices when none exist; false when the heap
    // refused one (the channels made so far stay).
    bool create_channels(uint32_t count);

    // The voices: a processed play makes one (pending), the per-frame update moves them to the
    // active ones, updates each, steps every channel and retires the voices that are done.
    uint32_t voice_count();
    // The update's random step (the voices' recheck times); update thread.
    uint32_t next_random() {
        random_ = random_ * 1103515245u + 12345u;
        return random_;
    }
    // The voices the update runs (update thread, tests and the debug display).
    const u_vector<ref_ptr<sound_voice>>& voices() const { return voices_; }
    // Every voice's per-frame update and every channel's step, with the frame's seconds. Run by
    // update_listener under the update lock.
    void update_voices(float dt);
    // What the channels' per-frame step reads (the listener, the panning tables, the caches).
    const mixer_environment& environment() const { return *environment_; }
    // The speaker layout of the output: the device's table is built for it, the stereo one beside.
    bool build_panning(uint32_t speakers);
    const panning_table* device_panning() const { return device_panning_; }
    const panning_table* stereo_panning() const { return stereo_panning_; }
    // The level's sound openings (the occlusion data's reader adds them; a level's end clears
    // them). set_portal_throughput fades the first of that name to value (clamped to [0, 1]) over
    // seconds (clamped to [0.001, 1000]) and sets whether the renderer culls by it; false for an
    // unknown name. reset_portal_throughputs gives the renderer each culling opening's throughput,
    // then opens them all with culling on. step_portals moves the fades on (not while paused) and
    // hands the culling openings' throughputs to the renderer.
    bool add_opening(const occlusion_opening& o);
    void clear_openings();
    uint32_t opening_count() const { return openings_.size(); }
    const occlusion_opening* opening(uint32_t i) const {
        return i < openings_.size() ? &openings_[i] : nullptr;
    }
    virtual bool set_portal_throughput(const str_shared* name, float value, float seconds, bool geom_culling);
    virtual void reset_portal_throughputs();
    void step_portals(float dt);
    // The saved state (the third record of the level's active state): "portal_throughputs" (each
    // opening's "value", "smooth", "speed", "geom_culling"; a count other than the level's restores
    // the openings both hold, one the bytes left cannot hold is damage), "bus_volumes"
    // (12, then each bus's "direct_vol", "blend_vol", "blend_vol_target", "blend_vol_time") and the music
    // "scheme" and "theme". load_state applies nothing of a damaged record (false); a saved scheme is set
    // again, then its theme.
    void save_state(archive_stream& ar);
    bool load_state(archive_stream& ar);
    const str_shared& music_scheme_name() const { return music_scheme_; }
    const str_shared& music_play_theme_name() const { return music_play_theme_; }
    // The level's background theme: one looped sound at the listener with its fade-in and fade-out
    // seconds and volume; a new theme starts at the old one's play position while the old fades out.
    virtual void set_background_theme(const str_shared& name, float fade_in, float fade_out, float volume);
    sound_ref& background_theme() { return *theme_ref_; }

    // Bus 0's final gain as the last update left it.
    float final_gain() const { return bus_final_[0]; }
    // A bus's values as the last update left them (1 past the buses).
    float bus_gain(uint32_t bus) const { return bus < bus_count ? bus_final_[bus] : 1.0f; }
    float user_volume(uint32_t bus) const { return bus < bus_count ? bus_user_[bus] : 1.0f; }
    float direct_volume(uint32_t bus) const { return bus < bus_count ? bus_direct_[bus] : 1.0f; }
    float blend_volume(uint32_t bus) const { return bus < bus_count ? bus_blend_[bus] : 1.0f; }
    float blend_target(uint32_t bus) const { return bus < bus_count ? bus_blend_target_[bus] : 1.0f; }
    float blend_time(uint32_t bus) const { return bus < bus_count ? bus_blend_time_[bus] : 0.0f; }
    float mute_gain(uint32_t bus) const { return bus < bus_count ? bus_mute_[bus] : 1.0f; }
    float mute_target(uint32_t bus) const { return bus < bus_count ? bus_mute_target_[bus] : 1.0f; }
    float ambient_fade_in() const { return ambient_fade_in_; }
    float ambient_fade_out() const { return ambient_fade_out_; }
    float ambient_volume() const { return ambient_volume_; }
    sound_ref& ambient_sound() { return *theme_ref_; }
    // The loudness window as the last update left it.
    const loudness_window& window() const { return window_; }
    // A bound channel's spoken level at the listener (its item's spl, its preset's distance law at
    // the channel's distance, its volume).
    float channel_level(const mixer_channel& c) const;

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
    const vec3f& listener_direction() const { return listener_dir_; }
    // The option flag an async video sets, and the global volume it keeps.
    virtual void set_option_flag(bool on) { option_flag_.store(on, std::memory_order_relaxed); }
    bool option_flag() const { return option_flag_.load(std::memory_order_relaxed); }
    virtual void set_global_volume(float v) { global_volume_.store(v, std::memory_order_relaxed); }
    float global_volume() const { return global_volume_.load(std::memory_order_relaxed); }
    // Whether the bus is blending to silence (mute_buses).
    bool bus_muted(uint32_t bus) const { return bus < bus_count && bus_blend_target_[bus] < 1e-7f; }
    static constexpr uint32_t video_bus = 4;
    // The level's sounds go (a video starts); counted until the sound library holds level sounds.
    virtual void unload_level_sounds() { level_unloads_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t level_sound_unloads() const { return level_unloads_.load(std::memory_order_relaxed); }
    // The real clock sources are timed by (microseconds); any thread.
    uint64_t source_clock_us() { return real_now_us(); }

  protected:
    // Lets go of the item table and the schemes.
    void release_items();
    // Makes `language_` the requested language when supported, else the first supported one
    // (logged).
    void validate_language();
    // Reads the entry records again into the localizable plain entries (the new language's facts).
    void reload_localized();
    // The library path of play; the data of the override item, else the source's choice.
    bool play_item(sound_ref& ref, const sound_params& params, uint8_t filter, const weak_ref& owner);
    sound_data_handle* select_for_play(sound_entry* source, uint32_t* selection, const sound_params& params,
                                       const str_shared& language);
    ref_ptr<sound_instance> make_instance(const sound_params& params, sound_data_handle* data,
                                          uint8_t filter);
    // The handle's part of a play taken from its sound: the length it plays (the asked duration
    // within the sound's, a millisecond at least), its start offset within it, a stereo file at
    // the listener, speech's weight, and bus 255 as the sound's preset's bus.
    static void shape_instance(sound_instance& s, const sound_entry_plain* plain,
                               const sound_source_type_preset* presets);
    bool append_request(sound_instance* instance, sound_data_handle* data);
    static void process_request_task(void* request);
    void process_request(sound_play_request* r);
    // Today's processing: the sound's clock starts now and advance_sounds moves it on.
    void start_timing(sound_instance* s, const sound_params& params);
    void track(sound_instance* s);
    uint64_t real_now_us();
    uint64_t game_now_us();
    // A sound's clock by its play flags: the game clock for game sounds, else the real one.
    uint64_t clock_of(uint32_t flags);
    // The bus fades by dt seconds (blends unless suspended, mutes), then final = user x mute, and
    // unless suspended x direct x blend; bus 0 also x "s_master_headroom".
    void update_buses(float dt);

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
    std::atomic<bool> suspended_{false};
    std::atomic<bool> loading_{false};
    float time_scale_ = 1.0f;
    float world_gain_ = 1.0f;
    float mix_factor_[2] = {1.0f, 1.0f};
    // Sorted by the address of the scheme's name.
    u_vector<ref_ptr<sound_scheme_set>> scheme_sets_;
    u_vector<str_shared> engine_languages_;
    sound_cache_L1 l1_;
    sound_cache_L2 l2_;
    ref_ptr<memory_reader> library_file_;
    spin_lock library_lock_;
    uint32_t effect_presets_ = 0;
    std::atomic<sound_environment*> acoustics_{nullptr};
    // What the game staged for the next update (listener, the zone's acoustics); under stage_lock_.
    spin_lock stage_lock_;
    vec3f staged_pos_{0.0f, 0.0f, 0.0f};
    vec3f staged_dir_{0.0f, 0.0f, 1.0f};
    vec3f staged_up_{0.0f, 1.0f, 0.0f};
    str_shared zone_reverb_, zone_echo_;
    float zone_reverb_level_ = 0.0f, zone_echo_level_ = 0.0f;
    // 1 from the push of the update task until it has run.
    std::atomic<uint32_t> update_pending_{0};
    std::atomic<uint32_t> updates_run_{0};
    static void update_task(void* self);
    // The update's body, after the device watch.
    void step_frame(const vec3f& position, const vec3f& direction, const vec3f& up);
    uint32_t echo_presets_ = 0;
    uint32_t music_schemes_ = 0;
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

    // The buses: final gain, user volume (the console's), the level's direct and blend volumes
    // with the blend's target and seconds, and the mute gain with its target.
    float bus_final_[bus_count];
    float bus_user_[bus_count];
    float bus_direct_[bus_count];
    float bus_blend_[bus_count];
    float bus_blend_target_[bus_count];
    float bus_blend_time_[bus_count];
    float bus_mute_[bus_count];
    float bus_mute_target_[bus_count];
    uint16_t listener_sector_ = no_sector;
    std::atomic<sound_sector_query*> sector_query_{nullptr};
    std::atomic<sound_subtitles*> subtitles_{nullptr};
    std::atomic<const sound_entity_frames*> entity_frames_{nullptr};
    std::atomic<const sound_sight_query*> sight_query_{nullptr};
    // The playing sounds that follow an entity.
    spin_lock following_lock_;
    u_vector<ref_ptr<sound_instance>> following_;
    str_shared ambient_name_;
    float ambient_fade_in_ = 5.0f;
    float ambient_fade_out_ = 5.0f;
    float ambient_volume_ = 0.0f;
    loudness_window window_;
    sound_music_player* music_ = nullptr;
    sound_source_type_preset* presets_ = nullptr;
    sound_entry_pool* item_pool_ = nullptr;
    // Sorted by the address of the item's name; item_keys_ holds those addresses beside them, so
    // a lookup's binary search reads one contiguous array instead of every item it passes.
    u_vector<sound_entry*> items_;
    u_vector<uint64_t> item_keys_;
    void rebuild_item_keys();
    sound_commands* commands_ = nullptr;
    // Held while a play chooses its data; the new-request lock nests inside it.
    spin_lock play_lock_;
    spin_lock new_lock_;
    spin_lock active_lock_;
    u_vector<ref_ptr<sound_play_request>> new_requests_;
    u_vector<ref_ptr<sound_play_request>> active_requests_;
    taskpool* tasks_ = nullptr;
    sound_engine_state* engine_state_ = nullptr;
    audio_io_queue* read_queue_ = nullptr;
    std::atomic<uint32_t> request_tasks_{0};
    std::atomic<uint32_t> plays_processed_{0};

    vec3f listener_pos_{0.0f, 0.0f, 0.0f};
    vec3f listener_dir_{0.0f, 0.0f, 1.0f};
    vec3f listener_up_{0.0f, 1.0f, 0.0f};
    bool listener_moved_ = false;
    bool listener_turned_ = false;
    bool zone_evaluated_ = false;

    mixer_channel* channels_[max_channels] = {};
    // Voices made by processed plays (pending, under voices_lock_) and those the update runs
    // (update lock).
    spin_lock voices_lock_;
    u_vector<ref_ptr<sound_voice>> pending_voices_;
    u_vector<ref_ptr<sound_voice>> voices_;
    // Once an update stepped the voices, a voiced sound waits for its voice to end it.
    std::atomic<bool> voices_stepped_{false};
    // The update's ordering of voices_ by priority, kept between frames so that it allocates only
    // when the list grows.
    struct voice_rank {
        float priority;
        uint32_t index;
    };
    u_vector<voice_rank> ranks_;
    u_vector<ref_ptr<sound_voice>> ranked_;
    // One library entry a frame, in turn: the decoded pages of a sound nobody plays go back to
    // the cache (update under its lock).
    uint32_t library_cursor_ = 0;
    void age_library();
    mixer_environment* environment_ = nullptr;
    // The channels' line-of-sight asks of the frame, answered after their steps.
    mixer_ray_list* rays_ = nullptr;
    panning_table* device_panning_ = nullptr;
    panning_table* stereo_panning_ = nullptr;
    sound_ref* theme_ref_ = nullptr;
    uint32_t random_ = 0x2545F491u;
    void make_voice(sound_instance* s, sound_data_handle* data);
    void clear_voices();
    uint16_t channel_count_ = 0;
    uint32_t output_channels_ = 2;

    named_lock update_lock_{"sound_manager::update_lock"};
    str_shared music_theme_;
    str_shared music_scheme_;
    u_vector<ref_ptr<music_scheme>> music_scheme_list_;
    str_shared music_play_theme_;
    u_vector<str_shared> languages_;
    str_shared language_{"us"};
    str_shared requested_language_{"us"};
    anim_resource_manager* speech_anim_ = nullptr;
    std::atomic<uint32_t> source_updates_{0};
    std::atomic<uint32_t> level_unloads_{0};
    std::atomic<bool> option_flag_{false};
    std::atomic<float> global_volume_{1.0f};
    // The channels' way to the routes: find_paths, from the per-frame step.
    struct channel_path_finder final : mixer_path_finder {
        sound_manager* owner = nullptr;
        bool channel_paths(virtual_source* out, uint32_t& count, uint16_t sector,
                           const vec3f& position) override {
            return owner->find_paths(out, count, sector, position, false);
        }
    };
    channel_path_finder path_finder_;
    // Fills q with the routes between the two sectors; false where the answer is the straight one.
    bool route_query(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b, float max_distance,
                     float min_distance, bool direct, float straight_length, occlusion_query& q) const;
    u_vector<occlusion_opening> openings_;
    // The level's routes between sectors: the value for (hearer's sector a, sound's sector b) sits
    // at N x b + a, its low half the first route, its high half their count.
    u_vector<uint32_t> route_matrix_;
    u_vector<occlusion_route> routes_;
    u_vector32<uint16_t> route_portals_;
    uint32_t sector_count_ = 0;
    uint32_t level_stamp_ = 0xFFFFFFFFu;
    bool occlusion_loaded_ = false;
};

// The static manager (the device class), constructed on first use in the module phase and
// destroyed at exit.
sound_manager* sound_manager_object();
// The process-wide sound interface, set to sound_manager_object() at start-up.
extern sound_manager* g_sound;
// find_sound on the process-wide manager; without one (tools, tests without sound) the handle is
// bound to nothing and keeps the name alone, so that a record read and saved again keeps it.
void sound_find(sound_ref& out, const str_shared& name);
