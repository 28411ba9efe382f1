// The records that group the others: the collection (a model: materials, actors, joints and the
// links between actors), the scene with its contents collection, the instanced model, the pair
// flag, and the effector and cloth placeholders (cloth meshes live in cloth model files).
#pragma once

#include <cstdint>

#include "physics/descriptions/desc_record.h"
#include "platform/physics_sdk/px_sdk.h"

class desc_io;
class NX_ACTOR_DESC;
class NX_JOINT_DESC;
class NX_MATERIAL_DESC;

class NX_PAIR_FLAG_DESC final : public desc_record {
  public:
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    uint32_t flags = 0;
    NX_ACTOR_DESC* actor[2] = {}; // of the current collection, not owned
    uint32_t shape_index[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

  private:
    void fields(desc_io& io);
};

// No fields in the stream: an element of its type and nothing more.
class NX_EFFECTOR_DESC final : public desc_record {
  public:
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
};

class NX_CLOTH_DESC final : public desc_record {
  public:
    // An element of its type, and 13 whatever the stream did.
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
};

class NX_COLLECTION_DESC;

class NX_MODEL_DESC final : public desc_record {
  public:
    NX_MODEL_DESC() : pose(matrix::identity()) {}
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    NX_COLLECTION_DESC* model = nullptr; // of the current description, not owned
    matrix pose;

  private:
    void fields(desc_io& io);
};

class NX_COLLECTION_DESC final : public desc_record {
  public:
    ~NX_COLLECTION_DESC() override;
    // The element name given becomes the stored name: the collection's own name is not written.
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
    void set_name(const char* text);

    char name[256] = {};
    owned_list<NX_MATERIAL_DESC> materials;
    owned_list<NX_ACTOR_DESC> actors;
    owned_list<NX_JOINT_DESC> joints;
    owned_list<NX_PAIR_FLAG_DESC> pair_flags;
    owned_list<NX_EFFECTOR_DESC> effectors;
    u_vector<uint32_t> collision_groups_a;
    u_vector<uint32_t> collision_groups_b; // entry i pairs with entry i of a
    // Not carried inside a collection (files count them where the reader takes fluids); the
    // description's template collection writes and reads its cloths through the header.
    owned_list<NX_CLOTH_DESC> cloths;
    owned_list<NX_MODEL_DESC> models;
};

struct desc_scene_limits {
    uint32_t max_actors = 0;
    uint32_t max_bodies = 0;
    uint32_t max_static_shapes = 0;
    uint32_t max_dynamic_shapes = 0;
};

class NX_SCENE_DESC final : public desc_record {
  public:
    ~NX_SCENE_DESC() override;
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    px::scene_desc desc;
    desc_scene_limits limits;
    vec3f bounds_min{0, 0, 0};
    vec3f bounds_max{0, 0, 0};
    NX_COLLECTION_DESC* contents = nullptr; // owned; written empty while null
    px::scene* scene = nullptr;             // made by the instantiator, not in the stream

  private:
    void fields(desc_io& io);
};
