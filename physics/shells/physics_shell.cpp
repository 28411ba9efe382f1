/*
 * Carries requests made to a whole physics object down to its elements, and the bodies' results
 * back to its owner. The shell owns the elements and joints it is given and deletes them. Setters
 * loop over the elements, while readings such as velocity come from the first one, the root.
 * take_simulated_poses copies body poses into the elements, and update derives the owner's
 * transform from the root. clear takes the shell apart in a fixed order and leaves it empty, to be
 * filled again.
 */
#include "physics/shells/physics_shell.h"

#include <cfloat>
#include <cmath>

#include "core/log/log.h"
#include "physics/shells/shell_math.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"

cphysics_shell::cphysics_shell(const physics_services* services) : services_(services) {}

cphysics_shell::~cphysics_shell() {
    // A linked shell must not stay in the other's list: a shell deleted without clear lets go of
    // its links first.
    while (!links_.empty())
        remove_link(0u);
    // The bodies and joints are gone by now (clear); only the storage is left.
    for (shell_element* e : elements_)
        delete e;
    elements_.free();
    joints_.free();
    links_.free();
    delete fixed_bones_;
}

uint32_t cphysics_shell::engine_ms() const {
    return services_ ? services_->engine_ms() : 0;
}

// ---- flags ----------------------------------------------------------------------------------

uint32_t cphysics_shell::set_flags(uint32_t mask) {
    shell_write_guard g(lock_);
    flags_ |= mask;
    return 0;
}

uint32_t cphysics_shell::clear_flags(uint32_t mask) {
    shell_write_guard g(lock_);
    flags_ &= ~mask;
    return 0;
}

uint32_t cphysics_shell::test_flags(uint32_t mask) {
    shell_read_guard g(lock_);
    return flags_ & mask;
}

// ---- building and tearing down --------------------------------------------------------------

bool cphysics_shell::add_element(shell_element* e) {
    shell_write_guard g(lock_);
    return add_element_unlocked(e);
}

bool cphysics_shell::add_element_unlocked(shell_element* e) {
    // On false the shell has not taken the element, so it stays with the caller; on true the shell
    // deletes it later.
    if (!elements_.push_back(e)) return false;
    e->set_owner(this);
    // An element bound before it joined takes its record now.
    e->publish_body();
    return true;
}

void cphysics_shell::add_joint(shell_joint* j) {
    shell_write_guard g(lock_);
    j->set_owner(this);
    joints_.push_back(j);
}

// Closes the gaps in place and keeps the order: with joints of bones 3, 5, 3 and 7, removing bone
// 3 leaves 5 and 7. It takes no lock, so the caller has to keep others away from the joints.
void cphysics_shell::remove_joints_of_bone(uint16_t bone) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < joints_.size(); ++i) {
        shell_joint* j = joints_[i];
        if (j->key_bone() == bone) {
            j->release();
            delete j;
        } else {
            joints_[kept++] = j;
        }
    }
    while (joints_.size() > kept)
        joints_.pop_back();
}

bool cphysics_shell::add_link(const shell_link& l) {
    shell_write_guard g(lock_);
    return links_.push_back(l) != nullptr;
}

void cphysics_shell::remove_link(uint32_t index) {
    if (index >= links_.size()) return;
    // A copy, because a reference into links_ would not outlast the entry's removal from the list.
    const shell_link copy = links_[index];
    remove_link(copy);
}

// Goes from what refers to what is referred to: links, then joints, then the bodies they hold. The
// order matters because a joint must not outlive its bodies. Answers what the world says to the
// clearing, or 0 without a world.
uint32_t cphysics_shell::clear() {
    shell_write_guard g(lock_);
    while (!links_.empty())
        remove_link(0);
    if (!joints_.empty()) {
        // Bodies asleep while their joints go, so that nothing flies apart in the next step.
        for (shell_element* e : elements_)
            if (e->test_flags(element_simulated)) e->put_to_sleep();
        for (shell_joint* j : joints_) {
            j->release();
            delete j;
        }
        joints_.free();
    }
    for (uint32_t i = 0; i < elements_.size(); ++i) {
        shell_element* e = elements_[i];
        e->release_actor();
        elements_[i] = nullptr;
        delete e;
    }
    elements_.free();
    links_.free();
    delete fixed_bones_;
    fixed_bones_ = nullptr;
    // The world may keep records of the bodies by their shell (floating ones): a shell built
    // again in place must not find them.
    cnx_world_base* w = world();
    const uint32_t answer = w ? w->shell_cleared(this) : 0;
    // Assigned, not masked: the kinematic mode and other flags set on the old content do not pass
    // to the next.
    flags_ = shell_alive | shell_no_rebuild;
    return answer;
}

