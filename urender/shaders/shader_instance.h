// What a surface keeps of its shader: one effect with, per technique, the texture bindings of that
// technique (its pass data) and the technique indices the render passes use. This is the part of
// the shader instance that recording needs: finding a technique by name and its pass data.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"

class effect;
class effect_record;
class texture;

// A technique's pass data: the two surface vectors and the textures it binds, each with its bind
// code (six 4-bit fields from bit 0: pixel, vertex, hull, domain, geometry, compute; v names slot
// v - 1). Holds one reference on each texture.
struct texture_binding {
    uint32_t bind_code = 0;
    texture* tex = nullptr;
};
class texture_binding_set : public render_resource {
  public:
    ~texture_binding_set() override;
    // False when the list cannot grow.
    bool add(uint32_t bind_code, texture* t);

    vec4f surf_params = {};
    vec4f surf_color = {};
    u_vector<texture_binding> bindings;
    uint32_t key = 0; // CRC-32 of "slot=texture;" for each binding in order
};

struct shader_technique {
    uint32_t flags = 0;                         // bit 0 "wmark", bit 1 "instancing"
    uint32_t pass_state = 0;                    // pass-state id
    str_shared name;                            // empty for unnamed entries
    void* technique = nullptr;                  // the effect's technique (effect_technique)
    texture_binding_set* binding_set = nullptr; // the technique's pass data, or none
    uint32_t binding_key = 0;
};

class shader_instance : public render_resource {
  public:
    static constexpr uint8_t no_technique = 255;

    ~shader_instance() override;
    // Takes the record (counted) and the table, whose binding sets it holds one reference each of.
    void set_techniques(effect_record* r, const u_vector<shader_technique>& table);
    void clear_binding_sets();

    // The first named entry whose name equals the text, or 255; unnamed entries are skipped.
    uint8_t technique_by_name(const char* name) const;

    effect* fx = nullptr;            // the effect the techniques belong to
    effect_record* record = nullptr; // the shader manager's record of it (null when built by hand)
    str_shared texture_string;
    u_vector<shader_technique> techniques;
    // "zpass", "normal", "simple", "reflected", "shadow", "shadow_rsm", "forward", "distort", "lmblur".
    uint8_t pass_index[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};

  private:
    bool holds_sets_ = false; // the table's binding sets are counted (set_techniques filled it)
};
