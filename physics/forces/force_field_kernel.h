// The force-field engine's kernels and shapes. A kernel turns a body's position and velocity,
// already expressed in its field's coordinate system, into a force and a torque; the linear kernel
// (force_field_kernel) adds a constant, a position and a velocity term, noise and falloff. Shapes
// (sphere, box, capsule) say where a field acts; shape groups collect them, and a field's own
// include group places its shapes relative to the field.
//
// Matrices are row-vector poses (rows 0-2 the axes, row 3 the position).
//
// Threads: kernels and shapes are used by their field's update, under the lock of the field's
// owner; the noise state is the kernel's own.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "platform/physics_sdk/px_sdk.h"

class NxForceField;
class NxForceFieldShapeGroup;

enum force_field_coordinates : uint32_t {
    ff_cartesian = 0,
    ff_spherical = 1,
    ff_cylindrical = 2,
    ff_toroidal = 3,
};

struct force_field_kernel_desc {
    vec3f constant{0, 0, 0};
    float position_multiplier[3][3] = {};
    vec3f position_target{0, 0, 0};
    float velocity_multiplier[3][3] = {};
    vec3f velocity_target{0, 0, 0};
    float torus_radius = 0;
    vec3f falloff_linear{0, 0, 0};
    vec3f falloff_quadratic{0, 0, 0};
    vec3f noise{0, 0, 0};
    // Carried along for the kernel's creator; the evaluation never reads them.
    void* pointer = nullptr;
    uint32_t word = 0;
};

// What every kernel answers; the field asks the coordinate query before each update (0: the kernel
// takes the field's coordinates, 1: it works in the field's Cartesian frame itself).
class NxForceFieldKernel {
  public:
    virtual ~NxForceFieldKernel() = default;
    virtual bool kernel_evaluate(const vec3f& position, const vec3f& velocity, vec3f& force,
                                 vec3f& torque) = 0;
    virtual uint32_t kernel_coordinate_query() const { return 1; }
    virtual void kernel_sync(const NxForceFieldKernel& other) { (void)other; }
    // Set by the field when the kernel takes its coordinates.
    virtual void take_coordinates(uint32_t coordinates) { (void)coordinates; }
    // n forces at once (torques dropped), for callers that push many points with one kernel; the
    // same results as n evaluations in order.
    virtual void kernel_evaluate_many(uint32_t n, const vec3f* positions, const vec3f* velocities,
                                      vec3f* forces);
    // n world points through the field's frame and coordinates at once, as force_field_apply_many
    // states; false when the kernel has no such form for the coordinates (the caller then goes
    // through kernel_evaluate_many).
    virtual bool kernel_apply_many(uint32_t coordinates, const matrix& frame, uint32_t n,
                                   const uint8_t* positions, uint32_t position_stride,
                                   const uint8_t* velocities, uint32_t velocity_stride, float scale,
                                   uint8_t* forces, uint32_t force_stride) {
        (void)coordinates, (void)frame, (void)n, (void)positions, (void)position_stride, (void)velocities;
        (void)velocity_stride, (void)scale, (void)forces, (void)force_stride;
        return false;
    }
};

class force_field_kernel final : public NxForceFieldKernel {
  public:
    force_field_kernel() = default;
    explicit force_field_kernel(const force_field_kernel_desc& d, void* owner = nullptr)
        : params(d), owner(owner) {}

    bool kernel_evaluate(const vec3f& p, const vec3f& v, vec3f& force, vec3f& torque) override;
    // Tests which terms the parameters use once for all n points.
    void kernel_evaluate_many(uint32_t n, const vec3f* positions, const vec3f* velocities,
                              vec3f* forces) override;
    // Cartesian, spherical and cylindrical points when they are the kernel's own coordinates, a
    // chunk at a time with each term in its own pass over the chunk's components.
    bool kernel_apply_many(uint32_t coordinates, const matrix& frame, uint32_t n, const uint8_t* positions,
                           uint32_t position_stride, const uint8_t* velocities, uint32_t velocity_stride,
                           float scale, uint8_t* forces, uint32_t force_stride) override;
    uint32_t kernel_coordinate_query() const override { return 0; }
    // Takes the other's parameters when it has changed since they were last taken.
    void kernel_sync(const NxForceFieldKernel& other) override;
    void take_coordinates(uint32_t c) override {
        coordinates = c;
        ++change_count;
    }

    force_field_kernel_desc params;
    uint32_t coordinates = ff_cartesian;
    uint32_t change_count = 0;
    void* owner = nullptr;
    // The noise generator's state (x * 2147001325 + 715136305 per evaluation).
    uint32_t noise_seed = 0;
};

// The field's coordinate frame applied around a kernel: world position and velocity into the
// frame, the kernel's force and torque back into world space.
void force_field_apply(uint32_t coordinates, NxForceFieldKernel& kernel, const matrix& frame,
                       const vec3f& position, const vec3f& velocity, vec3f& force, vec3f& torque);

// The same for n points (world positions and velocities at byte strides; null velocities: at
// rest), forces only, each times `scale`, written at force_stride bytes apart.
void force_field_apply_many(uint32_t coordinates, NxForceFieldKernel& kernel, const matrix& frame, uint32_t n,
                            const void* positions, uint32_t position_stride, const void* velocities,
                            uint32_t velocity_stride, void* forces, uint32_t force_stride = sizeof(vec3f),
                            float scale = 1.0f);

