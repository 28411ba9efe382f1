// cloth_model: a cloth's particles and triangles as the ".sftmdl331" files carry them, after the
// binary stream header. Cooked cloth bytes follow the model in the file; the loader hands them to
// the physics layer through desc_input_adapter.
//
// Layout, in the stream's byte order: u32 version, u32 aux value; from version 1 bool capacity
// scale on, float capacity scale, floats creation values 1 and 2; from version 2 float creation
// value 3; from version 3 bool option on, float option value, bool option 2 on, float option 2
// value; then u32 index count, u32 vertex count, u32 spare count; the u16 indices; the vertices
// (32 bytes from version 5, earlier 36 with four bytes after w that are dropped); a spare u32 and
// the cooked bytes.
//
// The reader checks every count against the bytes left before it sizes anything, and refuses
// indices at or past the vertex count: a damaged file gives no cloth and is never read past its
// end. A refused model is left empty.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/storage/memory_input_stream.h"
#include "physics/descriptions/desc_stream.h"
#include "platform/physics_sdk/px_sdk.h"

struct cloth_vertex {
    vec3f position{0, 0, 0};
    float w = 0.0f;
    vec3f second{0, 0, 0};
    uint16_t tag_a = 0;
    uint16_t tag_b = 0;
};
static_assert(sizeof(cloth_vertex) == 32);

constexpr uint32_t cloth_model_version = 5;
constexpr const char* cloth_model_extension = ".sftmdl331";

struct cloth_model {
    u_vector<uint16_t> indices; // three per triangle
    u_vector<cloth_vertex> vertices;
    uint32_t version = cloth_model_version;
    uint32_t aux_value = 0;
    float capacity_scale = 1.0f;
    uint32_t capacity_scale_on = 0;
    float creation_value_1 = 0.0f;
    float creation_value_2 = 0.0f;
    float creation_value_3 = 0.0f;
    uint32_t option_on = 0;
    float option_value = 0.0f;
    uint32_t option2_on = 0;
    float option2_value = 0.0f;
    // Not in the file: the loader measures them once the vertices are read. The cloth's thickness
    // follows the shortest edge, its render model's bounds these.
    vec3f bounds_min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    vec3f bounds_max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    float shortest_edge = -1.0f; // unmeasured
};

// Bytes of one stored vertex for a file version.
inline uint32_t cloth_vertex_bytes(uint32_t version) {
    return version > 4 ? 32u : 36u;
}

// Fills the model from the stream. False (logged, the model's arrays empty) when the stream ran
// short, a count does not fit the bytes left or an index is not below the vertex count.
bool cloth_model_read(desc_reader& s, cloth_model& model);
// Writes the model as its version stores it (the fields before the counts, then the arrays).
void cloth_model_write(desc_writer& s, const cloth_model& model);

// Sets the bounds of the particles' positions and the shortest triangle edge (the largest float
// when there are no triangles).
void cloth_model_measure(cloth_model& model);

// The cloth file at path, measured, or false with "cannot read cloth file [%s]" to debug_msg when it does
// not open. `cooked` receives the bytes after the model (the spare u32 read off first).
bool cloth_model_load(const char* path, cloth_model& model, u_vector32<uint8_t>& cooked);

// The physics layer reads cooked bytes through these (meshes through memory_input_adapter's
// face of the layer's input stream). Both stop at the end of their data: a read
// past it returns the bytes there were (typed reads give 0 for what is missing).
class desc_input_adapter final : public input_stream_bytes, public input_stream_typed {
  public:
    explicit desc_input_adapter(desc_reader& s) : s_(s) {}
    uint32_t read(void* destination, uint32_t count) override;
    uint8_t read_u8() override;
    uint16_t read_u16() override;
    uint32_t read_u32() override;
    uint64_t read_u64() override;
    float read_float() override;
    double read_double() override;

  private:
    desc_reader& s_;
};

class memory_input_adapter final : public input_stream_bytes,
                                   public input_stream_typed,
                                   public px::input_stream {
  public:
    memory_input_adapter(const void* data, uint32_t size)
        : p_(static_cast<const uint8_t*>(data)), left_(data ? size : 0) {}
    uint32_t read(void* destination, uint32_t count) override;
    uint8_t read_u8() override { return typed<uint8_t>(); }
    uint16_t read_u16() override { return typed<uint16_t>(); }
    uint32_t read_u32() override { return typed<uint32_t>(); }
    uint64_t read_u64() override { return typed<uint64_t>(); }
    float read_float() override { return typed<float>(); }
    double read_double() override { return typed<double>(); }
    uint32_t remaining() const { return left_; }
    uint64_t bytes_left() const override { return left_; }

  private:
    template <class T> T typed() {
        T v{};
        read(&v, sizeof(T));
        return v;
    }
    const uint8_t* p_;
    uint32_t left_;
};
