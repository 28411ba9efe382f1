// flare_library: the lens flare descriptions read from "flares.bin" and the live flares lights and
// the sky make from them. A description is a named set of textured sprites with fading rules; an
// instance is one flare on screen (direction, position, colour, fade state), counted, shown with the
// description it was made from. Drawing belongs to the renderer.
//
// Descriptions are filled once at the game's start-up and read-only afterwards. Instances are made
// from any thread the game update uses: the instance list is guarded by the library's spin lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/scene/render_shader_source.h"

class archive_stream;

// One sprite of a flare. `packed` holds, from bit 0: columns (5 bits), rows (5), frame count (8),
// "flags0" bits 3 and 4 (bits 18, 19), cone fade mode (20-21), fade-to-source mode (22-23), "flags0"
// bit 0, the enabled bit (24), and "flags0" bits 1 and 2 (25, 26).
struct flare_element {
    vec4f color = {};
    vec2f size = {};
    vec2f offset = {};
    float position = 0.0f;
    float rotation = 0.0f; // radians
    float size_to_src = 0.0f;
    float fade_to_src_start = 0.0f, fade_to_src_end = 0.0f;
    float cone_fade_start = 0.0f, cone_fade_end = 0.0f; // radians
    uint32_t packed = 0;

    static constexpr uint32_t enabled_bit = 1u << 24;
    uint32_t tf_columns() const { return packed & 31u; }
    uint32_t tf_rows() const { return (packed >> 5) & 31u; }
    uint32_t tf_num() const { return (packed >> 10) & 255u; }
    uint32_t cone_fade() const { return (packed >> 20) & 3u; }
    uint32_t fade_to_src() const { return (packed >> 22) & 3u; }
};

struct flare_desc {
    str_shared name;
    str_shared texture_name;
    str_shared shader_name;
    ref_ptr<ref_counted> shader; // made from shader and texture in the "flares" category, or none
    float fade_in_time = 0.0f, fade_out_time = 0.0f;
    float distance_fade_start = 0.0f, distance_fade_end = 0.0f;
    float cull_distance = 0.0f;
    float occ_scale = 0.0f;
    float camera_fade = 0.0f;         // cosine of the "fade_to_camera" angle
    uint32_t flags = 0;               // bits 0-1: distance fade mode
    u_vector<flare_element> elements; // enabled ones only
};

class alignas(16) flare_instance : public ref_object {
  public:
    vec4f direction = {0.0f, 0.0f, 1.0f, 0.0f};
    vec4f position = {0.0f, 0.0f, 0.0f, 0.0f};
    vec4f color = {1.0f, 1.0f, 1.0f, 1.0f};
    float fade[4] = {}; // the renderer's fade state
    const flare_desc* desc = nullptr;
    bool visible = true;
};

class flare_library {
  public:
    explicit flare_library(render_shader_source* shaders = nullptr) : shaders_(shaders) {}
    ~flare_library();
    flare_library(const flare_library&) = delete;
    flare_library& operator=(const flare_library&) = delete;

    // Reads "flares.bin" from the typed data. False (one log line naming the file) when it is
    // missing or damaged; the descriptions read before the damage stay.
    bool load();
    bool load(archive_stream& ar, const char* file = "flares.bin");
    // Destroys every description. Instances still held keep pointing at theirs: clear only when
    // no flare is shown any more (the game's shutdown).
    void clear();

    const flare_desc* find(const str_shared& name) const;
    // A new flare of the named description, also kept in the instance list; null for an unknown name.
    ref_ptr<flare_instance> create_instance(const str_shared& name);

    uint32_t desc_count() const { return descs_.size(); }
    const flare_desc* desc_at(uint32_t i) const { return i < descs_.size() ? descs_[i] : nullptr; }
    uint32_t instance_count() const;
    // The listed instance at i (under the lock), or null.
    ref_ptr<flare_instance> instance_at(uint32_t i) const;
    // Examines up to min(count, 8) instances from next (taken modulo the count): one that only the
    // library holds is dropped and next stays on its place; otherwise next moves on.
    void drop_unheld(uint32_t& next);

  private:
    render_shader_source* shaders_;
    u_vector<flare_desc*> descs_; // owned
    u_vector<ref_ptr<flare_instance>> instances_;
    mutable spin_lock lock_;
};
