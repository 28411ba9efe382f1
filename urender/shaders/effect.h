// effect: a compiled effect as the device draws it: techniques of passes, each pass with the state
// block captured when the effect was made (states, stencil reference, six shaders and an id). The
// device applies a pass's block itself before a draw. Effects made from compiled bytes (the
// device's create_effect) also hold the GPU layer's effect they came from; tests and the start-up
// picture build effects by hand.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"
#include "platform/gpu/gpu_types.h"

namespace plat::gpu {
class fx_effect;
class blend_state;
class buffer;
class depth_stencil_state;
class rasterizer_state;
class shader;
} // namespace plat::gpu

// Shader slots of a state block, in the order the device applies them.
enum pass_shader : uint32_t {
    pass_pixel,
    pass_vertex,
    pass_geometry,
    pass_hull,
    pass_domain,
    pass_compute,
    pass_shader_count
};

// The objects are held by the effect (one reference each) for its life.
struct pass_state_block {
    uint32_t id = 0;
    plat::gpu::blend_state* blend = nullptr;
    plat::gpu::depth_stencil_state* depth = nullptr;
    plat::gpu::rasterizer_state* raster = nullptr;
    uint32_t stencil_ref = 0;
    plat::gpu::shader* shaders[pass_shader_count] = {};
    // Constant buffers the effect was given, at the registers its shaders read them.
    struct constant {
        uint32_t stage = 0; // plat::gpu::stage
        uint32_t reg = 0;
        plat::gpu::buffer* b = nullptr;
    };
    static constexpr uint32_t max_constants = 16;
    constant constants[max_constants] = {};
    uint32_t constant_count = 0;
};

struct effect_pass {
    pass_state_block block;
};

struct effect_technique {
    str_shared name;
    u_vector<effect_pass> passes;
};

class effect : public render_resource {
  public:
    ~effect() override;
    // A technique with one pass whose block takes a reference on each non-null object.
    effect_technique* add_technique(const char* name, const pass_state_block& block);
    // Null for a missing name.
    effect_technique* technique_by_name(const char* name);

    u_vector<effect_technique*> techniques;
    // The compiled effect (one reference), or null for a hand-built one.
    plat::gpu::fx_effect* fx = nullptr;
};
