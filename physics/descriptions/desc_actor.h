// Actor and shape records. A shape record is the physics world's shape description plus the fields
// the files carry; its kind follows its geometry as shape_desc_kind numbers them (plane 0, sphere 1,
// box 2, capsule 3, convex 5, triangle mesh 6; a heightfield has none). Reading adjusts a description to what
// the SDK accepts: a triangle-mesh shape makes its actor static, a mass wins over a density, box half extents
// are made non-negative.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "physics/descriptions/desc_record.h"
#include "physics/world/forms/shape_desc.h"

class desc_io;
class NX_CCD_SKELETON_DESC;
class NX_CONVEX_MESH_DESC;
class NX_TRIANGLE_MESH_DESC;

class NX_SHAPE_DESC final : public shape_desc, public desc_record {
  public:
    explicit NX_SHAPE_DESC(px::geometry_type type) : shape_desc(type) {}
    uint32_t write(desc_writer& s, const char* name) override;
    // After the factory has read the element header and "type".
    uint32_t read(desc_reader& s, const char* name) override;

    NX_CCD_SKELETON_DESC* ccd_skeleton = nullptr;
    uint16_t group = 0;
    float mass = 0.0f;
    float density = 0.0f;
    float skin_width = 0.0f;
    uint16_t material_index = 0;
    NX_CONVEX_MESH_DESC* convex_mesh = nullptr;     // convex shapes
    NX_TRIANGLE_MESH_DESC* triangle_mesh = nullptr; // triangle-mesh shapes
    uint32_t mesh_flags = 0;                        // triangle-mesh shapes, as the file has them

  private:
    void fields(desc_io& io);
};

// Reads a shape element: its header (unless `header` is the one the caller has read), "type", then
// the record of that kind. Kinds without a record are skipped and give null, as does a failure.
NX_SHAPE_DESC* read_shape_record(desc_reader& s, const char* name, const element_header* header);

class NX_ACTOR_DESC final : public desc_record {
  public:
    NX_ACTOR_DESC();
    ~NX_ACTOR_DESC() override;
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    matrix global_pose;
    uint32_t has_body = 0;
    float mass = 0.0f;
    vec3f mass_space_inertia{0, 0, 0};
    matrix mass_local_pose;
    vec3f linear_velocity{0, 0, 0};
    vec3f angular_velocity{0, 0, 0};
    float wake_up_counter = 0.0f;
    float linear_damping = 0.0f;
    float angular_damping = 0.0f;
    float max_angular_velocity = 0.0f;
    uint32_t body_flags = 0;
    float density = 0.0f;
    void* user_data = nullptr;
    const char* text_name = nullptr; // not owned
    str_shared name;
    owned_list<NX_SHAPE_DESC, u_vector32<NX_SHAPE_DESC*>> shapes;

  private:
    void fields(desc_io& io);
};
