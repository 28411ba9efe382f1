// platform/physics_sdk: the rigid-body SDK the physics world drives, shaped after the calls the
// engine makes (a foundation, the SDK object, materials, scenes, rigid actors, shapes, triangle
// meshes and geometry ray casts), written over Bullet 3.24 (float build).
//
// What is ours on top of Bullet: the pair filter shader and its pair flags, touch found/lost reports
// (one per actor pair, whatever the number of manifolds), trigger reports, friction and restitution
// combine modes (applied per contact by the pair's higher mode), wake and sleep lists, active
// transforms, pair statistics by geometry type, and the cooked triangle-mesh bytes (our own format:
// see cook_triangle_mesh).
//
// Threads: a scene is changed under its write lock and read under its read lock (scene flag
// require_rw_lock asks callers to take them; the scene itself does not check); the writer may take
// either lock again inside its own. `simulate` hands the
// whole Bullet step to the scene's cpu_dispatcher as one task: Debian's Bullet carries the
// multi-threaded world, but its task scheduler is one process-wide object, so a step is not split.
// Callbacks run on the thread that calls fetch_results.
//
// Absent and answered so: CUDA (device ordinal -1, no context manager), the visual debugger (every
// connect fails), profile zones (none). The extension library and the registrations of
// articulations, height fields, cloth and particles are no-ops that succeed (particle systems
// are ours and cloth is Bullet's soft bodies: see below).
//
// Memory: the layer's own objects come from the foundation's allocator callback; Bullet's internal
// allocations go to Bullet's allocator unless route_bullet_allocations hands them to a callback
// (its hook is process-wide and cannot follow a foundation).
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

constexpr uint32_t sdk_version = 0x3030100;

struct vec3 {
    float x = 0, y = 0, z = 0;
};
struct quat {
    float x = 0, y = 0, z = 0, w = 1;
};
struct transform {
    quat q;
    vec3 p;
};
struct bounds3 {
    vec3 minimum, maximum;
};

struct tolerances_scale {
    float length = 1.0f;
    float mass = 1000.0f;
    float speed = 10.0f;
};

class allocator_callback {
  public:
    virtual ~allocator_callback() = default;
    // 16-byte aligned; null when out of memory.
    virtual void* allocate(size_t size, const char* type_name, const char* file, int line) = 0;
    virtual void deallocate(void* p) = 0;
};

enum error_code : uint32_t {
    error_debug_info = 1,
    error_debug_warning = 2,
    error_invalid_parameter = 4,
    error_invalid_operation = 8,
    error_out_of_memory = 16,
    error_internal = 32,
};

class error_callback {
  public:
    virtual ~error_callback() = default;
    virtual void report_error(uint32_t code, const char* message, const char* file, int line) = 0;
};

class foundation;
class physics;
class scene;
class material;
class shape;
class rigid_actor;
class rigid_static;
class rigid_dynamic;
class triangle_mesh;
class convex_mesh;
class particle_system;
class cloth;

// ---- geometry -------------------------------------------------------------------------------

enum class geometry_type : int32_t {
    sphere = 0,
    plane = 1,
    capsule = 2, // along the local x axis
    box = 3,
    convex_mesh = 4,
    triangle_mesh = 5,
    height_field = 6,
    invalid = -1,
};
constexpr uint32_t geometry_type_count = 7;

struct mesh_scale {
    vec3 scale{1, 1, 1};
    quat rotation; // identity
};

// One record for every geometry kind; `type` says which parameters mean something.
struct geometry {
    geometry_type type = geometry_type::invalid;
    float radius = 0.0f;      // sphere, capsule
    float half_height = 0.0f; // capsule
    vec3 half_extents;        // box
    mesh_scale scale;         // convex and triangle meshes
    uint8_t mesh_flags = 0;   // triangle mesh (double_sided 2)
    convex_mesh* convex = nullptr;
    triangle_mesh* mesh = nullptr;

    static geometry make_sphere(float r);
    static geometry make_capsule(float r, float half_height);
    static geometry make_box(const vec3& half);
    static geometry make_plane(); // the plane x = 0 of the shape's frame, solid towards -x
    static geometry make_convex(convex_mesh* m, const mesh_scale& s = {});
    static geometry make_triangle_mesh(triangle_mesh* m, const mesh_scale& s = {});
};
constexpr uint8_t mesh_flag_double_sided = 2;

// ---- filter ---------------------------------------------------------------------------------

struct filter_data {
    uint32_t word0 = 0, word1 = 0, word2 = 0, word3 = 0;
};

// Pair flags the filter shader asks for.
enum pair_flag : uint32_t {
    pair_solve_contact = 0x1,
    pair_modify_contacts = 0x2,
    pair_notify_touch_found = 0x4,
    pair_notify_touch_persists = 0x8,
    pair_notify_touch_lost = 0x10,
    pair_notify_contact_points = 0x200,
    pair_detect_discrete_contact = 0x400,
    pair_detect_ccd_contact = 0x800,
    pair_contact_default = 0x401,
    pair_trigger_default = 0x14,
};

// Filter flags a shader returns.
enum filter_flag : uint16_t {
    filter_default = 0,
    filter_kill = 0x1,
    filter_suppress = 0x2,
};

// Filter object attributes: the type in the low four bits, then the kinematic and trigger bits.
enum filter_object : uint32_t {
    filter_object_rigid_static = 0,
    filter_object_rigid_dynamic = 1,
    filter_object_particles = 2,
    filter_object_cloth = 4,
    filter_object_type_mask = 0xF,
    filter_object_kinematic = 0x10,
    filter_object_trigger = 0x20,
};
inline uint32_t filter_object_type(uint32_t attributes) {
    return attributes & filter_object_type_mask;
}
inline bool filter_object_is_kinematic(uint32_t attributes) {
    return (attributes & filter_object_kinematic) != 0;
}
inline bool filter_object_is_trigger(uint32_t attributes) {
    return (attributes & filter_object_trigger) != 0;
}

// Runs for every pair of shapes whose bounds meet, on whichever thread simulates; reads only its
// arguments and the constant block copied into the scene.
using filter_shader = uint16_t (*)(uint32_t attributes0, filter_data data0, uint32_t attributes1,
                                   filter_data data1, uint32_t& pair_flags, const void* constant_block,
                                   uint32_t constant_block_size);

