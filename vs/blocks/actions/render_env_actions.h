// Render, environment and sound actions: screen and object textures, water blends and moves, model
// and texture-preset swaps, the aura mode, the environment's cubemap and settings, background
// music, thunderbolts (lightning and discharge) and video playback. The environment layer, view
// distance, portal and music blocks that act already live in engine_actions.
//
// The blocks hold, load, save and clone their members here. The thunderbolts hold a model instance
// and a colour animation from the renderer between their spawn and despawn; the renderer installs
// what they ask. Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// What the thunderbolt blocks ask of the renderer: counted handles, null for a missing name.
class vs_render_ops {
  public:
    virtual ref_ptr<ref_counted> spawn_model(const str_shared& name) = 0;
    virtual ref_ptr<ref_counted> find_color_anim(const str_shared& name) = 0;
    // The model's vertical extent (upper minus lower bound); 0 without a model.
    virtual float model_extent(const ref_ptr<ref_counted>& model) {
        (void)model;
        return 0.0f;
    }
    // A sky bolt placed by `pose` (rows: axes, then position), lasting `seconds` from now.
    virtual void add_bolt(const ref_ptr<ref_counted>& model, const ref_ptr<ref_counted>& anim,
                          const matrix& pose, float seconds) {
        (void)model, (void)anim, (void)pose, (void)seconds;
    }
    // A bolt `width` wide from one entity toward another, lasting `seconds` from now.
    virtual void add_discharge(const ref_ptr<ref_counted>& model, const ref_ptr<ref_counted>& anim,
                               float seconds, float width, const weak_ref& from, const weak_ref& to) {
        (void)model, (void)anim, (void)seconds, (void)width, (void)from, (void)to;
    }

  protected:
    ~vs_render_ops() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_render_ops(vs_render_ops* ops);
vs_render_ops* vs_get_render_ops();

// The texture blocks carry their own "finish": it fires only while its byte is clear, which it
// then sets. Their inputs defer the real call to the game object's frame list; a block that dies
// withdraws what it queued.
class texture_action_base : public vs_block {
  public:
    ~texture_action_base() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void fire_finish();

    pin_output finish;
    uint8_t finish_fired = 0;

  protected:
    void queue(void* function);
    void withdraw(void* function);
};

class action_screen_texture final : public texture_action_base {
  public:
    action_screen_texture();
    ~action_screen_texture() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_screen_texture& o);
    template <class F> void fields(F& f) {
        f.prop("background", background);
        f.prop("scr_texture_name", scr_texture_name);
        f.pin(finish);
        f.value(finish_fired);
    }
    void queue_activate();
    void queue_deactivate();
    // Each activation may finish again.
    void on_activate() { finish_fired = 0; }
    void on_deactivate() {}

    bool background = false;
    str_shared scr_texture_name;
    delegate activate_input, deactivate_input;
};

class action_object_texture final : public texture_action_base {
  public:
    action_object_texture();
    ~action_object_texture() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_object_texture& o);
    template <class F> void fields(F& f) {
        f.prop("texture_name", texture_name, io_texture_text);
        f.prop("old_texture_name", old_texture_name, io_texture_text);
        f.pin(finish);
        f.value(finish_fired);
    }
    void queue_activate();
    // Finishes at most once in the block's life.
    void on_activate() {}

    str_shared texture_name, old_texture_name;
    delegate activate_input;
};

class action_water_blend final : public action {
  public:
    action_water_blend() : action(false) {}
    ~action_water_blend() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_water_blend& o);
    template <class F> void fields(F& f) {
        f.prop("blend_time", blend_time);
        f.pin(source);
        f.pin(dest);
    }

    pin_output source, dest;
    uint32_t blend_time = 1000;
};

class action_water_move final : public action {
  public:
    action_water_move() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_water_move& o);
    template <class F> void fields(F& f) {
        f.prop("offset", offset);
        f.prop("move_time", move_time);
    }

    vec3f offset{0, 0, 0};
    uint32_t move_time = 0;
};

// The model is a counted reference to its shared name: a clone holds one more.
class action_replace_model final : public action {
  public:
    action_replace_model() : action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_replace_model& o);
    template <class F> void fields(F& f) { f.prop("model", model, io_model_text); }

    str_shared model;
};

class action_replace_tpreset final : public action {
  public:
    action_replace_tpreset() : action(true) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_replace_tpreset& o);
    template <class F> void fields(F& f) { f.prop("tex_preset", tex_preset, io_choice_text); }
    // Each target with a model takes its model with this preset after the first one, and the
    // block ends; a deactivation drops the added preset again and ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

    str_shared tex_preset;
};

