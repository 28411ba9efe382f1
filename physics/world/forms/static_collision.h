// The static model form: a model's (or the level's) collision mesh placed in the main scene, one
// static actor per part (cform_nxmesh_static), answering ray tests, box queries and hit triangles
// on the real triangles. The level's form keeps its instances in a private spatial database so that
// a ray only tests the parts it passes near.
//
// Threads: built and released on the thread that drives the game; queries from any thread under
// the form's read lock, which is always taken before a scene lock.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_element.h"
#include "physics/world/queries/shape_ray.h"
#include "physics/world/queries/spatial_db.h"

class static_collision_object;

// One part of a collision mesh placed in the main scene. Its shape's user data points at it.
class cform_nxmesh_static final : public spatial_proxy, public shape_owner {
  public:
    // Belongs to no database until insert_bounds names one.
    explicit cform_nxmesh_static(static_collision_object& form) : form_(&form) { owner = nullptr; }
    ~cform_nxmesh_static() override;

    // Makes the instance's static actor for the part (of `mesh`, which it keeps alive), placed and
    // scaled by the owner's world matrix when one is given; the shape takes the group.
    bool create(const ref_ptr<collision_mesh>& mesh, uint32_t part_index, const matrix* owner_world,
                uint32_t group);
    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const;
    // The private database's test: the bounding sphere first, then the triangles.
    bool proxy_ray_test(const collision_ray& ray, const ray_hit_sink& sink) const;
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const;
    bool hit_triangle(int32_t index, vec3f (&out)[3]) const;
    uint32_t triangle_count() const;
    // The actor's world bounds become the proxy's sphere, inserted into the database.
    void insert_bounds(uSpatialDB& database);
    void place(const px::transform& pose);
    bool world_bounds(px::bounds3& out) const;

    const collision_mesh_part* mesh_part() const { return part_; }

    // shape_owner
    cform* form() override;
    void attach_shape(px::shape* s) override;
    weak_ref* owner_ref() override;
    px::shape* first_shape() override { return shape_; }
    px::rigid_actor* actor() override { return actor_; }

  private:
    void fill_hit(ray_hit& hit) const;
    bool cast(const collision_ray& ray, uint32_t flags, const ray_hit_sink& sink) const;

    static_collision_object* form_;
    ref_ptr<collision_mesh> mesh_;
    const collision_mesh_part* part_ = nullptr;
    px::rigid_actor* actor_ = nullptr;
    px::shape* shape_ = nullptr;
    // The shape's user data: what the world's contact reports know of the part.
    ref_ptr<physics_element> body_;
    shape_ray_record ray_record_;
    // The actor's world box, for the rays the sphere lets through.
    vec3f box_min_{0, 0, 0}, box_max_{0, 0, 0};
};

// The static model form (kind 2). Flags: bits 0-4 the collision group, bit 5 answers box queries,
// bit 6 each instance takes its part's own group, bit 7 built.
class static_collision_object final : public cform {
  public:
    enum : uint32_t { flag_group = 0x1F, flag_box = 0x20, flag_part_groups = 0x40, flag_built = 0x80 };

    static_collision_object() : cform(kind_static) {}
    ~static_collision_object() override;

    // The factory's and the world's set-up: a model form builds from its owner's model mesh, the
    // level form (no owner) from the mesh it holds, else the level's.
    void setup(bool flag_a, uint8_t group, bool flag_c);
    // Builds the instances of the mesh (taken when the form holds none yet).
    void build(const ref_ptr<collision_mesh>& mesh, bool with_database, uint32_t group, bool flag_c);
    // Destroys the instances and the private database; with drop_mesh the mesh goes too. The form
    // is handed to the world's deferred releases.
    void release_form(bool drop_mesh) override;
    void set_pose(bool teleport) override;

    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const override;
    uint32_t actor_shape_count() const override;
    bool accepts_query() const override { return (flags_ & flag_built) != 0; }
    bool is_ray_testable() const override { return mesh_ && mesh_->part_count() > 0; }
    void local_bounds(vec3f& min, vec3f& max) const override;
    bool hit_triangle(int32_t index, void* context, vec3f (&out)[3]) const override;
    bool triangle_count(uint32_t& out) const override;

    uint32_t group() const { return flags_ & flag_group; }
    bool answers_boxes() const { return (flags_ & flag_box) != 0; }
    bool uses_part_groups() const { return (flags_ & flag_part_groups) != 0; }
    uint32_t instance_count() const { return instances_.size(); }
    const collision_mesh* mesh() const { return mesh_.get(); }
    bool has_database() const { return database_ != nullptr; }
    void set_mesh_cache(collision_mesh_cache* cache) { cache_ = cache; }

  private:
    void destroy_instances();

    mutable cform_lock lock_;
    u_small_vector<cform_nxmesh_static*, 4> instances_;
    ref_ptr<collision_mesh> mesh_;
    uSpatialDB* database_ = nullptr;
    collision_mesh_cache* cache_ = nullptr;
    uint32_t flags_ = 0;
};
