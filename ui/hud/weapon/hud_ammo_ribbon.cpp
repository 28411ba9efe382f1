// The ammunition ribbon's run time: one slot per ammunition type the weapon in hand fires, the
// loaded type highlighted, the gold slot counted from the money, and the closed panel's notices
// and action line.
#include "core/log/log.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/weapon/hud_weapon_panel.h"

#include <algorithm>
#include <cstdio>

namespace {

// Mixes the four bytes separately, alpha included. With t clamped each result stays within a byte
// and cannot spill into its neighbour; adding 0.5 rounds, so 0 and 255 at t = 0.5 give 128.
uint32_t blend(uint32_t a, uint32_t b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const float x = float((a >> shift) & 0xFFu), y = float((b >> shift) & 0xFFu);
        out |= uint32_t(x + (y - x) * t + 0.5f) << shift;
    }
    return out;
}

// Replaces the alpha byte and keeps the colour bytes. The clamp means it can only lower alpha: 255
// at 0.5 becomes 128.
uint32_t scale_alpha(uint32_t argb, float k) {
    k = std::clamp(k, 0.0f, 1.0f);
    return (argb & 0x00FFFFFFu) | uint32_t(float(argb >> 24) * k + 0.5f) << 24;
}

// A zero time stands for "at once": the change is over as soon as it starts.
float share(uint32_t since, uint32_t time) {
    // Not clamped: track_selection needs to see a value of 1 or more to know a change is over, and
    // clamps afterwards.
    return time ? float(since) / float(time) : 2.0f;
}

} // namespace

// A slot whose item is missing is logged and keeps its previous values. For gold the count is the
// player's money, not the item's own count.
void hud_ammo_ribbon::refresh_counts(hud_inventory_view& inv) {
    for (ammo_ribbon_slot& s : ammo_slots) {
        const hud_ammo_item item = inv.ammo_of_type(s.sdata);
        if (!item.exists) {
            log_printf("!No ammo item. Save level, bleat !!!");
            continue;
        }
        s.is_gold = item.gold;
        s.count = item.gold ? inv.money() : item.count;
        std::snprintf(s.count_text, sizeof s.count_text, "%d", int(s.count));
        s.ammo_index = item.index;
    }
}

void hud_ammo_ribbon::refresh_items(hud_inventory_view& inv, bool input_active) {
    for (ammo_ribbon_slot& s : ammo_slots) {
        const hud_ammo_item item = inv.ammo_of_type(s.sdata);
        if (!item.exists) {
            log_printf("!No ammo item. Save level, bleat !!!");
            continue;
        }
        // An item without an icon leaves the slot's former icon in place.
        if (item.icon) s.icon = *item.icon;
        s.is_gold = item.gold;
        s.count = item.gold ? inv.money() : item.count;
        std::snprintf(s.count_text, sizeof s.count_text, "%d", int(s.count));
        s.ammo_index = item.index;
        // With nothing selected, the next active track_selection finds no old slot and starts the
        // loaded type's highlight afresh. The comma keeps both assignments under the condition.
        if (!input_active) s.selected = false, s.progress = 0.0f;
    }
}

// Works in three passes: find the selected and the loaded slot, advance the running changes, then
// start new ones. A change started here therefore first moves on the next call.
void hud_ammo_ribbon::track_selection(hud_inventory_view& inv, bool input_active, uint32_t now) {
    const int32_t money = inv.money();
    const uint32_t loaded = inv.held_loaded_type();
    reload_hint = inv.held_can_change_ammo();
    int32_t was = -1, want = -1;
    for (uint32_t i = 0; i < ammo_slots.size(); ++i) {
        ammo_ribbon_slot& s = ammo_slots[i];
        if (s.selected) {
            // A normal type loaded ends the gold slot's action line.
            if (!s.is_gold) clear_action();
            if (was < 0) was = int32_t(i);
        }
        if (s.sdata == loaded && want < 0) {
            want = int32_t(i);
            if (s.is_gold) s.count = money;
        }
    }
    for (ammo_ribbon_slot& s : ammo_slots) {
        // An empty slot is pinned at a quarter and its running change dropped; draw uses that
        // quarter to dim it.
        if (s.count == 0) {
            s.progress = 0.25f;
            s.change_started = 0;
            continue;
        }
        if (s.change_started == 0) continue;
        // The unsigned difference stays right when the clock wraps. With a select_speed of 200 and
        // 50 elapsed, h is 0.25: a rising slot stands at 0.25, a falling one at 0.75.
        const float h = share(now - s.change_started, select_speed);
        s.progress = s.rising ? h : 1.0f - h;
        if (h >= 1.0f) s.change_started = 0;
        s.progress = std::clamp(s.progress, 0.0f, 1.0f);
    }
    // Equal indices also cover the case where nothing is selected and the loaded type has no slot.
    if (!input_active || was == want) return;
    // Zero in change_started means no change is running, so a clock of 0 is stored as 1.
    const uint32_t start = now ? now : 1;
    if (want >= 0) {
        ammo_ribbon_slot& d = ammo_slots[want];
        d.change_started = start, d.selected = true, d.rising = true;
    }
    // When the loaded type has no slot, the old one still fades out and nothing is selected.
    if (was >= 0) {
        ammo_ribbon_slot& c = ammo_slots[was];
        c.change_started = start, c.selected = false, c.rising = false;
    }
}

