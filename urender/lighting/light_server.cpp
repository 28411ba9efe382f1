/*
 * Collects the lights of a frame and decides which are drawn, with or without shadows. Commits and
 * releases are queued under a lock and take effect in update(), which must not overlap the
 * traversal; the traversal then hands each light to visit(), which turns away what cannot matter
 * and passes the rest to submit() for the shadowed or unshadowed list. Those lists hold plain
 * pointers, while the queues own a reference per entry. The server also keeps the sun, the detail
 * thresholds that visit() compares against, and a mesh for each light shape.
 */
#include "urender/lighting/light_server.h"

#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"

#include <algorithm>
#include <cmath>

namespace {

std::atomic<light_server*> g_current{nullptr};

float ls_dot(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

vec3f ls_unit(const vec3f& v) {
    const float l = std::sqrt(ls_dot(v, v));
    return l > 0.0f ? v * (1.0f / l) : v;
}

bool ls_finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void assign_shader(shader_instance*& slot, shader_instance* s) {
    if (slot == s) return;
    // The new shader is referenced before the old one is released, so the slot never names a
    // shader it holds no reference to. A null s just empties the slot.
    if (s) s->add_ref();
    if (slot) slot->release();
    slot = s;
}

// The light pointer owns the reference that queue_importance() took; the job passes it on when it
// ends.
struct importance_job {
    light_server* server;
    light_instance* light;
};

} // namespace

void light_importance_done(light_server& s) {
    s.importance_jobs_.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

void run_importance(void* p) {
    auto* j = static_cast<importance_job*>(p);
    j->server->refresh_importance(*j->light);
    // The reference goes to the server's queue instead of being released here, so the job does not
    // drop a light in the middle of a frame; update() lets go of it. The count falls only after
    // that, because the destructor may go on as soon as it reaches zero.
    j->server->release_later(j->light);
    light_importance_done(*j->server);
    delete j;
}

} // namespace

// ---- level of detail -------------------------------------------------------------------------------

lod_values render_lod_thresholds(const lod_inputs& in) {
    lod_values v;
    // The ratio is squared below because a narrower view enlarges things in both directions: a
    // configured 60 against a frame's 30 gives 2, and so four times the scale.
    const float ratio = in.frame_fov > 0.0f ? in.configured_fov / in.frame_fov : 1.0f;
    const float n = r_adaptive_ssa ? float(in.width) * float(in.height) : 786432.0f;
    const float p = ratio * ratio * n;
    const float far = in.far_plane > 0.0f ? in.far_plane : 1.0f;
    // The mean of the two environment distances and the far plane, as a share of the far plane:
    // distances of half the far plane each give (0.5 + 0.5 + 1) / 3 = 0.67.
    const float t = std::clamp((in.env_a + in.env_b + far) / 3.0f / far, 0.0f, 1.0f);
    const float q = float(std::min<uint32_t>(in.quality, 3)) / 3.0f;
    // Quality 0 to 3 gives 0.75, 0.92, 1.08 and 1.25; anything higher counts as 3.
    const float quality = 0.75f * (1.0f - q) + 1.25f * q;
    // The small addends keep an r_lod or a share of zero from making the scale zero, which the
    // thresholds below divide by.
    v.scale = (std::sqrt(t) + 0.001f) * (r_lod + 1e-7f) * p * quality;
    // Distances grow with the root of the scale and thresholds fall with the scale itself: four
    // times the scale doubles the fade ranges and quarters the discard limit, so more is drawn,
    // and farther away.
    v.relative = std::sqrt(v.scale / 786432.0f);
    auto square = [&](float x) { return x * x / v.scale; };
    v.discard = square(r_lod_discard);
    v.glodswitch_1 = square(r_glodswitch_1);
    v.glodswitch_2 = square(r_glodswitch_2);
    v.pfade_start = square(r_lod_pfade_start);
    v.pfade_end = square(r_lod_pfade_end);
    v.fade_shadowed = r_lod_light_srange * in.light_distance_factor * v.relative;
    v.fade_unshadowed = r_lod_light_urange * in.light_distance_factor * v.relative;
    // compute_importance() multiplies by these inverses, so a range of zero gives 0 here instead
    // of an infinity.
    v.fade_shadowed_inv = v.fade_shadowed > 0.0f ? 1.0f / v.fade_shadowed : 0.0f;
    v.fade_unshadowed_inv = v.fade_unshadowed > 0.0f ? 1.0f / v.fade_unshadowed : 0.0f;
    v.shader_distance = r_lod_shader_range * v.relative;
    return v;
}

// ---- volume meshes ----------------------------------------------------------------------------------

light_volume_shape light_volume_of_type(uint32_t type) {
    // A shadowed omni takes the pyramid of one face because submit_faces() splits it into six.
    // Types not named here get the sphere.
    switch (type) {
    case light_omni_shadowed:
    case light_quad_normal:
    case light_quad_shadowed:
    case light_quad_ambient:
        return light_volume_face_pyramid;
    case light_halfomni_normal:
    case light_halfomni_ambient:
        return light_volume_hemisphere;
    case light_spot_normal:
    case light_spot_shadowed:
    case light_spot_ambient:
        return light_volume_cone;
    case light_directional_normal:
    case light_directional_shadowed:
        return light_volume_box;
    default:
        return light_volume_sphere;
    }
}

namespace {

// Points of a subdivided triangle keyed by their barycentric steps, shared along edges through a
// lookup of the position itself (the meshes are small).
uint16_t add_point(light_volume_mesh& m, const vec3f& p) {
    for (uint32_t i = 0; i < m.vertices.size(); ++i) {
        const vec3f d = m.vertices[i] - p;
        // This is a squared distance, so points closer than 0.00001 units become one. Two
        // triangles that share an edge can compute its points with slightly different rounding,
        // and an exact compare would then leave both copies.
        if (ls_dot(d, d) < 1e-10f) return uint16_t(i);
    }
    m.vertices.push_back(p);
    return uint16_t(m.vertices.size() - 1);
}

// Every triangle turned so that (b - a) x (c - a) points away from the inside point.
void wind_outwards(light_volume_mesh& m, const vec3f& inside) {
    for (uint32_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const vec3f a = m.vertices[m.indices[t]], b = m.vertices[m.indices[t + 1]],
                    c = m.vertices[m.indices[t + 2]];
        const vec3f n = cross(b - a, c - a);
        const vec3f mid = (a + b + c) * (1.0f / 3.0f);
        // Swapping the last two indices turns the triangle over. The builders can thus emit
        // triangles in either order, as long as the shape is convex and the inside point lies
        // strictly within it.
        if (ls_dot(n, mid - inside) < 0.0f) std::swap(m.indices[t + 1], m.indices[t + 2]);
    }
}

void subdivide(light_volume_mesh& m, const vec3f& a, const vec3f& b, const vec3f& c, int n, bool spherical) {
    auto at = [&](int i, int j) {
        // i steps towards b, j towards c.
        const float u = float(i) / float(n), v = float(j) / float(n);
        vec3f p = a * (1.0f - u - v) + b * u + c * v;
        return add_point(m, spherical ? ls_unit(p) : p);
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; i + j < n; ++j) {
            // Together the two kinds of triangle make n * n: for n = 3, six that point like the
            // parent and three turned ones between them, over ten points.
            const uint16_t p0 = at(i, j), p1 = at(i + 1, j), p2 = at(i, j + 1);
            m.indices.push_back(p0), m.indices.push_back(p1), m.indices.push_back(p2);
            // The turned triangle needs the point (i + 1, j + 1), which lies outside the parent in
            // the last cell of each row.
            if (i + j + 1 < n) {
                const uint16_t p3 = at(i + 1, j + 1);
                m.indices.push_back(p1), m.indices.push_back(p3), m.indices.push_back(p2);
            }
        }
}

void build_sphere(light_volume_mesh& m) {
    // An icosahedron with a vertex at +Y.
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    vec3f v[12] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    // Turned so that the midpoint of vertices 0 and 1 (on the old +Y axis) stays, and a vertex
    // lands on +Y: rotate about z by the angle of vertex 1.
    const float ang = std::atan2(1.0f, t);
    const float cs = std::cos(ang), sn = std::sin(ang);
    for (vec3f& p : v) {
        const vec3f q = ls_unit(p);
        p = {q.x * cs - q.y * sn, q.x * sn + q.y * cs, q.z};
    }
    static const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                 {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                 {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                 {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    // Three steps per edge turn 20 faces into 180 triangles over 92 shared points: 12 corners, two
    // more on each of 30 edges and one inside each face.
    for (const auto& tri : f)
        subdivide(m, v[tri[0]], v[tri[1]], v[tri[2]], 3, true);
    wind_outwards(m, {0, 0, 0});
}

void build_face_pyramid(light_volume_mesh& m) {
    const uint16_t apex = add_point(m, {0, 0, 0});
    uint16_t grid[9][9];
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            // Directions from -1 to 1 at depth 1 span a quarter turn both ways, so six such
            // pyramids fill the sphere around a light. Scaling the unit vector by 0.5 makes the
            // far side a curved cap of radius 0.5, not a flat square.
            const vec3f d = ls_unit({-1.0f + 0.25f * float(i), -1.0f + 0.25f * float(j), 1.0f}) * 0.5f;
            grid[j][i] = add_point(m, d);
        }
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const uint16_t a = grid[j][i], b = grid[j][i + 1], c = grid[j + 1][i], d = grid[j + 1][i + 1];
            m.indices.push_back(a), m.indices.push_back(b), m.indices.push_back(d);
            m.indices.push_back(a), m.indices.push_back(d), m.indices.push_back(c);
        }
    // The four borders of the grid are joined to the apex and close the mesh: 128 triangles on the
    // cap and 32 on the sides. The pairs need no particular order, as the winding is settled at
    // the end.
    for (int k = 0; k < 8; ++k) {
        const uint16_t sides[4][2] = {{grid[0][k], grid[0][k + 1]},
                                      {grid[8][k], grid[8][k + 1]},
                                      {grid[k][0], grid[k + 1][0]},
                                      {grid[k][8], grid[k + 1][8]}};
        for (const auto& s : sides)
            m.indices.push_back(apex), m.indices.push_back(s[0]), m.indices.push_back(s[1]);
    }
    wind_outwards(m, {0, 0, 0.2f});
}

void build_hemisphere(light_volume_mesh& m) {
    const vec3f top{0, 0, 1};
    const vec3f rim[4] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    for (int k = 0; k < 4; ++k)
        subdivide(m, top, rim[k], rim[(k + 1) & 3], 5, true);
    const uint16_t centre = uint16_t(m.vertices.size());
    m.vertices.push_back({0, 0, 0});
    // The base fan over the 20 points the dome has on its rim, in angle order.
    u_vector<uint16_t> ring;
    // The loop stops before the centre point, which also has z = 0 and would otherwise join its
    // own ring.
    for (uint32_t i = 0; i < centre; ++i)
        if (std::fabs(m.vertices[i].z) < 1e-6f) ring.push_back(uint16_t(i));
    // The dome adds its points in subdivision order, so rim neighbours are not adjacent in the
    // list. The fan needs them by angle, and the modulo below joins the last to the first.
    std::sort(ring.begin(), ring.end(), [&](uint16_t a, uint16_t b) {
        return std::atan2(m.vertices[a].y, m.vertices[a].x) < std::atan2(m.vertices[b].y, m.vertices[b].x);
    });
    for (uint32_t k = 0; k < ring.size(); ++k) {
        m.indices.push_back(centre), m.indices.push_back(ring[k]);
        m.indices.push_back(ring[(k + 1) % ring.size()]);
    }
    wind_outwards(m, {0, 0, 0.3f});
}

void build_cone(light_volume_mesh& m) {
    m.vertices.push_back({0, 0, 0});
    for (int k = 0; k < 16; ++k) {
        const float a = float(k) * 0.39269908f;
        m.vertices.push_back({0.5f * std::cos(a), 0.5f * std::sin(a), 1.0f});
    }
    m.vertices.push_back({0, 0, 1});
    // Index 0 is the apex, 1 to 16 the rim and 17 the middle of the base. At k = 15 the pair is 16
    // and 1, which closes the ring.
    for (int k = 0; k < 16; ++k) {
        const uint16_t a = uint16_t(1 + k), b = uint16_t(1 + (k + 1) % 16);
        m.indices.push_back(0), m.indices.push_back(a), m.indices.push_back(b);
        m.indices.push_back(17), m.indices.push_back(a), m.indices.push_back(b);
    }
    wind_outwards(m, {0, 0, 0.5f});
}

void build_box(light_volume_mesh& m) {
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    // Bits 0, 1 and 2 of a corner's index choose the sign of x, y and z, so corner 5 is (0.5,
    // -0.5, 0.5). Each row goes round its face, which lets the split below run along a diagonal.
    static const uint16_t q[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : q) {
        m.indices.push_back(f[0]), m.indices.push_back(f[1]), m.indices.push_back(f[2]);
        m.indices.push_back(f[0]), m.indices.push_back(f[2]), m.indices.push_back(f[3]);
    }
    wind_outwards(m, {0, 0, 0});
}

} // namespace

void build_light_volume(light_volume_shape shape, light_volume_mesh& out) {
    out.vertices.clear();
    out.indices.clear();
    switch (shape) {
    case light_volume_sphere:
        build_sphere(out);
        break;
    case light_volume_face_pyramid:
        build_face_pyramid(out);
        break;
    case light_volume_hemisphere:
        build_hemisphere(out);
        break;
    case light_volume_cone:
        build_cone(out);
        break;
    default:
        build_box(out);
        break;
    }
}

// ---- the server ----------------------------------------------------------------------------------

light_server::light_server() {
    sun_ = light_instance::create();
    if (sun_) {
        sun_->add_ref();
        // The sun is no game light: "r_game_light_scale" leaves it alone.
        sun_->params.flags = (sun_->params.flags & ~light_flag_type_mask) | light_flag_no_game_scale;
        // No sun until an environment gives one.
        sun_->params.colour = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    for (uint32_t s = 0; s < light_volume_count; ++s)
        build_light_volume(light_volume_shape(s), meshes_[s]);
    // Published last and with release order, so a thread that gets the server from current() also
    // sees the finished sun and meshes.
    g_current.store(this, std::memory_order_release);
}

uint32_t light_server::create_volume_buffers(dx11_backend& device) {
    release_volume_buffers();
    uint32_t made = 0;
    for (light_volume_mesh& m : meshes_) {
        m.vertex_buffer = device.create_vertex_buffer_immutable(m.vertices.size() * uint32_t(sizeof(vec3f)),
                                                                m.vertices.data());
        m.index_buffer = device.create_index_buffer_immutable(m.indices.size() * uint32_t(sizeof(uint16_t)),
                                                              m.indices.data());
        // The objects are second names for the buffers and own no reference;
        // release_volume_buffers() clears them and releases each buffer once.
        m.vertex_object = m.vertex_buffer;
        m.index_object = m.index_buffer;
        made += (m.vertex_buffer ? 1u : 0u) + (m.index_buffer ? 1u : 0u);
    }
    return made;
}

void light_server::release_volume_buffers() {
    for (light_volume_mesh& m : meshes_) {
        m.vertex_object = m.index_object = nullptr;
        for (plat::gpu::buffer** b : {&m.vertex_buffer, &m.index_buffer})
            if (*b) {
                (*b)->release();
                *b = nullptr;
            }
    }
}

light_server::~light_server() {
    release_volume_buffers();
    // Running jobs use the server and put their light on the later releases, so they have to end
    // before those queues are emptied below.
    if (tasks_) tasks_->help_while([&] { return importance_jobs_.load(std::memory_order_acquire) > 0; });
    light_server* self = this;
    // Clears the pointer only while it still names this server; one constructed later stays
    // current.
    g_current.compare_exchange_strong(self, nullptr);
    if (sun_) sun_->release();
    sun_ = nullptr;
    clear_visible();
    rendered_.clear_release();
    for (light_instance* l : shader_queue_)
        l->release();
    shader_queue_.free();
    for (render_light* h : pending_updates_)
        h->release();
    pending_updates_.free();
    for (light_instance* l : pending_releases_)
        l->release();
    pending_releases_.free();
    for (light_instance* l : later_releases_)
        l->release();
    later_releases_.free();
    sliced_.free();
}

light_server* light_server::current() {
    return g_current.load(std::memory_order_acquire);
}

void light_server::queue_update(render_light* l) {
    // The queue entry owns this reference, so the handle lives until update() has applied it, even
    // if its owner lets go first. If the push fails the reference is given back, outside the spin
    // lock.
    if (!l || !l->add_ref()) return;
    bool ok;
    {
        lock_guard<spin_lock> g(pending_lock_);
        ok = pending_updates_.push_back(l) != nullptr;
    }
    if (!ok) l->release();
}

// Unlike release_later(), this takes a reference of its own, and update() removes the light from
// the database before letting go of it.
void light_server::queue_release(light_instance* l) {
    if (!l || !l->add_ref()) return;
    bool ok;
    {
        lock_guard<spin_lock> g(pending_lock_);
        ok = pending_releases_.push_back(l) != nullptr;
    }
    if (!ok) l->release();
}

// Takes over the caller's reference and adds none; the caller must not release it as well.
void light_server::release_later(light_instance* l) {
    if (!l) return;
    bool ok;
    {
        lock_guard<spin_lock> g(pending_lock_);
        ok = later_releases_.push_back(l) != nullptr;
    }
    // Without room the reference is kept: a light that outlives its use is safer than one freed
    // under a list that still names it.
    if (!ok) log_printf("! [render] light release queue full: a light is kept");
}

uint32_t light_server::pending_updates() {
    lock_guard<spin_lock> g(pending_lock_);
    return pending_updates_.size();
}

uint32_t light_server::shader_queue_size() {
    lock_guard<named_lock> g(shader_lock_);
    return shader_queue_.size();
}

void light_server::update() {
    // Handles released since the last update go first: their instances join the pending releases.
    light_deferred_releases().destroy_all();
    u_vector<render_light*> updates;
    u_vector<light_instance*> releases, later;
    {
        lock_guard<spin_lock> g(pending_lock_);
        // The queues are moved out under the lock, so other threads wait only briefly and whatever
        // they queue from now on belongs to the next update.
        updates = static_cast<u_vector<render_light*>&&>(pending_updates_);
        releases = static_cast<u_vector<light_instance*>&&>(pending_releases_);
        later = static_cast<u_vector<light_instance*>&&>(later_releases_);
        pending_updates_.reserve(updates.size());
    }
    // The visible lists hold no references, so they are emptied before any light can be freed
    // below.
    clear_visible();
    {
        lock_guard<spin_lock> g(pending_lock_);
        for (render_light* h : updates) {
            // A handle gets its instance at its first commit, and the reference taken here belongs
            // to the handle. Updates run before the releases, so a light committed and released
            // between two updates is applied first and ends up removed.
            if (!h->instance) {
                light_instance* l = light_instance::create();
                // Without one the handle is tried again at its next commit.
                if (!l) continue;
                l->add_ref();
                h->instance = l;
            }
            h->instance->apply(*h, *this);
        }
    }
    for (render_light* h : updates)
        h->release();
    // A light whose handle went leaves the database as the server lets go of it: the last frame's
    // shadow maps may hold it a little longer, and a traversal meanwhile would hand it to the
    // frame's lists, where it is freed under the shadow set-up once those holds go.
    for (light_instance* l : releases) {
        l->remove(0);
        l->release();
    }
    // A light the renderer held may still have its handle: it stays in the database.
    for (light_instance* l : later)
        l->release();
    updates.free();
    releases.free();
    later.free();
    // Appends come only from the traversal, which does not run now.
    for (light_instance* l : shader_queue_) {
        l->select_shader(*this);
        l->release();
    }
    shader_queue_.free();
    updates_.fetch_add(1, std::memory_order_relaxed);
}

void light_server::clear_visible() {
    unshadowed_.reset();
    shadowed_.reset();
}

void light_server::reset_frame_lists() {
    clear_visible();
    rendered_.clear_release();
    reset_shadow_setups();
    ++list_resets_;
}

void light_server::update_sun(const sun_source& sun, float lumscale_sun) {
    if (sun_ && sun.active) {
        light_params& p = sun_->params;
        p.direction = sun.direction;
        p.second_axis = {0.0f, 0.0f, 1.0f};
        // The sun stands 500 units from the camera against its own direction, so it moves along
        // with the camera, and a range of 600 reaches 100 units past it.
        p.position = frame_.camera - sun.direction * 500.0f;
        // A direction that does not point down means a sun at or below the horizon, which gives no
        // light.
        const vec3f c = sun.direction.y >= 0.0f ? vec3f{0.0f, 0.0f, 0.0f} : sun.colour * lumscale_sun;
        p.colour = {c.x, c.y, c.z, p.colour.w};
        p.range = 600.0f;
    } else if (sun_) {
        // Without an environment (no game, a menu) there is no sun to see.
        sun_->params.colour = {0.0f, 0.0f, 0.0f, sun_->params.colour.w};
    }
    entry_count_ = 0;
}

bool light_server::view_mode_has_lights(uint32_t m) {
    // Lights remain in modes 0, 1, 4 to 8, 15 and from 19 on.
    return !(m == 2 || m == 3 || (m >= 9 && m <= 14) || (m >= 16 && m <= 18));
}

bool light_server::sun_visible() const {
    if (!view_mode_has_lights() || !frame_.sun_enabled || !sun_) return false;
    const vec4f c = sun_->color(const_cast<light_server&>(*this));
    // The weights add up to 1, so this is a brightness; the black that update_sun() sets without
    // an environment falls below the limit and hides the sun.
    return 0.3f * c.x + 0.48f * c.y + 0.22f * c.z > 1e-5f;
}

void light_server::release_rendered() {
    // The shadow caster caches of the lights settle with their shadow code; the references go here.
    rendered_.clear_release();
}

void light_server::queue_shader(light_instance& l) {
    if (!l.add_ref()) return;
    bool ok;
    {
        lock_guard<named_lock> g(shader_lock_);
        ok = shader_queue_.push_back(&l) != nullptr;
    }
    if (!ok) l.release();
}

void light_server::append_locked(u_small_vector<light_instance*, 64>& list, light_instance* l) {
    lock_guard<named_lock> g(v_lock_);
    list.push_back(l);
}

bool light_server::take_shadow_setup() {
    uint32_t n = shadow_setups_.load(std::memory_order_relaxed);
    // A compare-exchange, not a plain add, so the count never passes the maximum even when several
    // threads reach for the last place. A failed exchange reloads n and the limit is tested again.
    while (n < max_shadow_setups)
        if (shadow_setups_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
}

bool light_server::occlusion_due(light_instance& l, uint32_t shape, const matrix_43T& volume) {
    const uint32_t f = frame_.number;
    // True means the light may go on: it passed a test lately, passes one now, or there is no
    // world to ask. In frame 100 a hidden light is due again in 101, so it reappears quickly, and
    // a visible one in 103 to 114, with the random part spreading the tests over frames.
    if (f < l.next_occlusion_frame) return true;
    if (world_ && !world_->volume_visible(l, shape, volume)) {
        l.next_occlusion_frame = f + 1;
        stat_hidden.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    l.next_occlusion_frame = f + 3 + engine_random_step() % 12;
    return true;
}

float light_server::compute_importance(light_instance& l) {
    const uint32_t frame = frame_.number;
    const vec3f pos = l.params.position;
    const float range = l.params.range;
    const vec3f to = pos - frame_.camera;
    const float d = std::sqrt(ls_dot(to, to));
    float e = d - range;
    uint32_t next = frame + 1;
    const float fe = std::floor(e);
    if (fe > 0.0f) {
        // A light f metres outside its range is looked at again only after f/2 to f frames.
        const uint32_t fl = fe < 1048576.0f ? uint32_t(fe) : 1048576u;
        const uint32_t half = fl / 2;
        next += half + engine_random_step() % (fl - half);
    }
    l.next_importance_update.store(next, std::memory_order_relaxed);
    const bool shadowed = light_type_shadowed(l.params.type());
    float far = shadowed ? lod_.fade_shadowed : lod_.fade_unshadowed;
    float inv = shadowed ? lod_.fade_shadowed_inv : lod_.fade_unshadowed_inv;
    if (e > far) return 0.0f;
    float m = 1.0f;
    if (world_ && world_->has_sectors()) {
        // The sector is looked up only after the light has moved; the lock covers just the store
        // and the clearing of the flag, not the lookup.
        if (l.flags.load(std::memory_order_relaxed) & light_proxy_moved) {
            const uint16_t s = world_->sector_at(pos);
            lock_guard<spin_lock> g(l.bounds_lock);
            l.sector = s;
            l.flags.fetch_and(uint16_t(~light_proxy_moved), std::memory_order_relaxed);
        }
        // A camera at the light has no path to measure.
        if (d >= 0.001f) {
            const float p =
                world_->path_distance(frame_.camera_sector, l.sector, frame_.camera, pos, far + range, 0.01f);
            // The detour through the sectors weakens the light: with range 10, straight distance 8
            // and path 11, m = 1 - 3 / 10 = 0.7. A detour as long as the range, or a result that
            // is not a number, ends at zero below.
            m = 1.0f - (p - d) / range;
            if (!(m > 0.0f)) return 0.0f;
            // The fade range shrinks by d / p and its inverse grows by p / d, so the two still
            // match. With far 30 the example goes on to far = 21.8, e = 1 and an importance of
            // sqrt(0.954 * 0.7) = 0.82.
            far = far * d / p;
            inv = inv * p / d;
            e = p - range;
        }
    }
    // Tested again because the path has changed both values. A camera whose path ends within the
    // light's range gets full importance, whatever the detour.
    if (e > far) return 0.0f;
    if (e < 0.0f) return 1.0f;
    return std::sqrt(std::clamp(1.0f - inv * e, 0.0f, 1.0f) * m);
}

void light_server::refresh_importance(light_instance& l) {
    if (frame_.number < l.next_importance_update.load(std::memory_order_relaxed)) return;
    l.importance.store(compute_importance(l), std::memory_order_relaxed);
}

void light_server::queue_importance(light_instance& l) {
    if (!tasks_) {
        refresh_importance(l);
        return;
    }
    if (!l.add_ref()) return;
    auto* j = new (std::nothrow) importance_job{this, &l};
    if (!j) {
        l.release();
        return;
    }
    // Counted before the push, since the task may run and count itself down before push() returns.
    importance_jobs_.fetch_add(1, std::memory_order_acq_rel);
    tasks_->push(task{&run_importance, j});
}

void light_server::visit(light_instance& l) {
    const uint32_t frame = frame_.number;
    // A light can be met more than once in a frame; the exchange lets just the first visit
    // through, even when two threads arrive together.
    if (l.last_visited.exchange(frame, std::memory_order_acq_rel) == frame) return;
    if (!l.params.enabled()) return;
    if (!l.queue_shader(*this)) return;
    const float range = l.params.range;
    // A record that is not finite never reaches a list.
    if (!(range >= 0.01f) || !std::isfinite(range) || !ls_finite(l.params.position)) return;
    const vec4f c = l.color(*this);
    if (!(c.x + c.y + c.z + c.w >= 0.001f)) return;
    const vec3f to = l.centre - frame_.camera;
    const float d2 = ls_dot(to, to);
    // Size against squared distance, the measure the discard threshold is made for: range 10 at 50
    // units gives 10 / 2500 = 0.004. The small addend covers a camera at the light's centre.
    if (!(range / (d2 + 1e-5f) >= lod_.discard)) return;
    const uint32_t type = l.params.type();
    if (type == light_spot_shadowed || type == light_quad_shadowed || type == light_directional_shadowed ||
        type == light_omni_shadowed)
        if (!occlusion_due(l, type, l.volume)) return;
    float imp;
    // Until the next update is due the stored importance is used, so far lights cost little per
    // frame.
    if (frame < l.next_importance_update.load(std::memory_order_relaxed)) {
        imp = l.importance.load(std::memory_order_relaxed);
    } else {
        imp = compute_importance(l);
        l.importance.store(imp, std::memory_order_relaxed);
    }
    if (imp >= 0.001f) submit(l);
}

void light_server::submit(light_instance& l) {
    const uint32_t type = l.params.type();
    switch (type) {
    case light_sun:
        return;
    case light_omni_shadowed:
        submit_faces(l);
        return;
    case light_quad_shadowed:
    case light_directional_shadowed:
        if ((l.params.flags & light_flag_sliced) && frame_.quality > 1) {
            // Recorded before a shadow set-up is taken, so a light can be on the sliced list
            // without being on the shadowed one.
            lock_guard<named_lock> g(v_lock_);
            sliced_.push_back(&l);
        }
        [[fallthrough]];
    case light_spot_shadowed:
        // With no set-up left the light is dropped for this frame, not drawn without its shadow.
        if (!take_shadow_setup()) return;
        l.shadow_setup_frame = frame_.number;
        append_locked(shadowed_, &l);
        stat_shadowed.fetch_add(1, std::memory_order_relaxed);
        return;
    default:
        append_locked(unshadowed_, &l);
        stat_unshadowed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
}

void light_server::submit_faces(light_instance& l) {
    static const vec3f dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const vec3f ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    const vec3f x = l.params.second_axis;
    // Second axis, this cross product and the direction form the light's own frame; each face's
    // axes are turned into it below, so the six faces rotate with the light.
    const vec3f y = ls_unit(cross(l.params.second_axis, l.params.direction));
    const vec3f z = l.params.direction;
    const uint32_t frame = frame_.number;
    for (uint32_t i = 0; i < 6; ++i) {
        light_params face = l.params;
        face.flags = (face.flags & ~(1u | 4u | 8u | light_flag_enabled)) | 2u;
        // A quarter turn per face, so the six meet edge to edge.
        face.cone_angle = 1.5707964f;
        const vec3f& D = dirs[i];
        const vec3f C = cross(ups[i], D);
        face.direction = x * D.x + y * D.y + z * D.z;
        face.second_axis = x * C.x + y * C.y + z * C.z;
        light_instance*& child = l.children[i];
        // A child is made once, and the parent's slot keeps its reference; its parameters are
        // copied from the parent again at each submit. If none can be made, only this face is
        // skipped.
        if (!child) {
            light_instance* c = light_instance::create();
            if (!c) continue;
            c->add_ref();
            child = c;
        }
        child->params.flags &= ~light_flag_reselect;
        child->apply_params(face, *this);
        child->sector = l.sector;
        // One flag bit per face decides whether it casts shadows: face 3 looks at bit
        // light_flag_face_shift + 3.
        if (l.params.flags & (1u << (light_flag_face_shift + i))) {
            // The same schedule as occlusion_due(), kept per face, so a face behind a wall drops
            // out while the others stay.
            if (frame >= child->next_occlusion_frame) {
                if (world_ && !world_->volume_visible(*child, light_quad_shadowed, child->volume)) {
                    child->next_occlusion_frame = frame + 1;
                    stat_hidden.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                child->next_occlusion_frame = frame + 3 + engine_random_step() % 12;
            }
            assign_shader(child->shader, l.shader);
            // Each shadowed face takes a set-up of its own, up to six for one light; when they run
            // out, the remaining shadowed faces are left out and the unshadowed ones still go in.
            if (!take_shadow_setup()) continue;
            child->shadow_setup_frame = frame;
            append_locked(shadowed_, child);
            stat_shadowed.fetch_add(1, std::memory_order_relaxed);
        } else {
            assign_shader(child->shader, l.face_shader);
            append_locked(unshadowed_, child);
            stat_unshadowed.fetch_add(1, std::memory_order_relaxed);
        }
    }
}
