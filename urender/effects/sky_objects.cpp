/*
 * Records a camera-scaled quad far out along the sun direction, and lightning bolts as meshes
 * followed by two glow quads each. frame_update and set_bolts store the state that the draw
 * methods read later; the bolt list is guarded by a lock, the sprite's fields are not. Quad
 * corners are computed in world space, written to the dynamic data and committed, then drawn with
 * the device's quad indices. A draw that changes the viewport depth range or the projection puts
 * it back before returning.
 */
#include "urender/effects/sky_objects.h"

#include <cmath>
#include <cstring>

#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/flare_draw.h"
#include "urender/shaders/shader_instance.h"

namespace {

constexpr float pi = 3.14159265358979f;

// Rounds to the nearest step and clamps, so colours brighter than 1 saturate instead of spilling
// into the neighbouring byte: 0.5 gives 128, 1.7 gives 255.
uint32_t channel(float x) {
    const float v = std::round(x * 255.0f);
    return v <= 0.0f ? 0u : v >= 255.0f ? 255u : uint32_t(v);
}

// The corners are already in world space, so the world matrix must be identity; otherwise the last
// bolt's transform would move the glows.
void quad_streams(render_cmd_list& cmd) {
    cmd.set_world(matrix::identity());
    cmd.set_streams(11, cmd.dynamic_buffer_handle(), cmd.quad_index_buffer());
}

void constant_vector(render_cmd_list& cmd, uint32_t number, const vec4f& v) {
    uint32_t* w = cmd.reserve_words(6);
    w[0] = rcmd_word(rcmd_set_constant_vector);
    w[1] = number;
    std::memcpy(w + 2, &v, 16);
}

} // namespace

// Alpha goes in the top byte, then x, y, z: {1, 0.5, 0, 1} packs to 0xFFFF8000.
uint32_t effect_pack_colour(const vec4f& c) {
    return channel(c.w) << 24 | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

sky_sprite::~sky_sprite() = default;
lightning_object::~lightning_object() = default;

void sky_sprite::frame_update(const environment_effect_frame& f) {
    effect = ref_ptr<shader_instance>(static_cast<shader_instance*>(f.sun_shader));
    direction = {f.sun_sprite_dir.x, f.sun_sprite_dir.y, f.sun_sprite_dir.z, 0.0f};
    colour = f.sun_sprite_color;
    size = f.sun_sprite_radius;
}

bool sky_sprite::draw(render_cmd_list& cmd, const effect_camera& cam) const {
    if (!effect) return false;
    vec4f dir{-direction.x, -direction.y, -direction.z, 0.0f}, a{}, b{};
    make_basis_from_dir(dir, a, b);
    const float d = cam.far_distance * 0.85f * 0.99f;
    const vec3f centre = cam.position + vec3f{direction.x, direction.y, direction.z} * d;
    // tan(fov / 2) * d is half the view height at distance d, so the size on screen does not
    // depend on the far distance: size 0.1 gives a quad spanning 20% of the view height.
    const float half = std::tan(cam.fov_degrees * pi / 180.0f * 0.5f) * d * size * 2.0f;
    const vec3f R = vec3f{a.x, a.y, a.z} * half, U = vec3f{b.x, b.y, b.z} * half;
    uint32_t first = 0;
    auto* v = static_cast<flare_vertex*>(cmd.reserve_data(4, sizeof(flare_vertex), &first));
    if (!v) return false;
    const uint32_t c = effect_pack_colour(colour);
    const vec3f p[4] = {centre + U - R, centre + U + R, centre - U - R, centre - U + R};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i)
        v[i] = flare_vertex{p[i].x, p[i].y, p[i].z, c, uv[i][0], uv[i][1]};
    // Commit before recording anything else: a direct reservation holds the device mapping until
    // then, and the commands below may submit a full buffer.
    cmd.commit_data(4, sizeof(flare_vertex));
    quad_streams(cmd);
    cmd.set_effect(effect.get(), nullptr);
    // Behind every piece of the scene.
    cmd.set_viewport(0, 0, cam.width, cam.height, 0.99999f, 1.0f);
    // first counts vertices from the start of the dynamic buffer, so it serves as base vertex
    // while the indices start at 0.
    cmd.draw_indexed(rcmd_triangle_list, first, 4, 0, 2);
    // Later draws need the full depth range back.
    cmd.set_viewport(0, 0, cam.width, cam.height, 0.0f, 1.0f);
    return true;
}

