/*
 * Turns each water quad into a frame entry and records the entry's draws from it. add clips the
 * quad, fits a plane to what is left and may start a mirrored view; the draw methods then walk the
 * entries in slot order, uploading vertices and constants for each one. entries_ and count_ are
 * shared: add and reset take the lock, the draw methods do not, so pending adds must have finished
 * before drawing starts. render_reflections uses up the mirrored views, while the polygons and
 * parameters stay for draw_forward and draw_distort until reset.
 */
#include "urender/scene/water.h"

#include "core/math/matrix_inverse.h"
#include "core/threading/lock_guard.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/ambient_constant.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/occlusion_data.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/scene_traversal.h"
#include "urender/settings/render_size.h"
#include "urender/shaders/shader_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// A zero vector comes back unchanged, which avoids a division by zero.
vec3f water_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// n must have unit length. With d = (1, -1, 0) and n = (0, 1, 0) the dot product is -1 and the
// result is (1, 1, 0).
vec3f water_reflect(const vec3f& d, const vec3f& n) {
    return d - n * (2.0f * dot(d, n));
}

// The signed distance of x when the plane's normal has unit length, positive on the side the
// normal points to.
float plane_at(const vec4f& p, const vec3f& x) {
    return p.x * x.x + p.y * x.y + p.z * x.z + p.w;
}

} // namespace

// Three of the shader's names (t_dudv, t_hmap, t_nmap) read "$water", so pointing that one texture
// at an entry's own changes all three at once.
const char* water_surfaces::effect_textures() {
    return "t_noise_water=noise/t_dudv=$water/t_hmap=$water/t_base=water\\water_waterbase/t_nmap=$water"
           "/t_sky_skydefs=$skybox/t_sky_skydefs2=$skybox2/t_bloom=$blm1/t_water_mask=$water_mask"
           "/t_zbuffer4x=$zbuffer4x/t_mc=$aovec";
}

