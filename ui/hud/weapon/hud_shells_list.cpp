/*
 * Keeps a short stack of pickup notices, newest at index 0, and draws them with a fade. add puts a
 * notice in with a due time a little ahead of the clock, and further rounds of its kind join it
 * until then. update drops expired notices from the old end, while draw works out places and
 * opacities afresh from the clock. The lock covers the notices, not the layout and times that load
 * fills in.
 */
#include "ui/hud/weapon/hud_shells_list.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/weapon/hud_weapon_panel.h"

#include <cstdio>

bool hud_shells_list::load(archive_stream& ar, hud_panel_world& world) {
    // Values go into locals that start from the present ones and are taken over together once all
    // reads have worked.
    ui_sprite f = frame;
    vec2f size = slot_size;
    vec4i c{};
    str_shared name;
    uint32_t life = slot_life_time, fadeout = slot_fadeout;
    bool ok = false;
    {
        archive_io_section s = io_section(ar, 0, "frame");
        ok = s && f.load(*s);
    }
    // The read stands left of && so that it runs even after an earlier one has failed.
    ok = io(ar, "slot_size", size) && ok;
    ok = io(ar, "font_color", c) && ok;
    ok = io(ar, "font_name", name) && ok;
    ok = io(ar, "slot_life_time", life) && ok;
    ok = io(ar, "slot_fadeout", fadeout) && ok;
    if (!ok || ar.failed()) return false;
    frame = f;
    slot_size = size;
    const int32_t rgba[4] = {c.x, c.y, c.z, c.w};
    font_color = hud_pack_color(rgba);
    font_name = name;
    slot_life_time = life, slot_fadeout = fadeout;
    font = world.font_index(name);
    // The new font name may be unknown too, so draw may log its warning once more.
    told_no_font_ = false;
    return true;
}

void hud_shells_list::save(archive_stream& ar) const {
    {
        archive_io_section s = io_section(ar, 0, "frame");
        frame.save(*s);
    }
    vec2f size = slot_size;
    io(ar, "slot_size", size);
    int32_t c[4];
    hud_unpack_color(font_color, c);
    io(ar, "font_color", vec4i{c[0], c[1], c[2], c[3]});
    str_shared name = font_name;
    io(ar, "font_name", name);
    uint32_t life = slot_life_time, fadeout = slot_fadeout;
    io(ar, "slot_life_time", life);
    io(ar, "slot_fadeout", fadeout);
}

void hud_shells_list::add(uint32_t kind, const ui_sprite* icon, uint32_t n, uint32_t now, bool reduced) {
    if (n == 0 || reduced) return;
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < count_; ++i) {
        shells_slot& s = slots_[i];
        // Still ahead of its showing: the same kind's rounds join it.
        if (s.kind == kind && int32_t(s.due - now) > 0) {
            s.count += n;
            std::snprintf(s.count_text, sizeof s.count_text, "%u", s.count);
            return;
        }
    }
    // When the stack is full the oldest notice is given up: the count drops to four and the shift
    // below writes over the fifth.
    if (count_ == max_notices) --count_;
    for (uint32_t i = count_; i > 0; --i)
        slots_[i] = slots_[i - 1];
    shells_slot& s = slots_[0];
    s = shells_slot{};
    if (icon) s.icon = *icon;
    s.icon.set_h_alignment(0);
    s.icon.set_v_alignment(2);
    s.icon.set_scale_mode(3);
    s.count = n;
    std::snprintf(s.count_text, sizeof s.count_text, "%u", n);
    s.kind = kind;
    // Joining doesn't move this time. Rounds taken at 1000 are due at 1100; more at 1050 join
    // them, more at 1100 start a new notice.
    s.due = now + merge_window;
    ++count_;
}

void hud_shells_list::update(uint32_t now) {
    lock_guard<spin_lock> g(lock_);
    // The newest stays, faded, until a new notice or a clear takes it.
    while (count_ > 1) {
        const shells_slot& s = slots_[count_ - 1];
        // The last slot holds the oldest notice, so the first one found still alive ends the
        // search. The signed difference stays right when the clock wraps.
        if (int32_t(now - (s.due + slot_life_time + slot_fadeout)) <= 0) break;
        slots_[count_ - 1] = shells_slot{};
        --count_;
    }
}

void hud_shells_list::clear() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < count_; ++i)
        slots_[i] = shells_slot{};
    count_ = 0;
}

uint32_t hud_shells_list::count() const {
    lock_guard<spin_lock> g(lock_);
    return count_;
}

shells_slot hud_shells_list::notice(uint32_t i) const {
    lock_guard<spin_lock> g(lock_);
    return i < count_ ? slots_[i] : shells_slot{};
}

