// The physics layer over Bullet: foundation, SDK, materials, shapes, actors, meshes and scenes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <LinearMath/btConvexHullComputer.h>

#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace px {

namespace {

// Bullet's world: one thread that changes it at a time, which may take the lock again inside its
// own hold, or any number of threads that only read it (poses, bounds, walks of the actors). A
// read inside the writer's own hold passes; a reader must not ask to write inside its read.
class world_lock {
  public:
    // A value equal to this thread's id can have been stored by this thread alone, so a relaxed
    // load settles the test. A nested call then raises depth_ and returns; without that branch the
    // second rw_.lock() would wait for the thread's own first one.
    void lock() {
        const std::thread::id me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        rw_.lock();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        // A hold taken twice counts 2, 1, 0, and the release runs at 0. The hold count and the
        // cleared owner are both written while rw_ is still held; clearing the owner after the
        // unlock could wipe out the id the next writer has just stored.
        if (--depth_ == 0) {
            // Every change to the world is made inside a hold: what a reader kept from before
            // this one is stale now.
            holds_.fetch_add(1, std::memory_order_release);
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            rw_.unlock();
        }
    }
    // The number of write holds ended so far: steady while any reader holds the lock.
    uint64_t holds() const { return holds_.load(std::memory_order_acquire); }
    // Whether this thread holds the lock to write (a read inside it sees changes not yet counted).
    bool written_here() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // This is what std::shared_lock calls. A thread that already holds the lock to write counts
    // its read as one more level of that hold, because std::shared_mutex must not be locked shared
    // by the thread that owns it.
    void lock_shared() {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth_;
            return;
        }
        rw_.lock_shared();
    }
    // The branch taken here has to match the one lock_shared took. A read begun inside a write
    // hold must therefore end before that hold does: afterwards the thread is no longer the owner
    // and would release a shared hold it did not take.
    void unlock_shared() {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            --depth_;
            return;
        }
        rw_.unlock_shared();
    }

  private:
    std::shared_mutex rw_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<uint64_t> holds_{0};
    uint32_t depth_ = 0; // touched by the owner only
};

btVector3 bt(const vec3& v) {
    return btVector3(v.x, v.y, v.z);
}
vec3 to_px(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}
btTransform bt(const transform& t) {
    return btTransform(btQuaternion(t.q.x, t.q.y, t.q.z, t.q.w), bt(t.p));
}
transform to_px(const btTransform& t) {
    // The rotation is recovered from Bullet's matrix, so a quaternion handed in may come back with
    // its sign turned. Both signs mean the same rotation; compare rotations, not the four numbers.
    const btQuaternion q = t.getRotation();
    return {{q.x(), q.y(), q.z(), q.w()}, to_px(t.getOrigin())};
}

class foundation_impl;

// Objects of the layer live in the foundation's allocator.
template <class T, class... A> T* make(foundation& f, A&&... args) {
    // Returns null after reporting when the allocator has no memory, so callers test the result
    // before use. The object is built in place in the returned block, which means it must go
    // through destroy and not through delete.
    void* p = f.allocator().allocate(sizeof(T), "px", __FILE__, __LINE__);
    if (!p) {
        f.errors().report_error(error_out_of_memory, "physics layer: out of memory", __FILE__, __LINE__);
        return nullptr;
    }
    return new (p) T(std::forward<A>(args)...);
}
template <class T> void destroy(foundation& f, T* p) {
    if (!p) return;
    // The destructor runs before the block goes back, the reverse of make. The foundation is
    // passed in and not read from the object, whose own reference to it ends with the destructor.
    p->~T();
    f.allocator().deallocate(p);
}

// The SDK's listing calls: up to `capacity` entries from `start` on, each as `pick` makes it.
template <class List, class Out, class Pick>
uint32_t copy_window(const List& list, Out* out, uint32_t capacity, uint32_t start, Pick pick) {
    // Returns the number written, which may be less than the capacity. A list of 5 with start 3
    // and capacity 4 gives 2 entries; a start at or past the end gives 0. A caller can page by
    // raising start by the result until a page comes back short.
    uint32_t n = 0;
    for (size_t i = start; i < list.size() && n < capacity; ++i)
        out[n++] = pick(list[i]);
    return n;
}

class foundation_impl final : public foundation {
  public:
    foundation_impl(allocator_callback& a, error_callback& e) : alloc_(a), errors_(e) {}
    void release() override {
        // The allocator reference is copied out first because the next line ends the life of the
        // object that holds it. This object was placed by create_foundation, which cannot use
        // make: make needs a finished foundation.
        allocator_callback& a = alloc_;
        this->~foundation_impl();
        a.deallocate(this);
    }
    allocator_callback& allocator() const override { return alloc_; }
    error_callback& errors() const override { return errors_; }

  private:
    allocator_callback& alloc_;
    error_callback& errors_;
};

class physics_impl;
class scene_impl;
class shape_impl;
class particle_system_impl;
class cloth_impl;

// ---- materials ------------------------------------------------------------------------------

class material_impl final : public material {
  public:
    material_impl(physics_impl& owner, float sf, float df, float r)
        : owner_(owner), sf_(sf), df_(df), r_(r) {}
    void release() override;
    float static_friction() const override { return sf_; }
    float dynamic_friction() const override { return df_; }
    float restitution() const override { return r_; }
    uint16_t flags() const override { return flags_; }
    combine_mode friction_combine_mode() const override { return fc_; }
    combine_mode restitution_combine_mode() const override { return rc_; }
    // Contacts read the material through the shape's pointer when the friction and restitution
    // rules run, so a new value takes part from the next time a contact's factors are worked out,
    // with no call on the shapes that use it.
    void set_static_friction(float v) override { sf_ = v; }
    void set_dynamic_friction(float v) override { df_ = v; }
    void set_restitution(float v) override { r_ = v; }
    void set_flags(uint16_t f) override { flags_ = f; }
    void set_friction_combine_mode(combine_mode m) override { fc_ = m; }
    void set_restitution_combine_mode(combine_mode m) override { rc_ = m; }

  private:
    physics_impl& owner_;
    float sf_, df_, r_;
    uint16_t flags_ = 0;
    combine_mode fc_ = combine_mode::average, rc_ = combine_mode::average;
};

float combine(combine_mode m, float a, float b) {
    // With 0.4 and 0.8 the modes give: min 0.4, multiply 0.32, max 0.8 and the default average
    // 0.6. The result does not depend on which material comes first.
    switch (m) {
    case combine_mode::min:
        return std::min(a, b);
    case combine_mode::multiply:
        return a * b;
    case combine_mode::max:
        return std::max(a, b);
    default:
        return (a + b) * 0.5f;
    }
}

// ---- meshes ---------------------------------------------------------------------------------

class triangle_mesh_impl final : public triangle_mesh {
  public:
    triangle_mesh_impl(foundation& f, std::vector<vec3> v, std::vector<uint16_t> i)
        : f_(f), verts_(std::move(v)), idx_(std::move(i)) {
        // Bullet copies neither the vertices nor the indices: the part holds bare pointers into
        // verts_ and idx_. Both vectors must keep their storage for the life of the mesh, which is
        // why they are moved in before this point and given no setter.
        btIndexedMesh part;
        part.m_numTriangles = int(idx_.size() / 3);
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(idx_.data());
        part.m_triangleIndexStride = 3 * sizeof(uint16_t);
        part.m_numVertices = int(verts_.size());
        part.m_vertexBase = reinterpret_cast<const unsigned char*>(verts_.data());
        part.m_vertexStride = sizeof(vec3);
        part.m_indexType = PHY_SHORT;
        part.m_vertexType = PHY_FLOAT;
        array_.addIndexedMesh(part, PHY_SHORT);
        // A mesh without triangles gets no tree. The code that uses bvh_ allows for null:
        // triangles_along reports nothing, and a shape over such a mesh falls back to an empty
        // Bullet shape.
        if (part.m_numTriangles > 0) bvh_ = new btBvhTriangleMeshShape(&array_, true);
    }
    // The tree goes in the destructor's body, before the members are torn down, because it points
    // at array_, which in turn points at the two vectors.
    ~triangle_mesh_impl() override { delete bvh_; }
    void release() override { drop(); }
    uint32_t vertex_count() const override { return uint32_t(verts_.size()); }
    uint32_t triangle_count() const override { return uint32_t(idx_.size() / 3); }
    const vec3* vertices() const override { return verts_.data(); }
    const uint16_t* triangles() const override { return idx_.data(); }
    uint32_t reference_count() const override { return refs_.load(); }
    // The count starts at 1 for the creator, and a shape built on the mesh takes one more. The
    // creator may release the mesh straight after making a shape: 1, 2, then 1, with the shape's
    // drop bringing it to 0.
    void take() { refs_.fetch_add(1); }
    void drop() {
        // fetch_sub returns the value before the subtraction, so 1 means this was the last holder.
        // Testing a separate load afterwards would let two threads both see 0 and both destroy the
        // mesh.
        if (refs_.fetch_sub(1) == 1) destroy(f_, this);
    }
    btBvhTriangleMeshShape* bvh() const { return bvh_; }
    void triangles_along(const vec3& from, const vec3& to, void (*fn)(void* context, uint32_t triangle),
                         void* context) const override {
        // The ray is walked through the tree of triangle boxes, so fn gets candidates: a triangle
        // whose box lies on the segment is reported even when the segment misses the triangle
        // itself. The caller must do the exact test. The mesh is taken unscaled, in its own frame.
        if (!bvh_) return;
        struct visit final : btTriangleCallback {
            void (*fn)(void*, uint32_t);
            void* context;
            // The first int is the mesh part and is dropped: the constructor adds a single part,
            // so the triangle index alone names the triangle in triangles().
            void processTriangle(btVector3*, int, int index) override { fn(context, uint32_t(index)); }
        } v;
        v.fn = fn;
        v.context = context;
        bvh_->performRaycast(&v, btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z));
    }

  private:
    foundation& f_;
    std::vector<vec3> verts_;
    std::vector<uint16_t> idx_;
    btTriangleIndexVertexArray array_;
    btBvhTriangleMeshShape* bvh_ = nullptr;
    std::atomic<uint32_t> refs_{1};
};

class convex_mesh_impl final : public convex_mesh {
  public:
    convex_mesh_impl(foundation& f, std::vector<vec3> v) : f_(f), verts_(std::move(v)) { build_polygons(); }
    void release() override { drop(); }
    uint32_t vertex_count() const override { return uint32_t(verts_.size()); }
    const vec3* vertices() const override { return verts_.data(); }
    uint32_t polygon_count() const override { return uint32_t(polygons_.size()); }
    // Gives a window into index_buffer: the polygon's corners are the count entries from first on,
    // each an index into vertices(). Either output may be null, and an index past the end leaves
    // both untouched.
    bool polygon(uint32_t i, uint32_t* first, uint32_t* count) const override {
        if (i >= polygons_.size()) return false;
        if (first) *first = polygons_[i].first;
        if (count) *count = polygons_[i].count;
        return true;
    }
    const uint8_t* index_buffer() const override { return indices_.empty() ? nullptr : indices_.data(); }
    void take() { refs_.fetch_add(1); }
    void drop() {
        if (refs_.fetch_sub(1) == 1) destroy(f_, this);
    }

  private:
    struct poly {
        uint32_t first, count;
    };
    // The hull's faces, their corners mapped back to the given points (the hull keeps no others).
    void build_polygons() {
        // Corners are stored as bytes, so a mesh of more than 255 points could not be indexed;
        // fewer than 4 points enclose no volume. In these cases the mesh keeps its points and has
        // no polygons, and polygon_count is 0.
        if (verts_.size() < 4 || verts_.size() > 255) return;
        btConvexHullComputer hull;
        if (hull.compute(&verts_[0].x, int(sizeof(vec3)), int(verts_.size()), 0.0f, 0.0f) < 0) return;
        // A flat set of points makes a two-sided sheet, not a solid: no polygons.
        if (hull.vertices.size() < 4 || hull.faces.size() < 4) return;
        std::vector<uint8_t> map(size_t(hull.vertices.size()));
        for (int h = 0; h < hull.vertices.size(); ++h) {
            // The hull computer returns its own vertex list in its own order, so a hull vertex is
            // matched to the nearest given point. The strict comparison keeps the earliest on a
            // tie: if points 2 and 7 coincide, the corner is recorded as 2.
            float best = 3.4e38f;
            for (size_t i = 0; i < verts_.size(); ++i) {
                const btVector3 d = hull.vertices[h] - btVector3(verts_[i].x, verts_[i].y, verts_[i].z);
                if (d.length2() < best) {
                    best = d.length2();
                    map[size_t(h)] = uint8_t(i);
                }
            }
        }
        for (int f = 0; f < hull.faces.size(); ++f) {
            const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
            const btConvexHullComputer::Edge* e = first;
            // The polygon's first is the buffer length before its corners are added, so polygons
            // lie one after another without gaps. A triangle followed by a quad gives (0, 3) and
            // (3, 4).
            poly p{uint32_t(indices_.size()), 0};
            do {
                indices_.push_back(map[size_t(e->getSourceVertex())]);
                ++p.count;
                // The walk follows the face's edges until it is back at the first. The bound on
                // the count in the loop's condition ends it even if that edge did not come round
                // again.
                e = e->getNextEdgeOfFace();
            } while (e != first && p.count < 256);
            polygons_.push_back(p);
        }
    }

    foundation& f_;
    std::vector<vec3> verts_;
    std::vector<poly> polygons_;
    std::vector<uint8_t> indices_;
    std::atomic<uint32_t> refs_{1};
};

// ---- shapes ---------------------------------------------------------------------------------

class actor_base; // the common part of both actor kinds

class shape_impl final : public shape {
  public:
    shape_impl(foundation& f, const geometry& g, material* m, uint8_t flags) : f_(f), flags_(flags) {
        // The geometry is built last, once the members have their defaults: set_geometry_only
        // takes a reference on a mesh and stores this object in the Bullet shape, and the
        // destructor's drop_geometry gives both back.
        material_ = m;
        set_geometry_only(g);
    }
    ~shape_impl() override { drop_geometry(); }
    void release() override;
    const geometry& get_geometry() const override { return geom_; }
    geometry_type get_geometry_type() const override { return geom_.type; }
    void set_geometry(const geometry& g) override;
    rigid_actor* actor() const override;
    transform local_pose() const override { return local_; }
    void set_local_pose(const transform& t) override;
    float contact_offset() const override { return contact_offset_; }
    float rest_offset() const override { return rest_offset_; }
    void set_contact_offset(float v) override { contact_offset_ = v; }
    void set_rest_offset(float v) override { rest_offset_ = v; }
    uint8_t flags() const override { return flags_; }
    void set_flags(uint8_t f) override;
    // Goes through set_flags and does not write flags_ itself, so a change of the
    // continuous-collision flag reaches the actor's body by either route.
    void set_flag(shape_flag f, bool on) override { set_flags(uint8_t(on ? (flags_ | f) : (flags_ & ~f))); }
    filter_data simulation_filter() const override { return sim_; }
    filter_data query_filter() const override { return query_; }
    void set_simulation_filter(const filter_data& d) override { sim_ = d; }
    void set_query_filter(const filter_data& d) override { query_ = d; }
    uint32_t material_count() const override { return material_ ? 1 : 0; }
    material* get_material(uint32_t index) const override { return index == 0 ? material_ : nullptr; }
    void set_materials(material* const* m, uint32_t count) override {
        // One material a shape: the first stands for the shape, as the contacts read it.
        if (m && count && m[0]) material_ = m[0];
    }
    const char* name() const override { return name_; }
    // The pointer is stored as given and the text is not copied, so the string must outlive its
    // use as the name. The actors' set_name works the same way.
    void set_name(const char* n) override { name_ = n; }

    btCollisionShape* bullet() const { return bt_; }
    actor_base* owner = nullptr;
    bool releasing = false; // released while attached: goes with the detach

  private:
    void set_geometry_only(const geometry& g);
    void drop_geometry();

    foundation& f_;
    geometry geom_;
    btCollisionShape* bt_ = nullptr;
    transform local_;
    float contact_offset_ = 0.02f;
    float rest_offset_ = 0.0f;
    uint8_t flags_;
    filter_data sim_, query_;
    material* material_ = nullptr;
    const char* name_ = nullptr;
};

void shape_impl::set_geometry_only(const geometry& g) {
    geom_ = g;
    switch (g.type) {
    case geometry_type::sphere:
        bt_ = new btSphereShape(g.radius);
        break;
    case geometry_type::capsule:
        // Bullet's height is the distance between the centres of the two caps, so it is twice the
        // half height and leaves out the radius. Radius 0.5 with half height 1 gives 2 here and a
        // capsule 3 long, lying along x.
        bt_ = new btCapsuleShapeX(g.radius, 2.0f * g.half_height);
        break;
    case geometry_type::box:
        bt_ = new btBoxShape(bt(g.half_extents));
        break;
    case geometry_type::plane:
        // The plane passes through the shape's origin with its normal along +x. Its place and
        // direction in the world come from the local pose and the actor's pose, so the geometry
        // needs no numbers of its own.
        bt_ = new btStaticPlaneShape(btVector3(1, 0, 0), 0.0f);
        break;
    case geometry_type::convex_mesh: {
        auto* hull = new btConvexHullShape;
        if (g.convex) {
            // The points are copied into the Bullet hull, but the shape still takes a reference,
            // since get_geometry hands out the mesh pointer for as long as the shape has this
            // geometry.
            static_cast<convex_mesh_impl*>(g.convex)->take();
            for (uint32_t i = 0; i < g.convex->vertex_count(); ++i)
                hull->addPoint(bt(g.convex->vertices()[i]), false);
            // addPoint was told not to refresh the hull's box for each point, so it is worked out
            // once here. Without this call the hull would keep the box of an empty point set.
            hull->recalcLocalAabb();
        }
        hull->setLocalScaling(bt(g.scale.scale));
        bt_ = hull;
        break;
    }
    case geometry_type::triangle_mesh:
        if (g.mesh) {
            auto* m = static_cast<triangle_mesh_impl*>(g.mesh);
            m->take();
            // The tree is shared by the shapes that use the mesh; the wrapper adds this shape's
            // own scale over it. The wrapper refers to the mesh's tree, hence the reference taken
            // just before.
            if (m->bvh()) bt_ = new btScaledBvhTriangleMeshShape(m->bvh(), bt(g.scale.scale));
        }
        break;
    default:
        break;
    }
    // From here on bt_ is not null, whatever the geometry: an unknown type or a mesh without
    // triangles becomes an empty shape. Code that builds compounds or asks for boxes relies on
    // having a shape.
    if (!bt_) bt_ = new btEmptyShape;
    // This link leads back from a Bullet child shape to the layer's shape. actor_base::child_shape
    // reads it when a contact names a child of a compound.
    bt_->setUserPointer(this);
}

void shape_impl::drop_geometry() {
    // The Bullet shape must go before the mesh reference: a scaled wrapper points into the mesh's
    // tree, and drop may be the call that destroys the mesh.
    delete bt_;
    bt_ = nullptr;
    if (geom_.type == geometry_type::convex_mesh && geom_.convex)
        static_cast<convex_mesh_impl*>(geom_.convex)->drop();
    if (geom_.type == geometry_type::triangle_mesh && geom_.mesh)
        static_cast<triangle_mesh_impl*>(geom_.mesh)->drop();
}

// ---- actors ---------------------------------------------------------------------------------

struct touch_key {
    // The two sides are compared in place, so (a, b) and (b, a) are different keys. gather_reports
    // puts the lower address first before it looks a pair up; a lookup without that order would
    // miss.
    const void* a;
    const void* b;
    bool operator==(const touch_key& o) const { return a == o.a && b == o.b; }
};
struct touch_key_hash {
    size_t operator()(const touch_key& k) const {
        return std::hash<const void*>()(k.a) * 31 + std::hash<const void*>()(k.b);
    }
};

// What a pair of actors became in the filter: the flags of its first allowed shape pair.
struct pair_decision {
    // A default value means refused, which is what decide returns when no shape pair passed. In
    // that case the shapes are null and must not be read.
    bool allowed = false;
    uint32_t flags = 0;
    shape_impl* shapes[2] = {};
    bool trigger = false;
};