void hud_ammo_ribbon::show_action(hud_inventory_view& inv, uint8_t flags, uint32_t now) {
    // Must be worked out before hold is overwritten, since it asks about the line already up: fade
    // in, hold, fade out.
    const bool showing = action_started != 0 && now - action_started < hold + 2 * action_show_fade;
    action_flags = flags;
    hold = (flags & 0x20) ? action_show_time : special_action_show_time;
    // A line already up stays at full opacity rather than fading in again.
    action_started = showing ? now - action_show_fade : now;
    if (action_started == 0) action_started = 1;
    for (ammo_ribbon_slot& s : ammo_slots)
        if (s.is_gold) {
            s.count = inv.money();
            std::snprintf(s.count_text, sizeof s.count_text, "%d", int(s.count));
            // The action line's opacity is multiplied by progress, so the gold slot needs full
            // progress to show at all.
            s.progress = 1.0f;
        }
}

// True comes back for the reload key whenever a shooter is held, even if its ammunition cannot
// change and no request is noted.
bool hud_ammo_ribbon::on_key(uint32_t code, hud_inventory_view& inv) {
    constexpr uint32_t reload_key = 31;
    if (code != reload_key || !inv.held_has_shooter()) return false;
    // Told by the caller once the HUD's lock is let go: the weapon's change may call the HUD.
    if (inv.held_can_change_ammo()) change_asked = true;
    return true;
}

// hold may keep its old value, because it is read only while action_started is not zero.
void hud_ammo_ribbon::clear_action() {
    action_flags = 0;
    action_started = 0;
}

// A repeated notice restarts its time. A gold slot takes none.
void hud_ammo_ribbon::show_notice(uint32_t type, uint32_t now) {
    for (ammo_ribbon_slot& s : ammo_slots) {
        if (s.sdata != type) continue;
        if (s.is_gold) return;
        s.notice_started = int32_t(now);
    }
}

float hud_ammo_ribbon::row_start(float width, uint32_t usable, float w, float gap) {
    // Also keeps the unsigned usable - 1 below from wrapping. Three slots of 100 with gaps of 10
    // take 320, so a width of 1024 gives 352.
    if (usable == 0) return 0.5f * width;
    return (width - (float(usable - 1) * gap + float(usable) * w)) * 0.5f;
}

