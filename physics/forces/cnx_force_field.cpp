/*
 * Turns a force field description into one or two live fields, each with a kernel that works out
 * force and torque, and keeps them placed, switched and tuned. create picks the kernel by kind,
 * and kind_ then tells recompute which kernel type it may cast to. The description is either the
 * object's own copy or is asked of the source at each use, and it can be null. place,
 * switch_interaction, recompute and active_unlocked take no lock, so the methods that hold lock_
 * can share them. Shell reactions are gathered under the locks and applied after they are
 * released.
 */
#include "physics/forces/cnx_force_field.h"

#include <cmath>
#include <new>

#include "core/math/engine_random.h"
#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "physics/world/queries/group_filter.h"
#include "physics/world/physics_element.h"

namespace {

// Every kernel made here works in its field's frame itself.
class frame_kernel : public NxForceFieldKernel {
  public:
    uint32_t kernel_coordinate_query() const override { return 1; }
};

// Radius and height of the first volume, both 0 for a description without volumes, so the formulas
// that use them need no check of their own.
struct first_volume {
    float r = 0, h = 0;
    explicit first_volume(const force_field_description& d) {
        if (d.volumes.size()) r = d.volumes[0].radius, h = d.volumes[0].height;
    }
};

class null_kernel final : public frame_kernel {
  public:
    bool kernel_evaluate(const vec3f&, const vec3f&, vec3f& f, vec3f& t) override {
        f = t = {0, 0, 0};
        return true;
    }
};

// Reads the parameters through a reference at each evaluation, so changed values act without a
// recompute. The description must therefore outlive the kernel.
class cylinder_kernel final : public frame_kernel {
  public:
    explicit cylinder_kernel(const force_field_description& d) : d_(d) {}
    bool kernel_evaluate(const vec3f& p, const vec3f& v, vec3f& f, vec3f& t) override {
        const first_volume fv(d_);
        const float* k = d_.params.params;
        f = t = {0, 0, 0};
        // Outside the height there is no force, and the zero test also keeps the next line from
        // dividing by zero.
        if (fv.h != 0 && p.y >= -fv.h * 0.5f && p.y <= fv.h * 0.5f) {
            // s runs from 0 at the bottom to 1 at the top and blends the x target from r/2 * k[5]
            // to r/2. With r = 4, h = 10, k[5] = 0.5 and p.y = 0, s is 0.5 and the target 2 *
            // (0.25 + 0.5) = 1.5.
            const float s = (p.y + fv.h * 0.5f) / fv.h;
            f = {(fv.r * 0.5f * (k[5] * (1 - s) + s) - p.x) * k[1], (k[4] - v.y) * k[2], (k[3] - v.z) * k[0]};
        }
        return true;
    }

  private:
    const force_field_description& d_;
};

class attraction_kernel final : public frame_kernel {
  public:
    explicit attraction_kernel(const force_field_description& d) : d_(d) {}
    bool kernel_evaluate(const vec3f& p, const vec3f& v, vec3f& f, vec3f& t) override {
        vec3f point{0, 0, 0};
        if (d_.volumes.size()) {
            const force_field_volume& fv = d_.volumes[0];
            if (fv.type == volume_capsule) {
                // A capsule attracts to the nearest point of its axis, caps included. Radius 1 and
                // height 4 give half = 3: a body at y = 5 is drawn to (0, 3, 0), one at y = 2
                // straight sideways to (0, 2, 0).
                const float half = fv.radius + fv.height * 0.5f;
                point = {0, p.y < -half ? -half : (p.y > half ? half : p.y), 0};
            } else {
                point = {fv.pose[3][0], fv.pose[3][1], fv.pose[3][2]};
            }
        }
        vec3f dir = point - p;
        const float len2 = dot(dir, dir);
        // The limit is the smallest normal float. At the point itself dir stays practically zero,
        // which leaves only the braking term -v * k[0].
        if (len2 > 1.17549435e-38f) dir = dir * (1.0f / std::sqrt(len2));
        const float* k = d_.params.params;
        f = (dir * k[1] - v) * k[0];
        t = {0, 0, 0};
        return true;
    }