class actor_base;
// A constraint only stays in a Bullet world while both its bodies are in it: the solver and the
// island builder read a body's indices, stale once the body has left.
void joints_leave(actor_base& a);
void joints_enter(actor_base& a);
// The actor goes: its joints hold nothing from now on.
void joints_drop(actor_base& a);
// The joints of a world take the step's dt for their break forces and soft limits.
void joints_follow_step(btDynamicsWorld& world, float dt);

class actor_base {
  public:
    actor_base(physics_impl& p, rigid_actor& self, bool dynamic, const transform& pose);
    virtual ~actor_base();

    physics_impl& sdk;
    rigid_actor& self;
    // Fixed for the life of the actor. Switching between simulated and kinematic goes through
    // body_flags and leaves this true.
    const bool dynamic;
    scene_impl* scene = nullptr;
    btRigidBody* body = nullptr;
    // The body is given this object's address when it is built, so the motion state lives inside
    // the actor and lasts as long as the body does. Kinematic targets reach Bullet through it.
    btDefaultMotionState motion;
    // Owned by the actor, while the child shapes in it belong to the shape_impl objects. Null
    // means that the body uses its one shape directly or has none.
    btCompoundShape* compound = nullptr; // when the shapes need one
    std::vector<shape_impl*> shapes;
    uint8_t actor_flags = 0;
    uint8_t body_flags = 0;
    float mass = 1.0f;
    // Set by set_kinematic_target and cleared by the step that uses it, so a target moves the body
    // for one step and has to be given again for the next.
    bool has_target = false;
    transform target;
    // The state last told to the event callback. Wake and sleep events come from comparing it with
    // the body's state after a step; add_actor sets it to false, so a newly added awake body
    // produces a wake event.
    bool reported_awake = false;
    const char* name = nullptr;
    std::vector<class joint_core*> joints; // the joints that hold this actor
    // The centre of mass in the actor's frame: the Bullet body sits there (see cmass_local_pose).
    transform cmass;
    bool cmass_offset = false;
    // The sleep energy once one is set (below 0: Bullet's own speeds).
    float sleep_energy = -1.0f;
    // A simulated body is never spun faster than this (rad/s) by what the engine gives it: a set
    // velocity, a torque or an off-centre push. Bullet has no such limit of its own, and the spins
    // its solver makes at impacts are left alone, since its resting contacts rely on them.
    float max_angular = 7.0f;
    // Raised by a set angular velocity, a torque or an off-centre force, and lowered after the
    // next step with a positive dt. Bodies without it are skipped by the cap.
    bool spin_given = false;
    void cap_spin() {
        // The comparison is on squares, so the root is taken just when the spin is too fast. The
        // direction is kept: (0, 0, 14) with a limit of 7 becomes (0, 0, 7). The test for more
        // than 0 keeps a limit of 0 from dividing by zero.
        const btVector3 w = body->getAngularVelocity();
        const btScalar l2 = w.length2();
        if (l2 > max_angular * max_angular && l2 > 0)
            body->setAngularVelocity(w * (max_angular / std::sqrt(l2)));
    }

    btTransform to_body(const transform& actor_pose) const {
        // With the centre of mass at (0, 1, 0) and an unrotated actor at (5, 0, 0), the Bullet
        // body sits at (5, 1, 0). from_body undoes this with the inverse, giving (5, 0, 0) back,
        // so the two must change together.
        return cmass_offset ? bt(actor_pose * cmass) : bt(actor_pose);
    }
    transform from_body(const btTransform& b) const {
        return cmass_offset ? to_px(b) * inverse_transform(cmass) : to_px(b);
    }
    // A frame given in the actor's frame, in the Bullet body's.
    btTransform body_frame(const transform& f) const {
        // Used for child shapes and joint frames, which callers give relative to the actor. With
        // the centre of mass at (0, 1, 0), a frame at the actor's origin lies at (0, -1, 0) as
        // seen from the body.
        return cmass_offset ? bt(inverse_transform(cmass) * f) : bt(f);
    }
    void set_cmass(const transform& c);
    void apply_sleep_threshold();
    void apply_ccd();

    // Rebuilds the Bullet shape from the shape list (the body leaves and re-enters its world).
    void rebuild();
    bool kinematic() const { return dynamic && (body_flags & body_kinematic); }
    void apply_mass();
    transform pose() const;
    void set_pose(const transform& t, bool wake);
    bool attach(shape_impl& s);
    void detach(shape_impl& s, bool wake);
    bounds3 bounds() const;
    // The same, for a caller that holds the scene's world already.
    bounds3 bounds_held() const;
    uint32_t filter_attributes(const shape_impl& s) const {
        uint32_t a = dynamic ? filter_object_rigid_dynamic : filter_object_rigid_static;
        if (kinematic()) a |= filter_object_kinematic;
        if (s.flags() & shape_trigger) a |= filter_object_trigger;
        return a;
    }
    shape_impl* child_shape(int index) const {
        if (compound) {
            // Bullet passes -1 where a contact has no child index, and the first shape then stands
            // for the actor. For a single shape the index is ignored altogether, since it may be a
            // triangle number.
            if (index < 0 || index >= compound->getNumChildShapes())
                return shapes.empty() ? nullptr : shapes[0];
            return static_cast<shape_impl*>(compound->getChildShape(index)->getUserPointer());
        }
        return shapes.empty() ? nullptr : shapes[0];
    }
    void release_all();
};

// ---- scenes ---------------------------------------------------------------------------------

struct touch_state {
    actor_base* actors[2] = {};
    shape_impl* shapes[2] = {};
    bool trigger = false;
    uint32_t flags = 0;
    // The value of pass_ when the pair was last seen touching. It tells a second manifold of the
    // same pair from a new pass, and marks the pairs that have parted.
    uint32_t seen = 0;
};

struct pending_contact {
    contact_pair_header header;
    contact_pair pair;
    // An index into points_, not a pointer: the vector may move as later contacts add their
    // points. fetch_results turns it into a pointer once the list is complete.
    uint32_t first_point = 0;
};

class scene_impl;

class dispatcher_impl final : public btCollisionDispatcher {
  public:
    dispatcher_impl(btCollisionConfiguration* c, scene_impl& s) : btCollisionDispatcher(c), scene_(s) {}
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override;
    bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override;

  private:
    scene_impl& scene_;
};

class overlap_filter final : public btOverlapFilterCallback {
  public:
    explicit overlap_filter(scene_impl& s) : scene_(s) {}
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;

  private:
    scene_impl& scene_;
};

class step_task final : public base_task {
  public:
    explicit step_task(scene_impl& s) : scene_(s) {}
    void run() override;
    void release() override;
    const char* name() const override { return "px.scene.step"; }

  private:
    scene_impl& scene_;
};

class scene_impl final : public scene {
  public:
    scene_impl(physics_impl& p, const scene_desc& d);
    ~scene_impl() override;
    void release() override;
    physics& sdk() const override;
    uint32_t flags() const override { return flags_; }
    vec3 gravity() const override { return gravity_; }
    void set_gravity(const vec3& g) override {
        // Setting the world's gravity writes to bodies, so it needs the write hold and waits for a
        // running step to end.
        std::lock_guard<world_lock> g_(world_mutex);
        gravity_ = g;
        world_->setGravity(bt(g));
    }
    const void* filter_block() const override { return block_.empty() ? nullptr : block_.data(); }
    uint32_t filter_block_size() const override { return uint32_t(block_.size()); }
    void set_visualization_scale(float s) override { vis_scale_ = s; }
    float visualization_scale() const override { return vis_scale_; }
    uint32_t contact_data_blocks() const override { return desc_.contact_data_blocks; }
    uint32_t max_contact_data_blocks() const override { return desc_.max_contact_data_blocks; }
    uint32_t contact_report_stream_size() const override { return desc_.contact_report_stream_size; }

    bool add_actor(rigid_actor& a) override;
    void remove_actor(rigid_actor& a, bool wake_touching) override;
    uint32_t actor_count() const override { return uint32_t(actors_.size()); }
    // The window is taken in the order the actors were added. Removing an actor closes the gap, so
    // a start index kept from before a removal may skip an entry.
    uint32_t get_actors(rigid_actor** out, uint32_t capacity, uint32_t start) const override {
        return copy_window(actors_, out, capacity, start, [](actor_base* a) { return &a->self; });
    }
    void visit_actors_in_box(const bounds3& box, bool dynamic, actor_visitor& v) const override {
        // A walk only reads: characters moving side by side walk at once.
        std::shared_lock<world_lock> g(world_mutex);
        // The comparisons include equality, so boxes that merely touch meet. A box from 0 to 1 and
        // an actor from 1 to 2 on x overlap on that axis.
        const auto meets = [&box](const bounds3& b) {
            return b.minimum.x <= box.maximum.x && b.maximum.x >= box.minimum.x &&
                   b.minimum.y <= box.maximum.y && b.maximum.y >= box.minimum.y &&
                   b.minimum.z <= box.maximum.z && b.maximum.z >= box.minimum.z;
        };
        // Inside this thread's own write hold the count of ended holds has not moved yet, so kept
        // bounds could be older than changes just made. The bounds are therefore taken from the
        // actors directly.
        if (world_mutex.written_here()) {
            for (actor_base* a : actors_)
                if (a->dynamic == dynamic && meets(a->bounds_held())) v.visit(a->self);
            return;
        }
        // The frame's character moves walk the scene dozens of times between two changes of it:
        // the actors' bounds are taken once and kept until the next write hold ends.
        for (const kept_bounds& k : bounds_since_last_write())
            if (k.dynamic == dynamic && meets(k.bounds)) v.visit(k.actor->self);
    }
    uint32_t overlap(const geometry& g, const transform& pose, const filter_data& query,
                     overlap_callback& cb) const override;
    bool add_cloth(cloth& c) override;
    void remove_cloth(cloth& c) override;
    uint32_t cloth_count() const override {
        std::lock_guard<world_lock> g(world_mutex);
        return uint32_t(cloths_.size());
    }
    // The cast holds because the constructor creates world_ as a soft-rigid world. The member has
    // the base type since the rest of the class needs no more than that.
    btSoftRigidDynamicsWorld& soft_world() const { return *static_cast<btSoftRigidDynamicsWorld*>(world_); }
    bool add_particle_system(particle_system& p) override;
    void remove_particle_system(particle_system& p) override;
    uint32_t particle_system_count() const override {
        std::lock_guard<world_lock> g(world_mutex);
        return uint32_t(particles_.size());
    }
    uint32_t get_particle_systems(particle_system** out, uint32_t capacity, uint32_t start) const override {
        std::lock_guard<world_lock> g(world_mutex);
        return copy_window(particles_, out, capacity, start, [](particle_system* p) { return p; });
    }
    bool simulate(float dt) override;
    bool check_results(bool block) override;
    bool fetch_results(bool block) override;
    uint32_t timestamp() const override { return timestamp_.load(std::memory_order_acquire); }
    // The list belongs to the scene and is refilled by the next step; removing an actor also takes
    // its entry out. Callers must be done with the pointer before either happens.
    const active_transform* active_transforms(uint32_t* count) const override {
        *count = uint32_t(active_.size());
        return active_.data();
    }
    void get_statistics(simulation_statistics* out) const override { *out = stats_; }
    simulation_event_callback* event_callback() const override { return desc_.event_callback; }
    // The writer may read and write again inside its own lock (callbacks of a fetch under the write
    // lock read actor state).
    void lock_read() override {
        // This lock is separate from world_mutex: it orders the callers' own larger read and write
        // sections, while world_mutex guards single calls. A read inside the thread's own write
        // lock is counted in write_depth_, as rw_ cannot be taken again by its owner.
        if (writer_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            ++write_depth_;
            return;
        }
        rw_.lock_shared();
    }
    void unlock_read() override {
        if (writer_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            --write_depth_;
            return;
        }
        rw_.unlock_shared();
    }
    void lock_write() override {
        if (writer_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            ++write_depth_;
            return;
        }
        rw_.lock();
        // The owner is stored after rw_ is gained and cleared before it is given up. Another
        // thread can therefore not find its own id here, and goes on to wait at rw_.
        writer_.store(std::this_thread::get_id(), std::memory_order_release);
        write_depth_ = 1;
    }
    void unlock_write() override {
        // Unlocks pair with lock_write and with reads nested in it. After lock_write, lock_read,
        // unlock_read the depth has gone 1, 2, 1, so the lock stays held until this call brings it
        // to 0.
        if (--write_depth_ != 0) return;
        writer_.store(std::thread::id(), std::memory_order_release);
        rw_.unlock();
    }

    // The filter's answer for two actors.
    pair_decision decide(const actor_base& a, const actor_base& b) const;
    // Body removed from the world: its touching pairs end with removed flags.
    void end_pairs_of(actor_base& a, shape_impl* only_shape);
    void readd(actor_base& a);
    void run_step();

    btDiscreteDynamicsWorld* world() const { return world_; }
    mutable world_lock world_mutex; // Bullet's world: changed by one thread at a time, read by any
    physics_impl& owner;

  private:
    // The kind is kept beside the bounds: a walk then reads no actor it does not visit.
    struct kept_bounds {
        actor_base* actor;
        bounds3 bounds;
        bool dynamic;
    };
    // Under a read hold: every actor's bounds as of the last write hold's end, taken by the
    // first reader that asks after it.
    const std::vector<kept_bounds>& bounds_since_last_write() const;
    // Serves readers that hold the world shared: several may find the kept bounds out of date at
    // once, and this lets one of them refill the list while the others wait.
    mutable std::mutex kept_bounds_lock_;
    mutable std::vector<kept_bounds> kept_bounds_;
    mutable std::atomic<uint64_t> kept_bounds_stamp_{0}; // holds() + 1 when taken; 0: never
    void gather_reports();

    scene_desc desc_;
    uint32_t flags_;
    vec3 gravity_;
    std::vector<uint8_t> block_;
    float vis_scale_ = 1.0f;
    btSoftBodyRigidBodyCollisionConfiguration config_;
    dispatcher_impl dispatcher_;
    btDbvtBroadphase broadphase_;
    btSequentialImpulseConstraintSolver solver_;
    btDiscreteDynamicsWorld* world_;
    overlap_filter filter_;
    step_task task_;
    std::shared_mutex rw_;
    std::atomic<std::thread::id> writer_{};
    uint32_t write_depth_ = 0; // touched by the writer only
    std::vector<actor_base*> actors_;
    std::vector<particle_system*> particles_;
    std::vector<cloth_impl*> cloths_;
    void step_cloths_before();
    void step_cloths_after(float dt);
    void drop_cloths();
    void step_particles(float dt);
    // Holds the pairs that were touching at the last gathered step, keyed by the two actors.
    // Entries leave when a pass no longer sees the pair, or through end_pairs_of when an actor or
    // shape is removed, so the pointers inside do not outlast their actors here.
    std::unordered_map<touch_key, touch_state, touch_key_hash> touching_;
    uint32_t pass_ = 0;
    float dt_ = 0.0f;
    std::atomic<bool> in_flight_{false};
    // in_flight_ covers the time from simulate to fetch_results; done_ turns true earlier, when
    // the step's results are complete. A second simulate is refused by the first flag even if the
    // step itself has ended.
    std::atomic<bool> done_{false};
    std::atomic<uint32_t> timestamp_{0};
    std::vector<active_transform> active_;
    simulation_statistics stats_;
    // Reports of the finished step, delivered by fetch_results.
    std::vector<rigid_actor*> woken_, slept_;
    std::vector<pending_contact> contacts_;
    std::vector<contact_point> points_;
    std::vector<trigger_pair> triggers_;
    // Reports of removals between steps, delivered with the next fetch.
    std::vector<pending_contact> removed_contacts_;
    std::vector<trigger_pair> removed_triggers_;
};

// ---- the SDK --------------------------------------------------------------------------------

class physics_impl final : public physics {
  public:
    physics_impl(foundation& f, const tolerances_scale& s) : f_(f), scale_(s) {}
    ~physics_impl() override {
        // lists_ must not be held around these loops: release calls forget, which locks it, and
        // std::mutex cannot be taken twice by one thread. forget also removes the entry, which is
        // what ends the loop. Scenes go first because their actors' shapes point at the materials.
        while (!scenes_.empty())
            scenes_.back()->release();
        while (!materials_.empty())
            materials_.back()->release();
    }
    void release() override { destroy(f_, this); }
    foundation& get_foundation() const override { return f_; }
    const tolerances_scale& tolerances() const override { return scale_; }
    material* create_material(float sf, float df, float r) override {
        material_impl* m = make<material_impl>(f_, *this, sf, df, r);
        if (m) {
            std::lock_guard<std::mutex> g(lists_);
            materials_.push_back(m);
        }
        return m;
    }
    uint32_t material_count() const override {
        std::lock_guard<std::mutex> g(lists_);
        return uint32_t(materials_.size());
    }
    uint32_t get_materials(material** out, uint32_t capacity, uint32_t start) const override {
        std::lock_guard<std::mutex> g(lists_);
        return copy_window(materials_, out, capacity, start, [](auto* e) { return e; });
    }
    scene* create_scene(const scene_desc& d) override {
        scene_impl* s = make<scene_impl>(f_, *this, d);
        if (s) {
            std::lock_guard<std::mutex> g(lists_);
            scenes_.push_back(s);
        }
        return s;
    }
    uint32_t scene_count() const override {
        std::lock_guard<std::mutex> g(lists_);
        return uint32_t(scenes_.size());
    }
    uint32_t get_scenes(scene** out, uint32_t capacity, uint32_t start) const override {
        std::lock_guard<std::mutex> g(lists_);
        return copy_window(scenes_, out, capacity, start, [](auto* e) { return e; });
    }
    rigid_static* create_rigid_static(const transform& pose) override;
    rigid_dynamic* create_rigid_dynamic(const transform& pose) override;
    shape* create_shape(const geometry& g, material* const* materials, uint32_t count, bool exclusive,
                        uint8_t flags) override {
        // The shape stores the first material and no others, so a list is accepted but its later
        // entries have no effect. The pointer must stay valid for as long as the shape uses it.
        if (!materials || count == 0 || !materials[0]) {
            f_.errors().report_error(error_invalid_parameter, "create_shape: a shape needs a material",
                                     __FILE__, __LINE__);
            return nullptr;
        }
        if (!exclusive) {
            f_.errors().report_error(error_invalid_parameter,
                                     "create_shape: shapes are exclusive to one actor", __FILE__, __LINE__);
            return nullptr;
        }
        // These are the kinds set_geometry_only would turn into an empty shape or leave without a
        // mesh. They are refused here so that a caller gets an error and null and not a shape that
        // touches nothing.
        if ((g.type == geometry_type::triangle_mesh && !g.mesh) ||
            (g.type == geometry_type::convex_mesh && !g.convex) || g.type == geometry_type::invalid ||
            g.type == geometry_type::height_field) {
            f_.errors().report_error(error_invalid_parameter, "create_shape: geometry not supported or empty",
                                     __FILE__, __LINE__);
            return nullptr;
        }
        return make<shape_impl>(f_, f_, g, materials[0], flags);
    }
    triangle_mesh* create_triangle_mesh(const uint8_t* cooked, size_t size) override {
        cooked_mesh_view view;
        // Filled in by the parser on failure and passed on as the error text. The view points into
        // the cooked bytes, so what the mesh keeps is copied out below before the call returns.
        const char* why = nullptr;
        if (!parse_cooked_mesh(cooked, size, &view, &why)) {
            f_.errors().report_error(error_invalid_parameter, why, __FILE__, __LINE__);
            return nullptr;
        }
        std::vector<vec3> v(view.vertex_count);
        // An empty mesh has no vertex bytes to copy (and no pointer to copy them from).
        if (view.vertex_count) std::memcpy(v.data(), view.vertices, size_t(view.vertex_count) * 12);
        std::vector<uint16_t> i(size_t(view.triangle_count) * 3);
        // Indices are put together from two bytes, low byte first, so neither the alignment of the
        // cooked data nor the machine's byte order matters. Bytes 0x34 and 0x12 give 0x1234.
        for (size_t k = 0; k < i.size(); ++k)
            i[k] = uint16_t(view.indices[2 * k] | view.indices[2 * k + 1] << 8);
        return make<triangle_mesh_impl>(f_, f_, std::move(v), std::move(i));
    }
    particle_system* create_particle_system(uint32_t max_particles, bool fluid) override;
    cloth* create_cloth(const transform& pose, const uint8_t* fabric, size_t size,
                        const cloth_particle* particles, uint32_t count, uint32_t desc_flags) override;
    convex_mesh* create_convex_mesh(const vec3* points, uint32_t count) override {
        // The upper bound matches the byte-sized corner indices of the mesh's polygons, and 4 is
        // the least that can enclose a volume. The points are copied, so the caller's array may go
        // after the call.
        if (!points || count < 4 || count > 255) {
            f_.errors().report_error(error_invalid_parameter, "create_convex_mesh: 4 to 255 points", __FILE__,
                                     __LINE__);
            return nullptr;
        }
        return make<convex_mesh_impl>(f_, f_, std::vector<vec3>(points, points + count));
    }

