/*
 * Builds the sky's two fixed meshes, keeps them in device buffers and records the sky and cloud
 * draws. update copies the environment's angle, cloud colour and names into members, and the draw
 * calls read those members back, so a frame's update has to come before its draws. Texture work
 * goes out through sky_textures and happens when a name changes, not every frame. The draw calls
 * test what they need before recording, so a false return leaves the command list untouched. The
 * object owns one reference to each buffer and gives it up in release_buffers, which the
 * destructor also calls.
 */
#include "urender/lighting/sky_renderer.h"

#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/scene/frame_constants.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

namespace {

// Position (w 1), then the cube direction (w 0). Everything below the middle ring looks straight
// down, so the lower half shows the bottom of the cube.
const float sky_box_data[sky_renderer::box_vertex_count][8] = {
    {-1, -1, -1, 1, -1, -1.01f, -1, 0}, {1, -1, -1, 1, 1, -1.01f, -1, 0}, {-1, -1, 1, 1, -1, -1.01f, 1, 0},
    {1, -1, 1, 1, 1, -1.01f, 1, 0},     {-1, 1, -1, 1, -1, 1, -1, 0},     {1, 1, -1, 1, 1, 1, -1, 0},
    {-1, 1, 1, 1, -1, 1, 1, 0},         {1, 1, 1, 1, 1, 1, 1, 0},         {-1, 0, -1, 1, -1, -1, -1, 0},
    {1, 0, -1, 1, 1, -1, -1, 0},        {1, 0, 1, 1, 1, -1, 1, 0},        {-1, 0, 1, 1, -1, -1, 1, 0},
};
// Two triangles for the floor, two for the lid, and on each of the four sides two below the middle
// ring and two above it: 2 + 2 + 4 * 4 = 20. Vertices 8 to 11 are that ring, at height 0 but with
// direction y -1, so the upper half of a side runs through the cube's whole height.
const uint16_t sky_box_triangles[sky_renderer::box_triangle_count * 3] = {
    0, 2,  3, 3, 1, 0, 4, 5, 7,  7,  6,  4, 0,  1,  9, 9, 8, 0,  8, 9, 5, 5, 4,  8, 1,  3, 10, 10, 9, 1,
    9, 10, 7, 7, 5, 9, 3, 2, 11, 11, 10, 3, 10, 11, 6, 6, 7, 10, 2, 0, 8, 8, 11, 2, 11, 8, 4,  4,  6, 11,
};

// The upper half of a geodesic sphere: an icosahedron with a vertex at +y, each face split twice
// into four (so each edge into four equal arcs), every new point pushed onto the unit sphere.
struct dome_mesh {
    float vertices[sky_renderer::dome_vertex_count * 3] = {};
    uint16_t indices[sky_renderer::dome_index_count] = {};
    uint32_t vertex_count = 0, index_count = 0;

