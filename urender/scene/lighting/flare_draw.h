// Lens flares on screen: once a frame the flare set takes in the flares made since the last frame,
// drops up to eight that only it still holds, fades every flare toward what the camera sees of its
// source, and writes each visible flare's sprites as camera-facing quads on the sphere of their
// distance. Intensities persist between frames, which gives the fades.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class flare_library;
class flare_instance;
class render_cmd_list;
struct flare_desc;

// What the flares see of the frame.
struct flare_view {
    vec3f position{0, 0, 0};
    vec3f forward{0, 0, 1};
    vec3f right{1, 0, 0};
    float near_distance = 0.1f;
    float fov_degrees = 67.5f;
    float dt = 0.0f; // seconds since the last frame
    bool stereo = false;
};

// How much of a source the depth read-back sees over an area (0 to 1); all of it while no
// read-back exists.
class flare_occlusion {
  public:
    virtual float visibility(const vec3f& position, float area) const {
        (void)position, (void)area;
        return 1.0f;
    }
    virtual ~flare_occlusion() = default;
};

struct flare_vertex {
    float x, y, z;
    uint32_t colour; // 0xAARRGGBB
    float u, v;
};
static_assert(sizeof(flare_vertex) == 24, "flare vertices are 24 bytes");

// The intensity the frame reports for the source (drawn from 0.001 on); the source keeps its
// stored intensity and visibility for the next frame.
float flare_update_source(flare_instance& s, const flare_view& view, const flare_occlusion& occlusion);
// The source's sprites into out (room for four vertices per element); answers the vertices
// written and the largest sprite extent x 2.
uint32_t flare_build_sprites(const flare_instance& s, const flare_view& view, flare_vertex* out,
                             float* largest_extent);

class flare_set_frame {
  public:
    explicit flare_set_frame(flare_library* set = nullptr) : set_(set) {}
    void set(flare_library* s) {
        set_ = s;
        next_ = 0;
    }
    flare_library* library() const { return set_; }
    // Drops up to min(count, 8) sources only the set still holds, from the round-robin index.
    void prune();
    // Prunes, updates every source and records the visible ones' sprites; answers the sources drawn.
    uint32_t draw(render_cmd_list& cmd, const flare_view& view, const flare_occlusion& occlusion);

  private:
    flare_library* set_;
    uint32_t next_ = 0;
};
