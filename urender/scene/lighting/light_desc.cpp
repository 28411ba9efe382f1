/*
 * Carries light settings from the handle that game code edits to the instance the renderer draws.
 * Setters on the handle queue it once with the light server; applying it copies the parameters
 * into the instance, which then refreshes its shader request, bounds, database registration, speed
 * and volume matrix. Both sides have deferred or guarded ends: handles wait on a release list
 * until destroy_all, and an instance is deleted by whichever thread moves its count from zero to
 * the claimed value. The list helpers at the end keep those counts balanced when a light cannot be
 * taken or stored.
 */
#include "urender/scene/lighting/light_desc.h"

#include "core/log/log.h"
#include "core/math/color.h"
#include "urender/device/backend_api.h"
#include "urender/lighting/light_server.h"
#include "urender/shaders/query_pool.h"
#include "urender/lighting/shadow_caster_cache.h"
#include "urender/shaders/shader_instance.h"
#include "urender/settings/render_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Negative as a signed count (-1073741827), so once a light is claimed a second compare against 0
// fails and it is deleted only once.
constexpr int32_t claimed = int32_t(0xBFFFFFFDu);

float ld_dot(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector comes back unchanged instead of being divided by its length.
vec3f ld_unit(const vec3f& v) {
    const float l = std::sqrt(ld_dot(v, v));
    return l > 0.0f ? v * (1.0f / l) : v;
}

float ld_distance(const vec3f& a, const vec3f& b) {
    const vec3f d = a - b;
    return std::sqrt(ld_dot(d, d));
}

// An old position of not-a-number (the first application) or no frame time gives no speed.
float ld_speed(const vec3f& from, const vec3f& to, float seconds) {
    if (!(seconds > 0.0f)) return 0.0f;
    const float d = ld_distance(from, to);
    return std::isfinite(d) ? d / seconds : 0.0f;
}

// Indexed directly by the light type, so the order must match the type values. The strings also
// become shader technique names in select_shader.
const char* const ld_type_names[16] = {"sun",
                                       "omni_normal",
                                       "omni_shadowed",
                                       "omni_ambient",
                                       "spot_normal",
                                       "spot_shadowed",
                                       "spot_ambient",
                                       "quad_normal",
                                       "quad_shadowed",
                                       "quad_ambient",
                                       "elliptic_normal",
                                       "elliptic_ambient",
                                       "directional_normal",
                                       "directional_shadowed",
                                       "halfomni_normal",
                                       "halfomni_ambient"};

// True for "omni_normal"; a name shorter than the seven-character suffix is refused before the
// pointer is moved back.
bool ld_normal_technique(const char* s) {
    const size_t n = std::strlen(s);
    return n >= 7 && std::strcmp(s + n - 7, "_normal") == 0;
}

} // namespace

const char* light_type_name(uint32_t type) {
    return ld_type_names[type & light_flag_type_mask];
}

void light_params::set_range(float r) {
    // A shadowed light's range stays at least a tenth beyond its near size: near 2 with range 1
    // gives 2.2.
    if (light_type_shadowed(type()) && r < near_size * 1.1f) r = near_size * 1.1f;
    range = r;
}

// Sizes the light's volume along its across, side and forward axes, and gives the shift of its
// origin from the light's position. Only the directional types shift, by half the range along the
// direction.
void light_volume_scale(const light_params& d, vec3f& size, vec3f& offset) {
    const float r = d.range;
    offset = {0.0f, 0.0f, 0.0f};
    switch (d.type()) {
    case light_elliptic_normal:
    case light_elliptic_ambient:
        size = {r * d.elliptic_scales.x, r * d.elliptic_scales.y, r * d.elliptic_scales.z};
        break;
    case light_omni_shadowed:
        size = {2 * r, 2 * r, 2 * r};
        break;
    case light_spot_normal:
    case light_spot_shadowed:
    case light_spot_ambient: {
        // Full width of the cone at the end of its range: a 90 degree cone of range 10 gives
        // tan(45) * 2 * 10 = 20.
        const float w = std::tan(d.cone_angle * 0.5f) * 2 * r;
        size = {w, w, r};
        break;
    }
    case light_quad_normal:
    case light_quad_shadowed:
    case light_quad_ambient: {
        const float w = std::tan(d.cone_angle * 0.5f) * 2 * r;
        size = {w, w, 2 * r};
        break;
    }
    case light_directional_normal:
    case light_directional_shadowed:
        size = {d.box_size.x, d.box_size.y, r};
        offset = d.direction * (r * 0.5f);
        break;
    default:
        size = {r, r, r};
        break;
    }
}

