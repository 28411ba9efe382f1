/*
 * Pushes rigid bodies and particle systems that lie in a field's shape groups with the force its
 * kernel computes. update drives a step: it refreshes the shapes' world data, lets collect fill
 * the groups' touched lists from scene overlaps, sorts the groups, then sends the listed objects
 * through push_rigid and push_particles, which consult point_passes before evaluating the kernel.
 * The order matters: overlap and containment tests read what refresh cached, and point_passes
 * relies on exclude groups standing last in groups_. Slot 0 of groups_ is the group the field
 * owns; further groups are shared, so field and group list each other.
 */
#include "physics/forces/force_field.h"

#include <cmath>
#include <new>

#include "core/math/matrix.h"
#include "physics/world/queries/group_filter.h"
#include "physics/world/forms/shape_desc.h"

// A null include_group_ is how the constructor reports that memory ran out, and the half-built
// field is deleted here. Described shapes go into the field's own group. The actor, the kernel and
// the listed groups stay the caller's; the destructor frees none of them.
NxForceField* NxForceField::create(px::scene* scene, const force_field_desc& d) {
    NxForceField* f = new (std::nothrow) NxForceField(scene, d);
    if (!f) return nullptr;
    if (!f->include_group_) {
        delete f;
        return nullptr;
    }
    f->set_pose(d.pose);
    f->set_actor(d.actor);
    f->set_filter_data(d.filter_data);
    f->set_coordinates(d.coordinates);
    f->set_kernel(d.kernel);
    f->set_flags(d.flags);
    f->set_particle_interaction(d.particle_interaction);
    f->set_interaction_2(d.interaction_2);
    f->set_interaction_3(d.interaction_3);
    f->set_rigid_interaction(d.rigid_interaction);
    for (uint32_t i = 0; i < d.shape_count; ++i)
        f->include_group_->create_shape(d.shapes[i]);
    for (uint32_t i = 0; i < d.group_count; ++i)
        if (d.groups[i]) f->add_shape_group(d.groups[i]);
    f->user_data = d.user_data;
    return f;
}

// Passing this as owner enters the field in the new group's fields list. The group must land in
// slot 0 of groups_, since the loops over shared groups start at 1.
NxForceField::NxForceField(px::scene* scene, const force_field_desc& d) : scene_(scene), shader_(d.shader) {
    force_field_group_desc own;
    include_group_ = new (std::nothrow) NxForceFieldShapeGroup(own, scene, this);
    if (include_group_ && !groups_.push_back(include_group_)) {
        delete include_group_;
        include_group_ = nullptr;
    }
}

NxForceField::~NxForceField() {
    // Shared groups may outlive the field, so its pointer is taken out of their fields lists. Slot
    // 0 is skipped because that group is deleted below.
    for (uint32_t i = 1; i < groups_.size(); ++i) {
        u_vector<NxForceField*>& users = groups_[i]->fields;
        for (uint32_t k = 0; k < users.size(); ++k)
            if (users[k] == this) {
                users.erase(k);
                break;
            }
    }
    delete include_group_;
}

void NxForceField::add_shape_group(NxForceFieldShapeGroup* g) {
    // The back pointer is added once the field's own list has taken the group, so a failed push
    // leaves the group without a link to this field.
    if (!g || !groups_.push_back(g)) return;
    g->fields.push_back(this);
    groups_sorted_ = 0;
}

void NxForceField::remove_shape_group(NxForceFieldShapeGroup* g) {
    // The own group stays for the field's whole life: shape_group_count subtracts one for it, and
    // slot 0 must not pass to a shared group.
    if (!g || g == include_group_) return;
    for (uint32_t i = 1; i < groups_.size(); ++i) {
        if (groups_[i] != g) continue;
        groups_.erase(i);
        for (uint32_t k = 0; k < g->fields.size(); ++k)
            if (g->fields[k] == this) {
                g->fields.erase(k);
                break;
            }
        groups_sorted_ = 0;
        return;
    }
}

NxForceFieldShapeGroup* NxForceField::next_group() {
    if (group_iterator_ < 0) group_iterator_ = 0; // the include group is not listed
    // The iterator holds the index last returned. At the end it stays put, so further calls keep
    // returning null until reset_group_iterator sets it to -1.
    if (uint32_t(group_iterator_ + 1) >= groups_.size()) return nullptr;
    return groups_[uint32_t(++group_iterator_)];
}

matrix NxForceField::frame() const {
    if (!actor_) return pose_;
    px::transform t;
    {
        px::scene_read_lock lock(actor_->get_scene());
        t = actor_->global_pose();
    }
    // With row vectors the left matrix applies first: the field's pose is local to the actor, and
    // the actor's pose then carries it into the world.
    return matrix_mul(pose_, pxtransform_to_matrix(t));
}

