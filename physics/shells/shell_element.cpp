/*
 * Ties one rigid actor to one bone of a shell. A pose comes in from the skeleton through the move
 * calls or from a step through on_simulated, is cached in actor_pose_, and is turned into the
 * bone's place by bone_offset_; the ray records are then rebuilt from the cached pose. The
 * simulated flag decides who leads: a simulated body drives its bone, others follow it. Each shape
 * points to a counted record of the body, which can outlive the element and is cut off from it in
 * release_actor. Scene locks are taken per call and dropped before calling a method that locks
 * again.
 */
#include "physics/shells/shell_element.h"

#include <cmath>
#include <new>

#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_math.h"
#include "physics/world/forms/shape_desc.h"

namespace {

// The actor's scene lock for one call or a short sequence.
struct scene_read : px::scene_read_lock {
    explicit scene_read(px::rigid_actor* a) : scene_read_lock(a ? a->get_scene() : nullptr) {}
};
struct scene_write : px::scene_write_lock {
    explicit scene_write(px::rigid_actor* a) : scene_write_lock(a ? a->get_scene() : nullptr) {}
};

// For half extents 0.5, 1 and 2 the box gives 8. A capsule is a cylinder of length 2 * half_height
// plus one full sphere for its two caps.
float shape_volume(const px::geometry& g) {
    constexpr float pi = 3.14159265f;
    switch (g.type) {
    case px::geometry_type::box:
        return 8.0f * g.half_extents.x * g.half_extents.y * g.half_extents.z;
    case px::geometry_type::sphere:
        return 4.0f / 3.0f * pi * g.radius * g.radius * g.radius;
    case px::geometry_type::capsule:
        return pi * g.radius * g.radius * (2.0f * g.half_height) +
               4.0f / 3.0f * pi * g.radius * g.radius * g.radius;
    default:
        return 0.0f; // meshes and planes carry no volume of their own here
    }
}

// The largest value the 16-bit impulse_ can hold.
constexpr float impulse_limit = 65535.0f;

} // namespace

shell_element::shell_element()
    : actor_pose_(matrix::identity()), bone_offset_(matrix::identity()), bone_matrix_(matrix::identity()) {}

// Neither releases the actor nor cuts the record's pointer to this element; for a bound element
// release_actor has to run first.
shell_element::~shell_element() = default;

const char* shell_element::owner_name() const {
    shell_owner* o = owner_ ? owner_->owner() : nullptr;
    return o ? o->owner_name() : "";
}

const char* shell_element::bone_name() const {
    skeleton_instance* s = owner_ ? owner_->owner_skeleton() : nullptr;
    const skeleton* sk = s ? s->get_skeleton() : nullptr;
    const skeleton::bone* b = sk && bone_ < sk->bone_count() ? sk->bone_at(bone_) : nullptr;
    return b && b->name.c_str() ? b->name.c_str() : "";
}

// With a null actor only the bone is set. The shell must already own the element, or publish_body
// does nothing. Publishing comes before refresh_ray_records, because the ray records copy each
// shape's user_data and find their element through it.
void shell_element::bind(px::rigid_actor* actor, uint16_t bone, const matrix& bone_matrix) {
    bone_ = bone;
    actor_ = actor;
    if (!actor_) return;
    {
        scene_read g(actor_);
        px::rigid_dynamic* d = actor_->as_dynamic();
        if (d && !(d->body_flags() & px::body_kinematic)) flags_ |= element_simulated;
        actor_pose_ = transform_to_matrix(actor_->global_pose());
    }
    // The actor points to the element itself, while its shapes point to the physics_element
    // record; the two must not be cast alike.
    actor_->user_data = this;
    bone_matrix_ = bone_matrix;
    bool asleep = true;
    {
        scene_read g(actor_);
        if (px::rigid_dynamic* d = actor_->as_dynamic()) asleep = d->is_sleeping();
    }
    // Binding must not wake a body that was put down asleep.
    if (asleep)
        if (px::rigid_dynamic* d = actor_->as_dynamic()) {
            scene_write g(actor_);
            if (!(d->body_flags() & px::body_kinematic) && !d->is_sleeping()) d->put_to_sleep();
        }
    publish_body();
    refresh_ray_records();
}