// ---- owner ----------------------------------------------------------------------------------

void cphysics_shell::bind_owner(shell_owner* owner) {
    owner_ = owner;
    // Waits out a writer that may still read the old owner.
    lock_.lock_read();
    lock_.unlock_read();
}

// ---- fan-outs -------------------------------------------------------------------------------

void cphysics_shell::set_filter_group(uint8_t group) {
    shell_write_guard g(lock_);
    group_ = group;
    for (shell_element* e : elements_)
        e->set_filter_group(group);
}

void cphysics_shell::set_filter_subgroup(uint16_t group) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_filter_subgroup(group);
}

void cphysics_shell::set_material(px::material* m) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_material(m);
}

// Takes no lock: mass holds it for reading and add_force for writing when they call this.
float cphysics_shell::mass_unlocked() const {
    float m = 0.0f;
    for (shell_element* e : elements_)
        m += e->mass();
    return m;
}

float cphysics_shell::mass() {
    shell_read_guard g(lock_);
    return mass_unlocked();
}

void cphysics_shell::set_mass(float total) {
    shell_read_guard g(lock_);
    if (elements_.empty()) return;
    // Equal shares, whatever an element's size: a total of 60 over 3 elements gives 20 each. The
    // test above keeps an empty shell from dividing by zero.
    const float each = total / float(elements_.size());
    for (shell_element* e : elements_)
        e->set_mass(each);
}

void cphysics_shell::set_density(float density) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_density(density);
}

void cphysics_shell::set_linear_velocity(const vec3f& v) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_linear_velocity(v);
}

void cphysics_shell::change_velocity(const vec3f& dv) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_) {
        px::rigid_actor* a = e->actor();
        px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
        if (!d) continue;
        // Held from the read of the velocity to its write, so a change between the two is not
        // lost.
        px::scene_write_lock w(a->get_scene());
        if (d->body_flags() & px::body_kinematic) continue;
        const px::vec3 v = d->linear_velocity();
        d->set_linear_velocity({v.x + dv.x, v.y + dv.y, v.z + dv.z});
    }
}

vec3f cphysics_shell::linear_velocity() {
    shell_read_guard g(lock_);
    return elements_.empty() ? vec3f{0, 0, 0} : elements_[0]->linear_velocity();
}

vec3f cphysics_shell::velocity_at(const vec3f& point) {
    shell_write_guard g(lock_);
    return elements_.empty() ? vec3f{0, 0, 0} : elements_[0]->velocity_at(point);
}

void cphysics_shell::set_angular_velocity(const vec3f& w) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_) {
        // w is turned by each body's own rotation, so elements that face different ways get
        // different vectors. Without an actor the identity leaves w as it is.
        matrix rot = matrix::identity();
        if (px::rigid_actor* a = e->actor()) {
            px::scene* s = a->get_scene();
            if (s) s->lock_read();
            rot = transform_to_matrix(a->global_pose());
            if (s) s->unlock_read();
        }
        e->set_angular_velocity(row_times(w, rot));
    }
}

vec3f cphysics_shell::angular_velocity() {
    shell_read_guard g(lock_);
    return elements_.empty() ? vec3f{0, 0, 0} : elements_[0]->angular_velocity();
}

void cphysics_shell::set_mode(bool kinematic) {
    if (kinematic)
        set_flags(shell_mode_kinematic);
    else
        clear_flags(shell_mode_kinematic);
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_kinematic(kinematic);
    if (!kinematic) return;
    // The animation places these bones again.
    skeleton_instance* s = owner_skeleton();
    for (shell_element* e : elements_)
        if (s && e->test_flags(element_simulated) && e->test_flags(element_visual_bound))
            e->set_visual_bound(false);
}

void cphysics_shell::wake_up() {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->wake_up();
}

void cphysics_shell::put_to_sleep() {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->put_to_sleep();
}

void cphysics_shell::set_linear_damping(float d) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_linear_damping(d);
}

void cphysics_shell::set_angular_damping(float d) {
    shell_write_guard g(lock_);
    for (shell_element* e : elements_)
        e->set_angular_damping(d);
}

// ---- by bone --------------------------------------------------------------------------------

shell_element* cphysics_shell::element_for_bone(uint16_t bone) const {
    // Only bones of the owner's skeleton are asked for: anything else has no body.
    if (skeleton_instance* s = owner_skeleton())
        if (!s->get_skeleton() || bone >= s->get_skeleton()->bone_count()) return nullptr;
    return element_with_bone_id(bone);
}

shell_element* cphysics_shell::element_with_bone_id(uint16_t bone) const {
    // Refused before the search, so an element whose own id is bone_none is not handed out.
    if (bone == bone_none) return nullptr;
    for (shell_element* e : elements_)
        if (e->bone_id() == bone) return e;
    return nullptr;
}

