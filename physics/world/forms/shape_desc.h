// Shape and actor descriptions: physics code fills these records, makes SDK shapes and actors from
// them, and reads shapes back into them when an actor must be rebuilt. Also the small utilities the
// collision code shares: filter-data fields, the first material, sleep switches, the deferred
// release of an actor, transform conversions.
//
// Threads: the description routines take no lock (callers hold theirs); the actor utilities take
// the scene locks they need themselves.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "platform/physics_sdk/px_sdk.h"

struct matrix;

// Description flags: the shape takes part in its body's swept contacts.
constexpr uint32_t shape_desc_ccd = 0x400;

class shape_desc {
  public:
    shape_desc() = default;
    explicit shape_desc(px::geometry_type t) { geometry.type = t; }
    virtual ~shape_desc() = default;
    // Back to the defaults, keeping the geometry type.
    virtual void reset(const px::tolerances_scale& scale);

    float contact_offset = 0.005f;
    uint8_t flags = px::shape_simulation | px::shape_scene_query;
    uint32_t desc_flags = 0; // shape_desc_ccd
    px::transform local_pose;
    px::material* material = nullptr;
    px::filter_data query_filter;
    px::filter_data simulation_filter;
    float rest_offset = 0.0f;
    void* user_data = nullptr;
    const char* name = nullptr;
    px::geometry geometry;
};

// The dispatch numbering of shape kinds: sphere 1, plane 0, capsule 3, box 2, convex 5, triangle
// mesh 6; anything else 0x7FFFFFFF.
uint32_t shape_desc_kind(px::geometry_type t);

struct actor_desc {
    uint32_t kind = 0;       // 0 static, 1 dynamic, 6 a physics model's actor
    uint32_t body_flags = 0; // bit 0 kinematic
    px::transform global_pose;
    shape_desc* const* shapes = nullptr;
    uint32_t shape_count = 0;
    uint32_t dynamic_body = 0;
    float mass = 1.0f; // above 0 the body's mass, else the density decides
    float density = 0.0f;
    float wake_up_counter = 0.4f; // 0 or less: the body starts asleep unless kinematic
};

void shape_desc_from_shape(const px::shape& shape, shape_desc& desc);
px::shape* create_shape_from_desc(px::physics& sdk, px::rigid_actor& actor, const shape_desc& desc);
void copy_shape_desc_scaled(const shape_desc& source, shape_desc& target, const vec3f& scale);
void set_shape_group(px::shape& shape, uint32_t group);
void set_shape_kind(px::shape& shape, uint32_t kind);
px::material* first_material(px::physics& sdk);
px::transform shape_world_pose(const px::shape& shape);
bool actor_is_dynamic(px::rigid_actor& actor);
void set_actor_asleep(px::rigid_actor& actor, bool asleep);
// Detaches every shape and queues it and the actor on the scene's deferred-release list; the
// caller's pointer is cleared.
void release_actor_deferred(px::rigid_actor*& actor);

px::transform matrix_to_pxtransform(const matrix& m);
matrix pxtransform_to_matrix(const px::transform& t);
px::quat matrix_to_quat(const matrix& m);