bool water_surfaces::add(const sector* at, const vec3f* corners, const water_params& p, const water_view& v) {
    // The announcement is taken back however the add ends.
    struct taken_back {
        // Declared before the lock guard, so it is destroyed after it: the count falls only once
        // the entry is complete and the lock is free. The release in the decrement pairs with the
        // acquire in pending(), so a thread that sees 0 also sees the entries.
        std::atomic<uint32_t>& n;
        ~taken_back() { n.fetch_sub(1, std::memory_order_acq_rel); }
    } done{pending_};
    if (!at || count_ >= max_entries) return false;

    clip_polygon poly, scratch;
    vec3f lo = corners[0], hi = corners[0];
    for (uint32_t i = 0; i < 4; ++i) {
        poly.v[i] = {corners[i].x, corners[i].y, corners[i].z, 1.0f};
        lo = {std::min(lo.x, corners[i].x), std::min(lo.y, corners[i].y), std::min(lo.z, corners[i].z)};
        hi = {std::max(hi.x, corners[i].x), std::max(hi.y, corners[i].y), std::max(hi.z, corners[i].z)};
    }
    poly.count = 4;
    // Only the horizontal extent counts, height is ignored. A quad 20 wide in x and 5 in z stores
    // 1/20 = 0.05; one with no horizontal extent stores 0.
    const float extent = std::max(hi.x - lo.x, hi.z - lo.z);
    const float inv_extent = extent > 0.0f ? 1.0f / extent : 0.0f;

    frustum camera_view;
    frustum::from_matrix(camera_view, v.view_projection, 0x3F);
    const clip_polygon* clipped = frustum::clip(camera_view, &poly, &scratch);
    if (!clipped || clipped->count < 3) return false;
    const clip_polygon& c = *clipped;
    // A surface the depth copy hides behind nearer things adds nothing.
    if (v.occlusion && !v.occlusion->test_polygon(c.v, c.count, v.occlusion_transform)) return false;

    // The cross products of the triangle fan around the first point add up to a vector along the
    // polygon's normal, twice its area long. Summing them all keeps one thin triangle from
    // deciding the direction; a zero sum means no area, and the surface is refused.
    const vec3f p0 = xyz(c.v[0]);
    vec3f sum{0, 0, 0};
    for (uint32_t i = 1; i + 1 < c.count; ++i)
        sum = sum + cross(xyz(c.v[i]) - p0, xyz(c.v[i + 1]) - p0);
    if (length(sum) <= 0.0f) return false;
    vec3f n = water_unit(sum) * -1.0f;
    vec4f plane{n.x, n.y, n.z, -dot(n, p0)};
    // The polygon's winding does not fix which way the normal points, so the camera does. The
    // mirrored camera, the mirrored frustum and the clip plane all rely on the camera being on the
    // positive side.
    if (plane_at(plane, v.camera) < 0.0f) {
        plane = plane * -1.0f;
        n = n * -1.0f;
    }

    vec3f centre{0, 0, 0};
    for (uint32_t i = 0; i < c.count; ++i)
        centre = centre + xyz(c.v[i]);
    centre = centre * (1.0f / float(c.count));
    // The view ray from the camera to the centre after bouncing off the surface. It is also the
    // direction from the mirrored camera through the centre. A camera 3 above a level surface is
    // mirrored to 3 below it.
    const vec3f reflected = water_unit(water_reflect(centre - v.camera, n));
    const vec3f mirrored_camera = v.camera - n * (2.0f * plane_at(plane, v.camera));

    // The mirrored view sees what lies on the camera's side, through the surface: the frustum keeps
    // the negative side of its planes.
    frustum mirrored;
    mirrored.count = 0;
    frustum::add_plane(mirrored, plane * -1.0f);
    // A point one unit past the centre on the ray from the mirrored camera, so it lies inside the
    // cone through the polygon's edges.
    const vec3f probe = centre + reflected;
    // One plane through the mirrored camera and each edge, turned so that the probe is on the
    // kept, negative side whatever the winding. When the planes run out, the remaining edges are
    // left unbounded, which makes the frustum wider and loses nothing visible.
    for (uint32_t i = 0; i < c.count && mirrored.count < frustum::max_planes; ++i) {
        const vec3f a = xyz(c.v[i]), b = xyz(c.v[(i + 1) % c.count]);
        vec3f en = water_unit(cross(a - mirrored_camera, b - mirrored_camera));
        vec4f ep{en.x, en.y, en.z, -dot(en, a)};
        if (plane_at(ep, probe) > 0.0f) ep = ep * -1.0f;
        frustum::add_plane(mirrored, ep);
    }
    frustum::select_test(mirrored);

    vec4f normalised = plane;
    const matrix mirror = reflection_matrix(normalised);
    // The mirror comes first: world points are reflected in the plane and then seen through the
    // ordinary camera.
    const matrix mirrored_view = matrix_mul(mirror, v.view);
    const matrix mirrored_vp = matrix_mul(mirrored_view, v.projection);

    lock_guard<spin_lock> g(lock_);
    // Other adds may have taken the last slots since the first test, so the limit is tested again
    // under the lock.
    if (count_ >= max_entries) return false;
    water_entry& e = entries_[count_];
    e.at = at;
    e.params = p;
    e.polygon.count = c.count;
    std::memcpy(e.polygon.v, c.v, sizeof(vec4f) * c.count);
    for (uint32_t i = 0; i < 4; ++i)
        e.corners[i] = corners[i];
    e.texture_ref.reset();
    e.mask_ref.reset();
    // Plain pointers without a reference: water_texture_ and mask_texture_ keep the textures
    // alive, which is why release() drops the entries before those two.
    e.bind_to[0] = water_texture_.get();
    e.bind_to[1] = mask_texture_.get();
    e.looked_up = false;
    e.plane = normalised;
    e.mirror = mirror;
    e.mirrored_view = mirrored_view;
    e.projection = v.projection;
    e.inv_extent = inv_extent;
    e.list_hint = 128;
    e.mirrored = nullptr;
    if (p.reflect_geometry && v.scene) {
        // When the allocation fails the surface is still added, and render_reflections passes over
        // it for want of a mirrored view. The context is given the address of the entry's
        // list_hint, which stays put because entries_ is a fixed array.
        if (auto* ctx = new (std::nothrow) render_context) {
            // Not the mirrored camera itself but a point one unit before the centre on its ray, on
            // the far side of the surface from the camera.
            const vec3f eye = centre - reflected;
            ctx->init(&e.list_hint, view_reflection, at, mirrored, mirrored_vp, {eye.x, eye.y, eye.z, 0.0f},
                      p.reflect_player ? water_view_flags_player : water_view_flags, 1, nullptr, *v.scene);
            e.mirrored = ctx;
        }
    }
    ++count_;
    return true;
}

