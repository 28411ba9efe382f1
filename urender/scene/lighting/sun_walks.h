// The sun pass's walks over the camera view's lists: the screen rectangle the objects beyond the
// middle cascade cover (the far range), and the nearby dynamic casters the top quality shadows
// treat apart. Items whose skip word is set are left out of every step.
//
// The far-range rectangle and the near-caster list have no lock: run at most one measuring or
// collecting walk at a time.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "urender/scene/render_context.h"

class render_cmd_list;
class render_resource;
class texture_binding_set;

// The steps of a walk.
enum sun_walk_step : uint32_t {
    sun_walk_touch = 1,
    sun_walk_measure = 2,
    sun_walk_collect = 4,
};

// Which walk the frame runs over its first list: measuring when the sun has light, collecting at
// top quality; touching always.
uint32_t sun_walk_steps(bool sun_lit, bool top_quality);

// Where a touched item's entity is marked as seen this frame (the engine's seen list).
class sun_walk_seen {
  public:
    virtual void seen(const render_item& item) = 0;

  protected:
    ~sun_walk_seen() = default;
};

struct far_range_rect {
    vec4f min{0, 0, 0, 1};
    vec4f max{0, 0, 0, 1};
};

struct near_caster {
    render_item item;
    uint16_t technique = 0;
    uint32_t flags = 0; // the technique's flags
    texture_binding_set* pass = nullptr;
};

struct sun_walk_inputs {
    matrix view = matrix::identity();
    vec3f camera{0, 0, 0};
    float fov_degrees = 50.625f, aspect = 1.0f;
    float mid_range = 16.0f;       // r_sun_mid_range: where the far range begins
    float view_distance = 100.0f;  // the game's view distance
    float view_scale = 1.0f;       // the engine's screen-size scale
    float lmb_threshold = 0.0001f; // r_lmb_treshold
};

// The far range's projection: from the middle range to the larger of the view distance and one unit
// past the middle range.
matrix sun_far_projection(const sun_walk_inputs& in);

// Runs the steps over the list. Measuring resets the rectangle first.
void sun_walk(const u_vector<render_item>& list, uint32_t steps, const sun_walk_inputs& in,
              far_range_rect& rect, u_vector<near_caster>& casters, sun_walk_seen* seen);

// The lighting passes' target commands: the depth cleared to 1 with stencil 0, and three colour
// targets with one depth target (null binds nothing in its slot).
void record_lighting_clear_depth(render_cmd_list& list);
void record_lighting_targets(render_cmd_list& list, render_resource* c0, render_resource* c1,
                             render_resource* c2, render_resource* depth);
