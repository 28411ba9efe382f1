// sky_renderer: the sky box. The front end makes it at start-up and steps it once per prepared
// frame. The environment's sky texture is followed by name: a new one keeps the light of the sky
// shown so far and loads the new cube into "$skybox2" (textures::load_sky). draw_sky draws a box
// round the eye with the "sky" technique of its effect, behind everything the frame drew before it
// (depth at the far plane, tested, never written), so it fills exactly what the scene left clear.
// Clouds, the sun sprite and the blend between two skies are not drawn yet.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class render_cmd_list;
class shader_instance;
class textures;

class sky_renderer {
  public:
    // The texture list of the sky's effect: the sky shown and the one before it.
    static const char* effect_textures() { return "t_skybox=$skybox/t_skybox2=$skybox2"; }
    // Corners of the box: twelve triangles.
    static constexpr uint32_t box_vertices = 36;

    void update() { ++updates_; }
    uint32_t updates() const { return updates_; }

    // The environment's sky by name: a name other than the shown one (and not empty) loads it and
    // answers true; the same name again changes nothing.
    bool set_sky(const char* name, textures& t);
    const char* sky() const { return sky_.c_str() ? sky_.c_str() : ""; }

    // Records the box with the effect's "sky" technique; false (nothing recorded) without an
    // effect, without that technique, or before any sky was set.
    bool draw_sky(render_cmd_list& list, const shader_instance* effect);
    uint32_t draws() const { return draws_; }

  private:
    str_shared sky_;
    uint32_t updates_ = 0;
    uint32_t draws_ = 0;
};