void NxForceField::sort_groups() {
    // Include groups keep their order ahead of every exclude group.
    uint32_t placed = 1;
    for (uint32_t i = 1; i < groups_.size(); ++i) {
        if (groups_[i]->is_exclude()) continue;
        NxForceFieldShapeGroup* g = groups_[i];
        groups_[i] = groups_[placed];
        groups_[placed] = g;
        ++placed;
    }
    has_extra_include_ = placed > 1 ? 1 : 0;
    groups_sorted_ = 1;
}

// Hands each shape the overlap query touches to its group's lists, once.
class NxForceField::collector final : public px::overlap_callback {
  public:
    explicit collector(NxForceFieldShapeGroup& g) : g_(g) {}
    // Tests the bit of the shape's group in the query mask. With mask 9 (bits 0 and 3) a shape of
    // group 3 passes, as 9 >> 3 is 1, and one of group 2 fails, as 9 >> 2 is 2 with its low bit
    // clear.
    bool pre_filter(const px::filter_data& query, const px::shape& s, const px::rigid_actor&) override {
        return (query.word0 >> (s.query_filter().word0 & 31)) & 1;
    }
    void touch(px::shape& s, px::rigid_actor& a) override {
        for (px::shape* seen : g_.touched_shapes)
            if (seen == &s) return;
        g_.touched_shapes.push_back(&s);
        px::rigid_dynamic* d = a.as_dynamic();
        // A kinematic body's shape stays in touched_shapes, but the body itself is not listed for
        // pushing. Static actors are listed; push_rigid drops them.
        if (d && (d->body_flags() & px::body_kinematic)) return;
        for (px::rigid_actor* seen : g_.touched)
            if (seen == &a) return;
        g_.touched.push_back(&a);
    }

  private:
    NxForceFieldShapeGroup& g_;
};

bool NxForceField::collect(NxForceFieldShapeGroup& g) {
    // Cleared before any early return, so pointers from the last step are not used again.
    g.touched.clear();
    g.touched_particles.clear();
    g.touched_shapes.clear();
    px::scene* scene = scene_;
    if (!scene) return false;
    // The field's row of the collision table becomes a bit mask over groups 0 to 13. A group
    // number at or above collision_group_count leaves the mask 0, and pre_filter then rejects
    // every shape. Particle systems are not tested against this mask.
    const uint32_t group = filter_data_.word0 & 0x1F;
    uint32_t mask = 0;
    for (uint32_t k = 0; k < 14; ++k)
        if (group < collision_group_count && collision_group_table[group * collision_group_count + k])
            mask |= 1u << k;
    // One sink serves all shapes of the group, so an actor that several shapes touch is listed,
    // and pushed, once for this group.
    collector sink(g);
    for (NxForceFieldShape* s : g.shapes) {
        px::geometry geom;
        px::transform pose;
        s->query_geometry(geom, pose);
        px::scene_read_lock lock(scene);
        scene->overlap(geom, pose, {mask, 0, 0xFFFFFFFFu, 0}, sink);
        const uint32_t systems = scene->particle_system_count();
        for (uint32_t i = 0; i < systems; ++i) {
            px::particle_system* p = nullptr;
            if (!scene->get_particle_systems(&p, 1, i) || !p) continue;
            bool seen = false;
            for (px::particle_system* q : g.touched_particles)
                seen = seen || q == p;
            if (seen) continue;
            const uint32_t valid = p->lock_read_data().valid_count;
            p->unlock_read_data();
            if (!valid) continue;
            const px::bounds3 b = p->world_bounds();
            const bool finite = std::isfinite(b.minimum.x) && std::isfinite(b.minimum.y) &&
                                std::isfinite(b.minimum.z) && std::isfinite(b.maximum.x) &&
                                std::isfinite(b.maximum.y) && std::isfinite(b.maximum.z);
            // Bounds that are not finite or are inverted describe no box, so such a system is left
            // out before the overlap test.
            if (!finite || b.minimum.x > b.maximum.x) continue;
            if (px::overlap_box(b, geom, pose)) g.touched_particles.push_back(p);
        }
    }
    return g.touched.size() || g.touched_particles.size();
}

bool NxForceField::point_passes(const vec3f& p, uint32_t group_index) const {
    // Walks back from the end and stops at the first group that is not an exclude, so it needs the
    // order sort_groups makes. An exclude group counts only while its group_active is set.
    for (uint32_t i = groups_.size(); i-- > 0;) {
        const NxForceFieldShapeGroup* g = groups_[i];
        if (!g->is_exclude()) break;
        if (g->group_active && g->contains_point(p)) return false;
    }
    return groups_[group_index]->contains_point(p);
}