// ---- reports --------------------------------------------------------------------------------

struct contact_point {
    vec3 position;
    float separation = 0.0f;
    vec3 normal; // from the second shape towards the first
};

enum contact_pair_header_flag : uint16_t {
    header_removed_actor_0 = 0x1,
    header_removed_actor_1 = 0x2,
};
enum contact_pair_flag : uint16_t {
    contact_removed_shape_0 = 0x1,
    contact_removed_shape_1 = 0x2,
};

struct contact_pair_header {
    rigid_actor* actors[2] = {};
    uint16_t flags = 0;
};

struct contact_pair {
    shape* shapes[2] = {};
    uint16_t flags = 0;  // contact_pair_flag
    uint32_t events = 0; // pair_notify_touch_found / _lost
    const contact_point* points = nullptr;
    uint32_t point_count = 0;
};

enum trigger_pair_flag : uint8_t {
    trigger_removed_shape_trigger = 0x1,
    trigger_removed_shape_other = 0x2,
};

struct trigger_pair {
    shape* trigger_shape = nullptr;
    shape* other_shape = nullptr;
    uint32_t status = 0; // pair_notify_touch_found or pair_notify_touch_lost
    uint8_t flags = 0;   // trigger_pair_flag
};

class simulation_event_callback {
  public:
    virtual ~simulation_event_callback() = default;
    virtual void on_constraint_break() {}
    virtual void on_wake(rigid_actor* const* actors, uint32_t count) = 0;
    virtual void on_sleep(rigid_actor* const* actors, uint32_t count) = 0;
    virtual void on_contact(const contact_pair_header& header, const contact_pair* pairs, uint32_t count) = 0;
    virtual void on_trigger(const trigger_pair* pairs, uint32_t count) = 0;
};

// ---- tasks ----------------------------------------------------------------------------------

class base_task {
  public:
    virtual ~base_task() = default;
    virtual void run() = 0;
    virtual void release() = 0; // after run, on the same thread
    virtual const char* name() const = 0;
};

class cpu_dispatcher {
  public:
    virtual ~cpu_dispatcher() = default;
    virtual void submit_task(base_task& t) = 0;
    virtual uint32_t worker_count() const = 0;
};

// ---- materials ------------------------------------------------------------------------------

// Ordered as the combine rule reads them: of two materials the higher mode wins.
enum class combine_mode : uint32_t { average = 0, min = 1, multiply = 2, max = 3 };

enum material_flag : uint16_t {
    material_disable_friction = 0x1,
    material_disable_strong_friction = 0x2,
};

class material {
  public:
    virtual ~material() = default;
    virtual void release() = 0;
    virtual float static_friction() const = 0;
    virtual float dynamic_friction() const = 0;
    virtual float restitution() const = 0;
    virtual uint16_t flags() const = 0;
    virtual combine_mode friction_combine_mode() const = 0;
    virtual combine_mode restitution_combine_mode() const = 0;
    virtual void set_static_friction(float v) = 0;
    virtual void set_dynamic_friction(float v) = 0;
    virtual void set_restitution(float v) = 0;
    virtual void set_flags(uint16_t f) = 0;
    virtual void set_friction_combine_mode(combine_mode m) = 0;
    virtual void set_restitution_combine_mode(combine_mode m) = 0;
    void* user_data = nullptr;
};

// The friction and restitution of a contact between two materials.
float combine_friction(const material& a, const material& b);
float combine_restitution(const material& a, const material& b);

// ---- shapes ---------------------------------------------------------------------------------

enum shape_flag : uint8_t {
    shape_simulation = 0x1,
    shape_scene_query = 0x2,
    shape_trigger = 0x4,
    shape_visualization = 0x8,
    // The shape takes part in its body's swept contacts (see body_enable_ccd).
    shape_ccd = 0x10,
};

class shape {
  public:
    virtual ~shape() = default;
    virtual void release() = 0; // a shape still attached is released with its actor
    virtual const geometry& get_geometry() const = 0;
    virtual geometry_type get_geometry_type() const = 0;
    virtual void set_geometry(const geometry& g) = 0;
    virtual rigid_actor* actor() const = 0;
    virtual transform local_pose() const = 0;
    virtual void set_local_pose(const transform& t) = 0;
    virtual float contact_offset() const = 0;
    virtual float rest_offset() const = 0;
    virtual void set_contact_offset(float v) = 0;
    virtual void set_rest_offset(float v) = 0;
    virtual uint8_t flags() const = 0;
    virtual void set_flags(uint8_t f) = 0;
    virtual void set_flag(shape_flag f, bool on) = 0;
    virtual filter_data simulation_filter() const = 0;
    virtual filter_data query_filter() const = 0;
    virtual void set_simulation_filter(const filter_data& d) = 0;
    virtual void set_query_filter(const filter_data& d) = 0;
    virtual uint32_t material_count() const = 0;
    virtual material* get_material(uint32_t index) const = 0;
    // Under the scene's write lock; the next contacts use it. A shape keeps one material: the
    // first given (none given changes nothing).
    virtual void set_materials(material* const* materials, uint32_t count) = 0;
    virtual const char* name() const = 0;
    virtual void set_name(const char* n) = 0; // the pointer is kept, not copied
    void* user_data = nullptr;
};

// ---- actors ---------------------------------------------------------------------------------

enum class actor_type : uint32_t { rigid_static = 0, rigid_dynamic = 1 };

// CCD friction is kept and read back: Bullet's swept contacts always take friction. Bullet sweeps
// a body, not a shape: the body's swept sphere is half the smallest extent of its shapes marked
// shape_ccd, or 0.05 when none is marked.
enum rigid_body_flag : uint8_t {
    body_kinematic = 0x1,
    body_enable_ccd = 0x4,
    body_enable_ccd_friction = 0x8
};
enum actor_flag : uint8_t { actor_disable_gravity = 0x2, actor_send_sleep_notifies = 0x4 };