float light_specular_intensity(const vec4f& c, bool with_alpha, uint32_t quality) {
    // Below quality 3 the specular follows the mean of the colour channels: (1, 0.5, 0) gives half
    // of r_specular. From 3 on the colour is ignored.
    float s = quality >= 3 ? r_specular : r_specular / 3.0f * (c.x + c.y + c.z);
    if (with_alpha) s *= c.w;
    return s;
}

// ---- render_light --------------------------------------------------------------------------------

render_light* render_light::create() {
    // The light is returned with one reference already taken, which belongs to the caller.
    render_light* l = new (std::nothrow) render_light;
    if (!l) return nullptr;
    l->add_ref();
    return l;
}

render_light::~render_light() {
    if (!instance) return;
    light_server* s = light_server::current();
    // The server is told while this handle's reference still keeps the instance alive; releasing
    // first could leave it a dead pointer.
    if (s) s->queue_release(instance);
    instance->release();
    instance = nullptr;
}

// The light is parked rather than deleted here; its destructor runs later, in destroy_all.
void render_light::dispose(int) {
    light_deferred_releases().append(this);
}

void render_light::commit() {
    light_server* s = light_server::current();
    if (s) s->queue_update(this);
}

// Queues the handle at the first edit only, so several setters in a row cost one queue entry.
// Edits to a disabled light are stored without queueing and reach the instance once set_enabled
// queues it.
void render_light::begin_edit() {
    if ((params.flags & light_flag_enabled) && !(params.flags & light_flag_queued)) {
        params.flags |= light_flag_queued;
        commit();
    }
}

void render_light::set_enabled(bool on) {
    // Unlike begin_edit this ignores the enabled bit: switching a light on must be queued although
    // it is still off, and switching it off must reach the instance so that it leaves the
    // database.
    if (!(params.flags & light_flag_queued)) {
        params.flags |= light_flag_queued;
        commit();
    }
    params.flags = on ? params.flags | light_flag_enabled : params.flags & ~light_flag_enabled;
}

void render_light::set_color(const vec4f& c) {
    begin_edit();
    params.colour = c;
}

void render_light::set_falloff(uint8_t falloff) {
    begin_edit();
    // Replaces just the eight falloff bits and leaves the type and the other flags as they are.
    params.flags = (params.flags & ~(0xFFu << light_flag_shading_shift)) | uint32_t(falloff)
                                                                               << light_flag_shading_shift;
}

void render_light::set_range(float r) {
    begin_edit();
    // Keeps the range between this floor and 600. For a shadowed light of near size 1 the floor is
    // 1.1: a range of 0.5 becomes 1.1, and 700 becomes 100. With near size 200 the same 700
    // becomes 220, because the floor is applied last.
    const float least = light_type_shadowed(params.type()) ? params.near_size * 1.1f : 0.01f;
    if (r > least && r <= 600.0f) {
        params.range = r;
        return;
    }
    // NaN fails every compare: it takes the fallback, as an overlong range does.
    const float capped = r <= least ? r : 100.0f;
    params.range = capped > least ? capped : least;
}

