/*
 * Makes, moves and releases one SDK joint between two bodies. construct uses the bodies it is
 * given or, without a first one, builds a kinematic anchor at the second body's pose and owns it
 * until release. move_actor later sets the kinematic target of one end, and the joint makes the
 * other end follow.
 */
#include "physics/shells/fixed_joint.h"

#include <cmath>

#include "physics/world/physics_world.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/scene_releases.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

px::vec3 position_of(px::rigid_actor* a) {
    px::scene_read_lock g(a->get_scene());
    return a->global_pose().p;
}

// The anchor an element mover drags: a kinematic box of mass 1 in the body's scene, of no
// collision group the game uses (group 4), and answered by every query filter.
px::rigid_actor* make_anchor(px::rigid_actor& body) {
    px::scene* scene = body.get_scene();
    if (!scene) return nullptr;
    px::physics& sdk = scene->sdk();
    px::transform pose;
    {
        px::scene_read_lock g(scene);
        pose = body.global_pose();
    }
    shape_desc box(px::geometry_type::box);
    const float h = cnxph_fixed_joint::anchor_half_extent;
    box.geometry = px::geometry::make_box({h, h, h});
    box.material = first_material(sdk);
    box.simulation_filter.word0 = 4;
    box.simulation_filter.word2 = 0xFFFFFFFFu;
    box.query_filter = box.simulation_filter;
    shape_desc* shapes[] = {&box};
    actor_desc d;
    d.kind = 1;
    d.body_flags = px::body_kinematic;
    d.global_pose = pose;
    d.shapes = shapes;
    d.shape_count = 1;
    d.mass = 1.0f;
    return create_actor(sdk, *scene, d, "cnxph_fixed_joint::construct");
}

} // namespace

cnxph_fixed_joint::cnxph_fixed_joint(variant v, const cnx_world_base* world) : world_(world), variant_(v) {}

cnxph_fixed_joint::~cnxph_fixed_joint() {
    if (joint_ || anchor_) release();
}

bool cnxph_fixed_joint::construct(px::rigid_actor* a0, px::rigid_actor* a1, const float* distance) {
    if (joint_ || !a1) return false;
    px::scene* scene = a1->get_scene();
    if (!a0) {
        anchor_ = make_anchor(*a1);
        if (!anchor_) return false;
        owns_anchor_ = true;
        a0 = anchor_;
    }
    // Actor 1 without a scene gets here only with a given actor 0, whose scene then supplies the
    // SDK.
    px::physics& sdk = scene ? scene->sdk() : a0->get_scene()->sdk();
    float range = distance ? *distance : -1.0f;
    // The negated test also sends a NaN distance to the measured one. Bodies at (0,0,0) and
    // (3,4,0) give a range of 5 and limits of 4.975 and 5.025.
    if (variant_ == variant::distance && !(range >= 0.0f)) {
        const px::vec3 p = position_of(a0), q = position_of(a1);
        range = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
    }
    // Taken after the positions are read, since position_of takes its own read lock.
    px::scene_write_lock g(scene);
    if (variant_ == variant::distance) {
        if (px::distance_joint* d = px::distance_joint_create(sdk, a0, {}, a1, {})) {
            // A distance below the slack would give a negative minimum: 0.01 becomes 0 to 0.035.
            d->set_min_distance(std::fmax(range - distance_slack, 0.0f));
            d->set_max_distance(range + distance_slack);
            d->set_distance_flags(px::distance_min_enabled | px::distance_max_enabled);
            joint_ = d;
        }
    } else {
        joint_ = px::spherical_joint_create(sdk, a0, {}, a1, {});
    }
    if (!joint_) {
        // Nothing to hold: the anchor goes again and later calls find an empty joint.
        if (owns_anchor_) release_actor_deferred(anchor_);
        owns_anchor_ = false;
        return false;
    }
    // Contacts between the tied bodies would push against the joint when the two overlap.
    joint_->set_constraint_flag(px::constraint_collision_enabled, false);
    return true;
}

void cnxph_fixed_joint::release() {
    // The joint goes before the anchor because it still refers to it. A scene with a release list
    // gets it queued for a timestamp 4 later; without a list it is released here.
    if (joint_) {
        px::scene* scene = joint_->get_scene();
        px::scene_write_lock g(scene);
        if (scene_release_list* list = releases_of(scene))
            list->queue_joint(joint_, scene->timestamp() + 4);
        else
            joint_->release();
        joint_ = nullptr;
    }
    if (owns_anchor_ && anchor_) {
        // Cleared at once: the anchor may outlive this call, and its user_data must not lead
        // anywhere by then.
        anchor_->user_data = nullptr;
        release_actor_deferred(anchor_);
    }
    anchor_ = nullptr;
    owns_anchor_ = false;
}

px::rigid_actor* cnxph_fixed_joint::actor(int i) const {
    if (!joint_) return nullptr;
    px::rigid_actor *a0 = nullptr, *a1 = nullptr;
    joint_->get_actors(a0, a1);
    return i ? a1 : a0;
}

void cnxph_fixed_joint::move_actor(int i, const matrix& m) {
    if (world_ && !world_->frame_covers_step()) return;
    px::rigid_actor* a = actor(i);
    // Static actors answer null here and cannot take a target.
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    if (!d) return;
    px::scene_write_lock g(a->get_scene());
    d->set_kinematic_target(matrix_to_pxtransform(m));
}
