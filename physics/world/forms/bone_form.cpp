/*
 * Lets rays hit an animated entity through the shapes bound to its bones. Linking finds the
 * physics model by name and has the ray-cast scene fill the shape records and the actor; a
 * non-null actor is what marks the form as linked. A ray test first tries the owner's visual
 * sphere, then carries the ray into each bone's bind space and converts the hits back to world
 * terms. The records and the actor change under the write lock and are read under the read lock.
 */
#include "physics/world/forms/bone_form.h"
#include "core/threading/lock_guard.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "physics/world/queries/shape_ray.h"

namespace {

// Takes the scale out of the three axis rows and keeps the translation row: an axis (0, 2, 0)
// becomes (0, 1, 0). A zero row is left as it is, which avoids a division by zero.
matrix unit_axes(const matrix& m) {
    matrix out = m;
    for (int r = 0; r < 3; ++r) {
        const float len = std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
        if (len > 0.0f)
            for (int c = 0; c < 3; ++c)
                out[r][c] = m[r][c] / len;
    }
    return out;
}

vec3f rotate_row(const vec3f& v, const matrix& m) {
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

const physics_services* services() {
    return g_physics_world ? g_physics_world->form_services() : nullptr;
}

} // namespace

// Solves the ray against the sphere as a quadratic. Origin 0, direction +z, range 20, centre (0,
// 0, 10) and radius 2 give c = 96, a = 400, b = -200 and disc = 1600, so t0 = 0.4: the sphere is
// entered 8 units along.
bool sphere_pretest(const collision_ray& ray, const vec3f& centre, float radius) {
    const vec3f m = ray.origin - centre;
    const float c = dot(m, m) - radius * radius;
    if (c <= 1e-7f) return true; // the origin lies inside
    // With the direction scaled by the range the roots are fractions of it.
    const vec3f d = ray.dir * ray.range;
    const float a = dot(d, d);
    if (a <= 0.0f) return false;
    const float b = dot(m, d);
    const float disc = b * b - a * c;
    if (disc < 0.0f) return false;
    const float root = std::sqrt(disc);
    const float t0 = (-b - root) / a, t1 = (-b + root) / a;
    // With the origin outside, c is positive and both roots have the same sign, so a negative t0
    // means t1 is negative too and the sphere lies behind.
    const float t = t0 >= 0.0f ? t0 : t1;
    return t >= 0.0f && t < 1.0f;
}

cform_bone::~cform_bone() {
    write_guard g(lock_);
    unlink_unlocked();
}

// The caller holds the write lock. When the world or its ray-cast scene is already gone, only the
// form's own records are dropped.
void cform_bone::unlink_unlocked() {
    if (actor_ && g_physics_world && g_physics_world->raycast())
        g_physics_world->raycast()->unlink(shapes_, actor_);
    shapes_.free();
    actor_ = nullptr;
}

void cform_bone::link() {
    const physics_services* s = services();
    if (!s || !g_physics_world || !owner.is_alive()) return;
    raycast_visual visual;
    vec4f sphere;
    if (!s->form_owner_visual(owner, visual, sphere)) return;
    // A null or empty physics name falls back to the visual's own name.
    const str_shared name =
        visual.physics_name.c_str() && *visual.physics_name.c_str() ? visual.physics_name : visual.name;
    ph_model_library* lib = g_physics_world->models();
    cnx_raycast_scene* scene = g_physics_world->raycast();
    if (!lib || !scene) return;
    ph_model* model = lib->last();
    // A matching last() model spares the library request and its waiter.
    if (!model || !(model->name == name)) {
        ph_model_waiter w;
        w.form.set_object(this);
        model = lib->get(name, w);
    }
    if (!model) return; // told once the library has it
    // Locked only once the model is in hand, so ray tests are not held up by the lookup. The old
    // link goes first, because link() overwrites the records and the actor.
    write_guard g(lock_);
    unlink_unlocked();
    scene->link(model, visual, shapes_, actor_);
}

void cform_bone::release_form(bool drop) {
    {
        // The scope ends the lock before the form is queued for release; the destructor takes the
        // same lock, which is not re-entrant.
        write_guard g(lock_);
        unlink_unlocked();
    }
    cform::release_form(drop);
}

void cform_bone::on_model_ready() {
    {
        // link() takes the write lock itself, so this one must end first or the thread would spin
        // on its own lock. Rays arriving between the two find no actor and miss.
        write_guard g(lock_);
        unlink_unlocked();
    }
    link();
}

bool cform_bone::accepts_query() const {
    read_guard g(lock_);
    return actor_ != nullptr;
}

uint32_t cform_bone::actor_shape_count() const {
    read_guard g(lock_);
    return shapes_.size();
}

uint8_t cform_bone::bone_shape_count() const {
    read_guard g(lock_);
    return actor_ ? uint8_t(shapes_.size()) : 0;
}

// The caller holds the lock. 255 means no shape, so the search stops before that index; when
// several shapes share a bone, the first is returned.
uint8_t cform_bone::shape_of_bone_unlocked(uint16_t bone) const {
    if (!actor_) return 255;
    for (uint32_t i = 0; i < shapes_.size() && i < 255; ++i)
        if (shapes_[i].bone == bone) return uint8_t(i);
    return 255;
}

uint8_t cform_bone::shape_of_bone(uint16_t bone) const {
    read_guard g(lock_);
    return shape_of_bone_unlocked(bone);
}

uint16_t cform_bone::bone_of_shape(uint32_t index) const {
    read_guard g(lock_);
    return index < shapes_.size() ? shapes_[index].bone : 0xFFFF;
}

bool cform_bone::has_bone(uint16_t bone) const {
    read_guard g(lock_);
    return shape_of_bone_unlocked(bone) != 255;
}

namespace {

// The owner's visual sphere placed by its world matrix, against the ray.
bool owner_sphere_meets(const physics_services& s, const weak_ref& owner, const matrix& world,
                        const collision_ray& ray) {
    raycast_visual visual;
    vec4f sphere;
    if (!s.form_owner_visual(owner, visual, sphere)) return false;
    // The centre is placed without the owner's scale, as ray_test places the shapes; the radius is
    // used as stored.
    const vec3f centre = transform_point({sphere.x, sphere.y, sphere.z}, unit_axes(world));
    return ::sphere_pretest(ray, centre, sphere.w);
}

} // namespace

bool cform_bone::sphere_pretest(const collision_ray& ray) const {
    const physics_services* s = services();
    char model[260];
    matrix world;
    return s && s->form_owner_model(owner, model, world) && owner_sphere_meets(*s, owner, world, ray);
}

bool cform_bone::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    const physics_services* s = services();
    char model[260];
    matrix world;
    // One look at the owner serves the pretest too: a ray through a crowd meets many characters.
    if (!s || !s->form_owner_model(owner, model, world)) return false;
    if (!owner_sphere_meets(*s, owner, world, ray)) return false;
    // Held while the sink runs, so a sink must not link or release this form: the writer would
    // wait for this very reader.
    read_guard g(lock_);
    if (!actor_ || !g_physics_world || !g_physics_world->raycast()) return false;
    const cnx_raycast_model* rm = g_physics_world->raycast()->model_of(actor_);
    if (!rm) return false;
    const matrix placed = unit_axes(world);
    bool any = false;
    // Shape i pairs with inverse bind matrix i, so the loop stops at the shorter list.
    for (uint32_t i = 0; i < shapes_.size() && i < rm->inverse_bind.size(); ++i) {
        const bone_shape_record& r = shapes_[i];
        matrix bone;
        if (!s->form_owner_bone(owner, r.bone, bone)) continue;
        // Bind space to the world: the bone's move from its bind pose, then the owner's placement.
        const matrix to_world = matrix_mul(matrix_mul(rm->inverse_bind[i], bone), placed);
        matrix to_bind;
        // A bone squashed flat has no inverse; its shape is skipped and the others are still
        // tested.
        if (!matrix_inverse(to_bind, to_world)) continue;
        collision_ray local = ray;
        local.origin = transform_point(ray.origin, to_bind);
        vec3f d = rotate_row(ray.dir, to_bind);
        // Bone scale changes the ray's length in bind space. With a bone scaled by 2, len is 0.5
        // and a range of 10 becomes 5; a hit at 3 there is reported at 3 / 0.5 = 6 in the world.
        const float len = std::sqrt(dot(d, d));
        if (len <= 0.0f) continue;
        local.dir = d * (1.0f / len);
        local.range = ray.range * len;
        // Hits are reported in world distances, and with world normals when the ray asks for them:
        // a shape's normal is the bone's, which a turned or posed body turns away from the world's.
        struct rescale {
            const ray_hit_sink* sink;
            float factor;
            const matrix* to_world;
            static void fn(void* c, const ray_hit& h) {
                const rescale& r = *static_cast<const rescale*>(c);
                ray_hit w = h;
                w.distance = h.distance * r.factor;
                if (r.to_world) {
                    // Normalised again because to_world may carry the bone's scale.
                    const vec3f n = rotate_row(h.normal, *r.to_world);
                    const float l = std::sqrt(dot(n, n));
                    if (l > 0.0f) w.normal = n * (1.0f / l);
                }
                if (!r.sink->empty()) r.sink->fn(r.sink->context, w);
            }
        } back{&sink, 1.0f / len, (ray.mode & ray_world_normals) ? &to_world : nullptr};
        ray_hit hit;
        hit.form = this;
        // Callers get the bone id here, not the position in the shape list.
        hit.index = r.bone;
        shape_ray_record rec{r.pose, r.geometry};
        if (shape_ray_test(rec, local, hit, {&back, &rescale::fn})) {
            any = true;
            // This is the first shape hit in list order, which need not be the nearest.
            if (ray.mode & ray_any_hit) break;
        }
    }
    return any;
}