void water_surfaces::reset() {
    lock_guard<spin_lock> g(lock_);
    // Mirrored views that were never drawn are still owned by their entries and are freed here;
    // drawn ones were already set to null by render_reflections.
    for (uint32_t i = 0; i < count_; ++i) {
        water_entry& e = entries_[i];
        if (e.mirrored) {
            e.mirrored->reset();
            delete e.mirrored;
            e.mirrored = nullptr;
        }
        e.params = water_params();
        e.texture_ref.reset();
        e.mask_ref.reset();
        e.looked_up = false;
        e.polygon.count = 0;
        e.at = nullptr;
    }
    count_ = 0;
}

void water_surfaces::set_textures(ref_ptr<texture> water, ref_ptr<texture> mask,
                                  water_texture_lookup lookup) {
    water_texture_ = water;
    mask_texture_ = mask;
    lookup_ = lookup;
}

void water_surfaces::release() {
    reset();
    mask_texture_.reset();
    water_texture_.reset();
    lookup_ = nullptr;
}

void water_surfaces::upload(render_cmd_list& list, const water_entry& e, uint32_t* first) {
    // add admits no polygon under three points, so this cannot wrap below zero. A clipped polygon
    // of six points gives 4 triangles and 12 vertices.
    const uint32_t tris = e.polygon.count - 2;
    *first = 0;
    auto* out = static_cast<float*>(list.reserve_data(3 * tris, vertex_stride, first));
    if (!out) return;
    // Up to four points the two triangles span the quad's texture square. A longer clipped
    // polygon takes planar coordinates from the quad's corners for every point, so that its
    // triangles meet without seams: corner 0 at (0, 1), corner 1 at (1, 1), corner 3 at (0, 0).
    static const float uv[2][3][2] = {{{0, 1}, {1, 1}, {1, 0}}, {{0, 1}, {1, 0}, {0, 0}}};
    const bool planar = e.polygon.count > 4;
    const vec3f a = e.corners[1] - e.corners[0], b = e.corners[3] - e.corners[0];
    // Terms of the 2 by 2 system for s and r. With a = (10, 0, 0), b = (0, 0, 4) and a point at
    // (5, 0, 1) from corner 0, det is 1600, s = 0.5 and r = 0.25, giving texture coordinates (0.5,
    // 0.75). Parallel edges make det 0, and every point then takes (0, 1).
    const float aa = dot(a, a), ab = dot(a, b), bb = dot(b, b), det = aa * bb - ab * ab;
    for (uint32_t t = 0; t < tris; ++t) {
        const uint32_t idx[3] = {0, t + 1, t + 2};
        for (uint32_t k = 0; k < 3; ++k) {
            // Five floats a vertex, position then texture coordinates; this must agree with
            // vertex_stride, 20 bytes.
            float* o = out + (3 * t + k) * 5;
            const vec4f& pt = e.polygon.v[idx[k]];
            o[0] = pt.x, o[1] = pt.y, o[2] = pt.z;
            if (planar) {
                // The point as corner 0 + s a + r b, in the least-squares sense off the plane.
                const vec3f d = xyz(pt) - e.corners[0];
                const float da = dot(d, a), db = dot(d, b);
                const float s = det != 0.0f ? (da * bb - db * ab) / det : 0.0f;
                const float r = det != 0.0f ? (db * aa - da * ab) / det : 0.0f;
                o[3] = s;
                o[4] = 1.0f - r;
            } else {
                o[3] = uv[t ? 1 : 0][k][0];
                o[4] = uv[t ? 1 : 0][k][1];
            }
        }
    }
    list.commit_data(3 * tris, vertex_stride);
}