namespace {

// The world's record of a shell's body: a wake or sleep of the body keeps the shell's awake count
// true. The element forgets it before the body goes.
class shell_body final : public physics_element {
  public:
    // The record is counted, so a queued report may still hold it after the element has gone.
    // release_actor then sets element to null, and each method that uses it tests it first.
    shell_body(px::rigid_actor* actor, physics_owner* named, shell_element* element)
        : physics_element(actor, named), element(element) {}
    void wake_changed() override {
        if (element && element->owner()) element->owner()->element_woke(element);
    }
    bool is_shell_body() const override { return element != nullptr; }
    shell_element* shell_element_view() const override { return element; }
    uint16_t body_bone() const override { return element ? element->bone_id() : uint16_t(0xFFFF); }
    uint8_t body_hit_type() const override { return element ? element->hit_type() : uint8_t(2); }
    uint16_t body_material() const override { return element ? element->game_material() : uint16_t(0xFFFF); }
    bool leave_shell() override {
        cphysics_shell* shell = element ? element->owner() : nullptr;
        if (!shell) return false;
        shell_write_guard g(shell->lock());
        // The element may have gone while the guard was awaited.
        if (!element) return false;
        return shell->remove_element(element->bone_id(), 1);
    }
    // Bodies of one shell share the shell's address as identity; a record cut from its element
    // stands for itself.
    const void* shell_identity() const override {
        return element && element->owner() ? static_cast<const void*>(element->owner()) : this;
    }
    bool body_alive() const override { return element != nullptr; }
    void set_in_water(bool on) override {
        if (!element) return;
        if (on)
            element->set_flags(element_buoyant);
        else
            element->clear_flags(element_buoyant);
    }
    void apply_water(float water_value) override {
        cphysics_shell* shell = element ? element->owner() : nullptr;
        if (!shell) return;
        // One body's record steps the water for its whole shell, under the shell's guard.
        shell_write_guard g(shell->lock());
        shell->water_step(water_value);
    }
    shell_element* element;
};

} // namespace

void shell_element::publish_body() {
    // Runs once per actor, since an existing record ends it. A later call can still succeed if the
    // owner was missing before.
    if (body_ || !actor_ || !owner_ || !owner_->owner()) return;
    physics_owner* named = owner_->owner()->physics_self();
    if (!named) return;
    body_ = ref_ptr<physics_element>(new (std::nothrow) shell_body(actor_, named, this));
    if (!body_) return;
    scene_write g(actor_);
    px::shape* shapes[16];
    // Shapes are read in pages of 16 and a short page ends the loop: 20 shapes come as 16 and 4,
    // 32 as 16, 16 and an empty page. A shape that already has user_data keeps it.
    for (uint32_t start = 0;;) {
        const uint32_t n = actor_->get_shapes(shapes, 16, start);
        for (uint32_t i = 0; i < n; ++i)
            if (!shapes[i]->user_data) shapes[i]->user_data = body_.get();
        if (n < 16) break;
        start += n;
    }
}

bool shell_element::all_shapes_on_bone() const {
    if (!actor_) return true;
    scene_read g(actor_);
    px::shape* shapes[16];
    for (uint32_t start = 0;;) {
        const uint32_t n = actor_->get_shapes(shapes, 16, start);
        for (uint32_t i = 0; i < n; ++i)
            if (owner_ && owner_->shape_bone(shapes[i], bone_) != bone_) return false;
        if (n < 16) return true;
        start += n;
    }
}

void shell_element::release_actor() {
    // The bone is given back while the owner and the flag are still there; the flags are wiped at
    // the end.
    if ((flags_ & element_visual_bound) && owner_ && owner_->has_visual()) set_visual_bound(false);
    if (actor_) {
        {
            scene_write g(actor_);
            actor_->user_data = nullptr;
            // A report of the steps still to come must not reach the record once it is gone.
            if (body_) {
                px::shape* shapes[16];
                for (uint32_t start = 0;;) {
                    const uint32_t n = actor_->get_shapes(shapes, 16, start);
                    for (uint32_t i = 0; i < n; ++i)
                        if (shapes[i]->user_data == body_.get()) shapes[i]->user_data = nullptr;
                    if (n < 16) break;
                    start += n;
                }
            }
        }
        // A step in flight may still read the body: it goes once the scene has stepped past it.
        release_actor_deferred(actor_);
    }
    // A report still queued holds the record: it must not reach this element any more.
    if (body_) static_cast<shell_body*>(body_.get())->element = nullptr;
    body_.reset();
    if (owner_) owner_->on_element_state(this);
    flags_ = 0;
    shapes_.free();
}

