// sky_renderer: the sky box and the cloud layer. The front end makes it at start-up, gives it its
// device buffers once the device runs and updates it at every frame's begin. The update follows
// the environment's skybox and clouds by name: a changed skybox is logged and loaded through the
// texture manager (the sky shown so far kept as the previous one, which a blend starts from), a
// changed clouds texture is logged, asked for, and shown through "$clouds", which every shader
// binds as "t_clouds".
//
// draw_sky draws a box of 12 vertices and 20 triangles round the eye at the far end of the depth
// range, turned by the environment's sky angle; its lower half looks the cube up straight down.
// draw_clouds draws the upper half of a geodesic sphere (91 vertices, 160 triangles), as wide as
// the view distance and a twentieth as high, in the environment's clouds colour. Both meshes are
// wound towards their centre. Without an effect, its technique or the buffers nothing is recorded.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class dx11_backend;
class render_cmd_list;
class shader_instance;
class texture;
namespace plat::gpu {
class object;
}

// What the update follows: the environment's names (null or empty: none) and values.
struct sky_environment {
    bool active = false;
    const char* skybox = nullptr;        // empty keeps the one shown
    const char* second_skybox = nullptr; // the one a blend goes to; empty: none
    const char* clouds = nullptr;
    vec4f clouds_color{0.0f, 0.0f, 0.0f, 0.0f};
    float sky_angle = 0.0f; // radians, about the vertical
};

// The texture manager's side.
class sky_textures {
  public:
    // The sky shown so far becomes the previous one.
    virtual void keep_previous_sky() = 0;
    // The skybox and the second one (null: none) load.
    virtual void load_skybox(const char* sky, const char* second) = 0;
    // The texture of that name, asked to load now; null when none can be made.
    virtual ref_ptr<texture> clouds_source(const char* name) = 0;
    // "$clouds", which the shaders bind.
    virtual ref_ptr<texture> clouds_alias() = 0;

  protected:
    ~sky_textures() = default;
};

// Where and how big the frame draws.
struct sky_view {
    vec3f camera{0.0f, 0.0f, 0.0f};
    float view_distance = 300.0f;
    uint32_t width = 0, height = 0;
};

class sky_renderer {
  public:
    static constexpr uint32_t box_vertex_count = 12;
    static constexpr uint32_t box_triangle_count = 20;
    static constexpr uint32_t dome_vertex_count = 91;
    static constexpr uint32_t dome_index_count = 480;

    // The texture list of the sky's effect: the sky shown, the one before it and the clouds.
    static const char* effect_textures() {
        return "t_sky_skydefs=$skybox/t_sky_skydefs2=$skybox2/t_clouds=$clouds";
    }
    // The box: eight floats a vertex (position with w 1, cube direction with w 0) and its indices.
    static const float* box_vertices();
    static const uint16_t* box_indices();
    // The dome: three floats a vertex, and its indices.
    static const float* dome_vertices(uint32_t& count);
    static const uint16_t* dome_indices(uint32_t& count);

    sky_renderer() = default;
    ~sky_renderer();
    sky_renderer(const sky_renderer&) = delete;
    sky_renderer& operator=(const sky_renderer&) = delete;

    // The four buffers on the device; false when one cannot be made (nothing is drawn then).
    bool create_buffers(dx11_backend& device);
    // Buffers made elsewhere, one reference each taken over (box vertices and indices, dome
    // vertices and indices).
    void adopt_buffers(plat::gpu::object* box_vb, plat::gpu::object* box_ib, plat::gpu::object* dome_vb,
                       plat::gpu::object* dome_ib);
    void release_buffers();

    // Once a frame number (updates() counts them): while the environment is active, the skyboxes
    // and the clouds follow it.
    void update(uint32_t frame, const sky_environment& env, sky_textures& t);
    const char* sky() const { return text(current_); }
    const char* previous_sky() const { return text(previous_); }
    const char* second_sky() const { return text(second_current_); }
    const char* clouds() const { return text(clouds_); }
    uint32_t updates() const { return updates_; }

    // The box with the effect's "sky" technique ("skyrefl" for the water's reflection, scaled to
    // half the view distance); false when nothing was recorded.
    bool draw_sky(render_cmd_list& list, const shader_instance* effect, const sky_view& v, bool reflection);
    // The dome with the "clouds" technique in the clouds colour; nothing while "r_clouds" is off or
    // the colour's fourth value is below 0.001.
    bool draw_clouds(render_cmd_list& list, const shader_instance* effect, const sky_view& v);
    uint32_t draws() const { return draws_; }
    uint32_t cloud_draws() const { return cloud_draws_; }

  private:
    static const char* text(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }
    bool has_buffers() const { return box_vb_ && box_ib_; }

    uint32_t frame_ = 0xFFFFFFFFu;
    ref_ptr<texture> clouds_alias_;
    ref_ptr<texture> clouds_source_;
    str_shared previous_, current_, clouds_, second_current_;
    vec4f clouds_color_{0.0f, 0.0f, 0.0f, 0.0f};
    float sky_angle_ = 0.0f;
    plat::gpu::object* box_vb_ = nullptr;
    plat::gpu::object* box_ib_ = nullptr;
    plat::gpu::object* dome_vb_ = nullptr;
    plat::gpu::object* dome_ib_ = nullptr;
    uint32_t updates_ = 0;
    uint32_t draws_ = 0;
    uint32_t cloud_draws_ = 0;
};