  private:
    const force_field_description& d_;
};

// Takes the target and gain from the field object at each evaluation, so what step_update stores
// there acts without touching the kernel.
class velocity_kernel final : public frame_kernel {
  public:
    explicit velocity_kernel(const cnx_force_field& o) : o_(o) {}
    bool kernel_evaluate(const vec3f&, const vec3f& v, vec3f& f, vec3f& t) override {
        f = (o_.target_velocity - v) * o_.gain;
        t = {0, 0, 0};
        return true;
    }

  private:
    const cnx_force_field& o_;
};

class torque_kernel final : public frame_kernel {
  public:
    explicit torque_kernel(const force_field_description& d) : d_(d) {}
    bool kernel_evaluate(const vec3f&, const vec3f&, vec3f& f, vec3f& t) override {
        f = {0, 0, 0};
        t = d_.params.rotation_power;
        return true;
    }

  private:
    const force_field_description& d_;
};

// Pushes horizontally along the radius: nothing straight above or below the centre.
class radial_kernel final : public frame_kernel {
  public:
    radial_kernel(const force_field_kernel_desc& p, const cnx_force_field& o) : params(p), o_(o) {}
    bool kernel_evaluate(const vec3f& q, const vec3f& u, vec3f& out, vec3f& t) override {
        const float r2 = dot(q, q);
        vec3f e{0, 0, 0};
        // Within 0.0001 of the centre there is no usable direction; e stays zero and so does the
        // push.
        if (r2 > 1e-8f) e = q * (1.0f / std::sqrt(r2));
        vec3f f = params.constant;
        bool any = false;
        for (const auto& row : params.velocity_multiplier)
            for (float v : row)
                any = any || v != 0;
        if (any) {
            // Only the speed along the radius is compared with the target: target 6, gain 2 and a
            // body moving outwards at 1 add (6 - 1) * 2 = 10 to f.x, the one component used below.
            const vec3f d = params.velocity_target - vec3f{dot(u, e), 0, 0};
            const auto& m = params.velocity_multiplier;
            f = f + vec3f{d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0],
                          d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
                          d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
        }
        // The kernel is made before its field, so primary() can still be null here.
        const matrix pose = o_.primary() ? o_.primary()->get_pose() : matrix::identity();
        const vec3f g = frame_vector_out(pose, e);
        // The vertical part is dropped in the outer frame and the rest isn't scaled up again, so
        // the push fades as the body nears the vertical through the centre. With an identity pose,
        // direction (0.6, 0.8, 0) and f.x = 10 give (6, 0, 0).
        out = frame_vector_in(pose, {f.x * g.x, 0, f.x * g.z});
        t = {0, 0, 0};
        return true;
    }
    force_field_kernel_desc params;
    uint32_t change_count = 0;

  private:
    const cnx_force_field& o_;
};

// Kind 10 falls to Cartesian because radial_kernel works out the radius itself; kind 2 is
// spherical only when its single volume is a sphere.
uint32_t primary_coordinates(const force_field_description& d) {
    switch (d.params.kind()) {
    case 0:
    case 3:
        return ff_cylindrical;
    case 1:
        return ff_spherical;
    case 2:
        return d.volumes.size() == 1 && d.volumes[0].type == volume_sphere ? ff_spherical : ff_cartesian;
    default:
        return ff_cartesian;
    }
}

} // namespace