// The group sits in the low five bits of word0 and the rest of the word is kept: 0x2A with group 3
// becomes 0x23. Triangle meshes get group 0 whatever is asked. The same data goes to both filters,
// so contacts and queries agree.
void shell_element::set_filter_group(uint32_t group) {
    if (!actor_) return;
    scene_write g(actor_);
    const uint32_t n = actor_->shape_count();
    for (uint32_t i = 0; i < n; ++i) {
        px::shape* s = nullptr;
        actor_->get_shapes(&s, 1, i);
        px::filter_data d = s->simulation_filter();
        const uint32_t bits =
            s->get_geometry_type() == px::geometry_type::triangle_mesh ? 0u : (group & 0x1F);
        d.word0 = (d.word0 & ~0x1Fu) | bits;
        d.word2 = 0xFFFFFFFFu;
        s->set_simulation_filter(d);
        s->set_query_filter(d);
    }
}

// Bits 5 to 9 of word0, so group 2 is stored as 0x40 and the filter group below stays as it was.
// Triangle meshes are not excepted here.
void shell_element::set_filter_subgroup(uint32_t group) {
    if (!actor_) return;
    scene_write g(actor_);
    const uint32_t n = actor_->shape_count();
    for (uint32_t i = 0; i < n; ++i) {
        px::shape* s = nullptr;
        actor_->get_shapes(&s, 1, i);
        px::filter_data d = s->simulation_filter();
        d.word0 = (d.word0 & ~0x3E0u) | ((group & 0x1F) << 5);
        s->set_simulation_filter(d);
        s->set_query_filter(d);
    }
}

void shell_element::set_material(px::material* m) {
    if (!actor_ || !m) return;
    scene_write g(actor_);
    const uint32_t n = actor_->shape_count();
    for (uint32_t i = 0; i < n; ++i) {
        px::shape* s = nullptr;
        actor_->get_shapes(&s, 1, i);
        s->set_materials(&m, 1);
    }
}

float shell_element::mass() const {
    if (!is_dynamic()) return 0.0f;
    scene_read g(actor_);
    return actor_->as_dynamic()->mass();
}

void shell_element::set_mass(float m) {
    if (!is_dynamic()) return;
    scene_write g(actor_);
    actor_->as_dynamic()->set_mass(m);
}

// Mass is the sum over the shapes, with overlaps counted twice: one box of half extents 0.5 at
// density 1000 gives 1000. Shapes without a volume add nothing, and a density of zero or less sets
// the mass to 0.
void shell_element::set_density(float density) {
    if (!is_dynamic()) return;
    scene_write g(actor_);
    float mass = 0.0f;
    if (density > 0.0f) {
        const uint32_t n = actor_->shape_count();
        for (uint32_t i = 0; i < n; ++i) {
            px::shape* s = nullptr;
            actor_->get_shapes(&s, 1, i);
            mass += density * shape_volume(s->get_geometry());
        }
    }
    actor_->as_dynamic()->set_mass(mass);
}

vec3f shell_element::center_of_mass() const {
    if (!actor_) return {0, 0, 0};
    scene_read g(actor_);
    return to_vec3f(actor_->global_pose().p);
}

void shell_element::set_linear_velocity(const vec3f& v) {
    if (!(flags_ & element_simulated) || !is_dynamic()) {
        debug_msg("Applying Linear Velocity To Static/Kinematic Actor!, object: [%s], bone: [%s]",
                  owner_name(), bone_name());
        return;
    }
    scene_write g(actor_);
    actor_->as_dynamic()->set_linear_velocity(to_px(v), true);
}

