// The laser sight's first-person light: a near spot and a far light placed together at the
// first-person model's "loc_laser" (its root bone when the model has none), turned by the record's
// angles (its aim angles while the holder aims) and moved by the offset of the holding weapon's
// model (a record per weapon key). The owner hands in the model and the transform it is drawn
// with each frame; the pair keeps its lights and nothing else. Game update thread only.
#pragma once

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

#include <cstdint>

class param_reader;
class render_light;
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
    // The beam's measured length: -1 until something measures it.
    float beam_length = -1.0f;

  private:
    ref_ptr<ref_counted> near_hold, far_hold;
    matrix locator_ = matrix::identity();
    const skeleton_instance* locator_model_ = nullptr;
    uint16_t locator_id_ = 0xFFFF;
};