namespace {

// Run by the backend before an entry's draw: the water's named textures show the entry's own.
void bind_entry_textures(uint64_t argument) {
    // The command carries the entry's address, not a copy, so the references are read as they
    // stand when the backend runs it.
    const auto* e = reinterpret_cast<const water_entry*>(uintptr_t(argument));
    const texture* from[2] = {e->texture_ref.get(), e->mask_ref.get()};
    // A texture that was not found clears the view, so the entry does not show what the entry
    // before it had bound.
    for (int i = 0; i < 2; ++i)
        if (e->bind_to[i]) e->bind_to[i]->set_shader_view(from[i] ? from[i]->shader_view : nullptr);
}

void record_pass_data(render_cmd_list& list, const shader_instance* effect, const char* technique) {
    // Without the effect or the technique nothing is recorded; the index is checked before it is
    // used on the technique table.
    const uint8_t i = effect ? effect->technique_by_name(technique) : shader_instance::no_technique;
    if (i == shader_instance::no_technique || i >= effect->techniques.size()) return;
    list.set_pass_data(effect->techniques[i].binding_set, 20.0f);
}

} // namespace

void water_surfaces::record_constants(render_cmd_list& list, water_entry& e) {
    const water_params& p = e.params;
    // One lookup per entry, shared by all its passes. The flag is set even when a name finds
    // nothing or no lookup is installed, so later passes do not try again.
    if (!e.looked_up && lookup_) {
        e.texture_ref = lookup_(p.texture.c_str());
        e.mask_ref = lookup_(p.mask.c_str());
    }
    e.looked_up = true;
    if (e.bind_to[0] || e.bind_to[1]) list.call(&bind_entry_textures, uint64_t(uintptr_t(&e)));
    record_shared_constant(list, 41, p.color);
    // The transparency depth goes in as its reciprocal: 4 gives 0.25, and 0 gives 0 instead of a
    // division by zero.
    record_shared_constant(list, 42,
                           {std::clamp(p.opacity_near, 0.0f, 1.0f), std::clamp(p.opacity_far, 0.0f, 1.0f),
                            p.cubemap_opacity,
                            p.transparency_depth != 0.0f ? 1.0f / p.transparency_depth : 0.0f});
    record_shared_constant(list, 43, {p.fresnel, p.density, 1.0f, p.angle});
    record_shared_constant(list, 44, {p.tile_x, p.tile_y, p.speed, p.bump_intensity});
    record_shared_constant(list, 45, {1.0f, 1.0f, p.distort_intensity, p.distort_distant_fade});
}

void water_surfaces::draw_entries(render_cmd_list& list, const shader_instance* effect,
                                  const char* technique) {
    // The effect is set once for all entries, while vertices, constants and textures are recorded
    // anew for each one, since every entry has its own. Each pass uploads the polygon again.
    list.set_effect(effect, technique);
    for (uint32_t i = 0; i < count_; ++i) {
        water_entry& e = entries_[i];
        if (!e.at) continue;
        uint32_t first = 0;
        upload(list, e, &first);
        record_constants(list, e);
        record_pass_data(list, effect, technique);
        list.set_streams(layout, list.dynamic_buffer_handle(), nullptr);
        list.draw(rcmd_triangle_list, first, e.polygon.count - 2);
    }
}

namespace {

vec3f corner_through(const vec3f& p, const matrix_43T* t) {
    // No transform means the point is already in world space. Otherwise the translation is in the
    // fourth column of each row.
    if (!t) return p;
    return vec3f{t->m[0][0] * p.x + t->m[0][1] * p.y + t->m[0][2] * p.z + t->m[0][3],
                 t->m[1][0] * p.x + t->m[1][1] * p.y + t->m[1][2] * p.z + t->m[1][3],
                 t->m[2][0] * p.x + t->m[2][1] * p.y + t->m[2][2] * p.z + t->m[2][3]};
}

} // namespace