void render_light::set_direction(const vec3f& d, const vec3f& second) {
    begin_edit();
    const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A zero vector cannot be normalised, so the previous direction stays. The second axis is
    // likewise kept when the new one has almost no length.
    if (n > 0.0f) params.direction = {d.x / n, d.y / n, d.z / n};
    const float s2 = second.x * second.x + second.y * second.y + second.z * second.z;
    if (s2 > 1.1754944e-38f) {
        const float s = std::sqrt(s2);
        params.second_axis = {second.x / s, second.y / s, second.z / s};
    }
}

light_release_list& light_deferred_releases() {
    static light_release_list list;
    return list;
}

void light_release_list::append(render_light* l) {
    {
        // The inner scope ends the lock before the fallback below, so neither the log call nor the
        // light's destructor runs while it is held.
        lock_guard<spin_lock> g(lock_);
        if (lights_.push_back(l)) return;
    }
    // No room to wait: the light goes now rather than being lost.
    log_printf("! [render] light release list full: light deleted at once");
    delete l;
}

uint32_t light_release_list::destroy_all() {
    // The list is taken over under the lock and deleted outside it, so threads can go on appending
    // meanwhile; their lights wait for the next call. The batch still holds the old pointers at
    // the end, but only its size is read.
    u_vector<render_light*> batch;
    {
        lock_guard<spin_lock> g(lock_);
        batch = static_cast<u_vector<render_light*>&&>(lights_);
    }
    for (render_light* l : batch)
        delete l;
    return batch.size();
}

uint32_t light_release_list::size() {
    lock_guard<spin_lock> g(lock_);
    return lights_.size();
}

// ---- light_instance ------------------------------------------------------------------------------

light_instance* light_instance::create() {
    light_instance* l = new (std::nothrow) light_instance;
    if (!l) return nullptr;
    // Its first selection always happens.
    l->params.flags |= light_flag_reselect;
    // Relaxed order is enough because no other thread can know the light yet.
    l->flags.store(light_proxy_kind, std::memory_order_relaxed);
    return l;
}

light_instance::~light_instance() {
    delete casters;
    if (shader) shader->release();
    if (face_shader) face_shader->release();
    // The loop variable refers to the slot itself, so clearing it leaves no stale pointer behind.
    // Releasing a child may destroy it in turn.
    for (light_instance*& c : children)
        if (c) {
            c->release();
            c = nullptr;
        }
    // The proxy's own destructor takes it out of the database.
}

// True only when this call destroyed the light. fetch_sub returns the old count, so 1 means it has
// just reached zero; light_try_destroy then decides whether the light really goes.
bool light_instance::release() {
    return refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && light_try_destroy(this);
}

void light_instance::insert() {
    spatial_proxy::insert();
}

// The queued bit is cleared on the handle after the copy, so the next edit queues it again.
void light_instance::apply(render_light& handle, light_server& server) {
    apply_params(handle.params, server);
    handle.params.flags &= ~light_flag_queued;
}

