/*
 * Keeps two pools of surface marks, world-fixed ones and ones that follow a bone, and ages, culls
 * and draws them each frame. add routes a hit to add_static, add_projected or add_dynamic; the
 * first two fill the same static pool with world-space quads, the last stores a mark that
 * draw_dynamic places again through its object's current pose. One lock guards both pools, the
 * sort camera and the random generators, while atomic copies of the pool sizes let adders give up
 * before taking it. The static pool is kept roughly nearest first, which the overlap test and the
 * draw limit rely on.
 */
#include "urender/scene/wallmarks.h"

#include "core/math/frustum.h"
#include "core/math/matrix_inverse.h"
#include "animation/skeleton/skeleton.h"
#include "core/threading/lock_guard.h"
#include "urender/models/render_model.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/scene_traversal.h"
#include "urender/device/render_cmd_list.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>

namespace {

// A zero vector comes back unchanged, so no division by zero occurs, but callers cannot count on
// unit length.
vec3f wm_normalise(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

float wm_dist2(const vec3f& a, const vec3f& b) {
    const vec3f d = a - b;
    return dot(d, d);
}

// Rounds to the nearest byte and clamps: 0.5 gives 128, and values above 1 give 255.
uint32_t wm_byte(float x) {
    const float v = x * 255.0f + 0.5f;
    return v <= 0.0f ? 0u : v >= 255.0f ? 255u : uint32_t(v);
}

// Truncates to a signed 16-bit fraction, 1.0 becoming 32767. Coordinates outside 0..1 are clamped
// and cannot wrap around the texture.
int16_t wm_texcoord(float x) {
    const float v = x * 32767.0f;
    return int16_t(v <= 0.0f ? 0 : v >= 32767.0f ? 32767 : int32_t(v));
}

} // namespace

wallmark_manager::wallmark_manager() {
    statics_.reserve(256);
}

// Turns pixel sizes into the share of the atlas one frame covers: a 1024x512 atlas of 256x256
// frames gives scales 0.25 and 0.5, 4 columns and 2 rows. Any zero size treats the whole texture
// as one frame. Both counts stay at least 1, because frame_of subtracts 1 from them unsigned.
void wallmark_manager::set_atlas(uint32_t atlas_width, uint32_t atlas_height, uint32_t frame_width,
                                 uint32_t frame_height) {
    if (!atlas_width || !atlas_height || !frame_width || !frame_height) {
        scale_u_ = scale_v_ = 1.0f;
        columns_ = rows_ = 1;
        return;
    }
    scale_u_ = float(frame_width) / float(atlas_width);
    scale_v_ = float(frame_height) / float(atlas_height);
    columns_ = std::max(1u, atlas_width / frame_width);
    rows_ = std::max(1u, atlas_height / frame_height);
}

// Bone marks are left in place; destroy empties both pools.
void wallmark_manager::clear_static() {
    lock_guard<named_lock> g(lock_);
    statics_.free();
    publish_counts();
}

// This position orders new marks in add_static, while draw sorts by the camera of its view.
void wallmark_manager::set_camera(const vec3f& camera) {
    lock_guard<named_lock> g(lock_);
    camera_ = camera;
}

// Called with the lock held after the pools change. Relaxed order is enough because adders use
// these counts only as an early exit and test the real size again under the lock.
void wallmark_manager::publish_counts() {
    static_count_.store(statics_.size(), std::memory_order_relaxed);
    dynamic_count_.store(dynamics_.size(), std::memory_order_relaxed);
}

void wallmark_manager::destroy() {
    lock_guard<named_lock> g(lock_);
    statics_.free();
    dynamics_.free();
    dynamic_drawn_ = 0;
    publish_counts();
}

// Advances a shared state and returns bits 16 to 30 scaled to 0..1. The adders call it with the
// lock held, since the update is not atomic.
float wallmark_manager::random01() {
    random_state = random_state * 214013u + 2531011u;
    return float((random_state >> 16) & 0x7FFFu) * (1.0f / 32767.0f);
}

// The low byte is the column and the high byte the row: 0x0102 is column 2, row 1. In an atlas of
// 4 columns, frame 6 is held at column 3.
void wallmark_manager::frame_of(uint16_t frame, uint8_t& column, uint8_t& row) const {
    // A frame past the atlas would sample its neighbour's texels or beyond: held at the last one.
    column = uint8_t(std::min<uint32_t>(frame & 0xFFu, columns_ - 1));
    row = uint8_t(std::min<uint32_t>(frame >> 8, rows_ - 1));
}

// Reads the pool itself and not the atomic copy, so the lock must be held.
bool wallmark_manager::pool_full() const {
    return statics_.size() > uint32_t(r_wmark_limit);
}

bool wallmark_manager::add(uint16_t frame, const vec4f& point, const vec4f& normal, float size, bool aligned,
                           wallmark_target* target, uint16_t bone, float rotation, const vec4f& param) {
    (void)bone;
    // Lifted off the surface along the normal, so that the mark does not lie in the same plane as
    // what it covers.
    const vec3f p = xyz(point) + xyz(normal) * r_wmark_geom_shift;
    const bool wants_aligned = target && target->wallmark_query(frame, point, normal) != 0;
    // An aligned mark without a target snaps to the world grid; with one, the target must agree,
    // and its transform supplies the grid. A target that declines gets a bone mark instead.
    if (aligned && (!target || wants_aligned))
        return add_projected(frame, p, normal, size, target ? target->render_transform() : matrix::identity(),
                             param);
    if (target) return add_dynamic(frame, p, normal, size, *target, bone, param);
    return add_static(frame, p, normal, size, rotation, param);
}

// Point and normal are stored as given. draw_dynamic carries them to world through the bone's
// frame on each draw, so they must be in the space that frame starts from, not in world space.
bool wallmark_manager::add_dynamic(uint16_t frame, const vec3f& p, const vec4f& normal, float size,
                                   wallmark_target& t, uint16_t bone, const vec4f& param) {
    if (dynamic_count() > uint32_t(r_wmark_dynamic_limit)) return false;
    render_model* model = t.wallmark_model();
    if (!model) return false;
    lock_guard<named_lock> g(lock_);
    if (dynamics_.size() > uint32_t(r_wmark_dynamic_limit)) return false;
    dynamic_wallmark m{};
    // Remembered so that wm_resolve can tell when the object has changed its model, which ends the
    // mark.
    m.model.set_object(model);
    m.object = t.wallmark_link();
    // Stored pointing into the surface. The facing test in draw_dynamic counts on this: the dot
    // product with the view direction is positive for a mark that faces the camera.
    const vec3f n = vec3f{-normal.x, -normal.y, -normal.z};
    m.normal = vec4f{n.x, n.y, n.z, 1.0f};
    m.position = p;
    // Varies the size between 0.7 and 1.15 times the requested one.
    m.size = (0.7f + 0.45f * random01()) * size;
    m.param = param;
    m.bone = bone;
    m.frame = frame;
    m.life = r_wmark_lifetime;
    // The double cross product leaves the part of the start vector that lies in the mark's plane.
    // With a normal nearly along y that part would vanish, so z is used instead.
    vec3f tangent{0, 1, 0};
    if (std::fabs(dot(tangent, n)) > 0.99f) tangent = vec3f{0, 0, 1};
    tangent = wm_normalise(cross(n, wm_normalise(cross(tangent, n))));
    m.tangent = vec4f{tangent.x, tangent.y, tangent.z, 0.0f};
    const bool added = dynamics_.push_back(static_cast<dynamic_wallmark&&>(m)) != nullptr;
    publish_counts();
    return added;
}

bool wallmark_manager::add_static(uint16_t frame, const vec3f& p, const vec4f& normal, float size,
                                  float rotation, const vec4f& param) {
    // A cheap refusal without the lock; the count may be stale, so pool_full decides again below.
    if (static_count() > uint32_t(r_wmark_limit)) return false;
    lock_guard<named_lock> g(lock_);
    if (pool_full()) return false;
    static_wallmark m{};
    m.centre = p;
    // Size is a full width, hence the half: a size of 1 gives a radius between 0.35 and 0.575.
    m.radius = (0.7f + 0.45f * random01()) * size * 0.5f;
    const float d = wm_dist2(p, camera_);
    // Binary search for the first mark at least as far from the camera as the new one. The pool is
    // only roughly sorted, so the place found is approximate.
    uint32_t lo = 0, hi = statics_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (wm_dist2(statics_[mid].centre, camera_) < d)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo != statics_.size()) {
        // Marks that overlap lie at similar distances from the camera, so only up to five on each
        // side are compared: position 7 in a pool of 20 checks 2 to 11. This is a heuristic, and
        // an overlapping mark outside that window goes unnoticed. The test on lo keeps the
        // unsigned subtraction from wrapping.
        const uint32_t from = lo > 5 ? lo - 5 : 0, to = std::min<uint32_t>(statics_.size(), lo + 5);
        for (uint32_t i = from; i < to; ++i) {
            const float r = m.radius + statics_[i].radius;
            if (wm_dist2(statics_[i].centre, p) < r * r) return false;
        }
    }
    const vec3f n = wm_normalise(xyz(normal));
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Picks a world axis that is not the normal's largest component, so the cross product below
    // cannot collapse to zero.
    const vec3f ref = (ax > ay || ay < az) ? vec3f{0, 1, 0} : ax < az ? vec3f{1, 0, 0} : vec3f{0, 0, 1};
    const vec3f t = wm_normalise(cross(ref, n));
    const vec3f s = wm_normalise(cross(t, n));
    // The angle lies within 3 times rotation radians either way, so rotation 0 keeps the axis
    // fixed and 1 allows nearly a half turn.
    const float a = (random01() * 2.0f - 1.0f) * 3.0f * rotation;
    const vec3f u = s * std::cos(a) + t * std::sin(a);
    m.normal = {n.x, n.y, n.z, 0.0f};
    m.axis = {u.x, u.y, u.z, 0.0f};
    m.param = param;
    frame_of(frame, m.column, m.row);
    m.life = r_wmark_lifetime;
    // Inserted at the place found above to keep the nearest-first order.
    const bool added = statics_.insert(lo, m) != nullptr;
    publish_counts();
    return added;
}

