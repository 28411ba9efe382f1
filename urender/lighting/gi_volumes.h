// gi_volumes: bounced sunlight in small volumes around the camera.
//
// Four sets of three volume targets (one a colour channel, 32 x 16 x 32 texels each) form a ring:
// every frame the set of slot frame mod 4 is cleared, placed around the camera and filled from the
// sun's reflective shadow map; then the four sets, each placed where the camera was when it was
// filled, are merged into the accumulation volumes that the merge of the screen targets reads.
// Spreading the fill over four frames smooths it. The boxes move in whole cells, so a camera
// moving within a cell keeps its volume where it was and the light in it does not crawl.
#pragma once

#include <cstdint>
#include <string>

#include "core/math/vec_types.h"
#include "urender/textures/texture.h"

class backend_api;
class shader_instance;

// The ring slot a frame fills.
inline uint32_t gi_slot(uint32_t frame) {
    return frame & 3u;
}

// The construct pattern of a frame: pattern 1 to 4 forces variation 0 to 3, 0 takes the slot's.
uint32_t gi_construct_variation(int32_t pattern, uint32_t slot);

// The define string of slot v's merge: its own three volumes, then the three older slots' in the
// order (v - 1), (v - 2), (v - 3) mod 4.
std::string gi_merge_defines(uint32_t v);

struct gi_placement {
    vec4f extent{0, 0, 0, 0}; // world units the volume covers
    vec4f cell{0, 0, 0, 0};   // extent / resolution
    vec3f p{0, 0, 0};         // the snapped centre in cells, before the floor
    vec3f n{0, 0, 0};         // floor(p)
    vec4f box_min{0, 0, 0, 0};
    vec4f box_max{0, 0, 0, 0};
};

// The box around a camera at position looking along direction: pushed forward by snap_fwd of the
// extent (what lies ahead gets more of the volume), snapped to whole cells. volume_scale scales the
// base extent of 48 x 24 x 48 units.
gi_placement gi_place(const vec3f& position, const vec3f& direction, float volume_scale, float snap_fwd);

// The shift of older slot k's volume against slot e's in texture coordinates: (min e - min k) /
// cell / resolution, w 0.
vec4f gi_slot_offset(const vec4f& min_e, const vec4f& min_k, const vec4f& cell);

// The sun's reflective map over a placed box: an orthographic view along the sun through the box'
// centre, wide enough for the whole box (its half diagonal), from offset before the centre (what
// throws light into the box from above it) to the box' far side. Moves with the box, in whole cells.
matrix gi_rsm_matrix(const gi_placement& box, const vec3f& sun_direction, float offset);

struct gi_camera {
    vec3f position{0, 0, 0};
    vec3f direction{0, 0, 1};
};

// The device's side the volumes need beyond the backend's operations: targets and effects by name,
// made on the recording thread.
class gi_volume_host {
  public:
    virtual ~gi_volume_host() = default;
    virtual ref_ptr<texture> gi_target(const char* name, uint32_t format, uint32_t width, uint32_t height,
                                       uint32_t depth) = 0;
    virtual shader_instance* gi_effect(const char* name, const char* defines) = 0;
};

class gi_volumes {
  public:
    gi_volumes() = default;
    gi_volumes(const gi_volumes&) = delete;
    gi_volumes& operator=(const gi_volumes&) = delete;
    ~gi_volumes() { release(); }
    static constexpr uint32_t size_x = 32, size_y = 16, size_z = 32;
    static constexpr uint32_t format = 9; // four half floats
    static constexpr uint32_t bbox_constant = 32;

    // Makes the targets and effects once (the recording thread); true once made.
    bool create(gi_volume_host& host);
    bool created() const { return created_; }
    // Lets the targets and effects go (the device's end); a later create makes them again.
    void release();

    // Clears and places this frame's slot (the executing thread).
    void update(backend_api& device, uint32_t frame, const gi_camera& camera, float volume_scale,
                float snap_fwd);
    // Fills this frame's slot from the reflective shadow map, then merges the ring (the executing
    // thread). False when an effect is missing: nothing was drawn.
    bool construct(backend_api& device, uint32_t frame, const matrix& rsm_view_projection, int32_t pattern);

    const vec4f& box_min(uint32_t slot) const { return slots_[slot & 3].box_min; }
    const vec4f& box_max(uint32_t slot) const { return slots_[slot & 3].box_max; }
    const vec4f& current_min() const { return current_min_; }
    const vec4f& current_max() const { return current_max_; }
    const vec4f& cell() const { return cell_; }
    uint32_t constructs() const { return constructs_; }
    uint32_t last_variation() const { return last_variation_; }
    texture* volume(uint32_t slot, uint32_t channel) const { return slots_[slot & 3].rgb[channel % 3].get(); }
    texture* accumulation(uint32_t i) const { return accumulation_[i & 3].get(); }

  private:
    void merge(backend_api& device, uint32_t e);

    struct slot {
        vec4f box_min{0, 0, 0, 0}, box_max{0, 0, 0, 0};
        ref_ptr<texture> rgb[3];
        bool placed = false;
    };
    bool created_ = false;
    slot slots_[4];
    ref_ptr<texture> accumulation_[4]; // "$gi_xa", "$gi_ra", "$gi_ga", "$gi_ba"
    shader_instance* construct_[4] = {};
    shader_instance* merge_[4] = {};
    vec4f extent_{0, 0, 0, 0}, cell_{0, 0, 0, 0};
    vec4f current_min_{0, 0, 0, 0}, current_max_{0, 0, 0, 0};
    uint32_t constructs_ = 0;
    uint32_t last_variation_ = 0;
};