    // Called by the object's own release just before it is destroyed. The entry has to be out of
    // the list first, or a listing call on another thread could hand out a pointer to a dead
    // object.
    void forget(material_impl* m) {
        std::lock_guard<std::mutex> g(lists_);
        materials_.erase(std::remove(materials_.begin(), materials_.end(), m), materials_.end());
    }
    void forget(scene_impl* s) {
        std::lock_guard<std::mutex> g(lists_);
        scenes_.erase(std::remove(scenes_.begin(), scenes_.end(), s), scenes_.end());
    }
    foundation& found() const { return f_; }

  private:
    foundation& f_;
    tolerances_scale scale_;
    mutable std::mutex lists_;
    std::vector<material_impl*> materials_;
    std::vector<scene_impl*> scenes_;
};

void material_impl::release() {
    // The owner is copied to a local because it is still needed after forget, to reach the
    // foundation that frees this object.
    physics_impl& o = owner_;
    o.forget(this);
    destroy(o.found(), this);
}

// ---- the per-contact material rule ----------------------------------------------------------

const material* material_of(const btCollisionObject* o) {
    const auto* a = static_cast<const actor_base*>(o->getUserPointer());
    if (!a || a->shapes.empty()) return nullptr;
    return a->shapes[0]->get_material(0);
}

// Installed as Bullet's process-wide friction hook, so it also sees objects without an actor or
// material. For those it returns the product of the two bodies' own values.
btScalar friction_rule(const btCollisionObject* a, const btCollisionObject* b) {
    const material* ma = material_of(a);
    const material* mb = material_of(b);
    if (!ma || !mb) return a->getFriction() * b->getFriction();
    return combine_friction(*ma, *mb);
}
btScalar restitution_rule(const btCollisionObject* a, const btCollisionObject* b) {
    const material* ma = material_of(a);
    const material* mb = material_of(b);
    if (!ma || !mb) return a->getRestitution() * b->getRestitution();
    return combine_restitution(*ma, *mb);
}

// The combine hooks above see bodies only: a compound body's contact takes the material of the
// child shape it touched with (index is the child's for a compound, a triangle's for a mesh, which
// has one shape).
const material* material_at(const btCollisionObject* o, int index) {
    const auto* a = static_cast<const actor_base*>(o->getUserPointer());
    const shape_impl* s = a ? a->child_shape(index) : nullptr;
    return s ? s->get_material(0) : nullptr;
}
bool contact_material_rule(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                           const btCollisionObjectWrapper* w1, int, int index1) {
    const material* m0 = material_at(w0->getCollisionObject(), index0);
    const material* m1 = material_at(w1->getCollisionObject(), index1);
    // Runs after the body-wide rules and overrides what they put in the contact. If either side
    // has no material, the earlier values stay. Bullet calls this hook when one of the bodies
    // carries the custom material flag, which rebuild sets on compound bodies.
    if (m0 && m1) {
        cp.m_combinedFriction = combine_friction(*m0, *m1);
        cp.m_combinedRestitution = combine_restitution(*m0, *m1);
    }
    return true;
}

// ---- actor_base -----------------------------------------------------------------------------

actor_base::actor_base(physics_impl& p, rigid_actor& s, bool dyn, const transform& pose)
    : sdk(p), self(s), dynamic(dyn), motion(bt(pose)) {
    // A mass of 0 is how Bullet knows a static body. The dynamic one starts with mass 1 and unit
    // inertia as placeholders until rebuild calls apply_mass. There is no collision shape yet, and
    // a body without one stays out of the world.
    btRigidBody::btRigidBodyConstructionInfo info(dyn ? 1.0f : 0.0f, &motion, nullptr, btVector3(1, 1, 1));
    body = new btRigidBody(info);
    // The way back from Bullet to the layer: the filters, the contact gathering and the ray and
    // overlap callbacks read the actor from here. An object whose pointer is null is treated as
    // not belonging to an actor.
    body->setUserPointer(this);
    body->setWorldTransform(bt(pose));
    if (!dyn) body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
}

actor_base::~actor_base() {
    // By now the body must be out of its world and free of joints, which release_all sees to. The
    // body goes before the compound it points at.
    delete body;
    delete compound;
}

transform actor_base::pose() const {
    if (scene) {
        // Outside a scene no step moves the body, so no lock is taken. In a scene the shared hold
        // keeps the pose from being read half written, and a writer asking for a pose inside its
        // own hold passes.
        std::shared_lock<world_lock> g(scene->world_mutex);
        return from_body(body->getWorldTransform());
    }
    return from_body(body->getWorldTransform());
}

void actor_base::set_pose(const transform& t, bool wake) {
    std::unique_lock<world_lock> g;
    if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
    const btTransform b = to_body(t);
    body->setWorldTransform(b);
    // Bullet works out a kinematic body's velocity from the difference between this transform and
    // the new one. Left at the old place, a jump would be taken for motion and push whatever the
    // body touches.
    body->setInterpolationWorldTransform(b);
    motion.setWorldTransform(b);
    if (scene) {
        // The proxy exists while the body is in the world. Its box is moved at once, so that ray
        // and overlap queries made before the next step find the body at its new place.
        if (btBroadphaseProxy* proxy = body->getBroadphaseHandle()) {
            btVector3 lo, hi;
            body->getCollisionShape()->getAabb(b, lo, hi);
            scene->world()->getBroadphase()->setAabb(proxy, lo, hi, scene->world()->getDispatcher());
        }
    }
    if (wake && dynamic && !kinematic()) body->activate(true);
}

void actor_base::apply_mass() {
    if (!dynamic) return;
    std::unique_lock<world_lock> g;
    if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
    if (kinematic()) {
        // Zero mass gives Bullet an infinitely heavy body that forces and contacts cannot move.
        // The actor's own mass is kept in the field, and comes back when the kinematic flag is
        // cleared and rebuild calls this again.
        body->setMassProps(0.0f, btVector3(0, 0, 0));
        return;
    }
    btVector3 inertia(0, 0, 0);
    btCollisionShape* s = body->getCollisionShape();
    if (s && !s->isConcave() && s->getShapeType() != EMPTY_SHAPE_PROXYTYPE)
        s->calculateLocalInertia(mass, inertia);
    if (inertia.isZero()) inertia = btVector3(mass * 0.4f, mass * 0.4f, mass * 0.4f);
    body->setMassProps(mass, inertia);
    body->updateInertiaTensor();
    // The angular threshold depends on the inertia just set, so it is worked out again each time
    // the mass or the shapes change.
    apply_sleep_threshold();
}

void actor_base::apply_sleep_threshold() {
    if (!dynamic || sleep_energy < 0.0f) return;
    const btVector3 inv = body->getInvInertiaDiagLocal();
    // The stored values are inverse inertias times nothing else, so 1 / (inverse * mass) is
    // inertia per unit of mass. Axes with inverse 0 cannot turn and are left out of the mean; with
    // none left, 0.4 is used.
    float per_mass = 0.0f; // the mean inertia per unit mass
    int n = 0;
    for (int i = 0; i < 3; ++i)
        if (inv[i] > 0.0f) {
            per_mass += 1.0f / (float(inv[i]) * mass);
            ++n;
        }
    per_mass = n ? per_mass / float(n) : 0.4f;
    // The threshold is an energy per unit of mass, v * v / 2, so the matching speed is sqrt(2 *
    // energy). An energy of 0.32 gives 0.8 for linear speed and, with a mean inertia of 0.4,
    // sqrt(0.64 / 0.4), about 1.26, for spin.
    const float e2 = 2.0f * sleep_energy;
    body->setSleepingThresholds(std::sqrt(e2), std::sqrt(e2 / std::fmax(per_mass, 1e-6f)));
}

void actor_base::apply_ccd() {
    if (!dynamic) return;
    float r = 0.0f;
    if (body_flags & body_enable_ccd) {
        // The fallback when the body has the flag but none of its shapes does, or none has a
        // usable size. Without the body flag r stays 0, which turns Bullet's continuous test off.
        r = 0.05f;
        float smallest = std::numeric_limits<float>::infinity();
        for (shape_impl* s : shapes) {
            if (!(s->flags() & shape_ccd) || !s->bullet()) continue;
            btVector3 lo, hi;
            s->bullet()->getAabb(btTransform::getIdentity(), lo, hi);
            const btVector3 e = hi - lo;
            smallest = std::fmin(smallest, float(std::fmin(e.x(), std::fmin(e.y(), e.z()))));
        }
        // The radius is half the thinnest side among the flagged shapes, so the swept sphere fits
        // inside that shape. A smallest extent of 0.2 gives 0.1, and the same number is the motion
        // per step above which Bullet runs the sweep.
        if (smallest < std::numeric_limits<float>::infinity() && smallest > 0.0f) r = smallest * 0.5f;
    }
    body->setCcdMotionThreshold(r);
    body->setCcdSweptSphereRadius(r);
}

void actor_base::rebuild() {
    std::unique_lock<world_lock> g;
    if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
    // An actor can be in a scene while its body is not in the Bullet world, as is the case until
    // it has a shape. The broadphase handle tells the two apart.
    const bool in_world = scene && body->getBroadphaseHandle();
    if (in_world) {
        // Joints go first, then the body; readd does the reverse. A constraint left behind would
        // make the solver read the indices of a body that is no longer in the world.
        joints_leave(*this);
        scene->world()->removeRigidBody(body);
    }
    delete compound;
    compound = nullptr;
    // One shape at the actor's origin without rotation can serve as the body's shape itself and
    // saves a compound. A moved centre of mass rules this out, because the shape then has to sit
    // off the body's origin.
    const bool single = !cmass_offset && shapes.size() == 1 && shapes[0]->local_pose().p.x == 0 &&
                        shapes[0]->local_pose().p.y == 0 && shapes[0]->local_pose().p.z == 0 &&
                        shapes[0]->local_pose().q.w == 1.0f;
    if (single) {
        body->setCollisionShape(shapes[0]->bullet());
    } else if (!shapes.empty()) {
        compound = new btCompoundShape(true, int(shapes.size()));
        for (shape_impl* s : shapes)
            compound->addChildShape(body_frame(s->local_pose()), s->bullet());
        body->setCollisionShape(compound);
    } else {
        // The old compound has just been deleted, so the body must not keep its pointer. Without a
        // shape the body stays out of the world, while the actor remains in the scene's list.
        body->setCollisionShape(nullptr);
    }
    // A compound's contacts look up their child's material (contact_material_rule).
    const int per_child = btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    body->setCollisionFlags(compound ? body->getCollisionFlags() | per_child
                                     : body->getCollisionFlags() & ~per_child);
    // These body-wide values serve where Bullet does not use the material rules. The first shape
    // stands for the whole actor, and an actor without shapes keeps its earlier numbers.
    if (const material* m = shapes.empty() ? nullptr : shapes[0]->get_material(0)) {
        body->setFriction(m->static_friction());
        body->setRestitution(m->restitution());
    }
    // Mass and sweep size are read from the shapes, so they follow the new shape. Both come before
    // the body re-enters the world, so that it enters with its final mass.
    apply_mass();
    apply_ccd();
    // This also covers the first shape given to an actor that was added to the scene empty: the
    // body was not in the world before, and enters it here.
    if (scene && !shapes.empty()) scene->readd(*this);
}

bool actor_base::attach(shape_impl& s) {
    // A shape has one owner at a time, and its owner destroys it in release_all. Accepting it
    // twice would destroy it twice.
    if (s.owner) {
        sdk.found().errors().report_error(error_invalid_operation, "attach_shape: the shape has an actor",
                                          __FILE__, __LINE__);
        return false;
    }
    if (dynamic && !kinematic() &&
        (s.get_geometry_type() == geometry_type::triangle_mesh ||
         s.get_geometry_type() == geometry_type::plane)) {
        sdk.found().errors().report_error(
            error_invalid_parameter,
            "attach_shape: planes and triangle meshes need a static or kinematic actor", __FILE__, __LINE__);
        return false;
    }
    // A step on another thread reads the shape list: it changes under the world's mutex.
    std::unique_lock<world_lock> g;
    if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
    s.owner = this;
    shapes.push_back(&s);
    rebuild();
    return true;
}

void actor_base::detach(shape_impl& s, bool wake) {
    {
        std::unique_lock<world_lock> g;
        if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
        auto it = std::find(shapes.begin(), shapes.end(), &s);
        if (it == shapes.end()) return;
        // Touching pairs must end while the shape is still attached, since the reports read the
        // shapes of the pair. Afterwards the shape leaves the list, and rebuild makes the body let
        // go of its Bullet shape.
        if (scene) scene->end_pairs_of(*this, &s);
        shapes.erase(it);
        s.owner = nullptr;
        rebuild();
        if (wake && dynamic && !kinematic()) body->activate(true);
    }
    // Set by shape_impl::release on an attached shape. The shape can go now because rebuild has
    // already replaced the body's shape and the compound that referred to it.
    if (s.releasing) destroy(sdk.found(), &s);
}

bounds3 actor_base::bounds() const {
    std::shared_lock<world_lock> g;
    if (scene) g = std::shared_lock<world_lock>(scene->world_mutex);
    return bounds_held();
}

bounds3 actor_base::bounds_held() const {
    // An actor without shapes has a box of no size at its body's position, so a walk through the
    // scene can still find it.
    if (!body->getCollisionShape()) {
        const vec3 p = to_px(body->getWorldTransform().getOrigin());
        return {p, p};
    }
    btVector3 lo, hi;
    body->getCollisionShape()->getAabb(body->getWorldTransform(), lo, hi);
    return {to_px(lo), to_px(hi)};
}

void actor_base::release_all() {
    // The order matters. Leaving the scene ends the pairs while the shapes still exist; dropping
    // the joints deletes constraints that refer to the body; then the shapes go. The body itself
    // is deleted by the destructor the caller runs next.
    if (scene) scene->remove_actor(self, true);
    joints_drop(*this);
    for (shape_impl* s : shapes) {
        s->owner = nullptr;
        destroy(sdk.found(), s);
    }
    shapes.clear();
}

void shape_impl::release() {
    // An attached shape is not destroyed here: detach first takes it off the body and then
    // destroys it because of the flag. Nothing may touch the shape after the detach call.
    if (owner) {
        releasing = true;
        owner->detach(*this, true);
        return;
    }
    destroy(f_, this);
}

rigid_actor* shape_impl::actor() const {
    return owner ? &owner->self : nullptr;
}

void shape_impl::set_geometry(const geometry& g) {
    // The type is fixed when the shape is made. attach checks the type against the kind of actor,
    // so changing it later would let a plane or triangle mesh onto a simulated body without that
    // check.
    if (g.type != geom_.type) {
        f_.errors().report_error(error_invalid_parameter, "set_geometry: the geometry type cannot change",
                                 __FILE__, __LINE__);
        return;
    }
    actor_base* o = owner;
    std::unique_lock<world_lock> lock;
    if (o && o->scene) lock = std::unique_lock<world_lock>(o->scene->world_mutex);
    if (g.type == geometry_type::convex_mesh && g.convex) static_cast<convex_mesh_impl*>(g.convex)->take();
    if (g.type == geometry_type::triangle_mesh && g.mesh) static_cast<triangle_mesh_impl*>(g.mesh)->take();
    // The old geometry and Bullet shape are kept aside until the body uses the new one. Deleting
    // the old shape before rebuild would leave the body or its compound with a dead pointer.
    const geometry old = geom_;
    btCollisionShape* old_bt = bt_;
    bt_ = nullptr;
    set_geometry_only(g);
    if (g.type == geometry_type::convex_mesh && g.convex) static_cast<convex_mesh_impl*>(g.convex)->drop();
    if (g.type == geometry_type::triangle_mesh && g.mesh) static_cast<triangle_mesh_impl*>(g.mesh)->drop();
    if (o) o->rebuild();
    // Old shape first, old mesh last, for the same reason as in drop_geometry. When old and new
    // geometry name the same mesh its count goes up by the new reference before this drop, so the
    // mesh survives the change.
    delete old_bt;
    if (old.type == geometry_type::convex_mesh && old.convex)
        static_cast<convex_mesh_impl*>(old.convex)->drop();
    if (old.type == geometry_type::triangle_mesh && old.mesh)
        static_cast<triangle_mesh_impl*>(old.mesh)->drop();
}

void shape_impl::set_flags(uint8_t f) {
    const uint8_t was = flags_;
    flags_ = f;
    // The exclusive-or picks out the bits that changed. Trigger and simulation bits are read from
    // the shape when pairs are filtered, so the continuous-collision bit is the one that has to be
    // pushed to the body.
    if (!((was ^ f) & shape_ccd) || !owner) return;
    std::unique_lock<world_lock> g;
    if (owner->scene) g = std::unique_lock<world_lock>(owner->scene->world_mutex);
    owner->apply_ccd();
}

void shape_impl::set_local_pose(const transform& t) {
    local_ = t;
    // The pose is part of the compound's child transform, or decides whether a compound is needed
    // at all, so the body's shape is built again.
    if (owner) owner->rebuild();
}

class static_impl final : public rigid_static {
  public:
    // The core gets a reference to this object, which lets Bullet's callbacks go from a body to
    // the public actor. The actor must therefore stay where make placed it.
    static_impl(physics_impl& p, const transform& pose) : core(p, *this, false, pose) {}
    actor_base core;
    void release() override {
        core.release_all();
        destroy(core.sdk.found(), this);
    }
    actor_type type() const override { return actor_type::rigid_static; }
    bool is_kind_of(const char* n) const override {
        return n && (!std::strcmp(n, "PxRigidActor") || !std::strcmp(n, "PxActor") ||
                     !std::strcmp(n, "PxRigidStatic"));
    }
    scene* get_scene() const override;
    transform global_pose() const override { return core.pose(); }
    void set_global_pose(const transform& t, bool wake) override { core.set_pose(t, wake); }
    bool attach_shape(shape& s) override { return core.attach(static_cast<shape_impl&>(s)); }
    void detach_shape(shape& s, bool wake) override { core.detach(static_cast<shape_impl&>(s), wake); }
    uint32_t shape_count() const override { return uint32_t(core.shapes.size()); }
    uint32_t get_shapes(shape** out, uint32_t capacity, uint32_t start) const override {
        return copy_window(core.shapes, out, capacity, start, [](auto* e) { return e; });
    }
    bounds3 world_bounds() const override { return core.bounds(); }
    uint8_t actor_flags() const override { return core.actor_flags; }
    void set_actor_flag(actor_flag f, bool on) override {
        core.actor_flags = on ? (core.actor_flags | f) : (core.actor_flags & ~f);
    }
    const char* name() const override { return core.name; }
    void set_name(const char* n) override { core.name = n; }
};

class dynamic_impl final : public rigid_dynamic {
  public:
    dynamic_impl(physics_impl& p, const transform& pose) : core(p, *this, true, pose) {}
    actor_base core;