// Replaces the whole list under the lock that draw holds, so a half-filled list is never drawn; a
// count of 0 turns drawing off.
void lightning_object::set_bolts(const lightning_bolt* bolts, uint32_t count) {
    lock_guard<named_lock> g(lock_);
    bolts_.clear();
    for (uint32_t i = 0; i < count; ++i)
        bolts_.push_back(bolts[i]);
}

uint32_t lightning_object::bolt_count() const {
    lock_guard<named_lock> g(lock_);
    return bolts_.size();
}

bool lightning_object::draw(render_cmd_list& cmd, const effect_camera& cam) {
    lock_guard<named_lock> g(lock_);
    if (bolts_.empty()) return false;
    const float t = std::tan(cam.fov_degrees * pi / 180.0f * 0.5f);
    const float n = cam.near_distance, f = cam.far_distance;
    matrix proj = {};
    proj.m[0][0] = 1.0f / t / cam.aspect;
    proj.m[1][1] = 1.0f / t;
    // Maps view depth n to 0 and f to 1 after the divide by w, which is the view depth itself.
    proj.m[2][2] = f / (f - n);
    proj.m[2][3] = 1.0f;
    proj.m[3][2] = -n * f / (f - n);
    cmd.set_projection_matrix(proj);
    const static_part* first_visual = bolts_[0].visual;
    // One effect serves all bolt meshes, taken from the first bolt.
    cmd.set_effect(first_visual ? first_visual->shader.get() : nullptr, nullptr);
    for (const lightning_bolt& b : bolts_) {
        constant_vector(cmd, 15,
                        vec4f{b.colour.x * b.intensity, b.colour.y * b.intensity, b.colour.z * b.intensity,
                              b.shader_value});
        matrix world = matrix::identity();
        // The bolt's transform keeps its translation in the fourth column, matrix in the fourth
        // row, hence the transpose: transform.m[1][3] lands in world.m[3][1].
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                world.m[c][r] = b.transform.m[r][c];
        world.m[0][3] = world.m[1][3] = world.m[2][3] = 0.0f;
        world.m[3][3] = 1.0f;
        cmd.set_world(world);
        if (b.visual && b.visual->geometry && b.visual->triangles) {
            cmd.set_streams(b.visual->vertex_format, cam.shared_vertices, cam.shared_indices);
            cmd.draw_indexed(rcmd_triangle_list, b.visual->vertex_offset, b.visual->vertices,
                             b.visual->index_offset, b.visual->triangles);
        }
    }
    // A second pass, because the glows set their own effect and would displace the one the meshes
    // share. Bolts without a mesh still get glows.
    for (const lightning_bolt& b : bolts_) {
        uint32_t first = 0;
        auto* v = static_cast<flare_vertex*>(cmd.reserve_data(8, sizeof(flare_vertex), &first));
        // Leaves the loop rather than the method, so the camera's projection is still restored
        // below.
        if (!v) break;
        const vec3f top{b.transform.m[0][3], b.transform.m[1][3], b.transform.m[2][3]};
        const struct {
            vec3f at;
            vec2f radius;
            float opacity;
        } glows[2] = {{top, top_radius, top_opacity}, {b.centre, center_radius, center_opacity}};
        for (int gI = 0; gI < 2; ++gI) {
            const vec3f W = cam.right * (b.glow_scale * glows[gI].radius.x);
            const vec3f H = cam.up * (b.glow_scale * glows[gI].radius.y);
            const uint32_t c =
                effect_pack_colour({glows[gI].opacity * b.colour.x, glows[gI].opacity * b.colour.y,
                                    glows[gI].opacity * b.colour.z, 1.0f});
            const vec3f at = glows[gI].at;
            const vec3f p[4] = {at + W - H, at + W + H, at - W - H, at - W + H};
            const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
            for (int i = 0; i < 4; ++i)
                v[gI * 4 + i] = flare_vertex{p[i].x, p[i].y, p[i].z, c, uv[i][0], uv[i][1]};
        }
        cmd.commit_data(8, sizeof(flare_vertex));
        quad_streams(cmd);
        const shader_instance* glow = b.attached.is_alive() ? flare_fade.get() : flare.get();
        for (uint32_t gI = 0; gI < 2; ++gI) {
            cmd.set_effect(glow, nullptr);
            // Both quads share one reservation: with first = 100 they start at vertices 100 and
            // 104.
            cmd.draw_indexed(rcmd_triangle_list, first + gI * 4, 4, 0, 2);
        }
    }
    cmd.set_projection_matrix(cam.projection);
    return true;
}
