// The picture of a level until its surfaces draw with their own shaders: every static part of the
// level model table drawn from the shared geometry buffers, lit by one fixed light, each face's
// colour chosen by which way it faces so floors, walls and ramps stand apart. The camera comes
// from the game's published view. Objects (the props the views filed) draw from the same buffers
// with their world transform and a warmer tone, so they stand apart from the level.
//
// The object block changes between draws: each object's world goes into a slot of the frame's
// table and a backend call writes it to the block right before the object's draw, in the order
// the commands run.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

class dx11_backend;
class device_geometry;
class effect;
class render_cmd_list;
class shader_instance;
class soft_model;
class texture_binding_set;
class visual;
namespace plat::gpu {
class buffer;
class object;
} // namespace plat::gpu

// The viewer's lamp as the picture's forward shading reads it, in the world: the position with w
// 1 / reach^2, the colour (black while it is off) and the cone's projection (world to its clip
// space, its cone a unit circle in x, y over w).
struct level_lamp {
    vec4f position{0, 0, 0, 0};
    vec4f colour{0, 0, 0, 0};
    matrix cone = matrix::identity();
};
// Where the level is seen from: the eye, a unit direction, an up vector and the vertical field of
// view in degrees.
struct level_view {
    vec3f eye{0.0f, 0.0f, 0.0f};
    vec3f forward{0.0f, 0.0f, 1.0f};
    vec3f up{0.0f, 1.0f, 0.0f};
    float vertical_fov = 50.625f;
    float near_plane = 0.1f;
    float far_plane = 300.0f;
};

class level_picture {
  public:
    static constexpr uint32_t layout_id = 19; // after the start picture's
    static constexpr uint32_t stride = 32;    // the level's vertex format 3
    // Soft models' vertices: position, then the normal as three floats at byte 16.
    static constexpr uint32_t soft_layout_id = 20;
    // Skinned parts' vertices (format 1): 16-bit positions, then the normal's bytes at byte 8.
    static constexpr uint32_t skinned_layout_id = 21;

    // False when the device cannot make the shaders or the camera block.
    bool create(dx11_backend& device);
    void release();
    bool ready() const { return instance != nullptr; }

    // The view and the perspective projection (depth 0 to 1) of a view for that aspect; a
    // direction of zero length or along up falls back to looking down +z with +y up.
    static void camera(const level_view& v, float aspect, matrix& view, matrix& projection);
    static void clear_colour(float out[4]);

    // Writes the camera block (under "rbackend"), then records the targets with depth, the clears
    // and one draw per static part that lies in the shared buffers. Answers the draws recorded.
    uint32_t record(render_cmd_list& list, dx11_backend& device, const device_geometry& geometry,
                    const u_vector<ref_ptr<visual>>& models, const level_view& v, uint32_t w, uint32_t h);
    // The two halves of record: the targets, clears, camera and streams (false: nothing can be
    // drawn), then one part (false: not a static part inside the buffers, nothing recorded).
    // With screen_targets the caller has bound the frame's screen targets and cleared them: the
    // picture's shading goes into the colour target, passed through the lighting unlit.
    bool record_start(render_cmd_list& list, dx11_backend& device, const device_geometry& geometry,
                      const level_view& v, uint32_t w, uint32_t h, bool screen_targets = false);
    static bool record_part(render_cmd_list& list, const device_geometry& geometry, const visual* part);
    // The camera and streams again after the lit image is merged, for parts drawn over it: their
    // shading goes straight into the bound colour target, lit by the picture's light and the
    // viewer's lamp. Keeps the frame's object table (the scene's objects may not have run yet).
    bool record_forward(render_cmd_list& list, const device_geometry& geometry, const level_view& v,
                        uint32_t w, uint32_t h, const level_lamp& lamp);
    // An object's part placed by its transform (rows: the axes' x, y and z with the translation
    // last; null: world space), after the level's parts (record_start leaves world space set).
    // False when the part is not drawable or the frame's table is full.
    bool record_object(render_cmd_list& list, const device_geometry& geometry, const visual* part,
                       const matrix_43T* transform);

    // A skinned part carried by one bone, drawn from its range of the shared buffers at the bone's
    // pose (row vectors, in the owner's space) placed by the owner's transform, coloured by its
    // surface's base texture (see base_texture_set). False when it is not such a part, lies outside
    // the buffers or the frame's table is full.
    bool record_skinned(render_cmd_list& list, const device_geometry& geometry, const visual* part,
                        const matrix_43T* transform, const matrix& bone);
    // The part's first technique's texture bindings when they hold a texture for the pixel
    // stage's first register, where the surface shaders read their base texture; null otherwise
    // (the part then draws in the picture's plain tone).
    static const texture_binding_set* base_texture_set(const visual* part);

    // A static or one-bone skinned part drawn into the interface over what is there, without
    // depth: clip takes the part (its bone's pose first) straight to clip space; coloured by
    // `colour`, its alpha the blend's. False when the part cannot be drawn so or the table is full.
    bool record_ui_part(render_cmd_list& list, const device_geometry& geometry, const visual* part,
                        const matrix& clip, const vec4f& colour);

    // A soft model's uploaded vertices and triangles from its own buffers, placed like an object
    // (the shared buffers are the streams again after it). False when it has nothing to draw
    // (no buffers, zero counts) or the frame's table is full.
    bool record_soft(render_cmd_list& list, const device_geometry& geometry, const soft_model& model,
                     const matrix_43T* transform);

    // Objects one frame can place.
    static constexpr uint32_t max_objects = 5120;

    shader_instance* instance = nullptr;

    // One slot of the frame's object table: what the backend call writes into the object block.
    struct object_slot {
        level_picture* owner;
        float world[16];
        float tint[4];
        // A soft model's buffers as the stream slots its draw names.
        plat::gpu::object* streams[2];
    };

  private:
    // The camera block's values (view-projection, eye, light) for the backend call that writes them.
    struct camera_slot {
        level_picture* owner;
        float values[48];
    };
    static void write_camera(uint64_t slot);
    static void write_object(uint64_t slot);
    void record_world(render_cmd_list& list, const matrix_43T* transform, bool object);
    void record_camera(render_cmd_list& list, const device_geometry& geometry, const level_view& v,
                       uint32_t w, uint32_t h, float light_w, const level_lamp* lamp);

    effect* effect_ = nullptr;
    dx11_backend* device_ = nullptr;
    plat::gpu::buffer* camera_block_ = nullptr;
    plat::gpu::buffer* object_block_ = nullptr;
    object_slot* slots_ = nullptr; // max_objects + 1 (the level's own world first)
    uint32_t used_ = 0;
    camera_slot cameras_[4] = {};
    uint32_t camera_next_ = 0;
    bool ui_ready_ = false; // the interface's techniques were made
};
