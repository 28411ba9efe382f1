// The laser sight's first-person light: a near spot and a far light placed together at the
// first-person model's "loc_laser" (its root bone when the model has none), turned by the record's
// angles (its aim angles while the holder aims) and moved by the offset of the holding weapon's
// model (a record per weapon key). The owner hands in the model and the transform it is drawn
// with each frame; the pair keeps its lights and nothing else. Game update thread only.
#pragma once

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/textures/texture.h"

#include <cstdint>

class igame_level;
class param_reader;
class render_light;
struct light_params;
class skeleton_instance;

// One weapon model's place of the lights: offsets from the locator, apart and aiming.
struct laser_light_pos {
    uint32_t key = 0xFFFFFFFFu;
    vec3f offset = {0.0f, 0.0f, 0.0f};
    vec3f aim_offset = {0.0f, 0.0f, 0.0f};
};

// The record's description of the lights and of the beam measured along them.
struct laser_desc {
    u_vector<laser_light_pos> light_pos;
    bool spot = true, spot_far = true;
    float radius = 2.0f, brightness = 1.0f, angle = 0.1f;
    uint8_t scurve = 0;
    vec4f color = {1.0f, 0.0f, 0.0f, 1.0f};
    // True takes the plain light types, false the shadowed ones.
    bool shadow = true;
    ang3f angles = {0.0f, 0.0f, 0.0f}, aim_angles = {0.0f, 0.0f, 0.0f};
    vec2f size = {1.0f, 1.0f};
    str_shared proj_map;
    float far_radius = 30.0f, far_brightness = 1.0f, far_angle = 0.05f;
    vec2f far_size = {1.0f, 1.0f};
    str_shared backlight_ray;
    float range_cut = 0.0f, inertion = 0.0f, dispersion = 0.0f, dist_max = 0.0f;
    bool present = false;

    // The keys from "light_pos" on; a record whose light values are no amounts gets small dark
    // lights rather than lights the renderer would refuse.
    static void load(laser_desc& d, param_reader& r);
    // The first record of the key; none gives the zero offset.
    vec3f offset_of(int32_t key, bool aiming) const;
};

// A light's beam: measured from the light along its direction to the first obstacle (a beam
// without a model of its own wanders within the record's cone, eased by its inertia), its end frame
// placed there, and handed to the level's list of beams for a second at a time.
struct light_ray {
    static constexpr uint32_t lifetime_ms = 1000;
    // The beam's model (empty: a beam that only lights).
    str_shared model;
    // Metres; -1 until measured.
    float length = -1.0f;
    // The end frame (forward axis along the beam, translation at its end) in the world and as the
    // parent given to place sees it.
    matrix world = matrix::identity();
    matrix frame = matrix::identity();
    // The length from the light: the first hit ignoring the holder's objects less the cut, else
    // the longest beam (no longer than the light's reach without a model).
    static float measured(const light_params& light, bool has_model, const weak_ref& holder, float dispersion,
                          float dist_max, float range_cut, float inertion, float previous);
    void measure(const weak_ref& holder, const light_params& light, float dispersion, float dist_max,
                 float range_cut, float inertion);
    static matrix end_frame(const vec3f& position, const vec3f& direction, const vec3f& up, float length);
    void place(const light_params& light, const matrix& parent);
    // Nothing before the first measuring.
    void submit(igame_level& level, const weak_ref& owner, int32_t id, uint32_t now_ms) const;
};

// The projected texture of a device's light, held by one reference of the slot's own. Binding
// restarts the light's projection (the state goes to -1); the new texture is taken before the old
// one is let go, so binding the one held keeps it. Unbinding keeps it until the next bind or the
// owner's end.
struct light_texture_slot {
    float texture_state = 0.0f;
    ref_ptr<texture> projected;

    void bind(texture* t) {
        texture_state = -1.0f;
        projected.assign(t);
    }
    void unbind() {}
};

class laser_lights {
  public:
    laser_lights() = default;
    ~laser_lights();
    laser_lights(const laser_lights&) = delete;
    laser_lights& operator=(const laser_lights&) = delete;