// Snaps the hit to a grid of size-wide cells in the space of m, then stores the result in world
// space. The mark therefore does not follow a target that moves later. A size that is not positive
// is refused because the position is divided by it, and so is a matrix without an inverse.
bool wallmark_manager::add_projected(uint16_t frame, const vec3f& p, const vec4f& normal, float size,
                                     const matrix& m, const vec4f& param) {
    if (static_count() > uint32_t(r_wmark_limit) || !(size > 0.0f)) return false;
    matrix inv;
    if (!matrix_inverse(inv, m)) return false;
    const vec3f lp = transform_point(p, inv);
    const vec3f ln = wm_normalise(transform_dir(xyz(normal), inv));
    float q[3] = {lp.x / size, lp.y / size, lp.z / size};
    const float nl[3] = {ln.x, ln.y, ln.z};
    bool snapped[3];
    for (int k = 0; k < 3; ++k) {
        // An axis along the normal keeps its exact position; the others snap. With size 0.5 and
        // normal (0,1,0), x 1.3 becomes 2.6, floors to 2, returns to 1.0 and is centred at 1.25. A
        // slanted normal snaps on all three axes.
        snapped[k] = std::fabs(std::fabs(nl[k]) - 1.0f) > 0.00001f;
        if (snapped[k]) q[k] = std::floor(q[k]);
        q[k] = q[k] * size + nl[k] * r_wmark_geom_shift;
        // Centred in its cell along the plane's axes.
        if (snapped[k]) q[k] += size * 0.5f;
    }
    // The generator is shared by every adding thread.
    lock_guard<named_lock> g(lock_);
    if (pool_full()) return false;
    quarter_state = quarter_state * 214013u + 2531011u;
    // Two random bits choose a quarter turn, so the square still covers its cell whichever way it
    // is turned.
    const float angle = float((quarter_state >> 16) & 3u) * 1.5707964f;
    const float sn = std::sin(angle), cs = std::cos(angle);
    vec3f axis;
    // The turned axis is built from the two axes that span the face. Normals along neither x nor
    // y, slanted ones included, use x and y.
    if (std::fabs(std::fabs(ln.x) - 1.0f) <= 0.001f)
        axis = {0, sn, cs};
    else if (std::fabs(std::fabs(ln.y) - 1.0f) <= 0.001f)
        axis = {sn, 0, cs};
    else
        axis = {sn, cs, 0};

    static_wallmark w{};
    w.centre = transform_point({q[0], q[1], q[2]}, m);
    const vec3f wa = wm_normalise(transform_dir(axis, m));
    w.axis = {wa.x, wa.y, wa.z, 0.0f};
    // No random variation here: the radius is exactly half a cell, so marks in neighbouring cells
    // meet edge to edge.
    w.radius = size * 0.5f;
    const vec3f wn = wm_normalise(xyz(normal));
    w.normal = {wn.x, wn.y, wn.z, 0.0f};
    w.param = param;
    frame_of(frame, w.column, w.row);
    w.life = r_wmark_lifetime;
    // Appended without a sorted insert; the swap pass in draw moves it forward over later frames.
    const bool added = statics_.push_back(w) != nullptr;
    publish_counts();
    return added;
}