    // Builds the whole sphere first and cuts it afterwards, so points on the horizon come out of
    // the same subdivision as the rest.
    dome_mesh() {
        // Room for the full sphere: each split adds one point per edge, 12 to 42 to 162 points,
        // while the faces go 20 to 80 to 320.
        static constexpr uint32_t most = 162;
        vec3f v[most];
        uint32_t n = 0;
        uint16_t tri[320 * 3];
        uint32_t t = 0;
        // Height and radius of the two rings of five points; 1/5 + 4/5 = 1 puts them on the unit
        // sphere. The steps below are 72 degrees, and the lower ring is turned by half a step.
        const float a = 1.0f / std::sqrt(5.0f), r = 2.0f / std::sqrt(5.0f);
        v[n++] = {0.0f, 1.0f, 0.0f};
        for (int k = 0; k < 5; ++k)
            v[n++] = {r * std::cos(k * 1.2566371f), a, r * std::sin(k * 1.2566371f)};
        for (int k = 0; k < 5; ++k)
            v[n++] = {r * std::cos(k * 1.2566371f + 0.62831855f), -a,
                      r * std::sin(k * 1.2566371f + 0.62831855f)};
        v[n++] = {0.0f, -1.0f, 0.0f};
        // Point 0 is the top, 1 to 5 the upper ring, 6 to 10 the lower one, 11 the bottom. The
        // modulo closes the rings: k = 4 joins point 5 to 1 and point 10 to 6. Four faces per step
        // make 20.
        for (uint16_t k = 0; k < 5; ++k) {
            const uint16_t u0 = uint16_t(1 + k), u1 = uint16_t(1 + (k + 1) % 5);
            const uint16_t l0 = uint16_t(6 + k), l1 = uint16_t(6 + (k + 1) % 5);
            const uint16_t faces[4][3] = {{0, u0, u1}, {u0, l0, u1}, {u1, l0, l1}, {11, l1, l0}};
            for (const auto& f : faces)
                for (uint16_t c : f)
                    tri[t++] = c;
        }
        for (int level = 0; level < 2; ++level) {
            uint16_t next[320 * 3];
            uint32_t m = 0;
            // Two faces share every edge and both ask for its midpoint, so an existing point
            // within 1e-5 is returned instead of a new one. Without that search the points would
            // outgrow v and neighbouring faces would not share vertices.
            const auto middle = [&](uint16_t p, uint16_t q) {
                vec3f c = (v[p] + v[q]) * 0.5f;
                c = c * (1.0f / length(c));
                for (uint32_t i = 0; i < n; ++i)
                    if (length(v[i] - c) < 1e-5f) return uint16_t(i);
                v[n] = c;
                return uint16_t(n++);
            };
            for (uint32_t i = 0; i < t; i += 3) {
                const uint16_t p = tri[i], q = tri[i + 1], s = tri[i + 2];
                const uint16_t pq = middle(p, q), qs = middle(q, s), sp = middle(s, p);
                const uint16_t split[4][3] = {{p, pq, sp}, {pq, q, qs}, {sp, qs, s}, {pq, qs, sp}};
                for (const auto& f : split)
                    for (uint16_t c : f)
                        next[m++] = c;
            }
            std::memcpy(tri, next, m * sizeof(uint16_t));
            t = m;
        }
        // Points on the horizon lie at y 0 up to rounding.
        uint16_t remap[most];
        // Of the 162 points 20 lie on the horizon, which leaves 71 + 20 = 91 to keep. The
        // tolerance saves horizon points that rounding put just below 0, and their height is then
        // set to exactly 0. Dropped points are marked 0xFFFF.
        for (uint32_t i = 0; i < n; ++i) {
            remap[i] = 0xFFFF;
            if (v[i].y < -1e-5f || vertex_count >= sky_renderer::dome_vertex_count) continue;
            remap[i] = uint16_t(vertex_count);
            vertices[vertex_count * 3] = v[i].x;
            vertices[vertex_count * 3 + 1] = v[i].y < 0.0f ? 0.0f : v[i].y;
            vertices[vertex_count * 3 + 2] = v[i].z;
            ++vertex_count;
        }
        // The first split puts edges along the horizon and the second keeps them there, so no face
        // crosses it. Skipping faces with a dropped corner therefore leaves a level rim and
        // exactly half the faces, 160.
        for (uint32_t i = 0; i < t && index_count + 3 <= sky_renderer::dome_index_count; i += 3) {
            uint16_t c[3] = {remap[tri[i]], remap[tri[i + 1]], remap[tri[i + 2]]};
            if (c[0] == 0xFFFF || c[1] == 0xFFFF || c[2] == 0xFFFF) continue;
            // Towards the centre: the second and third corners' offsets cross inwards.
            const vec3f p0 = v[tri[i]], e1 = v[tri[i + 1]] - p0, e2 = v[tri[i + 2]] - p0;
            // The sphere is centred on the origin, so the face's middle point doubles as its
            // outward direction. A positive product means the face looks outwards, and swapping
            // two corners turns it round; the order in the face table above thus does not matter.
            if (dot(cross(e1, e2), p0 + e1 * (1.0f / 3.0f) + e2 * (1.0f / 3.0f)) > 0.0f) {
                const uint16_t x = c[1];
                c[1] = c[2];
                c[2] = x;
            }
            for (uint16_t k : c)
                indices[index_count++] = k;
        }
    }
};

// Built on the first call and kept until the program ends, so pointers into it stay valid.
const dome_mesh& dome() {
    static const dome_mesh d;
    return d;
}

// Compares text, with null equal to an empty name, so going from null to "" does not count as a
// change.
bool same(const str_shared& a, const char* b) {
    const char* s = a.c_str() ? a.c_str() : "";
    return std::strcmp(s, b ? b : "") == 0;
}

str_shared named(const char* s) {
    return s && *s ? str_shared(s) : str_shared();
}

// Clears the caller's pointer too, which makes a second release do nothing.
void release(plat::gpu::object*& o) {
    if (o) o->release();
    o = nullptr;
}

} // namespace