    void release() override;
    actor_type type() const override { return actor_type::rigid_dynamic; }
    bool is_kind_of(const char* n) const override {
        return n && (!std::strcmp(n, "PxRigidActor") || !std::strcmp(n, "PxActor") ||
                     !std::strcmp(n, "PxRigidDynamic") || !std::strcmp(n, "PxRigidBody"));
    }
    scene* get_scene() const override;
    transform global_pose() const override { return core.pose(); }
    void set_global_pose(const transform& t, bool wake) override { core.set_pose(t, wake); }
    bool attach_shape(shape& s) override { return core.attach(static_cast<shape_impl&>(s)); }
    void detach_shape(shape& s, bool wake) override { core.detach(static_cast<shape_impl&>(s), wake); }
    uint32_t shape_count() const override { return uint32_t(core.shapes.size()); }
    uint32_t get_shapes(shape** out, uint32_t capacity, uint32_t start) const override {
        return copy_window(core.shapes, out, capacity, start, [](auto* e) { return e; });
    }
    bounds3 world_bounds() const override { return core.bounds(); }
    uint8_t actor_flags() const override { return core.actor_flags; }
    void set_actor_flag(actor_flag f, bool on) override;
    const char* name() const override { return core.name; }
    void set_name(const char* n) override { core.name = n; }

    uint8_t body_flags() const override { return core.body_flags; }
    void set_body_flag(rigid_body_flag f, bool on) override;
    bool kinematic_target(transform* out) const override {
        // Once a step has taken the target there is nothing to report and the output stays as it
        // was. The same holds for an actor that is not kinematic.
        if (!core.kinematic() || !core.has_target) return false;
        *out = core.target;
        return true;
    }
    void set_kinematic_target(const transform& t) override;
    float mass() const override { return core.mass; }
    void set_mass(float m) override {
        core.mass = m;
        core.apply_mass();
    }
    vec3 linear_velocity() const override;
    vec3 angular_velocity() const override;
    void set_linear_velocity(const vec3& v, bool wake) override;
    void set_angular_velocity(const vec3& v, bool wake) override;
    void add_force(const vec3& f, bool impulse, bool wake) override;
    void add_force_at(const vec3& f, const vec3& world_point, bool impulse, bool wake) override;
    void add_torque(const vec3& t, bool impulse, bool wake) override;
    transform cmass_local_pose() const override { return core.cmass; }
    void set_cmass_local_pose(const transform& t) override { core.set_cmass(t); }
    // The value 0.32 is what is reported until a threshold is set; up to then Bullet's own speed
    // limits stay in force, as the negative sleep_energy makes apply_sleep_threshold return early.
    float sleep_threshold() const override { return core.sleep_energy < 0.0f ? 0.32f : core.sleep_energy; }
    void set_sleep_threshold(float e) override {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        // Negative input becomes 0, which makes both speed limits 0. No speed is below that, so
        // Bullet does not count such a body as resting.
        core.sleep_energy = std::isfinite(e) && e > 0.0f ? e : 0.0f;
        core.apply_sleep_threshold();
    }
    void solver_iteration_counts(uint32_t& position, uint32_t& velocity) const override {
        position = solver_position_;
        velocity = solver_velocity_;
    }
    void set_solver_iteration_counts(uint32_t position, uint32_t velocity) override {
        solver_position_ = position < 1 ? 1 : (position > 255 ? 255 : position);
        solver_velocity_ = velocity < 1 ? 1 : (velocity > 255 ? 255 : velocity);
    }
    uint32_t solver_position_ = 4, solver_velocity_ = 1;
    float max_angular_velocity() const override { return core.max_angular; }
    void set_max_angular_velocity(float w) override {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        core.max_angular = std::isfinite(w) && w > 0.0f ? w : 0.0f;
    }
    bool is_sleeping() const override;
    void put_to_sleep() override;
    void wake_up() override;
    void set_wake_counter(float seconds) override;
    // The engine's damping is a rate (velocity falls as exp(-d t)), unbounded; Bullet's is the share
    // lost a second, clamped to 1. The rate is kept as given and handed over as 1 - exp(-d).
    float linear_damping() const override { return linear_damping_; }
    void set_linear_damping(float d) override {
        linear_damping_ = d;
        apply_damping();
    }
    float angular_damping() const override { return angular_damping_; }
    void set_angular_damping(float d) override {
        angular_damping_ = d;
        apply_damping();
    }
    void apply_damping() {
        // Bullet multiplies velocity by (1 - share) to the power dt, which with this share is
        // exp(-d * dt), the engine's own law. A rate of 1 gives a share of about 0.632 and a rate
        // of 0.5 about 0.393; zero or less gives no damping.
        auto share = [](float d) { return d > 0.0f ? 1.0f - std::exp(-d) : 0.0f; };
        core.body->setDamping(share(linear_damping_), share(angular_damping_));
    }
    float linear_damping_ = 0.0f;
    float angular_damping_ = 0.0f;
};

void dynamic_impl::release() {
    core.release_all();
    destroy(core.sdk.found(), this);
}
scene* dynamic_impl::get_scene() const {
    return core.scene;
}
void dynamic_impl::set_actor_flag(actor_flag f, bool on) {
    core.actor_flags = on ? (core.actor_flags | f) : (core.actor_flags & ~f);
    if (f == actor_disable_gravity && core.dynamic) {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        int bf = core.body->getFlags();
        if (on) {
            // The flag keeps the world from handing the body its gravity when the body is added or
            // the scene's gravity changes. The gravity already stored in the body has to be
            // cleared separately, as the next line does.
            core.body->setFlags(bf | BT_DISABLE_WORLD_GRAVITY);
            core.body->setGravity(btVector3(0, 0, 0));
        } else {
            core.body->setFlags(bf & ~BT_DISABLE_WORLD_GRAVITY);
            // Outside a scene there is no gravity to read, so an earth-like default stands in;
            // readd sets the scene's own value when the body enters a world.
            core.body->setGravity(core.scene ? bt(core.scene->gravity()) : btVector3(0, -9.81f, 0));
        }
    }
}
void dynamic_impl::set_body_flag(rigid_body_flag f, bool on) {
    core.body_flags = on ? (core.body_flags | f) : (core.body_flags & ~f);
    if (f == body_kinematic) {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        int cf = core.body->getCollisionFlags();
        if (on) {
            core.body->setCollisionFlags(cf | btCollisionObject::CF_KINEMATIC_OBJECT);
            // A kinematic body must stay active: Bullet passes over sleeping bodies when it reads
            // motion states, and a target given to one would go unnoticed. readd sets this state
            // again whenever the body enters a world.
            core.body->setActivationState(DISABLE_DEACTIVATION);
            core.body->setLinearVelocity(btVector3(0, 0, 0));
            core.body->setAngularVelocity(btVector3(0, 0, 0));
        } else {
            core.body->setCollisionFlags(cf & ~btCollisionObject::CF_KINEMATIC_OBJECT);
            // The forced call is needed because Bullet's plain setActivationState does not leave
            // the state that disables deactivation. A target still waiting is dropped, since a
            // simulated body has no use for it.
            core.body->forceActivationState(ACTIVE_TAG);
            core.has_target = false;
        }
        // The hold ends here and rebuild takes its own. rebuild also runs apply_mass, which gives
        // a kinematic body zero mass or a simulated one its mass back.
        g = {};
        core.rebuild(); // the broadphase sees the new kind
    }
    if (f == body_enable_ccd) {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        core.apply_ccd();
    }
}
void dynamic_impl::set_kinematic_target(const transform& t) {
    if (!core.kinematic()) {
        core.sdk.found().errors().report_error(
            error_invalid_operation, "set_kinematic_target: the actor is not kinematic", __FILE__, __LINE__);
        return;
    }
    core.target = t;
    // The target waits here until the next step hands it to the motion state. A second call before
    // that step replaces the first, so the last one counts.
    core.has_target = true;
}
vec3 dynamic_impl::linear_velocity() const {
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    return to_px(core.body->getLinearVelocity());
}
vec3 dynamic_impl::angular_velocity() const {
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    return to_px(core.body->getAngularVelocity());
}
void dynamic_impl::set_linear_velocity(const vec3& v, bool wake) {
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    core.body->setLinearVelocity(bt(v));
    if (wake && !core.kinematic()) core.body->activate(true);
}
void dynamic_impl::set_angular_velocity(const vec3& v, bool wake) {
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    core.body->setAngularVelocity(bt(v));
    // Asks the next step to hold the spin to max_angular, before and after Bullet's solver. Until
    // then angular_velocity returns the value as given, even if it lies above the limit.
    core.spin_given = true;
    if (wake && !core.kinematic()) core.body->activate(true);
}
void dynamic_impl::add_force(const vec3& f, bool impulse, bool wake) {
    if (core.kinematic()) return;
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    // An impulse changes the velocity at once. A force is added to the body's running total, which
    // Bullet turns into velocity during the step and then clears.
    if (impulse)
        core.body->applyCentralImpulse(bt(f));
    else
        core.body->applyCentralForce(bt(f));
    if (wake) core.body->activate(true);
}
void dynamic_impl::add_force_at(const vec3& f, const vec3& world_point, bool impulse, bool wake) {
    // Forces do nothing to a kinematic body, so it is left alone and also not woken.
    if (core.kinematic()) return;
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    // Bullet takes the point relative to the centre of mass, where the Bullet body sits.
    const btVector3 rel = bt(world_point) - core.body->getCenterOfMassPosition();
    if (impulse)
        core.body->applyImpulse(bt(f), rel);
    else
        core.body->applyForce(bt(f), rel);
    core.spin_given = true;
    if (wake) core.body->activate(true);
}
void dynamic_impl::add_torque(const vec3& t, bool impulse, bool wake) {
    if (core.kinematic()) return;
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    if (impulse)
        core.body->applyTorqueImpulse(bt(t));
    else
        core.body->applyTorque(bt(t));
    core.spin_given = true;
    if (wake) core.body->activate(true);
}
bool dynamic_impl::is_sleeping() const {
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    // A kinematic body is reported as awake whatever Bullet's state says, in line with
    // gather_reports, which gives no sleep events for one.
    return !core.kinematic() && core.body->getActivationState() == ISLAND_SLEEPING;
}
void dynamic_impl::put_to_sleep() {
    if (core.kinematic()) return;
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    // The velocities are cleared first, so that a body woken later starts from rest and does not
    // go on with its old motion.
    core.body->setLinearVelocity(btVector3(0, 0, 0));
    core.body->setAngularVelocity(btVector3(0, 0, 0));
    core.body->setActivationState(ISLAND_SLEEPING);
}
void dynamic_impl::set_wake_counter(float seconds) {
    if (core.kinematic()) return;
    // The length of time is not kept: zero or less puts the body to sleep and a positive number
    // wakes it. After that Bullet's own rest timer decides when it sleeps again.
    if (seconds <= 0.0f) {
        put_to_sleep();
        return;
    }
    wake_up();
}
void dynamic_impl::wake_up() {
    if (core.kinematic()) return;
    std::unique_lock<world_lock> g;
    if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
    core.body->activate(true);
}

scene* static_impl::get_scene() const {
    return core.scene;
}

actor_base& core_of(rigid_actor& a) {
    // There are two actor classes in this layer, so an actor that is not dynamic is taken as
    // static without a further check. An implementation of rigid_actor from elsewhere must not be
    // passed in.
    if (rigid_dynamic* d = a.as_dynamic()) return static_cast<dynamic_impl*>(d)->core;
    return static_cast<static_impl&>(a).core;
}

rigid_static* physics_impl::create_rigid_static(const transform& pose) {
    return make<static_impl>(f_, *this, pose);
}
rigid_dynamic* physics_impl::create_rigid_dynamic(const transform& pose) {
    return make<dynamic_impl>(f_, *this, pose);
}

// ---- scene_impl -----------------------------------------------------------------------------

scene_impl::scene_impl(physics_impl& p, const scene_desc& d)
    : owner(p), desc_(d), flags_(d.flags), gravity_(d.gravity), dispatcher_(&config_, *this), filter_(*this),
      task_(*this) {
    user_data = d.user_data;
    // The filter's constant data is copied, so the caller's buffer may go after the scene is made.
    // An empty block is passed to the shader as null with size 0.
    if (d.filter_block && d.filter_block_size)
        block_.assign(static_cast<const uint8_t*>(d.filter_block),
                      static_cast<const uint8_t*>(d.filter_block) + d.filter_block_size);
    // The world is given the addresses of the dispatcher, broadphase, solver and configuration,
    // which are members of this object. That is why it is deleted in the destructor's body, before
    // those members go.
    world_ = new btSoftRigidDynamicsWorld(&dispatcher_, &broadphase_, &solver_, &config_);
    world_->setGravity(bt(gravity_));
    world_->getPairCache()->setOverlapFilterCallback(&filter_);
    // Friction and restitution follow the materials' combine modes (Bullet's hooks are process-wide:
    // set once, before any scene steps).
    static const bool rules_installed = [] {
        gCalculateCombinedFrictionCallback = &friction_rule;
        gCalculateCombinedRestitutionCallback = &restitution_rule;
        gContactAddedCallback = &contact_material_rule;
        return true;
    }();
    (void)rules_installed;
}

scene_impl::~scene_impl() {
    // A step may still be running on another thread, so its end is awaited before anything is
    // taken apart. Particle systems and cloths are taken out but stay alive for their owners; the
    // actors are destroyed.
    check_results(true);
    while (!particles_.empty())
        remove_particle_system(*particles_.back());
    drop_cloths();
    // Releasing an actor leads through release_all to remove_actor, which takes it off this list.
    // That is what ends the loop.
    while (!actors_.empty())
        actors_.back()->self.release();
    delete world_;
}

void scene_impl::release() {
    physics_impl& o = owner;
    // The scene leaves the SDK's list before it is destroyed, and the owner is held in a local
    // because the member goes with the object.
    o.forget(this);
    destroy(o.found(), this);
}

physics& scene_impl::sdk() const {
    return owner;
}

void scene_impl::readd(actor_base& a) {
    if (!a.body->getCollisionShape()) return;
    // Static, kinematic and dynamic bodies all take part in the pair filter, which decides alone.
    world_->addRigidBody(a.body, -1, -1);
    // Bullet gives a body the world's gravity when it is added; this puts the actor's own choice
    // in its place.
    if (a.dynamic && !a.kinematic())
        a.body->setGravity((a.actor_flags & actor_disable_gravity) ? btVector3(0, 0, 0) : bt(gravity_));
    if (a.kinematic()) a.body->setActivationState(DISABLE_DEACTIVATION);
    // Joints come after the body, because joint_core::ready asks for a broadphase handle on both
    // sides. If the other actor is not in yet, the joint stays out until that one enters.
    joints_enter(a);
}

bool scene_impl::add_actor(rigid_actor& r) {
    actor_base& a = core_of(r);
    if (a.scene) {
        owner.found().errors().report_error(error_invalid_operation, "add_actor: the actor is in a scene",
                                            __FILE__, __LINE__);
        return false;
    }
    std::lock_guard<world_lock> g(world_mutex);
    // The scene is set before readd, since joints entering with the body compare their actors'
    // scene with their own. An actor without shapes is listed here, and its body follows when the
    // first shape is attached.
    a.scene = this;
    a.reported_awake = false;
    actors_.push_back(&a);
    if (!a.shapes.empty()) readd(a);
    return true;
}

void scene_impl::end_pairs_of(actor_base& a, shape_impl* only) {
    // The callers already hold this lock to write, so this is a nested level. The reports are
    // queued and not delivered here, which keeps the event callback out of the middle of a
    // removal.
    std::lock_guard<world_lock> g(world_mutex);
    for (auto it = touching_.begin(); it != touching_.end();) {
        touch_state& t = it->second;
        // Finds which side of the pair is leaving: 0, 1, or -1 when the pair does not involve this
        // actor. With a shape given, pairs recorded for another of the actor's shapes are kept.
        const int side = t.actors[0] == &a ? 0 : t.actors[1] == &a ? 1 : -1;
        if (side < 0 || (only && t.shapes[side] != only)) {
            ++it;
            continue;
        }
        if (t.trigger) {
            if (t.flags & pair_notify_touch_lost) {
                trigger_pair tp;
                // The trigger shape is reported first.
                const int trig = (t.shapes[0]->flags() & shape_trigger) ? 0 : 1;
                tp.trigger_shape = t.shapes[trig];
                tp.other_shape = t.shapes[1 - trig];
                tp.status = pair_notify_touch_lost;
                // The flag tells the listener which of the two shapes was removed, so that it does
                // not use that one: it may be destroyed before the report is delivered by the next
                // fetch.
                tp.flags = side == trig ? trigger_removed_shape_trigger : trigger_removed_shape_other;
                removed_triggers_.push_back(tp);
            }
        } else if (t.flags & pair_notify_touch_lost) {
            pending_contact pc;
            pc.header.actors[0] = &t.actors[0]->self;
            pc.header.actors[1] = &t.actors[1]->self;
            // The header flag says that the whole actor left. When a single shape is detached the
            // actor is still there, and just the pair's shape flag is set.
            if (!only) pc.header.flags = side == 0 ? header_removed_actor_0 : header_removed_actor_1;
            pc.pair.shapes[0] = t.shapes[0];
            pc.pair.shapes[1] = t.shapes[1];
            pc.pair.flags = side == 0 ? contact_removed_shape_0 : contact_removed_shape_1;
            pc.pair.events = pair_notify_touch_lost;
            removed_contacts_.push_back(pc);
        }
        it = touching_.erase(it);
    }
}

void scene_impl::remove_actor(rigid_actor& r, bool wake_touching) {
    actor_base& a = core_of(r);
    if (a.scene != this) return;
    std::lock_guard<world_lock> g(world_mutex);
    // Pairs end before the body leaves, while the actor's shapes and its body are still in place.
    end_pairs_of(a, nullptr);
    if (wake_touching && a.body->getBroadphaseHandle()) {
        // Bodies resting on this one must not stay asleep in the air.
        btVector3 lo, hi;
        // The test is on boxes and not on real contacts, so a body that is close by may be woken
        // without need. That costs a little work; a body left asleep with its support gone would
        // hang.
        a.body->getAabb(lo, hi);
        for (int i = 0; i < world_->getNumCollisionObjects(); ++i) {
            btCollisionObject* o = world_->getCollisionObjectArray()[i];
            if (o == a.body || o->isStaticOrKinematicObject()) continue;
            btVector3 olo, ohi;
            o->getCollisionShape()->getAabb(o->getWorldTransform(), olo, ohi);
            if (TestAabbAgainstAabb2(lo, hi, olo, ohi)) o->activate(true);
        }
    }
    joints_leave(a);
    if (a.body->getBroadphaseHandle()) world_->removeRigidBody(a.body);
    actors_.erase(std::remove(actors_.begin(), actors_.end(), &a), actors_.end());
    // The list of active transforms is read by callers between steps, so an entry for an actor
    // that may be destroyed next has to go now.
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [&](const active_transform& t) { return t.actor == &a.self; }),
                  active_.end());
    // Cleared last: from here on the actor's methods take no world lock, as they look at this
    // pointer to decide.
    a.scene = nullptr;
}

pair_decision scene_impl::decide(const actor_base& a, const actor_base& b) const {
    pair_decision d;
    // Without a shader, pairs pass with the default contact flags, and the first shapes stand for
    // the actors. An actor without shapes gives null here.
    if (!desc_.shader) {
        d.allowed = true;
        d.flags = pair_contact_default;
        d.shapes[0] = a.shapes.empty() ? nullptr : a.shapes[0];
        d.shapes[1] = b.shapes.empty() ? nullptr : b.shapes[0];
        return d;
    }
    for (shape_impl* sa : a.shapes) {
        // A shape with neither the simulation nor the trigger bit takes no part in contacts, so
        // the shader is not asked about it. Such a shape can still be found by the query filter.
        if (!(sa->flags() & (shape_simulation | shape_trigger))) continue;
        for (shape_impl* sb : b.shapes) {
            if (!(sb->flags() & (shape_simulation | shape_trigger))) continue;
            uint32_t flags = 0;
            const uint16_t f =
                desc_.shader(a.filter_attributes(*sa), sa->simulation_filter(), b.filter_attributes(*sb),
                             sb->simulation_filter(), flags, block_.empty() ? nullptr : block_.data(),
                             uint32_t(block_.size()));
            // A killed or suppressed shape pair is passed over and the search goes on. If shape 0
            // against shape 0 is killed and shape 0 against shape 1 passes, the flags of the
            // second stand for the two actors and later pairs are not asked about.
            if (f & (filter_kill | filter_suppress)) continue;
            d.allowed = true;
            d.flags = flags;
            d.shapes[0] = sa;
            d.shapes[1] = sb;
            d.trigger = ((sa->flags() | sb->flags()) & shape_trigger) != 0;
            return d;
        }
    }
    return d;
}

