// The quick switcher's run time: its cross of four entries, the presses and mouse flicks that
// choose the player's quick item, the blinks and the closed panel's notices.
#include "core/math/color.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/weapon/hud_weapon_panel.h"

#include <algorithm>
#include <cstdio>

namespace {

bool no_quick_kind(uint8_t kind) {
    // Kinds 22 and 255 both mean that no quick item is chosen, so refresh can't light an entry for
    // them even if a record carries that number.
    return kind == 22 || kind == 255;
}

uint32_t with_alpha(uint32_t argb, float opacity) {
    // Opacity scales the alpha the colour already has and leaves its red, green and blue bits
    // alone. The added half rounds to the nearest step: alpha 255 at opacity 0.5 gives 128.
    const float k = std::clamp(opacity, 0.0f, 1.0f);
    return (argb & 0x00FFFFFFu) | uint32_t(float(argb >> 24) * k + 0.5f) << 24;
}

uint32_t pack(const vec4f& c) {
    // The clamp comes before the scaling, so a component of 1.2 gives 255 and can't spill into the
    // next channel. The vector holds alpha in w, while the packed word has it on top.
    const auto ch = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return ch(c.w) << 24 | ch(c.x) << 16 | ch(c.y) << 8 | ch(c.z);
}

// A colour animation at a share of its period; without one the share goes from grey to white.
uint32_t anim_at(const color_anim* a, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    if (a) return pack(a->evaluate(t * float(a->period())));
    // Halfway the grey is 170 + 43 = 213, on its way from 0xAA to 0xFF.
    const uint32_t v = 0xAAu + uint32_t(t * float(0xFFu - 0xAAu) + 0.5f);
    return 0xFF000000u | v << 16 | v << 8 | v;
}

} // namespace

// Rebuilds the cross from the records. An entry names its record by index, so this must run again
// when slots change, as load does. Of two records with one position the first wins, and entries
// keep the records' order, which is the order step walks.
void hud_fastdrop_switcher::build_entries() {
    entries.clear();
    current = -1;
    switched_at = 0;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        // A position off the cross has no place to be drawn or pressed.
        if (slots[i].slot_position > 3 || entry_at(slots[i].slot_position) >= 0) continue;
        fastdrop_entry e;
        e.position = slots[i].slot_position;
        e.record = i;
        if (!entries.push_back(e)) return;
    }
}

int32_t hud_fastdrop_switcher::entry_at(uint8_t position) const {
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (entries[i].position == position) return int32_t(i);
    return -1;
}

const fastdrop_slot* hud_fastdrop_switcher::record_of_kind(uint8_t kind) const {
    // Goes through the entries and not the records, so a record that got no place on the cross
    // isn't found. The pointer leads into slots and is good until slots change.
    for (const fastdrop_entry& e : entries)
        if (e.record < slots.size() && slots[e.record].slot_id == kind) return &slots[e.record];
    return nullptr;
}

// Takes the counts from the inventory and marks the entry of the given quick kind. It also ends
// switch blinks and the lock. A quick kind with none left marks nothing, and current stays -1.
void hud_fastdrop_switcher::refresh(hud_inventory_view& inv, uint8_t quick_kind) {
    current = -1;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        fastdrop_entry& e = entries[i];
        const uint8_t kind = e.record < slots.size() ? slots[e.record].slot_id : uint8_t(255);
        const hud_kind_reading r = inv.item_of_kind(kind);
        e.count = r.present && r.reserve > 0 ? uint32_t(r.reserve) : 0u;
        std::snprintf(e.count_text, sizeof e.count_text, "%u", e.count);
        e.active = kind == quick_kind && !no_quick_kind(quick_kind) && e.count != 0;
        e.switch_started = 0;
        // Two entries of one kind would both be marked; current names the first.
        if (e.active && current < 0) current = int32_t(i);
    }
    switched_at = 0;
}

// Expects the caller to have run deactivate, since the entry active before is not cleared here.
void hud_fastdrop_switcher::activate(int32_t i, uint32_t now, hud_switcher_events& ev) {
    if (i < 0 || i >= int32_t(entries.size())) return;
    fastdrop_entry& e = entries[i];
    e.active = true;
    e.switch_started = now;
    current = i;
    if (e.record >= slots.size()) return;
    ev.quick_kind_chosen(slots[e.record].slot_id);
    ev.play_sound(slots[e.record].sound, false);
}

void hud_fastdrop_switcher::deactivate(uint32_t now, hud_switcher_events& ev) {
    if (current < 0 || current >= int32_t(entries.size())) return;
    fastdrop_entry& e = entries[current];
    current = -1;
    e.active = false;
    e.switch_started = now;
    if (e.record < slots.size()) ev.stop_sound(slots[e.record].sound);
}