void light_instance::apply_params(const light_params& p, light_server& server) {
    // This refers to the member rather than a copy, so every comparison with the old state must
    // come before params is overwritten below.
    const light_params& o = params;
    const uint32_t face_bits = light_flag_face_mask;
    // A reselection still pending is carried over; otherwise the incoming flags would wipe the
    // request before select_shader has served it.
    const bool reselect = (o.flags & light_flag_reselect) || o.type() != p.type() ||
                          ((o.flags ^ p.flags) & light_flag_tricolour) || o.texture != p.texture ||
                          ((o.flags ^ p.flags) & face_bits);
    // The position tests are written as "not less than", so an old position of not-a-number counts
    // as moved and the first application always computes bounds. Range needs a change of a tenth:
    // from 10 to 10.5 is ignored, from 10 to 12 is not.
    const bool moved = !(std::fabs(o.position.x - p.position.x) < 0.001f) ||
                       !(std::fabs(o.position.y - p.position.y) < 0.001f) ||
                       !(std::fabs(o.position.z - p.position.z) < 0.001f) ||
                       std::fabs(o.range - p.range) >= std::max(0.1f * p.range, 0.001f) ||
                       std::fabs(o.cone_angle - p.cone_angle) >= 1e-5f ||
                       std::fabs(1.0f - ld_dot(o.direction, p.direction)) >= 1e-5f;
    // A first application (old position not-a-number) has no speed.
    const float seconds = std::isfinite(o.position.x) ? server.frame().seconds : 0.0f;
    float v = ld_speed(o.position, p.position, seconds);
    params = p;
    params.flags = reselect ? params.flags | light_flag_reselect : params.flags & ~light_flag_reselect;
    params.flags &= ~light_flag_queued;
    // Must follow the flag update above, since it looks at the reselect bit.
    queue_shader(server);
    const vec3f old_centre = centre;
    // Bounds come before registration, so a light that is being enabled enters the database with
    // its new centre and radius.
    if (moved) update_bounds();
    if (params.enabled()) {
        if (!registered()) insert();
    } else if (registered()) {
        remove(0);
    }
    // The centre can move while the position stands still, as when a spot light turns, so the
    // faster of the two speeds is kept.
    v = std::max(v, ld_speed(old_centre, centre, seconds));
    speed = v;
    vec3f s, off;
    light_volume_scale(params, s, off);
    // The axes are rebuilt by two cross products, so the second axis need not be exactly
    // perpendicular to the direction.
    const vec3f side = ld_unit(cross(params.direction, params.second_axis));
    const vec3f across = ld_unit(cross(side, params.direction));
    const vec3f ax = across * s.x, ay = side * s.y, az = params.direction * s.z;
    const vec3f origin = params.position + off;
    // The scaled axes fill the columns and the origin the fourth one, for column vectors. For a
    // spot light the local point (0, 0, 1) lands on position + direction * range.
    volume.m[0][0] = ax.x, volume.m[0][1] = ay.x, volume.m[0][2] = az.x, volume.m[0][3] = origin.x;
    volume.m[1][0] = ax.y, volume.m[1][1] = ay.y, volume.m[1][2] = az.y, volume.m[1][3] = origin.y;
    volume.m[2][0] = ax.z, volume.m[2][1] = ay.z, volume.m[2][2] = az.z, volume.m[2][3] = origin.z;
    const light_frame& f = server.frame();
    // Importance is asked for only when an enabled light has moved, its waiting time in frames is
    // over, and its sphere touches the current view.
    if (moved && params.enabled() && f.number >= next_importance_update && f.view.count &&
        f.view.sphere_test && f.view.sphere_test(f.view, vec4f{centre.x, centre.y, centre.z, radius}))
        server.queue_importance(*this);
}

void light_instance::update_bounds() {
    const light_params& p = params;
    const float r = p.range;
    vec3f c = p.position;
    float rad = r;
    switch (p.type()) {
    case light_spot_normal:
    case light_spot_shadowed:
    case light_spot_ambient:
    case light_quad_normal:
    case light_quad_shadowed:
    case light_quad_ambient: {
        const float a = p.cone_angle;
        // From 90 degrees on, the sphere sits at the centre of the cone's far disc with the disc's
        // radius, which is then at least the range and so also reaches the tip.
        if (a >= 1.5707964f) {
            c = p.position + p.direction * r;
            rad = r * std::tan(a * 0.5f);
        } else {
            // For a narrower cone this is the sphere through the tip and the far rim. With 60
            // degrees and range 9, h * h is 0.75 and the radius 6: the centre lies 6 from the tip
            // and 3 before the disc, whose rim radius of 5.196 is again 6 away.
            const float h = std::cos(a * 0.5f);
            rad = r / (2.0f * h * h);
            c = p.position + p.direction * rad;
        }
        break;
    }
    case light_elliptic_normal:
    case light_elliptic_ambient:
        rad = r * std::max(p.elliptic_scales.x, std::max(p.elliptic_scales.y, p.elliptic_scales.z));
        break;
    case light_directional_normal:
    case light_directional_shadowed:
        c = p.position + p.direction * (r * 0.5f);
        // Half the diagonal of the box: 2 by 3 with range 6 gives 0.5 * sqrt(49) = 3.5.
        rad = 0.5f * std::sqrt(p.box_size.x * p.box_size.x + p.box_size.y * p.box_size.y + r * r);
        break;
    default:
        break;
    }
    centre = c;
    radius = rad;
    update_if_moved();
    lock_guard<spin_lock> g(bounds_lock);
    flags.fetch_or(light_proxy_moved, std::memory_order_relaxed);
}

