// A force field: applies its kernel's force to the non-kinematic rigid bodies and the particle
// systems that lie inside its include shape groups, once per physics step, unless an active
// exclude group holds them. The field finds what it touches with one scene overlap query per shape;
// a particle system wholly inside the field's own include group (with no other include group) is
// pushed without testing each particle; the buffer of particle pushes is kept from step to step.
//
// Interaction values: 4 leaves that kind alone; for particles 3 gives impulses (unless flag 0x20),
// any other value forces; for rigid bodies 3 gives forces (divided by the mass with flag 0x100),
// any other value accelerations.
//
// Threads: the physics world updates a field while it holds the field's owner as a writer and the
// scene is not simulating; every read of the scene takes its read lock and every push its write
// lock, one actor at a time.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "physics/forces/force_field_kernel.h"
#include "platform/physics_sdk/px_sdk.h"

enum force_field_flag : uint32_t {
    ff_particle_forces = 0x20, // particles take forces, not impulses, under interaction 3
    ff_divide_by_mass = 0x100, // rigid forces under interaction 3 are divided by the body's mass
};

constexpr uint32_t ff_interaction_on = 3;
constexpr uint32_t ff_interaction_off = 4;
// The object type a field stands for when the scene's filter shader is asked about a particle pair.
constexpr uint32_t ff_filter_object_field = 14;

struct force_field_desc {
    matrix pose = matrix::identity();
    px::rigid_actor* actor = nullptr;
    uint32_t coordinates = ff_cartesian;
    const force_field_shape_desc* shapes = nullptr;
    uint32_t shape_count = 0;
    NxForceFieldShapeGroup* const* groups = nullptr;
    uint32_t group_count = 0;
    px::filter_data filter_data;
    NxForceFieldKernel* kernel = nullptr;
    uint32_t particle_interaction = ff_interaction_on;
    uint32_t interaction_2 = ff_interaction_on;
    uint32_t interaction_3 = ff_interaction_on;
    uint32_t rigid_interaction = ff_interaction_on;
    uint32_t flags = 0;
    void* user_data = nullptr;
    // The scene's pair filter, asked whether a particle system is left alone (null: nothing is).
    px::filter_shader shader = nullptr;
};

class NxForceField {
  public:
    // Null when memory runs out.
    static NxForceField* create(px::scene* scene, const force_field_desc& d);
    virtual ~NxForceField();
    NxForceField(const NxForceField&) = delete;
    NxForceField& operator=(const NxForceField&) = delete;

    const matrix& get_pose() const { return pose_; }
    void set_pose(const matrix& m) { pose_ = m; }
    px::rigid_actor* get_actor() const { return actor_; }
    void set_actor(px::rigid_actor* a) { actor_ = a; }
    void set_kernel(NxForceFieldKernel* k) { kernel_ = k; }
    NxForceFieldKernel* get_kernel() const { return kernel_; }
    NxForceFieldShapeGroup& get_include_group() { return *include_group_; }
    void add_shape_group(NxForceFieldShapeGroup* g);
    void remove_shape_group(NxForceFieldShapeGroup* g);
    uint32_t shape_group_count() const { return groups_.size() - 1; }
    void reset_group_iterator() { group_iterator_ = -1; }
    NxForceFieldShapeGroup* next_group();
    px::filter_data get_filter_data() const { return filter_data_; }
    void set_filter_data(const px::filter_data& d) { filter_data_ = d; }
    uint32_t get_coordinates() const { return coordinates_; }
    void set_coordinates(uint32_t c) { coordinates_ = c; }
    uint32_t get_particle_interaction() const { return particle_interaction_; }
    void set_particle_interaction(uint32_t v) { particle_interaction_ = v; }
    uint32_t get_interaction_2() const { return interaction_2_; }
    void set_interaction_2(uint32_t v) { interaction_2_ = v; }
    uint32_t get_interaction_3() const { return interaction_3_; }
    void set_interaction_3(uint32_t v) { interaction_3_ = v; }
    uint32_t get_rigid_interaction() const { return rigid_interaction_; }
    void set_rigid_interaction(uint32_t v) { rigid_interaction_ = v; }
    uint32_t get_flags() const { return flags_; }
    void set_flags(uint32_t f) { flags_ = f; }
    px::scene* get_scene() const { return scene_; }
    void* user_data = nullptr;

    // The field's frame in the world: its pose, after its actor's when it has one.
    matrix frame() const;
    // One step's pushes, scaled by `scale` for particles; the second value is not used.
    void update(float scale, float unused = 0.0f);
    // The groups in their present order, the include group first (sorted by the update).
    const u_vector<NxForceFieldShapeGroup*>& groups() const { return groups_; }
    void sort_groups();

  private:
    struct p_upd {
        vec3f force;
        uint32_t index;
    };
    class collector;
    NxForceField(px::scene* scene, const force_field_desc& d);
    bool collect(NxForceFieldShapeGroup& g);
    bool point_passes(const vec3f& p, uint32_t group_index) const;
    void push_rigid(px::rigid_actor& a, uint32_t group_index, const matrix& f, uint32_t adapter, bool divide,
                    bool as_force);
    void push_particles(px::particle_system& p, uint32_t group_index, const matrix& f, uint32_t adapter,
                        float scale, px::force_mode mode);

    px::scene* scene_;
    px::filter_data filter_data_;
    matrix pose_ = matrix::identity();
    px::rigid_actor* actor_ = nullptr;
    uint32_t particle_interaction_ = ff_interaction_on, interaction_2_ = ff_interaction_on,
             interaction_3_ = ff_interaction_on, rigid_interaction_ = ff_interaction_on;
    uint32_t coordinates_ = ff_cartesian;
    uint32_t flags_ = 0;
    NxForceFieldShapeGroup* include_group_ = nullptr;
    u_vector<NxForceFieldShapeGroup*> groups_;
    int32_t group_iterator_ = -1;
    uint8_t groups_sorted_ = 0;
    uint8_t has_extra_include_ = 0;
    NxForceFieldKernel* kernel_ = nullptr;
    px::filter_shader shader_ = nullptr;
    u_vector<p_upd> pushes_;
};
