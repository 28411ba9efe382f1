/*
 * Loads, sorts, saves and draws background sprites that may repeat towards one screen edge. load
 * fills the list and sorts it, and draw relies on that order, walking the list once and adding up
 * what the tiles report. A tile repeats by moving its own sprite one extent at a time and puts it
 * back afterwards.
 */
#include "ui/hud/weapon/hud_tile_list.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"

void hud_sort_tiles(u_vector<hud_tile>& tiles) {
    // The gap starts at the largest of the sequence below n and falls by whole division: ten tiles
    // use 4, then 1. Tiles of equal order can change places while the gap is above 1.
    const uint32_t n = tiles.size();
    uint32_t gap = 1;
    while (gap * 3 + 1 < n)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i) {
            hud_tile t = tiles[i];
            uint32_t j = i;
            for (; j >= gap && tiles[j - gap].draw_order > t.draw_order; j -= gap)
                tiles[j] = tiles[j - gap];
            tiles[j] = t;
        }
}

bool hud_tile_list::load(archive_stream& ar) {
    tiles.clear();
    uint32_t n = 0;
    const bool ok = io_array(ar, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t) {
        hud_tile t;
        bool fine = t.sprite.load(rec);
        fine = io(rec, "tile_flag", t.tile_flag) && fine;
        fine = io(rec, "draw_order", t.draw_order) && fine;
        // A tile that cannot be appended is dropped.
        tiles.push_back(t);
        return fine;
    });
    // Sorted even after a failed read, so the tiles that were kept are in draw order all the same.
    hud_sort_tiles(tiles);
    return ok && !ar.failed();
}

void hud_tile_list::save(archive_stream& ar) const {
    uint32_t count = tiles.size();
    io_array(ar, 0, "items", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        tiles[i].sprite.save(rec);
        uint8_t flag = tiles[i].tile_flag, order = tiles[i].draw_order;
        io(rec, "tile_flag", flag);
        io(rec, "draw_order", order);
        return true;
    });
}

uint32_t hud_tile_list::draw(float alpha) {
    const uint32_t w = ui_screen_width(), h = ui_screen_height();
    uint32_t drawn = 0;
    for (hud_tile& t : tiles)
        drawn += t.draw(alpha, w, h);
    return drawn;
}

uint32_t hud_tile::draw(float alpha, uint32_t width, uint32_t height) {
    if (tile_flag == once || tile_flag > down) return sprite.draw(alpha) ? 1u : 0u;
    float r[4];
    sprite.screen_rect(r);
    const float saved_x = sprite.wnd_rect[0], saved_y = sprite.wnd_rect[1];
    if (sprite.scale_mode() == 3) {
        const vec2f p = ui_to_screen_point(vec2f{saved_x, saved_y}, 0);
        sprite.set_position(p.x, p.y);
    }
    const float W = float(width), H = float(height);
    // One step is the sprite's size on screen, so copies meet edge to edge. Going left from x 100
    // with a width of 64, it draws at 100, 36 and -28 and stops at -92.
    const float across = r[2] - r[0], down_step = r[3] - r[1];
    uint32_t drawn = 0;
    // Always once; a tile of no extent in its direction once only.
    for (uint32_t guard = 0;; ++guard) {
        if (sprite.draw(alpha)) ++drawn;
        float& x = sprite.wnd_rect[0];
        float& y = sprite.wnd_rect[1];
        bool stop = false;
        switch (tile_flag) {
        case left:
            x -= across;
            stop = x < -across;
            break;
        case right:
            x += across;
            stop = x > W + across;
            break;
        case up:
            y -= down_step;
            stop = y < -down_step;
            break;
        default:
            y += down_step;
            stop = y > H + down_step;
            break;
        }
        const float extent = tile_flag <= right ? across : down_step;
        // The negated comparison also ends the loop for an extent that is not a number; guard
        // bounds the copies of a very thin sprite.
        if (stop || !(extent > 0.0f) || guard > 4096) break;
    }
    sprite.set_position(saved_x, saved_y);
    return drawn;
}