class rigid_actor {
  public:
    virtual ~rigid_actor() = default;
    virtual void release() = 0; // removes it from its scene first; its shapes go with it
    virtual actor_type type() const = 0;
    // PhysX-style kind test: "PxRigidActor", "PxRigidStatic", "PxRigidDynamic", "PxRigidBody",
    // "PxActor".
    virtual bool is_kind_of(const char* name) const = 0;
    virtual scene* get_scene() const = 0;
    virtual transform global_pose() const = 0;
    virtual void set_global_pose(const transform& t, bool wake = true) = 0;
    virtual bool attach_shape(shape& s) = 0; // false when the shape has an actor already
    virtual void detach_shape(shape& s, bool wake = true) = 0;
    virtual uint32_t shape_count() const = 0;
    virtual uint32_t get_shapes(shape** out, uint32_t capacity, uint32_t start = 0) const = 0;
    virtual bounds3 world_bounds() const = 0;
    virtual uint8_t actor_flags() const = 0;
    virtual void set_actor_flag(actor_flag f, bool on) = 0;
    virtual const char* name() const = 0;
    virtual void set_name(const char* n) = 0;
    virtual rigid_dynamic* as_dynamic() { return nullptr; }
    void* user_data = nullptr;
};

class rigid_static : public rigid_actor {};

class rigid_dynamic : public rigid_actor {
  public:
    rigid_dynamic* as_dynamic() override { return this; }
    virtual uint8_t body_flags() const = 0;
    virtual void set_body_flag(rigid_body_flag f, bool on) = 0;
    virtual bool kinematic_target(transform* out) const = 0;
    virtual void set_kinematic_target(const transform& t) = 0;
    virtual float mass() const = 0;
    virtual void set_mass(float m) = 0; // inertia follows from the shapes
    virtual vec3 linear_velocity() const = 0;
    virtual vec3 angular_velocity() const = 0;
    virtual void set_linear_velocity(const vec3& v, bool wake = true) = 0;
    virtual void set_angular_velocity(const vec3& v, bool wake = true) = 0;
    virtual void add_force(const vec3& f, bool impulse, bool wake = true) = 0;
    // A force or impulse at a world point: it turns the body as well as pushing it.
    virtual void add_force_at(const vec3& f, const vec3& world_point, bool impulse, bool wake = true) = 0;
    // A turning force (or angular impulse) about the centre of mass.
    virtual void add_torque(const vec3& t, bool impulse, bool wake = true) = 0;
    // The centre of mass and the frame of the inertia, in the actor's frame (identity when new).
    // Forces act and the body turns about it, the linear velocity is its velocity; setting it keeps
    // the actor's pose. Bullet bodies turn about their own origin, so the layer places the Bullet
    // body there and carries the shapes and joint frames by its inverse.
    virtual transform cmass_local_pose() const = 0;
    virtual void set_cmass_local_pose(const transform& t) = 0;
    // The mass-normalised kinetic energy below which the body may fall asleep; new bodies keep
    // Bullet's own speeds (0.8 m/s, 1 rad/s) and answer 0.32. Over Bullet: a linear speed of
    // sqrt(2 e) and an angular one of sqrt(2 e / g), g the body's mean inertia per unit mass.
    virtual float sleep_threshold() const = 0;
    virtual void set_sleep_threshold(float energy) = 0;
    // The solver passes the body asks for (4 and 1 when new). Kept and read back: Bullet's solver
    // runs the same passes for every body of a world.
    virtual void solver_iteration_counts(uint32_t& position, uint32_t& velocity) const = 0;
    virtual void set_solver_iteration_counts(uint32_t position, uint32_t velocity) = 0;
    // The cap on the body's spin the caller keeps (7 rad/s when new, as the engine expects); the
    // layer only stores it: Bullet has no such limit.
    virtual float max_angular_velocity() const = 0;
    virtual void set_max_angular_velocity(float w) = 0;
    virtual bool is_sleeping() const = 0;
    virtual void put_to_sleep() = 0;
    virtual void wake_up() = 0;
    // Seconds the body stays awake without moving; 0 or less puts it to sleep at once. Kinematic
    // bodies never sleep, whatever their counter.
    virtual void set_wake_counter(float seconds) = 0;
    virtual float linear_damping() const = 0;
    virtual void set_linear_damping(float d) = 0;
    virtual float angular_damping() const = 0;
    virtual void set_angular_damping(float d) = 0;
};

// ---- joints ---------------------------------------------------------------------------------
//
// Joints tie two actors (actor 0 may be null: the world) by frames local to each. A joint is made in
// the scene of its actors (actor 1's, else actor 0's) and simulated only when both are in that
// scene; an actor released before its joint leaves the joint holding nothing and simulating nothing.
// Approximations of this layer: the spherical joint is Bullet's point-to-point constraint (no cone
// limit); the distance joint is our own one-row constraint between the two frames' origins that acts
// only outside its enabled range (Bullet has no distance joint); a joint's scene is fixed when it is
// made.

enum class joint_type : uint16_t { spherical = 256, distance = 260, d6 = 261 };

enum constraint_flag : uint16_t {
    constraint_broken = 0x1,
    constraint_collision_enabled = 0x8, // set when made: the two bodies still touch each other
};

enum distance_joint_flag : uint16_t {
    distance_max_enabled = 0x2,
    distance_min_enabled = 0x4,
};

class distance_joint;
class spherical_joint;
class d6_joint;

class joint {
  public:
    virtual ~joint() = default;
    // The joint leaves its scene at once: callers that may release during a step defer it.
    virtual void release() = 0;
    virtual joint_type type() const = 0;
    virtual void get_actors(rigid_actor*& actor0, rigid_actor*& actor1) const = 0;
    virtual scene* get_scene() const = 0;
    virtual transform local_pose(int actor) const = 0;
    virtual uint16_t constraint_flags() const = 0;
    virtual void set_constraint_flag(constraint_flag f, bool on) = 0;
    virtual distance_joint* as_distance() { return nullptr; }
    virtual spherical_joint* as_spherical() { return nullptr; }
    virtual d6_joint* as_d6() { return nullptr; }
    void* user_data = nullptr;
};

class distance_joint : public joint {
  public:
    virtual float min_distance() const = 0;
    virtual float max_distance() const = 0;
    virtual void set_min_distance(float d) = 0;
    virtual void set_max_distance(float d) = 0;
    virtual uint16_t distance_flags() const = 0;
    virtual void set_distance_flags(uint16_t f) = 0;
    // The current distance between the two frames' origins.
    virtual float distance() const = 0;
};

class spherical_joint : public joint {};