// Bullet asks this when two boxes begin to overlap, and then keeps the pair while they do. A
// change that should alter the answer, such as a new body kind, therefore needs the body to leave
// and re-enter the world, as rebuild does.
bool overlap_filter::needBroadphaseCollision(btBroadphaseProxy* pa, btBroadphaseProxy* pb) const {
    const auto* oa = static_cast<btCollisionObject*>(pa->m_clientObject);
    const auto* ob = static_cast<btCollisionObject*>(pb->m_clientObject);
    const auto* a = static_cast<const actor_base*>(oa->getUserPointer());
    const auto* b = static_cast<const actor_base*>(ob->getUserPointer());
    if (!a || !b) return false;
    // Two static bodies never meet; a kinematic body meets static ones only when kinematic pairs
    // are on (the filter decides).
    if (!a->dynamic && !b->dynamic) return false;
    if ((!a->dynamic || a->kinematic()) && (!b->dynamic || b->kinematic()) &&
        !(scene_.flags() & scene_enable_kinematic_pairs) && (a->kinematic() && b->kinematic()))
        return false;
    return scene_.decide(*a, *b).allowed;
}

bool dispatcher_impl::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
    // Asked in the step for pairs the broadphase has kept. Two resting bodies need no new
    // contacts; as soon as one of them is awake the pair is worked on again.
    if (!a->isActive() && !b->isActive()) return false;
    // Bodies of a joint that has collision off.
    if (!a->checkCollideWith(b)) return false;
    return a->getUserPointer() && b->getUserPointer();
}

bool dispatcher_impl::needsResponse(const btCollisionObject* a, const btCollisionObject* b) {
    const auto* aa = static_cast<const actor_base*>(a->getUserPointer());
    const auto* bb = static_cast<const actor_base*>(b->getUserPointer());
    if (!aa || !bb) return false;
    // Contacts between two bodies that cannot be pushed are still found, so they can be reported,
    // but the solver is spared them.
    if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject()) return false;
    const pair_decision d = scene_.decide(*aa, *bb);
    // Without the solve flag the pair keeps its contacts and no force comes of them. This is how a
    // pair can be reported as touching while its bodies pass through each other.
    return d.allowed && (d.flags & pair_solve_contact);
}

void step_task::run() {
    scene_.run_step();
}
// The task is a member of the scene and is submitted again for the next step, so there is nothing
// to free when the dispatcher is done with it.
void step_task::release() {}

bool scene_impl::simulate(float dt) {
    // A step has to be fetched before the next one starts: dt_ and the report lists belong to a
    // single step.
    if (in_flight_.load()) {
        owner.found().errors().report_error(error_invalid_operation, "simulate: a step is in flight",
                                            __FILE__, __LINE__);
        return false;
    }
    dt_ = dt;
    // done_ is lowered before in_flight_ is raised, so that a thread waiting in check_results
    // cannot take the previous step's end for this one's. Without a dispatcher the step runs here,
    // and its results are ready when simulate returns.
    done_.store(false);
    in_flight_.store(true);
    if (desc_.dispatcher)
        desc_.dispatcher->submit_task(task_);
    else
        task_.run();
    return true;
}

const std::vector<scene_impl::kept_bounds>& scene_impl::bounds_since_last_write() const {
    // One is added so that a stamp of 0 can mean that no bounds were taken yet. A world with no
    // ended write hold asks for stamp 1, and the first reader finds 0 and fills the list.
    const uint64_t stamp = world_mutex.holds() + 1;
    if (kept_bounds_stamp_.load(std::memory_order_acquire) != stamp) {
        std::lock_guard<std::mutex> g(kept_bounds_lock_);
        // Tested again under the mutex: of several readers that saw an old stamp, the first
        // refills the list and the others find it done. Refilling twice would clear the list while
        // the first reader is already walking it.
        if (kept_bounds_stamp_.load(std::memory_order_relaxed) != stamp) {
            kept_bounds_.clear();
            kept_bounds_.reserve(actors_.size());
            for (actor_base* a : actors_)
                kept_bounds_.push_back({a, a->bounds_held(), a->dynamic});
            // The stamp is stored after the list is complete. A reader that sees it through the
            // acquiring load above then sees the whole list, without taking the mutex. The shared
            // world hold keeps the stamp valid until the reader is done.
            kept_bounds_stamp_.store(stamp, std::memory_order_release);
        }
    }
    return kept_bounds_;
}

void scene_impl::run_step() {
    {
        std::lock_guard<world_lock> g(world_mutex);
        // Kinematic targets: Bullet derives the body's velocity from its motion state.
        for (actor_base* a : actors_) {
            // Targets are handed over in the Bullet body's terms, with the centre of mass
            // included. One used here is cleared, so a body without a new target takes the other
            // branch, keeps its place and comes to rest.
            if (a->kinematic() && a->has_target) {
                a->motion.setWorldTransform(a->to_body(a->target));
                a->has_target = false;
            } else if (a->kinematic()) {
                a->motion.setWorldTransform(a->body->getWorldTransform());
            }
        }
        // With a dt of 0 or less nothing is moved, yet the reports are still gathered below, so
        // such a call refreshes the active transforms and events.
        if (dt_ > 0.0f) step_cloths_before();
        if (dt_ > 0.0f) joints_follow_step(*world_, dt_);
        // The spin cap holds for the velocity a given spin starts the step with and leaves it.
        const auto cap_spins = [this](bool after) {
            for (actor_base* a : actors_)
                if (a->spin_given && a->dynamic && !a->kinematic()) {
                    a->cap_spin();
                    if (after) a->spin_given = false;
                }
        };
        if (dt_ > 0.0f) cap_spins(false);
        // Zero substeps makes Bullet take a single step of exactly dt. With substeps it would cut
        // time into fixed pieces and interpolate, and the results would no longer match the dt the
        // joints were set for.
        if (dt_ > 0.0f) world_->stepSimulation(dt_, 0, dt_);
        if (dt_ > 0.0f) cap_spins(true);
        if (dt_ > 0.0f) step_cloths_after(dt_);
        if (dt_ > 0.0f) step_particles(dt_);
        gather_reports();
    }
    // The storing side of the pair with check_results: a thread that sees true also sees the lists
    // written by gather_reports. It comes after the world hold has ended, so a fetch does not wait
    // on this thread for the lock.
    done_.store(true, std::memory_order_release);
}

void scene_impl::gather_reports() {
    // A new number for this pass marks the pairs seen below, which saves clearing a flag in every
    // entry first.
    ++pass_;
    woken_.clear();
    slept_.clear();
    contacts_.clear();
    points_.clear();
    triggers_.clear();
    active_.clear();
    simulation_statistics st;
    for (actor_base* a : actors_) {
        if (!a->dynamic) {
            ++st.static_bodies;
            continue;
        }
        ++st.dynamic_bodies;
        const bool awake = a->body->isActive();
        if (awake) {
            if (a->kinematic())
                ++st.active_kinematic_bodies;
            else
                ++st.active_dynamic_bodies;
            active_.push_back({&a->self, a->self.user_data, a->from_body(a->body->getWorldTransform())});
        }
        // An event goes out when the state differs from the last one reported, so a body that
        // stays awake for 100 steps is reported once. Kinematic bodies are left out because they
        // are kept active.
        if (!a->kinematic() && awake != a->reported_awake) {
            (awake ? woken_ : slept_).push_back(&a->self);
            a->reported_awake = awake;
        }
    }
    // Touching pairs: one entry per actor pair, whatever the number of manifolds between them.
    btDispatcher* disp = world_->getDispatcher();
    for (int i = 0; i < disp->getNumManifolds(); ++i) {
        btPersistentManifold* m = disp->getManifoldByIndexInternal(i);
        auto* a = static_cast<actor_base*>(const_cast<void*>(m->getBody0()->getUserPointer()));
        auto* b = static_cast<actor_base*>(const_cast<void*>(m->getBody1()->getUserPointer()));
        if (!a || !b) continue;
        int touching_point = -1;
        for (int p = 0; p < m->getNumContacts(); ++p)
            if (m->getContactPoint(p).getDistance() <= 0.005f) {
                touching_point = p;
                break;
            }
        if (touching_point < 0) continue;
        // The lower address goes first, so that a pair has the same key whichever body Bullet puts
        // first in the manifold. From here on a and b may be the reverse of body 0 and body 1.
        if (a > b) std::swap(a, b);
        const touch_key key{a, b};
        auto it = touching_.find(key);
        const bool is_new = it == touching_.end();
        if (is_new) {
            // The filter is asked when a pair starts touching, and its flags are kept in the entry
            // for as long as the touch lasts. A filter change in between shows at the next new
            // touch.
            const pair_decision d = decide(*a, *b);
            if (!d.allowed) continue;
            touch_state t;
            t.actors[0] = a;
            t.actors[1] = b;
            const btManifoldPoint& mp = m->getContactPoint(touching_point);
            // Tells whether the sort above turned the two round. If so, the manifold's index 1
            // belongs to a and index 0 to b; mixing them up would look a child up in the wrong
            // compound.
            const bool swapped = static_cast<const actor_base*>(m->getBody0()->getUserPointer()) != a;
            t.shapes[0] = a->child_shape(swapped ? mp.m_index1 : mp.m_index0);
            t.shapes[1] = b->child_shape(swapped ? mp.m_index0 : mp.m_index1);
            if (!t.shapes[0] || !t.shapes[1]) continue;
            t.trigger = ((t.shapes[0]->flags() | t.shapes[1]->flags()) & shape_trigger) != 0;
            t.flags = d.flags;
            it = touching_.emplace(key, t).first;
        }
        touch_state& t = it->second;
        // Two compounds may have several manifolds. The first touching one marks the pair for this
        // pass, and the rest neither count in the statistics nor add a second report.
        if (t.seen == pass_) continue; // another manifold of the same pair
        t.seen = pass_;
        const uint32_t ga = uint32_t(t.shapes[0]->get_geometry_type());
        const uint32_t gb = uint32_t(t.shapes[1]->get_geometry_type());
        // The smaller type number is the first index, so a sphere on a box and a box on a sphere
        // are counted in the same cell and half of the table stays zero.
        const uint32_t lo = std::min(ga, gb), hi = std::max(ga, gb);
        if (lo < geometry_type_count && hi < geometry_type_count) {
            if (t.trigger)
                ++st.trigger_pairs[lo][hi];
            else if (t.flags & pair_detect_ccd_contact)
                ++st.ccd_pairs[lo][hi];
            else
                ++st.discrete_pairs[lo][hi];
        }
        // The statistics above count a pair in every pass, while the reports below are for the
        // pass in which the touch began.
        if (!is_new) continue;
        if (t.trigger) {
            if (t.flags & pair_notify_touch_found) {
                trigger_pair tp;
                const int trig = (t.shapes[0]->flags() & shape_trigger) ? 0 : 1;
                tp.trigger_shape = t.shapes[trig];
                tp.other_shape = t.shapes[1 - trig];
                tp.status = pair_notify_touch_found;
                triggers_.push_back(tp);
            }
        } else if (t.flags & pair_notify_touch_found) {
            pending_contact pc;
            pc.header.actors[0] = &a->self;
            pc.header.actors[1] = &b->self;
            pc.pair.shapes[0] = t.shapes[0];
            pc.pair.shapes[1] = t.shapes[1];
            pc.pair.events = pair_notify_touch_found;
            pc.first_point = uint32_t(points_.size());
            if (t.flags & pair_notify_contact_points) {
                const bool swapped = static_cast<const actor_base*>(m->getBody0()->getUserPointer()) != a;
                for (int p = 0; p < m->getNumContacts(); ++p) {
                    const btManifoldPoint& mp = m->getContactPoint(p);
                    // Positions are taken on a's surface and the normal is turned to point from b
                    // to a, to match the order of actors in the report. With the sides swapped, a
                    // is Bullet's B, hence the other point and the opposite sign.
                    contact_point cp;
                    cp.position = to_px(swapped ? mp.getPositionWorldOnB() : mp.getPositionWorldOnA());
                    cp.separation = mp.getDistance();
                    // Bullet's normal points from B to A.
                    cp.normal = to_px(swapped ? -mp.m_normalWorldOnB : mp.m_normalWorldOnB);
                    points_.push_back(cp);
                }
                pc.pair.point_count = uint32_t(points_.size()) - pc.first_point;
            }
            contacts_.push_back(pc);
        }
    }
    // Pairs not seen this pass stopped touching.
    for (auto it = touching_.begin(); it != touching_.end();) {
        touch_state& t = it->second;
        // A stamp from an earlier pass means that no touching manifold was found this time. The
        // report is written before the entry is erased, as it reads the shapes from it.
        if (t.seen == pass_) {
            ++it;
            continue;
        }
        if (t.trigger) {
            if (t.flags & pair_notify_touch_lost) {
                trigger_pair tp;
                const int trig = (t.shapes[0]->flags() & shape_trigger) ? 0 : 1;
                tp.trigger_shape = t.shapes[trig];
                tp.other_shape = t.shapes[1 - trig];
                tp.status = pair_notify_touch_lost;
                triggers_.push_back(tp);
            }
        } else if (t.flags & pair_notify_touch_lost) {
            pending_contact pc;
            pc.header.actors[0] = &t.actors[0]->self;
            pc.header.actors[1] = &t.actors[1]->self;
            pc.pair.shapes[0] = t.shapes[0];
            pc.pair.shapes[1] = t.shapes[1];
            pc.pair.events = pair_notify_touch_lost;
            contacts_.push_back(pc);
        }
        it = touching_.erase(it);
    }
    stats_ = st;
}

bool scene_impl::check_results(bool block) {
    // Returns false when no step was started, even with block set, since there is nothing to wait
    // for. A waiting caller gives up its time slice and looks again until the step is done.
    if (!in_flight_.load()) return false;
    while (!done_.load(std::memory_order_acquire)) {
        if (!block) return false;
        std::this_thread::yield();
    }
    return true;
}

bool scene_impl::fetch_results(bool block) {
    if (!check_results(block)) return false;
    in_flight_.store(false);
    // The number of steps fetched so far. It goes up even when there is no event callback, so a
    // reader can tell from it whether new results have come.
    timestamp_.fetch_add(1, std::memory_order_acq_rel);
    simulation_event_callback* cb = desc_.event_callback;
    std::vector<pending_contact> removed;
    std::vector<trigger_pair> removed_t;
    {
        // The queues of removal reports are emptied into locals under the lock, and the callbacks
        // run after it is released. A callback that removes an actor then adds to the queue for
        // the next fetch and does not disturb the loops below.
        std::lock_guard<world_lock> g(world_mutex);
        removed.swap(removed_contacts_);
        removed_t.swap(removed_triggers_);
    }
    if (!cb) return true;
    // Wake and sleep come first, then contacts, then triggers; for the last two, reports from
    // removals go out before those of the step.
    if (!woken_.empty()) cb->on_wake(woken_.data(), uint32_t(woken_.size()));
    if (!slept_.empty()) cb->on_sleep(slept_.data(), uint32_t(slept_.size()));
    for (pending_contact& pc : removed)
        cb->on_contact(pc.header, &pc.pair, 1);
    for (pending_contact& pc : contacts_) {
        // The index becomes a pointer here, now that points_ has stopped growing. Reports with no
        // points keep the pointer they were made with.
        if (pc.pair.point_count) pc.pair.points = points_.data() + pc.first_point;
        cb->on_contact(pc.header, &pc.pair, 1);
    }
    if (!removed_t.empty()) cb->on_trigger(removed_t.data(), uint32_t(removed_t.size()));
    if (!triggers_.empty()) cb->on_trigger(triggers_.data(), uint32_t(triggers_.size()));
    return true;
}

// ---- particle systems -----------------------------------------------------------------------

class particle_system_impl final : public particle_system {
  public:
    // Storage for the full number of particles is made at once, so slots do not move when
    // particles come and go. The bitmap has one bit a slot, rounded up to whole words: 100
    // particles take 4 words.
    particle_system_impl(foundation& f, uint32_t max, bool fluid)
        : f_(f), fluid_(fluid), max_(max), positions_(max), velocities_(max), pushes_(max),
          valid_((max + 31) / 32) {
        base_flags_ = particle_enabled;
        read_flags_ = particle_read_position;
    }
    ~particle_system_impl() override {
        // The scene steps the systems on its list through bare pointers, so a system must be off
        // the list before it goes.
        if (scene_) scene_->remove_particle_system(*this);
    }
    void release() override { destroy(f_, this); }
    bool is_fluid() const override { return fluid_; }
    scene* get_scene() const override;
    uint32_t max_particles() const override { return max_; }
    const particle_settings& settings() const override { return settings_; }
    void set_settings(const particle_settings& s) override { settings_ = s; }
    uint32_t base_flags() const override { return base_flags_; }
    void set_base_flag(particle_base_flag f, bool on) override {
        base_flags_ = on ? base_flags_ | f : base_flags_ & ~f;
    }
    uint32_t read_flags() const override { return read_flags_; }
    void set_read_flag(particle_read_flag f, bool on) override {
        read_flags_ = on ? read_flags_ | f : read_flags_ & ~f;
    }
    uint8_t actor_flags() const override { return actor_flags_; }
    void set_actor_flag(actor_flag f, bool on) override {
        actor_flags_ = uint8_t(on ? actor_flags_ | f : actor_flags_ & ~f);
    }
    filter_data simulation_filter() const override { return filter_; }
    void set_simulation_filter(const filter_data& d) override { filter_ = d; }

