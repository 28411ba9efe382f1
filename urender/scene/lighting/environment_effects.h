// The renderer's weather objects that the environment manager drives: the sun sprite (kind 0) and
// the level's lightning (kind 1), and the colour-cube blend. The renderer makes them; the manager
// runs their frame updates and shuts them down and deletes them.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class ref_counted;
class lightning_object;
class sky_sprite;

// What the weather objects see of the live environment each frame.
struct environment_effect_frame {
    uint32_t now_ms = 0;
    vec4f camera_position = {0.0f, 0.0f, 0.0f, 1.0f};
    ref_counted* sun_shader = nullptr;
    vec4f sun_sprite_color = {};
    float sun_sprite_radius = 0.0f;
    vec3f sun_sprite_dir = {}; // toward the viewer: the negated flare direction
};

class environment_effect {
  public:
    virtual ~environment_effect() = default;
    virtual void shutdown() {}
    // The object's settings file ("environment_lightning.bin" for the lightning); true when read.
    virtual bool load_settings(archive_stream& ar) {
        (void)ar;
        return true;
    }
    virtual void frame_update(const environment_effect_frame& frame) = 0;
    // The owner takes the object as the kind it asked for (null: another kind).
    virtual lightning_object* as_lightning() { return nullptr; }
    virtual sky_sprite* as_sky_sprite() { return nullptr; }
};

class environment_effect_factory {
  public:
    enum kind : uint32_t { sun_sprite = 0, lightning = 1 };
    virtual ~environment_effect_factory() = default;
    // Null when the renderer has no such object.
    virtual environment_effect* create_effect(kind k) = 0;
    // The renderer's colour cube blends to `name` over ms.
    virtual void blend_color_cube(const str_shared& name, uint32_t ms) = 0;
};
