// cexplosive: the explosive part of explosions, amebas and dynamite: what blows up, who owns it, and
// the explosion itself. The owner points it at its explosive_params and explosive_class_params and
// hands it its four named callbacks; the countdown, the blasts, the light-out and the end then run
// through the game's delayed calls (due times in game milliseconds), so a saved game names them.
// The owner's hooks (hide before the blast, what happens after, the end) come through
// cexplosive_hooks; without them the end destroys the owner.
//
// Threads: the game update thread only (delayed calls run from the game update).
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "sound/manager/sound_ref.h"

class uobject;
class render_light;
struct explosive_params;
struct explosive_class_params;
class archive_stream;
struct color_anim;

class cexplosive_hooks {
  public:
    // Before the blast: the owner hides what the explosion replaces.
    virtual void explosive_on_explode() {}
    // After sounds, particles, light and fragments.
    virtual void explosive_after_explode() {}
    // The end of the explosion: false leaves the owner alone, true asks for its destruction.
    virtual bool explosive_on_end() { return true; }
    // Whether the fragments fly in random directions rather than the fixed cycle.
    virtual bool explosive_random_frags() const { return false; }
    // Who the explosion is the work of, when the owner knows better than the source (a thrower);
    // empty otherwise.
    virtual weak_ref explosive_initiator() const { return weak_ref(); }

  protected:
    ~cexplosive_hooks() = default;
};

class cexplosive {
  public:
    // stop_light_call: the owner's own "…:do_stop_light", which puts the blast's light out.
    explicit cexplosive(uobject* owning_object, const delegate& stop_light_call = delegate())
        : owner(owning_object), stop_light(stop_light_call) {}
    virtual ~cexplosive();
    cexplosive(const cexplosive&) = delete;
    cexplosive& operator=(const cexplosive&) = delete;
    virtual bool is_exploding() const { return exploding != 0; }
    // Armed by an activator (its link counted, the previous one released).
    void activate(const uobject_link& who) {
        activation = activation_armed;
        activator = who;
    }
    // Disarmed, unless it has gone off already.
    void deactivate() {
        if (activation != activation_exploded) activation = 0;
    }
    // Who set it off: the second link while it holds a live target, else the activator (a counted
    // copy either way).
    weak_ref initiator() const { return trigger.link.is_alive() ? trigger.link : activator.link; }

    // ---- the explosion ------------------------------------------------------------------------
    static constexpr uint32_t no_time = 0xFFFFFFFFu;
    // The lead the countdown takes on a requested time.
    static constexpr uint32_t fuse_lead_ms = 66;
    // The owner's three other callbacks, queued by name (the light-out one is given at
    // construction).
    void set_calls(const delegate& on_explode, const delegate& on_real_explode,
                   const delegate& on_explode_end) {
        explode_call = on_explode;
        real_explode_call = on_real_explode;
        explode_end_call = on_explode_end;
    }
    // A new configuration: no countdown, no source, not exploded, the class's names copied.
    void reset();
    // The owner goes: every queued call and the light with it.
    void teardown();
    void cancel_calls();
    // The due time of a request for t: none for no_time, else max(now, t - 66).
    static uint32_t due_for(uint32_t t, uint32_t now);
    // Sets the countdown to the due time of t (nothing when it is due then already).
    void arm_at(uint32_t t);
    void disarm();
    // Takes the other's countdown over (66 ms earlier, never before now; none when it had none),
    // leaving the other without one; without another, the fuse of "delay" from now.
    void take_over(cexplosive* other, const weak_ref& by);
    // Due at once, unless it has exploded.
    void explode_by(const weak_ref& by);
    // Whether a countdown runs and is still ahead.
    bool pending() const { return explode_time != no_time; }
    // The source while it lives, else the owner.
    weak_ref get_initiator() const;

    // The four callbacks' bodies.
    void do_on_explode();
    void do_on_real_explode();
    void do_on_explode_end();
    void do_stop_light();
    // The explosion at the owner's place: sounds, particles, light, fragments, the blasts queued
    // over the flame time. Once only.
    void explode();
    // The light fades over its lifetime; called from the owner's update.
    void update_light(uint32_t dt_ms);
    uint32_t update_mask() const;
    // "_source" … "_weapon_clsid".
    bool load_state(archive_stream& ar, uint16_t version);
    void save_state(archive_stream& ar);

    static constexpr uint8_t activation_armed = 1;
    static constexpr uint8_t activation_exploded = 2;
    uint8_t activation = 0;
    uobject_link activator;
    uobject_link trigger;
    uobject* owner;
    uint32_t timer = 0;
    uint8_t exploding = 0;
    uint8_t light = 0; // the blast's light is on
    delegate stop_light;

    vec3f expl_normal{0.0f, 1.0f, 0.0f};
    weak_ref source;
    const explosive_params* params = nullptr;
    const explosive_class_params* class_params = nullptr;
    cexplosive_hooks* hooks = nullptr;
    render_light* explosion_light = nullptr;
    ref_ptr<ref_counted> light_hold;
    int32_t light_time = 0;
    uint32_t explode_time = no_time;
    sound_ref sound_explode, sound_explode_echo, water_sound, water_surface_sound;
    weak_ref water_zone;
    uint8_t in_water_state = 0;
    bool exploded = false;
    uint32_t weapon_clsid = 0xFFFFFFFFu;
    // The fixed fragment directions used in the current cycle (12 bits).
    uint16_t frag_mask = 0;
    delegate explode_call, real_explode_call, explode_end_call;

    // The fragment direction of the fixed cycle for a draw (the mask kept between calls).
    static vec3f next_frag_direction(uint16_t& mask, uint32_t draw);

    // The light's colour animation: the water one while in water, else the dry one (none when the
    // class names none or the library lacks it).
    const color_anim* light_animation() const;
    // The light's lifetime in ms: its animation's length less 34, else light_time_max.
    int32_t light_duration() const;
    // In water with a zone that still lives: the water sounds and particles, at its surface too.
    bool wet() const;

  private:
    // The base of an owner without hooks: hidden when its class says so, no longer controlled.
    void on_explode();
    vec3f surface_point(const vec3f& p) const;
    void play_sounds(const vec3f& p);
    void spawn_particles(const vec3f& p);
    void start_light(const vec3f& p);
    void throw_frags(const vec3f& p);
};