// Multiplies up to three factors: the animation at the time since its start, the frame's game
// scale on all four channels, and the world's ambient term, which leaves w alone.
vec4f light_instance::color_scale(light_server& server) const {
    vec4f k = {1.0f, 1.0f, 1.0f, 1.0f};
    light_world* w = server.world();
    if (params.animation) {
        const uint32_t now = w ? w->game_clock_ms() : 0;
        k = params.animation->evaluate(float(now - params.animation_start));
    }
    if (!(params.flags & light_flag_no_game_scale)) {
        const float s = server.frame().game_light_scale;
        k = {k.x * s, k.y * s, k.z * s, k.w * s};
    }
    if ((params.flags & light_flag_ambient_scaled) && w) {
        const vec4f a = w->ambient_term();
        k = {k.x * a.x, k.y * a.y, k.z * a.z, k.w};
    }
    return k;
}

vec4f light_instance::color(light_server& server) const {
    const vec4f k = color_scale(server);
    const vec4f c = params.colour;
    return {c.x * k.x, c.y * k.y, c.z * k.z, c.w * k.w};
}

// Projects the corners of the box around the bounding sphere and returns the depth range they
// cover, clamped to 0 to 1.
void light_instance::depth_bounds(const matrix& vp, float& lo, float& hi) const {
    float zmin = 1.0f, zmax = 0.0f;
    bool behind = false;
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose the signs: i = 5 is +x, -y, +z.
        const float x = centre.x + ((i & 1) ? radius : -radius);
        const float y = centre.y + ((i & 2) ? radius : -radius);
        const float z = centre.z + ((i & 4) ? radius : -radius);
        // Row vectors: p x M.
        const float pz = x * vp.m[0][2] + y * vp.m[1][2] + z * vp.m[2][2] + vp.m[3][2];
        const float pw = x * vp.m[0][3] + y * vp.m[1][3] + z * vp.m[2][3] + vp.m[3][3];
        // Dividing by a w near or below zero would give a meaningless depth, so the corner is only
        // noted as behind the camera.
        if (pw < 0.001f) {
            behind = true;
            continue;
        }
        const float d = std::clamp(pz / pw, 0.0f, 1.0f);
        zmin = std::min(zmin, d);
        zmax = std::max(zmax, d);
    }
    // A box that reaches behind the camera has no usable nearest corner, so the range starts at 0.
    if (behind) zmin = 0.0f;
    if (zmax < zmin) zmax = behind ? 1.0f : zmin;
    // A flat range is widened a little so that lo stays below hi: a depth of exactly 0 becomes 0
    // to 1e-7, the clamp holding the lower end.
    if (zmax - zmin < 1e-7f) {
        zmax = std::clamp(zmax + 1e-7f, 0.0f, 1.0f);
        zmin = std::clamp(zmin - 1e-7f, 0.0f, 1.0f);
    }
    lo = zmin;
    hi = zmax;
}

// The answer is the shader held now, which may be the previous one or null until select_shader has
// run.
shader_instance* light_instance::queue_shader(light_server& server) {
    if (params.flags & light_flag_reselect) server.queue_shader(*this);
    return shader;
}