void water_surfaces::skip_unreflected(u_vector<render_item>& items, const matrix& mirror,
                                      float distance_limit, const water_view& v) {
    // What the camera sees of the mirrored objects: the scene's view up to the reflection's far.
    const float fr = reflection_far(distance_limit, v.far_distance), n = v.near_distance;
    const float half = std::tan(v.fov_degrees * 3.14159265358979f / 180.0f * 0.5f);
    // Depth runs from 0 at the near distance to 1 at the far one: with n = 0.1 and fr = 100, m is
    // about 1.001. A far not beyond the near would divide by zero or turn negative, so m becomes
    // 1, and the depth (z - n) / z then stays below 1 at any distance.
    const float m = fr > n ? fr / (fr - n) : 1.0f;
    matrix culling{};
    culling.m[0][0] = 1.0f / half / (v.aspect > 0.0f ? v.aspect : 1.0f);
    culling.m[1][1] = 1.0f / half;
    culling.m[2][2] = m;
    culling.m[2][3] = 1.0f;
    culling.m[3][2] = -m * n;
    frustum f;
    frustum::from_matrix(f, matrix_mul(v.view, culling), 0x3F);
    const uint64_t reflected = uint64_t(1) << 47;
    for (render_item& it : items) {
        if (it.removed || !it.v) continue;
        // Items without a transform of their own skip this test. One with a transform but no owner
        // has nobody to ask for the flag and is removed.
        if (it.transform &&
            !(it.owner && (it.owner->flag_word().load(std::memory_order_relaxed) & reflected))) {
            it.removed = 1;
            continue;
        }
        const vec4f lo = it.v->box_min, hi = it.v->box_max;
        // Starts inside out, so the first corner replaces both ends.
        aabb4 box{{3.4e38f, 3.4e38f, 3.4e38f, 0}, {-3.4e38f, -3.4e38f, -3.4e38f, 0}};
        // The three bits of k choose low or high on x, y and z: k = 5 takes hi.x, lo.y, hi.z. Each
        // corner goes to world space and then through the mirror, because the frustum is the
        // camera's own, unmirrored view.
        for (int k = 0; k < 8; ++k) {
            const vec3f c =
                corner_through({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z}, it.transform);
            const vec3f r = transform_point(c, mirror);
            box.min = {std::min(box.min.x, r.x), std::min(box.min.y, r.y), std::min(box.min.z, r.z), 0};
            box.max = {std::max(box.max.x, r.x), std::max(box.max.y, r.y), std::max(box.max.z, r.z), 0};
        }
        // One bit for each plane of the frustum: six planes give 63.
        uint32_t mask = (1u << f.count) - 1u;
        if (frustum::test_aabb(f, box, mask) == 0)
            it.removed = 1;
        else if (it.draw_state == 0 && v.occlusion &&
                 !v.occlusion->test_bounds(xyz(box.min), xyz(box.max), v.occlusion_transform))
            it.removed = 1;
    }
}

void water_surfaces::render_reflections(render_cmd_list& list, const shader_instance* effect,
                                        list_drawer* drawer, const water_view& v, uint32_t bind_mode,
                                        float mip_bias) {
    if (!count_) return;
    list.set_world(matrix::identity());
    draw_entries(list, effect, "mask");
    draw_entries(list, effect, "zfill");
    // Saved because each reflection replaces both; they are put back after each one, so later
    // draws see the scene's camera again.
    const matrix scene_view = list.view(), scene_projection = list.projection();
    for (uint32_t i = 0; i < count_; ++i) {
        water_entry& e = entries_[i];
        if (!e.at || !e.mirrored) continue;
        // The view's traversal must have ended before its list is read, culled and drawn.
        e.mirrored->wait();
        skip_unreflected(e.mirrored->lists[0], e.mirror, e.params.rdist_lim, v);
        list.set_view_matrix(e.mirrored_view);
        list.set_projection_matrix(e.projection);
        // Cuts away geometry on the far side of the water, which the mirror would otherwise bring
        // up in front of the surface.
        record_clip_planes(list, 1, &e.plane);
        uint32_t* w = list.reserve_words(3);
        w[0] = rcmd_word(rcmd_set_bind_mode);
        w[1] = 1;
        w[2] = rcmd_float_bits(mip_bias + 0.1f);
        w = list.reserve_words(2);
        w[0] = rcmd_word(rcmd_set_phase);
        w[1] = 1;
        if (drawer) drawer->draw_list_grouped(e.mirrored->lists[0]);
        w = list.reserve_words(3);
        w[0] = rcmd_word(rcmd_set_bind_mode);
        w[1] = bind_mode;
        w[2] = rcmd_float_bits(mip_bias);
        record_clip_planes(list, 0, nullptr);
        list.set_view_matrix(scene_view);
        list.set_projection_matrix(scene_projection);
        // The mirrored view serves one draw. Clearing the pointer keeps reset() from freeing it a
        // second time.
        e.mirrored->reset();
        delete e.mirrored;
        e.mirrored = nullptr;
    }
}