float hud_shells_list::fade_of(const shells_slot& s, uint32_t now) const {
    // With a life of 3000 and a fade of 1000, a notice 3500 past its due time has 0.5 left.
    const int32_t since = int32_t(now - s.due);
    if (since < 0) return 0.0f;
    if (uint32_t(since) <= slot_life_time) return 1.0f;
    // No fade time: gone at once.
    if (slot_fadeout == 0) return 0.0f;
    const float m = 1.0f - float(uint32_t(since) - slot_life_time) / float(slot_fadeout);
    return m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
}

uint32_t hud_shells_list::draw(const hud_shells_frame& f) {
    // Cleared before the early returns, so last_top and last_alpha don't report an older draw.
    for (uint32_t i = 0; i < max_notices; ++i)
        tops_[i] = 0.0f, alphas_[i] = 0.0f;
    if (!owner_ || owner_->selection_open) return 0;
    shells_slot copy[max_notices];
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(lock_);
        n = count_;
        for (uint32_t i = 0; i < n; ++i)
            copy[i] = slots_[i];
    }
    if (n == 0) return 0;
    if (font == 0xFFFFFFFFu && !told_no_font_) {
        told_no_font_ = true;
        log_printf("! [hud] pickup notices: font \"%s\" unknown, their texts are not drawn",
                   font_name.c_str());
    }
    const float W = float(f.width ? f.width : 1), H = float(f.height ? f.height : 1);
    const float kx = W / 1024.0f, ky = H / 768.0f;
    const float w = slot_size.x, h = slot_size.y;
    const float x = 1024.0f - owner_->active_right_screen_border - w;
    // Places are worked out in the 1024 x 768 space and scaled by kx and ky when a sprite is set.
    // y moves up by one notice and one border for each one shown: from 600, with 40 and 5, the
    // tops are 555 and 510.
    float y = owner_->active_wpn_v_pos;
    // The notices dim as the pop-up shows: a visibility of 0.25 leaves them 0.75 of their opacity.
    const float hidden = 1.0f - (owner_->popup_visibility < 0.0f   ? 0.0f
                                 : owner_->popup_visibility > 1.0f ? 1.0f
                                                                   : owner_->popup_visibility);
    const float text_size = 0.7f * h / 768.0f;
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const shells_slot& s = copy[i];
        // Not due yet: it keeps no place in the stack.
        if (int32_t(f.now - s.due) < 0) continue;
        const float m = fade_of(s, f.now);
        y -= owner_->active_border + h;
        const float a = m * hidden;
        tops_[i] = y, alphas_[i] = a;
        ui_sprite fr = frame;
        fr.set_scale_mode(3);
        fr.set_h_alignment(0);
        fr.set_v_alignment(0);
        fr.wnd_rect[0] = x * kx, fr.wnd_rect[1] = y * ky;
        fr.wnd_rect[2] = w * kx, fr.wnd_rect[3] = h * ky;
        fr.draw(a * 0.5f);
        // The icon 0.8 of the notice high, centred in it vertically.
        ui_sprite icon = s.icon;
        // An icon without a height counts as h high, which avoids a division by zero. Scaling by
        // 0.8 * h / ih gives icons of any size the same drawn height; the width follows in
        // proportion and by the pixel aspect.
        const float ih = icon.wnd_rect[3] > 0.0f ? icon.wnd_rect[3] : h;
        const float sy = ky * 0.8f * h / ih;
        const float sx = f.pixel_aspect * sy;
        icon.wnd_rect[0] = (x + 0.1f * w) * kx;
        icon.wnd_rect[1] = (y + 0.5f * h) * ky;
        icon.wnd_rect[2] = icon.wnd_rect[2] * sx;
        icon.wnd_rect[3] = ih * sy;
        // The icon takes the font's colour but keeps its own alpha.
        icon.color = (font_color & 0x00FFFFFFu) | (icon.color & 0xFF000000u);
        icon.draw(a);
        if (f.out && font != 0xFFFFFFFFu) {
            const float k = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
            const uint32_t colour = (font_color & 0x00FFFFFFu) | uint32_t(k * 255.0f) << 24;
            const float cy = ((y + 0.5f * h) / 768.0f) * 2.0f - 1.0f;
            f.out->text_aligned(font, ((x + 0.45f * w) / 1024.0f) * 2.0f - 1.0f, cy, colour, text_size, "+",
                                2, 2);
            f.out->text_aligned(font, ((x + 0.9f * w) / 1024.0f) * 2.0f - 1.0f, cy, colour, text_size,
                                s.count_text, 1, 2);
        }
        ++drawn;
    }
    if (f.out && font != 0xFFFFFFFFu && drawn) f.out->flush(font);
    return drawn;
}