// Writes the four corners of one quad, spanned by the mark's axis and its cross product with the
// normal. The texture's v runs against the axis and its u along the cross product: column 1 at
// scale 0.25 covers u 0.25 to 0.5.
void wallmark_fill_vertices(const static_wallmark& m, float su, float sv, wallmark_vertex* out) {
    const vec3f u = xyz(m.axis) * m.radius;
    const vec3f v = wm_normalise(cross(xyz(m.axis), xyz(m.normal))) * m.radius;
    const vec3f corners[4] = {m.centre - v - u, m.centre - v + u, m.centre + v - u, m.centre + v + u};
    const float col = float(m.column), row = float(m.row);
    const float uv[4][2] = {{col, row + 1}, {col, row}, {col + 1, row + 1}, {col + 1, row}};
    const float life = m.life / r_wmark_lifetime;
    // Remaining life goes in the top byte, then the normal moved from -1..1 to 0..1. A fresh mark
    // with normal (0,1,0) packs to 0xFF80FF80.
    const uint32_t packed = wm_byte(life) << 24 | wm_byte(m.normal.x * 0.5f + 0.5f) << 16 |
                            wm_byte(m.normal.y * 0.5f + 0.5f) << 8 | wm_byte(m.normal.z * 0.5f + 0.5f);
    for (int i = 0; i < 4; ++i) {
        wallmark_vertex& o = out[i];
        o.position[0] = corners[i].x, o.position[1] = corners[i].y, o.position[2] = corners[i].z;
        o.life_normal = packed;
        // Only the first parameter reaches a static mark, cut to an integer; the signed step gives
        // negative values a defined result.
        o.param = uint32_t(int32_t(m.param.x));
        o.zero = 0;
        o.uv[0] = wm_texcoord(uv[i][0] * su);
        o.uv[1] = wm_texcoord(uv[i][1] * sv);
        o.pad[0] = o.pad[1] = 0;
    }
}

