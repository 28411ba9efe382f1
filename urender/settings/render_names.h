// The renderer's process-wide vocabulary: its named locks, the shader option names that material
// resolution adds to a shader variant (each with the value "1"), and the texture bindings appended
// to every effect texture list after its own entries. All exist from the first use (before any
// console line runs and before the front end) until process exit; nothing renames them.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

enum render_lock_id : uint32_t {
    render_lock_rbackend,     // "rbackend": command execution and every direct use of the device
    render_lock_reflections,  // "reflections": effect reflection and constant-buffer binding tables
    render_lock_shading,      // "shading": shader, material and shared texture tables
    render_lock_shader_cache, // "shader-cache": the shader cache of the shader package
    render_lock_count,
};

// Re-entrant for the owning thread.
named_lock& render_lock(render_lock_id id);

constexpr uint32_t shader_option_count = 16;
// "use_lmao", "env_from_bump", ... "grass_anime", in their fixed order.
const str_shared& shader_option_name(uint32_t index);
// The shared value text every option is added with.
const str_shared& shader_option_value();

struct texture_binding_name {
    str_shared slot;
    str_shared texture;
};
constexpr uint32_t standard_binding_count = 11;
// ("t_zbuffer", "$base_dsv") ... ("t_noise3", "$rnd3"), in order.
const texture_binding_name& standard_binding(uint32_t index);