const float* sky_renderer::box_vertices() {
    return &sky_box_data[0][0];
}
const uint16_t* sky_renderer::box_indices() {
    return sky_box_triangles;
}
const float* sky_renderer::dome_vertices(uint32_t& count) {
    count = dome().vertex_count;
    return dome().vertices;
}
const uint16_t* sky_renderer::dome_indices(uint32_t& count) {
    count = dome().index_count;
    return dome().indices;
}

sky_renderer::~sky_renderer() {
    release_buffers();
}

// Can be called again: the old buffers go first. A vertex takes 12 bytes and an index 2, so the
// dome needs 91 * 12 = 1092 and 480 * 2 = 960 bytes. Buffers that were made stay held when another
// one fails.
bool sky_renderer::create_buffers(dx11_backend& device) {
    release_buffers();
    uint32_t nv = 0, ni = 0;
    const float* dv = dome_vertices(nv);
    const uint16_t* di = dome_indices(ni);
    box_vb_ = device.create_vertex_buffer_immutable(sizeof sky_box_data, sky_box_data);
    box_ib_ = device.create_index_buffer_immutable(sizeof sky_box_triangles, sky_box_triangles);
    dome_vb_ = device.create_vertex_buffer_immutable(nv * 12, dv);
    dome_ib_ = device.create_index_buffer_immutable(ni * 2, di);
    return box_vb_ && box_ib_ && dome_vb_ && dome_ib_;
}

void sky_renderer::adopt_buffers(plat::gpu::object* box_vb, plat::gpu::object* box_ib,
                                 plat::gpu::object* dome_vb, plat::gpu::object* dome_ib) {
    release_buffers();
    box_vb_ = box_vb, box_ib_ = box_ib, dome_vb_ = dome_vb, dome_ib_ = dome_ib;
}

void sky_renderer::release_buffers() {
    release(box_vb_);
    release(box_ib_);
    release(dome_vb_);
    release(dome_ib_);
}

void sky_renderer::update(uint32_t frame, const sky_environment& env, sky_textures& t) {
    // A repeated call with the same frame number does nothing. frame_ starts at 0xFFFFFFFF so that
    // frame 0 still counts as new.
    if (frame == frame_) return;
    frame_ = frame;
    ++updates_;
    // An inactive environment leaves the last names, angle and colour in force, and the draw calls
    // go on using them.
    if (!env.active) return;
    sky_angle_ = env.sky_angle;
    clouds_color_ = env.clouds_color;
    // A new skybox (or second skybox) keeps the sky shown so far as the previous one; the
    // texture manager loads the pair.
    bool changed = false;
    if (env.skybox && *env.skybox && !same(current_, env.skybox)) {
        // The old name has to be saved before current_ is overwritten.
        previous_ = current_;
        current_ = named(env.skybox);
        changed = true;
    }
    // The sky a blend goes to rides along with the next change; it alone reloads nothing, since
    // the texture manager streams one sky cube at a time.
    second_current_ = named(env.second_skybox);
    if (changed) {
        log_printf("* skybox changed from '%s' to '%s'", previous_sky(), sky());
        // The shown sky must be kept before load_skybox asks for its replacement. The very first
        // skybox has no predecessor, so this step is left out then.
        if (*previous_sky()) t.keep_previous_sky();
        t.load_skybox(sky(), *second_sky() ? second_sky() : nullptr);
    }
    // Unlike the skybox, an empty clouds name is a change and lets go of the source texture. The
    // alias is fetched once and then reused, being pointed at the new source only when both exist.
    if (!same(clouds_, env.clouds)) {
        log_printf("* clouds changed from '%s' to '%s'", clouds(), env.clouds ? env.clouds : "");
        clouds_ = named(env.clouds);
        clouds_source_ = *clouds() ? t.clouds_source(clouds()) : ref_ptr<texture>();
        if (!clouds_alias_) clouds_alias_ = t.clouds_alias();
        if (clouds_alias_ && clouds_source_) clouds_alias_->redirect(clouds_source_.get());
    }
}