uint32_t wallmark_manager::draw(render_cmd_list& list, const wallmark_view& view,
                                const shader_instance* effect) {
    // The level's calls run before the lock is taken, so a mark added from them does not meet a
    // lock this function holds.
    if (view.level) {
        const vec4f eye{view.camera.x, view.camera.y, view.camera.z, 1.0f};
        view.level->level_pre_draw(eye);
        const uint32_t* at = list.viewport();
        // Copied first, since the returned pointer may refer to state that the next call changes.
        const uint32_t full[4] = {at[0], at[1], at[2], at[3]};
        list.set_viewport(full[0], full[1], full[2], full[3], 0.0f, 0.04f);
        view.level->level_near_draw(eye, list);
        list.set_viewport(full[0], full[1], full[2], full[3], 0.0f, 1.0f);
    }
    const bool decals = view.drawer && view.decals && !view.decals->empty();
    lock_guard<named_lock> g(lock_);
    const uint32_t count = statics_.size();
    dynamic_drawn_ = 0;
    if (!count && dynamics_.empty() && !decals) return 0;
    const matrix saved = list.projection();
    matrix shifted = saved;
    // Lowers clip depth by a constant, pulling the marks towards the viewer so that they win the
    // depth test against their surface.
    shifted.m[3][2] -= r_wmark_zshift;
    list.set_projection_matrix(shifted);
    if (decals) view.drawer->draw_list_with_ambient(*view.decals);
    if (!count && dynamics_.empty()) {
        list.set_projection_matrix(saved);
        return 0;
    }
    list.set_effect(effect, "wdynamic");
    dynamic_drawn_ = draw_dynamic(list, view);
    list.set_effect(effect, "wstatic");
    list.set_world(matrix::identity());

    // One pass of neighbour swaps per draw. A near mark moves forward only one place each time, so
    // the order settles over several frames instead of being sorted at full cost.
    for (uint32_t i = 0; i + 1 < statics_.size(); ++i)
        if (wm_dist2(statics_[i].centre, view.camera) >= wm_dist2(statics_[i + 1].centre, view.camera))
            std::swap(statics_[i], statics_[i + 1]);

    // A fuller pool fades faster, up to three times the rate.
    const float f = float(count) / float(r_wmark_limit) * 2.0f + 1.0f;
    // A negative limit becomes 0: nothing is selected, yet the marks below still age.
    const uint32_t limit = uint32_t(std::max(r_wmark_rlimit, 0));
    u_vector<uint32_t> selected;
    selected.reserve(std::min<uint32_t>(limit, statics_.size()));
    for (uint32_t i = 0; i < statics_.size();) {
        static_wallmark& m = statics_[i];
        const vec4f sphere{m.centre.x, m.centre.y, m.centre.z, m.radius};
        // Without a view or a sphere test, each mark counts as visible.
        const bool visible =
            !view.view || !view.view->sphere_test || view.view->sphere_test(*view.view, sphere);
        m.life -= view.frame_seconds * (visible ? r_wmark_fade_visible : r_wmark_fade_hidden) * f;
        if (m.life < 0.0f) {
            // The last mark fills the gap and i stays put, so that mark is processed next. Indices
            // already selected are below i and remain valid.
            statics_[i] = statics_[statics_.size() - 1];
            statics_.pop_back();
            continue;
        }
        // The pool runs roughly nearest first, so a reached limit drops the farther marks.
        if (visible && selected.size() < limit) {
            const vec3f to = m.centre - view.camera;
            const float d2 = dot(to, to);
            if (d2 > 0.0f) {
                const float facing = -dot(to * (1.0f / std::sqrt(d2)), xyz(m.normal));
                // Estimates the mark's area on screen, weighted by its remaining life. Radius 0.5
                // at distance 10, seen head on and fresh, gives 0.25 / 100 = 0.0025, which passes
                // a discard size of 0.008 (threshold 0.002). From behind, facing is negative and
                // the estimate falls below any positive threshold.
                if (view.discard_size * 0.25f <=
                    facing * m.radius * m.radius / d2 * (m.life / r_wmark_lifetime))
                    selected.push_back(i);
            }
        }
        ++i;
    }
    const uint32_t n = selected.size();
    if (n) {
        uint32_t first = 0;
        auto* v = static_cast<wallmark_vertex*>(list.reserve_data(4 * n, sizeof(wallmark_vertex), &first));
        if (v) {
            for (uint32_t k = 0; k < n; ++k)
                wallmark_fill_vertices(statics_[selected[k]], scale_u_, scale_v_, v + 4 * k);
            list.commit_data(4 * n, sizeof(wallmark_vertex));
            list.set_streams(layout_static, list.dynamic_buffer_handle(), list.quad_index_buffer());
            // Four vertices and two triangles per mark, with the shared quad indices offset by the
            // first reserved vertex.
            list.draw_indexed(rcmd_triangle_list, first, 4 * n, 0, 2 * n);
        }
    }
    publish_counts();
    list.set_projection_matrix(saved);
    return n;
}