void NxForceField::push_rigid(px::rigid_actor& a, uint32_t group_index, const matrix& f, uint32_t adapter,
                              bool divide, bool as_force) {
    // A field does not push the actor it is attached to.
    if (&a == actor_) return;
    px::rigid_dynamic* body = a.as_dynamic();
    if (!body) return;
    vec3f c, v;
    float mass;
    {
        // This block ends the read lock before the kernel runs, so it is not still held when the
        // write lock is taken below.
        px::scene_read_lock lock(scene_);
        const px::vec3 p = body->global_pose().p;
        c = {p.x, p.y, p.z};
        const px::vec3 lv = body->linear_velocity();
        v = {lv.x, lv.y, lv.z};
        mass = body->mass();
    }
    if (!point_passes(c, group_index)) return;
    vec3f force, torque;
    force_field_apply(adapter, *kernel_, f, c, v, force, torque);
    if (divide && mass != 0.0f) force = force * (1.0f / mass);
    // The layer pushes with forces; an acceleration is a force of mass times it.
    const float k = as_force ? 1.0f : mass;
    px::scene_write_lock lock(scene_);
    body->add_force({force.x * k, force.y * k, force.z * k}, false, true);
    // Torque, as an angular acceleration, needs the inertia the layer keeps to itself; it goes as
    // given.
    body->add_torque({torque.x, torque.y, torque.z}, false, true);
}

void NxForceField::push_particles(px::particle_system& p, uint32_t group_index, const matrix& f,
                                  uint32_t adapter, float scale, px::force_mode mode) {
    // The data stays locked until the forces are handed over, because the kernel reads positions
    // and velocities straight from it; each return below has to unlock first.
    const px::particle_read_data& d = p.lock_read_data();
    if (!d.valid_count) {
        p.unlock_read_data();
        return;
    }
    const px::bounds3 b = p.world_bounds();
    if (shader_) {
        uint32_t pair_flags = 0;
        const uint32_t type = p.is_fluid() ? 3u : uint32_t(px::filter_object_particles);
        const px::scene* s = scene_;
        if (shader_(type, p.simulation_filter(), ff_filter_object_field, filter_data_, pair_flags,
                    s ? s->filter_block() : nullptr, s ? s->filter_block_size() : 0)) {
            p.unlock_read_data();
            return;
        }
    }
    bool whole = false;
    // Tests the eight corners of the bounds: bits 0, 1 and 2 of the corner number pick maximum or
    // minimum for x, y and z. The first corner that fails sends the system to the test of single
    // particles.
    if (!has_extra_include_) {
        whole = true;
        for (int corner = 0; corner < 8 && whole; ++corner) {
            const vec3f c{(corner & 1) ? b.maximum.x : b.minimum.x, (corner & 2) ? b.maximum.y : b.minimum.y,
                          (corner & 4) ? b.maximum.z : b.minimum.z};
            whole = point_passes(c, group_index);
        }
    }
    // Sized once for every valid particle; the buffer is kept from step to step.
    if (!pushes_.resize(d.valid_count)) {
        p.unlock_read_data();
        return;
    }
    uint32_t made = 0;
    uint32_t left = d.valid_count;
    const auto* pos = reinterpret_cast<const uint8_t*>(d.positions);
    const auto* vel = reinterpret_cast<const uint8_t*>(d.velocities);
    // Points go to the kernel in chunks: one test of which terms it uses, one call per chunk.
    constexpr uint32_t chunk = 128;
    vec3f at[chunk], v[chunk];
    uint32_t index[chunk];
    uint32_t m = 0;
    auto flush = [&] {
        // The forces go into records sizeof(p_upd) apart, leaving room for the index that the loop
        // below fills in. made moves on here, so the next chunk lands behind this one.
        force_field_apply_many(adapter, *kernel_, f, m, at, sizeof(vec3f), v, sizeof(vec3f),
                               &pushes_[made].force, sizeof(p_upd), scale);
        for (uint32_t k = 0; k < m; ++k)
            pushes_[made++].index = index[k];
        m = 0;
    };
    if (whole) {
        // Nothing to test: runs of valid slots go to the kernel straight from the layer's buffers,
        // their forces straight into the push buffer.
        for (uint32_t i = 0; i < d.valid_range && left;) {
            // Shifting puts slot i in bit 0. If i is 5 and the shifted word is binary 1000, three
            // empty slots are skipped and i becomes 8; a zero word moves i to the next word's
            // start.
            const uint32_t word = d.valid_bitmap[i >> 5] >> (i & 31);
            if (!(word & 1)) {
                // Past the empty slots of this word at once.
                i += word ? uint32_t(__builtin_ctz(word)) : 32 - (i & 31);
                continue;
            }
            // The run of valid slots from i, a bitmap word at a time.
            uint32_t run = 0;
            for (uint32_t j = i; j < d.valid_range;) {
                // Inverting turns the end of the run into the lowest set bit. At j = 8 in a full
                // word the shifted value is 0x00FFFFFF, so ones is 24, equal to rest, and the run
                // goes on into the next word. A full word at shift 0 leaves free at 0, for which
                // __builtin_ctz is undefined, hence the explicit 32.
                const uint32_t free = ~(d.valid_bitmap[j >> 5] >> (j & 31));
                const uint32_t rest = 32 - (j & 31);
                const uint32_t ones = free ? uint32_t(__builtin_ctz(free)) : 32;
                run += ones < rest ? ones : rest;
                j += rest;
                if (ones < rest) break;
            }
            // Bits beyond valid_range are cut off, and left keeps the writes within the
            // valid_count records reserved in pushes_.
            if (run > d.valid_range - i) run = d.valid_range - i;
            if (run > left) run = left;
            force_field_apply_many(adapter, *kernel_, f, run, pos + size_t(i) * d.position_stride,
                                   d.position_stride, vel ? vel + size_t(i) * d.velocity_stride : nullptr,
                                   d.velocity_stride, &pushes_[made].force, sizeof(p_upd), scale);
            for (uint32_t k = 0; k < run; ++k)
                pushes_[made + k].index = i + k;
            made += run;
            i += run;
            left -= run;
        }
    }
    // Tests particles one by one; when the runs above have used up left, this loop does not start.
    for (uint32_t i = 0; i < d.valid_range && left; ++i) {
        if (!((d.valid_bitmap[i >> 5] >> (i & 31)) & 1)) continue;
        --left;
        const px::vec3& pp = *reinterpret_cast<const px::vec3*>(pos + size_t(i) * d.position_stride);
        at[m] = {pp.x, pp.y, pp.z};
        if (!point_passes(at[m], group_index)) continue;
        v[m] = {0, 0, 0};
        if (vel) {
            const px::vec3& pv = *reinterpret_cast<const px::vec3*>(vel + size_t(i) * d.velocity_stride);
            v[m] = {pv.x, pv.y, pv.z};
        }
        index[m] = i;
        if (++m == chunk) flush();
    }
    if (m) flush();
    if (made) {
        px::scene_write_lock lock(scene_);
        p.add_forces(made, &pushes_[0].index, sizeof(p_upd),
                     reinterpret_cast<const px::vec3*>(&pushes_[0].force), sizeof(p_upd), mode);
    }
    p.unlock_read_data();
}