vec3f shell_element::velocity_at(const vec3f& p) const {
    if (!is_dynamic()) return {0, 0, 0};
    scene_read g(actor_);
    px::rigid_dynamic* d = actor_->as_dynamic();
    const px::vec3 r = to_px(p) - actor_->global_pose().p;
    // The spin adds to the linear velocity: turning at 2 about y, a point 1 along x from the
    // actor's origin gains -2 along z.
    return to_vec3f(d->linear_velocity() + px::cross(d->angular_velocity(), r));
}

void shell_element::set_angular_velocity(const vec3f& w) {
    // Also true for an actor that is missing or not dynamic, so as_dynamic below cannot give null.
    // The damping setters rely on this too.
    if (is_fixed()) return;
    if (!(flags_ & element_simulated)) {
        debug_msg("Applying Ang Velocity To Static/Kinematic Actor!, object: [%s], bone: [%s]", owner_name(),
                  bone_name());
        return;
    }
    px::rigid_dynamic* d = actor_->as_dynamic();
    const float l = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    float cap;
    {
        scene_read g(actor_);
        cap = d->max_angular_velocity();
    }
    // The SDK clamps spin to the body's maximum, so the maximum is raised first: with a cap of 7
    // and a speed of 10 it becomes 10. It is not lowered again here.
    if (l > cap) {
        scene_write g(actor_);
        d->set_max_angular_velocity(l);
    }
    scene_write g(actor_);
    d->set_angular_velocity(to_px(w), true);
}

vec3f shell_element::angular_velocity() const {
    if (!(flags_ & element_simulated) || !is_dynamic()) {
        debug_msg("Reading Angular Velocity For Static/Kinematic Actor!, object: [%s], bone: [%s]",
                  owner_name(), bone_name());
        return {0, 0, 0};
    }
    scene_read g(actor_);
    return to_vec3f(actor_->as_dynamic()->angular_velocity());
}

void shell_element::estimate_velocity(const vec3f& old_pos, const vec3f& new_pos) {
    const uint32_t now = owner_ ? owner_->engine_ms() : 0;
    // Unsigned subtraction read as signed survives the clock's wrap: from 0xFFFFFFFB to 5 is 10
    // ms.
    const float dt = float(int32_t(now - velocity_ms_)) * 0.001f;
    velocity_ms_ = now;
    // After a gap of more than 0.2 s the old position says nothing about speed, so it is zero. A
    // simulated body reports its own velocity; others get distance over time, 0.1 in 20 ms giving
    // 5. Below 1 ms the last value stays, which avoids dividing by zero.
    if (dt > 0.2f) {
        velocity_ = {0, 0, 0};
    } else if ((flags_ & element_simulated) && is_dynamic()) {
        scene_read g(actor_);
        velocity_ = to_vec3f(actor_->as_dynamic()->linear_velocity());
    } else if (std::fabs(dt) >= 0.001f) {
        velocity_ = (new_pos - old_pos) * (1.0f / dt);
    }
}

bool shell_element::is_fixed() const {
    if (!is_dynamic()) return true;
    scene_read g(actor_);
    // Being kinematic is not enough: a body made so by set_kinematic is not fixed.
    return (actor_->as_dynamic()->body_flags() & px::body_kinematic) && (flags_ & element_fixed);
}

// Keeps the body's kinematic flag and element_simulated opposite to each other; changing one alone
// would leave the body and its bone both leading or both following. The owner is told after the
// lock is dropped.
void shell_element::make_kinematic(bool on) {
    if (!is_dynamic()) return;
    {
        scene_write g(actor_);
        actor_->as_dynamic()->set_body_flag(px::body_kinematic, on);
    }
    if (on)
        flags_ &= ~element_simulated;
    else
        flags_ |= element_simulated;
    if (owner_) owner_->on_element_state(this);
}

void shell_element::set_kinematic(bool on) {
    // A fixed element ignores the request, so turning kinematic off cannot free a frozen bone;
    // that is left to unfreeze.
    if (!is_dynamic() || (flags_ & element_fixed)) return;
    if (on) velocity_ = {0, 0, 0};
    make_kinematic(on);
    if (on)
        flags_ |= element_kinematic_request;
    else
        flags_ &= ~element_kinematic_request;
}

void shell_element::freeze() {
    if (!is_dynamic() || (flags_ & element_fix_blocked)) return;
    // Set before make_kinematic, which tells the owner, so that the owner already sees the element
    // as fixed.
    flags_ |= element_fixed;
    make_kinematic(true);
}