using action_auramode = plain_action<true, 5>;

class action_set_env_cubemap final : public activate_block {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_env_cubemap& o);
    template <class F> void fields(F& f) {
        f.prop("cubemap", cubemap, io_choice_text);
        f.prop("factor", factor, io_colour_vec);
    }

    str_shared cubemap;
    vec4f factor{1, 1, 1, 1};
};

class action_set_environment final : public base_action {
  public:
    action_set_environment() : base_action(false) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_environment& o);
    // Blends the weather to "env_name": a blend time under a millisecond shows it at once and
    // ends in the activation, a longer one ends at the blend's end; an unknown name never ends.
    void on_activate() override;
    template <class F> void fields(F& f) {
        f.prop("env_name", env_name, io_choice_text);
        f.prop("blend_time", blend_time);
    }

    str_shared env_name;
    float blend_time = 1.0f;
};

// Sets the level's background music, unless "target" links an entity other than the level's
// player (or links that resolve to nothing while a player exists).
class action_set_background_music final : public activate_block {
  public:
    ~action_set_background_music() override { target.reset(); }
    void activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_set_background_music& o);
    template <class F> void fields(F& f) {
        f.prop("back_music", back_music, io_choice_text);
        f.prop("accrue", accrue);
        f.prop("falloff", falloff);
        f.prop("volume", volume);
        f.pin(target);
    }

    pin_output target;
    str_shared back_music;
    float accrue = 5.0f, falloff = 5.0f, volume = 0.25f;
};

// The thunderbolts' base: the model and colour animation they show, held from spawn to despawn.
class thunderbolt_base : public activate_block {
  public:
    thunderbolt_base();
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const thunderbolt_base& o);
    template <class F> void fields(F& f) {
        f.prop("model", model, io_model_text);
        f.prop("coloranim", coloranim, io_choice_text);
        f.prop("var_life_time_from", var_life_time_from);
        f.prop("var_life_time_to", var_life_time_to);
        f.value(instance);
        f.value(color_anim);
    }
    // The renderer's instance of "model" and the animation of "coloranim" (null without one).
    void spawn();
    void despawn();
    void start() override { spawn(); }
    void stop() override { despawn(); }

    str_shared model, coloranim;
    float var_life_time_from = 0.15f, var_life_time_to = 0.3f;
    ref_ptr<ref_counted> instance;
    ref_ptr<ref_counted> color_anim;
};

class action_lightning final : public thunderbolt_base {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_lightning& o);
    // Places one bolt far out in the sky around the camera, drawn from the shared random sequence.
    void activate() override;
    template <class F> void fields(F& f) {
        f.prop("var_altitude_from", var_altitude_from, io_angle);
        f.prop("var_altitude_to", var_altitude_to, io_angle);
        f.prop("var_longitude_from", var_longitude_from, io_angle);
        f.prop("var_longitude_to", var_longitude_to, io_angle);
        f.prop("var_scale_from", var_scale_from);
        f.prop("var_scale_to", var_scale_to);
        f.prop("ground_height", ground_height);
        f.prop("tilt", tilt, io_angle);
        f.prop("adjust_size", adjust_size, io_bool32);
    }

    float var_altitude_from = 0.20943952f, var_altitude_to = 0.29670599f;
    float var_longitude_from = -1.57079633f, var_longitude_to = 1.57079633f;
    float var_scale_from = 3.0f, var_scale_to = 5.0f;
    float ground_height = 0.0f;
    float tilt = 0.29670599f;
    int32_t adjust_size = 1;
};

class action_discharge final : public thunderbolt_base {
  public:
    ~action_discharge() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_discharge& o);
    // A bolt between the first live entities of "from" and "to".
    void activate() override;
    template <class F> void fields(F& f) {
        f.prop("var_scale_from", var_scale_from);
        f.prop("var_scale_to", var_scale_to);
        f.pin(from);
        f.pin(to);
    }

    pin_output from, to;
    float var_scale_from = 3.0f, var_scale_to = 5.0f;
};

// "actions/engine/play video": within the signal, asks the console for the video and gives the
// keys to the video's skip while it plays; "finish" fires as the video is asked for (once: a
// later activation asks again but does not finish again). A name that is no relative content
// path is refused as it is read.
class action_play_video final : public base_action {
  public:
    action_play_video() : base_action(false) {}
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_video& o);
    template <class F> void fields(F& f) { f.prop("video_name", video_name, io_choice_text); }

    str_shared video_name;
};
