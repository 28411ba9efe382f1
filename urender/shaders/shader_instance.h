// What a surface keeps of its shader: one effect with, per technique, the texture bindings of that
// technique (its pass data) and the technique indices the render passes use. This is the part of
// the shader instance that recording needs: finding a technique by name and its pass data.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"

class texture_binding_set;

struct shader_technique {
    uint32_t flags = 0;      // bit 0 "wmark", bit 1 "instancing"
    uint32_t pass_state = 0; // pass-state id
    str_shared name;         // empty for unnamed entries
    void* technique = nullptr;
    texture_binding_set* binding_set = nullptr; // the technique's pass data, or none
    uint32_t binding_key = 0;
};

class shader_instance : public render_resource {
  public:
    static constexpr uint8_t no_technique = 255;

    // The first named entry whose name equals the text, or 255; unnamed entries are skipped.
    uint8_t technique_by_name(const char* name) const;

    u_vector<shader_technique> techniques;
    // "zpass", "normal", "simple", "reflected", "shadow", "shadow_rsm", "forward", "distort", "lmblur".
    uint8_t pass_index[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
};