void cphysics_shell::fix(uint16_t bone) {
    if (shell_element* e = element_for_bone(bone))
        e->freeze();
    else
        log_printf("!G invalid bone id passed to fix!");
}

void cphysics_shell::unfix(uint16_t bone) {
    if (shell_element* e = element_for_bone(bone))
        e->unfreeze(false);
    else
        log_printf("!G invalid bone id passed to unfix!");
}

void cphysics_shell::element_lin_vel(uint16_t bone, const vec3f& v) {
    shell_write_guard g(lock_);
    if (shell_element* e = element_for_bone(bone))
        e->set_linear_velocity(v);
    else
        log_printf("!G invalid bone id passed to element_lin_vel!");
}

void cphysics_shell::element_ang_vel(uint16_t bone, const vec3f& w) {
    if (shell_element* e = element_for_bone(bone))
        e->set_angular_velocity(w);
    else
        log_printf("!G invalid bone id passed to element_ang_vel!");
}

void cphysics_shell::add_force(const vec3f& f, bool impulse, uint16_t bone, const vec3f* world_point) {
    shell_write_guard g(lock_);
    // A force on one bone is passed on with world_point; for the whole shell the point is ignored.
    // A bone without an element takes no force, and nothing is logged.
    if (bone != bone_none) {
        if (shell_element* e = element_for_bone(bone)) e->add_force(f, impulse, world_point);
        return;
    }
    if (elements_.empty()) return;
    const float len = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    // The negated comparison also turns away a NaN length, which would otherwise spread into the
    // bodies through dir.
    if (!(len > FLT_MIN) || len < 0.001f) return;
    const vec3f dir = f * (1.0f / len);
    const float total = mass_unlocked();
    if (!(total > 0.0f)) return;
    // Shares by mass, so the elements speed up alike: a force of 8 on masses 1 and 3 is split into
    // 2 and 6.
    for (shell_element* e : elements_)
        e->add_force(dir * (e->mass() * len / total), impulse, nullptr);
}

bool cphysics_shell::element_pose(uint16_t bone, matrix& out) {
    shell_read_guard g(lock_);
    shell_element* e = element_for_bone(bone);
    // out is left untouched when the bone has no element. On success it gets the actor's pose,
    // where get_bone_pose answers the element's bone matrix.
    if (!e) return false;
    out = e->actor_pose();
    return true;
}

bool cphysics_shell::has_elements() {
    shell_read_guard g(lock_);
    return !elements_.empty();
}

vec3f cphysics_shell::center() {
    shell_read_guard g(lock_);
    if (elements_.empty()) return {0, 0, 0};
    vec3f sum{0, 0, 0};
    for (shell_element* e : elements_)
        sum = sum + e->center_of_mass();
    // A plain mean, not weighted by mass: centres at x 0 and 4 give 2 even when the second body is
    // heavier.
    return sum * (1.0f / float(elements_.size()));
}

void cphysics_shell::add_fixed_bone(uint16_t bone) {
    shell_write_guard g(lock_);
    if (!fixed_bones_) fixed_bones_ = new u_vector<uint16_t>;
    for (uint16_t b : *fixed_bones_)
        if (b == bone) return;
    fixed_bones_->push_back(bone);
}

void cphysics_shell::on_element_state(shell_element* e) {
    if (!e) return;
    const bool counted = e->is_counted_awake();
    const bool awake = e->is_awake();
    // The counted flag records what awake_ already includes, so repeated reports of one state
    // change nothing: two wake reports in a row add 1, not 2, and the owner hears once.
    if (counted == awake) return;
    if (awake) {
        awake_.fetch_add(1, std::memory_order_acq_rel);
        e->set_flags(element_counted_awake);
    } else {
        awake_.fetch_sub(1, std::memory_order_acq_rel);
        e->clear_flags(element_counted_awake);
        // A body that has come to rest must not go on reporting its last speed.
        e->set_linear_velocity_stored({0, 0, 0});
    }
    if (owner_) owner_->on_physics_activity();
}

void cphysics_shell::element_woke(shell_element* e) {
    shell_write_guard g(lock_);
    // The pointer is compared with the list before it is used, so an element that has already left
    // is ignored rather than read.
    for (uint32_t i = 0; i < elements_.size(); ++i)
        if (elements_[i] == e) {
            if (e->actor()) on_element_state(e);
            return;
        }
}

