// hud_crosshair: four bars around the centre of the virtual space that move apart as the weapon's
// dispersion grows, tinted by what is aimed at (0 nobody, 1 enemy, 2 friend). The centre sprite is
// loaded, saved and tinted but not drawn. Bars are placed in pixels (scale mode 2) and their
// distance from the centre is r = (dispersion / fov x 768 + 1) x 0.9 vertical units; horizontal
// distances are turned by k = s / ((W / H) x 0.75) so that the bars keep their spacing on screens
// wider than 4:3 (s the UI pixel scale, H / 768).
#pragma once

#include <cstdint>

#include "ui/controls/ui_sprite.h"

class archive_stream;

struct hud_crosshair_view {
    bool map_loaded = false;
    float fov_degrees = 50.625f;
    uint32_t width = 1024, height = 768;
};

class hud_crosshair {
  public:
    enum part { center = 0, left, right, top, bottom, part_count };
    ui_sprite parts[part_count];
    uint32_t colors[3] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u}; // nobody, enemy, friend
    uint32_t target_kind = 0;

    // The five sprite sections, then "color_nobody", "color_enemy", "color_friend" (vec4i). False
    // when something could not be read.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // Kinds above 2 are not passed; all five sprites take the kind's colour.
    void set_target_kind(uint32_t kind);
    // The bar distance of a dispersion (radians) at a vertical field of view (degrees).
    static float bar_distance(float dispersion, float fov_degrees);
    // Places and draws the four bars; nothing (positions kept) without a loaded map. Answers the
    // bars drawn.
    uint32_t draw(float dispersion, float alpha, float depth, const hud_crosshair_view& view);
};

// vec4i (r, g, b, a) to 0xAARRGGBB from the integers' low bytes, and back.
uint32_t hud_pack_color(const int32_t (&rgba)[4]);
void hud_unpack_color(uint32_t argb, int32_t (&rgba)[4]);
// A settings colour by name: read as a vec4i into 0xAARRGGBB (false when it cannot be read), and
// written back so.
bool hud_read_color(archive_stream& ar, const char* name, uint32_t& out);
void hud_write_color(archive_stream& ar, const char* name, uint32_t argb);