// Mode 64 draws slots with a live notice, mode 16 the gold slot alone, and mode 0 the ribbon with
// its reload hint. Sizes are kept for 1024 x 768 and scaled to pixels here. The result counts what
// was drawn.
uint32_t hud_ammo_ribbon::draw(const hud_panel_frame& f, hud_inventory_view& inv, float opacity,
                               uint32_t mode, bool full, bool map_mode) {
    if (!owner) return 0;
    const hud_weapon_panel& panel = *owner;
    const float kx = float(f.width) / 1024.0f, ky = float(f.height) / 768.0f;
    const float w = slot_size.x * kx, h = slot_size.y * ky, y = slot_base.y * ky;
    const float gap = slot_indent * kx, gold_gap = gold_indent * kx;
    // Uses the same test as the drawing loop. Slots that a mode leaves out still advance x there,
    // so a slot keeps its place in each mode.
    uint32_t usable = 0;
    for (const ammo_ribbon_slot& s : ammo_slots)
        usable += s.ammo_index >= 0 && inv.held_accepts(s.ammo_index) ? 1u : 0u;
    float x = row_start(float(f.width), usable, w, gap);
    uint32_t drawn = 0;
    // Centred on (cx, cy) in pixels.
    const auto centred = [&](const ui_sprite& from, float cx, float cy, float sw, float sh, float alpha,
                             uint32_t* colour) {
        // Works on a copy, so the panel's shared sprites and the slot icons keep their own layout.
        ui_sprite p = from;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.wnd_rect[0] = cx - 0.5f * sw, p.wnd_rect[1] = cy - 0.5f * sh, p.wnd_rect[2] = sw,
        p.wnd_rect[3] = sh;
        if (p.draw(alpha, nullptr, -1.0f, colour)) ++drawn;
    };
    bool area = false;
    float ax = 0.0f, ay = 0.0f, aw = 0.0f;
    const bool fonted = f.out && panel.font != hud_no_font;
    for (ammo_ribbon_slot& s : ammo_slots) {
        if (s.ammo_index < 0 || !inv.held_accepts(s.ammo_index)) continue;
        const bool shown = full || s.is_gold || map_mode;
        if (s.is_gold) {
            // Taken before x moves on, the area fills the space up to the gold slot. With x 500, w
            // 100, gap 10 and gold_gap 200 it runs from 440 to 650, the left edge of the gold slot
            // centred at 700.
            area = true, ax = x - gap - 0.5f * w, ay = y - 0.5f * h, aw = gold_gap + gap;
            x += gold_gap;
        }
        float progress = s.progress, a = opacity;
        if ((mode == 16 && !s.is_gold) || !shown) {
            x += w + gap;
            continue;
        }
        if (mode == 64) {
            if (s.notice_started < 0) {
                x += w + gap;
                continue;
            }
            const float k = panel.box_alpha(s.notice_started, panel.active_short_life_time, f.now, 1.0f);
            // A negative alpha means the notice has run out; resetting the start lets later frames
            // skip the slot without asking.
            if (k < 0.0f) {
                s.notice_started = -1;
                x += w + gap;
                continue;
            }
            progress = std::min(k, 1.0f);
        }
        if (progress > 0.001f) centred(panel.small_glow2, x, y, 0.9f * w, 0.8f * h, progress * a, nullptr);
        // In mode 0 a stocked slot keeps a visible frame: 0.5 at progress 0, and 1 at full
        // progress and opacity. Otherwise the frame fades out with progress.
        const float fa = s.count == 0 || mode != 0 ? a * progress : (a * progress + 1.0f) * 0.5f;
        centred(frame, x, y, w, h, fa, nullptr);
        if (progress > 0.001f) centred(panel.small_glow, x, y, 0.54f * w, 0.48f * h, progress * a, nullptr);
        uint32_t colour;
        if (mode == 64)
            colour = hud_tint_alarm_red, a = progress;
        else if (map_mode)
            colour = hud_tint_grey;
        else if (s.count != 0)
            colour = blend(unselected_color, selected_color, progress);
        else
            colour = scale_alpha(unselected_color, progress);
        // For a notice a was just set to progress, so the tint follows the notice's own fade.
        colour = scale_alpha(colour, a);
        const float iw = s.icon.base_wnd_rect[2], ih = s.icon.base_wnd_rect[3];
        if (iw > 0.0f && ih > 0.0f) {
            // Shrinks the icon to fit but does not enlarge it, then leaves a margin. A 200 x 50
            // icon in a 100 x 50 slot gets 0.8 * 0.5 = 0.4 and is drawn 80 x 20.
            const float k = 0.8f * std::min(std::min(w / iw, h / ih), 1.0f);
            centred(s.icon, x + icon_offset.x * kx, y + icon_offset.y * ky, iw * k, ih * k, 1.0f, &colour);
        }
        if (fonted && (colour >> 24) >= 3) {
            // Pixels become a range of -1 to 1: 768 of 1024 gives 0.5. The y value is not flipped
            // and grows downward.
            const float tx = (x + 0.5f * w + font_position.x * kx) / float(f.width) * 2.0f - 1.0f;
            const float ty = (y + font_position.y * ky) / float(f.height) * 2.0f - 1.0f;
            f.out->text_aligned(panel.font, tx, ty, colour, font_size / 768.0f, s.count_text, 1, 2);
            f.out->flush(panel.font);
            ++drawn;
        }
        x += w + gap;
    }
    // The reload hint beside the gold slot: its back, and the text with the reload key's glyph
    // (the pad's variant while a pad is in use).
    if (mode == 0) hint_runs = 0, hint_text[0] = 0;
    // The area exists only if the held weapon accepts the gold slot's type; without it there is no
    // room to place the hint.
    if (reload_hint && mode == 0 && area) {
        ui_sprite p = panel.primary_frame;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.wnd_rect[0] = ax, p.wnd_rect[1] = ay, p.wnd_rect[2] = aw, p.wnd_rect[3] = h;
        uint32_t back = action_back_color;
        if (p.draw(opacity, nullptr, -1.0f, &back)) ++drawn;
        const str_shared& key = f.pad_active ? action_reload_cont : action_reload;
        if (f.out && !key.empty()) {
            // Positions are scaled and shifted by -1, while the width and height are only scaled.
            const vec4f rect{ax / float(f.width) * 2.0f - 1.0f, ay / float(f.height) * 2.0f - 1.0f,
                             aw / float(f.width) * 2.0f, h / float(f.height) * 2.0f};
            hint_runs = f.out->glyph_text(key.c_str(), rect, opacity, hint_text, sizeof hint_text);
            drawn += hint_runs;
        }
    }
    return drawn;
}

// Runs while the selection panel is closed. Notices are drawn first at full opacity and the action
// line after them, so both can show in one frame.
uint32_t hud_ammo_ribbon::draw_action(const hud_panel_frame& f, hud_inventory_view& inv, bool map_mode) {
    if (!owner || owner->selection_open) return 0;
    uint32_t drawn = draw(f, inv, 1.0f, 64, true, map_mode);
    if (action_started == 0) return drawn;
    const uint32_t t = f.now - action_started, in = action_show_fade;
    if (t >= hold + 2 * in) {
        clear_action();
        return drawn;
    }
    // With a fade of 200 and a hold of 1000, t = 100 gives 0.5, t = 700 gives 1, t = 1300 gives
    // 0.5 again, and at 1400 the test above has already ended the line.
    const float a = t < in ? share(t, in) : t < in + hold ? 1.0f : 1.0f - share(t - in - hold, in);
    drawn += draw(f, inv, std::clamp(a, 0.0f, 1.0f), 16, true, map_mode);
    return drawn;
}
