// hud_shells_list: the notices of ammunition just picked up, from the block "ui.ui_shells". A
// notice (the rounds' icon in a frame, "+" and the count) shows a tenth of a second after the
// pickup, stays `slot_life_time`, fades over `slot_fadeout`; pickups of one kind within that tenth
// add up in one notice. At most five stack upwards at the right edge above the weapon panel's
// active weapon box, newest lowest; the newest stays, faded, until replaced or cleared.
//
// Threads: add runs where the rounds are taken, update and draw on the HUD's threads; every access
// to the notices takes the lock, and the draw works on a copy taken under it.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;
class hud_panel_world;
class hud_text_out;
class hud_weapon_panel;

struct shells_slot {
    ui_sprite icon;
    char count_text[12] = {};
    uint32_t count = 0;
    uint32_t kind = 0;
    // The clock at which the notice starts to show: the pickup's + 100.
    uint32_t due = 0;
};

// What a draw needs of the frame.
struct hud_shells_frame {
    uint32_t now = 0;
    uint32_t width = 1024, height = 768;
    float pixel_aspect = 1.0f;
    hud_text_out* out = nullptr;
};

class hud_shells_list {
  public:
    static constexpr uint32_t max_notices = 5;
    static constexpr uint32_t merge_window = 100;

    explicit hud_shells_list(const hud_weapon_panel* owner) : owner_(owner) {}
    hud_shells_list(const hud_shells_list&) = delete;
    hud_shells_list& operator=(const hud_shells_list&) = delete;

    // The section "frame", "slot_size", "font_color", "font_name", "slot_life_time",
    // "slot_fadeout"; false (nothing changed) when a value could not be read.
    bool load(archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;
    // n rounds of that kind taken at `now` (icon: the item's, may be null); nothing on a reduced
    // HUD or for n 0.
    void add(uint32_t kind, const ui_sprite* icon, uint32_t n, uint32_t now, bool reduced);
    // Drops the expired notices but the newest.
    void update(uint32_t now);
    // Answers how many notices were drawn.
    uint32_t draw(const hud_shells_frame& f);
    void clear();

    uint32_t count() const;
    // A copy of notice i (0 the newest).
    shells_slot notice(uint32_t i) const;
    // The opacity notice i has at `now` (0 before it is due), before the pop-up's share.
    float fade_of(const shells_slot& s, uint32_t now) const;
    // Where the last draw put its frames (virtual units, top) and at what opacity.
    float last_top(uint32_t i) const { return i < max_notices ? tops_[i] : 0.0f; }
    float last_alpha(uint32_t i) const { return i < max_notices ? alphas_[i] : 0.0f; }

    ui_sprite frame;
    vec2f slot_size{0, 0};
    uint32_t font_color = 0xFFFFFFFFu;
    str_shared font_name;
    uint32_t slot_life_time = 0;
    uint32_t slot_fadeout = 0;
    uint32_t font = 0xFFFFFFFFu;

  private:
    const hud_weapon_panel* owner_;
    mutable spin_lock lock_;
    shells_slot slots_[max_notices];
    uint16_t count_ = 0;
    bool told_no_font_ = false;
    float tops_[max_notices] = {};
    float alphas_[max_notices] = {};
};