bool cphysics_shell::shape_query(const collision_ray& ray, const ray_hit_sink& sink) {
    shell_read_guard g(lock_);
    const skeleton_instance* skeleton = owner_skeleton();
    bool any = false;
    for (const shell_element* e : elements_)
        for (const shape_record& r : e->ray_records()) {
            // Shapes on hidden bones do not stop a ray; without an owner skeleton nothing counts
            // as hidden.
            if (skeleton && !skeleton->bone_visible(r.bone)) continue;
            ray_hit hit;
            hit.index = r.bone;
            hit.shape_owner = r.user_data;
            if (!shape_ray_test(r.shape, ray, hit, sink)) continue;
            any = true;
            if (ray.mode & ray_any_hit) return true;
        }
    return any;
}

bool cphysics_shell::drives_visual() {
    skeleton_instance* s = owner_skeleton();
    return s && s->pose_source() == this;
}

// ---- per frame ------------------------------------------------------------------------------

uint32_t cphysics_shell::take_simulated_poses() {
    shell_write_guard g(lock_);
    uint32_t n = 0;
    for (shell_element* e : elements_) {
        if (!e->test_flags(element_simulated) || !e->actor()) continue;
        px::transform t;
        {
            // The scene lock ends with this block, so on_simulated runs outside it, on a copy of
            // the pose.
            px::scene_read_lock r(e->actor()->get_scene());
            t = e->actor()->global_pose();
        }
        e->on_simulated(t, true);
        ++n;
    }
    return n;
}

uint32_t cphysics_shell::update(matrix& owner_xform) {
    shell_write_guard g(lock_);
    if (elements_.empty()) return 0;
    // Bodies of a kinematic shell follow the skeleton here, before the root's pose is read below.
    // Attached shells and those that keep their elements are not moved by this step.
    if ((flags_ & shell_mode_kinematic) && !(flags_ & (shell_attached | shell_keep_elements)))
        for (shell_element* e : elements_)
            e->move_to_bone(owner_xform, false);
    shell_element* root = elements_[0];
    if (root->test_flags(element_simulated)) {
        matrix pose = root->actor_pose();
        bool unit = true;
        for (int r = 0; r < 3; ++r) {
            const float l = row_length(owner_xform, r);
            // Compares squared lengths: a row of 1.004 gives 1.008 and passes as unit, one of 1.1
            // gives 1.21 and counts as scaled.
            if (std::fabs(l * l - 1.0f) > 0.01f) unit = false;
        }
        if (!unit)
            for (int r = 0; r < 3; ++r) {
                // A body's pose carries no scale, so the owner's is put back row by row; without
                // this a scaled object would return to size 1 once its body drives it.
                const float l = row_length(owner_xform, r);
                for (int c = 0; c < 3; ++c)
                    pose.m[r][c] *= l;
            }
        // Solves for the owner transform that brings the root's bone onto its body, by undoing the
        // bone matrix on the pose.
        owner_xform = matrix_mul(inverse_of(root->bone_matrix()), pose);
    }
    const uint32_t frame = services_ ? services_->frame_counter() : 0;
    if (last_attach_frame_ != frame) {
        const bool attached = (flags_ & shell_attached) != 0;
        const bool parent = owner_ && owner_->attached_to_parent();
        // While the shell and its owner agree on being attached, the elements' bone matrices are
        // synchronised and the element count is the answer. A disagreement, or a recorded attach
        // frame equal to this one, leaves the work to the owner's refresh_physics.
        if (attached == parent) {
            for (shell_element* e : elements_)
                if (!e->test_flags(element_kinematic_request)) e->sync_bone_matrix();
            return uint32_t(elements_.size());
        }
    }
    return owner_ ? owner_->refresh_physics() : 0;
}

uint32_t cphysics_shell::teleport_to_owner(const matrix& owner_xform) {
    shell_write_guard g(lock_);
    skeleton_instance* s = owner_skeleton();
    for (shell_element* e : elements_) {
        // Without a skeleton, the bone matrix the element itself holds stands in for the
        // skeleton's.
        const matrix bone = s ? s->bone_matrix(e->bone_id()) : e->bone_matrix();
        e->teleport_to_bone(bone, owner_xform);
    }
    return uint32_t(elements_.size());
}

bool cphysics_shell::get_bone_pose(uint16_t bone, matrix& out) {
    shell_read_guard g(lock_);
    // Searches by id without the bone count check that element_for_bone makes. On a miss, out is
    // left untouched.
    shell_element* e = element_with_bone_id(bone);
    if (!e) {
        skeleton_instance* k = owner_skeleton();
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        const str_shared name = s ? s->id_name(bone) : str_shared();
        log_printf("!P: physics callback - no element for bone [%s] found! Object: [%s]",
                   name.is_null() ? "" : name.c_str(), owner_ ? owner_->owner_name() : "");
        return false;
    }
    out = e->bone_matrix();
    return true;
}
