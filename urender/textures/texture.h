// texture: a texture object of the renderer, the handle that passes, binding sets and render
// targets hold. It carries the device views (a shader view, and a target or depth view for render
// targets), flags and two surface vectors; the streaming and animation state come with the texture
// objects proper.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"
#include "platform/gpu/gpu_types.h"

namespace plat::gpu {
class view;
}

class texture : public render_resource {
  public:
    enum : uint32_t { flag_surface_vectors = 0x4 };

    ~texture() override;

    // Called with the priority of every use in a pass; the streaming code raises its wish by it.
    virtual void touch(float priority);

    // Each takes a reference on v (null clears) and drops the one held before.
    void set_shader_view(plat::gpu::view* v);
    void set_target_view(plat::gpu::view* v);

    str_shared name;
    plat::gpu::view* shader_view = nullptr;
    plat::gpu::view* target_view = nullptr;
    uint32_t flags = 0;
    vec4f vectors[2] = {};
    float priority = 0.0f; // the highest touch since the last frame
};
