// Engine-setting action blocks: "actions/engine/set env layer" makes the named layer current in
// the named sound zone of the level; "actions/engine/view distance" moves the view distance to
// "distance" over "time" ms (0: at once); "actions/engine/portal throughput" fades the named sound
// opening's throughput. Each has one input, "activate", and no outputs. The music blocks
// ("actions/set music scheme", "actions/play music theme", "actions/stop music") hand their value
// to the sound manager's music and signal "finish".
//
// The level and the view live above this module: the game installs what the blocks call.
#pragma once

#include "vs/u_vs_core/base_action.h"

#include <cstdint>

#include "vs/u_vs_core/block_fields.h"

#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/vs_block.h"

class block_registry;

class vs_engine_ops {
  public:
    // Nothing when the level has no zone of that name.
    virtual void set_zone_layer(const str_shared& zone, const str_shared& layer) = 0;
    virtual void set_view_distance(float distance, uint32_t time_ms) = 0;
    // Fades the named sound opening's throughput; nothing for an unknown name.
    virtual void set_portal_throughput(const str_shared& portal, float value, float seconds,
                                       bool geom_culling) = 0;
    // The music: nothing without a music player.
    virtual void set_music_scheme(const str_shared& scheme) = 0;
    virtual void play_music_theme(const str_shared& theme) = 0;
    virtual void stop_music(uint32_t fade_out_ms) = 0;
    // A bus's level mix moves to the volume (the sound manager keeps it within 0 to 4) over the
    // seconds; the caller has checked the bus.
    virtual void set_bus_volume(uint8_t bus, float volume, float seconds) = 0;
    // The level's background music: name, fade-in and fade-out seconds, volume.
    virtual void set_background_music(const str_shared& name, float fade_in, float fade_out,
                                      float volume) = 0;
    // The game's leaderboard: the value added to the local and the session score (the best score
    // follows the session's); the local score back to 0. Nothing without a running leaderboard.
    virtual void add_leaderboard_score(uint32_t value) = 0;
    virtual void start_local_score() = 0;
    // The local score (since the last start) and the session score; false without a running
    // leaderboard.
    virtual bool leaderboard_scores(int32_t& local, int32_t& session) {
        (void)local, (void)session;
        return false;
    }
    // The render front end's frame-rate measurement: started, then its frames per second and the
    // current quality level (0 to 3); false when no game runs.
    virtual void start_fps_measure() = 0;
    virtual bool measure_fps(float& fps, int32_t& quality) = 0;
    // No user configuration existed as the engine started: the one run that takes a suggestion.
    virtual bool first_run() = 0;
    // The named texture streams in whole ahead of its use.
    virtual void prestream_texture(const str_shared& name) = 0;
    // The level's portal names in the render front end's order, appended (empty names kept).
    virtual void portal_names(u_vector<str_shared>& out) = 0;
    // The weather preset of that name, shown at once or blended in over seconds; on_end is called
    // through the delayed-call queue at the blend's end (never for at_once). False for an unknown
    // name or without a level.
    virtual bool blend_environment(const str_shared& name, float seconds, bool at_once,
                                   const delegate& on_end) {
        (void)name, (void)seconds, (void)at_once, (void)on_end;
        return false;
    }

    // The level's colour grading blends from its current cube to the named one over the
    // milliseconds (0: at once). Nothing without a level.
    virtual void set_color_cube(const str_shared& name, uint32_t blend_ms) { (void)name, (void)blend_ms; }

    // A copy of source with its children put at anchor, replicated in a network game (only the
    // host asks); done's net_clone_done hears of it once it exists. False when none will be made.
    virtual bool clone_entity(const weak_ref& source, const weak_ref& anchor, vs_block& done) {
        (void)source, (void)anchor, (void)done;
        return false;
    }

    // A copy of the source at the live parent's place, else at the cover, replicated in a network
    // game (only the host asks); with player set it becomes the player of the slot (no_slot: of
    // the first slot waiting for one) and takes the team (0 keeps the slot's). done's
    // net_clone_done hears of it once it exists. False when none will be made.
    struct spawn_request {
        static constexpr uint32_t no_slot = 0xFFFFFFFFu;
        weak_ref source, parent;
        uint16_t cover = 0xFFFF;
        bool player = false;
        uint32_t slot = no_slot;
        uint8_t team = 0;
        bool spawn_flag = false;
    };
    virtual bool spawn_copy(const spawn_request& r, vs_block& done) {
        (void)r, (void)done;
        return false;
    }

    // The block's replicated call: every machine runs its net_call one event delay later (only the
    // host asks). False when none will run (no network session, a client, a block no peer names).
    virtual bool net_call(vs_block& block) {
        (void)block;
        return false;
    }

    // The player's input event for the block goes through the network game's event queue: a
    // client's to the host, which checks that the block is there, takes such events and the player
    // is the sender's; the block's net_entity_call hears it back (player, flag). False when the
    // event stays here (no network game, a client without a host, a block no peer names).
    virtual bool post_block_event(vs_block& block, const weak_ref& player, bool flag) {
        (void)block, (void)player, (void)flag;
        return false;
    }

