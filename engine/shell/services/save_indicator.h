// save_indicator: the icon shown while the game saves.
//
// Storage code shows it when a write starts and counts running saves; the icon then stays at least
// 3 s from its start, or goes at once after a save that took 3 s or more. The render thread draws
// it, storage threads count, the main thread checks expiry each frame: every access takes the spin
// lock, which the storage layer also passes around as its storage guard. Times are real
// milliseconds since the frame timer's start; they wrap like the clock, hence the unsigned sums.
#pragma once

#include "core/threading/spin_lock.h"
#include <cstdint>

struct ui_sprite;

struct sprite_rect {
    float x, y, w, h;
};

class save_indicator {
  public:
    static constexpr uint32_t ttl_ms = 20000;
    static constexpr uint32_t min_shown_ms = 3000;

    void show(ui_sprite* const sprites[2], float size_factor, uint32_t now, uint32_t frame);
    // A save request adds 1 when created and -1 when destroyed.
    void count(int32_t delta, uint32_t now, uint32_t frame);
    // Clears an icon whose expiry has passed.
    void check(uint32_t now, uint32_t frame);
    // check, then both sprites through draw with the size factor (the drawing code shrinks each
    // about its centre with shrink_about_centre).
    void draw(uint32_t now, uint32_t frame, void (*draw_sprite)(ui_sprite* s, float size_factor));
    // Drops the sprites at shutdown.
    void clear();

    bool visible() const;
    uint32_t start() const;
    uint32_t expiry() const;
    int32_t running() const;

    uint8_t enabled = 1; // menus may clear it; the map loader sets it again
    mutable spin_lock lock;

  private:
    void check_locked(uint32_t now, uint32_t frame);
    ui_sprite* sprites_[2] = {nullptr, nullptr};
    uint32_t start_ = 0xffffffffu;
    uint32_t expiry_ = 0;
    float size_factor_ = 1.0f;
    int32_t running_ = 0;
};

// The square of side w becomes one of side w * factor with the same centre.
sprite_rect shrink_about_centre(const sprite_rect& r, float factor);
