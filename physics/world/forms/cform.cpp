/*
 * Holds what collision forms share: the entry and exit ray test, the static form of boxes and
 * half-spaces, the reader/writer spin lock, the default answers of the base form and the factory.
 * A static ray test walks its shapes, picks a cast function for each and leaves it to
 * shape_ray_test to call that function forwards and, where needed, backwards. Hits go straight to
 * the caller's sink as they are found, unsorted. The factory sets a form's owner before linking or
 * setting it up, because linking reads the owner.
 */
#include "physics/world/forms/cform.h"
#include "core/log/log.h"
#include "physics/world/forms/bone_form.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_slab.h"
#include "physics/world/forms/shell_proxy_form.h"
#include "physics/world/forms/static_collision.h"
#include "platform/os/os_sync.h"
#include "platform/physics_sdk/px_sdk.h"

#include <cmath>
#include <new>

namespace {

// Serves both as the smallest distance that counts as non-zero and as the smallest squared
// direction length.
constexpr float eps = 1e-7f;

// Fills only the measured fields; form and index stay as the caller set them, so one record can
// serve several reports.
void report(ray_hit& hit, float distance, const vec3f& normal, const ray_hit_sink& sink) {
    hit.distance = distance;
    hit.normal = normal;
    hit.u = hit.v = 0.0f;
    if (!sink.empty()) sink.fn(sink.context, hit);
}

// Slab test of an axis-aligned box: the entry distance (0 from inside) and the face normal there.
bool cast_box(const void* s, const vec3f& o, const vec3f& d, float range, float& t, vec3f& n) {
    const cform_static::shape& b = *static_cast<const cform_static::shape*>(s);
    const float lo[3] = {b.a.x, b.a.y, b.a.z}, hi[3] = {b.b.x, b.b.y, b.b.z};
    const float org[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    // The interval starts as the whole ray and is narrowed axis by axis; axis and sign record the
    // face where the ray enters.
    float t_in = 0.0f, t_out = range;
    int axis = -1;
    float sign = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (!ray_slab_axis(org[i], dir[i], lo[i], hi[i], i, t_in, t_out, axis, sign)) return false;
    }
    t = t_in;
    n = {0, 0, 0};
    if (axis == 0) n.x = sign;
    if (axis == 1) n.y = sign;
    if (axis == 2) n.z = sign;
    if (axis < 0) n = d * -1.0f; // inside: no face was crossed
    return true;
}

// A half-space: solid where dot(normal, p) < offset.
bool cast_plane(const void* s, const vec3f& o, const vec3f& d, float range, float& t, vec3f& n) {
    const cform_static::shape& p = *static_cast<const cform_static::shape*>(s);
    // The offset is kept in b.x. For a floor with normal (0, 1, 0) and offset 0, a ray from height
    // 3 straight down has height 3 and rate -1, so t = 3.
    const float height = dot(p.a, o) - p.b.x;
    n = p.a;
    // On or behind the plane counts as inside, so the entry distance is 0.
    if (height <= 0.0f) {
        t = 0.0f;
        return true;
    }
    const float rate = dot(p.a, d);
    // A ray running parallel to the plane or away from it never reaches it; leaving here also
    // keeps the division below from meeting zero.
    if (rate >= 0.0f) return false;
    t = height / -rate;
    return t <= range;
}

} // namespace