    bool create_particles(uint32_t count, const uint32_t* indices, uint32_t istride, const vec3* positions,
                          uint32_t pstride, const vec3* velocities, uint32_t vstride) override {
        // The slots are checked before anything is written, so a call refused for a taken or
        // out-of-range slot leaves the system as it was.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t slot = at<uint32_t>(indices, istride, i);
            if (slot >= max_ || is_valid(slot)) return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t slot = at<uint32_t>(indices, istride, i);
            positions_[slot] = at<vec3>(positions, pstride, i);
            velocities_[slot] = velocities ? at<vec3>(velocities, vstride, i) : vec3{};
            pushes_[slot] = {};
            // Slot 40 is bit 8 of word 1. range_ is one past the highest slot in use, which lets
            // the loops over particles stop early: with slots 0 and 3 taken it is 4.
            valid_[slot / 32] |= 1u << (slot % 32);
            range_ = std::max(range_, slot + 1);
            ++count_;
        }
        bounds_stale_ = true;
        return true;
    }
    void release_particles(uint32_t count, const uint32_t* indices, uint32_t istride) override {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t slot = at<uint32_t>(indices, istride, i);
            // Slots that are free or out of range are passed over, so releasing a slot twice
            // lowers the count once.
            if (slot >= max_ || !is_valid(slot)) continue;
            valid_[slot / 32] &= ~(1u << (slot % 32));
            --count_;
        }
        // The range shrinks past free slots at the end. With slots 0 and 3 in use, releasing 3
        // takes it from 4 down to 1; releasing 0 leaves it at 4, with a hole the bitmap shows.
        while (range_ && !is_valid(range_ - 1))
            --range_;
        bounds_stale_ = true;
    }
    const particle_read_data& lock_read_data() override {
        // Nothing is copied: the pointers lead to the system's own arrays. Slots below valid_range
        // may be free, so a reader has to test the bitmap. Velocities are null unless their read
        // flag is set.
        read_.valid_count = count_;
        read_.valid_range = range_;
        read_.valid_bitmap = valid_.data();
        read_.positions = positions_.data();
        read_.velocities = (read_flags_ & particle_read_velocity) ? velocities_.data() : nullptr;
        return read_;
    }
    void unlock_read_data() override {}
    void add_forces(uint32_t count, const uint32_t* indices, uint32_t istride, const vec3* forces,
                    uint32_t fstride, force_mode mode) override {
        const float m = settings_.particle_mass > 0 ? settings_.particle_mass : 1.0f;
        // Forces and accelerations go to the next step's acceleration, impulses and velocity
        // changes to its velocity; forces and impulses per unit of mass (times 1 changes nothing).
        const bool to_velocity = mode == force_mode::impulse || mode == force_mode::velocity_change;
        const float k = mode == force_mode::force || mode == force_mode::impulse ? 1.0f / m : 1.0f;
        // Picks the field once for the whole call. With a particle mass of 2, a force of 10 adds 5
        // to the acceleration and an impulse of 10 adds 5 to the velocity. Pushes add up until the
        // next step uses and clears them.
        vec3 push::*target = to_velocity ? &push::velocity : &push::acceleration;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t slot = at<uint32_t>(indices, istride, i);
            if (slot >= max_ || !is_valid(slot)) continue;
            vec3& t = pushes_[slot].*target;
            t = t + at<vec3>(forces, fstride, i) * k;
        }
    }
    // Kept from the last change of the particles: readers ask every step, particles move once.
    bounds3 world_bounds() const override {
        if (bounds_stale_) {
            // The box starts inside out, so the first particle sets both corners. Without
            // particles it stays that way, with the minimum above the maximum, and a caller must
            // expect that.
            const float big = 3.4028235e38f;
            bounds3 b{{big, big, big}, {-big, -big, -big}};
            for (uint32_t i = 0; i < range_; ++i)
                if (is_valid(i)) grow(b, positions_[i]);
            bounds_ = b;
            bounds_stale_ = false;
        }
        return bounds_;
    }

    void step(float dt, const vec3& gravity, btCollisionWorld& world);
    scene_impl* scene_ = nullptr;

  private:
    struct push {
        vec3 acceleration, velocity;
    };
    template <class T> static const T& at(const T* base, uint32_t stride, uint32_t i) {
        // The stride is in bytes, which lets callers pass fields from the middle of their own
        // structs. A stride of 0 repeats the first entry, giving one force or velocity to the
        // whole batch.
        return *reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + size_t(stride) * i);
    }
    bool is_valid(uint32_t slot) const { return (valid_[slot / 32] >> (slot % 32)) & 1; }
    static void grow(bounds3& b, const vec3& p) {
        b.minimum = {std::min(b.minimum.x, p.x), std::min(b.minimum.y, p.y), std::min(b.minimum.z, p.z)};
        b.maximum = {std::max(b.maximum.x, p.x), std::max(b.maximum.y, p.y), std::max(b.maximum.z, p.z)};
    }

    foundation& f_;
    const bool fluid_;
    const uint32_t max_;
    particle_settings settings_;
    uint32_t base_flags_ = 0, read_flags_ = 0;
    uint8_t actor_flags_ = 0;
    filter_data filter_;
    std::vector<vec3> positions_, velocities_;
    std::vector<push> pushes_;
    std::vector<uint32_t> valid_;
    uint32_t count_ = 0, range_ = 0;
    particle_read_data read_;
    mutable bounds3 bounds_;
    mutable bool bounds_stale_ = true;
};

// The static shapes a particle's motion meets.
struct particle_ray final : btCollisionWorld::ClosestRayResultCallback {
    particle_ray(const btVector3& a, const btVector3& b) : ClosestRayResultCallback(a, b) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const auto* a = static_cast<const actor_base*>(o->getUserPointer());
        // Particles collide with static actors alone: dynamic and kinematic bodies both have the
        // dynamic mark and are passed over. Objects without an actor, such as cloths, are skipped
        // too.
        return a && !a->dynamic;
    }
};

void particle_system_impl::step(float dt, const vec3& gravity, btCollisionWorld& world) {
    // A system that is switched off keeps its pushes along with its positions, and they take
    // effect in the first step after it is switched on again.
    if (!(base_flags_ & particle_enabled)) return;
    const vec3 g = (actor_flags_ & actor_disable_gravity) ? vec3{} : gravity;
    const vec3 base = g + settings_.external_acceleration;
    // This form stays between 0 and 1 however large the damping or dt, so damping cannot reverse
    // the motion. Damping 0.5 with dt 0.1 gives 1 / 1.05, about 0.95.
    const float keep = settings_.damping > 0 ? 1.0f / (1.0f + settings_.damping * dt) : 1.0f;
    const float max_motion = settings_.max_motion_distance > 0 ? settings_.max_motion_distance : 3.4e38f;
    const bool collide = world.getNumCollisionObjects() > 0;
    bounds_stale_ = true;
    for (uint32_t i = 0; i < range_; ++i) {
        if (!is_valid(i)) continue;
        push& p = pushes_[i];
        vec3 v = (velocities_[i] + p.velocity + (base + p.acceleration) * dt) * keep;
        // The pushes have gone into the velocity and are cleared, so that a force acts for one
        // step.
        p = {};
        vec3 motion = v * dt;
        const float len = length(motion);
        // The clamp shortens the way moved in this step and leaves the velocity alone. A particle
        // at speed 10 with dt 0.1 and a limit of 0.5 moves 0.5 and still has speed 10.
        if (len > max_motion) motion = motion * (max_motion / len);
        const vec3 from = positions_[i], to = from + motion;
        if (collide && len > 0) {
            // The ray reaches the rest offset past the motion, so a resting particle stays put.
            const float reach = std::min(len, max_motion);
            particle_ray ray(bt(from), bt(to + motion * (settings_.rest_offset / reach)));
            world.rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
            if (ray.hasHit()) {
                const vec3 n = normalized(to_px(ray.m_hitNormalWorld));
                // The particle is put at the rest offset from the surface, and the rest of its
                // motion for this step is given up.
                positions_[i] = to_px(ray.m_hitPointWorld) + n * settings_.rest_offset;
                // Splits the velocity into the part along the normal and the part along the
                // surface. For v = (3, -4, 0), normal (0, 1, 0), friction 0.5 and restitution 0.25
                // the parts are (0, -4, 0) and (3, 0, 0), and the result is (1.5, 1, 0).
                const vec3 vn = n * dot(v, n), vt = v - vn;
                velocities_[i] = vt * (1.0f - settings_.dynamic_friction) - vn * settings_.restitution;
                continue;
            }
        }
        positions_[i] = to;
        velocities_[i] = v;
    }
}

scene* particle_system_impl::get_scene() const {
    return scene_;
}

bool scene_impl::add_particle_system(particle_system& p) {
    auto& impl = static_cast<particle_system_impl&>(p);
    // A system is stepped by one scene at a time. It must be taken out of its scene before another
    // may have it; the refusal leaves it where it is.
    if (impl.scene_) {
        owner.found().errors().report_error(
            error_invalid_operation, "add_particle_system: the system is in a scene", __FILE__, __LINE__);
        return false;
    }
    std::lock_guard<world_lock> g(world_mutex);
    impl.scene_ = this;
    particles_.push_back(&p);
    return true;
}

void scene_impl::remove_particle_system(particle_system& p) {
    auto& impl = static_cast<particle_system_impl&>(p);
    if (impl.scene_ != this) return;
    std::lock_guard<world_lock> g(world_mutex);
    impl.scene_ = nullptr;
    particles_.erase(std::remove(particles_.begin(), particles_.end(), &p), particles_.end());
}

void scene_impl::step_particles(float dt) {
    for (particle_system* p : particles_)
        static_cast<particle_system_impl*>(p)->step(dt, gravity_, *world_);
}

particle_system* physics_impl::create_particle_system(uint32_t max_particles, bool fluid) {
    if (max_particles == 0 || max_particles > 65535) {
        f_.errors().report_error(error_invalid_parameter, "create_particle_system: count out of range",
                                 __FILE__, __LINE__);
        return nullptr;
    }
    return make<particle_system_impl>(f_, f_, max_particles, fluid);
}

// ---- cloth ----------------------------------------------------------------------------------

class cloth_impl final : public cloth {
  public:
    cloth_impl(foundation& f, const transform& pose, const cooked_cloth_view& fabric, const cloth_particle* p,
               uint32_t count, uint32_t flags)
        : f_(f), flags_(flags), acc_(count) {
        // Gravity goes in as a force per node with the accelerations, so the flag decides per cloth.
        info_.m_gravity.setZero();
        // The cloth has its own world info and does not use the one in the dynamics world. The
        // broadphase and dispatcher in it are filled in by enter.
        info_.m_sparsesdf.Initialize();
        std::vector<btVector3> x(count);
        std::vector<btScalar> m(count);
        const btTransform t = bt(pose);
        for (uint32_t i = 0; i < count; ++i) {
            // The pose is applied once, here. From then on the nodes are in world coordinates,
            // which is also what get_particles returns and set_particles expects.
            x[i] = t * bt(p[i].position);
            // Callers give inverse weights, Bullet wants masses: an inverse weight of 4 is a mass
            // of 0.25. Zero or less means pinned, which Bullet writes as mass 0, and the static
            // flag pins the whole cloth.
            m[i] = (flags & cloth_static) || p[i].inv_weight <= 0 ? 0 : 1.0f / p[i].inv_weight;
        }
        body_ = new btSoftBody(&info_, int(count), x.data(), m.data());
        for (uint32_t c = 0; c < fabric.constraint_count; ++c) {
            // A record is 8 bytes: two 16-bit particle numbers and a float. It is read with
            // memcpy, as the fabric bytes need not be aligned for those types.
            const uint8_t* r = fabric.constraints + size_t(c) * 8;
            uint16_t a, b;
            float rest;
            std::memcpy(&a, r, 2);
            std::memcpy(&b, r + 2, 2);
            std::memcpy(&rest, r + 4, 4);
            body_->appendLink(a, b);
            body_->m_links[body_->m_links.size() - 1].m_rl = rest;
        }
        bool bending = false;
        for (const cloth_flag_mapping& row : cloth_flag_table) {
            if (!(flags & row.flag)) continue;
            switch (row.effect) {
            case cloth_effect::pressure_on:
                body_->m_cfg.kPR = 1;
                break;
            case cloth_effect::damping_on:
                body_->m_cfg.kDP = 0.1f;
                break;
            case cloth_effect::bending_links:
                bending = true;
                break;
            case cloth_effect::gravity_on:
                gravity_ = true;
                break;
            case cloth_effect::all_pinned:
            case cloth_effect::none:
                break;
            }
        }
        // Adds links between nodes two links apart, which resist folding. It comes after the
        // fabric's own links, because it works from the links present.
        if (bending) body_->generateBendingConstraints(2);
        body_->m_cfg.piterations = 4;
        // Bullet's own sleep test stops a cloth that starts at rest; ours decides instead.
        body_->m_sleepingThreshold = 0;
        body_->setUserPointer(nullptr); // no rigid body meets it
    }
    ~cloth_impl() override {
        // Leaving the scene takes the soft body off the world's lists; deleting it first would
        // leave the world stepping a dead object.
        if (scene_) scene_->remove_cloth(*this);
        delete body_;
    }
    void release() override { destroy(f_, this); }
    scene* get_scene() const override;
    uint32_t particle_count() const override { return uint32_t(body_->m_nodes.size()); }
    uint32_t desc_flags() const override { return flags_; }
    void get_particles(cloth_particle* out) const override {
        for (int i = 0; i < body_->m_nodes.size(); ++i) {
            const btSoftBody::Node& n = body_->m_nodes[i];
            out[i] = {to_px(n.m_x), n.m_im};
        }
    }
    bool set_particles(const cloth_particle* in, uint32_t count) override {
        if (count != particle_count()) return false;
        for (uint32_t i = 0; i < count; ++i) {
            btSoftBody::Node& n = body_->m_nodes[int(i)];
            // The previous position is set along with the present one, and velocity and force are
            // cleared. The solver works with both positions, and a gap between them would act as
            // motion.
            n.m_x = n.m_q = bt(in[i].position);
            n.m_v.setZero();
            n.m_f.setZero();
            n.m_im = (flags_ & cloth_static) ? 0 : std::max(0.0f, in[i].inv_weight);
        }
        body_->updateBounds();
        wake_up();
        return true;
    }
    bool set_accelerations(const quat* a, uint32_t count) override {
        if (count != particle_count()) return false;
        acc_.assign(a, a + count);
        any_acc_ = false;
        // Notes whether some acceleration is not zero, with the fourth component left out. While
        // one is set, the cloth is not put to sleep by after, even if its nodes are still.
        for (const quat& q : acc_)
            any_acc_ = any_acc_ || q.x != 0 || q.y != 0 || q.z != 0;
        if (any_acc_) wake_up();
        return true;
    }
    void get_accelerations(quat* out) const override { std::copy(acc_.begin(), acc_.end(), out); }
    bool is_sleeping() const override { return sleeping_; }
    void wake_up() override {
        sleeping_ = false;
        still_ = 0;
        // The forced call gets the body out of the disabled state put_to_sleep leaves it in, which
        // Bullet's plain setter would not do.
        body_->forceActivationState(DISABLE_DEACTIVATION);
    }
    void put_to_sleep() override {
        sleeping_ = true;
        for (int i = 0; i < body_->m_nodes.size(); ++i)
            body_->m_nodes[i].m_v.setZero();
        // Bullet passes over the body in this state, so a sleeping cloth costs no solving. before
        // and after return early for the same reason.
        body_->forceActivationState(DISABLE_SIMULATION);
    }
    void set_sleep_threshold(float speed, float seconds) override {
        sleep_speed_ = speed;
        sleep_time_ = seconds;
    }
    bounds3 world_bounds() const override {
        const float big = 3.4028235e38f;
        bounds3 b{{big, big, big}, {-big, -big, -big}};
        for (int i = 0; i < body_->m_nodes.size(); ++i) {
            const vec3 p = to_px(body_->m_nodes[i].m_x);
            b.minimum = {std::min(b.minimum.x, p.x), std::min(b.minimum.y, p.y), std::min(b.minimum.z, p.z)};
            b.maximum = {std::max(b.maximum.x, p.x), std::max(b.maximum.y, p.y), std::max(b.maximum.z, p.z)};
        }
        return b;
    }

    void enter(scene_impl& s, btSoftRigidDynamicsWorld& w, const vec3& gravity) {
        scene_ = &s;
        // The soft body refers to info_, so it has to know this world's broadphase and dispatcher
        // before addSoftBody runs. The sleep state the cloth had outside the scene is carried in
        // at the end.
        info_.m_broadphase = w.getBroadphase();
        info_.m_dispatcher = w.getDispatcher();
        gravity_force_ = gravity_ ? bt(gravity) : btVector3(0, 0, 0);
        w.addSoftBody(body_, 0, 0); // group and mask 0: it meets nothing
        body_->forceActivationState(sleeping_ ? DISABLE_SIMULATION : DISABLE_DEACTIVATION);
    }
    void leave(btSoftRigidDynamicsWorld& w) {
        w.removeSoftBody(body_);
        scene_ = nullptr;
    }
    void before() {
        if (sleeping_) return;
        for (int i = 0; i < body_->m_nodes.size(); ++i) {
            btSoftBody::Node& n = body_->m_nodes[i];
            // Pinned nodes have inverse mass 0: they take no force, and the division below would
            // fail for them.
            if (n.m_im <= 0) continue;
            const quat& a = acc_[size_t(i)];
            // Dividing by the inverse mass multiplies the acceleration by the mass, so the solver
            // gets a force and light and heavy nodes fall alike. At inverse mass 4 an acceleration
            // of 9.81 becomes a force of about 2.45.
            n.m_f += (btVector3(a.x, a.y, a.z) + gravity_force_) / n.m_im;
        }
    }
    void after(float dt) {
        if (sleeping_) return;
        float fastest = 0;
        for (int i = 0; i < body_->m_nodes.size(); ++i)
            fastest = std::max(fastest, float(body_->m_nodes[i].m_v.length2()));
        // One fast node is enough to start the count again. With the defaults, the fastest node
        // has to stay below 0.05 for 0.5 seconds, about 30 steps of 1/60, before the cloth sleeps.
        still_ = fastest < sleep_speed_ * sleep_speed_ ? still_ + dt : 0;
        if (still_ >= sleep_time_ && !any_acc_) put_to_sleep();
    }
    scene_impl* scene_ = nullptr;

  private:
    foundation& f_;
    uint32_t flags_;
    btSoftBodyWorldInfo info_;
    btSoftBody* body_ = nullptr;
    std::vector<quat> acc_;
    bool any_acc_ = false, gravity_ = false, sleeping_ = false;
    float sleep_speed_ = 0.05f, sleep_time_ = 0.5f, still_ = 0;
    btVector3 gravity_force_{0, 0, 0};
};

scene* cloth_impl::get_scene() const {
    return scene_;
}

bool scene_impl::add_cloth(cloth& c) {
    auto& impl = static_cast<cloth_impl&>(c);
    if (impl.scene_) return false;
    std::lock_guard<world_lock> g(world_mutex);
    impl.enter(*this, soft_world(), gravity_);
    cloths_.push_back(&impl);
    return true;
}

void scene_impl::remove_cloth(cloth& c) {
    auto& impl = static_cast<cloth_impl&>(c);
    // A cloth of another scene, or of none, is left alone, so a second removal does nothing.
    if (impl.scene_ != this) return;
    std::lock_guard<world_lock> g(world_mutex);
    impl.leave(soft_world());
    cloths_.erase(std::remove(cloths_.begin(), cloths_.end(), &impl), cloths_.end());
}

void scene_impl::drop_cloths() {
    while (!cloths_.empty())
        remove_cloth(*cloths_.back());
}

void scene_impl::step_cloths_before() {
    for (cloth_impl* c : cloths_)
        c->before();
}

void scene_impl::step_cloths_after(float dt) {
    for (cloth_impl* c : cloths_)
        c->after(dt);
}

cloth* physics_impl::create_cloth(const transform& pose, const uint8_t* fabric, size_t size,
                                  const cloth_particle* particles, uint32_t count, uint32_t desc_flags) {
    cooked_cloth_view view;
    const char* why = nullptr;
    // The fabric's own particle count must match the array passed in, since its constraints index
    // into that array. When parsing went well and the counts differ, why is still null and the
    // text given here is used.
    if (!parse_cooked_cloth(fabric, size, &view, &why) || view.particle_count != count || !particles) {
        f_.errors().report_error(error_invalid_parameter, why ? why : "create_cloth: counts differ", __FILE__,
                                 __LINE__);
        return nullptr;
    }
    return make<cloth_impl>(f_, f_, pose, view, particles, count, desc_flags);
}

// ---- overlap queries ------------------------------------------------------------------------

btCollisionShape* query_shape(const geometry& g, btSphereShape& sphere, btBoxShape& box,
                              btCapsuleShapeX& capsule) {
    // The caller passes three shapes from its stack and the one that fits is overwritten and
    // returned, so a query allocates no shape of its own. Meshes and planes have no match, and the
    // overlap then finds nothing.
    switch (g.type) {
    case geometry_type::sphere:
        sphere = btSphereShape(g.radius);
        return &sphere;
    case geometry_type::box:
        box = btBoxShape(bt(g.half_extents));
        return &box;
    case geometry_type::capsule:
        capsule = btCapsuleShapeX(g.radius, 2.0f * g.half_height);
        return &capsule;
    default:
        return nullptr;
    }
}

struct overlap_sink final : btCollisionWorld::ContactResultCallback {
    overlap_sink(const filter_data& q, overlap_callback& cb) : query(q), cb(cb) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const auto* a = static_cast<const actor_base*>(o->getUserPointer());
        // Overlap queries look for dynamic actors, kinematic ones included. Static actors and
        // objects without an actor are left out before the costly shape test.
        return a && a->dynamic;
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* first, int, int first_index,
                             const btCollisionObjectWrapper* second, int, int second_index) override {
        // Bullet also reports points where the shapes are near but apart. A gap of up to 0.0001
        // still counts as overlap, to allow for rounding. The returned 0 has no effect on the
        // test.
        if (cp.getDistance() > 1e-4f) return 0;
        // Either side may be the probe: a pair with a compound (an actor of several shapes) comes
        // swapped, the compound's child first.
        const bool probe_first = first->getCollisionObject() == probe;
        const btCollisionObjectWrapper* other = probe_first ? second : first;
        const int index = probe_first ? second_index : first_index;
        const auto* a = static_cast<const actor_base*>(other->getCollisionObject()->getUserPointer());
        shape_impl* s = a ? a->child_shape(index) : nullptr;
        // A shape may give several contact points. It is noted at the first one, before the filter
        // is asked, so pre_filter and touch run at most once for it even when the filter says no.
        if (!s || std::find(seen.begin(), seen.end(), s) != seen.end()) return 0;
        seen.push_back(s);
        if (cb.pre_filter(query, *s, a->self)) {
            cb.touch(*s, a->self);
            ++reported;
        }
        return 0;
    }
    const filter_data& query;
    overlap_callback& cb;
    const btCollisionObject* probe = nullptr;
    std::vector<shape_impl*> seen;
    uint32_t reported = 0;
};