    // The watching player's view put at the camera entity, with the block as the view's
    // controller; false when the watcher is no creature that views. release_view gives the view
    // back to its own owner while that block still controls it.
    virtual bool view_from(const weak_ref& watcher, const weak_ref& camera, vs_block* controller) {
        (void)watcher, (void)camera, (void)controller;
        return false;
    }
    virtual void release_view(vs_block* controller) { (void)controller; }

    // The level's view follows the entity (playing camera tracks stop, the level's start track
    // plays); false without a level or for an entity that is gone.
    virtual bool set_view_entity(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    // The camera as the view shows it now: right, up and forward in rows 0 to 2, its position in
    // row 3; false without a view.
    virtual bool camera_pose(matrix& out) {
        (void)out;
        return false;
    }
    // A creature's eye point in the world; false for an entity that is no creature.
    virtual bool creature_eye(const weak_ref& entity, vec3f& out) {
        (void)entity, (void)out;
        return false;
    }

    // A source of the game's time scale: the engine timer calls fn(object, step seconds) each frame
    // and scales game time by the last source's answer. The source may leave inside its own call.
    using time_scale_fn = float (*)(void* object, float step_seconds);
    virtual void add_time_scale(void* object, time_scale_fn fn) { (void)object, (void)fn; }
    virtual void remove_time_scale(void* object, time_scale_fn fn) { (void)object, (void)fn; }

  protected:
    ~vs_engine_ops() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_engine_ops(vs_engine_ops* ops);
vs_engine_ops* vs_get_engine_ops();

// A content name lower-cased (A to Z) as it is read.
struct lower_name_io {
    str_shared& v;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
};
inline lower_name_io io_lower_name(str_shared& v) {
    return {v};
}

class action_set_env_layer : public vs_block {
  public:
    action_set_env_layer();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // Both names are lower-cased as read (zone and layer names are stored so).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_env_layer& o);
    void activate();

    template <class F> void fields(F& f) {
        f.prop("zone", zone, io_lower_name);
        f.prop("layer", layer, io_lower_name);
    }

    delegate activate_input;
    str_shared zone, layer;
};

class action_view_distance : public vs_block {
  public:
    action_view_distance();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_view_distance& o);
    void activate();

    template <class F> void fields(F& f) {
        f.prop("distance", distance);
        f.prop("time", time);
    }

    delegate activate_input;
    float distance = 250.0f;
    uint32_t time = 500;
};

class action_portal_throughput : public vs_block {
  public:
    action_portal_throughput();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_portal_throughput& o);
    void activate();
    // What a property editor offers for "portal_name": the level's portal names. A portal without
    // a name means the level was exported badly: said once per process.
    static void portal_choices(u_vector<str_shared>& out);

    template <class F> void fields(F& f) {
        f.prop("portal_name", portal_name, io_choice_text);
        f.prop("throughput", throughput);
        f.prop("transition_time", transition_time);
        f.prop("geom_culling", geom_culling);
    }

    delegate activate_input;
    str_shared portal_name;
    float throughput = 1.0f;
    float transition_time = 1.0f;
    bool geom_culling = true;
};

// The three music blocks: one value each, handed on at activation, then "finish".
class action_set_music_scheme : public base_action {
  public:
    action_set_music_scheme() : base_action(false) {}
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_music_scheme& o);

    str_shared scheme_name;

  private:
    void io_props(archive_stream& ar);
};

class action_play_music_theme : public base_action {
  public:
    action_play_music_theme() : base_action(false) {}
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_music_theme& o);

    str_shared theme_name;

  private:
    void io_props(archive_stream& ar);
};

// "actions/engine/texture prestream": the named textures stream in whole, then "finish". Its
// activation waits for the game's update list (after the frame's scripts), where streaming asks
// are taken; a block that goes withdraws its queued activation.
class action_texture_prestream final : public base_action {
  public:
    action_texture_prestream() : base_action(false) {}
    ~action_texture_prestream() override;
    void queue_activate() override;
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_texture_prestream& o);
    template <class F> void fields(F& f) { f.prop("textures", textures, io_choose_array); }

    u_vector<str_shared> textures;

  private:
    delegate queued_activation();
};

// "actions/engine/measure fps": activation starts a frame-rate measurement, deactivation logs its
// frames per second and, on a first run, lowers the quality level by what the rate suggests (one
// step below 33 fps, two below 25, three below 20) through the console, then finishes. Its
// "finish" is not cleared by activation: it fires after the first measurement that lowers only.
class action_measure_fps final : public base_action {
  public:
    action_measure_fps() : base_action(true) {}
    void on_activate() override;
    void on_deactivate() override;
    void copy_from(const action_measure_fps& o) { base_action::copy_from(o); }
    // 0, -1, -2 or -3.
    static int32_t quality_step(float fps);
};

class action_stop_music : public base_action {
  public:
    action_stop_music() : base_action(false) {}
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_stop_music& o);

    uint32_t fade_out = 500;

  private:
    void io_props(archive_stream& ar);
};
