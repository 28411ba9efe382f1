// Water surfaces: the quadrilaterals water zones hand the renderer every frame, each clipped to
// the camera, given a plane facing the camera, a mirror and (when it reflects geometry) a mirrored
// view that is traversed like any other view. The surfaces are drawn in four techniques of the
// "water" effect: "mask" and "zfill" before the lighting, "forward" and "distort" later.
//
// The level hands its zones' surfaces at the frame's start; an add may also come from a task-pool
// worker: each announces its add first (pending adds), so the frame can wait for all of them
// before drawing; appends take the entry lock. At most 16 surfaces a frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/frustum.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/scene/render_context.h"
#include "urender/textures/texture.h"

class list_drawer;
class occlusion_data;
class render_cmd_list;
class sector;
class shader_instance;

// A water zone's parameter block, copied into each surface of the frame.
struct water_params {
    str_shared texture, mask;
    vec4f color{0, 0, 0, 0};
    float opacity_near = 0, opacity_far = 0, cubemap_opacity = 0, fresnel = 0, density = 0;
    float tile_x = 1, tile_y = 1;
    uint32_t unused = 0;
    float speed = 0, bump_intensity = 0, distort_intensity = 0, distort_distant_fade = 0, farplane = 0;
    float rdist_lim = 0, transparency_depth = 1, angle = 0;
    uint8_t reflect_geometry = 0, reflect_player = 0, sun_shadow = 0, env_lit = 0;
    uint8_t extra = 0;
};

struct water_entry {
    const sector* at = nullptr;
    water_params params;
    // The zone's texture and mask, looked up at the entry's first draw, and the water object's two
    // named textures the entry's draws point at them.
    ref_ptr<texture> texture_ref, mask_ref;
    texture* bind_to[2] = {nullptr, nullptr};
    bool looked_up = false;
    clip_polygon polygon;
    vec3f corners[4] = {}; // the zone's quad, for the texture coordinates of longer clipped polygons
    render_context* mirrored = nullptr; // the mirrored view, when the surface reflects geometry
    vec4f plane{0, 0, 0, 0};            // the camera on its positive side
    matrix mirror = matrix::identity();
    matrix mirrored_view = matrix::identity();
    matrix projection = matrix::identity();
    float inv_extent = 0.0f;
    uint16_t list_hint = 128;
};

// What the frame gives the surfaces it collects.
struct water_view {
    matrix view = matrix::identity();
    matrix projection = matrix::identity();
    matrix view_projection = matrix::identity();
    vec3f camera{0, 0, 0};
    float near_distance = 0.1f, far_distance = 300.0f;
    float fov_degrees = 50.625f, aspect = 1.0f;
    const scene_setup* scene = nullptr; // null: mirrored views are not made
    // The depth copy surfaces and reflected objects are tested against, and the transform into it
    // (null: everything counts as seen).
    const occlusion_data* occlusion = nullptr;
    matrix occlusion_transform = matrix::identity();
    // The projection of the last frame's camera (the forward pass's reflection lookup).
    matrix previous_projection = matrix::identity();
};

// Texture names of a zone to the renderer's counted textures (null: none).
using water_texture_lookup = ref_ptr<texture> (*)(const char* name);

// Mirrored-view flags: with the camera entity, and without it.
constexpr uint32_t water_view_flags_player = 0x1C;
constexpr uint32_t water_view_flags = 0x0C;

class water_surfaces {
  public:
    static constexpr uint32_t max_entries = 16;
    static constexpr uint32_t layout = 10;
    static constexpr uint32_t vertex_stride = 20;

    ~water_surfaces() { release(); }

    // The named textures "$water" and "$water_mask" each entry's draws point at its zone's texture
    // and mask, and how a zone's names are looked up; both kept until release().
    void set_textures(ref_ptr<texture> water, ref_ptr<texture> mask, water_texture_lookup lookup);
    // Every surface goes, then the two named textures.
    void release();

    // The texture bindings of both water effects.
    static const char* effect_textures();

    // Announced by a zone before it adds (the frame waits for the count to fall to 0).
    void announce() {
        announced_.fetch_add(1, std::memory_order_relaxed);
        pending_.fetch_add(1, std::memory_order_acq_rel);
    }
    uint32_t pending() const { return pending_.load(std::memory_order_acquire); }
    // Adds one surface (four corners) in the sector; null sector: nothing added. Always takes back
    // one announcement. False when nothing was added (full, clipped away, degenerate).
    bool add(const sector* at, const vec3f* corners, const water_params& p, const water_view& v);
    // The frame's start: every surface goes.
    void reset();

    // The mask and zfill passes, then each mirrored view drawn with the water plane as clip plane.
    // bind_mode: the scene's binding mode, put back after each reflection.
    void render_reflections(render_cmd_list& list, const shader_instance* effect, list_drawer* drawer,
                            const water_view& v, uint32_t bind_mode, float mip_bias);
    // The "forward" technique (of the sun effect for a surface that takes the sun's shadow) and the
    // "distort" one; v gives the screen-to-view matrices of the forward pass.
    void draw_forward(render_cmd_list& list, const shader_instance* effect, const shader_instance* sun_effect,
                      float ambient_factor, const water_view& v);
    void draw_distort(render_cmd_list& list, const shader_instance* effect);

    // The two matrices the forward pass records: constant 46 (the last frame's projection, scaled
    // for the reflection's lookup) and constant 13 (a screen point (u, v, depth) to view space).
    static matrix forward_reflection_matrix(const matrix& previous_projection, float aspect);
    static matrix screen_to_view_matrix(const matrix& projection);
    static constexpr uint32_t reflection_matrix_constant = 46;
    static constexpr uint32_t screen_matrix_constant = 13;

    uint32_t count() const { return count_; }
    // Surfaces announced since the last call (the frame reads the depth back for the next frame's
    // tests while any are, hidden ones too: they are tested against the copy again).
    uint32_t take_announced() { return announced_.exchange(0, std::memory_order_acq_rel); }
    const water_entry& entry(uint32_t i) const { return entries_[i]; }

    // Marks the items of a mirrored view's list the reflection does not show: objects with their own
    // transform whose renderable does not take reflections, whatever's box reflected by the mirror
    // lies outside the camera's view up to the reflection's far distance (its limit), and, of the
    // items drawn whole (draw state 0), those whose reflected box the view's depth copy hides.
    static void skip_unreflected(u_vector<render_item>& items, const matrix& mirror, float distance_limit,
                                 const water_view& v);

    // The far distance of a reflection: its limit, never past the scene's far.
    static float reflection_far(float limit, float scene_far) {
        return limit < scene_far ? limit : scene_far;
    }

  private:
    void draw_entries(render_cmd_list& list, const shader_instance* effect, const char* technique);
    void upload(render_cmd_list& list, const water_entry& e, uint32_t* first);
    void record_constants(render_cmd_list& list, water_entry& e);

    std::atomic<uint32_t> pending_{0};
    std::atomic<uint32_t> announced_{0};
    ref_ptr<texture> water_texture_, mask_texture_;
    water_texture_lookup lookup_ = nullptr;
    spin_lock lock_;
    water_entry entries_[max_entries];
    uint16_t count_ = 0;
};