namespace {

// Transposes the three-row form into the row-vector layout, which puts the translation in row 3.
matrix wm_from_43(const matrix_43T& t) {
    matrix m = matrix::identity();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            m.m[c][r] = t.m[r][c];
    return m;
}

vec3f wm_point(const vec3f& p, const matrix& m) {
    return vec3f{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Leaves out the translation that wm_point adds. Scale in the matrix remains, so callers normalise
// where they need unit length.
vec3f wm_direction(const vec3f& d, const matrix& m) {
    return vec3f{d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0],
                 d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
                 d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

// What a bone mark's object gives its draw: the mark's world frame, and whether it is shown.
struct wm_resolved {
    const dynamic_wallmark* mark = nullptr;
    const frustum* view = nullptr;
    bool alive = false, shown = false;
    matrix frame = matrix::identity(); // bone space to world
};

// Runs as the callback of with_target and reports through the context. A missing or changed model,
// or a missing bone, leaves alive false and the mark is removed. A hidden bone or an object out of
// view only leaves shown false, so the mark lives on and fades at the hidden rate.
void wm_resolve(void* context, wallmark_target& t) {
    auto& r = *static_cast<wm_resolved*>(context);
    const dynamic_wallmark& m = *r.mark;
    render_model* model = t.wallmark_model();
    if (!model || m.model.get<ref_counted>() != static_cast<ref_counted*>(model)) return;
    const skeleton_instance* k = model->get_skeleton();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const skeleton::bone* b = sk ? sk->bone_at(m.bone) : nullptr;
    if (!b) return;
    r.alive = true;
    if (!k->bone_visible(m.bone)) return;
    const vec4f sphere = t.wallmark_sphere();
    if (r.view && r.view->sphere_test && !r.view->sphere_test(*r.view, sphere)) return;
    r.frame =
        matrix_mul(matrix_mul(wm_from_43(b->inverse_bind), k->bone_matrix(m.bone)), t.render_transform());
    r.shown = true;
}

} // namespace

// Expects the lock to be held by draw, and the shifted projection and effect to be set already.
// Ages and selects first, then writes vertices, because removals still move marks during the first
// loop.
uint32_t wallmark_manager::draw_dynamic(render_cmd_list& list, const wallmark_view& view) {
    if (dynamics_.empty()) return 0;
    const float f = float(dynamics_.size()) / float(r_wmark_dynamic_limit) * 2.0f + 1.0f;
    const uint32_t limit = uint32_t(std::max(r_wmark_dynamic_limit, 0));
    struct chosen {
        uint32_t index;
        matrix frame;
    };
    u_vector<chosen> selected;
    selected.reserve(std::min<uint32_t>(limit, dynamics_.size()));
    for (uint32_t i = 0; i < dynamics_.size();) {
        dynamic_wallmark& m = dynamics_[i];
        wm_resolved r;
        r.mark = &m;
        r.view = view.view;
        // A negative life marks it for removal below; no fading is needed to get there.
        if (!objects_ || !objects_->with_target(m.object, &wm_resolve, &r) || !r.alive) m.life = -1.0f;
        bool visible = false;
        if (r.shown) {
            const vec3f centre = wm_point(m.position, r.frame);
            const vec4f sphere{centre.x, centre.y, centre.z, m.size};
            if (!view.view || !view.view->sphere_test || view.view->sphere_test(*view.view, sphere)) {
                visible = true;
                const vec3f n = wm_normalise(wm_direction(xyz(m.normal), r.frame));
                const float d2 = wm_dist2(centre, view.camera);
                if (d2 > 0.0f && selected.size() < limit &&
                    view.discard_size * 0.25f <=
                        m.size * m.size / d2 * dot(n, view.forward) * (m.life / r_wmark_lifetime))
                    selected.push_back(chosen{i, r.frame});
            }
        }
        if (m.life >= 0.0f)
            m.life -= view.frame_seconds * (visible ? r_wmark_fade_visible : r_wmark_fade_hidden) * f;
        if (m.life < 0.0f) {
            // A mark can be selected and then fade out in the same step. Selections are pushed in
            // index order, so only the newest can refer to it.
            if (!selected.empty() && selected[selected.size() - 1].index == i) selected.pop_back();
            // The last mark moves into this place: a selection of it follows it.
            const uint32_t last = dynamics_.size() - 1;
            dynamics_[i] = static_cast<dynamic_wallmark&&>(dynamics_[last]);
            dynamics_.pop_back();
            continue;
        }
        ++i;
    }
    const uint32_t n = selected.size();
    if (!n) return 0;
    uint32_t first = 0;
    auto* v = static_cast<dynamic_wallmark_vertex*>(
        list.reserve_data(4 * n, sizeof(dynamic_wallmark_vertex), &first));
    if (!v) return 0;
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, view.view_matrix);
    for (uint32_t k = 0; k < n; ++k) {
        const dynamic_wallmark& m = dynamics_[selected[k].index];
        const matrix& frame = selected[k].frame;
        // The mark's own frame in bone space: tangent, bitangent, normal, position.
        const vec3f nb = xyz(m.normal), tb = xyz(m.tangent), bb = cross(nb, tb);
        matrix own = matrix::identity();
        const vec3f rows[4] = {tb, bb, nb, m.position};
        for (int r = 0; r < 4; ++r)
            own.m[r][0] = rows[r].x, own.m[r][1] = rows[r].y, own.m[r][2] = rows[r].z;
        matrix to_world = matrix_mul(own, frame), from_world = matrix::identity();
        matrix_inverse(from_world, to_world);
        matrix scale = matrix::identity();
        // Half the mark's size becomes 1: with size 0.5 the factor is 4, and a point 0.25 from the
        // centre lands at 1. The product takes view-space points into that unit frame.
        scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2.0f / m.size;
        const matrix view_to_mark = matrix_mul(matrix_mul(inverse_view, from_world), scale);

        const vec3f centre = wm_point(m.position, frame);
        const vec3f wn = wm_normalise(wm_direction(nb, frame));
        // The minus undoes the flip made when the mark was added, and the length carries the
        // remaining life: 0.5 at half life.
        const vec3f vn = wm_direction(wn, view.view_matrix) * -(m.life / r_wmark_lifetime);
        uint8_t column = 0, row = 0;
        // Resolved at draw time, so an atlas set later also applies to existing bone marks.
        frame_of(m.frame, column, row);
        const float h = m.size * 0.5f;
        // The quad faces the camera and is pulled almost half a size towards it, ahead of the
        // mark's centre.
        const vec3f base = centre - view.forward * (0.99f * h);
        for (uint32_t c = 0; c < 4; ++c) {
            dynamic_wallmark_vertex& o = v[4 * k + c];
            // Bit 0 chooses right and bit 1 up. The factor is the square root of 2, the distance
            // to a square's corner in half sizes, so the quad covers the mark at any turn in its
            // plane.
            const float sx = (c & 1) ? 1.4142f : -1.4142f, sy = (c & 2) ? 1.4142f : -1.4142f;
            const vec3f p = base + view.right * (sx * h) + view.up * (sy * h);
            o.position[0] = p.x, o.position[1] = p.y, o.position[2] = p.z, o.position[3] = 1.0f;
            std::memcpy(o.view_to_mark, &view_to_mark, 64);
            o.normal[0] = vn.x, o.normal[1] = vn.y, o.normal[2] = vn.z, o.normal[3] = 0.0f;
            // Scale and offset of the frame in the atlas: column 2 at scale 0.25 starts at 0.5.
            o.atlas[0] = scale_u_, o.atlas[1] = scale_v_;
            o.atlas[2] = float(column) * scale_u_, o.atlas[3] = float(row) * scale_v_;
            std::memcpy(o.param, &m.param, 16);
        }
    }
    list.commit_data(4 * n, sizeof(dynamic_wallmark_vertex));
    list.set_streams(layout_dynamic, list.dynamic_buffer_handle(), list.quad_index_buffer());
    list.draw_indexed(rcmd_triangle_list, first, 4 * n, 0, 2 * n);
    return n;
}