uint8_t force_field_kernel_params(const force_field_description& d, force_field_kernel_desc& k) {
    // Everything is reset first, so a recompute carries nothing over from the earlier parameters.
    k = force_field_kernel_desc{};
    k.torus_radius = 1;
    k.pointer = nullptr;
    k.word = 7;
    const first_volume fv(d);
    const float* p = d.params.params;
    vec3f vt{0, 0, 0}, vm{0, 0, 0};
    const uint8_t kind = d.params.kind();
    switch (kind) {
    case 0:
        k.position_target = {0.3f * fv.r, 0, 0};
        // The square makes the test independent of sign; a p[1] of 0.03 gives 0.0009 and is left
        // out.
        if (p[1] * p[1] > 0.001f) k.position_multiplier[0][0] = p[1];
        vt = {0, p[4], p[3]};
        vm = {0, p[2], p[0]};
        // The middle noise value is 0.4 of the height, at most 1: height 1 gives 0.4, height 5
        // gives 1.
        k.noise = {0, std::fmin(0.4f * fv.h, 1.0f), 0.15f * fv.r};
        break;
    case 1:
    case 10:
        vt = {p[1], 0, 0};
        vm = {p[0], 0, 0};
        break;
    case 2:
        vt = {p[1], p[2], p[3]};
        vm = {p[0], p[0], p[0]};
        k.noise = {0.1f * p[1] + 1, 1, 0.1f * p[3] + 1};
        break;
    default:
        break;
    }
    k.velocity_target = vt;
    // The test takes all three gains together, so the same p[0] can count for one kind and not
    // another: 0.02 gives 0.0004 for kind 1 and is ignored, but 0.0012 for kind 2 and is used.
    if (dot(vm, vm) > 0.001f) {
        k.velocity_multiplier[0][0] = vm.x;
        k.velocity_multiplier[1][1] = vm.y;
        k.velocity_multiplier[2][2] = vm.z;
    }
    return kind;
}

// Each field draws its random waves from a sequence of its own, started from the shared one.
cnx_force_field::cnx_force_field(px::scene* scene, const force_field_source* source, const weak_ref& owner)
    : scene_(scene), source_(source), owner_(owner), random_state_(engine_random_step()) {
    create();
}

cnx_force_field::cnx_force_field(px::scene* scene, const force_field_description& own)
    : scene_(scene), random_state_(engine_random_step()) {
    // If this allocation fails, description() returns null and create makes nothing;
    // has_force_field is how the caller finds out.
    own_ = new (std::nothrow) force_field_description;
    if (own_) {
        own_->params = own.params;
        own_->volumes.assign(own.volumes.begin(), own.volumes.end());
    }
    create();
}

cnx_force_field::~cnx_force_field() {
    destroy_fields();
}

const force_field_description* cnx_force_field::description() const {
    if (own_) return own_;
    return source_ ? source_->force_field_of(owner_) : nullptr;
}

matrix cnx_force_field::pose_source() const {
    matrix m = matrix::identity();
    if (source_ && source_->owner_transform(owner_, m)) return m;
    // A fresh identity is returned because a failed owner_transform may already have written to m.
    return matrix::identity();
}

NxForceField* cnx_force_field::make_field(NxForceFieldKernel* kernel, uint32_t coordinates) {
    const force_field_description* d = description();
    vec3f scale{1, 1, 1};
    matrix owner;
    // The row lengths of the owner's matrix are its scale. It goes into the shape sizes here
    // because place strips it from the pose. A field with its own description keeps scale 1.
    if (!own_ && source_ && source_->owner_transform(owner_, owner))
        scale = {length({owner[0][0], owner[0][1], owner[0][2]}),
                 length({owner[1][0], owner[1][1], owner[1][2]}),
                 length({owner[2][0], owner[2][1], owner[2][2]})};
    force_field_desc fd;
    fd.coordinates = coordinates;
    fd.filter_data = {0xF1, 0, 0xFFFFFFFFu, 0}; // collision group 17
    fd.kernel = kernel;
    fd.flags = 64;
    fd.shader = &collision_filter_shader;
    NxForceField* f = NxForceField::create(scene_, fd);
    if (!f) return nullptr;
    f->user_data = this;
    for (const force_field_volume& v : d->volumes) {
        force_field_shape_desc s;
        switch (v.type) {
        case volume_sphere:
            s.type = ff_shape_sphere;
            // Spheres have one radius, so only the x scale counts: radius 3 under scale (2, 1, 1)
            // becomes 6. Boxes scale per axis; capsules take x for the radius and y for the
            // height.
            s.radius = scale.x * v.radius;
            s.pose[3][0] = v.v.x, s.pose[3][1] = v.v.y, s.pose[3][2] = v.v.z;
            break;
        case volume_box:
            s.type = ff_shape_box;
            // For a box v.v holds the half extents, while for a sphere it holds the centre.
            s.half_extents = {v.v.x * scale.x, v.v.y * scale.y, v.v.z * scale.z};
            s.pose = v.pose;
            break;
        default:
            s.type = ff_shape_capsule;
            s.radius = scale.x * v.radius;
            s.height = scale.y * v.height;
            s.pose = v.pose;
            break;
        }
        f->get_include_group().create_shape(s);
    }
    return f;
}