// With stay_kinematic the fixing is lifted but the body keeps following its bone, and wake_up then
// does nothing, as it skips kinematic bodies.
void shell_element::unfreeze(bool stay_kinematic) {
    if (!is_dynamic()) return;
    flags_ &= ~element_fixed;
    if (!stay_kinematic) make_kinematic(false);
    wake_up();
}

bool shell_element::is_awake() const {
    if (!is_dynamic()) return false;
    scene_read g(actor_);
    return !actor_->as_dynamic()->is_sleeping();
}

void shell_element::wake_up() {
    if (!is_dynamic()) return;
    scene_write g(actor_);
    px::rigid_dynamic* d = actor_->as_dynamic();
    if (!(d->body_flags() & px::body_kinematic) && d->is_sleeping()) d->wake_up();
}

void shell_element::put_to_sleep() {
    if (!(flags_ & element_simulated) || !is_dynamic()) return;
    scene_write g(actor_);
    px::rigid_dynamic* d = actor_->as_dynamic();
    if (!(d->body_flags() & px::body_kinematic) && !d->is_sleeping()) d->put_to_sleep();
}

void shell_element::enable_gravity(bool on) {
    if (!is_dynamic()) return;
    scene_write g(actor_);
    actor_->set_actor_flag(px::actor_disable_gravity, !on);
}

bool shell_element::gravity_enabled() const {
    if (!is_dynamic()) return false;
    scene_read g(actor_);
    return actor_->actor_flags() == 0;
}

void shell_element::add_force(const vec3f& f, bool impulse, const vec3f* world_point) {
    if (!is_dynamic()) return;
    px::rigid_dynamic* d = actor_->as_dynamic();
    {
        scene_write g(actor_);
        // Leaves before the push is marked, so element_pushed stands only for a force the body was
        // really given.
        if (d->body_flags() & px::body_kinematic) return;
        if (world_point)
            d->add_force_at(to_px(f), to_px(*world_point), impulse, true);
        else
            d->add_force(to_px(f), impulse, true);
    }
    if (flags_ & element_push_report) flags_ |= element_pushed;
}

void shell_element::add_impulse_at_offset(const vec3f& offset, const vec3f& dir, float scale) {
    if (!is_dynamic()) return;
    px::rigid_dynamic* d = actor_->as_dynamic();
    {
        scene_write g(actor_);
        if (d->body_flags() & px::body_kinematic) return;
        // The offset is in world axes from the actor's origin; it does not turn with the body.
        const px::vec3 at = actor_->global_pose().p + to_px(offset);
        d->add_force_at(to_px(dir * scale), at, true, true);
    }
    if (flags_ & element_push_report) flags_ |= element_pushed;
}

void shell_element::set_linear_damping(float v) {
    if (is_fixed()) return;
    scene_write g(actor_);
    actor_->as_dynamic()->set_linear_damping(v);
}

void shell_element::set_angular_damping(float v) {
    if (is_fixed()) return;
    scene_write g(actor_);
    actor_->as_dynamic()->set_angular_damping(v);
}

void shell_element::store_accumulated_impulse(float value) {
    // The limit comes before the cast: 65535 + 0.5 still truncates to 65535, while more would not
    // fit 16 bits. Not a number fails this comparison and is caught by the next.
    if (value > impulse_limit) {
        log_printf("! G too high impulse accumulated for [%s]; current value: [%.2f], max value: [%.2f]",
                   owner_name(), double(value), double(impulse_limit));
        value = impulse_limit;
    }
    // Not a number counts as nothing taken (a damaged saved game).
    if (!(value >= 0.0f)) value = 0.0f;
    // Halves round away from zero (2.5 keeps 3).
    impulse_ = uint16_t(int32_t(value + 0.5f));
}

// Each sum is rounded when stored, so 10 plus 0.4 stays 10, and a negative amount can take the
// total no lower than 0.
void shell_element::add_accumulated_impulse(float amount) {
    store_accumulated_impulse(accumulated_impulse() + amount);
}