uint32_t scene_impl::overlap(const geometry& g, const transform& pose, const filter_data& query,
                             overlap_callback& cb) const {
    btSphereShape sphere(1);
    btBoxShape box(btVector3(1, 1, 1));
    btCapsuleShapeX capsule(1, 1);
    btCollisionShape* shape = query_shape(g, sphere, box, capsule);
    if (!shape) return 0;
    // The probe is a loose object that is not added to the world, so the query leaves the
    // broadphase and its pairs as they were. Its user pointer is not set, and the sink knows it by
    // address.
    btCollisionObject probe;
    probe.setCollisionShape(shape);
    probe.setWorldTransform(bt(pose));
    overlap_sink sink(query, cb);
    sink.probe = &probe;
    // The write lock is taken, as the test uses the world's dispatcher to make contacts. The
    // callbacks run inside this hold: they may read and change actors on this thread, while other
    // threads wait.
    std::lock_guard<world_lock> lock(world_mutex);
    world_->contactTest(&probe, sink);
    return sink.reported;
}

} // namespace

// ---- free functions -------------------------------------------------------------------------

geometry geometry::make_sphere(float r) {
    geometry g;
    g.type = geometry_type::sphere;
    g.radius = r;
    return g;
}
geometry geometry::make_capsule(float r, float hh) {
    geometry g;
    g.type = geometry_type::capsule;
    g.radius = r;
    // Half the distance between the centres of the caps, so the whole capsule is 2 * (half height
    // + radius) long.
    g.half_height = hh;
    return g;
}
geometry geometry::make_box(const vec3& h) {
    geometry g;
    g.type = geometry_type::box;
    g.half_extents = h;
    return g;
}
geometry geometry::make_plane() {
    geometry g;
    g.type = geometry_type::plane;
    return g;
}
geometry geometry::make_convex(convex_mesh* m, const mesh_scale& s) {
    geometry g;
    g.type = geometry_type::convex_mesh;
    g.convex = m;
    g.scale = s;
    return g;
}
geometry geometry::make_triangle_mesh(triangle_mesh* m, const mesh_scale& s) {
    geometry g;
    g.type = geometry_type::triangle_mesh;
    g.mesh = m;
    g.scale = s;
    return g;
}

float combine_friction(const material& a, const material& b) {
    // When the two materials ask for different modes the one later in the enum wins, so the answer
    // is the same for (a, b) and (b, a).
    const combine_mode m = std::max(a.friction_combine_mode(), b.friction_combine_mode());
    if ((a.flags() | b.flags()) & material_disable_friction) return 0.0f;
    // A contact has one friction number, and the dynamic value is the one used for it. A material
    // that disables friction makes it 0 whatever the other material says.
    return combine(m, a.dynamic_friction(), b.dynamic_friction());
}
float combine_restitution(const material& a, const material& b) {
    const combine_mode m = std::max(a.restitution_combine_mode(), b.restitution_combine_mode());
    return combine(m, a.restitution(), b.restitution());
}

foundation* create_foundation(uint32_t version, allocator_callback& alloc, error_callback& errors) {
    if (version != sdk_version) {
        errors.report_error(error_invalid_parameter, "create_foundation: this layer is version 0x3030100",
                            __FILE__, __LINE__);
        return nullptr;
    }
    // The foundation is placed by hand because make needs a foundation to reach the allocator.
    // foundation_impl::release gives the block back to the same callback.
    void* p = alloc.allocate(sizeof(foundation_impl), "foundation", __FILE__, __LINE__);
    if (!p) {
        errors.report_error(error_out_of_memory, "create_foundation: out of memory", __FILE__, __LINE__);
        return nullptr;
    }
    return new (p) foundation_impl(alloc, errors);
}

physics* create_physics(uint32_t version, foundation& f, const tolerances_scale& scale, bool, void*) {
    if (version != sdk_version) {
        f.errors().report_error(error_invalid_parameter, "create_physics: this layer is version 0x3030100",
                                __FILE__, __LINE__);
        return nullptr;
    }
    // The foundation is passed twice: the first tells make where to allocate, the second goes to
    // the constructor. It must outlive the SDK object, which keeps a reference to it.
    return make<physics_impl>(f, f, scale);
}

bool init_extensions(physics&) {
    return true;
}
void close_extensions() {}
void register_articulations(physics&) {}
void register_height_fields(physics&) {}
void register_cloth(physics&) {}
void register_particles(physics&) {}
int32_t suggested_cuda_device_ordinal(error_callback&) {
    return -1;
}
void* create_cuda_context_manager(foundation&) {
    return nullptr;
}
bool connect_debugger(physics&, const char*, uint16_t, uint32_t) {
    return false;
}

namespace {
std::atomic<allocator_callback*> g_bullet_allocator{nullptr};
std::atomic<uint64_t> g_bullet_blocks{0};
void* bullet_alloc(size_t size, int) {
    // Bullet asks for 16-byte alignment at most; the callback gives 16.
    void* p = g_bullet_allocator.load(std::memory_order_acquire)->allocate(size, "bullet", nullptr, 0);
    // Counts the blocks that are live, not their size. A failed allocation is not counted, as no
    // free will follow for it.
    if (p) g_bullet_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}
void bullet_free(void* p) {
    // Null returns before the count is touched, because bullet_alloc did not count it either.
    if (!p) return;
    g_bullet_blocks.fetch_sub(1, std::memory_order_relaxed);
    g_bullet_allocator.load(std::memory_order_acquire)->deallocate(p);
}
} // namespace

uint64_t routed_bullet_blocks() {
    return g_bullet_blocks.load(std::memory_order_relaxed);
}

void route_bullet_allocations(allocator_callback* cb) {
    // The callback is stored before Bullet is given the functions that read it, so the first
    // allocation finds it set. Switch while no Bullet block is live: a block goes back to
    // whichever allocator is set at the time it is freed.
    g_bullet_allocator.store(cb, std::memory_order_release);
    if (cb)
        btAlignedAllocSetCustomAligned(&bullet_alloc, &bullet_free);
    else
        btAlignedAllocSetCustomAligned(nullptr, nullptr);
}
void* create_profile_zone_manager(foundation&) {
    return nullptr;
}

namespace {

float convex_volume(const convex_mesh& m) {
    const uint32_t n = m.vertex_count();
    if (n < 4 || !m.vertices()) return 0.0f;
    btConvexHullComputer hull;
    if (hull.compute(&m.vertices()[0].x, int(sizeof(vec3)), int(n), 0.0f, 0.0f) < 0) return 0.0f;
    btVector3 centre(0, 0, 0);
    // The mean of the corners lies inside a convex body, so the tetrahedra built from it fill the
    // hull without overlapping.
    for (int i = 0; i < hull.vertices.size(); ++i)
        centre += hull.vertices[i];
    if (hull.vertices.size()) centre /= btScalar(hull.vertices.size());
    // Each face, fanned from its first corner, with the centroid makes tetrahedra.
    double six_volume = 0.0;
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btVector3 a = hull.vertices[first->getSourceVertex()] - centre;
        const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
        // The fan skips the first edge and stops at the one that returns to the first corner. A
        // quad thus gives two triangles, from its second and third edges. The guard ends the walk
        // if the edges did not close.
        for (int guard = 0; e->getTargetVertex() != first->getSourceVertex() && guard < hull.edges.size();
             ++guard) {
            const btVector3 b = hull.vertices[e->getSourceVertex()] - centre;
            const btVector3 c = hull.vertices[e->getTargetVertex()] - centre;
            // The triple product is six times the tetrahedron's volume, and its absolute value
            // makes the winding of the face unimportant. A unit cube has 12 tetrahedra of 0.5
            // each, 6 in sum, which gives a volume of 1.
            six_volume += std::abs(double(a.dot(b.cross(c))));
            e = e->getNextEdgeOfFace();
        }
    }
    return float(six_volume / 6.0);
}

} // namespace

float geometry_volume(const geometry& g) {
    constexpr float pi = 3.14159265358979f;
    switch (g.type) {
    case geometry_type::sphere:
        return 4.0f / 3.0f * pi * g.radius * g.radius * g.radius;
    case geometry_type::box:
        return 8.0f * g.half_extents.x * g.half_extents.y * g.half_extents.z;
    case geometry_type::capsule:
        // A cylinder between the caps plus one whole sphere from the two halves. Radius 1 and half
        // height 1 give pi * (2 + 4/3), about 10.47.
        return pi * g.radius * g.radius * (2.0f * g.half_height + 4.0f / 3.0f * g.radius);
    case geometry_type::convex_mesh:
        if (!g.convex) return 0.0f;
        // Scaling along the axes multiplies the volume by the three factors. The absolute value
        // covers a mirrored mesh, whose product is negative.
        return convex_volume(*g.convex) * std::abs(g.scale.scale.x * g.scale.scale.y * g.scale.scale.z);
    default:
        // Planes and triangle meshes enclose no volume that could be weighed, so they add nothing
        // to a body's mass.
        return 0.0f;
    }
}

bool update_mass_and_inertia(rigid_dynamic& body, float density) {
    // Written as a negated test so that a NaN density is refused as well; it would pass a test for
    // zero or less.
    if (!(density > 0.0f)) return false;
    shape* shapes[64];
    float volume = 0.0f;
    for (uint32_t start = 0;;) {
        // Shapes are read in pages of 64, and a short page is the last. With exactly 64 shapes a
        // second call returns 0 and ends the loop.
        const uint32_t got = body.get_shapes(shapes, 64, start);
        for (uint32_t i = 0; i < got; ++i)
            volume += geometry_volume(shapes[i]->get_geometry());
        if (got < 64) break;
        start += got;
    }
    if (!(volume > 0.0f)) return false;
    // Volumes are added up shape by shape, so space shared by two overlapping shapes counts twice.
    // A box with half extents 0.5 at density 1000 gets a mass of 1000; set_mass then works out the
    // inertia.
    body.set_mass(density * volume);
    return true;
}

void set_mass_and_update_inertia(rigid_dynamic& body, float mass) {
    body.set_mass(mass);
}

// ---- joints ---------------------------------------------------------------------------------

namespace {

// Keeps two frames' origins within [min, max]: one row along their separation, applied only while
// the separation lies outside the enabled range, so the bodies move freely inside it.
class distance_constraint final : public btTypedConstraint {
  public:
    // The type given to Bullet is that of its cone-twist constraint, so the tag does not tell a
    // distance joint from a cone. Code that needs the joint's kind asks joint_core's self for it.
    distance_constraint(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb)
        : btTypedConstraint(CONETWIST_CONSTRAINT_TYPE, a, b), frame_a(fa), frame_b(fb) {}
    btTransform frame_a, frame_b;
    float min_d = 0.0f, max_d = 0.0f;
    uint16_t flags = 0;

    btVector3 point_a() const { return m_rbA.getCenterOfMassTransform() * frame_a.getOrigin(); }
    btVector3 point_b() const { return m_rbB.getCenterOfMassTransform() * frame_b.getOrigin(); }
    float distance() const { return float((point_b() - point_a()).length()); }

    void getInfo1(btConstraintInfo1* info) override {
        const float d = distance();
        // No row is asked for while the distance is in range, and the solver then leaves the pair
        // alone. getInfo2 relies on this: it takes a distance not above the maximum to be below
        // the minimum.
        const bool act =
            ((flags & distance_max_enabled) && d > max_d) || ((flags & distance_min_enabled) && d < min_d);
        info->m_numConstraintRows = act ? 1 : 0;
        info->nub = 0;
    }
    void getInfo2(btConstraintInfo2* info) override {
        const btVector3 pa = point_a(), pb = point_b();
        btVector3 n = pb - pa;
        const btScalar len = n.length();
        // When the two points coincide there is no direction between them, so x is used in place
        // of a division by zero.
        n = len > SIMD_EPSILON ? n / len : btVector3(1, 0, 0);
        const btVector3 ra = pa - m_rbA.getCenterOfMassPosition();
        const btVector3 rb = pb - m_rbB.getCenterOfMassPosition();
        const btVector3 aa = ra.cross(n), ab = rb.cross(n);
        for (int k = 0; k < 3; ++k) {
            // The row measures the speed of A along n minus that of B, which is positive when the
            // two close in. The angular parts are the lever arms from the centres of mass, so an
            // off-centre anchor also turns its body.
            info->m_J1linearAxis[k] = n[k];
            info->m_J1angularAxis[k] = aa[k];
            info->m_J2linearAxis[k] = -n[k];
            info->m_J2angularAxis[k] = -ab[k];
        }
        const btScalar gain = info->fps * info->erp;
        // Past the maximum the row may only pull the bodies together, below the minimum only push.
        if ((flags & distance_max_enabled) && len > max_d) {
            // The error is the closing speed to aim for. With a maximum of 2, a distance of 2.5,
            // 60 steps a second and erp 0.2, the gain is 12 and the speed 6. Impulses from 0
            // upward can pull but not push.
            info->m_constraintError[0] = gain * (len - max_d);
            info->m_lowerLimit[0] = 0;
            info->m_upperLimit[0] = SIMD_INFINITY;
        } else {
            // Here the distance is less than the minimum, so the value is negative and the bodies
            // move apart. With a minimum of 1, a distance of 0.8 and a gain of 12 it is -2.4, and
            // the limits allow a push alone.
            info->m_constraintError[0] = gain * (len - min_d);
            info->m_lowerLimit[0] = -SIMD_INFINITY;
            info->m_upperLimit[0] = 0;
        }
    }
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }
};

class joint_core {
  public:
    joint_core(physics_impl& sdk, joint& self, actor_base* a0, actor_base* a1, const transform& f0,
               const transform& f1)
        : sdk(sdk), self(self), actors{a0, a1}, frames{f0, f1} {
        // Actor 1's scene goes first and actor 0's is used when actor 1 has none. The joint signs
        // itself into the list of each actor it has, which is how an actor reaches its joints when
        // it leaves or is released.
        scene = a1 && a1->scene ? a1->scene : (a0 ? a0->scene : nullptr);
        for (actor_base* a : actors)
            if (a) a->joints.push_back(this);
    }
    ~joint_core() {
        // Out of the world first, then the references held by the bodies, then the actors' lists,
        // and the constraint last. Each of the earlier places holds a pointer that would otherwise
        // outlive its object.
        leave();
        set_collision(true);
        for (actor_base* a : actors)
            if (a) forget(*a);
        delete constraint;
    }
    physics_impl& sdk;
    joint& self;
    actor_base* actors[2];
    transform frames[2];
    scene_impl* scene = nullptr;
    btTypedConstraint* constraint = nullptr;
    bool in_world = false;
    uint16_t flags = constraint_collision_enabled;
    // The dt that break forces and soft limits are turned into Bullet's terms for: the scene's
    // last step (1/60 s before the first).
    float step = 1.0f / 60.0f;

    btRigidBody& body(int i) const {
        // A side without an actor is tied to Bullet's shared fixed body, which has no mass and
        // does not move. The frame of that side is used as a world pose.
        return actors[i] ? *actors[i]->body : btTypedConstraint::getFixedBody();
    }
    // A side's frame in its Bullet body's terms (the world side as it is).
    btTransform body_frame(int i) const {
        return actors[i] ? actors[i]->body_frame(frames[i]) : bt(frames[i]);
    }
    void adopt(btTypedConstraint* c) {
        constraint = c;
        // Lets joints_follow_step go from a Bullet constraint back to its joint.
        if (c) c->setUserConstraintPtr(this);
    }
    // A frame of the world side is a world pose; the fixed body sits at the origin.
    bool ready() const {
        // Both bodies must be in this scene's Bullet world, which the broadphase handle shows. An
        // actor that was listed in the scene without a shape does not pass yet.
        if (!scene || !constraint) return false;
        for (actor_base* a : actors)
            if (a && (a->scene != scene || !a->body->getBroadphaseHandle())) return false;
        return actors[0] != nullptr || actors[1] != nullptr;
    }
    void enter() {
        if (in_world || !ready()) return;
        std::lock_guard<world_lock> g(scene->world_mutex);
        // The second argument tells Bullet not to switch off collision between the two bodies;
        // set_collision handles that. Both bodies are woken, since a new joint may pull on one
        // that sleeps.
        scene->world()->addConstraint(constraint, false);
        in_world = true;
        for (actor_base* a : actors)
            if (a) a->body->activate(true);
    }
    void leave() {
        if (!in_world) return;
        std::lock_guard<world_lock> g(scene->world_mutex);
        scene->world()->removeConstraint(constraint);
        in_world = false;
        // A body the joint held up must not stay asleep in the air.
        for (actor_base* a : actors)
            if (a && a->dynamic && !a->kinematic()) a->body->activate(true);
    }
    void forget(actor_base& a) {
        a.joints.erase(std::remove(a.joints.begin(), a.joints.end(), this), a.joints.end());
    }
    void drop(actor_base& a) {
        // The constraint refers to the body that is about to be deleted, so it leaves the world,
        // gives back its references and is deleted. The joint object itself lives on for its owner
        // to release, with a null in place of the actor.
        leave();
        set_collision(true);
        for (actor_base*& s : actors)
            if (s == &a) s = nullptr;
        // Nothing left to hold: the constraint would tie the other side to the world.
        delete constraint;
        constraint = nullptr;
    }
    void set_collision(bool on) {
        if (!constraint) return;
        // The shared fixed body is left out: it stands in for the world in joints of other scenes
        // too, and should not gather references.
        btRigidBody& a = constraint->getRigidBodyA();
        btRigidBody& b = constraint->getRigidBodyB();
        // The bodies' constraint references make Bullet's own pair test refuse the pair.
        if (on) {
            if (&a != &btTypedConstraint::getFixedBody()) a.removeConstraintRef(constraint);
            if (&b != &btTypedConstraint::getFixedBody()) b.removeConstraintRef(constraint);
        } else {
            if (&a != &btTypedConstraint::getFixedBody()) a.addConstraintRef(constraint);
            if (&b != &btTypedConstraint::getFixedBody()) b.addConstraintRef(constraint);
        }
    }
};

void joints_leave(actor_base& a) {
    for (joint_core* j : a.joints)
        j->leave();
}
void joints_enter(actor_base& a) {
    for (joint_core* j : a.joints)
        j->enter();
}
void joints_drop(actor_base& a) {
    // The list is copied and the actor's own one cleared before the joints are told. The joints
    // set their pointer to this actor to null, so their destructors will not look for it later.
    const std::vector<joint_core*> held = a.joints;
    a.joints.clear();
    for (joint_core* j : held)
        j->drop(a);
}

template <class Base> class joint_impl : public Base {
  public:
    joint_impl(physics_impl& sdk, actor_base* a0, actor_base* a1, const transform& f0, const transform& f1)
        : core(sdk, *this, a0, a1, f0, f1) {}
    joint_core core;
    scene* get_scene() const override { return core.scene; }
    void get_actors(rigid_actor*& a0, rigid_actor*& a1) const override {
        a0 = core.actors[0] ? &core.actors[0]->self : nullptr;
        a1 = core.actors[1] ? &core.actors[1]->self : nullptr;
    }
    transform local_pose(int actor) const override { return core.frames[actor ? 1 : 0]; }
    uint16_t constraint_flags() const override { return core.flags; }
    void set_constraint_flag(constraint_flag f, bool on) override {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        const uint16_t was = core.flags;
        core.flags = on ? uint16_t(core.flags | f) : uint16_t(core.flags & ~f);
        // Acts when the bit really changes. Setting the same value twice would otherwise add the
        // constraint to the bodies' references a second time.
        if ((was ^ core.flags) & constraint_collision_enabled)
            core.set_collision((core.flags & constraint_collision_enabled) != 0);
    }
};

