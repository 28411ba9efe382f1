// Services shared by the physics code when it turns descriptions into SDK objects: equal
// materials, actors from descriptions, the bone name behind a physics actor's name, picking a
// triangle with a line, and the triangle-mesh parts of collision meshes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "physics/descriptions/nxu_instantiator.h"
#include "physics/world/engine_material_source.h"
#include "platform/physics_sdk/px_sdk.h"

struct actor_desc;
class skeleton;

struct material_desc {
    float static_friction = 0.0f;
    float dynamic_friction = 0.0f;
    float restitution = 0.0f;
    uint16_t flags = 0;
    px::combine_mode friction_combine = px::combine_mode::average;
    px::combine_mode restitution_combine = px::combine_mode::average;
    void* user_data = nullptr;
};

// Floats compare equal, and a comparison with a value that is not a number counts as equal.
bool material_equals(const px::material& m, const material_desc& d);
px::material* find_equal_material(px::physics& sdk, const material_desc& d);
// A new SDK material with every member of the description (null when the SDK refuses).
px::material* create_physx_material(px::physics& sdk, const material_desc& d);

// The actor of a description, made in the scene through create_physx_actor; its shapes lose the
// visualisation flag. Null when the SDK refuses.
px::rigid_actor* create_actor(px::physics& sdk, px::scene& scene, const actor_desc& desc, const char* name);

// What a physics model walk asks when its user gives no callback: actors from their descriptions
// through create_actor, in the scene the world gives; joints are the shells' to make.
class world_instantiator_defaults final : public NxuInstantiatorCallback {
  public:
    world_instantiator_defaults(px::physics& sdk, px::scene* scene) : sdk_(sdk), scene_(scene) {}
    px::scene* createScene(void* user, NX_SCENE_DESC& scene) override;
    px::rigid_actor* createActor(px::scene& scene, NX_ACTOR_DESC& actor) override;
    void createJoint(px::scene&, NX_JOINT_DESC&) override {}

  private:
    px::physics& sdk_;
    px::scene* scene_;
};

// The bone part of a physics actor's name: the name without its last nine characters, lower-cased,
// into out (256 bytes). False (and a log line naming the physics model) for names of nine
// characters or fewer; false without a line for an empty or missing name.
bool actor_bone_name(const char* actor_name, const char* model_name, char (&out)[256]);
// The skeleton's bone a physics actor of that name is bound to, or 0xFFFF (with a log line naming
// the bone sought when the skeleton lacks it).
uint16_t actor_bone(const skeleton& sk, const char* actor_name, const char* model_name);

// The first triangle the whole line (origin + t * direction * length, every t) passes through;
// back faces count. Writes the index of its first index and the centre of its corners.
bool pick_triangle(const vec3f& origin, const vec3f& direction, float length, const vec3f* vertices,
                   const uint16_t* indices, uint32_t index_count, uint32_t* first_index, vec3f* centre);

// The triangle-mesh record of a collision mesh. word: bits 0-15 engine material (0xFFFF unset),
// bits 16-20 collision group, bit 21 ray-testable.
struct collision_mesh_part {
    weak_link* link = nullptr;
    std::atomic<uint32_t> lock{0};
    std::atomic<int32_t> count{0};
    uint32_t word = 0xFFFF;
    px::triangle_mesh* mesh = nullptr;

    uint16_t material() const { return uint16_t(word & 0xFFFF); }
    uint32_t group() const { return (word >> 16) & 0x1F; }
    bool ray_testable() const { return (word >> 21) & 1; }
};

// The bytes of a mesh record as the collision-mesh files store them: little-endian, a boolean as one
// byte, a string as a u32 length and its bytes.
class mesh_record_stream {
  public:
    mesh_record_stream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool read_bool(bool* out);
    bool read_u16(uint16_t* out);
    bool read_u32(uint32_t* out);
    // Refuses lengths of 260 bytes or more.
    bool read_string(char (&out)[260]);
    // A view of the next n bytes, or null when the stream holds fewer.
    const uint8_t* take(size_t n);
    size_t remaining() const { return size_ - at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

collision_mesh_part* create_mesh_record(px::physics& sdk, const uint8_t* cooked, size_t size, uint32_t group,
                                        uint32_t ray_testable);
// One record; null (with a log line) when the stream is short, a name is too long, the material
// index lies outside the table or the mesh bytes are refused. The part is then dropped.
collision_mesh_part* read_mesh_record(px::physics& sdk, mesh_record_stream& s,
                                      engine_material_source& materials, uint16_t material_count,
                                      bool read_sector, bool read_group, bool read_flag);
// Hands the part's mesh to the main scene's deferred releases (or releases listed objects now for a
// part without one), then frees the part.
void release_mesh_record(px::physics& sdk, collision_mesh_part* part);