// The six-axis joint. Axes of the joint frame: x, y, z (linear), twist about x, swing 1 about y,
// swing 2 about z. Each is locked, limited or free; the linear limit is one distance for every
// limited linear axis, the twist a lower and upper angle, the swings a cone of two half angles.
//
// Over Bullet: btConeTwistConstraint while every linear axis is locked and both swings are
// limited (the cone); btGeneric6DofSpring2Constraint (rotation order x, y, z) otherwise. Where
// this layer approximates:
// - A limited linear axis is held in [-value, value] on its own (a box, not PhysX's sphere).
// - On the six-axis form the swing cone is two separate angle ranges (a pyramid, not an
//   ellipse), and swing 1 is kept inside +-(pi/2 - 0.01): Bullet's middle Euler axis cannot turn
//   further. The cone form keeps the ellipse and any half angle up to pi.
// - A twist pair on the cone form is made symmetric by turning actor 1's frame by its middle about
//   the twist axis (the frames read back are the ones given).
// - Limit restitution is Bullet's bounce. A limit's stiffness and damping above 0 make it soft:
//   they become the limit's error reduction and constraint force mixing for the step (the
//   six-axis form; the cone form takes the softness of the stiffer limit). The bounce threshold
//   and the contact distance have no Bullet twin: kept and read back, not simulated.
// - Projection (mode and tolerances) is kept and read back, not simulated.
// - The break force and torque become Bullet's breaking impulse for the scene's step (the smaller
//   of the two, times the step's dt); a broken joint sets constraint_broken and holds nothing from
//   then on. Soft limits likewise follow the step's dt (1/60 s until the first step).
enum class d6_axis : uint8_t { x = 0, y = 1, z = 2, twist = 3, swing1 = 4, swing2 = 5 };
enum class d6_motion : uint8_t { locked = 0, limited = 1, free = 2 };

struct joint_limit_params {
    float restitution = 0.0f;
    float bounce_threshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float contact_distance = 0.0f;
};
struct joint_linear_limit : joint_limit_params {
    float value = 3.4028235e38f;
};
struct joint_angular_limit_pair : joint_limit_params {
    float lower = -1.5707964f, upper = 1.5707964f;
};
struct joint_limit_cone : joint_limit_params {
    float y_angle = 1.5707964f, z_angle = 1.5707964f;
};

enum class projection_mode : uint8_t { none = 0, point_minimum_distance = 1 };

class d6_joint : public joint {
  public:
    virtual d6_motion motion(d6_axis axis) const = 0;
    virtual void set_motion(d6_axis axis, d6_motion m) = 0;
    virtual joint_linear_limit linear_limit() const = 0;
    virtual void set_linear_limit(const joint_linear_limit& l) = 0;
    virtual joint_angular_limit_pair twist_limit() const = 0;
    virtual void set_twist_limit(const joint_angular_limit_pair& l) = 0;
    virtual joint_limit_cone swing_limit() const = 0;
    virtual void set_swing_limit(const joint_limit_cone& l) = 0;
    virtual void set_local_pose(int actor, const transform& t) = 0;
    virtual projection_mode projection() const = 0;
    virtual void set_projection(projection_mode m) = 0;
    virtual float projection_linear_tolerance() const = 0;
    virtual void set_projection_linear_tolerance(float t) = 0;
    virtual float projection_angular_tolerance() const = 0;
    virtual void set_projection_angular_tolerance(float t) = 0;
    // Infinite (never breaks) when new.
    virtual void break_force(float& force, float& torque) const = 0;
    virtual void set_break_force(float force, float torque) = 0;
    // Which Bullet constraint stands for the joint now: true for the cone form.
    virtual bool cone_form() const = 0;
};

// Null (an error report) when actor 1 is null, both actors are the same, or the actors sit in two
// different scenes.
distance_joint* distance_joint_create(physics& sdk, rigid_actor* actor0, const transform& frame0,
                                      rigid_actor* actor1, const transform& frame1);
spherical_joint* spherical_joint_create(physics& sdk, rigid_actor* actor0, const transform& frame0,
                                        rigid_actor* actor1, const transform& frame1);
// Either actor may be null (the world; its frame is a world pose), not both. Every axis starts
// locked, the limits as their records start.
d6_joint* d6_joint_create(physics& sdk, rigid_actor* actor0, const transform& frame0, rigid_actor* actor1,
                          const transform& frame1);

// The solid volume of a geometry: spheres, boxes, capsules and convex hulls (the tetrahedra of the
// hull's faces over its centroid, times the scale's axes); planes and triangle meshes hold none.
float geometry_volume(const geometry& g);
// PhysX-style body mass: from the density over the attached shapes' volumes, or as given; the
// inertia follows from the shapes either way. False (the mass kept) when the shapes hold no volume
// or the density is not above 0.
bool update_mass_and_inertia(rigid_dynamic& body, float density);
void set_mass_and_update_inertia(rigid_dynamic& body, float mass);

// ---- meshes ---------------------------------------------------------------------------------

class triangle_mesh {
  public:
    virtual ~triangle_mesh() = default;
    virtual void release() = 0; // the mesh lives on while shapes use it
    virtual uint32_t vertex_count() const = 0;
    virtual uint32_t triangle_count() const = 0;
    virtual const vec3* vertices() const = 0;
    virtual const uint16_t* triangles() const = 0; // three per triangle
    virtual uint32_t reference_count() const = 0;
    // Hands fn every triangle whose bounds the segment from `from` to `to` (mesh space, unscaled)
    // may cross: a superset of those it meets, found through the mesh's tree. Here: all of them.
    virtual void triangles_along(const vec3& from, const vec3& to,
                                 void (*fn)(void* context, uint32_t triangle), void* context) const {
        (void)from, (void)to;
        for (uint32_t i = 0; i < triangle_count(); ++i)
            fn(context, i);
    }
};

class convex_mesh {
  public:
    virtual ~convex_mesh() = default;
    virtual void release() = 0;
    virtual uint32_t vertex_count() const = 0;
    virtual const vec3* vertices() const = 0;
    // The faces of the points' hull: polygon i has `count` corners, listed from `first` in the
    // 8-bit index buffer (indices into vertices(), counter-clockwise seen from outside). Points
    // inside the hull belong to no polygon; points that span no volume give none.
    virtual uint32_t polygon_count() const { return 0; }
    virtual bool polygon(uint32_t i, uint32_t* first, uint32_t* count) const {
        (void)i, (void)first, (void)count;
        return false;
    }
    virtual const uint8_t* index_buffer() const { return nullptr; }
};