bool hud_fastdrop_switcher::press(uint32_t code, bool guard, bool probe, uint32_t now,
                                  hud_switcher_events& ev) {
    // True means the key is used up. During the lock that goes for any code, so on_key stops here
    // until unlock ends it.
    if (switched_at != 0) return true;
    if (code < 257 || code > 260) return false;
    if (probe) return true;
    // Codes 257 to 260 stand for positions 0 to 3: 259 is position 2, the left arm.
    const int32_t i = entry_at(uint8_t(code - 257));
    if (i < 0) return false;
    fastdrop_entry& e = entries[i];
    if (e.count != 0) {
        if (e.active) return true;
        deactivate(now, ev);
        activate(i, now, ev);
        // A clock of 0 still locks.
        switched_at = now ? now : 1;
        return true;
    }
    // With guard, an empty press within 100 ms of the last one is silent. The time is renewed even
    // by a silent press, so presses at 1000, 1080 and 1160 sound once.
    const bool repeat = guard && e.disable_started != 0 && now - e.disable_started < 101;
    e.disable_started = now ? now : 1;
    if (!repeat) ev.play_sound(snd_empty, true);
    return true;
}

void hud_fastdrop_switcher::step(bool forward, uint32_t now, hud_switcher_events& ev) {
    const int32_t n = int32_t(entries.size());
    if (n == 0) return;
    // With nothing chosen the walk starts from entry 0 but tries it last. Adding n - 1 steps back
    // without a negative remainder. With four entries, current 1 and entry 2 empty, forward lands
    // on 3.
    const int32_t origin = current >= 0 && current < n ? current : 0;
    int32_t f = origin;
    for (int32_t k = 0; k < n; ++k) {
        f = forward ? (f + 1) % n : (f + n - 1) % n;
        if (entries[f].count != 0) break;
    }
    // The walk ends where it began when no other entry has a count; then nothing is sent and no
    // lock starts.
    if (entries[f].count == 0 || f == current) return;
    deactivate(now, ev);
    activate(f, now, ev);
    switched_at = now ? now : 1;
}

void hud_fastdrop_switcher::show_notice(uint8_t kind, uint32_t now) {
    // A notice for one kind cuts short those of the others; -1 marks an entry without one.
    for (fastdrop_entry& e : entries) {
        const bool of_kind = e.record < slots.size() && slots[e.record].slot_id == kind;
        e.notice_started = of_kind ? int32_t(now) : -1;
    }
}

void hud_fastdrop_switcher::unlock(uint32_t now) {
    // Until the lock ends here, press uses up its keys and mouse flicks choose nothing.
    if (switched_at != 0 && now - switched_at > switch_mouse_time) switched_at = 0;
}

uint32_t hud_fastdrop_switcher::entry_color(const fastdrop_entry& e, float opacity, bool closed,
                                            bool map_mode, uint32_t now) const {
    if (closed) return with_alpha(map_mode ? hud_tint_grey : hud_tint_alarm_red, opacity);
    if (e.count != 0) {
        // The share runs up for the entry just chosen and down for the one just left: 50 ms into a
        // blink of 200 they stand at 0.25 and 0.75. A blink time of 0 fails the comparison below,
        // so it is not divided by.
        if (e.switch_started != 0 && !map_mode) {
            const uint32_t since = now - e.switch_started;
            float t = e.active ? 0.999f : 0.0f;
            if (since < switch_blink_time) {
                t = float(since) / float(switch_blink_time);
                if (!e.active) t = 1.0f - t;
            }
            return with_alpha(anim_at(switch_color_anim, t), opacity);
        }
        if (map_mode) return with_alpha(hud_tint_grey, opacity);
        return with_alpha(anim_at(switch_color_anim, e.active ? 0.9999f : 0.0f), opacity);
    }
    if (e.disable_started != 0 && !map_mode) {
        const uint32_t since = now - e.disable_started;
        const float t = since < disable_blink_time ? float(since) / float(disable_blink_time) : 0.9999f;
        // The blink colour multiplies the disabled colour channel by channel: 0xFF leaves a
        // channel as it is, 0x80 about halves it.
        const uint32_t a = anim_at(disable_color_anim, t), b = disabled_color;
        uint32_t out = 0;
        for (uint32_t shift = 0; shift < 32; shift += 8)
            out |= (((a >> shift) & 0xFFu) * ((b >> shift) & 0xFFu) / 255u) << shift;
        return with_alpha(out, opacity);
    }
    return with_alpha(map_mode ? hud_tint_grey : disabled_color, opacity);
}

