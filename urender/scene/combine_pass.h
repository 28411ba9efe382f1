// The frame's final full-screen merge ("combine"): which effect variant draws it, and what it is
// told. A variant is named by its description text (light shafts, gas mask, the render debug
// mode's option); every variant ever made stays in the cache, so switching back costs only string
// comparisons and a frame whose variant matches allocates nothing.
//
// The pass records the depth-of-field, gas-mask and tint constants, chooses the variant and draws
// the full-screen triangle with "combine_post". Its pulse phase, smoothed colour and packed
// overlay colour live in combine_pulse between frames. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"

class render_cmd_list;
class shader_instance;
class spatial_proxy;

// Where variants come from: the front end's shader request (name, textures, flags, variant, tag).
// With variant -1 the instance comes with one reference for the caller; null when none can be had.
class combine_shader_source {
  public:
    virtual shader_instance* shader_by_name(const char* name, const char* textures, uint32_t flags,
                                            int32_t variant, const char* tag) = 0;

  protected:
    ~combine_shader_source() = default;
};

// The sun counts as lit when enabled and its colour, weighted 0.3, 0.48, 0.22, sums above 1e-5.
bool sun_has_light(const vec3f& colour, bool enabled);

class combine_variants {
  public:
    explicit combine_variants(combine_shader_source& source) : source_(source) {}
    ~combine_variants() { clear(); }
    combine_variants(const combine_variants&) = delete;
    combine_variants& operator=(const combine_variants&) = delete;

    // Lets every variant and "ssao" go (the device's shaders are going).
    void clear();
    // The description of a variant for the current debug mode (at most 260 characters).
    std::string description(bool light_shafts, bool gas_mask) const;
    // Makes the matching variant current: kept, found in the cache, or made (and cached).
    void select(bool light_shafts, bool gas_mask);
    // The common variants and "ssao", with debug mode 0 for their duration; the mode in force
    // before is restored.
    void prefetch();
    // A named effect into a counted handle (variant -1), or only looked up and released at once
    // (any other variant: the manager builds and keeps that variant; the handle stays).
    void assign(shader_instance*& handle, const char* name, const char* description, int32_t variant,
                const char* tag);

    shader_instance* current() const { return current_; }
    const std::string& current_description() const { return current_text_; }
    uint32_t cache_size() const { return cache_.size(); }
    shader_instance* ssao() const { return ssao_; }

    // Inputs of the description: the frame's render mode, "r_gi" and whether the sun is lit.
    int32_t debug_mode = 0;
    bool gi_enabled = true;
    bool sun_lit = true;

  private:
    struct entry {
        std::string text;
        shader_instance* fx; // one reference
    };
    combine_shader_source& source_;
    shader_instance* current_ = nullptr; // one reference
    std::string current_text_;
    u_vector<entry*> cache_;
    shader_instance* ssao_ = nullptr;
};

// The camera entity's part of the pass: its pulse-rate value and colour vector.
struct combine_camera_entity {
    float pulse_rate = 0.0f;
    vec3f colour{0, 0, 0};
};

struct combine_pass_inputs {
    float dof_near = 0.0f, dof_focus = 1.0f, dof_far = 2.0f;
    float gasmask = 0.0f;        // the front end's gas-mask value
    float gasmask_amount = 0.0f; // the frame's post-process gas-mask amount (switches the variant)
    float light_shafts = 0.0f;   // the sun-shaft intensity (switches the variant)
    vec3f pp_vector{0, 0, 0};
    vec4f tint{1, 1, 1, 1};
    const combine_camera_entity* camera = nullptr;
    matrix view = matrix::identity();
    float frame_seconds = 0.0f;
    vec3f ambient{0, 0, 0}; // the game environment's ambient colour
    float lumscale_amb = 1.0f;
};

// The game's part of the merge, installed by the game at its start-up and asked once a frame on
// the recording thread.
class combine_input_source {
  public:
    // The game environment's ambient colour.
    virtual vec3f ambient_colour() = 0;
    // The pulse-rate value and colour vector of the camera entity the front end holds; false when
    // it gives none (the pass then runs as without a camera entity).
    virtual bool camera_values(spatial_proxy& camera, combine_camera_entity& out) = 0;

  protected:
    ~combine_input_source() = default;
};

struct combine_pulse {
    double phase = 0.0;
    vec3f smoothed{0, 0, 0};
    uint32_t overlay_colour = 0;
};

// Records the pass (constants, variant, technique, triangle) into the list; when the variant cannot
// be had, only the constants.
void record_combine_pass(render_cmd_list& list, const combine_pass_inputs& in, combine_pulse& pulse,
                         combine_variants& variants);