class distance_joint_impl final : public joint_impl<distance_joint> {
  public:
    using joint_impl::joint_impl;
    void release() override { destroy(core.sdk.found(), this); }
    joint_type type() const override { return joint_type::distance; }
    distance_joint* as_distance() override { return this; }
    distance_constraint* c() const { return static_cast<distance_constraint*>(core.constraint); }
    float min_distance() const override { return min_; }
    float max_distance() const override { return max_; }
    void set_min_distance(float d) override {
        min_ = d;
        // The value is kept in the joint as well as the constraint, because the constraint may be
        // gone after an actor was released. The getters go on answering from the joint.
        if (c()) c()->min_d = d;
        // A sleeping pair would not notice the new limit, as the solver skips it, so the simulated
        // bodies are woken.
        wake();
    }
    void set_max_distance(float d) override {
        max_ = d;
        if (c()) c()->max_d = d;
        wake();
    }
    uint16_t distance_flags() const override { return flags_; }
    void set_distance_flags(uint16_t f) override {
        flags_ = f;
        if (c()) c()->flags = f;
        wake();
    }
    float distance() const override {
        // Worked out from the actors' poses and not from the constraint, so it answers also while
        // the joint is out of the world. A side without an actor uses its frame's position as a
        // world point.
        const vec3 a =
            core.actors[0] ? transform_point(core.actors[0]->pose(), core.frames[0].p) : core.frames[0].p;
        const vec3 b =
            core.actors[1] ? transform_point(core.actors[1]->pose(), core.frames[1].p) : core.frames[1].p;
        const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

  private:
    static vec3 transform_point(const transform& t, const vec3& p) { return to_px(bt(t) * bt(p)); }
    void wake() {
        for (actor_base* a : core.actors)
            if (a && a->dynamic && !a->kinematic()) a->body->activate(true);
    }
    float min_ = 0.0f, max_ = 0.0f;
    uint16_t flags_ = distance_max_enabled;
};

class spherical_joint_impl final : public joint_impl<spherical_joint> {
  public:
    using joint_impl::joint_impl;
    void release() override { destroy(core.sdk.found(), this); }
    joint_type type() const override { return joint_type::spherical; }
    spherical_joint* as_spherical() override { return this; }
};

// into Bullet's terms.
constexpr float d6_swing1_cap = 1.5607964f; // pi/2 - 0.01

// A soft limit's error reduction and constraint force mixing; false for a hard limit.
bool soft_limit(const joint_limit_params& l, float step, float& erp, float& cfm) {
    // Turns a spring and damper into the solver's terms for one step. Stiffness 1000, damping 10
    // and a step of 1/60 give step * k = 16.67 and d = 26.67, so erp is 0.625 and cfm 0.0375.
    const float k = l.stiffness > 0.0f ? l.stiffness : 0.0f, c = l.damping > 0.0f ? l.damping : 0.0f;
    const float d = step * k + c;
    // With neither stiffness nor damping the outputs are left as they came, so the caller's
    // presets stand for a hard limit. A NaN also ends here.
    if (!(d > 0.0f)) return false;
    erp = step * k / d;
    cfm = 1.0f / d;
    return true;
}

class d6_joint_impl final : public joint_impl<d6_joint> {
  public:
    d6_joint_impl(physics_impl& sdk, actor_base* a0, actor_base* a1, const transform& f0, const transform& f1)
        : joint_impl(sdk, a0, a1, f0, f1) {
        for (d6_motion& m : motion_)
            m = d6_motion::locked;
    }
    void release() override { destroy(core.sdk.found(), this); }
    joint_type type() const override { return joint_type::d6; }
    d6_joint* as_d6() override { return this; }
    uint16_t constraint_flags() const override {
        // The broken bit is not stored: it is read from the constraint, which Bullet disables when
        // an impulse passes the threshold.
        return uint16_t(core.flags | (broken() ? constraint_broken : 0));
    }
    d6_motion motion(d6_axis a) const override { return motion_[int(a) % 6]; }
    void set_motion(d6_axis a, d6_motion m) override {
        motion_[int(a) % 6] = m;
        apply();
    }
    joint_linear_limit linear_limit() const override { return linear_; }
    void set_linear_limit(const joint_linear_limit& l) override {
        linear_ = l;
        apply();
    }
    joint_angular_limit_pair twist_limit() const override { return twist_; }
    void set_twist_limit(const joint_angular_limit_pair& l) override {
        twist_ = l;
        apply();
    }
    joint_limit_cone swing_limit() const override { return swing_; }
    void set_swing_limit(const joint_limit_cone& l) override {
        swing_ = l;
        apply();
    }
    void set_local_pose(int actor, const transform& t) override {
        core.frames[actor ? 1 : 0] = t;
        apply();
    }
    projection_mode projection() const override { return projection_; }
    void set_projection(projection_mode m) override { projection_ = m; }
    float projection_linear_tolerance() const override { return projection_linear_; }
    void set_projection_linear_tolerance(float t) override { projection_linear_ = t; }
    float projection_angular_tolerance() const override { return projection_angular_; }
    void set_projection_angular_tolerance(float t) override { projection_angular_ = t; }
    void break_force(float& force, float& torque) const override {
        force = break_force_;
        torque = break_torque_;
    }
    void set_break_force(float force, float torque) override {
        break_force_ = force;
        break_torque_ = torque;
        apply();
    }
    bool cone_form() const override { return cone_; }

    // Builds the constraint of the form the motions ask for (or sets the one there), keeping the
    // bodies' sleep: a joint set up on sleeping bodies must not wake them.
    void apply() {
        std::unique_lock<world_lock> g;
        if (core.scene) g = std::unique_lock<world_lock>(core.scene->world_mutex);
        if (built_ && !core.constraint) return; // an actor went: the joint holds nothing any more
        const bool cone = wants_cone();
        // The two forms are different Bullet classes, so a change of form needs a new constraint.
        // Within one form the limits are set on the constraint that is there.
        if (!core.constraint || cone != cone_) {
            const bool was_broken = broken();
            const bool was_in = core.in_world;
            const bool collide = (core.flags & constraint_collision_enabled) != 0;
            if (core.constraint) {
                if (was_in) core.scene->world()->removeConstraint(core.constraint);
                core.in_world = false;
                // Takes the old constraint off the bodies' references before it is deleted; they
                // would keep its address otherwise. What the flags ask for is set up again for the
                // new constraint further down.
                core.set_collision(true);
                delete core.constraint;
                core.constraint = nullptr;
            }
            cone_ = cone;
            const btTransform fa = core.body_frame(0), fb = core.body_frame(1);
            if (cone_)
                core.adopt(new btConeTwistConstraint(core.body(0), core.body(1), fa, fb));
            else
                core.adopt(new btGeneric6DofSpring2Constraint(core.body(0), core.body(1), fa, fb, RO_XYZ));
            built_ = true;
            // A joint that had broken stays broken across a change of form, as the new constraint
            // would start out enabled.
            if (was_broken) core.constraint->setEnabled(false);
            if (!collide) core.set_collision(false);
            set_parameters();
            // Put back if the old one was in the world, or put in for the first time. The
            // constraint is added directly and not through enter, because enter wakes both bodies.
            if (was_in || !built_once_) {
                if (core.ready()) {
                    core.scene->world()->addConstraint(core.constraint, false);
                    core.in_world = true;
                }
            }
            built_once_ = true;
            return;
        }
        set_parameters();
    }

  private:
    bool broken() const { return core.constraint && !core.constraint->isEnabled(); }
    bool wants_cone() const {
        // Bullet's cone fits when the three linear axes are locked and both swings are limited.
        // Other combinations go to the six-axis form, which sets its limits axis by axis.
        for (int i = 0; i < 3; ++i)
            if (motion_[i] != d6_motion::locked) return false;
        return motion_[int(d6_axis::swing1)] == d6_motion::limited &&
               motion_[int(d6_axis::swing2)] == d6_motion::limited;
    }
    void set_parameters() {
        const float inf = std::numeric_limits<float>::infinity();
        const float threshold = std::fmin(break_force_, break_torque_);
        // Bullet compares impulses, so the force is multiplied by the length of the step: 600 at
        // 1/60 becomes 10. It has one threshold for the whole constraint, so the smaller of force
        // and torque is used. A new step length needs this worked out again.
        core.constraint->setBreakingImpulseThreshold(threshold < inf ? threshold * core.step : SIMD_INFINITY);
        if (cone_)
            set_cone(static_cast<btConeTwistConstraint&>(*core.constraint));
        else
            set_six_axis(static_cast<btGeneric6DofSpring2Constraint&>(*core.constraint));
    }
    void set_cone(btConeTwistConstraint& c) {
        const d6_motion tm = motion_[int(d6_axis::twist)];
        float span = 0.0f, middle = 0.0f;
        if (tm == d6_motion::free) span = SIMD_PI * 2.0f;
        if (tm == d6_motion::limited) {
            // Bullet's cone takes half a range centred on zero. Limits of -0.2 and 0.6 give a span
            // of 0.4 about a middle of 0.2, and the turned frame below makes up for the middle. A
            // locked twist keeps a span of 0.
            span = std::fmax(0.0f, (twist_.upper - twist_.lower) * 0.5f);
            middle = (twist_.upper + twist_.lower) * 0.5f;
        }
        // Bullet measures the twist of actor 0's frame against actor 1's: turning actor 1's frame
        // back by the middle centres the pair on zero.
        btTransform fb = core.body_frame(1);
        fb.setBasis(fb.getBasis() * btMatrix3x3(btQuaternion(btVector3(1, 0, 0), -middle)));
        c.setFrames(core.body_frame(0), fb);
        float erp = 0.3f, cfm = 0.0f;
        // The cone has one set of softness numbers for swing and twist, so the stiffer of the two
        // limits provides them.
        const joint_limit_params& stiffer =
            swing_.stiffness >= twist_.stiffness ? static_cast<const joint_limit_params&>(swing_) : twist_;
        if (!soft_limit(stiffer, core.step, erp, cfm)) erp = 0.3f;
        // Bullet's first swing span turns about the frame's z axis, its second about y.
        c.setLimit(std::fmax(swing_.z_angle, 0.0f), std::fmax(swing_.y_angle, 0.0f), span, 1.0f, erp, 1.0f);
    }
    void set_six_axis(btGeneric6DofSpring2Constraint& c) {
        c.setFrames(core.body_frame(0), core.body_frame(1));
        for (int i = 0; i < 3; ++i) {
            // One value serves the three linear axes, and the limit is symmetric: 0.5 allows -0.5
            // to 0.5 along an axis that is limited.
            const float v = std::fabs(linear_.value);
            range(c, i, motion_[i], -v, v, linear_, core.step);
        }
        // Bullet's angles turn actor 0's frame against actor 1's: the twist pair is reversed.
        range(c, 3, motion_[int(d6_axis::twist)], -twist_.upper, -twist_.lower, twist_, core.step);
        const float y = std::fmin(std::fabs(swing_.y_angle), d6_swing1_cap), z = std::fabs(swing_.z_angle);
        range(c, 4, motion_[int(d6_axis::swing1)], -y, y, swing_, core.step);
        range(c, 5, motion_[int(d6_axis::swing2)], -z, z, swing_, core.step);
    }
    static void range(btGeneric6DofSpring2Constraint& c, int axis, d6_motion m, float lo, float hi,
                      const joint_limit_params& l, float step) {
        if (m == d6_motion::locked)
            c.setLimit(axis, 0, 0);
        else if (m == d6_motion::free)
            c.setLimit(axis, 1, -1); // Bullet's free axis: the lower bound above the upper
        else
            c.setLimit(axis, lo, hi);
        c.setBounce(axis, l.restitution);
        float erp = 0.2f, cfm = 0.0f;
        // The presets above stay in place for a hard limit, since soft_limit writes to them just
        // when there is stiffness or damping.
        soft_limit(l, step, erp, cfm);
        c.setParam(BT_CONSTRAINT_STOP_ERP, erp, axis);
        c.setParam(BT_CONSTRAINT_STOP_CFM, cfm, axis);
    }

    d6_motion motion_[6];
    joint_linear_limit linear_;
    joint_angular_limit_pair twist_;
    joint_limit_cone swing_;
    projection_mode projection_ = projection_mode::none;
    float projection_linear_ = 1e10f, projection_angular_ = 3.1415927f;
    float break_force_ = std::numeric_limits<float>::infinity();
    float break_torque_ = std::numeric_limits<float>::infinity();
    bool cone_ = false;
    bool built_ = false;
    bool built_once_ = false;
};

// A joint's Bullet frames and limits again, after a side's centre of mass or the step changed.
void joint_refit(joint_core& j) {
    if (!j.constraint) return;
    // The joint's own type picks the cast. The D6 joint also has values that depend on the step,
    // so it goes through its whole set-up; the other two need just their frames moved.
    switch (j.self.type()) {
    case joint_type::d6:
        static_cast<d6_joint_impl&>(j.self).apply();
        break;
    case joint_type::spherical: {
        auto& c = static_cast<btPoint2PointConstraint&>(*j.constraint);
        c.setPivotA(j.body_frame(0).getOrigin());
        c.setPivotB(j.body_frame(1).getOrigin());
        break;
    }
    case joint_type::distance: {
        auto& c = static_cast<distance_constraint&>(*j.constraint);
        c.frame_a = j.body_frame(0);
        c.frame_b = j.body_frame(1);
        break;
    }
    }
}

// The checks both kinds share; false with an error report.
bool joint_actors_ok(physics& sdk, rigid_actor* a0, rigid_actor* a1, const char* what) {
    const char* why = nullptr;
    // Actor 1 is required for these joints, while actor 0 may be null and stands for the world.
    // Actors that have no scene yet pass the scene test; two different scenes do not, as a
    // constraint lives in one world.
    if (!a1)
        why = "a joint needs actor 1";
    else if (a0 == a1)
        why = "a joint needs two actors";
    else if (a0 && a0->get_scene() && a1->get_scene() && a0->get_scene() != a1->get_scene())
        why = "the actors sit in two scenes";
    if (!why) return true;
    std::string m = std::string(what) + ": " + why;
    sdk.get_foundation().errors().report_error(error_invalid_parameter, m.c_str(), __FILE__, __LINE__);
    return false;
}

template <class Impl, class Make>
Impl* make_joint(physics& sdk, rigid_actor* a0, const transform& f0, rigid_actor* a1, const transform& f1,
                 const char* what, Make&& make_constraint) {
    // The checks come first because core_of needs a valid actor 1. After that the joint is made,
    // then its constraint, and enter puts it into the world if both bodies are there.
    if (!joint_actors_ok(sdk, a0, a1, what)) return nullptr;
    auto& p = static_cast<physics_impl&>(sdk);
    actor_base* c0 = a0 ? &core_of(*a0) : nullptr;
    actor_base& c1 = core_of(*a1);
    Impl* j = make<Impl>(p.found(), p, c0, &c1, f0, f1);
    if (!j) return nullptr;
    std::unique_lock<world_lock> g;
    if (j->core.scene) g = std::unique_lock<world_lock>(j->core.scene->world_mutex);
    j->core.adopt(
        make_constraint(j->core.body(0), j->core.body(1), j->core.body_frame(0), j->core.body_frame(1)));
    j->core.enter();
    return j;
}

void joints_follow_step(btDynamicsWorld& world, float dt) {
    for (int i = 0; i < world.getNumConstraints(); ++i) {
        void* p = world.getConstraint(i)->getUserConstraintPtr();
        // Bullet starts this pointer off as -1, not null, so both mean a constraint that no joint
        // has adopted.
        if (!p || p == reinterpret_cast<void*>(intptr_t(-1))) continue;
        auto* j = static_cast<joint_core*>(p);
        if (j->step == dt) continue;
        j->step = dt;
        // Of the three kinds, the D6 joint is the one with numbers that depend on the step. Its
        // form does not change here, since its setters apply at once, so no constraint enters or
        // leaves the list being walked.
        if (j->self.type() == joint_type::d6) joint_refit(*j);
    }
}

void actor_base::set_cmass(const transform& c) {
    if (!dynamic) return;
    std::unique_lock<world_lock> g;
    if (scene) g = std::unique_lock<world_lock>(scene->world_mutex);
    // The actor's pose is read before cmass changes, because from_body uses the old one. Putting
    // the body back from it below moves the body's origin while the actor stays where it was.
    const transform keep = pose();
    // The rotation is brought to unit length, as inverse_transform and the test for an offset
    // expect. A zero or non-finite one is replaced by the default, and a non-finite position
    // resets the whole frame.
    const float n = std::sqrt(c.q.x * c.q.x + c.q.y * c.q.y + c.q.z * c.q.z + c.q.w * c.q.w);
    cmass = n > 0.0f && std::isfinite(n) ? transform{{c.q.x / n, c.q.y / n, c.q.z / n, c.q.w / n}, c.p}
                                         : transform{quat{}, c.p};
    if (!std::isfinite(cmass.p.x) || !std::isfinite(cmass.p.y) || !std::isfinite(cmass.p.z)) cmass = {};
    cmass_offset = cmass.p.x != 0.0f || cmass.p.y != 0.0f || cmass.p.z != 0.0f || cmass.q.w != 1.0f;
    const btTransform b = to_body(keep);
    body->setWorldTransform(b);
    body->setInterpolationWorldTransform(b);
    motion.setWorldTransform(b);
    // The child shapes are placed relative to the body, whose origin has moved, so the body's
    // shape has to be built anew. The joint frames are relative to it as well and follow in the
    // loop.
    rebuild();
    for (joint_core* j : joints)
        joint_refit(*j);
}

} // namespace

distance_joint* distance_joint_create(physics& sdk, rigid_actor* a0, const transform& f0, rigid_actor* a1,
                                      const transform& f1) {
    distance_joint_impl* j = make_joint<distance_joint_impl>(
        sdk, a0, f0, a1, f1, "distance_joint_create",
        [](btRigidBody& a, btRigidBody& b, const btTransform& fa,
           const btTransform& fb) -> btTypedConstraint* { return new distance_constraint(a, b, fa, fb); });
    // The constraint starts with no flags while the joint's own default has the maximum enabled;
    // this call brings the two into line. The maximum starts at 0, so the joint holds the two
    // points together until a distance is set.
    if (j) j->set_distance_flags(distance_max_enabled);
    return j;
}

d6_joint* d6_joint_create(physics& sdk, rigid_actor* a0, const transform& f0, rigid_actor* a1,
                          const transform& f1) {
    const char* why = nullptr;
    // Unlike the other two kinds, either side may be the world here, but not both: there would be
    // nothing to hold.
    if (!a0 && !a1)
        why = "a joint needs an actor";
    else if (a0 == a1)
        why = "a joint needs two actors";
    else if (a0 && a1 && a0->get_scene() && a1->get_scene() && a0->get_scene() != a1->get_scene())
        why = "the actors sit in two scenes";
    if (why) {
        std::string m = std::string("d6_joint_create: ") + why;
        sdk.get_foundation().errors().report_error(error_invalid_parameter, m.c_str(), __FILE__, __LINE__);
        return nullptr;
    }
    auto& p = static_cast<physics_impl&>(sdk);
    d6_joint_impl* j =
        make<d6_joint_impl>(p.found(), p, a0 ? &core_of(*a0) : nullptr, a1 ? &core_of(*a1) : nullptr, f0, f1);
    if (!j) return nullptr;
    // The constructor builds no constraint. This first call does, with the linear and angular axes
    // locked, and puts it into the world without waking the bodies.
    j->apply();
    return j;
}

spherical_joint* spherical_joint_create(physics& sdk, rigid_actor* a0, const transform& f0, rigid_actor* a1,
                                        const transform& f1) {
    // The Bullet constraint takes points and no rotation, so just the origins of the two frames
    // matter: the points are held together and the bodies turn freely about them.
    return make_joint<spherical_joint_impl>(sdk, a0, f0, a1, f1, "spherical_joint_create",
                                            [](btRigidBody& a, btRigidBody& b, const btTransform& fa,
                                               const btTransform& fb) -> btTypedConstraint* {
                                                return new btPoint2PointConstraint(a, b, fa.getOrigin(),
                                                                                   fb.getOrigin());
                                            });
}

} // namespace px