bool sky_renderer::draw_sky(render_cmd_list& list, const shader_instance* effect, const sky_view& v,
                            bool reflection) {
    const char* technique = reflection ? "skyrefl" : "sky";
    if (!effect || !has_buffers() || !*sky() ||
        effect->technique_by_name(technique) == shader_instance::no_technique)
        return false;
    // A turn about the vertical, scaled by k, with the camera's position in the last row so that
    // the box stays centred on the eye. With a view distance of 300 the reflection's box reaches
    // 150 units each way, the plain one 1 unit.
    const float c = std::cos(sky_angle_), s = std::sin(sky_angle_);
    const float k = reflection ? v.view_distance * 0.5f : 1.0f;
    matrix world = matrix::identity();
    world.m[0][0] = c * k, world.m[0][2] = -s * k;
    world.m[1][1] = k;
    world.m[2][0] = s * k, world.m[2][2] = c * k;
    world.m[3][0] = v.camera.x, world.m[3][1] = v.camera.y, world.m[3][2] = v.camera.z;
    // The narrow depth range pins the box to the far end of the depth buffer whatever its size.
    // The full range has to be set again after the draw, or later draws would be squeezed into the
    // same sliver.
    list.set_viewport(0, 0, v.width, v.height, 0.99999f, 1.0f);
    list.set_effect(effect, technique);
    list.set_world(world);
    list.set_streams(14, &box_vb_, &box_ib_);
    list.draw_indexed(rcmd_triangle_list, 0, box_vertex_count, 0, box_triangle_count);
    list.set_viewport(0, 0, v.width, v.height, 0.0f, 1.0f);
    ++draws_;
    return true;
}

bool sky_renderer::draw_clouds(render_cmd_list& list, const shader_instance* effect, const sky_view& v) {
    // The test takes the magnitude, so a negative fourth value still draws.
    if (std::fabs(clouds_color_.w) < 0.001f || !(g_render_feature_flags & render_feature_clouds))
        return false;
    if (!effect || !dome_vb_ || !dome_ib_ ||
        effect->technique_by_name("clouds") == shader_instance::no_technique)
        return false;
    // With a view distance of 300 the dome has a radius of 150 and a height of 0.05 * 150 = 7.5
    // units.
    const float h = v.view_distance * 0.5f;
    matrix world = matrix::identity();
    world.m[0][0] = h;
    world.m[1][1] = 0.05f * h;
    world.m[2][2] = h;
    world.m[3][0] = v.camera.x, world.m[3][1] = v.camera.y, world.m[3][2] = v.camera.z;
    list.set_viewport(0, 0, v.width, v.height, 0.99999f, 1.0f);
    list.set_effect(effect, "clouds");
    record_shared_constant(list, 20, clouds_color_);
    list.set_world(world);
    list.set_streams(8, &dome_vb_, &dome_ib_);
    list.draw_indexed(rcmd_triangle_list, 0, dome_vertex_count, 0, dome_index_count / 3);
    list.set_viewport(0, 0, v.width, v.height, 0.0f, 1.0f);
    ++cloud_draws_;
    return true;
}