// Cooked triangle-mesh bytes (little-endian): "OTMS", u32 version 1, u32 vertex count, u32 triangle
// count, then the vertices (three fp32 each) and three u16 indices per triangle. Returns the byte
// count written (0 when out does not hold it; with out null, the size needed). Vertex counts above
// 65535 or an index past the vertices cook nothing.
constexpr uint32_t cooked_mesh_magic = 0x534D544Fu; // "OTMS"
constexpr uint32_t cooked_mesh_version = 1;
size_t cook_triangle_mesh(const vec3* vertices, uint32_t vertex_count, const uint16_t* indices,
                          uint32_t triangle_count, uint8_t* out, size_t capacity);

// A reader's view of cooked bytes after all checks; false with a message in *why (static text).
// A source of cooked bytes that knows its own end: read answers the bytes it had.
class input_stream {
  public:
    virtual uint32_t read(void* destination, uint32_t count) = 0;
    // The bytes a read may still give; a stream that cannot tell answers the largest value.
    virtual uint64_t bytes_left() const { return ~uint64_t(0); }

  protected:
    ~input_stream() = default;
};

// Reads one cooked mesh off the stream (its header says how much follows) and makes it; null, with
// an error report, when the stream runs short or the bytes fail the checks of parse_cooked_mesh.
// The header's counts are checked against the bytes the stream has left before anything is sized
// by them; a stream that cannot tell is read in pieces, so a short one never costs the full size.
triangle_mesh* create_triangle_mesh(physics& sdk, input_stream& in);

struct cooked_mesh_view {
    uint32_t vertex_count = 0;
    uint32_t triangle_count = 0;
    const uint8_t* vertices = nullptr; // unaligned fp32 triples
    const uint8_t* indices = nullptr;  // unaligned u16 triples
};
bool parse_cooked_mesh(const uint8_t* data, size_t size, cooked_mesh_view* out, const char** why);

// Cooked cloth bytes (little-endian): "OCLT", u32 version 1, u32 particle count, u32 constraint
// count, then per constraint two u16 particle indices and the fp32 rest length. The cooker makes
// one stretch constraint per distinct triangle edge. Returns the byte count written (0 when out
// does not hold it; with out null, the size needed); particle counts above 65535, an index past the
// particles or a degenerate triangle cook nothing.
constexpr uint32_t cooked_cloth_magic = 0x544C434Fu; // "OCLT"
constexpr uint32_t cooked_cloth_version = 1;
size_t cook_cloth(const vec3* particles, uint32_t particle_count, const uint16_t* indices,
                  uint32_t triangle_count, uint8_t* out, size_t capacity);

struct cooked_cloth_view {
    uint32_t particle_count = 0;
    uint32_t constraint_count = 0;
    const uint8_t* constraints = nullptr; // unaligned: u16 a, u16 b, fp32 rest length
};
// Every count checked against the size and every index against the particle count; false with a
// message in *why (static text).
bool parse_cooked_cloth(const uint8_t* data, size_t size, cooked_cloth_view* out, const char** why);

// ---- particle systems -----------------------------------------------------------------------
//
// Our own (Bullet has none): points stepped with the scene by gravity (unless the actor flag
// disables it), an external acceleration, damping and the forces added since the last step, their
// motion per step capped at the maximum motion distance, stopped at the static shapes of the scene
// (a ray along each particle's motion; the hit leaves it at the rest offset off the surface with its
// velocity reflected by the restitution and slowed by the dynamic friction). Fluids keep their
// stiffness and viscosity but move as plain particles. Dynamic bodies are neither pushed nor met.

enum class force_mode : uint32_t { force = 0, impulse = 1, velocity_change = 2, acceleration = 3 };

enum particle_base_flag : uint32_t {
    particle_collision_twoway = 0x1,
    particle_collision_with_dynamic = 0x2,
    particle_enabled = 0x4,
    particle_project_to_plane = 0x8,
    particle_gpu = 0x10,
};
enum particle_read_flag : uint32_t {
    particle_read_position = 0x1,
    particle_read_velocity = 0x2,
    particle_read_rest_offset = 0x4,
    particle_read_flags = 0x8,
    particle_read_collision_normal = 0x10,
};

struct particle_settings {
    float max_motion_distance = 0.06f;
    float grid_size = 0.6f;
    float contact_offset = 0.01f;
    float rest_offset = 0.004f;
    float restitution = 0.5f;
    float dynamic_friction = 0.05f;
    float static_friction = 0.0f;
    float damping = 0.0f;
    float particle_mass = 0.001f;
    float stiffness = 20.0f; // fluids
    float viscosity = 6.0f;  // fluids
    vec3 external_acceleration;
};

// What a reader sees between lock_read_data and unlock_read_data: a bitmap of the valid slots (bit
// i of word i / 32), the slots below valid_range that may be valid, and positions and velocities
// by slot.
struct particle_read_data {
    uint32_t valid_count = 0;
    uint32_t valid_range = 0;
    const uint32_t* valid_bitmap = nullptr;
    const vec3* positions = nullptr;
    uint32_t position_stride = sizeof(vec3);
    const vec3* velocities = nullptr; // null unless the velocity buffer is read
    uint32_t velocity_stride = sizeof(vec3);
};