void shell_element::buoyancy_step(float h) {
    if (!is_awake()) return;
    px::shape* s = nullptr;
    px::bounds3 b;
    px::vec3 centre;
    {
        // Bounds and centre are copied under the read lock, which must be gone before
        // buoyancy_push takes write locks of its own.
        scene_read g(actor_);
        if (actor_->shape_count() == 0) return;
        actor_->get_shapes(&s, 1, 0);
        b = actor_->world_bounds();
        centre = actor_->global_pose().p;
    }
    if (h > centre.y) buoyancy_push(h, to_vec3f(centre), 1.0f);
    // The corners of the first shape's world box, pushed a little each so that a body tips upright.
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the side on each axis: i = 5 is maximum x, minimum y, maximum z.
        const vec3f c{(i & 1) ? b.maximum.x : b.minimum.x, (i & 2) ? b.maximum.y : b.minimum.y,
                      (i & 4) ? b.maximum.z : b.minimum.z};
        if (h > c.y) buoyancy_push(h, c, 0.0005f);
    }
}

void shell_element::buoyancy_push(float h, const vec3f& p, float factor) {
    const float diff = p.y - h;
    const float depth = diff < 0.0f ? -diff : 0.0f;
    const float m = mass() * factor;
    const float r = float(engine_random_step());
    // Damping is overwritten by each push, so after a step the last point under water has set it.
    set_linear_damping(std::fabs(diff * 4.0f) + 0.2f);
    set_angular_damping(std::fabs(diff * 0.5f) + 0.2f);
    // The random factor runs from 0.9 to 1.1 as r goes from 0 to 32767. With h 10, p.y 9 and m 100
    // the depth is 1 and the force 245 to 255, with linear damping 4.2 and angular 0.7.
    const vec3f up{0, ((r * (1.0f / 32767.0f) * 0.2f - 0.1f + 1.0f) * depth + 4.0f) * (m * 0.5f), 0};
    add_force(up, false, &p);
}

matrix shell_element::bone_world() const {
    // Translation is in row 3, so products read left to right: first the offset in the body's
    // space, then the body's pose. The pose is the cached one, so it must be current.
    return matrix_mul(bone_offset_, actor_pose_);
}

void shell_element::move_to_bone(const matrix& object, bool forced) {
    // A simulated body leads its bone, so it is moved only when forced. Without a skeleton the
    // last bone matrix is used.
    if (!forced && (flags_ & element_simulated)) return;
    if (skeleton_instance* s = owner_ ? owner_->owner_skeleton() : nullptr)
        bone_matrix_ = s->bone_matrix(bone_);
    move_to(matrix_mul(bone_matrix_, object), forced);
}

void shell_element::snap_to_owner() {
    if (owner_ && owner_->owner()) move_to_bone(owner_->owner()->owner_xform(), true);
}

void shell_element::move_to(const matrix& bone_world_in, bool forced) {
    // Scale is removed because a rigid pose cannot carry it. A target within the tolerance is
    // dropped even when forced.
    const matrix target = unit_rows(bone_world_in);
    if (matrices_near(target, bone_world(), 0.001f)) return;
    const matrix pose = matrix_mul(inverse_of(bone_offset_), target);
    const px::transform t = matrix_to_transform(pose);
    if (actor_) {
        scene_write g(actor_);
        px::rigid_dynamic* d = actor_->as_dynamic();
        // A kinematic body is given a target, so the next step sweeps it there and it pushes what
        // it meets; a static, simulated or forced one jumps. actor_pose_ takes the new pose at
        // once in both cases.
        if (!d || forced || !(d->body_flags() & px::body_kinematic))
            actor_->set_global_pose(t, false);
        else
            d->set_kinematic_target(t);
    }
    actor_pose_ = transform_to_matrix(t);
    refresh_ray_records();
}

// Unlike move_to it has no tolerance test and sets the pose directly even on a kinematic body, and
// the bone matrix comes from the caller.
void shell_element::teleport_to_bone(const matrix& bone_matrix, const matrix& object) {
    bone_matrix_ = bone_matrix;
    const matrix world = unit_rows(matrix_mul(bone_matrix, object));
    const px::transform t = matrix_to_transform(matrix_mul(inverse_of(bone_offset_), world));
    if (actor_) {
        scene_write g(actor_);
        actor_->set_global_pose(t, false);
    }
    actor_pose_ = transform_to_matrix(t);
    refresh_ray_records();
}