// For a box from z = 5 to 7 and a ray from 0 along +z with range 10, the entry is at 5. The cast
// back from z = 10 meets the box after 3, so the exit is at 10 - 3 = 7.
bool shape_ray_test(const void* shape, shape_cast_fn cast, const collision_ray& ray, ray_hit& hit,
                    const ray_hit_sink& sink) {
    if (std::fabs(ray.range) < eps || dot(ray.dir, ray.dir) < eps) return false;
    float d = 0.0f;
    vec3f n{0, 0, 0};
    if (!cast(shape, ray.origin, ray.dir, ray.range, d, n)) return false;
    if (d < 0.0f) d = 0.0f;
    // The exit: the entry of a ray cast back from the far end, measured from the origin.
    auto exit = [&]() {
        float d2 = 0.0f;
        vec3f n2{0, 0, 0};
        const vec3f back = ray.dir * -1.0f;
        if (!cast(shape, ray.origin + ray.dir * ray.range, back, ray.range, d2, n2)) return false;
        if (d2 < 0.0f) d2 = 0.0f;
        // A back cast that starts inside the shape returns 0: the ray ends before leaving, so
        // there is no exit to report.
        if (std::fabs(d2) < eps) return false;
        report(hit, ray.range - d2, n2, sink);
        return true;
    };
    // A non-zero entry means the origin is outside the shape; near zero it is inside or on the
    // surface, and only an exit can be reported.
    if (std::fabs(d) >= eps) {
        report(hit, d, n, sink);
        if (ray.mode & (ray_any_hit | ray_entry_only | ray_single_sided)) return true;
        // The result is ignored because the entry alone already makes this a hit.
        exit();
        return true;
    }
    if (ray.mode & ray_single_sided) return false;
    // Any-hit and entry-only rays that start inside come here too and get the exit as their one
    // hit.
    return exit();
}

// The corners are stored unsorted, so min must not exceed max on any axis; the ray and box tests
// both rely on it.
bool cform_static::add_aabb(const vec3f& min, const vec3f& max) {
    return shapes_.push_back(shape{0, min, max}) != nullptr;
}

bool cform_static::add_plane(const vec3f& normal, float offset) {
    return shapes_.push_back(shape{1, normal, {offset, 0, 0}}) != nullptr;
}

// Shapes are tested in the order they were added, and that position is the reported index. An
// any-hit ray stops at the first shape in the list that it meets, not the nearest one.
bool cform_static::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    ray_hit hit;
    hit.form = this;
    hit.index = 0;
    bool any = false;
    for (uint32_t i = 0; i < shapes_.size(); ++i) {
        const shape& s = shapes_[i];
        hit.index = int32_t(i);
        if (shape_ray_test(&s, s.is_plane ? &cast_plane : &cast_box, ray, hit, sink)) {
            any = true;
            if (ray.mode & ray_any_hit) return true;
        }
    }
    return any;
}

bool cform_static::box_query(const collision_box& box, const ray_hit_sink& sink) const {
    bool any = false;
    for (uint32_t i = 0; i < shapes_.size(); ++i) {
        const shape& s = shapes_[i];
        if (s.is_plane) continue; // a half-space has no part to name
        // The comparisons are strict, so boxes that merely touch count as overlapping.
        if (s.b.x < box.min.x || box.max.x < s.a.x || s.b.y < box.min.y || box.max.y < s.a.y ||
            s.b.z < box.min.z || box.max.z < s.a.z)
            continue;
        any = true;
        // Only form and index are filled; distance and normal keep their defaults, as an overlap
        // has neither.
        ray_hit hit;
        hit.form = this;
        hit.index = int32_t(i);
        if (!sink.empty()) sink.fn(sink.context, hit);
        if (box.mode & ray_any_hit) return true;
    }
    return any;
}

// ---- cform_lock ---------------------------------------------------------------------------------

void cform_lock::lock_read() {
    readers.fetch_add(1, std::memory_order_acquire);
    while (writer.load(std::memory_order_acquire) != 0) {
        // The reader takes its count back before waiting. lock_write spins until the count is
        // zero, so a reader that kept it would leave both waiting for each other.
        readers.fetch_sub(1, std::memory_order_release);
        while (writer.load(std::memory_order_relaxed) != 0)
            plat::cpu_relax();
        readers.fetch_add(1, std::memory_order_acquire);
    }
}

