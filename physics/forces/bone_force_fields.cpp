/*
 * Keeps one force field per listed bone or locator and moves it with the model. update drives
 * everything: the first frame that wants fields only creates them, later frames switch them by
 * distance and sight and place them, and a frame that doesn't want them removes them. fields_ owns
 * the field objects while the world's list also points at them, so each leaves that list before it
 * is deleted. made_ records that creation was tried, so a model without matching bones isn't
 * searched again every frame.
 */
#include "physics/forces/bone_force_fields.h"

#include <cmath>
#include <new>

#include "core/math/matrix.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/forces/force_field_description.h"
#include "physics/world/physics_world.h"

namespace {

// The field of one entry: a sphere of its radius pushing along the radius, not yet enabled.
force_field_description bone_field_description(float radius) {
    force_field_description d;
    d.params.flags = 10u | ff_rigid | ff_particles;
    force_field_volume v;
    v.type = volume_sphere;
    v.radius = radius;
    d.volumes.push_back(v);
    return d;
}

// World direction of one bone axis with bone and owner scale divided out; a zero row stays zero
// instead of dividing by zero.
vec3f unit_row(const matrix& bone, int row, const matrix& world) {
    const vec3f v = transform_dir({bone[row][0], bone[row][1], bone[row][2]}, world);
    const float l = std::sqrt(dot(v, v));
    return l > 0 ? v * (1.0f / l) : v;
}

} // namespace

void bone_force_fields::create(const character_physics_params& params, const bone_field_host& host,
                               const physics_owner* owner) {
    if (!host.owner_has_model(owner)) return;
    struct maker final : character_force_field_maker {
        const bone_field_host& host;
        const physics_owner* owner;
        bone_force_fields& self;
        const u_vector<ph_force_field>& entries;
        px::scene* scene;
        maker(const bone_field_host& h, const physics_owner* o, bone_force_fields& s,
              const u_vector<ph_force_field>& e, px::scene* sc)
            : host(h), owner(o), self(s), entries(e), scene(sc) {}
        int32_t find(const char* name, bool is_bone) const override {
            return host.find(owner, name, is_bone);
        }
        const char* model_name() const override { return host.model_name(owner); }
        void make(const ph_force_field& e, int32_t index) override {
            // A null world_ also arrives here as a null scene, so this check covers the world_ use
            // below.
            if (!scene) return;
            cnx_force_field* f = new (std::nothrow) cnx_force_field(scene, bone_field_description(e.radius));
            if (!f) return;
            record r;
            r.field = f;
            // The index comes from the address, so e must be an element of entries itself, not a
            // copy.
            r.entry = uint32_t(&e - entries.begin());
            r.bone = uint16_t(index);
            // A field that could not be built, or that neither list can hold, is not kept.
            if (!f->has_force_field() || !self.world_->add_force_field(f)) {
                delete f;
                return;
            }
            if (!self.fields_.push_back(r)) {
                // The world already lists the field here, so it has to be taken off before the
                // delete or the list would keep a dead pointer.
                self.world_->remove_force_field(f);
                delete f;
                return;
            }
            f->set_interaction(true);
        }
    } m(host, owner, *this, params.force_fields, world_ ? world_->main_scene() : nullptr);
    make_character_force_fields(params, m);
    made_ = true;
}

void bone_force_fields::remove() {
    for (record& r : fields_) {
        if (world_) world_->remove_force_field(r.field);
        delete r.field;
    }
    fields_.free();
    made_ = false;
}

void bone_force_fields::enable(bool on) {
    // The first field answers for the whole list, since create and enable switch all of them
    // alike.
    if (!fields_.size() || fields_[0].field->is_active_locked() == on) return;
    for (record& r : fields_)
        r.field->set_interaction(on);
}

void bone_force_fields::place(record& r, const ph_force_field& e, const bone_field_frame& frame,
                              const bone_field_host& host, const physics_owner* owner) {
    matrix bone;
    // Without a matrix the field keeps its last pose and strength.
    if (!host.bone_matrix(owner, r.bone, bone)) return;
    const matrix world = host.owner_world(owner);
    matrix pose = matrix::identity();
    for (int row = 0; row < 3; ++row) {
        const vec3f u = unit_row(bone, row, world);
        pose[row][0] = u.x, pose[row][1] = u.y, pose[row][2] = u.z;
    }
    // The offset is added in model space, so it turns with the owner but not with the bone: a bone
    // at (0, 1, 0) with offset (0, 0.5, 0) gives the model point (0, 1.5, 0).
    const vec3f at = transform_point(vec3f{bone[3][0], bone[3][1], bone[3][2]} + e.offset, world);
    pose[3][0] = at.x, pose[3][1] = at.y, pose[3][2] = at.z;
    float strength = e.vel_coef;
    if (e.flags & force_field_use_mc_vel) strength *= frame.speed;
    r.strength = strength;
    // A coefficient of 2 at speed 3 gives strength 6 and keeps the entry's power; at speed 0.04 it
    // gives 0.08, so the power drops to 0.
    r.power = strength > 0.1f ? e.power : 0.0f;
    r.field->set_pose(pose);
    r.field->set_power(r.power, r.strength);
}

void bone_force_fields::update(const character_physics_params& params, const bone_field_frame& frame,
                               const bone_field_host& host, const physics_owner* owner) {
    if (params.force_fields.size() && frame.enabled) {
        if (!made_) {
            create(params, host, owner);
            return;
        }
        if (!fields_.size() || !fields_[0].field->has_force_field()) return;
        vec3f eye;
        const vec3f d = host.view_position(eye) ? frame.position - eye : vec3f{0, 0, 0};
        // The camera is asked again because without one d is zero, which would pass as near. The
        // limit is strict: 14 away gives 196 and passes, 15 gives 225 and fails.
        const bool near = host.view_position(eye) && dot(d, d) < bone_fields_near_sq &&
                          host.sphere_visible(frame.position, frame.view_radius);
        enable(near);
        // Leave before placing: place calls set_power, which switches an inactive field back on.
        if (!near) return;
        for (record& r : fields_)
            if (r.entry < params.force_fields.size())
                place(r, params.force_fields[r.entry], frame, host, owner);
        return;
    }
    if (made_) remove();
}