void cnx_force_field::create() {
    write_guard<shell_lock> g(lock_);
    const force_field_description* d = description();
    // Calling create again while the primary field exists changes nothing.
    if (!d || primary_.field) return;
    // Kept for the object's life: recompute casts the kernel by this value, so it must match the
    // kernel made below.
    kind_ = d->params.kind();
    NxForceFieldKernel* k = nullptr;
    switch (kind_) {
    case 3:
        k = new (std::nothrow) cylinder_kernel(*d);
        break;
    case 4:
        k = new (std::nothrow) attraction_kernel(*d);
        break;
    case 5:
        k = new (std::nothrow) velocity_kernel(*this);
        break;
    case 9:
        k = new (std::nothrow) null_kernel;
        break;
    default: {
        force_field_kernel_desc p;
        force_field_kernel_params(*d, p);
        if (kind_ == 10)
            k = new (std::nothrow) radial_kernel(p, *this);
        else
            k = new (std::nothrow) force_field_kernel(p, this);
        break;
    }
    }
    if (!k) return;
    primary_.kernel = k;
    primary_.field = make_field(k, primary_coordinates(*d));
    // Rotation needs a second field because the torque kernel gives torque and no force. If it
    // can't be made, the primary still works alone.
    if (d->params.flags & ff_rotation) {
        secondary_.kernel = new (std::nothrow) torque_kernel(*d);
        if (secondary_.kernel) secondary_.field = make_field(secondary_.kernel, ff_cartesian);
    }
    place(pose_source());
    // Everything is switched off first, so the field starts from a known state and acts at once
    // only when its flags ask for it.
    switch_interaction(false);
    if (d->params.flags & ff_active) switch_interaction(true);
}

void cnx_force_field::destroy_fields() {
    write_guard<shell_lock> g(lock_);
    for (pair* p : {&primary_, &secondary_}) {
        // The order matters: the field was given the kernel, and kernels may refer to own_, so the
        // field goes first, then the kernel, and own_ after both pairs. Cleared pointers make a
        // second call, such as the destructor's, harmless.
        delete p->field;
        delete p->kernel;
        *p = {};
    }
    owner_ = weak_ref();
    delete own_;
    own_ = nullptr;
}

void cnx_force_field::place(const matrix& m) {
    matrix pose = m;
    // Each axis is brought to length 1, so (0, 2, 0) becomes (0, 1, 0). A zero axis is left as it
    // is, and the position row is copied unchanged.
    for (int r = 0; r < 3; ++r) {
        const float len = length({m[r][0], m[r][1], m[r][2]});
        if (len > 0)
            for (int c = 0; c < 3; ++c)
                pose[r][c] = m[r][c] / len;
    }
    if (primary_.field) primary_.field->set_pose(pose);
    if (secondary_.field) secondary_.field->set_pose(pose);
}

void cnx_force_field::set_pose(const matrix& m) {
    write_guard<shell_lock> g(lock_);
    place(m);
}

void cnx_force_field::follow_owner() {
    set_pose(pose_source());
}