// The frame's inverse applied to a point, and a world vector into the frame's axes.
vec3f frame_point_in(const matrix& frame, const vec3f& world);
vec3f frame_vector_in(const matrix& frame, const vec3f& world);
vec3f frame_vector_out(const matrix& frame, const vec3f& local);

enum ff_shape_type : uint32_t { ff_shape_sphere = 1, ff_shape_box = 2, ff_shape_capsule = 3 };

struct force_field_shape_desc {
    uint32_t type = ff_shape_sphere; // 1 sphere, 2 box, anything else capsule
    matrix pose = matrix::identity();
    float radius = 1;
    vec3f half_extents{1, 1, 1};
    float height = 1;
};

class NxForceFieldShape {
  public:
    NxForceFieldShape(const matrix& pose, NxForceFieldShapeGroup* group, NxForceField* field)
        : pose_(pose), group_(group), field_(field) {}
    virtual ~NxForceFieldShape() = default;
    const matrix& get_local_pose() const { return pose_; }
    void set_local_pose(const matrix& pose);
    NxForceField* owning_field() const { return field_; }
    NxForceFieldShapeGroup* group() const { return group_; }
    virtual uint32_t type() const = 0;
    // The world placement: the local pose after `field_frame` (null: the local pose alone).
    virtual void refresh(const matrix* field_frame) = 0;
    virtual bool contains_point(const vec3f& p) const = 0;
    // The layer's geometry and pose of the shape for a scene overlap query.
    virtual void query_geometry(px::geometry& geometry, px::transform& pose) const = 0;

  protected:
    static matrix world_of(const matrix& local, const matrix* field_frame);
    matrix pose_;
    NxForceFieldShapeGroup* group_;
    NxForceField* field_;
};

class ff_sphere_shape final : public NxForceFieldShape {
  public:
    ff_sphere_shape(const force_field_shape_desc& d, NxForceFieldShapeGroup* g, NxForceField* f)
        : NxForceFieldShape(d.pose, g, f), radius(d.radius) {}
    uint32_t type() const override { return ff_shape_sphere; }
    void refresh(const matrix* field_frame) override;
    bool contains_point(const vec3f& p) const override;
    void query_geometry(px::geometry& geometry, px::transform& pose) const override;
    float radius;
    vec3f centre{0, 0, 0};
    float radius_sq = 0;
};

class ff_box_shape final : public NxForceFieldShape {
  public:
    ff_box_shape(const force_field_shape_desc& d, NxForceFieldShapeGroup* g, NxForceField* f)
        : NxForceFieldShape(d.pose, g, f), half_extents(d.half_extents) {}
    uint32_t type() const override { return ff_shape_box; }
    void refresh(const matrix* field_frame) override;
    bool contains_point(const vec3f& p) const override;
    void query_geometry(px::geometry& geometry, px::transform& pose) const override;
    vec3f half_extents;
    vec3f centre{0, 0, 0};
    vec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

class ff_capsule_shape final : public NxForceFieldShape {
  public:
    ff_capsule_shape(const force_field_shape_desc& d, NxForceFieldShapeGroup* g, NxForceField* f)
        : NxForceFieldShape(d.pose, g, f), radius(d.radius), height(d.height) {}
    uint32_t type() const override { return ff_shape_capsule; }
    void refresh(const matrix* field_frame) override;
    bool contains_point(const vec3f& p) const override;
    void query_geometry(px::geometry& geometry, px::transform& pose) const override;
    float radius, height;
    vec3f ends[2] = {};
    matrix world = matrix::identity();
};

enum ff_group_flag : uint32_t { ff_group_exclude = 1 };

struct force_field_group_desc {
    uint32_t flags = 0;
    const force_field_shape_desc* shapes = nullptr;
    uint32_t shape_count = 0;
    void* user_data = nullptr;
};

class NxForceFieldShapeGroup {
  public:
    // owner: the field whose own include group this is (null: a free group).
    NxForceFieldShapeGroup(const force_field_group_desc& d, px::scene* scene, NxForceField* owner);
    virtual ~NxForceFieldShapeGroup();
    NxForceFieldShapeGroup(const NxForceFieldShapeGroup&) = delete;
    NxForceFieldShapeGroup& operator=(const NxForceFieldShapeGroup&) = delete;

    // Null (nothing added) when memory runs out.
    NxForceFieldShape* create_shape(const force_field_shape_desc& d);
    void release_shape(NxForceFieldShape* shape);
    NxForceField* owning_field() const { return owned && fields.size() ? fields[0] : nullptr; }
    uint32_t get_flags() const { return flags; }
    bool is_exclude() const { return (flags & ff_group_exclude) != 0; }
    px::scene* scene() const { return scene_; }
    bool contains_point(const vec3f& p) const;

    uint32_t flags = 0;
    u_vector<NxForceFieldShape*> shapes;
    int32_t iterator = -1;
    // Whether exclusion by this group applies; an exclude group takes nothing away until it is set.
    uint8_t group_active = 0;
    uint8_t owned = 0;
    u_vector<NxForceField*> fields;
    u_vector<px::rigid_actor*> touched;
    u_vector<px::particle_system*> touched_particles;
    u_vector<px::shape*> touched_shapes;
    void* user_data = nullptr;

  private:
    px::scene* scene_;
};