    // Both lights made from the description, dark; a previous pair is let go.
    void create(const laser_desc* d);
    // Both dark and let go.
    void release();
    bool made() const { return near_light && far_light; }
    bool is_lit() const;
    void put_out();
    // Lights both (when both are dark) and places them at the model's laser locator under the
    // transform the model is drawn with. Nothing happens without both lights.
    void place(const skeleton_instance* model, const matrix& model_world, bool aiming);
    // The locator's world transform the last placement used.
    const matrix& locator_world() const { return locator_; }

    const laser_desc* desc = nullptr;
    // The holding weapon's static-data key: it picks the record of offsets.
    int32_t light_key = -1;
    bool aiming = false;
    render_light* near_light = nullptr;
    render_light* far_light = nullptr;
    // The first-person beam along the near light, measured while lit.
    light_ray beam;
    // The near light's projected map ("laser_light_proj_map"), held while the pair is made.
    light_texture_slot projection;

  private:
    ref_ptr<ref_counted> near_hold, far_hold;
    matrix locator_ = matrix::identity();
    const skeleton_instance* locator_model_ = nullptr;
    uint16_t locator_id_ = 0xFFFF;
};

// The sight as others see it on an NPC's weapon: a near spot along the weapon and a back light
// where its beam meets the first obstacle, dimmer the longer the beam. The record's values as read
// (angles in radians).
struct third_person_laser_desc {
    float range = 8.0f, range_nearp = 0.05f, angle = 0.1f, brightness = 1.0f;
    vec4f color = {1.0f, 0.0f, 0.0f, 1.0f};
    float back_range = 1.0f, back_range_nearp = 0.05f, back_angle = 1.0f, back_brightness = 1.0f;
    vec4f back_color = {1.0f, 0.0f, 0.0f, 1.0f};
    str_shared ray_model;
    float range_cut = 0.0f, inertion = 0.0f, dispersion = 0.0f, dist_max = 30.0f;
    str_shared flares_name;
    bool present = false;

    // Unusable amounts fall back to dark or short lights rather than ones the renderer refuses.
    static void load(third_person_laser_desc& d, param_reader& r);
};

class third_person_laser {
  public:
    third_person_laser() = default;
    ~third_person_laser();
    third_person_laser(const third_person_laser&) = delete;
    third_person_laser& operator=(const third_person_laser&) = delete;

    // Both lights from the record, dark; the beam unmeasured.
    void create(const third_person_laser_desc* d);
    void release();
    bool made() const { return near_light && back_light; }
    bool is_lit() const;
    // Both lights on or off together, each edit queued once; nothing without both.
    void set_enabled(bool on);
    // The near light at the model's "loc_laser" (its root bone without one; the transform itself
    // without a model), pointing along that point's ahead axis. Only edits what moved.
    void place(const skeleton_instance* model, const matrix& model_world);
    // The next beam length from a query's answer: the hit less the cut, else the longest beam;
    // a beam without a model of its own eases towards it by the record's inertia.
    static float next_length(float previous, bool hit, float hit_distance, float longest, float cut,
                             float inertia, bool has_model);
    // The back light's colour factor for a beam of that length under the near light's reach.
    static float back_factor(float length, float near_range);
    // Measures the beam from the near light (ignoring the holder's own objects) and puts the back
    // light at its end, facing back. Not wanted with a beam model only lets the beam go.
    void update(const weak_ref& holder, bool wanted);
    // The measuring alone: reads the near light, writes only the length (any thread, while
    // nothing edits the pair).
    void measure(const weak_ref& holder, bool wanted);
    // Places the back light for the current length (the measuring's second half).
    void place_back();

    const third_person_laser_desc* desc = nullptr;
    render_light* near_light = nullptr;
    render_light* back_light = nullptr;
    // Metres; -1 until measured.
    float length = -1.0f;
    // The glint others see at the sight while its near light is on (the record's flare, in the
    // near light's colour), or none.
    const flare_instance* glint() const { return flare_.get(); }
    bool glint_shown() const;

  private:
    void show_glint();
    ref_ptr<ref_counted> near_hold_, back_hold_;
    ref_ptr<flare_instance> flare_;
    const skeleton_instance* locator_model_ = nullptr;
    uint16_t locator_id_ = 0xFFFF;
};