void NxForceField::update(float scale, float unused) {
    (void)unused;
    // A group with an owner follows that field's frame; a shared group's shapes take their own
    // poses as world poses.
    for (NxForceFieldShapeGroup* g : groups_) {
        NxForceField* owner = g->owning_field();
        if (owner) {
            const matrix f = owner->frame();
            for (NxForceFieldShape* s : g->shapes)
                s->refresh(&f);
        } else {
            for (NxForceFieldShape* s : g->shapes)
                s->refresh(nullptr);
        }
    }
    if (!groups_.size() || !kernel_) return;
    bool touched = false;
    // collect stands left of the ||, so it runs for every group. The other way round, groups after
    // the first hit would keep last step's lists.
    for (NxForceFieldShapeGroup* g : groups_)
        touched = collect(*g) || touched;
    if (!touched) return;
    const matrix f = frame();
    if (!groups_sorted_) sort_groups();
    // On answer 0 the kernel is given the field's coordinate system before any push. On answer 1 a
    // toroidal field uses the cartesian adapter, which passes the same position and velocity but
    // keeps the kernel's torque.
    const uint32_t query = kernel_->kernel_coordinate_query();
    if (query == 0) kernel_->take_coordinates(coordinates_);
    uint32_t adapter = coordinates_;
    if (query == 1 && coordinates_ == ff_toroidal) adapter = ff_cartesian;
    const bool rigid_as_force = rigid_interaction_ == ff_interaction_on && !(flags_ & ff_divide_by_mass);
    const bool divide = rigid_interaction_ == ff_interaction_on && (flags_ & ff_divide_by_mass);
    const px::force_mode particle_mode =
        particle_interaction_ == ff_interaction_on && !(flags_ & ff_particle_forces) ? px::force_mode::impulse
                                                                                     : px::force_mode::force;
    for (uint32_t gi = 0; gi < groups_.size(); ++gi) {
        NxForceFieldShapeGroup& g = *groups_[gi];
        // Exclude groups stand last after sorting, so the first one ends the pushes. A body inside
        // two include groups is pushed once for each.
        if (g.is_exclude()) break;
        if (rigid_interaction_ != ff_interaction_off)
            for (px::rigid_actor* a : g.touched)
                push_rigid(*a, gi, f, adapter, divide, rigid_as_force);
        if (particle_interaction_ != ff_interaction_off)
            for (px::particle_system* p : g.touched_particles)
                push_particles(*p, gi, f, adapter, scale, particle_mode);
    }
}