uint32_t hud_fastdrop_switcher::draw(const hud_panel_frame& f, float opacity, bool closed, bool map_mode,
                                     bool pad, const hud_weapon_panel& panel) {
    const float kx = float(f.width) / 1024.0f, ky = float(f.height) / 768.0f;
    uint32_t drawn = 0;
    // Centred on (x, y) of the 1024 x 768 space at the sprite's own size times k.
    const auto centred = [&](const ui_sprite& from, float x, float y, float k, float alpha, uint32_t* colour,
                             uint8_t flip) {
        ui_sprite p = from;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.set_flip_tc(flip);
        const float w = from.base_wnd_rect[2] * k, h = from.base_wnd_rect[3] * k;
        p.wnd_rect[0] = (x - 0.5f * w) * kx, p.wnd_rect[1] = (y - 0.5f * h) * ky;
        p.wnd_rect[2] = w * kx, p.wnd_rect[3] = h * ky;
        if (p.draw(alpha, nullptr, -1.0f, colour)) ++drawn;
    };
    const float cx = position.x, cy = position.y;
    if (!closed) {
        centred(central_glow, cx, cy, 1.0f, opacity, nullptr, 0);
        centred(central_segment, cx, cy, 1.0f, opacity, nullptr, 0);
        uint32_t icon_colour = map_mode ? hud_tint_grey : mouse_icon_color;
        centred(pad ? dpad_icon_back : mouse_icon_back, cx, cy, 1.0f, opacity, nullptr, 0);
        centred(pad ? dpad_icon : mouse_icon, cx, cy, 1.0f, opacity, &icon_colour, 0);
    }
    // The central segment's half size: the arms start at its edges.
    const float hw = 0.5f * central_segment.base_wnd_rect[2], hh = 0.5f * central_segment.base_wnd_rect[3];
    const bool fonted = f.out && font != hud_no_font;
    for (fastdrop_entry& e : entries) {
        if (e.record >= slots.size()) continue;
        const fastdrop_slot& rec = slots[e.record];
        float ox = 0.0f, oy = 0.0f, ax = cx, ay = cy;
        const ui_sprite* arm = &segment_ver;
        uint8_t flip = 0;
        // y grows downwards, so position 0 is the top arm and 1 the bottom one. One vertical and
        // one horizontal sprite serve both sides, flipped for the bottom and the left.
        switch (e.position) {
        case 0:
            oy = -offset_segment, ay = cy - hh;
            break;
        case 1:
            oy = offset_segment, ay = cy + hh, flip = 2;
            break;
        case 2:
            ox = -offset_segment, ax = cx - hw, arm = &segment_hor, flip = 1;
            break;
        default:
            ox = offset_segment, ax = cx + hw, arm = &segment_hor;
            break;
        }
        float a = opacity;
        if (closed) {
            // With the panel closed, entries without a running notice are passed over. box_alpha
            // turns negative when the time is over, and that retires the notice here, which is why
            // draw changes the entries.
            if (e.notice_started < 0) continue;
            a = panel.box_alpha(e.notice_started, panel.active_short_life_time, f.now, f.fade);
            if (a < 0.0f) {
                e.notice_started = -1;
                continue;
            }
        } else if (e.active) {
            centred(*arm, cx + ox, cy + oy, 1.0f, opacity, nullptr, flip);
        }
        const float ix = ax + ox + rec.icon_offset.x, iy = ay + oy + rec.icon_offset.y;
        centred(central_glow, ix, iy, 0.4f, 0.4f * a, nullptr, 0);
        uint32_t colour = entry_color(e, a, closed, map_mode, f.now);
        // A blinking empty press shows its icon whole; the colour carries the blink.
        centred(rec.icon, ix, iy, 1.0f, e.count == 0 && e.disable_started != 0 && !closed ? 1.0f : a, &colour,
                0);
        // Below alpha 3 of 255 the count is left out. Text positions run from -1 to 1 over the
        // 1024 x 768 space, so x 512 becomes 0.
        if (fonted && (colour >> 24) >= 3) {
            const float tx = ((ax + ox + rec.text_offset.x) / 1024.0f) * 2.0f - 1.0f;
            const float ty = ((ay + oy + rec.text_offset.y) / 768.0f) * 2.0f - 1.0f;
            f.out->text_aligned(font, tx, ty, colour, font_size / 768.0f, e.count_text, 0, 0);
            ++drawn;
        }
    }
    if (fonted) f.out->flush(font);
    return drawn;
}