void light_instance::select_shader(light_server& server) {
    const char* technique = light_type_name(params.type());
    const bool textured = !params.texture.is_null() && params.texture.c_str()[0] != 0;
    char bindings[300];
    std::snprintf(bindings, sizeof bindings, "t_lmap=%s",
                  textured ? params.texture.c_str() : "fx\\fx_gradient");
    // Options are appended in a fixed order: a textured tricolour omni_normal asks for
    // "accum_local/omni_normal=1/tric=1/enable_lmap=1". The ambient occlusion option is added only
    // for techniques ending in "_normal".
    auto make = [&](const char* tech) -> shader_instance* {
        char name[200];
        std::snprintf(
            name, sizeof name, "accum_local/%s=1%s%s%s", tech,
            (params.flags & light_flag_tricolour) ? "/tric=1" : "", textured ? "/enable_lmap=1" : "",
            ((params.flags & light_flag_mul_by_ao) && ld_normal_technique(tech)) ? "/mul_by_ao=1" : "");
        light_world* w = server.world();
        return w ? w->find_light_shader(name, bindings) : nullptr;
    };
    // The new shader is fetched before the old one is released, so finding the same shader again
    // does not drop its last reference in between.
    shader_instance* s = make(technique);
    if (shader) shader->release();
    shader = s;
    shader_instance* second = nullptr;
    // A shadowed omni light with some face bits missing also gets the unshadowed technique; with
    // all of them set, or for another type, face_shader becomes null.
    if (params.type() == light_omni_shadowed && (params.flags & light_flag_face_mask) != light_flag_face_mask)
        second = make("omni_normal");
    if (face_shader) face_shader->release();
    face_shader = second;
    params.flags &= ~light_flag_reselect;
}

// The exchange succeeds only from exactly zero. If another thread has taken a reference since the
// count fell, or has claimed the light first, nothing is deleted and the answer is false.
bool light_try_destroy(light_instance* l) {
    int32_t expected = 0;
    if (!l->refs.compare_exchange_strong(expected, claimed, std::memory_order_acq_rel)) return false;
    delete l;
    return true;
}
void light_ref_assign(light_instance*& slot, light_instance* l) {
    // The new reference is taken before the old one is dropped, so assigning the light already in
    // the slot cannot destroy it. A light that refuses a reference leaves the slot null.
    light_instance* taken = (l && l->add_ref()) ? l : nullptr;
    light_instance* old = slot;
    slot = taken;
    if (old) old->release();
}

// A slot is cleared only when its release destroyed the light. The other slots keep pointers whose
// reference is gone, so the caller must discard the range, as clear_release does.
void light_release_range(light_instance** first, light_instance** last) {
    for (light_instance** p = first; p != last; ++p)
        if (*p && (*p)->release()) *p = nullptr;
}

bool light_list_append(light_list& list, light_instance* l) {
    if (!l || !l->add_ref()) return false;
    bool ok;
    {
        lock_guard<spin_lock> g(list.lock);
        ok = list.entries.push_back(l) != nullptr;
    }
    // The reference taken above is given back after the lock has ended, since this release may run
    // the light's destructor.
    if (!ok) l->release();
    return ok;
}

// Compacts the list in place, keeping the order and dropping every match: removing A from A, B, A,
// C leaves B, C. It takes no lock and releases no reference; both are the caller's part.
void light_list_remove(u_vector<light_instance*>& list, light_instance* l) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] != l) list[out++] = list[i];
    while (list.size() > out)
        list.pop_back();
}

bool light_ptr_list::append_counted(light_instance* l) {
    if (!l || !l->add_ref()) return false;
    // On success the list keeps the reference taken above; on failure it is returned at once.
    if (push_back(l)) return true;
    l->release();
    return false;
}

bool light_ptr_list::assign_range(light_instance* const* first, light_instance* const* last) {
    return assign(first, last);
}

void light_ptr_list::clear_release() {
    light_release_range(begin(), end());
    reset();
}

void query_list_release(query_object* pool, u_vector<gpu_query*>& list) {
    for (gpu_query* q : list) {
        if (!q) continue;
        // Without a pool each query is released directly. Either way the list's references are
        // gone before its storage is freed.
        if (pool) {
            query_handle h;
            h.query = q;
            pool->give_back(h); // the list's reference passes to the pool
        } else {
            q->release();
        }
    }
    list.free();
}