void cform_lock::lock_write() {
    for (;;) {
        // Reset on every pass, because a failed exchange overwrites it with the value it found.
        int32_t expected = 0;
        if (writer.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        plat::cpu_relax();
    }
    // The writer flag is raised before the readers drain, so readers that see it back off and a
    // steady stream of them does not keep the writer out. A thread that still holds its own read
    // lock would wait here forever.
    while (readers.load(std::memory_order_acquire) != 0)
        plat::cpu_relax();
}

// ---- cform: what a form that does not override answers -------------------------------------------

void cform::not_taken(const char* operation) const {
    log_printf("! cform: %s is not taken by a form of kind %d", operation, int(kind));
}

void cform::release_form(bool drop_source) {
    (void)drop_source;
    // Without a world nothing is queued, and the form lives only as long as its other references.
    if (g_physics_world) g_physics_world->defer_release(this);
}

void cform::set_pose(bool teleport) {
    (void)teleport;
    not_taken("set_pose");
}

void cform::add_sphere(const vec3f&, float) {
    not_taken("add_sphere");
}

void cform::add_box(const matrix&, const vec3f&) {
    not_taken("add_box");
}

void cform::clear_shapes() {
    not_taken("clear_shapes");
}

void cform::set_enabled(bool) {
    not_taken("set_enabled");
}

void cform::setup_as_dynamic(bool) {
    not_taken("setup_as_dynamic");
}

bool cform::load(archive_stream&) {
    not_taken("load");
    // Returning false lets the caller treat an untaken load as a failed one.
    return false;
}

bool cform::save(archive_stream&) const {
    not_taken("save");
    return false;
}

void cform::local_bounds(vec3f& min, vec3f& max) const {
    // The largest finite float, so merging this box with another by min and max gives back the
    // other unchanged.
    constexpr float big = 3.4028235e38f;
    min = {big, big, big};
    max = {-big, -big, -big};
}

bool cform::hit_triangle(int32_t, void*, vec3f (&)[3]) const {
    return false;
}

bool cform::triangle_count(uint32_t&) const {
    return false;
}

// ---- cform_factory --------------------------------------------------------------------------------

ref_ptr<cform> cform_factory::create_bone_form(const weak_ref& owner) {
    ref_ptr<cform_bone> f(new (std::nothrow) cform_bone);
    if (!f) return {};
    f->owner = owner;
    // The form is returned even when linking did not finish; until it is linked it refuses
    // queries.
    f->link();
    return ref_ptr<cform>(f.get());
}

ref_ptr<cform> cform_factory::create_restrictor(const weak_ref& owner, const zone_shape* shapes,
                                                uint32_t count) {
    return ref_ptr<cform>(cform_restrictor::create(owner, shapes, count).get());
}

ref_ptr<cform> cform_factory::create_static_form(const weak_ref& owner, bool flag_a, uint8_t group,
                                                 bool flag_c) {
    ref_ptr<static_collision_object> f(new (std::nothrow) static_collision_object);
    if (!f) return {};
    f->owner = owner;
    f->setup(flag_a, group, flag_c);
    return ref_ptr<cform>(f.get());
}

// Set up by the world at every create_scene.
ref_ptr<cform> cform_factory::create_level_form() {
    return ref_ptr<cform>(new (std::nothrow) static_collision_object);
}

ref_ptr<cform> cform_factory::create_proxy_form(const weak_ref& owner) {
    ref_ptr<cform_shell_proxy> f(new (std::nothrow) cform_shell_proxy);
    if (!f) return {};
    f->owner = owner;
    f->link();
    return ref_ptr<cform>(f.get());
}

ref_ptr<cform> cform_factory::create_proxy_form_for(physics_shell_holder* holder, const weak_ref& owner) {
    if (!holder) return {};
    ref_ptr<cform_shell_proxy> f(new (std::nothrow) cform_shell_proxy);
    if (!f) return {};
    f->owner = owner;
    // The holder is given here, so the form is pointed at it directly instead of linking through
    // its owner.
    f->set_target(holder);
    return ref_ptr<cform>(f.get());
}

bool cform_factory::group_in_mask(uint32_t mask, const px::shape& s) const {
    // Group 3 with mask 0x8 gives (0x8 >> 3) & 1 = 1. Keeping the low five bits also holds the
    // shift below 32, beyond which it would be undefined.
    return (mask >> (s.simulation_filter().word0 & 31u)) & 1u;
}

void cform_factory::forward_hit(hit_collector& c, const ray_hit& hit) const {
    if (!c.sink.empty()) c.sink.fn(c.sink.context, hit);
    // Set even when the sink is empty, so a query without a sink still learns that something was
    // hit.
    c.found = true;
}

cform_factory& cform_factory::instance() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race to it.
    static cform_factory factory;
    return factory;
}
