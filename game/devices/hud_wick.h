// The flame of a lighter held in first person: an omni light at the wick that leans against the
// holder's horizontal movement and, with a way point, towards it; the lean is smoothed over time
// and kept at least 15 degrees above the view's horizontal plane. The owner gives the wick's
// world point and the frame's camera axes; the flame keeps its frames and its light.
#pragma once

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

#include <cstdint>

class param_reader;
class render_light;

// The flame's record keys, read inside its owner's description. The light's offset from the wick
// is in camera axes (x right, y up, z forward), each kept within 0.9 of the wick.
struct wick_params {
    str_shared wick_bone, wick_particles, wick_color_anim;
    float light_radius = 1.0f;
    uint8_t light_scurve = 0;
    float near_plane = 0.05f;
    float light_brightness = 1.0f;
    vec4f light_color = {1.0f, 1.0f, 1.0f, 1.0f};
    vec3f light_offset = {0.0f, 0.0f, 0.0f};
    float dev_way_angle = 0.0f;  // radians
    float dev_move_angle = 0.0f; // radians, at dev_max_move or faster
    float dev_max_move = 1.0f;   // m/s
    str_shared smoke_particles, smoke_modif;
    static constexpr float max_offset = 0.9f;
    static void load(wick_params& p, param_reader& r);
};

// The camera of the frame: its point and its three unit axes.
struct wick_view {
    vec3f position, direction, up, right;
};

class hud_wick {
  public:
    // Least elevation of the flame above the view's horizontal plane (15 degrees).
    static constexpr float min_elevation = 0.2617994f;
    hud_wick() = default;
    virtual ~hud_wick();
    hud_wick(const hud_wick&) = delete;
    hud_wick& operator=(const hud_wick&) = delete;

    // The light of the record, made dark (a previous one is let go).
    void create(const wick_params* p);
    // Lit: the light enabled, then placed at once. Put out: the light dark, the frames left.
    void light_up(const vec3f& wick, const wick_view& v);
    void put_out();
    bool is_lit() const;
    // The frame's lean and placement over dt seconds; nothing while the flame is out.
    void update(float dt, const vec3f& wick, const wick_view& v);

    const wick_params* params = nullptr;
    render_light* light = nullptr;
    ref_ptr<ref_counted> light_hold;
    matrix flame_frame = matrix::identity();
    matrix smoke_frame = matrix::identity();
    // The smoothed flame direction in the world.
    vec3f lean = {0.0f, 1.0f, 0.0f};
    // The owner's way direction of this frame, valid while has_way is set.
    vec4f way_dir = {0.0f, 0.0f, 0.0f, 0.0f};
    bool has_way = false;
    // The flame's elevation above the view's horizontal plane as last placed (radians).
    float elevation = 0.0f;

  private:
    // The wick's point of the last update; a flame just lit has none, so it starts unmoved.
    vec3f prev_pos = {0.0f, 0.0f, 0.0f};
    bool placed = false;
};