void cnx_force_field::switch_interaction(bool on) {
    const force_field_description* d = description();
    // Without a description the flags count as 0, so even switching on leaves every interaction
    // off.
    const uint32_t w = d ? d->params.flags : 0;
    for (NxForceField* f : {primary_.field, secondary_.field}) {
        if (!f) continue;
        f->set_rigid_interaction(on && (w & ff_rigid) ? ff_interaction_on : ff_interaction_off);
        f->set_interaction_2(on && (w & ff_second_kind) ? ff_interaction_on : ff_interaction_off);
        f->set_particle_interaction(on && (w & ff_particles) ? ff_interaction_on : ff_interaction_off);
        f->set_interaction_3(ff_interaction_off);
    }
}

void cnx_force_field::set_interaction(bool on) {
    write_guard<shell_lock> g(lock_);
    switch_interaction(on);
}

bool cnx_force_field::active_unlocked() const {
    // The secondary field needs no look, since switch_interaction gives both the same settings. A
    // field whose flags name none of the three interactions counts as inactive even after being
    // switched on.
    const NxForceField* f = primary_.field;
    return f && (f->get_rigid_interaction() != ff_interaction_off ||
                 f->get_interaction_2() != ff_interaction_off ||
                 f->get_particle_interaction() != ff_interaction_off);
}

bool cnx_force_field::is_active() const {
    return active_unlocked();
}

bool cnx_force_field::is_active_locked() const {
    read_guard<shell_lock> g(lock_);
    return active_unlocked();
}

// The caller holds lock_ as writer. New parameters are put into the existing kernel, so the field
// itself isn't rebuilt.
void cnx_force_field::recompute() {
    const force_field_description* d = description();
    if (!d || !primary_.kernel) return;
    // Only the two linear kinds have parameters to recompute.
    if (kind_ == 3 || kind_ == 4 || kind_ == 5 || kind_ == 9) return;
    force_field_kernel_desc p;
    force_field_kernel_params(*d, p);
    if (kind_ == 10) {
        auto* k = static_cast<radial_kernel*>(primary_.kernel);
        k->params = p;
        ++k->change_count;
    } else {
        auto* k = static_cast<force_field_kernel*>(primary_.kernel);
        k->params = p;
        ++k->change_count;
    }
    // A refresh or set_power therefore also switches on a field that was off; a caller who wants
    // it to stay off must switch it off afterwards.
    if (!active_unlocked()) switch_interaction(true);
}

void cnx_force_field::refresh() {
    write_guard<shell_lock> g(lock_);
    recompute();
}

void cnx_force_field::set_power(float power, float value) {
    write_guard<shell_lock> g(lock_);
    if (!own_) return; // an owner's description is the owner's to change
    // For kinds 1 and 10 these become the velocity gain and the target speed: power 3 and value 6
    // aim at (6 - v) * 3 along the radius.
    own_->params.params[0] = power;
    own_->params.params[1] = value;
    recompute();
}

void cnx_force_field::world_bounds(vec3f& lo, vec3f& hi) const {
    read_guard<shell_lock> g(lock_);
    constexpr float big = 3.4028235e38f;
    // Starts as an inside-out box, which overlaps reports as meeting no ordinary box; it stays so
    // when there is no description, field or volume.
    lo = {big, big, big};
    hi = {-big, -big, -big};
    const force_field_description* d = description();
    if (!d || !primary_.field || !d->volumes.size()) return;
    vec3f a, b;
    force_field_local_bounds(*d, a, b);
    const matrix& m = primary_.field->get_pose();
    const vec3f c = (a + b) * 0.5f, h = (b - a) * 0.5f;
    const vec3f wc = transform_point(c, m);
    vec3f e{0, 0, 0};
    // Each local half extent adds its absolute share to each world axis, which gives the upright
    // box around the turned one. Half extents (3, 1, 1) turned 90 degrees about z give (1, 3, 1).
    for (int k = 0; k < 3; ++k) {
        const float hk = (&h.x)[k];
        e.x += std::fabs(m[k][0]) * hk;
        e.y += std::fabs(m[k][1]) * hk;
        e.z += std::fabs(m[k][2]) * hk;
    }
    lo = wc - e;
    hi = wc + e;
}