void shell_element::set_offset(const matrix& bone_world_in) {
    // The actor's real pose is read first, so that bone_world() then returns exactly the bone
    // place given. A body at x 3 and a bone at x 5, both unrotated, give an offset of 2.
    if (actor_) {
        scene_read g(actor_);
        actor_pose_ = transform_to_matrix(actor_->global_pose());
    }
    bone_offset_ = matrix_mul(bone_world_in, inverse_of(actor_pose_));
}

void shell_element::sync_bone_matrix() {
    skeleton_instance* s = owner_ ? owner_->owner_skeleton() : nullptr;
    if (!s || !s->is_physics_bone(bone_) || !owner_->owner()) return;
    const matrix& object = owner_->owner()->owner_xform();
    const matrix body = bone_world();
    // A bone matrix that already agrees with the body is left alone, so small rounding errors do
    // not build up.
    if (matrices_near(unit_rows(matrix_mul(bone_matrix_, object)), body, 0.001f)) return;
    matrix scale = matrix::identity();
    for (int r = 0; r < 3; ++r)
        scale.m[r][r] = row_length(object, r);
    // The body has no scale but the inverse of the object does, so the object's scale is put in
    // front to cancel it: a body lying exactly on an object scaled by 2 gives identity.
    bone_matrix_ = unit_rows(matrix_mul(matrix_mul(scale, body), inverse_of(object)));
}

shell_element* shell_element_of(const px::shape* shape) {
    // Relies on a shape's user_data being a physics_element or null. A record already cut from its
    // element gives null as well.
    const auto* body = shape ? static_cast<const physics_element*>(shape->user_data) : nullptr;
    return body ? body->shell_element_view() : nullptr;
}

void shell_element::on_simulated(const px::transform& pose, bool estimate) {
    // Taken before the cached pose is overwritten, as estimate_velocity needs both ends of the
    // move.
    const vec3f old_pos{actor_pose_.m[3][0], actor_pose_.m[3][1], actor_pose_.m[3][2]};
    actor_pose_ = transform_to_matrix(pose);
    if (estimate) estimate_velocity(old_pos, to_vec3f(pose.p));
    if (flags_ & element_simulated) set_visual_bound(true);
    refresh_ray_records();
}

void shell_element::refresh_ray_records() {
    if (!actor_) {
        shapes_.clear();
        return;
    }
    scene_read g(actor_);
    const uint32_t count = actor_->shape_count();
    // The cache counts in 16 bits; an actor past that keeps the last cache.
    if (count > 0xFFFF || !shapes_.resize(count)) return;
    px::shape* batch[16];
    uint32_t at = 0;
    for (uint32_t start = 0; start < count;) {
        const uint32_t n = actor_->get_shapes(batch, 16, start);
        for (uint32_t i = 0; i < n && at < count; ++i, ++at) {
            shape_record& r = shapes_[at];
            // Built from the cached pose, not the actor's, so callers update actor_pose_ before
            // they refresh.
            const matrix world = matrix_mul(transform_to_matrix(batch[i]->local_pose()), actor_pose_);
            r.shape.pose = matrix_to_transform(world);
            r.shape.geometry = batch[i]->get_geometry();
            r.user_data = batch[i]->user_data;
            r.element = shell_element_of(batch[i]);
            r.bone = owner_ ? owner_->shape_bone(batch[i], bone_) : bone_;
        }
        if (n < 16) break;
        start += n;
    }
    // Trims records that no shape filled, so that a ray does not meet stale entries.
    if (at < count) shapes_.resize(at);
}

void shell_element::set_visual_bound(bool on) {
    skeleton_instance* s = owner_ ? owner_->owner_skeleton() : nullptr;
    if (on) {
        // The flag is set only if the skeleton accepts the bone; on_simulated asks again after the
        // next step. Unbinding clears the flag even without a skeleton.
        if (s && s->set_physics_bone(owner_, bone_)) flags_ |= element_visual_bound;
        return;
    }
    if (s) s->set_physics_bone(nullptr, bone_);
    flags_ &= ~element_visual_bound;
}
