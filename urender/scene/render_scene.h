// render_scene: the scene side of the renderer as the frame step drives it.
//
// Every frame step queues one task on the task pool that runs the scene's frame operation with the
// engine's view record and the frame's lengths; the task may run on any worker, while the
// secondary thread runs the game update. The scene proper comes with the render scene subsystem.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct view_record;

class render_scene {
  public:
    virtual ~render_scene() = default;
    // game_frame_ms: the game frame length (scaled, capped); measured_ms: the real frame length.
    virtual void frame(const view_record* view, uint32_t game_frame_ms, uint32_t measured_ms) = 0;
    // The render sector that holds the sphere (centre, radius), 0xFFFF for none. Sectors come with
    // the level geometry and its portals; a scene without them places nothing in a sector.
    virtual uint16_t sector_at(const vec4f& sphere) const {
        (void)sphere;
        return 0xFFFF;
    }
};

// Null until the render scene exists.
extern render_scene* g_render_scene;