class particle_system {
  public:
    virtual ~particle_system() = default;
    virtual void release() = 0; // removes it from its scene first
    virtual bool is_fluid() const = 0;
    virtual scene* get_scene() const = 0;
    virtual uint32_t max_particles() const = 0;
    virtual const particle_settings& settings() const = 0;
    virtual void set_settings(const particle_settings& s) = 0;
    virtual uint32_t base_flags() const = 0;
    virtual void set_base_flag(particle_base_flag f, bool on) = 0;
    virtual uint32_t read_flags() const = 0;
    virtual void set_read_flag(particle_read_flag f, bool on) = 0;
    virtual uint8_t actor_flags() const = 0;
    virtual void set_actor_flag(actor_flag f, bool on) = 0;
    virtual filter_data simulation_filter() const = 0;
    virtual void set_simulation_filter(const filter_data& d) = 0;
    // Makes count particles in the given slots (strides in bytes between records); false, and none
    // made, when a slot is out of range or in use. Velocities may be null (at rest).
    virtual bool create_particles(uint32_t count, const uint32_t* indices, uint32_t index_stride,
                                  const vec3* positions, uint32_t position_stride, const vec3* velocities,
                                  uint32_t velocity_stride) = 0;
    virtual void release_particles(uint32_t count, const uint32_t* indices, uint32_t index_stride) = 0;
    // Valid until unlock_read_data; the scene's read lock keeps a step from changing it meanwhile.
    virtual const particle_read_data& lock_read_data() = 0;
    virtual void unlock_read_data() = 0;
    // Forces (or impulses, accelerations, velocity changes) for listed particles, applied at the next
    // step; slots that hold no particle are passed over.
    virtual void add_forces(uint32_t count, const uint32_t* indices, uint32_t index_stride,
                            const vec3* forces, uint32_t force_stride, force_mode mode) = 0;
    // The valid particles' bounds; empty (minimum above maximum) without any.
    virtual bounds3 world_bounds() const = 0;
    void* user_data = nullptr;
};

// ---- cloth ----------------------------------------------------------------------------------
//
// Cloth is a Bullet soft body: one node per particle (inverse weight 0 pins it), one link per
// stretch constraint of the cooked fabric (see cook_cloth), in the scene's soft-body world. Cloth
// meets no rigid body here (it hangs, sways and is pushed by its accelerations). Sleeping is
// emulated: a cloth whose fastest particle stays below the sleep speed for the sleep time stops
// simulating until it is woken (by wake_up, new particles or new accelerations).

struct cloth_particle {
    vec3 position;
    float inv_weight = 1.0f;
};

// The cloth description's flag word; what each flag does to the soft body is the table below.
enum cloth_desc_flag : uint32_t {
    cloth_pressure = 0x1,
    cloth_static = 0x2,
    cloth_disable_collision = 0x4,
    cloth_self_collision = 0x8,
    cloth_gravity = 0x20,
    cloth_bending = 0x40,
    cloth_bending_ortho = 0x80,
    cloth_damping = 0x100,
    cloth_collision_twoway = 0x200,
    cloth_hardware = 0x2000,
};
enum class cloth_effect : uint8_t {
    pressure_on,   // the soft body keeps its volume (pressure coefficient 1)
    all_pinned,    // every node's mass 0
    none,          // accepted, no soft-body setting (this layer has no cloth collisions, no GPU)
    gravity_on,    // the scene's gravity acts on the nodes
    bending_links, // links between second neighbours resist folding
    damping_on,    // velocities damped (damping coefficient 0.1)
};
struct cloth_flag_mapping {
    uint32_t flag;
    cloth_effect effect;
};
constexpr cloth_flag_mapping cloth_flag_table[] = {
    {cloth_pressure, cloth_effect::pressure_on},        {cloth_static, cloth_effect::all_pinned},
    {cloth_disable_collision, cloth_effect::none},      {cloth_self_collision, cloth_effect::none},
    {cloth_gravity, cloth_effect::gravity_on},          {cloth_bending, cloth_effect::bending_links},
    {cloth_bending_ortho, cloth_effect::bending_links}, {cloth_damping, cloth_effect::damping_on},
    {cloth_collision_twoway, cloth_effect::none},       {cloth_hardware, cloth_effect::none},
};

class cloth {
  public:
    virtual ~cloth() = default;
    virtual void release() = 0; // removes it from its scene first
    virtual scene* get_scene() const = 0;
    virtual uint32_t particle_count() const = 0;
    virtual uint32_t desc_flags() const = 0;
    // Positions and inverse weights, particle_count() of them.
    virtual void get_particles(cloth_particle* out) const = 0;
    // New positions and weights, at rest (previous positions the same); false for another count.
    virtual bool set_particles(const cloth_particle* in, uint32_t count) = 0;
    // Per-particle accelerations (w unused), kept until changed; false for another count.
    virtual bool set_accelerations(const quat* a, uint32_t count) = 0;
    virtual void get_accelerations(quat* out) const = 0;
    virtual bool is_sleeping() const = 0;
    virtual void wake_up() = 0;
    virtual void put_to_sleep() = 0;
    // Speed below which the cloth counts as still, and for how long before it sleeps.
    virtual void set_sleep_threshold(float speed, float seconds) = 0;
    virtual bounds3 world_bounds() const = 0;
    void* user_data = nullptr;
};

// Whether the geometry at pose and the axis-aligned box overlap (touching counts): spheres,
// capsules and boxes; other geometries answer false.
bool overlap_box(const bounds3& box, const geometry& g, const transform& pose);

// The hand-over of a scene overlap query: the pre-filter chooses the shapes that may count (before
// the exact test), touch hears of each overlapping shape once.
// Visited by scene::visit_actors_in_box.
class actor_visitor {
  public:
    virtual void visit(rigid_actor& a) = 0;

  protected:
    ~actor_visitor() = default;
};

class overlap_callback {
  public:
    virtual bool pre_filter(const filter_data& query, const shape& s, const rigid_actor& a) = 0;
    virtual void touch(shape& s, rigid_actor& a) = 0;

  protected:
    ~overlap_callback() = default;
};

// ---- scenes ---------------------------------------------------------------------------------

enum scene_flag : uint32_t {
    scene_enable_active_transforms = 0x2,
    scene_enable_ccd = 0x4,
    scene_enable_kinematic_pairs = 0x40,
    scene_require_rw_lock = 0x1000,
};

struct scene_desc {
    vec3 gravity;
    simulation_event_callback* event_callback = nullptr;
    filter_shader shader = nullptr;
    const void* filter_block = nullptr; // copied into the scene
    uint32_t filter_block_size = 0;
    uint32_t flags = 0;
    cpu_dispatcher* dispatcher = nullptr; // null: simulate steps on the calling thread
    void* gpu_dispatcher = nullptr;       // never used: there is no GPU
    uint32_t contact_data_blocks = 0;
    uint32_t max_contact_data_blocks = 0;
    uint32_t contact_report_stream_size = 0;
    tolerances_scale scale;
    void* user_data = nullptr;

