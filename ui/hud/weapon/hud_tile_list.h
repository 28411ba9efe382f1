// hud_tile_list: sprites that make a background, each drawn once or repeated edge to edge towards
// one side of the screen until it leaves it, in ascending draw order. The HUD reads it from its
// settings' "ui.weapon_background" and lends it to the gamepad pop-up and the trade panels, which
// hold a plain pointer and never outlive the HUD.
//
// The thread that updates and draws the HUD.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;

struct hud_tile {
    // 0 once; 1 repeated to the left, 2 to the right, 3 upwards, 4 downwards. Larger values are
    // drawn once: they have no stop rule of their own.
    static constexpr uint8_t once = 0, left = 1, right = 2, up = 3, down = 4;

    ui_sprite sprite;
    uint8_t tile_flag = once;
    uint8_t draw_order = 0;

    // Draws the sprite at its place and its repetitions on a screen of width x height pixels; the
    // sprite's position is the same afterwards. How many times it was drawn.
    uint32_t draw(float alpha, uint32_t width, uint32_t height);
};

class hud_tile_list {
  public:
    virtual ~hud_tile_list() = default;
    // Empties the list, then reads "items" ("rec_%04d": the sprite's keys, "tile_flag",
    // "draw_order") and sorts the tiles by draw order.
    virtual bool load(archive_stream& ar);
    // The count and the tiles in list order (which is draw order).
    virtual void save(archive_stream& ar) const;
    // The panels that hold the list call these; they do nothing.
    virtual void on_attach() {}
    virtual void on_detach() {}
    virtual void update() {}
    // Every tile in list order on the current screen; the sprites drawn.
    virtual uint32_t draw(float alpha);

    u_vector<hud_tile> tiles;
    // A counted handle the list releases and never sets itself.
    ref_ptr<ref_counted> held;
};

// Shell sort with the gap sequence 1, 4, 13, 40, ... by ascending draw order.
void hud_sort_tiles(u_vector<hud_tile>& tiles);
