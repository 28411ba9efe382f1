// platform/gpu effects: our stand-in for fx_5_0 effects (Effects 11 and the effect compiler).
//
// Compile: our front end reads the .fx text (#include through the caller's handler, #define, #if
// families, techniques, passes, annotations and blend / depth-stencil / rasterizer state blocks);
// glslang compiles each stage entry as HLSL to SPIR-V (matrices row-major, registers shifted
// t + 0, s + 32, b + 64, u + 96) and SPIRV-Cross turns the SPIR-V into GLSL 450 and reflects its
// resources. Varyings between stages are placed by a table of the effect's semantics, so stages
// compiled apart still meet. The output is our own compiled-effect format (below), not fxo bytes.
//
// Create: an effect is made from those bytes; every state object and shader comes through the
// caller's fx_object_factory (the engine's device object cache), so equal states and shaders are
// shared between effects. The runtime never applies a pass: capture() fills a pass-state block
// that the caller applies itself.
//
// Shader byte code (what the factory hashes and fx_reflect / fx_disassemble read): the stage, the
// GLSL text, the layer's binding table and the reflected resources.
//
// Not as Effects 11: no effect variables other than the list of declared resource names, no
// constant buffers of the effect (shaders read the engine's buffers by register), no sampler
// states of the effect (the device binds its own), shader entries take no arguments, only pass 0
// matters to the caller, and no stream output.
//
// State descriptions (gpu.h's blend_desc 36 bytes, depth_stencil_desc 44, rasterizer_desc 28) are
// made zero-filled before their fields are set, so that equal states have equal bytes.
//
// Threads: compile and create run on any thread; an effect is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/gpu/gpu.h"

namespace plat::gpu {

// A description whose padding bytes are zero, so its bytes can be hashed.
template <class T> void zero_desc(T* d) {
    std::memset(static_cast<void*>(d), 0, sizeof(T));
    new (d) T();
}

// Where compile output and messages go.
class fx_sink {
  public:
    virtual void write(const void* data, size_t bytes) = 0;

  protected:
    ~fx_sink() = default;
};

// The source of #include files. open gives the whole file (null: missing); close gets it back.
class fx_include {
  public:
    virtual bool open(const char* name, const char** data, uint32_t* bytes) = 0;
    virtual void close(const char* data) = 0;

  protected:
    ~fx_include() = default;
};

struct fx_define {
    const char* name;
    const char* definition;
};

// How effects obtain their states and shaders. Each answers the 32-bit hash of the description or
// code bytes; *out is the object with one reference for the caller, or null when it could not be
// made.
class fx_object_factory {
  public:
    virtual uint32_t blend(const blend_desc& d, blend_state** out) = 0;
    virtual uint32_t depth_stencil(const depth_stencil_desc& d, depth_stencil_state** out) = 0;
    virtual uint32_t rasterizer(const rasterizer_desc& d, rasterizer_state** out) = 0;
    virtual uint32_t sampler(const sampler_desc& d, sampler_state** out) = 0;
    virtual uint32_t shader_code(stage st, const uint8_t* code, uint32_t bytes, shader** out) = 0;

  protected:
    ~fx_object_factory() = default;
};

// Compiles fx_5_0 text. defines: pairs ending with a null name (may be null). On success the
// compiled effect goes to out; on failure the messages go to errors and false is answered.
bool fx_compile(const char* text, size_t bytes, const fx_define* defines, fx_include* include, fx_sink* out,
                fx_sink* errors);

// Makes the shader of a piece of shader byte code on the device (null when the code is damaged or
// the device refuses it; last_error() says why).
shader* create_shader_from_code(device* dev, const uint8_t* code, uint32_t bytes);

enum class fx_resource_kind : uint32_t { cbuffer, tbuffer, texture, sampler, uav, structured };
struct fx_resource {
    char name[64];
    fx_resource_kind kind;
    uint32_t bind_point;
};
// The resources the shader binds, at most capacity; the count, or -1 for damaged code.
int32_t fx_reflect(const uint8_t* code, uint32_t bytes, fx_resource* out, uint32_t capacity);
// The GLSL text of the shader code; false for damaged code.
bool fx_disassemble(const uint8_t* code, uint32_t bytes, fx_sink* out);

// A constant buffer the effect was given, at the register one of the pass's shaders reads it.
struct fx_constant_binding {
    stage st = stage::vertex;
    uint32_t reg = 0;
    buffer* b = nullptr;
};
constexpr uint32_t fx_max_pass_constants = 16;

// What applying a pass would set, in the order the device applies it. Objects are the effect's.
struct fx_pass_state {
    uint32_t id = 0; // XOR of the factory hashes of the pass's states and shaders
    blend_state* blend = nullptr;
    depth_stencil_state* depth = nullptr;
    rasterizer_state* raster = nullptr;
    uint32_t stencil_ref = 0;
    shader* shaders[6] = {}; // pixel, vertex, geometry, hull, domain, compute
    fx_constant_binding constants[fx_max_pass_constants] = {};
    uint32_t constant_count = 0;
};

class fx_pass {
  public:
    // The byte code of a stage (null when the pass sets none).
    virtual const uint8_t* shader_code(stage st, uint32_t* bytes) const = 0;
    // The pass's vertex shader (the input signature input layouts are made against), or null.
    virtual shader* vertex_shader() const = 0;
    virtual void capture(fx_pass_state* block) = 0;
    // The block last filled by capture (null before).
    virtual const fx_pass_state* current_state_block() const = 0;

  protected:
    ~fx_pass() = default;
};

class fx_technique {
  public:
    virtual bool valid() const = 0;
    virtual const char* name() const = 0;
    // A missing annotation or one that is not a boolean answers false.
    virtual bool annotation_bool(const char* name) const = 0;
    virtual uint32_t pass_count() const = 0;
    virtual fx_pass* pass(uint32_t index) = 0; // null past the last

  protected:
    ~fx_technique() = default;
};

class fx_effect {
  public:
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;
    virtual uint32_t technique_count() const = 0;
    // Null past the last technique or for a missing name.
    virtual fx_technique* technique_by_index(uint32_t index) = 0;
    virtual fx_technique* technique_by_name(const char* name) = 0;
    // True when the effect declares a resource of that name (declared, used or not).
    virtual bool has_variable(const char* name) const = 0;
    // True when some shader of the effect reads a constant buffer of that name.
    virtual bool has_constant_buffer(const char* name) const = 0;
    // The buffer later captured pass blocks set wherever the effect's shaders read that constant buffer
    // (one reference held; null forgets it); false when no shader reads it.
    virtual bool set_constant_buffer(const char* name, buffer* b) = 0;

  protected:
    ~fx_effect() = default;
};

// Null for refused bytes (the reason in last_error()); a shader or state the factory could not make
// leaves its pass without it.
fx_effect* fx_create_effect(const uint8_t* bytes, size_t length, fx_object_factory* factory);

} // namespace plat::gpu