    // The SDK's defaults for a tolerance scale.
    explicit scene_desc(const tolerances_scale& s = {}) : scale(s) {
        contact_data_blocks = 0;
        max_contact_data_blocks = 1 << 16;
        contact_report_stream_size = 8192;
    }
};

struct active_transform {
    rigid_actor* actor = nullptr;
    void* user_data = nullptr;
    transform pose;
};

// Counts of the last completed step.
struct simulation_statistics {
    uint32_t active_constraints = 0;
    uint32_t active_dynamic_bodies = 0;
    uint32_t active_kinematic_bodies = 0;
    uint32_t static_bodies = 0;
    uint32_t dynamic_bodies = 0;
    // Touching pairs by the geometry types of their two shapes (row the lower type).
    uint32_t discrete_pairs[geometry_type_count][geometry_type_count] = {};
    uint32_t ccd_pairs[geometry_type_count][geometry_type_count] = {};
    uint32_t modified_pairs[geometry_type_count][geometry_type_count] = {};
    uint32_t trigger_pairs[geometry_type_count][geometry_type_count] = {};
};

class scene {
  public:
    virtual ~scene() = default;
    virtual void release() = 0; // releases every actor still in it
    virtual physics& sdk() const = 0;
    virtual uint32_t flags() const = 0;
    virtual vec3 gravity() const = 0;
    virtual void set_gravity(const vec3& g) = 0;
    virtual const void* filter_block() const = 0;
    virtual uint32_t filter_block_size() const = 0;
    virtual void set_visualization_scale(float s) = 0;
    virtual float visualization_scale() const = 0;
    virtual uint32_t contact_data_blocks() const = 0;
    virtual uint32_t max_contact_data_blocks() const = 0;
    virtual uint32_t contact_report_stream_size() const = 0;

    virtual bool add_actor(rigid_actor& a) = 0;
    virtual void remove_actor(rigid_actor& a, bool wake_touching = true) = 0;
    virtual uint32_t actor_count() const = 0;
    virtual uint32_t get_actors(rigid_actor** out, uint32_t capacity, uint32_t start = 0) const = 0;
    // The dynamic actors (or, with dynamic false, the static ones) whose world bounds meet the box,
    // in the order get_actors gives them. The scene's world is held once for the whole walk, so
    // queries running side by side do not take turns at every actor; the visitor may ask the
    // actors and their shapes, but must not change the scene.
    virtual void visit_actors_in_box(const bounds3& box, bool dynamic, actor_visitor& v) const = 0;
    // The shapes of dynamic actors (kinematic ones included) that the geometry at pose overlaps or
    // touches: spheres, capsules and boxes. The number of shapes reported.
    virtual uint32_t overlap(const geometry& g, const transform& pose, const filter_data& query,
                             overlap_callback& cb) const = 0;

    virtual bool add_cloth(cloth& c) = 0;
    virtual void remove_cloth(cloth& c) = 0;
    virtual uint32_t cloth_count() const = 0;
    virtual bool add_particle_system(particle_system& p) = 0;
    virtual void remove_particle_system(particle_system& p) = 0;
    virtual uint32_t particle_system_count() const = 0;
    virtual uint32_t get_particle_systems(particle_system** out, uint32_t capacity,
                                          uint32_t start = 0) const = 0;

    // One step of dt; false when a step is still in flight. The step runs as a task of the
    // scene's dispatcher.
    virtual bool simulate(float dt) = 0;
    // Whether the step has finished; with block, waits for it.
    virtual bool check_results(bool block) = 0;
    // Completes the step: poses, reports and statistics; callbacks run on this thread. False while
    // the step is not finished (and block is false) or when no step was started.
    virtual bool fetch_results(bool block) = 0;
    // Completed steps since creation.
    virtual uint32_t timestamp() const = 0;
    // The dynamic actors the last step moved; valid until the next fetch.
    virtual const active_transform* active_transforms(uint32_t* count) const = 0;
    virtual void get_statistics(simulation_statistics* out) const = 0;
    // The callback the scene was made with; null for none.
    virtual simulation_event_callback* event_callback() const = 0;

    virtual void lock_read() = 0;
    virtual void unlock_read() = 0;
    virtual void lock_write() = 0;
    virtual void unlock_write() = 0;

    void* user_data = nullptr;
};

// A scene's read or write lock for one scope; a null scene (an actor outside any) needs none.
class scene_read_lock {
  public:
    explicit scene_read_lock(scene* s) : s_(s) {
        if (s_) s_->lock_read();
    }
    ~scene_read_lock() {
        if (s_) s_->unlock_read();
    }
    scene_read_lock(const scene_read_lock&) = delete;
    scene_read_lock& operator=(const scene_read_lock&) = delete;

  private:
    scene* s_;
};
class scene_write_lock {
  public:
    explicit scene_write_lock(scene* s) : s_(s) {
        if (s_) s_->lock_write();
    }
    ~scene_write_lock() {
        if (s_) s_->unlock_write();
    }
    scene_write_lock(const scene_write_lock&) = delete;
    scene_write_lock& operator=(const scene_write_lock&) = delete;

  private:
    scene* s_;
};

// ---- the SDK --------------------------------------------------------------------------------

class physics {
  public:
    virtual ~physics() = default;
    virtual void release() = 0;
    virtual foundation& get_foundation() const = 0;
    virtual const tolerances_scale& tolerances() const = 0;

    virtual material* create_material(float static_friction, float dynamic_friction, float restitution) = 0;
    virtual uint32_t material_count() const = 0;
    virtual uint32_t get_materials(material** out, uint32_t capacity, uint32_t start = 0) const = 0;

    virtual scene* create_scene(const scene_desc& desc) = 0;
    virtual uint32_t scene_count() const = 0;
    virtual uint32_t get_scenes(scene** out, uint32_t capacity, uint32_t start = 0) const = 0;

    virtual rigid_static* create_rigid_static(const transform& pose) = 0;
    virtual rigid_dynamic* create_rigid_dynamic(const transform& pose) = 0;
    virtual shape* create_shape(const geometry& g, material* const* materials, uint32_t material_count,
                                bool exclusive, uint8_t flags) = 0;

