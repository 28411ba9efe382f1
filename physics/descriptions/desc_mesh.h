// The heavy records of a physics description: convex and triangle meshes with their vertices,
// indices and cooked bytes, materials, and the heightfield and CCD skeleton placeholders kept so
// that old files stay readable. Shapes point at mesh records by list index.
//
// Buffers a read allocates come from the global heap, each in one piece, after its length (computed
// in 64 bits) was checked against the bytes left: a damaged length fails the read instead of
// allocating. A record that read its data owns it and frees it when destroyed; a record a tool
// fills keeps pointers to the tool's buffers and frees nothing but the cooked bytes and pmap of a
// triangle mesh, which it always owns.
#pragma once

#include <cstdint>

#include "physics/descriptions/desc_record.h"

class desc_io;

constexpr uint16_t desc_mesh_16bit_indices = 0x2;

// The fields both mesh kinds share.
struct desc_mesh_data {
    uint32_t point_stride = 0;
    void* points = nullptr;
    uint32_t vertex_count = 0;
    uint32_t triangle_stride = 0;
    void* triangles = nullptr;
    uint32_t triangle_count = 0;
    uint16_t flags = 0; // desc_mesh_16bit_indices only
};

class NX_CONVEX_MESH_DESC final : public desc_record, public desc_mesh_data {
  public:
    ~NX_CONVEX_MESH_DESC() override;
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    uint8_t* cooked_data = nullptr;
    uint32_t cooked_size = 0;
    void* mesh = nullptr; // made by the physics world from the cooked bytes
    bool owns_data = false;

  private:
    void fields(desc_io& io);
};

class NX_TRIANGLE_MESH_DESC final : public desc_record, public desc_mesh_data {
  public:
    ~NX_TRIANGLE_MESH_DESC() override;
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    float convex_edge_threshold = 0.001f;
    uint8_t* cooked_data = nullptr;
    uint32_t cooked_size = 0;
    uint8_t* pmap_data = nullptr;
    uint32_t pmap_size = 0;
    void* mesh = nullptr; // made by the physics world from the cooked bytes
    bool owns_data = false;

  private:
    void fields(desc_io& io);
};

// Kept only so that old files stay readable: no fields.
class NX_HEIGHTFIELD_DESC final : public desc_record {
  public:
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
};

class NX_CCD_SKELETON_DESC final : public desc_record {
  public:
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
};

struct NX_SPRING_DESC {
    float spring = 0.0f;
    float damper = 0.0f;
    float target_value = 0.0f;
};

class NX_MATERIAL_DESC final : public desc_record {
  public:
    ~NX_MATERIAL_DESC() override;
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;
    // The element's announced size: 57 with a spring, else 45.
    uint32_t announced_size() const { return spring ? 57u : 45u; }

    float dynamic_friction_v = 0.0f;
    float static_friction_v = 0.0f;
    vec3f dir_of_anisotropy{0, 0, 0};
    uint16_t px_flags = 0; // not in the stream
    float dynamic_friction = 0.0f;
    float static_friction = 0.0f;
    float restitution = 0.0f;
    uint32_t friction_combine_mode = 0;
    uint32_t restitution_combine_mode = 0;
    void* user_data = nullptr; // not in the stream
    uint32_t flags = 0;
    NX_SPRING_DESC* spring = nullptr; // owned
    uint16_t index = 0xFFFF;

  private:
    void fields(desc_io& io);
};