bool cnx_force_field::overlaps(const vec4f& min, const vec4f& max) const {
    vec3f lo, hi;
    world_bounds(lo, hi);
    return min.x <= hi.x && max.x >= lo.x && min.y <= hi.y && max.y >= lo.y && min.z <= hi.z && max.z >= lo.z;
}

void cnx_force_field::update(float scale) {
    write_guard<shell_lock> g(lock_);
    if (primary_.field) primary_.field->update(scale);
    if (secondary_.field) secondary_.field->update(scale);
}

void cnx_force_field::step_update(float seconds) {
    write_guard<shell_lock> g(lock_);
    const force_field_description* d = description();
    if (!d || kind_ != 5 || !primary_.field) return;
    const float* p = d->params.params;
    const float half = p[8];
    // Written as a negated comparison so that a NaN half period is refused too. A refused step
    // keeps the last target and gain.
    if (!(half > 0.0f) || !std::isfinite(half) || !std::isfinite(seconds)) return;
    // The fourth component carries the power, so velocity and gain swing together: with p[0] = 1
    // and p[1] = 3 the two ends have gains 1 and 3.
    const vec4f a{p[2], p[3], p[4], p[0]}, b{p[5], p[6], p[7], p[1]};
    oscillation_.step(seconds, a, b, half, d->params.flags, random_state_);
    // velocity_kernel reads these two members, so this must run before the fields are applied for
    // the step to use the new values.
    target_velocity = {oscillation_.value.x, oscillation_.value.y, oscillation_.value.z};
    gain = oscillation_.value.w;
}

void cnx_force_field::react_shells() {
    // The read locks end when this returns, so the shells are told with neither held.
    u_vector<shell_reaction> found;
    collect_shell_reactions(found);
    apply_shell_reactions(found);
}

void cnx_force_field::collect_shell_reactions(u_vector<shell_reaction>& out) const {
    read_guard<shell_lock> g(lock_);
    const force_field_description* d = description();
    if (!d || !(d->params.flags & ff_shell_reactions) || !primary_.field || !scene_) return;
    // The field's lock is taken first and the scene's second, and both last until the list is
    // complete.
    px::scene_read_lock s(scene_);
    for (const NxForceFieldShapeGroup* group : primary_.field->groups())
        for (px::shape* shape : group->touched_shapes) {
            const px::rigid_actor* a = shape->actor();
            if (!a || a->shape_count() < 2) continue;
            // The world's shapes carry their bodies as their user data.
            auto* body = static_cast<physics_element*>(shape->user_data);
            const shell_element* e = body ? body->shell_element_view() : nullptr;
            cphysics_shell* shell = e ? e->owner() : nullptr;
            if (!shell || !shell->is_breakable()) continue;
            // The reference keeps the body's record alive until the reactions are applied.
            // Duplicates aren't filtered: two touched shapes of one bone give two records.
            out.push_back(
                shell_reaction{ref_ptr<physics_element>(body), shell->shape_bone(shape, body->body_bone())});
        }
}

// Uses nothing of any field object, so a batch can be applied after the field that collected it is
// gone.
void cnx_force_field::apply_shell_reactions(const u_vector<shell_reaction>& reactions) {
    for (const shell_reaction& r : reactions) {
        // The element may have left its shell, or the shell been blocked, since the step saw it.
        const shell_element* e = r.body ? r.body->shell_element_view() : nullptr;
        cphysics_shell* shell = e ? e->owner() : nullptr;
        // Checked for each record at its turn, since an earlier reaction in the same batch may
        // have changed the shell.
        if (!shell || !shell->is_breakable() || shell->breaking_blocked()) continue;
        shell->bone_reaction(r.bone);
    }
}