    // Null (and an error report) when the bytes fail the checks of parse_cooked_mesh.
    virtual triangle_mesh* create_triangle_mesh(const uint8_t* cooked, size_t size) = 0;
    virtual convex_mesh* create_convex_mesh(const vec3* points, uint32_t count) = 0;
    // Null (an error report) for a count of 0 or above 65535.
    virtual particle_system* create_particle_system(uint32_t max_particles, bool fluid) = 0;
    // Cloth placed at pose from cooked fabric bytes and one particle per fabric particle; null (an
    // error report) when the bytes fail parse_cooked_cloth or the counts differ.
    virtual cloth* create_cloth(const transform& pose, const uint8_t* fabric, size_t size,
                                const cloth_particle* particles, uint32_t count, uint32_t desc_flags) = 0;
};

class foundation {
  public:
    virtual ~foundation() = default;
    virtual void release() = 0;
    virtual allocator_callback& allocator() const = 0;
    virtual error_callback& errors() const = 0;
};

// Null (the error callback told) when the version is not sdk_version.
foundation* create_foundation(uint32_t version, allocator_callback& alloc, error_callback& errors);
physics* create_physics(uint32_t version, foundation& f, const tolerances_scale& scale,
                        bool track_allocations, void* profile_zone_manager);

bool init_extensions(physics& p);
void close_extensions();
void register_articulations(physics& p);
void register_height_fields(physics& p);
void register_cloth(physics& p);
void register_particles(physics& p);

// Bullet's own allocations (worlds, bodies, broadphase) through cb, process-wide; null gives them
// back to Bullet's allocator. Switch only while no Bullet object lives: a block must go back to the
// allocator it came from.
void route_bullet_allocations(allocator_callback* cb);
// Blocks Bullet holds from the routed callback now.
uint64_t routed_bullet_blocks();

// No CUDA here: always -1, and no context manager can be made.
int32_t suggested_cuda_device_ordinal(error_callback& errors);
void* create_cuda_context_manager(foundation& f);
// No visual debugger here and no connection manager for one: false, and nothing to disconnect.
bool connect_debugger(physics& p, const char* host, uint16_t port, uint32_t timeout_ms);
// No profile zones here: null.
void* create_profile_zone_manager(foundation& f);

// ---- geometry queries -----------------------------------------------------------------------

enum hit_flag : uint32_t {
    hit_position = 0x1,
    hit_normal = 0x2,
    hit_distance = 0x4,
    hit_uv = 0x8,
    hit_mesh_multiple = 0x20,
    hit_mesh_any = 0x40,
    hit_mesh_both_sides = 0x80,
};

struct raycast_hit {
    vec3 position;
    vec3 normal;
    float distance = 0.0f;
    float u = 0.0f, v = 0.0f; // barycentric, triangle meshes
    uint32_t face_index = 0xFFFFFFFFu;
};

// The first hit of the ray (unit direction) with the geometry at pose, within max_distance: 1 with
// *out filled, else 0. A ray starting inside a solid geometry hits at distance 0 with the reversed
// direction as normal. Triangle meshes: back faces count only with hit_mesh_both_sides or a
// double-sided mesh; hit_mesh_any answers the first triangle found rather than the nearest.
uint32_t raycast(const vec3& origin, const vec3& direction, const geometry& g, const transform& pose,
                 float max_distance, uint32_t hit_flags, raycast_hit* out);

// ---- capsule sweeps ---------------------------------------------------------------------------
//
// Our own exact queries (no Bullet sweep): conservative advancement over exact closest-point
// distances, so a contact is found to within sweep_tolerance and a sweep never steps past one. A
// capsule geometry lies along the local x axis of its pose; any pose works, the character's stands
// it upright.
//
// Hits: distance along the unit direction, the contact point on the obstacle, and the normal from
// the obstacle towards the capsule, except for a sphere obstacle, whose normal points from the
// capsule into the sphere (the convention of the SDK this layer follows; callers negate it). A
// capsule that already overlaps the obstacle at the start (deeper than sweep_tolerance) hits at
// distance 0 with normal -direction; one that only touches it hits at 0 when the motion goes into
// the contact, and not when it leaves or slides along it. Triangles are two-sided.

constexpr float sweep_tolerance = 1e-5f;

struct triangle {
    vec3 v[3];
};

struct sweep_hit {
    vec3 position;
    vec3 normal;
    float distance = 0.0f;
    uint32_t face_index = 0xFFFFFFFFu; // triangle lists only
};

// The capsule at capsule_pose swept along direction over max_distance against a sphere, capsule,
// box or convex mesh. Planes, height fields and triangle meshes answer no hit (sweep triangle
// meshes as a triangle list). 1 with *out filled, else 0.
uint32_t sweep_capsule(const vec3& direction, float max_distance, const geometry& capsule,
                       const transform& capsule_pose, const geometry& obstacle,
                       const transform& obstacle_pose, sweep_hit* out);
// The same against world triangles; the nearest hit wins, ties to the lower index. hint names the
// triangle tried first (the one touched last), which bounds the rest of the walk early.
uint32_t sweep_capsule_triangles(const vec3& direction, float max_distance, const geometry& capsule,
                                 const transform& capsule_pose, const triangle* triangles, uint32_t count,
                                 uint32_t hint, sweep_hit* out);
// Whether the capsule overlaps (or touches) the obstacle; triangle meshes test every triangle.
bool overlap_capsule(const geometry& capsule, const transform& capsule_pose, const geometry& obstacle,
                     const transform& obstacle_pose);

// Closest points of a segment and an oriented box (axes: the columns of the box's rotation,
// unit length). Box points come back in box coordinates. Each returns the squared distance; t is the
// segment or line parameter of the closest point (for a line or segment that runs at equal distance
// over a stretch, the middle of that stretch).
float point_box_closest(const vec3& point, const vec3& centre, const vec3& extents, const vec3 axes[3],
                        vec3* box_point);
float line_box_closest(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& extents,
                       const vec3 axes[3], float* t, vec3* box_point);
float segment_box_closest(const vec3& p0, const vec3& p1, const vec3& centre, const vec3& extents,
                          const vec3 axes[3], float* t, vec3* box_point);
// Closest points of two segments and of a segment and a triangle; squared distance.
float segment_segment_closest(const vec3& p0, const vec3& p1, const vec3& q0, const vec3& q1, vec3* on_p,
                              vec3* on_q);
float segment_triangle_closest(const vec3& p0, const vec3& p1, const triangle& tri, vec3* on_segment,
                               vec3* on_triangle);

} // namespace px