matrix water_surfaces::forward_reflection_matrix(const matrix& previous_projection, float aspect) {
    const float a = aspect > 0.0f ? aspect : 1.0f;
    matrix scale = matrix::identity();
    // Applied after the projection, so it scales clip x and y only. An aspect of 1.6 gives about
    // 1.359 and 1.6; one of zero or less counts as 1.
    scale.m[0][0] = 2.0f / (0.92f * a);
    scale.m[1][1] = a;
    return matrix_mul(previous_projection, scale);
}

matrix water_surfaces::screen_to_view_matrix(const matrix& projection) {
    // Takes (u, v) to clip space with v turned upside down: (0, 0) becomes (-1, 1) and (0.5, 0.5)
    // becomes (0, 0). The inverse projection follows, then the sign of z is flipped. The result
    // still has to be divided by its w.
    matrix to_clip = matrix::identity();
    to_clip.m[0][0] = 2.0f;
    to_clip.m[1][1] = -2.0f;
    to_clip.m[3][0] = -1.0f;
    to_clip.m[3][1] = 1.0f;
    matrix inverse = matrix::identity();
    // A projection that cannot be inverted counts as the identity, whatever the failed call left
    // in the result.
    if (!matrix_inverse(inverse, projection)) inverse = matrix::identity();
    matrix flip = matrix::identity();
    flip.m[2][2] = -1.0f;
    return matrix_mul(matrix_mul(to_clip, inverse), flip);
}

void water_surfaces::draw_forward(render_cmd_list& list, const shader_instance* effect,
                                  const shader_instance* sun_effect, float ambient_factor,
                                  const water_view& v) {
    if (!count_) return;
    list.set_world(matrix::identity());
    const matrix reflection = forward_reflection_matrix(v.previous_projection, v.aspect);
    const matrix screen = screen_to_view_matrix(v.projection);
    list.set_constant_matrix_at(reflection_matrix_constant, reflection);
    list.set_constant_matrix_at(screen_matrix_constant, screen);
    for (uint32_t i = 0; i < count_; ++i) {
        water_entry& e = entries_[i];
        if (!e.at) continue;
        record_constants(list, e);
        // Chosen per entry, since surfaces with and without the sun's shadow can be mixed in one
        // frame.
        list.set_effect(e.params.sun_shadow ? sun_effect : effect, "forward");
        if (e.params.env_lit)
            record_ambient_constant_mixed(list);
        else
            record_shared_constant(list, ambient_constant_number, {1.0f, 1.0f, 1.0f, ambient_factor});
        uint32_t first = 0;
        upload(list, e, &first);
        list.set_streams(layout, list.dynamic_buffer_handle(), nullptr);
        list.draw(rcmd_triangle_list, first, e.polygon.count - 2);
    }
    // The entries leave their own ambient constant behind, so it is recorded again for the draws
    // that follow.
    record_ambient_constant(list, -1.0f);
}

void water_surfaces::draw_distort(render_cmd_list& list, const shader_instance* effect) {
    if (!count_) return;
    list.set_world(matrix::identity());
    draw_entries(list, effect, "distort");
}
